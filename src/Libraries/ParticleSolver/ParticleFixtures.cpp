// Fixture geometry: how far a point lies from a fixture's surface, on which
// side, and the surface point nearest to it. Circles and segments are
// rounded by their radius; a convex polygon is measured from its outline,
// also rounded by its radius (a skin the rigid-body world keeps round its
// polygons).
#include "Libraries/ParticleSolver/ParticleWork.h"

#include <cmath>

namespace psolver {

void PrepareFixture(const Fixture& fixture, PreparedFixture* out) {
    out->f = fixture;
    if (fixture.kind != Fixture::kPolygon) return;
    const int32_t n = std::clamp(fixture.count, 0, 8);
    out->f.count = n;
    // The winding decides which side of each edge is out.
    float area = 0.0f;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t j = (i + 1) % n;
        area += fixture.x[i] * fixture.y[j] - fixture.x[j] * fixture.y[i];
    }
    const float side = area < 0.0f ? -1.0f : 1.0f;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t j = (i + 1) % n;
        const float ex = fixture.x[j] - fixture.x[i], ey = fixture.y[j] - fixture.y[i];
        const float length = std::sqrt(ex * ex + ey * ey);
        // (ey, -ex) is out of a counter-clockwise outline (y up).
        out->nx[i] = length > 0.0f ? side * ey / length : 0.0f;
        out->ny[i] = length > 0.0f ? -side * ex / length : 0.0f;
    }
}

namespace {

// The point of the segment (ax, ay) - (bx, by) nearest to (x, y).
void NearestOnSegment(float ax, float ay, float bx, float by, float x, float y, float* qx, float* qy) {
    const float ex = bx - ax, ey = by - ay;
    const float length2 = ex * ex + ey * ey;
    float t = length2 > 0.0f ? ((x - ax) * ex + (y - ay) * ey) / length2 : 0.0f;
    t = std::clamp(t, 0.0f, 1.0f);
    *qx = ax + t * ex;
    *qy = ay + t * ey;
}

// From the nearest point of a core (point or outline) at distance length,
// rounded by radius: the outward normal is from the core point to (x, y);
// fallback is used when the point lies on the core.
void Rounded(float x, float y, float qx, float qy, float radius, float fallbackX, float fallbackY,
             float* distance, float* nx, float* ny, float* px, float* py) {
    const float dx = x - qx, dy = y - qy;
    const float length = std::sqrt(dx * dx + dy * dy);
    if (length > 0.0f) {
        *nx = dx / length;
        *ny = dy / length;
    } else {
        *nx = fallbackX;
        *ny = fallbackY;
    }
    *distance = length - radius;
    *px = qx + *nx * radius;
    *py = qy + *ny * radius;
}

} // namespace

void FixtureDistance(const PreparedFixture& fixture, float x, float y, float* distance, float* nx, float* ny,
                     float* px, float* py) {
    const Fixture& f = fixture.f;
    if (f.kind == Fixture::kCircle) {
        Rounded(x, y, f.x[0], f.y[0], f.radius, 0.0f, -1.0f, distance, nx, ny, px, py);
        return;
    }
    if (f.kind == Fixture::kSegment) {
        float qx = 0.0f, qy = 0.0f;
        NearestOnSegment(f.x[0], f.y[0], f.x[1], f.y[1], x, y, &qx, &qy);
        // On the segment itself: out along its left side.
        const float ex = f.x[1] - f.x[0], ey = f.y[1] - f.y[0];
        const float length = std::sqrt(ex * ex + ey * ey);
        Rounded(x, y, qx, qy, f.radius, length > 0.0f ? -ey / length : 0.0f,
                length > 0.0f ? ex / length : -1.0f, distance, nx, ny, px, py);
        return;
    }
    const int32_t n = f.count;
    if (n <= 0) {
        *distance = 3.0e38f;
        *nx = 0.0f, *ny = -1.0f, *px = x, *py = y;
        return;
    }
    // The deepest edge: inside when the point is behind every edge.
    int32_t deepest = 0;
    float separation = -3.0e38f;
    for (int32_t i = 0; i < n; ++i) {
        const float s = fixture.nx[i] * (x - f.x[i]) + fixture.ny[i] * (y - f.y[i]);
        if (s > separation) separation = s, deepest = i;
    }
    if (n >= 3 && separation <= 0.0f) {
        *nx = fixture.nx[deepest];
        *ny = fixture.ny[deepest];
        *distance = separation - f.radius;
        *px = x - *distance * *nx;
        *py = y - *distance * *ny;
        return;
    }
    // Outside: the nearest point of the outline.
    float best = 3.0e38f, bestX = f.x[0], bestY = f.y[0];
    for (int32_t i = 0; i < n; ++i) {
        const int32_t j = (i + 1) % n;
        float qx = 0.0f, qy = 0.0f;
        NearestOnSegment(f.x[i], f.y[i], f.x[j], f.y[j], x, y, &qx, &qy);
        const float d2 = (x - qx) * (x - qx) + (y - qy) * (y - qy);
        if (d2 < best) best = d2, bestX = qx, bestY = qy;
    }
    Rounded(x, y, bestX, bestY, f.radius, fixture.nx[deepest], fixture.ny[deepest], distance, nx, ny, px, py);
}

} // namespace psolver
