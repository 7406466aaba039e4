#include "engine/NELeaderboard.h"

#include "engine/NEDebugOutput.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>

namespace NELeaderboard
{

namespace
{

constexpr WORD kWinSockVersion = 0x101; // 1.1
constexpr int kHighestPort = 65535;

std::atomic<DWORD> g_timeoutMs{kDefaultTimeoutMs};

// Closes the socket and WinSock. A failed resolution or connection does so at once, so that the
// final NetClose has nothing left to do (and the socket is not left open).
void ShutDown(Connection& connection)
{
    closesocket(connection.socket);
    connection.socket = INVALID_SOCKET;
    WSACleanup();
    connection.started = false;
}

bool SetTimeLimit(SOCKET s, int option, DWORD milliseconds)
{
    return setsockopt(s, SOL_SOCKET, option, reinterpret_cast<const char*>(&milliseconds),
                      sizeof(milliseconds)) == 0;
}

bool SendAll(SOCKET s, const std::string& request)
{
    size_t sent = 0;
    while (sent < request.size())
    {
        int n = send(s, request.data() + sent, static_cast<int>(request.size() - sent), 0);
        if (n <= 0)
        {
            NEDebugOutput::Write("[WINSOCK]Error : %i", WSAGetLastError());
            return false;
        }
        sent += static_cast<size_t>(n);
    }
    NEDebugOutput::Write("[WINSOCK]Sent %i bytes!", static_cast<int>(sent));
    return true;
}

// Reads until the buffer is full or the peer closes, within the time limit for the whole reply.
// A failure or the end of the time limit gives up the part already read.
bool ReceiveReply(SOCKET s, char (&buffer)[kReplyBufferSize], size_t* received)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(Timeout());
    *received = 0;
    while (*received < kReplyBufferSize)
    {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        int n = SOCKET_ERROR;
        if (left <= 0)
            WSASetLastError(WSAETIMEDOUT);
        else if (SetTimeLimit(s, SO_RCVTIMEO, static_cast<DWORD>(left)))
            n = recv(s, buffer + *received, static_cast<int>(kReplyBufferSize - *received), 0);
        if (n < 0)
        {
            NEDebugOutput::Write("[WINSOCK]Error : %i", WSAGetLastError());
            return false;
        }
        if (n == 0) break;
        *received += static_cast<size_t>(n);
    }
    if (*received > 0)
        NEDebugOutput::Write("[WINSOCK]Received %i bytes.", static_cast<int>(*received));
    else
        NEDebugOutput::Write("[WINSOCK]No returned data.");
    return true;
}

} // namespace

void SetTimeout(DWORD milliseconds)
{
    g_timeoutMs.store(std::max<DWORD>(milliseconds, 1));
}

DWORD Timeout()
{
    return g_timeoutMs.load();
}

void NetStart(Connection& connection)
{
    connection.started = false;
    WSADATA data;
    if (WSAStartup(kWinSockVersion, &data) != 0)
    {
        NEDebugOutput::Write("[WINSOCK]Could not start (WSAStartup)");
        return;
    }
    connection.socket = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (connection.socket == INVALID_SOCKET)
    {
        WSACleanup();
        NEDebugOutput::Write("[WINSOCK]Could not start (socket)");
        return;
    }
    connection.started = true;
}

bool FormatRequest(const std::string& path, const std::string& body, std::string* request)
{
    std::string text = "POST ";
    text += kPathPrefix;
    text += path;
    text += " HTTP/1.1\nHost: ";
    text += kServerName;
    text += "\nContent-Length: ";
    text += std::to_string(body.size());
    text += "\nContent-Type: application/x-www-form-urlencoded\n\n";
    text += body;
    *request = std::move(text);
    return request->size() < kRequestBufferSize;
}

std::string HttpPost(Connection& connection, const std::string& host, const std::string& body,
                     const std::string& path, int port)
{
    if (!connection.started) return std::string();

    // Refused before anything goes on the network, so the server never sees half a request.
    std::string request;
    if (!FormatRequest(path, body, &request))
    {
        NEDebugOutput::Write("[WINSOCK]Error, request too long : %i bytes (at most %i)",
                             static_cast<int>(request.size()), static_cast<int>(kRequestBufferSize - 1));
        return std::string();
    }

    connection.server = sockaddr_in{};
    connection.server.sin_family = AF_INET;
    // A port that does not fit 16 bits becomes 0, which connect refuses, instead of another port.
    connection.server.sin_port = htons(port > 0 && port <= kHighestPort ? static_cast<uint16_t>(port) : 0);

    hostent* entry = gethostbyname(host.c_str());
    uint32_t address = INADDR_NONE;
    if (entry && entry->h_addr_list && entry->h_addr_list[0])
        std::memcpy(&address, entry->h_addr_list[0], sizeof(address));
    if (address == INADDR_NONE || address == 0)
    {
        NEDebugOutput::Write("[WINSOCK]Error, could not resolve host : %s : %i", host.c_str(), port);
        ShutDown(connection);
        return kReplyCouldNotResolve;
    }
    connection.server.sin_addr.s_addr = address;

    // The send limit also bounds the connect. A refusal is the server's answer; a connect that runs
    // out of time got none, like a receive that does.
    if (!SetTimeLimit(connection.socket, SO_SNDTIMEO, Timeout()) ||
        connect(connection.socket, reinterpret_cast<const sockaddr*>(&connection.server),
                sizeof(connection.server)) == SOCKET_ERROR)
    {
        const int error = WSAGetLastError();
        NEDebugOutput::Write("[WINSOCK]Error : %i (%s)", error, host.c_str());
        ShutDown(connection);
        return error == WSAETIMEDOUT ? std::string() : kReplyCouldNotConnect;
    }
    NEDebugOutput::Write("[WINSOCK]Connected to %s", host.c_str());

    if (!SendAll(connection.socket, request)) return std::string();

    char buffer[kReplyBufferSize] = {};
    size_t received = 0;
    if (!ReceiveReply(connection.socket, buffer, &received)) return std::string();
    // The reply is text: it ends at its first zero byte.
    return std::string(buffer, std::find(buffer, buffer + received, '\0'));
}

void NetClose(Connection& connection)
{
    if (!connection.started) return;
    ShutDown(connection);
    NEDebugOutput::Write("[WINSOCK]Closed.");
}

} // namespace NELeaderboard

std::string NELeaderboardSend(const std::string& path, const std::string& host, int port,
                              const std::string& body)
{
    NELeaderboard::Connection connection;
    NELeaderboard::NetStart(connection);
    std::string reply = NELeaderboard::HttpPost(connection, host, body, path, port);
    NELeaderboard::NetClose(connection);
    return reply;
}
