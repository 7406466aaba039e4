/*
 * Turns joint atoms into solver rows. An atom's build function reads the atom and the two pivot
 * frames, measures an error or angle, and calls a row writer, which clears a schema at the cursor,
 * fills it, sets its type and moves the cursor on. Motor rows are filled in two passes at one
 * cursor position, since the motor's input needs the 1/K of the row's Jacobian. An atom that
 * drives nothing writes a skip and answers its usual result count. The results block carries
 * residual errors and motor targets between calls. Separately, buildEqualityRows gives the
 * equality atoms' rows as hkpJointRow values, and install registers the build functions.
 */
#include "physics/constraint/joint/hkpJointAtomWriters.h"

#include "physics/base/math/hkMath.h"
#include "physics/constraint/joint/hkpChainSolver.h"

#include <cmath>
#include <cstring>

using namespace hkpJacobianBuilder;

namespace
{
// Added to K before anything is divided by K, so a row between two bodies of zero inverse mass
// still divides by a non-zero number. It also serves as the threshold for a usable cone axis and
// rope direction, and as the floor of the stored cone angle.
constexpr hkReal kEps = kSchemaEpsilon;
// Kept in double because unwrapAngle multiplies it by a whole number of turns and narrows to
// hkReal only at the end.
constexpr double kTwoPi = 6.283185307179586;

// The layout of one 8-byte result slot: readSlot copies the bytes straight in, so the order and
// size of these two fields must match what is stored in the results block.
struct SlotView
{
    hkReal m_appliedImpulse;
    hkReal m_residualError;
};

// Copies the slot out byte by byte, which asks no alignment of the pointer. A null slot reads as
// zero impulse and zero error, so callers can pass m_results on without testing it.
HK_FORCE_INLINE SlotView readSlot(const void* slot)
{
    SlotView v = {0.0f, 0.0f};
    if (slot) memcpy(&v, slot, sizeof(v));
    return v;
}

// Keeps null as null, so that a missing results block does not turn into a small non-null address
// which readSlot would then read.
HK_FORCE_INLINE void* byteOffset(void* p, int bytes)
{
    return p ? static_cast<hkUint8*>(p) + bytes : HK_NULL;
}

// With i in 0..2, the axes i, nextAxis(i) and nextNextAxis(i) form a right-handed triple: 1 gives
// 2 and 0. The signs of the angles and angular rows below rest on that order.
HK_FORCE_INLINE int nextAxis(int i)
{
    return i == 2 ? 0 : i + 1;
}
HK_FORCE_INLINE int nextNextAxis(int i)
{
    return i == 0 ? 2 : i - 1;
}

// A world direction in a body's frame (unrotated for a body whose frame is the world's), w zero.
HK_FORCE_INLINE void toBody(const hkpVelocityAccumulator& acc, const hkVector4& v, hkVector4& out)
{
    if (acc.m_identityFrame)
        out = v;
    else
        out.setRotatedDir(acc.m_worldToBody, v);
    // The w of an angular vector is later used for a row scalar, so it must not keep a leftover
    // from the cross product or the rotation.
    out.zeroW();
}

// The angular share of K: each component squared times the matching inverse inertia, summed over
// x, y and z for both bodies. The vectors must already be in their body's frame, where the inertia
// is diagonal. For example, an angular part (0, 2, 0) with an inverse inertia of 0.5 about y adds
// 4 * 0.5 = 2.
HK_FORCE_INLINE hkReal angularK(const hkVector4& angA, const hkVector4& angB, const hkpJacobianBuildInput& in)
{
    hkVector4 s;
    s.setMul4(angA, angA);
    s.mul4(in.m_accumulatorA->m_invMasses);
    hkVector4 t;
    t.setMul4(angB, angB);
    t.mul4(in.m_accumulatorB->m_invMasses);
    s.add4(t);
    return s.horizontalAdd3();
}

// The pieces of a linear row before they are packed. m_kPlusEps is the row's K, the velocity
// change along the row per unit impulse, with kEps added.
struct LinearParts
{
    hkVector4 m_lin, m_angA, m_angB;
    hkReal m_kPlusEps;
};

// The parts of a linear row along d with both angular parts taken at p (w of each zero).
HK_FORCE_INLINE void linearRowParts(const hkVector4& p, const hkVector4& d, const hkpJacobianBuildInput& in,
                                    hkVector4& lin, hkVector4& angA, hkVector4& angB)
{
    // The row measures the velocity of A minus that of B along d. That is why A's angular part is
    // rA x d while B's is d x rB, the negative of rB x d; swapping one of the crosses would make
    // that body turn the wrong way.
    lin = d;
    lin.zeroW();
    hkVector4 rA, rB, cA, cB;
    rA.setSub4(p, in.m_accumulatorA->m_centerOfMass);
    rB.setSub4(p, in.m_accumulatorB->m_centerOfMass);
    cA.setCross(rA, lin);
    cB.setCross(lin, rB);
    toBody(*in.m_accumulatorA, cA, angA);
    toBody(*in.m_accumulatorB, cB, angB);
}

// A linear row along d with both angular parts taken at p.
void linearParts(const hkVector4& p, const hkVector4& d, const hkpJacobianBuildInput& in, LinearParts& out)
{
    linearRowParts(p, d, in, out.m_lin, out.m_angA, out.m_angB);
    // The inverse masses go in without a factor for the length of d, so d has to be a unit vector.
    // The pulley, whose directions are scaled, works out its own K for this reason.
    out.m_kPlusEps = angularK(out.m_angA, out.m_angB, in) + in.m_accumulatorA->m_invMasses(3) +
                     in.m_accumulatorB->m_invMasses(3) + kEps;
}

// Packs the scalars into the unused w components: the right-hand side with the linear part, the
// scaled 1/K with A's angular part and the extra value, K itself in the calls here, with B's.
void storeLinear(hkp1Lin2AngJacobian& jac, const LinearParts& parts, hkReal rhs, hkReal invEffMass,
                 hkReal extra)
{
    jac.m_linear0.setXYZ_W(parts.m_lin, rhs);
    jac.m_angular[0].setXYZ_W(parts.m_angA, invEffMass);
    jac.m_angular[1].setXYZ_W(parts.m_angB, extra);
}

// Clears the whole schema first, so fields a writer does not set are zero. The type is still unset
// at this point, and the cursor stays where it is until endSchema.
template<class SCHEMA>
SCHEMA& beginSchema(hkUint8* cursor)
{
    memset(cursor, 0, sizeof(SCHEMA));
    return *reinterpret_cast<SCHEMA*>(cursor);
}

// Must come last for a row: it stamps the type at the row's start and then moves the cursor past
// it, after which the cursor no longer points at the row.
HK_FORCE_INLINE void endSchema(hkUint8*& cursor, hkUint8 type, int size)
{
    hkpSetSchemaType(cursor, type);
    cursor += size;
}

// The 32-byte angular part about axis; answers K + eps.
hkReal angularParts(const hkVector4& axis, const hkpJacobianBuildInput& in, hkp2AngJacobian& jac)
{
    hkVector4 a = axis;
    a.zeroW();
    hkVector4 negA;
    // Opposite signs on the two bodies make the row measure the angular velocity of A minus that
    // of B about the axis.
    negA.setNeg4(a);
    toBody(*in.m_accumulatorA, a, jac.m_angular[0]);
    toBody(*in.m_accumulatorB, negA, jac.m_angular[1]);
    // Both vectors were just written with w zero, so callers have to set invEffMass and rhs after
    // this call; set earlier, they would be wiped.
    return angularK(jac.m_angular[0], jac.m_angular[1], in) + kEps;
}

HK_FORCE_INLINE const hkVector4& column(const hkTransform& t, int i)
{
    return t.rotation.getColumn(i);
}

// A joint's angles are measured exactly: the library's approximate arc tangent is off by up to 0.007 rad,
// which stopped a limit at 0.4 rad 0.006 past it and a position motor aimed at 0.5 rad 0.005 short.
HK_FORCE_INLINE hkReal jointAngle(hkReal y, hkReal x)
{
    return hkMath::atan2(y, x);
}

// The hinge-style angle about column a of frame A between the two frames (0 for equal frames).
hkReal angleAboutAxis(const hkpJacobianPivotFrames& f, int a)
{
    // The cross product below rebuilds B's nextAxis column, so the angle is that of A's nextAxis
    // column in B's plane across the axis. If A is turned by 0.3 about a from B, the two dot
    // products are sin 0.3 and cos 0.3, and the answer is +0.3. The range is -pi to pi; whole
    // turns are added by unwrapAngle.
    const hkVector4& an = column(f.m_frameA, nextAxis(a));
    const hkVector4& bnn = column(f.m_frameB, nextNextAxis(a));
    hkVector4 c;
    c.setCross(bnn, column(f.m_frameB, a));
    return jointAngle(an.dot3(bnn), an.dot3(c));
}

// The twist angle about axis between two reference directions.
hkReal twistAngle(const hkVector4& axis, const hkVector4& refA, const hkVector4& refB)
{
    // axis x refB and its cross with axis span the plane across the axis, the second being refB
    // with its share along the axis removed. Turning refA by +t about the axis from refB answers
    // +t. A reference parallel to the axis leaves both vectors zero, so callers pick a different
    // column.
    hkVector4 axb;
    axb.setCross(axis, refB);
    hkVector4 perp;
    perp.setCross(axb, axis);
    return jointAngle(refA.dot3(axb), refA.dot3(perp));
}

// The motor bookkeeping shared by atoms 11, 18 and 19.
struct MotorState
{
    hkUint8* m_initialized;
    hkReal* m_previousTarget;
};

HK_FORCE_INLINE bool motorState(const hkpJacobianBuildInput& in, int initOffset, int prevOffset, int index,
                                MotorState& out)
{
    // Without a results block there is nowhere to keep a target, and the caller then runs the
    // motor with no state.
    if (!in.m_results) return false;
    out.m_initialized = static_cast<hkUint8*>(in.m_results) + initOffset + index;
    out.m_previousTarget =
        reinterpret_cast<hkReal*>(static_cast<hkUint8*>(in.m_results) + prevOffset) + index;
    return true;
}

// Fills the motor input from the bookkeeping, runs the motor, and updates the bookkeeping.
// A motor's output the solver can use: numbers, force bounds in order (either may be infinite). Its
// parameters are the user's to change while the joint is in the world, and a row of not a number would
// spread through the island's whole solve.
bool soundMotorOutput(const hkpConstraintMotorOutput& out)
{
    // As the row writers use them: 0 is the position term, 1 the step target increment, 2 and 3
    // the upper and lower force, 4 the stiffness and 5 the damping. The bounds need no finite test
    // of their own, because the comparison is false when either is not a number.
    const hkReal* o = out.m_values;
    return std::isfinite(o[0]) && std::isfinite(o[1]) && std::isfinite(o[4]) && std::isfinite(o[5]) &&
           o[3] <= o[2];
}

// Runs the motor for one row and keeps its target history. The motor gets the change of target
// since the last call and the gap between the previous target and the current position. With the
// previous target at 0.5, the target still 0.5 and the joint at 0.45, the change is 0 and the
// position error 0.05. On false the caller must replace the half-filled row.
bool runMotor(const hkpConstraintMotor* motor, hkReal invEffMass, const void* slot, MotorState* state,
              hkReal target, hkReal current, const hkpJacobianBuildInput& in, hkpConstraintMotorOutput& out)
{
    // Without state the current position stands for the previous target, so the position error is
    // zero and the whole distance to the target goes in as the change of target.
    hkReal previous = current;
    const bool initialized = state && *state->m_initialized;
    if (state)
    {
        // On the first call the history starts at where the joint is. A joint at 0.2 with target
        // 0.5 then gives a position error of 0 and a target change of 0.3, rather than an error
        // against whatever the block held.
        if (!initialized) *state->m_previousTarget = current;
        previous = *state->m_previousTarget;
    }
    const SlotView sv = readSlot(slot);
    hkpConstraintMotorInput mi;
    mi.m_invEffMass = invEffMass;
    mi.m_stepDeltaTime = in.m_stepDeltaTime;
    mi.m_stepInvDeltaTime = in.m_stepInvDeltaTime;
    mi.m_subStepDeltaTime = in.m_subStepDeltaTime;
    mi.m_appliedImpulse = sv.m_appliedImpulse;
    mi.m_residualError = sv.m_residualError;
    mi.m_deltaTarget = target - previous;
    mi.m_positionError = previous - current;
    // Failing here leaves the flag and the target as they were for an initialised motor, so a
    // rejected output does not count as a target already handed over.
    if (!writeMotorRows(motor, mi, out) || !soundMotorOutput(out)) return false;
    // The flag has to be set on the first success even when the target equals the current
    // position, or the history would be seeded afresh on each call.
    if (state && (target != previous || !initialized))
    {
        *state->m_previousTarget = target;
        *state->m_initialized = 1;
    }
    return true;
}

// The normalised sum of two unit axes; b itself when they point apart (the sum then has no direction).
void halfwayAxis(const hkVector4& a, const hkVector4& b, hkVector4& out)
{
    out.setAdd4(a, b);
    out.zeroW();
    const hkReal len = std::sqrt(out.lengthSquared3());
    // Guards the division: opposite axes sum to about zero, and scaling that would give no usable
    // direction.
    if (len > 1e-16f)
        out.mul4(1.0f / len);
    else
        out = b;
    out.zeroW();
}

template<class ATOM>
HK_FORCE_INLINE const ATOM& as(const hkpConstraintAtom* atom)
{
    return *reinterpret_cast<const ATOM*>(atom);
}

// A twist limit's axis (the normalised sum of the frames' twist columns) and angle; answers the sum's half
// length, 0 where the two twist columns point apart and the axis is frame B's twist column.
hkReal measureTwist(const hkpTwistLimitAtom& a, const hkpJacobianPivotFrames& f, hkVector4& axis,
                    hkReal& angle)
{
    // The remainder keeps an index of 3 or more within the three columns of a rotation.
    const int t = a.m_twistAxis % 3;
    const int r = a.m_refAxis % 3;
    axis.setAdd4(column(f.m_frameA, t), column(f.m_frameB, t));
    axis.zeroW();
    const hkReal len = std::sqrt(axis.lengthSquared3());
    hkReal half = 0.0f;
    if (len <= 1e-16f)
    {
        axis = column(f.m_frameB, t);
    }
    else
    {
        axis.mul4(1.0f / len);
        // For unit columns this is the cosine of half the angle between them: 1 when they line up,
        // about 0.707 when they are a right angle apart. writeTwistLimit squares it to fade the
        // limit as the twist axes part.
        half = len * 0.5f;
    }
    angle = twistAngle(axis, column(f.m_frameA, r), column(f.m_frameB, r));
    return half;
}

// A cone limit's axis and angle, as its measurement mode reads them; false where its two axes are
// parallel (no axis).
bool measureCone(const hkpConeLimitAtom& a, const hkpJacobianPivotFrames& f, hkVector4& axis, hkReal& angle)
{
    const hkVector4& twistA = column(f.m_frameA, a.m_twistAxisInA % 3);
    const hkVector4& refB = column(f.m_frameB, a.m_refAxisInB % 3);
    axis.setCross(twistA, refB);
    axis.zeroW();
    const hkReal l2 = axis.lengthSquared3();
    // The squared length is the squared sine of the angle between the two axes, so this catches
    // axes that point the same way as well as ones that point apart. It also protects the
    // divisions by l below.
    if (l2 < kEps) return false;
    const hkReal l = std::sqrt(l2);
    angle = jointAngle(l, twistA.dot3(refB));
    // Turning A about twistA x refB brings twistA towards refB and makes the angle smaller. The
    // axis is negated here so that a positive turn about it raises the measured angle, as the
    // limit row expects.
    if (a.m_angleMeasurementMode == 0)
    {
        axis.mul4(-1.0f / l);
    }
    else
    {
        // This mode measures from the perpendicular: axes 60 degrees apart give 1.571 - 1.047 =
        // 0.524. The value grows as the axes close, so the cross product keeps its sign.
        angle = HK_REAL_HALF_PI - angle;
        axis.mul4(1.0f / l);
    }
    return true;
}
} // namespace

// ------------------------------------------------------------------------------------------- writers

void hkpJacobianBuilder::writeLinearRow(const hkVector4& pivotA, const hkVector4& pivotB,
                                        const hkVector4& axis, const hkpJacobianBuildInput& in,
                                        hkUint8*& cursor)
{
    // Both bodies' lever arms are taken at pivotA, even though the error is measured to pivotB.
    LinearParts p;
    linearParts(pivotA, axis, in, p);
    hkVector4 sep;
    sep.setSub4(pivotB, pivotA);
    hkp1dLinearBilateralSchema& s = beginSchema<hkp1dLinearBilateralSchema>(cursor);
    // The error is B's pivot minus A's while the row's velocity is A minus B, so a positive
    // right-hand side moves A along the axis towards B's pivot.
    storeLinear(s.m_jac, p, sep.dot3(p.m_lin) * in.m_rhsFactor, in.m_effMassFactor / p.m_kPlusEps,
                p.m_kPlusEps);
    endSchema(cursor, SCHEMA_TYPE_1D_LINEAR, sizeof(s));
}

void hkpJacobianBuilder::writeDistanceRow(const hkVector4& pivot, const hkVector4&, const hkVector4& axis,
                                          hkReal error, const hkpJacobianBuildInput& in, hkUint8*& cursor)
{
    // The caller supplies the signed error, so the second pivot goes unused. A positive error
    // drives A along +axis relative to B.
    LinearParts p;
    linearParts(pivot, axis, in, p);
    hkp1dLinearBilateralSchema& s = beginSchema<hkp1dLinearBilateralSchema>(cursor);
    storeLinear(s.m_jac, p, in.m_rhsFactor * error, in.m_effMassFactor / p.m_kPlusEps, p.m_kPlusEps);
    endSchema(cursor, SCHEMA_TYPE_1D_LINEAR, sizeof(s));
}

void hkpJacobianBuilder::writeSoftLinearRow(const hkVector4& pivotA, const hkVector4& pivotB,
                                            const hkVector4& axis, hkReal tau, hkReal damping,
                                            const hkpJacobianBuildInput& in, hkUint8*& cursor)
{
    LinearParts p;
    linearParts(pivotA, axis, in, p);
    hkVector4 sep;
    sep.setSub4(pivotB, pivotA);
    hkp1dLinearSoftSchema& s = beginSchema<hkp1dLinearSoftSchema>(cursor);
    // The plain 1/K goes in without m_effMassFactor, because this row carries its own tau and
    // damping in the two fields below.
    storeLinear(s.m_jac, p, sep.dot3(p.m_lin) * in.m_rhsFactor, 1.0f / p.m_kPlusEps, p.m_kPlusEps);
    s.m_stiffnessFactor = tau;
    s.m_dampingFactor = damping;
    endSchema(cursor, SCHEMA_TYPE_1D_LINEAR_SOFT, sizeof(s));
}

void hkpJacobianBuilder::writeLinearLimitRow(const hkVector4& pivotA, const hkVector4& pivotB,
                                             const hkVector4& axis, hkReal min, hkReal max,
                                             const hkpJacobianBuildInput& in, hkUint8*& cursor)
{
    LinearParts p;
    linearParts(pivotA, axis, in, p);
    hkVector4 sep;
    sep.setSub4(pivotB, pivotA);
    hkp1dLinearLimitSchema& s = beginSchema<hkp1dLinearLimitSchema>(cursor);
    storeLinear(s.m_jac, p, sep.dot3(p.m_lin) * in.m_rhsFactor, in.m_effMassFactor / p.m_kPlusEps,
                p.m_kPlusEps);
    // The right-hand side holds (pB - pA) . axis, the negative of the slide's coordinate, so the
    // limits are negated and scaled alike. With a factor of 60, limits -1 and 2 become 60 and
    // -120, and a coordinate of 1 becomes -60, between them. Hence the lower offset is the larger
    // number.
    s.m_lowerOffset = -min * in.m_rhsFactor;
    s.m_upperOffset = -max * in.m_rhsFactor;
    endSchema(cursor, SCHEMA_TYPE_1D_LINEAR_LIMIT, sizeof(s));
}

void hkpJacobianBuilder::writeLinearFrictionRow(const hkVector4& pivot, const hkVector4& axis,
                                                hkReal maxForce, const void* resultSlot,
                                                const hkpJacobianBuildInput& in, hkUint8*& cursor)
{
    LinearParts p;
    linearParts(pivot, axis, in, p);
    hkp1dLinearFrictionSchema& s = beginSchema<hkp1dLinearFrictionSchema>(cursor);
    // Friction has no position of its own to hold: the error comes from the result slot, and is
    // zero when there is no slot.
    storeLinear(s.m_jac, p, readSlot(resultSlot).m_residualError * in.m_rhsFactor,
                in.m_effMassFactor / p.m_kPlusEps, p.m_kPlusEps);
    // A force becomes the impulse for one micro step: 120 over a micro step of 0.01 gives 1.2.
    s.m_maxImpulse = maxForce * in.m_microStepDeltaTime;
    endSchema(cursor, SCHEMA_TYPE_1D_LINEAR_FRICTION, sizeof(s));
}

// First pass of a linear motor row. It fills the Jacobian, leaves the right-hand side zero and
// answers 1/K for the motor's input. Neither the type nor the cursor is touched, so the caller
// must finish the row with writeLinearMotorRow or overwrite it with a skip.
hkReal hkpJacobianBuilder::writeMotorTarget(const hkVector4& axis, const hkVector4& pivot,
                                            const hkpJacobianBuildInput& in, hkUint8* row)
{
    LinearParts p;
    linearParts(pivot, axis, in, p);
    hkp1dLinearMotorSchema& s = beginSchema<hkp1dLinearMotorSchema>(row);
    const hkReal invEffMass = 1.0f / p.m_kPlusEps;
    storeLinear(s.m_jac, p, 0.0f, invEffMass, p.m_kPlusEps);
    return invEffMass;
}

// Fills only the Jacobian part at schema. It does not clear the row, set its type or move a
// cursor, so those stay with the caller, and the Jacobian must be what schema points at.
void hkpJacobianBuilder::fillStandardRow(void* schema, const hkVector4& pivot, const hkVector4& axis,
                                         hkReal error, const hkpJacobianBuildInput& in)
{
    LinearParts p;
    linearParts(pivot, axis, in, p);
    storeLinear(*static_cast<hkp1Lin2AngJacobian*>(schema), p, in.m_rhsFactor * error,
                in.m_effMassFactor / p.m_kPlusEps, p.m_kPlusEps);
}

// Second pass: cursor must still be where writeMotorTarget wrote. The row is not begun again,
// since that would clear the Jacobian just stored there.
void hkpJacobianBuilder::writeLinearMotorRow(const hkpConstraintMotorOutput& out,
                                             const hkpJacobianBuildInput& in, hkUint8*& cursor)
{
    hkp1dLinearMotorSchema& s = *reinterpret_cast<hkp1dLinearMotorSchema*>(cursor);
    const hkReal* o = out.m_values;
    // The motor's position term becomes a velocity through the sub-step's inverse time, while its
    // force bounds below become impulses over a micro step; the two use different time steps.
    s.m_jac.rhs() = in.m_subStepInvDeltaTime * o[0];
    s.m_maxImpulse = o[2] * in.m_microStepDeltaTime;
    s.m_minImpulse = o[3] * in.m_microStepDeltaTime;
    s.m_stepTargetIncrement = o[1];
    s.m_stiffnessFactor = o[4];
    s.m_dampingFactor = o[5];
    endSchema(cursor, SCHEMA_TYPE_1D_LINEAR_MOTOR, sizeof(s));
}

// Drives u . v to zero, with u fixed to A and v to B. The rate of u . v is the angular velocity of
// A minus B dotted with u x v, so axis has to point along u x v for the negated error to act as a
// correction. An axis of the opposite sign would push the error up.
void hkpJacobianBuilder::writeAngularRow(const hkVector4& u, const hkVector4& axis, const hkVector4& v,
                                         const hkpJacobianBuildInput& in, hkUint8*& cursor)
{
    hkp1dAngularSchema& s = beginSchema<hkp1dAngularSchema>(cursor);
    const hkReal k = angularParts(axis, in, s.m_jac);
    s.m_jac.invEffMass() = in.m_effMassFactor / k;
    s.m_jac.rhs() = -u.dot3(v) * in.m_rhsFactor;
    endSchema(cursor, SCHEMA_TYPE_1D_ANGULAR, sizeof(s));
}

void hkpJacobianBuilder::writeAngularFrictionRows(const hkVector4* axes, int n, const void* resultSlots,
                                                  hkReal maxTorque, const hkpJacobianBuildInput& in,
                                                  hkUint8*& cursor)
{
    for (int i = 0; i < n; ++i)
    {
        hkp1dAngularFrictionSchema& s = beginSchema<hkp1dAngularFrictionSchema>(cursor);
        // 1/K without m_effMassFactor, as in the motor rows. angularParts also writes the
        // Jacobian's vectors, so the right-hand side is set afterwards.
        s.m_jac.invEffMass() = 1.0f / angularParts(axes[i], in, s.m_jac);
        // Result slots are 8 bytes each and follow one another in the order of the axes, one per
        // row.
        const void* slot = resultSlots ? static_cast<const hkUint8*>(resultSlots) + 8 * i : HK_NULL;
        s.m_jac.rhs() = in.m_subStepInvDeltaTime * readSlot(slot).m_residualError;
        s.m_maxImpulse = maxTorque * in.m_microStepDeltaTime;
        endSchema(cursor, SCHEMA_TYPE_1D_ANGULAR_FRICTION, sizeof(s));
    }
}

// Writes the measured angle and the two limits, all negated, into one row. With stiffness 0.5, an
// inverse sub-step of 60, angle 0.4 and limits -0.2 and 0.3, the right-hand side is -24 and the
// offsets are 6 and -9. The offsets carry the stiffness but the right-hand side does not, so the
// two cannot be compared directly. A stiffness of zero also makes 1/K and both offsets zero.
void hkpJacobianBuilder::writeAngularLimitRow(const hkVector4& axis, hkReal angle, hkReal min, hkReal max,
                                              hkReal stiffness, const hkpJacobianBuildInput& in,
                                              hkUint8*& cursor)
{
    hkp1dAngularLimitSchema& s = beginSchema<hkp1dAngularLimitSchema>(cursor);
    const hkReal k = angularParts(axis, in, s.m_jac);
    const hkReal inv = in.m_subStepInvDeltaTime;
    s.m_jac.invEffMass() = stiffness / k;
    s.m_jac.rhs() = -angle * inv;
    s.m_lowerOffset = -min * stiffness * inv;
    s.m_upperOffset = -max * stiffness * inv;
    s.m_stiffnessFactor = stiffness;
    endSchema(cursor, SCHEMA_TYPE_1D_ANGULAR_LIMIT, sizeof(s));
}

// The angular counterpart of writeMotorTarget: the cursor is not moved and the row has no type
// until writeSchemaType14 completes it.
hkReal hkpJacobianBuilder::writeAngularPart(const hkVector4& axis, const hkpJacobianBuildInput& in,
                                            hkUint8* row)
{
    hkp1dAngularMotorSchema& s = beginSchema<hkp1dAngularMotorSchema>(row);
    const hkReal invEffMass = 1.0f / angularParts(axis, in, s.m_jac);
    s.m_jac.invEffMass() = invEffMass;
    return invEffMass;
}

// Completes the row writeAngularPart began at this same cursor; beginning it again would clear the
// angular vectors.
void hkpJacobianBuilder::writeSchemaType14(const hkpConstraintMotorOutput& out,
                                           const hkpJacobianBuildInput& in, hkUint8*& cursor)
{
    hkp1dAngularMotorSchema& s = *reinterpret_cast<hkp1dAngularMotorSchema*>(cursor);
    const hkReal* o = out.m_values;
    s.m_jac.rhs() = in.m_subStepInvDeltaTime * o[0];
    s.m_maxImpulse = o[2] * in.m_microStepDeltaTime;
    s.m_minImpulse = o[3] * in.m_microStepDeltaTime;
    s.m_stepTargetIncrement = o[1];
    s.m_stiffnessFactor = o[4];
    s.m_dampingFactor = o[5];
    endSchema(cursor, SCHEMA_TYPE_1D_ANGULAR_MOTOR, sizeof(s));
}

// Takes the place of rows that are not written. The count given must be the number of results
// those rows would have used, or the rows that follow would be matched with the wrong slots.
void hkpJacobianBuilder::writeSchemaType3(int numResultsToSkip, hkUint8*& cursor)
{
    writeShiftResults(numResultsToSkip, cursor);
}

void hkpJacobianBuilder::writeModifierSchema23(const hkVector4& invMassesA, const hkVector4& invMassesB,
                                               hkUint8*& cursor)
{
    hkpSetMassSchema& s = beginSchema<hkpSetMassSchema>(cursor);
    s.m_newInvMassesA = invMassesA;
    s.m_newInvMassesB = invMassesB;
    endSchema(cursor, SCHEMA_TYPE_SET_MASS, sizeof(s));
}

void hkpJacobianBuilder::writeModifierSchema24(const hkVector4& velocity, int bodySelector, hkUint8*& cursor)
{
    hkpAddVelocitySchema& s = beginSchema<hkpAddVelocitySchema>(cursor);
    s.m_velocity = velocity;
    s.m_bodySelector = hkUint32(bodySelector);
    endSchema(cursor, SCHEMA_TYPE_ADD_VELOCITY, sizeof(s));
}

// Three rows along the world axes x, y and z, which together pull the pivots into one point. Here
// each body's lever arm runs to its own pivot, not to A's for both as in linearParts, so the rows
// are built by hand.
void hkpJacobianBuilder::writeBallSocketRowsNoVelocity(const hkVector4& pivotA, const hkVector4& pivotB,
                                                       const hkpJacobianBuildInput& in, hkUint8*& cursor)
{
    const hkpVelocityAccumulator& a = *in.m_accumulatorA;
    const hkpVelocityAccumulator& b = *in.m_accumulatorB;
    hkVector4 sep;
    sep.setSub4(pivotB, pivotA);
    hkVector4 rA, rB;
    rA.setSub4(pivotA, a.m_centerOfMass);
    rB.setSub4(pivotB, b.m_centerOfMass);
    for (int i = 0; i < 3; ++i)
    {
        LinearParts p;
        p.m_lin.setZero4();
        p.m_lin(i) = 1.0f;
        hkVector4 cA, cB;
        cA.setCross(rA, p.m_lin);
        cB.setCross(p.m_lin, rB);
        toBody(a, cA, p.m_angA);
        toBody(b, cB, p.m_angB);
        // The world axes are unit vectors, so the inverse masses enter K unscaled.
        p.m_kPlusEps = angularK(p.m_angA, p.m_angB, in) + a.m_invMasses(3) + b.m_invMasses(3) + kEps;
        hkp1dLinearBilateralSchema& s = beginSchema<hkp1dLinearBilateralSchema>(cursor);
        storeLinear(s.m_jac, p, in.m_rhsFactor * sep(i), in.m_effMassFactor / p.m_kPlusEps, p.m_kPlusEps);
        endSchema(cursor, SCHEMA_TYPE_1D_LINEAR, sizeof(s));
    }
}

// Ball socket rows whose pivots are drawn in when they are further apart than maxDistance, which
// keeps a large separation from entering the rows in full.
void hkpJacobianBuilder::writeFrictionWithLimit(const hkVector4& pivotA, const hkVector4& pivotB,
                                                hkReal maxDistance, const hkpJacobianBuildInput& in,
                                                hkUint8*& cursor)
{
    hkVector4 sep;
    sep.setSub4(pivotB, pivotA);
    const hkReal error = std::sqrt(sep.lengthSquared3()) * std::fabs(in.m_rhsFactor);
    const hkReal limit = maxDistance * std::fabs(in.m_rhsFactor);
    // Written as a negated test so that an error that is not a number also takes the plain rows.
    // When m_rhsFactor is zero both sides are zero and this branch is taken too, so the division
    // below never has a zero error.
    if (!(error > limit))
    {
        writeBallSocketRowsNoVelocity(pivotA, pivotB, in, cursor);
        return;
    }
    // Pull both pivots towards their centres of mass by the share of the error above the limit; the
    // separation then shrinks by the same factor w.
    const hkReal w = limit / error;
    hkVector4 pA, pB;
    pA.setInterpolate4(in.m_accumulatorA->m_centerOfMass, pivotA, w);
    pB.setInterpolate4(in.m_accumulatorB->m_centerOfMass, pivotB, w);
    writeBallSocketRowsNoVelocity(pA, pB, in, cursor);
}

void hkpJacobianBuilder::clearThreeFloats(void* first)
{
    hkReal* f = static_cast<hkReal*>(first);
    // Every other float: in three 8-byte result slots in a row, these are the applied impulses.
    // The residual errors between them are kept.
    f[0] = f[2] = f[4] = 0.0f;
}

// Only runs the motor's calculation and writes no row. False means there is no usable output,
// which runMotor passes on.
bool hkpJacobianBuilder::writeMotorRows(const hkpConstraintMotor* motor, const hkpConstraintMotorInput& input,
                                        hkpConstraintMotorOutput& output)
{
    return hkpConstraintMotorUtil::calcMotorOutput(motor, input, output);
}

// Adds the whole number of turns that brings angle closest to reference. For angle -3.0 and
// reference 3.2 the difference is 6.2, or 0.987 turns, which rounds to 1 and answers 3.283.
hkReal hkpJacobianBuilder::unwrapAngle(hkReal angle, hkReal reference)
{
    // Closed form: a loop of whole turns would never end for a huge or non-finite reference.
    const double ref = std::isfinite(reference) ? double(reference) : 0.0;
    const double turns = std::nearbyint((ref - double(angle)) / kTwoPi);
    // Reached with an angle that is not finite; it is handed back unchanged.
    if (!std::isfinite(turns)) return angle;
    return hkReal(double(angle) + turns * kTwoPi);
}

// Answers how far angle lies beyond a stored allowance that shrinks a little on each call, and
// updates that allowance. Until the final clamp, the answer plus the new allowance equals angle.
// With angle 0.5, allowance 0.2, residual error -0.1 and a step of 1/60, q is 0.00833 and the
// allowance first drops to 0.19167; the excess 0.3 is 0.2 more than the error 0.1, so the
// allowance rises to 0.39167 and the answer is 0.10833.
hkReal hkpJacobianBuilder::relaxConeAngle(hkReal angle, hkReal& allowed, hkReal residualError,
                                          hkReal stepDeltaTime)
{
    const hkReal r = -residualError;
    const hkReal x = angle - allowed;
    const hkReal s = 0.5f * stepDeltaTime;
    // The allowance shrinks by half a radian per second at most, and by no more than a twentieth
    // of itself in a call, so it fades out instead of crossing zero.
    const hkReal q = hkMath::min2(s, 0.05f * allowed);
    allowed -= q;
    hkReal result = x + q;
    // Taken when the excess has run ahead of the stored error by more than q + s / 2. The
    // difference then goes into the allowance and out of the answer. A stored error of exactly
    // zero counts as no history and skips this.
    if ((2.0f * q + s) * 0.5f < -(r - x) && r != 0.0f)
    {
        allowed -= (r - x);
        result += (r - x);
    }
    // Keeps the allowance positive, since q is a share of it and would change sign with it. The
    // answer is not worked out again after this clamp.
    if (allowed < kEps) allowed = kEps;
    return result;
}

// ----------------------------------------------------------------------------------- atom operations

namespace
{
// A stiff spring's direction, from B's pivot to A's (x when they meet); answers their distance.
HK_FORCE_INLINE hkReal springDirection(const hkpJacobianPivotFrames& f, hkVector4& d)
{
    d.setSub4(f.m_frameA.translation, f.m_frameB.translation);
    d.zeroW();
    const hkReal len = std::sqrt(d.lengthSquared3());
    if (len > 0.0f)
        d.mul4(1.0f / len);
    else
        d.set(1.0f, 0.0f, 0.0f, 0.0f);
    return len;
}
} // namespace

int hkpJacobianBuilder::buildDistanceAtom(const hkpConstraintAtom* atom, const hkpJacobianBuildInput& in,
                                          const hkpJacobianPivotFrames& f, hkUint8*& cursor)
{
    const hkVector4& pA = f.m_frameA.translation;
    hkVector4 d;
    const hkReal len = springDirection(f, d);
    // Rest length minus distance, along the direction from B to A: a spring of length 2 stretched
    // to 1.5 has an error of 0.5 and pushes A away from B.
    writeDistanceRow(pA, f.m_frameB.translation, d, as<hkpStiffSpringAtom>(atom).m_length - len, in, cursor);
    return 1;
}

int hkpJacobianBuilder::buildLinearAtom(const hkpConstraintAtom* atom, const hkpJacobianBuildInput& in,
                                        const hkpJacobianPivotFrames& f, hkUint8*& cursor)
{
    const int axis = as<hkpLinAtom>(atom).m_axisIndex % 3;
    // The row runs along B's column, so the free plane turns with B.
    writeLinearRow(f.m_frameA.translation, f.m_frameB.translation, column(f.m_frameB, axis), in, cursor);
    return 1;
}

int hkpJacobianBuilder::buildSoftLinearAtom(const hkpConstraintAtom* atom, const hkpJacobianBuildInput& in,
                                            const hkpJacobianPivotFrames& f, hkUint8*& cursor)
{
    const hkpLinSoftAtom& a = as<hkpLinSoftAtom>(atom);
    writeSoftLinearRow(f.m_frameA.translation, f.m_frameB.translation, column(f.m_frameB, a.m_axisIndex % 3),
                       a.m_tau, a.m_damping, in, cursor);
    return 1;
}

int hkpJacobianBuilder::buildLinearLimitAtom(const hkpConstraintAtom* atom, const hkpJacobianBuildInput& in,
                                             const hkpJacobianPivotFrames& f, hkUint8*& cursor)
{
    const hkpLinLimitAtom& a = as<hkpLinLimitAtom>(atom);
    writeLinearLimitRow(f.m_frameA.translation, f.m_frameB.translation, column(f.m_frameB, a.m_axisIndex % 3),
                        a.m_min, a.m_max, in, cursor);
    return 1;
}

int hkpJacobianBuilder::buildLinearFrictionAtom(const hkpConstraintAtom* atom,
                                                const hkpJacobianBuildInput& in,
                                                const hkpJacobianPivotFrames& f, hkUint8*& cursor)
{
    const hkpLinFrictionAtom& a = as<hkpLinFrictionAtom>(atom);
    // The test is negated so that a force that is not a number counts as no friction.
    if (!a.m_isEnabled || !(a.m_maxFrictionForce > 0.0f))
        writeSchemaType3(1, cursor);
    else
        writeLinearFrictionRow(f.m_frameA.translation, column(f.m_frameB, a.m_frictionAxis % 3),
                               a.m_maxFrictionForce, in.m_results, in, cursor);
    return 1;
}

int hkpJacobianBuilder::buildLinearMotorAtom(const hkpConstraintAtom* atom, const hkpJacobianBuildInput& in,
                                             const hkpJacobianPivotFrames& f, hkUint8*& cursor)
{
    const hkpLinMotorAtom& a = as<hkpLinMotorAtom>(atom);
    const hkpConstraintMotor* motor = static_cast<const hkpConstraintMotor*>(a.m_motor);
    if (!a.m_isEnabled || !motor)
    {
        writeSchemaType3(1, cursor);
        return 1;
    }
    const hkVector4& d = column(f.m_frameB, a.m_motorAxis % 3);
    // The slide's coordinate as the row moves it (its velocity is the rate of (pA - pB) . d, as the limit
    // measures it): taken the other way round, a position motor drove the body away from its target.
    hkVector4 sep;
    sep.setSub4(f.m_frameA.translation, f.m_frameB.translation);
    const hkReal current = sep.dot3(d);
    // Writes the Jacobian at the cursor without moving it. Both exits below depend on that: the
    // skip replaces this row and writeLinearMotorRow completes it.
    const hkReal invEffMass = writeMotorTarget(d, f.m_frameA.translation, in, cursor);
    MotorState state;
    const bool haveState = motorState(in, a.m_initializedOffset, a.m_previousTargetPositionOffset, 0, state);
    hkpConstraintMotorOutput out;
    if (!runMotor(motor, invEffMass, in.m_results, haveState ? &state : HK_NULL, a.m_targetPosition, current,
                  in, out))
    {
        // An unknown motor type drives nothing: the atom takes its disabled form.
        writeSchemaType3(1, cursor);
        return 1;
    }
    writeLinearMotorRow(out, in, cursor);
    return 1;
}

int hkpJacobianBuilder::build2dAngAtom(const hkpConstraintAtom* atom, const hkpJacobianBuildInput& in,
                                       const hkpJacobianPivotFrames& f, hkUint8*& cursor)
{
    // Two rows keep A's free axis perpendicular to B's other two columns. For axis x, the first
    // has u = A.x, v = B.y and axis B.z, as x × y = z; the second has v = B.z and axis -B.y, as x
    // × z = -y. Without the negation the second row would drive the axes apart.
    const int a = as<hkp2dAngAtom>(atom).m_freeRotationAxis % 3;
    const hkVector4& freeA = column(f.m_frameA, a);
    const hkVector4& bn = column(f.m_frameB, nextAxis(a));
    const hkVector4& bnn = column(f.m_frameB, nextNextAxis(a));
    writeAngularRow(freeA, bnn, bn, in, cursor);
    hkVector4 negBn;
    negBn.setNeg4(bn);
    writeAngularRow(freeA, negBn, bnn, in, cursor);
    return 2;
}

int hkpJacobianBuilder::buildAngAtom(const hkpConstraintAtom* atom, const hkpJacobianBuildInput& in,
                                     const hkpJacobianPivotFrames& f, hkUint8*& cursor)
{
    const hkpAngAtom& a = as<hkpAngAtom>(atom);
    const int n = a.m_numConstrainedAxes;
    for (int k = 0; k < n; ++k)
    {
        // One row for each locked axis, wrapping after z: starting at 2 with two axes locks z and
        // then x. The row for axis i holds A's next column perpendicular to B's one after that,
        // whose cross product is axis i.
        const int i = (a.m_firstConstrainedAxis + k) % 3;
        writeAngularRow(column(f.m_frameA, nextAxis(i)), column(f.m_frameA, i),
                        column(f.m_frameB, nextNextAxis(i)), in, cursor);
    }
    return n;
}

namespace
{
// The angle, twist and cone limits' writers; measured, when given, gets the angle measureLimitAngle gives
// wherever they write a row.
int writeAngleLimit(const hkpConstraintAtom* atom, const hkpJacobianBuildInput& in,
                    const hkpJacobianPivotFrames& f, hkUint8*& cursor, hkReal* measured)
{
    const hkpAngLimitAtom& a = as<hkpAngLimitAtom>(atom);
    if (!a.m_isEnabled)
    {
        writeSchemaType3(1, cursor);
        return 1;
    }
    const int axis = a.m_limitAxis % 3;
    const hkReal raw = angleAboutAxis(f, axis);
    // Stored before the whole turns are added, because measureLimitAngle gives the raw angle and
    // the two have to agree.
    if (measured) *measured = raw;
    // The row's right-hand side is the negated angle, so the residual error is negated to serve as
    // the earlier angle. This lets a joint pass pi without jumping: a raw -3.0 after 3.2 goes on
    // as 3.283.
    const hkReal angle = unwrapAngle(raw, -readSlot(in.m_results).m_residualError);
    writeAngularLimitRow(column(f.m_frameA, axis), angle, a.m_minAngle, a.m_maxAngle,
                         in.m_tau * a.m_angularLimitsTauFactor, in, cursor);
    return 1;
}

int writeTwistLimit(const hkpConstraintAtom* atom, const hkpJacobianBuildInput& in,
                    const hkpJacobianPivotFrames& f, hkUint8*& cursor, hkReal* measured)
{
    const hkpTwistLimitAtom& a = as<hkpTwistLimitAtom>(atom);
    if (!a.m_isEnabled)
    {
        writeSchemaType3(1, cursor);
        return 1;
    }
    hkVector4 axis;
    hkReal angle;
    const hkReal half = measureTwist(a, f, axis, angle);
    if (measured) *measured = angle;
    // The squared half length weakens the limit as the twist axes part: half strength at a right
    // angle, none when they are opposite, where the axis no longer comes from both frames. The row
    // is still written in that case, so the result count holds.
    const hkReal stiffness = half * half * in.m_tau * a.m_angularLimitsTauFactor;
    writeAngularLimitRow(axis, angle, a.m_minAngle, a.m_maxAngle, stiffness, in, cursor);
    return 1;
}

int writeConeLimit(const hkpConstraintAtom* atom, const hkpJacobianBuildInput& in,
                   const hkpJacobianPivotFrames& f, hkUint8*& cursor, hkReal* measured)
{
    const hkpConeLimitAtom& a = as<hkpConeLimitAtom>(atom);
    if (!a.m_isEnabled)
    {
        writeSchemaType3(1, cursor);
        return 1;
    }
    hkVector4 c;
    hkReal angle;
    // Axes that are parallel give no axis to turn about, so the atom takes the skip form for this
    // step and measured stays as the caller had it.
    if (!measureCone(a, f, c, angle))
    {
        writeSchemaType3(1, cursor);
        return 1;
    }
    if (measured) *measured = angle;
    // Offsets 0 and 1 mean there is no stored allowance. Otherwise the allowance is a float at
    // that byte offset in the results block, read and written back by memcpy, and the limits below
    // then apply to the excess over it and not to the full angle.
    if (a.m_memOffsetToAngleOffset > 1 && in.m_results)
    {
        hkUint8* stored = static_cast<hkUint8*>(in.m_results) + a.m_memOffsetToAngleOffset;
        hkReal allowed;
        memcpy(&allowed, stored, sizeof(allowed));
        angle = relaxConeAngle(angle, allowed, readSlot(in.m_results).m_residualError, in.m_stepDeltaTime);
        memcpy(stored, &allowed, sizeof(allowed));
    }
    writeAngularLimitRow(c, angle, a.m_minAngle, a.m_maxAngle, in.m_tau * a.m_angularLimitsTauFactor, in,
                         cursor);
    return 1;
}
} // namespace

int hkpJacobianBuilder::buildAngleLimitAtom(const hkpConstraintAtom* atom, const hkpJacobianBuildInput& in,
                                            const hkpJacobianPivotFrames& f, hkUint8*& cursor)
{
    return writeAngleLimit(atom, in, f, cursor, HK_NULL);
}

int hkpJacobianBuilder::buildLimitAtomMeasuring(const hkpConstraintAtom* atom,
                                                const hkpJacobianBuildInput& in,
                                                const hkpJacobianPivotFrames& f, hkUint8*& cursor,
                                                hkReal& angle)
{
    // For callers that need the angle the row was built from without measuring twice. A disabled
    // limit or a cone with no axis leaves angle untouched, so the caller should set it first. Any
    // type other than the first two is read as a cone limit, so only limit atoms may be passed.
    switch (atom->m_type)
    {
        case TYPE_ANG_LIMIT:
            return writeAngleLimit(atom, in, f, cursor, &angle);
        case TYPE_TWIST_LIMIT:
            return writeTwistLimit(atom, in, f, cursor, &angle);
        default:
            return writeConeLimit(atom, in, f, cursor, &angle);
    }
}

bool hkpJacobianBuilder::measureLimitAngle(const hkpConstraintAtom* atom, const hkpJacobianPivotFrames& f,
                                           hkReal& angle)
{
    // Gives the angle without any history: no whole turns, no cone allowance, and no regard to
    // whether the atom is enabled. False is for other atom types and for a cone with no axis,
    // where angle is not set.
    switch (atom->m_type)
    {
        case TYPE_ANG_LIMIT:
            angle = angleAboutAxis(f, as<hkpAngLimitAtom>(atom).m_limitAxis % 3);
            return true;
        case TYPE_TWIST_LIMIT:
        {
            hkVector4 axis;
            measureTwist(as<hkpTwistLimitAtom>(atom), f, axis, angle);
            return true;
        }
        case TYPE_CONE_LIMIT:
        {
            hkVector4 axis;
            return measureCone(as<hkpConeLimitAtom>(atom), f, axis, angle);
        }
        default:
            return false;
    }
}

int hkpJacobianBuilder::buildTwistLimitAtom(const hkpConstraintAtom* atom, const hkpJacobianBuildInput& in,
                                            const hkpJacobianPivotFrames& f, hkUint8*& cursor)
{
    return writeTwistLimit(atom, in, f, cursor, HK_NULL);
}

int hkpJacobianBuilder::buildConeLimitAtom(const hkpConstraintAtom* atom, const hkpJacobianBuildInput& in,
                                           const hkpJacobianPivotFrames& f, hkUint8*& cursor)
{
    return writeConeLimit(atom, in, f, cursor, HK_NULL);
}

int hkpJacobianBuilder::buildAngularFrictionAtom(const hkpConstraintAtom* atom,
                                                 const hkpJacobianBuildInput& in,
                                                 const hkpJacobianPivotFrames& f, hkUint8*& cursor)
{
    const hkpAngFrictionAtom& a = as<hkpAngFrictionAtom>(atom);
    const int n = a.m_numFrictionAxes;
    // A bound that is not a positive number (changed after the joint was added) holds nothing.
    if (!a.m_isEnabled || !(a.m_maxFrictionTorque > 0.0f) || n == 0)
    {
        writeSchemaType3(n, cursor);
        return n;
    }
    hkVector4 axes[3];
    // There are three axes to act on, so further ones are written as skips: an atom with n = 5
    // writes three rows and skips two results, and still answers 5.
    const int m = n < 3 ? n : 3;
    for (int i = 0; i < m; ++i) axes[i] = column(f.m_frameA, (a.m_firstFrictionAxis + i) % 3);
    writeAngularFrictionRows(axes, m, in.m_results, a.m_maxFrictionTorque, in, cursor);
    if (n > m) writeSchemaType3(n - m, cursor);
    return n;
}

int hkpJacobianBuilder::buildAngularMotorAtom(const hkpConstraintAtom* atom, const hkpJacobianBuildInput& in,
                                              const hkpJacobianPivotFrames& f, hkUint8*& cursor)
{
    const hkpAngMotorAtom& a = as<hkpAngMotorAtom>(atom);
    const hkpConstraintMotor* motor = static_cast<const hkpConstraintMotor*>(a.m_motor);
    if (!a.m_isEnabled || !motor)
    {
        writeSchemaType3(1, cursor);
        return 1;
    }
    const int axis = a.m_motorAxis % 3;
    hkReal current = angleAboutAxis(f, axis);
    // With a limit on the same joint, the motor takes its whole turns from that limit's residual
    // error, so both work on the same angle. An offset of zero means there is no such limit, and
    // the angle stays within -pi to pi.
    if (a.m_correspondingAngLimitSolverResultOffset && in.m_results)
    {
        const hkUint8* limitSlot =
            static_cast<const hkUint8*>(in.m_results) + a.m_correspondingAngLimitSolverResultOffset;
        current = unwrapAngle(current, -readSlot(limitSlot).m_residualError);
    }
    // Leaves the cursor in place, so a failed motor's row is overwritten by the skip below.
    const hkReal invEffMass = writeAngularPart(column(f.m_frameA, axis), in, cursor);
    MotorState state;
    const bool haveState = motorState(in, a.m_initializedOffset, a.m_previousTargetAngleOffset, 0, state);
    hkpConstraintMotorOutput out;
    if (!runMotor(motor, invEffMass, in.m_results, haveState ? &state : HK_NULL, a.m_targetAngle, current, in,
                  out))
    {
        writeSchemaType3(1, cursor);
        return 1;
    }
    writeSchemaType14(out, in, cursor);
    return 1;
}

int hkpJacobianBuilder::buildThreeAxisMotorAtom(const hkpConstraintAtom* atom,
                                                const hkpJacobianBuildInput& in,
                                                const hkpJacobianPivotFrames& f, hkUint8*& cursor)
{
    const hkpRagdollMotorAtom& a = as<hkpRagdollMotorAtom>(atom);
    if (!a.m_isEnabled)
    {
        writeSchemaType3(3, cursor);
        return 3;
    }
    hkMatrix3 target;
    // The orientation frame A should reach, in world space. Its columns are measured against frame
    // B's in the same way as frame A's own, so target and current angles can be compared.
    hkMatrix3::matrixMul(target, in.m_transformB->rotation, a.m_targetBRca);
    for (int i = 0; i < 3; ++i)
    {
        const hkpConstraintMotor* motor = static_cast<const hkpConstraintMotor*>(a.m_motors[i]);
        if (!motor)
        {
            // Only this axis is skipped; the others keep their own slots, and the atom answers 3
            // either way.
            writeSchemaType3(1, cursor);
            continue;
        }
        // The reference column must differ from the axis being measured, as a reference along the
        // axis has no angle about it: 1 for x, 0 for y and z.
        const int ref = i == 0 ? 1 : 0;
        hkVector4 axis;
        halfwayAxis(column(f.m_frameA, i), column(f.m_frameB, i), axis);
        const hkReal current = twistAngle(axis, column(f.m_frameA, ref), column(f.m_frameB, ref));
        hkVector4 rowAxis;
        halfwayAxis(target.getColumn(i), column(f.m_frameB, i), rowAxis);
        const hkReal targetAngle = twistAngle(rowAxis, target.getColumn(ref), column(f.m_frameB, ref));
        // The row turns about the axis from the target orientation, not the one the current angle
        // was measured about.
        const hkReal invEffMass = writeAngularPart(rowAxis, in, cursor);
        MotorState state;
        const bool haveState =
            motorState(in, a.m_initializedOffset, a.m_previousTargetAnglesOffset, i, state);
        // Each axis has its own 8-byte result slot, just as motorState gives it its own flag and
        // target.
        void* slot = byteOffset(in.m_results, 8 * i);
        hkpConstraintMotorOutput out;
        if (!runMotor(motor, invEffMass, slot, haveState ? &state : HK_NULL, targetAngle, current, in, out))
        {
            writeSchemaType3(1, cursor);
            continue;
        }
        writeSchemaType14(out, in, cursor);
    }
    return 3;
}

int hkpJacobianBuilder::buildPulleyAtom(const hkpConstraintAtom* atom, const hkpJacobianBuildInput& in,
                                        const hkpJacobianPivotFrames& f, hkUint8*& cursor)
{
    const hkpPulleyAtom& a = as<hkpPulleyAtom>(atom);
    const hkpVelocityAccumulator& accA = *in.m_accumulatorA;
    const hkpVelocityAccumulator& accB = *in.m_accumulatorB;
    const hkVector4& pA = f.m_frameA.translation;
    const hkVector4& pB = f.m_frameB.translation;
    hkVector4 linA, linB;
    // One direction runs from pA to its fixed point and the other from the fixed point to pB. As
    // B's part counts negatively in a row, both then shorten the rope, and the row's velocity is
    // the rate at which lenA + leverage * lenB falls.
    linA.setSub4(a.m_fixedPivotAinWorld, pA);
    linB.setSub4(pB, a.m_fixedPivotBinWorld);
    linA.zeroW();
    linB.zeroW();
    const hkReal lenA = std::sqrt(linA.lengthSquared3());
    const hkReal lenB = std::sqrt(linB.lengthSquared3());
    // A rope side of almost no length has no direction, so x stands in, and the division is
    // avoided.
    if (lenA * lenA > kEps)
        linA.mul4(1.0f / lenA);
    else
        linA.set(1.0f, 0.0f, 0.0f, 0.0f);
    if (lenB * lenB > kEps)
        linB.mul4(a.m_leverageOnBodyB / lenB);
    else
        linB.set(-a.m_leverageOnBodyB, 0.0f, 0.0f, 0.0f);
    hkVector4 rA, rB, cA, cB, angA, angB;
    rA.setSub4(pA, accA.m_centerOfMass);
    rB.setSub4(pB, accB.m_centerOfMass);
    cA.setCross(rA, linA);
    cB.setCross(linB, rB);
    toBody(accA, cA, angA);
    toBody(accB, cB, angB);
    // linB has the length of the leverage, so the squared lengths are needed here: a leverage of 2
    // counts B's inverse mass four times.
    const hkReal k = angularK(angA, angB, in) + linA.lengthSquared3() * accA.m_invMasses(3) +
                     linB.lengthSquared3() * accB.m_invMasses(3) + kEps;
    hkp1dPulleySchema& s = beginSchema<hkp1dPulleySchema>(cursor);
    // Positive when the rope is too long: with sides 2 and 1.5, a leverage of 2 and a rope length
    // of 4.5, the excess is 2 + 3 - 4.5 = 0.5.
    const hkReal rhs = (lenA + a.m_leverageOnBodyB * lenB - a.m_ropeLength) * in.m_rhsFactor;
    s.m_linearA.setXYZ_W(linA, rhs);
    s.m_linearB.setXYZ_W(linB, 0.0f);
    s.m_angularA.setXYZ_W(angA, in.m_effMassFactor / k);
    s.m_angularB.setXYZ_W(angB, 0.0f);
    endSchema(cursor, SCHEMA_TYPE_1D_PULLEY, sizeof(s));
    return 1;
}

namespace
{
// A linear row along d with both angular parts taken at p, right-hand side rhs.
HK_FORCE_INLINE void linearJointRow(const hkVector4& p, const hkVector4& d, hkReal rhs,
                                    const hkpJacobianBuildInput& in, hkpJointRow& row)
{
    linearRowParts(p, d, in, row.m_lin, row.m_angA, row.m_angB);
    // The right-hand side travels in the w of the linear part, which linearRowParts left at zero.
    // These rows hold no K.
    row.m_lin(3) = rhs;
}

// An angular row about axis that drives u . v to zero.
HK_FORCE_INLINE void angularJointRow(const hkVector4& u, const hkVector4& axis, const hkVector4& v,
                                     const hkpJacobianBuildInput& in, hkpJointRow& row)
{
    hkVector4 a = axis;
    a.zeroW();
    hkVector4 negA;
    negA.setNeg4(a);
    toBody(*in.m_accumulatorA, a, row.m_angA);
    toBody(*in.m_accumulatorB, negA, row.m_angB);
    // The same sign rule as writeAngularRow: axis has to lie along u x v. The linear part is zero,
    // so only the right-hand side in w is used.
    row.m_lin.set(0.0f, 0.0f, 0.0f, -u.dot3(v) * in.m_rhsFactor);
}

// The angular parts of the rows along the world axes x, y and z at lever r, in the frame r turns world
// directions into: r's rotation of r x e_i.
HK_FORCE_INLINE void leverRows(const hkMatrix3& r, const hkVector4& lever, hkVector4& x, hkVector4& y,
                               hkVector4& z)
{
    using namespace hkQuad;
    // Each cross product with a world axis has just two non-zero components, so its rotation is a
    // sum of two scaled columns. For lever (1, 2, 3), x becomes 3 * c1 - 2 * c2. This gives all
    // three rows without a full cross product and rotation for each.
    const hkQuadReal c0 = r.getColumn(0).quad, c1 = r.getColumn(1).quad, c2 = r.getColumn(2).quad;
    const hkQuadReal lx = broadcast<0>(lever.quad), ly = broadcast<1>(lever.quad),
                     lz = broadcast<2>(lever.quad);
    // r x e_x = (0, z, -y), r x e_y = (-z, 0, x), r x e_z = (y, -x, 0).
    x.quad = zeroW(_mm_sub_ps(_mm_mul_ps(c1, lz), _mm_mul_ps(c2, ly)));
    y.quad = zeroW(_mm_sub_ps(_mm_mul_ps(c2, lx), _mm_mul_ps(c0, lz)));
    z.quad = zeroW(_mm_sub_ps(_mm_mul_ps(c0, ly), _mm_mul_ps(c1, lx)));
}
} // namespace

int hkpJacobianBuilder::buildEqualityAtomRows(hkUint16 type, const hkUint8* p,
                                              const hkpJacobianBuildInput& in,
                                              const hkpJacobianPivotFrames& f, hkpJointRow* rows)
{
    const hkVector4& pA = f.m_frameA.translation;
    const hkVector4& pB = f.m_frameB.translation;
    // Each case must give the same directions, signs and right-hand sides as the schema writer for
    // its atom type, since both describe one constraint. rows needs room for as many as six
    // entries.
    switch (type)
    {
        case TYPE_BALL_SOCKET:
        {
            const hkpVelocityAccumulator& a = *in.m_accumulatorA;
            const hkpVelocityAccumulator& b = *in.m_accumulatorB;
            hkVector4 rA, rB, separation;
            rA.setSub4(pA, a.m_centerOfMass);
            rB.setSub4(pB, b.m_centerOfMass);
            separation.setSub4(pB, pA);
            hkVector4 turnB[3];
            leverRows(a.m_worldToBody, rA, rows[0].m_angA, rows[1].m_angA, rows[2].m_angA);
            leverRows(b.m_worldToBody, rB, turnB[0], turnB[1], turnB[2]);
            for (int i = 0; i < 3; ++i)
            {
                rows[i].m_lin.set(i == 0 ? 1.0f : 0.0f, i == 1 ? 1.0f : 0.0f, i == 2 ? 1.0f : 0.0f,
                                  separation(i) * in.m_rhsFactor);
                // leverRows gives rB x e_i, while B's part of a row is e_i x rB, hence the
                // negation.
                rows[i].m_angB.setNeg4(turnB[i]);
            }
            return 3;
        }
        case TYPE_STIFF_SPRING:
        {
            hkVector4 d;
            const hkReal len = springDirection(f, d);
            linearJointRow(
                pA, d,
                in.m_rhsFactor *
                    (as<hkpStiffSpringAtom>(reinterpret_cast<const hkpConstraintAtom*>(p)).m_length - len),
                in, rows[0]);
            return 1;
        }
        case TYPE_LIN:
        {
            const int axis = as<hkpLinAtom>(reinterpret_cast<const hkpConstraintAtom*>(p)).m_axisIndex % 3;
            const hkVector4& d = column(f.m_frameB, axis);
            hkVector4 separation;
            separation.setSub4(pB, pA);
            hkVector4 dir = d;
            dir.zeroW();
            linearJointRow(pA, d, separation.dot3(dir) * in.m_rhsFactor, in, rows[0]);
            return 1;
        }
        case TYPE_2D_ANG:
        {
            const int a =
                as<hkp2dAngAtom>(reinterpret_cast<const hkpConstraintAtom*>(p)).m_freeRotationAxis % 3;
            const hkVector4& freeA = column(f.m_frameA, a);
            const hkVector4& bn = column(f.m_frameB, nextAxis(a));
            const hkVector4& bnn = column(f.m_frameB, nextNextAxis(a));
            angularJointRow(freeA, bnn, bn, in, rows[0]);
            hkVector4 negBn;
            negBn.setNeg4(bn);
            angularJointRow(freeA, negBn, bnn, in, rows[1]);
            return 2;
        }
        default: // TYPE_ANG
        {
            const hkpAngAtom& a = as<hkpAngAtom>(reinterpret_cast<const hkpConstraintAtom*>(p));
            // Capped at six because buildEqualityRows passes an array of that size.
            const int n = a.m_numConstrainedAxes < 6 ? a.m_numConstrainedAxes : 6;
            for (int k = 0; k < n; ++k)
            {
                const int i = (a.m_firstConstrainedAxis + k) % 3;
                angularJointRow(column(f.m_frameA, nextAxis(i)), column(f.m_frameA, i),
                                column(f.m_frameB, nextNextAxis(i)), in, rows[k]);
            }
            return n;
        }
    }
}

int hkpJacobianBuilder::buildEqualityRows(const hkpConstraintAtom* atoms, int atomsSize,
                                          const hkpJacobianBuildInput& in, hkpJointRow* rows, int maxRows,
                                          hkpJacobianPivotFrames* firstFrames)
{
    hkpJacobianPivotFrames frames;
    // Until a frame atom changes them, the pivot frames are the bodies' own transforms. Frame
    // atoms act on the atoms that follow them, so the order of the atoms matters.
    frames.m_frameA = *in.m_transformA;
    frames.m_frameB = *in.m_transformB;
    int built = 0;
    hkpWalkFixedAtoms(atoms, atomsSize,
                      [&](hkUint16 type, const hkUint8* p)
                      {
                          switch (type)
                          {
                              case TYPE_SET_LOCAL_TRANSFORMS:
                              case TYPE_SET_LOCAL_TRANSLATIONS:
                              case TYPE_SET_LOCAL_ROTATIONS:
                                  applyFrameAtom(type, p, in, frames);
                                  return true;
                              case TYPE_BALL_SOCKET:
                              case TYPE_STIFF_SPRING:
                              case TYPE_LIN:
                              case TYPE_2D_ANG:
                              case TYPE_ANG:
                              {
                                  // Frames that are not numbers build nothing, as in buildAtoms.
                                  if (!finiteFrame(frames.m_frameA) || !finiteFrame(frames.m_frameB))
                                      return false;
                                  // Hands out the frames of the first equality atom only; the
                                  // pointer is then cleared so later atoms do not overwrite them.
                                  // With no such atom the caller's frames are left as they were.
                                  if (firstFrames)
                                  {
                                      *firstFrames = frames;
                                      firstFrames = HK_NULL;
                                  }
                                  hkpJointRow atomRows[6];
                                  const int n = buildEqualityAtomRows(type, p, in, frames, atomRows);
                                  // Rows beyond maxRows are dropped without a signal, and the
                                  // answer counts only the rows stored. An answer equal to maxRows
                                  // may therefore mean that some were left out.
                                  for (int i = 0; i < n && built < maxRows; ++i) rows[built++] = atomRows[i];
                                  return true;
                              }
                              default:
                                  return true;
                          }
                      });
    return built;
}

void hkpJointAtomWriters::install()
{
    // The initialiser of a function's static variable runs once, even with several threads
    // calling, so repeated calls to install do nothing more.
    static const bool s_installed = []
    {
        setRowAtomWriter(TYPE_STIFF_SPRING, buildDistanceAtom);
        setRowAtomWriter(TYPE_LIN, buildLinearAtom);
        setRowAtomWriter(TYPE_LIN_SOFT, buildSoftLinearAtom);
        setRowAtomWriter(TYPE_LIN_LIMIT, buildLinearLimitAtom);
        setRowAtomWriter(TYPE_LIN_FRICTION, buildLinearFrictionAtom);
        setRowAtomWriter(TYPE_LIN_MOTOR, buildLinearMotorAtom);
        setRowAtomWriter(TYPE_2D_ANG, build2dAngAtom);
        setRowAtomWriter(TYPE_ANG, buildAngAtom);
        setRowAtomWriter(TYPE_ANG_LIMIT, buildAngleLimitAtom);
        setRowAtomWriter(TYPE_TWIST_LIMIT, buildTwistLimitAtom);
        setRowAtomWriter(TYPE_CONE_LIMIT, buildConeLimitAtom);
        setRowAtomWriter(TYPE_ANG_FRICTION, buildAngularFrictionAtom);
        setRowAtomWriter(TYPE_ANG_MOTOR, buildAngularMotorAtom);
        setRowAtomWriter(TYPE_RAGDOLL_MOTOR, buildThreeAxisMotorAtom);
        setRowAtomWriter(TYPE_PULLEY, buildPulleyAtom);
        // Installed in the same step, so a single call sets up both the atom writers and the chain
        // solver.
        hkpChainSolver::install();
        return true;
    }();
    (void)s_installed;
}
