#include "tests/support/NEWavFile.h"

void NEPutU16(std::string& bytes, uint16_t value)
{
    bytes += static_cast<char>(value & 0xFF);
    bytes += static_cast<char>(value >> 8);
}

void NEPutU32(std::string& bytes, uint32_t value)
{
    NEPutU16(bytes, static_cast<uint16_t>(value & 0xFFFF));
    NEPutU16(bytes, static_cast<uint16_t>(value >> 16));
}

std::string NEMakeWav(unsigned int milliseconds, unsigned int sampleRate, unsigned int channels,
                      unsigned int bitsPerSample)
{
    unsigned int blockAlign = channels * bitsPerSample / 8;
    uint32_t frames = static_cast<uint32_t>(static_cast<uint64_t>(milliseconds) * sampleRate / 1000);
    uint32_t dataBytes = frames * blockAlign;
    std::string bytes = "RIFF";
    NEPutU32(bytes, 36 + dataBytes);
    bytes += "WAVEfmt ";
    NEPutU32(bytes, 16);
    NEPutU16(bytes, 1);
    NEPutU16(bytes, static_cast<uint16_t>(channels));
    NEPutU32(bytes, sampleRate);
    NEPutU32(bytes, sampleRate * blockAlign);
    NEPutU16(bytes, static_cast<uint16_t>(blockAlign));
    NEPutU16(bytes, static_cast<uint16_t>(bitsPerSample));
    bytes += "data";
    NEPutU32(bytes, dataBytes);
    bytes.append(dataBytes, '\0');
    return bytes;
}
