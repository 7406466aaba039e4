// Writes a binary mesh file, version 1 or 2, from a Wavefront OBJ file or as a sample grid.
#include "tools/NEMeshBuilder.h"
#include "tools/NEObjImport.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace
{

const char kUsage[] =
    "usage: ne_make_mesh [options] (INPUT.obj | --grid COLUMNSxROWS) OUTPUT.mesh\n"
    "  --version N          file version, 1 or 2 (default 2)\n"
    "  --declaration NAME   vertex declaration of every object (default \"default\")\n"
    "  --layout LETTERS     vertex layout: p position, n normal, t texture, g tangent, b binormal\n"
    "                       (default pnt; its size must be the declaration's vertex size)\n"
    "  --scale S            multiplies every position (default 1)\n"
    "  --label TEXT         the file's label (version 2)\n"
    "  --collision          one collision part per object, from its triangles (version 2)\n"
    "  --physics            one physics part per object, from its triangles (version 2)\n"
    "  --dummy NAME:X,Y,Z   a dummy at that position (version 2; may repeat)\n"
    "  --no-depth MATERIAL  that material's parts stay out of the depth pass (version 2; may repeat)\n"
    "  --grid CxR           a rippled grid of C x R cells in place of an OBJ input\n";

// Returns the exit code, so main can report and leave in one statement.
int Fail(const std::string& reason)
{
    std::fprintf(stderr, "ne_make_mesh: %s\n", reason.c_str());
    return 1;
}

// Splits at the first colon, so "door:1,2.5,-3" gives the name "door" and three coordinates. An
// empty name is refused. On failure the dummy may be partly filled, and the caller must drop it.
bool ParseDummy(const std::string& text, NEMeshFileDummyDesc* dummy)
{
    const size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0) return false;
    dummy->name = text.substr(0, colon);
    return std::sscanf(text.c_str() + colon + 1, "%f,%f,%f", &dummy->position[0], &dummy->position[1],
                       &dummy->position[2]) == 3;
}

} // namespace

// Reads the whole command line before touching a file, so options may stand before, between or
// after the file names. The mesh then comes from the OBJ text or the grid, gets its label, parts
// and dummies, and is saved last.
int main(int argc, char** argv)
{
    int version = 2;
    NEObjOptions obj;
    std::string label = "ne_make_mesh", grid;
    bool collision = false, physics = false;
    std::vector<NEMeshFileDummyDesc> dummies;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        // Advances i past the value, so the loop does not read it again as an option or a file.
        // Null when the command line ends first.
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const char* v = nullptr;
        if (arg == "--help" || arg == "-h")
        {
            std::fputs(kUsage, stdout);
            return 0;
        }
        else if (arg == "--collision")
            collision = true;
        else if (arg == "--physics")
            physics = true;
        else if (arg.rfind("--", 0) == 0)
        {
            // The options without a value must be tested above this point, since whatever else
            // starts with "--" consumes the next argument here, even an unknown option. The value
            // is taken as it stands, even if it starts with "--" itself.
            if (!(v = value())) return Fail(arg + " needs a value\n" + kUsage);
            if (arg == "--version")
                version = std::atoi(v);
            else if (arg == "--declaration")
                obj.declaration = v;
            else if (arg == "--layout")
                obj.layout = v;
            else if (arg == "--scale")
                obj.scale = static_cast<float>(std::atof(v));
            else if (arg == "--label")
                label = v;
            else if (arg == "--no-depth")
                obj.noDepthMaterials.push_back(v);
            else if (arg == "--grid")
                grid = v;
            else if (arg == "--dummy")
            {
                NEMeshFileDummyDesc dummy;
                if (!ParseDummy(v, &dummy)) return Fail("a dummy is NAME:X,Y,Z, not " + std::string(v));
                dummies.push_back(dummy);
            }
            else
                return Fail("unknown option " + arg + "\n" + kUsage);
        }
        else
            files.push_back(arg);
    }
    // A grid replaces the input file, which leaves only the output to name.
    if (files.size() != (grid.empty() ? 2u : 1u))
        return Fail(std::string("wrong number of files\n") + kUsage);

    NEMeshFileDesc mesh;
    std::string error;
    if (grid.empty())
    {
        // Binary mode hands the text to the importer with its line endings unchanged.
        std::ifstream input(files[0], std::ios::binary);
        if (!input) return Fail("cannot read " + files[0]);
        std::stringstream text;
        text << input.rdbuf();
        if (!NEImportObj(text.str(), obj, &mesh, &error)) return Fail(files[0] + ": " + error);
    }
    else
    {
        NEGridMeshOptions options;
        // Both numbers must parse before either is compared: "8x4" gives 8 columns and 4 rows,
        // while "8" yields one number and is refused.
        if (std::sscanf(grid.c_str(), "%dx%d", &options.columns, &options.rows) != 2 || options.columns < 1 ||
            options.rows < 1)
            return Fail("a grid is COLUMNSxROWS, not " + grid);
        options.declaration = obj.declaration;
        options.layout = obj.layout;
        mesh = NEMakeGridMesh(options);
        // NEMakeGridMesh has no error text to pass on; a mesh without objects is its sign of
        // failure.
        if (mesh.objects.empty())
            return Fail("the grid " + grid + " needs more than 65,536 vertices or a valid layout");
    }
    // Must follow both branches, because the grid branch assigns the whole mesh and would wipe a
    // label set earlier.
    mesh.label = label;
    // Runs once the objects are complete, as the parts are built from them. The index o is passed
    // along with its object, and with both options an object gets a separate part in each list.
    for (uint32_t o = 0; o < mesh.objects.size(); ++o)
    {
        if (collision) mesh.collisionParts.push_back(NEPartFromObject(mesh.objects[o], o));
        if (physics) mesh.physicsParts.push_back(NEPartFromObject(mesh.objects[o], o));
    }
    // Appended, so dummies already in the mesh stay and come first.
    mesh.dummies.insert(mesh.dummies.end(), dummies.begin(), dummies.end());

    // The output is the last name in both cases: files[1] after an OBJ input, files[0] with a
    // grid.
    const std::string& output = files.back();
    if (!NESaveMeshFile(mesh, version, output, &error)) return Fail(error);
    std::printf("%s: version %d, %zu objects, %u triangles, %zu materials\n", output.c_str(), version,
                mesh.objects.size(), mesh.faceCount, mesh.materials.size());
    return 0;
}
