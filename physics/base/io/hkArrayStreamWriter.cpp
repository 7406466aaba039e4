/*
 * Writes at an offset into an array it was given, growing it on demand. Each change of size ends
 * in resize(), which puts the terminating zero back.
 */
#include "physics/base/io/hkArrayStreamWriter.h"

#include <cstring>

hkArrayStreamWriter::hkArrayStreamWriter(hkArray<char>* array, ArrayOwnership ownership)
    : m_arr(array), m_offset(array->getSize()), m_ownsArray(ownership == ARRAY_TAKE)
{
    // Keeps the size; it makes room for the terminator and writes it, since the array may arrive
    // without one.
    resize(m_arr->getSize());
}

hkArrayStreamWriter::~hkArrayStreamWriter()
{
    if (m_ownsArray) delete m_arr;
}

void hkArrayStreamWriter::resize(int newSize)
{
    int oldSize = m_arr->getSize();
    if (m_arr->getCapacity() < newSize + 1)
    {
        // Doubling spares a reallocation per small write: at capacity 16, size 16 needs 17 and
        // reserves 32.
        int doubled = 2 * m_arr->getCapacity();
        m_arr->reserveExactly(doubled > newSize + 1 ? doubled : newSize + 1);
    }
    m_arr->setSize(newSize);
    if (newSize > oldSize) memset(m_arr->begin() + oldSize, 0, size_t(newSize - oldSize));
    m_arr->begin()[newSize] = 0;
}

int hkArrayStreamWriter::write(const void* buffer, int nbytes)
{
    if (nbytes <= 0) return 0;
    if (m_offset + nbytes > m_arr->getSize()) resize(m_offset + nbytes);
    memcpy(m_arr->begin() + m_offset, buffer, size_t(nbytes));
    m_offset += nbytes;
    return nbytes;
}

hkResult hkArrayStreamWriter::seek(int offset, SeekWhence whence)
{
    // From the end, the offset counts backwards: size 10 and offset 3 give 7.
    hkLong position = whence == STREAM_SET   ? hkLong(offset)
                      : whence == STREAM_CUR ? hkLong(m_offset) + offset
                                             : hkLong(m_arr->getSize()) - offset;
    if (position < 0 || position > 0x3fffffff) return HK_FAILURE;
    if (position > m_arr->getSize()) resize(int(position));
    m_offset = int(position);
    return HK_SUCCESS;
}

void hkArrayStreamWriter::clear()
{
    m_arr->clear();
    m_offset = 0;
    resize(0);
}
