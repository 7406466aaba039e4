/*
 * Starts the platform's socket system when the first socket is constructed and turns single,
 * possibly partial transfers into full stream reads and writes. The started flag is static, so one
 * start serves all sockets until quitPlatformNet clears it; a socket constructed after that starts
 * the system again. The adapters call back into the socket's virtual read and write.
 */
#include "physics/base/socket/hkSocket.h"

#include "physics/base/error/hkMessageHook.h"
#include "physics/base/socket/hkBsdSocket.h"

const char* const hkSocket::STARTUP_ERROR_TEXT = "(Windows)WSAStartup failed with error!";
const char* const hkSocket::SOURCE_FILE = ".\\System\\Io\\Socket\\Bsd\\hkBsdSocket.cpp";

hkSocket::PlatformInitFunction hkSocket::s_platformNetInit = &hkBsdSocket::platformInit;
hkSocket::PlatformQuitFunction hkSocket::s_platformNetQuit = &hkBsdSocket::platformQuit;
bool hkSocket::s_platformNetInitialized = false;

hkSocket::hkSocket() : m_reader(this), m_writer(this)
{
    if (s_platformNetInitialized || !s_platformNetInit) return;
    // A failed start leaves the flag clear, so that the next socket tries again.
    if (s_platformNetInit() == HK_SUCCESS)
        s_platformNetInitialized = true;
    else
        hkMessageHook::send(hkMessageHook::MESSAGE_ERROR, STARTUP_ERROR_ID, STARTUP_ERROR_TEXT, SOURCE_FILE,
                            STARTUP_ERROR_LINE);
}

void hkSocket::quitPlatformNet()
{
    if (!s_platformNetInitialized) return;
    if (s_platformNetQuit) s_platformNetQuit();
    s_platformNetInitialized = false;
}

int hkSocket::ReaderAdapter::read(void* buffer, int nbytes)
{
    char* out = static_cast<char*>(buffer);
    int total = 0;
    while (total < nbytes)
    {
        // If 10 bytes are wanted and 4 arrive, the next call asks for 6 at out + 4.
        int n = m_socket->read(out + total, nbytes - total);
        if (n <= 0) break;
        total += n;
    }
    return total;
}

int hkSocket::WriterAdapter::write(const void* buffer, int nbytes)
{
    const char* in = static_cast<const char*>(buffer);
    int total = 0;
    while (total < nbytes)
    {
        int n = m_socket->write(in + total, nbytes - total);
        // A result of 0 or less ends the loop, and the caller gets the count so far.
        if (n <= 0) break;
        total += n;
    }
    return total;
}
