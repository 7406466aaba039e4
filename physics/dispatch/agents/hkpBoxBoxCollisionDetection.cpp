/*
 * Finds box-box contacts by testing 15 separating axes and turning the best one into a feature: a
 * corner against a face, or an edge against an edge. checkIntersection fills m_separation,
 * calcManifold picks from it, featureOfAxis encodes the axis as an axis number plus sign bits, and
 * calcFeaturePoint evaluates that code in the current placement. Because a feature is only a code,
 * stored points can be re-evaluated each step without a search. calcManifoldAndUpdate does that
 * refresh first and searches for new features only if needed. The separations are usable only
 * after checkIntersection has returned false.
 */
#include "physics/dispatch/agents/hkpBoxBoxCollisionDetection.h"

#include <cfloat>

#include "physics/collide/agent/hkpCdBody.h"
#include "physics/collide/shape/hkpBoxShape.h"

namespace
{
// Far below any real separation, yet above the -FLT_MAX that marks rejected axes, so a parallel
// edge pair is considered only after the real candidates.
const hkReal kParallelEdgeSeparation = -1e17f;
// Edge axes shorter than about 0.001, the sine of the angle between the edges, count as parallel.
const hkReal kInvMinEdgeAxisLength = 999.99994f;
// Breaks ties when a box axis is almost perpendicular to the normal; large enough to beat rounding
// noise, too small to change a clear sign.
const hkReal kSignBias = 1e-5f;
const hkReal kEdgeParamMin = FLT_EPSILON;
// One minus FLT_EPSILON; with the minimum it keeps edge parameters strictly between the two ends.
const hkReal kEdgeParamMax = 0.9999998807907104f;
// About 11.5 degrees between the incident axis and the face normal.
const hkReal kFaceAlignedCosine = 0.98f;
// About 18 degrees of allowed drift from the stored normal.
const hkReal kNormalCacheCosine = 0.95f;
const hkReal kSearchToleranceShrink = 0.05f;
// Scale of one packed normal byte: 128 decodes to 0, 244 to about 0.997 and 255 to about 1.09, so
// a full unit component fits.
const hkReal kPackUnit = 1.1f / 128.0f;

// Bit of a negative coordinate in a corner's sign bits (x 0x80, y 0x40, z 0x20); edge-pair features keep
// B's edge signs in the low bits (x 0x04, y 0x02, z 0x01).
HK_FORCE_INLINE hkUint8 cornerBit(int k)
{
    return hkUint8(0x80 >> k);
}
HK_FORCE_INLINE hkUint8 edgeBBit(int k)
{
    return hkUint8(0x04 >> k);
}

// Only the top three bits are read, so a feature's whole m_signs can be passed: 0xA0 gives (-x,
// +y, -z).
HK_FORCE_INLINE void cornerFromSigns(const hkVector4& extents, hkUint8 signs, hkVector4& out)
{
    out.set((signs & 0x80) ? -extents(0) : extents(0), (signs & 0x40) ? -extents(1) : extents(1),
            (signs & 0x20) ? -extents(2) : extents(2), 0.0f);
}

// A point exactly on a bound is outside, and a NaN coordinate fails as well.
HK_FORCE_INLINE bool strictlyInside(const hkVector4& v, const hkVector4& bounds)
{
    return hkMath::fabs(v(0)) < bounds(0) && hkMath::fabs(v(1)) < bounds(1) && hkMath::fabs(v(2)) < bounds(2);
}

// Zero counts as positive, so the result is never 0 and the sign bias always takes effect.
HK_FORCE_INLINE hkReal signOf(hkReal x)
{
    return x < 0.0f ? -1.0f : 1.0f;
}

// The convex radius is added to the half extents, so the boxes are handled as sharp-cornered boxes
// of the grown size.
void extentsOf(const hkpCdBody& body, hkVector4& out)
{
    const hkpBoxShape* box = static_cast<const hkpBoxShape*>(body.getShape());
    out.setAll3(box->getRadius());
    out.add4(box->getHalfExtents());
    // The half extents bring their smallest value along in w, which must not leak into later
    // vector sums.
    out.zeroW();
}
} // namespace

// input, mgr and output may be null for checkIntersection and getClosestPoint, which never read
// them; calcManifoldAndUpdate dereferences the manager and the output.
hkpBoxBoxCollisionDetection::hkpBoxBoxCollisionDetection(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                                         const hkpProcessCollisionInput* input,
                                                         hkpContactMgr* mgr,
                                                         hkpProcessCollisionOutput* output, hkReal tolerance)
    : m_bodyA(bodyA), m_bodyB(bodyB), m_input(input), m_contactMgr(mgr), m_output(output),
      m_wTa(bodyA.getTransform()), m_wTb(bodyB.getTransform()), m_tolerance(tolerance)
{
    m_aTb.setMulInverseMul(m_wTa, m_wTb);
    extentsOf(bodyA, m_radiusA);
    extentsOf(bodyB, m_radiusB);
    hkVector4 tol;
    tol.set(tolerance, tolerance, tolerance, 0.0f);
    m_boundaryToleranceA.setAdd4(m_radiusA, tol);
    m_boundaryToleranceB.setAdd4(m_radiusB, tol);
    initRelativeTranslation();
}

void hkpBoxBoxCollisionDetection::initRelativeTranslation()
{
    // The vector from A's centre to B's in B's axes, so component j is the centre distance along
    // B's axis j.
    m_tinB.setRotatedInverseDir(m_aTb.getRotation(), m_aTb.getTranslation());
}

// Returns true as soon as one axis shows a gap above tolerance, leaving the later entries of
// m_separation unset. On false all 15 are filled: 0-2 for A's faces, 3-5 for B's, 6 + 3i + j for
// edge i of A with edge j of B. Two aligned boxes of half extent 1 with centres 2.5 apart along x
// get 2.5 - 2 = 0.5 on axis 0 and are separated at tolerance 0.1.
bool hkpBoxBoxCollisionDetection::checkIntersection(hkReal tolerance)
{
    const hkRotation& R = m_aTb.getRotation();
    const hkVector4& T = m_aTb.getTranslation();
    hkReal absR[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) absR[i][j] = hkMath::fabs(R(i, j));
    const hkVector4& eA = m_radiusA;
    const hkVector4& eB = m_radiusB;

    for (int i = 2; i >= 0; --i)
    {
        const hkReal s =
            hkMath::fabs(T(i)) - (eA(i) + eB(0) * absR[i][0] + eB(1) * absR[i][1] + eB(2) * absR[i][2]);
        m_separation[i] = s;
        if (s > tolerance) return true;
    }
    for (int j = 0; j < 3; ++j)
    {
        const hkReal s =
            hkMath::fabs(m_tinB(j)) - (eB(j) + eA(0) * absR[0][j] + eA(1) * absR[1][j] + eA(2) * absR[2][j]);
        m_separation[3 + j] = s;
        if (s > tolerance) return true;
    }
    for (int i = 0; i < 3; ++i)
    {
        const int i1 = (i + 1) % 3, i2 = (i + 2) % 3;
        for (int j = 0; j < 3; ++j)
        {
            const int j1 = (j + 1) % 3, j2 = (j + 2) % 3;
            hkReal& stored = m_separation[6 + 3 * i + j];
            // Length of the cross product of A's axis i and B's axis j, which is the sine of the
            // angle between them.
            const hkReal len = hkMath::sqrt(R(i1, j) * R(i1, j) + R(i2, j) * R(i2, j));
            // Nearly parallel edges: the face axes cover them, and dividing by the tiny length would
            // let rounding declare overlapping boxes separated.
            if (len * kInvMinEdgeAxisLength < 1.0f)
            {
                stored = kParallelEdgeSeparation;
                continue;
            }
            // The centre offset along the unnormalised cross product. The extents along i and j
            // are missing from rA and rB because the axis is perpendicular to both edges.
            const hkReal projection = T(i2) * R(i1, j) - T(i1) * R(i2, j);
            const hkReal rA = eA(i1) * absR[i2][j] + eA(i2) * absR[i1][j];
            const hkReal rB = eB(j1) * absR[i][j2] + eB(j2) * absR[i][j1];
            // Dividing by the length gives a true distance, so edge axes can be ranked against the
            // unit face axes.
            const hkReal s = (hkMath::fabs(projection) - rA - rB) / len;
            stored = s;
            if (s > tolerance) return true;
        }
    }
    return false;
}

// Encodes the axis as m_axis 0-2 for a face of A, 4-6 for a face of B, and EDGE_AXIS_BASE + 4i + j
// for an edge pair. The sign bits name the corner or edges that reach furthest towards the other
// box. The contact id stays invalid until addNewPoint obtains one.
void hkpBoxBoxCollisionDetection::featureOfAxis(int axis, hkpBoxBoxManifold::Entry& f) const
{
    const hkRotation& R = m_aTb.getRotation();
    const hkVector4& T = m_aTb.getTranslation();
    f.m_contactPointId = HK_INVALID_CONTACT_POINT;
    f.m_signs = 0;
    if (axis < 3)
    {
        // Face of A; the incident corner of B lies towards A.
        const hkReal s = signOf(T(axis));
        f.m_axis = hkUint8(axis);
        if (s < 0.0f) f.m_signs |= SIGN_NEGATIVE_NORMAL;
        for (int k = 0; k < 3; ++k)
        {
            // Direction towards A along B's axis k; near zero the bias picks the side nearer A's
            // centre. With aligned boxes, axis 0 and T = (2, 0.5, -0.3), d is negative for x and y
            // and +0.00001 for z, giving 0xC0: B's corner (-x, -y, +z).
            const hkReal d = -s * R(axis, k) - kSignBias * signOf(m_tinB(k));
            if (d < 0.0f) f.m_signs |= cornerBit(k);
        }
    }
    else if (axis < 6)
    {
        const int j = axis - 3;
        // A's centre lies at -m_tinB in B's frame, so this is the side of B's face that looks at
        // A.
        const hkReal sideOfA = -signOf(m_tinB(j));
        f.m_axis = hkUint8(4 + j);
        if (sideOfA < 0.0f) f.m_signs |= SIGN_NEGATIVE_NORMAL;
        for (int k = 0; k < 3; ++k)
        {
            // The same choice with the roles swapped: a corner of A towards B, with ties going to
            // the side of B's centre.
            const hkReal d = -sideOfA * R(k, j) + kSignBias * signOf(T(k));
            if (d < 0.0f) f.m_signs |= cornerBit(k);
        }
    }
    else
    {
        const int i = (axis - 6) / 3, j = (axis - 6) % 3;
        f.m_axis = hkUint8(EDGE_AXIS_BASE + 4 * i + j);
        hkVector4 n;
        n.setCross(hkVector4(i == 0 ? 1.0f : 0.0f, i == 1 ? 1.0f : 0.0f, i == 2 ? 1.0f : 0.0f, 0.0f),
                   R.getColumn(j));
        // Turns the axis to run from A to B; the flag records the flip so that later calls can
        // rebuild the same direction from the cross product.
        if (n.dot3(T) < 0.0f)
        {
            n.setNeg4(n);
            f.m_signs |= SIGN_NEGATIVE_NORMAL;
        }
        hkVector4 nB;
        nB.setRotatedInverseDir(R, n);
        for (int k = 0; k < 3; ++k)
        {
            // A's edge lies furthest along n, B's furthest against it, hence the opposite
            // comparisons. The bits for i and j stay clear because those coordinates run along the
            // edges. Only signs matter, so n need not be normalised.
            if (k != i && n(k) < 0.0f) f.m_signs |= cornerBit(k);
            if (k != j && nB(k) > 0.0f) f.m_signs |= edgeBBit(k);
        }
    }
}

// Tests a corner of B against face i of A. As in the other two point makers, the position lies on
// B, the normal points from B to A and a negative distance means penetration.
bool hkpBoxBoxCollisionDetection::makeFaceAPoint(int i, hkUint8 signs, hkContactPoint& out) const
{
    hkVector4 corner, v;
    cornerFromSigns(m_radiusB, signs, corner);
    v.setTransformedPos(m_aTb, corner);
    // The tolerance widens the bounds on every axis, so a corner slightly past the face's rim
    // still counts, while one that has passed through the opposite face by more than the tolerance
    // does not.
    if (!strictlyInside(v, m_boundaryToleranceA)) return false;
    const hkReal s = (signs & SIGN_NEGATIVE_NORMAL) ? -1.0f : 1.0f;
    hkVector4 position, normal;
    position.setTransformedPos(m_wTa, v);
    normal.setMul4(-s, m_wTa.getRotation().getColumn(i));
    // With A's half extent 1, a corner at 1.05 on the face's side gives 0.05, one at 0.9 gives
    // -0.1.
    out.set(position, normal, s * v(i) - m_radiusA(i));
    return true;
}

bool hkpBoxBoxCollisionDetection::makeFaceBPoint(int j, hkUint8 signs, hkContactPoint& out) const
{
    hkVector4 corner, rel, v;
    cornerFromSigns(m_radiusA, signs, corner);
    // Subtracting the translation and then rotating back applies the inverse of m_aTb, which takes
    // the corner from A's space to B's.
    rel.setSub4(corner, m_aTb.getTranslation());
    v.setRotatedInverseDir(m_aTb.getRotation(), rel);
    if (!strictlyInside(v, m_boundaryToleranceB)) return false;
    const hkReal sideOfA = (signs & SIGN_NEGATIVE_NORMAL) ? -1.0f : 1.0f;
    const hkReal distance = sideOfA * v(j) - m_radiusB(j);
    hkVector4 cornerWorld, normal, position;
    cornerWorld.setTransformedPos(m_wTa, corner);
    normal.setMul4(sideOfA, m_wTb.getRotation().getColumn(j));
    // The corner belongs to A, so it is moved along the normal onto B's face to keep the position
    // on B.
    position.setAddMul4(cornerWorld, normal, -distance);
    out.set(position, normal, distance);
    return true;
}

bool hkpBoxBoxCollisionDetection::calcEdgeEdgeClosestPoint(const hkpBoxBoxManifold::Entry& f,
                                                           hkContactPoint& out) const
{
    const int i = (f.m_axis - EDGE_AXIS_BASE) >> 2, j = (f.m_axis - EDGE_AXIS_BASE) & 3;
    const hkRotation& R = m_aTb.getRotation();
    hkVector4 startA;
    cornerFromSigns(m_radiusA, f.m_signs & 0xE0, startA);
    // The edge starts at its negative end whatever the sign bit says, and runs the full length: on
    // a half extent of 1, parameter 0.25 lands at -0.5.
    startA(i) = -m_radiusA(i);
    hkVector4 dirA;
    dirA.setZero4();
    dirA(i) = 2.0f * m_radiusA(i);

    hkVector4 cornerB;
    cornerB.set((f.m_signs & 0x04) ? -m_radiusB(0) : m_radiusB(0),
                (f.m_signs & 0x02) ? -m_radiusB(1) : m_radiusB(1),
                (f.m_signs & 0x01) ? -m_radiusB(2) : m_radiusB(2), 0.0f);
    cornerB(j) = -m_radiusB(j);
    hkVector4 startB, dirB;
    startB.setTransformedPos(m_aTb, cornerB);
    dirB.setMul4(2.0f * m_radiusB(j), R.getColumn(j));

    hkVector4 axisA;
    axisA.setZero4();
    axisA(i) = 1.0f;
    hkVector4 cross;
    cross.setCross(axisA, R.getColumn(j));
    const hkReal crossLength = cross.length3();
    // Written as a negated comparison so that NaN is rejected too; the same holds for the
    // denominator test below.
    if (!(crossLength >= m_minEdgeNormalLength)) return false;

    hkVector4 w;
    w.setSub4(startA, startB);
    const hkReal a = dirA.dot3(dirA), b = dirA.dot3(dirB), c = dirB.dot3(dirB);
    const hkReal d = dirA.dot3(w), e = dirB.dot3(w);
    const hkReal denom = a * c - b * b;
    if (!(denom > 0.0f)) return false;
    // Closest points of the two infinite lines, as fractions of each edge's length.
    const hkReal s = (b * e - c * d) / denom;
    const hkReal t = (a * e - b * d) / denom;
    // At or beyond an end the closest point is no longer inside the edge, so the edge pair gives
    // no contact.
    if (!(s > kEdgeParamMin && s < kEdgeParamMax && t > kEdgeParamMin && t < kEdgeParamMax)) return false;

    hkVector4 onA, onB;
    onA.setAddMul4(startA, dirA, s);
    onB.setAddMul4(startB, dirB, t);
    // The axis points from A towards B; the contact normal from B towards A.
    hkVector4 normalA;
    // The cross product runs from A to B when the flag is clear and from B to A when it is set;
    // the factor turns both cases into a unit normal from B to A.
    normalA.setMul4(((f.m_signs & SIGN_NEGATIVE_NORMAL) ? 1.0f : -1.0f) / crossLength, cross);
    hkVector4 diff;
    diff.setSub4(onA, onB);
    const hkReal distance = diff.dot3(normalA);
    hkVector4 position, normal;
    position.setTransformedPos(m_wTa, onB);
    normal.setRotatedDir(m_wTa.getRotation(), normalA);
    out.set(position, normal, distance);
    return true;
}

bool hkpBoxBoxCollisionDetection::calcFeaturePoint(const hkpBoxBoxManifold::Entry& f,
                                                   hkContactPoint& out) const
{
    if (f.m_axis < 3) return makeFaceAPoint(f.m_axis, f.m_signs, out);
    // Faces of B start at 4, so values below 7 are faces and the rest are decoded as edge pairs.
    if (f.m_axis < 7) return makeFaceBPoint(f.m_axis - 4, f.m_signs, out);
    return calcEdgeEdgeClosestPoint(f, out);
}

// Takes the axis with the largest separation, meaning the least overlap, and falls back to the
// next best when its feature yields no point. Needs a checkIntersection that returned false just
// before, and overwrites the rejected entries of m_separation. On FEATURE_ALREADY_STORED feature
// is valid, but point has not been written.
hkpBoxBoxCollisionDetection::CalcManifoldResult
hkpBoxBoxCollisionDetection::calcManifold(const hkpBoxBoxManifold& manifold,
                                          hkpBoxBoxManifold::Entry& feature, hkContactPoint& point)
{
    for (int attempt = 0; attempt < MAX_REJECTED_CANDIDATES; ++attempt)
    {
        int best = 0;
        // The strict comparison lets ties go to the lower index, so face axes win over edge axes.
        for (int a = 1; a < NUM_AXES; ++a)
            if (m_separation[a] > m_separation[best]) best = a;
        // Every axis has been rejected.
        if (m_separation[best] == -FLT_MAX) return NO_POINT;
        featureOfAxis(best, feature);
        if (manifold.findPoint(feature)) return FEATURE_ALREADY_STORED;
        if (calcFeaturePoint(feature, point)) return NEW_POINT;
        m_separation[best] = -FLT_MAX;
    }
    return NO_POINT;
}

bool hkpBoxBoxCollisionDetection::getClosestPoint(hkContactPoint& point)
{
    if (checkIntersection(m_tolerance)) return false;
    // With no stored points FEATURE_ALREADY_STORED cannot occur, so the result is either a new
    // point or none.
    hkpBoxBoxManifold empty;
    hkpBoxBoxManifold::Entry feature;
    return calcManifold(empty, feature, point) == NEW_POINT;
}

void hkpBoxBoxCollisionDetection::writeOutput(hkpContactPointId id, const hkContactPoint& point)
{
    // With a full output the point is left out of this step's results but stays in the manifold
    // with its id.
    if (!m_output->hasRoom()) return;
    hkpProcessCdPoint& out = m_output->getNextContactPoint();
    out.m_contact = point;
    out.m_contactPointId = id;
    m_output->advance();
}

// Stores and outputs a point only if the manifold has space, the feature is new, the output has
// room and the manager grants an id. Returns false otherwise, with the manifold unchanged.
bool hkpBoxBoxCollisionDetection::addNewPoint(hkpBoxBoxManifold& manifold,
                                              const hkpBoxBoxManifold::Entry& feature, hkContactPoint& point)
{
    if (manifold.m_numPoints >= hkpBoxBoxManifold::MAX_POINTS || manifold.findPoint(feature)) return false;
    if (!m_output->hasRoom()) return false;
    // The slot is filled before the manager is asked but claimed only by advance(), so a refused
    // point's slot is reused by the next one.
    hkpProcessCdPoint& out = m_output->getNextContactPoint();
    out.m_contact = point;
    const hkpContactPointId id =
        m_contactMgr->addContactPoint(m_bodyA, m_bodyB, *m_input, *m_output, nullptr, out.m_contact);
    // A refused point is neither kept nor written: the manifold holds only ids the manager gave.
    if (id == HK_INVALID_CONTACT_POINT) return false;
    hkpBoxBoxManifold::Entry entry = feature;
    entry.m_contactPointId = id;
    manifold.addPoint(entry);
    // Must follow each added or removed face entry, since checkManifoldComplete relies on the
    // count.
    if (entry.isFaceVertex()) ++manifold.m_faceVertexFeatureCount;
    out.m_contactPointId = id;
    m_output->advance();
    return true;
}

// Extends one face contact to the other corners of the incident face, so that a flat contact gets
// its support points in a single step.
void hkpBoxBoxCollisionDetection::addIncidentFaceCorners(hkpBoxBoxManifold& manifold,
                                                         const hkpBoxBoxManifold::Entry& feature)
{
    // Sign flips from the given corner to others. Dropping those that contain the incident axis
    // leaves four: for 0x80 they are 0x60, 0x40, 0x20 and 0. The diagonal corner comes first, so
    // it gets in even if only one place is left; 0 is the feature itself, skipped when already
    // stored.
    static const hkUint8 masks[] = {0xa0, 0xc0, 0x60, 0x80, 0x40, 0x20, 0x00};
    const hkRotation& R = m_aTb.getRotation();
    // The incident box' axis along the normal must be aligned with the reference face.
    int incidentAxis = -1;
    hkReal best = 0.0f;
    for (int k = 0; k < 3; ++k)
    {
        const hkReal c =
            feature.m_axis < 3 ? hkMath::fabs(R(feature.m_axis, k)) : hkMath::fabs(R(k, feature.m_axis - 4));
        if (c > best)
        {
            best = c;
            incidentAxis = k;
        }
    }
    // A tilted box touches with a corner or an edge only. Passing this test also proves that
    // incidentAxis was set.
    if (best < kFaceAlignedCosine) return;
    const hkUint8 skipBit = cornerBit(incidentAxis);
    for (hkUint8 mask : masks)
    {
        if (manifold.m_numPoints >= hkpBoxBoxManifold::MAX_POINTS) return;
        if (mask & skipBit) continue;
        hkpBoxBoxManifold::Entry corner = feature;
        corner.m_signs = hkUint8(feature.m_signs ^ mask);
        if (manifold.findPoint(corner)) continue;
        hkContactPoint point;
        if (calcFeaturePoint(corner, point)) addNewPoint(manifold, corner, point);
    }
}

void hkpBoxBoxCollisionDetection::checkManifoldComplete(hkpBoxBoxManifold& manifold) const
{
    if (manifold.m_numPoints < 3) return;
    // Four corner contacts are taken as a full face without looking at edges.
    if (manifold.m_faceVertexFeatureCount >= 4)
    {
        manifold.m_isComplete = 1;
        return;
    }
    // Two-bit counters (stopping at 2) per edge of each box; edge index = axis * 4 + the signs of the
    // other two coordinates. The manifold is complete when every edge reached is reached from both ends.
    hkUint8 counters[2][12] = {};
    const hkRotation& R = m_aTb.getRotation();
    auto bump = [&counters](int box, int axis, hkUint8 cornerSigns)
    {
        const int k1 = (axis + 1) % 3, k2 = (axis + 2) % 3;
        // The sign along the axis itself is left out, so both ends of an edge share one index: for
        // axis 0, signs 0x60 and 0xE0 both give 2 + 1 = 3.
        const int index =
            axis * 4 + ((cornerSigns & cornerBit(k1)) ? 2 : 0) + ((cornerSigns & cornerBit(k2)) ? 1 : 0);
        // Stopping at 2 keeps further points on the same edge from mattering, as only a count of 1
        // means an open end.
        if (counters[box][index] < 2) ++counters[box][index];
    };
    for (int p = 0; p < manifold.m_numPoints; ++p)
    {
        const hkpBoxBoxManifold::Entry& e = manifold.m_contactPoints[p];
        if (e.isFaceVertex())
        {
            const bool faceOfA = e.m_axis < 3;
            const int incidentBox = faceOfA ? 1 : 0;
            // The incident box' edges along its axis closest to the normal leave the contact face.
            int skip = 0;
            hkReal best = -1.0f;
            for (int k = 0; k < 3; ++k)
            {
                const hkReal c = faceOfA ? hkMath::fabs(R(e.m_axis, k)) : hkMath::fabs(R(k, e.m_axis - 4));
                if (c > best)
                {
                    best = c;
                    skip = k;
                }
            }
            for (int k = 0; k < 3; ++k)
                if (k != skip) bump(incidentBox, k, e.m_signs);
        }
        else
        {
            const int i = (e.m_axis - EDGE_AXIS_BASE) >> 2, j = (e.m_axis - EDGE_AXIS_BASE) & 3;
            bump(0, i, e.m_signs);
            // Moves B's low sign bits to the corner positions that bump reads: 0x05 becomes 0xA0.
            const hkUint8 bSigns = hkUint8(((e.m_signs & 0x04) ? 0x80 : 0) | ((e.m_signs & 0x02) ? 0x40 : 0) |
                                           ((e.m_signs & 0x01) ? 0x20 : 0));
            bump(1, j, bSigns);
        }
    }
    manifold.m_isComplete = 1;
    for (int box = 0; box < 2; ++box)
        for (int k = 0; k < 12; ++k)
            if (counters[box][k] == 1) manifold.m_isComplete = 0;
}

// Runs one step: refresh the stored points, stop early if the normal is steady and the manifold
// complete, otherwise search for one new feature and extend it. Removal comes first so that places
// are free for new points and minDistance covers only live ones.
void hkpBoxBoxCollisionDetection::calcManifoldAndUpdate(hkpBoxBoxManifold& manifold)
{
    // Refresh: every stored feature pair is re-evaluated in the new placement.
    hkVector4 currentNormal;
    currentNormal.setZero4();
    hkReal minDistance = HK_REAL_MAX;
    for (int i = 0; i < manifold.m_numPoints;)
    {
        const hkpBoxBoxManifold::Entry entry = manifold.m_contactPoints[i];
        hkContactPoint point;
        if (!calcFeaturePoint(entry, point) || !(point.getDistance() < m_tolerance))
        {
            if (entry.isFaceVertex()) --manifold.m_faceVertexFeatureCount;
            m_contactMgr->removeContactPoint(entry.m_contactPointId, *m_output->m_constraintOwner);
            manifold.removePoint(i);
            // i is not advanced, because after the removal slot i holds an entry not yet checked,
            // or the list has ended.
            continue;
        }
        writeOutput(entry.m_contactPointId, point);
        // The normal of the first point that survives, since slot 0 is tried again after each
        // removal.
        if (i == 0) currentNormal = point.getNormal();
        minDistance = hkMath::min2(minDistance, point.getDistance());
        ++i;
    }

    // A resting pair whose normal stays in the cone of the stored one skips the search.
    if (manifold.m_numPoints < 2)
    {
        manifold.m_normalStored = 0;
    }
    else if (!manifold.m_normalStored)
    {
        // Kept in B's frame, so a pair turning together as one body still matches its stored
        // normal.
        hkVector4 inB;
        inB.setRotatedInverseDir(m_wTb.getRotation(), currentNormal);
        manifold.m_packedNormal = inB.packInto32Bits();
        manifold.m_normalStored = 1;
    }
    else
    {
        const hkUint32 packed = manifold.m_packedNormal;
        hkVector4 inB, stored;
        inB.set((hkReal(packed & 0xff) - 128.0f) * kPackUnit,
                (hkReal((packed >> 8) & 0xff) - 128.0f) * kPackUnit,
                (hkReal((packed >> 16) & 0xff) - 128.0f) * kPackUnit, 0.0f);
        stored.setRotatedDir(m_wTb.getRotation(), inB);
        if (stored.dot3(currentNormal) >= kNormalCacheCosine && manifold.m_isComplete) return;
    }

    // With stored points the search goes on only if no axis shows a gap above the closest stored
    // distance less 5% of the tolerance. At tolerance 0.1 and closest distance 0.02 the limit is
    // 0.015: a pair still 0.02 apart stops here, one whose gap has fallen to 0.01 without a stored
    // point showing it is searched.
    const hkReal searchTolerance =
        manifold.m_numPoints ? minDistance - kSearchToleranceShrink * m_tolerance : m_tolerance;
    initRelativeTranslation();
    if (checkIntersection(searchTolerance)) return;

    hkpBoxBoxManifold::Entry feature;
    hkContactPoint point;
    const CalcManifoldResult result = calcManifold(manifold, feature, point);
    if (result == NO_POINT) return;
    if (result == NEW_POINT) addNewPoint(manifold, feature, point);
    // Also runs for a feature already stored, so corners missing from an earlier step can still be
    // added.
    if (feature.isFaceVertex()) addIncidentFaceCorners(manifold, feature);
    checkManifoldComplete(manifold);
}

bool hkpBoxBoxCollisionDetection::addEdgeEdgePoints(hkpBoxBoxManifold& manifold,
                                                    const hkpBoxBoxManifold::Entry& feature)
{
    if (feature.isFaceVertex() || manifold.findPoint(feature)) return false;
    hkContactPoint point;
    // The feature need not come from the best axis, so its distance is checked here explicitly.
    if (!calcEdgeEdgeClosestPoint(feature, point) || !(point.getDistance() < m_tolerance)) return false;
    return addNewPoint(manifold, feature, point);
}

// Tries the edge pair and its neighbours across the facing face of each box, and returns how many
// of the four were stored.
int hkpBoxBoxCollisionDetection::addEdgeEdgePoints4(hkpBoxBoxManifold& manifold,
                                                    const hkpBoxBoxManifold::Entry& feature)
{
    if (feature.isFaceVertex()) return 0;
    const int i = (feature.m_axis - EDGE_AXIS_BASE) >> 2, j = (feature.m_axis - EDGE_AXIS_BASE) & 3;
    const hkRotation& R = m_aTb.getRotation();
    // The edge axis from A towards B, in either frame.
    hkVector4 n, nB;
    n.setCross(hkVector4(i == 0 ? 1.0f : 0.0f, i == 1 ? 1.0f : 0.0f, i == 2 ? 1.0f : 0.0f, 0.0f),
               R.getColumn(j));
    if (feature.m_signs & SIGN_NEGATIVE_NORMAL) n.setNeg4(n);
    nB.setRotatedInverseDir(R, n);
    // On each box the face of the edge that most faces the other box; its other edge along the same axis
    // differs in the sign of the remaining coordinate.
    const int a1 = (i + 1) % 3, a2 = (i + 2) % 3;
    // With i = 0 and n = (0, 0.9, 0.4), A's y face looks at B, so the z sign flips (0x20) and the
    // edge at +y, +z is paired with the one at +y, -z.
    const hkUint8 maskA = cornerBit(hkMath::fabs(n(a1)) >= hkMath::fabs(n(a2)) ? a2 : a1);
    const int b1 = (j + 1) % 3, b2 = (j + 2) % 3;
    const hkUint8 maskB = edgeBBit(hkMath::fabs(nB(b1)) >= hkMath::fabs(nB(b2)) ? b2 : b1);
    const hkUint8 masks[4] = {0, maskA, maskB, hkUint8(maskA | maskB)};
    int added = 0;
    for (hkUint8 mask : masks)
    {
        hkpBoxBoxManifold::Entry pair = feature;
        pair.m_signs = hkUint8(feature.m_signs ^ mask);
        added += addEdgeEdgePoints(manifold, pair) ? 1 : 0;
    }
    return added;
}

hkReal hkpBoxBoxCollisionDetection::featureToFloat(hkUint8 feature)
{
    // The byte becomes the float's exponent field: 0 gives 0.0, 127 gives 1.0, 128 gives 2.0 and
    // 255 infinity. Order is kept and different bytes give different values.
    return hkMath::realFromBits(hkUint32(feature) << 23);
}

hkUint8 hkpBoxBoxCollisionDetection::signsOfPoint(const hkVector4& point)
{
    // Reads the raw sign bits, so -0.0 counts as negative; w is ignored. (-1, 2, -3) gives 0xA0.
    const int negative = _mm_movemask_ps(point.getQuad());
    return hkUint8(((negative & 1) ? 0x80 : 0) | ((negative & 2) ? 0x40 : 0) | ((negative & 4) ? 0x20 : 0));
}

// Does the edge counting of checkManifoldComplete for one feature, with two bits per edge in one
// word per box. counters must point to two words, zeroed before the first feature; skipAxis is the
// incident box's axis nearest the normal and is not used for edge pairs.
void hkpBoxBoxCollisionDetection::countFeatureEdges(const hkpBoxBoxManifold::Entry& feature, int skipAxis,
                                                    hkUint32* counters)
{
    auto bump = [counters](int box, int axis, hkUint8 cornerSigns)
    {
        const int k1 = (axis + 1) % 3, k2 = (axis + 2) % 3;
        const int edge =
            axis * 4 + ((cornerSigns & cornerBit(k1)) ? 2 : 0) + ((cornerSigns & cornerBit(k2)) ? 1 : 0);
        const hkUint32 count = (counters[box] >> (2 * edge)) & 3u;
        // A field never passes 2, so the addition cannot carry into the next edge's bits.
        if (count < 2) counters[box] += 1u << (2 * edge);
    };
    if (feature.isFaceVertex())
    {
        const int incidentBox = feature.m_axis < 3 ? 1 : 0;
        for (int k = 0; k < 3; ++k)
            if (k != skipAxis) bump(incidentBox, k, feature.m_signs);
        return;
    }
    const int i = (feature.m_axis - EDGE_AXIS_BASE) >> 2, j = (feature.m_axis - EDGE_AXIS_BASE) & 3;
    bump(0, i, feature.m_signs);
    const hkUint8 bSigns =
        hkUint8(((feature.m_signs & 0x04) ? 0x80 : 0) | ((feature.m_signs & 0x02) ? 0x40 : 0) |
                ((feature.m_signs & 0x01) ? 0x20 : 0));
    bump(1, j, bSigns);
}

// False when some edge was reached from one end only. Counters that are all zero also pass, so the
// result says nothing about having enough points.
bool hkpBoxBoxCollisionDetection::edgeCountsComplete(const hkUint32* counters)
{
    for (int box = 0; box < 2; ++box)
        for (int edge = 0; edge < 12; ++edge)
            if (((counters[box] >> (2 * edge)) & 3u) == 1u) return false;
    return true;
}
