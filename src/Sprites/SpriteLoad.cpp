// Loading sprites from image bytes and from texture-loader fetches. A strip
// is cut into frames of (picture width / frames) pixels from the left, all
// of the picture's height; columns past the last whole frame are dropped.
#include "Sprites/SpriteLoad.h"

#include <memory>

#include "Graphics/Bitmap.h"
#include "Graphics/GraphicsTexture.h"
#include "Graphics/GraphicsTextureSlots.h"
#include "Graphics/ImageDecoders.h"
#include "Graphics/TextureLoadManager.h"
#include "Graphics/TextureServices.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Sprites/SpriteClass.h"
#include "Storage/GameFiles.h"

// Fills an existing sprite from raw pixels, encoded image bytes, a file or a finished fetch,
// keeping its name and index through the clear. The file path reads bytes, the byte path decodes
// them, and both end in LoadSpriteFromPixels, which cuts the strip and then builds textures,
// entries, bounds and masks. The fetch path instead makes one texture and gives the sprite its own
// copies of the prepared page entries. Failures found before the clear leave the sprite as it was;
// a strip that cannot be cut leaves it empty.
void ClearKeepingName(CSprite& sprite) {
    const char* name = sprite.name;
    const int32_t index = sprite.index;
    sprite.Clear();
    sprite.name = name;
    sprite.index = index;
}

namespace {

// False when the picture gives no frames.
bool LoadStrip(CSprite& sprite, const IBitmapLoader& loader, const SpriteStripOptions& options) {
    const std::unique_ptr<TBitmap> picture(loader.CreateFrameBitmap(0));
    ClearKeepingName(sprite);
    sprite.transparent = options.transparent;
    sprite.smooth = options.smooth;
    const int32_t frames = options.frames > 0 ? options.frames : 1;
    sprite.num_subimages = frames;
    // More frames than columns would cut only empty frames (and ask for a
    // frame table out of all proportion).
    if (picture == nullptr || frames > picture->GetWidth()) {
        // With a count of zero the draw methods return at once.
        sprite.num_subimages = 0;
        OutputConsole->Output("CSprite::LoadStrip :: Unable to load sprite data\n");
        return false;
    }
    // A picture 100 wide with 3 frames gives frames of 33, starting at columns 0, 33 and 66;
    // column 99 is not used.
    sprite.width = picture->GetWidth() / frames;
    sprite.height = picture->GetHeight();
    // Keeping the colours overrides the transparent and smooth options for the pixels, though the
    // sprite's own flags still record them.
    const CBitmap32 whole(picture.get(), options.keepColours ? false : options.transparent,
                          options.keepColours ? false : options.smooth, options.keepColours);
    sprite.frame_bitmaps =
        static_cast<CBitmap32**>(MEMORY_ALLOC(static_cast<uint64_t>(frames) * sizeof(CBitmap32*)));
    for (int32_t i = 0; i < frames; ++i)
        sprite.frame_bitmaps[i] = new CBitmap32(whole, i * sprite.width, 0, sprite.width, sprite.height);
    sprite.bitmap_count = frames;
    return true;
}

} // namespace

bool LoadSpriteFromPixels(CSprite& sprite, const uint32_t* pixels, int32_t width, int32_t height,
                          const SpriteStripOptions& options) {
    const std::unique_ptr<BitmapLoader> loader(CreateBitmapLoader(pixels, width, height));
    if (loader == nullptr) {
        ClearKeepingName(sprite);
        OutputConsole->Output("CSprite::LoadStrip :: Unable to load sprite data\n");
        return false;
    }
    if (!LoadStrip(sprite, *loader, options)) return false;
    // These follow LoadStrip because it clears the sprite, and the box mode is in place before the
    // bounding box is computed.
    sprite.bbox_mode = kBBoxModeAutomatic;
    sprite.preload = true;
    sprite.collision_kind = options.collisionKind;
    sprite.xoffset = options.xorigin;
    sprite.yoffset = options.yorigin;
    sprite.CreateFrameTextures(false);
    sprite.CreateFrameEntries();
    sprite.ComputeBoundingBox();
    sprite.BuildPreciseMasks();
    return true;
}

bool LoadSpriteFromImageData(CSprite& sprite, const uint8_t* bytes, int32_t length,
                             const SpriteStripOptions& options) {
    // The minimum length also covers the reads of the first three bytes below.
    if (bytes == nullptr || length < 4) return false;
    const auto size = static_cast<uint32_t>(length);
    int32_t width = 0, height = 0;
    uint8_t* pixels = nullptr;
    bool png = false;
    if (bytes[0] == 0xFF) {
        // Only JPEG begins with FF.
        if (bytes[1] != 0xD8 || bytes[2] != 0xFF) return false;
        pixels = ReadJPEG(bytes, size, &width, &height);
    } else if (ImageKindOf(bytes, size) == ImageKind::Gif) {
        pixels = ReadGIF(bytes, size, &width, &height, false, true);
    } else if (ImageKindOf(bytes, size) == ImageKind::Png) {
        pixels = DecodePNGToRGBA(bytes, size, &width, &height, false);
        png = true;
    }
    // A picture no device texture can hold is refused like one that does
    // not decode.
    if (pixels != nullptr && (width > GetMaxTextureSize() || height > GetMaxTextureSize())) {
        // Pixels from the PNG decoder are released through FreePNGDecoder, so only the other
        // formats are freed here; nulling the pointer sends both on to the failure exit.
        if (!png) FreeDecodedPixels(pixels);
        pixels = nullptr;
    }
    if (pixels == nullptr) {
        // The decoder is released even when it gave no pixels.
        if (png) FreePNGDecoder();
        return false;
    }
    const bool loaded =
        LoadSpriteFromPixels(sprite, reinterpret_cast<const uint32_t*>(pixels), width, height, options);
    // The pixels are released only after the load has returned, by the route that matches their
    // decoder, whether or not the load succeeded.
    if (png)
        FreePNGDecoder();
    else
        FreeDecodedPixels(pixels);
    return loaded;
}

bool LoadSpriteFromImageFile(CSprite& sprite, const char* fileName, const SpriteStripOptions& options) {
    int32_t size = 0;
    uint8_t* bytes = LoadSaveAreaOrBundleFile(fileName, &size);
    if (bytes == nullptr) return false;
    const bool loaded = LoadSpriteFromImageData(sprite, bytes, size, options);
    MemoryManager::Free(bytes);
    return loaded;
}

bool LoadSpriteFromFetch(CSprite& sprite, SpriteFetchRequest& request) {
    const int32_t frames = request.frames > 0 ? request.frames : 1;
    TexturePageEntry* cut = request.entries.load();
    uint8_t* data = request.data.load();
    // Everything that can fail is tested before ClearKeepingName, so a refused request leaves the
    // old sprite usable.
    if (cut == nullptr || data == nullptr || request.width.load() > GetMaxTextureSize() ||
        request.height.load() > GetMaxTextureSize())
        return false;
    const int32_t texture =
        CreateTextureFromBlob(data, static_cast<uint32_t>(request.dataLength.load()), 0, false);
    TextureRecord* record = GetTextureRecord(texture);
    if (record == nullptr || record->deviceTexture == nullptr) {
        // No device texture took the bytes; they stay with the request.
        if (texture >= 0) ReleaseTextureHandle(texture);
        return false;
    }
    // The texture has taken the bytes, so the request lets go of its pointer and nothing is freed
    // here.
    request.data.exchange(nullptr);
    // The exchange takes the pixels out of the request, so this call alone frees them once the
    // device texture has been filled.
    if (uint8_t* pixels = request.pixels.exchange(nullptr)) {
        PrefetchDeviceTextureFromPixels(record->deviceTexture, pixels, request.width.load(),
                                        request.height.load());
        FreeDecodedPixels(pixels);
    }
    ClearKeepingName(sprite);
    sprite.transparent = false;
    sprite.smooth = false;
    sprite.num_subimages = frames;
    sprite.width = request.width.load() / frames;
    sprite.height = request.height.load();
    sprite.bbox_mode = kBBoxModeAutomatic;
    sprite.preload = true;
    sprite.collision_kind = kSpriteCollisionRectangle;
    sprite.xoffset = request.xorigin;
    sprite.yoffset = request.yorigin;
    // One texture serves the whole strip, so the table has a single slot however many frames there
    // are; drawing goes through the entries, one per frame.
    sprite.frame_textures = static_cast<int32_t*>(MEMORY_ALLOC(sizeof(int32_t)));
    sprite.frame_textures[0] = texture;
    sprite.texture_count = 1;
    sprite.entries = static_cast<TexturePageEntry**>(
        MEMORY_ALLOC_ZERO(static_cast<uint64_t>(frames) * sizeof(TexturePageEntry*)));
    for (int32_t i = 0; i < frames; ++i) {
        // Each entry is a separate copy that the sprite owns, pointed at the new texture; the
        // request's array is left unchanged.
        auto* entry = static_cast<TexturePageEntry*>(MEMORY_ALLOC(sizeof(TexturePageEntry)));
        *entry = cut[i];
        entry->texture = static_cast<int16_t>(texture);
        sprite.entries[i] = entry;
    }
    sprite.entry_count = frames;
    sprite.owned_entry_count = frames;
    sprite.owns_entries = true;
    sprite.ComputeCullRadius();
    // The request stores the bounds as left, right, top, bottom, not as two corner points.
    sprite.bbox_left = static_cast<float>(request.bounds[0].load());
    sprite.bbox_right = static_cast<float>(request.bounds[1].load());
    sprite.bbox_top = static_cast<float>(request.bounds[2].load());
    sprite.bbox_bottom = static_cast<float>(request.bounds[3].load());
    return true;
}
