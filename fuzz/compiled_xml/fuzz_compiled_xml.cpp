// The compiled XML reader on arbitrary bytes: a file it accepts must answer every lookup without
// reading outside its tables.
#include "engine/NECompiledXml.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CompiledXml reader;
    if (!reader.LoadFromMemory(data, size)) return 0;

    // A few names per element keep each input fast; the element's own name and its attributes'
    // names are the ones that match.
    const int names = std::min(reader.StringCount(), 6);
    for (int element = 0; element < reader.ElementCount(); ++element)
    {
        for (int s = -1; s < names; ++s)
        {
            const std::string& name = reader.GetString(s < 0 ? reader.GetElement(element).name : s);
            reader.HasAttribute(element, name.c_str());
            reader.GetAttribute(element, name.c_str());
            int count = reader.CountChildren(element, name.c_str());
            for (int child = reader.FirstChild(element, name.c_str()); child >= 0;
                 child = reader.NextSibling(child, name.c_str()))
                --count;
            if (count != 0) __builtin_trap(); // iteration and count disagree
        }
    }
    reader.FindString("");
    return 0;
}
