/*
 * Builds skipping and single-byte reading on the virtual read of the derived reader.
 */
#include "physics/base/io/hkStreamReader.h"

int hkStreamReader::skip(int nbytes)
{
    char scratch[SKIP_PIECE];
    int skipped = 0;
    while (skipped < nbytes)
    {
        // Skipping 1200 bytes reads pieces of 512, 512 and 176.
        int piece = nbytes - skipped < SKIP_PIECE ? nbytes - skipped : int(SKIP_PIECE);
        int got = read(scratch, piece);
        if (got > 0) skipped += got;
        if (got < piece) break;
    }
    return skipped;
}

int hkStreamReader::readByte()
{
    unsigned char byte;
    return read(&byte, 1) == 1 ? int(byte) : -1;
}
