#include "physics/constraint/solver/hkpSolverInfo.h"

void hkpSolverInfo::setTauAndDamping(hkReal tau, hkReal damping)
{
    m_tau = tau;
    m_halfTau = 0.5f * tau;
    m_damping = damping;
    m_dampingDivTau = damping / tau;
    m_dampingDivHalfTau = damping / m_halfTau;
    m_tauDivDamping = tau / damping;
    m_halfTauDivDamping = m_halfTau / damping;
    m_tauDivDampingVec.setAll(m_tauDivDamping);
    m_dampingDivTauVec.setAll(m_dampingDivTau);
}
