// The point of a contact patch nearest the foot of a target, against
// hand-worked feet.
#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "physics/dispatch/agents/hkpContactPatch.h"
#include "tests/physics/dispatch/agents/hkpAgentTestUtil.h"

namespace {
struct P2 {
  double x, z;
};
} // namespace

// The point of a patch nearest the foot of a target: the foot itself inside the
// patch, else the nearest point of the patch's outline, for patches of any
// number of points (in any order, with a point inside the outline) in a plane
// of any direction.
TEST(ContactPatch, NearestPointOfThePatchToTheTargetsFoot) {
  struct Case {
    const char *name;
    std::vector<P2> points; // in the plane's own axes
    P2 target;
    P2 expected;
  } cases[] = {
      {"InsideASquare",
       {{-1, -1}, {1, 1}, {1, -1}, {0, 0.2}, {-1, 1}},
       {0.3, -0.4},
       {0.3, -0.4}},
      {"BesideAnEdge",
       {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}},
       {3.0, 0.5},
       {1.0, 0.5}},
      {"BeyondACorner",
       {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}},
       {-2.0, 4.0},
       {-1.0, 1.0}},
      {"OffATriangle", {{0, 0}, {2, 0}, {0, 2}}, {2.0, 2.0}, {1.0, 1.0}},
      {"OnASegment", {{-1, 0}, {1, 0}}, {0.4, 3.0}, {0.4, 0.0}},
      {"PastASegmentsEnd", {{-1, 0}, {1, 0}}, {1.5, -3.0}, {1.0, 0.0}},
      {"OnePoint", {{0.5, 0.5}}, {-2.0, 1.0}, {0.5, 0.5}},
  };
  // Planes: y = 0.2 with axes x, z; and a plane through (1, 2, 3) tilted about
  // z, normal (1, 1, 0)/sqrt2.
  const double r = std::sqrt(0.5);
  struct Plane {
    double origin[3], normal[3], u[3], v[3];
  } planes[] = {
      {{0.0, 0.2, 0.0}, {0, 1, 0}, {1, 0, 0}, {0, 0, 1}},
      {{1.0, 2.0, 3.0}, {r, r, 0}, {r, -r, 0}, {0, 0, 1}},
  };
  for (const Plane &plane : planes)
    for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      auto world = [&](const P2 &p, double height) {
        double w[3];
        for (int i = 0; i < 3; ++i)
          w[i] = plane.origin[i] + p.x * plane.u[i] + p.z * plane.v[i] +
                 height * plane.normal[i];
        return hkVector4(float(w[0]), float(w[1]), float(w[2]), 0.0f);
      };
      std::vector<hkVector4> points;
      for (const P2 &p : c.points)
        points.push_back(world(p, 0.0));
      const hkVector4 normal(float(plane.normal[0]), float(plane.normal[1]),
                             float(plane.normal[2]), 0.0f);
      hkVector4 out;
      ASSERT_TRUE(hkpContactPatch::closestPointTo(points.data(),
                                                  int(points.size()), normal,
                                                  world(c.target, 1.7), out));
      const hkVector4 expected = world(c.expected, 0.0);
      EXPECT_VEC_NEAR(out, expected(0), expected(1), expected(2), 1e-5f);
    }
  hkVector4 out;
  EXPECT_FALSE(hkpContactPatch::closestPointTo(
      nullptr, 0, hkVector4(0, 1, 0, 0), hkVector4(0, 1, 0, 0), out));
}

namespace
{
double distanceToSegment(const P2& a, const P2& b, const P2& p, P2& at)
{
    const double dx = b.x - a.x, dz = b.z - a.z, len = dx * dx + dz * dz;
    double t = len > 0 ? ((p.x - a.x) * dx + (p.z - a.z) * dz) / len : 0.0;
    t = t < 0 ? 0 : (t > 1 ? 1 : t);
    at = {a.x + t * dx, a.z + t * dz};
    return std::hypot(at.x - p.x, at.z - p.z);
}

// The distance from p to the hull of the points in double: the hull is the
// union of the points' triangles, so it is the least distance to any triangle
// (zero inside one of non-zero area) or segment.
double distanceToHull(const std::vector<P2>& q, const P2& p)
{
    const size_t n = q.size();
    double best = std::hypot(q[0].x - p.x, q[0].z - p.z);
    auto side = [](const P2& o, const P2& a, const P2& b)
    { return (a.x - o.x) * (b.z - o.z) - (a.z - o.z) * (b.x - o.x); };
    for (size_t i = 0; i < n; ++i)
        for (size_t j = i + 1; j < n; ++j)
        {
            P2 at;
            best = std::min(best, distanceToSegment(q[i], q[j], p, at));
            for (size_t k = j + 1; k < n; ++k)
            {
                const double area = side(q[i], q[j], q[k]);
                if (area != 0 && side(q[i], q[j], p) * area >= 0 && side(q[j], q[k], p) * area >= 0 &&
                    side(q[k], q[i], p) * area >= 0)
                    return 0.0;
            }
        }
    return best;
}
} // namespace

// Against the distance to the hull worked in double over every triangle and
// segment of the points: random patches of 1 to 8 and 20 points (some with
// points repeated or on one line) and feet inside, near and far; the point
// returned is as near the foot as the hull comes, and lies in the hull.
TEST(ContactPatch, NearestPointMatchesTheHullWorkedOverEveryTriangle)
{
    std::mt19937 rng(67);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int numPoints : {1, 2, 3, 4, 5, 6, 8, 20})
        for (int trial = 0; trial < 300; ++trial)
        {
            std::vector<P2> q(numPoints);
            for (P2& p : q) p = {u(rng), u(rng)};
            if (trial % 5 == 1) // on one line
                for (P2& p : q) p.z = 0.25 + 0.5 * p.x;
            if (trial % 5 == 2 && numPoints > 1) // a point repeated
                q[numPoints - 1] = q[0];
            const P2 foot = {1.6 * u(rng), 1.6 * u(rng)};
            std::vector<hkVector4> points;
            for (const P2& p : q) points.push_back(hkVector4(float(p.x), 0.3f, float(p.z), 0.0f));
            hkVector4 out;
            ASSERT_TRUE(hkpContactPatch::closestPointTo(
                points.data(), numPoints, int(sizeof(hkVector4)), hkVector4(0, 1, 0, 0),
                hkVector4(float(foot.x), 2.0f, float(foot.z), 0.0f), out));
            const P2 got = {out(0), out(2)};
            SCOPED_TRACE(::testing::Message() << numPoints << " points, trial " << trial);
            EXPECT_NEAR(out(1), 0.3f, 1e-5f);
            EXPECT_NEAR(std::hypot(got.x - foot.x, got.z - foot.z), distanceToHull(q, foot), 2e-5);
            EXPECT_LT(distanceToHull(q, got), 2e-5);
        }
}
