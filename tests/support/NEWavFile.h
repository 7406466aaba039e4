// Bytes of small WAV files for the sound tests: a PCM header and silent samples.
#pragma once

#include <cstdint>
#include <string>

// A RIFF WAVE file with a 16-byte "fmt " chunk (PCM) and a data chunk of the samples of
// `milliseconds` of sound.
std::string NEMakeWav(unsigned int milliseconds, unsigned int sampleRate = 22050, unsigned int channels = 1,
                      unsigned int bitsPerSample = 16);

// Little-endian field writers for building damaged headers by hand.
void NEPutU16(std::string& bytes, uint16_t value);
void NEPutU32(std::string& bytes, uint32_t value);
