/*
 * Turns shape calls into coloured vertices, written straight into the space that
 * AllocBatchVertices hands out, at the draw depth current at that moment. The shape functions
 * mostly narrow down to a few emitters: the current-colour forms call the coloured ones, which
 * compute corners or ring points and pass them to EmitCorners or EmitRing. They share g_DrawState,
 * whose colour word, unit alpha, circle precision and sine and cosine tables have to be changed
 * together through the setters. Free-form primitives take another path: PrimitiveBegin empties
 * g_builder, the vertex calls fill it, and PrimitiveEnd copies it into the batch. Clears flush the
 * batch before they touch the targets.
 */
#include "Graphics/GraphicsPrimitives.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <utility>

#include "Core/Error.h"
#include "Graphics/GraphicsColour.h"
#include "Graphics/GraphicsDrawDepth.h"
#include "Graphics/GraphicsTargetClear.h"
#include "Graphics/GraphicsTexture.h"
#include "Graphics/GraphicsTextureSlots.h"
#include "Graphics/TextDrawing.h"

DrawState g_DrawState = {};

namespace {

// Added to shape coordinates as each shape states.
constexpr float kOffsetX = 1.0f;
constexpr float kOffsetY = 1.0f;
// A multiple of 4, as the rounded rectangle needs; 24 steps are 15 degrees each.
constexpr int32_t kStartCirclePrecision = 24;
// The lowest value a page-entry texture argument may have; smaller values
// that are no texture id are refused.
constexpr int64_t kLowestPageEntryValue = 16385;

// The free-form primitive collected between begin and end.
struct PrimitiveBuilder {
    // Stored unchecked by PrimitiveBegin; PrimitiveEnd refuses values outside the known types.
    int32_t type;
    int32_t texture; // -1: none
    // Null for a plain texture id or no texture; the u and v of each vertex are then stored as
    // given.
    const TexturePageEntry* entry;
    // Meaningful only while entry is set, since PrimitiveBegin does not clear them.
    float reciprocalWidth, reciprocalHeight; // of the entry's page
    int32_t count;
    // Already in the batch's textured layout, so PrimitiveEnd can copy them in one block.
    TexturedVertex vertices[kMaxPrimitiveVertices];
};
PrimitiveBuilder g_builder = {};

// The start-up state (precision 24 with its tables) before any reset runs.
[[maybe_unused]] const bool g_started = (Primitives_ResetState(), true);

inline uint32_t WithAlpha(uint32_t colour) {
    return MakeColourAlpha(colour, GetDrawAlphaByte());
}

inline bool IsWhole(float value) {
    return std::floor(value) == value;
}

inline ColourVertex* ColourVertices(int32_t type, int32_t n) {
    return static_cast<ColourVertex*>(AllocBatchVertices(type, GetWhiteTexture(), kVertexFormatColour, n));
}
inline TexturedVertex* TexturedVertices(int32_t type, int32_t n) {
    return static_cast<TexturedVertex*>(
        AllocBatchVertices(type, GetWhiteTexture(), kVertexFormatTextured, n));
}
// n vertices of the layout in the batch, untextured.
template <typename Vertex>
inline Vertex* ShapeVertices(int32_t type, int32_t n) {
    // Has to be a compile-time choice: the two calls return different pointer types, and the
    // branch not taken would not convert to Vertex*.
    if constexpr (std::is_same_v<Vertex, ColourVertex>)
        return ColourVertices(type, n);
    else
        return TexturedVertices(type, n);
}
// The two overloads hide the different member order of the layouts, which lets EmitRing be written
// once for both.
inline void Put(ColourVertex& v, float x, float y, float z, uint32_t colour) {
    v = {x, y, z, colour};
}
inline void Put(TexturedVertex& v, float x, float y, float z, uint32_t colour) {
    v = {0.0f, 0.0f, colour, x, y, z};
}

void RebuildCircleTables(int32_t n) {
    constexpr float kPi = 3.1415927f;
    // Fills n + 1 entries: the last one is the full turn and repeats the first up to rounding, so
    // ring loops can read i + 1 without wrapping. With n = 24, entry 6 is 90 degrees.
    for (int32_t i = 0; i <= n; ++i) {
        const float angle = 2.0f * kPi * static_cast<float>(i) / static_cast<float>(n);
        g_DrawState.cosTable[i] = std::cos(angle);
        g_DrawState.sinTable[i] = std::sin(angle);
    }
}

// Corners ordered so that x1 <= x2 and y1 <= y2.
void OrderCorners(float& x1, float& y1, float& x2, float& y2) {
    // Each axis is swapped on its own, so any two opposite corners give the same rectangle.
    if (x1 > x2) std::swap(x1, x2);
    if (y1 > y2) std::swap(y1, y2);
}
// The far corner raised by 0.01 when whole, so that the shape covers its
// last pixel row and column.
void Widen(float& x2, float& y2) {
    // A far edge at 21 becomes 21.01, while 20.5 stays as it is.
    if (IsWhole(x2)) x2 += 0.01f;
    if (IsWhole(y2)) y2 += 0.01f;
}

// A list of points around a centre: a line strip of the points in the edge
// colour (outline) or a fan of triangles from the centre (filled).
template <typename Vertex>
void EmitRing(const float* xs, const float* ys, int32_t points, float cx, float cy, uint32_t centre,
              uint32_t edge, bool outline) {
    const float z = GetCurrentDrawDepth();
    if (outline) {
        Vertex* v = ShapeVertices<Vertex>(kPrimLineStrip, points);
        for (int32_t i = 0; i < points; ++i)
            Put(v[i], xs[i], ys[i], z, edge);
        return;
    }
    // The last point repeats the first, so there is one triangle fewer than there are points: a
    // circle of precision 24 has 25 points, 24 triangles and 72 vertices. The centre colour is
    // used only here, not for outlines.
    const int32_t triangles = points - 1;
    Vertex* v = ShapeVertices<Vertex>(kPrimTriangleList, triangles * 3);
    for (int32_t i = 0; i < triangles; ++i) {
        Put(v[i * 3], cx, cy, z, centre);
        Put(v[i * 3 + 1], xs[i], ys[i], z, edge);
        Put(v[i * 3 + 2], xs[i + 1], ys[i + 1], z, edge);
    }
}

// Corners ordered and widened by the caller. The four quarter arcs share
// their boundary points, which draws the straight sides, and the first
// point closes the ring: n + 5 edge points.
void DrawRoundRectCore(float x1, float y1, float x2, float y2, float radiusX, float radiusY, uint32_t centre,
                       uint32_t edge, bool outline) {
    // Both corners move, so the callers must pass coordinates without the offset.
    x1 += kOffsetX;
    x2 += kOffsetX;
    y1 += kOffsetY;
    y2 += kOffsetY;
    const float w = std::fabs(x2 - x1);
    const float h = std::fabs(y2 - y1);
    // The radii are capped at the full width and height because they are used as the whole width
    // and height of the corner ellipse; half of each is what an arc actually spans.
    const float rx = std::min(w, radiusX);
    const float ry = std::min(h, radiusY);
    const float cx = (x1 + x2) / 2.0f;
    const float cy = (y1 + y2) / 2.0f;
    // Distance from the middle to each arc's centre. With w = 100 and rx = 20 it is 50 - 10 = 40,
    // and the arc adds 10 to reach the edge at 50. With rx = w it is 0 and the sides have no
    // straight part.
    const float ux = w / 2.0f - rx / 2.0f;
    const float uy = h / 2.0f - ry / 2.0f;
    const int32_t n = g_DrawState.circlePrecision;
    // Exact only because SetCirclePrecision keeps n a multiple of 4; otherwise the quarters would
    // not end on the table's 90-degree entries.
    const int32_t q = n / 4;
    float xs[kMaxCirclePrecision + 5];
    float ys[kMaxCirclePrecision + 5];
    int32_t k = 0;
    // The signs follow the order of the angles: right and down first, then left and down, left and
    // up, right and up, since y grows downwards.
    const float signs[4][2] = {{1, 1}, {-1, 1}, {-1, -1}, {1, -1}};
    for (int32_t quarter = 0; quarter < 4; ++quarter) {
        // The end is inclusive, so a boundary angle is used twice, once around each neighbouring
        // arc centre. For n = 24 the quarters run 0 to 6, 6 to 12, 12 to 18 and 18 to 24, giving
        // 28 points.
        for (int32_t j = quarter * q; j <= (quarter + 1) * q; ++j, ++k) {
            xs[k] = signs[quarter][0] * ux + cx + rx / 2.0f * g_DrawState.cosTable[j];
            ys[k] = signs[quarter][1] * uy + cy + ry / 2.0f * g_DrawState.sinTable[j];
        }
    }
    // Here k is n + 4, the last element the arrays hold at the highest precision.
    xs[k] = xs[0];
    ys[k] = ys[0];
    EmitRing<TexturedVertex>(xs, ys, k + 1, cx, cy, WithAlpha(centre), WithAlpha(edge), outline);
}

// Textured vertices at the corners picked by `order`.
void EmitCorners(int32_t type, const float* xs, const float* ys, const uint32_t* cs, const uint8_t* order,
                 int32_t n) {
    const float z = GetCurrentDrawDepth();
    TexturedVertex* v = TexturedVertices(type, n);
    // A corner may be picked more than once; its position and colour are repeated, as the batch
    // holds plain vertices without indices.
    for (int32_t i = 0; i < n; ++i)
        Put(v[i], xs[order[i]], ys[order[i]], z, cs[order[i]]);
}

void AppendPrimitiveVertex(float x, float y, float u, float v, uint32_t colour) {
    PrimitiveBuilder& b = g_builder;
    // Vertices past the limit are dropped silently and the ones already collected stay.
    if (b.count >= kMaxPrimitiveVertices) return;
    if (b.entry != nullptr) {
        // Maps u from 0..1 across the entry to 0..1 across its page. An entry 64 wide at x 128 on
        // a page 512 wide turns u = 0.5 into (32 + 128) / 512 = 0.3125.
        u = (static_cast<float>(b.entry->width) * u + static_cast<float>(b.entry->x)) * b.reciprocalWidth;
        v = (static_cast<float>(b.entry->height) * v + static_cast<float>(b.entry->y)) * b.reciprocalHeight;
    }
    // The depth is taken now, not at PrimitiveEnd, so it may change from vertex to vertex.
    // Positions get no pixel offset here, unlike those of the shapes.
    b.vertices[b.count++] = {u, v, colour, x, y, GetCurrentDrawDepth()};
}

// The alpha comes from the argument, not from the current draw alpha.
inline uint32_t VertexColour(uint32_t colour, float alpha) {
    return MakeColourAlpha(colour, AlphaByteTruncated(alpha));
}

// How many whole primitives count vertices make: 5 vertices of a line list make 2. Strips and fans
// go negative when there are too few, so callers must test for <= 0 and not for 0.
int32_t PrimitiveCount(int32_t type, int32_t count) {
    switch (type) {
    case kPrimPointList:
        return count;
    case kPrimLineList:
        return count / 2;
    case kPrimLineStrip:
        return count - 1;
    case kPrimTriangleList:
        return count / 3;
    default: // strips and fans
        return count - 2;
    }
}

void Clear(uint32_t colour, float depth, int32_t stencil, uint32_t parts) {
    // Drawing batched before the clear has to reach the target first; left in the batch it would
    // be drawn later, on top of the cleared surface.
    FlushBatch();
    ClearRenderTargets(colour, depth, stencil, parts);
}

} // namespace

// --- Draw state ----------------------------------------------------------------

void SetDrawColour(uint32_t rgb) {
    // Leaves unitAlpha untouched, as only the colour changes.
    g_DrawState.colour = WithAlpha(rgb);
}

void SetDrawColourWord(uint32_t colour) {
    g_DrawState.colour = colour;
    // Keeps the float alpha equal to the word's top byte: 0x80 gives 128 / 255 = 0.502.
    g_DrawState.unitAlpha = static_cast<float>(colour >> 24) / 255.0f;
}

void SetDefaultDrawColour(uint32_t colour) {
    // Only stored; the current colour changes at the next ApplyDefaultDrawColour or
    // ResetDrawTextState.
    g_DrawState.defaultColour = colour;
}

void ApplyDefaultDrawColour() {
    SetDrawColourWord(g_DrawState.defaultColour);
}

void SetDrawAlpha(float alpha) {
    // Going through the colour word means unitAlpha ends up as the stored byte / 255, not as the
    // exact argument.
    SetDrawColourWord(MakeColourAlpha(g_DrawState.colour, AlphaByteTruncated(alpha)));
}

void SetCirclePrecision(int32_t precision) {
    // Rounds down to a multiple of 4, as 27 to 24. The limit checks below look at the value as
    // given and override this result, which also covers negative input.
    int32_t n = precision & ~3;
    if (precision < kMinCirclePrecision) n = kMinCirclePrecision;
    if (precision > kMaxCirclePrecision) n = kMaxCirclePrecision;
    g_DrawState.circlePrecision = n;
    // The tables must always belong to the stored precision: every ring loop runs up to
    // circlePrecision and reads them by index.
    RebuildCircleTables(n);
}

void ResetDrawTextState() {
    ResetTextDrawState();
    SetDrawColourWord(g_DrawState.defaultColour);
    // Has to follow the colour word, which brings the default colour's own alpha with it; in the
    // reverse order that alpha would win.
    SetDrawAlpha(1.0f);
}

void Primitives_ResetState() {
    g_DrawState.defaultColour = 0xFFFFFFFFu;
    // The current colour starts as opaque black although the default colour is white; white
    // arrives only when the default is applied.
    SetDrawColourWord(0xFF000000u);
    SetCirclePrecision(kStartCirclePrecision);
    g_builder.type = 0;
    g_builder.texture = -1;
    g_builder.entry = nullptr;
    // A zero count is enough to empty the builder; the old vertices and reciprocals stay in memory
    // unread.
    g_builder.count = 0;
}

const RunStateRow kDrawStateRunState{"draw state", nullptr, &Primitives_ResetState};

// --- Points and lines ------------------------------------------------------------

void DrawPoint(float x, float y) {
    DrawPointColour(x, y, g_DrawState.colour);
}

void DrawPointColour(float x, float y, uint32_t colour) {
    ColourVertex* v = ColourVertices(kPrimPointList, 1);
    Put(v[0], x + kOffsetX, y + kOffsetY, GetCurrentDrawDepth(), WithAlpha(colour));
}

void DrawLineCurrentColour(float x1, float y1, float x2, float y2) {
    DrawLineColour(x1, y1, x2, y2, g_DrawState.colour, g_DrawState.colour);
}

void DrawLineColour(float x1, float y1, float x2, float y2, uint32_t colour1, uint32_t colour2) {
    const float z = GetCurrentDrawDepth();
    ColourVertex* v = ColourVertices(kPrimLineList, 2);
    Put(v[0], x1 + kOffsetX, y1 + kOffsetY, z, WithAlpha(colour1));
    Put(v[1], x2 + kOffsetX, y2 + kOffsetY, z, WithAlpha(colour2));
}

void DrawLineWidth(float x1, float y1, float x2, float y2, float width) {
    DrawLineWidthColour(x1, y1, x2, y2, width, g_DrawState.colour, g_DrawState.colour);
}

void DrawLineWidthColour(float x1, float y1, float x2, float y2, float width, uint32_t colour1,
                         uint32_t colour2) {
    const float length = std::sqrt((x2 - x1) * (x2 - x1) + (y2 - y1) * (y2 - y1));
    // Without a length there is no direction to widen across, and the divisions below would be by
    // zero.
    if (length == 0.0f) return;
    const float h = width / 2.0f;
    // (dx, dy) points along the line with half the width as its length; turned by 90 degrees it is
    // (-dy, dx), the step to either side. A line from (0, 0) to (10, 0) of width 4 gives (2, 0),
    // so the corners lie 2 above and 2 below.
    const float dx = (x2 - x1) * h / length;
    const float dy = (y2 - y1) * h / length;
    x1 += kOffsetX;
    x2 += kOffsetX;
    y1 += kOffsetY;
    y2 += kOffsetY;
    const uint32_t c1 = WithAlpha(colour1);
    const uint32_t c2 = WithAlpha(colour2);
    const float z = GetCurrentDrawDepth();
    // Two triangles that share the diagonal from the first end's (-dy, +dx) corner to the second
    // end's (+dy, -dx) corner.
    ColourVertex* v = ColourVertices(kPrimTriangleList, 6);
    Put(v[0], x1 - dy, y1 + dx, z, c1);
    Put(v[1], x2 - dy, y2 + dx, z, c2);
    Put(v[2], x2 + dy, y2 - dx, z, c2);
    Put(v[3], x2 + dy, y2 - dx, z, c2);
    Put(v[4], x1 + dy, y1 - dx, z, c1);
    Put(v[5], x1 - dy, y1 + dx, z, c1);
}

void DrawArrow(float x1, float y1, float x2, float y2, float size) {
    const float length = std::sqrt((x2 - x1) * (x2 - x1) + (y2 - y1) * (y2 - y1));
    if (length == 0.0f) return;
    // The head is never longer than the line, so its base cannot fall behind the starting point.
    const float m = std::min(length, size);
    const float h = (y2 - y1) * m / length;
    const float l = (x2 - x1) * m / length;
    // Takes the plain coordinates because the line adds the offset itself; the tip gets the same
    // offset below and so meets the line's end.
    DrawLineCurrentColour(x1, y1, x2, y2);
    const float x = x2 + kOffsetX;
    const float y = y2 + kOffsetY;
    // Used as it stands, since the current colour word already carries its alpha.
    const uint32_t c = g_DrawState.colour;
    const float z = GetCurrentDrawDepth();
    TexturedVertex* v = TexturedVertices(kPrimTriangleList, 3);
    // The base corners lie (l, h) back from the tip and a third of that length to each side. A
    // head of 12 on a line to the right has l = 12 and h = 0, so its base is 12 behind the tip and
    // 8 high.
    Put(v[0], x - l - h / 3.0f, y - h + l / 3.0f, z, c);
    Put(v[1], x, y, z, c);
    Put(v[2], x - l + h / 3.0f, y - h - l / 3.0f, z, c);
}

// --- Rectangles, triangles, ellipses ------------------------------------------------

void DrawRectangle(float x1, float y1, float x2, float y2, bool outline) {
    const uint32_t c = g_DrawState.colour;
    DrawRectangleColours(x1, y1, x2, y2, c, c, c, c, outline);
}

void DrawRectangleColours(float x1, float y1, float x2, float y2, uint32_t colour1, uint32_t colour2,
                          uint32_t colour3, uint32_t colour4, bool outline) {
    // Ordered before the far corner takes the offset, so that swapped
    // corners draw the same rectangle.
    OrderCorners(x1, y1, x2, y2);
    // Only the far corner moves, which makes both given edges part of the shape: x from 10 to 20
    // becomes 10 to 21, then 21.01 after Widen, covering columns 10 to 20.
    x2 += kOffsetX;
    y2 += kOffsetY;
    Widen(x2, y2);
    // Clockwise from the top left. Because the corners are already ordered, colour1 is always at
    // the top left, whichever corner the caller gave first.
    const float xs[4] = {x1, x2, x2, x1};
    const float ys[4] = {y1, y1, y2, y2};
    const uint32_t cs[4] = {WithAlpha(colour1), WithAlpha(colour2), WithAlpha(colour3), WithAlpha(colour4)};
    if (!outline) {
        // The two triangles share the diagonal from corner 0 to corner 2.
        static constexpr uint8_t kFill[6] = {0, 1, 2, 2, 3, 0};
        EmitCorners(kPrimTriangleList, xs, ys, cs, kFill, 6);
        return;
    }
    static constexpr uint8_t kStrip[5] = {0, 1, 2, 3, 0};
    static constexpr uint8_t kPoints[4] = {0, 1, 2, 3};
    EmitCorners(kPrimLineStrip, xs, ys, cs, kStrip, 5);
    // The strip can leave its corner pixels out; the points put them in.
    EmitCorners(kPrimPointList, xs, ys, cs, kPoints, 4);
}

void DrawRoundRect(float x1, float y1, float x2, float y2, float radiusX, float radiusY, bool outline) {
    DrawRoundRectColour(x1, y1, x2, y2, radiusX, radiusY, g_DrawState.colour, g_DrawState.colour, outline);
}

void DrawRoundRectColour(float x1, float y1, float x2, float y2, float radiusX, float radiusY,
                         uint32_t centre, uint32_t edge, bool outline) {
    OrderCorners(x1, y1, x2, y2);
    // Widened before the core adds its offset; a whole offset does not change whether a coordinate
    // is whole.
    Widen(x2, y2);
    DrawRoundRectCore(x1, y1, x2, y2, radiusX, radiusY, centre, edge, outline);
}

void DrawTriangle(float x1, float y1, float x2, float y2, float x3, float y3, bool outline) {
    const uint32_t c = g_DrawState.colour;
    DrawTriangleColour(x1, y1, x2, y2, x3, y3, c, c, c, outline);
}

void DrawTriangleColour(float x1, float y1, float x2, float y2, float x3, float y3, uint32_t colour1,
                        uint32_t colour2, uint32_t colour3, bool outline) {
    const float xs[3] = {x1 + kOffsetX, x2 + kOffsetX, x3 + kOffsetX};
    const float ys[3] = {y1 + kOffsetY, y2 + kOffsetY, y3 + kOffsetY};
    const uint32_t cs[3] = {WithAlpha(colour1), WithAlpha(colour2), WithAlpha(colour3)};
    // The fourth index returns to the start and closes the outline; a filled triangle uses just
    // the first three.
    static constexpr uint8_t kOrder[4] = {0, 1, 2, 0};
    EmitCorners(outline ? kPrimLineStrip : kPrimTriangleList, xs, ys, cs, kOrder, outline ? 4 : 3);
}

void DrawEllipseCurrentColour(float x1, float y1, float x2, float y2, bool outline) {
    DrawEllipseColour(x1, y1, x2, y2, g_DrawState.colour, g_DrawState.colour, outline);
}

// Circles draw the ellipse of their bounding square.
void DrawEllipseColour(float x1, float y1, float x2, float y2, uint32_t centre, uint32_t edge, bool outline) {
    // The absolute value makes the order of the corners irrelevant, and also lets a negative
    // circle radius draw the same circle as a positive one.
    const float rx = std::fabs(x1 - x2) / 2.0f;
    const float ry = std::fabs(y1 - y2) / 2.0f;
    const float cx = (x1 + x2) / 2.0f + kOffsetX;
    const float cy = (y1 + y2) / 2.0f + kOffsetY;
    const int32_t n = g_DrawState.circlePrecision;
    float xs[kMaxCirclePrecision + 1];
    float ys[kMaxCirclePrecision + 1];
    // Runs to n inclusive, so the table's repeated first angle closes the ring.
    for (int32_t i = 0; i <= n; ++i) {
        xs[i] = cx + rx * g_DrawState.cosTable[i];
        ys[i] = cy + ry * g_DrawState.sinTable[i];
    }
    EmitRing<ColourVertex>(xs, ys, n + 1, cx, cy, WithAlpha(centre), WithAlpha(edge), outline);
}

void DrawCircleCurrentColour(float x, float y, float r, bool outline) {
    DrawEllipseColour(x - r, y - r, x + r, y + r, g_DrawState.colour, g_DrawState.colour, outline);
}

void DrawCircleColour(float x, float y, float r, uint32_t centre, uint32_t edge, bool outline) {
    DrawEllipseColour(x - r, y - r, x + r, y + r, centre, edge, outline);
}

// --- Buttons and health bars -----------------------------------------------------------

void DrawButton(float x1, float y1, float x2, float y2, bool up) {
    constexpr uint32_t kLight = 0xFFFFFFu;
    constexpr uint32_t kDark = 0x808080u;
    // The upper left half is light and the lower right half dark for a raised button; swapping
    // them makes it look pressed.
    const uint32_t first = up ? kLight : kDark;
    const uint32_t second = up ? kDark : kLight;
    DrawTriangleColour(x1, y1, x2, y1, x1, y2, first, first, first, false);
    DrawTriangleColour(x1, y2, x2, y1, x2, y2, second, second, second, false);
    // The face covers all but a rim of the two triangles and is drawn in the current colour.
    DrawRectangle(x1 + 2.0f, y1 + 2.0f, x2 - 2.0f, y2 - 2.0f, false);
}

void DrawHealthbar(float x1, float y1, float x2, float y2, float amount, uint32_t backColour,
                   uint32_t colour0, uint32_t colour50, uint32_t colour100, int32_t direction, bool showBack,
                   bool showBorder) {
    if (showBack) {
        DrawRectangleColours(x1, y1, x2, y2, backColour, backColour, backColour, backColour, false);
        // Drawn before the amount is looked at, so an empty bar still shows its background and
        // border.
        if (showBorder) DrawRectangleColours(x1, y1, x2, y2, 0, 0, 0, 0, true);
    }
    amount = std::clamp(amount, 0.0f, 100.0f);
    if (amount == 0.0f) return;
    const float t = amount / 100.0f;
    // Moves one edge so that the bar keeps its opposite edge: 1 fills from the right, 2 from the
    // top, 3 from the bottom, anything else from the left. For x from 0 to 200 and amount 25,
    // direction 1 sets x1 to 150 and the default sets x2 to 50.
    switch (direction) {
    case 1:
        x1 = x2 - t * (x2 - x1);
        break;
    case 2:
        y2 = y1 + t * (y2 - y1);
        break;
    case 3:
        y1 = y2 - t * (y2 - y1);
        break;
    default:
        x2 = x1 + t * (x2 - x1);
        break;
    }
    // Two blends that meet at 50: amount 25 is halfway from colour0 to colour50, amount 75 halfway
    // from colour50 to colour100, and 50 itself gives colour50. The result has no alpha; the
    // rectangle call supplies it.
    const uint32_t colour =
        amount <= 50.0f
            ? MergeColour(static_cast<int32_t>(colour0), static_cast<int32_t>(colour50), amount / 50.0f)
            : MergeColour(static_cast<int32_t>(colour50), static_cast<int32_t>(colour100),
                          (amount - 50.0f) / 50.0f);
    DrawRectangleColours(x1, y1, x2, y2, colour, colour, colour, colour, false);
    // Surrounds the filled part only, as the coordinates were shortened above.
    if (showBorder) DrawRectangleColours(x1, y1, x2, y2, 0, 0, 0, 0, true);
}

// --- The primitive builder -----------------------------------------------------------------

void PrimitiveBegin(int32_t type, int64_t texture) {
    PrimitiveBuilder& b = g_builder;
    // Everything is reset before the texture is looked up, so a refused texture leaves an empty,
    // untextured primitive rather than remains of the last one.
    b.type = type;
    b.count = 0;
    b.entry = nullptr;
    b.texture = -1;
    // The range is tested before the narrowing cast; a large page-entry value could otherwise be
    // cut down to some unrelated texture id.
    if (texture >= 0 && texture <= INT32_MAX &&
        EnsureTextureLoaded(static_cast<int32_t>(texture), false, false, false, true)) {
        b.texture = static_cast<int32_t>(texture);
        return;
    }
    // -1 asks for no texture and is no error.
    if (texture == -1) return;
    // Values below the limit are refused without a lookup, so a bad texture id is not tried as a
    // handle.
    const TexturePageEntry* entry =
        texture < kLowestPageEntryValue ? nullptr : FindPageEntryByHandle(texture);
    const TextureRecord* page = entry != nullptr ? GetTextureRecord(entry->texture) : nullptr;
    if (page == nullptr) {
        RaiseRuntimeError("Illegal texture supplied.");
        return;
    }
    b.entry = entry;
    b.texture = entry->texture;
    b.reciprocalWidth = page->reciprocalWidth;
    b.reciprocalHeight = page->reciprocalHeight;
}

void PrimitiveVertex(float x, float y) {
    AppendPrimitiveVertex(x, y, 0.0f, 0.0f, g_DrawState.colour);
}

void PrimitiveVertexColour(float x, float y, uint32_t colour, float alpha) {
    AppendPrimitiveVertex(x, y, 0.0f, 0.0f, VertexColour(colour, alpha));
}

void PrimitiveVertexTexture(float x, float y, float u, float v) {
    AppendPrimitiveVertex(x, y, u, v, g_DrawState.colour);
}

void PrimitiveVertexTextureColour(float x, float y, float u, float v, uint32_t colour, float alpha) {
    AppendPrimitiveVertex(x, y, u, v, VertexColour(colour, alpha));
}

void PrimitiveEnd() {
    const PrimitiveBuilder& b = g_builder;
    // Relies on the primitive types being consecutive numbers from point list to triangle fan.
    if (b.type < kPrimPointList || b.type > kPrimTriangleFan) return;
    // Leaves before any batch space is taken when the vertices do not make one whole primitive.
    if (PrimitiveCount(b.type, b.count) <= 0) return;
    const TextureRecord* record =
        b.texture >= 0 ? GetTextureForDraw(b.texture, false, false, false, true) : nullptr;
    // White is used both for an untextured primitive and when the texture yields no record.
    DeviceTexture* texture = record != nullptr ? record->deviceTexture : GetWhiteTexture();
    void* out = AllocBatchVertices(b.type, texture, kVertexFormatTextured, b.count);
    // The builder is not emptied: the vertex count stays readable until the next PrimitiveBegin,
    // and a second PrimitiveEnd would batch the same vertices again.
    std::memcpy(out, b.vertices, static_cast<size_t>(b.count) * sizeof(TexturedVertex));
}

int32_t GetPrimitiveVertexCount() {
    return g_builder.count;
}

// --- Clears ------------------------------------------------------------------------------------

void DrawClear(uint32_t colour) {
    Clear(colour, 1.0f, 0, kClearColour | kClearDepth | kClearStencil);
}

void DrawClearAlpha(uint32_t colour, float alpha) {
    // The shift binds before the OR. The alpha is merged into the colour's top byte, so that byte
    // must be 0 for the given alpha to come out exactly.
    Clear(colour | AlphaByteTruncated(alpha) << 24, 1.0f, 0, kClearColour | kClearDepth | kClearStencil);
}

void DrawClearDepth(float depth) {
    Clear(0, depth, 0, kClearDepth);
}

void DrawClearStencil(int32_t stencil) {
    Clear(0, 1.0f, stencil, kClearStencil);
}

void DrawClearExt(bool clearColour, uint32_t colour, bool clearDepth, float depth, bool clearStencil,
                  int32_t stencil) {
    // With all three switches off the mask is 0, yet the batch is still flushed.
    const uint32_t parts = (clearColour ? kClearColour : 0u) | (clearDepth ? kClearDepth : 0u) |
                           (clearStencil ? kClearStencil : 0u);
    Clear(colour, depth, stencil, parts);
}
