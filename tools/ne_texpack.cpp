// Packs a texture into the engine's texture container.
//
//   ne_texpack [--format argb|xrgb|rgb|dxt1|dxt5] [--mips] [--split N] input output
//   ne_texpack [--format ...] [--mips] [--split N] --cube px nx py ny pz nz output
//
// A DDS input is packed as it is; any other picture (PNG, TGA, BMP, JPG...) becomes a DDS image of the
// format first (A8R8G8B8 unless told otherwise), with its whole mip chain when asked. The container
// splits the image at N bytes (half of it by default). Textures are named with the extension "dds" and
// read from the file whose name ends in "ddc", so the output is usually called "Name.ddc".
#include "assets/NETextureContainer.h"
#include "platform/NEDDS.h"
#include "tools/NETextureTools.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{

int Usage()
{
    std::fprintf(stderr, "usage: ne_texpack [--format argb|xrgb|rgb|dxt1|dxt5] [--mips] [--split N] "
                         "(input | --cube px nx py ny pz nz) output\n");
    return 2;
}

int Fail(const std::string& text)
{
    std::fprintf(stderr, "ne_texpack: %s\n", text.c_str());
    return 1;
}

bool ReadWhole(const std::string& path, std::vector<uint8_t>* bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

bool IsDDS(const std::vector<uint8_t>& bytes)
{
    return bytes.size() >= 4 && std::memcmp(bytes.data(), "DDS ", 4) == 0;
}

} // namespace

int main(int argc, char** argv)
{
    D3DFORMAT format = D3DFMT_A8R8G8B8;
    bool mips = false;
    long long split = -1;
    std::vector<std::string> inputs;
    std::string output;
    bool cube = false;

    std::vector<std::string> args(argv + 1, argv + argc);
    for (size_t i = 0; i < args.size(); ++i)
    {
        const std::string& arg = args[i];
        if (arg == "--format" && i + 1 < args.size())
        {
            const std::string name = args[++i];
            const struct
            {
                const char* name;
                D3DFORMAT format;
            } kFormats[] = {{"argb", D3DFMT_A8R8G8B8},
                            {"xrgb", D3DFMT_X8R8G8B8},
                            {"rgb", D3DFMT_R8G8B8},
                            {"dxt1", D3DFMT_DXT1},
                            {"dxt5", D3DFMT_DXT5}};
            format = D3DFMT_UNKNOWN;
            for (const auto& known : kFormats)
                if (name == known.name) format = known.format;
            if (format == D3DFMT_UNKNOWN) return Usage();
        }
        else if (arg == "--mips")
            mips = true;
        else if (arg == "--split" && i + 1 < args.size())
        {
            char* end = nullptr;
            split = std::strtoll(args[++i].c_str(), &end, 10);
            if (*end || split < 0) return Usage();
        }
        else if (arg == "--cube")
            cube = true;
        else if (arg.rfind("--", 0) == 0)
            return Usage();
        else
            inputs.push_back(arg);
    }
    if (inputs.size() < 2) return Usage();
    output = inputs.back();
    inputs.pop_back();
    if (inputs.size() != (cube ? NEDDSImage::kCubeFaces : 1)) return Usage();

    std::vector<uint8_t> image;
    std::string error;
    if (!cube && ReadWhole(inputs[0], &image) && IsDDS(image))
    {
        NEDDSImage checked;
        if (!NEDDSRead(image.data(), image.size(), &checked))
            return Fail(inputs[0] + ": not a DDS image the engine can load");
    }
    else
    {
        std::vector<NEPicture> faces(inputs.size());
        for (size_t i = 0; i < inputs.size(); ++i)
            if (!NELoadPicture(inputs[i], &faces[i], &error)) return Fail(error);
        image = NEMakeDDS(faces, format, mips, &error);
        if (image.empty()) return Fail(error);
    }

    const size_t head =
        split >= 0 ? static_cast<size_t>(split) : (image.size() - NETextureContainer::kMagicBytes) / 2;
    const std::vector<uint8_t> container = NETextureContainer::Pack(image, head);
    if (container.empty()) return Fail("the split lies beyond the image");
    std::ofstream out(output, std::ios::binary);
    out.write(reinterpret_cast<const char*>(container.data()),
              static_cast<std::streamsize>(container.size()));
    out.close();
    if (!out) return Fail(output + ": cannot be written");
    return 0;
}
