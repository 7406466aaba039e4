// The WAV header reader of the silent sound system: any bytes give a result without reading outside
// them, and an accepted header's facts agree with the bytes it was read from.
#include "platform/NESound.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size)
{
    NEWavInfo info;
    if (NEReadWavInfo(data, size, &info) != FMOD_OK) return 0;
    if (info.dataBytes > size || info.channels == 0 || info.sampleRate == 0 || info.blockAlign == 0) std::abort();
    return 0;
}
