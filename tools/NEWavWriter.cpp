/*
 * Builds a WAV file in memory by appending the 44 header bytes field by field, in file order, and
 * then the samples unchanged.
 */
#include "tools/NEWavWriter.h"

namespace
{

constexpr uint32_t kFormatChunkSize = 16;
constexpr uint16_t kPcm = 1;
// 4 + (8 + 16) + 8. The RIFF size leaves out its own field and the "RIFF" tag before it.
constexpr uint32_t kHeaderBytesAfterSize = 36; // "WAVE", the "fmt " chunk and the data chunk's header

} // namespace

void NEPutU16(std::string& bytes, uint16_t value)
{
    bytes += static_cast<char>(value & 0xFF);
    bytes += static_cast<char>(value >> 8);
}

// Low half first: 0x12345678 becomes 78 56 34 12 on any host.
void NEPutU32(std::string& bytes, uint32_t value)
{
    NEPutU16(bytes, static_cast<uint16_t>(value & 0xFFFF));
    NEPutU16(bytes, static_cast<uint16_t>(value >> 16));
}

std::string NEWavBytes(unsigned int sampleRate, unsigned int channels, unsigned int bitsPerSample,
                       const std::string& samples)
{
    // Bytes per frame: 2 channels of 16 bits give 4, and at 44100 Hz a byte rate of 176400.
    const unsigned int blockAlign = channels * bitsPerSample / 8;
    const uint32_t dataBytes = static_cast<uint32_t>(samples.size());
    std::string bytes = "RIFF";
    NEPutU32(bytes, kHeaderBytesAfterSize + dataBytes);
    bytes += "WAVEfmt ";
    NEPutU32(bytes, kFormatChunkSize);
    NEPutU16(bytes, kPcm);
    NEPutU16(bytes, static_cast<uint16_t>(channels));
    NEPutU32(bytes, sampleRate);
    NEPutU32(bytes, sampleRate * blockAlign);
    NEPutU16(bytes, static_cast<uint16_t>(blockAlign));
    NEPutU16(bytes, static_cast<uint16_t>(bitsPerSample));
    bytes += "data";
    NEPutU32(bytes, dataBytes);
    bytes += samples;
    return bytes;
}
