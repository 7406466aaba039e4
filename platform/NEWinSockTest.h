// Controls of the WinSock stand-in for tests.
#pragma once

namespace NEPlatformTest
{

// Every send moves at most this many bytes (0 = no cap), as a loaded network may, so that tests
// can show a caller completing a partial send.
void LimitSocketSend(int bytesPerCall);

// The number of WSAStartup calls not yet matched by WSACleanup.
int WinSockStartCount();

} // namespace NEPlatformTest
