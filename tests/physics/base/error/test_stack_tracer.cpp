/*
 * Checks how stack tracers count themselves, capture the calling stack and turn addresses into
 * text. Each printed piece reaches collect through a callback with a void context, so a test can
 * compare the output as a vector of strings. Whether the banner about missing symbols was already
 * written is remembered outside the single tracer, so the test that expects the banner resets that
 * state first.
 */
#include "physics/base/error/hkStackTracer.h"
#include "tests/support/hkTestMemory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <dlfcn.h>
#include <string>
#include <vector>

namespace
{

// context must point to a std::vector<std::string>. The text is copied into it, so the lines stay
// usable after the callback returns.
void collect(const char* text, void* context)
{
    static_cast<std::vector<std::string>*>(context)->push_back(text);
}

TEST(hkStackTracer, CapturesFramesAndCountsLiveTracers)
{
    hkScopedTestMemory memory;
    EXPECT_EQ(hkStackTracer::getShareCount(), 0);
    {
        hkStackTracer first;
        hkStackTracer second;
        EXPECT_EQ(hkStackTracer::getShareCount(), 2);
        hkUlong frames[20];
        int n = first.getStackTrace(frames, 20);
        EXPECT_GT(n, 2);
        EXPECT_LE(n, 20);
        // The capacity caps the result: the stack that just gave more than two frames gives
        // exactly one here.
        EXPECT_EQ(first.getStackTrace(frames, 1), 1);
    }
    EXPECT_EQ(hkStackTracer::getShareCount(), 0);
}

TEST(hkStackTracer, UnknownAddressesGetTheBannerOnceAndTheUnknownName)
{
    hkScopedTestMemory memory;
    hkStackTracer::resetSymbolBannerForTesting();
    hkStackTracer tracer;
    std::vector<std::string> lines;
    const hkUlong bogus[2] = {16, 32}; // no module holds these
    tracer.dumpStackTrace(bogus, 2, &collect, &lines);

    const std::string rule = std::string(62, '*') + "\n";
    const std::vector<std::string> expected = {
        rule,
        "* Cannot find symbol for an address\n",
        "* Either debug information was not found or your version of\n",
        "* dbghelp.dll may be too old to understand the debug format.\n",
        "* See the comments in hkStackTracer::hkStackTracer()\n",
        std::string("* ") + hkStackTracer::SOURCE_FILE + "\n",
        rule,
        "(unknown)(0):'(unknown)'\n",
        "(unknown)(0):'(unknown)'\n",
        std::string(67, '-') + "\n\n"};
    // Seven banner lines, one line for each of the two addresses and the closing rule make ten
    // pieces, in this order.
    EXPECT_EQ(lines, expected);
    EXPECT_TRUE(hkStackTracer::hasWrittenSymbolBanner());

    lines.clear();
    tracer.dumpStackTrace(bogus, 1, &collect, &lines);
    // One line for the address plus the closing rule.
    EXPECT_EQ(lines.size(), 2u); // no second banner
}

TEST(hkStackTracer, KnownSymbolsPrintWithTheirModule)
{
    hkScopedTestMemory memory;
    hkStackTracer tracer;
    std::vector<std::string> lines;
    // A function of the C library always has a dynamic symbol.
    const hkUlong address = reinterpret_cast<hkUlong>(dlsym(RTLD_DEFAULT, "fopen"));
    ASSERT_NE(address, 0u);
    tracer.dumpStackTrace(&address, 1, &collect, &lines);
    ASSERT_EQ(lines.size(), 2u);
    // The module's path differs between systems, so only the fixed parts of the line are matched.
    EXPECT_NE(lines[0].find("(0):'"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("fopen"), std::string::npos) << lines[0];
}

} // namespace
