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
        return hkReal(m_weights[1] * (leftSurface * leftCount + rightSurface * rightCount) /
                          (surface * total) +
                      imbalanceCost(leftCount, rightCount));
    }

    // Whether splitCost of the same arguments is below bound, and if so that cost. Most candidate planes of a
    // node cost more than the best one seen before them: those are told without a division.
    bool splitCostBelow(double parentSurface, double leftSurface, int leftCount, double rightSurface,
                        int rightCount, hkReal bound, hkReal& costOut) const
    {
        const double total = double(leftCount + rightCount);
        const double surface = parentSurface > 0.0 ? parentSurface : 1.0;
        const double weighted = m_weights[1] * (leftSurface * leftCount + rightSurface * rightCount);
        const double scale = surface * total;
        // With no negative term, the cost is at least weighted / scale rounded; the margin is far above
        // the rounding of the product and of the quotient, so a cost told above the bound is above it.
        if (bound > 0.0f && m_weights[2] >= 0.0f && weighted >= double(bound) * scale * (1.0 + 1e-9))
            return false;
        const hkReal cost = hkReal(weighted / scale + imbalanceCost(leftCount, rightCount));
        if (!(cost < bound)) return false;
        costOut = cost;
        return true;
    }

    // The imbalance term: the relative difference of the two counts beyond 0.75.
    double imbalanceCost(int leftCount, int rightCount) const
    {
        const int total = leftCount + rightCount;
        const int diff = leftCount > rightCount ? leftCount - rightCount : rightCount - leftCount;
        // diff / total > 0.75 exactly when 4 diff > 3 total (the quotient is never rounded onto 0.75).
        if (4ll * diff <= 3ll * total) return 0.0;
        const double x = (double(diff) / double(total) - 0.75) * 6.0;
        return m_weights[2] * x * x * x * x;
    }

    hkReal m_weights[NUM_WEIGHTS];
};
