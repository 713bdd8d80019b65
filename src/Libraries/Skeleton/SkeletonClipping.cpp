// Clipping of drawn triangles by a clipping attachment's polygon: the
// polygon is cut into triangles (ear clipping), each triangle drawn is
// clipped against every piece (Sutherland-Hodgman) and the pieces left are
// fanned back into triangles with interpolated texture coordinates.
#include "Libraries/Skeleton/Skeleton.h"

#include <cmath>

namespace skel {

namespace {

// Twice the signed area of triangle a, b, c: positive when the corners run counter-clockwise (y
// up), zero when they lie on one line. (0,0), (1,0), (0,1) gives 1. The sign also tells on which
// side of the line a to b the point c lies.
float Cross(float ax, float ay, float bx, float by, float cx, float cy) {
    return (bx - ax) * (cy - ay) - (by - ay) * (cx - ax);
}

// Shoelace sum over x, y pairs, with the last point joined back to the first by the modulo.
// Counter-clockwise polygons give a positive area, and an empty list gives 0.
float SignedArea(const std::vector<float>& p) {
    float area = 0;
    size_t n = p.size();
    for (size_t i = 0; i + 1 < n; i += 2) {
        size_t j = (i + 2) % n;
        area += p[i] * p[j + 1] - p[j] * p[i + 1];
    }
    return area * 0.5f;
}

// Expects a counter-clockwise triangle. Points on an edge count as inside, so a vertex that only
// touches a candidate ear still blocks it.
bool PointInTriangle(float px, float py, float ax, float ay, float bx, float by, float cx, float cy) {
    float d1 = Cross(ax, ay, bx, by, px, py), d2 = Cross(bx, by, cx, cy, px, py),
          d3 = Cross(cx, cy, ax, ay, px, py);
    return d1 >= 0 && d2 >= 0 && d3 >= 0;
}

} // namespace

// Returns corner numbers of the original polygon, three per triangle, or nothing for fewer than
// three points. The unit square (0,0), (1,0), (1,1), (0,1) first cuts the ear {3, 0, 1} and then
// takes the rest, {1, 2, 3}.
std::vector<int> SkeletonClipping::Triangulate(const std::vector<float>& polygon) {
    std::vector<int> out;
    int n = static_cast<int>(polygon.size() / 2);
    if (n < 3) return out;
    std::vector<int> idx(n);
    // Counter-clockwise order (positive area) for the ear test.
    bool ccw = SignedArea(polygon) >= 0;
    for (int i = 0; i < n; ++i)
        idx[i] = ccw ? i : n - 1 - i;
    auto X = [&](int i) { return polygon[2 * i]; };
    auto Y = [&](int i) { return polygon[2 * i + 1]; };
    int guard = 0;
    // Each pass cuts one corner off or returns, so the list shrinks towards the last triangle.
    while (idx.size() > 3 && guard++ < n * n) {
        int m = static_cast<int>(idx.size());
        bool cut = false;
        for (int i = 0; i < m; ++i) {
            int a = idx[(i + m - 1) % m], b = idx[i], c = idx[(i + 1) % m];
            if (Cross(X(a), Y(a), X(b), Y(b), X(c), Y(c)) <= 0) continue; // reflex or flat
            bool ear = true;
            // A corner is an ear only if no other remaining vertex lies in its triangle; otherwise
            // cutting it would cover area outside the polygon.
            for (int k = 0; k < m && ear; ++k) {
                int p = idx[k];
                if (p == a || p == b || p == c) continue;
                if (PointInTriangle(X(p), Y(p), X(a), Y(a), X(b), Y(b), X(c), Y(c))) ear = false;
            }
            if (!ear) continue;
            out.insert(out.end(), {a, b, c});
            idx.erase(idx.begin() + i);
            cut = true;
            // The scan starts over after a cut, because the neighbours of the removed corner now
            // form different angles.
            break;
        }
        if (!cut) {
            // Degenerate (self-touching or flat) rest: fan it.
            for (size_t i = 1; i + 1 < idx.size(); ++i)
                out.insert(out.end(), {idx[0], idx[i], idx[i + 1]});
            return out;
        }
    }
    if (idx.size() == 3) out.insert(out.end(), {idx[0], idx[1], idx[2]});
    return out;
}

// Cuts input by the line through each clip edge in turn, so clip must be convex, while its winding
// may be either way. Returns false when nothing with at least three corners is left, and out then
// keeps its old contents.
bool SkeletonClipping::ClipConvex(const std::vector<float>& input, const std::vector<float>& clip,
                                  std::vector<float>& out) {
    // Keep the side of each edge the clip polygon's interior is on.
    float orientation = SignedArea(clip) >= 0 ? 1.0f : -1.0f;
    std::vector<float> current = input, next;
    size_t cn = clip.size();
    for (size_t e = 0; e + 1 < cn; e += 2) {
        float ex = clip[e], ey = clip[e + 1];
        float fx = clip[(e + 2) % cn], fy = clip[(e + 3) % cn];
        next.clear();
        size_t n = current.size();
        if (n < 6) return false;
        for (size_t i = 0; i + 1 < n; i += 2) {
            float px = current[i], py = current[i + 1];
            float qx = current[(i + 2) % n], qy = current[(i + 3) % n];
            // Multiplying by the orientation makes "inside" mean >= 0 for both windings of the
            // clip polygon.
            float sp = Cross(ex, ey, fx, fy, px, py) * orientation;
            float sq = Cross(ex, ey, fx, fy, qx, qy) * orientation;
            if (sp >= 0) next.insert(next.end(), {px, py});
            if ((sp >= 0) != (sq >= 0)) {
                // The two sides have different signs here, so sp - sq can't be zero and t lies
                // between 0 and 1. With sp = 3 and sq = -1, t is 0.75: the crossing is three
                // quarters of the way from p to q.
                float t = sp / (sp - sq);
                next.insert(next.end(), {px + (qx - px) * t, py + (qy - py) * t});
            }
        }
        current.swap(next);
    }
    if (current.size() < 6) return false;
    out = std::move(current);
    return true;
}

void SkeletonClipping::SetPolygon(const std::vector<float>& polygon) {
    pieces_.clear();
    std::vector<int> tris = Triangulate(polygon);
    for (size_t i = 0; i + 2 < tris.size(); i += 3) {
        std::vector<float> piece;
        for (int k = 0; k < 3; ++k)
            piece.insert(piece.end(), {polygon[2 * tris[i + k]], polygon[2 * tris[i + k] + 1]});
        // A piece with almost no area has no interior to clip against, so it is dropped. If that
        // leaves no pieces, active_ stays false and no clipping takes place.
        if (std::fabs(SignedArea(piece)) > 1e-12f) pieces_.push_back(std::move(piece));
    }
    active_ = !pieces_.empty();
}

// Starts clipping and returns the number of pieces, 0 when nothing was started. While one clip is
// active a second is ignored, so the first one's polygon and end slot stay in force until ClipEnd.
int SkeletonClipping::ClipStart(const Skeleton& skeleton, const Slot& slot, const ClippingAttachment& clip) {
    if (active_) return 0;
    int n = clip.worldVerticesLength;
    if (n < 6) return 0;
    std::vector<float> polygon(n);
    // The vertices are written as packed x, y pairs, the layout SetPolygon reads.
    clip.ComputeWorldVertices(skeleton, slot, 0, n, polygon.data(), 0, 2);
    SetPolygon(polygon);
    endSlot_ = clip.endSlot;
    return static_cast<int>(pieces_.size());
}

// Meant to be called with each slot as it is passed: it does nothing until the slot is the one the
// clip ends at.
void SkeletonClipping::ClipEnd(const Slot& slot) {
    if (active_ && endSlot_ == slot.data->index) ClipEnd();
}

// Ends clipping whatever the slot and makes the object ready for the next ClipStart. The clipped
// output is emptied too, so it has to be used before this call.
void SkeletonClipping::ClipEnd() {
    active_ = false;
    endSlot_ = -1;
    pieces_.clear();
    clippedVertices.clear();
    clippedUVs.clear();
    clippedTriangles.clear();
}

// Replaces the clipped vertices, uvs and triangles with the result of this call. triangleCount
// counts indices, not triangles, and stride is in floats. Without uvs the output coordinates are
// zeros, so the uv list stays in step with the vertex list.
void SkeletonClipping::ClipTriangles(const float* vertices, int vertexCount, int stride,
                                     const uint16_t* triangles, int triangleCount, const float* uvs) {
    clippedVertices.clear();
    clippedUVs.clear();
    clippedTriangles.clear();
    for (int t = 0; t + 2 < triangleCount; t += 3) {
        int i0 = triangles[t], i1 = triangles[t + 1], i2 = triangles[t + 2];
        // Triangles that name a vertex beyond the list are left out before anything is read
        // through them.
        if (i0 >= vertexCount || i1 >= vertexCount || i2 >= vertexCount) continue;
        float x0 = vertices[i0 * stride], y0 = vertices[i0 * stride + 1];
        float x1 = vertices[i1 * stride], y1 = vertices[i1 * stride + 1];
        float x2 = vertices[i2 * stride], y2 = vertices[i2 * stride + 1];
        float u0 = 0, v0 = 0, u1 = 0, v1 = 0, u2 = 0, v2 = 0;
        if (uvs) {
            u0 = uvs[i0 * 2], v0 = uvs[i0 * 2 + 1];
            u1 = uvs[i1 * 2], v1 = uvs[i1 * 2 + 1];
            u2 = uvs[i2 * 2], v2 = uvs[i2 * 2 + 1];
        }
        // Barycentric weights give each clipped corner its uv.
        float d = (y1 - y2) * (x0 - x2) + (x2 - x1) * (y0 - y2);
        // A triangle without area gives invD 0, which makes a and b 0 and c 1, so its corners take
        // the third vertex's uv and nothing is divided by zero.
        float invD = d != 0 ? 1 / d : 0;
        scratch_.assign({x0, y0, x1, y1, x2, y2});
        for (const std::vector<float>& piece : pieces_) {
            if (!ClipConvex(scratch_, piece, work_)) continue;
            // Taken before the new corners are added, so the fan's indices start at this piece's
            // first corner. Pieces share no vertices, even along a common cut.
            uint16_t base = static_cast<uint16_t>(clippedVertices.size() / 2);
            size_t n = work_.size() / 2;
            for (size_t k = 0; k < n; ++k) {
                float x = work_[2 * k], y = work_[2 * k + 1];
                clippedVertices.insert(clippedVertices.end(), {x, y});
                // The weights of the three original corners at x, y. For (0,0), (4,0), (0,4) and
                // the point (1,1), d is 16 and the weights are a 0.5, b 0.25 and c 0.25.
                float a = ((y1 - y2) * (x - x2) + (x2 - x1) * (y - y2)) * invD;
                float b = ((y2 - y0) * (x - x2) + (x0 - x2) * (y - y2)) * invD;
                float c = 1 - a - b;
                clippedUVs.insert(clippedUVs.end(), {u0 * a + u1 * b + u2 * c, v0 * a + v1 * b + v2 * c});
            }
            // The clipped polygon is convex, so a fan from its first corner covers it: n corners
            // give n - 2 triangles, 3 for five corners.
            for (size_t k = 1; k + 1 < n; ++k)
                clippedTriangles.insert(clippedTriangles.end(), {base, static_cast<uint16_t>(base + k),
                                                                 static_cast<uint16_t>(base + k + 1)});
        }
    }
}

} // namespace skel
