#include "engine/script/NEScriptFunctions.h"

void RegisterLuaFunctions()
{
    // The table of NE* functions comes with the script functions of each family.
}

void RegisterGameServiceFunctions()
{
    // The NG* functions come with the game-service script functions.
}
