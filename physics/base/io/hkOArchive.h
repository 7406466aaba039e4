// Binary output of plain values to a stream writer, optionally reversing the byte order of every element.
#pragma once

#include "physics/base/container/hkArray.h"
#include "physics/base/io/hkStreamWriter.h"

class hkOArchive : public hkReferencedObject
{
public:
    enum
    {
        SWAP_PIECE = 512 // swapped data goes out through a stack buffer of this size
    };

    // References the writer.
    hkOArchive(hkStreamWriter* writer, bool byteSwap = false);
    // The installed file system's writer for the file.
    hkOArchive(const char* filename, bool byteSwap = false);
    // Over the caller's memory, without a terminator.
    hkOArchive(void* buffer, int size, bool byteSwap = false);
    // Appends to the caller's array (not owned).
    hkOArchive(hkArray<char>& buffer, bool byteSwap = false);
    ~hkOArchive() override;

    void write8(hkInt8 v) { writeByte(&v); }
    void write8u(hkUint8 v) { writeByte(&v); }
    void write16(hkInt16 v) { writeRaw(&v, 2, 1); }
    void write16u(hkUint16 v) { writeRaw(&v, 2, 1); }
    void write32(hkInt32 v) { writeRaw(&v, 4, 1); }
    void write32u(hkUint32 v) { writeRaw(&v, 4, 1); }
    void write64(hkInt64 v) { writeRaw(&v, 8, 1); }
    void write64u(hkUint64 v) { writeRaw(&v, 8, 1); }
    void writeFloat32(hkReal v) { writeRaw(&v, 4, 1); }
    void writeDouble64(hkDouble64 v) { writeRaw(&v, 8, 1); }

    void writeArray8(const hkInt8* a, int n) { writeRaw(a, 1, n); }
    void writeArray8u(const hkUint8* a, int n) { writeRaw(a, 1, n); }
    void writeArray16(const hkInt16* a, int n) { writeRaw(a, 2, n); }
    void writeArray16u(const hkUint16* a, int n) { writeRaw(a, 2, n); }
    void writeArray32(const hkInt32* a, int n) { writeRaw(a, 4, n); }
    void writeArray32u(const hkUint32* a, int n) { writeRaw(a, 4, n); }
    void writeArray64(const hkInt64* a, int n) { writeRaw(a, 8, n); }
    void writeArray64u(const hkUint64* a, int n) { writeRaw(a, 8, n); }
    void writeArrayFloat32(const hkReal* a, int n) { writeRaw(a, 4, n); }
    void writeArrayDouble64(const hkDouble64* a, int n) { writeRaw(a, 8, n); }

    // count elements of elementSize bytes; with byte swap, elements of 2, 4 and 8 bytes are reversed.
    // Answers the last write's result.
    int writeRaw(const void* buffer, int elementSize, int count);

    void setByteSwap(hkBool on) { m_byteSwap = on; }
    hkBool getByteSwap() const { return m_byteSwap; }
    hkBool isOk() const { return m_writer && m_writer->isOk(); }
    hkStreamWriter* getStreamWriter() const { return m_writer; }
    // A reference on the new writer first, then one off the old.
    void setStreamWriter(hkStreamWriter* writer);

private:
    // Bytes go out as they are, whatever the swap flag.
    void writeByte(const void* v);

    hkStreamWriter* m_writer;
    hkBool m_byteSwap;
};
