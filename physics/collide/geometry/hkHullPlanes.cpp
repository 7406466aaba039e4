// Plane equations of a finished hull, flat sheets with their side planes, the slab of point and segment
// hulls, and the check of a hull against the points it was built from.
#include "physics/base/container/hkSort.h"
#include "physics/collide/geometry/hkGeometryUtil.h"
#include "physics/collide/geometry/hkHullBuilder.h"

namespace
{
void sortAndWeldPlanes(hkArray<hkVector4>& planes, hkReal weldTolerance)
{
    if (planes.getSize() > 1)
        hkGeometryUtil::sortVectors(planes.begin(), 0, planes.getSize() - 1, hkGeometryUtil::lessXyz);
    hkGeometryUtil::weldSortedPoints(planes, weldTolerance);
}

hkVector4 planeThrough(const hkVector4& normal, const hkVector4& point)
{
    hkVector4 p = normal;
    p(3) = -normal.dot3(point);
    return p;
}

// Every face-edge key (smaller vertex, larger vertex, face) of the faces; an edge of a closed surface
// occurs in exactly two faces.
hkBool everyEdgeMatchedOnce(const hkHullBuilder& builder, const hkArray<hkHullFace>& faces)
{
    const int n = faces.getSize() * 3;
    hkArray<hkUint64> keys(n);
    for (int f = 0; f < faces.getSize(); ++f)
    {
        const hkUint64 v0 = builder.faceVertex(faces[f], 0), v1 = builder.faceVertex(faces[f], 1),
                       v2 = builder.faceVertex(faces[f], 2);
        keys[3 * f] = (v0 << 48) | (v1 << 32) | hkUint64(f);
        keys[3 * f + 1] = (v0 << 48) | (v2 << 32) | hkUint64(f);
        keys[3 * f + 2] = (v1 << 48) | (v2 << 32) | hkUint64(f);
    }
    hkQuickSort(keys.begin(), n);
    for (int i = 0; i < n;)
    {
        int j = i + 1;
        while (j < n && (keys[j] >> 32) == (keys[i] >> 32)) ++j;
        if (j - i != 2) return false;
        i = j;
    }
    return true;
}
} // namespace

void hkHullBuilder::sortFaceVertices(hkHullFace& face) const
{
    auto order = [&](int i, int j)
    {
        if (faceVertex(face, i) > faceVertex(face, j))
        {
            hkUint16 t = face.m_edges[i];
            face.m_edges[i] = face.m_edges[j];
            face.m_edges[j] = t;
        }
    };
    order(0, 1);
    order(1, 2);
    order(0, 1);
}

hkBool hkHullBuilder::sharesBoundaryEdge(int edge, const hkHullFace& b) const
{
    const int t = m_edges[edge].m_twin;
    return t == b.m_edges[0] || t == b.m_edges[1] || t == b.m_edges[2];
}

void hkHullBuilder::addSidePlane(const hkVector4& faceNormal, const hkVector4& a, const hkVector4& b,
                                 const hkVector4& c, hkArray<hkVector4>& planes)
{
    hkVector4 ab, cb, n;
    ab.setSub4(a, b);
    ab.zeroW();
    cb.setSub4(c, b);
    cb.zeroW();
    n.setCross(faceNormal, ab);
    n.zeroW();
    if (n.dot3(cb) > 1e-6f) n.setNeg4(n);
    if (n.lengthSquared3() > 1e-4f)
    {
        n.normalize3();
        planes.pushBack(planeThrough(n, a));
    }
}

hkBool hkHullBuilder::matchFaceEdges(const hkHullFace& a, const hkHullFace& b, hkBool& flagAB, hkBool& flagAC,
                                     hkBool& flagBC) const
{
    const int a0 = faceVertex(a, 0), a1 = faceVertex(a, 1), a2 = faceVertex(a, 2);
    const int b0 = faceVertex(b, 0), b1 = faceVertex(b, 1), b2 = faceVertex(b, 2);
    auto holds = [&](int x, int y) { return (x == b0 && (y == b1 || y == b2)) || (x == b1 && y == b2); };
    const bool mAB = holds(a0, a1), mAC = holds(a0, a2), mBC = holds(a1, a2);
    if ((mAB && flagAB) || (mAC && flagAC) || (mBC && flagBC)) return false;
    flagAB = flagAB || mAB;
    flagAC = flagAC || mAC;
    flagBC = flagBC || mBC;
    return true;
}

hkReal hkHullBuilder::planarTurnKey(hkReal s, hkReal c)
{
    if (s < 0.0f) return 2.0f - c;
    if (c > 0.0f) return c;
    return 4.0f - c;
}

void hkHullBuilder::buildFlatHullPlanes(const hkVector4& plane, const hkVector4* points, int count,
                                        hkArray<hkVector4>& outlineOut, hkArray<hkVector4>& planesOut,
                                        hkArray<int>* outlineIdsOut)
{
    planesOut.pushBack(plane);
    hkVector4 back;
    back.setNeg4(plane);
    planesOut.pushBack(back);
    if (count <= 0) return;

    hkVector4 n = plane;
    n.zeroW();
    hkVector4 ref;
    if (hkMath::fabs(1.0f - hkMath::fabs(n(2))) >= 1e-6f)
        ref.setCross(n, hkVector4(0.0f, 0.0f, 1.0f));
    else
        ref.setCross(hkVector4(1.0f, 0.0f, 0.0f), n);
    int start = 0;
    hkReal best = -HK_REAL_MAX;
    for (int i = 0; i < count; ++i)
    {
        const hkReal d = ref.dot3(points[i]);
        if (d > best)
        {
            best = d;
            start = i;
        }
    }
    hkArray<hkUint8> used(count, 0);
    int current = start;
    for (int step = 0; step <= count; ++step)
    {
        outlineOut.pushBack(points[current]);
        if (outlineIdsOut) outlineIdsOut->pushBack(current);
        used[current] = 1;
        // Gift wrap: the next corner has every other point on its inner side (counter-clockwise about
        // the normal); of collinear candidates the farthest.
        int q = -1;
        for (int r = 0; r < count; ++r)
        {
            if (r == current || points[r].distanceToSquared3(points[current]) == 0.0f) continue;
            if (q < 0)
            {
                q = r;
                continue;
            }
            const hkReal o = n.dot3(crossAbout(points[q], points[r], points[current]));
            const hkReal lq = points[q].distanceToSquared3(points[current]);
            const hkReal lr = points[r].distanceToSquared3(points[current]);
            if (o < -1e-6f * lq || (o <= 1e-6f * lq && lr > lq)) q = r;
        }
        if (q < 0) break;
        hkVector4 edge, side;
        edge.setSub4(points[q], points[current]);
        edge.zeroW();
        side.setCross(edge, n);
        side.normalize3();
        planesOut.pushBack(planeThrough(side, points[current]));
        if (q == start || used[q]) break;
        current = q;
    }
}

void hkHullBuilder::buildPlanes(const hkHullBuildTolerances& tol, const hkHullBuilder& builder,
                                const hkGeometry& geometry, hkVector4& flatPlaneOut, hkBool& flatFlagOut,
                                hkArray<hkVector4>& planesOut, hkArray<hkHullFace>& facesOut)
{
    const hkArray<hkHullEdge>& edges = builder.m_edges;
    const hkVector4* v = geometry.m_vertices.begin();
    for (int i = 0; i < edges.getSize(); ++i)
    {
        const int j = edges[i].m_next;
        const int k = edges[j].m_next;
        if (!(i < j && i < k)) continue;
        const hkVector4& p0 = v[edges[i].m_origin];
        const hkVector4& p1 = v[edges[j].m_origin];
        const hkVector4& p2 = v[edges[k].m_origin];
        hkVector4 u, w, nrm;
        u.setSub4(p0, p1);
        w.setSub4(p2, p1);
        u.zeroW();
        w.zeroW();
        u.normalize3();
        w.normalize3();
        nrm.setCross(u, w);
        nrm.zeroW();
        if (nrm.lengthSquared3() < tol.m_collinearTolerance) continue;
        nrm.normalize3();
        const hkVector4 plane = planeThrough(nrm, p0);
        planesOut.pushBack(plane);
        hkHullFace& face = facesOut.expandOne();
        face.m_plane = plane;
        face.m_edges[0] = hkUint16(i);
        face.m_edges[1] = hkUint16(j);
        face.m_edges[2] = hkUint16(k);
        builder.sortFaceVertices(face);
    }

    // Back-to-back faces: their plane equations cancel. Faces are visited in order of their normals'
    // x so that each face meets only the candidates whose x can cancel its own.
    flatFlagOut = false;
    const int numFaces = facesOut.getSize();
    const hkReal window = hkMath::sqrt(tol.m_oppositeFaceTolerance);
    struct Entry
    {
        hkReal x;
        int face;
    };
    hkArray<Entry> byX(numFaces);
    for (int f = 0; f < numFaces; ++f) byX[f] = Entry{facesOut[f].m_plane(0), f};
    hkQuickSort(byX.begin(), numFaces, [](const Entry& a, const Entry& b) { return a.x < b.x; });
    int firstFlat = -1;
    for (int a = 0; a < numFaces; ++a)
    {
        const hkReal target = -facesOut[a].m_plane(0);
        int lo = 0, hi = numFaces;
        while (lo < hi)
        {
            const int mid = (lo + hi) / 2;
            if (byX[mid].x < target - window)
                lo = mid + 1;
            else
                hi = mid;
        }
        for (int s = lo; s < numFaces && byX[s].x <= target + window; ++s)
        {
            const int b = byX[s].face;
            if (b <= a) continue;
            hkVector4 sum;
            sum.setAdd4(facesOut[a].m_plane, facesOut[b].m_plane);
            if (sum.lengthSquared4() >= tol.m_oppositeFaceTolerance) continue;
            flatFlagOut = true;
            if (firstFlat < 0) firstFlat = a;
            const hkHullFace& fa = facesOut[a];
            for (int e = 0; e < 3; ++e)
            {
                const int edge = fa.m_edges[e];
                if (!builder.sharesBoundaryEdge(edge, facesOut[b])) continue;
                const int third = edges[edges[edge].m_next].m_next;
                hkVector4 normal = fa.m_plane;
                normal.zeroW();
                addSidePlane(normal, v[edges[edge].m_origin], v[edges[edges[edge].m_twin].m_origin],
                             v[edges[third].m_origin], planesOut);
            }
        }
    }

    if (flatFlagOut)
    {
        hkVector4 n;
        n.setZero4();
        if (geometry.m_vertices.getSize() >= 3)
        {
            hkVector4 d1, d2;
            d1.setSub4(v[0], v[1]);
            d2.setSub4(v[0], v[2]);
            d1.zeroW();
            d2.zeroW();
            n.setCross(d1, d2);
            n.normalize3();
        }
        // Three collinear leading vertices give no normal: the sheet's own face plane serves.
        if (n.lengthSquared3() == 0.0f) n = facesOut[firstFlat].m_plane;
        n.zeroW();
        flatPlaneOut = planeThrough(n, v[0]);
    }

    sortAndWeldPlanes(planesOut, tol.m_planeWeldTolerance);

    if (planesOut.getSize() < 2 && edges.getSize() > 0)
    {
        // A point or a segment: a slab of six planes around it.
        const hkVector4& p0 = v[edges[0].m_origin];
        hkVector4 p1;
        if (edges.getSize() == 1)
            p1.setAdd4(p0, hkVector4(1.0f, 0.0f, 0.0f));
        else
            p1 = v[edges[edges[0].m_twin].m_origin];
        hkVector4 d;
        d.setSub4(p0, p1);
        d.zeroW();
        int axis = 0;
        hkReal smallest = 3.4028e38f;
        for (int i = 0; i < 3; ++i)
            if (hkMath::fabs(d(i)) < smallest)
            {
                smallest = hkMath::fabs(d(i));
                axis = i;
            }
        hkVector4 a(0.0f, 0.0f, 0.0f);
        a(axis) = 1.0f;
        hkVector4 n0, n1, nd;
        n0.setCross(d, a);
        n0.normalize3();
        n1.setCross(d, n0);
        n1.normalize3();
        nd = d;
        nd.normalize3();
        hkVector4 m0, m1, md;
        m0.setNeg4(n0);
        m1.setNeg4(n1);
        md.setNeg4(nd);
        planesOut.pushBack(planeThrough(n0, p0));
        planesOut.pushBack(planeThrough(n1, p0));
        planesOut.pushBack(planeThrough(m0, p0));
        planesOut.pushBack(planeThrough(m1, p0));
        planesOut.pushBack(planeThrough(nd, p0));
        planesOut.pushBack(planeThrough(md, edges.getSize() == 1 ? p0 : p1));
    }

    if (flatFlagOut && tol.m_flatMode)
    {
        planesOut.clear();
        hkArray<hkVector4> outline;
        buildFlatHullPlanes(flatPlaneOut, v, geometry.m_vertices.getSize(), outline, planesOut);
    }
    sortAndWeldPlanes(planesOut, tol.m_planeWeldTolerance);
}

hkBool hkHullBuilder::allInside(const hkArray<hkVector4>& points, const hkArray<hkVector4>& hullVertices,
                                const hkArray<hkVector4>& planes, hkReal tolerance)
{
    // A ball about the hull vertices' mean that lies inside every plane: points in it (widened by the
    // tolerance, less a margin for rounding) pass every plane and need no test.
    hkVector4 centre;
    centre.setZero4();
    for (int i = 0; i < hullVertices.getSize(); ++i) centre.add4(hullVertices[i]);
    if (hullVertices.getSize() > 0) centre.mul4(1.0f / hkReal(hullVertices.getSize()));
    centre.zeroW();
    hkReal inradius = HK_REAL_MAX;
    for (int p = 0; p < planes.getSize(); ++p) inradius = hkMath::min2(inradius, -planes[p].dot4xyz1(centre));
    const hkReal skip =
        inradius > 0.0f && planes.getSize() > 0 ? 0.999f * inradius + tolerance * 0.5f : -1.0f;
    const hkReal skipSq = skip > 0.0f ? skip * skip : -1.0f;

    hkInplaceArray<const hkVector4*, 256> tested;
    for (int i = 0; i < points.getSize(); ++i)
        if (!(points[i].distanceToSquared3(centre) < skipSq)) tested.pushBack(&points[i]);
    for (int p = 0; p < planes.getSize(); ++p)
    {
        const hkVector4& plane = planes[p];
        for (int i = 0; i < tested.getSize(); ++i)
            if (!(plane.dot4xyz1(*tested[i]) < tolerance)) return false;
        for (int i = 0; i < hullVertices.getSize(); ++i)
            if (!(plane.dot4xyz1(hullVertices[i]) < tolerance)) return false;
    }
    return true;
}

hkBool hkHullBuilder::checkFlatHull(const hkHullBuilder& builder, const hkArray<hkVector4>& points,
                                    const hkArray<hkVector4>& hullVertices, const hkArray<hkVector4>& planes,
                                    const hkArray<hkHullFace>& faces, hkReal tolerance)
{
    return allInside(points, hullVertices, planes, tolerance) && everyEdgeMatchedOnce(builder, faces);
}

hkBool hkHullBuilder::checkSolidHull(const hkHullBuilder& builder, const hkArray<hkVector4>& points,
                                     const hkArray<hkVector4>& hullVertices, const hkArray<hkVector4>& planes,
                                     const hkArray<hkHullFace>& faces, hkReal tolerance)
{
    if (!allInside(points, hullVertices, planes, tolerance)) return false;
    const int numFaces = faces.getSize();
    hkArray<hkUint64> triples(numFaces);
    for (int f = 0; f < numFaces; ++f)
    {
        const hkUint64 v0 = builder.faceVertex(faces[f], 0), v1 = builder.faceVertex(faces[f], 1),
                       v2 = builder.faceVertex(faces[f], 2);
        if (v1 == v0 || v1 == v2) return false;
        triples[f] = (v0 << 48) | (v1 << 32) | (v2 << 16) | hkUint64(f & 0xffff);
    }
    // Duplicated faces: the same corners and (nearly) the same plane.
    hkQuickSort(triples.begin(), numFaces);
    for (int i = 0; i + 1 < numFaces; ++i)
    {
        if ((triples[i] >> 16) != (triples[i + 1] >> 16)) continue;
        const hkVector4& pa = faces[int(triples[i] & 0xffff)].m_plane;
        const hkVector4& pb = faces[int(triples[i + 1] & 0xffff)].m_plane;
        if (pa.equals4(pb, 0.001f)) return false;
    }
    if (!everyEdgeMatchedOnce(builder, faces)) return false;
    const int numVertices = hullVertices.getSize();
    if (numVertices > 2)
    {
        const int numEdges = builder.m_edges.getSize() / 2;
        if (numVertices - numEdges + numFaces != 2) return false;
    }
    return true;
}

hkBool hkHullBuilder::validate(const hkHullBuildTolerances& tol, const hkVector4* points, int count,
                               const hkHullBuilder& builder, const hkGeometry& geometry)
{
    hkArray<hkVector4> input(count);
    for (int i = 0; i < count; ++i) input[i] = points[i];
    hkGeometry frame;
    frame.m_vertices = geometry.m_vertices;
    if (tol.m_normalizeInput)
    {
        // One frame for both, the input's: a hull that misses an extreme point must not be stretched
        // to a frame of its own in which the point seems inside.
        hkVector4 extent, centre;
        hkGeometryUtil::normalizePoints(input.begin(), count, extent, centre);
        hkGeometryUtil::normalizePointsWith(frame.m_vertices.begin(), frame.m_vertices.getSize(), extent,
                                            centre);
    }
    hkVector4 flatPlane;
    hkBool flat = false;
    hkArray<hkVector4> planes;
    hkArray<hkHullFace> faces;
    buildPlanes(tol, builder, frame, flatPlane, flat, planes, faces);
    if (flat) return checkFlatHull(builder, input, frame.m_vertices, planes, faces, tol.m_insideTolerance);
    return checkSolidHull(builder, input, frame.m_vertices, planes, faces, tol.m_insideTolerance);
}
