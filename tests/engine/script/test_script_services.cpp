// The game-service script functions called through Lua in a started engine: a leaderboard entry
// posted to a loopback server, MD5 digests as raw bytes (the one function that raises a script error
// for a bad argument) and the CRC-32 of files.
#include "engine/NELeaderboard.h"
#include "tests/support/NEEngineFixture.h"
#include "tools/NELoopbackServer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using Lines = std::vector<std::string>;

// Lua: the digest of a text as hexadecimal.
constexpr const char* kHexDigest =
    "function hexdigest(text) "
    "  return (NGMD5Encrypt(text):gsub('.', function(c) return string.format('%02x', c:byte()) end)) "
    "end";

// Starts an idle game for each test and defines the Lua helper hexdigest in it, so the tests can
// compare digests as readable text.
class ScriptServicesTest : public NEEngineFixture
{
protected:
    void SetUp() override
    {
        NEEngineFixture::SetUp();
        ASSERT_TRUE(StartIdleGame());
        // The outer parentheses in the helper matter: gsub returns the text and the number of
        // replacements, and they keep the text alone. Without them Eval would show two values.
        ASSERT_EQ(Do(kHexDigest), "");
        NewLog();
    }

    void TearDown() override
    {
        // The time limit is static and would outlast the test that shortens it, so it is put back
        // after each test.
        NELeaderboard::SetTimeout(NELeaderboard::kDefaultTimeoutMs);
        NEEngineFixture::TearDown();
    }

    // Builds the Lua call as source text. The body goes between single quotes unescaped, so it
    // must not contain a quote or a backslash.
    static std::string Send(int port, const std::string& body)
    {
        return "NGLeaderboardSend('submit.php', '127.0.0.1', " + std::to_string(port) + ", '" + body + "')";
    }
};

TEST_F(ScriptServicesTest, ALeaderboardEntryIsPostedAndTheReplyReturned)
{
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nrank=3";
    NELoopbackServer server({{reply}, 0, true});
    // The script gets the whole reply, status line and headers included, not just the body.
    EXPECT_EQ(Eval(Send(server.Port(), "name=ne&score=42")), reply);
    const Lines requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    // The Host header carries a fixed name, not the address connected to. The content length is
    // that of the body: name=ne is 7, the ampersand 1 and score=42 8, together 16.
    EXPECT_EQ(requests[0], "POST /quillmoreden/submit.php HTTP/1.1\n"
                           "Host: leaderboard.ne-engine.invalid\n"
                           "Content-Length: 16\n"
                           "Content-Type: application/x-www-form-urlencoded\n"
                           "\n"
                           "name=ne&score=42");
    const Lines log = NewLog();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0], "[WINSOCK]Connected to 127.0.0.1");
    EXPECT_EQ(log[3], "[WINSOCK]Closed.");
}

TEST_F(ScriptServicesTest, LeaderboardFailuresAreTextsNotScriptErrors)
{
    // Nothing listens on this port, so the connection itself fails.
    EXPECT_EQ(Eval(Send(NELoopbackServer::UnusedPort(), "a=1")), "ERROR: COULD NOT CONNECT");
    EXPECT_EQ(Eval("NGLeaderboardSend('submit.php', 'bad host name', 80, 'a=1')"),
              "ERROR: COULD NOT RESOLVE HOST");
    EXPECT_EQ(Eval("NGLeaderboardSend()"), "ERROR: COULD NOT RESOLVE HOST") << "no host at all";

    // A server that takes the request and never answers gives the empty reply at the time limit.
    NELeaderboard::SetTimeout(100);
    // Has no reply to give. The limit of 100 ms keeps the wait short.
    NELoopbackServer silent({{}, 0, false});
    // Running out of time gives an empty text and not one of the ERROR texts; the request did
    // arrive, as the next check shows.
    EXPECT_EQ(Eval(Send(silent.Port(), "a=1")), "");
    EXPECT_EQ(silent.Requests().size(), 1u);
}

TEST_F(ScriptServicesTest, MD5DigestsAreSixteenRawBytesOfEveryByteOfTheText)
{
    // The text is Lua source, so it brings its own quotes. The cases with \0 show that hashing
    // does not stop at a zero byte, and the bare 12 that a number is hashed as its decimal text.
    const struct
    {
        const char* text;
        const char* digest;
    } cases[] = {{"''", "d41d8cd98f00b204e9800998ecf8427e"},
                 {"'abc'", "900150983cd24fb0d6963f7d28e17f72"},
                 {"'message digest'", "f96b697d7cb7938d525a2f31aaf161d0"},
                 {"'a\\0b'", "70350f6027bce3713f6b76473084309b"},
                 {"'\\0'", "93b885adfe0da089cdf634904fd59f71"},
                 {"12", "c20ad4d76fe97759aa27a0c99bff6710"}};
    for (const auto& c : cases) EXPECT_EQ(Eval(std::string("hexdigest(") + c.text + ")"), c.digest) << c.text;
    // Raw bytes, so 16 and not the 32 of a hexadecimal digest, whatever the length of the input.
    EXPECT_EQ(Eval("#NGMD5Encrypt('abc'), #NGMD5Encrypt(string.rep('x', 100000))"), "16, 16");
}

TEST_F(ScriptServicesTest, MD5OfAValueThatIsNoTextRaisesAScriptError)
{
    // The last, empty entry calls the function with no argument at all. Numbers are missing here
    // because Lua converts them to text.
    for (const char* value : {"{}", "nil", "true", ""})
    {
        const std::string message = Do(std::string("NGMD5Encrypt(") + value + ")");
        EXPECT_NE(message.find("bad argument #1 to 'NGMD5Encrypt' (string expected, got "), std::string::npos)
            << value << ": " << message;
    }
    // Called through pcall the function has no name that Lua could report, hence the question
    // mark.
    EXPECT_EQ(Eval("pcall(NGMD5Encrypt, {})"), "false, bad argument #1 to '?' (string expected, got table)");
    // The caught errors must leave nothing behind on the Lua stack.
    EXPECT_EQ(lua_gettop(State()), 0);
    EXPECT_EQ(Eval("hexdigest('abc')"), "900150983cd24fb0d6963f7d28e17f72") << "the state goes on";
}

TEST_F(ScriptServicesTest, Crc32OfAFileIsAnUnsignedNumber)
{
    folder.Write("Data/digits.txt", "123456789");
    folder.Write("Data/empty.txt", "");
    // The four backslashes become two in the Lua source and one in the path. 3421780262 is above
    // 2147483647, so as a signed 32-bit number it would come out as -873187034. The second path
    // differs from the file in case and is still found.
    EXPECT_EQ(Eval("NGCrc32('Data\\\\digits.txt'), NGCrc32('data\\\\EMPTY.txt')"), "3421780262, 0");
    // A missing file and a folder give 0, the same as an empty file, so the result alone does not
    // show a failure; the log does.
    EXPECT_EQ(Eval("NGCrc32('Data\\\\missing.txt'), NGCrc32('Data')"), "0, 0");
    const Lines log = NewLog();
    ASSERT_EQ(log.size(), 2u) << "a file that cannot be read is logged";
    // rfind with position 0 tests for a prefix, which leaves the rest of the line open.
    EXPECT_EQ(log[0].rfind("[CRC32] Could not read Data\\missing.txt", 0), 0u) << log[0];
}

} // namespace
