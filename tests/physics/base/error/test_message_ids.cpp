// A message id names one message: a user who disables a warning by its id, or looks an id up, must get that
// one warning and no other. The test reads every send of a message in the sources, resolves its id (a
// literal, or a named constant) and its text (the format), and fails when one id is sent with two texts,
// when two names give the same id, or when an id name cannot be told apart from another of its name.
#include "tests/support/NESourceTree.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace
{
// The sources that can send a message.
const char* const kFolders[] = {"physics", "engine", "render", "assets", "platform", "tools"};

// Ids the library's own description gives more than one text: the pool memory's warning of a big block it
// could not keep reads one of two texts, one per way it serves the request.
const std::uint64_t kIdsWithTwoTexts[] = {0xaf55addeu};

struct Definition
{
    std::string file;
    std::uint64_t value;
};

struct Send
{
    std::string where; // file:line
    std::string file;
    std::string idExpression;
    std::string text;
};

std::string trim(const std::string& s)
{
    size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
    return s.substr(a, b - a);
}

std::string stemOf(const std::string& path)
{
    return std::filesystem::path(path).stem().string();
}

// The arguments of a call whose opening parenthesis is just before position; position ends after the ')'.
std::vector<std::string> readArguments(const std::string& text, size_t& position)
{
    std::vector<std::string> arguments;
    std::string current;
    int depth = 1;
    bool inString = false;
    char quote = 0;
    for (; position < text.size() && depth > 0; ++position)
    {
        const char c = text[position];
        if (inString)
        {
            current += c;
            if (c == '\\' && position + 1 < text.size())
                current += text[++position];
            else if (c == quote)
                inString = false;
            continue;
        }
        if (c == '"' || c == '\'')
        {
            inString = true;
            quote = c;
            current += c;
        }
        else if (c == '(' || c == '[' || c == '{')
        {
            ++depth;
            current += c;
        }
        else if (c == ')' || c == ']' || c == '}')
        {
            if (--depth > 0) current += c;
        }
        else if (c == ',' && depth == 1)
        {
            arguments.push_back(trim(current));
            current.clear();
        }
        else
        {
            current += c;
        }
    }
    arguments.push_back(trim(current));
    return arguments;
}

// The text of a message argument: the literal (adjacent literals joined), or the expression in angle
// brackets when it is not made of literals alone.
std::string textOf(const std::string& argument)
{
    std::string joined;
    bool onlyLiterals = true;
    for (size_t i = 0; i < argument.size(); ++i)
    {
        const char c = argument[i];
        if (std::isspace(static_cast<unsigned char>(c))) continue;
        if (c != '"')
        {
            onlyLiterals = false;
            break;
        }
        for (++i; i < argument.size() && argument[i] != '"'; ++i)
        {
            if (argument[i] == '\\' && i + 1 < argument.size()) joined += argument[i++];
            joined += argument[i];
        }
    }
    if (onlyLiterals && !joined.empty()) return joined;
    return "<" + argument + ">";
}

bool isIdentifierChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// Every "NAME = number" of a text (enumerators, constants, initialisers) with its value.
void findDefinitions(const NESourceFile& file, std::map<std::string, std::vector<Definition>>& out)
{
    const std::string& t = file.text;
    for (size_t eq = t.find('='); eq != std::string::npos; eq = t.find('=', eq + 1))
    {
        // A plain assignment: not ==, <=, >=, !=, += and the like.
        if (eq + 1 < t.size() && t[eq + 1] == '=') continue;
        if (eq > 0 && std::strchr("=!<>+-*/%&|^", t[eq - 1])) continue;
        size_t nameEnd = eq;
        while (nameEnd > 0 && std::isspace(static_cast<unsigned char>(t[nameEnd - 1]))) --nameEnd;
        size_t nameBegin = nameEnd;
        while (nameBegin > 0 && isIdentifierChar(t[nameBegin - 1])) --nameBegin;
        if (nameBegin == nameEnd || std::isdigit(static_cast<unsigned char>(t[nameBegin]))) continue;
        size_t value = eq + 1;
        while (value < t.size() && std::isspace(static_cast<unsigned char>(t[value]))) ++value;
        size_t end = value;
        const bool hex = t.compare(value, 2, "0x") == 0 || t.compare(value, 2, "0X") == 0;
        if (hex) end += 2;
        while (end < t.size() && (hex ? std::isxdigit(static_cast<unsigned char>(t[end]))
                                      : std::isdigit(static_cast<unsigned char>(t[end]))))
            ++end;
        if (end == value + (hex ? 2 : 0)) continue;
        size_t after = end;
        if (after < t.size() && (t[after] == 'u' || t[after] == 'U')) ++after;
        if (after < t.size() && (isIdentifierChar(t[after]) || t[after] == '.')) continue;
        out[t.substr(nameBegin, nameEnd - nameBegin)].push_back(
            Definition{file.path, std::stoull(t.substr(value, end - value), nullptr, 0)});
    }
}

struct Scan
{
    std::map<std::string, std::vector<Definition>> definitions; // by name
    std::vector<Send> sends;
};

Scan scanSources()
{
    static const std::string kSend = "hkMessageHook::send";
    Scan scan;
    for (const char* folder : kFolders)
    {
        for (const NESourceFile& file : NEReadSources(folder))
        {
            findDefinitions(file, scan.definitions);
            // The hook's own definitions are not sends.
            if (file.path == "physics/base/error/hkMessageHook.cpp") continue;
            const std::string& t = file.text;
            for (size_t at = t.find(kSend); at != std::string::npos; at = t.find(kSend, at + 1))
            {
                size_t position = at + kSend.size();
                const bool formatted = position < t.size() && t[position] == 'f';
                if (formatted) ++position;
                while (position < t.size() && std::isspace(static_cast<unsigned char>(t[position])))
                    ++position;
                if (position >= t.size() || t[position] != '(') continue;
                ++position;
                const std::vector<std::string> arguments = readArguments(t, position);
                const size_t textArgument = formatted ? 4 : 2;
                Send s;
                s.where = file.path + ":" + std::to_string(NELineOf(t, at));
                s.file = file.path;
                s.idExpression = arguments.size() > 1 ? arguments[1] : "";
                s.text = arguments.size() > textArgument ? textOf(arguments[textArgument]) : "<none>";
                scan.sends.push_back(s);
            }
        }
    }
    return scan;
}

// The id a send names, or false with the reason when it cannot be told.
bool resolveId(const Scan& scan, const Send& send, std::uint64_t& id, std::string& why)
{
    const std::string& e = send.idExpression;
    if (!e.empty() && std::isdigit(static_cast<unsigned char>(e[0])))
    {
        id = std::stoull(e, nullptr, 0);
        return true;
    }
    const size_t colon = e.rfind("::");
    const std::string name = colon == std::string::npos ? e : e.substr(colon + 2);
    std::string qualifier;
    if (colon != std::string::npos)
    {
        const size_t before = e.rfind("::", colon - 1);
        qualifier =
            before == std::string::npos ? e.substr(0, colon) : e.substr(before + 2, colon - before - 2);
    }
    const auto found = scan.definitions.find(name);
    if (found == scan.definitions.end())
    {
        why = "no definition of " + e;
        return false;
    }
    // Among definitions of the name, the one of the class named (its header has the class's name), else the
    // one of the sending file's own class.
    std::vector<Definition> candidates = found->second;
    const std::string owner = qualifier.empty() ? stemOf(send.file) : qualifier;
    std::vector<Definition> owned;
    for (const Definition& d : candidates)
        if (stemOf(d.file) == owner) owned.push_back(d);
    if (!owned.empty()) candidates = owned;
    std::set<std::uint64_t> values;
    for (const Definition& d : candidates) values.insert(d.value);
    if (values.size() != 1)
    {
        why = e + " has " + std::to_string(values.size()) + " definitions that differ";
        return false;
    }
    id = *values.begin();
    return true;
}

std::string hex(std::uint64_t value)
{
    std::ostringstream out;
    out << "0x" << std::hex << value;
    return out.str();
}

TEST(hkMessageIds, EveryIdNamesOneMessage)
{
    const Scan scan = scanSources();
    ASSERT_GT(scan.sends.size(), 50u) << "the sources were not found under " << NE_SOURCE_ROOT;

    std::map<std::uint64_t, std::map<std::string, std::vector<std::string>>> textsById; // text -> places
    std::map<std::uint64_t, std::set<std::string>> namesById;
    std::vector<std::string> problems;
    for (const Send& send : scan.sends)
    {
        std::uint64_t id = 0;
        std::string why;
        if (!resolveId(scan, send, id, why))
        {
            problems.push_back(send.where + ": " + why);
            continue;
        }
        // 0 and all ones are "no id": reports and notes, never disabled one by one.
        if (id == 0 || id == 0xffffffffu) continue;
        textsById[id][send.text].push_back(send.where);
        const size_t colon = send.idExpression.rfind("::");
        if (!std::isdigit(static_cast<unsigned char>(send.idExpression[0])))
            namesById[id].insert(colon == std::string::npos ? send.idExpression
                                                            : send.idExpression.substr(colon + 2));
    }
    for (const auto& [id, texts] : textsById)
    {
        bool exempt = false;
        for (std::uint64_t allowed : kIdsWithTwoTexts) exempt |= id == allowed;
        if (texts.size() > 1 && !exempt)
        {
            std::string line = hex(id) + " is sent with " + std::to_string(texts.size()) + " texts:";
            for (const auto& [text, places] : texts) line += "\n    " + places.front() + " \"" + text + "\"";
            problems.push_back(line);
        }
    }
    for (const auto& [id, names] : namesById)
    {
        if (names.size() < 2) continue;
        std::string line = hex(id) + " has several names:";
        for (const std::string& name : names) line += " " + name;
        problems.push_back(line);
    }
    EXPECT_GT(textsById.size(), 40u);
    EXPECT_TRUE(problems.empty()) << [&]
    {
        std::string all;
        for (const std::string& p : problems) all += p + "\n";
        return all;
    }();
}

// The reader of the sources itself: comments are blanked out, literals kept, and a send's id and text found.
TEST(hkMessageIds, TheScanReadsTextsAndIgnoresComments)
{
    // Every character of a comment becomes a blank; line breaks stay.
    EXPECT_EQ(NEStripComments("a // b \"c\"\nd /* e\nf */ g \"// h\" '/'"),
              "a" + std::string(9, ' ') + "\nd" + std::string(5, ' ') + "\n" + std::string(5, ' ') +
                  "g \"// h\" '/'");
    EXPECT_EQ(textOf("\"one \" \"two %d\""), "one two %d");
    EXPECT_EQ(textOf("text"), "<text>");
    const std::string call = "x, hkpWorld::SOME_ID, f(a, b), 12, \"fmt %s\", g(\")\"))rest";
    size_t position = 0;
    const std::vector<std::string> arguments = readArguments(call, position);
    ASSERT_EQ(arguments.size(), 6u);
    EXPECT_EQ(arguments[1], "hkpWorld::SOME_ID");
    EXPECT_EQ(arguments[2], "f(a, b)");
    EXPECT_EQ(arguments[5], "g(\")\")");
    EXPECT_EQ(call.substr(position), "rest");
}

} // namespace
