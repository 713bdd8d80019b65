// Collision geometry shared by the instance shape tests and the built-ins
// that measure shapes: the collision compatibility switch, the rotated
// rectangle (OrientedBox) with its separating-axis tests, and the small
// helpers PointInTriangle and ProjectPoints.
//
// Separating axes: two convex shapes are disjoint exactly when some axis
// exists on which their projections are disjoint intervals; for two
// rectangles the four edge normals are the only axes that need trying. All
// oriented-box arithmetic is single precision, so results match the box
// computation that produced the corners. Main thread only (plain functions,
// no state apart from the switch).
//
// This header is the object area's collision interface for other areas.
#pragma once

#include <cstdint>

// Integer-edged bounding boxes: edges rounded (halves to even), right and
// bottom the last covered pixel, and 1 added to far edges in box tests.
// Process-wide, off by default; the options chunk sets it.
extern bool CollisionCompatibilityMode;

// An axis-aligned box: room coordinates, or offsets from an origin.
struct CollisionRect {
    float left;
    float top;
    float right;
    float bottom;
};

struct CollisionPoint {
    float x;
    float y;
};

// A rotated rectangle: corners in the order top-left, top-right,
// bottom-right, bottom-left of the unrotated rectangle. Its separating axes
// are the normals of the edges corner 0 to 1 and corner 1 to 2.
struct OrientedBox {
    CollisionPoint m_corners[4];

    // The axis-aligned rectangle (x1, y1)-(x2, y2) as a box.
    static OrientedBox FromRectangle(float x1, float y1, float x2, float y2) {
        return OrientedBox{{{x1, y1}, {x2, y1}, {x2, y2}, {x1, y2}}};
    }

    // The two rectangles meet (touching counts).
    bool OverlapsBox(const OrientedBox& other) const;
    // The segment meets the box (touching counts).
    bool OverlapsSegment(float x1, float y1, float x2, float y2) const;
    // The point lies in the box, edges included.
    bool ContainsPoint(float x, float y) const;
    // The ellipse of centre (cx, cy) and radii (rx, ry) meets the box, tested
    // after stretching x by abs(ry / rx) so that the ellipse is a circle,
    // on the box's two normals.
    bool OverlapsEllipse(float cx, float cy, float rx, float ry) const;
};

// Lowest and highest dot product of the points with the axis (count >= 1).
void ProjectPoints(const CollisionPoint* points, int32_t count, CollisionPoint axis, float* min, float* max);

// The point lies in the triangle, in double precision (barycentric test:
// both weights at least 0 and their sum below 1).
bool PointInTriangle(double px, double py, double x1, double y1, double x2, double y2, double x3, double y3);
