// What the sprite area hands to subsystems it does not build itself: the
// skeleton asset reader, its bounds and free, the drawing of skeleton
// frames, and the read-back of a frame into a bitmap. (Vector sprites are the
// sprite area's own: SpriteVector.h.)
//
// This is the sprite area's interface to those subsystems. They implement
// ISpriteDataServices; until one is installed the null back end serves: no
// skeleton data is read (a skeleton sprite has no asset, so it is reported
// invalid), no sprite has skeleton bounds, no skeleton frame is drawn, and
// no frame reads back. Main thread only.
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
