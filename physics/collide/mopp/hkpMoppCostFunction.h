// Scores a candidate split of a node's primitives: the expected work of a query that reaches the node
// (each side's box surface times its primitive count, relative to the node's), plus a penalty for very
// uneven splits, which make deep trees.
#pragma once

#include "physics/base/object/hkReferencedObject.h"

class hkpMoppCostFunction : public hkReferencedObject
{
public:
    enum
    {
        NUM_WEIGHTS = 6
    };

    explicit hkpMoppCostFunction(const hkReal* weights)
    {
        for (int i = 0; i < NUM_WEIGHTS; ++i) m_weights[i] = weights[i];
    }

    // Surfaces are half the box surfaces (any common unit); counts are primitive counts.
    hkReal splitCost(double parentSurface, double leftSurface, int leftCount, double rightSurface,
                     int rightCount) const;

    hkReal m_weights[NUM_WEIGHTS];
};
