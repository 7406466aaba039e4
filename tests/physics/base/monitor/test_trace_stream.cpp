#include "physics/base/monitor/hkTraceStream.h"
#include "tests/support/hkTestMemory.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

void appendTo(void* context, const char* text, int length)
{
    static_cast<std::string*>(context)->append(text, size_t(length));
}

TEST(hkTraceStream, NumbersLinesAndDropsFilteredTitles)
{
    hkScopedTestMemory memory;
    hkTraceStream* trace = new hkTraceStream();
    std::string out;

    trace->printf("solver", "silent %d\n", 1); // no output yet, but counted
    EXPECT_EQ(trace->getLineCounter(), 1);

    trace->setOutput(&appendTo, &out);
    trace->printf("solver", "#step %d\n", 7);
    trace->printf("solver", "plain\n");
    trace->addFilteredTitle("broadphase");
    trace->printf("broadphase", "#hidden\n");
    EXPECT_EQ(trace->getLineCounter(), 3); // a filtered line does not advance the counter
    EXPECT_EQ(out, "   2\t\tstep 7\nplain\n");

    trace->removeFilteredTitle("broadphase");
    trace->printf("broadphase", "#shown\n");
    EXPECT_EQ(out, "   2\t\tstep 7\nplain\n   4\t\tshown\n");
    trace->removeReference();
}

TEST(hkTraceStream, LongLinesAreCutAt1023Characters)
{
    hkScopedTestMemory memory;
    hkTraceStream* trace = new hkTraceStream();
    std::string out;
    trace->setOutput(&appendTo, &out);
    std::string longText(3000, 'x');
    trace->printf("t", "%s", longText.c_str());
    EXPECT_EQ(out.size(), 1023u);

    // Titles compare whole: a filter cut at 31 characters does not match the longer title.
    std::string longTitle(40, 'a');
    trace->addFilteredTitle(longTitle.c_str());
    EXPECT_FALSE(trace->isTitleFiltered(longTitle.c_str()));
    EXPECT_TRUE(trace->isTitleFiltered(std::string(31, 'a').c_str()));
    trace->removeReference();
}

} // namespace
