// Separating-axis tests of the rotated rectangle. An axis is the unit normal
// of an edge; a zero-length edge (a box of scale 0) gives the zero axis, on
// which every shape projects to 0, so that axis never separates anything.
#include "Objects/CollisionShapes.h"

#include <cmath>

bool CollisionCompatibilityMode = false;

namespace {

// The unit normal of the edge from a to b; the zero vector for a
// zero-length edge.
CollisionPoint EdgeNormal(CollisionPoint a, CollisionPoint b) {
    const float ex = b.x - a.x;
    const float ey = b.y - a.y;
    const float length = std::sqrt(ex * ex + ey * ey);
    // Written as a negated test so that a NaN length also gives the zero axis, and the division
    // below is never by zero.
    if (!(length > 0.0f)) return CollisionPoint{0.0f, 0.0f};
    return CollisionPoint{-ey / length, ex / length};
}

float Dot(CollisionPoint p, CollisionPoint axis) {
    return p.x * axis.x + p.y * axis.y;
}

// Both projections on the axis leave a gap.
bool Separates(CollisionPoint axis, const CollisionPoint* a, int32_t countA, const CollisionPoint* b,
               int32_t countB) {
    float minA, maxA, minB, maxB;
    ProjectPoints(a, countA, axis, &minA, &maxA);
    ProjectPoints(b, countB, axis, &minB, &maxB);
    // The comparisons are strict, so shapes that just touch are not separated and count as
    // overlapping.
    return maxA < minB || maxB < minA;
}

} // namespace

// Needs at least one point, as the first one seeds both ends of the range. The axis need not be a
// unit vector for comparing ranges, but OverlapsEllipse compares against a radius and relies on
// unit length.
void ProjectPoints(const CollisionPoint* points, int32_t count, CollisionPoint axis, float* min, float* max) {
    float lo = Dot(points[0], axis);
    float hi = lo;
    for (int32_t i = 1; i < count; ++i) {
        const float d = Dot(points[i], axis);
        if (d < lo)
            lo = d;
        else if (d > hi)
            hi = d;
    }
    *min = lo;
    *max = hi;
}

bool OrientedBox::OverlapsBox(const OrientedBox& other) const {
    // Opposite edges are parallel, so two neighbouring edges of each box supply all the
    // directions. One axis with a gap proves the boxes apart.
    const CollisionPoint axes[4] = {EdgeNormal(m_corners[0], m_corners[1]),
                                    EdgeNormal(m_corners[1], m_corners[2]),
                                    EdgeNormal(other.m_corners[0], other.m_corners[1]),
                                    EdgeNormal(other.m_corners[1], other.m_corners[2])};
    for (const CollisionPoint& axis : axes)
        if (Separates(axis, m_corners, 4, other.m_corners, 4)) return false;
    return true;
}

bool OrientedBox::OverlapsSegment(float x1, float y1, float x2, float y2) const {
    const CollisionPoint segment[2] = {{x1, y1}, {x2, y2}};
    // A segment whose ends coincide gives a zero third axis, which leaves the box's own two axes
    // to test it as a point.
    const CollisionPoint axes[3] = {EdgeNormal(m_corners[0], m_corners[1]),
                                    EdgeNormal(m_corners[1], m_corners[2]),
                                    EdgeNormal(segment[0], segment[1])};
    for (const CollisionPoint& axis : axes)
        if (Separates(axis, m_corners, 4, segment, 2)) return false;
    return true;
}

bool OrientedBox::ContainsPoint(float x, float y) const {
    const CollisionPoint point{x, y};
    const CollisionPoint axes[2] = {EdgeNormal(m_corners[0], m_corners[1]),
                                    EdgeNormal(m_corners[1], m_corners[2])};
    for (const CollisionPoint& axis : axes) {
        float lo, hi;
        ProjectPoints(m_corners, 4, axis, &lo, &hi);
        const float p = Dot(point, axis);
        // Points on an edge are inside.
        if (p < lo || p > hi) return false;
    }
    return true;
}

bool OrientedBox::OverlapsEllipse(float cx, float cy, float rx, float ry) const {
    // Scaling x by ry / rx turns the ellipse into a circle of radius ry: rx 4 and ry 2 give k 0.5,
    // so the half-width 4 becomes 2.
    const float k = std::fabs(ry / rx);
    const float radius = std::fabs(ry);
    CollisionPoint stretched[4];
    for (int32_t i = 0; i < 4; ++i)
        stretched[i] = CollisionPoint{m_corners[i].x * k, m_corners[i].y};
    const CollisionPoint centre{cx * k, cy};
    // The normals must come from the stretched corners, because the scaling turns every edge that
    // is not parallel to an axis.
    const CollisionPoint axes[2] = {EdgeNormal(stretched[0], stretched[1]),
                                    EdgeNormal(stretched[1], stretched[2])};
    for (const CollisionPoint& axis : axes) {
        float lo, hi;
        ProjectPoints(stretched, 4, axis, &lo, &hi);
        const float p = Dot(centre, axis);
        if (hi < p - radius || p + radius < lo) return false;
    }
    return true;
}

bool PointInTriangle(double px, double py, double x1, double y1, double x2, double y2, double x3, double y3) {
    const double ax = x3 - x1, ay = y3 - y1;
    const double bx = x2 - x1, by = y2 - y1;
    const double qx = px - x1, qy = py - y1;
    const double aa = ax * ax + ay * ay;
    const double ab = ax * bx + ay * by;
    const double ap = ax * qx + ay * qy;
    const double bb = bx * bx + by * by;
    const double bp = bx * qx + by * qy;
    // Three corners on one line make the divisor 0; the weights then come out infinite or NaN, and
    // the final test fails.
    const double inv = 1.0 / (aa * bb - ab * ab);
    const double u = (bb * ap - ab * bp) * inv;
    const double w = (aa * bp - ab * ap) * inv;
    // u and w weigh the edges from corner 1 to corners 3 and 2. For (0,0), (4,0), (0,4) the point
    // (1,1) gives 0.25 and 0.25, inside; (2,2) gives a sum of 1, outside. So the two edges at
    // corner 1 belong to the triangle and the edge opposite it does not.
    return u >= 0.0 && w >= 0.0 && u + w < 1.0;
}
