// Bytes of small WAV files for the sound tests: a PCM header and silent samples.
#pragma once

#include "tools/NEWavWriter.h"

#include <string>

// A RIFF WAVE file with a 16-byte "fmt " chunk (PCM) and a data chunk of the samples of
// `milliseconds` of sound.
std::string NEMakeWav(unsigned int milliseconds, unsigned int sampleRate = 22050, unsigned int channels = 1,
                      unsigned int bitsPerSample = 16);
