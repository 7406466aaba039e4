// Two accumulators (the fixed record and one unit body above the origin), a build input for a 1/60 s step
// of four sub-steps, and contact atoms whose points the test places.
#pragma once

#include "physics/base/math/hkUFloat8.h"
#include "physics/constraint/contact/hkpSimpleContactConstraintAtom.h"
#include "physics/constraint/jacobian/hkpJacobianBuilder.h"
#include "physics/constraint/jacobian/hkpSolverExport.h"
#include "tests/support/hkTestMemory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{
// Sets up everything the Jacobian builder reads, so a test can place contact points, build them
// and compare the bytes written with hand-computed values. The constructor prepares bodies, step
// factors and build input; makeContact() supplies an atom, buildContact() runs the builder into
// m_stream, and realAt() reads single values back. Each build starts again at the front of the
// stream and overwrites the last one.
constexpr hkReal kDt = 1.0f / 60.0f;

struct JacobianFixture : public ::testing::Test
{
    hkScopedTestMemory m_memory;
    // Index 0 is the fixed record, 1 the unit body and 2 the end marker.
    alignas(16) hkpVelocityAccumulator m_area[3];
    alignas(16) hkUint8 m_stream[4096];
    hkpSolverInfo m_info;
    hkpJacobianBuildInput m_input;
    hkTransform m_transform;
    // Owned here and freed in the destructor, while m_memory is still alive.
    std::vector<hkpSimpleContactConstraintAtom*> m_atoms;

    JacobianFixture()
    {
        memset(static_cast<void*>(m_area), 0, sizeof(m_area));
        // A non-zero fill, so bytes the builder did not write are not mistaken for an expected
        // zero.
        memset(m_stream, 0xcd, sizeof(m_stream));
        m_area[0].setFixed();
        hkpVelocityAccumulator& body = m_area[1];
        body.m_type = hkpVelocityAccumulator::HK_RIGID_BODY;
        body.m_identityFrame = 1;
        body.m_invMasses.set(1.0f, 1.0f, 1.0f, 1.0f);
        body.m_centerOfMass.set(0.0f, 1.0f, 0.0f, 0.0f);
        body.m_worldToBody.setIdentity();
        m_area[2].m_type = hkpVelocityAccumulator::HK_END;

        // With four sub-steps this is 1/240 s, and the inverse below is 240. Both must be set
        // before setStepFactors() takes m_info.
        m_info.m_subStepDeltaTime = kDt * m_info.m_invNumSteps;
        m_info.m_subStepInvDeltaTime = hkReal(m_info.m_numSteps) / kDt;
        m_input.setStepFactors(hkpStepInfo(0.0f, kDt), m_info);
        m_transform.setIdentity();
        m_input.m_accumulatorA = &m_area[1];
        m_input.m_accumulatorB = &m_area[0];
        m_input.m_accumulatorIndexA = 1;
        m_input.m_accumulatorIndexB = 0;
        m_input.m_transformA = &m_transform;
        m_input.m_transformB = &m_transform;
        // No instance lies at this address; the tests only compare the pointer with the one in the
        // header.
        m_input.m_instance = reinterpret_cast<hkpConstraintInstance*>(0x123450);
        m_input.m_results = HK_NULL;
        m_input.m_runtimeCursor = HK_NULL;
    }
    ~JacobianFixture() override
    {
        for (hkpSimpleContactConstraintAtom* a : m_atoms) hkpSimpleContactConstraintAtom::freeAtom(a);
    }

    // A contact whose points lie at the given x on the plane y = 0.5 with normal +y and the given distance.
    hkpSimpleContactConstraintAtom* makeContact(const std::vector<hkReal>& xs, hkReal distance = -0.01f,
                                                hkReal impulse = 0.0f, hkReal friction = 0.6f)
    {
        const int n = int(xs.size());
        hkpSimpleContactConstraintAtom* atom = hkpSimpleContactConstraintAtom::allocateAtom(n, 0, 0, 16);
        atom->m_numContactPoints = hkUint16(n);
        // Asks for the contact radius to be worked out during the build.
        atom->m_infoFlags = hkpSimpleContactConstraintAtom::INFO_FLAG_RADIUS_DIRTY;
        for (int i = 0; i < n; ++i)
        {
            atom->getContactPoints()[i].set(hkVector4(xs[i], 0.5f, 0.0f), hkVector4(0.0f, 1.0f, 0.0f),
                                            distance);
            hkpContactPointProperties* p = atom->getProperties(i);
            memset(static_cast<void*>(p), 0, atom->m_contactPointPropertiesStriding);
            p->m_impulseApplied = impulse;
            // Zero friction is stored directly as code 0, without going through the encoder.
            p->m_friction = friction > 0.0f ? hkUFloat8::encode(friction) : hkUint8(0);
        }
        m_atoms.push_back(atom);
        return atom;
    }

    // Builds the contact at the stream's start; answers the bytes written.
    int buildContact(hkpSimpleContactConstraintAtom* atom, int writeHeader = 1)
    {
        // The builder advances this cursor as it writes, so its distance from the start is the
        // size.
        hkUint8* cursor = m_stream;
        hkpJacobianBuilder::buildContactAtom(atom, m_input, writeHeader, cursor);
        return int(cursor - m_stream);
    }

    hkReal realAt(int offset) const
    {
        hkReal r;
        // Copied out because the stream is raw bytes holding mixed types.
        memcpy(&r, m_stream + offset, sizeof(r));
        return r;
    }
};
} // namespace
