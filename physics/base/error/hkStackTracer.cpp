/*
 * Collects return addresses with backtrace(), turns them into names with dladdr() and prints them
 * through a function the caller supplies. Capturing and dumping are separate steps:
 * getStackTrace() only fills an array of addresses, and dumpStackTrace() does the symbol lookup
 * later. Tracers hold no trace of their own; they share a process-wide count of live tracers and a
 * flag that lets the missing-symbol banner out once.
 */
#include "physics/base/error/hkStackTracer.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

const char* const hkStackTracer::ENTRY_FUNCTION = "main";
const char* const hkStackTracer::SOURCE_FILE = "physics/base/error/hkStackTracer.cpp";

namespace
{
std::atomic<int> s_shareCount{0};
std::atomic<bool> s_bannerWritten{false};

const char* const kRule = "**************************************************************\n"; // 62 + newline
const char* const kDumpEnd = "-------------------------------------------------------------------\n\n";
} // namespace

int hkDebugSymbols::captureStack(hkUlong* addresses, int maxFrames)
{
    if (maxFrames <= 0) return 0;
    void* frames[64];
    // One more than asked, because frame 0 is dropped below. The local array is the upper limit:
    // maxFrames 20 requests 21 frames and yields at most 20, while 100 requests 64 and yields at
    // most 63.
    int wanted = maxFrames + 1 < 64 ? maxFrames + 1 : 64;
    int n = backtrace(frames, wanted);
    // Frame 0 is this function: the trace starts at its caller.
    int count = 0;
    for (int i = 1; i < n && count < maxFrames; ++i)
        addresses[count++] = reinterpret_cast<hkUlong>(frames[i]);
    return count;
}

bool hkDebugSymbols::getSymbolName(hkUlong address, char* name, int nameSize)
{
    Dl_info info;
    // dladdr() can find the module and still have no symbol for the address, which leaves
    // dli_sname null; name is then left untouched.
    if (!dladdr(reinterpret_cast<void*>(address), &info) || !info.dli_sname) return false;
    int status = -1;
    char* demangled = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
    // Names that are not mangled C++ names, such as "main", make the demangler fail and are used
    // as they are. The demangled text is malloc memory, and free() accepts the null of a failure.
    snprintf(name, size_t(nameSize), "%s", status == 0 && demangled ? demangled : info.dli_sname);
    free(demangled);
    return true;
}

bool hkDebugSymbols::getSourceLine(hkUlong address, char* file, int fileSize, int* line)
{
    Dl_info info;
    if (!dladdr(reinterpret_cast<void*>(address), &info) || !info.dli_fname) return false;
    snprintf(file, size_t(fileSize), "%s", info.dli_fname);
    *line = 0;
    return true;
}

hkStackTracer::hkStackTracer()
{
    ++s_shareCount;
}

hkStackTracer::~hkStackTracer()
{
    --s_shareCount;
}

int hkStackTracer::getShareCount()
{
    return s_shareCount;
}

bool hkStackTracer::hasWrittenSymbolBanner()
{
    return s_bannerWritten.load();
}

void hkStackTracer::resetSymbolBannerForTesting()
{
    s_bannerWritten.store(false);
}

int hkStackTracer::getStackTrace(hkUlong* addresses, int maxFrames)
{
    return hkDebugSymbols::captureStack(addresses, maxFrames);
}

void hkStackTracer::dumpStackTrace(const hkUlong* addresses, int numAddresses, PrintFunction print,
                                   void* context)
{
    for (int i = 0; i < numAddresses; ++i)
    {
        char symbol[512];
        if (!hkDebugSymbols::getSymbolName(addresses[i], symbol, sizeof(symbol)))
        {
            // Tests and sets the flag in one step, so two threads that miss a symbol together
            // still print a single banner.
            if (!s_bannerWritten.exchange(true))
            {
                print(kRule, context);
                print("* Cannot find symbol for an address\n", context);
                print("* Either debug information was not found or your version of\n", context);
                print("* dbghelp.dll may be too old to understand the debug format.\n", context);
                print("* See the comments in hkStackTracer::hkStackTracer()\n", context);
                char path[256];
                snprintf(path, sizeof(path), "* %s\n", SOURCE_FILE);
                print(path, context);
                print(kRule, context);
            }
            strcpy(symbol, "(unknown)");
        }
        else if (strcmp(symbol, ENTRY_FUNCTION) == 0)
        {
            // The entry frame itself is not printed, but the closing rule after the loop still is.
            break;
        }
        char file[512] = "(unknown)";
        int line = 0;
        hkDebugSymbols::getSourceLine(addresses[i], file, sizeof(file), &line);
        char text[SYMBOL_LINE_BUFFER];
        snprintf(text, sizeof(text), "%s(%i):'%s'\n", file, line, symbol);
        print(text, context);
    }
    print(kDumpEnd, context);
}
