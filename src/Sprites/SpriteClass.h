// The sprite record: a run of frames of one size with an origin, a bounding
// box, collision masks and a playback speed. This is the sprite area's
// interface for everything that reads or changes one sprite (instances,
// collision, layers, drawing, the built-ins).
//
// Collision masks cover the bounding box only: (bottom - top + 1) rows of
// ((right - left + 1) + 7) / 8 bytes, one bit per pixel, the leftmost pixel
// of each byte in its most significant bit, a set bit solid. Masks of the game
// data lie back to back in the data (data_masks); masks built at run time are
// owned blocks (generated_masks). Frames come from texture page entries (game
// data or owned) or, for sprites made at run time, from kept frame bitmaps.
//
// Main thread only.
#pragma once

#include "Graphics/GraphicsMatrix.h"
#include "Platform/MemoryManager.h"
#include "Sprites/NineSlice.h"

#include <cstdint>

class CBitmap32;
class CDS_List;
class CInstance;
class CSequence;
class CSkeleton;
class IBitmap;
class Sprite_GCProxy;
struct BitmapBounds;
struct SVGVectorData;
struct VectorDisplayItem;
struct VectorItem;
struct VectorShapeDraw;
struct VectorStyleGroup;
struct VectorTimeline;
struct TexturePageEntry;

// An instance's sprite draw as the sprite sees it: the frame, place, scales,
// angle, blend and alpha read from the instance, and the instance's pending
// skeleton frame advance, which a skeleton draw adds to the frame and clears.
struct SpriteInstanceDraw {
    CInstance* instance;
    float* frameCarry;
    float frame;
    float x, y;
    float xscale, yscale;
    float angle;
    uint32_t colour;
    float alpha;
};

// Sprite kinds.
inline constexpr int32_t kSpriteKindBitmap = 0;
inline constexpr int32_t kSpriteKindVector = 1;
inline constexpr int32_t kSpriteKindSkeleton = 2;
inline constexpr int32_t kSpriteKindSvg = 3;

// Collision kinds of a sprite.
inline constexpr int32_t kSpriteCollisionRectangle = 0;
inline constexpr int32_t kSpriteCollisionPrecise = 1;
inline constexpr int32_t kSpriteCollisionRotated = 2;
inline constexpr int32_t kSpriteCollisionSkeleton = 3;

// Bounding-box modes.
inline constexpr int32_t kBBoxModeAutomatic = 0;
inline constexpr int32_t kBBoxModeFullImage = 1;
inline constexpr int32_t kBBoxModeManual = 2;

// Mask kinds of the collision-mask built-in.
inline constexpr int32_t kMaskKindPrecise = 0;
inline constexpr int32_t kMaskKindRectangle = 1;
inline constexpr int32_t kMaskKindEllipse = 2;
inline constexpr int32_t kMaskKindDiamond = 3;
inline constexpr int32_t kMaskKindSkeleton = 4;

// The frame count of a skeleton sprite.
inline constexpr int32_t kSkeletonFrameCount = 2147483647;

// One collision mask made at run time.
struct SpriteMaskBlock {
    int32_t size;
    uint8_t* bits;
};

// The bit of pixel (dx, dy) of a mask, counted from the box's top-left corner.
// The pixels of a mask: columns and rows from the box's top-left whole pixel.
struct MaskPixels {
    int32_t columns;
    int32_t rows;
};

inline bool MaskBitAt(const uint8_t* bits, int32_t rowBytes, int32_t dx, int32_t dy) {
    return (bits[dy * rowBytes + (dx >> 3)] & (0x80u >> (dx & 7))) != 0;
}

class CSprite : public MemoryManaged {
public:
    // Every field zero, separate masks, 30 frames per second, then Clear.
    CSprite();
    // Clear, then the record goes.
    virtual ~CSprite();
    CSprite(const CSprite&) = delete;
    CSprite& operator=(const CSprite&) = delete;

    // Frees what the sprite holds and gives the defaults: 1 x 1, no frames,
    // origin 0, box 0, transparent, preloaded, precise collision, bitmap kind.
    // The game-data masks, the speed, the flags of origin and separate masks,
    // the cull radius and the owned entry count are kept.
    void Clear();

    // The frame's texture page entry (the frame wrapped into the frame count,
    // negative counting from the end); without entries *texture is the
    // frame's own texture id and the answer null. Null and -1 for vector
    // kinds and sprites without frames.
    const TexturePageEntry* GetFrameEntry(int32_t frame, int32_t* texture) const;
    // The collision mask of the frame: with one mask for every frame that
    // one; otherwise the frame wrapped into the mask count. Null without.
    const uint8_t* GetMaskForFrame(int32_t frame) const;
    // A skeleton sprite (kind 2): fills the list with the names of the slots
    // under (x, y) at the instance's animation frame, place, scales and
    // angle, topmost first; false for another kind or without instance or
    // list. Defined with the rigs (Objects/SkeletonRigDraw.cpp).
    bool FindSkeletonSlotsAtPoint(CInstance* instance, float x, float y, CDS_List* list) const;
    // The box relative to the origin after scaling (far edges one past the
    // last pixel), mapped through enabled nine-slice guides, mirrored for
    // negative scales and sorted; integerBoxes takes one from right and
    // bottom.
    void GetScaledBoundingBox(BitmapBounds* out, float xscale, float yscale, bool integerBoxes) const;
    // The drawn content of a frame in frame pixels; all zero outside the
    // frames.
    void GetFrameContentRect(BitmapBounds* out, int32_t frame) const;
    void SetBoundingBoxMode(int32_t mode);
    void SetBoundingBox(float left, float top, float right, float bottom);
    // Gives the sprite the settings (null removes them). The collector owns
    // settings: the sprite's proxy keeps the current ones alive.
    void SetNineSlice(CNineSliceData* settings);
    bool HasEnabledNineSlice() const { return nine_slice != nullptr && nine_slice->enabled; }
    void ReleaseFrameTextures();
    void FreeMasks();
    void CreateFrameTextures(bool fromRawPixels);
    void CreateFrameEntries();
    void ComputeCullRadius();

    // Bytes of one mask row and rows of one mask for the current box; both 0
    // when the box is empty, not finite, or so large that one mask would
    // pass INT32_MAX bytes (such a box has no mask).
    int32_t MaskRowBytes() const;
    int32_t MaskRows() const;
    // The pixels a mask for the current box holds bits for, from
    // (int(bbox_left), int(bbox_top)): the box's whole pixels cut to the
    // mask's row bits and rows (a box with fractional sides reaches one
    // pixel further than that). 0 x 0 when the box has no mask.
    MaskPixels MaskPixelsHeld() const;
    // True without a mask; false outside the box; otherwise the pixel's bit.
    bool TestMaskBit(int32_t x, int32_t y, const uint8_t* mask) const;
    void ComputeBoundingBox();
    void BuildPreciseMasks();
    // The back end of the collision-mask built-in for bitmap sprites;
    // tolerance is 0..255 shifted into the top byte.
    void CreateCollisionMask(bool separate, int32_t boxMode, const BitmapBounds& box, int32_t maskKind,
                             uint32_t tolerance);
    // Fills one frame's mask (for the current box) by kind, OR-ed with the
    // previous mask when one is given.
    void BuildShapeMask(const uint8_t* previous, uint8_t* mask, const CBitmap32* frame, int32_t boxMode,
                        int32_t maskKind, uint32_t tolerance) const;
    // Makes the sprite a one-frame sprite of the bitmap.
    void ReplaceWithBitmap(const IBitmap* bitmap, int32_t collisionKind, bool isTransparent, bool isSmooth,
                           bool isPreload, int32_t xorigin, int32_t yorigin, bool keepColours);

    // Drawing one frame (SpriteDraw.cpp). Frames are image indices (floored
    // and wrapped into the frame count; a sprite with an embedded sequence
    // draws nothing for a negative frame), angles degrees, colours 24-bit,
    // alpha 0..1. While sprite culling is on, Draw, the simple forms and
    // DrawGeneral draw nothing outside the view. A frame whose texture
    // cannot be drawn prints "Error attempting to draw sprite ..." with the
    // sprite's name. Part, general, pos and tiled drawing of a sprite with
    // nine-slice drawing on raise a runtime error.
    void Draw(float frame, float x, float y, float xscale, float yscale, float angle, uint32_t colour,
              float alpha);
    // The instance's sprite frame, position, scales, angle, blend and alpha
    // (the CInstance forms read them from the instance; they live with the
    // instance, in Objects/InstanceSpriteDraw.cpp).
    void DrawForInstance(CInstance* instance);
    void DrawForInstance(const SpriteInstanceDraw& drawn);
    // The frame untransformed, white and opaque, its origin at (x, y).
    void DrawSimple(float frame, float x, float y);
    void DrawForInstanceSimple(CInstance* instance);
    void DrawForInstanceSimple(const SpriteInstanceDraw& drawn);
    // A rectangle of the frame (frame pixels, no origin) at (x, y); bitmap
    // sprites only.
    void DrawPart(float frame, float left, float top, float width, float height, float x, float y,
                  float xscale, float yscale, uint32_t colour, float alpha);
    void DrawGeneral(float frame, float left, float top, float width, float height, float x, float y,
                     float xscale, float yscale, float angle, uint32_t colour1, uint32_t colour2,
                     uint32_t colour3, uint32_t colour4, float alpha);
    // The frame onto four corner points (top-left, top-right, bottom-right,
    // bottom-left); sprites whose frames are textures draw nothing.
    void DrawPos(float frame, float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                 uint32_t colour, float alpha);
    // The frame's top-left corner at (x, y), scaled to width x height.
    void DrawStretched(float frame, float x, float y, float width, float height, uint32_t colour,
                       float alpha);
    // The frame repeated across the bounds (tiled along the flagged axes).
    void DrawTiled(float frame, float x, float y, float xscale, float yscale, bool tileHorizontally,
                   bool tileVertically, float boundsLeft, float boundsTop, float boundsWidth,
                   float boundsHeight, uint32_t colour, float alpha);

    // Vector data (SpriteVectorRead.cpp). The readers take the block's
    // bytes and the origin; false, with a console line and no vector data
    // kept, for null data or a block that does not read within its bytes.
    bool LoadSWFData(const uint8_t* data, uint64_t size, int32_t xorigin, int32_t yorigin);
    bool LoadSVGData(const uint8_t* data, uint64_t size, int32_t xorigin, int32_t yorigin);
    // Collision masks from run-length streams (bit 7 the value, bits 0..6
    // the run length - 1) for the current box; only for precise collision.
    void DecodeVectorMasks(const uint8_t* const* masks, const int32_t* lengths, int32_t count);
    // A whole .vvs file (save area, then bundle) read as kind 1.
    bool LoadVectorFile(const char* path, int32_t xorigin, int32_t yorigin);
    void FreeVectorData();
    // Kind 1: the frame's bounds (the overall ones for a frame outside);
    // kind 3: the picture's. False without vector data.
    bool GetVectorBounds(BitmapBounds* out, int32_t frame) const;

    // Vector drawing (SpriteVectorDraw.cpp): a frame of kind 1 or 3 about
    // the origin, scaled and rotated (degrees); the frame is wrapped.
    void DrawVector(float frame, float xorigin, float yorigin, float x, float y, float xscale, float yscale,
                    float angle, uint32_t colour, float alpha) const;
    void DrawSWF(float frame, float xorigin, float yorigin, float x, float y, float xscale, float yscale,
                 float angle, uint32_t colour, float alpha) const;
    void DrawSVG(float frame, float xorigin, float yorigin, float x, float y, float xscale, float yscale,
                 float angle, uint32_t colour, float alpha) const;
    void DrawSWFShape(const VectorDisplayItem& item, const Matrix& frameTransform, bool antiAlias,
                      const int32_t colour[4], const int32_t blend[4]) const;
    void DrawSVGShapes(const SVGVectorData& data, const Matrix& frameTransform, const int32_t colour[4],
                       const int32_t blend[4], bool antiAlias) const;
    // One shape item's triangles into the batch (SpriteVectorRender.cpp);
    // any other item draws nothing. The number of triangles emitted.
    int32_t RenderVectorShape(const VectorItem& shape, const VectorShapeDraw& draw) const;
    int32_t RenderVectorGroups(const VectorStyleGroup* groups, int32_t groupCount,
                               const VectorShapeDraw& draw) const;

    // Fields.
    int32_t generated_mask_count = 0;
    SpriteMaskBlock* generated_masks = nullptr;
    int32_t bitmap_count = 0;
    CBitmap32** frame_bitmaps = nullptr;
    int32_t texture_count = 0;
    int32_t* frame_textures = nullptr;
    // One pointer per frame (the array is always the sprite's own; the
    // entries are when owns_entries is set).
    TexturePageEntry** entries = nullptr;
    CSkeleton* skeleton = nullptr;
    const uint8_t* data_masks = nullptr;
    const char* name = nullptr;
    VectorItem* vector_items = nullptr;
    VectorTimeline* vector_timeline = nullptr;
    SVGVectorData* vector_data_ext = nullptr;
    CSequence* sequence = nullptr;
    CNineSliceData* nine_slice = nullptr;
    // Present while the sprite has nine-slice settings.
    Sprite_GCProxy* proxy = nullptr;
    int32_t vector_item_count = 0;
    int32_t bbox_mode = 0;
    float bbox_left = 0.0f;
    float bbox_top = 0.0f;
    float bbox_right = 0.0f;
    float bbox_bottom = 0.0f;
    int32_t num_subimages = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t xoffset = 0;
    int32_t yoffset = 0;
    int32_t cull_radius = 0;
    int32_t owned_entry_count = 0;
    int32_t index = 0;
    int32_t data_mask_count = 0;
    float frame_speed = 30.0f;
    int32_t frame_type = 0;
    int32_t type = 0;
    bool from_game_data = false;
    int32_t collision_kind = 0;
    bool owns_generated_masks = false;
    bool transparent = false;
    bool smooth = false;
    bool preload = false;
    bool separate_masks = true;
    bool owns_entries = false;
    // Entries in the entries array (the frame or page count it was made for).
    int32_t entry_count = 0;

private:
    // The vector frame copies across the bounds (kinds 1 and 3).
    void DrawVectorTiled(float frame, float x, float y, float xscale, float yscale, bool tileHorizontally,
                         bool tileVertically, float boundsLeft, float boundsTop, float boundsWidth,
                         float boundsHeight, uint32_t colour, float alpha) const;
    void FreeOwnedEntries();
    void FreeFrameBitmaps();
};

// value unchanged when range <= 0 or 0 <= value < range; else wrapped into
// 0 .. range.
float WrapToRange(float value, float range);
// The frame wrapped into 0 .. count - 1 (negative counts from the end);
// count above 0.
int32_t WrapFrame(int32_t frame, int32_t count);

// Whether a sphere at (x, y, z) of the radius, placed by the world matrix,
// lies inside every plane of the view frustum.
bool IsVisibleInView(float x, float y, float z, float radius);
