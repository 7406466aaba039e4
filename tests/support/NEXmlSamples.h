// XML documents for the tests, fuzz seeds and benchmarks of the XML readers.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct NEXmlSample
{
    std::string name; // a file name without folder, ending in ".xml"
    std::string text;
};

// A varied set: declarations, comments, text and CDATA, entities and UTF-8, shared names,
// interleaved siblings, deep and wide trees, empty values, and a few random trees.
std::vector<NEXmlSample> NEXmlSampleDocuments();

// A mesh and material description of at least `bytes` bytes: root "mesh" with "engine"/"model",
// then "material" elements, each with a "shader" holding "param" elements (name, value of three
// floats) and "texture" elements (slot, file). Deterministic for a given size.
std::string NEXmlMeshDescription(size_t bytes);
