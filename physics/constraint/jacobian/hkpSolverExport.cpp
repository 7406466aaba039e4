/*
 * Walks a solved schema stream once from front to back, moving two cursors in step: one over the
 * schemas, one over the temps that hold the solved impulses. A header chooses the two bodies'
 * accumulators and the slot cursor; each row after it then stores its impulse and a residual,
 * which is its scaled right-hand side less the motion the blended velocities give it. Chains are
 * passed on to hkpChainSolver, which fills their slots itself. The walk reuses bytes it has
 * already passed for the impulse-limit records and finally overwrites the first word, so the same
 * stream cannot be walked again afterwards.
 */
#include "physics/constraint/jacobian/hkpSolverExport.h"

#include "physics/constraint/joint/hkpChainSolver.h"

#include <cstring>

namespace
{
HK_FORCE_INLINE hkReal readReal(const hkUint8* s, int offset)
{
    hkReal r;
    memcpy(&r, s + offset, sizeof(r));
    return r;
}

HK_FORCE_INLINE hkQuadReal loadMasked(const hkUint8* p)
{
    // The aligned load needs p on a 16-byte boundary. The fourth lane of a row's vectors can hold
    // a scalar, such as the right-hand side at byte 12, so it is cleared before the vector enters
    // a velocity sum.
    return hkQuad::zeroW(_mm_load_ps(reinterpret_cast<const float*>(p)));
}

HK_FORCE_INLINE hkReal sum3(hkQuadReal p)
{
    return _mm_cvtss_f32(hkQuad::horizontalAdd3(p));
}

struct ExportState
{
    const hkpVelocityAccumulator* m_a;
    const hkpVelocityAccumulator* m_b;

    // A row's velocity from the bodies' blended velocities: linA . vA - linB . vB + angA . wA + angB . wB.
    HK_FORCE_INLINE hkReal rowVelocity(hkQuadReal linA, hkQuadReal linB, hkQuadReal angA,
                                       hkQuadReal angB) const
    {
        hkQuadReal p = _mm_sub_ps(_mm_mul_ps(linA, m_a->getBlendedLinearVelocity().quad),
                                  _mm_mul_ps(linB, m_b->getBlendedLinearVelocity().quad));
        p = _mm_add_ps(p, _mm_mul_ps(angA, m_a->getBlendedAngularVelocity().quad));
        p = _mm_add_ps(p, _mm_mul_ps(angB, m_b->getBlendedAngularVelocity().quad));
        return sum3(p);
    }
    // The standard 48-byte row at s.
    HK_FORCE_INLINE hkReal linearRow(const hkUint8* s) const
    {
        const hkQuadReal lin = loadMasked(s);
        return rowVelocity(lin, lin, loadMasked(s + 16), loadMasked(s + 32));
    }
    // The 32-byte angular row at s.
    HK_FORCE_INLINE hkReal angularRow(const hkUint8* s) const
    {
        const hkQuadReal zero = _mm_setzero_ps();
        return rowVelocity(zero, zero, loadMasked(s), loadMasked(s + 16));
    }
};

HK_FORCE_INLINE void writeSlot(hkUint8* slot, hkReal impulse, hkReal residual)
{
    hkReal values[2] = {impulse, residual};
    memcpy(slot, values, sizeof(values));
}
} // namespace

void hkpSolverExport::exportResults(const hkpSolverInfo& info, const hkReal* temps, void* schemas,
                                    const hkpVelocityAccumulator* accumulators)
{
    const hkReal h = info.m_subStepDeltaTime;
    // With a sub-step of 0.005, 4 steps and a damping over tau of 2, fLin is 0.01 and fVel is
    // 0.02. A linear row with right-hand side 3 and row velocity 1 then keeps a residual of 0.03 -
    // 0.02 = 0.01.
    const hkReal fLin = info.m_dampingDivTau * h;
    const hkReal fFric = info.m_dampingDivHalfTau * h;
    const hkReal fAng = h;
    const hkReal fVel = hkReal(info.m_numSteps) * h;

    hkUint8* const start = static_cast<hkUint8*>(schemas);
    hkUint8* s = start;
    const hkReal* t = temps;
    hkUint8* results = HK_NULL;
    hkUint8* constraintResults = HK_NULL;
    int stride = 0;
    hkpConstraintInstance* instance = HK_NULL;
    ExportState st = {accumulators, accumulators};
    // Accumulator copies carrying a surface velocity, in force until the next header.
    hkpVelocityAccumulator surfaceCopies[2];

    hkUint32 numRecords = 0;
    // Records may fill the stream's bytes up to here: the walked part of the area that holds its start.
    hkUint8* recordLimit = HK_NULL;

    for (;;)
    {
        const hkUint8 type = s[0];
        switch (type)
        {
            case SCHEMA_TYPE_HEADER:
            {
                const hkpJacobianHeaderSchema& hd = *reinterpret_cast<const hkpJacobianHeaderSchema*>(s);
                st.m_a = accumulators + hd.m_accumulatorIndexA;
                st.m_b = accumulators + hd.m_accumulatorIndexB;
                results = static_cast<hkUint8*>(hd.m_solverResults);
                // Friction blocks are addressed from this fixed base, while results moves on row
                // by row.
                constraintResults = results;
                stride = hd.m_solverResultStride;
                instance = hd.m_constraintInstance;
                s += sizeof(hkpJacobianHeaderSchema);
                continue;
            }
            case SCHEMA_TYPE_GOTO:
                // Only the first goto sets the limit. Records lie contiguously from the start of
                // the stream, so they must not run on into the goto schema or whatever follows it
                // in memory.
                if (!recordLimit) recordLimit = s;
                s += reinterpret_cast<const hkpJacobianGotoSchema*>(s)->m_gotoOffset;
                continue;
            case SCHEMA_TYPE_SHIFT_RESULTS:
                if (results)
                    results += reinterpret_cast<const hkpJacobianShiftResultsSchema*>(s)->m_numResultsToSkip *
                               stride;
                s += sizeof(hkpJacobianShiftResultsSchema);
                continue;
            case SCHEMA_TYPE_SET_MASS:
                s += sizeof(hkpSetMassSchema);
                continue;
            case SCHEMA_TYPE_ADD_VELOCITY:
            {
                const hkpAddVelocitySchema& av = *reinterpret_cast<const hkpAddVelocitySchema*>(s);
                const bool onB = av.m_bodySelector == 1;
                hkpVelocityAccumulator& copy = surfaceCopies[onB ? 1 : 0];
                // The surface velocity goes onto a private copy, so the shared accumulator stays
                // as the solver left it. Residuals read the blended velocity, which is why that
                // one is shifted along with the plain one.
                hkpSolverSetupUtil::copyAccumulator(copy, onB ? *st.m_b : *st.m_a);
                copy.m_linearVelocity.add4(av.m_velocity);
                copy.getBlendedLinearVelocity().add4(av.m_velocity);
                (onB ? st.m_b : st.m_a) = &copy;
                s += sizeof(hkpAddVelocitySchema);
                continue;
            }
            case SCHEMA_TYPE_CHAIN_1D:
            case SCHEMA_TYPE_CHAIN_3D:
            case SCHEMA_TYPE_CHAIN_6D:
            {
                // One slot per row of the chain (a type-28 chain also hands back its links' states).
                int numLinks;
                hkUint32 length;
                hkpGetChainSchemaExtent(s, numLinks, length);
                // A length under 16 or off a 16-byte multiple is not followed; control drops to
                // the type range test below the switch.
                if (length < 16 || (length & 15)) break;
                const int numRows = numLinks * hkpGetChainTempsPerLink(type);
                // Called even when results is null, because a type-28 chain still has axis states
                // to hand back. It receives fAng, so the right-hand sides of a chain's linear rows
                // are scaled by the plain sub-step too, without damping over tau.
                hkpChainSolver::exportChainSchema(s, t, results, stride, accumulators, fAng, fVel);
                if (results) results += numRows * stride;
                t += numRows;
                s += length;
                continue;
            }
            default:
                break;
        }
        // This break leaves the loop, whereas the ones in the switch above leave only the switch.
        if (type < SCHEMA_TYPE_1D_LINEAR || type > SCHEMA_TYPE_2D_FRICTION_ANGULAR) break; // the end

        const int size = hkpJacobianSchemaTables::s_schemaSize[type];
        // Rows of a constraint without result slots write nothing, but both cursors still advance
        // below; otherwise the next constraint would read someone else's temps.
        if (results)
        {
            switch (type)
            {
                case SCHEMA_TYPE_1D_LINEAR:
                case SCHEMA_TYPE_1D_LINEAR_SOFT:
                case SCHEMA_TYPE_1D_LINEAR_LIMIT:
                case SCHEMA_TYPE_SINGLE_CONTACT:
                case SCHEMA_TYPE_SINGLE_CONTACT_ALT:
                case SCHEMA_TYPE_SINGLE_CONTACT_CAPPED:
                case SCHEMA_TYPE_SINGLE_CONTACT_CAPPED_ALT:
                {
                    writeSlot(results, t[0], readReal(s, 12) * fLin - st.linearRow(s) * fVel);
                    // Relies on the enum placing the capped types after the other types of this
                    // case group. With a cap of 100 at byte 44, an impulse of 99.5 is listed and
                    // one of 98 is not.
                    if (type >= SCHEMA_TYPE_SINGLE_CONTACT_CAPPED && 0.99f * readReal(s, 44) < t[0])
                    {
                        hkUint8* record = start + IMPULSE_LIMIT_RECORDS_OFFSET +
                                          numRecords * sizeof(hkpImpulseLimitBreachedElem);
                        // Without a goto the current row counts as already read, since its
                        // residual and cap have been used by now. Record 0 takes bytes 16 to 39 of
                        // the stream and record 1 bytes 40 to 63.
                        hkUint8* limit = recordLimit ? recordLimit : s + size;
                        if (record + sizeof(hkpImpulseLimitBreachedElem) <= limit)
                        {
                            hkpImpulseLimitBreachedElem elem;
                            elem.m_type = 0;
                            elem.m_unused = 0;
                            elem.m_constraintInstance = instance;
                            // Must be taken before results advances, so that it points at the slot
                            // just written.
                            elem.m_solverResult = reinterpret_cast<hkpContactPointProperties*>(results);
                            memcpy(record, &elem, sizeof(elem));
                            ++numRecords;
                        }
                    }
                    results += stride;
                    break;
                }
                case SCHEMA_TYPE_1D_LINEAR_FRICTION:
                    // t[1] scales the residual only; the impulse is stored as it is.
                    writeSlot(results, t[0], (readReal(s, 12) * fLin - st.linearRow(s) * fVel) * t[1]);
                    results += stride;
                    break;
                case SCHEMA_TYPE_1D_LINEAR_MOTOR:
                {
                    // A motor's right-hand side is a velocity over the solver step (the motor's output
                    // times the sub-step's inverse delta time, no tau): its residual is rhs times the
                    // sub-step, as for the angular motor. Scaled by damping / tau it grew a velocity
                    // motor's carried error by 1 / tau - 1 each step, and the slider ran 58 % fast.
                    const hkReal rhs = readReal(s, 12) + t[2];
                    memcpy(s + 12, &rhs, sizeof(rhs));
                    writeSlot(results, t[0], (rhs * fAng - st.linearRow(s) * fVel) * t[1]);
                    results += stride;
                    break;
                }
                case SCHEMA_TYPE_1D_PULLEY:
                {
                    // Each body has its own linear vector here, so the angular parts start at byte
                    // 32 and the row is read as four vectors instead of three.
                    const hkReal u = st.rowVelocity(loadMasked(s), loadMasked(s + 16), loadMasked(s + 32),
                                                    loadMasked(s + 48));
                    writeSlot(results, t[0], readReal(s, 12) * fLin - u * fVel);
                    results += stride;
                    break;
                }
                case SCHEMA_TYPE_1D_ANGULAR:
                case SCHEMA_TYPE_1D_ANGULAR_LIMIT:
                    writeSlot(results, t[0], readReal(s, 28) * fAng - st.angularRow(s) * fVel);
                    results += stride;
                    break;
                case SCHEMA_TYPE_1D_ANGULAR_FRICTION:
                    writeSlot(results, t[0], (readReal(s, 28) * fAng - st.angularRow(s) * fVel) * t[1]);
                    results += stride;
                    break;
                case SCHEMA_TYPE_1D_ANGULAR_MOTOR:
                {
                    const hkReal rhs = readReal(s, 28) + t[2];
                    memcpy(s + 28, &rhs, sizeof(rhs));
                    writeSlot(results, t[0], (rhs * fAng - st.angularRow(s) * fVel) * t[1]);
                    results += stride;
                    break;
                }
                case SCHEMA_TYPE_PAIR_CONTACT:
                case SCHEMA_TYPE_PAIR_CONTACT_ALT:
                    writeSlot(results, t[0], readReal(s, 12) * fLin - st.linearRow(s) * fVel);
                    // The second contact is a full row 48 bytes further on, which puts its
                    // right-hand side at 48 + 12 = 60.
                    writeSlot(results + stride, t[1], readReal(s, 60) * fLin - st.linearRow(s + 48) * fVel);
                    results += 2 * stride;
                    break;
                case SCHEMA_TYPE_2D_FRICTION:
                case SCHEMA_TYPE_2D_FRICTION_ANGULAR:
                {
                    const bool angular = type == SCHEMA_TYPE_2D_FRICTION_ANGULAR;
                    const hkReal scale = t[angular ? 3 : 2];
                    hkInt32 offset;
                    // The block sits at a byte offset from the header's slot base, and results
                    // does not move for these types. The offset follows the two 48-byte rows; in
                    // the angular type a 32-byte row at byte 96 comes first, with its right-hand
                    // side at 96 + 28 = 124.
                    memcpy(&offset, s + (angular ? 140 : 104), sizeof(offset));
                    hkReal* block = reinterpret_cast<hkReal*>(constraintResults + offset);
                    block[0] = t[0];
                    block[1] = (readReal(s, 12) * fFric - st.linearRow(s) * fVel) * scale;
                    block[2] = t[1];
                    block[3] = (readReal(s, 60) * fFric - st.linearRow(s + 48) * fVel) * scale;
                    if (angular)
                    {
                        block[4] = t[2] * readReal(s, 136); // the twist, held as a force at the radius
                        block[5] = (readReal(s, 124) * fFric - st.angularRow(s + 96) * fVel) * scale;
                    }
                    break;
                }
                default:
                    break;
            }
        }
        t += hkpJacobianSchemaTables::getNumTemps(type);
        s += size;
    }
    // Has to come last: this word covers the type byte of the first schema, which the loop reads.
    memcpy(start, &numRecords, sizeof(numRecords));
}
