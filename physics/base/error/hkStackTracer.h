// Captures and prints stack traces for asserts and errors. The symbol work goes through a small layer of
// our own (hkDebugSymbols) over the platform's stack walking and dynamic-symbol lookup; it is set up by the
// first live tracer and released with the last.
#pragma once

#include "physics/base/object/hkReferencedObject.h"

// The platform layer: stack capture and symbol lookup.
struct hkDebugSymbols
{
    // The return addresses of the calling thread, innermost first; answers how many were captured.
    static int captureStack(hkUlong* addresses, int maxFrames);
    // The name of the function holding the address (demangled where possible).
    static bool getSymbolName(hkUlong address, char* name, int nameSize);
    // The source file and line of the address; the module's path and line 0 where no line table exists.
    static bool getSourceLine(hkUlong address, char* file, int fileSize, int* line);
};

class hkStackTracer : public hkReferencedObject
{
public:
    typedef void (*PrintFunction)(const char* text, void* context);

    enum
    {
        SYMBOL_LINE_BUFFER = 2048
    };

    hkStackTracer();
    ~hkStackTracer() override;

    int getStackTrace(hkUlong* addresses, int maxFrames);
    // One line per frame, "file(line):'symbol'", up to the program's entry function, then a rule.
    void dumpStackTrace(const hkUlong* addresses, int numAddresses, PrintFunction print, void* context);

    // Live tracers of the process.
    static int getShareCount();
    // Whether the banner about missing symbols has been written (once per process).
    static bool hasWrittenSymbolBanner();
    static void resetSymbolBannerForTesting();

    // A frame whose symbol is this ends the dump (the program's entry function; nothing above it matters).
    static const char* const ENTRY_FUNCTION;
    static const char* const SOURCE_FILE;
};
