/*
 * Checks Winsock-style calls against tables of results and error codes, and against real traffic
 * on the loopback address. The startup, byte order and address tests run without the fixture,
 * because they count startups themselves or need none. The others run between the WSAStartup and
 * WSACleanup of WinSockTest, which also closes the sockets it handed out. WSAGetLastError is read
 * straight after a failing call, before another call can replace the code. Tests that need a peer
 * start a loopback server or a stalled listener and connect to the port it reports.
 */
#include "platform/NEWinSock.h"
#include "platform/NEWinSockTest.h"
#include "tools/NELoopbackServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

namespace
{

using Clock = std::chrono::steady_clock;

// Measured on the steady clock, so a change of the system time during a test cannot distort the
// result. Fractions of a millisecond are cut off.
long ElapsedMs(Clock::time_point since)
{
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

// Takes the port in host order and swaps it here. inet_addr already returns network order, so its
// result must not go through htonl as well.
sockaddr_in LoopbackAddress(uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = inet_addr("127.0.0.1");
    return address;
}

int Connect(SOCKET s, const sockaddr_in& address)
{
    return connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
}

// Winsock takes its time limits as a DWORD of milliseconds, not as a timeval, passed through a
// char pointer. Returns true on success.
bool SetTimeLimit(SOCKET s, int option, DWORD milliseconds)
{
    return setsockopt(s, SOL_SOCKET, option, reinterpret_cast<const char*>(&milliseconds),
                      sizeof(milliseconds)) == 0;
}

TEST(WinSockStartup, VersionsAndTheCount)
{
    // The count is shared by the whole process, so this holds only if earlier tests paired each
    // startup with a clean-up.
    ASSERT_EQ(NEPlatformTest::WinSockStartCount(), 0);
    struct Case
    {
        // The low byte is the major version and the high byte the minor one, so 0x0002 asks for
        // 2.0 and 0x0001 for 1.0.
        WORD requested;
        int result;
        WORD version;
    };
    const Case cases[] = {
        {0x0101, 0, 0x0101},                  // 1.1, what the engine asks for
        {0x0202, 0, 0x0202},                  // 2.2
        {0x0002, 0, 0x0002},                  // 2.0
        {0x0303, 0, 0x0202},                  // above the highest: the highest
        {0x0001, WSAVERNOTSUPPORTED, 0x0101}, // 1.0 is below the lowest
    };
    int started = 0;
    for (const Case& c : cases)
    {
        WSADATA data;
        EXPECT_EQ(WSAStartup(c.requested, &data), c.result) << std::hex << c.requested;
        EXPECT_EQ(data.wVersion, c.version) << std::hex << c.requested;
        EXPECT_EQ(data.wHighVersion, 0x0202);
        // A refused startup does not count. Four of the five cases succeed, so four clean-ups
        // balance them and a fifth must fail.
        if (c.result == 0) ++started;
    }
    EXPECT_EQ(NEPlatformTest::WinSockStartCount(), started);
    for (int i = 0; i < started; ++i) EXPECT_EQ(WSACleanup(), 0);
    EXPECT_EQ(WSACleanup(), SOCKET_ERROR) << "one clean-up too many";
    EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
    EXPECT_EQ(NEPlatformTest::WinSockStartCount(), 0);
}

TEST(WinSockStartup, CallsBeforeStartupFail)
{
    // Clearing the code first proves that WSANOTINITIALISED comes from the call below and is not
    // left over from an earlier one.
    WSASetLastError(0);
    EXPECT_EQ(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP), INVALID_SOCKET);
    EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
    WSASetLastError(0);
    EXPECT_EQ(gethostbyname("127.0.0.1"), nullptr);
    EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
}

TEST(WinSockByteOrder, NetworkOrderIsBigEndian)
{
    // The swapped value assumes a little-endian host; a big-endian one would return 0x1234
    // unchanged.
    EXPECT_EQ(htons(0x1234), 0x3412);
    EXPECT_EQ(ntohs(htons(8080)), 8080);
    uint32_t net = htonl(0x7F000001);
    unsigned char bytes[4];
    std::memcpy(bytes, &net, 4);
    EXPECT_EQ(bytes[0], 127);
    EXPECT_EQ(bytes[3], 1);
    EXPECT_EQ(ntohl(net), 0x7F000001u);
}

TEST(WinSockAddress, InetAddrTable)
{
    struct Case
    {
        const char* text;
        uint32_t hostOrder;
    };
    const Case cases[] = {
        {"127.0.0.1", 0x7F000001},  {"1.2.3.4", 0x01020304},    {"10.1", 0x0A000001},
        {"192.168.1", 0xC0A80001},  {"0.0.0.0", 0x00000000},    {"255.255.255.255", 0xFFFFFFFF},
        {"256.1.1.1", INADDR_NONE}, {"1.2.3.4.5", INADDR_NONE}, {"example", INADDR_NONE},
        {"", INADDR_NONE},
    };
    for (const Case& c : cases)
    {
        uint32_t expected = c.hostOrder == INADDR_NONE ? INADDR_NONE : htonl(c.hostOrder);
        EXPECT_EQ(inet_addr(c.text), expected) << c.text;
    }
    EXPECT_EQ(inet_addr(nullptr), INADDR_NONE);
}

// Holds one startup open for the length of a test and owns the sockets made by NewSocket, so a
// test that stops at a failed ASSERT still releases them.
class WinSockTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        WSADATA data;
        ASSERT_EQ(WSAStartup(0x101, &data), 0);
    }
    void TearDown() override
    {
        // The send cap is not tied to a socket, so it is lifted here in case a test ended before
        // doing so. Sockets are closed before WSACleanup, since the calls on them need a startup
        // in force.
        NEPlatformTest::LimitSocketSend(0);
        for (SOCKET s : m_sockets) closesocket(s);
        EXPECT_EQ(WSACleanup(), 0);
    }

    SOCKET NewSocket()
    {
        SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        EXPECT_NE(s, INVALID_SOCKET);
        m_sockets.push_back(s);
        return s;
    }

    std::vector<SOCKET> m_sockets;
};

TEST_F(WinSockTest, OnlyIPv4StreamSockets)
{
    struct Case
    {
        int af, type, protocol, error;
    };
    const Case cases[] = {
        {23, SOCK_STREAM, IPPROTO_TCP, WSAEAFNOSUPPORT}, // IPv6
        {AF_INET, 2, 0, WSAESOCKTNOSUPPORT},             // datagrams
        {AF_INET, SOCK_STREAM, 17, WSAEPROTONOSUPPORT},  // UDP over a stream
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(socket(c.af, c.type, c.protocol), INVALID_SOCKET);
        EXPECT_EQ(WSAGetLastError(), c.error);
    }
    // Opened without NewSocket, which passes IPPROTO_TCP, so this test has to close the socket
    // itself.
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_NE(s, INVALID_SOCKET) << "protocol 0 picks TCP";
    EXPECT_EQ(closesocket(s), 0);
}

TEST_F(WinSockTest, BadHandlesAndOptions)
{
    EXPECT_EQ(closesocket(INVALID_SOCKET), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
    char byte = 0;
    EXPECT_EQ(send(INVALID_SOCKET, &byte, 1, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);

    SOCKET s = NewSocket();
    DWORD value = 100;
    EXPECT_EQ(setsockopt(s, SOL_SOCKET, 0x0004, reinterpret_cast<const char*>(&value), sizeof(value)),
              SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOPROTOOPT);
    // The length of 2 is too short for the four-byte DWORD, so the call fails on its size although
    // the option itself is known.
    EXPECT_EQ(setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&value), 2), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
    EXPECT_TRUE(SetTimeLimit(s, SO_RCVTIMEO, 100));
}

TEST_F(WinSockTest, HostByName)
{
    hostent* entry = gethostbyname("127.0.0.1");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->h_addrtype, AF_INET);
    EXPECT_EQ(entry->h_length, 4);
    ASSERT_NE(entry->h_addr_list[0], nullptr);
    uint32_t address;
    // The list holds char pointers, which need not be aligned for a uint32_t, so the bytes are
    // copied out. They are already in network order.
    std::memcpy(&address, entry->h_addr_list[0], 4);
    EXPECT_EQ(address, htonl(0x7F000001));
    EXPECT_EQ(entry->h_addr_list[1], nullptr);
    EXPECT_EQ(entry->h_aliases[0], nullptr);

    // A name that cannot be a host name fails without asking any name server.
    EXPECT_EQ(gethostbyname("bad host name"), nullptr);
    EXPECT_EQ(WSAGetLastError(), WSAHOST_NOT_FOUND);
    EXPECT_EQ(gethostbyname(nullptr), nullptr);
    EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
}

TEST_F(WinSockTest, ConnectRefusals)
{
    struct Case
    {
        const char* what;
        sockaddr_in address;
        int length;
        int error;
    };
    sockaddr_in portZero = LoopbackAddress(0);
    sockaddr_in addressZero = LoopbackAddress(80);
    addressZero.sin_addr.s_addr = INADDR_ANY;
    sockaddr_in otherFamily = LoopbackAddress(80);
    otherFamily.sin_family = 23;
    // Each row spoils one thing. Length 16 is the full sockaddr_in; the last row has a sound
    // address but passes 8, so the length alone causes WSAEFAULT.
    const Case cases[] = {
        {"nothing listens", LoopbackAddress(NELoopbackServer::UnusedPort()), 16, WSAECONNREFUSED},
        {"port 0", portZero, 16, WSAEADDRNOTAVAIL},
        {"address 0", addressZero, 16, WSAEADDRNOTAVAIL},
        {"another family", otherFamily, 16, WSAEAFNOSUPPORT},
        {"short address", LoopbackAddress(80), 8, WSAEFAULT},
    };
    for (const Case& c : cases)
    {
        // A fresh socket for each case keeps one failed connect from influencing the next.
        SOCKET s = NewSocket();
        EXPECT_EQ(connect(s, reinterpret_cast<const sockaddr*>(&c.address), c.length), SOCKET_ERROR)
            << c.what;
        EXPECT_EQ(WSAGetLastError(), c.error) << c.what;
    }
}

TEST_F(WinSockTest, ExchangeWithALoopbackServer)
{
    NELoopbackServer server({{"HTTP/1.1 200 OK\n\nfirst", "|second"}, 20, true});
    SOCKET s = NewSocket();
    ASSERT_EQ(Connect(s, LoopbackAddress(server.Port())), 0);
    const std::string request = "POST /x HTTP/1.1\nContent-Length: 3\n\nabc";
    ASSERT_EQ(send(s, request.data(), static_cast<int>(request.size()), 0), static_cast<int>(request.size()));

    std::string reply;
    char buffer[64];
    int n;
    // A loaded machine may see both segments in one read, so only the bytes are checked.
    while ((n = recv(s, buffer, sizeof(buffer), 0)) > 0) reply.append(buffer, static_cast<size_t>(n));
    // The loop ends on an orderly close (0) as well as on an error (negative), so n has to be
    // checked afterwards to tell them apart.
    EXPECT_EQ(n, 0) << "the server's close reads as 0";
    EXPECT_EQ(reply, "HTTP/1.1 200 OK\n\nfirst|second");
    EXPECT_EQ(server.Requests(), std::vector<std::string>{request});
}

TEST_F(WinSockTest, ReceiveGivesUpAtItsTimeLimit)
{
    NELoopbackServer server({{}, 0, false}); // takes the request, never answers
    SOCKET s = NewSocket();
    ASSERT_EQ(Connect(s, LoopbackAddress(server.Port())), 0);
    ASSERT_TRUE(SetTimeLimit(s, SO_RCVTIMEO, 60));
    const char request[] = "GET\n\n";
    ASSERT_EQ(send(s, request, 5, 0), 5);

    char buffer[16];
    Clock::time_point start = Clock::now();
    EXPECT_EQ(recv(s, buffer, sizeof(buffer), 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAETIMEDOUT);
    // The lower bound sits below the 60 ms limit to allow for timer rounding; the upper one is
    // wide enough for a busy machine.
    EXPECT_GE(ElapsedMs(start), 50);
    EXPECT_LT(ElapsedMs(start), 2000);
}

TEST_F(WinSockTest, ConnectGivesUpAtTheSendTimeLimit)
{
    NEStalledListener listener;
    // The first connects fill the listener's queue; the next one hangs until its time limit.
    int timedOut = 0;
    // How many connects the queue absorbs is left open, so up to six are tried, and the loop stops
    // at the first that times out.
    for (int attempt = 0; attempt < 6 && timedOut == 0; ++attempt)
    {
        // Sockets that did connect stay open in m_sockets until TearDown, so they go on filling
        // the queue.
        SOCKET s = NewSocket();
        // The limit must be set before connect, which is the call it has to cut short.
        ASSERT_TRUE(SetTimeLimit(s, SO_SNDTIMEO, 60));
        Clock::time_point start = Clock::now();
        if (Connect(s, LoopbackAddress(listener.Port())) == 0) continue;
        EXPECT_EQ(WSAGetLastError(), WSAETIMEDOUT);
        EXPECT_GE(ElapsedMs(start), 50);
        EXPECT_LT(ElapsedMs(start), 2000);
        ++timedOut;
    }
    EXPECT_EQ(timedOut, 1);
}

TEST_F(WinSockTest, CappedSendsAreShortAndSendingToAClosedPeerFails)
{
    NELoopbackServer server({{"bye"}, 0, true});
    SOCKET s = NewSocket();
    ASSERT_EQ(Connect(s, LoopbackAddress(server.Port())), 0);
    NEPlatformTest::LimitSocketSend(4);
    const char request[] = "GET\n\n";
    // With a cap of 4, five bytes go out as 4 and then the remaining 1, the way a caller must loop
    // over short sends.
    EXPECT_EQ(send(s, request, 5, 0), 4);
    EXPECT_EQ(send(s, request + 4, 1, 0), 1);
    NEPlatformTest::LimitSocketSend(0);

    char buffer[16];
    // Reading to the end takes in the reply and the server's close, so the sends further down
    // start from a finished exchange.
    while (recv(s, buffer, sizeof(buffer), 0) > 0)
    {
    }
    server.Stop();
    // The peer is gone: a send fails with an error code (the process gets no signal).
    int result = 0;
    // The first send after a close can still succeed, because it just hands bytes to the system;
    // the peer's reset makes a later one fail. Twenty tries 5 ms apart give that about 100 ms.
    for (int i = 0; i < 20 && result != SOCKET_ERROR; ++i)
    {
        result = send(s, request, 5, 0);
        if (result != SOCKET_ERROR) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(result, SOCKET_ERROR);
    int error = WSAGetLastError();
    EXPECT_TRUE(error == WSAECONNRESET || error == WSAESHUTDOWN) << error;
}

} // namespace
