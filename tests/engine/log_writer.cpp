// Writes each argument as one log line, then one line of 5,000 characters, and says it is still alive.
#include "engine/NEDebugOutput.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    NEDebugOutput::GetInstance();
    for (int i = 1; i < argc; ++i) NEDebugOutput::Write("%s", argv[i]);
    NEDebugOutput::Write("%s", std::string(5000, 'x').c_str());
    NEDebugOutput::Write("alive after the long line");
    NEDebugOutput::DestroyInstance();
    std::puts("done");
    return 0;
}
