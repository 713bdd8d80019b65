// Bounding boxes, cull radii and collision masks of sprites, and the tile
// rectangle tests of tilemap collision.
//
// A mask always matches the box it was built for: whenever the box changes
// at run time the masks are rebuilt (FreeMasks first). Pixels are tested on
// their alpha byte as the top byte of the 32-bit pixel, so a tolerance is
// compared as alpha << 24.
#include "Sprites/SpriteMask.h"
#include "Graphics/Bitmap.h"
#include "Graphics/TextureServices.h"
#include "Sprites/SpriteClass.h"
#include "Sprites/SpriteData.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr uint32_t kAlphaMask = 0xFF000000u;

// Bitmaps to read the frames from: the kept ones, or temporary read-backs
// (stopping at the first that cannot be made) freed with the holder.
class FrameBitmaps {
public:
    // Kept bitmaps are borrowed and m_owned stays null, which is how the destructor knows to leave
    // them alone. When the bitmaps are not wanted the holder is empty and Count() is 0.
    FrameBitmaps(const CSprite& sprite, bool wanted) {
        if (!wanted) return;
        if (sprite.bitmap_count > 0) {
            m_bitmaps = sprite.frame_bitmaps;
            m_count = sprite.bitmap_count;
            return;
        }
        if (sprite.num_subimages <= 0) return;
        m_owned = static_cast<CBitmap32**>(
            MEMORY_ALLOC_ZERO(static_cast<uint64_t>(sprite.num_subimages) * sizeof(CBitmap32*)));
        ISpriteDataServices& data = GetSpriteDataServices();
        for (; m_count < sprite.num_subimages; ++m_count) {
            CBitmap32* bitmap = data.GenerateBitmapDataForFrame(sprite, m_count);
            // m_count stops at the first failure, so Count() can be less than the number of
            // frames, and every read-back counted is a real bitmap.
            if (bitmap == nullptr) break;
            m_owned[m_count] = bitmap;
        }
        m_bitmaps = m_owned;
    }
    ~FrameBitmaps() {
        if (m_owned == nullptr) return;
        for (int32_t i = 0; i < m_count; ++i)
            delete m_owned[i];
        MEMORY_FREE(m_owned);
    }
    // A copy would share m_owned, and both destructors would free the same bitmaps.
    FrameBitmaps(const FrameBitmaps&) = delete;
    FrameBitmaps& operator=(const FrameBitmaps&) = delete;

    int32_t Count() const { return m_count; }
    // Null for a frame past the ones held; BuildShapeMask accepts that. Only the upper end is
    // tested, so the index must not be negative.
    const CBitmap32* At(int32_t i) const { return i < m_count ? m_bitmaps[i] : nullptr; }

private:
    CBitmap32** m_bitmaps = nullptr;
    CBitmap32** m_owned = nullptr;
    int32_t m_count = 0;
};

// The box of the pixels whose alpha (as the top byte) is above the
// tolerance; false when there is none.
bool BoundsAbove(const CBitmap32& bitmap, uint32_t tolerance, BitmapBounds* out) {
    const int32_t w = bitmap.GetWidth(), h = bitmap.GetHeight();
    const uint32_t* pixels = bitmap.GetPixelData().pixels;
    // The box starts inside out, so the first pixel found sets all four sides; right staying at -1
    // means that none was found. The edges are inclusive: one pixel at (3, 2) gives 3, 2, 3, 2.
    int32_t left = w, top = h, right = -1, bottom = -1;
    for (int32_t y = 0; y < h; ++y) {
        const uint32_t* row = pixels + static_cast<size_t>(y) * w;
        for (int32_t x = 0; x < w; ++x) {
            // The comparison is strict. With a tolerance of 0x10000000, alpha 0x10 is skipped and
            // 0x11 counts; with 0, any alpha above zero counts.
            if ((row[x] & kAlphaMask) <= tolerance) continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    if (right < 0) return false;
    *out = BitmapBounds{static_cast<float>(left), static_cast<float>(top), static_cast<float>(right),
                        static_cast<float>(bottom)};
    return true;
}

// A cast to int cuts towards zero, which would round negative values up. Shifting by 32768 first
// makes the value positive: -1.5 becomes 32766.5, is cut to 32766 and comes back as -2. This holds
// for values from -32768 up.
float Floor32768(float v) {
    return static_cast<float>(static_cast<int32_t>(v + 32768.0f) - 32768);
}

// The mirrored trick rounds up: 1.25 becomes 32766.75, is cut to 32766 and gives 2. It holds for
// values up to 32768.
float Ceil32768(float v) {
    return static_cast<float>(32768 - static_cast<int32_t>(32768.0f - v));
}

} // namespace

bool CSprite::TestMaskBit(int32_t x, int32_t y, const uint8_t* mask) const {
    // Without a mask every point counts as set, even one outside the box, so a caller that wants
    // the box respected must test it separately.
    if (mask == nullptr) return true;
    const MaskPixels held = MaskPixelsHeld();
    if (held.columns <= 0 || held.rows <= 0) return false;
    // The difference is taken in 64 bits because x minus the box edge can leave the int32 range.
    // With the box's left edge at 4, x = 6 is column 2 of the mask.
    const int64_t dx = int64_t{x} - static_cast<int32_t>(bbox_left);
    const int64_t dy = int64_t{y} - static_cast<int32_t>(bbox_top);
    if (dx < 0 || dx >= held.columns || dy < 0 || dy >= held.rows) return false;
    return MaskBitAt(mask, MaskRowBytes(), static_cast<int32_t>(dx), static_cast<int32_t>(dy));
}

// The radius reaches from the origin to the farthest corner of the image, rounded up so that the
// circle covers it. A 30 by 40 sprite with its origin at 0, 0 has corner distances 0, 30, 40 and
// 50, so the radius is 50.
void CSprite::ComputeCullRadius() {
    const float ox = static_cast<float>(xoffset), oy = static_cast<float>(yoffset);
    const float rx = static_cast<float>(width) - ox, ry = static_cast<float>(height) - oy;
    const float corners[4] = {std::sqrt(ox * ox + oy * oy), std::sqrt(rx * rx + oy * oy),
                              std::sqrt(ox * ox + ry * ry), std::sqrt(rx * rx + ry * ry)};
    // The origin and size are any int32 (from the game data or a script):
    // a distance past the int range keeps the largest radius.
    float radius = 0.0f;
    for (float distance : corners)
        radius = std::max(radius, std::ceil(distance));
    // The limit is 2^31 because INT32_MAX itself has no exact float; converting a float of that
    // size or more to int32 would be undefined.
    cull_radius = radius < 2147483648.0f ? static_cast<int32_t>(radius) : INT32_MAX;
}

void CSprite::ComputeBoundingBox() {
    // Done before the manual mode returns, since the radius depends on size and origin and not on
    // the box.
    ComputeCullRadius();
    if (bbox_mode == kBBoxModeManual) return;
    // Boxes hold the last pixel and not one past it: a 32-pixel width ends at 31.
    BitmapBounds box{0.0f, 0.0f, static_cast<float>(width - 1), static_cast<float>(height - 1)};
    if (!transparent || bbox_mode == kBBoxModeFullImage) {
        if (type == kSpriteKindSkeleton) GetSpriteDataServices().SkeletonWorldBounds(*this, &box);
    } else if (num_subimages <= 0) {
        box = BitmapBounds{0.0f, 0.0f, 0.0f, 0.0f};
    } else if (type == kSpriteKindVector || type == kSpriteKindSvg) {
        // When no bounds are available the sprite keeps the box it had.
        if (!GetVectorBounds(&box, -1)) return;
    } else if (type == kSpriteKindBitmap) {
        const FrameBitmaps bitmaps(*this, true);
        // Starts inside out so that the first frame narrows every side. For an 8 by 8 sprite whose
        // frame covers columns 2 to 5, left goes from 7 to 2 and right from 0 to 5.
        box = BitmapBounds{static_cast<float>(width - 1), static_cast<float>(height - 1), 0.0f, 0.0f};
        for (int32_t i = 0; i < bitmaps.Count(); ++i) {
            BitmapBounds frame;
            bitmaps.At(i)->GetOpaqueBounds(&frame);
            box.left = std::min(box.left, frame.left);
            box.top = std::min(box.top, frame.top);
            box.right = std::max(box.right, frame.right);
            box.bottom = std::max(box.bottom, frame.bottom);
        }
    } else {
        return;
    }
    bbox_left = box.left;
    bbox_top = box.top;
    bbox_right = box.right;
    bbox_bottom = box.bottom;
}

// Fills one mask over the sprite's current box, which must be set beforehand; `mask` needs room
// for MaskRowBytes() times MaskRows() bytes. A row is padded to whole bytes and its leftmost pixel
// is the highest bit. Ellipse and diamond come from the box alone, while the precise kind reads
// the frame.
void CSprite::BuildShapeMask(const uint8_t* previous, uint8_t* mask, const CBitmap32* frame,
                             int32_t /*boxMode*/, int32_t maskKind, uint32_t tolerance) const {
    const int32_t rowBytes = MaskRowBytes(), rows = MaskRows();
    const int32_t left = static_cast<int32_t>(bbox_left), top = static_cast<int32_t>(bbox_top);
    const int32_t columns = MaskPixelsHeld().columns;
    // The code below only ever sets bits, so the mask has to start cleared.
    std::memset(mask, 0, static_cast<size_t>(rowBytes) * rows);
    const float cx = (bbox_left + bbox_right) / 2.0f, cy = (bbox_top + bbox_bottom) / 2.0f;
    // The extra half pixel lets edge pixels count under the strict test below. For a box from 0 to
    // 9 the centre is 4.5 and the radius 5, so column 0 lies at -0.9; without the half it would
    // lie at -1 and be left out.
    const float rx = cx - bbox_left + 0.5f, ry = cy - bbox_top + 0.5f;
    if (maskKind == kMaskKindEllipse || maskKind == kMaskKindDiamond) {
        for (int32_t dy = 0; dy < rows; ++dy) {
            const float ny = (static_cast<float>(top + dy) - cy) / ry;
            for (int32_t dx = 0; dx < columns; ++dx) {
                const float nx = (static_cast<float>(left + dx) - cx) / rx;
                const bool inside = maskKind == kMaskKindEllipse ? nx * nx + ny * ny < 1.0f
                                                                 : std::fabs(nx) + std::fabs(ny) < 1.0f;
                // Column 10 is bit 0x20 of the row's second byte: 10 >> 3 is 1, and 0x80 >> 2 is
                // 0x20.
                if (inside)
                    mask[static_cast<size_t>(dy) * rowBytes + (dx >> 3)] |=
                        static_cast<uint8_t>(0x80u >> (dx & 7));
            }
        }
    } else if (maskKind == kMaskKindPrecise && frame != nullptr) {
        const int32_t w = frame->GetWidth(), h = frame->GetHeight();
        const uint32_t* pixels = frame->GetPixelData().pixels;
        for (int32_t dy = 0; dy < rows; ++dy) {
            const int32_t y = top + dy;
            // A manual box can reach beyond the image. Rows and columns without a source pixel
            // stay clear, and the test keeps the read inside the bitmap.
            if (y < 0 || y >= h) continue;
            uint8_t* out = mask + static_cast<size_t>(dy) * rowBytes;
            const uint32_t* row = pixels + static_cast<size_t>(y) * w;
            for (int32_t dx = 0; dx < columns; ++dx) {
                const int32_t x = left + dx;
                if (x >= 0 && x < w && (row[x] & kAlphaMask) > tolerance)
                    out[dx >> 3] |= static_cast<uint8_t>(0x80u >> (dx & 7));
            }
        }
    }
    // The earlier mask is merged in last, so the result covers both shapes; with null the mask
    // holds this frame's shape alone.
    if (previous != nullptr)
        for (size_t i = 0; i < static_cast<size_t>(rowBytes) * rows; ++i)
            mask[i] |= previous[i];
}

namespace {

// Allocates `count` zero-filled masks of `bytes` each into the sprite.
void AllocateMasks(CSprite& sprite, int32_t count, int32_t bytes) {
    // Overwrites the sprite's mask fields without freeing them, so FreeMasks must have run; both
    // callers do that first.
    sprite.generated_masks = static_cast<SpriteMaskBlock*>(
        MEMORY_ALLOC_ZERO(static_cast<uint64_t>(count) * sizeof(SpriteMaskBlock)));
    sprite.generated_mask_count = count;
    for (int32_t i = 0; i < count; ++i)
        sprite.generated_masks[i] =
            SpriteMaskBlock{bytes, static_cast<uint8_t*>(MEMORY_ALLOC_ZERO(static_cast<uint64_t>(bytes)))};
    sprite.owns_generated_masks = true;
}

int32_t MaskBytes(const CSprite& sprite) {
    return std::max(1, sprite.MaskRowBytes() * sprite.MaskRows());
}

} // namespace

void CSprite::BuildPreciseMasks() {
    // Runs before the conditions are tested, so a sprite that no longer qualifies does not keep
    // masks built for an earlier box.
    FreeMasks();
    if (collision_kind != kSpriteCollisionPrecise || !transparent || num_subimages <= 0 ||
        type != kSpriteKindBitmap || bitmap_count <= 0 || (entries != nullptr && !owns_entries))
        return;
    if (MaskRowBytes() <= 0 || MaskRows() <= 0) return;
    AllocateMasks(*this, num_subimages, MaskBytes(*this));
    // A frame without a kept bitmap gets a mask with no bits set. Tolerance 0 makes every pixel
    // that is not fully transparent solid.
    for (int32_t i = 0; i < num_subimages; ++i)
        BuildShapeMask(nullptr, generated_masks[i].bits, i < bitmap_count ? frame_bitmaps[i] : nullptr,
                       bbox_mode, kMaskKindPrecise, 0);
}

// Settles the box first and builds the masks from it afterwards, as mask size and shape both
// follow the box. Only bitmap sprites are handled; other kinds return unchanged.
void CSprite::CreateCollisionMask(bool separate, int32_t boxMode, const BitmapBounds& box, int32_t maskKind,
                                  uint32_t tolerance) {
    if (type != kSpriteKindBitmap) return;
    FreeMasks();
    if (entries != nullptr && !owns_entries) return;
    const bool rectangle = maskKind == kMaskKindRectangle;
    // A rectangle with a given or full-image box needs no pixels, so no frames are read back for
    // it. Kept bitmaps are merely borrowed and are taken in any case.
    const FrameBitmaps bitmaps(*this, bitmap_count > 0 || boxMode == kBBoxModeAutomatic || !rectangle);
    bbox_mode = boxMode;
    if (boxMode == kBBoxModeFullImage) {
        bbox_left = bbox_top = 0.0f;
        bbox_right = static_cast<float>(width - 1);
        bbox_bottom = static_cast<float>(height - 1);
    } else if (boxMode == kBBoxModeManual) {
        BitmapBounds given = box;
        // Ellipses and diamonds keep the box as given because their centre and radii come from it.
        // Clamping a box of -10 to 9 to 0 to 9 would move the centre from -0.5 to 4.5 and halve
        // the shape.
        if (maskKind != kMaskKindEllipse && maskKind != kMaskKindDiamond) {
            given.left = std::clamp(given.left, 0.0f, static_cast<float>(width - 1));
            given.right = std::clamp(given.right, 0.0f, static_cast<float>(width - 1));
            given.top = std::clamp(given.top, 0.0f, static_cast<float>(height - 1));
            given.bottom = std::clamp(given.bottom, 0.0f, static_cast<float>(height - 1));
        }
        bbox_left = given.left;
        bbox_top = given.top;
        bbox_right = given.right;
        bbox_bottom = given.bottom;
    } else {
        BitmapBounds all{0.0f, 0.0f, 0.0f, 0.0f};
        // The first frame with pixels must replace the zero box instead of joining it, or left and
        // top would be held at 0. If no frame has any, the box stays the single pixel at 0, 0.
        bool any = false;
        for (int32_t i = 0; i < bitmaps.Count(); ++i) {
            BitmapBounds frame;
            if (bitmaps.At(i) == nullptr || !BoundsAbove(*bitmaps.At(i), tolerance, &frame)) continue;
            if (!any) {
                all = frame;
                any = true;
                continue;
            }
            all.left = std::min(all.left, frame.left);
            all.top = std::min(all.top, frame.top);
            all.right = std::max(all.right, frame.right);
            all.bottom = std::max(all.bottom, frame.bottom);
        }
        bbox_left = all.left;
        bbox_top = all.top;
        bbox_right = all.right;
        bbox_bottom = all.bottom;
        if (bitmap_count > 0 && owns_entries) {
            for (int32_t i = 0; i < entry_count && i < bitmap_count; ++i) {
                TexturePageEntry* entry = entries[i];
                if (entry == nullptr || frame_bitmaps[i] == nullptr) continue;
                BitmapBounds opaque;
                // Uses tolerance 0 and not the caller's: the entry decides what is drawn, so faint
                // pixels that do not collide must still be inside it.
                if (!BoundsAbove(*frame_bitmaps[i], 0, &opaque)) {
                    entry->xOffset = entry->yOffset = 0;
                    entry->cropWidth = entry->cropHeight = 1;
                    continue;
                }
                const auto l = static_cast<int16_t>(opaque.left), t = static_cast<int16_t>(opaque.top);
                // Both edges are inclusive, hence the 1: columns 3 to 10 are 8 pixels wide.
                const auto w = static_cast<int16_t>(opaque.right - opaque.left + 1.0f);
                const auto h = static_cast<int16_t>(opaque.bottom - opaque.top + 1.0f);
                entry->xOffset = l;
                entry->yOffset = t;
                entry->cropWidth = entry->width = w;
                entry->cropHeight = entry->height = h;
                entry->x = static_cast<int16_t>(entry->x + l);
                entry->y = static_cast<int16_t>(entry->y + t);
            }
        }
    }
    // A rectangle is described by the box alone, so it ends here with no masks allocated.
    if (rectangle || num_subimages <= 0 || MaskRowBytes() <= 0 || MaskRows() <= 0) return;
    AllocateMasks(*this, num_subimages, MaskBytes(*this));
    for (int32_t i = 0; i < num_subimages; ++i) {
        const uint8_t* previous = !separate && i > 0 ? generated_masks[0].bits : nullptr;
        BuildShapeMask(previous, generated_masks[i].bits, bitmaps.At(i), boxMode, maskKind, tolerance);
    }
}

// Rebuilds the sprite as a single frame. The source bitmap is read only after Clear() has run, so
// it must still be valid then.
void CSprite::ReplaceWithBitmap(const IBitmap* bitmap, int32_t collisionKind, bool isTransparent,
                                bool isSmooth, bool isPreload, int32_t xorigin, int32_t yorigin,
                                bool keepColours) {
    // Clear() would lose these, and the sprite must go on matching its slot in the table.
    const char* keptName = name;
    const int32_t keptIndex = index;
    Clear();
    name = keptName;
    index = keptIndex;
    auto* frame = new CBitmap32(bitmap, isTransparent, isSmooth, keepColours);
    frame_bitmaps = static_cast<CBitmap32**>(MEMORY_ALLOC(sizeof(CBitmap32*)));
    frame_bitmaps[0] = frame;
    bitmap_count = 1;
    num_subimages = 1;
    width = frame->GetWidth();
    height = frame->GetHeight();
    bbox_mode = kBBoxModeAutomatic;
    collision_kind = collisionKind;
    transparent = isTransparent;
    smooth = isSmooth;
    preload = isPreload;
    xoffset = xorigin;
    yoffset = yorigin;
    CreateFrameTextures(false);
    CreateFrameEntries();
    // The box needs the size, mode, transparency and frame bitmap set above, and the precise masks
    // need the box, so these calls must stay in this order.
    ComputeBoundingBox();
    BuildPreciseMasks();
}

// The rectangle is taken as upright: corner 0 gives left and top, corner 1 right and corner 2
// bottom. Whole-number points where it overlaps the ellipse's box are tried one by one, and the
// first on or inside the ellipse answers true. With no overlap the loops do not run and the result
// is false.
bool TestEllipseInRect(const RectCorners& rect, float x1, float y1, float x2, float y2) {
    const float left = rect.x[0], top = rect.y[0], right = rect.x[1], bottom = rect.y[2];
    const float cx = (x1 + x2) / 2.0f, cy = (y1 + y2) / 2.0f;
    const float rx = (x2 - x1) / 2.0f, ry = (y2 - y1) / 2.0f;
    const auto x0 = static_cast<int32_t>(Floor32768(std::max(x1, left)) + 0.5f);
    const auto xEnd = static_cast<int32_t>(Ceil32768(std::min(x2, right)));
    const auto y0 = static_cast<int32_t>(Floor32768(std::max(y1, top)) + 0.5f);
    const auto yEnd = static_cast<int32_t>(Ceil32768(std::min(y2, bottom)));
    for (int32_t y = y0; y <= yEnd; ++y) {
        const float ny = (static_cast<float>(y) - cy) / ry;
        for (int32_t x = x0; x <= xEnd; ++x) {
            const float nx = (static_cast<float>(x) - cx) / rx;
            if (nx * nx + ny * ny <= 1.0f) return true;
        }
    }
    return false;
}

bool TestLineInRect(const RectCorners& rect, float x1, float y1, float x2, float y2) {
    const float left = rect.x[0], top = rect.y[0], right = rect.x[1], bottom = rect.y[2];
    // A line of no length is tested as a point, with right and bottom excluded, so a point on the
    // edge shared by two neighbouring tiles belongs to just one. It also keeps equal end points
    // away from the divisions below.
    if (x1 == x2 && y1 == y2) return left <= x1 && x1 < right && top <= y2 && y2 < bottom;
    // Walking along the longer axis keeps the other coordinate's change to at most 1 a step. The
    // divisor cannot be zero, because the two end points differ and this difference is the larger
    // one.
    if (std::fabs(x2 - x1) >= std::fabs(y2 - y1)) {
        const auto s0 = static_cast<int32_t>(std::max(left, x1));
        const auto s1 = static_cast<int32_t>(std::min(right, x2));
        const float slope = (y2 - y1) / (x2 - x1);
        // Brings y to the first column tested. For a line from (0, 0) to (10, 5) and a left edge
        // of 4, s0 is 4, the slope 0.5 and y starts at 2.
        float y = y1 + (static_cast<float>(s0) - x1) * slope;
        const bool columnInside = left <= static_cast<float>(s0) && static_cast<float>(s0) <= right;
        for (int32_t x = s0; x <= s1; ++x, y += slope)
            if (columnInside && top <= y && y <= bottom) return true;
        return false;
    }
    // Swapping both ends keeps the same line but makes it run downwards, as the loop counts y
    // upwards.
    if (y1 > y2) {
        std::swap(x1, x2);
        std::swap(y1, y2);
    }
    const auto s0 = static_cast<int32_t>(std::max(top, y1));
    const auto s1 = static_cast<int32_t>(std::min(bottom, y2));
    // Here the y difference is strictly the larger, so it is not zero. A line from (2, 8) to (4,
    // 0) is swapped to start at (4, 0), giving a step of -0.25; with the top edge at 4, x starts
    // at 3.
    const float step = (x2 - x1) / (y2 - y1);
    float x = x1 + (static_cast<float>(s0) - y1) * step;
    const bool rowInside = top <= static_cast<float>(s0) && static_cast<float>(s0) <= bottom;
    for (int32_t y = s0; y <= s1; ++y, x += step)
        if (left <= x && x <= right && rowInside) return true;
    return false;
}
