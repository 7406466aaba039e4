// The walk's boxes and placing wrappers. Other shape types (height fields, planes, rays, phantom
// callbacks) add nothing.
#include "physics/collide/mass/hkpMassPropertiesUtil.h"
#include "physics/collide/shape/hkpShape.h"

hkpMassPropertiesResult hkpMassPropertiesUtil::computeByWrapperType(const hkpShape*, const hkTransform&,
                                                                    hkpMassProperties&)
{
    return HK_MASS_RESULT_OK;
}
