// Script-visible files: one text file at a time, opened for writing (emptied) or for reading by
// line number, plus whole-file copies, folder listings, folder tests and file time stamps.
// Paths are the script's, relative to the working directory (the game's folder).
#pragma once

#include "engine/NESingleton.h"

#include <fstream>
#include <string>
#include <vector>

class NEFileManager : public NESingleton<NEFileManager>
{
public:
    void Start();
    void Stop(); // closes the file

    // Opens a file for writing (emptied or created) or for reading (its lines are counted).
    // Fails, keeping any open file as it is, while a file is open or when the path cannot be
    // opened.
    bool Open(const std::string& path, bool write);
    void Close();

    // Line n (1-based) of the file open for reading, read again from the top, without its line
    // feed; empty when no file is open for reading or the file has no line n.
    std::string ReadLine(int n);
    // Appends the text and a line end, and flushes, when a file is open. Line ends on disk are a
    // carriage return and a line feed, as the original program's text-mode files have.
    void WriteLine(const std::string& text);

    // Copies a whole file; false when the source cannot be read or the copy cannot be written.
    bool Duplicate(const std::string& source, const std::string& destination);

    bool IsOpen() const { return m_open; }
    int LineCount() const { return m_lineCount; }
    const std::string& FileName() const { return m_fileName; }

    // The names a search pattern ("Saves\*" or "Saves\*.sav") finds, files and folders alike, in
    // the order found, without the names beginning with "." ("." and ".." among them).
    static std::vector<std::string> ListDirectory(const std::string& pattern);
    // True only for an existing folder.
    static bool IsFolder(const std::string& path);
    // The file's modification time in UTC as hours + minutes + seconds: a small change stamp, not a
    // time; -1 when the file does not exist.
    static int FileTime(const std::string& path);

private:
    friend class NESingleton<NEFileManager>;
    NEFileManager() = default;
    ~NEFileManager(); // closes the file
    NEFileManager(const NEFileManager&) = delete;
    NEFileManager& operator=(const NEFileManager&) = delete;

    bool OpenForReading(const std::string& path);

    std::fstream m_stream;
    bool m_open = false;
    int m_lineCount = 0;
    std::string m_fileName;
};
