// The point of a contact patch nearest the foot of a target, against
// hand-worked feet.
#include <cmath>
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
