// A TCP server on 127.0.0.1 for tests of network clients and for the sample game's leaderboard, run
// by a thread of its program on a free port. It takes connections one at a time, reads each request
// whole (the header block and the body its Content-Length announces, or up to the client's close),
// answers with scripted segments and closes. Built on the system's sockets, independent of the
// engine's socket layer.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

class NELoopbackServer
{
public:
    struct Behaviour
    {
        std::vector<std::string> reply; // sent in order; none = close without answering
        int pauseMs = 0;                // between two segments
        bool answer = true;             // false: send nothing and hold the connection until the client closes
    };

    NELoopbackServer(); // closes every connection without answering
    explicit NELoopbackServer(Behaviour behaviour);
    ~NELoopbackServer();
    NELoopbackServer(const NELoopbackServer&) = delete;
    NELoopbackServer& operator=(const NELoopbackServer&) = delete;

    uint16_t Port() const { return m_port; }

    // Waits until that many connections have been served (answered and closed) or the time is up;
    // whether they were.
    bool WaitForRequests(size_t count, int timeoutMs) const;

    // Stops the server (waiting for the connection in hand) and answers the bytes received on
    // each connection taken, in order.
    std::vector<std::string> Requests();
    void Stop();

    // A port of 127.0.0.1 on which nothing listens: connecting to it is refused.
    static uint16_t UnusedPort();

private:
    void Run();
    void Serve(int connection);

    Behaviour m_behaviour;
    int m_listener = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<size_t> m_served{0};
    std::vector<std::string> m_requests; // written by the server thread until it is joined
    std::thread m_thread;
};

// A listening socket on 127.0.0.1 that never accepts, with the smallest queue: once a connection
// fills the queue, further connects get no answer and hang until their time limit.
class NEStalledListener
{
public:
    NEStalledListener();
    ~NEStalledListener();
    NEStalledListener(const NEStalledListener&) = delete;
    NEStalledListener& operator=(const NEStalledListener&) = delete;

    uint16_t Port() const { return m_port; }

    // Waits until that many connections have been served (answered and closed) or the time is up;
    // whether they were.
    bool WaitForRequests(size_t count, int timeoutMs) const;

private:
    int m_listener = -1;
    uint16_t m_port = 0;
};
