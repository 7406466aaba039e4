// Vertex declarations from "VertexDeclarations.xml": sizes, offsets, flags, the Direct3D elements,
// and what becomes of vars the layout cannot use.
#include "engine/NEXmlCompiler.h"
#include "tests/assets/mesh_test_fixture.h"

#include <algorithm>
#include <cstring>

namespace
{

using VertexDeclarationTest = MeshFolderTest;

// The fields of a D3DVERTEXELEMENT9 that differ between the tests, in that structure's order. The
// method is left out because ExpectElements requires the default one for each element.
struct Expected
{
    WORD stream;
    WORD offset;
    D3DDECLTYPE type;
    D3DDECLUSAGE usage;
    BYTE index;
};

// The Direct3D elements of a declaration without the end element, which is checked to close them.
void ExpectElements(const NEVertexDeclaration& declaration, const std::vector<Expected>& expected)
{
    // The ASSERT lines return from this helper only, so the calling test goes on after a failure.
    // They stand first because the code below dereferences the declaration and indexes the
    // elements by the expected count.
    ASSERT_TRUE(declaration.d3dDeclaration) << declaration.name;
    auto elements = NED3D9Test::DeclarationElements(declaration.d3dDeclaration.Get());
    ASSERT_EQ(elements.size(), expected.size() + 1) << declaration.name;
    const D3DVERTEXELEMENT9 end = D3DDECL_END();
    // The end marker is compared as raw bytes, so its stream, type and remaining fields must all
    // match D3DDECL_END.
    EXPECT_EQ(std::memcmp(&elements.back(), &end, sizeof end), 0);
    for (size_t i = 0; i < expected.size(); ++i)
    {
        SCOPED_TRACE(declaration.name + " element " + std::to_string(i));
        EXPECT_EQ(elements[i].Stream, expected[i].stream);
        EXPECT_EQ(elements[i].Offset, expected[i].offset);
        EXPECT_EQ(elements[i].Type, expected[i].type);
        EXPECT_EQ(elements[i].Method, D3DDECLMETHOD_DEFAULT);
        EXPECT_EQ(elements[i].Usage, expected[i].usage);
        EXPECT_EQ(elements[i].UsageIndex, expected[i].index);
    }
}

TEST_F(VertexDeclarationTest, SampleFileBuildsEveryDeclaration)
{
    LoadSampleDeclarations();
    // Stops the test before declarations are indexed by position; they are kept in the order in
    // which they were loaded.
    ASSERT_EQ(declarations.Count(), 5);
    const NEVertexDeclaration& def = *declarations[0];
    EXPECT_EQ(def.name, "default");
    // Position takes 12 bytes, normal 12 and texture 8, which makes 32; each element starts where
    // the one before it ended.
    EXPECT_EQ(def.vertexSize, 32);
    EXPECT_TRUE(def.hasNormal && def.hasTexture);
    EXPECT_FALSE(def.hasTangentSpace || def.hasTangent || def.hasBinormal || def.packTexture);
    EXPECT_FALSE(def.halfNormal || def.halfTexture);
    ExpectElements(def, {{0, 0, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0},
                         {0, 12, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_NORMAL, 0},
                         {0, 24, D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD, 0}});

    const NEVertexDeclaration& tangent = *declarations[1];
    EXPECT_EQ(tangent.vertexSize, 56);
    EXPECT_TRUE(tangent.hasTangentSpace && tangent.hasTangent && tangent.hasBinormal && tangent.packTexture);

    const NEVertexDeclaration& compact = *declarations[2];
    // Half precision stores the normal as four 16-bit floats (8 bytes) and the texture coordinate
    // as two (4 bytes): 12 + 8 + 4 = 24.
    EXPECT_EQ(compact.vertexSize, 24);
    EXPECT_TRUE(compact.halfNormal && compact.halfTexture);
    ExpectElements(compact, {{0, 0, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0},
                             {0, 12, D3DDECLTYPE_FLOAT16_4, D3DDECLUSAGE_NORMAL, 0},
                             {0, 20, D3DDECLTYPE_FLOAT16_2, D3DDECLUSAGE_TEXCOORD, 0}});

    // The render manager needs these two.
    const NEVertexDeclaration* depth = NEVertexDeclaration::Find(declarations, "depth");
    const NEVertexDeclaration* depthAnim = NEVertexDeclaration::Find(declarations, "depth_anim");
    ASSERT_TRUE(depth && depthAnim);
    EXPECT_EQ(depth->vertexSize, 12);
    // The size covers stream 0 alone. The second position lies in stream 1, where offsets start
    // again at 0, and has usage index 1 to keep it distinct from the first.
    EXPECT_EQ(depthAnim->vertexSize, 12);
    ExpectElements(*depthAnim, {{0, 0, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0},
                                {1, 0, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 1}});

    // The whole log is compared, so an extra line or a change in load order fails the test as
    // well.
    EXPECT_EQ(Log(),
              (std::vector<std::string>{"[MeshBank] Loaded vertex declaration [default][32 bytes]",
                                        "[MeshBank] Loaded vertex declaration [tangent][56 bytes]",
                                        "[MeshBank] Loaded vertex declaration [compact][24 bytes]",
                                        "[MeshBank] Loaded vertex declaration [depth][12 bytes]",
                                        "[MeshBank] Loaded vertex declaration [depth_anim][12 bytes]"}));
    EXPECT_EQ(NEVertexDeclaration::Find(declarations, "Default"), nullptr) << "names match byte for byte";
    // A name that is only the beginning of a stored one must not match either.
    EXPECT_EQ(NEVertexDeclaration::Find(declarations, "defaul"), nullptr);
}

TEST_F(VertexDeclarationTest, LayoutRules)
{
    // Each declaration tries one rule: offsets counted per stream, two texture coordinates told
    // apart by index, packing without a tangent, and a name that is already taken.
    dir.Write("Engine/Models/VertexDeclarations.xml", R"(<declarations>
        <declaration name="stream1">
            <var type="position"/><var type="texture" stream="1"/><var type="normal"/>
        </declaration>
        <declaration name="twouv">
            <var type="position"/><var type="texture" index="0"/><var type="texture" index="1"/>
        </declaration>
        <declaration name="packed" pack_texture="true">
            <var type="position" half="true"/><var type="texture"/>
        </declaration>
        <declaration name="twouv"><var type="position"/></declaration>
    </declarations>)");
    NEVertexDeclaration::LoadFile(kDeclarationsPath, device->Device(), &declarations);
    // Both declarations named "twouv" are kept, which makes four; the repeated name neither
    // replaces the first record nor stops the load.
    ASSERT_EQ(declarations.Count(), 4);

    // Position and normal give 12 + 12 = 24. The texture between them starts stream 1 at offset 0
    // and does not push the normal past offset 12, while the elements keep the order of the file.
    EXPECT_EQ(declarations[0]->vertexSize, 24) << "a stream-1 element does not count";
    ExpectElements(*declarations[0], {{0, 0, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0},
                                      {1, 0, D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD, 0},
                                      {0, 12, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_NORMAL, 0}});
    // Two texture coordinates of 8 bytes follow the position, at offsets 12 and 20, and end at 28.
    EXPECT_EQ(declarations[1]->vertexSize, 28);
    ExpectElements(*declarations[1], {{0, 0, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0},
                                      {0, 12, D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD, 0},
                                      {0, 20, D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD, 1}});
    // "half" is not read for a position; a pack without a tangent is still built.
    EXPECT_EQ(declarations[2]->vertexSize, 20);
    EXPECT_TRUE(declarations[2]->packTexture);
    EXPECT_TRUE(declarations[2]->d3dDeclaration);
    // Pointers are compared because the two records share their name, so a comparison of names
    // could not tell which one was found.
    EXPECT_EQ(NEVertexDeclaration::Find(declarations, "twouv"), declarations[1]) << "the first of two";

    // Looks for one line instead of comparing the whole log, since the order and wording of the
    // other lines are not the point here.
    const auto log = Log();
    EXPECT_NE(std::find(log.begin(), log.end(), "[MeshBank] Pack attribute found but no tangent in [packed]"),
              log.end());
}

TEST_F(VertexDeclarationTest, VarsThatCannotBeUsedAreLeftOut)
{
    // Four of the six vars are to be dropped: one without a type, one of an unknown type and two
    // on streams other than 0 and 1. The position and the last normal remain.
    dir.Write("Engine/Models/VertexDeclarations.xml", R"(<declarations>
        <declaration name="odd">
            <var/><var type="position"/><var type="colour"/><var type="texture" stream="2"/>
            <var type="normal" stream="-1"/><var type="normal" half="true"/>
        </declaration>
    </declarations>)");
    NEVertexDeclaration::LoadFile(kDeclarationsPath, device->Device(), &declarations);
    ASSERT_EQ(declarations.Count(), 1);
    // The end element follows the last element written, so the declaration stays whole and builds.
    EXPECT_EQ(declarations[0]->vertexSize, 20);
    // The only texture var was on stream 2, so a var that is dropped must not set its flag either.
    EXPECT_FALSE(declarations[0]->hasTexture);
    ExpectElements(*declarations[0], {{0, 0, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0},
                                      {0, 12, D3DDECLTYPE_FLOAT16_4, D3DDECLUSAGE_NORMAL, 0}});
    // Three lines for four dropped vars: the var without a type is passed over without a message.
    EXPECT_EQ(Log(), (std::vector<std::string>{"[MeshBank] Unknown vertex element type [colour] in [odd]",
                                               "[MeshBank] Stream 2 is not supported in [odd]",
                                               "[MeshBank] Stream -1 is not supported in [odd]",
                                               "[MeshBank] Loaded vertex declaration [odd][20 bytes]"}));
}

TEST_F(VertexDeclarationTest, FilesThatCannotBeRead)
{
    struct Case
    {
        const char* what;
        const char* text; // null: no file
    };
    // The missing file has to come first, because the folder is shared by the cases and a file
    // written by one stays there for the next.
    const Case cases[] = {
        {"missing", nullptr},
        {"wrong root", "<declaration name=\"x\"><var type=\"position\"/></declaration>"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Without this, the last log line could come from the case before, and a load that logged
        // nothing would pass.
        ClearLog();
        if (c.text) dir.Write("Engine/Models/VertexDeclarations.xml", c.text);
        NEVertexDeclaration::LoadFile(kDeclarationsPath, device->Device(), &declarations);
        EXPECT_EQ(declarations.Count(), 0);
        const auto log = Log();
        // Guards the call to back(), which must not be made on an empty log. Only the last line is
        // compared, since the XML reader may log its own error before it.
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.back(), "[MeshBank] Could not load [VertexDeclarations.xml]");
    }
}

TEST_F(VertexDeclarationTest, FailedBuildsAndNoDeviceKeepTheRecord)
{
    dir.Write("Engine/Models/VertexDeclarations.xml", R"(<declarations>
        <declaration name="twice"><var type="position"/><var type="normal"/><var type="normal"/></declaration>
    </declarations>)");
    NEVertexDeclaration::LoadFile(kDeclarationsPath, device->Device(), &declarations);
    ASSERT_EQ(declarations.Count(), 1);
    // The record survives the failed build: it can be found by name, has its size of 12 + 12 + 12
    // = 36 and is still logged as loaded. Code that draws with a record must therefore check
    // d3dDeclaration first.
    EXPECT_FALSE(declarations[0]->d3dDeclaration) << "the runtime refuses a usage twice";
    EXPECT_EQ(NEVertexDeclaration::Find(declarations, "twice"), declarations[0]);
    EXPECT_EQ(Log(), (std::vector<std::string>{"[MeshBank] Could not build vertex declaration [twice]",
                                               "[MeshBank] Loaded vertex declaration [twice][36 bytes]"}));

    ClearLog();
    // Emptied so that the single record counted below can only come from the second load.
    declarations.Clear();
    NEVertexDeclaration::LoadFile(kDeclarationsPath, nullptr, &declarations);
    ASSERT_EQ(declarations.Count(), 1);
    EXPECT_FALSE(declarations[0]->d3dDeclaration);
    // Without a device no build is tried, so the line about a failed build is absent, although the
    // same file produced it above.
    EXPECT_EQ(Log(), (std::vector<std::string>{"[MeshBank] Loaded vertex declaration [twice][36 bytes]"}));
}

TEST_F(VertexDeclarationTest, CompiledFormIsReadWhenPresent)
{
    dir.Write(
        "Engine/Models/VertexDeclarations.xml",
        R"(<declarations><declaration name="compiled"><var type="position"/></declaration></declarations>)");
    // The order matters: the file is compiled under one name, then its text is replaced by
    // another. If both forms held the same name, the result could not show which was read.
    ASSERT_FALSE(XmlCompiler(kDeclarationsPath).Failed());
    dir.Write(
        "Engine/Models/VertexDeclarations.xml",
        R"(<declarations><declaration name="text"><var type="position"/></declaration></declarations>)");
    NEVertexDeclaration::LoadFile(kDeclarationsPath, device->Device(), &declarations);
    ASSERT_EQ(declarations.Count(), 1);
    // The compiled form wins even though the text was written after it, so a text edited without
    // compiling it again has no effect on the load.
    EXPECT_EQ(declarations[0]->name, "compiled");
}

} // namespace
