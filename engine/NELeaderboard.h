// The leaderboard client: one HTTP/1.1 POST per call over WinSock, sent to the host and port the
// game names, and the server's reply (headers and body, unparsed) or an error text handed back.
// Every step is logged with a "[WINSOCK]" line. Main thread only; the call blocks.
#pragma once

#include "platform/NEWin32.h"
#include "platform/NEWinSock.h"

#include <cstddef>
#include <string>

namespace NELeaderboard
{

// The leaderboard server's own name, written in every request's Host header whatever host the
// connection goes to.
constexpr const char* kServerName = "leaderboard.ne-engine.invalid";
constexpr const char* kPathPrefix = "/quillmoreden/";

// The request is formatted into a buffer of this size with its terminating zero; a longer one is
// refused. The reply is read into one of the same size.
constexpr size_t kRequestBufferSize = 1024;
constexpr size_t kReplyBufferSize = 1024;

// How long a connect, the send and the whole receive may take before the call gives up.
constexpr DWORD kDefaultTimeoutMs = 10000;

constexpr const char* kReplyCouldNotResolve = "ERROR: COULD NOT RESOLVE HOST";
constexpr const char* kReplyCouldNotConnect = "ERROR: COULD NOT CONNECT";

// The time limit of later calls, at least 1 ms (tests shorten it).
void SetTimeout(DWORD milliseconds);
DWORD Timeout();

// One call's connection record.
struct Connection
{
    bool started = false;
    SOCKET socket = INVALID_SOCKET;
    sockaddr_in server{};
};

// Starts WinSock 1.1 and makes the socket; `started` tells whether both worked.
void NetStart(Connection& connection);
// Posts the body to kPathPrefix + path on host:port and answers the reply text, an error text, or
// "" (not started, request too long, a failed send or receive, a connect or receive that ran out of
// time, no reply). kReplyCouldNotConnect is for a connection the host refused or could not make.
std::string HttpPost(Connection& connection, const std::string& host, const std::string& body,
                     const std::string& path, int port);
// Closes the socket and WinSock when the record is still started.
void NetClose(Connection& connection);

// The request's bytes: lines ended by a single line feed, the body as given (every byte) with no
// line end after it. False when it does not fit kRequestBufferSize with its terminator (the text
// is still made, so the refusal can say how long it was).
bool FormatRequest(const std::string& path, const std::string& body, std::string* request);

} // namespace NELeaderboard

// What the game's NGLeaderboardSend does: start, post, close. The arguments are in the script's order.
std::string NELeaderboardSend(const std::string& path, const std::string& host, int port,
                              const std::string& body);
