// Vector sprites: the shape data of the two vector sprite kinds, their
// readers and the shape renderer.
//
// Kind 1 holds a table of items (shapes and bitmaps) and a timeline of
// frames whose display items place a shape with a matrix and a colour
// transform; kind 3 holds one picture of style groups. Both arrive already
// tessellated: every fill and line of a subshape is a point list with
// triangles, plus edge lists and per-point offsets for an anti-aliasing
// fringe whose outer vertices fade to the edge colour.
//
// What always holds once a reader has accepted a block: every count fits the
// bytes it came from, every triangle index names a point of its list, every
// edge index names a point and (where offsets are present) an offset, every
// display item's shape index is -1 or names an item, every fill or line style
// index is -1 or names a style of its group, and every bitmap fill's item
// index is -1 or names an earlier item. Drawing relies on it and checks
// nothing per vertex.
//
// This is the sprite area's interface for vector data (the sprite reader,
// the sprite loaders, the drawing built-ins' settings). Main thread only.
#pragma once

#include <cstdint>

#include "Graphics/GraphicsMatrix.h"
#include "Platform/RunStateRow.h"

class CSprite;
struct DeviceTexture;

inline constexpr int32_t kVectorItemShape = 1;
inline constexpr int32_t kVectorItemBitmap = 2;
inline constexpr int32_t kVectorFillSolid = 1;
inline constexpr int32_t kVectorFillGradient = 2;
inline constexpr int32_t kVectorFillBitmap = 3;
inline constexpr int32_t kVectorGradientLinear = 0;
inline constexpr int32_t kVectorGradientRadial = 1;
// Points, offsets and line points of one subshape a draw transforms (indices
// are 16-bit).
inline constexpr int32_t kVectorMaxSubshapePoints = 65536;

struct VectorGradientRecord {
    int32_t ratio; // 0..255
    uint32_t colour;
};

// One fill style; type 0 is an empty style (draws nothing).
struct VectorFillStyle {
    int32_t type;
    uint32_t colour;      // solid
    int32_t gradientKind; // gradient: 0 linear, 1 radial
    int32_t pageEntry;    // gradient: index into the sprite's entries, -1 none
    int32_t recordCount;
    VectorGradientRecord* records;
    int32_t texture;    // gradient: its own texture id, -1 none
    int32_t bitmapKind; // bitmap: 0..3 (1 and 3 clamp, 0 and 2 repeat)
    int32_t bitmapId;
    int32_t bitmapIndex; // bitmap: the earlier item with that id, -1 none
    Matrix matrix;       // rows (m0, m3, 0, 0), (m1, m4, 0, 0), (0, 0, 1, 0), (m2, m5, 0, 1)
};

// Arrays of one subshape; points and offsets are x, y pairs, triangles
// three indices, edges and pairs two.
struct VectorSubshape {
    int32_t kept;
    int32_t fillStyle; // -1 none
    int32_t lineStyle; // -1 none
    int32_t fillPointCount, pairCount, fillTriangleCount, linePointCount, lineTriangleCount;
    int32_t fillEdgeCount, fillOffsetCount, lineEdgeCount, lineOffsetCount;
    float* fillPoints;
    uint16_t* pairs;
    uint16_t* fillTriangles;
    float* linePoints;
    uint16_t* lineTriangles;
    uint16_t* fillEdges;
    float* fillOffsets;
    uint16_t* lineEdges;
    float* lineOffsets;
    void* block; // the one allocation that holds the arrays
};

struct VectorStyleGroup {
    VectorSubshape* subshapes;
    VectorFillStyle* fillStyles;
    uint32_t* lineColours;
    int32_t subshapeCount;
    int32_t fillStyleCount;
    int32_t lineStyleCount;
};

// A shape (type 1), a bitmap (type 2), or an empty item (any other type).
struct VectorItem {
    int32_t type;
    int32_t id;
    // Shape.
    int32_t bounds[4];
    VectorStyleGroup* groups;
    int32_t groupCount;
    // Bitmap.
    int32_t texture;   // -1 none
    int32_t pageEntry; // -1 none
    int32_t width, height;
};

struct VectorDisplayItem {
    int32_t shapePresent;
    int32_t shapeIndex;
    int32_t depth;
    int32_t clipDepth; // > 0: a mask over the items up to that depth
    // In colour byte order (byte 0 red .. byte 3 alpha).
    int32_t multipliers[4];
    int32_t fillAdds[4];
    int32_t edgeAdds[4];
    float bounds[4]; // pixels: min x, max x, min y, max y
    Matrix matrix;   // rows (w16, w19, 0, 0), (w17, w20, 0, 0), (0, 0, 1, 0), (w18, w21, 0, 1)
};

struct VectorFrame {
    VectorDisplayItem* items;
    int32_t itemCount;
    float bounds[4]; // pixels
};

struct VectorTimeline {
    VectorFrame* frames;
    int32_t frameCount;
    int32_t kept;
    float bounds[4]; // pixels: min x, max x, min y, max y
};

struct SVGVectorData {
    VectorStyleGroup* groups;
    int32_t groupCount;
    float bounds[4]; // pixels: min x, max x, min y, max y
};

// The anti-aliasing switches and levels of the drawing built-ins
// (draw_enable_swf_aa, draw_set_swf_aa_level and the svg pair); levels 0..1.
struct VectorDrawSettings {
    bool swfAntiAlias;
    float swfAntiAliasLevel;
    bool svgAntiAlias;
    float svgAntiAliasLevel;
};
extern VectorDrawSettings g_VectorDrawSettings;
// Run-state reset: anti-aliasing off, levels 1.
void VectorDrawSettings_ResetState();
extern const RunStateRow kVectorDrawingRunState;

// The colour of a gradient at a position (clamped to 0..255): the first
// record's colour up to its ratio, the last one's after its ratio, blended
// between the two records around the position; 0 without records.
uint32_t GradientColourAt(const VectorFillStyle& gradient, int32_t position);

// The drawing inputs of one shape: colour vectors in colour byte order.
struct VectorShapeDraw {
    Matrix transform;
    float antiAliasWidth;
    bool antiAlias;
    bool texturedSolids;
    Matrix gradientSpace;
    int32_t colour[4];
    int32_t blend[4];
    const int32_t* multipliers;
    const int32_t* fillAdds;
    const int32_t* edgeAdds;
    DeviceTexture* fillTexture;
    float fillU, fillV;
};

// A decoded bitmap of a kind-1 bitmap item: its texture and size.
struct VectorBitmapImage {
    int32_t texture; // -1 none
    int32_t width, height;
};

// Decodes a bitmap item's image (kinds 0..9: 0 JPEG with its tables kept
// apart, 1 JPEG, 2 JPEG with a zlib alpha plane, 3 PNG, 4 GIF, 5 and 8
// palette indices in rows padded to 4 bytes, others 4-byte pixels) into a new
// texture and fills the record; a missing record, an unknown kind, an image
// that does not decode or data shorter than its size leaves the record as it
// was.
void DecodeSWFBitmap(CSprite* sprite, VectorBitmapImage* out, int32_t kind, int32_t width, int32_t height,
                     uint32_t dataSize, uint32_t alphaSize, const uint8_t* data, const uint8_t* alpha,
                     const uint8_t* palette, uint32_t paletteSize, const uint8_t* tables,
                     uint32_t tablesSize);
