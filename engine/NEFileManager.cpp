/*
 * Keeps a single stream for the one open text file and answers line requests by reopening that
 * file by its stored name and scanning from the top. Open sets the flag, the name and the line
 * count that ReadLine checks its argument against. Copies, listings, folder tests and time stamps
 * use none of that state, so they work whether or not a file is open.
 */
#include "engine/NEFileManager.h"

#include "engine/NEDebugOutput.h"
#include "platform/NEPath.h"
#include "platform/NEWin32.h"

namespace
{

// Files are written as the original program's text mode wrote them: each line feed as CR LF.
std::string WithTextLineEnds(const std::string& text)
{
    std::string out;
    // The two extra bytes are for the closing CR LF; inner line feeds may grow the string further,
    // as "a\nb" goes from 3 bytes to 6.
    out.reserve(text.size() + 2);
    for (char c : text)
    {
        if (c == '\n') out += '\r';
        out += c;
    }
    out += "\r\n";
    return out;
}

} // namespace

NEFileManager::~NEFileManager()
{
    Close();
}

void NEFileManager::Start()
{
    m_open = false;
    m_lineCount = 0;
    NEDebugOutput::Write("NEFileManager:Start()");
}

void NEFileManager::Stop()
{
    Close();
    NEDebugOutput::Write("NEFileManager:Stop()");
}

bool NEFileManager::OpenForReading(const std::string& path)
{
    // Reading to the end leaves the end and fail flags set, and closing does not reset them.
    m_stream.clear();
    // A folder opens as a stream here but never as a file on the original system.
    if (NEPlatformIsDirectory(path)) return false;
    m_stream.open(NEPlatformPath(path), std::ios::in | std::ios::binary);
    return !m_stream.fail();
}

bool NEFileManager::Open(const std::string& path, bool write)
{
    // The stream of the open file is left untouched, so that file stays usable.
    if (m_open || m_stream.is_open()) return false;
    if (write)
    {
        m_stream.clear();
        if (NEPlatformIsDirectory(path)) return false;
        m_stream.open(NEPlatformPath(path), std::ios::out | std::ios::trunc | std::ios::binary);
        if (m_stream.fail()) return false;
    }
    else if (!OpenForReading(path))
    {
        // Closing a stream that never opened sets its fail flag, so the clear comes second.
        m_stream.close();
        m_stream.clear();
        return false;
    }

    m_fileName = path;
    m_open = true;
    m_lineCount = 0;
    if (!write)
    {
        // A last line without a line feed counts too: "a\nb" and "a\nb\n" both give 2.
        for (std::string line; std::getline(m_stream, line);) ++m_lineCount;
    }
    return true;
}

void NEFileManager::Close()
{
    if (!m_open) return;
    m_stream.close();
    m_open = false;
    m_lineCount = 0;
}

std::string NEFileManager::ReadLine(int n)
{
    // A file open for writing has a count of 0, so it stops here and its stream is not closed
    // below.
    if (!m_open || n < 1 || n > m_lineCount) return std::string();
    m_stream.close();
    if (!OpenForReading(m_fileName)) return std::string();
    std::string line;
    for (int i = 0; i < n; ++i)
        if (!std::getline(m_stream, line)) return std::string(); // the file became shorter
    return line;
}

void NEFileManager::WriteLine(const std::string& text)
{
    if (!m_open) return;
    m_stream << WithTextLineEnds(text);
    m_stream.flush();
}

bool NEFileManager::Duplicate(const std::string& source, const std::string& destination)
{
    if (NEPlatformIsDirectory(source) || NEPlatformIsDirectory(destination)) return false;
    std::ifstream in(NEPlatformPath(source), std::ios::in | std::ios::binary);
    if (!in) return false;
    in.seekg(0, std::ios::end);
    std::streamoff size = in.tellg();
    in.seekg(0, std::ios::beg);
    if (size < 0 || !in) return false;
    std::string buffer(static_cast<size_t>(size), '\0');
    if (size > 0 && !in.read(&buffer[0], size)) return false;
    in.close();

    // Opening empties the destination, so the source is already wholly in memory.
    std::ofstream out(NEPlatformPath(destination), std::ios::out | std::ios::trunc | std::ios::binary);
    if (!out) return false;
    out.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    // Buffered bytes may fail to reach the disk only here, so the result is tested after closing.
    out.close();
    return !out.fail();
}

std::vector<std::string> NEFileManager::ListDirectory(const std::string& pattern)
{
    std::vector<std::string> names;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do
    {
        if (found.cFileName[0] != '.') names.push_back(found.cFileName);
    } while (FindNextFileA(search, &found));
    FindClose(search);
    return names;
}

bool NEFileManager::IsFolder(const std::string& path)
{
    DWORD attributes = GetFileAttributesA(path.c_str());
    // The failure value has every bit set, so the folder bit alone would pass for a missing path.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

int NEFileManager::FileTime(const std::string& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    SYSTEMTIME time;
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return -1;
    if (!FileTimeToSystemTime(&data.ftLastWriteTime, &time)) return -1;
    // Ranges from 0 to 141 (23:59:59), clear of -1; different times can collide, as 10:20:30 and
    // 10:21:29 both give 60.
    return time.wSecond + time.wMinute + time.wHour;
}
