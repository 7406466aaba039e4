// The physics libraries depend downward only: base <- collide <- dispatch <- constraint <- dynamics. A
// header of a higher library included from a lower one (or anything of the engine, the renderer, the
// assets or the platform included from the physics) would tie the layers into a circle.
#include "tests/support/NESourceTree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
const char* const kLayers[] = {"base", "collide", "dispatch", "constraint", "dynamics"};
const int kNumLayers = int(sizeof(kLayers) / sizeof(kLayers[0]));

int layerOf(const std::string& name)
{
    for (int i = 0; i < kNumLayers; ++i)
        if (name == kLayers[i]) return i;
    return -1;
}

TEST(hkLibraryLayers, EachLibraryIncludesOnlyItselfAndTheLibrariesBelow)
{
    int numIncludes = 0;
    std::vector<std::string> wrong;
    for (int layer = 0; layer < kNumLayers; ++layer)
    {
        for (const NESourceFile& file : NEReadSources(std::string("physics/") + kLayers[layer]))
        {
            for (const NEInclude& include : NEQuotedIncludes(file.text))
            {
                ++numIncludes;
                const size_t slash = include.path.find('/');
                const size_t next = slash == std::string::npos ? slash : include.path.find('/', slash + 1);
                const std::string top = include.path.substr(0, slash);
                const std::string library =
                    slash == std::string::npos ? "" : include.path.substr(slash + 1, next - slash - 1);
                const int included = top == "physics" ? layerOf(library) : -1;
                if (included >= 0 && included <= layer) continue;
                wrong.push_back(file.path + ":" + std::to_string(NELineOf(file.text, include.position)) +
                                " includes " + include.path);
            }
        }
    }
    EXPECT_GT(numIncludes, 1000) << "the sources were not found under " << NE_SOURCE_ROOT;
    EXPECT_TRUE(wrong.empty()) << ::testing::PrintToString(wrong);
}

} // namespace
