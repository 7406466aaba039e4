// Reads a file through the run-time library's buffered files. Marks are file positions.
#pragma once

#include "physics/base/io/hkStreamReader.h"

#include <cstdio>

class hkStdioStreamReader : public hkSeekableStreamReader
{
public:
    // Opens the file for binary reading; a file that cannot be opened leaves the reader not ok.
    explicit hkStdioStreamReader(const char* path);
    ~hkStdioStreamReader() override;

    hkBool isOk() const override { return m_isOk; }
    int read(void* buffer, int nbytes) override;
    hkBool markSupported() const override { return true; }
    hkResult setMark(int markLimit) override;
    hkResult rewindToMark() override;
    hkResult seek(int offset, SeekWhence whence) override;
    int tell() const override;

private:
    int m_markPos = -1;
    FILE* m_file;
    hkBool m_isOk;
};
