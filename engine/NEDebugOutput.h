// The engine's log, "DebugOutput.txt" in the working directory, and the fatal-error report.
#pragma once

#include <cstdarg>

#define NE_PRINTF_FORMAT(formatIndex, firstArg) __attribute__((format(printf, formatIndex, firstArg)))

class NEDebugOutput
{
public:
    // Formatted lines hold at most kLineLength - 1 characters; longer ones are cut there.
    static constexpr int kLineLength = 1024;
    static constexpr const char* kFileName = "DebugOutput.txt";

    static NEDebugOutput* GetInstance(); // creates the log on first use
    static NEDebugOutput* Instance();    // the log, or null while none exists
    static void DestroyInstance();

    // Appends one line: the file is opened, written, flushed and closed for every line, so the
    // log survives a crash. A line written while no log exists is dropped.
    static void Write(const char* format, ...) NE_PRINTF_FORMAT(1, 2);
    static void WriteV(const char* format, va_list args);

private:
    NEDebugOutput() = default;
};

// Shows a message box (caption "NEEngine") over the engine's window, writes the text as a log line
// when asked to, and posts a quit with the exit code unless it is 0. The caller goes on; the quit
// takes effect when the main loop next reads its messages.
void EngineFatalError(int exitCode, bool log, const char* format, ...) NE_PRINTF_FORMAT(3, 4);

// Exit codes of the quit messages.
enum NEQuitCode
{
    kQuitStartFailed = -1,
    kQuitWindowClosed = 0,
    kQuitSettings = 1,
    kQuitXmlParse = 2,
    kQuitTextureMissing = 3,
    kQuitEffectCompile = 4,
    kQuitMeshLoad = 5,
    kQuitSound = 6,
    kQuitScript = 7,
};
