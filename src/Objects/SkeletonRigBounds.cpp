// Skeleton rig bounds and hit tests: the bounding polygons of a pose (turned
// by the rig's angle about the skeleton's place) as a box, as polygons and
// against points, segments, rectangles, ellipses, other rigs and sprite
// masks; and the sprite services back end the collision code reaches them
// through. Main thread only.
#include "Graphics/SpriteServices.h"
#include "Objects/CollisionShapes.h"
#include "Objects/Instance.h"
#include "Sprites/Skeleton/SkeletonRigServices.h"
#include "Sprites/Skeleton/SkeletonRigState.h"
#include "Sprites/SpriteClass.h"
#include "Sprites/SpriteMain.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// The bounds of a pose with at least one polygon, else null.
const skel::SkeletonBounds* Polygons(const SkeletonRigState* s) {
    // A missing state and a pose without polygons both come back as null, so each test below needs
    // a single check after posing.
    return s != nullptr && s->bounds.count > 0 ? &s->bounds : nullptr;
}

// The edges of every polygon of `from` against the polygons of `to`.
bool EdgesMeet(const skel::SkeletonBounds& from, const skel::SkeletonBounds& to) {
    // The test runs one way only: the edges come from `from`, and `to` is asked whether a segment
    // meets it. It stops at the first edge that does, so swapping the arguments changes which rig
    // supplies the edges.
    for (int32_t i = 0; i < from.count; ++i) {
        const std::vector<float>& p = from.polygons[i];
        // Clearing the low bit drops an odd trailing float, so p[v + 1] stays inside the vector: 7
        // floats are walked as 6, which is three points.
        const size_t n = p.size() & ~size_t{1};
        for (size_t v = 0; v < n; v += 2) {
            // The last vertex is joined back to the first to close the polygon: with n at 8, v = 6
            // takes w = 0.
            const size_t w = v + 2 < n ? v + 2 : 0;
            if (to.IntersectsSegment(p[v], p[v + 1], p[w], p[w + 1]) != nullptr) return true;
        }
    }
    return false;
}

} // namespace

// Rebuilds the polygons and their box from the bones as they stand, then turns them by
// m_lastAngle. The turn overwrites the vertices in place, so it relies on b.Update having just
// refilled them; turning the same vertices twice would double the angle.
void CSkeletonRig::UpdateWorldAndBounds() {
    if (m_state == nullptr) return;
    skel::Skeleton& sk = *m_state->skeleton;
    // The setting takes no skeleton, so it is not tied to this rig. It is made again here, before
    // the world transform is worked out, so that the bones come out y-down.
    skel::SetYDown(true);
    sk.UpdateWorldTransform();
    skel::SkeletonBounds& b = m_state->bounds;
    b.Update(sk, true);
    // Without polygons there is nothing to turn. The box is then left as b.Update made it, and
    // Polygons keeps the tests from reading it.
    if (b.count <= 0) return;
    // The angle is negated because y runs down. At 90 degrees c is about 0 and s about -1, so a
    // vertex 10 to the right of the skeleton's place (dx = 10, dy = 0) lands 10 above it.
    const double t = -static_cast<double>(m_lastAngle) * static_cast<double>(3.1415927f) / 180.0;
    const float c = static_cast<float>(std::cos(t)), s = static_cast<float>(std::sin(t));
    // The box has to be measured again from the turned vertices, as turning changes its extents:
    // 10 wide and 2 high becomes 2 wide and 10 high at 90 degrees. The first vertex seeds all four
    // sides, so nothing of the unturned box survives.
    bool first = true;
    for (int32_t i = 0; i < b.count; ++i) {
        std::vector<float>& p = b.polygons[i];
        for (size_t v = 0; v + 1 < p.size(); v += 2) {
            // Both offsets are read before either coordinate is written, since each new coordinate
            // needs both old ones.
            const float dx = p[v] - sk.x, dy = p[v + 1] - sk.y;
            p[v] = sk.x + c * dx - s * dy;
            p[v + 1] = sk.y + s * dx + c * dy;
            if (first) {
                b.minX = b.maxX = p[v], b.minY = b.maxY = p[v + 1], first = false;
            } else {
                b.minX = std::min(b.minX, p[v]), b.maxX = std::max(b.maxX, p[v]);
                b.minY = std::min(b.minY, p[v + 1]), b.maxY = std::max(b.maxY, p[v + 1]);
            }
        }
    }
}

bool CSkeletonRig::GetBoundingBox(float frame, float x, float y, float xscale, float yscale, float angle,
                                  float* out) {
    // The sprite is not a parameter here: it comes from whichever instance is current. Callers
    // that want a certain instance's sprite must make it current first, as GetRigBoundingBox does;
    // with none current, Update is given a null sprite.
    const CSprite* sprite =
        CurrentSkeletonInstance != nullptr ? LookupSprite(CurrentSkeletonInstance->sprite_index) : nullptr;
    Update(frame, x, y, xscale, yscale, angle, nullptr, sprite);
    const skel::SkeletonBounds* b = Polygons(m_state);
    // On failure `out` is left untouched, so a caller must look at the result before reading it.
    if (b == nullptr) return false;
    out[0] = b->minX, out[1] = b->minY, out[2] = b->maxX, out[3] = b->maxY;
    return true;
}

// Takes no pose: the box is that of the bones and angle the rig already holds, worked out again on
// each call. The four outputs are written only when the result is true.
bool CSkeletonRig::GetMinMax(float* minX, float* minY, float* maxX, float* maxY) {
    if (m_state == nullptr) return false;
    UpdateWorldAndBounds();
    const skel::SkeletonBounds* b = Polygons(m_state);
    if (b == nullptr) return false;
    *minX = b->minX, *minY = b->minY, *maxX = b->maxX, *maxY = b->maxY;
    return true;
}

// The bounds are rebuilt before counting, so the count fits the present bones and not an earlier
// pose.
int32_t CSkeletonRig::GetBoundsCount() {
    if (m_state == nullptr) return 0;
    UpdateWorldAndBounds();
    return m_state->bounds.count;
}

// The name and vertices handed out are borrowed from the attachment and from the rig's own
// polygon. The bounds are rebuilt by the next call here or to GetBoundsCount, so a caller that
// keeps the vertices longer should copy them. The count is in points: 8 floats give 4.
bool CSkeletonRig::GetBoundsPolygon(int32_t index, const char** name, int32_t* vertexCount,
                                    const float** vertices) {
    if (m_state == nullptr || index < 0) return false;
    UpdateWorldAndBounds();
    const skel::SkeletonBounds& b = m_state->bounds;
    // The upper limit can only be checked after the rebuild, which is what sets the count.
    if (index >= b.count) return false;
    const std::vector<float>& p = b.polygons[index];
    *name = b.boundingBoxes[index]->name.c_str();
    *vertexCount = static_cast<int32_t>(p.size() / 2);
    *vertices = p.data();
    return true;
}

// The rig itself is posed for the test and not put back afterwards, so it stays at the frame,
// place, scale and angle given here. The point is in the same space as x and y, because the
// polygons are already placed and turned.
bool CSkeletonRig::CollidePoint(float frame, float x, float y, float xscale, float yscale, float angle,
                                float px, float py) {
    Update(frame, x, y, xscale, yscale, angle, nullptr, nullptr);
    const skel::SkeletonBounds* b = Polygons(m_state);
    return b != nullptr && b->ContainsPoint(px, py) != nullptr;
}

bool CSkeletonRig::CollideLine(float frame, float x, float y, float xscale, float yscale, float angle,
                               float x1, float y1, float x2, float y2) {
    Update(frame, x, y, xscale, yscale, angle, nullptr, nullptr);
    // As in CollidePoint the polygons must be read after Update; any one polygon that meets the
    // segment settles the answer.
    const skel::SkeletonBounds* b = Polygons(m_state);
    return b != nullptr && b->IntersectsSegment(x1, y1, x2, y2) != nullptr;
}

bool CSkeletonRig::CollideRectangle(float frame, float x, float y, float xscale, float yscale, float angle,
                                    float x1, float y1, float x2, float y2) {
    Update(frame, x, y, xscale, yscale, angle, nullptr, nullptr);
    const skel::SkeletonBounds* b = Polygons(m_state);
    if (b == nullptr) return false;
    // The first segment is the diagonal, followed by the four sides. The diagonal can meet a
    // polygon that lies within the sides: for a rectangle from 0,0 to 10,10, a small polygon
    // around 5,5 touches none of them.
    const float segments[5][4] = {
        {x1, y1, x2, y2}, {x1, y1, x2, y1}, {x2, y1, x2, y2}, {x2, y2, x1, y2}, {x1, y2, x1, y1}};
    for (const auto& g : segments)
        if (b->IntersectsSegment(g[0], g[1], g[2], g[3]) != nullptr) return true;
    return false;
}

// Tests whole pixels one at a time: a pixel must lie in the ellipse, fall within the extents of
// the bounds once mapped back, and be inside a polygon. `box` holds left, top, right and bottom,
// in that order.
bool CSkeletonRig::CollideEllipse(float frame, float x, float y, float xscale, float yscale, float angle,
                                  const float* box) {
    Update(frame, x, y, xscale, yscale, angle, nullptr, nullptr);
    const skel::SkeletonBounds* b = Polygons(m_state);
    if (b == nullptr) return false;
    const float l = box[0], t = box[1], r = box[2], bottom = box[3];
    // Centre and radii of the ellipse: a box of 0, 0, 20, 10 gives the centre 10,5 and the radii
    // 10 and 5.
    const float cx = (l + r) / 2, cy = (t + bottom) / 2, rx = (r - l) / 2, ry = (bottom - t) / 2;
    const float w = b->maxX - b->minX, h = b->maxY - b->minY;
    const skel::Skeleton& sk = *m_state->skeleton;
    // The skeleton's place measured from the top left corner of the bounds, used below to shift
    // mapped pixels into the extents w by h.
    const float ox = sk.x - b->minX, oy = sk.y - b->minY;
    const bool unrotated = xscale == 1.0f && yscale == 1.0f && std::fabs(angle) < 0.0001f;
    const float a = -angle * 3.1415927f / 180.0f;
    const float s = std::sin(a), c = std::cos(a);
    // Only pixels in both boxes are visited. Bounds ending at 20 and an ellipse starting at 30
    // give i0 = 30 and i1 = 20, so the loop never runs. The casts cut towards zero, so 15.7 starts
    // at 15.
    const int32_t i0 = static_cast<int32_t>(std::max(b->minX, l)),
                  i1 = static_cast<int32_t>(std::min(b->maxX, r));
    const int32_t j0 = static_cast<int32_t>(std::max(b->minY, t));
    const int32_t j1 = static_cast<int32_t>(std::min(b->maxY, bottom));
    // Used by the unrotated path alone. The half is taken off before the cast cuts towards zero:
    // 12.0 becomes 11.5 and then 11, while 12.6 becomes 12.1 and then 12.
    const int32_t baseX = static_cast<int32_t>(x - ox - 0.5f), baseY = static_cast<int32_t>(y - oy - 0.5f);
    for (int32_t i = i0; i <= i1; ++i) {
        for (int32_t j = j0; j <= j1; ++j) {
            const float u = (static_cast<float>(i) - cx) / rx, v = (static_cast<float>(j) - cy) / ry;
            // Written as a negation so that NaN is skipped too. An ellipse of zero width divides
            // by 0, giving infinity or NaN for u, and so it hits nothing.
            if (!(u * u + v * v <= 1.0f)) continue;
            const float fi = static_cast<float>(i), fj = static_cast<float>(j);
            float lx, ly;
            if (unrotated) {
                lx = static_cast<float>(i - baseX), ly = static_cast<float>(j - baseY);
            } else {
                // Undoes the turn and then the scale about x, y. At 90 degrees, where s is -1 and
                // c is 0, a pixel 10 above y maps to 10 / xscale + ox across and oy down.
                lx = std::floor(((fj - y) * s + (fi - x) * c) / xscale + ox);
                ly = std::floor(((fj - y) * c - (fi - x) * s) / yscale + oy);
            }
            // The cheap range checks come first to spare the polygon search. That search takes the
            // pixel's own coordinates, not the mapped ones, since the polygons are already turned.
            if (lx >= 0 && lx < w && ly >= 0 && ly < h && b->ContainsPoint(fi, fj) != nullptr) return true;
        }
    }
    return false;
}

// Both rigs are posed before either set of bounds is read. They need to be two different rigs,
// because posing the same one twice would leave only the second pose to test. The edges walked are
// those of `other`.
bool CSkeletonRig::CollideRig(float frame, float x, float y, float xscale, float yscale, float angle,
                              CSkeletonRig* other, float otherFrame, float ox, float oy, float oxscale,
                              float oyscale, float oangle) {
    if (other == nullptr) return false;
    Update(frame, x, y, xscale, yscale, angle, nullptr, nullptr);
    other->Update(otherFrame, ox, oy, oxscale, oyscale, oangle, nullptr, nullptr);
    const skel::SkeletonBounds* mine = Polygons(m_state);
    const skel::SkeletonBounds* theirs = Polygons(other->m_state);
    return mine != nullptr && theirs != nullptr && EdgesMeet(*theirs, *mine);
}

// Looks for one whole pixel that is both set in the sprite's mask and inside a polygon. `box` is
// the sprite's placed box as left, top, right, bottom, and serves only to limit the pixels
// visited.
bool CSkeletonRig::CollideSpriteMask(float frame, float x, float y, float xscale, float yscale, float angle,
                                     const CSprite* sprite, const float* box, int32_t maskFrame, float sx,
                                     float sy, float sxscale, float syscale, float sangle) {
    if (sprite == nullptr || sprite->num_subimages <= 0) return false;
    Update(frame, x, y, xscale, yscale, angle, nullptr, nullptr);
    const skel::SkeletonBounds* b = Polygons(m_state);
    if (b == nullptr) return false;
    const uint8_t* mask = sprite->GetMaskForFrame(maskFrame);
    const float a = -sangle * 0.017453292f;
    const float s = std::sin(a), c = std::cos(a);
    // The inverses are taken once, outside the loops, because each pixel is mapped from the room
    // back into the mask.
    const float invX = 1.0f / sxscale, invY = 1.0f / syscale;
    const float xo = static_cast<float>(sprite->xoffset), yo = static_cast<float>(sprite->yoffset);
    const int32_t i0 = static_cast<int32_t>(std::max(b->minX, box[0]));
    const int32_t i1 = static_cast<int32_t>(std::min(b->maxX, box[2]));
    const int32_t j0 = static_cast<int32_t>(std::max(b->minY, box[1]));
    const int32_t j1 = static_cast<int32_t>(std::min(b->maxY, box[3]));
    for (int32_t i = i0; i <= i1; ++i) {
        const float fi = static_cast<float>(i);
        for (int32_t j = j0; j <= j1; ++j) {
            const float fj = static_cast<float>(j);
            // Takes the pixel back through the sprite's place, turn and scale, then adds its
            // origin. For a sprite at 100,50 with scale 2, angle 0 and origin 8,8, pixel 110,50
            // gives mx = 10 / 2 + 8 = 13 and my = 8.
            const auto mx = static_cast<int32_t>(((fj - sy) * s + (fi - sx) * c) * invX + xo);
            const auto my = static_cast<int32_t>(((fj - sy) * c - (fi - sx) * s) * invY + yo);
            // The mask bit is read first, so the polygon search is made only for pixels the sprite
            // covers.
            if (sprite->TestMaskBit(mx, my, mask) && b->ContainsPoint(fi, fj) != nullptr) return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------------------
// The sprite services back end.

namespace {

// Holds no state: each method unpacks the pose into the argument order of the matching
// CSkeletonRig method. The rig is used without a check, so callers must pass a live one.
class SkeletonRigSpriteServices final : public ISpriteServices {
public:
    bool UpdateRig(CSkeletonRig* rig, const SkeletonPose& p, CInstance* instance,
                   const CSprite* sprite) override {
        return rig->Update(p.frame, p.x, p.y, p.xscale, p.yscale, p.angle, instance, sprite);
    }
    bool GetRigBoundingBox(CSkeletonRig* rig, const SkeletonPose& p, CInstance* instance,
                           CollisionRect* out) override {
        // The instance is current while the rig poses: its sprite gives the
        // frame rate and its skeleton events reach it.
        CInstance* previous = CurrentSkeletonInstance;
        // A null instance leaves whichever one was current in place. GetBoundingBox reads this
        // global to find the sprite, so it has to be set before that call.
        if (instance != nullptr) CurrentSkeletonInstance = instance;
        float box[4];
        const bool found = rig->GetBoundingBox(p.frame, p.x, p.y, p.xscale, p.yscale, p.angle, box);
        CurrentSkeletonInstance = previous;
        // `out` is written only on success, after the earlier current instance is back in place.
        if (found) *out = CollisionRect{box[0], box[1], box[2], box[3]};
        return found;
    }
    bool RigCollidePoint(CSkeletonRig* rig, const SkeletonPose& p, float px, float py) override {
        return rig->CollidePoint(p.frame, p.x, p.y, p.xscale, p.yscale, p.angle, px, py);
    }
    bool RigCollideLine(CSkeletonRig* rig, const SkeletonPose& p, float x1, float y1, float x2,
                        float y2) override {
        return rig->CollideLine(p.frame, p.x, p.y, p.xscale, p.yscale, p.angle, x1, y1, x2, y2);
    }
    bool RigCollideRectangle(CSkeletonRig* rig, const SkeletonPose& p, float x1, float y1, float x2,
                             float y2) override {
        return rig->CollideRectangle(p.frame, p.x, p.y, p.xscale, p.yscale, p.angle, x1, y1, x2, y2);
    }
    bool RigCollideEllipse(CSkeletonRig* rig, const SkeletonPose& p, float x1, float y1, float x2,
                           float y2) override {
        const float box[4] = {x1, y1, x2, y2};
        return rig->CollideEllipse(p.frame, p.x, p.y, p.xscale, p.yscale, p.angle, box);
    }
    bool RigCollideSkeleton(CSkeletonRig* rig, const SkeletonPose& p, CSkeletonRig* other,
                            const SkeletonPose& o) override {
        return rig->CollideRig(p.frame, p.x, p.y, p.xscale, p.yscale, p.angle, other, o.frame, o.x, o.y,
                               o.xscale, o.yscale, o.angle);
    }
    bool RigCollideSprite(CSkeletonRig* rig, const SkeletonPose& p, const CSprite& sprite, int32_t frame,
                          const CollisionRect& box, const SkeletonPose& s) override {
        // Packed in the order CollideSpriteMask reads its box. The mask frame comes from the
        // `frame` argument; s.frame is not used.
        const float placed[4] = {box.left, box.top, box.right, box.bottom};
        return rig->CollideSpriteMask(p.frame, p.x, p.y, p.xscale, p.yscale, p.angle, &sprite, placed, frame,
                                      s.x, s.y, s.xscale, s.yscale, s.angle);
    }
};

} // namespace

ISpriteServices& GetSkeletonRigSpriteServices() {
    // Made on the first call and never deleted, so the reference stays good even while other
    // statics are being destroyed at exit.
    static SkeletonRigSpriteServices* const services = new SkeletonRigSpriteServices();
    return *services;
}
