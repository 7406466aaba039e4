/*
 * Turns printf-style text into lines of a log file and reports fatal errors. Write hands its
 * arguments to WriteV, which formats into a stack buffer and appends the result. EngineFatalError
 * formats once and uses the same text for the box and the log. Whether a line is kept depends on
 * g_log, so GetInstance has to run before the first line and DestroyInstance after the last.
 */
#include "engine/NEDebugOutput.h"

#include "engine/NEShell.h"
#include "platform/NEPath.h"
#include "platform/NEWin32.h"

#include <cstdio>

namespace
{

NEDebugOutput* g_log = nullptr;

// vsnprintf cuts at the buffer's end, so an overlong line keeps its first kLineLength - 1 characters.
void Format(char (&buffer)[NEDebugOutput::kLineLength], const char* format, va_list args)
{
    // A null format or a failed conversion leaves an empty string, so callers can use the buffer
    // without a check.
    if (!format)
    {
        buffer[0] = '\0';
        return;
    }
    if (std::vsnprintf(buffer, sizeof(buffer), format, args) < 0) buffer[0] = '\0';
}

void AppendLine(const char* text)
{
    FILE* file = NEPlatformFopen(NEDebugOutput::kFileName, "a");
    if (!file) return; // the line is lost, the program goes on
    std::fputs(text, file);
    std::fputc('\n', file);
    std::fflush(file);
    std::fclose(file);
}

} // namespace

NEDebugOutput* NEDebugOutput::GetInstance()
{
    if (!g_log) g_log = new NEDebugOutput();
    return g_log;
}

NEDebugOutput* NEDebugOutput::Instance() { return g_log; }

void NEDebugOutput::DestroyInstance()
{
    delete g_log;
    g_log = nullptr;
}

void NEDebugOutput::Write(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    WriteV(format, args);
    va_end(args);
}

void NEDebugOutput::WriteV(const char* format, va_list args)
{
    if (!g_log) return;
    char buffer[kLineLength];
    Format(buffer, format, args);
    AppendLine(buffer);
}

void EngineFatalError(int exitCode, bool log, const char* format, ...)
{
    char buffer[NEDebugOutput::kLineLength];
    va_list args;
    va_start(args, format);
    Format(buffer, format, args);
    va_end(args);

    MessageBoxA(g_hWnd, buffer, "NEEngine", MB_OK);
    // The text is already formatted, so it goes through "%s"; a percent sign in it would otherwise
    // be read as a conversion.
    if (log) NEDebugOutput::Write("%s", buffer);
    if (exitCode != 0) PostQuitMessage(exitCode);
}
