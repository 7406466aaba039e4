// A persistent manifold of up to four contact points for a convex pair. Points are stored as closest
// features (vertex ids of both shapes, as in hkpGskCache), so each step re-evaluates them exactly against
// the shapes' current vertices; each point owns a contact of the pair's contact manager by its id.
//
// Packed layout: three counts, then numContactPoints 8-byte points, then the id table (u16 ids, all of
// A's first, then B's). A point's vertex references are 16 x (index in the id table): the byte offset
// of the vertex in the update input's vertex buffer.
#pragma once

#include "physics/dispatch/hkpCollisionInterface.h"

class hkpConvexShape;

// A capsule standing in for a cylinder's side (the cylinder agent) reaches past the cylinder's ends with
// its rounded caps. A point made at one of its end vertices whose normal leans along its axis lies on a
// cap, outside the cylinder, and leaves.
struct alignas(16) hkpGskSideCaps
{
    // The cosine between a point's normal and a side's axis beyond which the point lies on a cap: a
    // millimetre past the end of a cylinder of radius 1 m.
    static constexpr hkReal LEAN = 1e-3f;

    // Whether a point of the given feature sizes (vertex ids on each side) and normal lies on a cap.
    HK_FORCE_INLINE bool holds(int dimA, int dimB, const hkVector4& normal) const
    {
        if (!m_sides) return false;
        if ((m_sides & 1) && dimA == 1 && hkMath::fabs(normal.dot3(m_axisA)) > LEAN) return true;
        return (m_sides & 2) && dimB == 1 && hkMath::fabs(normal.dot3(m_axisB)) > LEAN;
    }

    hkVector4 m_axisA; // world, unit; set when bit 1 is
    hkVector4 m_axisB; // the same for bit 2
    int m_sides = 0;   // bit 1: A is such a capsule, bit 2: B
};

struct alignas(16) hkpGskManifoldUpdateInput
{
    enum
    {
        MAX_VERTICES = 16
    };
    hkVector4 m_vertices[MAX_VERTICES]; // the table's ids as vertices, B's carried into A's space
    hkVector4 m_normal;                 // the current separating normal (A's space)
    hkReal m_radiusA;
    hkReal m_radiusB;
    hkReal m_maxDistance;                  // points at or beyond this distance leave
    hkReal m_vertexVertexToleranceSquared; // two single vertices farther apart no longer form a point
    // Points below this distance leave too. While the cores overlap it is the pair's depth (less a
    // slack): no contact of the pair lies deeper than the shortest way out of it, so a stored point that
    // does is a feature the bodies have moved past (a vertex seen behind the face it once entered).
    hkReal m_minDistance = -HK_REAL_MAX;
    // The pair's capsules standing in for a cylinder's side, whose cap points leave.
    hkpGskSideCaps m_sideCaps;
};

struct hkpGskManifold
{
    enum
    {
        MAX_POINTS = 4,
        MAX_IDS = 16,
        POINT_SIZE = 8
    };

    enum AddPointResult
    {
        ADD_APPENDED = 4,
        ADD_NOT_ADDED = 5,
        ADD_REFUSED = 6 // the contact manager refused the point; a replaced one is gone
    };

    struct ContactPoint
    {
        hkUint8 m_dimA; // 0: a zombie
        hkUint8 m_dimB;
        hkpContactPointId m_id;
        hkUint8 m_vertexRefs[4];
    };
    static_assert(sizeof(ContactPoint) == POINT_SIZE, "packed point");

    hkpGskManifold() { init(); }
    void init() { m_numVertexIdsA = m_numVertexIdsB = m_numContactPoints = m_unused = 0; }

    ContactPoint* getContactPoints() { return reinterpret_cast<ContactPoint*>(m_data); }
    const ContactPoint* getContactPoints() const { return reinterpret_cast<const ContactPoint*>(m_data); }
    hkpVertexId* getVertexIds()
    {
        return reinterpret_cast<hkpVertexId*>(m_data + POINT_SIZE * m_numContactPoints);
    }
    const hkpVertexId* getVertexIds() const
    {
        return reinterpret_cast<const hkpVertexId*>(m_data + POINT_SIZE * m_numContactPoints);
    }
    int getNumIds() const { return m_numVertexIdsA + m_numVertexIdsB; }

    // Removes every point from the contact manager (those with an id) and empties the manifold.
    void cleanup(hkpContactMgr& contactMgr, hkpConstraintOwner& constraintOwner);
    // Moves the last point into slot index and compacts the id table (no contact-manager call).
    void removePoint(int index);
    // Keeps the ids some point refers to, in their order, and rewrites the references.
    void removePointData();
    // Finds the point of the cache's feature and swaps it into slot 0. Not found: a point sharing the
    // cache's single vertex becomes a zombie.
    bool findPoint(const hkpGskCache& cache);
    // Puts the cache's point into slot 0: 0..3 = the replaced point's old slot, or an AddPointResult.
    // candidates holds the four stored points' output entries and the new one.
    int addPoint(const hkpCdBody& bodyA, const hkpCdBody& bodyB, const hkpProcessCollisionInput& input,
                 hkpProcessCollisionOutput& output, const hkpGskCache& cache, hkContactPoint& contactPoint,
                 hkpProcessCdPoint* candidates, hkpContactMgr& contactMgr, bool allowPotential);
    // Re-evaluates points firstIndex.. : each kept point writes an output entry (in the space of the
    // input), the others are removed from the contact manager and the manifold.
    void updateManifold(const hkpGskManifoldUpdateInput& input, int firstIndex,
                        hkpProcessCollisionOutput& output, hkpContactMgr& contactMgr);
    // Which of five candidate points (four stored, the new last) leaves a full manifold.
    static int selectPointToDrop(const hkpProcessCdPoint* candidates);
    // The discrete step of the convex agents: the cached query, the weld of a triangle's normal, the
    // refresh of the stored points with that normal and the admission of the new point. When the quality
    // record makes points before the shapes touch, a box's face that faces a box's or a triangle's face
    // gets its other corners at once (hkpGskFaceContact). separatingNormal receives the query's world
    // normal and surface distance (before welding) in every case. Built in hkpGskManifoldProcess.cpp with
    // the agents' context (hkpGskManifoldProcess.h).
    static void processWithTim(const struct hkpGskAgentContext& context, hkpGskCache& cache,
                               hkpGskManifold& manifold, hkVector4& separatingNormal,
                               hkpProcessCollisionOutput& output);

    // One stored point evaluated against the update input's vertices: the point on A's feature, the
    // separation (A's point minus B's) and the normal (the triangle's for a vertex-triangle feature, the
    // input's otherwise).
    struct alignas(16) EvaluatedPoint
    {
        hkVector4 m_point;
        hkVector4 m_separation;
        hkVector4 m_normal;
    };
    // The evaluations of updateManifold's table for one feature each, whatever the point's dims say:
    // 0 when the feature still gives a contact (out written), 1 when it does not.
    static int evaluateVertexVertex(const ContactPoint& point, const hkpGskManifoldUpdateInput& input,
                                    EvaluatedPoint& out);
    static int evaluateVertexEdge(const ContactPoint& point, const hkpGskManifoldUpdateInput& input,
                                  EvaluatedPoint& out);
    static int evaluateEdgeVertex(const ContactPoint& point, const hkpGskManifoldUpdateInput& input,
                                  EvaluatedPoint& out);
    static int evaluateVertexTriangle(const ContactPoint& point, const hkpGskManifoldUpdateInput& input,
                                      EvaluatedPoint& out);
    static int evaluateTriangleVertex(const ContactPoint& point, const hkpGskManifoldUpdateInput& input,
                                      EvaluatedPoint& out);
    static int evaluateEdgeEdge(const ContactPoint& point, const hkpGskManifoldUpdateInput& input,
                                EvaluatedPoint& out);
    // The point by its (dimA, dimB) through the same table; zombies and other pairs answer 1.
    static int evaluatePoint(const ContactPoint& point, const hkpGskManifoldUpdateInput& input,
                             EvaluatedPoint& out);

    // Fills the vertex buffer of an update input from the table (B's vertices carried by aTb).
    void getVertices(const hkpConvexShape* shapeA, const hkpConvexShape* shapeB, const hkTransform& aTb,
                     hkpGskManifoldUpdateInput& input) const;

    hkUint8 m_numVertexIdsA;
    hkUint8 m_numVertexIdsB;
    hkUint8 m_numContactPoints;
    hkUint8 m_unused;
    hkUint8 m_data[MAX_POINTS * POINT_SIZE + MAX_IDS * sizeof(hkpVertexId)];
};
