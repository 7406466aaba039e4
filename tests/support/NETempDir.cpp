/*
 * Gives tests a scratch folder and simple file access. The folder gets a unique name on
 * construction, Write and Read take names relative to it, and destruction deletes the tree. The
 * directory changer likewise restores the earlier state when it goes.
 */
#include "tests/support/NETempDir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace fs = std::filesystem;

NETempDir::NETempDir()
{
    // mkdtemp replaces the six X in place, so it needs this writable string, which then holds the
    // real path.
    std::string pattern = (fs::temp_directory_path() / "ne-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
    m_path = pattern;
}

NETempDir::~NETempDir()
{
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(m_path, ignored);
}

void NETempDir::Write(const std::string& name, const std::string& contents) const
{
    fs::path path = fs::path(m_path) / name;
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << contents;
}

std::string NETempDir::Read(const std::string& name) const { return NEReadFile(m_path + "/" + name); }

std::string NEReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> NESplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    // A final line feed adds no empty line: "a\nb\n" gives two lines, an empty text none.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

NEScopedChdir::NEScopedChdir(const std::string& path)
{
    m_previous = fs::current_path().string();
    fs::current_path(path);
}

NEScopedChdir::~NEScopedChdir()
{
    std::error_code ignored;
    fs::current_path(m_previous, ignored);
}
