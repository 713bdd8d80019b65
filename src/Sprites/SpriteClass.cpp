// The sprite record's life (construction, Clear, deletion), its frame and
// mask accessors, the scaled bounding box with nine-slice remapping, and the
// textures and page entries a sprite made at run time creates for itself.
//
// Invariant: entries has entry_count slots (num_subimages when the frames
// come from page entries); the entries are the sprite's own exactly when
// owns_entries is set, and then owned_entry_count of them were allocated.
#include "Sprites/SpriteClass.h"

#include "Core/GC.h"
#include "Graphics/Bitmap.h"
#include "Graphics/TextureServices.h"
#include "Sprites/Sequences.h"
#include "Sprites/SpriteData.h"
#include "Sprites/SpriteGCProxy.h"

#include <algorithm>
#include <cmath>
#include <utility>

// The inner fmod keeps the sign of value, so adding range lifts a negative remainder above zero,
// and the outer fmod brings a positive one back under range. With range 360, -30 becomes 330 and
// stays there, while 370 becomes 10, then 370, then 10 again.
float WrapToRange(float value, float range) {
    if (range <= 0.0f || (value >= 0.0f && value < range)) return value;
    return std::fmod(std::fmod(value, range) + range, range);
}

// The % operator takes the sign of the frame, so a negative remainder needs count added once: with
// 4 frames, -1 gives 3 and 5 gives 1. A count of 0 would divide by zero, so callers test their
// count first.
int32_t WrapFrame(int32_t frame, int32_t count) {
    const int32_t wrapped = frame % count;
    return wrapped < 0 ? wrapped + count : wrapped;
}

// The member initialisers have already nulled the pointers and zeroed the counts, so Clear finds
// nothing to free here and only sets the defaults.
CSprite::CSprite() {
    Clear();
}

CSprite::~CSprite() {
    Clear();
}

// The pointer array belongs to the sprite and is freed in either case, but the entries in it are
// freed only when owned, since shared ones still serve other sprites. owned_entry_count keeps its
// old value, which has no effect while owns_entries is false.
void CSprite::FreeOwnedEntries() {
    if (owns_entries && entries != nullptr)
        for (int32_t i = 0; i < owned_entry_count && i < entry_count; ++i)
            MEMORY_FREE(entries[i]);
    if (entries != nullptr) MEMORY_FREE(entries);
    entries = nullptr;
    entry_count = 0;
    owns_entries = false;
}

// Slots may be null where a frame has no picture; delete accepts that.
void CSprite::FreeFrameBitmaps() {
    for (int32_t i = 0; i < bitmap_count; ++i)
        delete frame_bitmaps[i];
    if (frame_bitmaps != nullptr) MEMORY_FREE(frame_bitmaps);
    frame_bitmaps = nullptr;
    bitmap_count = 0;
}

// Every pointer freed here is nulled and every count zeroed, so a second call, such as the
// destructor's after an explicit Clear, frees nothing twice.
void CSprite::Clear() {
    ISpriteDataServices& data = GetSpriteDataServices();
    FreeVectorData();
    if (skeleton != nullptr) data.DeleteSkeleton(skeleton);
    skeleton = nullptr;
    FreeOwnedEntries();
    FreeFrameBitmaps();
    delete sequence;
    sequence = nullptr;
    ReleaseSpriteProxy(proxy);
    proxy = nullptr;
    // The collector frees the settings once nothing holds them.
    nine_slice = nullptr;
    // The texture handles must go back while frame_textures and texture_count are still intact;
    // after the array is freed the ids are lost.
    ReleaseFrameTextures();
    if (frame_textures != nullptr) MEMORY_FREE(frame_textures);
    frame_textures = nullptr;
    texture_count = 0;
    num_subimages = 0;
    bbox_left = bbox_top = bbox_right = bbox_bottom = 0.0f;
    width = height = 1;
    xoffset = yoffset = 0;
    transparent = true;
    smooth = false;
    preload = true;
    bbox_mode = kBBoxModeAutomatic;
    collision_kind = kSpriteCollisionPrecise;
    FreeMasks();
    name = nullptr;
    index = 0;
    type = kSpriteKindBitmap;
}

const TexturePageEntry* CSprite::GetFrameEntry(int32_t frame, int32_t* texture) const {
    *texture = -1;
    // This test also protects WrapFrame, which divides by the frame count.
    if (type == kSpriteKindVector || type == kSpriteKindSvg || num_subimages <= 0) return nullptr;
    const int32_t wrapped = WrapFrame(frame, num_subimages);
    // Once a sprite has an entries array its own textures are not consulted: a missing slot or a
    // null entry gives null with *texture still -1.
    if (entries != nullptr) return wrapped < entry_count ? entries[wrapped] : nullptr;
    if (wrapped < texture_count) *texture = frame_textures[wrapped];
    return nullptr;
}

namespace {

// One mask's size in bytes per row and rows; both are 0 together when the box can have no mask.
struct MaskShape {
    int32_t rowBytes;
    int32_t rows;
};

// This is 2 to the power 31, which a float holds exactly. INT32_MAX would round up to it, so the
// upper limits are tested with < against this value.
constexpr float kIntRange = 2147483648.0f;

// Pixels of a box side, truncated; 0 unless at least 1, with both ends and
// the count within int32 (so the mask code may take them as int32).
int64_t BoxSpan(float low, float high) {
    // Box edges are inclusive, hence the one added: edges 0 and 31 span 32 pixels. A NaN edge
    // fails the comparisons below and so yields 0.
    const float span = high - low + 1.0f;
    const bool inRange = low >= -kIntRange && high < kIntRange && span >= 1.0f && span < kIntRange;
    return inRange ? static_cast<int64_t>(span) : 0;
}

// A box from 0 to 9 across and 0 to 4 down gives (10 + 7) / 8 = 2 bytes a row and 5 rows, 10 bytes
// in all. The product is taken in 64 bits, so it cannot overflow before it is compared with
// INT32_MAX.
MaskShape MaskShapeOf(const CSprite& sprite) {
    const int64_t rowBytes = (BoxSpan(sprite.bbox_left, sprite.bbox_right) + 7) / 8;
    const int64_t rows = BoxSpan(sprite.bbox_top, sprite.bbox_bottom);
    if (rowBytes == 0 || rows == 0 || rowBytes * rows > INT32_MAX) return MaskShape{0, 0};
    return MaskShape{static_cast<int32_t>(rowBytes), static_cast<int32_t>(rows)};
}

} // namespace

int32_t CSprite::MaskRowBytes() const {
    return MaskShapeOf(*this).rowBytes;
}

int32_t CSprite::MaskRows() const {
    return MaskShapeOf(*this).rows;
}

MaskPixels CSprite::MaskPixelsHeld() const {
    const MaskShape shape = MaskShapeOf(*this);
    if (shape.rowBytes == 0) return MaskPixels{0, 0};
    // A box with a mask has both sides in the int range.
    const int64_t whole =
        int64_t{static_cast<int32_t>(bbox_right)} - int64_t{static_cast<int32_t>(bbox_left)} + 1;
    // Fractional edges can touch one more column than the row has bits for. Edges 0.5 and 8.2
    // touch columns 0 to 8, nine of them, but the span 8.7 truncates to 8, one byte a row, so
    // columns is cut to 8.
    const int64_t columns = std::min({whole, int64_t{shape.rowBytes} * 8, int64_t{INT32_MAX}});
    return MaskPixels{static_cast<int32_t>(columns), shape.rows};
}

// Masks built at run time take precedence over those of the game data. The returned pointer is
// borrowed and dies with the mask it points into.
const uint8_t* CSprite::GetMaskForFrame(int32_t frame) const {
    if (generated_mask_count > 0 && generated_masks != nullptr) {
        if (!separate_masks) return generated_masks[0].bits;
        return generated_masks[WrapFrame(frame, generated_mask_count)].bits;
    }
    if (data_masks == nullptr) return nullptr;
    if (!separate_masks || data_mask_count <= 0) return data_masks;
    // The offset comes from the current box, so data masks can be indexed only while the box is
    // the one they were made for. With 2 bytes by 5 rows, frame 3 starts at byte 30.
    const int64_t maskBytes = int64_t{MaskRows()} * MaskRowBytes();
    return data_masks + WrapFrame(frame, data_mask_count) * maskBytes;
}

namespace {

// One axis of the nine-slice mapping: a coordinate of the unscaled frame of
// size `size` with guides `low` and `high`, drawn `scaled` wide.
struct SliceAxis {
    float low;
    float high;
    float size;
    float lowPart;
    float middle;

    // The drawn width is shared out with the low part first. Guides 10 and 10 drawn 100 wide leave
    // a middle of 80; drawn 15 wide the middle is 0, and drawn 8 wide the low part itself shrinks
    // to 8.
    SliceAxis(int32_t lowGuide, int32_t highGuide, int32_t frameSize, float scaled)
        : low(static_cast<float>(lowGuide)), high(static_cast<float>(highGuide)),
          size(static_cast<float>(frameSize)) {
        if (low > scaled) {
            lowPart = scaled;
            middle = 0.0f;
        } else if (low + high > scaled) {
            lowPart = low;
            middle = 0.0f;
        } else {
            lowPart = low;
            middle = scaled - (low + high);
        }
    }
    // With size 50, guides 10 and 10 and a drawn width of 100, 25 lies in the middle and maps to
    // 15 / 30 * 80 + 10 = 50, and 45 lies past the far guide and maps to 95. The division is
    // reached only when v lies strictly between the guides, so its divisor is positive. Results
    // can exceed the drawn width when the middle is 0; the caller clamps them.
    float Map(float v) const {
        if (v <= low) return v;
        if (v >= size - high) return v - (size - high) + middle + lowPart;
        return (v - low) / (size - high - low) * middle + lowPart;
    }
};

} // namespace

// The box is worked out with absolute scales first and mirrored afterwards, so the nine-slice
// mapping never meets a negative width.
void CSprite::GetScaledBoundingBox(BitmapBounds* out, float xscale, float yscale, bool integerBoxes) const {
    const float e = integerBoxes ? 1.0f : 0.0f;
    const float sx = std::fabs(xscale), sy = std::fabs(yscale);
    const float l = bbox_left, t = bbox_top, r = bbox_right + 1.0f, b = bbox_bottom + 1.0f;
    const float ox = static_cast<float>(xoffset), oy = static_cast<float>(yoffset);
    BitmapBounds box;
    if (!HasEnabledNineSlice()) {
        box = BitmapBounds{(l - ox) * sx, (t - oy) * sy, (r - ox) * sx, (b - oy) * sy};
    } else {
        const float w = static_cast<float>(width), h = static_cast<float>(height);
        const float sw = w * sx, sh = h * sy;
        if (l == 0.0f && t == 0.0f && std::trunc(r) == std::trunc(w - 1.0f + e) &&
            std::trunc(b) == std::trunc(h - 1.0f + e)) {
            box = BitmapBounds{0.0f, 0.0f, r * sx, b * sy};
        } else {
            const SliceAxis across(nine_slice->left, nine_slice->right, width, sw);
            const SliceAxis down(nine_slice->top, nine_slice->bottom, height, sh);
            box = BitmapBounds{std::min(across.Map(l), sw), std::min(down.Map(t), sh),
                               std::min(across.Map(r), sw), std::min(down.Map(b), sh)};
        }
        // The guides are measured from the frame's corner, so the scaled origin comes off only
        // after the mapping.
        box.left -= ox * sx;
        box.right -= ox * sx;
        box.top -= oy * sy;
        box.bottom -= oy * sy;
    }
    if (xscale < 0.0f) {
        box.left = -box.left;
        box.right = -box.right;
    }
    if (yscale < 0.0f) {
        box.top = -box.top;
        box.bottom = -box.bottom;
    }
    if (box.left > box.right) std::swap(box.left, box.right);
    if (box.top > box.bottom) std::swap(box.top, box.bottom);
    // This must follow the sort, so that the one comes off the true far edge. Without nine-slice,
    // a box from 0 to 9 with origin 0 and xscale -2 spans 0 to 20, is mirrored to -20 to 0, and
    // ends as -20 to -1.
    box.right -= e;
    box.bottom -= e;
    *out = box;
}

void CSprite::GetFrameContentRect(BitmapBounds* out, int32_t frame) const {
    *out = BitmapBounds{0.0f, 0.0f, 0.0f, 0.0f};
    // Frames are not wrapped here, unlike in GetFrameEntry: an index outside the range leaves the
    // zero rectangle.
    if (frame < 0 || frame >= num_subimages) return;
    if (type == kSpriteKindVector || type == kSpriteKindSvg) {
        GetVectorBounds(out, type == kSpriteKindVector ? frame : 0);
        return;
    }
    if (entries != nullptr) {
        const TexturePageEntry* entry = frame < entry_count ? entries[frame] : nullptr;
        if (entry == nullptr) return;
        *out = BitmapBounds{static_cast<float>(entry->xOffset), static_cast<float>(entry->yOffset),
                            static_cast<float>(entry->xOffset + entry->width),
                            static_cast<float>(entry->yOffset + entry->height)};
        return;
    }
    if (frame < bitmap_count && frame_bitmaps[frame] != nullptr) frame_bitmaps[frame]->GetOpaqueBounds(out);
}

void CSprite::SetBoundingBoxMode(int32_t mode) {
    if (mode < kBBoxModeAutomatic || mode > kBBoxModeManual || mode == bbox_mode) return;
    bbox_mode = mode;
    ComputeBoundingBox();
}

void CSprite::SetBoundingBox(float left, float top, float right, float bottom) {
    if (bbox_mode != kBBoxModeManual) return;
    // The comparison has to come before the assignments. Masks cover just the box, so a moved edge
    // makes the built ones unfit, while an unchanged box saves the rebuild.
    const bool changed = left != bbox_left || top != bbox_top || right != bbox_right || bottom != bbox_bottom;
    bbox_left = left;
    bbox_top = top;
    bbox_right = right;
    bbox_bottom = bottom;
    if (changed) BuildPreciseMasks();
}

void CSprite::SetNineSlice(CNineSliceData* settings) {
    nine_slice = settings;
    if (settings != nullptr) {
        // The proxy must exist before the barrier, which tells the collector that the proxy now
        // refers to these settings.
        if (proxy == nullptr) proxy = new Sprite_GCProxy(this);
        GCWriteBarrier(proxy, settings);
    } else if (proxy != nullptr) {
        ReleaseSpriteProxy(proxy);
        proxy = nullptr;
    }
}

void CSprite::ReleaseFrameTextures() {
    for (int32_t i = 0; i < texture_count; ++i) {
        if (frame_textures[i] < 0) continue;
        GetTextureServices().ReleaseTextureHandle(frame_textures[i]);
        // Marking the slot -1 keeps a later call from releasing the same handle again; the array
        // and its count stay.
        frame_textures[i] = -1;
    }
}

// Blocks the sprite does not own are only forgotten, not freed. data_masks is left alone.
void CSprite::FreeMasks() {
    if (owns_generated_masks) {
        for (int32_t i = 0; i < generated_mask_count; ++i)
            if (generated_masks[i].bits != nullptr) MEMORY_FREE(generated_masks[i].bits);
        if (generated_masks != nullptr) MEMORY_FREE(generated_masks);
    }
    generated_masks = nullptr;
    generated_mask_count = 0;
    owns_generated_masks = false;
}

void CSprite::CreateFrameTextures(bool /*fromRawPixels*/) {
    ReleaseFrameTextures();
    // Frames that come from shared page entries need no textures of their own.
    if (entries != nullptr && !owns_entries) return;
    if (frame_textures != nullptr) MEMORY_FREE(frame_textures);
    frame_textures = nullptr;
    texture_count = 0;
    if (num_subimages <= 0) return;
    frame_textures =
        static_cast<int32_t*>(MEMORY_ALLOC(static_cast<uint64_t>(num_subimages) * sizeof(int32_t)));
    texture_count = num_subimages;
    ITextureServices& textures = GetTextureServices();
    for (int32_t i = 0; i < num_subimages; ++i) {
        const CBitmap32* bitmap = i < bitmap_count ? frame_bitmaps[i] : nullptr;
        frame_textures[i] = bitmap != nullptr ? textures.CreateTextureFromBitmap(bitmap) : -1;
        if (preload && frame_textures[i] >= 0) textures.PreloadTexture(frame_textures[i]);
    }
}

// Run this after CreateFrameTextures, because each entry copies the id of its frame's texture. The
// entries are zero-filled, so offsets and page position are 0 and the picture fills its whole
// texture.
void CSprite::CreateFrameEntries() {
    if (entries != nullptr && !owns_entries) return;
    FreeOwnedEntries();
    if (bitmap_count <= 0) return;
    entries = static_cast<TexturePageEntry**>(
        MEMORY_ALLOC_ZERO(static_cast<uint64_t>(bitmap_count) * sizeof(TexturePageEntry*)));
    entry_count = bitmap_count;
    for (int32_t i = 0; i < bitmap_count; ++i) {
        auto* entry = static_cast<TexturePageEntry*>(MEMORY_ALLOC_ZERO(sizeof(TexturePageEntry)));
        const CBitmap32* bitmap = frame_bitmaps[i];
        const int16_t w = bitmap != nullptr ? static_cast<int16_t>(bitmap->GetWidth()) : 0;
        const int16_t h = bitmap != nullptr ? static_cast<int16_t>(bitmap->GetHeight()) : 0;
        entry->width = entry->cropWidth = entry->originalWidth = w;
        entry->height = entry->cropHeight = entry->originalHeight = h;
        entry->texture = static_cast<int16_t>(i < texture_count ? frame_textures[i] : -1);
        entries[i] = entry;
    }
    owns_entries = true;
    owned_entry_count = bitmap_count;
}
