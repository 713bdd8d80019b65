// Textures as the areas that own images reach them: texture page entries,
// the textures made from bitmaps held in memory, their preloading and
// release, and drawing a part of a texture or of a page entry.
//
// This is the texture module's interface. The module implements
// ITextureServices; until it is installed (at start-up, Run/Backends),
// the null back end of TextureServicesNull.h serves: no texture can be made
// (every creation answers -1), preloading and releasing do nothing, and
// nothing is drawn. Main thread only.
#pragma once

#include <cstdint>

class CBitmap32;

// Where an image lies on a texture page: 11 signed 16-bit fields, stored in
// this order in the game data (22 bytes).
struct TexturePageEntry {
    int16_t x;
    int16_t y;
    int16_t width;
    int16_t height;
    int16_t xOffset;
    int16_t yOffset;
    int16_t cropWidth;
    int16_t cropHeight;
    int16_t originalWidth;
    int16_t originalHeight;
    int16_t texture;
};
static_assert(sizeof(TexturePageEntry) == 22, "a page entry is stored as 22 bytes");

// A part of an image drawn scaled and rotated with four corner colours.
struct TexturePartDraw {
    float left;
    float top;
    float width;
    float height;
    float x;
    float y;
    float xscale;
    float yscale;
    float angle; // radians
    uint32_t colours[4];
    float alpha;
};

class ITextureServices {
public:
    virtual ~ITextureServices() = default;
    // A new texture with the bitmap's pixels; -1 without a bitmap.
    virtual int32_t CreateTextureFromBitmap(const CBitmap32* bitmap) = 0;
    // Loads the texture and touches its device texture.
    virtual void PreloadTexture(int32_t texture) = 0;
    // Once a frame: advances the textures that load in the background.
    virtual void UpdateTextureLoading() = 0;
    // Frees the texture's device texture and its slot; ids out of range are
    // ignored.
    virtual void ReleaseTextureHandle(int32_t texture) = 0;
    // The size of a bitmap; false without one.
    virtual bool GetBitmapSize(const CBitmap32* bitmap, int32_t* width, int32_t* height) = 0;
    // Deletes a bitmap (null: nothing).
    virtual void DeleteBitmap(CBitmap32* bitmap) = 0;
    // Draw a part of the page entry's image or of the texture; false when
    // the texture is not usable.
    virtual bool DrawPageEntryGeneral(const TexturePageEntry* entry, const TexturePartDraw& draw) = 0;
    virtual bool DrawTextureGeneral(int32_t texture, const TexturePartDraw& draw) = 0;
};

// The installed back end; the null back end while none is installed.
ITextureServices& GetTextureServices();
// Installs a back end (not owned; it must outlive its use); null goes back
// to the null back end.
void SetTextureServices(ITextureServices* services);
