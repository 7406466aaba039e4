/*
 * Answers message boxes without showing a window. A box takes the answer at the front of a queue,
 * or a default chosen by its button set when the queue is empty, then goes to stderr and into a
 * record that tests can read back. The queue is fed by the tests and, at the first box, by an
 * environment variable. One mutex guards the queue and the record.
 */
#include "platform/NEPlatformTest.h"
#include "platform/NEWin32.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <sstream>
#include <strings.h>

namespace
{

std::mutex g_mutex;
std::deque<int> g_answers;
std::vector<NEPlatformTest::MessageBoxRecord> g_shown;
bool g_environmentRead = false;

int AnswerByName(const std::string& name)
{
    static const struct
    {
        const char* name;
        int answer;
    } kNames[] = {{"ok", IDOK},     {"cancel", IDCANCEL}, {"abort", IDABORT}, {"retry", IDRETRY},
                  {"ignore", IDIGNORE}, {"yes", IDYES},   {"no", IDNO}};
    for (const auto& entry : kNames)
        if (strcasecmp(entry.name, name.c_str()) == 0) return entry.answer;
    // Other text is taken as a number; a word that is no number gives 0, which
    // ReadEnvironmentAnswers drops.
    return std::atoi(name.c_str());
}

// Runs once, under the caller's lock. The answers are appended, so those a test queued before the
// first box are used first.
void ReadEnvironmentAnswers()
{
    if (g_environmentRead) return;
    g_environmentRead = true;
    const char* list = std::getenv("NE_MESSAGEBOX_ANSWERS");
    if (!list) return;
    std::stringstream stream(list);
    std::string item;
    while (std::getline(stream, item, ','))
        if (int answer = AnswerByName(item)) g_answers.push_back(answer);
}

int DefaultAnswer(UINT type)
{
    // The mask keeps only the button set, so icon and other flags do not affect the choice.
    switch (type & MB_TYPEMASK)
    {
        case MB_OK:
            return IDOK;
        case MB_YESNO:
            return IDNO;
        case MB_ABORTRETRYIGNORE:
            return IDABORT;
        default:
            return IDCANCEL; // OK/CANCEL, YES/NO/CANCEL, RETRY/CANCEL
    }
}

} // namespace

int MessageBoxA(HWND, LPCSTR text, LPCSTR caption, UINT type)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    ReadEnvironmentAnswers();
    int answer = DefaultAnswer(type);
    if (!g_answers.empty())
    {
        answer = g_answers.front();
        g_answers.pop_front();
    }
    std::fprintf(stderr, "%s: %s\n", caption ? caption : "", text ? text : "");
    std::fflush(stderr);
    g_shown.push_back({caption ? caption : "", text ? text : "", type, answer});
    return answer;
}

namespace NEPlatformTest
{

void QueueMessageBoxAnswer(int answer)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_answers.push_back(answer);
}

void ClearMessageBoxAnswers()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_answers.clear();
}

// Returns a copy, so the caller can go through it without the lock.
std::vector<MessageBoxRecord> MessageBoxes()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_shown;
}

void ClearMessageBoxes()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_shown.clear();
}

} // namespace NEPlatformTest
