// Linux entry: hands WinMain the command line as the original platform would, the arguments after
// the program name joined by blanks.
#include "engine/NEApplication.h"
#include "platform/NEPath.h"

#include <string>

int main(int argc, char** argv)
{
    NEPlatformSetModulePath(argc > 0 ? argv[0] : nullptr);
    std::string commandLine;
    for (int i = 1; i < argc; ++i)
    {
        if (i > 1) commandLine += ' ';
        commandLine += argv[i];
    }
    return WinMain(nullptr, nullptr, commandLine.data(), SW_SHOWDEFAULT);
}
