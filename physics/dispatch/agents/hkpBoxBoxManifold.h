// The persistent manifold of a box pair: up to eight points, each named by the pair of box features that
// made it (see hkpBoxBoxCollisionDetection) and holding its contact manager's id.
#pragma once

#include "physics/dispatch/hkpCollisionInterface.h"

struct hkpBoxBoxManifold
{
    enum
    {
        MAX_POINTS = 8
    };

    struct Entry
    {
        hkUint8 m_axis;  // 0-2 face of A, 4-6 face of B, 8 + 4i + j edge i of A against edge j of B
        hkUint8 m_signs; // the feature's corner or edge signs and the normal's direction bit
        hkpContactPointId m_contactPointId;

        HK_FORCE_INLINE bool sameFeature(const Entry& other) const
        {
            return m_axis == other.m_axis && m_signs == other.m_signs;
        }
        HK_FORCE_INLINE bool isFaceVertex() const { return m_axis < 7; }
    };

    hkpBoxBoxManifold()
    {
        for (int i = 0; i < MAX_POINTS; ++i) m_contactPoints[i].m_contactPointId = 0;
        m_faceVertexFeatureCount = 0;
        m_numPoints = 0;
        m_isComplete = 0;
    }

    // The new entry's index; -1 when the manifold is full or already holds the feature pair.
    int addPoint(const Entry& entry)
    {
        if (m_numPoints >= MAX_POINTS || findPoint(entry)) return -1;
        m_contactPoints[m_numPoints] = entry;
        return m_numPoints++;
    }
    bool findPoint(const Entry& entry) const
    {
        for (int i = m_numPoints - 1; i >= 0; --i)
            if (m_contactPoints[i].sameFeature(entry)) return true;
        return false;
    }
    // Swap-with-last; the order of entries is not kept.
    void removePoint(int index)
    {
        m_isComplete = 0;
        m_contactPoints[index] = m_contactPoints[m_numPoints - 1];
        --m_numPoints;
    }
    bool hasNoPointsLeft() const { return m_numPoints == 0; }

    Entry m_contactPoints[MAX_POINTS];
    hkUint8 m_faceVertexFeatureCount;
    hkUint8 m_numPoints;
    hkUint8 m_isComplete;
    hkUint8 m_normalStored = 0;
    hkUint32 m_packedNormal = 0; // the normal in B's frame, one biased byte per axis
};
