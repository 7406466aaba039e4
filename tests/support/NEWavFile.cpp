/*
 * Turns a duration into a count of zero bytes and leaves the header to NEWavBytes.
 */
#include "tests/support/NEWavFile.h"

#include <cstdint>

std::string NEMakeWav(unsigned int milliseconds, unsigned int sampleRate, unsigned int channels,
                      unsigned int bitsPerSample)
{
    const unsigned int blockAlign = channels * bitsPerSample / 8;
    // Rounds down to whole frames: 10 ms at 22050 Hz gives 220.
    const uint64_t frames = static_cast<uint64_t>(milliseconds) * sampleRate / 1000;
    return NEWavBytes(sampleRate, channels, bitsPerSample, std::string(frames * blockAlign, '\0'));
}
