// A reference-counted TCP connection, usable as a stream through its reader and writer adapters.
#pragma once

#include "physics/base/io/hkStreamReader.h"
#include "physics/base/io/hkStreamWriter.h"

class hkSocket : public hkReferencedObject
{
public:
    // Starts the platform's socket system; called by the first socket's construction.
    typedef hkResult (*PlatformInitFunction)();
    typedef void (*PlatformQuitFunction)();

    enum : hkUint32
    {
        STARTUP_ERROR_ID = 0x321825f8u
    };
    enum
    {
        STARTUP_ERROR_LINE = 72
    };

    hkSocket();
    ~hkSocket() override = default;

    virtual hkBool isOk() const = 0;
    virtual void close() = 0;
    // Bytes received or sent, 0 when nothing moved.
    virtual int read(void* buffer, int nbytes) = 0;
    virtual int write(const void* buffer, int nbytes) = 0;
    virtual hkResult connect(const char* host, int port) = 0;
    virtual hkResult listen(int port) = 0;
    // Notification of socket events by window message: 1, not supported, unless a socket type offers it.
    virtual hkResult asyncSelect(void* /*window*/, hkUint32 /*message*/, int /*events*/)
    {
        return HK_FAILURE;
    }
    // A new connection on a listening socket, or null.
    virtual hkSocket* pollForNewClient() = 0;

    hkStreamReader& getReader() { return m_reader; }
    hkStreamWriter& getWriter() { return m_writer; }

    static PlatformInitFunction s_platformNetInit;
    static PlatformQuitFunction s_platformNetQuit;
    static bool s_platformNetInitialized;

    // Shuts the socket system down when it was started (the base system's quit).
    static void quitPlatformNet();

    static const char* const STARTUP_ERROR_TEXT;
    static const char* const SOURCE_FILE;

    // Reads until n bytes arrived or a read brings nothing. No marks, no seeking.
    class ReaderAdapter : public hkStreamReader
    {
    public:
        explicit ReaderAdapter(hkSocket* socket) : m_socket(socket) {}
        hkBool isOk() const override { return m_socket->isOk(); }
        int read(void* buffer, int nbytes) override;

    private:
        hkSocket* m_socket;
    };

    // Writes until n bytes went out or a write takes nothing. No seeking.
    class WriterAdapter : public hkStreamWriter
    {
    public:
        explicit WriterAdapter(hkSocket* socket) : m_socket(socket) {}
        hkBool isOk() const override { return m_socket->isOk(); }
        int write(const void* buffer, int nbytes) override;

    private:
        hkSocket* m_socket;
    };

private:
    ReaderAdapter m_reader;
    WriterAdapter m_writer;
};
