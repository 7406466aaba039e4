// Turns constraints into their runs of schemas in the Jacobian schema stream, once per solve: the contact
// builder for a contact atom (one row or a pair of rows per point, then one friction schema for the whole
// contact), the atom builder for every other run of atoms (pivot frames, rows, modifiers, bridges).
#pragma once

#include "physics/constraint/atom/hkpConstraintAtom.h"
#include "physics/constraint/jacobian/hkpJacobianBuildInput.h"
#include "physics/constraint/solver/hkpJacobianSchema.h"

struct hkpSimpleContactConstraintAtom;

// The two world-space frames a run of atoms keeps while it is built: the columns are the axes the rows
// use, the translations the pivots.
struct alignas(16) hkpJacobianPivotFrames
{
    hkTransform m_frameA;
    hkTransform m_frameB;
};

namespace hkpJacobianBuilder
{
// The largest speed at which a contact works off a penetration deeper than it allows.
constexpr hkReal RECOVERY_SPEED_LIMIT = 1.0f;

// Writes the rows of one row atom (types 6 to 20) at cursor and advances it. The writer handles the
// atom's disabled form itself and answers the number of result slots the atom owns.
typedef int (*RowAtomWriter)(const hkpConstraintAtom* atom, const hkpJacobianBuildInput& input,
                             const hkpJacobianPivotFrames& frames, hkUint8*& cursor);

// The writers of the row atoms, by atom type; the joints install theirs. An atom without a writer is
// refused with a warning: it writes a shift-results schema over its slots and the walk goes on.
void setRowAtomWriter(int atomType, RowAtomWriter writer);
RowAtomWriter getRowAtomWriter(int atomType);

enum : hkUint32
{
    UNSUPPORTED_ATOM_ID = 0x2ab3f0c1u // a row atom nothing writes, or an atom type the builder refuses
};

// Writes the header of a run of schemas.
void writeHeaderSchema(const hkpJacobianBuildInput& input, hkUint8*& cursor, void* results, int resultStride);

// Builds a run of atoms (anything but a contact atom first) at cursor and advances it.
void buildAtoms(const hkpConstraintAtom* atoms, int atomsSize, const hkpJacobianBuildInput& input,
                hkUint8*& cursor);

// Builds a contact (at least one point) at cursor and advances it; writeHeader 0 leaves the header to
// the caller.
void buildContactAtom(hkpSimpleContactConstraintAtom* atom, const hkpJacobianBuildInput& input,
                      int writeHeader, hkUint8*& cursor);

// The result slots a row atom of the given type owns (n for the atoms of n axes).
int getAtomSlots(int type, const hkUint8* atom);

// The row atom of a run that owns result slot `slot`, with the pivot frames the run's frame atoms before
// it place on the two transforms; null when no atom owns the slot.
const hkpConstraintAtom* placeFrames(const hkpConstraintAtom* atoms, int atomsSize, int slot,
                                     const hkTransform& transformA, const hkTransform& transformB,
                                     hkpJacobianPivotFrames& frames);

// Applies a frame atom (local transforms, translations or rotations) to the pivot frames; answers its
// size.
int applyFrameAtom(hkUint16 type, const hkUint8* atom, const hkpJacobianBuildInput& input,
                   hkpJacobianPivotFrames& frames);

// Whether every column and the translation of a frame are finite.
bool finiteFrame(const hkTransform& frame);

// A shift-results schema over numResults slots.
void writeShiftResults(int numResults, hkUint8*& cursor);

// The modifier steps, each at the place of the header the walk wrote for the modifier, which builds the
// modifier's child with them: 23 the soft contact (the child built with scaled factors, its points'
// allowed penetration bounded), 24 the mass changer (scaled inverse masses around the child), 25 the
// viscous surface (a contact child's friction residuals cleared), 26 the moving surface (the contact built
// with the surface's velocity added to one body and taken back after).
void buildModifier23(const hkpModifierConstraintAtom* modifier, const hkpJacobianBuildInput& input,
                     hkUint8*& cursor);
void buildModifier24(const hkpModifierConstraintAtom* modifier, const hkpJacobianBuildInput& input,
                     hkUint8*& cursor);
void buildModifier25(const hkpModifierConstraintAtom* modifier, const hkpJacobianBuildInput& input,
                     hkUint8*& cursor);
void buildModifier26(const hkpModifierConstraintAtom* modifier, const hkpJacobianBuildInput& input,
                     hkUint8*& cursor);
} // namespace hkpJacobianBuilder
