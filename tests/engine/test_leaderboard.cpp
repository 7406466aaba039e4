/*
 * Sends score requests to small servers on the local machine and checks three things: the exact
 * bytes that arrive, the text returned to the game, and the log lines. Failures come back as an
 * error text or as an empty string, so the log is often what separates one cause from another.
 * Several tests also count open descriptors around a call to show that the failure paths close
 * their socket. The time limit and the send limit are shared by the process and are put back after
 * each test.
 */
#include "engine/NEDebugOutput.h"
#include "engine/NELeaderboard.h"
#include "platform/NEWinSockTest.h"
#include "tests/support/NETempDir.h"
#include "tools/NELoopbackServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using Lines = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

const char* const kLoopback = "127.0.0.1";

// Spells out the request byte by byte, so the tests don't rely on FormatRequest for what they
// expect. The length is that of the body alone and counts zero bytes too.
std::string ExpectedRequest(const std::string& path, const std::string& body)
{
    return "POST /quillmoreden/" + path +
           " HTTP/1.1\n"
           "Host: leaderboard.ne-engine.invalid\n"
           "Content-Length: " +
           std::to_string(body.size()) +
           "\n"
           "Content-Type: application/x-www-form-urlencoded\n"
           "\n" +
           body;
}

// Counts the entries in Linux's list of this process's open descriptors. The listing opens one
// itself, but it does so in each count, so before and after remain comparable.
size_t OpenDescriptors()
{
    size_t count = 0;
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd");
         it != std::filesystem::directory_iterator(); ++it)
        ++count;
    return count;
}

// Members are built before SetUp runs, so the current directory is already the temporary one when
// the log is opened.
class LeaderboardTest : public ::testing::Test
{
protected:
    void SetUp() override { NEDebugOutput::GetInstance(); }
    void TearDown() override
    {
        NEDebugOutput::DestroyInstance();
        // Both limits outlive the test that sets them; left in place, they would cut short or slow
        // down the calls of later tests.
        NELeaderboard::SetTimeout(NELeaderboard::kDefaultTimeoutMs);
        NEPlatformTest::LimitSocketSend(0);
        EXPECT_EQ(NEPlatformTest::WinSockStartCount(), 0) << "every call cleans WinSock up";
    }

    // The log lines written since the last call.
    Lines TakeLog()
    {
        Lines lines;
        std::istringstream in(dir.Read("DebugOutput.txt"));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        // Emptying the file is what keeps lines already returned out of the next result, so a test
        // that ignores some lines still has to call this once.
        dir.Write("DebugOutput.txt", "");
        return lines;
    }

    NETempDir dir;
    NEScopedChdir inside{dir.Path()};
};

TEST_F(LeaderboardTest, RequestBytesReplyAndLog)
{
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    NELoopbackServer server({{reply}, 0, true});
    const std::string body = "n=a%20b&s=42"; // 12 bytes; the percent signs are not formats

    EXPECT_EQ(NELeaderboardSend("submit.php", kLoopback, server.Port(), body), reply);

    const std::string expected = ExpectedRequest("submit.php", body);
    // The server's record is compared whole, so an extra byte, such as a terminating zero sent
    // after the body, would fail here.
    ASSERT_EQ(server.Requests(), Lines{expected});
    EXPECT_NE(expected.find("\nContent-Length: 12\n"), std::string::npos);
    EXPECT_EQ(expected.find('\r'), std::string::npos) << "single line feeds only";
    EXPECT_EQ(expected.back(), '2') << "the request ends with the body's last byte";

    EXPECT_EQ(TakeLog(),
              (Lines{"[WINSOCK]Connected to 127.0.0.1",
                     "[WINSOCK]Sent " + std::to_string(expected.size()) + " bytes!",
                     "[WINSOCK]Received " + std::to_string(reply.size()) + " bytes.", "[WINSOCK]Closed."}));
}

// Covers how the reply is put together: reading goes on until the server closes or the 1024-byte
// limit is reached, and the text then ends at the first zero byte. The log counts bytes received,
// not characters returned, so "abc", a zero and "def" give "abc" but 7 bytes.
TEST_F(LeaderboardTest, RepliesAsTheGameSeesThem)
{
    struct Case
    {
        const char* what;
        std::vector<std::string> segments;
        std::string reply;
        std::string receivedLine;
    };
    const std::string big(1500, 'x');
    const Case cases[] = {
        {"two segments are read whole",
         {"HTTP/1.1 200 OK\n\n", "rank=3"},
         "HTTP/1.1 200 OK\n\nrank=3",
         "[WINSOCK]Received 23 bytes."},
        {"a long reply is cut at the buffer",
         {big.substr(0, 700), big.substr(700)},
         big.substr(0, 1024),
         "[WINSOCK]Received 1024 bytes."},
        {"the text ends at a zero byte", {std::string("abc\0def", 7)}, "abc", "[WINSOCK]Received 7 bytes."},
        {"a close without an answer", {}, "", "[WINSOCK]No returned data."},
    };
    for (const Case& c : cases)
    {
        NELoopbackServer server({c.segments, 30, true});
        EXPECT_EQ(NELeaderboardSend("rank", kLoopback, server.Port(), "id=7"), c.reply) << c.what;
        EXPECT_EQ(server.Requests(), Lines{ExpectedRequest("rank", "id=7")}) << c.what;
        Lines log = TakeLog();
        // A finished exchange logs four lines in order: connected, sent, the outcome of the
        // receive, closed. The third is the one that varies here.
        ASSERT_EQ(log.size(), 4u) << c.what;
        EXPECT_EQ(log[2], c.receivedLine) << c.what;
    }
}

TEST_F(LeaderboardTest, PartialSendsAreCompleted)
{
    NELoopbackServer server({{"ok"}, 0, true});
    // With at most 7 bytes taken at a time, the request needs many sends. The server must still
    // get it whole, and the log must give the total in a single line rather than one per send.
    NEPlatformTest::LimitSocketSend(7);
    const std::string body = "name=player&score=123456";
    EXPECT_EQ(NELeaderboardSend("submit.php", kLoopback, server.Port(), body), "ok");
    const std::string expected = ExpectedRequest("submit.php", body);
    EXPECT_EQ(server.Requests(), Lines{expected});
    EXPECT_EQ(TakeLog().at(1), "[WINSOCK]Sent " + std::to_string(expected.size()) + " bytes!");
}

TEST_F(LeaderboardTest, UnresolvableHostsCloseTheirSocket)
{
    // None of these asks a name server: a name no host can have, address 0 and INADDR_NONE.
    for (const char* host : {"bad host name", "0.0.0.0", "255.255.255.255"})
    {
        // Counted before the call, so a socket opened ahead of the failed lookup and never closed
        // would show up as one more afterwards.
        size_t before = OpenDescriptors();
        EXPECT_EQ(NELeaderboardSend("submit.php", host, 8080, "a=1"), "ERROR: COULD NOT RESOLVE HOST")
            << host;
        EXPECT_EQ(OpenDescriptors(), before) << host;
        EXPECT_EQ(TakeLog(),
                  Lines{"[WINSOCK]Error, could not resolve host : " + std::string(host) + " : 8080"})
            << "the final close has nothing left to log";
    }
}

TEST_F(LeaderboardTest, RefusedConnectionsCloseTheirSocket)
{
    struct Case
    {
        int port;
        int error;
    };
    // The first port is valid but has no listener. The others lie outside 1 to 65535 and must be
    // turned down as they are: cut to 16 bits, -80 would become 65456 and 65616 would become 80.
    const Case cases[] = {
        {NELoopbackServer::UnusedPort(), WSAECONNREFUSED},
        {0, WSAEADDRNOTAVAIL},
        {-80, WSAEADDRNOTAVAIL},
        {65536 + 80, WSAEADDRNOTAVAIL}, // not port 80
    };
    for (const Case& c : cases)
    {
        size_t before = OpenDescriptors();
        EXPECT_EQ(NELeaderboardSend("submit.php", kLoopback, c.port, "a=1"), "ERROR: COULD NOT CONNECT")
            << c.port;
        EXPECT_EQ(OpenDescriptors(), before) << c.port;
        EXPECT_EQ(TakeLog(), Lines{"[WINSOCK]Error : " + std::to_string(c.error) + " (127.0.0.1)"}) << c.port;
    }
}

TEST_F(LeaderboardTest, ASilentServerGivesTheEmptyReplyAtTheTimeLimit)
{
    NELeaderboard::SetTimeout(150);
    // Unlike the server that closes without an answer, this one keeps the connection open, so only
    // the time limit ends the wait. Both return an empty string; the log shows 10060, the WinSock
    // time-out error, instead of "No returned data."
    NELoopbackServer server({{}, 0, false});
    Clock::time_point start = Clock::now();
    EXPECT_EQ(NELeaderboardSend("submit.php", kLoopback, server.Port(), "a=1"), "");
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    // The lower bound is 10 ms under the limit to allow for timer rounding; the upper one only has
    // to show that the call doesn't hang.
    EXPECT_GE(elapsed, 140);
    EXPECT_LT(elapsed, 2000);
    EXPECT_EQ(server.Requests(), Lines{ExpectedRequest("submit.php", "a=1")});
    Lines log = TakeLog();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[2], "[WINSOCK]Error : 10060");
    EXPECT_EQ(log[3], "[WINSOCK]Closed.");
}

TEST_F(LeaderboardTest, AConnectThatHangsGivesTheEmptyReplyAtTheTimeLimit)
{
    NELeaderboard::SetTimeout(100);
    NEStalledListener listener;
    // The first connections fill the listener's queue (and then wait for a reply in vain, which
    // logs a receive error); a later one is never answered and gives up in its connect.
    const std::string connectTimedOut = "[WINSOCK]Error : 10060 (127.0.0.1)";
    bool gaveUpConnecting = false;
    // How many connections the queue takes is up to the system, so the loop tries up to six times
    // and stops at the first that times out while connecting.
    for (int attempt = 0; attempt < 6 && !gaveUpConnecting; ++attempt)
    {
        size_t before = OpenDescriptors();
        Clock::time_point start = Clock::now();
        EXPECT_EQ(NELeaderboardSend("submit.php", kLoopback, listener.Port(), "a=1"), "") << attempt;
        auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        EXPECT_LT(elapsed, 2000) << attempt;
        EXPECT_EQ(OpenDescriptors(), before) << attempt;
        const Lines log = TakeLog();
        // Only a connect that timed out logs this one line. A connection that got into the queue
        // logs more, and its receive error doesn't name the host. A time-out here returns an empty
        // string, unlike a refused connection, which returns an error text.
        gaveUpConnecting = log == Lines{connectTimedOut};
    }
    EXPECT_TRUE(gaveUpConnecting) << "the final close has nothing left to log";
}

TEST_F(LeaderboardTest, RequestsBeyondTheBufferAreRefusedUnsent)
{
    // A body of this size has a three-digit length, two digits more than an empty one.
    std::string request;
    NELeaderboard::FormatRequest("submit.php", "", &request);
    // One byte of the buffer is kept for the terminator. The empty request is 142 bytes, so two
    // more digits leave 1023 - 144 = 879 bytes for the body.
    const size_t room = NELeaderboard::kRequestBufferSize - 1 - (request.size() + 2);

    NELoopbackServer server({{"ok"}, 0, true});
    const std::string fits(room, 'f');
    EXPECT_EQ(NELeaderboardSend("submit.php", kLoopback, server.Port(), fits), "ok");
    // Drops the lines of the request that fitted, so the next check sees only the refused one.
    TakeLog();
    // One more byte makes the request 1024 long. It is refused whole, not shortened, and the
    // caller gets an empty string.
    EXPECT_EQ(NELeaderboardSend("submit.php", kLoopback, server.Port(), fits + "g"), "");
    EXPECT_EQ(TakeLog(),
              (Lines{"[WINSOCK]Error, request too long : 1024 bytes (at most 1023)", "[WINSOCK]Closed."}));

    Lines requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u) << "the long request never connected";
    EXPECT_EQ(requests[0].size(), 1023u);
}

TEST_F(LeaderboardTest, EveryBodyByteIsCounted)
{
    std::string request;
    // The explicit length keeps the zero byte and the "b" after it; a length taken up to the first
    // zero would be 1, not 3.
    const std::string body("a\0b", 3);
    ASSERT_TRUE(NELeaderboard::FormatRequest("p", body, &request));
    EXPECT_EQ(request, ExpectedRequest("p", body));
    EXPECT_NE(request.find("Content-Length: 3\n"), std::string::npos);
}

TEST_F(LeaderboardTest, AConnectionThatDidNotStartPostsNothing)
{
    // This connection was never started, so posting on it and closing it must both do nothing and
    // log nothing. TearDown then checks that the WinSock start count is still 0.
    NELeaderboard::Connection connection;
    EXPECT_EQ(NELeaderboard::HttpPost(connection, kLoopback, "a=1", "submit.php", 80), "");
    NELeaderboard::NetClose(connection);
    EXPECT_EQ(TakeLog(), Lines{});
}

} // namespace
