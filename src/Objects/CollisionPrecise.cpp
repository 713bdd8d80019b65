// The precise-mask tests, and the slot that callers reach them through.
//
// Every mask test samples points of the overlap of two boxes and asks, per
// point, whether it maps into the sprite's image inside the allowed range and
// onto a set mask bit. A sample maps back by the inverse of the instance
// transform: dx = sx - x, dy = sy - y, then u = (dy*s + dx*c) / xscale +
// xoffset and v = (dy*c - dx*s) / yscale + yoffset with c = cos(-angle) and
// s = sin(-angle), or without rotation u = dx / xscale + xoffset and v
// likewise; the mask is read at (floor(u), floor(v)). The arithmetic is
// single precision in that order, per sample, so that edge cases fall the
// same way whichever loop visits them.
//
// Unrotated mappings are separable: the sprite and rectangle tests look each
// column's byte and bit up once and each row's start once (rows in stack
// blocks), and the inner loop is one bit test per mask and sample. The order
// of visiting does not change a result, since a test only asks whether some
// sample hits. Nothing is allocated.

#include "Objects/CollisionPrecise.h"

#include "Core/Operators.h"
#include "Objects/CollisionPreciseNull.h"
#include "Objects/Instance.h"
#include "Platform/PluginSlot.h"
#include "Sprites/SpriteClass.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

namespace {

class NullPreciseCollision final : public IPreciseCollision {
public:
    bool CollideSprite(const SpritePlacement&, const SpritePlacement&, bool) override { return true; }
    bool CollidePoint(const SpritePlacement&, float, float, bool) override { return true; }
    bool CollideLine(const SpritePlacement&, float, float, float, float, bool) override { return true; }
    bool CollideRectangle(const SpritePlacement&, const CollisionRect&, bool) override { return true; }
    bool CollideEllipse(const SpritePlacement&, const CollisionRect&) override { return true; }
    bool CollideTile(const SpritePlacement&, const Tile&) override { return true; }
    bool TileCollideRectangle(const Tile&, float, float, float, float) override { return true; }
    bool TileCollideEllipse(const Tile&, float, float, float, float) override { return true; }
    bool TileCollideLine(const Tile&, float, float, float, float) override { return true; }
    bool TileMaskBit(const Tile&, float, float) override { return true; }
};

PluginSlot<IPreciseCollision, &GetNullPreciseCollision> g_precise;

} // namespace

IPreciseCollision& GetNullPreciseCollision() {
    // Never destroyed: callers may still reach it while the process ends.
    static NullPreciseCollision* const precise = new NullPreciseCollision();
    return *precise;
}

IPreciseCollision& GetPreciseCollision() {
    return g_precise.Get();
}

void SetPreciseCollision(IPreciseCollision* precise) {
    g_precise.Set(precise);
}

// ---------------------------------------------------------------------------
// The mask back end.

namespace {

constexpr int32_t kCollisionPrecise = 1;
// Where a sprite without a mask is read: solid, at byte 0 of every row.
constexpr uint8_t kSolidRow[1] = {0xFF};
// Rows whose starts are looked up ahead of a column walk.
constexpr int32_t kRowBlock = 64;
// The angle below which the point, ellipse and compatibility rectangle tests
// take the unrotated mapping.
constexpr float kSmallAngle = 0.0001f;
// Sample indices are kept in this range so that conversions stay defined.
constexpr float kIndexLimit = 1073741824.0f;

// A frame's mask with the sprite box it covers (inclusive image pixels).
struct MaskBox {
    const uint8_t* bits;
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
    int32_t stride;
};

int32_t ClampedIndex(float value) {
    return static_cast<int32_t>(std::clamp(value, -kIndexLimit, kIndexLimit));
}

// The stride is the sprite's own mask row size, which its masks are built
// with (and which stays in the int range for any box); the right and bottom
// stop at the mask's last column and row, short of the box's for a box with
// fractional sides.
MaskBox MakeMaskBox(const CSprite& sprite, const uint8_t* bits) {
    const MaskPixels held = sprite.MaskPixelsHeld();
    const int32_t left = ClampedIndex(sprite.bbox_left), top = ClampedIndex(sprite.bbox_top);
    const auto lastOf = [](float side, int32_t first, int32_t count) {
        return static_cast<int32_t>(std::min<int64_t>(ClampedIndex(side), int64_t{first} + count - 1));
    };
    return MaskBox{bits,
                   left,
                   top,
                   lastOf(sprite.bbox_right, left, held.columns),
                   lastOf(sprite.bbox_bottom, top, held.rows),
                   sprite.MaskRowBytes()};
}

// True without a mask; false outside the box; otherwise the bit.
bool TestMaskBit(const MaskBox& mask, float u, float v) {
    if (mask.bits == nullptr) return true;
    const float fu = std::floor(u), fv = std::floor(v);
    if (!(fu >= static_cast<float>(mask.left) && fu <= static_cast<float>(mask.right) &&
          fv >= static_cast<float>(mask.top) && fv <= static_cast<float>(mask.bottom)))
        return false;
    const int32_t dx = static_cast<int32_t>(fu) - mask.left;
    const int32_t dy = static_cast<int32_t>(fv) - mask.top;
    return MaskBitAt(mask.bits, mask.stride, dx, dy);
}

const uint8_t* MaskOf(const CSprite& sprite, int32_t frame) {
    return sprite.GetMaskForFrame(frame);
}

bool HasFrames(const CSprite* sprite) {
    return sprite != nullptr && sprite->num_subimages >= 1;
}

// The angle counts as a rotation (beyond the math epsilon).
bool Turned(float angle) {
    return std::fabs(angle) > MathEpsilon;
}

// A column's place in a mask: the byte of the row and the bit in it.
struct MaskColumn {
    int32_t byte;
    uint32_t bit;
};

// One sprite placed for sampling: the mask, the range u and v must fall in,
// and the inverse transform about (x, y).
class PlacedMask {
public:
    PlacedMask(const CSprite& sprite, const uint8_t* bits, float x, float y, float xscale, float yscale,
               float angle, bool rotated)
        : m_mask(MakeMaskBox(sprite, bits)), m_x(x), m_y(y), m_xscale(xscale), m_yscale(yscale),
          m_xoffset(static_cast<float>(sprite.xoffset)), m_yoffset(static_cast<float>(sprite.yoffset)),
          m_rotated(rotated), m_uLow(sprite.bbox_left), m_uHigh(sprite.bbox_right + 1.0f),
          m_vLow(sprite.bbox_top), m_vHigh(sprite.bbox_bottom + 1.0f) {
        if (rotated) {
            const float radians = -angle * 3.1415927f / 180.0f;
            m_cos = std::cos(radians);
            m_sin = std::sin(radians);
        }
    }

    // Narrows the range to the image, [0, width) x [0, height).
    void KeepInImage(const CSprite& sprite) {
        m_uLow = std::max(m_uLow, 0.0f);
        m_uHigh = std::min(m_uHigh, static_cast<float>(sprite.width));
        m_vLow = std::max(m_vLow, 0.0f);
        m_vHigh = std::min(m_vHigh, static_cast<float>(sprite.height));
    }

    bool Rotated() const { return m_rotated; }

    // The sample lands in the range on a set bit (any bit without a mask).
    bool Hit(float sx, float sy) const {
        const float dx = sx - m_x;
        const float dy = sy - m_y;
        float u, v;
        if (m_rotated) {
            u = (dy * m_sin + dx * m_cos) / m_xscale + m_xoffset;
            v = (dy * m_cos - dx * m_sin) / m_yscale + m_yoffset;
        } else {
            u = dx / m_xscale + m_xoffset;
            v = dy / m_yscale + m_yoffset;
        }
        if (!(u >= m_uLow && u < m_uHigh && v >= m_vLow && v < m_vHigh)) return false;
        return TestMaskBit(m_mask, u, v);
    }

    // Unrotated only: the column of the sample's x, false outside the range.
    bool Column(float sx, MaskColumn* out) const {
        const float u = (sx - m_x) / m_xscale + m_xoffset;
        if (!(u >= m_uLow && u < m_uHigh)) return false;
        if (m_mask.bits == nullptr) {
            *out = MaskColumn{0, 0x80u};
            return true;
        }
        const float fu = std::floor(u);
        if (!(fu >= static_cast<float>(m_mask.left) && fu <= static_cast<float>(m_mask.right))) return false;
        const int32_t dx = static_cast<int32_t>(fu) - m_mask.left;
        *out = MaskColumn{dx >> 3, 0x80u >> (dx & 7)};
        return true;
    }

    // Unrotated only: the start of the sample's row, null outside the range.
    const uint8_t* Row(float sy) const {
        const float v = (sy - m_y) / m_yscale + m_yoffset;
        if (!(v >= m_vLow && v < m_vHigh)) return nullptr;
        if (m_mask.bits == nullptr) return kSolidRow;
        const float fv = std::floor(v);
        if (!(fv >= static_cast<float>(m_mask.top) && fv <= static_cast<float>(m_mask.bottom)))
            return nullptr;
        return m_mask.bits + (static_cast<int32_t>(fv) - m_mask.top) * m_mask.stride;
    }

private:
    MaskBox m_mask;
    float m_x, m_y, m_xscale, m_yscale, m_xoffset, m_yoffset;
    bool m_rotated;
    float m_cos = 1.0f, m_sin = 0.0f;
    float m_uLow, m_uHigh, m_vLow, m_vHigh;
};

// Sample indices [begin, end); the sample of index k is k + the half offset.
struct Span {
    int32_t begin;
    int32_t end;
};

// Float sampling: the pixel centres k + 0.5 from floor(low) while
// k + 0.5 < ceil(high).
Span CentreSpan(float low, float high) {
    if (!(low <= high)) return Span{0, 0};
    return Span{ClampedIndex(std::floor(low)), ClampedIndex(std::ceil(high))};
}

// Compatibility sampling: the integers from the integer part of low to the
// integer part of high, inclusive.
Span PixelSpan(float low, float high) {
    if (!(low <= high)) return Span{0, 0};
    return Span{ClampedIndex(std::trunc(low)), ClampedIndex(std::trunc(high)) + 1};
}

constexpr CollisionRect kNoClip{-INFINITY, -INFINITY, INFINITY, INFINITY};

// Some sample of the grid passes test (x outer, y inner).
template <typename Test>
bool AnySample(Span columns, Span rows, float half, Test&& test) {
    for (int32_t k = columns.begin; k < columns.end; ++k) {
        const float sx = static_cast<float>(k) + half;
        for (int32_t j = rows.begin; j < rows.end; ++j)
            if (test(sx, static_cast<float>(j) + half)) return true;
    }
    return false;
}

// Some sample of the grid inside the clip (ends included) hits a set bit of
// every one of the unrotated masks.
template <int32_t N>
bool AnySampleOnAll(const PlacedMask* const (&masks)[N], Span columns, Span rows, float half,
                    const CollisionRect& clip) {
    const uint8_t* starts[N][kRowBlock];
    for (int32_t first = rows.begin; first < rows.end; first += kRowBlock) {
        const int32_t count = std::min(kRowBlock, rows.end - first);
        bool anyRow = false;
        for (int32_t j = 0; j < count; ++j) {
            const float sy = static_cast<float>(first + j) + half;
            bool inside = sy >= clip.top && sy <= clip.bottom;
            for (int32_t n = 0; n < N; ++n) {
                starts[n][j] = inside ? masks[n]->Row(sy) : nullptr;
                inside = starts[n][j] != nullptr;
            }
            anyRow = anyRow || inside;
        }
        if (!anyRow) continue;
        for (int32_t k = columns.begin; k < columns.end; ++k) {
            const float sx = static_cast<float>(k) + half;
            if (!(sx >= clip.left && sx <= clip.right)) continue;
            MaskColumn column[N];
            bool inside = true;
            for (int32_t n = 0; n < N && inside; ++n)
                inside = masks[n]->Column(sx, &column[n]);
            if (!inside) continue;
            for (int32_t j = 0; j < count; ++j) {
                bool hit = true;
                for (int32_t n = 0; n < N && hit; ++n) {
                    const uint8_t* row = starts[n][j];
                    hit = row != nullptr && (row[column[n].byte] & column[n].bit) != 0;
                }
                if (hit) return true;
            }
        }
    }
    return false;
}

// Steps t by 1 from start to end (ends included) along one axis, the other
// coordinate on the line through (a0, b0) and (a1, b1) (along, across), and
// asks test(x, y).
template <typename Test>
bool AnyStep(float start, float end, float a0, float b0, float a1, float b1, bool alongX, Test&& test) {
    if (!(start <= end)) return false;
    const float steps = std::min(std::floor(end - start), kIndexLimit);
    for (int32_t i = 0; i <= static_cast<int32_t>(steps); ++i) {
        const float t = start + static_cast<float>(i);
        const float other = b0 + (t - a0) * (b1 - b0) / (a1 - a0);
        if (alongX ? test(t, other) : test(other, t)) return true;
    }
    return false;
}

// The segment stepped along its longer axis over the part inside the box
// (ends ordered along that axis); each sample must hit the placed mask.
bool SegmentHits(const PlacedMask& placed, const CollisionRect& box, float x1, float y1, float x2, float y2) {
    const auto hit = [&](float sx, float sy) { return placed.Hit(sx, sy); };
    if (std::fabs(x2 - x1) >= std::fabs(y2 - y1)) {
        if (x1 > x2) {
            std::swap(x1, x2);
            std::swap(y1, y2);
        }
        return AnyStep(std::max(box.left, x1), std::min(box.right, x2), x1, y1, x2, y2, true, hit);
    }
    if (y1 > y2) {
        std::swap(x1, x2);
        std::swap(y1, y2);
    }
    return AnyStep(std::max(box.top, y1), std::min(box.bottom, y2), y1, x1, y2, x2, false, hit);
}

// The tile's texture mapping: a room point to the tile set image, with the
// quad's bounds and the tile set mask.
class TileTexture {
public:
    explicit TileTexture(const IPreciseCollision::Tile& tile)
        : m_room(tile.room), m_texture(tile.texture),
          m_mask(tile.tileSet != nullptr ? MakeMaskBox(*tile.tileSet, tile.mask) : MaskBox{}) {
        m_low = m_high = m_texture.m_corners[0];
        for (const CollisionPoint& corner : m_texture.m_corners) {
            m_low = CollisionPoint{std::min(m_low.x, corner.x), std::min(m_low.y, corner.y)};
            m_high = CollisionPoint{std::max(m_high.x, corner.x), std::max(m_high.y, corner.y)};
        }
        // A mask without its sprite has no box to be read in.
        m_blind = tile.mask != nullptr && tile.tileSet == nullptr;
    }

    // The room rectangle (left, top, right, bottom).
    CollisionRect Room() const {
        CollisionRect rect{m_room.m_corners[0].x, m_room.m_corners[0].y, m_room.m_corners[0].x,
                           m_room.m_corners[0].y};
        for (const CollisionPoint& corner : m_room.m_corners)
            rect = CollisionRect{std::min(rect.left, corner.x), std::min(rect.top, corner.y),
                                 std::max(rect.right, corner.x), std::max(rect.bottom, corner.y)};
        return rect;
    }

    CollisionPoint Map(float sx, float sy) const {
        const CollisionPoint* t = m_texture.m_corners;
        const CollisionPoint* r = m_room.m_corners;
        const float ex = sx - r[0].x, ey = sy - r[0].y;
        const float w = r[1].x - r[0].x, h = r[3].y - r[0].y;
        return CollisionPoint{t[0].x + ex * (t[1].x - t[0].x) / w + ey * (t[3].x - t[0].x) / h,
                              t[0].y + ex * (t[1].y - t[0].y) / w + ey * (t[3].y - t[0].y) / h};
    }

    // The sample maps inside the quad (upper bounds excluded) on a set bit.
    bool Hit(float sx, float sy) const {
        const CollisionPoint p = Map(sx, sy);
        if (!(p.x >= m_low.x && p.x < m_high.x && p.y >= m_low.y && p.y < m_high.y)) return false;
        return !m_blind && TestMaskBit(m_mask, p.x, p.y);
    }

    // As Hit, upper bounds included: a coordinate whose integer part is the
    // bound is read on the last pixel inside.
    bool HitClosed(float sx, float sy) const {
        CollisionPoint p = Map(sx, sy);
        if (!(p.x >= m_low.x && p.x <= m_high.x && p.y >= m_low.y && p.y <= m_high.y)) return false;
        if (std::trunc(p.x) == std::trunc(m_high.x)) p.x = std::trunc(m_high.x) - 1.0f;
        if (std::trunc(p.y) == std::trunc(m_high.y)) p.y = std::trunc(m_high.y) - 1.0f;
        return !m_blind && TestMaskBit(m_mask, p.x, p.y);
    }

private:
    OrientedBox m_room;
    OrientedBox m_texture;
    MaskBox m_mask;
    CollisionPoint m_low{}, m_high{};
    bool m_blind = false;
};

// The ellipse inscribed in a rectangle: ((x - cx) / rx)^2 + ((y - cy) / ry)^2 <= 1.
struct Ellipse {
    float cx, cy, rx, ry;

    static Ellipse In(float x1, float y1, float x2, float y2) {
        return Ellipse{(x1 + x2) / 2.0f, (y1 + y2) / 2.0f, std::fabs(x2 - x1) / 2.0f,
                       std::fabs(y2 - y1) / 2.0f};
    }
    bool Contains(float x, float y) const {
        const float u = (x - cx) / rx;
        const float v = (y - cy) / ry;
        return u * u + v * v <= 1.0f;
    }
};

CollisionRect Sorted(float x1, float y1, float x2, float y2) {
    return CollisionRect{std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)};
}

class SpriteMaskCollision final : public IPreciseCollision {
public:
    bool CollideSprite(const SpritePlacement& self, const SpritePlacement& other, bool compat) override {
        if (self.sprite == nullptr || other.sprite == nullptr) return false;
        if (self.xscale == 0.0f || self.yscale == 0.0f || other.xscale == 0.0f || other.yscale == 0.0f)
            return false;
        return compat ? SpritesCompat(self, other) : SpritesFloat(self, other);
    }

    bool CollidePoint(const SpritePlacement& self, float px, float py, bool compat) override {
        if (!HasFrames(self.sprite)) return false;
        // Compatibility: the pixel's centre is mapped.
        const float shift = compat ? 0.5f : 0.0f;
        return PointHit(self, self.x - shift, self.y - shift, px, py);
    }

    bool CollideLine(const SpritePlacement& self, float x1, float y1, float x2, float y2,
                     bool compat) override {
        bool answer = false;
        const uint8_t* bits = ReadableMask(self, &answer);
        if (bits == nullptr) return answer;
        const CSprite& sprite = *self.sprite;
        if (compat) {
            if (x1 == x2 || y1 == y2) return RectangleCompat(self, bits, Sorted(x1, y1, x2, y2));
            const PlacedMask placed(sprite, bits, self.x - 0.5f, self.y - 0.5f, self.xscale, self.yscale,
                                    self.angle, true);
            return SegmentHits(placed, self.box, x1, y1, x2, y2);
        }
        if (x1 == x2 && y1 == y2) return PointHit(self, std::trunc(self.x), std::trunc(self.y), x1, y1);
        const PlacedMask placed(sprite, bits, self.x, self.y, self.xscale, self.yscale, self.angle, true);
        return SegmentHits(placed, self.box, x1, y1, x2, y2);
    }

    bool CollideRectangle(const SpritePlacement& self, const CollisionRect& rect, bool compat) override {
        bool answer = false;
        const uint8_t* bits = ReadableMask(self, &answer);
        if (bits == nullptr) return answer;
        if (compat) return RectangleCompat(self, bits, rect);
        const PlacedMask placed(*self.sprite, bits, self.x, self.y, self.xscale, self.yscale, self.angle,
                                Turned(self.angle));
        const Span columns =
            CentreSpan(std::max(self.box.left, rect.left), std::min(self.box.right, rect.right));
        const Span rows =
            CentreSpan(std::max(self.box.top, rect.top), std::min(self.box.bottom, rect.bottom));
        if (!placed.Rotated()) {
            const PlacedMask* const masks[1] = {&placed};
            return AnySampleOnAll(masks, columns, rows, 0.5f, rect);
        }
        return AnySample(columns, rows, 0.5f, [&](float sx, float sy) {
            return sx >= rect.left && sx <= rect.right && sy >= rect.top && sy <= rect.bottom &&
                   placed.Hit(sx, sy);
        });
    }

    bool CollideEllipse(const SpritePlacement& self, const CollisionRect& rect) override {
        bool answer = false;
        const uint8_t* bits = ReadableMask(self, &answer);
        if (bits == nullptr) return answer;
        const bool unit = self.xscale == 1.0f && self.yscale == 1.0f && std::fabs(self.angle) < kSmallAngle;
        const float shift = unit ? 0.0f : 0.5f;
        const PlacedMask placed(*self.sprite, bits, self.x - shift, self.y - shift, self.xscale, self.yscale,
                                self.angle, std::fabs(self.angle) >= kSmallAngle);
        const Ellipse ellipse = Ellipse::In(rect.left, rect.top, rect.right, rect.bottom);
        const Span columns =
            PixelSpan(std::max(self.box.left, rect.left), std::min(self.box.right, rect.right));
        const Span rows = PixelSpan(std::max(self.box.top, rect.top), std::min(self.box.bottom, rect.bottom));
        return AnySample(columns, rows, 0.0f,
                         [&](float sx, float sy) { return ellipse.Contains(sx, sy) && placed.Hit(sx, sy); });
    }

    bool CollideTile(const SpritePlacement& self, const Tile& tile) override {
        if (self.sprite == nullptr) return false;
        const CSprite& sprite = *self.sprite;
        PlacedMask placed(sprite, MaskOf(sprite, self.frame), self.x, self.y, self.xscale, self.yscale,
                          self.angle, Turned(self.angle));
        if (sprite.collision_kind == kCollisionPrecise) placed.KeepInImage(sprite);
        const TileTexture texture(tile);
        const CollisionRect room = texture.Room();
        const Span columns =
            CentreSpan(std::max(self.box.left, room.left), std::min(self.box.right, room.right));
        const Span rows =
            CentreSpan(std::max(self.box.top, room.top), std::min(self.box.bottom, room.bottom));
        return AnySample(columns, rows, 0.5f,
                         [&](float sx, float sy) { return placed.Hit(sx, sy) && texture.Hit(sx, sy); });
    }

    bool TileCollideRectangle(const Tile& tile, float x1, float y1, float x2, float y2) override {
        const TileTexture texture(tile);
        return AnyTileSample(texture, Sorted(x1, y1, x2, y2),
                             [&](float sx, float sy) { return texture.Hit(sx, sy); });
    }

    bool TileCollideEllipse(const Tile& tile, float x1, float y1, float x2, float y2) override {
        const TileTexture texture(tile);
        const Ellipse ellipse = Ellipse::In(x1, y1, x2, y2);
        return AnyTileSample(texture, Sorted(x1, y1, x2, y2), [&](float sx, float sy) {
            return ellipse.Contains(sx, sy) && texture.Hit(sx, sy);
        });
    }

    bool TileCollideLine(const Tile& tile, float x1, float y1, float x2, float y2) override {
        const TileTexture texture(tile);
        const auto hit = [&](float sx, float sy) { return texture.HitClosed(sx, sy); };
        if (x1 == x2 && y1 == y2) return hit(x1, y1);
        if (x1 > x2) {
            std::swap(x1, x2);
            std::swap(y1, y2);
        }
        const CollisionRect room = texture.Room();
        if (std::fabs(x2 - x1) >= std::fabs(y2 - y1))
            return AnyStep(std::trunc(std::max(room.left, x1)), std::min(room.right, x2), x1, y1, x2, y2,
                           true, hit);
        return AnyStep(std::max(room.top, std::min(y1, y2)), std::min(room.bottom, std::max(y1, y2)), y1, x1,
                       y2, x2, false, hit);
    }

    bool TileMaskBit(const Tile& tile, float u, float v) override {
        if (tile.mask == nullptr) return true;
        if (tile.tileSet == nullptr) return false;
        return TestMaskBit(MakeMaskBox(*tile.tileSet, tile.mask), u, v);
    }

private:
    // The frame's mask; null when there is none to read, and then *answer is
    // the test's result: true without a mask, false without frames.
    static const uint8_t* ReadableMask(const SpritePlacement& self, bool* answer) {
        *answer = false;
        if (self.sprite == nullptr) return nullptr;
        const uint8_t* bits = MaskOf(*self.sprite, self.frame);
        if (bits == nullptr) {
            *answer = true;
            return nullptr;
        }
        return HasFrames(self.sprite) ? bits : nullptr;
    }

    // The point mapped about (x, y), read with the mask bit test.
    static bool PointHit(const SpritePlacement& self, float x, float y, float px, float py) {
        const uint8_t* bits = MaskOf(*self.sprite, self.frame);
        if (bits == nullptr) return true;
        const PlacedMask placed(*self.sprite, bits, x, y, self.xscale, self.yscale, self.angle,
                                std::fabs(self.angle) >= kSmallAngle);
        return placed.Hit(px, py);
    }

    static bool SpritesFloat(const SpritePlacement& self, const SpritePlacement& other) {
        const PlacedMask a(*self.sprite, MaskOf(*self.sprite, self.frame), self.x, self.y, self.xscale,
                           self.yscale, self.angle, Turned(self.angle));
        const PlacedMask b(*other.sprite, MaskOf(*other.sprite, other.frame), other.x, other.y, other.xscale,
                           other.yscale, other.angle, Turned(other.angle));
        return BothHit(a, b, self.box, other.box, CentreSpan, 0.5f);
    }

    static bool SpritesCompat(const SpritePlacement& self, const SpritePlacement& other) {
        if (!HasFrames(self.sprite) || !HasFrames(other.sprite)) return false;
        const auto near = [](float scale) { return std::fabs(scale - 1.0f) <= MathEpsilon; };
        const bool unit = near(self.xscale) && near(self.yscale) && near(other.xscale) &&
                          near(other.yscale) && !Turned(self.angle) && !Turned(other.angle);
        const PlacedMask a = CompatPlacement(self, unit);
        const PlacedMask b = CompatPlacement(other, unit);
        return BothHit(a, b, self.box, other.box, PixelSpan, 0.0f);
    }

    // One side of the compatibility sprite test: about the rounded position
    // at unit scale, or about it less 1 on a mirrored axis with the real
    // transform, a rotated one kept inside the image.
    static PlacedMask CompatPlacement(const SpritePlacement& self, bool unit) {
        const CSprite& sprite = *self.sprite;
        const uint8_t* bits = MaskOf(sprite, self.frame);
        const float x = std::nearbyint(self.x), y = std::nearbyint(self.y);
        if (unit) return PlacedMask(sprite, bits, x, y, 1.0f, 1.0f, 0.0f, false);
        const bool rotated = Turned(self.angle);
        PlacedMask placed(sprite, bits, self.xscale < 0.0f ? x - 1.0f : x, self.yscale < 0.0f ? y - 1.0f : y,
                          self.xscale, self.yscale, self.angle, rotated);
        if (rotated) placed.KeepInImage(sprite);
        return placed;
    }

    // Some sample of the overlap of the boxes hits both masks.
    static bool BothHit(const PlacedMask& a, const PlacedMask& b, const CollisionRect& boxA,
                        const CollisionRect& boxB, Span (*sampling)(float, float), float half) {
        const Span columns = sampling(std::max(boxA.left, boxB.left), std::min(boxA.right, boxB.right));
        const Span rows = sampling(std::max(boxA.top, boxB.top), std::min(boxA.bottom, boxB.bottom));
        if (!a.Rotated() && !b.Rotated()) {
            const PlacedMask* const masks[2] = {&a, &b};
            return AnySampleOnAll(masks, columns, rows, half, kNoClip);
        }
        return AnySample(columns, rows, half,
                         [&](float sx, float sy) { return a.Hit(sx, sy) && b.Hit(sx, sy); });
    }

    // Compatibility rectangle: pixels of the overlap mapped about the
    // position less half a pixel.
    static bool RectangleCompat(const SpritePlacement& self, const uint8_t* bits, const CollisionRect& rect) {
        const PlacedMask placed(*self.sprite, bits, self.x - 0.5f, self.y - 0.5f, self.xscale, self.yscale,
                                self.angle, std::fabs(self.angle) >= kSmallAngle);
        const Span columns =
            PixelSpan(std::max(self.box.left, rect.left), std::min(self.box.right, rect.right));
        const Span rows = PixelSpan(std::max(self.box.top, rect.top), std::min(self.box.bottom, rect.bottom));
        if (!placed.Rotated()) {
            const PlacedMask* const masks[1] = {&placed};
            return AnySampleOnAll(masks, columns, rows, 0.0f, kNoClip);
        }
        return AnySample(columns, rows, 0.0f, [&](float sx, float sy) { return placed.Hit(sx, sy); });
    }

    // Pixel centres of the overlap of the tile's room rectangle and rect.
    template <typename Test>
    static bool AnyTileSample(const TileTexture& texture, const CollisionRect& rect, Test&& test) {
        const CollisionRect room = texture.Room();
        const Span columns = CentreSpan(std::max(room.left, rect.left), std::min(room.right, rect.right));
        const Span rows = CentreSpan(std::max(room.top, rect.top), std::min(room.bottom, rect.bottom));
        return AnySample(columns, rows, 0.5f, test);
    }
};

} // namespace

IPreciseCollision& GetSpriteMaskCollision() {
    // Never destroyed: callers may still reach it while the process ends.
    static SpriteMaskCollision* const precise = new SpriteMaskCollision();
    return *precise;
}
