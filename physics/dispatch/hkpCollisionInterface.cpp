/*
 * Seeds one collision input from another, sharing the dispatcher and filters by pointer.
 */
#include "physics/dispatch/hkpCollisionInterface.h"

// The destination keeps its own quality record and flags, option byte, config, world step and
// motion reader.
void copySweptAabbInput(hkpCollisionInput& destination, const hkpCollisionInput& source)
{
    destination.m_dispatcher = source.m_dispatcher;
    destination.m_tolerance = source.m_tolerance;
    destination.m_filter = source.m_filter;
    destination.m_convexListFilter = source.m_convexListFilter;
    destination.m_createPredictiveAgents = source.m_createPredictiveAgents;
    destination.m_aabb32Info = source.m_aabb32Info;
}
