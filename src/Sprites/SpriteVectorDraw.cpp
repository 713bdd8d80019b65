// Drawing a frame of a vector sprite: the frame transform, the colour
// vectors, the anti-aliasing width, and for kind 1 the display items with
// their clipping masks through the stencil.
//
// Stencil masks: an item with a clip depth writes the stencil (incrementing,
// colour and depth writes off) and the items after it draw where the stencil
// equals the number of open masks. Before an item deeper than an open mask's
// clip depth, the mask is drawn again decrementing, which takes it out. The
// states touched are saved first and restored at the end, so a frame leaves
// the pipeline as it found it.
#include <algorithm>
#include <cmath>

#include "Graphics/GraphicsBatch.h"
#include "Graphics/GraphicsDrawDepth.h"
#include "Graphics/GraphicsMatrix.h"
#include "Graphics/GraphicsPixelTransfer.h"
#include "Graphics/GraphicsRenderState.h"
#include "Graphics/GraphicsShader.h"
#include "Graphics/GraphicsTextureSlots.h"
#include "Platform/MemoryManager.h"
#include "Sprites/SpriteClass.h"
#include "Sprites/SpriteVector.h"

namespace {

// Comparison and stencil operation numbers of the render states.
constexpr uint32_t kCmpAlways = 8;
constexpr uint32_t kCmpEqual = 3;
constexpr uint32_t kStencilIncr = 7;
constexpr uint32_t kStencilDecr = 8;
constexpr uint32_t kStencilKeep = 1;
constexpr float kTwips = 0.05f;
// Masks open at once held on the stack; more go to the heap.
constexpr int32_t kStackMasks = 64;

// Maps -16384..16384 in shape space onto 0..1: at x = -16384 the scale gives -0.5 and the last row
// adds 0.5, so 0 comes out, and x = 16384 gives 1.
const Matrix kGradientSpace{
    {1.0f / 32768.0f, 0, 0, 0, 0, 1.0f / 32768.0f, 0, 0, 0, 0, 1, 0, 0.5f, 0.5f, 0, 1}};
// The neutral colour transform for pictures without display items. VectorShapeDraw keeps pointers
// to these arrays, so they must outlive the draw.
const int32_t kFullMultipliers[4] = {255, 255, 255, 255};
const int32_t kNoAdds[4] = {0, 0, 0, 0};

// The states a vector frame changes, saved and put back.
class SavedVectorStates {
public:
    // Reads the states before the frame touches them, so an instance must exist before the first
    // SetRenderState of a draw.
    SavedVectorStates() {
        RenderStateManager& rs = g_RenderStateManager;
        m_u = rs.GetSamplerState(0, SS_ADDRESSU);
        m_v = rs.GetSamplerState(0, SS_ADDRESSV);
        for (int i = 0; i < 6; ++i)
            m_render[i] = rs.GetRenderState(kStates[i]);
    }
    // Runs on each way out of the draw functions. DrawSWF relies on it after its last loop, which
    // leaves the stencil decrementing and the writes off.
    ~SavedVectorStates() {
        RenderStateManager& rs = g_RenderStateManager;
        rs.SetSamplerState(0, SS_ADDRESSU, m_u);
        rs.SetSamplerState(0, SS_ADDRESSV, m_v);
        for (int i = 0; i < 6; ++i)
            rs.SetRenderState(kStates[i], m_render[i]);
    }
    SavedVectorStates(const SavedVectorStates&) = delete;
    SavedVectorStates& operator=(const SavedVectorStates&) = delete;
    // Index 4 is the place of RS_COLORWRITEENABLE in kStates, and DepthWrite uses 5 in the same
    // way; reordering the table means changing both.
    uint32_t ColourWrite() const { return m_render[4]; }
    uint32_t DepthWrite() const { return m_render[5]; }

private:
    // The length 6 is repeated in m_render and in both loops, so a state added here needs all of
    // them changed.
    static constexpr int32_t kStates[6] = {RS_STENCILREF,  RS_STENCILENABLE,    RS_STENCILFUNC,
                                           RS_STENCILPASS, RS_COLORWRITEENABLE, RS_ZWRITEENABLE};
    uint32_t m_u, m_v;
    uint32_t m_render[6];
};

// Splits the colour from its low byte up: 0x00FF8040 gives 64, 128, 255. The top byte of the
// colour is ignored, since the fourth component comes from the separate alpha argument and is 0 in
// blend.
void ColourVectors(uint32_t colour, float alpha, int32_t out[4], int32_t blend[4]) {
    out[0] = blend[0] = static_cast<int32_t>(colour & 0xFF);
    out[1] = blend[1] = static_cast<int32_t>((colour >> 8) & 0xFF);
    out[2] = blend[2] = static_cast<int32_t>((colour >> 16) & 0xFF);
    out[3] = static_cast<int32_t>(AlphaByteTruncated(alpha));
    blend[3] = 0;
}

// Points are row vectors here, so the offset sits in the last row and the left factor of a product
// acts first.
Matrix Translation(float x, float y) {
    return Matrix{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, 0, 1}};
}
Matrix Scaling(float x, float y) {
    return Matrix{{x, 0, 0, 0, 0, y, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
}

// T(-origin / unit) S(scale unit) R(angle) T(x, y).
Matrix FrameTransform(float xorigin, float yorigin, float x, float y, float xscale, float yscale, float angle,
                      float unit) {
    // With unit 0.05 and an origin of 10 pixels, the first step moves shape x by -200. A point at
    // shape x 200 therefore lands on 0, is unmoved by scale and rotation, and ends at x. Each
    // product is written to a matrix that is not one of its own inputs.
    Matrix rotation, a, b;
    MatrixBuildRotationZ(rotation, angle);
    MatrixMultiply(a, Translation(-xorigin / unit, -yorigin / unit), Scaling(xscale * unit, yscale * unit));
    MatrixMultiply(b, a, rotation);
    MatrixMultiply(a, b, Translation(x, y));
    return a;
}

// The fringe width: the level over half the on-screen length of a unit of
// shape space (the level when that is 0).
float AntiAliasWidth(const Matrix& shape, float level) {
    // Transforms the shape's origin and its two unit steps to the screen and measures how far
    // apart they land. If a unit covers 0.05 pixels, a level of 1 gives a width of 20 units, which
    // is one pixel on screen.
    Matrix wvp;
    GetMatrix(kMatrixWorldViewProjection, wvp);
    Matrix full;
    MatrixMultiply(full, shape, wvp);
    const DeviceViewport port = GetDeviceViewport();
    const float z = GetCurrentDrawDepth();
    float p[3][2];
    const float points[3][2] = {{0, 0}, {1, 0}, {0, 1}};
    for (int i = 0; i < 3; ++i) {
        float out[4];
        TransformPoint(out, full, points[i][0], points[i][1], z, 1.0f);
        // A w of 0 would make the divisions below yield infinities or NaN, so it counts as 1.
        const float w = out[3] != 0.0f ? out[3] : 1.0f;
        p[i][0] = out[0] / w * static_cast<float>(port.w);
        p[i][1] = out[1] / w * static_cast<float>(port.h);
    }
    const float d1 = std::hypot(p[1][0] - p[0][0], p[1][1] - p[0][1]);
    const float d2 = std::hypot(p[2][0] - p[0][0], p[2][1] - p[0][1]);
    // Clip space runs from -1 to 1, two units across the viewport, so the distances above are
    // twice the pixel lengths and are halved here. Taking the longer axis keeps the fringe from
    // growing wider than the level under uneven scaling.
    const float r = std::max(d1, d2) * 0.5f;
    // A shape scaled to nothing has r = 0, and a broken matrix can make it infinite or NaN; both
    // fall back to the plain level rather than spoiling the vertices.
    return r != 0.0f && std::isfinite(r) ? level / r : level;
}

// The fill texture: the first page entry's device texture and its corner.
void FillTexture(const CSprite& sprite, VectorShapeDraw* draw) {
    // Cleared first because the two early returns below leave the draw without a texture, and the
    // callers test fillTexture to decide texturedSolids.
    draw->fillTexture = nullptr;
    draw->fillU = draw->fillV = 0.0f;
    const TexturePageEntry* entry =
        sprite.entries != nullptr && sprite.entry_count > 0 ? sprite.entries[0] : nullptr;
    if (entry == nullptr) return;
    TextureRecord* record = GetTextureForDraw(entry->texture, false, false, false, true);
    if (record == nullptr) return;
    draw->fillTexture = record->deviceTexture;
    // Turns the entry's texel corner into texture coordinates: x = 64 with a reciprocal of 1/1024
    // gives 0.0625.
    draw->fillU = static_cast<float>(entry->x) * record->reciprocalWidth;
    draw->fillV = static_cast<float>(entry->y) * record->reciprocalHeight;
}

// The count must be above 0, which DrawSWF checks before calling. With 4 frames, 5.7 becomes 5 and
// then 1, while -1 leaves a remainder of -1 and wraps to 3.
int32_t WrapFrameIndex(float frame, int32_t count) {
    const float f = std::floor(frame);
    int64_t i = 0;
    // Casting a float outside the 64-bit range is undefined. NaN fails both comparisons too, so
    // such frames show index 0.
    if (f > -9.0e18f && f < 9.0e18f) i = static_cast<int64_t>(f);
    const int64_t r = i % count;
    return static_cast<int32_t>(r < 0 ? r + count : r);
}

} // namespace

// Sprites of other kinds draw nothing here.
void CSprite::DrawVector(float frame, float xorigin, float yorigin, float x, float y, float xscale,
                         float yscale, float angle, uint32_t colour, float alpha) const {
    if (type == kSpriteKindVector)
        DrawSWF(frame, xorigin, yorigin, x, y, xscale, yscale, angle, colour, alpha);
    else if (type == kSpriteKindSvg)
        DrawSVG(frame, xorigin, yorigin, x, y, xscale, yscale, angle, colour, alpha);
}

void CSprite::DrawSWF(float frame, float xorigin, float yorigin, float x, float y, float xscale, float yscale,
                      float angle, uint32_t colour, float alpha) const {
    // The frame count test also protects the modulo in WrapFrameIndex from a zero divisor.
    if (vector_items == nullptr || vector_timeline == nullptr || vector_timeline->frameCount <= 0) return;
    // Must stay ahead of every state change and outlive the loops below, because writesBack reads
    // the original write masks from it.
    const SavedVectorStates saved;
    RenderStateManager& rs = g_RenderStateManager;
    int32_t colours[4], blend[4];
    ColourVectors(colour, alpha, colours, blend);
    const Matrix transform = FrameTransform(xorigin, yorigin, x, y, xscale, yscale, angle, kTwips);
    const VectorFrame& shown = vector_timeline->frames[WrapFrameIndex(frame, vector_timeline->frameCount)];
    const bool antiAlias = g_VectorDrawSettings.swfAntiAlias;

    const VectorDisplayItem* stackMasks[kStackMasks];
    const VectorDisplayItem** open = stackMasks;
    // An item opens at most one mask, so the frame's item count is enough room for the whole list.
    if (shown.itemCount > kStackMasks)
        open = static_cast<const VectorDisplayItem**>(
            MEMORY_ALLOC(static_cast<uint64_t>(shown.itemCount) * sizeof(VectorDisplayItem*)));
    int32_t openCount = 0;
    // The number of open masks, kept as the stencil reference: content shows only where each of
    // them has added one.
    uint32_t n = 0;
    auto writesOff = [&] {
        rs.SetRenderState(RS_COLORWRITEENABLE, 0);
        rs.SetRenderState(RS_ZWRITEENABLE, 0);
    };
    auto writesBack = [&] {
        rs.SetRenderState(RS_COLORWRITEENABLE, saved.ColourWrite());
        rs.SetRenderState(RS_ZWRITEENABLE, saved.DepthWrite());
    };
    // For a mask at depth 1 with clip depth 3, followed by items at depths 2, 3 and 4: the items
    // at 2 and 3 draw with reference 1. Before the item at 4 the mask is taken out, n returns to 0
    // and the stencil test goes off.
    for (int32_t i = 0; i < shown.itemCount; ++i) {
        const VectorDisplayItem& item = shown.items[i];
        // Close the masks this item lies beyond.
        int32_t kept = 0;
        for (int32_t m = 0; m < openCount; ++m) {
            const VectorDisplayItem* mask = open[m];
            if (mask->clipDepth >= item.depth) {
                // Surviving masks are packed to the front in place; kept never passes m, so no
                // entry is overwritten before it has been read.
                open[kept++] = mask;
                continue;
            }
            rs.SetRenderState(RS_STENCILFUNC, kCmpAlways);
            rs.SetRenderState(RS_STENCILPASS, kStencilDecr);
            writesOff();
            // This has to cover exactly the pixels of the opening draw or counts would stay behind
            // in the stencil, hence the same transform and no fringe.
            DrawSWFShape(*mask, transform, false, colours, blend);
            n -= 1;
            rs.SetRenderState(RS_STENCILREF, n);
            rs.SetRenderState(RS_STENCILFUNC, kCmpEqual);
            rs.SetRenderState(RS_STENCILPASS, kStencilKeep);
            writesBack();
        }
        openCount = kept;
        const bool isMask = item.clipDepth > 0;
        if (isMask) {
            // Keeps the address of the item inside the frame's own array, which does not move
            // while the frame is drawn.
            open[openCount++] = &item;
            rs.SetRenderState(RS_STENCILENABLE, 1);
            rs.SetRenderState(RS_STENCILFUNC, kCmpAlways);
            rs.SetRenderState(RS_STENCILPASS, kStencilIncr);
            writesOff();
            // Raised before the test for 0 below, so the mask's own draw keeps the stencil
            // enabled. The reference is set only after that draw, which passes everywhere and does
            // not need it.
            n += 1;
        }
        if (n == 0) rs.SetRenderState(RS_STENCILENABLE, 0);
        // Masks go without anti-aliasing because the fringe would widen the stencilled area beyond
        // the shape.
        DrawSWFShape(item, transform, antiAlias && !isMask, colours, blend);
        if (isMask) {
            rs.SetRenderState(RS_STENCILREF, n);
            rs.SetRenderState(RS_STENCILFUNC, kCmpEqual);
            rs.SetRenderState(RS_STENCILPASS, kStencilKeep);
            writesBack();
        }
    }
    // Take out the masks still open.
    for (int32_t m = 0; m < openCount; ++m) {
        // The reference and n are left alone here: the test passes everywhere and no content is
        // drawn afterwards.
        rs.SetRenderState(RS_STENCILFUNC, kCmpAlways);
        rs.SetRenderState(RS_STENCILPASS, kStencilDecr);
        writesOff();
        DrawSWFShape(*open[m], transform, false, colours, blend);
    }
    if (open != stackMasks) MEMORY_FREE(open);
}

void CSprite::DrawSWFShape(const VectorDisplayItem& item, const Matrix& frameTransform, bool antiAlias,
                           const int32_t colour[4], const int32_t blend[4]) const {
    // The reader checks the shape index only for items marked present, so an item that is not
    // present may carry any number.
    if (item.shapePresent == 0 || item.shapeIndex < 0 || item.shapeIndex >= vector_item_count) return;
    VectorShapeDraw draw;
    // The item's own matrix acts first, placing the shape within the frame, and then the frame
    // transform puts it on screen.
    MatrixMultiply(draw.transform, item.matrix, frameTransform);
    draw.antiAlias = antiAlias;
    // Worked out for each item, since its matrix can scale the shape differently from its
    // neighbours. Without anti-aliasing the projection work is skipped.
    draw.antiAliasWidth =
        antiAlias ? AntiAliasWidth(draw.transform, g_VectorDrawSettings.swfAntiAliasLevel) : 1.0f;
    FillTexture(*this, &draw);
    draw.texturedSolids = GetCurrentShader() != nullptr && draw.fillTexture != nullptr;
    draw.gradientSpace = kGradientSpace;
    std::copy(colour, colour + 4, draw.colour);
    std::copy(blend, blend + 4, draw.blend);
    // These three point into the display item rather than copying it, so the draw record must not
    // outlive the frame data.
    draw.multipliers = item.multipliers;
    draw.fillAdds = item.fillAdds;
    draw.edgeAdds = item.edgeAdds;
    RenderVectorShape(vector_items[item.shapeIndex], draw);
}

// The frame number is ignored because the data holds a single picture. The unit is 1 as these
// shapes are stored in pixels, not twentieths.
void CSprite::DrawSVG(float /*frame*/, float xorigin, float yorigin, float x, float y, float xscale,
                      float yscale, float angle, uint32_t colour, float alpha) const {
    if (vector_data_ext == nullptr) return;
    const SavedVectorStates saved;
    int32_t colours[4], blend[4];
    ColourVectors(colour, alpha, colours, blend);
    const Matrix transform = FrameTransform(xorigin, yorigin, x, y, xscale, yscale, angle, 1.0f);
    DrawSVGShapes(*vector_data_ext, transform, colours, blend, g_VectorDrawSettings.svgAntiAlias);
}

void CSprite::DrawSVGShapes(const SVGVectorData& data, const Matrix& frameTransform, const int32_t colour[4],
                            const int32_t blend[4], bool antiAlias) const {
    VectorShapeDraw draw;
    draw.transform = frameTransform;
    draw.antiAlias = antiAlias;
    // A single width serves the whole picture, since no group has a matrix of its own.
    draw.antiAliasWidth =
        antiAlias ? AntiAliasWidth(frameTransform, g_VectorDrawSettings.svgAntiAliasLevel) : 1.0f;
    FillTexture(*this, &draw);
    draw.texturedSolids = GetCurrentShader() != nullptr && draw.fillTexture != nullptr;
    draw.gradientSpace = kGradientSpace;
    std::copy(colour, colour + 4, draw.colour);
    std::copy(blend, blend + 4, draw.blend);
    draw.multipliers = kFullMultipliers;
    draw.fillAdds = kNoAdds;
    draw.edgeAdds = kNoAdds;
    RenderVectorGroups(data.groups, data.groupCount, draw);
}
