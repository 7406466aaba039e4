/*
 * Checks the default error handler by catching the text it passes to a report callback. A message
 * without an id takes that of the innermost open section; disabled ids are dropped and the rest
 * are formatted as one line. Asserts and errors also add a stack trace and return true, the signal
 * to stop. The last test installs a handler globally and sends through the message hook that this
 * binds.
 */
#include "physics/base/error/hkError.h"
#include "tests/support/hkTestMemory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

// Collects every text the handler hands to the report function.
struct Reports
{
    static void collect(const char* text, void* object)
    {
        static_cast<Reports*>(object)->texts.push_back(text);
    }
    std::vector<std::string> texts;
};

class hkDefaultErrorTest : public ::testing::Test
{
protected:
    hkScopedTestMemory m_memory;
    Reports m_reports;
    // Declared after m_memory and m_reports, so both exist when the handler is made; the
    // destructor body drops the reference before either is destroyed.
    hkDefaultError* m_error = new hkDefaultError(&Reports::collect, &m_reports);

    ~hkDefaultErrorTest() override { m_error->removeReference(); }
};

TEST_F(hkDefaultErrorTest, FormatsOneLinePerMessage)
{
    EXPECT_FALSE(m_error->message(hkError::MESSAGE_REPORT, 0x2bebba62u, "Some text",
                                  ".\\Memory\\hkThreadMemory.cpp", 301));
    ASSERT_EQ(m_reports.texts.size(), 1u);
    EXPECT_EQ(m_reports.texts[0], ".\\Memory\\hkThreadMemory.cpp(301): [0x2bebba62] Report : 'Some text'\n");

    struct Case
    {
        int type;
        const char* name;
        bool stops;
    };
    // The unknown type 7 still prints a line, with an empty name, and does not stop.
    const Case cases[] = {
        {0, "Report", false}, {1, "Warning", false}, {2, "Assert", true}, {3, "Error", true}, {7, "", false}};
    for (const Case& c : cases)
    {
        m_reports.texts.clear();
        EXPECT_EQ(bool(m_error->message(c.type, 0x10, "t", "f.cpp", 5)), c.stops) << c.type;
        ASSERT_FALSE(m_reports.texts.empty());
        EXPECT_EQ(m_reports.texts[0], std::string("f.cpp(5): [0x10] ") + c.name + " : 't'\n");
    }
}

TEST_F(hkDefaultErrorTest, DisabledIdsAreSilent)
{
    m_error->setEnabled(0x55, false);
    m_error->setEnabled(0x55, false); // held once
    EXPECT_FALSE(m_error->isEnabled(0x55));
    EXPECT_FALSE(m_error->message(hkError::MESSAGE_ERROR, 0x55, "quiet", "f", 1));
    EXPECT_TRUE(m_reports.texts.empty());

    // One enable undoes both disables above, since they are not counted.
    m_error->setEnabled(0x55, true);
    EXPECT_TRUE(m_error->isEnabled(0x55));
    EXPECT_TRUE(m_error->message(hkError::MESSAGE_ERROR, 0x55, "loud", "f", 1));
    EXPECT_FALSE(m_reports.texts.empty());

    m_error->setEnabled(1, false);
    m_error->setEnabled(2, false);
    m_error->enableAll();
    EXPECT_TRUE(m_error->isEnabled(1));
    EXPECT_TRUE(m_error->isEnabled(2));
}

TEST_F(hkDefaultErrorTest, SectionsLendTheirIdToMessagesWithoutOne)
{
    // Disabling the section's id silences a message that has no id of its own.
    m_error->setEnabled(0x1234, false);
    m_error->sectionBegin(0x1234, "outer");
    EXPECT_FALSE(m_error->message(hkError::MESSAGE_WARNING, hkError::NO_ID, "inside", "f", 1));
    EXPECT_TRUE(m_reports.texts.empty());

    m_error->sectionBegin(0x99, "inner");
    // The inner section's id wins, and 0x99 is enabled, so this one is reported.
    m_error->message(hkError::MESSAGE_WARNING, hkError::NO_ID, "nested", "f", 2);
    ASSERT_EQ(m_reports.texts.size(), 1u);
    EXPECT_EQ(m_reports.texts[0], "f(2): [0x99] Warning : 'nested'\n");
    m_error->sectionEnd();
    m_error->sectionEnd();

    m_reports.texts.clear();
    m_error->message(hkError::MESSAGE_WARNING, hkError::NO_ID, "outside", "f", 3);
    ASSERT_EQ(m_reports.texts.size(), 1u);
    EXPECT_EQ(m_reports.texts[0], "f(3): [0xffffffff] Warning : 'outside'\n");

    // An unpaired end is ignored rather than breaking the next section.
    m_error->sectionEnd();
    // Were the depth to reach -1, the next begin would bring it back to 0 instead of 1.
    EXPECT_EQ(m_error->getSectionDepth(), 0);
    m_error->sectionBegin(0x7, "again");
    EXPECT_EQ(m_error->getSectionDepth(), 1);
    m_error->sectionEnd();
}

TEST_F(hkDefaultErrorTest, ALongLineIsCutAtTheBuffer)
{
    std::string text(1000, 'w');
    // The full line would have 12 + 10 + 1000 + 2 = 1024 characters; one less than LINE_BUFFER is
    // kept, leaving room for the terminating zero.
    m_error->message(hkError::MESSAGE_REPORT, 1, text.c_str(), "f", 1);
    ASSERT_EQ(m_reports.texts.size(), 1u);
    EXPECT_EQ(m_reports.texts[0].size(), size_t(hkDefaultError::LINE_BUFFER - 1));
    EXPECT_EQ(m_reports.texts[0].substr(0, 12), "f(1): [0x1] ");
}

TEST_F(hkDefaultErrorTest, AssertsAndErrorsAddAStackTrace)
{
    m_error->message(hkError::MESSAGE_ERROR, 3, "with trace", "f", 1);
    // Message, heading and closing rule make three; the number of texts between the last two is
    // left open, so the rule is looked up from the end.
    ASSERT_GE(m_reports.texts.size(), 3u);
    EXPECT_EQ(m_reports.texts[1], "Stack trace is:\n");
    EXPECT_EQ(m_reports.texts.back(),
              "-------------------------------------------------------------------\n\n");

    m_reports.texts.clear();
    m_error->message(hkError::MESSAGE_WARNING, 3, "no trace", "f", 1);
    EXPECT_EQ(m_reports.texts.size(), 1u);
}

TEST(hkError, InstallingAHandlerBindsTheMessageHook)
{
    hkScopedTestMemory memory;
    Reports reports;
    hkError::replaceInstance(new hkDefaultError(&Reports::collect, &reports));
    EXPECT_TRUE(hkMessageHook::send(hkMessageHook::MESSAGE_ASSERT, 0x42, "via hook", "hook.cpp", 9));
    ASSERT_FALSE(reports.texts.empty());
    EXPECT_EQ(reports.texts[0], "hook.cpp(9): [0x42] Assert : 'via hook'\n");

    reports.texts.clear();
    // The call passes just a text; file, line and id are fixed values, so the expected line names
    // those and not this test.
    hkErrorReport("reported");
    ASSERT_FALSE(reports.texts.empty());
    EXPECT_EQ(reports.texts[0], ".\\System\\Error\\hkError.cpp(37): [0x2636fe25] Error : 'reported'\n");

    // Null removes the handler and unbinds the hook, so later messages cannot reach the local
    // reports once the test has returned.
    hkError::replaceInstance(nullptr);
    EXPECT_EQ(hkMessageHook::getBound(), nullptr);
    reports.texts.clear();
    EXPECT_FALSE(hkMessageHook::send(hkMessageHook::MESSAGE_ERROR, 1, "dropped", "f", 1));
    EXPECT_TRUE(reports.texts.empty());
}

} // namespace
