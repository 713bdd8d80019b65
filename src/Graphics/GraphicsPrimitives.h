// The drawing primitives: the draw state (colour, alpha, circle precision)
// and the untextured shapes, the free-form primitive builder and the clears.
//
// Every shape becomes vertices in the vertex batcher at the current draw
// depth (Room/LayerMain.h). Untextured shapes use the device's white texture, so
// consecutive shapes of one primitive type and layout share a batch. Points,
// lines, wide lines and ellipses use the 16-byte layout; rectangles,
// triangles, arrow heads, round rectangles and the builder the 24-byte one
// with u = v = 0 where no texture is involved.
//
// Invariant of the draw state: the draw colour's top byte is the draw alpha
// byte, and the unit alpha sprites and textures draw with is that byte / 255,
// so the two never disagree.
//
// Colours are 0xAABBGGRR words (red in the low byte). The shapes without
// colour arguments use the draw colour; the ones with colours give each
// colour the draw alpha. Shape coordinates get the primitive offset (1, 1)
// as stated per shape; builder vertices do not.
//
// This is the graphics area's interface for shapes and the draw state.
// Main thread only.
#pragma once

#include <cstdint>

#include "Graphics/GraphicsBatch.h"
#include "Platform/RunStateRow.h"

inline constexpr int32_t kMinCirclePrecision = 4;
inline constexpr int32_t kMaxCirclePrecision = 64;
// The builder holds at most this many vertices; more are ignored.
inline constexpr int32_t kMaxPrimitiveVertices = 1001;

struct DrawState {
    uint32_t colour;        // the draw alpha byte in the top byte
    float unitAlpha;        // the alpha byte / 255
    uint32_t defaultColour; // what the game's start and end restore
    int32_t circlePrecision;
    float cosTable[kMaxCirclePrecision + 1];
    float sinTable[kMaxCirclePrecision + 1];
};
extern DrawState g_DrawState;

// A colour word of a colour's low 24 bits and an alpha byte.
inline uint32_t MakeColourAlpha(uint32_t rgb, uint32_t alpha) {
    return alpha << 24 | (rgb & 0xFFFFFFu);
}

// The colour keeps the draw alpha: colour = alpha << 24 | rgb & 0xFFFFFF.
void SetDrawColour(uint32_t rgb);
inline uint32_t GetDrawColour() {
    return g_DrawState.colour;
}
// The whole word, alpha byte included (the draw alpha follows it): the
// game's default colour as the options give it.
void SetDrawColourWord(uint32_t colour);
void SetDefaultDrawColour(uint32_t colour);
inline uint32_t GetDefaultDrawColour() {
    return g_DrawState.defaultColour;
}
// The draw colour becomes the default colour (game start).
void ApplyDefaultDrawColour();
// alpha clamped to 0..1 and kept as a truncated byte.
void SetDrawAlpha(float alpha);
inline float GetDrawAlpha() {
    return g_DrawState.unitAlpha;
}
inline uint32_t GetDrawAlphaByte() {
    return g_DrawState.colour >> 24;
}
// Below 4 gives 4, above 64 gives 64, otherwise rounded down to a multiple
// of 4; the cosine and sine tables follow.
void SetCirclePrecision(int32_t precision);
inline int32_t GetCirclePrecision() {
    return g_DrawState.circlePrecision;
}
// Game end: the text state starts over (Text_Drawing.h), the colour is the
// default colour at alpha 255.
void ResetDrawTextState();
// Run-state reset: colour 0xFF000000, default 0xFFFFFFFF, alpha 255,
// precision 24, an empty builder.
void Primitives_ResetState();
extern const RunStateRow kDrawStateRunState;

// --- Shapes -----------------------------------------------------------------

void DrawPoint(float x, float y);
void DrawPointColour(float x, float y, uint32_t colour);
void DrawLineCurrentColour(float x1, float y1, float x2, float y2);
void DrawLineColour(float x1, float y1, float x2, float y2, uint32_t colour1, uint32_t colour2);
// A zero-length wide line draws nothing.
void DrawLineWidth(float x1, float y1, float x2, float y2, float width);
void DrawLineWidthColour(float x1, float y1, float x2, float y2, float width, uint32_t colour1,
                         uint32_t colour2);
// The line and a head of at most `size` at (x2, y2); zero length: nothing.
void DrawArrow(float x1, float y1, float x2, float y2, float size);
// Corners in any order; the far corner gets the offset and, when whole,
// 0.01 more. Colours of the corners (x1, y1), (x2, y1), (x2, y2), (x1, y2).
void DrawRectangle(float x1, float y1, float x2, float y2, bool outline);
void DrawRectangleColours(float x1, float y1, float x2, float y2, uint32_t colour1, uint32_t colour2,
                          uint32_t colour3, uint32_t colour4, bool outline);
void DrawRoundRect(float x1, float y1, float x2, float y2, float radiusX, float radiusY, bool outline);
void DrawRoundRectColour(float x1, float y1, float x2, float y2, float radiusX, float radiusY,
                         uint32_t centre, uint32_t edge, bool outline);
void DrawTriangle(float x1, float y1, float x2, float y2, float x3, float y3, bool outline);
void DrawTriangleColour(float x1, float y1, float x2, float y2, float x3, float y3, uint32_t colour1,
                        uint32_t colour2, uint32_t colour3, bool outline);
// The ellipse inside the box (x1, y1)-(x2, y2) at the circle precision.
void DrawEllipseCurrentColour(float x1, float y1, float x2, float y2, bool outline);
void DrawEllipseColour(float x1, float y1, float x2, float y2, uint32_t centre, uint32_t edge, bool outline);
void DrawCircleCurrentColour(float x, float y, float r, bool outline);
void DrawCircleColour(float x, float y, float r, uint32_t centre, uint32_t edge, bool outline);
void DrawButton(float x1, float y1, float x2, float y2, bool up);
// amount 0..100; direction 0 from the left, 1 from the right, 2 from the
// top, 3 from the bottom (other values: from the left).
void DrawHealthbar(float x1, float y1, float x2, float y2, float amount, uint32_t backColour,
                   uint32_t colour0, uint32_t colour50, uint32_t colour100, int32_t direction, bool showBack,
                   bool showBorder);

// --- The primitive builder ----------------------------------------------------

// type 1..6; texture a texture id, -1 for none, or a page-entry handle. A
// value below 16385 that is no texture id, and a handle that names no page
// entry, raise "Illegal texture supplied.".
void PrimitiveBegin(int32_t type, int64_t texture);
void PrimitiveVertex(float x, float y);
void PrimitiveVertexColour(float x, float y, uint32_t colour, float alpha);
void PrimitiveVertexTexture(float x, float y, float u, float v);
void PrimitiveVertexTextureColour(float x, float y, float u, float v, uint32_t colour, float alpha);
// Sends the collected vertices as one batch of the type (nothing for a type
// outside 1..6 or fewer vertices than one primitive). The vertices stay.
void PrimitiveEnd();
int32_t GetPrimitiveVertexCount();

// --- Clears (each flushes the batch first) ------------------------------------

// Colour, depth 1 and stencil 0.
void DrawClear(uint32_t colour);
void DrawClearAlpha(uint32_t colour, float alpha);
void DrawClearDepth(float depth);
void DrawClearStencil(int32_t stencil);
void DrawClearExt(bool clearColour, uint32_t colour, bool clearDepth, float depth, bool clearStencil,
                  int32_t stencil);
