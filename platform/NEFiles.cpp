// Folder searches, file attributes and file times over the Linux file system, through NEPlatformPath.
#include "platform/NEPath.h"
#include "platform/NEPlatformTest.h"
#include "platform/NEWin32.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <mutex>
#include <set>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{

// 100-nanosecond intervals from 1 January 1601 to 1 January 1970.
constexpr int64_t kFileTimeOfUnixEpoch = 116444736000000000LL;
// FILETIME counts in units of 100 nanoseconds, so one second is 10,000,000 ticks.
constexpr int64_t kFileTimeTicksPerSecond = 10000000;

// Held per thread, so a failing call on one thread cannot overwrite the code another thread is
// about to read.
thread_local DWORD t_lastError = ERROR_SUCCESS;

// One open search, whose address is the handle given to the caller. The names are a snapshot taken
// by FindFirstFileA; next indexes the name TakeNext will report, and next equal to names.size()
// means the search is exhausted.
struct Search
{
    std::string folder; // native path of the folder searched
    std::vector<std::string> names;
    size_t next = 0;
};

// Guards membership of g_searches, not the contents of a Search. A record is in the set from a
// successful FindFirstFileA until its FindClose.
std::mutex g_searchesMutex;
std::set<Search*> g_searches;

// Compares without regard to case; '?' takes exactly one character and '*' any run, even an empty
// one. With "*.xml" against "a.b.xml", the first '.' matches but 'x' fails on 'b', so the star
// swallows one more character and the match resumes until ".xml" fits the end.
bool MatchesWildcard(const char* pattern, const char* name)
{
    // Iterative match with one back-tracking point for the last '*'.
    const char* star = nullptr;
    const char* resume = nullptr;
    while (*name)
    {
        // The star test must come before the literal comparison, or a '*' in the pattern would be
        // used up by a '*' in the file name.
        if (*pattern == '*')
        {
            star = pattern++;
            resume = name;
        }
        else if (*pattern == '?' || std::tolower(static_cast<unsigned char>(*pattern)) ==
                                        std::tolower(static_cast<unsigned char>(*name)))
        {
            ++pattern;
            ++name;
        }
        else if (star)
        {
            // Retry just after the last star, with that star covering one more character of the
            // name. Earlier stars need no retry, because the latest one can absorb whatever they
            // could.
            pattern = star + 1;
            name = ++resume;
        }
        else
            return false;
    }
    while (*pattern == '*') ++pattern;
    // The name is used up here, so the match holds only if nothing but stars was left in the
    // pattern.
    return *pattern == '\0';
}

// Shifts Unix time to the 1601 epoch and splits it into two 32-bit halves. Second 0 of 1970 gives
// 0x019DB1DED53E8000, stored as high 0x019DB1DE and low 0xD53E8000.
FILETIME ToFileTime(const timespec& time)
{
    int64_t ticks = kFileTimeOfUnixEpoch + static_cast<int64_t>(time.tv_sec) * kFileTimeTicksPerSecond +
                    time.tv_nsec / 100;
    // A time before 1601 would be negative and turn into a huge unsigned value, so it is held at
    // zero.
    if (ticks < 0) ticks = 0;
    return {static_cast<DWORD>(static_cast<uint64_t>(ticks) & 0xFFFFFFFFu),
            static_cast<DWORD>(static_cast<uint64_t>(ticks) >> 32)};
}

// The folder test comes first, so a folder is reported as a folder whether or not it is writable.
// For the rest, access asks whether this process may write, so the answer depends on the user
// running it and not on the mode bits alone.
DWORD AttributesOf(const std::string& nativePath, const struct stat& st)
{
    if (S_ISDIR(st.st_mode)) return FILE_ATTRIBUTE_DIRECTORY;
    return access(nativePath.c_str(), W_OK) == 0 ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
}

void FillAttributeData(const std::string& nativePath, const struct stat& st, WIN32_FILE_ATTRIBUTE_DATA* data)
{
    data->dwFileAttributes = AttributesOf(nativePath, st);
    // st_ctim is the time of the last status change, which also moves when permissions change;
    // struct stat has no creation time field.
    data->ftCreationTime = ToFileTime(st.st_ctim);
    data->ftLastAccessTime = ToFileTime(st.st_atim);
    data->ftLastWriteTime = ToFileTime(st.st_mtim);
    uint64_t size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
    // A size of 5 GiB, 0x140000000, becomes high 1 and low 0x40000000.
    data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
    data->nFileSizeLow = static_cast<DWORD>(size & 0xFFFFFFFFu);
}

// Fills the record of the search's next name; false when none is left.
bool TakeNext(Search* search, WIN32_FIND_DATAA* found)
{
    if (search->next >= search->names.size()) return false;
    const std::string& name = search->names[search->next++];
    // Clearing the whole record also supplies the terminator of cFileName, since the copy below
    // writes at most its size less one and adds no zero itself.
    std::memset(found, 0, sizeof(*found));
    std::string native = search->folder + "/" + name;
    struct stat st;
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    // The attributes are read now and not when the search began, so a file deleted in between
    // takes the else branch as well. stat follows links, so a link to a folder is listed as a
    // folder.
    if (stat(native.c_str(), &st) == 0)
        FillAttributeData(native, st, &data);
    else
        data.dwFileAttributes = FILE_ATTRIBUTE_NORMAL; // a dangling link: listed, with no size or times
    found->dwFileAttributes = data.dwFileAttributes;
    found->ftCreationTime = data.ftCreationTime;
    found->ftLastAccessTime = data.ftLastAccessTime;
    found->ftLastWriteTime = data.ftLastWriteTime;
    found->nFileSizeHigh = data.nFileSizeHigh;
    found->nFileSizeLow = data.nFileSizeLow;
    size_t length = std::min(name.size(), sizeof(found->cFileName) - 1);
    std::memcpy(found->cFileName, name.data(), length);
    return true;
}

Search* Live(HANDLE handle)
{
    // The pointer is only compared with the set and not dereferenced, so null,
    // INVALID_HANDLE_VALUE or a closed handle yields null.
    auto* search = static_cast<Search*>(handle);
    std::lock_guard<std::mutex> lock(g_searchesMutex);
    return g_searches.count(search) ? search : nullptr;
}

} // namespace

DWORD GetLastError()
{
    return t_lastError;
}
void SetLastError(DWORD error)
{
    t_lastError = error;
}

HANDLE FindFirstFileA(LPCSTR pattern, WIN32_FIND_DATAA* found)
{
    if (!pattern || !found)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::string text = pattern;
    // Both separators count: "Settings\*.xml" splits into folder "Settings" and pattern "*.xml",
    // and a pattern without a separator searches the current folder.
    size_t slash = text.find_last_of("\\/");
    std::string folder = slash == std::string::npos ? "." : text.substr(0, slash);
    std::string namePattern = slash == std::string::npos ? text : text.substr(slash + 1);
    if (folder.empty()) folder = "/"; // "\name" searches the root
    // On Windows "*.*" also finds names without a dot, which MatchesWildcard would reject because
    // it takes the dot literally.
    if (namePattern == "*.*") namePattern = "*";
    if (namePattern.empty())
    {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }

    // The record joins g_searches only once a first name has been found, so the failure paths
    // below just delete it.
    auto search = new Search;
    search->folder = NEPlatformPath(folder);
    DIR* dir = opendir(search->folder.c_str());
    if (!dir)
    {
        delete search;
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    while (dirent* entry = readdir(dir))
        if (MatchesWildcard(namePattern.c_str(), entry->d_name)) search->names.push_back(entry->d_name);
    closedir(dir);

    // Directory order on Linux is arbitrary; a case-blind order is what the original file system gave.
    std::sort(search->names.begin(), search->names.end(),
              [](const std::string& a, const std::string& b)
              {
                  // Names differing only in case fall back to byte order, so "A.txt" comes before
                  // "a.txt" on every run.
                  int caseless = strcasecmp(a.c_str(), b.c_str());
                  return caseless != 0 ? caseless < 0 : a < b;
              });
    if (!TakeNext(search, found))
    {
        delete search;
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    {
        std::lock_guard<std::mutex> lock(g_searchesMutex);
        g_searches.insert(search);
    }
    SetLastError(ERROR_SUCCESS);
    return search;
}

BOOL FindNextFileA(HANDLE handle, WIN32_FIND_DATAA* found)
{
    Search* search = Live(handle);
    if (!search || !found)
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!TakeNext(search, found))
    {
        SetLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    return TRUE;
}

BOOL FindClose(HANDLE handle)
{
    auto* search = static_cast<Search*>(handle);
    {
        std::lock_guard<std::mutex> lock(g_searchesMutex);
        // Erasing first makes a second close of the same handle fail with an error instead of
        // deleting the record twice.
        if (!g_searches.erase(search))
        {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
    }
    delete search;
    return TRUE;
}

DWORD GetFileAttributesA(LPCSTR path)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    // The extended call rejects a null or empty path and sets the last error, so only the result
    // needs translating here.
    if (!GetFileAttributesExA(path, GetFileExInfoStandard, &data)) return INVALID_FILE_ATTRIBUTES;
    return data.dwFileAttributes;
}

BOOL GetFileAttributesExA(LPCSTR path, GET_FILEEX_INFO_LEVELS level, void* information)
{
    // The null test on path has to precede *path, which rejects the empty name. On failure the
    // caller's record is left untouched.
    if (!path || !information || level != GetFileExInfoStandard || !*path)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string native = NEPlatformPath(path);
    struct stat st;
    if (stat(native.c_str(), &st) != 0)
    {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    FillAttributeData(native, st, static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(information));
    return TRUE;
}

BOOL FileTimeToSystemTime(const FILETIME* fileTime, SYSTEMTIME* systemTime)
{
    if (!fileTime || !systemTime) return FALSE;
    uint64_t ticks = (static_cast<uint64_t>(fileTime->dwHighDateTime) << 32) | fileTime->dwLowDateTime;
    // A value with the top bit set would turn negative in the signed cast below.
    if (ticks > 0x7FFFFFFFFFFFFFFFull) return FALSE;
    int64_t sinceEpoch = static_cast<int64_t>(ticks) - kFileTimeOfUnixEpoch;
    // Floor division, so that times before 1970 break down correctly.
    int64_t seconds = sinceEpoch / kFileTimeTicksPerSecond;
    int64_t rest = sinceEpoch % kFileTimeTicksPerSecond;
    if (rest < 0)
    {
        // One tick before 1970 gives seconds 0 and rest -1, corrected to second -1 and rest
        // 9999999, which reads as 23:59:59.999 on 31 December 1969.
        rest += kFileTimeTicksPerSecond;
        --seconds;
    }
    time_t unixSeconds = static_cast<time_t>(seconds);
    struct tm broken;
    if (!gmtime_r(&unixSeconds, &broken)) return FALSE;
    // struct tm counts years from 1900 and months from 0, while SYSTEMTIME holds the full year and
    // months from 1. The result is in UTC.
    systemTime->wYear = static_cast<WORD>(broken.tm_year + 1900);
    systemTime->wMonth = static_cast<WORD>(broken.tm_mon + 1);
    systemTime->wDayOfWeek = static_cast<WORD>(broken.tm_wday);
    systemTime->wDay = static_cast<WORD>(broken.tm_mday);
    systemTime->wHour = static_cast<WORD>(broken.tm_hour);
    systemTime->wMinute = static_cast<WORD>(broken.tm_min);
    systemTime->wSecond = static_cast<WORD>(broken.tm_sec);
    systemTime->wMilliseconds = static_cast<WORD>(rest / 10000);
    return TRUE;
}

namespace NEPlatformTest
{

// Counts searches begun and not yet closed, so a test can check that each successful
// FindFirstFileA was paired with a FindClose.
int OpenFindHandles()
{
    std::lock_guard<std::mutex> lock(g_searchesMutex);
    return static_cast<int>(g_searches.size());
}

} // namespace NEPlatformTest
