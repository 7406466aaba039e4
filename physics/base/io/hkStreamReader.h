// Byte sources. Readers over files, memory and sockets implement the read; the rest has defaults for
// streams that can neither mark nor seek.
#pragma once

#include "physics/base/object/hkReferencedObject.h"

class hkStreamReader : public hkReferencedObject
{
public:
    enum SeekWhence
    {
        STREAM_SET = 0,
        STREAM_CUR = 1,
        STREAM_END = 2
    };

    enum
    {
        SKIP_PIECE = 512 // the default skip reads through a stack buffer of this size
    };

    // False once the source is exhausted or failed.
    virtual hkBool isOk() const = 0;
    // Up to nbytes into the buffer; answers the bytes read.
    virtual int read(void* buffer, int nbytes) = 0;
    // Reads and drops up to nbytes; stops at the first short read.
    virtual int skip(int nbytes);

    virtual hkBool markSupported() const { return false; }
    // Remembers the position; up to markLimit bytes may be read before the mark may be lost.
    virtual hkResult setMark(int /*markLimit*/) { return HK_FAILURE; }
    virtual hkResult rewindToMark() { return HK_FAILURE; }

    virtual hkBool seekTellSupported() const { return false; }
    virtual hkResult seek(int /*offset*/, SeekWhence /*whence*/) { return HK_FAILURE; }
    // The position, -1 where none exists.
    virtual int tell() const { return -1; }

    // The next byte (0 to 255), or -1 at the end.
    int readByte();
};

// The base of the readers that can seek.
class hkSeekableStreamReader : public hkStreamReader
{
public:
    hkBool seekTellSupported() const override { return true; }
};
