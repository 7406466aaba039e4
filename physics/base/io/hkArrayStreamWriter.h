// Writes into a growable byte array, which always keeps a zero byte after its last byte (not counted in
// its size), so that text written to it can be read as a C string.
#pragma once

#include "physics/base/container/hkArray.h"
#include "physics/base/io/hkStreamWriter.h"

class hkArrayStreamWriter : public hkStreamWriter
{
public:
    enum ArrayOwnership
    {
        ARRAY_TAKE,  // the writer deletes the array
        ARRAY_BORROW // the caller keeps it
    };

    // Writing starts at the array's end.
    hkArrayStreamWriter(hkArray<char>* array, ArrayOwnership ownership);
    ~hkArrayStreamWriter() override;

    hkBool isOk() const override { return true; }
    int write(const void* buffer, int nbytes) override;
    hkBool seekTellSupported() const override { return true; }
    // A position past the end grows the array with zero bytes; a negative one fails.
    hkResult seek(int offset, SeekWhence whence) override;
    int tell() const override { return m_offset; }

    // Empties the array and starts again at 0.
    virtual void clear();

    hkArray<char>& getArray() { return *m_arr; }

private:
    // Size becomes newSize (zero-filled beyond the old end) with the terminating zero after it.
    void resize(int newSize);

    hkArray<char>* m_arr;
    int m_offset;
    hkBool m_ownsArray;
};
