// The corners of a face-to-face contact (a box on a box or a triangle), the
// point of one impulse that stops such a contact, and the manifold that a flat
// face gets at once when its pair makes points ahead. References: the overlap
// of the two faces clipped in double precision, and hand-worked feet of points.
#include <cmath>
#include <vector>

#include "physics/collide/shape/hkpBoxShape.h"
#include "physics/collide/shape/hkpCylinderShape.h"
#include "physics/collide/shape/hkpTriangleShape.h"
#include "physics/dispatch/agents/hkpGskAgents.h"
#include "physics/dispatch/agents/hkpGskFaceContact.h"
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
