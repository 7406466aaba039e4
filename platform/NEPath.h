// File names as the engine writes them ("Settings\Settings.xml") mapped onto the Linux file system.
// Every file the engine opens goes through NEPlatformPath: backslashes become slashes and, where
// the exact name does not exist, each component is matched without regard to case, as the
// original file system did.
#pragma once

#include <cstdio>
#include <string>

// The native path for an engine file name. Components that match nothing are kept as written,
// so a file about to be created gets its name as the caller gave it.
std::string NEPlatformPath(const std::string& name);

// fopen through NEPlatformPath.
FILE* NEPlatformFopen(const char* name, const char* mode);

bool NEPlatformFileExists(const std::string& name);
bool NEPlatformIsDirectory(const std::string& name);
// Whether the file opens for reading as it would on the file systems games come from, where a folder
// does not.
bool NEPlatformCanOpen(const std::string& name);

// Records the path the program was started by (main's argv[0]); GetModuleFileNameA answers it,
// made absolute, so a link named "ne" inside a game folder makes that folder the game's folder.
void NEPlatformSetModulePath(const char* argv0);
