/*
 * Maps engine file names to native paths and builds the file, module path and current folder calls
 * on that mapping. A name that exists as written is used at once; otherwise it is rebuilt
 * component by component, looking up each missing one in its folder without regard to case. Paths
 * handed back by the module and current folder calls get backslashes again.
 */
#include "platform/NEPath.h"

#include "platform/NEWin32.h"

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{

std::string g_modulePath;

// stat follows links, so a link whose target is gone counts as missing.
bool Exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::string WithSlashes(std::string name)
{
    std::replace(name.begin(), name.end(), '\\', '/');
    return name;
}

std::string WithBackslashes(std::string name)
{
    std::replace(name.begin(), name.end(), '/', '\\');
    return name;
}

// The entry of folder `dir` whose name equals `component` without regard to case; the smallest
// such name when several do, so the answer does not depend on the order of the directory.
bool FindCaseless(const std::string& dir, const std::string& component, std::string* found)
{
    // A relative name starts with an empty prefix, which means the current folder.
    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return false;
    bool any = false;
    while (dirent* entry = readdir(d))
    {
        if (strcasecmp(entry->d_name, component.c_str()) != 0) continue;
        if (!any || std::strcmp(entry->d_name, found->c_str()) < 0) *found = entry->d_name;
        any = true;
    }
    closedir(d);
    return any;
}

std::string CurrentDirectory()
{
    std::vector<char> buffer(256);
    while (!getcwd(buffer.data(), buffer.size()))
    {
        if (errno != ERANGE) return std::string();
        // ERANGE means the path did not fit, so the buffer doubles and the call is repeated; any
        // other error gives an empty string.
        buffer.resize(buffer.size() * 2);
    }
    return buffer.data();
}

} // namespace

std::string NEPlatformPath(const std::string& name)
{
    std::string path = WithSlashes(name);
    if (path.empty() || Exists(path)) return path;

    std::string result = path[0] == '/' ? "/" : "";
    size_t pos = path[0] == '/' ? 1 : 0;
    bool matching = true;
    // With "Settings/Settings.xml" on disk, "settings\settings.xml" first becomes "Settings/", and
    // the second part is then looked up inside that folder. The test is <= so that a trailing
    // slash yields one last empty component; pos then passes the size and the loop ends.
    while (pos <= path.size())
    {
        size_t end = path.find('/', pos);
        if (end == std::string::npos) end = path.size();
        std::string component = path.substr(pos, end - pos);
        bool last = end == path.size();
        if (matching && !component.empty() && component != "." && component != "..")
        {
            std::string candidate = result + component;
            std::string found;
            if (!Exists(candidate))
            {
                if (FindCaseless(result, component, &found))
                    component = found;
                else
                    matching = false;
            }
        }
        result += component;
        if (!last) result += '/';
        pos = end + 1;
    }
    return result;
}

FILE* NEPlatformFopen(const char* name, const char* mode)
{
    if (!name || !mode) return nullptr;
    return std::fopen(NEPlatformPath(name).c_str(), mode);
}

bool NEPlatformFileExists(const std::string& name) { return Exists(NEPlatformPath(name)); }

bool NEPlatformIsDirectory(const std::string& name)
{
    struct stat st;
    return stat(NEPlatformPath(name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool NEPlatformCanOpen(const std::string& name)
{
    // On Linux fopen with "rb" succeeds on a folder, so folders have to be ruled out first.
    if (NEPlatformIsDirectory(name)) return false;
    FILE* file = NEPlatformFopen(name.c_str(), "rb");
    if (!file) return false;
    std::fclose(file);
    return true;
}

void NEPlatformSetModulePath(const char* argv0)
{
    g_modulePath.clear();
    if (!argv0 || !std::strchr(argv0, '/')) return; // found through PATH: /proc/self/exe answers
    std::string path = argv0[0] == '/' ? argv0 : CurrentDirectory() + "/" + argv0;
    // "./ne" started inside the game folder names the folder itself, not "folder/./".
    g_modulePath = std::filesystem::path(path).lexically_normal().string();
}

DWORD GetModuleFileNameA(HMODULE, LPSTR buffer, DWORD size)
{
    std::string path = g_modulePath;
    if (path.empty())
    {
        std::vector<char> link(4096);
        // readlink adds no terminator, so the text is taken by the length it returns.
        ssize_t n = readlink("/proc/self/exe", link.data(), link.size() - 1);
        if (n > 0) path.assign(link.data(), static_cast<size_t>(n));
    }
    path = WithBackslashes(path);
    if (!buffer || size == 0) return 0;
    // As the original call: the text is cut to the buffer and the result is the size when it did not fit.
    DWORD copied = static_cast<DWORD>(std::min<size_t>(path.size(), size - 1));
    std::memcpy(buffer, path.data(), copied);
    buffer[copied] = '\0';
    // A 10-character path needs a size of 11 and returns 10; with size 5, four characters and the
    // terminator are stored and 5 is returned.
    return copied < path.size() ? size : copied;
}

BOOL SetCurrentDirectoryA(LPCSTR path)
{
    if (!path) return FALSE;
    std::string native = NEPlatformPath(path);
    if (native.empty()) return FALSE;
    return chdir(native.c_str()) == 0 ? TRUE : FALSE;
}

DWORD GetCurrentDirectoryA(DWORD size, LPSTR buffer)
{
    std::string dir = WithBackslashes(CurrentDirectory());
    // When the buffer is missing or too small, the result is the size needed with the terminator;
    // on success it is the length without it. For "\tmp" that is 5 against 4.
    if (!buffer || size <= dir.size()) return static_cast<DWORD>(dir.size() + 1);
    std::memcpy(buffer, dir.c_str(), dir.size() + 1);
    return static_cast<DWORD>(dir.size());
}
