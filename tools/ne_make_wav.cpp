// Writes a short PCM WAV file of a sine tone, faded in and out so that it starts and ends silent.
#include "tools/NEWavWriter.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace
{

const char kUsage[] = "usage: ne_make_wav [--ms MILLISECONDS] [--rate HZ] [--tone HZ] OUTPUT.wav\n"
                      "  a 16-bit mono tone (defaults: 400 ms, 22050 Hz, a 660 Hz tone)\n";

constexpr double kPi = 3.14159265358979323846;
constexpr double kAmplitude = 0.4 * 32767.0;
constexpr double kFadeSeconds = 0.02;
constexpr unsigned int kBits = 16;

// Succeeds only if the whole text parses and lies in the range; otherwise *value keeps its
// default. Empty text parses as 0, which the callers' lower bounds refuse, and a negative such as
// "-5" wraps to a huge number above the upper one.
bool ReadNumber(const char* text, unsigned int lowest, unsigned int highest, unsigned int* value)
{
    char* end = nullptr;
    const unsigned long number = std::strtoul(text, &end, 10);
    if (!end || *end != '\0' || number < lowest || number > highest) return false;
    *value = static_cast<unsigned int>(number);
    return true;
}

std::string ToneSamples(unsigned int milliseconds, unsigned int rate, unsigned int tone)
{
    // The product needs 64 bits: 60000 ms at 96000 Hz is 5,760,000,000 before the division. The
    // defaults give 400 * 22050 / 1000 = 8820 frames.
    const unsigned int frames =
        static_cast<unsigned int>(static_cast<unsigned long long>(milliseconds) * rate / 1000);
    const double fadeFrames = kFadeSeconds * rate;
    std::string samples;
    samples.reserve(frames * 2u);
    for (unsigned int i = 0; i < frames; ++i)
    {
        // The distance to the nearer end sets the gain, so the first and last frames are exactly
        // 0. At 22050 Hz the ramp lasts 441 frames; a tone under 40 ms never reaches full gain.
        const double fade = std::fmin(1.0, std::fmin(i, frames - 1 - i) / fadeFrames);
        // Starting with 2.0 keeps the whole product in double, so tone * i cannot wrap as an
        // unsigned int.
        const double value = kAmplitude * fade * std::sin(2.0 * kPi * tone * i / rate);
        const auto sample = static_cast<int16_t>(std::lround(value));
        NEPutU16(samples, static_cast<uint16_t>(sample));
    }
    return samples;
}

} // namespace

int main(int argc, char** argv)
{
    unsigned int milliseconds = 400;
    unsigned int rate = 22050;
    unsigned int tone = 660;
    const char* output = nullptr;
    for (int i = 1; i < argc; ++i)
    {
        // An option given last, without its value, falls through to the final else and is refused,
        // as is a second output name.
        const bool hasValue = i + 1 < argc;
        bool ok = true;
        if (std::strcmp(argv[i], "--ms") == 0 && hasValue)
            ok = ReadNumber(argv[++i], 1, 60000, &milliseconds);
        else if (std::strcmp(argv[i], "--rate") == 0 && hasValue)
            ok = ReadNumber(argv[++i], 8000, 96000, &rate);
        else if (std::strcmp(argv[i], "--tone") == 0 && hasValue)
            ok = ReadNumber(argv[++i], 20, 20000, &tone);
        else if (argv[i][0] != '-' && !output)
            output = argv[i];
        else
            ok = false;
        if (!ok)
        {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    if (!output)
    {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const std::string bytes = NEWavBytes(rate, 1, kBits, ToneSamples(milliseconds, rate, tone));
    std::ofstream out(output, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffered bytes, so the test below also catches a write that fails only
    // then.
    out.close();
    if (!out)
    {
        std::fprintf(stderr, "ne_make_wav: cannot write %s\n", output);
        return 1;
    }
    return 0;
}
