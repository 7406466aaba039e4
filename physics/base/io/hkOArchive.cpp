/*
 * Sends plain values to a stream writer. The archive adds its own reference to a writer passed in,
 * and adopts the one that comes with a writer opened or made here; the destructor drops one either
 * way. Larger values and arrays go through writeRaw, which copies before swapping, so the caller's
 * data is never changed.
 */
#include "physics/base/io/hkOArchive.h"

#include "physics/base/io/hkArrayStreamWriter.h"
#include "physics/base/io/hkBufferedStreamWriter.h"
#include "physics/base/io/hkFileSystem.h"

#include <cstring>
#include <utility>

namespace
{
void reverseElements(char* bytes, int nbytes, int elementSize)
{
    for (char* e = bytes; e + elementSize <= bytes + nbytes; e += elementSize)
        for (int lo = 0, hi = elementSize - 1; lo < hi; ++lo, --hi) std::swap(e[lo], e[hi]);
}
} // namespace

hkOArchive::hkOArchive(hkStreamWriter* writer, bool byteSwap) : m_writer(writer), m_byteSwap(byteSwap)
{
    if (m_writer) m_writer->addReference();
}

hkOArchive::hkOArchive(const char* filename, bool byteSwap)
    : m_writer(hkFileSystem::getInstancePtr() ? hkFileSystem::getInstance().openWriter(filename) : nullptr),
      m_byteSwap(byteSwap)
{
}

hkOArchive::hkOArchive(void* buffer, int size, bool byteSwap)
    : m_writer(new hkBufferedStreamWriter(buffer, size, false)), m_byteSwap(byteSwap)
{
}

hkOArchive::hkOArchive(hkArray<char>& buffer, bool byteSwap)
    : m_writer(new hkArrayStreamWriter(&buffer, hkArrayStreamWriter::ARRAY_BORROW)), m_byteSwap(byteSwap)
{
}

hkOArchive::~hkOArchive()
{
    if (m_writer) m_writer->removeReference();
}

void hkOArchive::setStreamWriter(hkStreamWriter* writer)
{
    // Passing the writer already held is harmless in this order: its count rises before it falls
    // and never touches zero between.
    if (writer) writer->addReference();
    if (m_writer) m_writer->removeReference();
    m_writer = writer;
}

void hkOArchive::writeByte(const void* v)
{
    if (m_writer) m_writer->write(v, 1);
}

int hkOArchive::writeRaw(const void* buffer, int elementSize, int count)
{
    if (!m_writer || elementSize <= 0 || count <= 0) return 0;
    int total = elementSize * count;
    bool swaps = m_byteSwap && (elementSize == 2 || elementSize == 4 || elementSize == 8);
    if (!swaps) return m_writer->write(buffer, total);

    const char* in = static_cast<const char*>(buffer);
    char piece[SWAP_PIECE];
    int result = 0;
    // 512 is a multiple of 2, 4 and 8, so no element straddles two pieces. 1200 bytes go out as
    // 512, 512 and 176, and the answer is then the result for the 176.
    for (int done = 0; done < total; done += SWAP_PIECE)
    {
        int n = total - done < SWAP_PIECE ? total - done : int(SWAP_PIECE);
        memcpy(piece, in + done, size_t(n));
        reverseElements(piece, n, elementSize);
        result = m_writer->write(piece, n);
    }
    return result;
}
