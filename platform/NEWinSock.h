// The subset of WinSock 1.1 that the engine calls, declared in our own words for the Linux stand-in
// and carried out over BSD sockets: start-up and clean-up, TCP stream sockets, name resolution,
// blocking connect, send and receive with the socket's time limits, and the last-error code.
//
// The declarations live in the namespace NEWinSock and are brought into the global namespace by
// name, so engine code reads as it would against the real interface; only u_short and u_long stay
// in the namespace, since the C library's own (wider) u_long is already global. A translation unit includes
// either this header or the system's socket headers, never both (their names are the same).
#pragma once

#include "platform/NEWin32.h"

#include <cstdint>

namespace NEWinSock
{

typedef uint16_t u_short;
typedef uint32_t u_long;
// A socket is the descriptor of the underlying BSD socket, widened to pointer size.
typedef uintptr_t SOCKET;

constexpr SOCKET INVALID_SOCKET = ~static_cast<SOCKET>(0);
constexpr int SOCKET_ERROR = -1;

constexpr int AF_INET = 2;
constexpr int SOCK_STREAM = 1;
constexpr int IPPROTO_TCP = 6;
constexpr u_long INADDR_ANY = 0x00000000;
constexpr u_long INADDR_NONE = 0xFFFFFFFF;

// Socket options: the time limits of a blocking socket, a DWORD in milliseconds (0 = none).
// The send limit also bounds a blocking connect, which then fails with WSAETIMEDOUT.
constexpr int SOL_SOCKET = 0xFFFF;
constexpr int SO_SNDTIMEO = 0x1005;
constexpr int SO_RCVTIMEO = 0x1006;

constexpr int WSADESCRIPTION_LEN = 256;
constexpr int WSASYS_STATUS_LEN = 128;

// Error codes answered by WSAGetLastError.
constexpr int WSAEINTR = 10004;
constexpr int WSAEFAULT = 10014;
constexpr int WSAEINVAL = 10022;
constexpr int WSAEMFILE = 10024;
constexpr int WSAEWOULDBLOCK = 10035;
constexpr int WSAEINPROGRESS = 10036;
constexpr int WSAEALREADY = 10037;
constexpr int WSAENOTSOCK = 10038;
constexpr int WSAENOPROTOOPT = 10042;
constexpr int WSAEPROTONOSUPPORT = 10043;
constexpr int WSAESOCKTNOSUPPORT = 10044;
constexpr int WSAEAFNOSUPPORT = 10047;
constexpr int WSAEADDRINUSE = 10048;
constexpr int WSAEADDRNOTAVAIL = 10049;
constexpr int WSAENETDOWN = 10050;
constexpr int WSAENETUNREACH = 10051;
constexpr int WSAENETRESET = 10052;
constexpr int WSAECONNABORTED = 10053;
constexpr int WSAECONNRESET = 10054;
constexpr int WSAENOBUFS = 10055;
constexpr int WSAEISCONN = 10056;
constexpr int WSAENOTCONN = 10057;
constexpr int WSAESHUTDOWN = 10058;
constexpr int WSAETIMEDOUT = 10060;
constexpr int WSAECONNREFUSED = 10061;
constexpr int WSAEHOSTUNREACH = 10065;
constexpr int WSAVERNOTSUPPORTED = 10092;
constexpr int WSANOTINITIALISED = 10093;
constexpr int WSAHOST_NOT_FOUND = 11001;
constexpr int WSATRY_AGAIN = 11002;
constexpr int WSANO_RECOVERY = 11003;
constexpr int WSANO_DATA = 11004;

struct WSADATA
{
    WORD wVersion;     // the version the caller will use
    WORD wHighVersion; // the highest version this layer offers
    char szDescription[WSADESCRIPTION_LEN + 1];
    char szSystemStatus[WSASYS_STATUS_LEN + 1];
    unsigned short iMaxSockets;
    unsigned short iMaxUdpDg;
    char* lpVendorInfo;
};
typedef WSADATA* LPWSADATA;

// An IPv4 address in network byte order.
struct in_addr
{
    u_long s_addr;
};

struct sockaddr
{
    u_short sa_family;
    char sa_data[14];
};

// 16 bytes, as the interface has it; the port and the address are in network byte order.
struct sockaddr_in
{
    short sin_family;
    u_short sin_port;
    in_addr sin_addr;
    char sin_zero[8];
};

// A resolved name. The record belongs to the calling thread and holds until its next gethostbyname.
struct hostent
{
    char* h_name;
    char** h_aliases;
    short h_addrtype;
    short h_length;
    char** h_addr_list; // each entry points at h_length bytes of address, in network byte order
};

// Byte order. This machine is little-endian; network order is big-endian.
u_short htons(u_short value);
u_short ntohs(u_short value);
u_long htonl(u_long value);
u_long ntohl(u_long value);

// Start-up is counted: every successful WSAStartup needs its WSACleanup. Versions 1.1 to 2.2 are
// offered; calls other than these two fail with WSANOTINITIALISED while the count is 0.
int WSAStartup(WORD versionRequested, LPWSADATA data);
int WSACleanup();
// The last error of the calling thread.
int WSAGetLastError();
void WSASetLastError(int error);

// TCP over IPv4 only: other families, types or protocols are refused.
SOCKET socket(int af, int type, int protocol);
int closesocket(SOCKET s);
int setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen);
int connect(SOCKET s, const sockaddr* name, int namelen);
// Blocking; send may send fewer bytes than asked when its time limit runs out part-way.
int send(SOCKET s, const char* buf, int len, int flags);
// Blocking; 0 when the peer has closed, SOCKET_ERROR with WSAETIMEDOUT when the time limit runs out.
int recv(SOCKET s, char* buf, int len, int flags);

// Dotted IPv4 text ("a.b.c.d" and its shorter classic forms) to an address in network byte order,
// INADDR_NONE when the text is not one.
u_long inet_addr(const char* cp);
// A host name or dotted address to its IPv4 addresses; null when it has none (see WSAGetLastError).
hostent* gethostbyname(const char* name);

} // namespace NEWinSock

using NEWinSock::SOCKET;

using NEWinSock::AF_INET;
using NEWinSock::INADDR_ANY;
using NEWinSock::INADDR_NONE;
using NEWinSock::INVALID_SOCKET;
using NEWinSock::IPPROTO_TCP;
using NEWinSock::SO_RCVTIMEO;
using NEWinSock::SO_SNDTIMEO;
using NEWinSock::SOCK_STREAM;
using NEWinSock::SOCKET_ERROR;
using NEWinSock::SOL_SOCKET;
using NEWinSock::WSADESCRIPTION_LEN;
using NEWinSock::WSASYS_STATUS_LEN;

using NEWinSock::WSAEADDRINUSE;
using NEWinSock::WSAEADDRNOTAVAIL;
using NEWinSock::WSAEAFNOSUPPORT;
using NEWinSock::WSAEALREADY;
using NEWinSock::WSAECONNABORTED;
using NEWinSock::WSAECONNREFUSED;
using NEWinSock::WSAECONNRESET;
using NEWinSock::WSAEFAULT;
using NEWinSock::WSAEHOSTUNREACH;
using NEWinSock::WSAEINPROGRESS;
using NEWinSock::WSAEINTR;
using NEWinSock::WSAEINVAL;
using NEWinSock::WSAEISCONN;
using NEWinSock::WSAEMFILE;
using NEWinSock::WSAENETDOWN;
using NEWinSock::WSAENETRESET;
using NEWinSock::WSAENETUNREACH;
using NEWinSock::WSAENOBUFS;
using NEWinSock::WSAENOPROTOOPT;
using NEWinSock::WSAENOTCONN;
using NEWinSock::WSAENOTSOCK;
using NEWinSock::WSAEPROTONOSUPPORT;
using NEWinSock::WSAESHUTDOWN;
using NEWinSock::WSAESOCKTNOSUPPORT;
using NEWinSock::WSAETIMEDOUT;
using NEWinSock::WSAEWOULDBLOCK;
using NEWinSock::WSAHOST_NOT_FOUND;
using NEWinSock::WSANO_DATA;
using NEWinSock::WSANO_RECOVERY;
using NEWinSock::WSANOTINITIALISED;
using NEWinSock::WSATRY_AGAIN;
using NEWinSock::WSAVERNOTSUPPORTED;

using NEWinSock::hostent;
using NEWinSock::in_addr;
using NEWinSock::LPWSADATA;
using NEWinSock::sockaddr;
using NEWinSock::sockaddr_in;
using NEWinSock::WSADATA;

using NEWinSock::closesocket;
using NEWinSock::connect;
using NEWinSock::gethostbyname;
using NEWinSock::htonl;
using NEWinSock::htons;
using NEWinSock::inet_addr;
using NEWinSock::ntohl;
using NEWinSock::ntohs;
using NEWinSock::recv;
using NEWinSock::send;
using NEWinSock::setsockopt;
using NEWinSock::socket;
using NEWinSock::WSACleanup;
using NEWinSock::WSAGetLastError;
using NEWinSock::WSASetLastError;
using NEWinSock::WSAStartup;
