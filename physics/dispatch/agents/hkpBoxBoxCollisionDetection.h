// Box against box: the separating-axis test over the fifteen axes, the choice of the contact feature, and
// the per-step update of a persistent hkpBoxBoxManifold. Everything is computed in A's frame. One record
// is built on the caller's stack per query.
#pragma once

#include "physics/base/math/hkTransform.h"
#include "physics/collide/agent/hkContactPoint.h"
#include "physics/dispatch/agents/hkpBoxBoxManifold.h"

class hkpCdBody;

class alignas(16) hkpBoxBoxCollisionDetection
{
public:
    enum
    {
        NUM_AXES = 15,
        EDGE_AXIS_BASE = 8,
        SIGN_NEGATIVE_NORMAL = 0x08,
        MAX_REJECTED_CANDIDATES = 8
    };

    enum CalcManifoldResult
    {
        NO_POINT = 0,
        FEATURE_ALREADY_STORED = 1,
        NEW_POINT = 2
    };

    // The record for one query; input, mgr and output may be null for queries.
    hkpBoxBoxCollisionDetection(const hkpCdBody& bodyA, const hkpCdBody& bodyB,
                                const hkpProcessCollisionInput* input, hkpContactMgr* mgr,
                                hkpProcessCollisionOutput* output, hkReal tolerance);

    void initRelativeTranslation();
    // True when some axis separates the boxes by more than tolerance. Fills the separation table.
    bool checkIntersection(hkReal tolerance);
    // Picks the feature of the largest separation and its contact (world space).
    CalcManifoldResult calcManifold(const hkpBoxBoxManifold& manifold, hkpBoxBoxManifold::Entry& featureOut,
                                    hkContactPoint& pointOut);
    // One query without a manifold; true with the contact when the boxes are within the tolerance.
    bool getClosestPoint(hkContactPoint& pointOut);
    // The agent's step: refresh, search and completion of the manifold; writes the output points.
    void calcManifoldAndUpdate(hkpBoxBoxManifold& manifold);

    // The contact of a stored feature pair in its current placement; false when it no longer makes one.
    bool calcFeaturePoint(const hkpBoxBoxManifold::Entry& feature, hkContactPoint& pointOut) const;
    // The closest points of the two edges a feature names (a point strictly inside both edges).
    bool calcEdgeEdgeClosestPoint(const hkpBoxBoxManifold::Entry& feature, hkContactPoint& pointOut) const;
    void checkManifoldComplete(hkpBoxBoxManifold& manifold) const;

    // The separation of an axis of the table (face axes 0-2 of A, 3-5 of B, then the nine edge pairs).
    hkReal getSeparation(int axis) const { return m_separation[axis]; }

    // Adds the point of an edge-pair feature through the manifold's find and add (a new contact point of
    // the manager, written to the output): nothing when the manifold holds the pair already, when the
    // edges make no point or when it lies beyond the tolerance. True when a point was added.
    bool addEdgeEdgePoints(hkpBoxBoxManifold& manifold, const hkpBoxBoxManifold::Entry& feature);
    // addEdgeEdgePoints for the four pairs of the feature's two edges and their partners: on each box the
    // parallel edge across the face of that edge that most faces the other box. Answers the points added.
    int addEdgeEdgePoints4(hkpBoxBoxManifold& manifold, const hkpBoxBoxManifold::Entry& feature);

    // Feature ids. A float whose exponent bits are the feature byte (mantissa and sign 0), so that feature
    // bytes compare as floats do.
    static hkReal featureToFloat(hkUint8 feature);
    // The sign bits of a point's coordinates as a feature's corner signs: 0x80 for a negative x, 0x40 for
    // y, 0x20 for z (a -0.0 counts as negative).
    static hkUint8 signsOfPoint(const hkVector4& point);
    // The edge counting of the completeness test for one feature: two-bit counters that stop at 2, twelve
    // per box (edge axis * 4 + the signs of the other two coordinates), A's in counters[0] and B's in
    // counters[1]. A vertex-face feature counts the incident box' edges meeting at its corner except the
    // one along skipAxis; an edge-pair feature counts its edge of each box.
    static void countFeatureEdges(const hkpBoxBoxManifold::Entry& feature, int skipAxis, hkUint32* counters);
    // True when no counter stands at 1: every edge counted was reached from both of its ends.
    static bool edgeCountsComplete(const hkUint32* counters);

    const hkpCdBody& m_bodyA;
    const hkpCdBody& m_bodyB;
    const hkpProcessCollisionInput* m_input;
    hkpContactMgr* m_contactMgr;
    hkpProcessCollisionOutput* m_output;
    const hkTransform& m_wTa;
    const hkTransform& m_wTb;
    hkTransform m_aTb; // B in A's frame: rotation columns are B's axes
    hkVector4 m_radiusA;
    hkVector4 m_radiusB;
    hkVector4 m_boundaryToleranceA; // A's extents plus the tolerance: the face test of an incident corner
    hkVector4 m_boundaryToleranceB;
    hkVector4 m_tinB; // B's centre minus A's, in B's frame
    hkReal m_tolerance;
    hkReal m_minEdgeNormalLength = 0.01f;
    hkReal m_separation[NUM_AXES];

private:
    bool makeFaceAPoint(int axis, hkUint8 signs, hkContactPoint& pointOut) const;
    bool makeFaceBPoint(int axis, hkUint8 signs, hkContactPoint& pointOut) const;
    void featureOfAxis(int axis, hkpBoxBoxManifold::Entry& featureOut) const;
    // The other corners of the incident face when the normal is face-aligned on both boxes.
    void addIncidentFaceCorners(hkpBoxBoxManifold& manifold, const hkpBoxBoxManifold::Entry& feature);
    bool addNewPoint(hkpBoxBoxManifold& manifold, const hkpBoxBoxManifold::Entry& feature,
                     hkContactPoint& point);
    void writeOutput(hkpContactPointId id, const hkContactPoint& point);
};
