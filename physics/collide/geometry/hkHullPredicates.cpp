// Exact orientation tests on the hull builder's integer grid, and the same with ties decided by a
// symbolic perturbation of the points.
//
// The perturbation: coordinate k of point j is moved by eps^(2^b(j, k)), where the bit b(j, k) = 3 r(j) + k
// and r(j) is the point's rank (a hash of its source index). A determinant of perturbed points is then a
// polynomial in eps whose terms are products of distinct moves, one from each of some rows and columns;
// a product's exponent is the sum of its moves' powers of two, so terms are ordered by the binary value of
// the set of bits they use, smallest (largest in size) first. The coefficient of a term is the determinant
// with the rows of its moves replaced by unit rows along their axes; the sign of the first term whose
// coefficient is not zero is the perturbed sign. A term that moves one coordinate of every point but one
// leaves a minor of the column of ones, which is 1: the search always ends.
#include <cmath>

#include "physics/collide/geometry/hkHullExact.h"

namespace
{
typedef __int128 hkInt128;

inline int sign(hkInt128 v)
{
    return v > 0 ? 1 : (v < 0 ? -1 : 0);
}

// The rounding of n . d in double precision (n exact in 64 bits and rounded once, three products, two sums)
// stays below 4 ulp of sum |n_i d_i|: twice that decides the sign for sure.
constexpr double kOrientBound = 8.0 * 1.1102230246251565e-16;

// A determinant of N rows (x_0, ..., x_{N-2}, 1), by expansion along the last column: entries are grid
// coordinates or 0 and 1, every product fits 128 bits. Slow; used to find the terms' signs once.
template<int N>
hkInt128 detSlow(const hkInt64 (&m)[N][N])
{
    if constexpr (N == 1)
        return m[0][0];
    else
    {
        hkInt128 total = 0;
        for (int row = 0; row < N; ++row)
        {
            if (m[row][0] == 0) continue;
            hkInt64 minor[N - 1][N - 1];
            for (int r = 0, k = 0; r < N; ++r)
            {
                if (r == row) continue;
                for (int c = 1; c < N; ++c) minor[k][c - 1] = m[r][c];
                ++k;
            }
            const hkInt128 d = detSlow<N - 1>(minor) * m[row][0];
            total += (row & 1) ? -d : d;
        }
        return total;
    }
}

// A term of a perturbed determinant of N rows (x_0, ..., x_{N-2}, 1): a set of moves (row, column) with
// distinct rows and distinct columns. Its coefficient is the determinant with the moved rows replaced by
// unit rows along their columns; expanded along those rows it is a sign times the minor of the other rows
// and columns, which always holds the column of ones: 1, a difference of two coordinates, or a 2D
// orientation.
struct Term
{
    hkInt8 m_sign;
    hkUint8 m_numCoords; // coordinate columns left in the minor (0 to 2)
    hkUint8 m_cols[2];   // those columns, ascending
    hkUint8 m_rows[3];   // the rows left, ascending
};

// The term's minor of rows that end in 1. For grid coordinates (below 2^29) it fits 64 bits: differences
// below 2^30, products below 2^60.
template<typename ROWS>
hkInt64 minorOf(const Term& t, const ROWS& m)
{
    if (t.m_numCoords == 0) return 1;
    const int c0 = t.m_cols[0];
    if (t.m_numCoords == 1) return hkInt64(m[t.m_rows[0]][c0]) - m[t.m_rows[1]][c0];
    const int c1 = t.m_cols[1];
    const auto p0 = m[t.m_rows[0]];
    const auto p1 = m[t.m_rows[1]];
    const auto p2 = m[t.m_rows[2]];
    return (hkInt64(p1[c0]) - p0[c0]) * (hkInt64(p2[c1]) - p0[c1]) -
           (hkInt64(p1[c1]) - p0[c1]) * (hkInt64(p2[c0]) - p0[c0]);
}

inline int sign64(hkInt64 v)
{
    return v > 0 ? 1 : (v < 0 ? -1 : 0);
}

// The term of N rows that moves row r along column moveCol[r] for each r in usedRows; its sign is found
// from the slow determinant of a matrix whose minor is not zero.
template<int N>
Term makeTerm(int usedRows, const int* moveCol)
{
    const int coords = N - 1;
    Term t;
    t.m_numCoords = 0;
    int usedCols = 0;
    for (int r = 0; r < N; ++r)
        if (usedRows & (1 << r)) usedCols |= 1 << moveCol[r];
    for (int c = 0; c < coords; ++c)
        if (!(usedCols & (1 << c))) t.m_cols[t.m_numCoords++] = hkUint8(c);
    for (int r = 0, k = 0; r < N; ++r)
        if (!(usedRows & (1 << r))) t.m_rows[k++] = hkUint8(r);
    t.m_sign = 0;
    for (hkUint32 seed = 1; t.m_sign == 0; ++seed)
    {
        hkInt64 m[N][N];
        hkUint32 x = seed * 2654435761u;
        for (int r = 0; r < N; ++r)
        {
            for (int c = 0; c < coords; ++c)
            {
                x ^= x << 13;
                x ^= x >> 17;
                x ^= x << 5;
                m[r][c] = hkInt64(x % 97) - 48;
            }
            m[r][coords] = 1;
        }
        const hkInt64 minor = minorOf(t, m);
        if (minor == 0) continue;
        for (int r = 0; r < N; ++r)
            if (usedRows & (1 << r))
                for (int c = 0; c < N; ++c) m[r][c] = c == moveCol[r] ? 1 : 0;
        t.m_sign = hkInt8(sign(detSlow<N>(m)) * sign64(minor));
    }
    return t;
}

// The sets of moves of rows rows and coordinate columns cols with distinct rows and distinct columns, in
// the order of their bits (row t, column k has bit cols t + k, the rows sorted by rank), skipping the
// empty set. visit(usedRows, moveCol, usedCols) is called for each.
template<typename VISIT>
void forEachMoveSet(int rows, int cols, VISIT visit)
{
    const int bits = rows * cols;
    for (int mask = 1; mask < (1 << bits); ++mask)
    {
        int usedRows = 0, usedCols = 0, moveCol[4] = {0, 0, 0, 0};
        bool valid = true;
        for (int b = 0; b < bits && valid; ++b)
        {
            if (!(mask & (1 << b))) continue;
            const int r = b / cols, c = b % cols;
            valid = !(usedRows & (1 << r)) && !(usedCols & (1 << c));
            usedRows |= 1 << r;
            usedCols |= 1 << c;
            moveCol[r] = c;
        }
        if (valid) visit(usedRows, moveCol, usedCols);
    }
}

// The terms of the perturbed orientation of four points, rows (x, y, z, 1).
struct OrientTerms
{
    Term m_terms[80];
    int m_numTerms = 0;
    bool m_firstThreeMoveFirstPoint = true; // the fast path of perturbedDet4 holds
    OrientTerms()
    {
        forEachMoveSet(4, 3,
                       [this](int usedRows, const int* moveCol, int)
                       { m_terms[m_numTerms++] = makeTerm<4>(usedRows, moveCol); });
        // The first three move the first point alone, along x, y and z (the fast path of perturbedDet4).
        for (int i = 0; i < 3; ++i)
        {
            const Term& t = m_terms[i];
            m_firstThreeMoveFirstPoint = m_firstThreeMoveFirstPoint && t.m_numCoords == 2 &&
                                         t.m_rows[0] == 1 && t.m_cols[0] == (i == 0 ? 1 : 0) &&
                                         t.m_cols[1] == (i == 2 ? 1 : 2);
        }
    }
};

// The terms of the perturbed projected orientation xy + eta xz of three points: a set of moves without z
// is a term of xy (rows (x, y, 1)), one without y a term of xz (rows (x, z, 1)); of one set, xy's comes
// first (eta xz is smaller).
struct ProjectedTerms
{
    struct Entry
    {
        Term m_term;
        hkUint8 m_column; // the second coordinate: 1 (y) or 2 (z)
    };
    Entry m_entries[64];
    int m_numEntries = 0;
    ProjectedTerms()
    {
        forEachMoveSet(3, 3,
                       [this](int usedRows, const int* moveCol, int usedCols)
                       {
                           for (int column = 1; column <= 2; ++column)
                           {
                               const int other = column == 1 ? 2 : 1;
                               if (usedCols & (1 << other)) continue;
                               int mapped[3];
                               for (int r = 0; r < 3; ++r) mapped[r] = moveCol[r] == 0 ? 0 : 1;
                               m_entries[m_numEntries++] = {makeTerm<3>(usedRows, mapped), hkUint8(column)};
                           }
                       });
    }
};

// The points sorted by rank, and the sign of that permutation.
template<int N>
int sortByRank(const hkHullGridPoint* const* in, const hkHullGridPoint** out)
{
    static_assert(N == 3 || N == 4, "three or four points");
    hkUint32 rank[N];
    for (int i = 0; i < N; ++i)
    {
        out[i] = in[i];
        rank[i] = hkHullExact::perturbationRank(*in[i]);
    }
    // A sorting network: each exchange turns the permutation's sign.
    int parity = 1;
    auto exchange = [&](int a, int b)
    {
        const bool swap = rank[a] > rank[b];
        const hkUint32 lo = swap ? rank[b] : rank[a], hi = swap ? rank[a] : rank[b];
        const hkHullGridPoint* first = swap ? out[b] : out[a];
        const hkHullGridPoint* second = swap ? out[a] : out[b];
        rank[a] = lo;
        rank[b] = hi;
        out[a] = first;
        out[b] = second;
        parity = swap ? -parity : parity;
    };
    if (N == 4)
    {
        exchange(0, 1);
        exchange(2, 3);
        exchange(0, 2);
        exchange(1, 3);
        exchange(1, 2);
    }
    else
    {
        exchange(0, 1);
        exchange(1, 2);
        exchange(0, 1);
    }
    return parity;
}

// Rows of grid points seen as (x, c, 1) for one other coordinate c.
struct ProjectedRows
{
    const hkHullGridPoint* const* m_p;
    int m_column;
    struct Row
    {
        const hkHullGridPoint* m_point;
        int m_column;
        hkInt64 operator[](int c) const { return m_point->m_x[c == 0 ? 0 : m_column]; }
    };
    Row operator[](int r) const { return Row{m_p[r], m_column}; }
};

// Rows of grid points seen as (x, y, z, 1).
struct PointRows
{
    const hkHullGridPoint* const* m_p;
    const hkInt32* operator[](int r) const { return m_p[r]->m_x; }
};

// The sign of the perturbed 4x4 determinant of rows (x, y, z, 1) whose own value is 0.
int perturbedDet4(const hkHullGridPoint* a, const hkHullGridPoint* b, const hkHullGridPoint* c,
                  const hkHullGridPoint* d)
{
    static const OrientTerms table;
    const hkHullGridPoint* in[4] = {a, b, c, d};
    const hkHullGridPoint* p[4];
    const int parity = sortByRank<4>(in, p);
    // The first three terms move the first point along x, y and z: their minors are the orientations of
    // the other three in the planes (y, z), (x, z) and (x, y), which decide nearly every tie.
    const hkInt32 *q1 = p[1]->m_x, *q2 = p[2]->m_x, *q3 = p[3]->m_x;
    const hkInt64 d2[3] = {hkInt64(q2[0]) - q1[0], hkInt64(q2[1]) - q1[1], hkInt64(q2[2]) - q1[2]};
    const hkInt64 d3[3] = {hkInt64(q3[0]) - q1[0], hkInt64(q3[1]) - q1[1], hkInt64(q3[2]) - q1[2]};
    const hkInt64 first[3] = {d2[1] * d3[2] - d2[2] * d3[1], d2[0] * d3[2] - d2[2] * d3[0],
                              d2[0] * d3[1] - d2[1] * d3[0]};
    int i = 0;
    if (table.m_firstThreeMoveFirstPoint)
    {
        for (; i < 3; ++i)
            if (first[i] != 0) return sign64(first[i]) * table.m_terms[i].m_sign * parity;
    }
    const PointRows rows{p};
    for (; i < table.m_numTerms; ++i)
    {
        const Term& t = table.m_terms[i];
        const int s = sign64(minorOf(t, rows));
        if (s != 0) return s * t.m_sign * parity;
    }
    return 0; // not reached: a term of three moves has the minor 1
}
} // namespace

namespace
{
// The orientation's normal (b - a) x (c - a), exact in 64 bits (differences below 2^31), and d - a.
struct OrientTerms4
{
    hkInt64 n[3], d[3];
    OrientTerms4(const hkHullGridPoint& a, const hkHullGridPoint& b, const hkHullGridPoint& c,
                 const hkHullGridPoint& p)
    {
        hkInt64 u[3], w[3];
        for (int k = 0; k < 3; ++k)
        {
            u[k] = hkInt64(b.m_x[k]) - a.m_x[k];
            w[k] = hkInt64(c.m_x[k]) - a.m_x[k];
            d[k] = hkInt64(p.m_x[k]) - a.m_x[k];
        }
        n[0] = u[1] * w[2] - u[2] * w[1];
        n[1] = u[2] * w[0] - u[0] * w[2];
        n[2] = u[0] * w[1] - u[1] * w[0];
    }
    int exactSign() const
    {
        return sign(hkInt128(n[0]) * d[0] + hkInt128(n[1]) * d[1] + hkInt128(n[2]) * d[2]);
    }
};
} // namespace

int hkHullExact::orient(const hkHullGridPoint& a, const hkHullGridPoint& b, const hkHullGridPoint& c,
                        const hkHullGridPoint& d)
{
    const OrientTerms4 t(a, b, c, d);
    const double p[3] = {double(t.n[0]) * double(t.d[0]), double(t.n[1]) * double(t.d[1]),
                         double(t.n[2]) * double(t.d[2])};
    const double s = p[0] + p[1] + p[2];
    const double bound = kOrientBound * (std::fabs(p[0]) + std::fabs(p[1]) + std::fabs(p[2]));
    if (s > bound) return 1;
    if (s < -bound) return -1;
    return t.exactSign();
}

int hkHullExact::orientPerturbedExactly(const hkHullGridPoint& a, const hkHullGridPoint& b,
                                        const hkHullGridPoint& c, const hkHullGridPoint& d)
{
    const int s = OrientTerms4(a, b, c, d).exactSign();
    return s != 0 ? s : -perturbedDet4(&a, &b, &c, &d);
}

int hkHullExact::orientPerturbed(const hkHullGridPoint& a, const hkHullGridPoint& b, const hkHullGridPoint& c,
                                 const hkHullGridPoint& d)
{
    const int s = orient(a, b, c, d);
    if (s != 0) return s;
    // The 4x4 determinant of rows (x, y, z, 1) is the negated orientation.
    return -perturbedDet4(&a, &b, &c, &d);
}

int hkHullExact::orientAlongZPerturbed(const hkHullGridPoint& a, const hkHullGridPoint& b,
                                       const hkHullGridPoint& p)
{
    // ((b - a) x (p - a)) . (0, -eta, 1) = xy + eta xz, with xy and xz the determinants of rows (x, y, 1)
    // and (x, z, 1). Terms in order of size: xy, eta xz, then for each set of moves (in the order of the
    // points' perturbation) its coefficient in xy, then in eta xz.
    const hkInt64 ux = hkInt64(b.m_x[0]) - a.m_x[0], uy = hkInt64(b.m_x[1]) - a.m_x[1],
                  uz = hkInt64(b.m_x[2]) - a.m_x[2];
    const hkInt64 wx = hkInt64(p.m_x[0]) - a.m_x[0], wy = hkInt64(p.m_x[1]) - a.m_x[1],
                  wz = hkInt64(p.m_x[2]) - a.m_x[2];
    const hkInt64 xy = ux * wy - uy * wx;
    if (xy != 0) return xy > 0 ? 1 : -1;
    const hkInt64 xz = ux * wz - uz * wx;
    if (xz != 0) return xz > 0 ? 1 : -1;

    static const ProjectedTerms table;
    const hkHullGridPoint* in[3] = {&a, &b, &p};
    const hkHullGridPoint* q[3];
    const int parity = sortByRank<3>(in, q);
    for (int i = 0; i < table.m_numEntries; ++i)
    {
        const ProjectedTerms::Entry& e = table.m_entries[i];
        const ProjectedRows rows{q, e.m_column};
        const int s = sign64(minorOf(e.m_term, rows));
        if (s != 0) return s * e.m_term.m_sign * parity;
    }
    return 0; // not reached: a term of two moves has the minor 1
}

int hkHullExact::Orientation::perturbedExactly(const hkHullGridPoint& d) const
{
    const hkInt64 dx = hkInt64(d.m_x[0]) - m_a->m_x[0], dy = hkInt64(d.m_x[1]) - m_a->m_x[1],
                  dz = hkInt64(d.m_x[2]) - m_a->m_x[2];
    const GridNormal n = gridCross(*m_a, *m_b, *m_c);
    const int exact = sign(hkInt128(n.x) * dx + hkInt128(n.y) * dy + hkInt128(n.z) * dz);
    if (exact != 0) return exact;
    return -perturbedDet4(m_a, m_b, m_c, &d);
}

bool hkHullExact::collinear(const hkHullGridPoint& a, const hkHullGridPoint& b, const hkHullGridPoint& c)
{
    const hkInt64 ux = hkInt64(b.m_x[0]) - a.m_x[0], uy = hkInt64(b.m_x[1]) - a.m_x[1],
                  uz = hkInt64(b.m_x[2]) - a.m_x[2];
    const hkInt64 wx = hkInt64(c.m_x[0]) - a.m_x[0], wy = hkInt64(c.m_x[1]) - a.m_x[1],
                  wz = hkInt64(c.m_x[2]) - a.m_x[2];
    return uy * wz - uz * wy == 0 && uz * wx - ux * wz == 0 && ux * wy - uy * wx == 0;
}
