// The Jacobian schema stream: the solver's instructions, one small record per constraint row (or block of
// rows), written once per solve by the builders and walked by the solve loops and by export. Each schema
// starts on a 16-byte boundary with its type in its first byte; the stream ends at a type byte 0.
//
// The type byte shares its four bytes with the schema's first float: a writer adds FLT_EPSILON to that
// float and then overwrites its lowest (least significant mantissa) byte with the type, and the readers use
// the float as it then stands.
//
// Addresses: a schema header names its constraint's first result slot and its constraint instance with
// full pointers, so the header takes 32 bytes; a goto's distance is pointer-wide. The 2-D friction schemas
// name the contact atom's friction results block by its byte offset from the header's result address
// (both lie in the same contact atom).
#pragma once

#include "physics/base/hkBaseTypes.h"
#include "physics/base/math/hkVector4.h"

#include <cstring>

class hkpConstraintInstance;

enum hkpJacobianSchemaType : hkUint8
{
    SCHEMA_TYPE_END = 0,
    SCHEMA_TYPE_HEADER = 1,
    SCHEMA_TYPE_GOTO = 2,
    SCHEMA_TYPE_SHIFT_RESULTS = 3,
    SCHEMA_TYPE_RESERVED_4 = 4,
    SCHEMA_TYPE_1D_LINEAR = 5,
    SCHEMA_TYPE_1D_LINEAR_SOFT = 6,
    SCHEMA_TYPE_1D_LINEAR_LIMIT = 7,
    SCHEMA_TYPE_1D_LINEAR_FRICTION = 8,
    SCHEMA_TYPE_1D_LINEAR_MOTOR = 9,
    SCHEMA_TYPE_1D_PULLEY = 10,
    SCHEMA_TYPE_1D_ANGULAR = 11,
    SCHEMA_TYPE_1D_ANGULAR_LIMIT = 12,
    SCHEMA_TYPE_1D_ANGULAR_FRICTION = 13,
    SCHEMA_TYPE_1D_ANGULAR_MOTOR = 14,
    SCHEMA_TYPE_SINGLE_CONTACT = 15,
    SCHEMA_TYPE_SINGLE_CONTACT_ALT = 16,
    SCHEMA_TYPE_SINGLE_CONTACT_CAPPED = 17,
    SCHEMA_TYPE_SINGLE_CONTACT_CAPPED_ALT = 18,
    SCHEMA_TYPE_PAIR_CONTACT = 19,
    SCHEMA_TYPE_PAIR_CONTACT_ALT = 20,
    SCHEMA_TYPE_2D_FRICTION = 21,
    SCHEMA_TYPE_2D_FRICTION_ANGULAR = 22,
    SCHEMA_TYPE_SET_MASS = 23,
    SCHEMA_TYPE_ADD_VELOCITY = 24,
    SCHEMA_TYPE_RESERVED_25 = 25,
    SCHEMA_TYPE_CHAIN_1D = 26,
    SCHEMA_TYPE_CHAIN_3D = 27,
    SCHEMA_TYPE_CHAIN_6D = 28,
    SCHEMA_TYPE_NUM_TYPES = 29
};

namespace hkpJacobianSchemaTables
{
// 255: no fixed value (a variable size, or no solver results).
constexpr hkUint8 kNoFixedValue = 255;
extern const hkUint8 s_schemaSize[SCHEMA_TYPE_NUM_TYPES];
extern const hkUint8 s_numSolverResults[SCHEMA_TYPE_NUM_TYPES];

// The per-run temp count the loops advance by: the results table with 255 counted as 0.
HK_FORCE_INLINE int getNumTemps(int type)
{
    int n = s_numSolverResults[type];
    return n == kNoFixedValue ? 0 : n;
}
} // namespace hkpJacobianSchemaTables

constexpr hkReal kSchemaEpsilon = 1.1920928955078125e-7f;

// Sets the type of a schema whose first four bytes have been written: FLT_EPSILON is added to the float
// there and its lowest byte is replaced by the type.
HK_FORCE_INLINE void hkpSetSchemaType(void* schema, hkUint8 type)
{
    hkReal f;
    memcpy(&f, schema, sizeof(f));
    f += kSchemaEpsilon;
    memcpy(schema, &f, sizeof(f));
    static_cast<hkUint8*>(schema)[0] = type;
}

HK_FORCE_INLINE hkUint8 hkpGetSchemaType(const void* schema)
{
    return *static_cast<const hkUint8*>(schema);
}

// Type 1: binds the following schemas to two accumulators and to the place their results go. The stride
// shares the first four bytes with the type: a writer sets the type first.
struct alignas(16) hkpJacobianHeaderSchema
{
    hkUint8 m_type;
    hkUint8 m_solverResultStride;
    hkUint8 m_unused[2];
    hkUint16 m_accumulatorIndexA;
    hkUint16 m_accumulatorIndexB;
    void* m_solverResults; // first solver-result slot; null: export skips the constraint
    hkpConstraintInstance* m_constraintInstance;
    hkUint8 m_unused2[8];
};
static_assert(sizeof(hkpJacobianHeaderSchema) == 32, "header schema size");

// Type 2: continues the stream gotoOffset bytes after the goto schema's first byte. The offset is
// pointer-wide: the buffers it joins may lie anywhere in the address space.
struct alignas(16) hkpJacobianGotoSchema
{
    hkUint8 m_type;
    hkUint8 m_unused[7];
    hkLong m_gotoOffset;
};
static_assert(sizeof(hkpJacobianGotoSchema) == 16, "goto schema size");

// Type 3: export steps over numResultsToSkip result slots; the solve loops skip it.
struct alignas(16) hkpJacobianShiftResultsSchema
{
    hkUint8 m_type;
    hkUint8 m_unused[3];
    hkUint8 m_numResultsToSkip;
    hkUint8 m_unused2[11];
};
static_assert(sizeof(hkpJacobianShiftResultsSchema) == 16, "shift-results schema size");

// The 48-byte standard row: linear (w: rhs), angularA (w: invEffMass), angularB (w: a type-dependent value).
struct alignas(16) hkp1Lin2AngJacobian
{
    hkVector4 m_linear0;
    hkVector4 m_angular[2];

    HK_FORCE_INLINE hkReal& rhs() { return m_linear0(3); }
    HK_FORCE_INLINE hkReal& invEffMass() { return m_angular[0](3); }
    HK_FORCE_INLINE hkReal& extra() { return m_angular[1](3); }
    HK_FORCE_INLINE hkReal rhs() const { return m_linear0(3); }
    HK_FORCE_INLINE hkReal invEffMass() const { return m_angular[0](3); }
    HK_FORCE_INLINE hkReal extra() const { return m_angular[1](3); }
};
static_assert(sizeof(hkp1Lin2AngJacobian) == 48, "standard row size");

// The 32-byte angular row: angularA (w: invEffMass), angularB (w: rhs).
struct alignas(16) hkp2AngJacobian
{
    hkVector4 m_angular[2];

    HK_FORCE_INLINE hkReal& invEffMass() { return m_angular[0](3); }
    HK_FORCE_INLINE hkReal& rhs() { return m_angular[1](3); }
    HK_FORCE_INLINE hkReal invEffMass() const { return m_angular[0](3); }
    HK_FORCE_INLINE hkReal rhs() const { return m_angular[1](3); }
};
static_assert(sizeof(hkp2AngJacobian) == 32, "angular row size");

// Types 5, 15, 16 (extra: K + eps) and 17, 18 (extra: impulseCap).
struct alignas(16) hkp1dLinearBilateralSchema
{
    hkp1Lin2AngJacobian m_jac;
};

struct alignas(16) hkp1dLinearSoftSchema // 6
{
    hkp1Lin2AngJacobian m_jac;
    hkReal m_stiffnessFactor;
    hkReal m_dampingFactor;
    hkReal m_unused[2];
};

struct alignas(16) hkp1dLinearLimitSchema // 7
{
    hkp1Lin2AngJacobian m_jac;
    hkReal m_lowerOffset;
    hkReal m_upperOffset;
    hkReal m_unused[2];
};

struct alignas(16) hkp1dLinearFrictionSchema // 8
{
    hkp1Lin2AngJacobian m_jac;
    hkReal m_maxImpulse;
    hkReal m_unused[3];
};

struct alignas(16) hkp1dLinearMotorSchema // 9
{
    hkp1Lin2AngJacobian m_jac;
    hkReal m_maxImpulse;
    hkReal m_minImpulse;
    hkReal m_stepTargetIncrement;
    hkReal m_stiffnessFactor;
    hkReal m_dampingFactor;
    hkReal m_unused[3];
};

struct alignas(16) hkp1dPulleySchema // 10
{
    hkVector4 m_linearA; // w: rhs
    hkVector4 m_linearB;
    hkVector4 m_angularA; // w: invEffMass
    hkVector4 m_angularB;
};

struct alignas(16) hkp1dAngularSchema // 11
{
    hkp2AngJacobian m_jac;
};

struct alignas(16) hkp1dAngularLimitSchema // 12
{
    hkp2AngJacobian m_jac;
    hkReal m_lowerOffset;
    hkReal m_upperOffset;
    hkReal m_stiffnessFactor;
    hkReal m_unused;
};

struct alignas(16) hkp1dAngularFrictionSchema // 13
{
    hkp2AngJacobian m_jac;
    hkReal m_maxImpulse;
    hkReal m_unused[3];
};

struct alignas(16) hkp1dAngularMotorSchema // 14
{
    hkp2AngJacobian m_jac;
    hkReal m_maxImpulse;
    hkReal m_minImpulse;
    hkReal m_stepTargetIncrement;
    hkReal m_stiffnessFactor;
    hkReal m_dampingFactor;
    hkReal m_unused[3];
};

// Types 19 and 20: row 1's extra is pairInvDiag1, row 2's pairInvDiag2.
struct alignas(16) hkpPairContactSchema
{
    hkp1Lin2AngJacobian m_jac0;
    hkp1Lin2AngJacobian m_jac1;
    hkReal m_pairInvOffDiag;
    hkReal m_unused[3];
};

struct alignas(16) hkp2dFrictionSchema // 21
{
    hkp1Lin2AngJacobian m_jac0;
    hkp1Lin2AngJacobian m_jac1;
    hkReal m_pairInvOffDiag;
    hkReal m_maxFrictionImpulse; // the friction coefficient: the bound is it times the rows' normal impulse
    hkInt32 m_frictionResultsOffset; // from the header's solverResults to the friction results block
    hkReal m_unused;
};

struct alignas(16) hkp2dFrictionAngularSchema // 22
{
    hkp1Lin2AngJacobian m_jac0;
    hkp1Lin2AngJacobian m_jac1;
    hkp2AngJacobian m_angular;
    hkReal m_pairInvOffDiag;
    hkReal m_maxFrictionImpulse; // as in the 2-D schema
    hkReal m_angularImpulseScale;
    hkInt32 m_frictionResultsOffset;
};

struct alignas(16) hkpSetMassSchema // 23
{
    hkVector4 m_newInvMassesA;
    hkVector4 m_newInvMassesB;
};

struct alignas(16) hkpAddVelocitySchema // 24
{
    hkVector4 m_velocity;
    hkUint32 m_bodySelector; // 0: body A, 1: body B
    hkUint32 m_unused[3];
};

static_assert(sizeof(hkp1dLinearSoftSchema) == 64 && sizeof(hkp1dLinearLimitSchema) == 64, "sizes");
static_assert(sizeof(hkp1dLinearFrictionSchema) == 64 && sizeof(hkp1dLinearMotorSchema) == 80, "sizes");
static_assert(sizeof(hkp1dPulleySchema) == 64 && sizeof(hkp1dAngularSchema) == 32, "sizes");
static_assert(sizeof(hkp1dAngularLimitSchema) == 48 && sizeof(hkp1dAngularFrictionSchema) == 48, "sizes");
static_assert(sizeof(hkp1dAngularMotorSchema) == 64 && sizeof(hkpPairContactSchema) == 112, "sizes");
static_assert(sizeof(hkp2dFrictionSchema) == 112 && sizeof(hkp2dFrictionAngularSchema) == 144, "sizes");
static_assert(sizeof(hkpSetMassSchema) == 32 && sizeof(hkpAddVelocitySchema) == 32, "sizes");

// Chain schemas: link count and own byte length. Types 26 and 27 hold the count at +2 and the length at +4;
// type 28 the count at +4 and the length at +16.
HK_FORCE_INLINE void hkpGetChainSchemaExtent(const void* schema, int& numLinks, hkUint32& byteLength)
{
    const hkUint8* s = static_cast<const hkUint8*>(schema);
    hkUint16 links;
    if (s[0] == SCHEMA_TYPE_CHAIN_6D)
    {
        memcpy(&links, s + 4, 2);
        memcpy(&byteLength, s + 16, 4);
    }
    else
    {
        memcpy(&links, s + 2, 2);
        memcpy(&byteLength, s + 4, 4);
    }
    numLinks = links;
}

// Solver temps owned by each link of a chain schema of the given type (26: 1, 27: 3, 28: 6).
HK_FORCE_INLINE int hkpGetChainTempsPerLink(int type)
{
    return type == SCHEMA_TYPE_CHAIN_1D ? 1 : (type == SCHEMA_TYPE_CHAIN_3D ? 3 : 6);
}
