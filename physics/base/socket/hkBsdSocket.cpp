/*
 * Implements a TCP socket over IPv4 with the BSD socket calls. The one piece of state is the
 * descriptor m_socket, which is INVALID_SOCKET while closed; the calls that need a descriptor test
 * for that first. A client calls connect and then read and write; a server calls listen and then
 * pollForNewClient, which hands out a new socket object per connection. Errors during a transfer
 * close the socket, so later transfers return 0 until connect or listen creates a new one.
 */
#include "physics/base/socket/hkBsdSocket.h"

#include "physics/base/error/hkMessageHook.h"
#include "physics/base/string/hkString.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
const hkUint32 kReportId = 0xffffffffu;
const int kListenReportLine = 230;
const int kConnectionReportLine = 283;

bool wouldBlock(int error)
{
    return error == EWOULDBLOCK || error == EAGAIN;
}

// The address of the host: a dotted address as it is, otherwise by name lookup.
bool resolve(const char* host, in_addr* out)
{
    // inet_pton rejects text that is not a complete dotted address, so a host name that merely
    // begins with a digit still goes on to the lookup.
    if (host[0] >= '0' && host[0] <= '9' && inet_pton(AF_INET, host, out) == 1) return true;
    addrinfo hints;
    memset(&hints, 0, sizeof(hints));
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &found) != 0 || !found) return false;
    *out = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
    // The address was copied out above, because this call releases the whole result list.
    freeaddrinfo(found);
    return true;
}
} // namespace

hkResult hkBsdSocket::platformInit()
{
    // Nothing to start here. Sends pass MSG_NOSIGNAL, so a peer that went away never raises SIGPIPE.
    return HK_SUCCESS;
}

void hkBsdSocket::platformQuit() {}

hkBsdSocket::hkBsdSocket(int handle) : m_socket(handle)
{
    // An accepted connection passes its descriptor in and keeps it; only the invalid handle makes
    // a new socket.
    if (m_socket == INVALID_SOCKET) createSocket();
}

hkBsdSocket::~hkBsdSocket()
{
    close();
}

hkResult hkBsdSocket::createSocket()
{
    // Closes the descriptor held so far, which would otherwise leak when m_socket is overwritten.
    close();
    m_socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    return m_socket == INVALID_SOCKET ? HK_FAILURE : HK_SUCCESS;
}

void hkBsdSocket::close()
{
    if (m_socket != INVALID_SOCKET) ::close(m_socket);
    // Marking the socket closed makes a second close, such as the destructor's, do nothing.
    m_socket = INVALID_SOCKET;
}

int hkBsdSocket::read(void* buffer, int nbytes)
{
    if (m_socket == INVALID_SOCKET || nbytes <= 0) return 0;
    ssize_t n = ::recv(m_socket, buffer, size_t(nbytes), 0);
    if (n > 0) return int(n);
    // On a non-blocking socket this only means that no data has arrived yet, so the connection
    // stays open. The caller also gets 0 after a close; the difference is that m_socket is then
    // INVALID_SOCKET.
    if (n < 0 && wouldBlock(errno)) return 0;
    close(); // an error, or the peer closed the connection
    return 0;
}

int hkBsdSocket::write(const void* buffer, int nbytes)
{
    if (m_socket == INVALID_SOCKET || nbytes <= 0) return 0;
    ssize_t n = ::send(m_socket, buffer, size_t(nbytes), MSG_NOSIGNAL);
    // May be less than nbytes when the send buffer fills up; the caller has to send the rest.
    if (n > 0) return int(n);
    if (n < 0 && wouldBlock(errno)) return 0;
    close();
    return 0;
}

hkResult hkBsdSocket::connect(const char* host, int port)
{
    sockaddr_in address;
    memset(&address, 0, sizeof(address));
    address.sin_family = AF_INET;
    address.sin_port = htons(hkUint16(port));
    // Resolved before the socket is touched, so a failed lookup leaves an existing descriptor as
    // it was.
    if (!host || !resolve(host, &address.sin_addr)) return HK_FAILURE;
    if (m_socket == INVALID_SOCKET && createSocket() != HK_SUCCESS) return HK_FAILURE;
    // A non-blocking connect reports that it is still in progress. That counts as success here, so
    // HK_SUCCESS does not prove that the connection is established.
    if (::connect(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 ||
        errno == EINPROGRESS || wouldBlock(errno))
        return HK_SUCCESS;
    close();
    return HK_FAILURE;
}

hkResult hkBsdSocket::listen(int port)
{
    if (createSocket() != HK_SUCCESS) return HK_FAILURE;
    int on = 1;
    // Lets a restarted server bind its port while old connections on it are still in the TIME_WAIT
    // state. It has to be set before bind.
    setsockopt(m_socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in address;
    memset(&address, 0, sizeof(address));
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(hkUint16(port));
    if (::bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(m_socket, LISTEN_BACKLOG) != 0)
    {
        close();
        return HK_FAILURE;
    }
    char hostName[HOST_NAME_BUFFER] = "";
    // One byte less than the buffer, which starts out zeroed, so the name stays terminated even if
    // it is cut off.
    gethostname(hostName, sizeof(hostName) - 1);
    hkString text;
    text.printf("Listening on host[%s] port %i", hostName, port);
    hkMessageHook::send(hkMessageHook::MESSAGE_REPORT, kReportId, text.cString(), SOURCE_FILE,
                        kListenReportLine);
    return HK_SUCCESS;
}

hkResult hkBsdSocket::asyncSelect(void*, hkUint32, int)
{
    return HK_FAILURE;
}

hkSocket* hkBsdSocket::pollForNewClient()
{
    if (m_socket == INVALID_SOCKET) return nullptr;
    fd_set readable, failed;
    FD_ZERO(&readable);
    FD_ZERO(&failed);
    FD_SET(m_socket, &readable);
    FD_SET(m_socket, &failed);
    // A zero timeout makes select return at once, so this can be called regularly without waiting
    // for a client.
    timeval noWait = {0, 0};
    if (select(m_socket + 1, &readable, nullptr, &failed, &noWait) <= 0 || !FD_ISSET(m_socket, &readable))
        return nullptr;

    sockaddr_in peer;
    socklen_t peerSize = sizeof(peer);
    int client = ::accept(m_socket, reinterpret_cast<sockaddr*>(&peer), &peerSize);
    if (client < 0) return nullptr;
    char peerText[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &peer.sin_addr, peerText, sizeof(peerText));
    hkString text;
    text.printf("Socket got connection from [%s:%d]\n", peerText, int(ntohs(peer.sin_port)));
    hkMessageHook::send(hkMessageHook::MESSAGE_REPORT, kReportId, text.cString(), SOURCE_FILE,
                        kConnectionReportLine);
    int on = 1;
    // Turns off the delay that gathers small writes into larger packets, so short messages leave
    // at once.
    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    // The new object owns the descriptor and closes it in its destructor; the caller receives the
    // object.
    return new hkBsdSocket(client);
}

// Useful after listening on port 0, where the system picks a free port: the answer is the port
// really bound.
int hkBsdSocket::getLocalPort() const
{
    sockaddr_in address;
    socklen_t size = sizeof(address);
    if (m_socket == INVALID_SOCKET ||
        getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        return -1;
    return int(ntohs(address.sin_port));
}

hkResult hkBsdSocket::setBlocking(bool blocking)
{
    if (m_socket == INVALID_SOCKET) return HK_FAILURE;
    int flags = fcntl(m_socket, F_GETFL, 0);
    if (flags < 0) return HK_FAILURE;
    // Changes only the O_NONBLOCK bit and writes the other status flags back as they were read.
    flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    return fcntl(m_socket, F_SETFL, flags) == 0 ? HK_SUCCESS : HK_FAILURE;
}
