// What the sprite area hands to subsystems it does not build itself: the
// vector shape readers (SWF- and SVG-derived sprites), the skeleton asset
// reader, their bounds and frees, the drawing of vector and skeleton frames,
// and the read-back of a frame into a bitmap.
//
// This is the sprite area's interface to those subsystems. They implement
// ISpriteDataServices; until one is installed the null back end serves: no
// vector or skeleton data is read (a vector sprite keeps no frames, an SVG
// sprite one, a skeleton sprite no asset, so it is reported invalid), no
// sprite has vector or skeleton bounds, no vector or skeleton frame is drawn,
// and no frame reads back. Main thread
// only.
#pragma once

#include "Platform/GameDataCursor.h"

#include <cstdint>

class CBitmap32;
class CInstance;
class CSkeleton;
class CSprite;
struct BitmapBounds;

// The skeleton block of a sprite record, as the record gives it.
struct SkeletonChunkData {
    int32_t version;
    const uint8_t* json;
    uint32_t jsonLength;
    const uint8_t* atlas;
    uint32_t atlasLength;
    // Versions 0 and 1: the single atlas page's width and height.
    int32_t pageWidth;
    int32_t pageHeight;
    // Versions 2 and 3: the page records (12 bytes each: width, height, a
    // third word).
    int32_t pageCount;
    const uint8_t* pages;
};

class ISpriteDataServices {
public:
    virtual ~ISpriteDataServices() = default;
    // Kind 1: the vector data at the offset of the block, with the origin;
    // fills the sprite's vector items, timeline and frame count.
    virtual void LoadVector(CSprite& sprite, GameDataCursor& block, uint64_t offset) = 0;
    // Kind 3: the SVG data; fills the sprite's SVG data and sets one frame.
    virtual void LoadSvg(CSprite& sprite, GameDataCursor& block, uint64_t offset) = 0;
    // Frees what LoadVector and LoadSvg made.
    virtual void FreeVectorData(CSprite& sprite) = 0;
    // The overall bounds of the shape data; false without.
    virtual bool VectorBounds(const CSprite& sprite, BitmapBounds* out) = 0;
    // Kind 2: a skeleton asset built from the block; null when none is made.
    virtual CSkeleton* LoadSkeleton(CSprite& sprite, const SkeletonChunkData& data) = 0;
    virtual bool IsSkeletonValid(const CSkeleton* skeleton) = 0;
    virtual void DeleteSkeleton(CSkeleton* skeleton) = 0;
    // The skeleton runtime's last error text (a buffer of that many bytes
    // the loader may write its message into).
    virtual char* SkeletonErrorText(uint32_t* size) = 0;
    // The world bounds of the skeleton's region and mesh attachments, y-down
    // applied; false without any.
    virtual bool SkeletonWorldBounds(const CSprite& sprite, BitmapBounds* out) = 0;
    // Draws a frame of a vector sprite (kind 1 or 3) from its shape data:
    // about the origin, scaled, rotated (degrees), with the colour and alpha.
    // The frame is wrapped by the vector drawing.
    virtual void DrawVectorFrame(const CSprite& sprite, float frame, float xorigin, float yorigin, float x,
                                 float y, float xscale, float yscale, float angle, uint32_t colour,
                                 float alpha) = 0;
    // Draws a frame of a skeleton sprite through its asset (the frame as
    // given, not wrapped); CurrentSkeletonInstance names the instance whose
    // rig poses it, or is null.
    virtual void DrawSkeletonFrame(const CSprite& sprite, float frame, float x, float y, float xscale,
                                   float yscale, float angle, uint32_t colour, float alpha) = 0;
    // A new bitmap of the frame's pixels read back from its texture; null
    // when that cannot be done.
    virtual CBitmap32* GenerateBitmapDataForFrame(const CSprite& sprite, int32_t frame) = 0;
};

// The installed back end; the null back end while none is installed.
ISpriteDataServices& GetSpriteDataServices();
// Installs a back end (not owned; it must outlive its use); null goes back
// to the null back end.
void SetSpriteDataServices(ISpriteDataServices* services);

// The current drawing instance: the instance whose skeleton state a skeleton
// sprite drawn now uses. Set only around an instance's default draw, draw_self
// and draw_sprite_ext of the instance's own sprite; null otherwise.
extern CInstance* CurrentSkeletonInstance;
