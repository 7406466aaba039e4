/*
 * Drives the test platform's clock and message boxes through the plain Win32 calls and checks what
 * comes back. One clock test sets the counter by hand and expects the performance counter and the
 * tick count to agree; another lets it run freely. The message box tests queue answers, show boxes
 * and read the record back. The clock mode, the answer queue and the record outlive a test, so
 * tests restore or clear what they depend on.
 */
#include "platform/NEPlatformTest.h"
#include "platform/NEWin32.h"

#include <gtest/gtest.h>

namespace
{

TEST(Clock, DrivenCounterAndTicks)
{
    LARGE_INTEGER frequency, counter;
    ASSERT_TRUE(QueryPerformanceFrequency(&frequency));
    EXPECT_EQ(frequency.QuadPart, NEPlatformTest::CounterFrequency());

    NEPlatformTest::DriveClock(true);
    NEPlatformTest::SetCounter(5 * frequency.QuadPart);
    QueryPerformanceCounter(&counter);
    EXPECT_EQ(counter.QuadPart, 5 * frequency.QuadPart);
    EXPECT_EQ(GetTickCount(), 5000u);
    // A quarter of a second in counts, which the tick count must show as 250 ms: 5000 becomes
    // 5250.
    NEPlatformTest::AdvanceCounter(frequency.QuadPart / 4);
    QueryPerformanceCounter(&counter);
    EXPECT_EQ(counter.QuadPart, 5 * frequency.QuadPart + frequency.QuadPart / 4);
    EXPECT_EQ(GetTickCount(), 5250u);
    NEPlatformTest::DriveClock(false);
}

TEST(Clock, FreeCounterNeverRunsBackwards)
{
    LARGE_INTEGER a, b;
    QueryPerformanceCounter(&a);
    Sleep(2);
    QueryPerformanceCounter(&b);
    // The counter runs at so many counts a second, so 2 * frequency / 1000 is two milliseconds,
    // the time slept.
    EXPECT_GE(b.QuadPart - a.QuadPart, 2 * NEPlatformTest::CounterFrequency() / 1000);
}

TEST(MessageBox, QueuedAnswersFirstThenDefaults)
{
    NEPlatformTest::ClearMessageBoxes();
    NEPlatformTest::ClearMessageBoxAnswers();
    NEPlatformTest::QueueMessageBoxAnswer(IDRETRY);
    NEPlatformTest::QueueMessageBoxAnswer(IDYES);

    EXPECT_EQ(MessageBoxA(nullptr, "first", "Caption", MB_RETRYCANCEL), IDRETRY);
    EXPECT_EQ(MessageBoxA(nullptr, "second", "Caption", MB_YESNO), IDYES);
    struct Case
    {
        UINT type;
        int answer;
    } defaults[] = {{MB_OK, IDOK},           {MB_OK | MB_ICONERROR, IDOK}, {MB_RETRYCANCEL, IDCANCEL},
                    {MB_OKCANCEL, IDCANCEL}, {MB_YESNO, IDNO},             {MB_YESNOCANCEL, IDCANCEL},
                    {MB_ABORTRETRYIGNORE, IDABORT}};
    for (const auto& c : defaults) EXPECT_EQ(MessageBoxA(nullptr, "text", "Box", c.type), c.answer) << c.type;

    auto shown = NEPlatformTest::MessageBoxes();
    // Two boxes with queued answers and seven with defaults make nine records, oldest first.
    ASSERT_EQ(shown.size(), 2u + std::size(defaults));
    EXPECT_EQ(shown[0].caption, "Caption");
    EXPECT_EQ(shown[0].text, "first");
    EXPECT_EQ(shown[0].type, MB_RETRYCANCEL);
    EXPECT_EQ(shown[0].answer, IDRETRY);
    EXPECT_EQ(shown[1].answer, IDYES);
}

TEST(MessageBox, PrintsCaptionAndTextToStandardError)
{
    testing::internal::CaptureStderr();
    MessageBoxA(nullptr, "Could not load", "NEEngine", MB_OK);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "NEEngine: Could not load\n");
}

} // namespace
