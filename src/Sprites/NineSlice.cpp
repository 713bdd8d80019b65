/*
 * Draws a sprite frame at a chosen size by cutting it into nine cells whose corners keep their
 * size, where there is room, while edges and centre are stretched, tiled or hidden. Draw resolves
 * the sprite's frame, and DrawFrame turns size, guides and page placement into one Axis per
 * direction. If all five modes are stretch, the quads go straight to the batch; otherwise they are
 * built into a vertex cache that later draws only place. Scripts change the settings through
 * properties, and a new guide or mode marks the cache dirty so that the next cached draw rebuilds
 * it.
 */
#include "Sprites/NineSlice.h"

#include "Core/Conversion.h"
#include "Core/Error.h"
#include "Core/GC.h"
#include "Core/Main.h"
#include "Core/ValueArray.h"
#include "Graphics/GraphicsBatch.h"
#include "Graphics/GraphicsDrawDepth.h"
#include "Graphics/GraphicsMatrix.h"
#include "Graphics/GraphicsTextureSlots.h"
#include "Platform/MemoryManager.h"
#include "Sprites/SpriteClass.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <vector>

namespace {

VVObjectBase* s_prototype = nullptr;

// The textured vertex of the batch.
struct Vertex {
    float u, v;
    uint32_t colour;
    float x, y, z;
};
static_assert(sizeof(Vertex) == kVertexFormatTextured);

// Which tile mode each cell uses, rows from the top (-1: a corner, always
// stretched).
constexpr int kCellMode[3][3] = {{-1, 1, -1}, {0, 4, 2}, {-1, 3, -1}};

// The quad corners top-left 0, top-right 1, bottom-left 2, bottom-right 3 as
// two triangles, and the order that keeps the winding when one axis is
// mirrored.
constexpr int kQuadOrder[6] = {0, 1, 2, 2, 1, 3};
// In both orders bit 0 of a corner number picks the right side and bit 1 the bottom, which
// DrawDirect uses to index its grid lines.
constexpr int kMirroredQuadOrder[6] = {2, 1, 0, 3, 1, 2};

// One axis of the slice geometry.
struct Axis {
    // Lines and spans are worked out for a positive size; the sign is multiplied in last and
    // mirrors them about zero.
    float sign;      // -1 for a negative target size
    float source[4]; // source lines in frame pixels
    float target[4]; // target lines, before the sign
    float middleScale;
    float origin; // the origin scaled to the target size, signed
    // The trimmed region of the frame and whether the frame is trimmed at
    // the far end.
    float trimStart;
    float trimEnd;
    bool trimmedEnd;
    // Texture coordinate of source position e: (page + (e - offset) * ratio) * reciprocal.
    float page;
    float offset;
    float ratio;
    float reciprocal;

    // With page 100, offset 4 and ratio 0.5, source position 24 lies at page pixel 100 + 20 * 0.5
    // = 110. Positions outside the trimmed region would sample beyond the frame's area on the
    // page.
    float Tex(float e) const { return (page + (e - offset) * ratio) * reciprocal; }
};

// Target lines from source lines (the geometry's last step, before the sign).
void TargetLines(const float source[4], float middleScale, float out[4]) {
    // Only the middle section is scaled; both margins keep their source length. DrawDirect runs
    // this again on lines clamped to the trimmed region, so out[0] has to start at source[0] and
    // not at 0.
    out[0] = source[0];
    out[1] = source[1];
    out[2] = out[1] + (source[2] - source[1]) * middleScale;
    out[3] = out[2] + (source[3] - source[2]);
}

// size: the signed target size; spriteSize: of the frame; lead and trail:
// the guides at the near and the far edge; origin: the sprite's origin on
// this axis; page, offset, pageSize and crop: the page entry's placement on
// this axis.
Axis MakeAxis(float size, int32_t spriteSize, int32_t lead, int32_t trail, float origin, bool stretched,
              float page, float offset, float pageSize, float crop, float reciprocal) {
    Axis a;
    a.sign = size < 0.0f ? -1.0f : 1.0f;
    const float extent = std::fabs(size);
    const float middle =
        static_cast<float>(spriteSize) - static_cast<float>(trail) - static_cast<float>(lead);
    float leadPart = static_cast<float>(lead);
    float trailPart = static_cast<float>(trail);
    // For a frame of 32, guides of 8 and a size of 64, the scale becomes (64 - 8 - 8) / 16 = 3.
    a.middleScale = 0.0f;
    // A target too small for both guides favours the near one: with two guides of 8, size 12
    // leaves 8 and 4, and size 5 leaves 5 and 0. The scale stays 0, so the middle collapses.
    if (leadPart > extent) {
        leadPart = extent;
        trailPart = 0.0f;
    } else if (extent < leadPart + trailPart) {
        trailPart = extent - leadPart;
    } else if (middle > 0.0f) {
        // Guides that leave no middle have nothing to stretch.
        a.middleScale = (extent - leadPart - trailPart) / middle;
    }
    // The source lines use the shortened margins too, so a margin is cut and not squeezed: for the
    // frame of 32 at size 12 they are 0, 8, 24, 28.
    a.source[0] = 0.0f;
    a.source[1] = leadPart;
    a.source[2] = leadPart + middle;
    a.source[3] = leadPart + middle + trailPart;
    TargetLines(a.source, a.middleScale, a.target);
    // The signed size gives a mirrored axis a mirrored origin: size -64 over a frame of 32 with
    // origin 16 gives -32. A frame size of 0 must not reach the division.
    a.origin = stretched || spriteSize == 0 ? 0.0f : size / static_cast<float>(spriteSize) * origin;
    a.trimStart = offset;
    a.trimEnd = offset + crop;
    a.trimmedEnd = a.trimEnd < static_cast<float>(spriteSize);
    a.page = page;
    a.offset = offset;
    // Page pixels per source pixel, which differs from 1 when the page holds the frame rescaled.
    // An empty crop takes 1 to avoid dividing by zero.
    a.ratio = crop > 0.0f ? pageSize / crop : 1.0f;
    a.reciprocal = reciprocal;
    return a;
}

// Alpha 0..1 over the colour's low three bytes.
uint32_t PackColour(uint32_t colour, float alpha) {
    // The range is tested before the cast because converting a negative or too large float to an
    // unsigned integer is undefined. The fraction is dropped, so alpha 0.5 gives 127. Negative and
    // NaN values fail both tests and leave 0.
    const float scaled = alpha * 255.0f;
    uint32_t byte = 0;
    if (scaled >= 256.0f)
        byte = 255;
    else if (scaled >= 0.0f)
        byte = std::min(static_cast<uint32_t>(scaled), 255u);
    return (byte << 24) | (colour & 0xFFFFFFu);
}

// Places relative target points: rotated about the origin and moved to
// (x, y), or only moved.
struct Placement {
    float x, y;
    float originX, originY;
    bool rotated;
    float m0, m1, m4, m5;

    // ox and oy must carry the axis sign, as Axis::origin does, because the points passed to Place
    // are already signed. Angle 0 makes Place skip the matrix products and their rounding.
    Placement(float px, float py, float ox, float oy, float angle)
        : x(px), y(py), originX(ox), originY(oy), rotated(angle != 0.0f) {
        Matrix rotation;
        MatrixBuildRotationZ(rotation, angle);
        m0 = rotation.m[0];
        m1 = rotation.m[1];
        m4 = rotation.m[4];
        m5 = rotation.m[5];
    }
    void Place(float px, float py, float* outX, float* outY) const {
        const float dx = px - originX;
        const float dy = py - originY;
        if (rotated) {
            *outX = dx * m0 + dy * m4 + x;
            *outY = dx * m1 + dy * m5 + y;
        } else {
            *outX = dx + x;
            *outY = dy + y;
        }
    }
};

// One run of target positions along an axis with its texture coordinates.
struct Span {
    // p0 is below p1 in the spans CellSpans makes; a flipped tile swaps t0 and t1 instead.
    float p0, p1;
    float t0, t1;
};

// The spans of one cell along an axis: one stretched span, or tiles of the
// source cell's size (repeat and mirror fill the cell, once draws one),
// clipped to the trimmed region and cut at the cell's far edge. Nothing when
// the cell shows nothing.
void CellSpans(const Axis& a, int cell, int32_t mode, std::vector<Span>& out) {
    out.clear();
    const float s0 = a.source[cell];
    const float s1 = a.source[cell + 1];
    const float d0 = a.target[cell];
    const float d1 = a.target[cell + 1];
    const float c0 = std::max(s0, a.trimStart);
    const float c1 = std::min(s1, a.trimEnd);
    if (c1 <= c0) return;
    if (mode == kNineSliceStretch) {
        // Trimmed parts stay empty at the stretched scale: source 8 to 24 drawn at 8 to 56 gives k
        // = 3, and a trimEnd of 20 ends the span at 8 + 12 * 3 = 44. BuildCache has already
        // dropped cells where s1 equals s0.
        const float k = (d1 - d0) / (s1 - s0);
        const float p0 = d0 + (c0 - s0) * k;
        const float p1 = d0 + (c1 - s0) * k;
        if (p1 > p0) out.push_back({p0, p1, a.Tex(c0), a.Tex(c1)});
        return;
    }
    const float tile = s1 - s0;
    const float extent = d1 - d0;
    if (extent <= 0.0f) return;
    const bool tiled = mode == kNineSliceRepeat || mode == kNineSliceMirror;
    // Rounded up so that a last, partial tile covers the rest: 40 pixels with a tile of 16 give 3
    // tiles.
    const double count = tiled ? std::ceil(static_cast<double>(extent) / tile) : 1.0;
    for (double k = 0; k < count; ++k) {
        const bool flipped = mode == kNineSliceMirror && std::fmod(k, 2.0) != 0.0;
        const float base = d0 + static_cast<float>(k) * tile;
        Span span;
        // The trimmed gap changes sides in a flipped tile: with source 8 to 24 trimmed to 8 to 20,
        // a normal tile starts at its base and a flipped one 4 pixels later.
        span.p0 = base + (flipped ? s1 - c1 : c0 - s0);
        if (span.p0 >= d1) break;
        span.p1 = span.p0 + (c1 - c0);
        span.t0 = a.Tex(flipped ? c1 : c0);
        span.t1 = a.Tex(flipped ? c0 : c1);
        // The texture range is cut in the same proportion, so the tile is clipped and not
        // squeezed: if 8 of 16 pixels fit, half of the range remains.
        if (span.p1 > d1) {
            span.t1 = span.t0 + (span.t1 - span.t0) * (d1 - span.p0) / (span.p1 - span.p0);
            span.p1 = d1;
        }
        out.push_back(span);
    }
}

// Property routines. The getter's argument 0 and the setter's argument 1 (a
// setter always has the value and the index) is the array index,
// kArrayNoIndex when the property is used without one.

CNineSliceData* Settings(CInstance* self) {
    // The kind is checked because the cast itself checks nothing. On null the accessors return
    // without raising and leave the result as it was.
    VVObjectBase* object = AsObject(self);
    if (object == nullptr || object->m_kind != kObjectKindNineSlice) return nullptr;
    return static_cast<CNineSliceData*>(object);
}

void SetNumberResult(RValue& result, double value) {
    result.ReleaseIfCounted();
    result.val = value;
    result.flags = 0;
    result.kind = VALUE_REAL;
}

// False (after raising) when a scalar property is given an index.
bool ScalarIndexOk(int32_t index) {
    if (index == kArrayNoIndex) return true;
    RaiseRuntimeError("trying to index a property which is not an array");
    return false;
}

// False (after raising) for an index outside the five modes.
bool ModeIndexOk(int32_t index) {
    if (index >= 0 && index < kNineSliceModeCount) return true;
    RaiseRuntimeError("trying to access index %d from an array with %d elements", index, kNineSliceModeCount);
    return false;
}

template <int32_t CNineSliceData::*Guide>
void GetGuide(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    CNineSliceData* settings = Settings(self);
    if (settings == nullptr || !ScalarIndexOk(argc > 0 ? PropertyIndexArgument(args[0]) : kArrayNoIndex))
        return;
    SetNumberResult(result, settings->*Guide);
}

template <int32_t CNineSliceData::*Guide>
void SetGuide(RValue&, CInstance* self, CInstance*, int, RValue* args) {
    CNineSliceData* settings = Settings(self);
    if (settings == nullptr || !ScalarIndexOk(PropertyIndexArgument(args[1]))) return;
    // Stored without a range check; MakeAxis handles guides that exceed the target or leave no
    // middle. The cache key does not include the guides, hence the dirty flag.
    settings->*Guide = RValueToInt32(&args[0]);
    settings->dirty = true;
}

void GetEnabled(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    CNineSliceData* settings = Settings(self);
    if (settings == nullptr || !ScalarIndexOk(argc > 0 ? PropertyIndexArgument(args[0]) : kArrayNoIndex))
        return;
    SetNumberResult(result, settings->enabled ? 1.0 : 0.0);
}

// Enabling does not change what the cache holds.
void SetEnabled(RValue&, CInstance* self, CInstance*, int, RValue* args) {
    CNineSliceData* settings = Settings(self);
    if (settings == nullptr || !ScalarIndexOk(PropertyIndexArgument(args[1]))) return;
    // Neither Draw nor DrawFrame tests this flag, so honouring it is up to their caller.
    settings->enabled = RValueToBool(&args[0]);
}

void GetTileMode(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    CNineSliceData* settings = Settings(self);
    if (settings == nullptr) return;
    const int32_t index = argc > 0 ? PropertyIndexArgument(args[0]) : kArrayNoIndex;
    if (index != kArrayNoIndex) {
        if (ModeIndexOk(index)) SetNumberResult(result, settings->tile_modes[index]);
        return;
    }
    ValueArray* array = MakeArrayResult(result);
    ResizeArray(array, kNineSliceModeCount);
    for (int i = 0; i < kNineSliceModeCount; ++i)
        array->items[i].val = settings->tile_modes[i];
}

// With an index the mode is stored as given (modes outside 0..4 draw once);
// a whole array is checked mode by mode.
void SetTileMode(RValue&, CInstance* self, CInstance*, int, RValue* args) {
    CNineSliceData* settings = Settings(self);
    if (settings == nullptr) return;
    const int32_t index = PropertyIndexArgument(args[1]);
    if (index != kArrayNoIndex) {
        if (!ModeIndexOk(index)) return;
        settings->tile_modes[index] = RValueToInt32(&args[0]);
        settings->dirty = true;
        return;
    }
    if ((args[0].kind & KIND_MASK) != VALUE_ARRAY || args[0].pArray == nullptr) return;
    const ValueArray* array = args[0].pArray;
    if (array->length > 0 && array->items == nullptr) {
        RaiseRuntimeError("Invalid array passed to tilemode property");
        return;
    }
    // The length is checked before the first mode is stored, so a short array leaves the settings
    // untouched. Elements past the fifth are ignored.
    if (array->length < kNineSliceModeCount) {
        RaiseRuntimeError("Array passed to tilemode property is too small - should have %d elements",
                          kNineSliceModeCount);
        return;
    }
    for (int i = 0; i < kNineSliceModeCount; ++i) {
        int32_t mode = RValueToInt32(&array->items[i]);
        if (mode < kNineSliceStretch || mode > kNineSliceHidden) {
            ConsolePrintf(
                "Invalid mode (%d) passed to tilemode property in nineslice, defaulting to stretch mode\n",
                mode);
            mode = kNineSliceStretch;
        }
        settings->tile_modes[i] = mode;
    }
    settings->dirty = true;
}

constexpr ClassPropertyEntry kProperties[] = {
    {"left", GetGuide<&CNineSliceData::left>, SetGuide<&CNineSliceData::left>},
    {"top", GetGuide<&CNineSliceData::top>, SetGuide<&CNineSliceData::top>},
    {"right", GetGuide<&CNineSliceData::right>, SetGuide<&CNineSliceData::right>},
    {"bottom", GetGuide<&CNineSliceData::bottom>, SetGuide<&CNineSliceData::bottom>},
    {"enabled", GetEnabled, SetEnabled},
    {"tilemode", GetTileMode, SetTileMode},
};

} // namespace

// What one draw needs: the texture, the two axes and the winding.
struct CNineSliceData::Mapping {
    DeviceTexture* texture;
    Axis x;
    Axis y;
    bool mirrored; // exactly one axis is mirrored
};

CNineSliceData::CNineSliceData() : VVObjectBase(0, VALUE_UNSET) {
    [[maybe_unused]] static const bool kForgotten = (ForgetWithRoots(&s_prototype), true);
    RegisterWithCollector();
    // Settings checks this kind before it casts, so without it the property accessors would do
    // nothing.
    m_kind = kObjectKindNineSlice;
    BindClassPrototype(&s_prototype, "NineSlice", "NineSlicePrototype", kProperties,
                       static_cast<int>(std::size(kProperties)));
}

CNineSliceData::~CNineSliceData() {
    MEMORY_FREE(positions);
    MEMORY_FREE(texcoords);
}

void CNineSliceData::Free(bool flag) {
    FreeProperties(flag, nullptr);
    delete this;
}

void CNineSliceData::FreeOnThread(bool flag, GCDeferralList* list) {
    FreeProperties(flag, list);
    delete this;
}

void CNineSliceData::AddCacheVertex(float x, float y, float u, float v) {
    if (vertex_count == vertex_capacity) {
        const int32_t capacity = vertex_capacity == 0 ? 1 : vertex_capacity * 2;
        const uint64_t bytes = uint64_t{2} * sizeof(float) * static_cast<uint64_t>(capacity);
        // The capacity is updated only after both arrays have grown, so it holds for both. If
        // either fails, this vertex is dropped and the next call tries to grow again.
        if (!MEMORY_GROW(positions, bytes) || !MEMORY_GROW(texcoords, bytes)) return;
        vertex_capacity = capacity;
    }
    positions[2 * vertex_count] = x;
    positions[2 * vertex_count + 1] = y;
    texcoords[2 * vertex_count] = u;
    texcoords[2 * vertex_count + 1] = v;
    ++vertex_count;
}

void CNineSliceData::Draw(float x, float y, float width, float height, float angle, uint32_t colour,
                          float alpha, int32_t frame, const CSprite* sprite, bool stretched) {
    if (sprite == nullptr || sprite->type != kSpriteKindBitmap || sprite->num_subimages <= 0) return;
    NineSliceFrame resolved;
    resolved.entry = sprite->GetFrameEntry(frame, &resolved.texture);
    resolved.spriteWidth = sprite->width;
    resolved.spriteHeight = sprite->height;
    resolved.xorigin = static_cast<float>(sprite->xoffset);
    resolved.yorigin = static_cast<float>(sprite->yoffset);
    resolved.spriteIndex = sprite->index;
    resolved.frame = WrapFrame(frame, sprite->num_subimages);
    DrawFrame(resolved, x, y, width, height, angle, colour, alpha, stretched);
}

void CNineSliceData::DrawFrame(const NineSliceFrame& frame, float x, float y, float width, float height,
                               float angle, uint32_t colour, float alpha, bool stretched) {
    const TexturePageEntry* entry = frame.entry;
    const TextureRecord* record =
        GetTextureForDraw(entry != nullptr ? entry->texture : frame.texture, false, false, false, true);
    if (record == nullptr || record->deviceTexture == nullptr) return;
    const float spriteWidth = static_cast<float>(frame.spriteWidth);
    const float spriteHeight = static_cast<float>(frame.spriteHeight);
    Mapping map;
    map.texture = record->deviceTexture;
    if (entry != nullptr) {
        map.x = MakeAxis(width, frame.spriteWidth, left, right, frame.xorigin, stretched, entry->x,
                         entry->xOffset, entry->width, entry->cropWidth, record->reciprocalWidth);
        map.y = MakeAxis(height, frame.spriteHeight, top, bottom, frame.yorigin, stretched, entry->y,
                         entry->yOffset, entry->height, entry->cropHeight, record->reciprocalHeight);
    } else {
        // Without a page entry the frame is taken to start at the texture's corner, unscaled and
        // untrimmed, so ratio is 1.
        map.x = MakeAxis(width, frame.spriteWidth, left, right, frame.xorigin, stretched, 0.0f, 0.0f,
                         spriteWidth, spriteWidth, record->reciprocalWidth);
        map.y = MakeAxis(height, frame.spriteHeight, top, bottom, frame.yorigin, stretched, 0.0f, 0.0f,
                         spriteHeight, spriteHeight, record->reciprocalHeight);
    }
    // Mirroring both axes equals a half turn and keeps the winding, so only a single mirrored axis
    // needs the other order.
    map.mirrored = (map.x.sign < 0.0f) != (map.y.sign < 0.0f);
    const uint32_t packed = PackColour(colour, alpha);

    bool allStretch = true;
    for (const int32_t mode : tile_modes)
        allStretch = allStretch && mode == kNineSliceStretch;
    if (allStretch) {
        // With nothing tiled or hidden the slice is nine quads at every size. This path neither
        // reads nor updates the cache, and dirty stays as it is.
        DrawDirect(map, x, y, angle, packed, stretched);
        return;
    }
    // Position, angle, colour, alpha and stretched are not compared, because DrawCached applies
    // them, or the origin that follows from them, on each draw. The sizes are compared with their
    // sign, so going from 64 to -64 rebuilds. Code that changes the shape in another way must set
    // dirty.
    if (dirty || cached_width != width || cached_height != height || cached_frame != frame.frame ||
        cached_sprite != frame.spriteIndex)
        BuildCache(map, width, height, frame.spriteIndex, frame.frame);
    DrawCached(map, x, y, angle, packed, stretched);
}

void CNineSliceData::DrawDirect(const Mapping& map, float x, float y, float angle, uint32_t packed, bool) {
    // Source lines clamped to the trimmed region, so trimmed-away margins
    // stay empty.
    float gridX[4];
    float gridY[4];
    float u[4];
    float v[4];
    auto clampedLines = [](const Axis& a, float lines[4], float coords[4]) {
        float clamped[4];
        for (int i = 0; i < 4; ++i) {
            float line = std::max(a.source[i], a.trimStart);
            if (a.trimmedEnd) line = std::min(line, a.trimEnd);
            clamped[i] = line;
            coords[i] = a.Tex(line);
        }
        TargetLines(clamped, a.middleScale, lines);
        for (int i = 0; i < 4; ++i)
            lines[i] *= a.sign;
    };
    clampedLines(map.x, gridX, u);
    clampedLines(map.y, gridY, v);

    const Placement place(x, y, map.x.origin, map.y.origin, angle);
    // The 16 grid points are placed once and shared by adjoining quads, so neighbouring cells have
    // identical edge positions even when rotated.
    float px[16];
    float py[16];
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column)
            place.Place(gridX[column], gridY[row], &px[row * 4 + column], &py[row * 4 + column]);

    const float z = GetCurrentDrawDepth();
    const int* order = map.mirrored ? kMirroredQuadOrder : kQuadOrder;
    // Nine cells of two triangles make 9 * 6 = 54 vertices. The count is fixed, so collapsed cells
    // are still written, as quads without area.
    auto* out =
        static_cast<Vertex*>(AllocBatchVertices(kPrimTriangleList, map.texture, kVertexFormatTextured, 54));
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column) {
            const int corner[4] = {row * 4 + column, row * 4 + column + 1, (row + 1) * 4 + column,
                                   (row + 1) * 4 + column + 1};
            for (int i = 0; i < 6; ++i) {
                const int c = order[i];
                const int point = corner[c];
                *out++ = Vertex{u[column + (c & 1)], v[row + (c >> 1)], packed, px[point], py[point], z};
            }
        }
    }
}

void CNineSliceData::BuildCache(const Mapping& map, float width, float height, int32_t spriteIndex,
                                int32_t frame) {
    // Only the count is reset; the arrays keep their memory for the new vertices.
    vertex_count = 0;
    dirty = false;
    cached_width = width;
    cached_height = height;
    cached_sprite = spriteIndex;
    cached_frame = frame;
    cached_origin_x = map.x.origin;
    cached_origin_y = map.y.origin;

    const int* order = map.mirrored ? kMirroredQuadOrder : kQuadOrder;
    std::vector<Span> rows;
    std::vector<Span> columns;
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column) {
            const int modeIndex = kCellMode[row][column];
            // One mode governs both directions of a cell. A repeated top edge with a source of 16
            // and a target of 48 gives three column spans and one row span, so 18 vertices.
            const int32_t mode = modeIndex < 0 ? kNineSliceStretch : tile_modes[modeIndex];
            if (mode == kNineSliceHidden) continue;
            // A cell that ends before the trimmed region shows nothing.
            if (map.x.source[column + 1] < map.x.trimStart || map.y.source[row + 1] < map.y.trimStart)
                continue;
            // Cells without source length must be dropped here, because CellSpans divides by that
            // length.
            if (map.x.source[column + 1] <= map.x.source[column] ||
                map.y.source[row + 1] <= map.y.source[row])
                continue;
            CellSpans(map.x, column, mode, columns);
            CellSpans(map.y, row, mode, rows);
            for (const Span& r : rows) {
                for (const Span& c : columns) {
                    const float qx[4] = {c.p0, c.p1, c.p0, c.p1};
                    const float qy[4] = {r.p0, r.p0, r.p1, r.p1};
                    const float qu[4] = {c.t0, c.t1, c.t0, c.t1};
                    const float qv[4] = {r.t0, r.t0, r.t1, r.t1};
                    for (int i = 0; i < 6; ++i) {
                        const int k = order[i];
                        // Stored points are signed but not yet moved by the origin or rotated, so
                        // they can be reused at other positions and angles.
                        AddCacheVertex(qx[k] * map.x.sign, qy[k] * map.y.sign, qu[k], qv[k]);
                    }
                }
            }
        }
    }
}

void CNineSliceData::DrawCached(const Mapping& map, float x, float y, float angle, uint32_t packed, bool) {
    // The origin comes from this draw's mapping, because stretched can change it without a
    // rebuild.
    const Placement place(x, y, map.x.origin, map.y.origin, angle);
    const float z = GetCurrentDrawDepth();
    // Rounded down to whole triangles so that none is split between two batches: a limit of 100
    // becomes 99, and 252 vertices go out as 99, 99 and 54.
    const int32_t batchLimit = GetMaxBatchVertices() / 3 * 3;
    for (int32_t first = 0; first < vertex_count; first += batchLimit) {
        const int32_t n = std::min(batchLimit, vertex_count - first);
        auto* out = static_cast<Vertex*>(
            AllocBatchVertices(kPrimTriangleList, map.texture, kVertexFormatTextured, n));
        const float* p = positions + 2 * first;
        const float* t = texcoords + 2 * first;
        for (int32_t i = 0; i < n; ++i) {
            float vx;
            float vy;
            place.Place(p[2 * i], p[2 * i + 1], &vx, &vy);
            out[i] = Vertex{t[2 * i], t[2 * i + 1], packed, vx, vy, z};
        }
    }
}
