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
    // Inline: the splitter asks for every candidate plane of every node.
    hkReal splitCost(double parentSurface, double leftSurface, int leftCount, double rightSurface,
                     int rightCount) const
    {
        const double total = double(leftCount + rightCount);
        const double surface = parentSurface > 0.0 ? parentSurface : 1.0;
        double cost =
            m_weights[1] * (leftSurface * leftCount + rightSurface * rightCount) / (surface * total);
        // Imbalance: the relative difference of the two counts beyond 0.75.
        const double d = (leftCount > rightCount ? leftCount - rightCount : rightCount - leftCount) / total;
        if (d > 0.75)
        {
            const double x = (d - 0.75) * 6.0;
            cost += m_weights[2] * x * x * x * x;
        }
        return hkReal(cost);
    }

    hkReal m_weights[NUM_WEIGHTS];
};
