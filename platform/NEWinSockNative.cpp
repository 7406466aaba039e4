/*
 * Wraps the system's socket and resolver calls so that failures come back as errno values or a
 * Lookup, never through the global errno. Connect hands a connect broken off by a signal to
 * FinishInterruptedConnect, which waits for the outcome under the limit that SetTimeout stored on
 * the socket. Send and Recv simply repeat after a signal. Addresses and ports pass through in
 * network byte order throughout.
 */
#include "platform/NEWinSockNative.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace NESocketNative
{

namespace
{

// Reads the limit back from the socket, so no copy has to be kept here. 2 s and 500000 us give
// 2500; a failed query gives -1, which poll also takes as no limit.
int SendTimeoutMs(int fd)
{
    timeval tv{};
    socklen_t size = sizeof(tv);
    if (getsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, &size) != 0) return -1;
    if (tv.tv_sec == 0 && tv.tv_usec == 0) return -1; // no limit: poll waits for ever
    return static_cast<int>(tv.tv_sec * 1000 + tv.tv_usec / 1000);
}

// A connect interrupted by a signal goes on in the background; wait for its end within the
// socket's send limit and answer its outcome.
int FinishInterruptedConnect(int fd)
{
    pollfd p{fd, POLLOUT, 0};
    int ready;
    do ready = poll(&p, 1, SendTimeoutMs(fd));
    while (ready < 0 && errno == EINTR);
    if (ready < 0) return errno;
    if (ready == 0) return ETIMEDOUT;
    // Writable only means that the attempt is over. SO_ERROR tells how it ended, with 0 for a
    // connection made.
    int error = 0;
    socklen_t size = sizeof(error);
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return errno;
    return error;
}

} // namespace

int OpenTcp(int* error)
{
    // SOCK_CLOEXEC keeps the descriptor from being inherited by a program started with exec.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) *error = errno;
    return fd;
}

int Close(int fd)
{
    return ::close(fd) == 0 ? 0 : errno;
}

int SetTimeout(int fd, bool receive, uint32_t milliseconds)
{
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(milliseconds / 1000);
    // The remainder keeps tv_usec below one million, as the kernel requires: 1500 ms become 1 s
    // and 500000 us. 0 ms leaves both fields 0, which switches the limit off.
    tv.tv_usec = static_cast<suseconds_t>((milliseconds % 1000) * 1000);
    int option = receive ? SO_RCVTIMEO : SO_SNDTIMEO;
    return setsockopt(fd, SOL_SOCKET, option, &tv, sizeof(tv)) == 0 ? 0 : errno;
}

int Connect(int fd, uint32_t addressNet, uint16_t portNet)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = portNet;
    address.sin_addr.s_addr = addressNet;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) return 0;
    int error = errno;
    // On a blocking socket the kernel answers EINPROGRESS when the send limit ran out (socket(7)).
    if (error == EINPROGRESS) return ETIMEDOUT;
    if (error == EINTR) return FinishInterruptedConnect(fd);
    return error;
}

long Send(int fd, const char* data, size_t length, int* error)
{
    for (;;)
    {
        // Without MSG_NOSIGNAL a send on a broken connection would raise SIGPIPE, which by default
        // ends the process; with it the call fails with EPIPE.
        ssize_t sent = ::send(fd, data, length, MSG_NOSIGNAL);
        if (sent >= 0) return static_cast<long>(sent);
        if (errno != EINTR)
        {
            *error = errno;
            return -1;
        }
    }
}

long Recv(int fd, char* data, size_t length, int* error)
{
    for (;;)
    {
        ssize_t received = ::recv(fd, data, length, 0);
        if (received >= 0) return static_cast<long>(received);
        if (errno != EINTR)
        {
            *error = errno;
            return -1;
        }
    }
}

Lookup Resolve(const char* name, std::vector<uint32_t>* addressesNet, std::string* canonicalName)
{
    // Cleared first, so a reused vector holds no addresses of an earlier name when the lookup
    // fails.
    addressesNet->clear();
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Fixing the socket type stops the resolver from listing the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* list = nullptr;
    int result = getaddrinfo(name, nullptr, &hints, &list);
    switch (result)
    {
        case 0:
            break;
        case EAI_NONAME:
            return Lookup::kNotFound;
#ifdef EAI_NODATA
        // Not every C library defines this code and the next, hence the guards.
        case EAI_NODATA:
#endif
#ifdef EAI_ADDRFAMILY
        case EAI_ADDRFAMILY:
#endif
            return Lookup::kNoData;
        case EAI_AGAIN:
            return Lookup::kTryAgain;
        default:
            return Lookup::kFailed;
    }
    *canonicalName = list->ai_canonname ? list->ai_canonname : name;
    for (addrinfo* entry = list; entry; entry = entry->ai_next)
    {
        if (entry->ai_family != AF_INET || entry->ai_addrlen < sizeof(sockaddr_in)) continue;
        sockaddr_in address;
        std::memcpy(&address, entry->ai_addr, sizeof(address));
        addressesNet->push_back(address.sin_addr.s_addr);
    }
    // Names and addresses have been copied out by now. The failure returns above need no such
    // call, as getaddrinfo hands over a list only on success.
    freeaddrinfo(list);
    return addressesNet->empty() ? Lookup::kNoData : Lookup::kFound;
}

bool ParseIPv4(const char* text, uint32_t* addressNet)
{
    in_addr address{};
    // inet_aton also takes the short forms, so "127.1" gives 127.0.0.1. On failure the caller's
    // value stays untouched.
    if (inet_aton(text, &address) == 0) return false;
    *addressNet = address.s_addr;
    return true;
}

} // namespace NESocketNative
