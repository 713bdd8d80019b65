/*
 * Turns a posed skeleton into textured, tinted triangles in the graphics batch, outlines its
 * bounds and tests points against mesh attachments. The mesh drawing walks the slots in draw
 * order, computes world vertices into one shared scratch buffer, clips them when a clip is open,
 * turns them about a centre and copies them into batch memory. A small state record persists
 * between draws and remembers the shader, its tint uniform and the last tint sent, so that uniform
 * uploads, which break the batch, happen only on a change. The bones must be posed beforehand, as
 * nothing here updates them.
 */
#include "Sprites/Skeleton/SkeletonDraw.h"

#include "Graphics/GraphicsBatch.h"
#include "Graphics/GraphicsDrawDepth.h"
#include "Graphics/GraphicsPrimitives.h"
#include "Graphics/GraphicsRenderState.h"
#include "Graphics/GraphicsShader.h"
#include "Graphics/GraphicsTexture.h"
#include "Graphics/GraphicsTextureSlots.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

SkeletonDrawState g_SkeletonDrawState;

void SkeletonDraw_ResetState() {
    g_SkeletonDrawState = SkeletonDrawState{};
}

const RunStateRow kSkeletonDrawingRunState{"skeleton drawing", nullptr, &SkeletonDraw_ResetState};

// The alignment given here has to match the one used in Reserve, as aligned memory must go back
// through the matching delete.
SkeletonVertexScratch::~SkeletonVertexScratch() {
    ::operator delete (m_data, std::align_val_t{128});
}

// Makes room for count vertices of two floats (8 bytes) each, rounding up to a power of two: a
// count of 5 gives 8 vertices, 64 bytes. Growing drops the old contents and invalidates pointers
// handed out earlier.
float* SkeletonVertexScratch::Reserve(int32_t count) {
    if (count <= m_capacity && m_data != nullptr) return m_data;
    int32_t n = 1;
    while (n < count)
        n <<= 1;
    ::operator delete (m_data, std::align_val_t{128});
    m_data = static_cast<float*>(::operator new (static_cast<size_t>(n) * 8, std::align_val_t{128}));
    m_capacity = n;
    return m_data;
}

namespace {

// Shared by all slots of a draw: each slot overwrites the vertices of the one before, which works
// because they are copied into the batch before the next slot starts.
SkeletonVertexScratch g_scratch;

// The corners 0 to 3 of a region as two triangles sharing the edge between 0 and 2.
constexpr uint16_t kQuadTriangles[6] = {0, 1, 2, 2, 3, 0};
constexpr int32_t kBlendStates[4] = {RS_SRCBLEND, RS_DESTBLEND, RS_SRCBLENDALPHA, RS_DESTBLENDALPHA};

// Source and destination factors of a slot blend mode, by premultiplied.
struct BlendFactors {
    uint32_t source, destination;
};
// Only Normal and Additive depend on premultiplied. A mode outside the four gets the factors of
// Normal without premultiplication.
BlendFactors FactorsOf(skel::BlendMode mode, bool premultiplied) {
    switch (mode) {
    case skel::BlendMode::Normal:
        return premultiplied ? BlendFactors{2, 6} : BlendFactors{5, 6};
    case skel::BlendMode::Additive:
        return premultiplied ? BlendFactors{2, 2} : BlendFactors{5, 2};
    case skel::BlendMode::Multiply:
        return {9, 6};
    case skel::BlendMode::Screen:
        return {2, 4};
    }
    return {5, 6};
}

// Truncates instead of rounding, so 0.5 gives 127. The mask keeps the result to one byte, so that
// a shifted channel cannot spill into its neighbours.
inline uint32_t Channel(float value) {
    return static_cast<uint32_t>(static_cast<int64_t>(value * 255.0f)) & 0xFFu;
}

// The tint-black colour of the slot goes to the current shader's uniform
// when it differs from the last one sent (or the shader changed); the batch
// drawn so far keeps the old value.
void UploadTint(const skel::Slot& slot, float red, float green, float blue, float alpha) {
    SkeletonDrawState& st = g_SkeletonDrawState;
    if (st.cachedShader == nullptr || st.tintUniform == -1) return;
    // A slot without a dark colour sends zeros, otherwise it would be drawn with the dark colour
    // of an earlier slot.
    const skel::Color dark = slot.hasDark ? slot.dark : skel::Color{0, 0, 0, 0};
    const float tint[4] = {red * dark.r, green * dark.g, blue * dark.b, alpha};
    // Equal numbers are not enough to skip the upload after a shader change, as the new shader has
    // not received them yet; tintDue covers that case.
    if (!st.tintDue && std::equal(tint, tint + 4, st.lastTint)) return;
    FlushBatch();
    std::copy(tint, tint + 4, st.lastTint);
    st.tintDue = false;
    SetBuiltinUniformFloatArray(st.tintUniform, 4, tint);
    ++st.tintUploads;
}

// The texture record of an attachment's atlas region: its page's texture
// (a custom attachment's page is of an atlas of its own); null when the
// page has none.
TextureRecord* RegionTexture(const skel::AtlasRegion* region) {
    if (region == nullptr || region->atlasPage == nullptr) return nullptr;
    const auto* page = static_cast<const SkeletonPageTexture*>(region->atlasPage->rendererObject);
    // The id is asked for at each draw, so a page that refers to a texture page entry follows that
    // entry's current texture.
    const int32_t id = page != nullptr ? page->TextureId() : -1;
    return id >= 0 ? GetTextureForDraw(id, false, false, false, true) : nullptr;
}

} // namespace

// Draws all slots with the given colour and alpha, turned by angle degrees about (cx, cy). The
// asset supplies the premultiplied flag and keeps the clipper, which is created here on first
// need.
void DrawSkeletonMeshes(CSkeletonAsset* asset, const skel::Skeleton& skeleton, uint32_t colour, float alpha,
                        float angle, float cx, float cy) {
    SkeletonDrawState& st = g_SkeletonDrawState;
    // Taken once, so that saving, setting and restoring the blend states agree throughout the
    // call.
    const bool blendModes = st.blendModes;
    uint32_t saved[4] = {};
    if (blendModes)
        for (int32_t k = 0; k < 4; ++k)
            saved[k] = g_RenderStateManager.GetRenderState(kBlendStates[k]);
    const float red = static_cast<float>(colour & 0xFF) / 255.0f;
    const float green = static_cast<float>((colour >> 8) & 0xFF) / 255.0f;
    const float blue = static_cast<float>((colour >> 16) & 0xFF) / 255.0f;
    ShaderRecord* shader = GetCurrentShader();
    // The uniform is looked up by name only when the shader changes; with no shader the index is
    // -1 and UploadTint does nothing.
    if (shader != st.cachedShader) {
        st.cachedShader = shader;
        st.tintUniform = shader != nullptr ? GetShaderUniformIndex(shader, "qx_SpineTintBlackColour") : -1;
        st.tintDue = true;
    }
    // The angle is negated before the usual rotation: at 90 degrees c is 0 and s is -1, so a point
    // 10 to the right of the centre lands at 10 less in y.
    const double t = -static_cast<double>(angle) * static_cast<double>(3.1415927f) / 180.0;
    const float c = static_cast<float>(std::cos(t)), s = static_cast<float>(std::sin(t));
    const float z = GetCurrentDrawDepth();
    skel::SkeletonClipping* clipper = asset->clipper.get();
    const skel::Color& sc = skeleton.color;
    // A multiple of three, so that no triangle is split between allocations (1000 becomes 999),
    // and at least 3, so that the batch loop advances.
    const int32_t maxBatch = std::max(3, GetMaxBatchVertices() / 3 * 3);

    for (const int slotIndex : skeleton.drawOrder) {
        const skel::Slot& slot = skeleton.slots[static_cast<size_t>(slotIndex)];
        const skel::Attachment* attachment = slot.GetAttachment();
        if (attachment == nullptr) {
            // A slot that draws nothing may still be the one at which the open clip ends.
            if (clipper != nullptr) clipper->ClipEnd(slot);
            continue;
        }
        if (blendModes) {
            const BlendFactors f = FactorsOf(slot.data->blend, asset->premultiplied);
            g_RenderStateManager.SetRenderState(RS_SRCBLEND, f.source);
            g_RenderStateManager.SetRenderState(RS_SRCBLENDALPHA, f.source);
            g_RenderStateManager.SetRenderState(RS_DESTBLEND, f.destination);
            g_RenderStateManager.SetRenderState(RS_DESTBLENDALPHA, f.destination);
        }
        skel::Color ac;
        const float* vertices = nullptr;
        const float* uvs = nullptr;
        const uint16_t* triangles = nullptr;
        int32_t vertexCount = 0, indexCount = 0;
        const skel::AtlasRegion* region = nullptr;
        if (attachment->type == skel::AttachmentType::Region) {
            const auto* r = static_cast<const skel::RegionAttachment*>(attachment);
            ac = r->color;
            float* out = g_scratch.Reserve(4);
            r->ComputeWorldVertices(skeleton.bones[static_cast<size_t>(slot.bone)], out, 0, 2);
            vertices = out, uvs = r->uvs, triangles = kQuadTriangles;
            vertexCount = 4, indexCount = 6, region = r->region;
        } else if (attachment->type == skel::AttachmentType::Mesh) {
            const auto* m = static_cast<const skel::MeshAttachment*>(attachment);
            ac = m->color;
            const int32_t length = m->worldVerticesLength;
            // The length counts floats, not vertices, so this reserves twice the room needed; the
            // minimum of 1 covers an empty mesh.
            float* out = g_scratch.Reserve(std::max(length, 1));
            m->ComputeWorldVertices(skeleton, slot, 0, length, out, 0, 2);
            vertices = out, uvs = m->uvs.data(), triangles = m->triangles.data();
            // The smaller of the position and UV counts, so that an index below it is valid in
            // both arrays.
            vertexCount = std::min<int32_t>(length / 2, static_cast<int32_t>(m->uvs.size() / 2));
            indexCount = static_cast<int32_t>(m->triangles.size()), region = m->region;
        } else if (attachment->type == skel::AttachmentType::Clipping) {
            if (clipper == nullptr) {
                asset->clipper = std::make_unique<skel::SkeletonClipping>();
                clipper = asset->clipper.get();
            }
            clipper->ClipStart(skeleton, slot, *static_cast<const skel::ClippingAttachment*>(attachment));
            // Leaves out the ClipEnd at the bottom of the loop, so the clip just started stays
            // open for the slots that follow.
            continue;
        }
        // Skeleton, slot, attachment and draw colours multiplied per channel, red in the low byte
        // and alpha in the high one: all white at alpha 0.5 packs to 0x7FFFFFFF.
        const uint32_t packed = Channel(sc.r * slot.color.r * ac.r * red) |
                                Channel(sc.g * slot.color.g * ac.g * green) << 8 |
                                Channel(sc.b * slot.color.b * ac.b * blue) << 16 |
                                Channel(sc.a * slot.color.a * ac.a * alpha) << 24;
        // Has to come before this slot's vertices are allocated, as it may flush the batch and
        // change the uniform.
        UploadTint(slot, red, green, blue, alpha);
        TextureRecord* texture = vertices != nullptr ? RegionTexture(region) : nullptr;
        if (texture != nullptr) {
            if (clipper != nullptr && clipper->IsClipping()) {
                clipper->ClipTriangles(vertices, vertexCount, 2, triangles, indexCount, uvs);
                // From here on the clipper's own arrays are drawn. They can be empty when nothing
                // is left inside the clip, and the loop below then does not run.
                vertices = clipper->clippedVertices.data();
                uvs = clipper->clippedUVs.data();
                triangles = clipper->clippedTriangles.data();
                vertexCount = static_cast<int32_t>(clipper->clippedVertices.size() / 2);
                indexCount = static_cast<int32_t>(clipper->clippedTriangles.size());
            }
            // Whole triangles per batch allocation.
            for (int32_t first = 0; vertexCount > 0 && first + 2 < indexCount; first += maxBatch) {
                // With 10 indices and a maxBatch of 6 the passes take 6 and then 3; the leftover
                // index forms no triangle and is dropped.
                const int32_t n = std::min(maxBatch, (indexCount - first) / 3 * 3);
                auto* out = static_cast<TexturedVertex*>(
                    AllocBatchVertices(kPrimTriangleList, texture->deviceTexture, kVertexFormatTextured, n));
                for (int32_t i = 0; i < n; ++i) {
                    int32_t k = triangles[first + i];
                    if (k >= vertexCount) k = 0; // an index past the vertices draws a degenerate corner
                    const float dx = vertices[k * 2] - cx, dy = vertices[k * 2 + 1] - cy;
                    out[i] = TexturedVertex{uvs[k * 2],           uvs[k * 2 + 1],       packed,
                                            dx * c - dy * s + cx, dx * s + dy * c + cy, z};
                }
            }
        }
        // Comes after the drawing, so the slot that ends a clip is itself still clipped.
        if (clipper != nullptr) clipper->ClipEnd(slot);
    }
    // Closes a clip whose end slot never came up, so that it does not carry over into the next
    // draw with this asset.
    if (clipper != nullptr) clipper->ClipEnd();
    if (blendModes)
        for (int32_t k = 0; k < 4; ++k)
            g_RenderStateManager.SetRenderState(kBlendStates[k], saved[k]);
}

// Without a shader the plain line primitive does. With one, the line goes out as textured vertices
// on the white texture, and without that texture nothing is drawn.
void DrawSkeletonBoundsLine(float x1, float y1, float x2, float y2) {
    if (GetCurrentShader() == nullptr) {
        DrawLineCurrentColour(x1, y1, x2, y2);
        return;
    }
    DeviceTexture* white = GetWhiteTexture();
    if (white == nullptr) return;
    const uint32_t colour = GetDrawColour();
    const float z = GetCurrentDrawDepth();
    auto* out =
        static_cast<TexturedVertex*>(AllocBatchVertices(kPrimLineList, white, kVertexFormatTextured, 2));
    out[0] = TexturedVertex{0, 0, colour, x1, y1, z};
    out[1] = TexturedVertex{0, 0, colour, x2, y2, z};
}

// Outlines the overall box first, then each of the first count polygons as a closed loop.
void DrawSkeletonBounds(const CSkeletonAsset*, const skel::SkeletonBounds& b) {
    DrawSkeletonBoundsLine(b.minX, b.minY, b.minX, b.maxY);
    DrawSkeletonBoundsLine(b.minX, b.maxY, b.maxX, b.maxY);
    DrawSkeletonBoundsLine(b.maxX, b.maxY, b.maxX, b.minY);
    DrawSkeletonBoundsLine(b.maxX, b.minY, b.minX, b.minY);
    for (int32_t i = 0; i < b.count; ++i) {
        const std::vector<float>& p = b.polygons[static_cast<size_t>(i)];
        // Rounded down to whole x, y pairs: 7 floats are used as 6.
        const size_t n = p.size() & ~size_t{1};
        for (size_t v = 0; v < n; v += 2) {
            // The last vertex joins back to the first: with n at 6, v = 4 gives w = 0.
            const size_t w = v + 2 < n ? v + 2 : 0;
            DrawSkeletonBoundsLine(p[v], p[v + 1], p[w], p[w + 1]);
        }
    }
}

// Tests the point against the mesh in its posed world position, without the turn that drawing
// applies, so px and py must be in that unturned space. Other attachment types give false.
bool SkeletonPointInMesh(const skel::Skeleton& skeleton, const skel::Slot& slot, float px, float py) {
    const skel::Attachment* a = slot.GetAttachment();
    if (a == nullptr || a->type != skel::AttachmentType::Mesh) return false;
    const auto* m = static_cast<const skel::MeshAttachment*>(a);
    std::vector<float> w(static_cast<size_t>(std::max(m->worldVerticesLength, 0)));
    m->ComputeWorldVertices(skeleton, slot, 0, m->worldVerticesLength, w.data(), 0, 2);
    const size_t vertices = w.size() / 2;
    auto edge = [&](size_t p, size_t q) { return SkeletonEdgeSide(&w[p * 2], &w[q * 2], px, py); };
    for (size_t t = 0; t + 2 < m->triangles.size(); t += 3) {
        const size_t a0 = m->triangles[t], b0 = m->triangles[t + 1], c0 = m->triangles[t + 2];
        // A triangle with an index past the vertices is skipped here, while drawing replaces such
        // an index with 0.
        if (a0 >= vertices || b0 >= vertices || c0 >= vertices) continue;
        // All three sides must be strictly negative, so a point for which an edge gives 0 is not
        // inside that triangle.
        if (edge(a0, b0) < 0 && edge(b0, c0) < 0 && edge(c0, a0) < 0) return true;
    }
    return false;
}
