// The corners of a face-to-face contact (a box on a box or a triangle), the
// point of one impulse that stops such a contact, and the manifold that a flat
// face gets at once when its pair makes points ahead. References: the overlap
// of the two faces clipped in double precision, and hand-worked feet of points.
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "physics/collide/shape/hkpBoxShape.h"
#include "physics/collide/shape/hkpCylinderShape.h"
#include "physics/collide/shape/hkpSphereShape.h"
#include "physics/collide/shape/hkpTriangleShape.h"
#include "physics/dispatch/agents/hkpGskAgents.h"
#include "physics/dispatch/agents/hkpGskFaceContact.h"
#include "physics/dispatch/kernels/hkpGskManifold.h"
#include "tests/physics/dispatch/agents/hkpAgentTestUtil.h"

namespace {
struct P2 {
  double x, z;
};

// The part of the convex polygon subject (anticlockwise or clockwise,
// consistently with clip) inside the convex polygon clip: Sutherland-Hodgman,
// edge by edge of clip.
std::vector<P2> clipPolygon(std::vector<P2> subject,
                            const std::vector<P2> &clip) {
  double area = 0.0;
  for (size_t i = 0; i < clip.size(); ++i) {
    const P2 &a = clip[i];
    const P2 &b = clip[(i + 1) % clip.size()];
    area += a.x * b.z - b.x * a.z;
  }
  const double side = area > 0.0 ? 1.0 : -1.0;
  for (size_t i = 0; i < clip.size() && !subject.empty(); ++i) {
    const P2 &a = clip[i];
    const P2 &b = clip[(i + 1) % clip.size()];
    auto inside = [&](const P2 &p) {
      return side * ((b.x - a.x) * (p.z - a.z) - (b.z - a.z) * (p.x - a.x)) >=
             0.0;
    };
    std::vector<P2> out;
    for (size_t j = 0; j < subject.size(); ++j) {
      const P2 &p = subject[j];
      const P2 &q = subject[(j + 1) % subject.size()];
      const bool pIn = inside(p), qIn = inside(q);
      if (pIn)
        out.push_back(p);
      if (pIn != qIn) {
        const double dp = (b.x - a.x) * (p.z - a.z) - (b.z - a.z) * (p.x - a.x);
        const double dq = (b.x - a.x) * (q.z - a.z) - (b.z - a.z) * (q.x - a.x);
        const double t = dp / (dp - dq);
        out.push_back(P2{p.x + t * (q.x - p.x), p.z + t * (q.z - p.z)});
      }
    }
    subject = out;
  }
  return subject;
}

// The distance from p to the convex polygon (0 inside).
double distanceToPolygon(const P2 &p, const std::vector<P2> &polygon) {
  const std::vector<P2> point = clipPolygon({p}, polygon);
  if (!point.empty())
    return 0.0;
  double best = 1e30;
  for (size_t i = 0; i < polygon.size(); ++i) {
    const P2 &a = polygon[i];
    const P2 &b = polygon[(i + 1) % polygon.size()];
    const double dx = b.x - a.x, dz = b.z - a.z;
    double t = ((p.x - a.x) * dx + (p.z - a.z) * dz) / (dx * dx + dz * dz);
    t = t < 0.0 ? 0.0 : (t > 1.0 ? 1.0 : t);
    best = std::fmin(best, std::hypot(a.x + t * dx - p.x, a.z + t * dz - p.z));
  }
  return best;
}

// The corners of a rectangle of half sides hx, hz turned by angle about y and
// centred at (cx, cz), in order around it.
std::vector<P2> rectangle(double hx, double hz, double angle, double cx,
                          double cz) {
  const double c = std::cos(angle), s = std::sin(angle);
  std::vector<P2> out;
  const double corners[4][2] = {{-hx, -hz}, {hx, -hz}, {hx, hz}, {-hx, hz}};
  for (const auto &k : corners)
    out.push_back(P2{cx + c * k[0] + s * k[1], cz - s * k[0] + c * k[1]});
  return out;
}

const hkVector4 kUp(0.0f, 1.0f, 0.0f, 0.0f);

hkpCollisionQualityInfo makeQuality(hkReal createDistance, bool continuous) {
  hkpCollisionQualityInfo q = {};
  q.m_keepDistance = 0.1f;
  q.m_create4dDistance = createDistance;
  q.m_createDistance = createDistance;
  q.m_manifoldTimThreshold = createDistance;
  q.m_useContinuous = continuous ? 1 : 0;
  q.m_separationLimit = 0.01f;
  q.m_safeTimeAbsolute = 1e-4f;
  q.m_minToiTimeStep = 1e-3f;
  return q;
}
} // namespace

using FaceContact = AgentTest;

// A box A above a box B (at the origin, top at y = 0.5) whose faces meet flat,
// 0.01 apart: the corners the contact is made from are the corners of the
// overlap of the two faces, each on B's face at the gap. Faces turned more than
// about 25 degrees from the normal, or farther apart than the distance asked,
// have none.
TEST_F(FaceContact, CandidatesAreTheCornersOfTheOverlapOfTheTwoFaces) {
  struct Case {
    const char *name;
    double halfA, halfB; // of the square faces (the boxes are 0.5 high)
    double angle;        // of A about y
    double x, z;         // of A
    double tilt;         // of A about x
    double gap;
    size_t expected; // corners of the overlap (0: no contact)
  } cases[] = {
      {"SmallOnLarge", 0.5, 2.0, 0.0, 0.3, -0.4, 0.0, 0.01, 4},
      {"SmallTurnedOnLarge", 0.5, 2.0, 0.7, -0.6, 0.2, 0.0, 0.01, 4},
      {"LargeTurnedOnSmall", 2.0, 0.5, 0.3, 0.1, 0.2, 0.0, 0.01, 4},
      {"EqualTurned", 1.0, 1.0, HK_REAL_PI / 6.0, 0.0, 0.0, 0.0, 0.01, 8},
      {"Overhanging", 1.0, 2.0, 0.0, 1.5, 0.5, 0.0, 0.01, 4},
      {"OverhangingTurned", 1.0, 2.0, 0.4, 1.9, -1.8, 0.0, 0.01, 4},
      {"TurnedFromTheNormal", 0.5, 2.0, 0.0, 0.0, 0.0, 0.5, 0.01, 0},
      {"FartherThanAsked", 0.5, 2.0, 0.0, 0.0, 0.0, 0.0, 0.2, 0},
  };
  const double height = 0.5;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    hkpBoxShape boxA(
        hkVector4(float(c.halfA), float(height), float(c.halfA), 0), 0.0f);
    hkpBoxShape boxB(
        hkVector4(float(c.halfB), float(height), float(c.halfB), 0), 0.0f);
    hkQuaternion turn, tilt, q;
    turn.setAxisAngle(kUp, float(c.angle));
    tilt.setAxisAngle(hkVector4(1, 0, 0, 0), float(c.tilt));
    q.setMul(turn, tilt);
    // The tilted face's lowest corner stands at the gap.
    const double lowest =
        height * std::cos(c.tilt) + c.halfA * std::sin(std::fabs(c.tilt));
    hkpTestBody a(
        &boxA,
        hkTransform(q, hkVector4(float(c.x), float(height + c.gap + lowest),
                                 float(c.z), 0))),
        b(&boxB);
    hkpGskFaceContact::Candidate candidates[hkpGskFaceContact::MAX_CANDIDATES];
    hkReal shortestEdge = 0.0f;
    const int n = hkpGskFaceContact::findCandidates(
        a.m_collidable, b.m_collidable, kUp, 0.05f, candidates, shortestEdge);
    if (c.expected == 0) {
      EXPECT_EQ(n, 0);
      continue;
    }
    EXPECT_NEAR(shortestEdge, 2.0 * std::fmin(c.halfA, c.halfB), 1e-5);
    const std::vector<P2> overlap =
        clipPolygon(rectangle(c.halfA, c.halfA, c.angle, c.x, c.z),
                    rectangle(c.halfB, c.halfB, 0.0, 0.0, 0.0));
    ASSERT_EQ(overlap.size(), c.expected);
    ASSERT_GE(n, int(c.expected));
    for (int i = 0; i < n; ++i) {
      const hkContactPoint &contact = candidates[i].m_contact;
      const P2 p{contact.getPosition()(0), contact.getPosition()(2)};
      EXPECT_LT(distanceToPolygon(p, overlap), 1e-4)
          << "candidate " << i << " outside the overlap";
      EXPECT_NEAR(contact.getPosition()(1), height, 1e-5);
      EXPECT_NEAR(contact.getDistance(), c.gap, 1e-4);
      EXPECT_VEC_NEAR(contact.getNormal(), 0.0f, 1.0f, 0.0f, 1e-5f);
    }
    for (const P2 &corner : overlap) {
      double nearest = 1e30;
      for (int i = 0; i < n; ++i)
        nearest = std::fmin(
            nearest,
            std::hypot(candidates[i].m_contact.getPosition()(0) - corner.x,
                       candidates[i].m_contact.getPosition()(2) - corner.z));
      EXPECT_LT(nearest, 1e-4) << "no candidate at the overlap's corner "
                               << corner.x << ", " << corner.z;
    }
  }
}

// Against a triangle (which stands for its mesh) the candidates are A's corners
// over it: those beyond its edges belong to its neighbours.
TEST_F(FaceContact, AgainstATriangleTheCandidatesAreTheCornersOverIt) {
  hkpBoxShape box(hkVector4(0.5f, 0.5f, 0.5f, 0), 0.0f);
  hkpTriangleShape triangle(hkVector4(-3, 0, 3, 0), hkVector4(3, 0, 3, 0),
                            hkVector4(0, 0, -3, 0), 0.0f);
  const std::vector<P2> outline = {{-3, 3}, {3, 3}, {0, -3}};
  struct Case {
    const char *name;
    double x, z;
    int over; // corners over the triangle
  } cases[] = {{"Inside", 0.2, 0.8, 4},
               {"AcrossTheFarEdge", 0.0, 3.0, 2},
               {"ByACorner", 2.6, 2.6, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    hkpTestBody a(&box, translation(float(c.x), 0.51f, float(c.z))),
        b(&triangle);
    hkpGskFaceContact::Candidate candidates[hkpGskFaceContact::MAX_CANDIDATES];
    hkReal shortestEdge = 0.0f;
    const int n = hkpGskFaceContact::findCandidates(
        a.m_collidable, b.m_collidable, kUp, 0.05f, candidates, shortestEdge);
    int over = 0;
    for (const P2 &corner : rectangle(0.5, 0.5, 0.0, c.x, c.z))
      if (distanceToPolygon(corner, outline) == 0.0) {
        ++over;
        bool found = false;
        for (int i = 0; i < n; ++i)
          found |=
              std::hypot(candidates[i].m_contact.getPosition()(0) - corner.x,
                         candidates[i].m_contact.getPosition()(2) - corner.z) <
              1e-4;
        EXPECT_TRUE(found) << "corner " << corner.x << ", " << corner.z;
      }
    EXPECT_EQ(over, c.over);
    EXPECT_EQ(n, c.over);
    for (int i = 0; i < n; ++i)
      EXPECT_NEAR(candidates[i].m_contact.getDistance(), 0.01f, 1e-5f);
  }
}

// The impact point of two faces coming together is the foot of the target on
// the patch of corners that meet first: under the target when it lies over the
// patch, at the patch's nearest point otherwise, and on the lower edge of a
// face that meets the other a little turned.
TEST_F(FaceContact, ImpactPointIsTheFootOfTheTargetOnTheCornersThatMeetFirst) {
  hkpBoxShape small(hkVector4(0.5f, 0.5f, 0.5f, 0), 0.0f);
  hkpBoxShape large(hkVector4(2.0f, 0.5f, 2.0f, 0), 0.0f);
  hkpTriangleShape triangle(hkVector4(-3, 0.5f, 3, 0), hkVector4(3, 0.5f, 3, 0),
                            hkVector4(0, 0.5f, -3, 0), 0.0f);
  struct Case {
    const char *name;
    const hkpShape *b;
    double tilt; // of A about z, lifting its +x side
    hkVector4 target;
    double x, z; // expected
  } cases[] = {
      {"UnderTheTarget", &large, 0.0, hkVector4(0.5f, 1.3f, -0.6f, 0), 0.5,
       -0.6},
      {"TargetBeside", &large, 0.0, hkVector4(3.0f, 1.0f, 0.0f, 0), 0.8, 0.0},
      {"OnATriangle", &triangle, 0.0, hkVector4(0.4f, 1.0f, -0.5f, 0), 0.4,
       -0.5},
      {"LowerEdgeOfATurnedFace", &large, 0.03, hkVector4(0.3f, 1.0f, -0.5f, 0),
       0.3 - 0.5 * std::cos(0.03) + 0.5 * std::sin(0.03), -0.5},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    hkQuaternion q;
    q.setAxisAngle(hkVector4(0, 0, 1, 0), float(c.tilt));
    // A's lowest corner 0.01 above B's top (y = 0.5).
    const double centreY =
        0.5 + 0.01 + 0.5 * std::cos(c.tilt) + 0.5 * std::sin(c.tilt);
    hkpTestBody a(&small,
                  hkTransform(q, hkVector4(0.3f, float(centreY), -0.4f, 0)));
    hkpTestBody b(c.b);
    hkVector4 point;
    ASSERT_TRUE(hkpGskFaceContact::calcImpactPoint(
        a.m_collidable, a.getTransform(), b.m_collidable, b.getTransform(), kUp,
        0.05f, c.target, point));
    EXPECT_VEC_NEAR(point, float(c.x), 0.5f, float(c.z), 1e-4f);
  }
  // A face turned too far from the normal meets it at a corner or an edge, and
  // has no patch.
  hkQuaternion q;
  q.setAxisAngle(hkVector4(0, 0, 1, 0), 0.5f);
  hkpTestBody a(&small,
                hkTransform(q, hkVector4(0.0f,
                                         float(0.51 + 0.5 * std::cos(0.5) +
                                               0.5 * std::sin(0.5)),
                                         0.0f, 0))),
      b(&large);
  hkVector4 point;
  EXPECT_FALSE(hkpGskFaceContact::calcImpactPoint(
      a.m_collidable, a.getTransform(), b.m_collidable, b.getTransform(), kUp,
      0.05f, kUp, point));
}

// A flat face that comes within the distance of a continuous pair gets a point
// at every corner of the contact in its first step (each the gap away, over the
// overlap of the faces); a pair of the plain record, whose points wait for
// depth, gets no such set.
TEST_F(FaceContact, AContinuousPairGetsEveryCornerOfAFlatFaceInOneStep) {
  hkpBoxShape small(hkVector4(0.5f, 0.5f, 0.5f, 0), 0.0f);
  hkpBoxShape large(hkVector4(2.0f, 0.5f, 2.0f, 0), 0.0f);
  for (const bool continuous : {true, false}) {
    SCOPED_TRACE(continuous ? "continuous" : "plain");
    const hkpCollisionQualityInfo quality =
        makeQuality(continuous ? 0.1f : -0.01f, continuous);
    m_input.m_collisionQualityInfo = &quality;
    hkpTestBody a(&small, translation(0.3f, 1.02f, -0.4f)), b(&large);
    hkpCollisionAgent *agent = hkpGskfAgent::createAgent(
        a.m_collidable, b.m_collidable, m_input, &m_mgr);
    process(agent, a, b);
    const int n = m_output->getNumContactPoints();
    if (continuous) {
      ASSERT_EQ(n, 4);
      for (int i = 0; i < n; ++i) {
        const hkContactPoint &contact = m_output->m_contactPoints[i].m_contact;
        EXPECT_NEAR(std::fabs(contact.getPosition()(0) - 0.3f), 0.5f, 1e-4f);
        EXPECT_NEAR(std::fabs(contact.getPosition()(2) + 0.4f), 0.5f, 1e-4f);
        EXPECT_NEAR(contact.getDistance(), 0.02f, 1e-4f);
        for (int j = 0; j < i; ++j)
          EXPECT_GT(contact.getPosition().distanceTo3(
                        m_output->m_contactPoints[j].m_contact.getPosition()),
                    0.5f);
      }
    } else
      EXPECT_LE(n, 1);
    agent->cleanup(*m_owner.get());
    m_input.m_collisionQualityInfo = nullptr;
  }
  EXPECT_EQ(m_mgr.getNumLive(), 0);
}

// A cylinder lying along x over a triangle in the plane y = 0 (its axis 0.4 +
// 0.01 up: radius 0.35, convex radius 0.05), asked with the pair's normal
// leaning back about its axis as a query that met the triangle's edge gives:
// its candidates are the points of its surface nearest the plane, under its
// axis at both ends, each the gap over the face. (Taken along the leaning
// normal they were rim points ahead of the lowest line, higher over the face:
// a cylinder rolling onto a mesh's next triangle was lifted at that end.)
TEST_F(FaceContact, ACylinderLyingOnATriangleOffersItsLowestLineWhateverTheNormal) {
  hkpCylinderShape cylinder(hkVector4(-0.45f, 0, 0, 0), hkVector4(0.45f, 0, 0, 0),
                            0.35f, 0.05f);
  hkpTriangleShape triangle(hkVector4(-3, 0, 3, 0), hkVector4(3, 0, 3, 0),
                            hkVector4(0, 0, -3, 0), 0.0f);
  const double gap = 0.01;
  for (double lean : {0.0, 0.1, 0.2, 0.35, -0.2}) {
    SCOPED_TRACE(lean);
    hkpTestBody a(&cylinder, translation(0.1f, float(0.4 + gap), 0.2f)),
        b(&triangle);
    const hkVector4 normal(0.0f, float(std::cos(lean)), float(std::sin(lean)),
                           0.0f);
    hkpGskFaceContact::Candidate candidates[hkpGskFaceContact::MAX_CANDIDATES];
    hkReal spacing = 0.0f;
    const int n = hkpGskFaceContact::findCylinderCandidates(
        a.m_collidable, b.m_collidable, normal, 0.1f, candidates, spacing);
    ASSERT_EQ(n, 2);
    double ends = 0.0;
    for (int i = 0; i < n; ++i) {
      const hkContactPoint &p = candidates[i].m_contact;
      EXPECT_NEAR(p.getPosition()(1), 0.0, 1e-5);
      EXPECT_NEAR(p.getPosition()(2), 0.2, 1e-4);
      EXPECT_NEAR(std::fabs(p.getPosition()(0) - 0.1), 0.45, 1e-4);
      EXPECT_NEAR(p.getDistance(), gap, 1e-4);
      EXPECT_NEAR(p.getNormal()(1), 1.0, 1e-6);
      ends += p.getPosition()(0) - 0.1;
    }
    EXPECT_NEAR(ends, 0.0, 1e-4);
  }
}

namespace {
// Random box-on-face pairs made to meet the corner tests at their edges: box A
// (cubes, slabs and skinny bars) over a triangle (mesh cells, free triangles
// and slivers, near and far from the origin) or a box B, with one corner of A's
// lower face put on a vertex or an edge of B's face, inside it or outside it,
// or a share of the inside margin off them, and the pair's normal leaning from
// B's face by up to about 30 degrees.
class FacePairs {
public:
  explicit FacePairs(unsigned seed) : m_random(seed) {}

  struct Pair {
    hkVector4 halfA, halfB; // of the boxes
    hkReal radiusA = 0.0f, radiusB = 0.0f;
    hkVector4 vertices[3]; // of the triangle
    bool againstBox = false;
    hkTransform poseA, poseB;
    hkVector4 normal;
    hkReal maxDistance = 0.0f;
  };

  void next(Pair &p) {
    p.againstBox = uniform(0, 1) < 0.3;
    const double far = uniform(0, 1) < 0.3 ? 100.0 : 2.0;
    const hkVector4 originB(float(uniform(-far, far)), float(uniform(-2, 2)),
                            float(uniform(-far, far)), 0);
    p.poseB = hkTransform(lean(0.3), originB);
    p.radiusB = uniform(0, 1) < 0.5 ? 0.0f : 0.01f;
    // B's face in its own frame (y up): its corners, for the target of A's
    // corner.
    std::vector<hkVector4> face;
    if (p.againstBox) {
      const double hx = size(), hz = size(), hy = uniform(0.05, 1);
      p.halfB.set(float(hx), float(hy), float(hz), 0);
      face = {hkVector4(float(hx), float(hy), float(hz), 0),
              hkVector4(-float(hx), float(hy), float(hz), 0),
              hkVector4(-float(hx), float(hy), -float(hz), 0),
              hkVector4(float(hx), float(hy), -float(hz), 0)};
    } else {
      const double shape = uniform(0, 1);
      hkVector4 v[3];
      if (shape < 0.4) {
        const double cell = std::ldexp(1.0, int(uniform(-3, 2)));
        v[0].set(0, 0, 0, 0);
        v[1].set(float(cell), 0, 0, 0);
        v[2].set(0, 0, float(cell), 0);
      } else if (shape < 0.7) {
        for (hkVector4 &x : v)
          x.set(float(uniform(-2, 2)), 0, float(uniform(-2, 2)), 0);
      } else {
        // A sliver: the third vertex a hair off the line of the first two,
        // or a hair from one of them.
        const double length = uniform(0.5, 4), off = std::pow(10.0, uniform(-6, -2));
        v[0].set(0, 0, 0, 0);
        v[1].set(float(length), 0, 0, 0);
        const double along = uniform(0, 1) < 0.5 ? uniform(-0.2, 1.2) * length
                                                 : uniform(-1, 1) * off;
        v[2].set(float(along), 0, float(off), 0);
      }
      for (int k = 0; k < 3; ++k)
        p.vertices[k] = v[k];
      face.assign(v, v + 3);
    }
    // The target of A's corner on B's face: a vertex, a point of an edge, a
    // point inside or near the face, moved by a share of the inside margin.
    const int n = int(face.size());
    const int i = int(uniform(0, n)) % n;
    hkVector4 target = face[i];
    const double pick = uniform(0, 1);
    if (pick < 0.3)
      target.setInterpolate4(face[i], face[(i + 1) % n], float(uniform(0, 1)));
    else if (pick < 0.5) {
      target.setZero4();
      for (const hkVector4 &c : face)
        target.addMul4(1.0f / float(n), c);
      target.setInterpolate4(target, face[i], float(uniform(-0.5, 1.5)));
    }
    double shortest = 1e30;
    for (int k = 0; k < n; ++k)
      shortest = std::fmin(shortest, face[k].distanceTo3(face[(k + 1) % n]));
    const double shares[] = {0.0, 0.0, 0.5, 0.99, 1.0, 1.01, 2.0, 30.0};
    const double nudge = 1e-3 * shortest * shares[int(uniform(0, 8)) % 8];
    const double direction = uniform(0, 2 * HK_REAL_PI);
    target.add4(hkVector4(float(nudge * std::cos(direction)), 0,
                          float(nudge * std::sin(direction)), 0));

    // A turned about y, leaning, and sometimes on another face.
    const double hx = size(), hy = size(), hz = size();
    p.halfA.set(float(hx), float(hy), float(hz), 0);
    p.radiusA = uniform(0, 1) < 0.5 ? 0.0f : 0.02f;
    hkQuaternion turn, onSide, rotationA;
    turn.setAxisAngle(hkVector4(0, 1, 0, 0), float(uniform(0, 2 * HK_REAL_PI)));
    const int side = int(uniform(0, 3)) % 3;
    onSide.setAxisAngle(side == 2 ? hkVector4(0, 0, 1, 0) : hkVector4(1, 0, 0, 0),
                        side == 0 ? 0.0f : float(0.5 * HK_REAL_PI));
    rotationA.setMul(turn, onSide);
    rotationA.setMul(lean(0.2), rotationA);
    rotationA.normalize();
    hkRotation rotation;
    rotation.setFromQuaternion(rotationA);
    // The lowest corner of A (in B's frame) goes to the target, a gap up.
    hkVector4 lowest;
    lowest.setZero4();
    float lowestHeight = HK_REAL_MAX;
    for (int k = 0; k < 8; ++k) {
      const hkVector4 c(k & 1 ? float(hx) : -float(hx),
                        k & 2 ? float(hy) : -float(hy),
                        k & 4 ? float(hz) : -float(hz), 0);
      hkVector4 r;
      r.setRotatedDir(rotation, c);
      if (r(1) < lowestHeight) {
        lowestHeight = r(1);
        lowest = r;
      }
    }
    hkVector4 originA;
    originA.setSub4(target, lowest);
    originA.add4(hkVector4(0, float(uniform(-0.02, 0.05)), 0, 0));
    hkTransform localA(rotationA, originA);
    p.poseA.setMul(p.poseB, localA);

    // The normal from B to A: B's face normal leaning by up to 30 degrees.
    hkVector4 up(0, 1, 0, 0);
    hkRotation leaning;
    leaning.setFromQuaternion(lean(0.55));
    up.setRotatedDir(leaning, up);
    p.normal.setRotatedDir(p.poseB.getRotation(), up);
    p.normal.normalize3();
    p.maxDistance = uniform(0, 1) < 0.5 ? 0.05f : 1.0f;
  }

private:
  double uniform(double low, double high) {
    return std::uniform_real_distribution<double>(low, high)(m_random);
  }
  double size() {
    const double pick = uniform(0, 1);
    return pick < 0.2 ? uniform(0.005, 0.05)
                      : (pick < 0.8 ? uniform(0.1, 1) : uniform(1, 8));
  }
  // A rotation about a random horizontal axis by up to maxAngle.
  hkQuaternion lean(double maxAngle) {
    const double a = uniform(0, 2 * HK_REAL_PI);
    hkQuaternion q;
    q.setAxisAngle(hkVector4(float(std::cos(a)), 0, float(std::sin(a)), 0),
                   float(uniform(0, maxAngle)));
    return q;
  }

  std::mt19937 m_random;
};

bool sameBits(const hkpGskFaceContact::Candidate &a,
              const hkpGskFaceContact::Candidate &b) {
  const hkpGskCache &fa = a.m_feature, &fb = b.m_feature;
  return std::memcmp(&a.m_contact, &b.m_contact, sizeof(hkContactPoint)) == 0 &&
         std::memcmp(fa.m_vertices, fb.m_vertices, sizeof(fa.m_vertices)) ==
             0 &&
         fa.m_dimA == fb.m_dimA && fa.m_dimB == fb.m_dimB &&
         fa.m_flags == fb.m_flags && fa.m_maxDims == fb.m_maxDims;
}
} // namespace

// The candidates pass over A's corners that lie clearly outside B's face by a
// cheap bound before measuring the others: over random pairs whose corners sit
// on B's vertices and edges, a share of the margin off them, on triangles of
// every shape and far from the origin, they are those of measuring every
// corner, in the same order and to the bit, and every kind of feature occurs.
TEST_F(FaceContact, PassingOverCornersClearlyOutsideChangesNoCandidate) {
  FacePairs pairs(20261215);
  FacePairs::Pair p;
  int kinds[5][5] = {};
  int numCandidates = 0;
  for (int trial = 0; trial < 40000; ++trial) {
    pairs.next(p);
    hkpBoxShape boxA(p.halfA, p.radiusA), boxB(p.halfB, p.radiusB);
    hkpTriangleShape triangle(p.vertices[0], p.vertices[1], p.vertices[2],
                              p.radiusB);
    const hkpShape *shapeB = p.againstBox
                                 ? static_cast<const hkpShape *>(&boxB)
                                 : static_cast<const hkpShape *>(&triangle);
    hkpTestBody a(&boxA, p.poseA), b(shapeB, p.poseB);
    hkpGskFaceContact::Candidate screened[hkpGskFaceContact::MAX_CANDIDATES],
        measured[hkpGskFaceContact::MAX_CANDIDATES];
    hkReal edgeScreened = -1.0f, edgeMeasured = -2.0f;
    const int n = hkpGskFaceContact::findCandidates(
        a.m_collidable, a.getTransform(), b.m_collidable, b.getTransform(),
        p.normal, p.maxDistance, screened, edgeScreened);
    const int expected = hkpGskFaceContact::findCandidatesMeasuringEveryCorner(
        a.m_collidable, a.getTransform(), b.m_collidable, b.getTransform(),
        p.normal, p.maxDistance, measured, edgeMeasured);
    ASSERT_EQ(n, expected) << "pair " << trial;
    ASSERT_EQ(std::memcmp(&edgeScreened, &edgeMeasured, sizeof(hkReal)), 0)
        << "pair " << trial;
    for (int i = 0; i < n; ++i) {
      ASSERT_TRUE(sameBits(screened[i], measured[i]))
          << "pair " << trial << ", candidate " << i;
      ++kinds[screened[i].m_feature.m_dimA][screened[i].m_feature.m_dimB];
    }
    numCandidates += n;
  }
  EXPECT_GT(numCandidates, 10000);
  // A's corner over B's face, edge and vertex; B's corner under A's face and
  // over its edge; crossing edges.
  EXPECT_GT(kinds[1][3], 100);
  EXPECT_GT(kinds[1][2], 100);
  EXPECT_GT(kinds[1][1], 100);
  EXPECT_GT(kinds[3][1], 100);
  EXPECT_GT(kinds[2][1], 100);
  EXPECT_GT(kinds[2][2], 100);
}

namespace {
// A manifold standing on the given features (the ids of A's vertices, then
// B's), one point each.
hkpGskManifold manifoldOf(const std::vector<hkpGskCache> &features) {
  std::vector<hkpVertexId> idsA, idsB;
  auto indexOf = [](std::vector<hkpVertexId> &ids, hkpVertexId id) {
    for (size_t i = 0; i < ids.size(); ++i)
      if (ids[i] == id)
        return int(i);
    ids.push_back(id);
    return int(ids.size()) - 1;
  };
  for (const hkpGskCache &f : features) {
    for (int k = 0; k < f.m_dimA; ++k)
      indexOf(idsA, f.m_vertices[k]);
    for (int k = 0; k < f.m_dimB; ++k)
      indexOf(idsB, f.m_vertices[f.m_dimA + k]);
  }
  hkpGskManifold m;
  m.m_numContactPoints = hkUint8(features.size());
  m.m_numVertexIdsA = hkUint8(idsA.size());
  m.m_numVertexIdsB = hkUint8(idsB.size());
  for (size_t i = 0; i < features.size(); ++i) {
    const hkpGskCache &f = features[i];
    hkpGskManifold::ContactPoint &p = m.getContactPoints()[i];
    p.m_dimA = f.m_dimA;
    p.m_dimB = f.m_dimB;
    p.m_id = hkpContactPointId(i + 1);
    for (int k = 0; k < f.m_dimA; ++k)
      p.m_vertexRefs[k] = hkUint8(16 * indexOf(idsA, f.m_vertices[k]));
    for (int k = 0; k < f.m_dimB; ++k)
      p.m_vertexRefs[f.m_dimA + k] = hkUint8(
          16 * (int(idsA.size()) + indexOf(idsB, f.m_vertices[f.m_dimA + k])));
  }
  for (size_t i = 0; i < idsA.size(); ++i)
    m.getVertexIds()[i] = idsA[i];
  for (size_t i = 0; i < idsB.size(); ++i)
    m.getVertexIds()[idsA.size() + i] = idsB[i];
  return m;
}

hkpGskCache feature(int dimA, int dimB, std::vector<hkpVertexId> ids) {
  hkpGskCache f;
  f.m_dimA = hkUint8(dimA);
  f.m_dimB = hkUint8(dimB);
  for (size_t k = 0; k < ids.size(); ++k)
    f.m_vertices[k] = ids[k];
  return f;
}
} // namespace

// Whether the pair of a box and a triangle may find a feature that no point of
// its manifold stands on, for a query to run instead of a refresh: a corner of
// the face that faces the triangle over it without a point (the completion makes
// every such corner within the 4-d distance), or a vertex of the triangle under
// that face lower than every point (the query's point), by more than the noise
// of a flat face. The manifolds hold the features the face's completion and the
// query make, with their points as a refresh writes them.
TEST_F(FaceContact, AQueryMayGainOnlyAFeatureNoPointStandsOn) {
  const hkReal createDistance = -0.01f, create4dDistance = 0.05f;
  hkpBoxShape box(hkVector4(0.5f, 0.5f, 0.5f, 0), 0.0f);
  hkpTriangleShape large(hkVector4(-3, 0, 3, 0), hkVector4(3, 0, 3, 0),
                         hkVector4(0, 0, -3, 0), 0.0f);
  // Wholly under the box's face: its vertex 2 lies at z = +0.2, 0 at z = -0.2.
  hkpTriangleShape small(hkVector4(-0.2f, 0, -0.2f, 0),
                         hkVector4(0.2f, 0, -0.2f, 0), hkVector4(0, 0, 0.2f, 0),
                         0.0f);
  // The held features' points as a refresh writes them: a corner of the box
  // (id bits 8, 4 and 2: x, y and z negative) over the plane y = 0, or a vertex
  // of the triangle under the box's face y = -0.5.
  auto gains = [&](const hkpShape &shapeA, const hkTransform &poseA,
                   const hkpTriangleShape &triangle,
                   const std::vector<hkpGskCache> &held) {
    hkpTestBody a(&shapeA, poseA), b(&triangle);
    hkTransform aTb;
    aTb.setMulInverseMul(a.getTransform(), b.getTransform());
    const hkpGskManifold manifold = manifoldOf(held);
    std::vector<hkpProcessCdPoint> points(held.size());
    for (size_t i = 0; i < held.size(); ++i) {
      const hkpGskCache &f = held[i];
      hkVector4 position, local;
      hkReal distance;
      if (f.m_dimA == 1) {
        const hkpVertexId id = f.m_vertices[0];
        local.set((id & 8) ? -0.5f : 0.5f, (id & 4) ? -0.5f : 0.5f,
                  (id & 2) ? -0.5f : 0.5f, 0);
        position.setTransformedPos(poseA, local);
        distance = position(1);
        position(1) = 0.0f;
      } else {
        position = triangle.getVertex(f.m_vertices[f.m_dimA]);
        local.setTransformedInversePos(poseA, position);
        distance = -local(1) - 0.5f;
      }
      points[i].m_contact.set(position, kUp, distance);
    }
    return hkpGskFaceContact::mayGainFeature(
        a.m_collidable, b.m_collidable, aTb, kUp, createDistance,
        create4dDistance, manifold, points.data(), int(points.size()));
  };

  // The corners over the large triangle, as the completion makes them.
  const hkTransform over = translation(0.2f, 0.51f, 0.8f);
  std::vector<hkpGskCache> corners;
  {
    hkpTestBody a(&box, over), b(&large);
    hkpGskFaceContact::Candidate candidates[hkpGskFaceContact::MAX_CANDIDATES];
    hkReal shortestEdge = 0.0f;
    const int n = hkpGskFaceContact::findCandidates(
        a.m_collidable, b.m_collidable, kUp, create4dDistance, candidates,
        shortestEdge);
    ASSERT_EQ(n, 4);
    for (int i = 0; i < n; ++i)
      corners.push_back(candidates[i].m_feature);
  }
  const std::vector<hkpGskCache> threeCorners(corners.begin(),
                                              corners.begin() + 3);
  EXPECT_TRUE(gains(box, over, large, {})) << "no corner held";
  EXPECT_TRUE(gains(box, over, large, threeCorners)) << "a corner missing";
  EXPECT_FALSE(gains(box, over, large, corners)) << "every corner held";
  EXPECT_FALSE(gains(box, translation(0.2f, 0.6f, 0.8f), large, {}))
      << "farther than the distance";
  // A corner over an edge of the triangle, close to it (its feature a corner
  // against the edge) is new as well.
  EXPECT_TRUE(gains(box, translation(0.0f, 0.51f, 3.5f), large, {}))
      << "over the far edge";

  // The small triangle's vertices under the face: the lowest one is the query's
  // point. Flat, they lie equally low and one held is enough.
  const hkTransform flat = translation(0.0f, 0.51f, 0.0f);
  const hkpVertexId face[3] = {4, 6, 12};
  auto vertexUnderFace = [&](hkpVertexId v) {
    return feature(3, 1, {face[0], face[1], face[2], v});
  };
  EXPECT_TRUE(gains(box, flat, small, {})) << "flat, nothing held";
  EXPECT_FALSE(gains(box, flat, small, {vertexUnderFace(0)})) << "flat";
  // Tilted about x, the face comes 4 mm nearer vertex 2 than vertex 0.
  const hkTransform tilted = pose(hkVector4(1, 0, 0, 0), 0.01f,
                                  hkVector4(0.0f, 0.51f, 0.0f, 0));
  {
    hkVector4 v0, v2;
    v0.setTransformedInversePos(tilted, small.getVertex(0));
    v2.setTransformedInversePos(tilted, small.getVertex(2));
    ASSERT_LT(-v2(1) + 0.003f, -v0(1)) << "vertex 2 the nearer";
  }
  EXPECT_TRUE(gains(box, tilted, small, {vertexUnderFace(0)}))
      << "tilted, the higher vertex held";
  EXPECT_FALSE(gains(box, tilted, small, {vertexUnderFace(2)}))
      << "tilted, the lower vertex held";

  // Shapes without a cheap set of corners keep the query.
  hkpSphereShape sphere(0.5f);
  EXPECT_TRUE(gains(sphere, flat, small, {vertexUnderFace(0)}));
}
