// The lowest layers of the library (memory, reference counts) sit below the error handler in the start-up
// order, so they report through this hook instead of calling the handler. The error handler binds itself
// here when it is installed and unbinds when it goes; until then messages are dropped.
#pragma once

#include "physics/base/hkBaseTypes.h"

class hkMessageHook
{
public:
    enum Type
    {
        MESSAGE_REPORT = 0,
        MESSAGE_WARNING = 1,
        MESSAGE_ASSERT = 2,
        MESSAGE_ERROR = 3
    };

    // Same arguments and answer as the error handler's message operation: true asks the caller to stop.
    typedef hkBool (*Function)(int type, hkUint32 id, const char* text, const char* file, int line);

    // Binding is meant for start-up and shut-down; sending may happen on any thread.
    static void bind(Function function);
    static Function getBound();

    // Hands the message to the bound function; false when nothing is bound.
    static hkBool send(int type, hkUint32 id, const char* text, const char* file, int line);

    // Formats the text (cut at 511 characters, as the error handler's buffer does) and sends it.
    static hkBool sendf(int type, hkUint32 id, const char* file, int line, const char* format, ...)
        __attribute__((format(printf, 5, 6)));

    enum
    {
        MAX_TEXT = 512
    };
};
