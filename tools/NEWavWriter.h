// PCM WAV files as bytes: a RIFF header with a 16-byte "fmt " chunk, then a data chunk of the samples.
#pragma once

#include <cstdint>
#include <string>

// samples holds whole frames of channels x bitsPerSample / 8 bytes, little-endian.
std::string NEWavBytes(unsigned int sampleRate, unsigned int channels, unsigned int bitsPerSample,
                       const std::string& samples);

// Little-endian field writers (also for building damaged headers by hand).
void NEPutU16(std::string& bytes, uint16_t value);
void NEPutU32(std::string& bytes, uint32_t value);
