#include "physics/base/monitor/hkTraceStream.h"
#include "physics/base/string/hkOstream.h"
#include "tests/support/hkTestMemory.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

// Collects what the trace writes through an hkOstream.
struct TraceOutput
{
    hkArray<char> text;
    hkOstream* stream = new hkOstream(text);
    ~TraceOutput() { stream->removeReference(); }
    std::string str() const { return std::string(text.begin(), size_t(text.getSize())); }
};

TEST(hkTraceStream, NumbersLinesAndDropsFilteredTitles)
{
    hkScopedTestMemory memory;
    hkTraceStream* trace = new hkTraceStream();
    TraceOutput out;

    trace->printf("solver", "silent %d\n", 1); // no output yet, but counted
    EXPECT_EQ(trace->getLineCounter(), 1);

    trace->setOutputStream(out.stream);
    EXPECT_EQ(out.stream->getReferenceCount(), 2); // the trace holds one
    trace->printf("solver", "#step %d\n", 7);
    trace->printf("solver", "plain\n");
    trace->addFilteredTitle("broadphase");
    trace->printf("broadphase", "#hidden\n");
    EXPECT_EQ(trace->getLineCounter(), 3); // a filtered line does not advance the counter
    EXPECT_EQ(out.str(), "   2\t\tstep 7\nplain\n");

    trace->removeFilteredTitle("broadphase");
    trace->printf("broadphase", "#shown\n");
    EXPECT_EQ(out.str(), "   2\t\tstep 7\nplain\n   4\t\tshown\n");
    trace->removeReference();
    EXPECT_EQ(out.stream->getReferenceCount(), 1); // released with the trace
}

TEST(hkTraceStream, LongLinesAreCutAt1023Characters)
{
    hkScopedTestMemory memory;
    hkTraceStream* trace = new hkTraceStream();
    TraceOutput out;
    trace->setOutputStream(out.stream);
    std::string longText(3000, 'x');
    trace->printf("t", "%s", longText.c_str());
    EXPECT_EQ(out.str().size(), 1023u);

    // Titles compare whole: a filter cut at 31 characters does not match the longer title.
    std::string longTitle(40, 'a');
    trace->addFilteredTitle(longTitle.c_str());
    EXPECT_FALSE(trace->isTitleFiltered(longTitle.c_str()));
    EXPECT_TRUE(trace->isTitleFiltered(std::string(31, 'a').c_str()));
    trace->removeReference();
}

} // namespace
