// The BSD socket calls under the WinSock stand-in, in neutral names and plain types, so that the
// stand-in's code and the system's socket headers (whose names are the same) never meet in one
// translation unit. Failures answer the errno value; the stand-in turns it into its own codes.
// Internal to platform/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace NESocketNative
{

// A blocking IPv4 TCP socket: its descriptor, or -1 with *error set.
int OpenTcp(int* error);
// 0 or errno.
int Close(int fd);

// The time limit of receives (receive = true) or of sends and connects, in milliseconds; 0 = none.
int SetTimeout(int fd, bool receive, uint32_t milliseconds);

// Connects to an address and port in network byte order; 0 or errno. A connect that runs out of
// its time limit answers ETIMEDOUT.
int Connect(int fd, uint32_t addressNet, uint16_t portNet);

// Bytes moved, or -1 with *error set. A signal before anything moved restarts the call; a time
// limit that runs out answers EAGAIN. Sending to a closed peer raises no signal.
long Send(int fd, const char* data, size_t length, int* error);
long Recv(int fd, char* data, size_t length, int* error);

enum class Lookup
{
    kFound,
    kNotFound,
    kNoData,
    kTryAgain,
    kFailed,
};
// The IPv4 addresses of a host name or dotted address, in network byte order, and its canonical
// name (the name itself when the resolver gives none).
Lookup Resolve(const char* name, std::vector<uint32_t>* addressesNet, std::string* canonicalName);

// Classic dotted IPv4 text to an address in network byte order.
bool ParseIPv4(const char* text, uint32_t* addressNet);

} // namespace NESocketNative
