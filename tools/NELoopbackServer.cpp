/*
 * Runs a scripted TCP server on the loopback address so that network clients can be tested without
 * a real one. The constructor opens the listener and then starts a thread, which takes one
 * connection at a time, reads a request, stores it and plays the scripted reply. Waits are cut
 * into short slices so that the thread notices the stop flag soon. The stored requests belong to
 * the thread until it is joined, which is why reading them stops the server first.
 */
#include "tools/NELoopbackServer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

constexpr int kSliceMs = 10;   // how often a waiting server looks at its stop flag
constexpr int kGuardMs = 5000; // no test connection lasts longer; a broken client cannot hang the test

using Clock = std::chrono::steady_clock;

// Port 0 lets the system pick a free port, which getsockname then reads back. A negative backlog
// leaves the socket bound but not listening. The caller owns the descriptor returned; on failure
// it is closed before the throw.
int OpenLoopbackListener(uint16_t* port, int backlog)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("cannot make a socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t size = sizeof(address);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        (backlog >= 0 && ::listen(fd, backlog) != 0) ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
    {
        ::close(fd);
        throw std::runtime_error("cannot bind a loopback socket");
    }
    *port = ntohs(address.sin_port);
    return fd;
}

// Waits until the descriptor can be read, the stop flag is raised or the guard runs out.
bool WaitReadable(int fd, const std::atomic<bool>& stop, Clock::time_point guard)
{
    while (!stop.load() && Clock::now() < guard)
    {
        pollfd p{fd, POLLIN, 0};
        int ready = ::poll(&p, 1, kSliceMs);
        // A closed or broken connection also counts as readable. The recv that follows tells the
        // caller which it was.
        if (ready > 0) return true;
        // A signal that interrupts the poll is no failure, so the loop goes round again.
        if (ready < 0 && errno != EINTR) return false;
    }
    return false;
}

// Whether the bytes so far hold the whole request: the header block and the announced body.
bool RequestComplete(const std::string& request)
{
    size_t headerEnd = request.find("\n\n");
    size_t separator = 2;
    size_t crlf = request.find("\r\n\r\n");
    // Lines may end in CRLF or a bare LF. The earlier blank line wins, because the other kind may
    // turn up inside the body.
    if (crlf != std::string::npos && (headerEnd == std::string::npos || crlf < headerEnd))
    {
        headerEnd = crlf;
        separator = 4;
    }
    if (headerEnd == std::string::npos) return false;
    size_t length = 0;
    // A match past the header block is body text and is ignored; without the field the body counts
    // as empty. For "GET / HTTP/1.1", "Content-Length: 3" and a blank line in CRLF, the header
    // ends at 33, so the request is whole at 33 + 4 + 3 = 40 bytes.
    size_t field = request.find("Content-Length:");
    if (field != std::string::npos && field < headerEnd)
        length = std::strtoul(request.c_str() + field + std::string("Content-Length:").size(), nullptr, 10);
    return request.size() >= headerEnd + separator + length;
}

} // namespace

NELoopbackServer::NELoopbackServer(Behaviour behaviour) : m_behaviour(std::move(behaviour))
{
    // The listener must be open before the thread starts, as Run polls it at once. It also means
    // clients can connect as soon as the constructor returns.
    m_listener = OpenLoopbackListener(&m_port, 8);
    m_thread = std::thread(&NELoopbackServer::Run, this);
}

NELoopbackServer::NELoopbackServer() : NELoopbackServer(Behaviour()) {}

NELoopbackServer::~NELoopbackServer()
{
    Stop();
}

// The thread is joined before the listener is closed, because Run may still be polling it. A
// second call finds nothing left to do, so the destructor may follow an earlier Stop.
void NELoopbackServer::Stop()
{
    m_stop.store(true);
    if (m_thread.joinable()) m_thread.join();
    if (m_listener >= 0) ::close(m_listener);
    m_listener = -1;
}

std::vector<std::string> NELoopbackServer::Requests()
{
    // Joining the thread first means nothing else is writing the vector while it is copied.
    Stop();
    return m_requests;
}

bool NELoopbackServer::WaitForRequests(size_t count, int timeoutMs) const
{
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (m_served.load() < count)
    {
        if (Clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(kSliceMs));
    }
    return true;
}

uint16_t NELoopbackServer::UnusedPort()
{
    uint16_t port = 0;
    ::close(OpenLoopbackListener(&port, -1)); // bound, never listening
    return port;
}

void NELoopbackServer::Run()
{
    while (!m_stop.load())
    {
        pollfd p{m_listener, POLLIN, 0};
        if (::poll(&p, 1, kSliceMs) <= 0) continue;
        int connection = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        Serve(connection);
        ::close(connection);
        // Counted after the close, so a caller released by WaitForRequests knows that the
        // connection is finished.
        m_served.fetch_add(1);
    }
}

void NELoopbackServer::Serve(int connection)
{
    // One deadline covers both reading the request and holding the connection open.
    const Clock::time_point guard = Clock::now() + std::chrono::milliseconds(kGuardMs);
    std::string request;
    bool clientClosed = false;
    while (!RequestComplete(request) && WaitReadable(connection, m_stop, guard))
    {
        char buffer[4096];
        ssize_t n = ::recv(connection, buffer, sizeof(buffer), 0);
        if (n <= 0)
        {
            clientClosed = true;
            break;
        }
        request.append(buffer, static_cast<size_t>(n));
    }
    // Stored even when the client closed early or time ran out, so each connection taken has one
    // entry, which may be partial or empty.
    m_requests.push_back(request);

    if (!m_behaviour.answer)
    {
        // Hold the connection, reading and dropping, until the client gives up and closes.
        while (!clientClosed && WaitReadable(connection, m_stop, guard))
        {
            char buffer[256];
            clientClosed = ::recv(connection, buffer, sizeof(buffer), 0) <= 0;
        }
        return;
    }
    for (size_t i = 0; i < m_behaviour.reply.size(); ++i)
    {
        // The pause falls between segments, not before the first. MSG_NOSIGNAL below keeps a
        // client that has already closed from ending the program with SIGPIPE.
        if (i > 0 && m_behaviour.pauseMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(m_behaviour.pauseMs));
        const std::string& segment = m_behaviour.reply[i];
        ::send(connection, segment.data(), segment.size(), MSG_NOSIGNAL);
    }
}

NEStalledListener::NEStalledListener()
{
    // A backlog of 0 still makes the socket listen, unlike the -1 of UnusedPort.
    m_listener = OpenLoopbackListener(&m_port, 0);
}

NEStalledListener::~NEStalledListener()
{
    ::close(m_listener);
}
