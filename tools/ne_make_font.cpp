// Makes a bitmap font for the engine's GUI from the built-in stroke font.
//
//   ne_make_font [--scale N] page.png font.xml PageName.dds
//
// Writes the page picture (white strokes on transparent white; pack it with ne_texpack into
// "PageName.ddc" in the game's texture folder) and the font description naming the page texture.
#include "tools/NEPixelFont.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace
{

int Usage()
{
    std::fprintf(stderr, "usage: ne_make_font [--scale N] page.png font.xml PageName.dds\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    int scale = 1;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (arg == "--scale" && i + 1 < argc)
        {
            char* end = nullptr;
            scale = static_cast<int>(std::strtol(argv[++i], &end, 10));
            if (*end || scale < 1 || scale > 8) return Usage();
        }
        else if (arg.rfind("--", 0) == 0)
            return Usage();
        else
            files.push_back(arg);
    }
    if (files.size() != 3) return Usage();

    const NEPixelFont font = NEMakePixelFont(scale);
    std::string error;
    if (!NESavePicturePNG(files[0], font.page, &error))
    {
        std::fprintf(stderr, "ne_make_font: %s\n", error.c_str());
        return 1;
    }
    std::ofstream xml(files[1], std::ios::binary);
    xml << NEFontDescriptionXml(font, files[2]);
    xml.close();
    if (!xml)
    {
        std::fprintf(stderr, "ne_make_font: %s: cannot be written\n", files[1].c_str());
        return 1;
    }
    return 0;
}
