// The texture drawing primitives: one image (a whole texture, addressed by
// texture id, or a texture-page entry, a trimmed region of a page) turned
// into textured triangles in the vertex batcher. Every sprite frame, tile,
// background repeat and glyph reaches the screen through them.
//
// Each answers true when the image was drawn or nothing needed drawing and
// false when it cannot be drawn (no texture, no entry); the caller reports
// a false answer. Angles are radians; colours are 24-bit colours with red in
// the lowest byte; alpha is 0..1. Every vertex takes the current draw depth
// as z. Left, top, width and height of the part forms are in pixels of the
// untrimmed frame.
//
// The whole-texture forms make sure the texture is loaded first and refuse
// one that is not; the entry forms draw with the fallback texture while the
// entry's page is still loading. Side effects on shared records: a zero-size
// texture record is set to 8 x 8 by DrawTextureExt, and zero crop sizes of an
// entry become 1 in DrawPageEntryExt and DrawPageEntrySimple.
//
// This is the texture module's drawing interface. No allocation per call.
// Main thread only, like the batcher.
#pragma once

#include <cstdint>

#include "Graphics/GraphicsBatch.h"
#include "Graphics/GraphicsPrimitives.h"
#include "Graphics/TextureServices.h"

struct DeviceTexture;

// The image about its origin (xorigin, yorigin in frame pixels), scaled and
// rotated, at (x, y).
bool DrawTextureExt(int32_t texture, float xorigin, float yorigin, float x, float y, float xscale,
                    float yscale, float angle, uint32_t colour, float alpha);
bool DrawPageEntryExt(TexturePageEntry* entry, float xorigin, float yorigin, float x, float y, float xscale,
                      float yscale, float angle, uint32_t colour, float alpha);

// A rectangle of the image with its top-left corner at (x, y), scaled and
// rotated about that corner. The whole-texture form does not clamp the
// rectangle to the image; the entry form draws only what the page holds.
bool DrawTexturePart(int32_t texture, float left, float top, float width, float height, float x, float y,
                     float xscale, float yscale, float angle, uint32_t colour, float alpha);
bool DrawPageEntryPart(const TexturePageEntry* entry, float left, float top, float width, float height,
                       float x, float y, float xscale, float yscale, float angle, uint32_t colour,
                       float alpha);

// As the part forms with four corner colours (top-left, top-right,
// bottom-right, bottom-left).
bool DrawTextureGeneral(int32_t texture, float left, float top, float width, float height, float x, float y,
                        float xscale, float yscale, float angle, uint32_t colour1, uint32_t colour2,
                        uint32_t colour3, uint32_t colour4, float alpha);
bool DrawPageEntryGeneral(const TexturePageEntry* entry, float left, float top, float width, float height,
                          float x, float y, float xscale, float yscale, float angle, uint32_t colour1,
                          uint32_t colour2, uint32_t colour3, uint32_t colour4, float alpha);

// The entry's trimmed region stretched onto four corner points (top-left,
// top-right, bottom-right, bottom-left).
bool DrawPageEntryPos(const TexturePageEntry* entry, float x1, float y1, float x2, float y2, float x3,
                      float y3, float x4, float y4, uint32_t colour, float alpha);

// The image untransformed at (x, y), white at the draw alpha.
bool DrawTextureSimple(int32_t texture, float x, float y);
bool DrawPageEntrySimple(TexturePageEntry* entry, float x, float y);

// The image repeated across the bounds rectangle. The whole-texture form
// tiles at whole-pixel steps from the aligned start at or left of (above)
// the bounds; the entry form tiles across the current view bounds (its
// bounds arguments are not read) and draws one image when a camera that is
// not a plain 2D view is drawing or neither direction tiles.
bool DrawTextureTiled(int32_t texture, float xorigin, float yorigin, float x, float y, float xscale,
                      float yscale, bool tileHorizontally, bool tileVertically, float boundsLeft,
                      float boundsTop, float boundsWidth, float boundsHeight, uint32_t colour, float alpha);
bool DrawPageEntryTiled(TexturePageEntry* entry, float xorigin, float yorigin, float x, float y, float xscale,
                        float yscale, bool tileHorizontally, bool tileVertically, float boundsLeft,
                        float boundsTop, float boundsWidth, float boundsHeight, uint32_t colour, float alpha);

// One quad (two triangles, TL TR BR and BR BL TL) of the device texture
// on four corner points with the texture rectangle (u0, v0)-(u1, v1) and four
// packed colours (alpha in the top byte). Always true.
bool DrawTexturedQuad(DeviceTexture* texture, float x1, float y1, float x2, float y2, float x3, float y3,
                      float x4, float y4, float u0, float v0, float u1, float v1, uint32_t colour1,
                      uint32_t colour2, uint32_t colour3, uint32_t colour4);

// The shared writer: the four vertices of one quad (a quad-list primitive)
// at depth z into `out`, corners given top-left, top-right, bottom-right,
// bottom-left.
inline void WriteQuadVertices(TexturedVertex* out, const float x[4], const float y[4], float u0, float v0,
                              float u1, float v1, const uint32_t colours[4], float z) {
    out[0] = TexturedVertex{u0, v0, colours[0], x[0], y[0], z};
    out[1] = TexturedVertex{u1, v0, colours[1], x[1], y[1], z};
    out[2] = TexturedVertex{u1, v1, colours[2], x[2], y[2], z};
    out[3] = TexturedVertex{u0, v1, colours[3], x[3], y[3], z};
}
