// hkSocket over BSD sockets.
#pragma once

#include "physics/base/socket/hkSocket.h"

class hkBsdSocket : public hkSocket
{
public:
    enum
    {
        INVALID_SOCKET = -1,
        LISTEN_BACKLOG = 2,
        HOST_NAME_BUFFER = 256
    };

    // INVALID_SOCKET opens a new stream socket at once; any other handle is taken over.
    explicit hkBsdSocket(int handle = INVALID_SOCKET);
    ~hkBsdSocket() override;

    // A new socket from the thread memory.
    static hkSocket* create() { return new hkBsdSocket(); }

    hkBool isOk() const override { return m_socket != INVALID_SOCKET; }
    void close() override;
    // One receive or send. A failure other than "would block" closes the socket.
    int read(void* buffer, int nbytes) override;
    int write(const void* buffer, int nbytes) override;
    // A dotted address is used as it is; any other text is looked up by name (and a failed lookup opens
    // no socket).
    hkResult connect(const char* host, int port) override;
    hkResult listen(int port) override;
    // Always 1 (not supported), and the socket is left as it was: the notification is a message posted to
    // a window when the socket becomes readable, writable, connected or closed, and this platform's
    // windows get no socket messages (its window lives in the engine, out of this library's reach). Poll
    // instead: pollForNewClient, or a non-blocking read that answers 0 while nothing has arrived.
    hkResult asyncSelect(void* window, hkUint32 message, int events) override;
    hkSocket* pollForNewClient() override;

    // Non-blocking sockets answer 0 from a read or write that would block, and stay open.
    hkResult setBlocking(bool blocking);
    int getHandle() const { return m_socket; }
    // The port the socket is bound to (listening on port 0 lets the system choose), -1 without one.
    int getLocalPort() const;

    // The socket system's start and shut-down on this platform.
    static hkResult platformInit();
    static void platformQuit();

private:
    // Closes an open handle and opens a new stream socket.
    hkResult createSocket();

    int m_socket;
};
