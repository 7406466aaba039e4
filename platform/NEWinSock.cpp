/*
 * Carries out a small WinSock interface over the BSD calls in NESocketNative. Socket calls first
 * check that start-up has been counted, then turn the handle into a descriptor, check their
 * arguments and call the native layer, whose errno answers become WSA codes. The start count and
 * the send cap are shared by the process, while the last error and the host record belong to each
 * thread. A successful call leaves the last error as it was, so it is worth reading only after a
 * failure.
 */
#include "platform/NEWinSock.h"

#include "platform/NEWinSockNative.h"
#include "platform/NEWinSockTest.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace NEWinSock
{

namespace
{

constexpr WORD kHighestVersion = 0x0202; // 2.2
constexpr WORD kLowestVersion = 0x0101;  // 1.1

// Successful WSAStartup calls less successful WSACleanup calls; Started lets the socket calls
// through while it is above 0.
std::atomic<int> g_startCount{0};
// Set by LimitSocketSend and read by send; 0 means no cap.
std::atomic<int> g_sendLimit{0};
thread_local int t_lastError = 0;

// The record gethostbyname hands out, one per thread.
struct HostRecord
{
    std::string name;
    std::vector<uint32_t> addresses;
    // Points into addresses and ends with a null, so it has to be rebuilt whenever that vector
    // changes.
    std::vector<char*> addressPointers;
    // An alias list holding nothing but its terminator, so a caller can walk h_aliases without a
    // null check.
    char* noAliases[1] = {nullptr};
    hostent entry{};
};
thread_local HostRecord t_host;

// Returns SOCKET_ERROR so that a caller can record the error and leave in one statement.
int Fail(int error)
{
    t_lastError = error;
    return SOCKET_ERROR;
}

// Expects a real errno value, not 0: anything unlisted, 0 included, comes out as WSAEINVAL.
int FromErrno(int error)
{
    switch (error)
    {
        case EINTR:
            return WSAEINTR;
        case EBADF:
        case ENOTSOCK:
            return WSAENOTSOCK;
        case EFAULT:
            return WSAEFAULT;
        case EINVAL:
            return WSAEINVAL;
        case EMFILE:
        case ENFILE:
            return WSAEMFILE;
        // Our sockets are always blocking: "would block" means a time limit ran out.
        case EAGAIN:
            return WSAETIMEDOUT;
        case EINPROGRESS:
            return WSAEINPROGRESS;
        case EALREADY:
            return WSAEALREADY;
        case ENOPROTOOPT:
            return WSAENOPROTOOPT;
        case EPROTONOSUPPORT:
            return WSAEPROTONOSUPPORT;
        case EAFNOSUPPORT:
            return WSAEAFNOSUPPORT;
        case EADDRINUSE:
            return WSAEADDRINUSE;
        case EADDRNOTAVAIL:
            return WSAEADDRNOTAVAIL;
        case ENETDOWN:
            return WSAENETDOWN;
        case ENETUNREACH:
            return WSAENETUNREACH;
        case ENETRESET:
            return WSAENETRESET;
        case ECONNABORTED:
            return WSAECONNABORTED;
        case ECONNRESET:
            return WSAECONNRESET;
        // The native send suppresses SIGPIPE, so writing to a broken connection arrives here as
        // EPIPE.
        case EPIPE:
            return WSAESHUTDOWN;
        case ENOBUFS:
        case ENOMEM:
            return WSAENOBUFS;
        case EISCONN:
            return WSAEISCONN;
        case ENOTCONN:
            return WSAENOTCONN;
        case ETIMEDOUT:
            return WSAETIMEDOUT;
        case ECONNREFUSED:
            return WSAECONNREFUSED;
        case EHOSTUNREACH:
        case EHOSTDOWN:
            return WSAEHOSTUNREACH;
        default:
            return WSAEINVAL;
    }
}

// Sets the error itself, so a caller only has to return its own failure value (SOCKET_ERROR,
// INVALID_SOCKET or null).
bool Started()
{
    if (g_startCount.load() > 0) return true;
    t_lastError = WSANOTINITIALISED;
    return false;
}

// The descriptor behind a socket handle, or -1 (with the error set) for a handle we never made.
int Descriptor(SOCKET s)
{
    // The upper bound keeps the cast below from losing bits: with 64-bit handles, 0x100000003
    // would otherwise narrow to descriptor 3 and reach someone else's socket.
    if (s == INVALID_SOCKET || s > static_cast<SOCKET>(INT_MAX))
    {
        t_lastError = WSAENOTSOCK;
        return -1;
    }
    return static_cast<int>(s);
}

// The switch has no default, so a compiler can warn when a new Lookup value is left out; kFailed
// leaves the switch for the general answer at the end.
int LookupError(NESocketNative::Lookup lookup)
{
    switch (lookup)
    {
        case NESocketNative::Lookup::kFound:
            return 0;
        case NESocketNative::Lookup::kNotFound:
            return WSAHOST_NOT_FOUND;
        case NESocketNative::Lookup::kNoData:
            return WSANO_DATA;
        case NESocketNative::Lookup::kTryAgain:
            return WSATRY_AGAIN;
        case NESocketNative::Lookup::kFailed:
            break;
    }
    return WSANO_RECOVERY;
}

// size must be at least 1, since size - 1 would wrap round for 0. strncpy writes no terminator
// when the text fills the space, hence the explicit one.
void CopyText(char* destination, size_t size, const char* text)
{
    std::strncpy(destination, text, size - 1);
    destination[size - 1] = '\0';
}

} // namespace

u_short htons(u_short value)
{
    // The shift works on an int, and the cast drops what spills over: 0x1234 gives 0x123400 | 0x12
    // = 0x123412, cut to 0x3412.
    return static_cast<u_short>((value << 8) | (value >> 8));
}
u_short ntohs(u_short value)
{
    // Swapping two bytes is its own inverse, so one function serves both directions.
    return htons(value);
}

u_long htonl(u_long value)
{
    // Relies on u_long being 32 bits wide here, so that value << 24 keeps just the lowest byte:
    // 0x01020304 becomes 0x04030201.
    return (value >> 24) | ((value >> 8) & 0x0000FF00u) | ((value << 8) & 0x00FF0000u) | (value << 24);
}
u_long ntohl(u_long value)
{
    return htonl(value);
}

int WSAStartup(WORD versionRequested, LPWSADATA data)
{
    if (!data) return WSAEFAULT;
    // The caller's word holds the major version in its low byte. Compared raw, 1.2 (0x0201) would
    // rank above 2.0 (0x0002); reordered they are 0x0102 and 0x0200.
    const BYTE major = static_cast<BYTE>(versionRequested & 0xFF);
    const BYTE minor = static_cast<BYTE>(versionRequested >> 8);
    const WORD requested = static_cast<WORD>((major << 8) | minor); // comparable: major first
    std::memset(data, 0, sizeof(*data));
    data->wHighVersion = kHighestVersion;
    // A refused version still fills in both version fields, but returns before the count is
    // raised, so it must not be paired with a WSACleanup.
    if (requested < 0x0101)
    {
        data->wVersion = kLowestVersion;
        return WSAVERNOTSUPPORTED;
    }
    // A request above 2.2 is lowered to 2.2, while one in range is echoed in the caller's own byte
    // order. For example 3.0 (0x0003) reorders to 0x0300 and gets 0x0202.
    data->wVersion = requested > 0x0202 ? kHighestVersion : versionRequested;
    CopyText(data->szDescription, sizeof(data->szDescription), "NE sockets over BSD sockets");
    CopyText(data->szSystemStatus, sizeof(data->szSystemStatus), "Running");
    data->iMaxSockets = 0; // no limit of ours; later versions ignore the field
    data->iMaxUdpDg = 0;
    g_startCount.fetch_add(1);
    return 0;
}

int WSACleanup()
{
    int count = g_startCount.load();
    // A plain decrement could take the count below 0 when threads race. A failed exchange reloads
    // count, so the test against 0 is repeated on the fresh value.
    while (count > 0 && !g_startCount.compare_exchange_weak(count, count - 1))
    {
    }
    if (count <= 0) return Fail(WSANOTINITIALISED);
    return 0;
}

int WSAGetLastError()
{
    return t_lastError;
}
void WSASetLastError(int error)
{
    t_lastError = error;
}

SOCKET socket(int af, int type, int protocol)
{
    if (!Started()) return INVALID_SOCKET;
    if (af != AF_INET)
    {
        t_lastError = WSAEAFNOSUPPORT;
        return INVALID_SOCKET;
    }
    if (type != SOCK_STREAM)
    {
        t_lastError = WSAESOCKTNOSUPPORT;
        return INVALID_SOCKET;
    }
    // Protocol 0 asks for the default of the type, which for a stream socket is TCP.
    if (protocol != IPPROTO_TCP && protocol != 0)
    {
        t_lastError = WSAEPROTONOSUPPORT;
        return INVALID_SOCKET;
    }
    int error = 0;
    int fd = NESocketNative::OpenTcp(&error);
    if (fd < 0)
    {
        t_lastError = FromErrno(error);
        return INVALID_SOCKET;
    }
    return static_cast<SOCKET>(fd);
}

int closesocket(SOCKET s)
{
    if (!Started()) return SOCKET_ERROR;
    int fd = Descriptor(s);
    if (fd < 0) return SOCKET_ERROR;
    int error = NESocketNative::Close(fd);
    return error == 0 ? 0 : Fail(FromErrno(error));
}

int setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen)
{
    if (!Started()) return SOCKET_ERROR;
    int fd = Descriptor(s);
    if (fd < 0) return SOCKET_ERROR;
    // The option numbers here differ from the system's, so just the choice between receive and
    // send is passed down, as a bool.
    if (level != SOL_SOCKET || (optname != SO_RCVTIMEO && optname != SO_SNDTIMEO))
        return Fail(WSAENOPROTOOPT);
    if (!optval || optlen < static_cast<int>(sizeof(DWORD))) return Fail(WSAEFAULT);
    DWORD milliseconds;
    // Copied because optval is a char pointer and may not be aligned for a DWORD.
    std::memcpy(&milliseconds, optval, sizeof(milliseconds));
    int error = NESocketNative::SetTimeout(fd, optname == SO_RCVTIMEO, milliseconds);
    return error == 0 ? 0 : Fail(FromErrno(error));
}

int connect(SOCKET s, const sockaddr* name, int namelen)
{
    if (!Started()) return SOCKET_ERROR;
    int fd = Descriptor(s);
    if (fd < 0) return SOCKET_ERROR;
    if (!name || namelen < static_cast<int>(sizeof(sockaddr_in))) return Fail(WSAEFAULT);
    sockaddr_in address;
    std::memcpy(&address, name, sizeof(address));
    if (address.sin_family != AF_INET) return Fail(WSAEAFNOSUPPORT);
    // As the real interface: neither the port nor the address may be 0 for a connect.
    if (address.sin_port == 0 || address.sin_addr.s_addr == INADDR_ANY) return Fail(WSAEADDRNOTAVAIL);
    // Port and address are already in network byte order and go down unswapped.
    int error = NESocketNative::Connect(fd, address.sin_addr.s_addr, address.sin_port);
    return error == 0 ? 0 : Fail(FromErrno(error));
}

int send(SOCKET s, const char* buf, int len, int /*flags*/)
{
    if (!Started()) return SOCKET_ERROR;
    int fd = Descriptor(s);
    if (fd < 0) return SOCKET_ERROR;
    if (len < 0 || (!buf && len > 0)) return Fail(WSAEFAULT);
    int limit = g_sendLimit.load();
    // With a cap of 100, a request for 1000 bytes hands 100 to the native layer, and the caller
    // has to send the rest itself. The result fits an int because length never exceeds len.
    size_t length = static_cast<size_t>(limit > 0 ? std::min(len, limit) : len);
    int error = 0;
    long sent = NESocketNative::Send(fd, buf, length, &error);
    return sent >= 0 ? static_cast<int>(sent) : Fail(FromErrno(error));
}

int recv(SOCKET s, char* buf, int len, int /*flags*/)
{
    if (!Started()) return SOCKET_ERROR;
    int fd = Descriptor(s);
    if (fd < 0) return SOCKET_ERROR;
    if (len < 0 || (!buf && len > 0)) return Fail(WSAEFAULT);
    int error = 0;
    long received = NESocketNative::Recv(fd, buf, static_cast<size_t>(len), &error);
    // 0 is passed on as success; for a non-zero len it means that the peer has closed.
    return received >= 0 ? static_cast<int>(received) : Fail(FromErrno(error));
}

u_long inet_addr(const char* cp)
{
    // Needs no start-up and leaves the last error alone: INADDR_NONE is the whole failure report.
    uint32_t address;
    if (!cp || !NESocketNative::ParseIPv4(cp, &address)) return INADDR_NONE;
    return address;
}

hostent* gethostbyname(const char* name)
{
    if (!Started()) return nullptr;
    if (!name)
    {
        t_lastError = WSAEFAULT;
        return nullptr;
    }
    HostRecord& host = t_host;
    // Resolve writes straight into the thread's record, so even a failed lookup disturbs the
    // result of the previous one.
    int error = LookupError(NESocketNative::Resolve(name, &host.addresses, &host.name));
    if (error != 0)
    {
        t_lastError = error;
        return nullptr;
    }
    // The pointers are taken only now that the address vector has its final size; growth would
    // have moved its elements. Two addresses give three entries: two pointers and the null.
    host.addressPointers.clear();
    for (uint32_t& address : host.addresses)
        host.addressPointers.push_back(reinterpret_cast<char*>(&address));
    host.addressPointers.push_back(nullptr);
    host.entry.h_name = &host.name[0];
    host.entry.h_aliases = host.noAliases;
    host.entry.h_addrtype = AF_INET;
    host.entry.h_length = sizeof(uint32_t);
    host.entry.h_addr_list = host.addressPointers.data();
    return &host.entry;
}

} // namespace NEWinSock

namespace NEPlatformTest
{

void LimitSocketSend(int bytesPerCall)
{
    // Negative values are stored as 0, so they lift the cap too.
    NEWinSock::g_sendLimit.store(bytesPerCall > 0 ? bytesPerCall : 0);
}

int WinSockStartCount()
{
    return NEWinSock::g_startCount.load();
}

} // namespace NEPlatformTest
