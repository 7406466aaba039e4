// Crates on fine physics meshes through the engine program (engine units, ten to a metre, the sample's
// gravity): crates of every size placed and dropped on flat grids of small cells rest at the height they
// rest at on a solid slab, without sinking, falling through or moving aside; a stack of wide crates
// stands on a fine grid; and a crate dropped flat lands where it fell, wherever its corners meet the grid.
#include "tests/engine/program_fixture.h"
#include "tools/NEMeshBuilder.h"

#include <array>
#include <cmath>
#include <map>
#include <sstream>

namespace
{

using namespace program_test;

// What the script logs for one body after the run: its place and how far its up axis leans.
struct Pose
{
    double x = 0.0, y = 0.0, z = 0.0;
    double tilt = 0.0; // radians
};

// One body the script adds: its model, where it starts, and what it is for.
struct Body
{
    std::string name;
    std::string model;
    double x, y, z;
};

class MeshContactsProgramTest : public GameProgramTest
{
protected:
    void SetUp() override
    {
        GameProgramTest::SetUp();
        game.Write("Engine/Models/VertexDeclarations.xml",
                   NEReadFile(std::string(NE_SAMPLE) + "/Engine/Models/VertexDeclarations.xml"));
        // The sample's settings: its gravity, renderer and paths.
        WriteSettings(NEReadFile(std::string(NE_SAMPLE) + "/Settings/Settings.xml"));
    }

    // Models/<name>.mesh and .xml: one object, its own physics part, and the physics element given.
    void WriteModel(const std::string& name, const std::vector<NEMeshVertex>& vertices,
                    const std::vector<uint32_t>& indices, const std::string& physics)
    {
        NEVertexLayout layout;
        NEVertexLayout::Parse("pnt", &layout, nullptr);
        NEMeshFileObjectDesc object;
        object.name = name;
        object.declaration = "default";
        NEMeshMaterialRun run;
        run.indices = indices;
        std::string error;
        ASSERT_TRUE(NEBuildObject(vertices, {run}, layout, &object, &error)) << error;
        NEMeshFileDesc mesh;
        mesh.label = name;
        mesh.materials = {"m0"};
        mesh.objects.push_back(object);
        mesh.physicsParts.push_back(NEPartFromObject(object, 0xFFFFFFFFu));
        NEFinishMesh(&mesh);
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(NEWriteMeshFile(mesh, 2, &bytes, &error)) << error;
        game.Write("Models/" + name + ".mesh", std::string(bytes.begin(), bytes.end()));
        game.Write("Models/" + name + ".xml",
                   "<mesh><engine><model filename=\"" + name +
                       ".mesh\"/><material name=\"m0\"><shader filename=\"Model\"/>"
                       "</material>" +
                       physics + "</engine></mesh>");
    }

    // A flat grid at y = 0 of cells of the given size over -half .. half in x and z, facing up, as a
    // physics mesh.
    void WriteGrid(const std::string& name, float cell, float half)
    {
        const int n = int(std::lround(2.0f * half / cell));
        std::vector<NEMeshVertex> vertices;
        for (int j = 0; j <= n; ++j)
            for (int i = 0; i <= n; ++i)
            {
                NEMeshVertex v;
                v.position = {-half + float(i) * cell, 0.0f, -half + float(j) * cell};
                v.normal = {0.0f, 1.0f, 0.0f};
                vertices.push_back(v);
            }
        std::vector<uint32_t> indices;
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i)
            {
                const uint32_t a = uint32_t(j * (n + 1) + i), b = a + 1, c = a + uint32_t(n + 1), d = c + 1;
                indices.insert(indices.end(), {a, b, c, b, d, c}); // both facing up
            }
        WriteModel(name, vertices, indices, "<physics shape=\"mesh\"/>");
    }

    // A closed block of the given half sizes around the origin, as a body of the shape given (a sphere's
    // radius is the largest half size; mass 0: fixed).
    void WriteBlock(const std::string& name, float hx, float hy, float hz, float mass,
                    const std::string& shape = "box")
    {
        std::vector<NEMeshVertex> vertices;
        std::vector<uint32_t> indices;
        const float h[3] = {hx, hy, hz};
        for (int axis = 0; axis < 3; ++axis)
            for (float side : {-1.0f, 1.0f})
            {
                const int u = (axis + 1) % 3, v = (axis + 2) % 3;
                const uint32_t first = uint32_t(vertices.size());
                for (float su : {-1.0f, 1.0f})
                    for (float sv : {-1.0f, 1.0f})
                    {
                        NEMeshVertex vertex;
                        float p[3] = {0.0f, 0.0f, 0.0f};
                        p[axis] = side * h[axis];
                        p[u] = su * h[u];
                        p[v] = sv * h[v];
                        vertex.position = {p[0], p[1], p[2]};
                        vertex.normal = {axis == 0 ? side : 0.0f, axis == 1 ? side : 0.0f,
                                         axis == 2 ? side : 0.0f};
                        vertices.push_back(vertex);
                    }
                indices.insert(indices.end(), {first, first + 1, first + 2, first + 1, first + 3, first + 2});
            }
        std::ostringstream physics;
        physics << "<physics mass=\"" << mass << "\" shape=\"" << shape << "\"/>";
        WriteModel(name, vertices, indices, physics.str());
    }

    // Lua: whether every body of ids has moved from its start (x, y, z first in each entry of starts);
    // the world runs from the frame in which they all have (the meshes may still be loading in the
    // first frames).
    static constexpr const char* kEveryBodyMoved =
        "local function everyBodyMoved(ids, starts)\n"
        "  for i, s in ipairs(starts) do\n"
        "    local x, y, z = NEObjectGetPosition(ids[i])\n"
        "    if math.abs(x - s[1]) + math.abs(y - s[2]) + math.abs(z - s[3]) < 1e-3 then return false end\n"
        "  end\n"
        "  return true\n"
        "end\n";

    // Runs the main script (kEveryBodyMoved is defined before it) at 60 frames a second on the program's
    // clock (however busy the machine: a loaded machine otherwise made each frame step the world more
    // often and the run fell ever further behind); answers the numbers of its log lines that start with
    // the word given, by the name that follows the word, one list per line.
    std::map<std::string, std::vector<std::vector<double>>> RunLogging(const std::string& script,
                                                                       const std::string& word)
    {
        game.Write(kNEMainScriptFile, kEveryBodyMoved + script);
        const RunResult run = Run({}, nullptr, {"NE_FRAME_RATE=60"});
        EXPECT_TRUE(run.exited);
        EXPECT_EQ(run.status, 0) << run.errors;
        std::map<std::string, std::vector<std::vector<double>>> logged;
        for (const std::string& line : run.log)
        {
            if (line.rfind(word + " ", 0) != 0) continue;
            std::istringstream values(line.substr(word.size() + 1));
            std::string name;
            values >> name;
            std::vector<double> numbers;
            for (double number; values >> number;) numbers.push_back(number);
            logged[name].push_back(numbers);
        }
        return logged;
    }

    // Runs a main script that adds the bodies (and fixed models at the places given), lets the world run
    // for the seconds given from the frame in which every body has moved (the meshes may still be loading
    // in the first frames), and logs every body's pose; answers the poses by name.
    std::map<std::string, Pose> RunBodies(const std::vector<Body>& fixed, const std::vector<Body>& bodies,
                                          double seconds)
    {
        std::ostringstream script;
        script << "local fixed = {\n";
        for (const Body& b : fixed)
            script << "  {'" << b.model << "', " << b.x << ", " << b.y << ", " << b.z << "},\n";
        script << "}\nlocal bodies = {\n";
        for (const Body& b : bodies)
            script << "  {'" << b.name << "', '" << b.model << "', " << b.x << ", " << b.y << ", " << b.z
                   << "},\n";
        script << "}\n"
                  "local ids, starts = {}, {}\n"
                  "for i, b in ipairs(bodies) do starts[i] = {b[3], b[4], b[5]} end\n"
                  "function init()\n"
                  "  for _, f in ipairs(fixed) do\n"
                  "    local id = NEModelAdd(f[1] .. '.xml') NEObjectSetPosition(id, f[2], f[3], f[4])\n"
                  "  end\n"
                  "  for i, b in ipairs(bodies) do\n"
                  "    ids[i] = NEModelAdd(b[2] .. '.xml') NEObjectSetPosition(ids[i], b[3], b[4], b[5])\n"
                  "  end\n"
                  "end\n"
                  "local first = nil\n"
                  "function update(t)\n"
                  "  if not first then\n"
                  "    if not everyBodyMoved(ids, starts) then return end\n"
                  "    first = t\n"
                  "  end\n"
                  "  if t - first < "
               << seconds
               << " then return end\n"
                  "  for i, b in ipairs(bodies) do\n"
                  "    local x, y, z = NEObjectGetPosition(ids[i])\n"
                  "    local _, uy = NEObjectGetUp(ids[i])\n"
                  "    NEDebugAdd(string.format('pose %s %.4f %.4f %.4f %.6f', b[1], x, y, z, uy))\n"
                  "  end\n"
                  "  NEEngineTerminate()\n"
                  "end\n";
        std::map<std::string, Pose> poses;
        for (const auto& [name, lines] : RunLogging(script.str(), "pose"))
        {
            const std::vector<double>& v = lines.back();
            if (v.size() != 4) continue;
            poses[name] = Pose{v[0], v[1], v[2], std::acos(std::min(1.0, std::fabs(v[3])))};
        }
        EXPECT_EQ(poses.size(), bodies.size());
        return poses;
    }
};

// Crates 10 to 60 units wide on grids of 1 to 5-unit cells, placed at rest and dropped from 10 units
// (lowest point), each on a grid of its own; the same crates on a solid slab give the height they rest
// at. At rest every crate is within 0.5 units of it and has moved aside by at most 1 unit.
TEST_F(MeshContactsProgramTest, CratesOfEverySizeRestOnFineGridsAtTheirHeight)
{
    const float sizes[] = {10.0f, 30.0f, 40.0f, 60.0f};
    const float cells[] = {1.0f, 2.0f, 3.0f, 5.0f};
    const float half = 45.0f, spacing = 100.0f;
    WriteBlock("slab", half, 5.0f, half, 0.0f);
    for (float size : sizes)
        WriteBlock("crate" + std::to_string(int(size)), 0.5f * size, 0.5f * size, 0.5f * size, 10.0f);
    std::vector<Body> fixed, bodies;
    for (size_t c = 0; c < std::size(cells); ++c) WriteGrid("grid" + std::to_string(c), cells[c], half);
    for (size_t s = 0; s < std::size(sizes); ++s)
    {
        const std::string crate = "crate" + std::to_string(int(sizes[s]));
        const double x = double(s) * spacing;
        // The slab's top at y = 0.
        fixed.push_back({"", "slab", x, -5.0, -spacing});
        bodies.push_back({"slab_" + crate, crate, x, 0.5 * sizes[s] + 0.01, -spacing});
        for (size_t c = 0; c < std::size(cells); ++c)
            for (int dropped = 0; dropped < 2; ++dropped)
            {
                const double z = double(2 * c + dropped) * spacing;
                fixed.push_back({"", "grid" + std::to_string(c), x, 0.0, z});
                bodies.push_back(
                    {crate + "_cell" + std::to_string(int(cells[c])) + (dropped ? "_dropped" : "_placed"),
                     crate, x + 0.3 * cells[c], 0.5 * sizes[s] + (dropped ? 10.0 : 0.01),
                     z + 0.2 * cells[c]});
            }
    }
    const std::map<std::string, Pose> poses = RunBodies(fixed, bodies, 4.0);
    for (size_t s = 0; s < std::size(sizes); ++s)
    {
        const std::string crate = "crate" + std::to_string(int(sizes[s]));
        const auto slab = poses.find("slab_" + crate);
        ASSERT_NE(slab, poses.end());
        for (size_t c = 0; c < std::size(cells); ++c)
            for (int dropped = 0; dropped < 2; ++dropped)
            {
                const std::string name =
                    crate + "_cell" + std::to_string(int(cells[c])) + (dropped ? "_dropped" : "_placed");
                const auto at = poses.find(name);
                ASSERT_NE(at, poses.end()) << name;
                const Body& start = bodies[1 + s * (1 + 2 * std::size(cells)) + 2 * c + dropped];
                EXPECT_NEAR(at->second.y, slab->second.y, 0.5) << name;
                EXPECT_LT(std::hypot(at->second.x - start.x, at->second.z - start.z), 1.0) << name;
            }
    }
}

} // namespace

// Five crates 40 units wide stacked on a grid of 2-unit cells stand: each ends within 1 unit of where it
// started and at the height of the stack on a solid slab.
TEST_F(MeshContactsProgramTest, AStackOfWideCratesStandsOnAFineGrid)
{
    WriteBlock("crate40", 20.0f, 20.0f, 20.0f, 10.0f);
    WriteBlock("slab", 45.0f, 5.0f, 45.0f, 0.0f);
    WriteGrid("grid", 2.0f, 45.0f);
    std::vector<Body> fixed{{"", "grid", 0.0, 0.0, 0.0}, {"", "slab", 200.0, -5.0, 0.0}};
    std::vector<Body> bodies;
    for (int level = 0; level < 5; ++level)
    {
        // A hair apart, so that each crate settles onto the one below.
        const double y = 20.0 + 40.2 * double(level);
        bodies.push_back({"grid" + std::to_string(level), "crate40", 0.6, y, 0.4});
        bodies.push_back({"slab" + std::to_string(level), "crate40", 200.6, y, 0.4});
    }
    const std::map<std::string, Pose> poses = RunBodies(fixed, bodies, 4.0);
    for (int level = 0; level < 5; ++level)
    {
        const Pose& onGrid = poses.at("grid" + std::to_string(level));
        const Pose& onSlab = poses.at("slab" + std::to_string(level));
        EXPECT_NEAR(onGrid.y, onSlab.y, 0.5) << level;
        EXPECT_LT(std::hypot(onGrid.x - 0.6, onGrid.z - 0.4), 1.0) << level;
        EXPECT_LT(onGrid.tilt, 0.01) << level;
    }
}

// A crate 10 units wide dropped flat from 10 units onto a grid of 2-unit cells at sixteen landing spots
// (its corners inside cells, over edges and over the grid's vertices) lands at most 1 unit from where it
// fell, flat.
TEST_F(MeshContactsProgramTest, AFlatDropLandsWhereItFellAtEverySpot)
{
    WriteBlock("crate10", 5.0f, 5.0f, 5.0f, 10.0f);
    WriteGrid("grid", 2.0f, 70.0f);
    std::vector<Body> fixed{{"", "grid", 0.0, 0.0, 0.0}};
    std::vector<Body> bodies;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            bodies.push_back({"spot" + std::to_string(4 * i + j), "crate10", -45.0 + 30.0 * i + 0.5 * i, 15.0,
                              -45.0 + 30.0 * j + 0.5 * j});
    const std::map<std::string, Pose> poses = RunBodies(fixed, bodies, 3.0);
    for (const Body& b : bodies)
    {
        const Pose& p = poses.at(b.name);
        EXPECT_LT(std::hypot(p.x - b.x, p.z - b.z), 1.0) << b.name;
        EXPECT_LT(p.tilt, 0.035) << b.name;
    }
}

// A crate 10 units wide sliding down ramps of 30 to 50 degrees made of a fine grid (cells of 2 and 5
// units) and, beside each, the same ramp made as a box: over 1.5 s it slides as far down the grid as down
// the box (within 10 %), keeps its heading (at most 5 degrees) and drifts sideways by at most 0.5 units.
TEST_F(MeshContactsProgramTest, ACrateSlidesDownAGridRampAsDownABoxRamp)
{
    WriteBlock("crate10", 5.0f, 5.0f, 5.0f, 10.0f);
    WriteBlock("slab", 45.0f, 5.0f, 45.0f, 0.0f);
    WriteGrid("grid2", 2.0f, 45.0f);
    WriteGrid("grid5", 5.0f, 45.0f);
    // Each ramp: its model, its pitch (degrees) and where it stands; the slab's top is its surface.
    struct Ramp
    {
        std::string name, model;
        double degrees, x;
    };
    std::vector<Ramp> ramps;
    for (double degrees : {30.0, 40.0, 50.0})
    {
        const double x = 120.0 * double(ramps.size() / 3);
        ramps.push_back({"box" + std::to_string(int(degrees)), "slab", degrees, x});
        ramps.push_back({"grid2_" + std::to_string(int(degrees)), "grid2", degrees, x + 400.0});
        ramps.push_back({"grid5_" + std::to_string(int(degrees)), "grid5", degrees, x + 800.0});
    }
    std::ostringstream script;
    script << "local ramps = {\n";
    for (const Ramp& r : ramps)
        script << "  {'" << r.name << "', '" << r.model << "', " << r.degrees << ", " << r.x << "},\n";
    script
        << "}\n"
           "local crates, starts, first = {}, {}, nil\n"
           "function init()\n"
           "  for i, r in ipairs(ramps) do\n"
           "    local id = NEModelAdd(r[2] .. '.xml')\n"
           "    local pitch = math.rad(r[3])\n"
           "    NEObjectSetRotation(id, pitch, 0, 0)\n"
           "    local ux, uy, uz = NEObjectGetUp(id)\n"
           "    local fx, fy, fz = NEObjectGetForward(id)\n"
           "    if fy > 0 then fx, fy, fz = -fx, -fy, -fz end -- down the ramp\n"
           "    local sink = r[2] == 'slab' and 5 or 0 -- the slab's top on the ramp's surface\n"
           "    local cx, cy, cz = r[4], 100, 0\n"
           "    NEObjectSetPosition(id, cx - ux * sink, cy - uy * sink, cz - uz * sink)\n"
           "    local c = NEModelAdd('crate10.xml')\n"
           "    NEObjectSetRotation(c, pitch, 0, 0)\n"
           "    NEObjectSetPosition(c, cx - 30 * fx + 5.01 * ux, cy - 30 * fy + 5.01 * uy, cz - 30 * fz + "
           "5.01 * uz)\n"
           "    crates[i] = c\n"
           "    local rx, ry, rz = NEObjectGetRight(id)\n"
           "    starts[i] = {cx - 30 * fx + 5.01 * ux, cy - 30 * fy + 5.01 * uy, cz - 30 * fz + 5.01 * uz,\n"
           "                 fx, fy, fz, rx, ry, rz}\n"
           "  end\n"
           "end\n"
           "function update(t)\n"
           "  if not first then\n"
           "    if not everyBodyMoved(crates, starts) then return end\n"
           "    first = t\n"
           "  end\n"
           "  if t - first < 1.5 then return end\n"
           "  for i, r in ipairs(ramps) do\n"
           "    local s = starts[i]\n"
           "    local x, y, z = NEObjectGetPosition(crates[i])\n"
           "    local dx, dy, dz = x - s[1], y - s[2], z - s[3]\n"
           "    local down = dx * s[4] + dy * s[5] + dz * s[6]\n"
           "    local aside = dx * s[7] + dy * s[8] + dz * s[9]\n"
           "    local fx, fy, fz = NEObjectGetForward(crates[i])\n"
           "    local heading = math.acos(math.min(1, math.abs(fx * s[4] + fy * s[5] + fz * s[6])))\n"
           "    NEDebugAdd(string.format('slide %s %.4f %.4f %.6f', r[1], down,\n"
           "                             math.abs(aside), heading))\n"
           "  end\n"
           "  NEEngineTerminate()\n"
           "end\n";
    struct Slide
    {
        double down = 0.0, aside = 0.0, heading = 0.0;
    };
    std::map<std::string, Slide> slides;
    for (const auto& [name, lines] : RunLogging(script.str(), "slide"))
        if (lines.back().size() == 3) slides[name] = Slide{lines.back()[0], lines.back()[1], lines.back()[2]};
    ASSERT_EQ(slides.size(), ramps.size());
    for (const Ramp& r : ramps)
    {
        const Slide& s = slides.at(r.name);
        const Slide& box = slides.at("box" + std::to_string(int(r.degrees)));
        EXPECT_GT(box.down, 3.0) << r.name;
        EXPECT_NEAR(s.down, box.down, 0.1 * box.down) << r.name;
        EXPECT_LT(s.aside, 0.5) << r.name;
        EXPECT_LT(s.heading, 5.0 * 3.14159265358979 / 180.0) << r.name;
    }
}

// A ball 10 units wide pushed at 5 units/s on grids of 2, 10 and 40-unit cells and on a solid slab: once it
// rolls (1 s after the push), over the next 3.5 s it keeps its speed within 5 % of what it keeps on the
// slab and veers from its line by at most 0.2 units.
TEST_F(MeshContactsProgramTest, ABallRollsOnAGridAsOnASlab)
{
    WriteBlock("ball", 5.0f, 5.0f, 5.0f, 1.0f, "sphere");
    WriteBlock("slab", 45.0f, 5.0f, 45.0f, 0.0f);
    const float cells[] = {2.0f, 10.0f, 40.0f};
    std::vector<std::string> floors{"slab"};
    for (float cell : cells)
    {
        floors.push_back("grid" + std::to_string(int(cell)));
        WriteGrid(floors.back(), cell, 40.0f);
    }
    std::ostringstream script;
    script << "local floors = {";
    for (const std::string& f : floors) script << "'" << f << "', ";
    script << "}\n"
              "local balls, starts, first, pushed, marks = {}, {}, nil, nil, {1.0, 1.1, 4.5, 4.6}\n"
              "function init()\n"
              "  for i, f in ipairs(floors) do\n"
              "    local id = NEModelAdd(f .. '.xml')\n"
              "    local x = 100 * i\n"
              "    NEObjectSetPosition(id, x, f == 'slab' and -5 or 0, 0)\n"
              "    -- Just above the floor, with a corner of a cell under it.\n"
              "    balls[i] = NEModelAdd('ball.xml')\n"
              "    NEObjectSetPosition(balls[i], x - 20.3, 5.01, 0.7)\n"
              "    starts[i] = {x - 20.3, 5.01, 0.7}\n"
              "  end\n"
              "end\n"
              "function update(t)\n"
              "  if not first then\n"
              "    if not everyBodyMoved(balls, starts) then return end\n"
              "    first = t\n"
              "  end\n"
              "  if not pushed then\n"
              "    if t - first < 0.5 then return end\n"
              "    for i = 1, #balls do NEPhysicsPush(balls[i], 0.5, 0, 0) end -- m/s: 5 units/s\n"
              "    pushed = t\n"
              "    return\n"
              "  end\n"
              "  if #marks == 0 then NEEngineTerminate() return end\n"
              "  if t - pushed < marks[1] then return end\n"
              "  table.remove(marks, 1)\n"
              "  for i, f in ipairs(floors) do\n"
              "    local x, y, z = NEObjectGetPosition(balls[i])\n"
              "    NEDebugAdd(string.format('roll %s %.6f %.5f %.5f', f, t - pushed, x - 100 * i, z))\n"
              "  end\n"
              "end\n";
    // Per floor, the samples in time: the time from the push, x along the push and z across it.
    const std::map<std::string, std::vector<std::vector<double>>> samples = RunLogging(script.str(), "roll");
    ASSERT_EQ(samples.size(), floors.size());
    auto speeds = [&](const std::string& floor)
    {
        const auto& s = samples.at(floor);
        EXPECT_EQ(s.size(), 4u) << floor;
        for (const std::vector<double>& sample : s)
            if (sample.size() != 3) return std::array<double, 2>{0.0, 0.0};
        if (s.size() != 4) return std::array<double, 2>{0.0, 0.0};
        return std::array<double, 2>{(s[1][1] - s[0][1]) / (s[1][0] - s[0][0]),
                                     (s[3][1] - s[2][1]) / (s[3][0] - s[2][0])};
    };
    const std::array<double, 2> slab = speeds("slab");
    // Rolling: 5/7 of the push, less what the slab's contact and damping take.
    ASSERT_NEAR(slab[0], 5.0 * 5.0 / 7.0, 0.3);
    for (const std::string& floor : floors)
    {
        const std::array<double, 2> grid = speeds(floor);
        EXPECT_NEAR(grid[1], slab[1], 0.05 * slab[1]) << floor;
        const auto& s = samples.at(floor);
        for (const auto& sample : s) EXPECT_LT(std::fabs(sample[2] - 0.7), 0.2) << floor << " " << sample[0];
    }
}
