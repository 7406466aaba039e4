// A fresh folder under the system's temporary folder, removed with everything in it at the end.
#pragma once

#include <string>
#include <vector>

class NETempDir
{
public:
    NETempDir();
    ~NETempDir();
    NETempDir(const NETempDir&) = delete;
    NETempDir& operator=(const NETempDir&) = delete;

    const std::string& Path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

    // Writes a file below the folder, making the folders on the way.
    void Write(const std::string& name, const std::string& contents) const;
    std::string Read(const std::string& name) const;

private:
    std::string m_path;
};

// Reads a whole file; empty when it cannot be read.
std::string NEReadFile(const std::string& path);

// The lines of a text, without their line feeds (a log, for example).
std::vector<std::string> NESplitLines(const std::string& text);

// Runs the current working directory change for the lifetime of the object.
class NEScopedChdir
{
public:
    explicit NEScopedChdir(const std::string& path);
    ~NEScopedChdir();

private:
    std::string m_previous;
};
