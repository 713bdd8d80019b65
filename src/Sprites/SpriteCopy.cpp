// Copying, merging and frame read-back for sprites (SpriteCopy.h).
//
// What must hold after every operation here: a sprite's entries array has
// entry_count slots, every entry in it is the sprite's own exactly when
// owns_entries is set (then owned_entry_count covers the array), and a
// sprite that keeps pictures keeps at most one per frame. Every size read
// from a page entry or a surface is checked before anything is allocated;
// an operation that cannot read a frame leaves that frame empty (a null
// picture, texture -1) rather than failing part-way with broken tables.
#include "Sprites/SpriteCopy.h"

#include "Core/Error.h"
#include "Graphics/Bitmap.h"
#include "Graphics/GraphicsPixelTransfer.h"
#include "Graphics/GraphicsTextureSlots.h"
#include "Graphics/Surfaces.h"
#include "Graphics/TextureServices.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Sprites/NineSlice.h"
#include "Sprites/SpriteClass.h"
#include "Sprites/SpriteEditingNull.h"
#include "Sprites/SpriteMain.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// A sprite without an entries array shares nothing, so this is false for it.
bool SharesEntries(const CSprite& sprite) {
    return sprite.entries != nullptr && !sprite.owns_entries;
}

// A float turned into a page entry field: truncated, kept in 16 bits.
int16_t EntryField(float value) {
    // Converting NaN or an out-of-range float to an integer is undefined, so both are handled
    // before the cast: 40000 becomes 32767, and -1.9 becomes -1.
    if (std::isnan(value)) return 0;
    if (value <= -32768.0f) return INT16_MIN;
    if (value >= 32767.0f) return INT16_MAX;
    return static_cast<int16_t>(value);
}

// The texture's device record to read back, loaded at once when not
// resident; null when it has no device texture of its own.
DeviceTexture* ReadableTexture(int32_t texture) {
    const TextureRecord* record = GetTextureForDraw(texture, false, true, true, false);
    if (record == nullptr || record->borrowed != 0) return nullptr;
    return record->deviceTexture;
}

// A new texture with the whole content of the texture, same size and
// format; -1 when it cannot be read or made.
int32_t CopyWholeTexture(int32_t texture) {
    // Reads the device texture into memory and creates another from those pixels. Each failure
    // gives -1, which callers can store directly as "no texture".
    DeviceTexture* device = texture >= 0 ? ReadableTexture(texture) : nullptr;
    if (device == nullptr || device->width <= 0 || device->height <= 0) return -1;
    const uint32_t pixelBytes = SurfaceFormatPixelSize(device->format);
    const uint64_t size =
        uint64_t{static_cast<uint32_t>(device->width)} * static_cast<uint32_t>(device->height) * pixelBytes;
    // The size is computed in 64 bits and must fit the 32-bit size that CreateTexture is given;
    // 256 x 128 at 4 bytes a pixel is 131072. Formats whose two pixel-size lookups disagree, or
    // give 0, are refused, as the byte count would then not describe the block read.
    if (pixelBytes == 0 || pixelBytes != static_cast<uint32_t>(TextureBytesPerPixel(device->format)) ||
        size > UINT32_MAX)
        return -1;
    void* pixels = ReadTexturePixels(device, 0, 0, device->width, device->height);
    if (pixels == nullptr) return -1;
    const int32_t copy = CreateTexture(device->width, device->height, pixels, static_cast<uint32_t>(size),
                                       device->format, false);
    // The block read back belongs to this function and is freed whether or not the new texture was
    // made.
    MEMORY_FREE(pixels);
    return copy;
}

// Leaves the sprite with no entries and no ownership. It walks the whole entry_count and skips
// null slots, which lets a caller move entries out first by nulling their slots.
void FreeEntryArray(CSprite& sprite) {
    if (sprite.owns_entries)
        for (int32_t i = 0; i < sprite.entry_count; ++i)
            if (sprite.entries[i] != nullptr) MEMORY_FREE(sprite.entries[i]);
    if (sprite.entries != nullptr) MEMORY_FREE(sprite.entries);
    sprite.entries = nullptr;
    sprite.entry_count = 0;
    sprite.owned_entry_count = 0;
    sprite.owns_entries = false;
}

// Appends the source's frames to the destination's first keptFrames frames
// as textures and entries of the destination's own: every texture of the
// source is read back and made again, and every entry of the source is
// copied with its sizes and offsets scaled by (sx, sy) and its texture
// replaced by the copy of the texture it named. An entry whose texture is
// not among the source's prints the routine's message and gets texture -1.
void AppendFramesByTexture(CSprite& destination, const CSprite& source, int32_t keptFrames, float sx,
                           float sy, const char* routine) {
    const int32_t added = source.num_subimages;
    const int64_t frames = int64_t{keptFrames} + added;
    const int64_t textures = int64_t{destination.texture_count} + source.texture_count;
    // Both totals are formed in 64 bits and tested before anything is changed, so a refused call
    // leaves the destination untouched.
    if (added <= 0 || frames > INT32_MAX || textures > INT32_MAX) return;

    std::vector<int32_t> copies(static_cast<size_t>(source.texture_count));
    // copies runs parallel to source.frame_textures, and a texture that could not be copied keeps
    // its place as -1. The lookup further down relies on equal indexes.
    for (int32_t i = 0; i < source.texture_count; ++i)
        copies[i] = CopyWholeTexture(source.frame_textures[i]);
    if (!copies.empty()) {
        // Growing the list keeps the destination's existing ids in front, so the entries of its
        // kept frames still name live textures.
        destination.frame_textures = static_cast<int32_t*>(
            MEMORY_REALLOC(destination.frame_textures, static_cast<uint64_t>(textures) * sizeof(int32_t)));
        std::copy(copies.begin(), copies.end(), destination.frame_textures + destination.texture_count);
        destination.texture_count = static_cast<int32_t>(textures);
    }

    auto** entries = static_cast<TexturePageEntry**>(
        MEMORY_ALLOC_ZERO(static_cast<uint64_t>(frames) * sizeof(TexturePageEntry*)));
    // The kept frames' entries move over (the destination owns them).
    const int32_t kept = std::min(keptFrames, destination.entry_count);
    // Each moved slot is nulled so that FreeEntryArray, called next, frees the old array without
    // freeing entries that now live in the new one.
    for (int32_t i = 0; i < kept; ++i) {
        entries[i] = destination.entries[i];
        destination.entries[i] = nullptr;
    }
    FreeEntryArray(destination);
    // Only entries the source owns are copied: shared entries of the game
    // data name none of its own textures.
    const int32_t copied = source.owns_entries ? std::min(added, source.entry_count) : 0;
    for (int32_t j = 0; j < copied; ++j) {
        const TexturePageEntry* from = source.entries[j];
        if (from == nullptr) continue;
        auto* entry = static_cast<TexturePageEntry*>(MEMORY_ALLOC(sizeof(TexturePageEntry)));
        *entry = *from;
        // Only the crop size and the offsets take the scale: a crop of 32 with sx 2 becomes 64.
        // The page rectangle copied from the source stays, because the copied texture holds the
        // same pixels at the same places.
        entry->cropWidth = EntryField(from->cropWidth * sx);
        entry->cropHeight = EntryField(from->cropHeight * sy);
        entry->xOffset = EntryField(from->xOffset * sx);
        entry->yOffset = EntryField(from->yOffset * sy);
        int32_t texture = -1;
        // Entries name a texture by id, so the id is searched for in the source's list, and the
        // position found there picks the copy. Several entries may share one texture and then
        // share its copy too.
        const int32_t* at = std::find(source.frame_textures, source.frame_textures + source.texture_count,
                                      int32_t{from->texture});
        if (at != source.frame_textures + source.texture_count)
            texture = copies[static_cast<size_t>(at - source.frame_textures)];
        else
            OutputConsole->Output("%s Error duplicating TPE data for sprite %d\n", routine, source.index);
        entry->texture = static_cast<int16_t>(texture);
        // Source frame j lands after the kept frames: with 3 kept and 2 added, the new ones fill
        // slots 3 and 4. Slots without a source entry stay null from the zeroed allocation.
        entries[keptFrames + j] = entry;
    }
    destination.entries = entries;
    // The array, both counts and the ownership flag change together here, as FreeOwnedEntries
    // later depends on all of them to free every entry.
    destination.entry_count = static_cast<int32_t>(frames);
    destination.owned_entry_count = static_cast<int32_t>(frames);
    destination.owns_entries = true;
    destination.num_subimages = static_cast<int32_t>(frames);
}

// Grows the sprite's picture list to `count` slots (the new ones null).
bool GrowFrameBitmaps(CSprite& sprite, int64_t count) {
    // Shrinking is refused because the pictures past the new end would be lost without being
    // deleted. bitmap_count is left as it was; the caller raises it once the new slots are filled.
    if (count > INT32_MAX || count < sprite.bitmap_count) return false;
    if (count == sprite.bitmap_count) return true;
    auto* grown = static_cast<CBitmap32**>(
        MEMORY_REALLOC(sprite.frame_bitmaps, static_cast<uint64_t>(count) * sizeof(CBitmap32*)));
    std::fill(grown + sprite.bitmap_count, grown + count, nullptr);
    sprite.frame_bitmaps = grown;
    return true;
}

// The caller owns the copy. Null in gives null out, and a copy that came out invalid is deleted
// here and reported as null.
CBitmap32* CopyOfPicture(const CBitmap32* picture) {
    if (picture == nullptr) return nullptr;
    auto* copy = new CBitmap32(*picture);
    if (copy->IsValid()) return copy;
    delete copy;
    return nullptr;
}

// The picture stays the sprite's own. Any index outside the list, negative ones included, gives
// null.
const CBitmap32* KeptPicture(const CSprite& sprite, int32_t frame) {
    return frame >= 0 && frame < sprite.bitmap_count ? sprite.frame_bitmaps[frame] : nullptr;
}

// The copy gets a settings object of its own, so that later changes to one sprite's guides do not
// reach the other. SetNineSlice comes last and hands it to the collector through the destination's
// proxy.
void CopyNineSlice(CSprite& destination, const CNineSliceData& from) {
    auto* settings = new CNineSliceData();
    settings->left = from.left;
    settings->top = from.top;
    settings->right = from.right;
    settings->bottom = from.bottom;
    settings->enabled = from.enabled;
    std::copy(std::begin(from.tile_modes), std::end(from.tile_modes), settings->tile_modes);
    settings->dirty = true;
    destination.SetNineSlice(settings);
}

} // namespace

// ---------------------------------------------------------------------------
// Reading frames back.

CBitmap32* GenerateBitmapDataForFrame(const CSprite& sprite, int32_t frame) {
    // Rebuilds a frame from its texture page: reads the entry's rectangle, scales it to the crop
    // size, and places it at the entry's offset in a picture of the full frame size. The caller
    // owns the result; null means that the frame could not be read.
    if (sprite.type != kSpriteKindBitmap || frame < 0 || frame >= sprite.num_subimages) return nullptr;
    const TexturePageEntry* entry = frame < sprite.entry_count ? sprite.entries[frame] : nullptr;
    if (entry == nullptr) return nullptr;
    DeviceTexture* device = ReadableTexture(entry->texture);
    if (device == nullptr) return nullptr;
    // The pixels are handled below as one uint32_t each, so other formats cannot be read this way.
    if (device->format != kTextureFormatRGBA8) {
        RaiseRuntimeError("GenerateBitmapDataForFrame() - can't use texture with format %s, must be %s",
                          SurfaceFormatName(device->format), SurfaceFormatName(kTextureFormatRGBA8));
        return nullptr;
    }
    const int32_t w = entry->width, h = entry->height;
    const int32_t cropWidth = entry->cropWidth, cropHeight = entry->cropHeight;
    if (w <= 0 || h <= 0 || cropWidth <= 0 || cropHeight <= 0) return nullptr;
    // These are the scales from page pixels to frame pixels. A page width of 32 with a crop width
    // of 64 gives sx 2, so an original width of 50 gives a picture 100 wide, and an offset of 5
    // puts the content at column 10.
    const float sx = static_cast<float>(cropWidth) / static_cast<float>(w);
    const float sy = static_cast<float>(cropHeight) / static_cast<float>(h);
    // Entry fields are 16-bit, so the picture stays far below the bitmap
    // limit.
    const int32_t width = std::max(static_cast<int32_t>(entry->originalWidth * sx), cropWidth);
    const int32_t height = std::max(static_cast<int32_t>(entry->originalHeight * sy), cropHeight);
    const float xStart = entry->xOffset * sx, yStart = entry->yOffset * sy;
    const int32_t left = std::clamp(static_cast<int32_t>(xStart), 0, width - cropWidth);
    const int32_t top = std::clamp(static_cast<int32_t>(yStart), 0, height - cropHeight);

    // The region is owned here and must be freed on each way out from this point.
    auto* region = static_cast<const uint32_t*>(ReadTexturePixels(device, entry->x, entry->y, w, h));
    if (region == nullptr) return nullptr;
    auto* picture = new CBitmap32(width, height, 0);
    if (!picture->IsValid()) {
        MEMORY_FREE(const_cast<uint32_t*>(region));
        delete picture;
        return nullptr;
    }
    uint32_t* out = picture->GetPixelData().pixels;
    // The loops below write only the cropped area, so the margin around it has to be zeroed first.
    std::memset(out, 0, picture->GetPixelData().byteSize);
    if (cropWidth != w || cropHeight != h) {
        // Nearest samples of the region, from the fractional part of the
        // scaled offset, 1 / scale a pixel.
        const float xFrom = xStart - std::floor(xStart), yFrom = yStart - std::floor(yStart);
        for (int32_t dy = 0; dy < cropHeight; ++dy) {
            // Dividing by the scale walks the region more slowly or faster than the picture: with
            // sy 2 and no fractional start, rows 0 to 3 read region rows 0, 0, 1 and 1. The clamp
            // stops the start fraction or rounding from passing the last row.
            const int32_t row = std::clamp(static_cast<int32_t>(yFrom + dy / sy), 0, h - 1);
            uint32_t* to = out + static_cast<size_t>(top + dy) * width + left;
            for (int32_t dx = 0; dx < cropWidth; ++dx) {
                const int32_t column = std::clamp(static_cast<int32_t>(xFrom + dx / sx), 0, w - 1);
                to[dx] = region[static_cast<size_t>(row) * w + column];
            }
        }
    } else {
        // At equal size no sampling is needed and whole rows are copied, 4 bytes a pixel. The two
        // strides differ: the picture's is width, the region's is w.
        for (int32_t row = 0; row < h; ++row)
            std::memcpy(out + static_cast<size_t>(top + row) * width + left,
                        region + static_cast<size_t>(row) * w, static_cast<size_t>(w) * 4);
    }
    MEMORY_FREE(const_cast<uint32_t*>(region));
    return picture;
}

// Replaces the kept pictures with ones read from the texture pages. Dropping the old pictures
// first is fine for the reading, which uses only entries and textures. A sprite without frames
// succeeds with nothing done.
bool GenerateAllFrameBitmaps(CSprite& sprite) {
    if (sprite.type != kSpriteKindBitmap) return false;
    if (sprite.num_subimages <= 0) return true;
    for (int32_t i = 0; i < sprite.bitmap_count; ++i)
        delete sprite.frame_bitmaps[i];
    sprite.bitmap_count = 0;
    if (sprite.frame_bitmaps != nullptr) MEMORY_FREE(sprite.frame_bitmaps);
    sprite.frame_bitmaps = static_cast<CBitmap32**>(
        MEMORY_ALLOC_ZERO(static_cast<uint64_t>(sprite.num_subimages) * sizeof(CBitmap32*)));
    for (int32_t i = 0; i < sprite.num_subimages; ++i) {
        CBitmap32* picture = GenerateBitmapDataForFrame(sprite, i);
        if (picture == nullptr) return false;
        sprite.frame_bitmaps[i] = picture;
        // The count rises with each picture stored, so a failure half-way leaves a list whose
        // counted slots are all filled and can be freed as usual.
        sprite.bitmap_count = i + 1;
    }
    return true;
}

// Works from kept pictures only: a frame that exists just on a texture page gives null, as nothing
// is read back here. Negative frames are caught by KeptPicture.
TBitmap* GetFrameTBitmap(const CSprite& sprite, int32_t frame) {
    if (sprite.type != kSpriteKindBitmap || frame >= sprite.num_subimages) return nullptr;
    const CBitmap32* picture = KeptPicture(sprite, frame);
    return picture != nullptr ? picture->ToTBitmap() : nullptr;
}

// ---------------------------------------------------------------------------
// Copying and merging.

void AssignSpriteFrom(CSprite& destination, const CSprite& source) {
    // Makes the destination a copy of a bitmap sprite while it keeps its own name and slot index.
    // Copying onto itself must stop here, since Clear would wipe the source before it is read.
    if (source.type != kSpriteKindBitmap || &destination == &source) return;
    // Clear nulls the name and zeroes the index, so both are saved around it.
    const char* keptName = destination.name;
    const int32_t keptIndex = destination.index;
    destination.Clear();
    destination.name = keptName;
    destination.index = keptIndex;
    destination.width = source.width;
    destination.height = source.height;
    destination.bbox_left = source.bbox_left;
    destination.bbox_top = source.bbox_top;
    destination.bbox_right = source.bbox_right;
    destination.bbox_bottom = source.bbox_bottom;
    destination.transparent = source.transparent;
    destination.smooth = source.smooth;
    destination.preload = source.preload;
    destination.bbox_mode = source.bbox_mode;
    destination.collision_kind = source.collision_kind;
    destination.xoffset = source.xoffset;
    destination.yoffset = source.yoffset;
    destination.num_subimages = source.num_subimages;
    destination.cull_radius = source.cull_radius;
    // The masks of the game data that Clear keeps were made for the old box:
    // the copy takes the source's, which fit the box it copied.
    destination.data_masks = source.data_masks;
    // GetMaskForFrame uses the count and the separate flag to index data_masks, so the three have
    // to travel together.
    destination.data_mask_count = source.data_mask_count;
    destination.separate_masks = source.separate_masks;

    // With owned entries and no pictures, the frames exist only in the source's own textures.
    // Those are copied texture by texture, because sharing them would leave two sprites releasing
    // the same handles.
    if (source.owns_entries && source.bitmap_count <= 0) {
        AppendFramesByTexture(destination, source, 0, 1.0f, 1.0f, "CSprite::Assign()");
    } else {
        if (SharesEntries(source) && source.entry_count > 0) {
            // The game data's entries are shared; the array is the copy's own.
            const auto bytes = static_cast<uint64_t>(source.entry_count) * sizeof(TexturePageEntry*);
            destination.entries = static_cast<TexturePageEntry**>(MEMORY_ALLOC(bytes));
            // Only the pointers are copied. With owns_entries false, the copy later frees its
            // array and leaves the game data's entries alone.
            std::memcpy(destination.entries, source.entries, bytes);
            destination.entry_count = source.entry_count;
            destination.owns_entries = false;
        }
        if (source.bitmap_count > 0 && GrowFrameBitmaps(destination, source.bitmap_count)) {
            for (int32_t i = 0; i < source.bitmap_count; ++i) {
                destination.frame_bitmaps[i] = CopyOfPicture(source.frame_bitmaps[i]);
                // A picture that fails to copy leaves a null slot but is still counted, so slot
                // numbers keep matching frame numbers.
                destination.bitmap_count = i + 1;
            }
        }
        // Textures come before entries, since CreateFrameEntries copies their ids. When the
        // entries are shared this call makes no textures.
        destination.CreateFrameTextures(false);
        if (source.entries == nullptr || source.owns_entries) destination.CreateFrameEntries();
    }
    // The masks depend on the box and the frames, so they are built only after both are in place.
    destination.BuildPreciseMasks();
    if (source.nine_slice != nullptr) CopyNineSlice(destination, *source.nine_slice);
}

// Appends all frames of the source. A destination that keeps pictures, or has no frames yet, gets
// pictures resized to its own size; otherwise the frames are appended as textures with scaled
// entries.
void AddFramesFromSprite(CSprite& destination, const CSprite& source) {
    // Refused before anything changes: frames of the game data cannot be
    // extended, and neither can a copy that still shares them.
    if (destination.from_game_data || SharesEntries(destination)) {
        RaiseRuntimeError("sprite_merge() requires the destination sprite to have been either duplicated or "
                          "loaded dynamically");
        return;
    }
    const int32_t added = source.num_subimages;
    if (added <= 0 || int64_t{destination.num_subimages} + added > INT32_MAX) return;
    // An empty destination takes the size of the source. This must happen before the pictures
    // below are resized to the destination's width and height.
    if (destination.num_subimages <= 0) {
        destination.width = source.width;
        destination.height = source.height;
    }
    if (destination.frame_bitmaps != nullptr || destination.num_subimages <= 0) {
        // Every picture is made before the sprite changes, so that a page
        // that cannot be read back leaves the destination as it was.
        std::vector<std::unique_ptr<CBitmap32>> pictures(static_cast<size_t>(added));
        for (int32_t j = 0; j < added; ++j) {
            const CBitmap32* kept = KeptPicture(source, j);
            // A picture the source already keeps is copied; otherwise the frame is read back from
            // its page. A frame that gives neither stays null and still takes a slot.
            pictures[j].reset(kept != nullptr ? CopyOfPicture(kept) : GenerateBitmapDataForFrame(source, j));
            if (pictures[j] != nullptr)
                ResizeBitmap(pictures[j].get(), destination.width, destination.height);
        }
        const int32_t first = destination.bitmap_count;
        if (!GrowFrameBitmaps(destination, int64_t{first} + added)) return;
        // Ownership passes from the temporary list to the sprite only after the array has grown,
        // so the early return above still deletes the pictures.
        for (int32_t j = 0; j < added; ++j)
            destination.frame_bitmaps[first + j] = pictures[j].release();
        destination.bitmap_count = first + added;
        destination.num_subimages += added;
        // This remakes the textures of all frames, old and new, and the entries must then be
        // rebuilt because the old ids are gone.
        destination.CreateFrameTextures(false);
        destination.CreateFrameEntries();
        destination.ComputeBoundingBox();
    } else {
        // The scale fits source frames to the destination's size: 64 over 32 gives 2. A source
        // without a width or height is left at 1 to avoid dividing by zero.
        const float sx = source.width > 0 ? static_cast<float>(destination.width) / source.width : 1.0f;
        const float sy = source.height > 0 ? static_cast<float>(destination.height) / source.height : 1.0f;
        AppendFramesByTexture(destination, source, destination.num_subimages, sx, sy,
                              "CSprite::AddFromSprite()");
        // The box grows to the union of both, with the source's taken in destination pixels. With
        // sx 2, a source right edge of 31 becomes 62 and replaces a destination edge of 50.
        destination.bbox_left = std::min(destination.bbox_left, source.bbox_left * sx);
        destination.bbox_top = std::min(destination.bbox_top, source.bbox_top * sy);
        destination.bbox_right = std::max(destination.bbox_right, source.bbox_right * sx);
        destination.bbox_bottom = std::max(destination.bbox_bottom, source.bbox_bottom * sy);
    }
    destination.BuildPreciseMasks();
}

// Appends one frame made from the picture. Whatever can be refused is tested first, so on failure
// the new bitmap is deleted and the sprite is unchanged.
void AddFrameFromSurface(CSprite& sprite, const IBitmap& picture, bool transparent, bool smooth,
                         bool keepColours) {
    auto* frame = new CBitmap32(&picture, transparent, smooth, keepColours);
    if (!frame->IsValid() || sprite.bitmap_count >= INT32_MAX || sprite.num_subimages >= INT32_MAX ||
        !GrowFrameBitmaps(sprite, int64_t{sprite.bitmap_count} + 1)) {
        delete frame;
        return;
    }
    // The first frame decides the sprite's size; later ones are resized to it by the call below.
    if (sprite.num_subimages <= 0) {
        sprite.width = frame->GetWidth();
        sprite.height = frame->GetHeight();
    }
    ResizeBitmap(frame, sprite.width, sprite.height);
    const int32_t last = sprite.bitmap_count;
    sprite.frame_bitmaps[last] = frame;
    sprite.bitmap_count = last + 1;
    sprite.num_subimages += 1;
    // One texture for the new frame; the others keep theirs.
    const int32_t kept = std::min(sprite.texture_count, last);
    // Textures at or beyond the new frame's slot are released here, because the reallocation and
    // the new id would otherwise drop their handles.
    for (int32_t i = kept; i < sprite.texture_count; ++i)
        if (sprite.frame_textures[i] >= 0)
            GetTextureServices().ReleaseTextureHandle(sprite.frame_textures[i]);
    sprite.frame_textures = static_cast<int32_t*>(
        MEMORY_REALLOC(sprite.frame_textures, static_cast<uint64_t>(last + 1) * sizeof(int32_t)));
    // Frames before the new one that had no texture get -1. With 1 texture and the new frame at
    // slot 3, slots 1 and 2 are filled with -1 and slot 3 takes the new id.
    std::fill(sprite.frame_textures + kept, sprite.frame_textures + last, -1);
    sprite.frame_textures[last] = GetTextureServices().CreateTextureFromBitmap(frame);
    sprite.texture_count = last + 1;
    if (sprite.preload && sprite.frame_textures[last] >= 0)
        GetTextureServices().PreloadTexture(sprite.frame_textures[last]);
    // CreateFrameEntries returns early when it finds shared entries, so the array is dropped
    // first; the rebuild then covers every kept picture.
    FreeEntryArray(sprite);
    sprite.CreateFrameEntries();
    // In automatic mode one more frame can only widen the box, so it is joined with the new
    // frame's opaque bounds and the older frames need no second scan.
    if (sprite.bbox_mode == kBBoxModeAutomatic) {
        BitmapBounds box;
        frame->GetOpaqueBounds(&box);
        sprite.bbox_left = std::min(sprite.bbox_left, box.left);
        sprite.bbox_top = std::min(sprite.bbox_top, box.top);
        sprite.bbox_right = std::max(sprite.bbox_right, box.right);
        sprite.bbox_bottom = std::max(sprite.bbox_bottom, box.bottom);
    } else {
        sprite.ComputeBoundingBox();
    }
    // The masks must follow the box and cover the added frame, so this comes last.
    sprite.BuildPreciseMasks();
}

// Changes the kept pictures of the destination in place. Both sprites are refused while they share
// the game data's entries, and that is tested before any picture is touched.
void SetAlphaFromSprite(CSprite& destination, const CSprite& source) {
    if (source.num_subimages <= 0) return;
    if (SharesEntries(destination)) {
        RaiseRuntimeError(
            "sprite_set_alpha_from_sprite() requires the destination sprite to have been duplicated");
        return;
    }
    if (SharesEntries(source)) {
        RaiseRuntimeError(
            "sprite_set_alpha_from_sprite() requires the source sprite to have been duplicated");
        return;
    }
    // The source's frames repeat when it has fewer: with 3 source frames, destination frame 4 uses
    // source frame 1. The early return for a source without frames keeps the remainder from
    // dividing by zero.
    for (int32_t i = 0; i < destination.bitmap_count; ++i) {
        CBitmap32* picture = destination.frame_bitmaps[i];
        if (picture != nullptr) picture->ApplyAlphaFromBitmap(KeptPicture(source, i % source.num_subimages));
    }
    // The textures still hold the old alpha, so they are made again from the changed pictures, and
    // the entries after them to pick up the new ids.
    destination.CreateFrameTextures(false);
    destination.CreateFrameEntries();
}

// ---------------------------------------------------------------------------
// Slots.

int32_t AppendSprite(CSprite* sprite) {
    // The current count is the first index past the table, so the sprite goes in at the end. The
    // name is built from that index, as in __newsprite12, and fits the buffer for any int32 value.
    const int32_t index = sprite_table::g_spriteCount;
    char name[32];
    std::snprintf(name, sizeof name, "__newsprite%d", index);
    Sprite_SetEntry(index, sprite, name);
    return index;
}

int32_t AddEmptySprite() {
    return AppendSprite(new CSprite());
}

// Adds an empty sprite, assigns the source to it, and then, if the copy keeps no pictures, reads
// its frames back so that it gets pictures, textures and entries of its own. The answer is the new
// index, or -1 when the source slot has no sprite.
int32_t DuplicateSprite(int32_t index) {
    const CSprite* source = LookupSprite(index);
    if (source == nullptr) return -1;
    const int32_t copyIndex = AddEmptySprite();
    CSprite& copy = *LookupSprite(copyIndex);
    AssignSpriteFrom(copy, *source);
    if (copy.bitmap_count <= 0 && GenerateAllFrameBitmaps(copy)) {
        // The frames become textures of the copy's own; each new entry keeps
        // the old entry's ratio of cropped to page size.
        std::vector<TexturePageEntry> saved(static_cast<size_t>(copy.num_subimages), TexturePageEntry{});
        // The old entries are saved by value, because the calls below free them and their sizes
        // are needed afterwards.
        for (int32_t i = 0; i < copy.num_subimages && i < copy.entry_count; ++i)
            if (copy.entries[i] != nullptr) saved[i] = *copy.entries[i];
        // Shared entries have to go first, or CreateFrameTextures and CreateFrameEntries would
        // both return without making anything. Owned ones are freed by CreateFrameEntries itself.
        if (!copy.owns_entries) FreeEntryArray(copy);
        copy.CreateFrameTextures(false);
        copy.CreateFrameEntries();
        for (int32_t i = 0; i < copy.entry_count && i < copy.num_subimages; ++i) {
            TexturePageEntry* entry = copy.entries[i];
            // Frames that had no entry were saved as zeros; skipping a width of 0 also keeps the
            // division below valid.
            if (entry == nullptr || saved[i].width <= 0) continue;
            const int32_t ratio = saved[i].cropWidth / saved[i].width;
            entry->cropWidth = entry->originalWidth =
                EntryField(static_cast<float>(ratio) * entry->cropWidth);
            entry->cropHeight = entry->originalHeight =
                EntryField(static_cast<float>(ratio) * entry->cropHeight);
        }
        // The masks built during the assignment predate the pictures, so they are built once more
        // from the finished frames.
        copy.BuildPreciseMasks();
    }
    return copyIndex;
}

// True says that both slots hold a sprite, not that anything was copied: AssignSpriteFrom ignores
// a source that is not a bitmap sprite.
bool AssignSprite(int32_t destination, int32_t source) {
    CSprite* to = LookupSprite(destination);
    const CSprite* from = LookupSprite(source);
    if (to == nullptr || from == nullptr) return false;
    AssignSpriteFrom(*to, *from);
    return true;
}

// ---------------------------------------------------------------------------
// The editing back end.

int32_t SpriteCopyEditing::AddSpriteFromFile(const char* file, int32_t frames, bool transparent, bool smooth,
                                             int32_t xorigin, int32_t yorigin, int32_t collisionKind) {
    // Loading from files is passed on to m_loading; this back end itself handles only copying,
    // merging and surfaces.
    return m_loading->AddSpriteFromFile(file, frames, transparent, smooth, xorigin, yorigin, collisionKind);
}

int32_t SpriteCopyEditing::AddSpriteFromFileExt(const char* file, int32_t frames, int32_t xorigin,
                                                int32_t yorigin, bool prefetch) {
    return m_loading->AddSpriteFromFileExt(file, frames, xorigin, yorigin, prefetch);
}

bool SpriteCopyEditing::ReplaceSpriteFromFile(int32_t index, const char* file, int32_t frames,
                                              bool transparent, bool smooth, int32_t xorigin, int32_t yorigin,
                                              int32_t collisionKind) {
    return m_loading->ReplaceSpriteFromFile(index, file, frames, transparent, smooth, xorigin, yorigin,
                                            collisionKind);
}

int32_t SpriteCopyEditing::AddEmptySprite() {
    // The leading :: selects the free function; without it the method would call itself without
    // end. The same holds for the other forwarders that share a name.
    return ::AddEmptySprite();
}

int32_t SpriteCopyEditing::DuplicateSprite(int32_t index) {
    return ::DuplicateSprite(index);
}

bool SpriteCopyEditing::AssignSprite(int32_t destination, int32_t source) {
    return ::AssignSprite(destination, source);
}

void SpriteCopyEditing::AddFromSprite(CSprite& destination, const CSprite& source) {
    AddFramesFromSprite(destination, source);
}

void SpriteCopyEditing::SetAlphaFromSprite(CSprite& destination, const CSprite& source) {
    ::SetAlphaFromSprite(destination, source);
}

void SpriteCopyEditing::AddFromSurface(CSprite& sprite, const IBitmap& picture, bool transparent, bool smooth,
                                       bool keepColours) {
    AddFrameFromSurface(sprite, picture, transparent, smooth, keepColours);
}

// The pixel count is multiplied in 64 bits, so a huge width and height cannot wrap round to a
// small product and slip under kMaxBitmapPixels.
IBitmap* SpriteCopyEditing::CaptureSurfacePart(int32_t surface, int32_t x, int32_t y, int32_t width,
                                               int32_t height) {
    // The size is refused before the read-back allocates anything.
    if (width <= 0 || height <= 0 || int64_t{width} * height > kMaxBitmapPixels) return nullptr;
    return GR_Surface_Screenshot_Part(surface, x, y, width, height);
}

// The back end is built on the first call, on top of the null editing back end, and later calls
// return the same object.
SpriteCopyEditing& GetSpriteCopyEditing() {
    // Never destroyed: callers may still reach it while the process ends.
    static SpriteCopyEditing* const backend = new SpriteCopyEditing(GetNullSpriteEditing());
    return *backend;
}
