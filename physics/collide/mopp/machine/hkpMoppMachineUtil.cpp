/*
 * Supplies the walkers' out-of-line support: the corrupt-code report, the diagonal split table,
 * and the lookup that turns a chunked terminal's renumbered key into its container key.
 */
#include "physics/collide/mopp/machine/hkpMoppMachineUtil.h"

#include "physics/base/error/hkMessageHook.h"

namespace hkpMoppMachineUtil
{
const char* const CORRUPT_CODE_TEXT =
    "Unknown command - This mopp data has been corrupted (check for memory trashing), or an "
    "hkpMoppBvTreeShape has been pointed at invalid mopp data.\n";

// y+z, y-z, x+z, x-z, x+y, x-y, x+y+z, x+y-z, x-y+z, x-y-z: planes 2b, 2b-255, 3b, 3(b-85), 3(b-170).
const Diagonal s_diagonals[10] = {
    {{0, 1, 1}, 2, 0, 0},   {{0, 1, -1}, 2, 0, 255},  {{1, 0, 1}, 2, 0, 0}, {{1, 0, -1}, 2, 0, 255},
    {{1, 1, 0}, 2, 0, 0},   {{1, -1, 0}, 2, 0, 255},  {{1, 1, 1}, 3, 0, 0}, {{1, 1, -1}, 3, 85, 0},
    {{1, -1, 1}, 3, 85, 0}, {{1, -1, -1}, 3, 170, 0},
};

void reportCorruptCode(const char* file, int line)
{
    hkMessageHook::send(hkMessageHook::MESSAGE_ERROR, CORRUPT_CODE_ID, CORRUPT_CODE_TEXT, file, line);
}

// Binary search over m_chunkRemapSize flat (key, value) pairs, which must ascend by unsigned key
// or present keys can be missed. With keys 256 and 517, looking up 517 probes pair 1 and returns
// element 3.
hkUint32 remapChunkKey(const hkpMoppCodeInfo& code, hkUint32 renumbered)
{
    int lo = 0;
    int hi = code.m_chunkRemapSize;
    while (lo < hi)
    {
        const int mid = (lo + hi) >> 1;
        const hkUint32 key = code.m_chunkRemap[2 * mid];
        if (key == renumbered) return code.m_chunkRemap[2 * mid + 1];
        if (key < renumbered)
            lo = mid + 1;
        else
            hi = mid;
    }
    // An empty table also ends here; the OBB walk's addKey drops this result.
    return INVALID_KEY;
}
} // namespace hkpMoppMachineUtil
