// The one-dimensional schema writers and the operations that turn a joint's row atoms (types 6 to 20)
// into them. Each writer fills exactly one schema (or n schemas of one type) at the cursor and advances
// it; each atom operation answers the number of solver-result slots its atom owns.
//
// Runtime offsets named by atoms (a motor's initialised byte and previous target, the cone's allowed
// angle, the angular motor's limit slot) count from the atom's own first result slot.
#pragma once

#include "physics/constraint/jacobian/hkpJacobianBuilder.h"
#include "physics/constraint/joint/hkpConstraintMotor.h"

// A row of a joint as the joint group solves it: the linear part (w: the right-hand side) and the angular
// parts at A and B in the bodies' frames, without effective mass.
struct alignas(16) hkpJointRow
{
    hkVector4 m_lin;
    hkVector4 m_angA;
    hkVector4 m_angB;
};

namespace hkpJacobianBuilder
{
// ---- writers (angular parts in the bodies' frames; rhsFactor and effMassFactor from the input)
void writeLinearRow(const hkVector4& pivotA, const hkVector4& pivotB, const hkVector4& axis,
                    const hkpJacobianBuildInput& in, hkUint8*& cursor);
void writeDistanceRow(const hkVector4& pivot, const hkVector4& unused, const hkVector4& axis, hkReal error,
                      const hkpJacobianBuildInput& in, hkUint8*& cursor);
void writeSoftLinearRow(const hkVector4& pivotA, const hkVector4& pivotB, const hkVector4& axis, hkReal tau,
                        hkReal damping, const hkpJacobianBuildInput& in, hkUint8*& cursor);
void writeLinearLimitRow(const hkVector4& pivotA, const hkVector4& pivotB, const hkVector4& axis, hkReal min,
                         hkReal max, const hkpJacobianBuildInput& in, hkUint8*& cursor);
void writeLinearFrictionRow(const hkVector4& pivot, const hkVector4& axis, hkReal maxForce,
                            const void* resultSlot, const hkpJacobianBuildInput& in, hkUint8*& cursor);
// Begins a type 9 row (its first 48 bytes, no type); answers its invEffMass.
hkReal writeMotorTarget(const hkVector4& axis, const hkVector4& pivot, const hkpJacobianBuildInput& in,
                        hkUint8* row);
// Fills the standard row at schema (no type, no cursor): rhs = rhsFactor e, invEffMass =
// effMassFactor/(K+eps).
void fillStandardRow(void* schema, const hkVector4& pivot, const hkVector4& axis, hkReal error,
                     const hkpJacobianBuildInput& in);
void writeLinearMotorRow(const hkpConstraintMotorOutput& out, const hkpJacobianBuildInput& in,
                         hkUint8*& cursor);
void writeAngularRow(const hkVector4& u, const hkVector4& axis, const hkVector4& v,
                     const hkpJacobianBuildInput& in, hkUint8*& cursor);
void writeAngularFrictionRows(const hkVector4* axes, int n, const void* resultSlots, hkReal maxTorque,
                              const hkpJacobianBuildInput& in, hkUint8*& cursor);
// A type 12 row about axis with stiffness T.
void writeAngularLimitRow(const hkVector4& axis, hkReal angle, hkReal min, hkReal max, hkReal stiffness,
                          const hkpJacobianBuildInput& in, hkUint8*& cursor);
// The 32-byte angular part of a row about axis with invEffMass = 1/(K+eps); answers that value.
hkReal writeAngularPart(const hkVector4& axis, const hkpJacobianBuildInput& in, hkUint8* row);
// Completes a type 14 row whose angular part writeAngularPart wrote at the cursor.
void writeSchemaType14(const hkpConstraintMotorOutput& out, const hkpJacobianBuildInput& in,
                       hkUint8*& cursor);
void writeSchemaType3(int numResultsToSkip, hkUint8*& cursor);
void writeModifierSchema23(const hkVector4& invMassesA, const hkVector4& invMassesB, hkUint8*& cursor);
void writeModifierSchema24(const hkVector4& velocity, int bodySelector, hkUint8*& cursor);
// The three world-axis rows at the pivots with rhs = rhsFactor (pB - pA)_i (no velocity term).
void writeBallSocketRowsNoVelocity(const hkVector4& pivotA, const hkVector4& pivotB,
                                   const hkpJacobianBuildInput& in, hkUint8*& cursor);
// The three rows without velocity term; when their error exceeds maxDistance, the rows are rebuilt at
// pivots moved towards the centres of mass so that the error is maxDistance.
void writeFrictionWithLimit(const hkVector4& pivotA, const hkVector4& pivotB, hkReal maxDistance,
                            const hkpJacobianBuildInput& in, hkUint8*& cursor);
// Zeroes three floats 8 bytes apart (the friction residuals of a contact).
void clearThreeFloats(void* first);

// ---- motors
// Runs the motor and answers true; false (output untouched) for a missing motor or an unknown type.
bool writeMotorRows(const hkpConstraintMotor* motor, const hkpConstraintMotorInput& input,
                    hkpConstraintMotorOutput& output);

// ---- angle helpers
// The angle whole turns away from angle that lies within pi of reference; a non-finite reference
// counts as 0.
hkReal unwrapAngle(hkReal angle, hkReal reference);
// The cone limit's relaxation: answers the row's angle and updates the allowed angle in place.
hkReal relaxConeAngle(hkReal angle, hkReal& allowedAngle, hkReal residualError, hkReal stepDeltaTime);

// The angle an angle, twist or cone limit atom measures between the pivot frames, as its row does but
// without unwrapping or the cone's relaxation. False for other atoms, and for a cone whose axes are
// parallel (it measures nothing there).
bool measureLimitAngle(const hkpConstraintAtom* atom, const hkpJacobianPivotFrames& frames, hkReal& angle);

// The rows of a run's equality atoms (ball socket, stiff spring, linear rows, angular rows), in the order
// of the atoms, and nothing of its other atoms; the frame atoms place them as buildAtoms does, but a ball
// socket's rows are the three world axes, unmixed. At most maxRows rows; answers the number built. For the
// joints an island solves together, built again from the bodies' poses at every solver step. firstFrames,
// when given, gets the frames the first equality atom is built in (untouched when there is none).
int buildEqualityRows(const hkpConstraintAtom* atoms, int atomsSize, const hkpJacobianBuildInput& input,
                      hkpJointRow* rows, int maxRows, hkpJacobianPivotFrames* firstFrames = HK_NULL);
// The rows of one equality atom (of the types above) in the given frames at rows, at most six; answers
// their number.
int buildEqualityAtomRows(hkUint16 type, const hkUint8* atom, const hkpJacobianBuildInput& input,
                          const hkpJacobianPivotFrames& frames, hkpJointRow* rows);

// ---- atom operations (each answers its atom's slot count)
int buildDistanceAtom(const hkpConstraintAtom* atom, const hkpJacobianBuildInput& in,
                      const hkpJacobianPivotFrames& frames, hkUint8*& cursor);
int buildLinearAtom(const hkpConstraintAtom* atom, const hkpJacobianBuildInput& in,
                    const hkpJacobianPivotFrames& frames, hkUint8*& cursor);
int buildSoftLinearAtom(const hkpConstraintAtom* atom, const hkpJacobianBuildInput& in,
                        const hkpJacobianPivotFrames& frames, hkUint8*& cursor);
int buildLinearLimitAtom(const hkpConstraintAtom* atom, const hkpJacobianBuildInput& in,
                         const hkpJacobianPivotFrames& frames, hkUint8*& cursor);
int buildLinearFrictionAtom(const hkpConstraintAtom* atom, const hkpJacobianBuildInput& in,
                            const hkpJacobianPivotFrames& frames, hkUint8*& cursor);
int buildLinearMotorAtom(const hkpConstraintAtom* atom, const hkpJacobianBuildInput& in,
                         const hkpJacobianPivotFrames& frames, hkUint8*& cursor);
int build2dAngAtom(const hkpConstraintAtom* atom, const hkpJacobianBuildInput& in,
                   const hkpJacobianPivotFrames& frames, hkUint8*& cursor);
int buildAngAtom(const hkpConstraintAtom* atom, const hkpJacobianBuildInput& in,
                 const hkpJacobianPivotFrames& frames, hkUint8*& cursor);
int buildAngleLimitAtom(const hkpConstraintAtom* atom, const hkpJacobianBuildInput& in,
                        const hkpJacobianPivotFrames& frames, hkUint8*& cursor);
int buildTwistLimitAtom(const hkpConstraintAtom* atom, const hkpJacobianBuildInput& in,
                        const hkpJacobianPivotFrames& frames, hkUint8*& cursor);
int buildConeLimitAtom(const hkpConstraintAtom* atom, const hkpJacobianBuildInput& in,
                       const hkpJacobianPivotFrames& frames, hkUint8*& cursor);
// An angle, twist or cone limit atom's rows as its writer above builds them; where they hold a limit row,
// angle gets what measureLimitAngle measures in the same frames (untouched otherwise).
int buildLimitAtomMeasuring(const hkpConstraintAtom* atom, const hkpJacobianBuildInput& in,
                            const hkpJacobianPivotFrames& frames, hkUint8*& cursor, hkReal& angle);
int buildAngularFrictionAtom(const hkpConstraintAtom* atom, const hkpJacobianBuildInput& in,
                             const hkpJacobianPivotFrames& frames, hkUint8*& cursor);
int buildAngularMotorAtom(const hkpConstraintAtom* atom, const hkpJacobianBuildInput& in,
                          const hkpJacobianPivotFrames& frames, hkUint8*& cursor);
int buildThreeAxisMotorAtom(const hkpConstraintAtom* atom, const hkpJacobianBuildInput& in,
                            const hkpJacobianPivotFrames& frames, hkUint8*& cursor);
int buildPulleyAtom(const hkpConstraintAtom* atom, const hkpJacobianBuildInput& in,
                    const hkpJacobianPivotFrames& frames, hkUint8*& cursor);
} // namespace hkpJacobianBuilder

namespace hkpJointAtomWriters
{
// Installs the atom operations above in the builder's row-atom table and the chain solvers in the solve
// loops. Cheap and idempotent; every joint constructor calls it.
void install();
} // namespace hkpJointAtomWriters
