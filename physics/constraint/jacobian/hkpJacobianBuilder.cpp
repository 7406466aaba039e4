#include "physics/constraint/jacobian/hkpJacobianBuilder.h"

#include "physics/base/error/hkMessageHook.h"
#include "physics/base/math/hkUFloat8.h"
#include "physics/constraint/contact/hkpSimpleContactConstraintAtom.h"
#include "physics/constraint/data/hkpConstraintInfo.h"
#include "physics/dispatch/agents/hkpContactPatch.h"

#include <cfloat>
#include <cstring>

namespace
{
const char* const kSourceFile = ".\\Jacobian\\hkpJacobianBuilder.cpp";
constexpr hkReal kPairCoupling = 0.99f; // share of the coupling term a contact pair keeps
constexpr hkReal kRecoveryRelaxation = 0.05f;
constexpr hkReal kMinContactRadius = 1e-6f;
constexpr int kHeaderBytes = int(sizeof(hkpJacobianHeaderSchema));

hkpJacobianBuilder::RowAtomWriter s_rowWriters[TYPE_NUM_TYPES] = {};

// The inverse effective mass a row's Jacobian gives (the velocity change along the row per unit impulse),
// from the row's linear parts and its body-frame angular parts (w lanes zero).
HK_FORCE_INLINE hkReal rowInvMass(const hkVector4& linA, const hkVector4& linB, const hkVector4& angA,
                                  const hkVector4& angB, const hkpVelocityAccumulator& a,
                                  const hkpVelocityAccumulator& b)
{
    hkVector4 s;
    s.setMul4(angA, angA);
    s.mul4(a.m_invMasses);
    hkVector4 t;
    t.setMul4(angB, angB);
    t.mul4(b.m_invMasses);
    s.add4(t);
    return s.horizontalAdd3() + linA.lengthSquared3() * a.m_invMasses(3) +
           linB.lengthSquared3() * b.m_invMasses(3);
}

// The off-diagonal term of two rows solved together: the velocity change along row 2 per impulse on row 1.
HK_FORCE_INLINE hkReal coupling(const hkVector4& lin1, const hkVector4& angA1, const hkVector4& angB1,
                                const hkVector4& lin2, const hkVector4& angA2, const hkVector4& angB2,
                                const hkpVelocityAccumulator& a, const hkpVelocityAccumulator& b)
{
    hkVector4 s;
    s.setMul4(angA1, angA2);
    s.mul4(a.m_invMasses);
    hkVector4 t;
    t.setMul4(angB1, angB2);
    t.mul4(b.m_invMasses);
    s.add4(t);
    return s.horizontalAdd3() + lin1.dot3(lin2) * (a.m_invMasses(3) + b.m_invMasses(3));
}

// One row through a point along a direction shared by both bodies: the angular parts in the bodies'
// frames, w lanes zero.
struct RowParts
{
    hkVector4 m_lin;
    hkVector4 m_angA;
    hkVector4 m_angB;
    hkReal m_k;
};

HK_FORCE_INLINE void makeRow(const hkVector4& dir, const hkVector4& pointA, const hkVector4& pointB,
                             const hkpVelocityAccumulator& a, const hkpVelocityAccumulator& b, RowParts& out)
{
    out.m_lin = dir;
    out.m_lin.zeroW();
    hkVector4 rA;
    rA.setSub4(pointA, a.m_centerOfMass);
    hkVector4 rB;
    rB.setSub4(pointB, b.m_centerOfMass);
    hkVector4 cA;
    cA.setCross(rA, out.m_lin);
    hkVector4 cB;
    cB.setCross(out.m_lin, rB);
    out.m_angA.setRotatedDir(a.m_worldToBody, cA);
    out.m_angB.setRotatedDir(b.m_worldToBody, cB);
    out.m_angA.zeroW();
    out.m_angB.zeroW();
    out.m_k = rowInvMass(out.m_lin, out.m_lin, out.m_angA, out.m_angB, a, b);
}

// Stores the row's vectors with rhs, invEffMass and the extra value in their w lanes.
HK_FORCE_INLINE void storeRow(hkp1Lin2AngJacobian& jac, const RowParts& row, hkReal rhs, hkReal invEffMass,
                              hkReal extra)
{
    jac.m_linear0.setXYZ_W(row.m_lin, rhs);
    jac.m_angular[0].setXYZ_W(row.m_angA, invEffMass);
    jac.m_angular[1].setXYZ_W(row.m_angB, extra);
}

HK_FORCE_INLINE void advanceResults(hkpJacobianBuildInput& in, int slots)
{
    const int bytes = slots * 8;
    if (in.m_results) in.m_results = static_cast<hkUint8*>(in.m_results) + bytes;
    if (in.m_runtimeCursor) in.m_runtimeCursor = static_cast<hkUint8*>(in.m_runtimeCursor) + bytes;
}

hkReal readReal(const hkUint8* p, int offset)
{
    hkReal r;
    memcpy(&r, p + offset, sizeof(r));
    return r;
}

void refuseAtom(int type)
{
    hkMessageHook::sendf(hkMessageHook::MESSAGE_WARNING, hkpJacobianBuilder::UNSUPPORTED_ATOM_ID, kSourceFile,
                         __LINE__, "Constraint atom type %d cannot be built; its rows are skipped.", type);
}

// The three rows of a ball socket at pivots A and B: the first along world x, the second and third turned
// in the plane of the axes before them until no row's impulse changes the velocity along an earlier row
// (K-orthogonal). One pass over them then solves the pivot exactly, as a 3x3 block would; rows along the
// bare world axes are nearly parallel in the bodies' mass metric when a body of small inertia hangs far
// from its pivot, and a sub-step's single pass left most of the joint unsolved. mix answers the three
// factors: row 1 = y + mix[0] row 0, row 2 = z + mix[1] row 0 + mix[2] row 1.
void ballSocketRows(const hkVector4& pA, const hkVector4& pB, const hkpVelocityAccumulator& a,
                    const hkpVelocityAccumulator& b, RowParts* rows, hkReal* mix)
{
    for (int i = 0; i < 3; ++i)
    {
        hkVector4 axis;
        axis.setZero4();
        axis(i) = 1.0f;
        makeRow(axis, pA, pB, a, b, rows[i]);
    }
    int m = 0;
    for (int i = 1; i < 3; ++i)
        for (int j = 0; j < i; ++j)
        {
            const hkReal kij = coupling(rows[i].m_lin, rows[i].m_angA, rows[i].m_angB, rows[j].m_lin,
                                        rows[j].m_angA, rows[j].m_angB, a, b);
            const hkReal f = -kij / (rows[j].m_k + FLT_EPSILON);
            rows[i].m_lin.addMul4(f, rows[j].m_lin);
            rows[i].m_angA.addMul4(f, rows[j].m_angA);
            rows[i].m_angB.addMul4(f, rows[j].m_angB);
            rows[i].m_k = rowInvMass(rows[i].m_lin, rows[i].m_lin, rows[i].m_angA, rows[i].m_angB, a, b);
            mix[m++] = f;
        }
}

// The rows hold the pivots together: each row's right-hand side is its share of the pivots' separation.
// (A row target of the pivots' turning velocity, omega x r, would drive the pivots apart at that speed.)
void buildBallSocket(const hkpJacobianBuildInput& in, const hkpJacobianPivotFrames& frames, hkUint8*& cursor)
{
    const hkpVelocityAccumulator& a = *in.m_accumulatorA;
    const hkpVelocityAccumulator& b = *in.m_accumulatorB;
    const hkVector4& pA = frames.m_frameA.translation;
    const hkVector4& pB = frames.m_frameB.translation;
    hkVector4 separation;
    separation.setSub4(pB, pA);
    RowParts rows[3];
    hkReal mix[3];
    ballSocketRows(pA, pB, a, b, rows, mix);
    hkReal rhs[3] = {separation(0), separation(1), separation(2)};
    rhs[1] += mix[0] * rhs[0];
    rhs[2] += mix[1] * rhs[0] + mix[2] * rhs[1];
    for (int i = 0; i < 3; ++i)
    {
        const hkReal k = rows[i].m_k + FLT_EPSILON;
        hkp1Lin2AngJacobian& jac = *reinterpret_cast<hkp1Lin2AngJacobian*>(cursor);
        storeRow(jac, rows[i], rhs[i] * in.m_rhsFactor, in.m_effMassFactor / k, k);
        hkpSetSchemaType(cursor, SCHEMA_TYPE_1D_LINEAR);
        cursor += sizeof(hkp1dLinearBilateralSchema);
    }
}

void writeSetMass(const hkVector4& invMassesA, const hkVector4& invMassesB, hkUint8*& cursor)
{
    hkpSetMassSchema& s = *reinterpret_cast<hkpSetMassSchema*>(cursor);
    s.m_newInvMassesA = invMassesA;
    s.m_newInvMassesB = invMassesB;
    hkpSetSchemaType(cursor, SCHEMA_TYPE_SET_MASS);
    cursor += sizeof(hkpSetMassSchema);
}

void writeAddVelocity(const hkVector4& velocity, hkUint32 bodySelector, hkUint8*& cursor)
{
    hkpAddVelocitySchema& s = *reinterpret_cast<hkpAddVelocitySchema*>(cursor);
    s.m_velocity = velocity;
    s.m_bodySelector = bodySelector;
    s.m_unused[0] = s.m_unused[1] = s.m_unused[2] = 0;
    hkpSetSchemaType(cursor, SCHEMA_TYPE_ADD_VELOCITY);
    cursor += sizeof(hkpAddVelocitySchema);
}

// The contact atom at the end of a modifier chain, or null when the chain ends in anything else.
hkpSimpleContactConstraintAtom* getTerminalContact(const hkpModifierConstraintAtom* modifier)
{
    int size;
    const hkpConstraintAtom* terminal = hkpConstraintInfoUtil::getTerminalAtom(modifier, 0, size);
    if (!terminal || terminal->m_type != TYPE_CONTACT) return HK_NULL;
    return const_cast<hkpSimpleContactConstraintAtom*>(
        static_cast<const hkpSimpleContactConstraintAtom*>(terminal));
}

void buildChild(const hkpModifierConstraintAtom* modifier, const hkpJacobianBuildInput& in, hkUint8*& cursor)
{
    const hkpConstraintAtom* child = modifier->m_child;
    if (!child) return;
    if (child->m_type == TYPE_CONTACT)
    {
        hkpSimpleContactConstraintAtom* contact = const_cast<hkpSimpleContactConstraintAtom*>(
            static_cast<const hkpSimpleContactConstraintAtom*>(child));
        if (contact->m_numContactPoints > 0) hkpJacobianBuilder::buildContactAtom(contact, in, 1, cursor);
    }
    else
    {
        hkpJacobianBuilder::buildAtoms(child, modifier->m_childSize, in, cursor);
    }
}

// Builds a modifier in place of the header the walk wrote for it.
void buildModifier(const hkpModifierConstraintAtom* modifier, const hkpJacobianBuildInput& in,
                   hkUint8*& cursor)
{
    cursor -= kHeaderBytes;
    switch (modifier->m_type)
    {
        case TYPE_MODIFIER_SOFT_CONTACT:
            hkpJacobianBuilder::buildModifier23(modifier, in, cursor);
            break;
        case TYPE_MODIFIER_MASS_CHANGER:
            hkpJacobianBuilder::buildModifier24(modifier, in, cursor);
            break;
        case TYPE_MODIFIER_VISCOUS_SURFACE:
            hkpJacobianBuilder::buildModifier25(modifier, in, cursor);
            break;
        case TYPE_MODIFIER_MOVING_SURFACE:
            hkpJacobianBuilder::buildModifier26(modifier, in, cursor);
            break;
        default: // the ignore modifier: the constraint contributes nothing
            break;
    }
}
} // namespace

void hkpJacobianBuilder::buildModifier23(const hkpModifierConstraintAtom* modifier,
                                         const hkpJacobianBuildInput& in, hkUint8*& cursor)
{
    const hkUint8* values = reinterpret_cast<const hkUint8*>(modifier) + 32;
    const hkReal f = readReal(values, 0);
    const hkReal g = readReal(values, 4);
    hkpJacobianBuildInput copy = in;
    copy.m_effMassFactor *= f;
    copy.m_tau *= f;
    copy.m_damping *= f;
    if (hkpSimpleContactConstraintAtom* contact = getTerminalContact(modifier))
    {
        const hkReal allowed = (g * in.m_microStepDeltaTime * in.m_subStepDeltaTime) / f;
        hkContactPoint* points = contact->getContactPoints();
        for (int i = 0; i < contact->m_numContactPoints; ++i)
        {
            hkpContactPointProperties* props = contact->getProperties(i);
            const hkReal bound = allowed + points[i].getDistance();
            if (props->m_internalDataA > bound) props->m_internalDataA = bound;
        }
    }
    buildChild(modifier, copy, cursor);
}

void hkpJacobianBuilder::buildModifier24(const hkpModifierConstraintAtom* modifier,
                                         const hkpJacobianBuildInput& in, hkUint8*& cursor)
{
    const hkUint8* values = reinterpret_cast<const hkUint8*>(modifier) + 32;
    const hkReal factorA = readReal(values, 0);
    const hkReal factorB = readReal(values, 4);
    hkpJacobianBuildInput noResults = in;
    noResults.m_results = HK_NULL;
    hkpJacobianBuilder::writeHeaderSchema(noResults, cursor, HK_NULL, 0);
    hkpVelocityAccumulator accA;
    hkpVelocityAccumulator accB;
    hkpSolverSetupUtil::copyAccumulator(accA, *in.m_accumulatorA);
    hkpSolverSetupUtil::copyAccumulator(accB, *in.m_accumulatorB);
    accA.m_invMasses.mul4(factorA);
    accB.m_invMasses.mul4(factorB);
    writeSetMass(accA.m_invMasses, accB.m_invMasses, cursor);
    hkpJacobianBuildInput copy = in;
    copy.m_accumulatorA = &accA;
    copy.m_accumulatorB = &accB;
    buildChild(modifier, copy, cursor);
    writeSetMass(in.m_accumulatorA->m_invMasses, in.m_accumulatorB->m_invMasses, cursor);
}

void hkpJacobianBuilder::buildModifier25(const hkpModifierConstraintAtom* modifier,
                                         const hkpJacobianBuildInput& in, hkUint8*& cursor)
{
    // Only a contact's friction block holds residuals; a joint child's results stay untouched.
    if (hkpSimpleContactConstraintAtom* contact = getTerminalContact(modifier))
    {
        contact->m_frictionResults[1] = 0.0f;
        contact->m_frictionResults[3] = 0.0f;
        contact->m_frictionResults[5] = 0.0f;
    }
    buildChild(modifier, in, cursor);
}

void hkpJacobianBuilder::buildModifier26(const hkpModifierConstraintAtom* modifier,
                                         const hkpJacobianBuildInput& in, hkUint8*& cursor)
{
    const hkUint8* values = reinterpret_cast<const hkUint8*>(modifier) + 32;
    hkpSimpleContactConstraintAtom* contact = getTerminalContact(modifier);
    if (!contact || contact->m_numContactPoints == 0)
    {
        buildChild(modifier, in, cursor);
        return;
    }
    hkpJacobianBuilder::writeHeaderSchema(in, cursor, contact->getProperties(0),
                                          contact->m_contactPointPropertiesStriding);
    hkVector4 s;
    memcpy(&s, values, sizeof(s));
    const bool onB = in.m_accumulatorIndexA == 0;
    if (onB) s.setNeg4(s);
    const hkVector4& n = contact->getContactPoints()[0].getNormal();
    hkVector4 normalPart;
    normalPart.setMul4(s.dot3(n), n);
    hkVector4 t;
    t.setSub4(normalPart, s);
    hkpVelocityAccumulator acc;
    hkpSolverSetupUtil::copyAccumulator(acc, onB ? *in.m_accumulatorB : *in.m_accumulatorA);
    writeAddVelocity(t, onB ? 1u : 0u, cursor);
    acc.m_linearVelocity.add4(t);
    hkpJacobianBuildInput copy = in;
    (onB ? copy.m_accumulatorB : copy.m_accumulatorA) = &acc;
    hkpJacobianBuilder::buildContactAtom(contact, copy, 0, cursor);
    hkVector4 minusT;
    minusT.setNeg4(t);
    writeAddVelocity(minusT, onB ? 1u : 0u, cursor);
}

void hkpJacobianBuilder::setRowAtomWriter(int atomType, RowAtomWriter writer)
{
    if (atomType >= TYPE_STIFF_SPRING && atomType <= TYPE_PULLEY) s_rowWriters[atomType] = writer;
}

hkpJacobianBuilder::RowAtomWriter hkpJacobianBuilder::getRowAtomWriter(int atomType)
{
    return (atomType >= 0 && atomType < TYPE_NUM_TYPES) ? s_rowWriters[atomType] : HK_NULL;
}

void hkpJacobianBuilder::writeHeaderSchema(const hkpJacobianBuildInput& input, hkUint8*& cursor,
                                           void* results, int resultStride)
{
    hkpJacobianHeaderSchema& h = *reinterpret_cast<hkpJacobianHeaderSchema*>(cursor);
    h.m_type = SCHEMA_TYPE_HEADER;
    h.m_solverResultStride = hkUint8(resultStride);
    h.m_unused[0] = h.m_unused[1] = 0;
    h.m_accumulatorIndexA = hkUint16(input.m_accumulatorIndexA);
    h.m_accumulatorIndexB = hkUint16(input.m_accumulatorIndexB);
    h.m_solverResults = results;
    h.m_constraintInstance = input.m_instance;
    cursor += kHeaderBytes;
}

void hkpJacobianBuilder::writeShiftResults(int numResults, hkUint8*& cursor)
{
    hkpJacobianShiftResultsSchema& s = *reinterpret_cast<hkpJacobianShiftResultsSchema*>(cursor);
    memset(&s, 0, sizeof(s));
    s.m_type = SCHEMA_TYPE_SHIFT_RESULTS;
    s.m_numResultsToSkip = hkUint8(numResults);
    cursor += sizeof(s);
}

bool hkpJacobianBuilder::finiteFrame(const hkTransform& t)
{
    hkVector4 sum;
    sum.setAdd4(t.rotation.getColumn(0), t.rotation.getColumn(1));
    sum.add4(t.rotation.getColumn(2));
    sum.add4(t.translation);
    return hkMath::isFinite(sum(0)) && hkMath::isFinite(sum(1)) && hkMath::isFinite(sum(2));
}

int hkpJacobianBuilder::applyFrameAtom(hkUint16 type, const hkUint8* p, const hkpJacobianBuildInput& in,
                                       hkpJacobianPivotFrames& frames)
{
    switch (type)
    {
        case TYPE_SET_LOCAL_TRANSFORMS:
        {
            hkpSetLocalTransformsAtom atom;
            memcpy(static_cast<void*>(&atom), p, sizeof(atom));
            frames.m_frameA.setMul(*in.m_transformA, atom.m_transformA);
            frames.m_frameB.setMul(*in.m_transformB, atom.m_transformB);
            for (int c = 0; c < 3; ++c)
            {
                frames.m_frameA.rotation.getColumn(c).zeroW();
                frames.m_frameB.rotation.getColumn(c).zeroW();
            }
            frames.m_frameA.translation.zeroW();
            frames.m_frameB.translation.zeroW();
            return int(sizeof(atom));
        }
        case TYPE_SET_LOCAL_TRANSLATIONS:
        {
            hkpSetLocalTranslationsAtom atom;
            memcpy(static_cast<void*>(&atom), p, sizeof(atom));
            frames.m_frameA.translation.setTransformedPos(*in.m_transformA, atom.m_translationA);
            frames.m_frameB.translation.setTransformedPos(*in.m_transformB, atom.m_translationB);
            frames.m_frameA.translation.zeroW();
            frames.m_frameB.translation.zeroW();
            return int(sizeof(atom));
        }
        default: // TYPE_SET_LOCAL_ROTATIONS
        {
            hkpSetLocalRotationsAtom atom;
            memcpy(static_cast<void*>(&atom), p, sizeof(atom));
            hkMatrix3::matrixMul(frames.m_frameA.rotation, in.m_transformA->rotation, atom.m_rotationA);
            hkMatrix3::matrixMul(frames.m_frameB.rotation, in.m_transformB->rotation, atom.m_rotationB);
            for (int c = 0; c < 3; ++c)
            {
                frames.m_frameA.rotation.getColumn(c).zeroW();
                frames.m_frameB.rotation.getColumn(c).zeroW();
            }
            return int(sizeof(atom));
        }
    }
}

void hkpJacobianBuilder::buildAtoms(const hkpConstraintAtom* atoms, int atomsSize,
                                    const hkpJacobianBuildInput& input, hkUint8*& cursor)
{
    hkpJacobianBuildInput in = input;
    hkpJacobianPivotFrames frames;
    frames.m_frameA = *in.m_transformA;
    frames.m_frameB = *in.m_transformB;

    writeHeaderSchema(in, cursor, in.m_results, 8);
    if (!atoms || atomsSize < int(sizeof(hkUint16))) return;

    const hkUint8* base = reinterpret_cast<const hkUint8*>(atoms);
    const hkUint8* p = base;
    const hkUint8* end = base + atomsSize;
    // A frame that is not a number (a joint's data changed after it was added) would spread through the
    // island's whole solve; the rows built from it are left out instead, their results skipped.
    bool framesKnown = false;
    bool framesFinite = true;
    auto skipRowsOfFaultyFrames = [&](int slots)
    {
        if (!framesKnown)
        {
            framesFinite = finiteFrame(frames.m_frameA) && finiteFrame(frames.m_frameB);
            framesKnown = true;
        }
        if (framesFinite) return false;
        writeShiftResults(slots, cursor);
        advanceResults(in, slots);
        return true;
    };
    while (p + sizeof(hkUint16) <= end)
    {
        hkUint16 type;
        memcpy(&type, p, sizeof(type));
        // An atom cut off by the run's end is not read.
        if (type == TYPE_BRIDGE && p + sizeof(hkpBridgeAtom) > end) return;
        if (type >= TYPE_SET_LOCAL_TRANSFORMS && type <= TYPE_PULLEY &&
            p + hkpConstraintAtomTables::s_costs[type].m_size > end)
            return;
        switch (type)
        {
            case TYPE_INVALID:
                p = base + ((hkUlong(p - base) + 16) & ~hkUlong(15));
                continue;
            case TYPE_BRIDGE:
            {
                // The bridge's constraint writes its own schemas, header included; nothing it leaves in the
                // results cursors means anything to atoms behind it, so the walk ends here.
                hkpBridgeAtom bridge;
                memcpy(&bridge, p, sizeof(bridge));
                cursor -= kHeaderBytes;
                if (bridge.m_buildJacobianFunc)
                    bridge.m_buildJacobianFunc(bridge.m_constraintData, &in, &cursor);
                return;
            }
            case TYPE_SET_LOCAL_TRANSFORMS:
            case TYPE_SET_LOCAL_TRANSLATIONS:
            case TYPE_SET_LOCAL_ROTATIONS:
                p += applyFrameAtom(type, p, in, frames);
                framesKnown = false;
                continue;
            case TYPE_BALL_SOCKET:
                if (!skipRowsOfFaultyFrames(3))
                {
                    buildBallSocket(in, frames, cursor);
                    advanceResults(in, 3);
                }
                p += hkpConstraintAtomTables::s_costs[TYPE_BALL_SOCKET].m_size;
                continue;
            default:
                break;
        }

        if (type >= TYPE_STIFF_SPRING && type <= TYPE_PULLEY)
        {
            const int size = hkpConstraintAtomTables::s_costs[type].m_size;
            if (skipRowsOfFaultyFrames(getAtomSlots(type, p)))
            {
                p += size;
                continue;
            }
            int slots;
            if (RowAtomWriter writer = s_rowWriters[type])
            {
                slots = writer(reinterpret_cast<const hkpConstraintAtom*>(p), in, frames, cursor);
            }
            else
            {
                refuseAtom(type);
                slots = getAtomSlots(type, p);
                writeShiftResults(slots, cursor);
            }
            advanceResults(in, slots);
            p += size;
            continue;
        }
        if (type >= FIRST_MODIFIER_TYPE && type <= LAST_MODIFIER_TYPE)
        {
            buildModifier(reinterpret_cast<const hkpModifierConstraintAtom*>(p), in, cursor);
            return;
        }
        // A contact atom, the unassigned type or an unknown one: refused, and the walk ends.
        refuseAtom(type);
        return;
    }
}

int hkpJacobianBuilder::getAtomSlots(int type, const hkUint8* atom)
{
    int slots = hkpConstraintAtomTables::s_costs[type].m_solverResults;
    if (type == TYPE_ANG) slots *= atom[3];
    if (type == TYPE_ANG_FRICTION) slots *= atom[4];
    return slots;
}

const hkpConstraintAtom* hkpJacobianBuilder::placeFrames(const hkpConstraintAtom* atoms, int atomsSize,
                                                         int slot, const hkTransform& transformA,
                                                         const hkTransform& transformB,
                                                         hkpJacobianPivotFrames& frames)
{
    hkpJacobianBuildInput in;
    in.m_transformA = &transformA;
    in.m_transformB = &transformB;
    frames.m_frameA = transformA;
    frames.m_frameB = transformB;
    const hkpConstraintAtom* found = HK_NULL;
    int first = 0;
    hkpWalkFixedAtoms(atoms, atomsSize,
                      [&](hkUint16 type, const hkUint8* p)
                      {
                          if (type <= TYPE_SET_LOCAL_ROTATIONS)
                          {
                              applyFrameAtom(type, p, in, frames);
                              return true;
                          }
                          const int slots = getAtomSlots(type, p);
                          if (slot < first + slots) found = reinterpret_cast<const hkpConstraintAtom*>(p);
                          first += slots;
                          return found == HK_NULL;
                      });
    return found;
}

void hkpJacobianBuilder::buildContactAtom(hkpSimpleContactConstraintAtom* atom,
                                          const hkpJacobianBuildInput& in, int writeHeader, hkUint8*& cursor)
{
    const int n = atom->m_numContactPoints;
    const hkpVelocityAccumulator& a = *in.m_accumulatorA;
    const hkpVelocityAccumulator& b = *in.m_accumulatorB;
    const int stride = atom->m_contactPointPropertiesStriding;
    hkUint8* firstProperty = atom->getPropertiesBase();
    if (writeHeader == 1) writeHeaderSchema(in, cursor, firstProperty, stride);
    if (n <= 0) return; // nothing to solve; the callers keep no contact without points

    const hkContactPoint* points = atom->getContactPoints();
    hkReal sumFriction = 0.0f;
    hkVector4 sumPositions;
    sumPositions.setZero4();
    hkVector4 sumNormals;
    sumNormals.setZero4();
    int deepest = 0;
    hkReal deepestDistance = points[0].getDistance();

    const hkReal recoveryLimit = RECOVERY_SPEED_LIMIT * in.m_stepDeltaTime;
    hkUint8* previous = HK_NULL;
    RowParts previousRow;
    previousRow.m_lin.setZero4();
    previousRow.m_angA.setZero4();
    previousRow.m_angB.setZero4();
    hkReal previousK = 0.0f;
    // The largest impulse the last solve gave a point (new points hold the impulse the pre-solve pass gave
    // them): friction comes only when one was positive.
    hkReal mostHeld = 0.0f;

    for (int i = 0; i < n; ++i)
    {
        hkpContactPointProperties* props =
            reinterpret_cast<hkpContactPointProperties*>(firstProperty + i * stride);
        const hkVector4& position = points[i].getPosition();
        const hkVector4& normal = points[i].getNormal();

        RowParts row;
        makeRow(normal, position, position, a, b, row);
        const hkReal k = row.m_k + FLT_EPSILON;

        sumFriction += hkUFloat8::decode(props->m_friction);
        sumPositions.add4(position);
        sumNormals.add4(normal);
        if (normal(3) < deepestDistance)
        {
            deepest = i;
            deepestDistance = normal(3);
        }

        // Penetration recovery: the allowed depth s relaxes towards 0, never faster than the speed limit.
        const hkReal s = props->m_internalDataA;
        const hkReal r = props->m_internalSolverData;
        const hkReal dist = normal(3);
        const hkReal relax = -kRecoveryRelaxation * s;
        const hkReal q = recoveryLimit < relax ? recoveryLimit : relax;
        hkReal newS = s + q;
        hkReal e = (dist - s) - q;
        const hkReal x = -r - (dist - s);
        if (2.0f * q + recoveryLimit < x)
        {
            newS -= x;
            e += x;
        }
        props->m_internalDataA = newS < -FLT_EPSILON ? newS : -FLT_EPSILON;
        const hkReal rhs = -e * in.m_rhsFactor;
        mostHeld = props->m_impulseApplied > mostHeld ? props->m_impulseApplied : mostHeld;

        hkp1Lin2AngJacobian& jac = *reinterpret_cast<hkp1Lin2AngJacobian*>(cursor);
        if (previous && (props->m_flags & hkpContactPointProperties::CONTACT_USES_SOLVER_PATH2))
        {
            const hkReal coupled =
                kPairCoupling * coupling(previousRow.m_lin, previousRow.m_angA, previousRow.m_angB, row.m_lin,
                                         row.m_angA, row.m_angB, a, b);
            const hkReal det = previousK * k - coupled * coupled;
            const hkReal f = in.m_effMassFactor / det;
            hkpPairContactSchema& pair = *reinterpret_cast<hkpPairContactSchema*>(previous);
            pair.m_jac0.extra() = f * k;
            storeRow(pair.m_jac1, row, rhs, in.m_effMassFactor / k, f * previousK);
            pair.m_pairInvOffDiag = -coupled * f;
            pair.m_unused[0] = pair.m_unused[1] = pair.m_unused[2] = 0.0f;
            previous[0] = SCHEMA_TYPE_PAIR_CONTACT;
            cursor = previous + sizeof(hkpPairContactSchema);
            previous = HK_NULL;
            continue;
        }
        hkUint8 type = SCHEMA_TYPE_SINGLE_CONTACT;
        hkReal extra = k;
        if (props->m_maxImpulse != 0)
        {
            type = SCHEMA_TYPE_SINGLE_CONTACT_CAPPED;
            extra = hkUFloat8::decode(props->m_maxImpulse);
        }
        storeRow(jac, row, rhs, in.m_effMassFactor / k, extra);
        hkpSetSchemaType(cursor, type);
        previous = cursor;
        previousRow = row;
        previousK = k;
        cursor += sizeof(hkp1dLinearBilateralSchema);
    }

    // Friction, for a contact the last solve held: the points' mean coefficient, which the solve applies to
    // the normal impulse the rows hold in the solve itself.
    const hkReal invN = 1.0f / hkReal(n);
    hkReal friction = sumFriction * invN;
    if (friction <= 0.0f || !(mostHeld > 0.0f))
    {
        // No friction this step (a contact whose points are all new): it applied none and leaves no error
        // to carry, whatever the last step's results say.
        for (hkReal& result : atom->m_frictionResults) result = 0.0f;
        return;
    }

    const hkVector4& firstNormal = points[0].getNormal();
    hkVector4 normal;
    const hkReal sumLenSq = sumNormals.lengthSquared3();
    if (sumLenSq * invN * invN > 0.9999f)
    {
        normal = firstNormal;
    }
    else if (sumLenSq <= 0.1f)
    {
        normal = firstNormal;
        if (firstNormal.lengthSquared3() < 0.9f)
        {
            normal.set(0.0f, 1.0f, 0.0f, 0.0f);
            friction = 0.0f;
        }
    }
    else
    {
        normal.setMul4(1.0f / hkMath::sqrt(sumLenSq), sumNormals);
    }

    // Friction axes: keep the stored axis while it stands well off the normal.
    hkVector4 t;
    {
        hkVector4 e;
        e.setZero4();
        if (atom->m_frictionAxis < 4) e(atom->m_frictionAxis) = 1.0f;
        t.setCross(e, normal);
        if (t.lengthSquared3() <= 0.1f)
        {
            const hkReal nx = hkMath::fabs(normal(0));
            const hkReal ny = hkMath::fabs(normal(1));
            const hkReal nz = hkMath::fabs(normal(2));
            int axis;
            if (ny <= nx)
                axis = nz <= ny ? 2 : 1;
            else
                axis = nz <= nx ? 2 : 0;
            atom->m_frictionAxis = hkUint16(axis);
            atom->m_frictionResults[1] = 0.0f;
            atom->m_frictionResults[3] = 0.0f;
            e.setZero4();
            e(axis) = 1.0f;
            t.setCross(e, normal);
        }
        t.zeroW();
        const hkReal lenSq = t.lengthSquared3();
        if (lenSq > 0.0f) t.mul4(1.0f / hkMath::sqrt(lenSq));
    }
    hkVector4 u;
    u.setCross(normal, t);

    // Friction acts at the foot of the bodies' centre of mass on the contact's patch, or the patch's
    // point nearest it: a body sliding or rolling on its patch in balance is loaded about that foot.
    // Through a point off it (the plain mean of a mesh's points, heaped on one side of a box or spread
    // around a ball, most of them carrying no load) friction would turn a sliding box and brake a
    // rolling ball, and the load the last solve gave each point misplaces it whenever points come and go.
    hkVector4 center;
    const hkReal invMassA = a.m_invMasses(3), invMassB = b.m_invMasses(3);
    if (invMassA + invMassB > 0.0f)
    {
        hkVector4 target;
        target.setMul4(invMassA / (invMassA + invMassB), a.m_centerOfMass);
        target.addMul4(invMassB / (invMassA + invMassB), b.m_centerOfMass);
        hkpContactPatch::closestPointTo(&points[0].getPosition(), n, int(sizeof(hkContactPoint)), normal, u,
                                        t, target, center);
        // In the plane of the deepest point: the points still apart lie lower on the other body.
        hkVector4 rise;
        rise.setSub4(points[deepest].getPosition(), center);
        center.addMul4(normal.dot3(rise), normal);
        center.zeroW();
    }
    else
    {
        center.setMul4(invN, sumPositions);
    }
    RowParts row1;
    makeRow(u, center, center, a, b, row1);
    RowParts row2;
    makeRow(t, center, center, a, b, row2);
    const hkReal k1 = row1.m_k + FLT_EPSILON;
    const hkReal k2 = row2.m_k + FLT_EPSILON;
    const hkReal x =
        coupling(row1.m_lin, row1.m_angA, row1.m_angB, row2.m_lin, row2.m_angA, row2.m_angB, a, b);
    const hkReal f = in.m_effMassFactor / (k1 * k2 - x * x);
    const hkReal maxImpulse = friction;
    const hkInt32 resultsOffset =
        hkInt32(reinterpret_cast<hkUint8*>(atom->m_frictionResults) - firstProperty);

    hkp2dFrictionSchema& fr = *reinterpret_cast<hkp2dFrictionSchema*>(cursor);
    storeRow(fr.m_jac0, row1, atom->m_frictionResults[1] * in.m_frictionRhsFactor, in.m_effMassFactor / k1,
             f * k2);
    storeRow(fr.m_jac1, row2, atom->m_frictionResults[3] * in.m_frictionRhsFactor, in.m_effMassFactor / k2,
             f * k1);

    bool angular = n >= 2;
    if (angular && (atom->m_infoFlags & hkpSimpleContactConstraintAtom::INFO_FLAG_RADIUS_DIRTY))
    {
        hkReal sum = 0.0f;
        for (int i = 0; i < n; ++i) sum += points[i].getPosition().distanceTo3(center);
        atom->m_contactRadius = sum * invN;
        if (atom->m_contactRadius >= kMinContactRadius)
            atom->m_infoFlags &= hkUint16(~hkpSimpleContactConstraintAtom::INFO_FLAG_RADIUS_DIRTY);
    }
    const hkReal radius = atom->m_contactRadius;
    if (!angular || !(radius >= kMinContactRadius))
    {
        fr.m_pairInvOffDiag = -x * f;
        fr.m_maxFrictionImpulse = maxImpulse;
        fr.m_frictionResultsOffset = resultsOffset;
        fr.m_unused = 0.0f;
        hkpSetSchemaType(cursor, SCHEMA_TYPE_2D_FRICTION);
        cursor += sizeof(hkp2dFrictionSchema);
        return;
    }

    hkp2dFrictionAngularSchema& fa = *reinterpret_cast<hkp2dFrictionAngularSchema*>(cursor);
    hkVector4 angA;
    angA.setRotatedDir(a.m_worldToBody, normal);
    hkVector4 minusN;
    minusN.setNeg4(normal);
    hkVector4 angB;
    angB.setRotatedDir(b.m_worldToBody, minusN);
    angA.zeroW();
    angB.zeroW();
    hkVector4 zero;
    zero.setZero4();
    const hkReal k3 = rowInvMass(zero, zero, angA, angB, a, b) + FLT_EPSILON;
    fa.m_angular.m_angular[0].setXYZ_W(angA, in.m_effMassFactor / k3 * (1.0f / radius));
    fa.m_angular.m_angular[1].setXYZ_W(angB, atom->m_frictionResults[5] * in.m_frictionRhsFactor);
    fa.m_pairInvOffDiag = -x * f;
    fa.m_maxFrictionImpulse = maxImpulse;
    fa.m_angularImpulseScale = radius;
    fa.m_frictionResultsOffset = resultsOffset;
    hkpSetSchemaType(cursor, SCHEMA_TYPE_2D_FRICTION_ANGULAR);
    cursor += sizeof(hkp2dFrictionAngularSchema);
}
