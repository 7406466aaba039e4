// Writes schema streams by hand, field by field, without a Jacobian builder; and lays out accumulator
// areas (the fixed record, n bodies, the terminator).
#pragma once

#include "physics/constraint/solver/hkpJacobianSchema.h"
#include "physics/constraint/solver/hkpSolverInfo.h"
#include "physics/constraint/solver/hkpVelocityAccumulator.h"

#include <cstdlib>
#include <cstring>
#include <vector>

// One 16-byte aligned buffer; schemas are appended at the cursor.
class hkpSchemaStreamBuilder
{
public:
    explicit hkpSchemaStreamBuilder(int capacity = 64 * 1024) : m_capacity(capacity)
    {
        m_data = static_cast<hkUint8*>(std::aligned_alloc(16, size_t(capacity)));
        memset(m_data, 0xcd, size_t(capacity)); // unused bytes are not zero: readers must not need them
        m_cursor = m_data;
    }
    ~hkpSchemaStreamBuilder() { std::free(m_data); }
    hkpSchemaStreamBuilder(const hkpSchemaStreamBuilder&) = delete;
    hkpSchemaStreamBuilder& operator=(const hkpSchemaStreamBuilder&) = delete;

    const void* data() const { return m_data; }
    hkUint8* begin() { return m_data; }
    hkUint8* cursor() { return m_cursor; }
    int size() const { return int(m_cursor - m_data); }

    hkpJacobianHeaderSchema& header(int indexA, int indexB, void* results = HK_NULL, int stride = 8,
                                    hkpConstraintInstance* instance = HK_NULL)
    {
        auto& h = alloc<hkpJacobianHeaderSchema>();
        setType(&h, SCHEMA_TYPE_HEADER); // before the stride, which shares the first four bytes
        h.m_solverResultStride = hkUint8(stride);
        h.m_accumulatorIndexA = hkUint16(indexA);
        h.m_accumulatorIndexB = hkUint16(indexB);
        h.m_solverResults = results;
        h.m_constraintInstance = instance;
        return h;
    }

    // A standard row (types 5, 15 to 18, and the rows inside larger schemas).
    static void writeRow(void* at, const hkVector4& linear, hkReal rhs, const hkVector4& angularA,
                         hkReal invEffMass, const hkVector4& angularB, hkReal extra)
    {
        hkp1Lin2AngJacobian& j = *static_cast<hkp1Lin2AngJacobian*>(at);
        j.m_linear0.setXYZ_W(linear, rhs);
        j.m_angular[0].setXYZ_W(angularA, invEffMass);
        j.m_angular[1].setXYZ_W(angularB, extra);
    }

    static void writeAngularRow(void* at, const hkVector4& angularA, hkReal invEffMass,
                                const hkVector4& angularB, hkReal rhs)
    {
        hkp2AngJacobian& j = *static_cast<hkp2AngJacobian*>(at);
        j.m_angular[0].setXYZ_W(angularA, invEffMass);
        j.m_angular[1].setXYZ_W(angularB, rhs);
    }

    // Appends a zeroed schema of the given record type; the caller fills it and calls setType.
    template<class T>
    T& alloc()
    {
        T* p = reinterpret_cast<T*>(m_cursor);
        memset(static_cast<void*>(p), 0, sizeof(T));
        m_cursor += sizeof(T);
        return *p;
    }

    static void setType(void* schema, hkUint8 type) { hkpSetSchemaType(schema, type); }

    // A row schema of the given type whose first 48 bytes are a standard row (further fields zeroed: set
    // them and the type stays valid, since the type byte lies in the first float).
    template<class T>
    T& row(hkUint8 type, const hkVector4& linear, hkReal rhs, const hkVector4& angularA, hkReal invEffMass,
           const hkVector4& angularB, hkReal extra)
    {
        T& s = alloc<T>();
        writeRow(&s, linear, rhs, angularA, invEffMass, angularB, extra);
        setType(&s, type);
        return s;
    }

    // An angular row schema of the given type (types 11 to 14).
    template<class T>
    T& angularRow(hkUint8 type, const hkVector4& angularA, hkReal invEffMass, const hkVector4& angularB,
                  hkReal rhs)
    {
        T& s = alloc<T>();
        writeAngularRow(&s, angularA, invEffMass, angularB, rhs);
        setType(&s, type);
        return s;
    }

    void gotoTo(const void* target)
    {
        auto& g = alloc<hkpJacobianGotoSchema>();
        g.m_gotoOffset = static_cast<const hkUint8*>(target) - reinterpret_cast<hkUint8*>(&g);
        setType(&g, SCHEMA_TYPE_GOTO);
    }

    void shiftResults(int n)
    {
        auto& s = alloc<hkpJacobianShiftResultsSchema>();
        s.m_numResultsToSkip = hkUint8(n);
        setType(&s, SCHEMA_TYPE_SHIFT_RESULTS);
    }

    void end()
    {
        auto& e = alloc<hkpJacobianShiftResultsSchema>(); // 16 zero bytes
        e.m_type = SCHEMA_TYPE_END;
    }

private:
    hkUint8* m_data;
    hkUint8* m_cursor;
    int m_capacity;
};

// The deactivation classes as a world with the given gravity length builds them.
inline void hkpFillDeactivationClasses(hkpSolverInfo& info, hkReal gravityLength = 9.81f)
{
    info.setupDeactivationClasses(gravityLength, 0.02f);
}

// An accumulator area: the fixed record 0, numBodies dynamic records and the terminator.
class hkpAccumulatorArea
{
public:
    explicit hkpAccumulatorArea(int numBodies) : m_numBodies(numBodies)
    {
        size_t bytes = size_t(numBodies) * 128 + 144 + 112; // whole records for easy comparisons
        m_records = static_cast<hkpVelocityAccumulator*>(std::aligned_alloc(16, bytes));
        memset(static_cast<void*>(m_records), 0, bytes);
        m_records[0].setFixed();
        for (int i = 1; i <= numBodies; ++i)
        {
            hkpVelocityAccumulator& r = m_records[i];
            r.m_type = hkpVelocityAccumulator::HK_RIGID_BODY;
            r.m_identityFrame = 1;
            r.m_deactivationClass = 1;
            r.m_invMasses.set(1.0f, 1.0f, 1.0f, 1.0f);
        }
        m_records[numBodies + 1].m_type = hkpVelocityAccumulator::HK_END;
    }
    ~hkpAccumulatorArea() { std::free(m_records); }
    hkpAccumulatorArea(const hkpAccumulatorArea&) = delete;
    hkpAccumulatorArea& operator=(const hkpAccumulatorArea&) = delete;

    hkpVelocityAccumulator* records() { return m_records; }
    hkpVelocityAccumulator& operator[](int i) { return m_records[i]; }
    int numBodies() const { return m_numBodies; }
    size_t bytes() const { return size_t(m_numBodies + 2) * 128; }

private:
    hkpVelocityAccumulator* m_records;
    int m_numBodies;
};
