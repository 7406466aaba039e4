// Constraint atoms: the small records, each starting with a 16-bit type, in which a constraint describes
// itself to the solver. Within a run atoms follow each other directly; an alignment atom (type 0) means
// "continue at the next 16-byte boundary".
//
// Pointer fields (motors, bridge callbacks, modifier children) are pointer-wide, so the atoms holding them
// are larger than their 32-bit form: the linear and angular motors take 24 bytes, the three-axis motor 96,
// the bridge 24; a modifier's child pointer lies at 24 with its values still from 32.
#pragma once

#include "physics/base/hkBaseTypes.h"
#include "physics/base/math/hkMatrix3.h"
#include "physics/base/math/hkTransform.h"

#include <cstring>

class hkReferencedObject;

enum hkpConstraintAtomType : hkUint16
{
    TYPE_INVALID = 0, // alignment
    TYPE_BRIDGE = 1,
    TYPE_SET_LOCAL_TRANSFORMS = 2,
    TYPE_SET_LOCAL_TRANSLATIONS = 3,
    TYPE_SET_LOCAL_ROTATIONS = 4,
    TYPE_BALL_SOCKET = 5,
    TYPE_STIFF_SPRING = 6,
    TYPE_LIN = 7,
    TYPE_LIN_SOFT = 8,
    TYPE_LIN_LIMIT = 9,
    TYPE_LIN_FRICTION = 10,
    TYPE_LIN_MOTOR = 11,
    TYPE_2D_ANG = 12,
    TYPE_ANG = 13,
    TYPE_ANG_LIMIT = 14,
    TYPE_TWIST_LIMIT = 15,
    TYPE_CONE_LIMIT = 16,
    TYPE_ANG_FRICTION = 17,
    TYPE_ANG_MOTOR = 18,
    TYPE_RAGDOLL_MOTOR = 19,
    TYPE_PULLEY = 20,
    TYPE_UNASSIGNED_21 = 21,
    TYPE_CONTACT = 22,
    TYPE_MODIFIER_SOFT_CONTACT = 23,
    TYPE_MODIFIER_MASS_CHANGER = 24,
    TYPE_MODIFIER_VISCOUS_SURFACE = 25,
    TYPE_MODIFIER_MOVING_SURFACE = 26,
    TYPE_MODIFIER_IGNORE_CONSTRAINT = 27,
    TYPE_NUM_TYPES = 28,
    FIRST_MODIFIER_TYPE = TYPE_MODIFIER_SOFT_CONTACT,
    LAST_MODIFIER_TYPE = TYPE_MODIFIER_IGNORE_CONSTRAINT
};

struct hkpConstraintAtom
{
    hkUint16 m_type;

    HK_FORCE_INLINE bool isModifierType() const { return m_type >= FIRST_MODIFIER_TYPE; }
};

// Per atom type: its byte size (0: no fixed size) and what the walk adds for it to a constraint info.
struct hkpConstraintAtomCost
{
    hkUint16 m_size;
    hkUint16 m_schemaBytes;
    hkUint8 m_solverResults;
    hkUint8 m_solverTemps;
};

namespace hkpConstraintAtomTables
{
// Row atoms 2 to 20; the others have no entry of their own (alignment, bridge, contact, modifiers).
extern const hkpConstraintAtomCost s_costs[TYPE_NUM_TYPES];
} // namespace hkpConstraintAtomTables

// Walks a run of atoms in order, calling visit(type, atom's bytes) for each atom of the types of a fixed
// size (the frames to the pulley, 2 to 20) and skipping alignment atoms. The walk ends at an atom of any
// other type, at an atom the run cuts off, or when visit answers false; answers whether it reached the
// run's end.
template<class VISIT>
bool hkpWalkFixedAtoms(const hkpConstraintAtom* atoms, int atomsSize, VISIT&& visit)
{
    if (!atoms || atomsSize < int(sizeof(hkUint16))) return atomsSize <= 0;
    const hkUint8* base = reinterpret_cast<const hkUint8*>(atoms);
    const hkUint8* p = base;
    const hkUint8* end = base + atomsSize;
    while (p + sizeof(hkUint16) <= end)
    {
        hkUint16 type;
        memcpy(&type, p, sizeof(type));
        if (type == TYPE_INVALID)
        {
            p = base + ((hkUlong(p - base) + 16) & ~hkUlong(15));
            continue;
        }
        if (type < TYPE_SET_LOCAL_TRANSFORMS || type > TYPE_PULLEY) return false;
        const int size = hkpConstraintAtomTables::s_costs[type].m_size;
        if (p + size > end || !visit(type, p)) return false;
        p += size;
    }
    return true;
}

struct hkpBridgeAtom : hkpConstraintAtom
{
    typedef void (*BuildJacobianFunc)(void* data, void* buildInput, void* schemaCursor);
    hkUint8 m_pad[6];
    BuildJacobianFunc m_buildJacobianFunc;
    void* m_constraintData;
};

struct alignas(16) hkpSetLocalTransformsAtom : hkpConstraintAtom
{
    hkUint8 m_pad[14];
    hkTransform m_transformA;
    hkTransform m_transformB;
};

struct alignas(16) hkpSetLocalTranslationsAtom : hkpConstraintAtom
{
    hkUint8 m_pad[14];
    hkVector4 m_translationA;
    hkVector4 m_translationB;
};

struct alignas(16) hkpSetLocalRotationsAtom : hkpConstraintAtom
{
    hkUint8 m_pad[14];
    hkMatrix3 m_rotationA;
    hkMatrix3 m_rotationB;
};

struct hkpBallSocketAtom : hkpConstraintAtom
{
};

struct hkpStiffSpringAtom : hkpConstraintAtom
{
    hkUint8 m_pad[2];
    hkReal m_length;
};

struct hkpLinAtom : hkpConstraintAtom
{
    hkUint8 m_axisIndex;
};

struct hkpLinSoftAtom : hkpConstraintAtom
{
    hkUint8 m_axisIndex;
    hkUint8 m_pad;
    hkReal m_tau;
    hkReal m_damping;
};

struct hkpLinLimitAtom : hkpConstraintAtom
{
    hkUint8 m_axisIndex;
    hkUint8 m_pad;
    hkReal m_min;
    hkReal m_max;
};

struct hkpLinFrictionAtom : hkpConstraintAtom
{
    hkUint8 m_isEnabled;
    hkUint8 m_frictionAxis;
    hkReal m_maxFrictionForce;
};

struct hkpLinMotorAtom : hkpConstraintAtom
{
    hkUint8 m_isEnabled;
    hkUint8 m_motorAxis;
    hkUint16 m_initializedOffset;
    hkUint16 m_previousTargetPositionOffset;
    hkReal m_targetPosition;
    hkUint8 m_pad[4];
    hkReferencedObject* m_motor;
};

struct hkp2dAngAtom : hkpConstraintAtom
{
    hkUint8 m_freeRotationAxis;
};

struct hkpAngAtom : hkpConstraintAtom
{
    hkUint8 m_firstConstrainedAxis;
    hkUint8 m_numConstrainedAxes;
};

struct hkpAngLimitAtom : hkpConstraintAtom
{
    hkUint8 m_isEnabled;
    hkUint8 m_limitAxis;
    hkReal m_minAngle;
    hkReal m_maxAngle;
    hkReal m_angularLimitsTauFactor;
};

struct hkpTwistLimitAtom : hkpConstraintAtom
{
    hkUint8 m_isEnabled;
    hkUint8 m_twistAxis;
    hkUint8 m_refAxis;
    hkUint8 m_pad[3];
    hkReal m_minAngle;
    hkReal m_maxAngle;
    hkReal m_angularLimitsTauFactor;
};

struct hkpConeLimitAtom : hkpConstraintAtom
{
    hkUint8 m_isEnabled;
    hkUint8 m_twistAxisInA;
    hkUint8 m_refAxisInB;
    hkUint8 m_angleMeasurementMode;
    hkUint8 m_memOffsetToAngleOffset;
    hkUint8 m_pad;
    hkReal m_minAngle;
    hkReal m_maxAngle;
    hkReal m_angularLimitsTauFactor;
};

struct hkpAngFrictionAtom : hkpConstraintAtom
{
    hkUint8 m_isEnabled;
    hkUint8 m_firstFrictionAxis;
    hkUint8 m_numFrictionAxes;
    hkUint8 m_pad[3];
    hkReal m_maxFrictionTorque;
};

struct hkpAngMotorAtom : hkpConstraintAtom
{
    hkUint8 m_isEnabled;
    hkUint8 m_motorAxis;
    hkUint16 m_initializedOffset;
    hkUint16 m_previousTargetAngleOffset;
    hkUint16 m_correspondingAngLimitSolverResultOffset;
    hkUint8 m_pad[2];
    hkReal m_targetAngle;
    hkReferencedObject* m_motor;
};

struct alignas(16) hkpRagdollMotorAtom : hkpConstraintAtom
{
    hkUint8 m_isEnabled;
    hkUint8 m_pad;
    hkUint16 m_initializedOffset;
    hkUint16 m_previousTargetAnglesOffset;
    hkUint8 m_pad2[8];
    hkMatrix3 m_targetBRca;
    hkReferencedObject* m_motors[3];
};

struct alignas(16) hkpPulleyAtom : hkpConstraintAtom
{
    hkUint8 m_pad[14];
    hkVector4 m_fixedPivotAinWorld;
    hkVector4 m_fixedPivotBinWorld;
    hkReal m_ropeLength;
    hkReal m_leverageOnBodyB;
    hkUint8 m_pad2[8];
};

// The head every modifier atom shares; its own values start at byte 32.
struct alignas(16) hkpModifierConstraintAtom : hkpConstraintAtom
{
    hkUint8 m_pad[14];
    hkUint16 m_modifierAtomSize;
    hkUint16 m_childSize;
    hkUint8 m_pad2[4];
    hkpConstraintAtom* m_child;
};

static_assert(sizeof(hkpBridgeAtom) == 24, "bridge atom");
static_assert(sizeof(hkpSetLocalTransformsAtom) == 144, "local transforms atom");
static_assert(sizeof(hkpSetLocalTranslationsAtom) == 48 && sizeof(hkpSetLocalRotationsAtom) == 112,
              "frame atoms");
static_assert(sizeof(hkpBallSocketAtom) == 2 && sizeof(hkpStiffSpringAtom) == 8, "point atoms");
static_assert(sizeof(hkpLinAtom) == 4 && sizeof(hkpLinSoftAtom) == 12 && sizeof(hkpLinLimitAtom) == 12,
              "lin atoms");
static_assert(sizeof(hkpLinFrictionAtom) == 8 && sizeof(hkpLinMotorAtom) == 24, "lin atoms");
static_assert(sizeof(hkp2dAngAtom) == 4 && sizeof(hkpAngAtom) == 4 && sizeof(hkpAngLimitAtom) == 16,
              "ang atoms");
static_assert(sizeof(hkpTwistLimitAtom) == 20 && sizeof(hkpConeLimitAtom) == 20, "limit atoms");
static_assert(sizeof(hkpAngFrictionAtom) == 12 && sizeof(hkpAngMotorAtom) == 24, "ang atoms");
static_assert(sizeof(hkpRagdollMotorAtom) == 96, "ragdoll motor");
static_assert(sizeof(hkpPulleyAtom) == 64, "pulley atom");
static_assert(sizeof(hkpModifierConstraintAtom) == 32, "modifier head");

// The modifiers of the contact data: their values from byte 32.
struct alignas(16) hkpSoftContactModifierConstraintAtom : hkpModifierConstraintAtom
{
    hkReal m_tau;
    hkReal m_maxAcceleration;
    hkUint8 m_pad[8];
};

struct alignas(16) hkpMassChangerModifierConstraintAtom : hkpModifierConstraintAtom
{
    hkReal m_factorA;
    hkReal m_factorB;
    hkUint8 m_pad[8];
};

struct alignas(16) hkpMovingSurfaceModifierConstraintAtom : hkpModifierConstraintAtom
{
    hkVector4 m_velocity;
};

struct alignas(16) hkpIgnoreModifierConstraintAtom : hkpModifierConstraintAtom
{
};

static_assert(sizeof(hkpSoftContactModifierConstraintAtom) == 48 &&
                  sizeof(hkpMovingSurfaceModifierConstraintAtom) == 48,
              "modifier atoms");
