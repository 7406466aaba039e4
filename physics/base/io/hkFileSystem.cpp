/*
 * Opens files as buffered streams and lists directories through the POSIX calls. Paths go through
 * s_convertPath and listings through s_listDirectory, static pointers shared by all instances. An
 * opened stream comes back with one reference, which the caller must release.
 */
#include "physics/base/io/hkFileSystem.h"

#include "physics/base/io/hkBufferedStreamReader.h"
#include "physics/base/io/hkBufferedStreamWriter.h"
#include "physics/base/io/hkStdioStreamReader.h"
#include "physics/base/io/hkStdioStreamWriter.h"
#include "physics/base/string/hkString.h"

#include <cstring>
#include <dirent.h>
#include <sys/stat.h>

hkNativeFileSystem::PathConverter hkNativeFileSystem::s_convertPath = &hkNativeFileSystem::convertPathDefault;
hkNativeFileSystem::DirectoryLister hkNativeFileSystem::s_listDirectory =
    &hkNativeFileSystem::listDirectoryDefault;

void hkFileSystem::DirectoryListing::addDirectory(const char* name)
{
    // The listing needs its own copy: the name readdir() returns may be overwritten by the next
    // call.
    m_directories.pushBack(hkString::strDup(name));
}

void hkFileSystem::DirectoryListing::addFile(const char* name)
{
    m_files.pushBack(hkString::strDup(name));
}

void hkFileSystem::DirectoryListing::clear()
{
    // The strings go first, while the arrays still hold the pointers to them.
    for (char* name : m_directories) hkString::strFree(name);
    for (char* name : m_files) hkString::strFree(name);
    m_directories.clearAndDeallocate();
    m_files.clearAndDeallocate();
}

hkStreamReader* hkNativeFileSystem::openReader(const char* path)
{
    // Holds the converted text, so it must live as long as the returned path is in use.
    hkArray<char> converted;
    hkStreamReader* reader = new hkStdioStreamReader(s_convertPath(path, converted));
    if (reader && !reader->markSupported())
    {
        hkStreamReader* buffered = new hkBufferedStreamReader(reader, READER_BUFFER);
        reader->removeReference(); // the wrapper holds it now
        reader = buffered;
    }
    return reader;
}

hkStreamWriter* hkNativeFileSystem::openWriter(const char* path)
{
    hkArray<char> converted;
    hkStreamWriter* file = new hkStdioStreamWriter(s_convertPath(path, converted));
    hkStreamWriter* buffered = new hkBufferedStreamWriter(file, WRITER_BUFFER);
    // The buffered writer holds its own reference and is now the only holder, so the file writer
    // is released with it.
    file->removeReference();
    return buffered;
}

hkResult hkNativeFileSystem::listDirectory(const char* path, DirectoryListing& listing)
{
    return s_listDirectory(path, listing);
}

// Turns backslashes into slashes, "a\b" into "a/b". The result points into buffer and is valid
// only while that is unchanged.
const char* hkNativeFileSystem::convertPathDefault(const char* path, hkArray<char>& buffer)
{
    int n = int(strlen(path));
    buffer.setSize(n + 1);
    for (int i = 0; i < n; ++i) buffer[i] = path[i] == '\\' ? '/' : path[i];
    buffer[n] = 0;
    return buffer.begin();
}

// Adds to the listing without clearing it, in the order readdir() gives.
hkResult hkNativeFileSystem::listDirectoryDefault(const char* path, DirectoryListing& listing)
{
    hkArray<char> converted;
    const char* folder = s_convertPath(path[0] ? path : ".", converted);
    DIR* dir = opendir(folder);
    if (!dir) return HK_FAILURE;
    // stat() resolves names against the working directory, not the opened folder, so each name
    // needs the folder in front: "data" and "x.txt" give "data/x.txt".
    hkString prefix(folder);
    if (!prefix.endsWith("/")) prefix += "/";
    while (dirent* entry = readdir(dir))
    {
        const char* name = entry->d_name;
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
        struct stat info;
        // stat() follows links, so a link to a directory counts as a directory; an entry it cannot
        // examine is listed as a file.
        bool isDirectory = stat((prefix + name).cString(), &info) == 0 && S_ISDIR(info.st_mode);
        if (isDirectory)
            listing.addDirectory(name);
        else
            listing.addFile(name);
    }
    closedir(dir);
    return HK_SUCCESS;
}
