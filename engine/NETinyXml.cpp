/*
 * Loads a TinyXML document from a file opened here and sorts the outcome into loaded, missing or
 * malformed.
 */
#include "engine/NETinyXml.h"

#include "platform/NEPath.h"

#include <cstdio>

NEXmlTextLoad NELoadXmlText(TiXmlDocument& document, const char* fileName)
{
    // Content and error of an earlier load are dropped, so the document can be reused.
    document.Clear();
    document.ClearError();
    document.SetValue(fileName ? fileName : "");

    // A folder opens for reading on this system but has no size TinyXML could use.
    FILE* file = fileName && !NEPlatformIsDirectory(fileName) ? NEPlatformFopen(fileName, "rb") : nullptr;
    if (!file)
    {
        document.SetError(TiXmlBase::TIXML_ERROR_OPENING_FILE, nullptr, nullptr, TIXML_ENCODING_UNKNOWN);
        return NEXmlTextLoad::kMissing;
    }
    bool parsed = document.LoadFile(file, TIXML_DEFAULT_ENCODING);
    // TinyXML leaves a handle it was given open, so it is closed here whether or not parsing
    // succeeded.
    std::fclose(file);
    if (!parsed) return NEXmlTextLoad::kMalformed;
    // A file holding only comments or a declaration parses without error but has no root.
    if (!document.RootElement())
    {
        document.SetError(TiXmlBase::TIXML_ERROR_DOCUMENT_EMPTY, nullptr, nullptr, TIXML_ENCODING_UNKNOWN);
        return NEXmlTextLoad::kMalformed;
    }
    return NEXmlTextLoad::kLoaded;
}
