#include "physics/base/socket/hkBsdSocket.h"
#include "tests/support/hkTestMemory.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <string>
#include <unistd.h>

namespace
{

int openDescriptors()
{
    int n = 0;
    if (DIR* dir = opendir("/proc/self/fd"))
    {
        while (readdir(dir)) ++n;
        closedir(dir);
    }
    return n;
}

// Polls until the listener has the client's connection (loopback connects complete at once; this only
// covers scheduling).
hkSocket* acceptFrom(hkSocket* listener)
{
    for (int i = 0; i < 1000; ++i)
    {
        if (hkSocket* client = listener->pollForNewClient()) return client;
        usleep(1000);
    }
    return nullptr;
}

TEST(hkBsdSocket, LoopbackListenConnectPollReadAndWrite)
{
    hkScopedTestMemory memory;
    hkMessageRecorder recorder;
    hkBsdSocket* server = new hkBsdSocket();
    ASSERT_EQ(server->listen(0), HK_SUCCESS);
    int port = server->getLocalPort();
    ASSERT_GT(port, 0);
    ASSERT_FALSE(recorder.messages().empty());
    EXPECT_EQ(recorder.messages()[0].type, hkMessageHook::MESSAGE_REPORT);
    EXPECT_EQ(recorder.messages()[0].text.find("Listening on host["), 0u);
    EXPECT_EQ(server->pollForNewClient(), nullptr); // nobody yet

    hkBsdSocket* client = new hkBsdSocket();
    ASSERT_EQ(client->connect("127.0.0.1", port), HK_SUCCESS);
    hkSocket* accepted = acceptFrom(server);
    ASSERT_NE(accepted, nullptr);
    auto messages = recorder.messages();
    EXPECT_EQ(messages.back().text.find("Socket got connection from [127.0.0.1:"), 0u)
        << messages.back().text;

    EXPECT_EQ(client->getWriter().write("hello", 5), 5);
    char buffer[16] = {};
    EXPECT_EQ(accepted->getReader().read(buffer, 5), 5);
    EXPECT_EQ(std::string(buffer, 5), "hello");

    EXPECT_EQ(accepted->write("back", 4), 4);
    EXPECT_EQ(client->read(buffer, 4), 4);
    EXPECT_EQ(std::string(buffer, 4), "back");
    EXPECT_EQ(client->getReader().seek(0, hkStreamReader::STREAM_SET), HK_FAILURE);
    EXPECT_EQ(client->getReader().tell(), -1);
    EXPECT_FALSE(client->getReader().markSupported());

    // The peer closing makes the next read answer 0 and close this end.
    accepted->removeReference();
    EXPECT_EQ(client->read(buffer, 4), 0);
    EXPECT_FALSE(client->isOk());

    client->removeReference();
    server->removeReference();
}

// A listening socket on loopback, a client connected to it and the connection the listener accepted.
class hkBsdSocketPair : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_server = new hkBsdSocket();
        ASSERT_EQ(m_server->listen(0), HK_SUCCESS);
        m_client = new hkBsdSocket();
        ASSERT_EQ(m_client->connect("127.0.0.1", m_server->getLocalPort()), HK_SUCCESS);
        m_accepted = acceptFrom(m_server);
        ASSERT_NE(m_accepted, nullptr);
    }
    void TearDown() override
    {
        if (m_accepted) m_accepted->removeReference();
        if (m_client) m_client->removeReference();
        if (m_server) m_server->removeReference();
    }

    hkScopedTestMemory m_memory;
    hkBsdSocket* m_server = nullptr;
    hkBsdSocket* m_client = nullptr;
    hkSocket* m_accepted = nullptr;
};

TEST_F(hkBsdSocketPair, AReadThatWouldBlockLeavesTheSocketOpen)
{
    ASSERT_EQ(m_client->setBlocking(false), HK_SUCCESS);
    char buffer[4];
    EXPECT_EQ(m_client->read(buffer, 4), 0);
    EXPECT_TRUE(m_client->isOk());
}

// Asynchronous notification by window message is not offered here: asyncSelect answers 1 for any event
// mask and leaves the socket as it was (open, blocking, connected), reporting nothing.
TEST_F(hkBsdSocketPair, AsyncSelectIsRefusedAndChangesNothing)
{
    hkMessageRecorder recorder;
    int window = 0;
    for (int events : {1, 2, 3, 12, 15})
    {
        EXPECT_EQ(m_client->asyncSelect(&window, 0x401u, events), HK_FAILURE) << events;
        EXPECT_EQ(m_server->asyncSelect(&window, 0x401u, events), HK_FAILURE) << events;
    }
    EXPECT_TRUE(m_client->isOk());
    EXPECT_TRUE(recorder.messages().empty());
    // Still blocking: a read waits for the peer's bytes instead of answering 0.
    EXPECT_EQ(m_accepted->write("ping", 4), 4);
    char buffer[4];
    EXPECT_EQ(m_client->getReader().read(buffer, 4), 4);
    EXPECT_EQ(std::string(buffer, 4), "ping");
}

TEST(hkBsdSocket, AnUnresolvableNameFailsWithoutOpeningASocket)
{
    hkScopedTestMemory memory;
    hkBsdSocket* socket = new hkBsdSocket();
    EXPECT_TRUE(socket->isOk()); // construction opens one
    socket->close();
    int before = openDescriptors();
    // A name no host can have: no name server is asked.
    EXPECT_EQ(socket->connect("bad host name", 80), HK_FAILURE);
    EXPECT_FALSE(socket->isOk());
    EXPECT_EQ(openDescriptors(), before);

    // A refused connection closes the socket it opened.
    hkBsdSocket* probe = new hkBsdSocket();
    ASSERT_EQ(probe->listen(0), HK_SUCCESS);
    int port = probe->getLocalPort();
    probe->removeReference(); // nobody listens there now
    EXPECT_EQ(socket->connect("127.0.0.1", port), HK_FAILURE);
    EXPECT_FALSE(socket->isOk());
    EXPECT_EQ(openDescriptors(), before);
    socket->removeReference();
}

TEST(hkSocket, AFailedStartIsReportedAndTriedAgain)
{
    hkScopedTestMemory memory;
    hkMessageRecorder recorder;
    hkSocket::PlatformInitFunction saved = hkSocket::s_platformNetInit;
    bool wasStarted = hkSocket::s_platformNetInitialized;
    static int calls;
    calls = 0;
    hkSocket::s_platformNetInitialized = false;
    hkSocket::s_platformNetInit = []() -> hkResult { return ++calls == 1 ? HK_FAILURE : HK_SUCCESS; };

    hkBsdSocket* first = new hkBsdSocket();
    EXPECT_FALSE(hkSocket::s_platformNetInitialized);
    auto messages = recorder.messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].type, hkMessageHook::MESSAGE_ERROR);
    EXPECT_EQ(messages[0].id, 0x321825f8u);
    EXPECT_EQ(messages[0].text, "(Windows)WSAStartup failed with error!");
    EXPECT_EQ(messages[0].file, ".\\System\\Io\\Socket\\Bsd\\hkBsdSocket.cpp");
    EXPECT_EQ(messages[0].line, 72);

    hkBsdSocket* second = new hkBsdSocket();
    EXPECT_TRUE(hkSocket::s_platformNetInitialized);
    hkBsdSocket* third = new hkBsdSocket();
    EXPECT_EQ(calls, 2); // started once it worked

    first->removeReference();
    second->removeReference();
    third->removeReference();
    hkSocket::quitPlatformNet();
    EXPECT_FALSE(hkSocket::s_platformNetInitialized);
    hkSocket::s_platformNetInit = saved;
    hkSocket::s_platformNetInitialized = wasStarted;
}

} // namespace
