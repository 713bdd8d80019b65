#include "Graphics/GraphicsTexturePrimitives.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Graphics/GraphicsDevice.h"
#include "Graphics/GraphicsDrawDepth.h"
#include "Graphics/GraphicsMatrix.h"
#include "Graphics/GraphicsRenderTarget.h"
#include "Graphics/GraphicsTexture.h"
#include "Graphics/GraphicsTextureSlots.h"
#include "Graphics/RoomViews.h"
#include "Graphics/TextureGroups.h"

namespace {

// Below these angles a quad is drawn axis-aligned.
constexpr float kExtAngleThreshold = 0.001f;
constexpr float kGeneralAngleThreshold = 0.0001f;
constexpr float kTiledScaleThreshold = 0.0001f;

// The four corners of a quad given by its local offsets from (x, y), rotated
// about (x, y) once the angle passes the threshold.
struct QuadCorners {
    float x[4];
    float y[4];
};

inline void AxisAlignedCorners(QuadCorners& c, float x, float y, float l, float t, float r, float b) {
    c.x[0] = c.x[3] = x + l;
    c.x[1] = c.x[2] = x + r;
    c.y[0] = c.y[1] = y + t;
    c.y[2] = c.y[3] = y + b;
}

// A corner (lx, ly) lands at (x + cs lx + sn ly, y - sn lx + cs ly).
inline void RotatedCorners(QuadCorners& c, float x, float y, float l, float t, float r, float b, float cs,
                           float sn) {
    const float lx[4] = {l, r, r, l};
    const float ly[4] = {t, t, b, b};
    for (int i = 0; i < 4; ++i) {
        c.x[i] = x + cs * lx[i] + sn * ly[i];
        c.y[i] = y - sn * lx[i] + cs * ly[i];
    }
}

inline void PlaceCorners(QuadCorners& c, float x, float y, float l, float t, float r, float b, float angle,
                         float threshold) {
    if (std::fabs(angle) < threshold)
        AxisAlignedCorners(c, x, y, l, t, r, b);
    else
        RotatedCorners(c, x, y, l, t, r, b, std::cos(angle), std::sin(angle));
}

// The same with the sine and cosine already known (the part and general
// forms need them for their trimming): the quad (0, 0)-(r, b).
inline void PlaceCornersWith(QuadCorners& c, float x, float y, float r, float b, float angle, float threshold,
                             float cs, float sn) {
    if (std::fabs(angle) < threshold)
        AxisAlignedCorners(c, x, y, 0.0f, 0.0f, r, b);
    else
        RotatedCorners(c, x, y, 0.0f, 0.0f, r, b, cs, sn);
}

inline void EmitQuad(DeviceTexture* texture, const QuadCorners& c, float u0, float v0, float u1, float v1,
                     const uint32_t colours[4]) {
    auto* out =
        static_cast<TexturedVertex*>(AllocBatchVertices(kPrimQuadList, texture, kVertexFormatTextured, 4));
    WriteQuadVertices(out, c.x, c.y, u0, v0, u1, v1, colours, GetCurrentDrawDepth());
}

// The common case of both fetches below, answered without asking the
// loader: a record that holds its own device texture is loaded and draws
// with it, unless its group is a dynamic group marked not loaded (then the
// full fetch asks for the group).
inline TextureRecord* ReadyTexture(int32_t texture) {
    TextureRecord* r = GetTextureRecord(texture);
    if (r == nullptr || r->deviceTexture == nullptr || r->borrowed != 0) return nullptr;
    const TextureGroupInfo* group = GetTextureGroup(r->group);
    return group == nullptr || group->loadType != kTextureGroupDynamic || group->loaded != 0 ? r : nullptr;
}

// The record of a whole texture, loaded (null when it cannot be drawn).
inline TextureRecord* LoadedTexture(int32_t texture) {
    if (TextureRecord* ready = ReadyTexture(texture)) [[likely]]
        return ready;
    if (!EnsureTextureLoaded(texture, false, false, false, true)) return nullptr;
    return GetTextureForDraw(texture, false, false, false, true);
}

// The record an entry draws with (its own page or the fallback).
inline TextureRecord* EntryTexture(const TexturePageEntry* entry) {
    if (entry == nullptr) return nullptr;
    if (TextureRecord* ready = ReadyTexture(entry->texture)) [[likely]]
        return ready;
    return GetTextureForDraw(entry->texture, false, false, false, true);
}

struct Region {
    float u0, v0, u1, v1;
};

inline Region EntryRegion(const TexturePageEntry& e, const TextureRecord& r) {
    const float tu = r.reciprocalWidth;
    const float tv = r.reciprocalHeight;
    return {static_cast<float>(e.x) * tu, static_cast<float>(e.y) * tv,
            static_cast<float>(e.x + e.width) * tu, static_cast<float>(e.y + e.height) * tv};
}

inline Region WholeTexture(const TextureRecord& r) {
    return {0.0f, 0.0f, static_cast<float>(r.imageWidth) * r.reciprocalWidth,
            static_cast<float>(r.imageHeight) * r.reciprocalHeight};
}

inline void RepairCropSize(TexturePageEntry* entry) {
    if (entry->cropWidth == 0) entry->cropWidth = 1;
    if (entry->cropHeight == 0) entry->cropHeight = 1;
}

// A part rectangle moved past the entry's trimmed-away left and top margins:
// the rectangle becomes relative to the trimmed region and (x, y) moves by
// the skipped margin along the rotated axes (the sine and cosine are kept
// for placing the quad).
struct TrimmedPart {
    float left, top, width, height, x, y, cs, sn;
};

inline TrimmedPart TrimPartToEntry(const TexturePageEntry& e, float left, float top, float width,
                                   float height, float x, float y, float xscale, float yscale, float angle) {
    TrimmedPart p{left, top, width, height, x, y, std::cos(angle), std::sin(angle)};
    const float xoffset = e.xOffset;
    const float yoffset = e.yOffset;
    if (xoffset > p.left) {
        const float d = xoffset - p.left;
        p.left = 0;
        p.width -= d;
        p.x += d * p.cs * xscale;
        p.y -= d * p.sn * yscale;
    } else {
        p.left -= xoffset;
    }
    if (yoffset > p.top) {
        const float d = yoffset - p.top;
        p.top = 0;
        p.height -= d;
        p.x += d * p.sn * xscale;
        p.y += d * p.cs * yscale;
    } else {
        p.top -= yoffset;
    }
    return p;
}

// The trimmed part at its moved place, sampling the page rectangle from
// (pageLeft, pageTop) of pageWidth x pageHeight texels.
inline void EmitTrimmedPart(const TextureRecord& r, const TrimmedPart& p, float xscale, float yscale,
                            float angle, float threshold, float pageLeft, float pageTop, float pageWidth,
                            float pageHeight, const uint32_t colours[4]) {
    QuadCorners c;
    PlaceCornersWith(c, p.x, p.y, p.width * xscale, p.height * yscale, angle, threshold, p.cs, p.sn);
    const float tu = r.reciprocalWidth;
    const float tv = r.reciprocalHeight;
    EmitQuad(r.deviceTexture, c, pageLeft * tu, pageTop * tv, (pageLeft + pageWidth) * tu,
             (pageTop + pageHeight) * tv, colours);
}

// A rectangle of a whole texture at (x, y), scaled and rotated; not clamped.
inline void EmitTexturePart(const TextureRecord& r, float left, float top, float width, float height, float x,
                            float y, float xscale, float yscale, float angle, float threshold,
                            const uint32_t colours[4]) {
    QuadCorners c;
    PlaceCorners(c, x, y, 0.0f, 0.0f, width * xscale, height * yscale, angle, threshold);
    const float tu = r.reciprocalWidth;
    const float tv = r.reciprocalHeight;
    EmitQuad(r.deviceTexture, c, left * tu, top * tv, (left + width) * tu, (top + height) * tv, colours);
}

// A grid start brought into (-tile, 0] of the origin's alignment, then
// forward until its tile reaches the bounds edge.
inline int64_t AlignTileStart(int64_t start, int64_t tile, float boundsEdge) {
    const int64_t r = start % tile;
    start = r > 0 ? r - tile : r;
    const double edge = boundsEdge;
    if (edge > static_cast<double>(start + tile)) {
        // The loop of single steps, taken at once: the first start whose
        // tile ends at or past the edge.
        const double steps =
            std::floor((edge - static_cast<double>(start + tile)) / static_cast<double>(tile));
        if (steps > 0 && steps < 9.0e15 / static_cast<double>(tile))
            start += static_cast<int64_t>(steps) * tile;
        while (edge > static_cast<double>(start + tile))
            start += tile;
    }
    return start;
}

inline int64_t RoundToInt(float value) {
    const double r = std::round(static_cast<double>(value));
    if (!(r > -9.0e15)) return static_cast<int64_t>(-9.0e15);
    if (!(r < 9.0e15)) return static_cast<int64_t>(9.0e15);
    return static_cast<int64_t>(r);
}

// Tiling bounds cut to what lands on the render target. A viewport may be
// far larger than the target it draws into (the port of a huge view) or lie
// partly off it, and the caller's bounds (a room) may be far larger than the
// view; tiles beyond the target draw nothing, so tiling only the target's
// part draws the same picture with a bounded number of tiles. The target's
// part of the viewport is taken back to the world through the inverse of
// the current world, view and projection. Tiles are anchored (dx, dy) away
// from where they draw, so the world part is moved back by that much.
// Without a device, or under a transform whose x and y depend on depth or
// that is not affine, the bounds are kept.
ViewBounds TileBoundsOnTarget(const ViewBounds& bounds, float dx = 0.0f, float dy = 0.0f) {
    const GraphicsDeviceState& device = GraphicsDevice();
    // The matrices below are the device's only while a device link takes them.
    ITransformDeviceLink* link = GetTransformDeviceLink();
    if (link == nullptr || !link->DeviceExists()) return bounds;
    if (!device.deviceReady || device.viewportW <= 0 || device.viewportH <= 0) return bounds;
    int32_t targetWidth = device.backbufferWidth;
    int32_t targetHeight = device.backbufferHeight;
    if (const DeviceTexture* target = CurrentRenderTargetLevel().colour[0]) {
        targetWidth = target->width;
        targetHeight = target->height;
    }
    const double vx = device.viewportX, vy = device.viewportY;
    const double vw = device.viewportW, vh = device.viewportH;
    const double x0 = std::max(0.0, vx), x1 = std::min<double>(targetWidth, vx + vw);
    const double y0 = std::max(0.0, vy), y1 = std::min<double>(targetHeight, vy + vh);
    if (!(x0 < x1) || !(y0 < y1)) return ViewBounds{bounds.left, bounds.top, bounds.left, bounds.top};
    Matrix inverse = GetTransformSlots()[kMatrixWorldViewProjection];
    const float* m = inverse.m;
    if (m[3] != 0.0f || m[7] != 0.0f || m[11] != 0.0f || m[15] != 1.0f || m[8] != 0.0f || m[9] != 0.0f)
        return bounds;
    if (!MatrixInverse(inverse)) return bounds;
    // Normalised device coordinates of the target's part (y grows upwards).
    const float nx[2] = {static_cast<float>(2.0 * (x0 - vx) / vw - 1.0),
                         static_cast<float>(2.0 * (x1 - vx) / vw - 1.0)};
    const float ny[2] = {static_cast<float>(1.0 - 2.0 * (y0 - vy) / vh),
                         static_cast<float>(1.0 - 2.0 * (y1 - vy) / vh)};
    constexpr float kFar = std::numeric_limits<float>::infinity();
    ViewBounds seen{kFar, kFar, -kFar, -kFar};
    for (const float px : nx) {
        for (const float py : ny) {
            float world[4];
            TransformPoint(world, inverse, px, py, 0.0f, 1.0f);
            seen.left = std::min(seen.left, world[0] - 1.0f);
            seen.right = std::max(seen.right, world[0] + 1.0f);
            seen.top = std::min(seen.top, world[1] - 1.0f);
            seen.bottom = std::max(seen.bottom, world[1] + 1.0f);
        }
    }
    return ViewBounds{std::max(bounds.left, seen.left - dx), std::max(bounds.top, seen.top - dy),
                      std::min(bounds.right, seen.right - dx), std::min(bounds.bottom, seen.bottom - dy)};
}

} // namespace

bool DrawTexturedQuad(DeviceTexture* texture, float x1, float y1, float x2, float y2, float x3, float y3,
                      float x4, float y4, float u0, float v0, float u1, float v1, uint32_t colour1,
                      uint32_t colour2, uint32_t colour3, uint32_t colour4) {
    const QuadCorners c{{x1, x2, x3, x4}, {y1, y2, y3, y4}};
    const uint32_t colours[4] = {colour1, colour2, colour3, colour4};
    EmitQuad(texture, c, u0, v0, u1, v1, colours);
    return true;
}

bool DrawTextureExt(int32_t texture, float xorigin, float yorigin, float x, float y, float xscale,
                    float yscale, float angle, uint32_t colour, float alpha) {
    TextureRecord* r = LoadedTexture(texture);
    if (r == nullptr) return false;
    if (r->imageWidth == 0 || r->imageHeight == 0) {
        r->imageWidth = r->imageHeight = 8;
        r->allocatedWidth = r->allocatedHeight = 8;
        r->reciprocalWidth = r->reciprocalHeight = 0.125f;
    }
    const float l = -xorigin * xscale;
    const float t = -yorigin * yscale;
    const float right = static_cast<float>(r->imageWidth) * xscale + l;
    const float bottom = static_cast<float>(r->imageHeight) * yscale + t;
    QuadCorners c;
    PlaceCorners(c, x, y, l, t, right, bottom, angle, kExtAngleThreshold);
    uint32_t colours[4];
    GetQuadColours(colour, alpha, colours);
    const Region uv = WholeTexture(*r);
    EmitQuad(r->deviceTexture, c, uv.u0, uv.v0, uv.u1, uv.v1, colours);
    return true;
}

bool DrawPageEntryExt(TexturePageEntry* entry, float xorigin, float yorigin, float x, float y, float xscale,
                      float yscale, float angle, uint32_t colour, float alpha) {
    const TextureRecord* r = EntryTexture(entry);
    if (r == nullptr) return false;
    RepairCropSize(entry);
    const float l = (static_cast<float>(entry->xOffset) - xorigin) * xscale;
    const float t = (static_cast<float>(entry->yOffset) - yorigin) * yscale;
    const float right = static_cast<float>(entry->cropWidth) * xscale + l;
    const float bottom = static_cast<float>(entry->cropHeight) * yscale + t;
    QuadCorners c;
    PlaceCorners(c, x, y, l, t, right, bottom, angle, kExtAngleThreshold);
    uint32_t colours[4];
    GetQuadColours(colour, alpha, colours);
    const Region uv = EntryRegion(*entry, *r);
    EmitQuad(r->deviceTexture, c, uv.u0, uv.v0, uv.u1, uv.v1, colours);
    return true;
}

bool DrawTexturePart(int32_t texture, float left, float top, float width, float height, float x, float y,
                     float xscale, float yscale, float angle, uint32_t colour, float alpha) {
    const TextureRecord* r = LoadedTexture(texture);
    if (r == nullptr) return false;
    uint32_t colours[4];
    GetQuadColours(colour, alpha, colours);
    EmitTexturePart(*r, left, top, width, height, x, y, xscale, yscale, angle, kExtAngleThreshold, colours);
    return true;
}

bool DrawPageEntryPart(const TexturePageEntry* entry, float left, float top, float width, float height,
                       float x, float y, float xscale, float yscale, float angle, uint32_t colour,
                       float alpha) {
    const TextureRecord* r = EntryTexture(entry);
    if (r == nullptr) return false;
    TrimmedPart p = TrimPartToEntry(*entry, left, top, width, height, x, y, xscale, yscale, angle);
    const float cropWidth = entry->cropWidth;
    const float cropHeight = entry->cropHeight;
    if (p.left + p.width > cropWidth) p.width = cropWidth - p.left;
    if (p.top + p.height > cropHeight) p.height = cropHeight - p.top;
    // Also true for a zero crop size (then nothing of the rectangle remains).
    if (!(p.width > 0.0f) || !(p.height > 0.0f)) return true;
    uint32_t colours[4];
    GetQuadColours(colour, alpha, colours);
    // The page may hold the region at another size than the frame's.
    const float sx = static_cast<float>(entry->width) / cropWidth;
    const float sy = static_cast<float>(entry->height) / cropHeight;
    EmitTrimmedPart(*r, p, xscale, yscale, angle, kExtAngleThreshold,
                    static_cast<float>(entry->x) + p.left * sx, static_cast<float>(entry->y) + p.top * sy,
                    p.width * sx, p.height * sy, colours);
    return true;
}

bool DrawTextureGeneral(int32_t texture, float left, float top, float width, float height, float x, float y,
                        float xscale, float yscale, float angle, uint32_t colour1, uint32_t colour2,
                        uint32_t colour3, uint32_t colour4, float alpha) {
    const TextureRecord* r = LoadedTexture(texture);
    if (r == nullptr) return false;
    const uint32_t given[4] = {colour1, colour2, colour3, colour4};
    uint32_t colours[4];
    PackCornerColours(given, AlphaByteTruncated(alpha), colours);
    EmitTexturePart(*r, left, top, width, height, x, y, xscale, yscale, angle, kGeneralAngleThreshold,
                    colours);
    return true;
}

bool DrawPageEntryGeneral(const TexturePageEntry* entry, float left, float top, float width, float height,
                          float x, float y, float xscale, float yscale, float angle, uint32_t colour1,
                          uint32_t colour2, uint32_t colour3, uint32_t colour4, float alpha) {
    const TextureRecord* r = EntryTexture(entry);
    if (r == nullptr) return false;
    TrimmedPart p = TrimPartToEntry(*entry, left, top, width, height, x, y, xscale, yscale, angle);
    p.width = std::min(static_cast<float>(entry->cropWidth), p.width);
    p.height = std::min(static_cast<float>(entry->cropHeight), p.height);
    const uint32_t given[4] = {colour1, colour2, colour3, colour4};
    uint32_t colours[4];
    PackCornerColours(given, AlphaByteRounded(alpha), colours);
    EmitTrimmedPart(*r, p, xscale, yscale, angle, kGeneralAngleThreshold,
                    static_cast<float>(entry->x) + p.left, static_cast<float>(entry->y) + p.top, p.width,
                    p.height, colours);
    return true;
}

bool DrawPageEntryPos(const TexturePageEntry* entry, float x1, float y1, float x2, float y2, float x3,
                      float y3, float x4, float y4, uint32_t colour, float alpha) {
    const TextureRecord* r = EntryTexture(entry);
    if (r == nullptr) return false;
    const QuadCorners c{{x1, x2, x3, x4}, {y1, y2, y3, y4}};
    uint32_t colours[4];
    GetQuadColours(colour, alpha, colours);
    const Region uv = EntryRegion(*entry, *r);
    EmitQuad(r->deviceTexture, c, uv.u0, uv.v0, uv.u1, uv.v1, colours);
    return true;
}

bool DrawTextureSimple(int32_t texture, float x, float y) {
    const TextureRecord* r = LoadedTexture(texture);
    if (r == nullptr) return false;
    QuadCorners c;
    PlaceCorners(c, x, y, 0.0f, 0.0f, r->imageWidth, r->imageHeight, 0.0f, kExtAngleThreshold);
    uint32_t colours[4];
    GetQuadColours(0xFFFFFFu, GetDrawAlpha(), colours);
    const Region uv = WholeTexture(*r);
    EmitQuad(r->deviceTexture, c, uv.u0, uv.v0, uv.u1, uv.v1, colours);
    return true;
}

bool DrawPageEntrySimple(TexturePageEntry* entry, float x, float y) {
    const TextureRecord* r = EntryTexture(entry);
    if (r == nullptr) return false;
    RepairCropSize(entry);
    QuadCorners c;
    const float l = entry->xOffset;
    const float t = entry->yOffset;
    PlaceCorners(c, x, y, l, t, l + static_cast<float>(entry->cropWidth),
                 t + static_cast<float>(entry->cropHeight), 0.0f, kExtAngleThreshold);
    uint32_t colours[4];
    GetQuadColours(0xFFFFFFu, GetDrawAlpha(), colours);
    const Region uv = EntryRegion(*entry, *r);
    EmitQuad(r->deviceTexture, c, uv.u0, uv.v0, uv.u1, uv.v1, colours);
    return true;
}

bool DrawTextureTiled(int32_t texture, float xorigin, float yorigin, float x, float y, float xscale,
                      float yscale, bool tileHorizontally, bool tileVertically, float boundsLeft,
                      float boundsTop, float boundsWidth, float boundsHeight, uint32_t colour, float alpha) {
    const TextureRecord* r = LoadedTexture(texture);
    if (r == nullptr) return false;
    const float imageWidth = r->imageWidth;
    const float imageHeight = r->imageHeight;
    const float tileWidthF = imageWidth * xscale;
    const float tileHeightF = imageHeight * yscale;
    // Truncated to whole pixels; a tile under one pixel cannot be drawn.
    if (!(tileWidthF >= 1.0f) || !(tileHeightF >= 1.0f)) return false;
    const int64_t tileWidth = tileWidthF < 9.0e15f ? static_cast<int64_t>(tileWidthF) : int64_t{1} << 53;
    const int64_t tileHeight = tileHeightF < 9.0e15f ? static_cast<int64_t>(tileHeightF) : int64_t{1} << 53;

    const uint32_t given[4] = {colour, colour, colour, colour};
    uint32_t colours[4];
    PackCornerColours(given, AlphaByteRounded(alpha), colours);
    const float l = -xscale * xorigin;
    const float t = -yscale * yorigin;
    const float right = imageWidth * xscale + l;
    const float bottom = imageHeight * yscale + t;
    const Region uv = WholeTexture(*r);

    // Each tile is anchored at (cx, ry) and draws from (cx + l, ry + t).
    const ViewBounds bounds = TileBoundsOnTarget(
        ViewBounds{boundsLeft, boundsTop, boundsLeft + boundsWidth, boundsTop + boundsHeight}, l, t);
    int64_t cx = RoundToInt(x);
    if (tileHorizontally) cx = AlignTileStart(cx, tileWidth, bounds.left);
    const double rightEdge =
        std::min(static_cast<double>(boundsLeft) + static_cast<double>(boundsWidth), double{bounds.right});
    const double bottomEdge =
        std::min(static_cast<double>(boundsTop) + static_cast<double>(boundsHeight), double{bounds.bottom});
    int64_t rowStart = RoundToInt(y);
    if (tileVertically) rowStart = AlignTileStart(rowStart, tileHeight, bounds.top);

    DeviceTexture* device = r->deviceTexture;
    const float z = GetCurrentDrawDepth();
    QuadCorners c;
    for (; static_cast<double>(cx) < rightEdge; cx += tileWidth) {
        const float left = static_cast<float>(cx);
        c.x[0] = c.x[3] = left + l;
        c.x[1] = c.x[2] = left + right;
        for (int64_t ry = rowStart; static_cast<double>(ry) < bottomEdge; ry += tileHeight) {
            const float top = static_cast<float>(ry);
            c.y[0] = c.y[1] = top + t;
            c.y[2] = c.y[3] = top + bottom;
            // Each tile as the two triangles of its fan (TL TR BR, TL BR BL),
            // so that the tiles share one batch.
            auto* out = static_cast<TexturedVertex*>(
                AllocBatchVertices(kPrimTriangleList, device, kVertexFormatTextured, 6));
            out[0] = TexturedVertex{0.0f, 0.0f, colours[0], c.x[0], c.y[0], z};
            out[1] = TexturedVertex{uv.u1, 0.0f, colours[1], c.x[1], c.y[1], z};
            out[2] = TexturedVertex{uv.u1, uv.v1, colours[2], c.x[2], c.y[2], z};
            out[3] = out[0];
            out[4] = out[2];
            out[5] = TexturedVertex{0.0f, uv.v1, colours[3], c.x[3], c.y[3], z};
            if (!tileVertically) break;
        }
        if (!tileHorizontally) break;
    }
    return true;
}

bool DrawPageEntryTiled(TexturePageEntry* entry, float xorigin, float yorigin, float x, float y, float xscale,
                        float yscale, bool tileHorizontally, bool tileVertically, float, float, float, float,
                        uint32_t colour, float alpha) {
    if (entry == nullptr || std::fabs(xscale) < kTiledScaleThreshold ||
        std::fabs(yscale) < kTiledScaleThreshold)
        return false;
    const TextureRecord* r = EntryTexture(entry);
    if (r == nullptr) return false;
    if ((!tileHorizontally && !tileVertically) || !GetRoomViews().ActiveCameraIsPlain2D()) {
        DrawPageEntryExt(entry, xorigin, yorigin, x, y, xscale, yscale, 0.0f, colour, alpha);
        return true;
    }
    const ViewBounds view = TileBoundsOnTarget(GetViewState().bounds);
    const float ax = std::fabs(xscale);
    const float ay = std::fabs(yscale);
    const float tw = static_cast<float>(entry->originalWidth) * ax;
    const float th = static_cast<float>(entry->originalHeight) * ay;
    // An entry without a frame size has no pitch to tile at.
    if (!(tw > 0.0f) || !(th > 0.0f)) return true;
    float spanWidth = tw;
    float x0 = x;
    if (tileHorizontally) {
        spanWidth = (((view.right - view.left) + tw - 1.0f) / tw + 2.0f) * tw;
        x0 = std::fmod(x - view.left, tw) + view.left - tw;
    }
    float spanHeight = th;
    float y0 = y;
    if (tileVertically) {
        spanHeight = (((view.bottom - view.top) + th - 1.0f) / th + 2.0f) * th;
        y0 = std::fmod(y - view.top, th) + view.top - th;
    }
    const float columnsF = spanWidth / tw;
    const float rowsF = spanHeight / th;
    if (!(columnsF >= 1.0f) || !(rowsF >= 1.0f)) return true;
    const int64_t columns = static_cast<int64_t>(std::min(columnsF, 1.0e9f));
    const int64_t rows = static_cast<int64_t>(std::min(rowsF, 1.0e9f));

    uint32_t colours[4];
    GetQuadColours(colour, alpha, colours);
    const float qw = static_cast<float>(entry->cropWidth) * xscale;
    const float qh = static_cast<float>(entry->cropHeight) * yscale;
    const Region uv = EntryRegion(*entry, *r);
    const float left0 = x0 + static_cast<float>(entry->xOffset) * ax;
    const float top0 = y0 + static_cast<float>(entry->yOffset) * ay;
    DeviceTexture* device = r->deviceTexture;
    const float z = GetCurrentDrawDepth();

    // The tiles go in whole chunks of at most the batch's largest request.
    const int64_t perChunk = GetMaxBatchVertices() / 6;
    int64_t row = 0;
    int64_t column = 0;
    int64_t remaining = rows * columns;
    while (remaining > 0) {
        const int64_t tiles = std::min(remaining, perChunk);
        auto* out = static_cast<TexturedVertex*>(AllocBatchVertices(
            kPrimTriangleList, device, kVertexFormatTextured, static_cast<int32_t>(tiles * 6)));
        for (int64_t i = 0; i < tiles; ++i, out += 6) {
            const float left = left0 + static_cast<float>(column) * tw;
            const float top = top0 + static_cast<float>(row) * th;
            out[0] = TexturedVertex{uv.u0, uv.v0, colours[0], left, top, z};
            out[1] = TexturedVertex{uv.u1, uv.v0, colours[1], left + qw, top, z};
            out[2] = TexturedVertex{uv.u1, uv.v1, colours[2], left + qw, top + qh, z};
            out[3] = out[0];
            out[4] = out[2];
            out[5] = TexturedVertex{uv.u0, uv.v1, colours[3], left, top + qh, z};
            if (++column == columns) {
                column = 0;
                ++row;
            }
        }
        remaining -= tiles;
    }
    return true;
}
