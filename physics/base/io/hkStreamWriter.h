// Byte sinks: files, memory, growable arrays, sockets and checksums.
#pragma once

#include "physics/base/object/hkReferencedObject.h"

class hkStreamWriter : public hkReferencedObject
{
public:
    enum SeekWhence
    {
        STREAM_SET = 0,
        STREAM_CUR = 1,
        STREAM_END = 2
    };

    virtual hkBool isOk() const = 0;
    // Answers the bytes accepted.
    virtual int write(const void* buffer, int nbytes) = 0;
    virtual void flush() {}
    virtual hkBool seekTellSupported() const { return false; }
    virtual hkResult seek(int /*offset*/, SeekWhence /*whence*/) { return HK_FAILURE; }
    // The position, -1 where none exists.
    virtual int tell() const { return -1; }
};
