// Wavefront OBJ text read into a mesh-file description: each "o" or "g" starts an object, "usemtl"
// names the material of the faces after it, polygons become triangle fans. Coordinates change from
// the right-handed OBJ convention to the engine's left-handed one (z negated, v flipped), which keeps
// outward faces in front.
#pragma once

#include "tools/NEMeshBuilder.h"

#include <string>

struct NEObjOptions
{
    std::string declaration = "default";
    std::string layout = "pnt";
    float scale = 1.0f;
    std::vector<std::string> noDepthMaterials; // their parts carry the depth flag
};

// False, with the reason and line number, for text it cannot read or geometry a mesh file cannot hold.
bool NEImportObj(const std::string& text, const NEObjOptions& options, NEMeshFileDesc* mesh,
                 std::string* error);
