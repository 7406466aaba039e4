// The project's own sources, read by tests that check rules every file must keep (which headers a library
// may include, which message ids are in use). NE_SOURCE_ROOT is the source tree's root.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#ifndef NE_SOURCE_ROOT
#error "NE_SOURCE_ROOT must name the source tree"
#endif

struct NESourceFile
{
    std::string path; // relative to the root, with '/'
    std::string text; // comments blanked out, line breaks and string literals kept
};

// Blanks out // and /* */ comments (keeping their line breaks), leaving string and character literals
// as they are, so that a search never finds code that is only written in a comment.
inline std::string NEStripComments(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    enum
    {
        CODE,
        STRING,
        CHARACTER,
        LINE_COMMENT,
        BLOCK_COMMENT
    } state = CODE;
    for (size_t i = 0; i < text.size(); ++i)
    {
        const char c = text[i];
        const char next = i + 1 < text.size() ? text[i + 1] : '\0';
        switch (state)
        {
            case CODE:
                if (c == '/' && next == '/')
                {
                    state = LINE_COMMENT;
                    out += ' ';
                    continue;
                }
                if (c == '/' && next == '*')
                {
                    state = BLOCK_COMMENT;
                    out += "  ";
                    ++i;
                    continue;
                }
                if (c == '"') state = STRING;
                if (c == '\'') state = CHARACTER;
                out += c;
                break;
            case STRING:
            case CHARACTER:
                out += c;
                if (c == '\\' && next != '\0')
                {
                    out += next;
                    ++i;
                }
                else if ((state == STRING && c == '"') || (state == CHARACTER && c == '\''))
                {
                    state = CODE;
                }
                break;
            case LINE_COMMENT:
                if (c == '\n')
                {
                    state = CODE;
                    out += c;
                }
                else
                {
                    out += ' ';
                }
                break;
            case BLOCK_COMMENT:
                if (c == '*' && next == '/')
                {
                    state = CODE;
                    out += "  ";
                    ++i;
                }
                else
                {
                    out += c == '\n' ? '\n' : ' ';
                }
                break;
        }
    }
    return out;
}

// Every .h and .cpp file below the folder (relative to the root), in path order.
inline std::vector<NESourceFile> NEReadSources(const std::string& folder)
{
    namespace fs = std::filesystem;
    std::vector<NESourceFile> files;
    const fs::path root(NE_SOURCE_ROOT);
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root / folder))
    {
        if (!entry.is_regular_file()) continue;
        const std::string extension = entry.path().extension().string();
        if (extension != ".h" && extension != ".cpp") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        files.push_back({fs::relative(entry.path(), root).generic_string(), NEStripComments(text.str())});
    }
    std::sort(files.begin(), files.end(),
              [](const NESourceFile& a, const NESourceFile& b) { return a.path < b.path; });
    return files;
}

// The quoted includes of a text: the position of each "#include" and the path between its quotes.
struct NEInclude
{
    size_t position;
    std::string path;
};
inline std::vector<NEInclude> NEQuotedIncludes(const std::string& text)
{
    std::vector<NEInclude> includes;
    for (size_t at = text.find('#'); at != std::string::npos; at = text.find('#', at + 1))
    {
        size_t i = at + 1;
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
        if (text.compare(i, 7, "include") != 0) continue;
        i += 7;
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
        if (i >= text.size() || text[i] != '"') continue;
        const size_t end = text.find('"', i + 1);
        if (end == std::string::npos) break;
        includes.push_back({at, text.substr(i + 1, end - i - 1)});
    }
    return includes;
}

// The line number (from 1) of a position in a text.
inline int NELineOf(const std::string& text, size_t position)
{
    return 1 + int(std::count(text.begin(), text.begin() + std::min(position, text.size()), '\n'));
}
