// Support-vertex and ray-cast calls per second of the sphere, box and convex-vertices shapes (16 and 64
// points), each as a ratio to a plain scalar loop over the same points (or planes) in the same run.
#include "bench/support/hkBenchRatio.h"
#include "physics/collide/shape/hkpBoxShape.h"
#include "physics/collide/shape/hkpConvexVerticesShape.h"
#include "physics/collide/shape/hkpSphereShape.h"
#include "tests/support/hkTestMemory.h"
#include "tests/support/physics/collide/hkpTestRandom.h"
#include "tests/support/physics/collide/hkpTestShapes.h"

#include <memory>
#include <vector>

namespace
{

// Both the number of directions and rays kept in the scene and the number of calls in one
// benchmark iteration. The item counts multiply by it, so the reported rate is per call and not
// per batch.
const int kBatch = 1024;

struct Scalar3
{
    float x, y, z;
};

// The shapes and their plain data, made once.
struct Scene
{
    // Members initialise in declaration order: the allocator has to exist before m_threadMemory
    // takes its address, and both are in place before the constructor body creates the shapes.
    hkMallocMemory m_memory;
    hkScopedThreadMemory m_threadMemory{&m_memory};
    std::vector<hkVector4> m_directions;
    std::vector<hkpShapeRayCastInput> m_rays;

    hkpSphereShape* m_sphere;
    hkpBoxShape* m_box;
    hkpConvexVerticesShape* m_vertices[2]; // 16 and 64 points
    // Indexed by the benchmark argument, as m_planes is; m_vertices is indexed by that argument
    // minus 2.
    std::vector<Scalar3> m_points[4];      // sphere, box corners, 16, 64
    std::vector<hkVector4> m_planes[4];    // box faces, polytope planes

    Scene()
    {
        // The directions, the rays and the polytopes all draw from this one generator, so adding
        // or reordering draws in the loop below changes the inputs that come after it.
        hkpTestRandom random(7);
        for (int i = 0; i < kBatch; ++i)
        {
            m_directions.push_back(random.unitVector());
            hkpShapeRayCastInput ray;
            ray.m_from = random.vector(-4.0f, 4.0f);
            ray.m_to = random.vector(-4.0f, 4.0f);
            m_rays.push_back(ray);
        }
        m_sphere = new hkpSphereShape(1.0f);
        m_box = new hkpBoxShape(hkVector4(1.0f, 1.5f, 0.5f), 0.0f);
        // The sphere's only point is its centre, so its scalar support loop is a single dot
        // product per direction.
        m_points[0] = {{0.0f, 0.0f, 0.0f}};
        // Each of the three low bits of i picks the sign of one axis, which yields all eight
        // corners. For i = 5 (binary 101) the corner is (-1, 1.5, -0.5). The extents must match
        // those given to m_box and those in the scalar ray cast.
        for (int i = 0; i < 8; ++i)
            m_points[1].push_back({(i & 1) ? -1.0f : 1.0f, (i & 2) ? -1.5f : 1.5f, (i & 4) ? -0.5f : 0.5f});
        const int counts[2] = {16, 64};
        for (int k = 0; k < 2; ++k)
        {
            // A polytope with about the wanted number of vertices (its planes serve the ray casts).
            hkpConvexVerticesShape* shape = nullptr;
            // Raises the extra argument until a polytope has at least the wanted number of
            // vertices. Rejected candidates are released at once; the accepted one leaves the loop
            // still holding its reference.
            for (int extra = 0; extra < 200; ++extra)
            {
                hkpConvexVerticesShape* candidate = hkpTestShapes::randomPolytope(random, extra, 2.0f);
                if (candidate->getNumVertices() >= counts[k])
                {
                    shape = candidate;
                    break;
                }
                candidate->removeReference();
            }
            // Keep exactly the wanted number of points for the support queries.
            hkArray<hkVector4> all;
            shape->getOriginalVertices(all);
            // The accepted polytope may have more vertices than wanted, so only the first 16 or 64
            // are kept.
            std::vector<hkVector4> chosen(all.begin(), all.begin() + counts[k]);
            hkStridedVertices strided;
            // The input is described as floats with a stride in bytes: it starts at the first
            // component of the first vector, and each step of sizeof(hkVector4) skips the fourth
            // component.
            strided.m_vertices = &chosen[0](0);
            strided.m_numVertices = counts[k];
            strided.m_striding = int(sizeof(hkVector4));
            // The support points are the reduced set, but the planes are those of the whole
            // polytope. The scalar ray cast gets the same planes, so both sides of that ratio are
            // given the same plane set.
            m_vertices[k] = new hkpConvexVerticesShape(strided, shape->getPlaneEquations(), 0.0f);
            for (const hkVector4& p : chosen) m_points[2 + k].push_back({p(0), p(1), p(2)});
            for (const hkVector4& p : shape->getPlaneEquations()) m_planes[2 + k].push_back(p);
            // Released only after the points and planes have been copied into m_points and
            // m_planes.
            shape->removeReference();
        }
    }
};

Scene& scene()
{
    // Built on the first call and shared by every benchmark afterwards. The benchmarks call
    // scene() before their timed loop, so the construction does not count towards the measured
    // time.
    static Scene s;
    return s;
}

// Maps a benchmark argument to its shape. Valid arguments are 0 to 3: the default case subtracts
// 2, so 2 and 3 select the 16-point and 64-point entries. The caller gets a borrowed pointer and
// must not release it.
const hkpConvexShape* shapeOf(int which)
{
    Scene& s = scene();
    switch (which)
    {
        case 0:
            return s.m_sphere;
        case 1:
            return s.m_box;
        default:
            return s.m_vertices[which - 2];
    }
}

void BM_Support(benchmark::State& state)
{
    const hkpConvexShape* shape = shapeOf(int(state.range(0)));
    const std::vector<hkVector4>& dirs = scene().m_directions;
    for (auto _ : state)
    {
        for (int i = 0; i < kBatch; ++i)
        {
            hkpCdVertex v;
            shape->getSupportingVertex(dirs[size_t(i)], v);
            // Makes the result count as used, so that the compiler can't drop the query.
            benchmark::DoNotOptimize(v);
        }
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

// The reference for BM_Support: a linear scan for the point with the largest dot product, over the
// same directions in the same order. It yields an index where the shape fills a hkpCdVertex.
void BM_SupportScalar(benchmark::State& state)
{
    const std::vector<Scalar3>& points = scene().m_points[state.range(0)];
    const std::vector<hkVector4>& dirs = scene().m_directions;
    for (auto _ : state)
    {
        for (int i = 0; i < kBatch; ++i)
        {
            const float dx = dirs[size_t(i)](0), dy = dirs[size_t(i)](1), dz = dirs[size_t(i)](2);
            // Starts near the lowest finite float, so the first point's dot product replaces it.
            // The strict comparison below keeps the earliest point on a tie.
            float best = -3.40282e38f;
            int bestIndex = 0;
            for (size_t p = 0; p < points.size(); ++p)
            {
                const float d = points[p].x * dx + points[p].y * dy + points[p].z * dz;
                if (d > best)
                {
                    best = d;
                    bestIndex = int(p);
                }
            }
            benchmark::DoNotOptimize(bestIndex);
        }
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_RayCast(benchmark::State& state)
{
    const hkpConvexShape* shape = shapeOf(int(state.range(0)));
    const std::vector<hkpShapeRayCastInput>& rays = scene().m_rays;
    for (auto _ : state)
    {
        for (int i = 0; i < kBatch; ++i)
        {
            hkpShapeRayCastOutput out;
            benchmark::DoNotOptimize(shape->castRay(rays[size_t(i)], out));
        }
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

// Plain scalar casts: the quadratic for the sphere, slabs for the box, plane clipping for the polytopes.
void BM_RayCastScalar(benchmark::State& state)
{
    const int which = int(state.range(0));
    const std::vector<hkpShapeRayCastInput>& rays = scene().m_rays;
    const std::vector<hkVector4>& planes = scene().m_planes[which];
    for (auto _ : state)
    {
        for (int i = 0; i < kBatch; ++i)
        {
            const hkpShapeRayCastInput& r = rays[size_t(i)];
            const float f[3] = {r.m_from(0), r.m_from(1), r.m_from(2)};
            const float d[3] = {r.m_to(0) - f[0], r.m_to(1) - f[1], r.m_to(2) - f[2]};
            // Stays at -1 when the ray misses; otherwise it becomes the fraction of the way from
            // m_from to m_to.
            float t = -1.0f;
            if (which == 0)
            {
                // Solves |f + t d| = 1 for the unit sphere. Here b is half the usual linear
                // coefficient, so the factors 4 and 2 drop out. From (-2,0,0) to (2,0,0): a = 16,
                // b = -8, c = 3, disc = 16, so t = (8 - 4) / 16 = 0.25, which is the point x = -1.
                const float a = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
                const float b = d[0] * f[0] + d[1] * f[1] + d[2] * f[2];
                const float c = f[0] * f[0] + f[1] * f[1] + f[2] * f[2] - 1.0f;
                const float disc = b * b - a * c;
                // A ray that does not head towards the centre has b >= 0 and is skipped; the
                // smaller root is the entry point.
                if (b < 0.0f && disc > 0.0f) t = (-b - std::sqrt(disc)) / a;
            }
            else if (which == 1)
            {
                const float e[3] = {1.0f, 1.5f, 0.5f};
                float lo = 0.0f, hi = 1.0f;
                for (int k = 0; k < 3 && lo <= hi; ++k)
                {
                    // The fractions at which the ray crosses the two faces of this axis. With f =
                    // -3, d = 4 and e = 1 they are 0.5 and 1. A negative d gives them in reverse
                    // order, hence the swap.
                    float t0 = (-e[k] - f[k]) / d[k], t1 = (e[k] - f[k]) / d[k];
                    if (t0 > t1) std::swap(t0, t1);
                    lo = std::max(lo, t0);
                    hi = std::min(hi, t1);
                }
                // The overlap of the three slabs is what lies inside the box, so its lower end is
                // the entry. A ray starting inside keeps lo at 0.
                if (lo <= hi) t = lo;
            }
            else
            {
                float lo = 0.0f, hi = 1.0f;
                for (size_t k = 0; k < planes.size() && lo <= hi; ++k)
                {
                    const hkVector4& p = planes[k];
                    // Signed plane values at the start (a) and at the end (b) of the ray, positive
                    // meaning outside. Both outside is a miss, and hi = -1 also ends the loop.
                    // Start outside raises lo, end outside lowers hi. With a = 1 and b = -3 the
                    // crossing is at 1 / 4 = 0.25.
                    const float a = p(0) * f[0] + p(1) * f[1] + p(2) * f[2] + p(3);
                    const float b = p(0) * (f[0] + d[0]) + p(1) * (f[1] + d[1]) + p(2) * (f[2] + d[2]) + p(3);
                    if (a >= 0.0f && b >= 0.0f)
                        hi = -1.0f;
                    else if (a >= 0.0f)
                        lo = std::max(lo, a / (a - b));
                    else if (b >= 0.0f)
                        hi = std::min(hi, a / (a - b));
                }
                if (lo <= hi) t = lo;
            }
            benchmark::DoNotOptimize(t);
        }
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

// 0 sphere, 1 box, 2 convex vertices of 16 points, 3 of 64.
BENCHMARK(BM_Support)->DenseRange(0, 3);
// The range includes both ends, and its arguments have to match those of the shape benchmark,
// since printRatios pairs runs with equal arguments.
BENCHMARK(BM_SupportScalar)->DenseRange(0, 3);
BENCHMARK(BM_RayCast)->DenseRange(0, 3);
BENCHMARK(BM_RayCastScalar)->DenseRange(0, 3);

// Looks the runs up by their registered names, such as BM_Support/2, so renaming a benchmark or
// changing its arguments means changing the strings here. The order of names follows the argument
// numbers.
void printRatios(const hkBenchRatioReporter& r)
{
    const char* names[4] = {"sphere", "box", "convex vertices (16)", "convex vertices (64)"};
    for (int i = 0; i < 4; ++i)
    {
        const std::string arg = "/" + std::to_string(i);
        r.printRatio((std::string("support vertex, ") + names[i] + " / scalar loop").c_str(),
                     "BM_Support" + arg, "BM_SupportScalar" + arg);
    }
    for (int i = 0; i < 4; ++i)
    {
        const std::string arg = "/" + std::to_string(i);
        r.printRatio((std::string("ray cast, ") + names[i] + " / scalar loop").c_str(), "BM_RayCast" + arg,
                     "BM_RayCastScalar" + arg);
    }
}

} // namespace

HK_BENCH_MAIN_WITH_RATIOS(printRatios)
