// The process-wide file system: opens readers and writers by path and lists folders. hkBaseSystem::init
// installs an hkNativeFileSystem.
#pragma once

#include "physics/base/container/hkArray.h"
#include "physics/base/io/hkStreamReader.h"
#include "physics/base/io/hkStreamWriter.h"
#include "physics/base/system/hkSingleton.h"

class hkFileSystem : public hkReferencedObject, public hkSingleton<hkFileSystem>
{
public:
    // The names in one folder, each a copy from the thread memory (freed with the listing).
    struct DirectoryListing
    {
        DirectoryListing() = default;
        ~DirectoryListing() { clear(); }
        DirectoryListing(const DirectoryListing&) = delete;
        DirectoryListing& operator=(const DirectoryListing&) = delete;

        void addDirectory(const char* name);
        void addFile(const char* name);
        void clear();

        hkArray<char*> m_directories;
        hkArray<char*> m_files;
    };

    // A new reader (a reference for the caller); one whose file cannot be opened is not ok.
    virtual hkStreamReader* openReader(const char* path) = 0;
    virtual hkStreamWriter* openWriter(const char* path) = 0;
    virtual hkResult listDirectory(const char* path, DirectoryListing& listing) = 0;
};

// The run-time library's files, with two replaceable functions for other platforms' paths and folders.
class hkNativeFileSystem : public hkFileSystem
{
public:
    enum
    {
        READER_BUFFER = 4096,
        WRITER_BUFFER = 4096
    };

    // The path as the platform spells it, written into the array (terminated); answers its text.
    typedef const char* (*PathConverter)(const char* path, hkArray<char>& buffer);
    typedef hkResult (*DirectoryLister)(const char* path, DirectoryListing& listing);

    hkStreamReader* openReader(const char* path) override;
    // Buffered in front of the file.
    hkStreamWriter* openWriter(const char* path) override;
    hkResult listDirectory(const char* path, DirectoryListing& listing) override;

    static PathConverter s_convertPath;
    static DirectoryLister s_listDirectory;

    // This platform's forms: '\' separators become '/'; the listing skips "." and "..".
    static const char* convertPathDefault(const char* path, hkArray<char>& buffer);
    static hkResult listDirectoryDefault(const char* path, DirectoryListing& listing);
};
