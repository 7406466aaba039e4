/*
 * Copies a solver body record member by member, including all three columns of m_worldToBody; the
 * unused bytes of the target keep their old values.
 */
#include "physics/constraint/solver/hkpVelocityAccumulator.h"

void hkpSolverSetupUtil::copyAccumulator(hkpVelocityAccumulator& dst, const hkpVelocityAccumulator& src)
{
    dst.m_type = src.m_type;
    dst.m_identityFrame = src.m_identityFrame;
    dst.m_stabilized = src.m_stabilized;
    dst.m_deactivationClass = src.m_deactivationClass;
    dst.m_linearVelocity = src.m_linearVelocity;
    dst.m_angularVelocity = src.m_angularVelocity;
    dst.m_invMasses = src.m_invMasses;
    dst.m_centerOfMass = src.m_centerOfMass;
    dst.m_worldToBody = src.m_worldToBody;
}
