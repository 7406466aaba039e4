/*
 * Prices a split by surface-weighted counts, plus a fourth-power penalty once one side exceeds
 * seven eighths of the primitives.
 */
#include "physics/collide/mopp/hkpMoppCostFunction.h"

hkReal hkpMoppCostFunction::splitCost(double parentSurface, double leftSurface, int leftCount,
                                      double rightSurface, int rightCount) const
{
    const double total = double(leftCount + rightCount);
    // A zero parent surface would otherwise divide by zero below.
    const double surface = parentSurface > 0.0 ? parentSurface : 1.0;
    double cost = m_weights[1] * (leftSurface * leftCount + rightSurface * rightCount) / (surface * total);
    // Imbalance: the relative difference of the two counts beyond 0.75.
    const double d = (leftCount > rightCount ? leftCount - rightCount : rightCount - leftCount) / total;
    if (d > 0.75)
    {
        // Counts 15 and 1 give d = 0.875 and x = 0.75, adding about 0.32 times the weight.
        const double x = (d - 0.75) * 6.0;
        cost += m_weights[2] * x * x * x * x;
    }
    return hkReal(cost);
}
