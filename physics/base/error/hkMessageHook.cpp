/*
 * Keeps one process-wide function pointer in an atomic, so messages sent from any thread go to
 * whatever is bound at that moment.
 */
#include "physics/base/error/hkMessageHook.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace
{
std::atomic<hkMessageHook::Function> s_function{nullptr};
}

void hkMessageHook::bind(Function function)
{
    s_function.store(function, std::memory_order_release);
}

hkMessageHook::Function hkMessageHook::getBound()
{
    return s_function.load(std::memory_order_acquire);
}

hkBool hkMessageHook::send(int type, hkUint32 id, const char* text, const char* file, int line)
{
    // Loaded once: an unbind between the test and the call cannot lead to a null call.
    Function function = getBound();
    return function ? function(type, id, text, file, line) : hkBool(false);
}

hkBool hkMessageHook::sendf(int type, hkUint32 id, const char* file, int line, const char* format, ...)
{
    // Saves the formatting when nothing is bound; send() loads the pointer again.
    if (!getBound()) return false;
    char text[MAX_TEXT];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    return send(type, id, text, file, line);
}
