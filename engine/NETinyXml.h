// Reading a TinyXML document from a file through the platform's path function: TinyXML is handed
// an open file and never opens one itself.
#pragma once

#include <tinyxml.h>

enum class NEXmlTextLoad
{
    kLoaded,
    kMissing,   // the file cannot be opened: missing, unreadable or a folder
    kMalformed, // TinyXML cannot parse it, or it holds no element
};

// Loads the text form with TinyXML's default encoding. On failure the document carries TinyXML's
// error description, row and column ("Failed to open file" at 0:0 for a file that cannot be opened).
NEXmlTextLoad NELoadXmlText(TiXmlDocument& document, const char* fileName);
