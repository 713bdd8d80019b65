// Real sprites for tests: records set up field by field, with masks given as
// bytes or built from frame bitmaps, entered in the sprite table (which owns
// them and frees them with InitSprites or FreeAllSprites).
#pragma once

#include "Graphics/Bitmap.h"
#include "Platform/MemoryManager.h"
#include "Sprites/SpriteClass.h"
#include "Sprites/SpriteMain.h"

#include <cstdint>
#include <cstring>
#include <initializer_list>

namespace sprite_test {

// What a test sprite starts with: one frame of the given kinds, an empty
// image with the box 0, 0, 0, 0 at origin 0, one frame per game frame.
struct Settings {
    int32_t type = kSpriteKindBitmap;
    int32_t collisionKind = kSpriteCollisionRectangle;
    CSkeleton* skeleton = nullptr;
    int32_t frames = 1;
};

inline CSprite* New(const Settings& settings = {}) {
    auto* sprite = new CSprite();
    sprite->type = settings.type;
    sprite->collision_kind = settings.collisionKind;
    sprite->skeleton = settings.skeleton;
    sprite->num_subimages = settings.frames;
    sprite->width = sprite->height = 0;
    sprite->frame_speed = 1.0f;
    sprite->frame_type = 1;
    return sprite;
}

// The sprite in the table's slot (owned by the table from now on).
inline CSprite& Enter(int32_t index, CSprite* sprite) {
    Sprite_SetEntry(index, sprite);
    return *sprite;
}

inline void SetBox(CSprite& sprite, float left, float top, float right, float bottom) {
    sprite.bbox_left = left;
    sprite.bbox_top = top;
    sprite.bbox_right = right;
    sprite.bbox_bottom = bottom;
}

// Gives the sprite one mask for every frame: the bytes of its box's rows.
inline void GiveMask(CSprite& sprite, const uint8_t* bytes, int32_t size) {
    sprite.FreeMasks();
    sprite.generated_masks = static_cast<SpriteMaskBlock*>(MEMORY_ALLOC_ZERO(sizeof(SpriteMaskBlock)));
    sprite.generated_masks[0] = SpriteMaskBlock{size, static_cast<uint8_t*>(MEMORY_ALLOC_ZERO(size))};
    std::memcpy(sprite.generated_masks[0].bits, bytes, static_cast<size_t>(size));
    sprite.generated_mask_count = 1;
    sprite.owns_generated_masks = true;
    sprite.separate_masks = false;
}
inline void GiveMask(CSprite& sprite, std::initializer_list<uint8_t> bytes) {
    GiveMask(sprite, bytes.begin(), static_cast<int32_t>(bytes.size()));
}

// A transparent w x h bitmap (every pixel 0).
inline CBitmap32* ClearBitmap(int32_t w, int32_t h) {
    auto* bitmap = new CBitmap32(w, h, 0);
    std::memset(bitmap->GetPixelData().pixels, 0, bitmap->GetPixelData().byteSize);
    return bitmap;
}

// Sets pixel (x, y) to white with the alpha.
inline void SetAlpha(CBitmap32& bitmap, int32_t x, int32_t y, uint32_t alpha) {
    bitmap.GetPixelData().pixels[static_cast<size_t>(y) * bitmap.GetWidth() + x] = (alpha << 24) | 0xFFFFFFu;
}

// Gives the sprite the frames (owned by it from now on): the frame count,
// its size from the first frame, and kept frame bitmaps.
inline void GiveFrames(CSprite& sprite, std::initializer_list<CBitmap32*> frames) {
    const auto count = static_cast<int32_t>(frames.size());
    sprite.frame_bitmaps =
        static_cast<CBitmap32**>(MEMORY_ALLOC_ZERO(static_cast<uint64_t>(count) * sizeof(CBitmap32*)));
    int32_t i = 0;
    for (CBitmap32* frame : frames)
        sprite.frame_bitmaps[i++] = frame;
    sprite.bitmap_count = count;
    sprite.num_subimages = count;
    sprite.width = (*frames.begin())->GetWidth();
    sprite.height = (*frames.begin())->GetHeight();
}

} // namespace sprite_test
