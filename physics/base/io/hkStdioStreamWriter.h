// Writes through the run-time library's buffered files: a file of its own or a standard stream.
#pragma once

#include "physics/base/io/hkStreamWriter.h"

#include <cstdio>

class hkStdioStreamWriter : public hkStreamWriter
{
public:
    enum
    {
        STANDARD_OUTPUT = 1,
        STANDARD_ERROR = 2
    };

    // A standard stream, not owned: standard error for 2, standard output otherwise.
    explicit hkStdioStreamWriter(int standardHandle);
    // Creates or truncates the file for binary writing; the writer owns it.
    explicit hkStdioStreamWriter(const char* path);
    ~hkStdioStreamWriter() override;

    hkBool isOk() const override { return m_file != nullptr; }
    // A failed write gives up the file (an owned one is closed), so that isOk turns false.
    int write(const void* buffer, int nbytes) override;
    void flush() override;
    hkBool seekTellSupported() const override { return true; }
    hkResult seek(int offset, SeekWhence whence) override;
    int tell() const override;

private:
    void forgetFile();

    FILE* m_file;
    hkBool m_ownsFile;
};
