// A leaderboard server for the sample game on 127.0.0.1: it answers one HTTP request with a fixed
// reply, prints what it received and ends. It announces its port on a line of its own before it
// takes connections, so a caller can start the game once that line is there.
//
//   ne_leaderboard_server [SECONDS]   (gives up after SECONDS without a request; default 60)
#include "tools/NELoopbackServer.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

namespace
{

constexpr int kDefaultSeconds = 60;
constexpr int kLongestSeconds = 3600;
const char kBody[] = "rank=1";

std::string Reply()
{
    return std::string("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: ") +
           std::to_string(sizeof(kBody) - 1) + "\r\nConnection: close\r\n\r\n" + kBody;
}

} // namespace

int main(int argc, char** argv)
{
    int seconds = kDefaultSeconds;
    if (argc > 2 || (argc == 2 && ((seconds = std::atoi(argv[1])) < 1 || seconds > kLongestSeconds)))
    {
        std::fputs("usage: ne_leaderboard_server [SECONDS]\n", stderr);
        return 2;
    }
    try
    {
        NELoopbackServer server({{Reply()}, 0, true});
        std::printf("listening on 127.0.0.1:%u\n", static_cast<unsigned>(server.Port()));
        std::fflush(stdout);

        const bool served = server.WaitForRequests(1, seconds * 1000);
        for (const std::string& request : server.Requests())
            std::printf("received %zu bytes:\n%s\n", request.size(), request.c_str());
        if (!served) std::printf("no request in %d s\n", seconds);
        std::fflush(stdout);
        return served ? 0 : 1;
    }
    catch (const std::exception& error)
    {
        std::fprintf(stderr, "ne_leaderboard_server: %s\n", error.what());
        return 1;
    }
}
