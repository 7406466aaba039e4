// A segment with a disc of its own radius at each end, grown by the convex radius. Its support vertices are
// taken from a virtual tessellation of the rim into side segments; a support id packs the choice so that
// convertVertexIdsToVertices rebuilds the same point.
#pragma once

#include "physics/collide/shape/hkpConvexShape.h"

class hkpCylinderShape : public hkpConvexShape
{
public:
    enum
    {
        NUM_COLLISION_SPHERES = 18,
        // Support id bits above the 4-bit segment number.
        ID_SWAPPED = 16,
        ID_COS_POSITIVE = 32,
        ID_SIN_POSITIVE = 64,
        ID_END_A = 128,
        // Newton steps of a ray cast onto the rounded rim.
        MAX_RIM_STEPS = 24,
        // Golden-section steps of the closest points to a segment (a 1e-8 share of its length).
        MAX_SEGMENT_STEPS = 40
    };

    static constexpr hkReal DEFAULT_BASE_RADIUS_FACTOR = 0.8f;
    static constexpr int DEFAULT_NUM_VIRTUAL_SIDE_SEGMENTS = 16;

    // The bare shape whose fields the setters fill. With the flag set it measures, once per process, how
    // the processor rounds floats to integers (the rounding offset the support search relies on).
    explicit hkpCylinderShape(bool initRoundingOffset = true);
    // A cylinder between two end centres: the constructor above, then the setters.
    hkpCylinderShape(const hkVector4& vertexA, const hkVector4& vertexB, hkReal cylinderRadius,
                     hkReal convexRadius = 0.05f);

    // Stores the disc radius; the w of both ends becomes the convex radius plus it.
    void setCylinderRadius(hkReal radius);
    HK_FORCE_INLINE hkReal getCylinderRadius() const { return m_cylRadius; }
    // Sets one end centre (its w takes the two radii); presetPerpendicularVector must follow.
    void setVertex(int i, const hkVector4& v);
    HK_FORCE_INLINE const hkVector4* getVertices() const { return m_vertices; }
    // The two unit vectors across the axis, from the current ends. An end pair of no length takes the y
    // axis, so the perpendiculars stay unit vectors.
    void presetPerpendicularVector();

    // The shared tessellation of every cylinder: ((n / 8) - 0.1) / 0.707 for n side segments (8 to 128).
    // Written by this setter only; readers on any thread see the parameter and its inverse as one pair.
    static void setNumberOfVirtualSideSegments(int numSegments);
    static hkReal getVirtualTesselationParameter();
    // The parameter and its inverse of one setting, read together.
    static void getVirtualTesselation(hkReal& parameterOut, hkReal& inverseOut);
    static hkReal getVirtualTesselationParameterInverse();
    static hkReal getRoundingOffset();
    // The number of support points around each end's rim under the current tessellation.
    static int getNumVirtualSideSegments();

    // The support points tessellate the rim into a polygon inscribed in it, whose sides lie inside the
    // round solid by up to cylRadius (1 - cos(pi / n)) for n segments. Given a point of that polygonal
    // core (in the shape's space) on its side or rim and a support direction, answers in pointOut the
    // point of the round core that stands for it: the rim's exact support point in the direction when
    // the point lies within about half a segment of it (the support point for the direction always
    // does), a point of the rim partway back to the point's own angle up to twice that, and the point
    // itself otherwise (also inside the end discs, and
    // for directions within about 25 degrees of the axis, against which an end disc lies flat and its
    // polygon's corners are the rim's points). Answers whether the point moved.
    bool roundCorePoint(const hkVector4& point, const hkVector4& direction, hkVector4& pointOut) const;
    // The point of the round core (the flat-ended cylinder of cylRadius between the end centres) closest
    // to a point, in the shape's space; answers the distance, 0 for a point inside.
    hkReal getClosestCorePoint(const hkVector4& point, hkVector4& closestOut) const;
    // The closest points of the round core and the segment from a to b; where a stretch of the segment
    // lies at the least distance (a segment along the side), the one nearest the parameter hint
    // (0 at a, 1 at b). Answers the distance, 0 where the segment enters the core.
    hkReal getClosestCorePointToSegment(const hkVector4& a, const hkVector4& b, hkReal hint,
                                        hkVector4& onCoreOut, hkVector4& onSegmentOut) const;

    // hkpShape
    void calcContentStatistics(hkStatisticsCollector* collector) override;
    int calcSizeForLocalCopy(const void* context, int bytesLeft) const override;
    void getAabb(const hkTransform& localToWorld, hkReal tolerance, hkAabb& out) const override;
    // Against the core grown by the convex radius, the solid the support and the box describe: its side
    // and flat ends reach the convex radius beyond the end centres, its rims are rounded.
    hkBool castRay(const hkpShapeRayCastInput& input, hkpShapeRayCastOutput& output) const override;

    // hkpSphereRepShape
    int getNumCollisionSpheres() const override;
    const hkVector4* getCollisionSpheres(hkVector4* sphereBuffer) const override;

    // hkpConvexShape
    void getFirstVertex(hkVector4& v) const override;
    void getSupportingVertex(const hkVector4& direction, hkpCdVertex& supportingVertexOut) const override;
    void convertVertexIdsToVertices(const hkpVertexId* ids, int numIds,
                                    hkpCdVertex* verticesOut) const override;
    void getCentre(hkVector4& centreOut) const override;

    hkReal m_cylRadius;
    hkReal m_cylBaseRadiusFactorForHeightField;
    hkVector4 m_vertices[2];
    hkVector4 m_perpendicular1;
    hkVector4 m_perpendicular2;
};
