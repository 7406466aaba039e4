// A triangle mesh by value: vertices and triangles of three vertex indices. The hull builder writes
// one; the mass properties integrate over one.
#pragma once

#include "physics/base/container/hkArray.h"
#include "physics/base/math/hkVector4.h"

struct hkGeometry
{
    struct Triangle
    {
        hkInt32 m_a;
        hkInt32 m_b;
        hkInt32 m_c;

        void set(int a, int b, int c)
        {
            m_a = a;
            m_b = b;
            m_c = c;
        }
    };
    static_assert(sizeof(Triangle) == 12, "three 32-bit indices");

    void clear()
    {
        m_vertices.clear();
        m_triangles.clear();
    }

    hkArray<hkVector4> m_vertices;
    hkArray<Triangle> m_triangles;
};
