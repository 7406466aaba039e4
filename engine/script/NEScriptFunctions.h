// The registration of the native script functions with the script host.
#pragma once

// The engine's NE* functions, registered as the last step of start-all.
void RegisterLuaFunctions();

// The four game-service functions (NGLeaderboardSend, NGMD5Encrypt, NGCrc32, NGCompileXML), which
// the shell registers after start-all.
void RegisterGameServiceFunctions();
