// The vertex batcher: the one immediate-mode vertex stream that drawing
// writes into.
//
// This is the graphics area's interface for batched drawing. A drawing
// routine asks AllocBatchVertices for room for n vertices of a primitive
// type, texture and vertex format and writes them there. Vertices with the
// same key accumulate in one CPU block; when the key changes, a render state
// is dirty, the batch cannot be extended or someone needs the picture,
// FlushBatch copies the block into a ring of dynamic device vertex buffers
// (discard at offset 0, no-overwrite after it) and issues one draw with the
// built-in program that matches the format. Triangle fans are turned into
// triangle lists on the copy; quad lists are drawn indexed. Main thread only; no locks.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "Graphics/GraphicsRenderState.h"
#include "Platform/Graphics/GpuDevice.h"
#include "Platform/RunStateRow.h"

struct DeviceTexture;
struct VertexFormat;

// Primitive types.
inline constexpr int32_t kPrimPointList = 1;
inline constexpr int32_t kPrimLineList = 2;
inline constexpr int32_t kPrimLineStrip = 3;
inline constexpr int32_t kPrimTriangleList = 4;
inline constexpr int32_t kPrimTriangleStrip = 5;
inline constexpr int32_t kPrimTriangleFan = 6;
// The batcher's own quad list (never a game's primitive type): four vertices
// a quad, top-left, top-right, bottom-right, bottom-left, drawn through one
// shared index buffer as the triangles 0 1 2 and 2 3 0 (the triangles of the
// six-vertex list TL TR BR BR BL TL) with a third fewer vertices to copy,
// upload and transform.
inline constexpr int32_t kPrimQuadList = 0x100;

// The built-in vertex layouts, named by their strides:
//   16: position x, y, z (floats); colour (4 bytes, red first)
//   24: texture u, v; colour; position x, y, z
//   36: position; normal x, y, z; colour; texture u, v
inline constexpr int32_t kVertexFormatColour = 16;
inline constexpr int32_t kVertexFormatTextured = 24;
inline constexpr int32_t kVertexFormatNormal = 36;

inline constexpr int32_t kMaxBatchVertices = 0x4000;
inline constexpr uint32_t kBatchBufferMinBytes = 0x90000;

struct BatchCounters {
    uint64_t allocCalls;
    uint64_t batches;
    uint64_t frameVertices;  // vertices drawn in this frame
    uint64_t largestBatch;   // most vertices in one batch
    uint64_t largestFrame;   // most vertices in one frame
    uint64_t ringWalks;      // ring walks for a free buffer
    uint64_t ringWalkSteps;  // nodes looked at in those walks
    uint64_t buffersCreated; // ring nodes made
};

// The open batch. Read by the inline fast path below; written by the
// batcher only.
struct BatchState {
    int32_t type; // -1: no batch open
    int32_t format;
    DeviceTexture* texture;
    uint32_t stride;
    uint32_t count;
    uint32_t capacity; // blockBytes / stride
    bool unextendable;
    bool drawable; // false for a batch of an unknown format (not drawn)
    uint8_t* block;
    uint64_t blockBytes;
    uint64_t frameNumber;
    BatchCounters counters;
};
extern BatchState g_Batch;

// Opens a new batch (flushing the open one) and gives room for n vertices.
void* AllocBatchVerticesSlow(int32_t type, DeviceTexture* texture, int32_t format, int32_t n);

// Room for n vertices of the format's stride in the open batch, for the
// caller to write. n is at most GetMaxBatchVertices.
inline void* AllocBatchVertices(int32_t type, DeviceTexture* texture, int32_t format, int32_t n) {
    BatchState& b = g_Batch;
    ++b.counters.allocCalls;
    const uint32_t count = b.count + static_cast<uint32_t>(n);
    if (texture == b.texture && type == b.type && format == b.format && !b.unextendable &&
        count <= b.capacity && !g_RenderStateManager.AnyDirty()) [[likely]] {
        uint8_t* at = b.block + static_cast<uint64_t>(b.count) * b.stride;
        b.count = count;
        return at;
    }
    return AllocBatchVerticesSlow(type, texture, format, n);
}
// Gives back n vertices of the last allocation that were not written.
inline void ReturnBatchVertices(int32_t n) {
    g_Batch.count -= static_cast<uint32_t>(n);
}
inline int32_t GetMaxBatchVertices() {
    return kMaxBatchVertices;
}
inline uint32_t GetBatchBufferMinBytes() {
    return kBatchBufferMinBytes;
}

// --- Vertex colours -------------------------------------------------------

// The built-in 16-byte coloured vertex, as drawing writes it into the batch.
struct ColourVertex {
    float x, y, z;
    uint32_t colour; // alpha in the top byte, red in the lowest
};
static_assert(sizeof(ColourVertex) == kVertexFormatColour);

// The built-in 24-byte textured vertex, as drawing writes it into the batch.
struct TexturedVertex {
    float u, v;
    uint32_t colour; // alpha in the top byte, red in the lowest
    float x, y, z;
};
static_assert(sizeof(TexturedVertex) == kVertexFormatTextured);

// While shader corner ids are on, bits 0 and 16 of each vertex colour carry
// the corner number: 0 top-left (both clear), 1 top-right (bit 0), 2
// bottom-right (bit 16), 3 bottom-left (both set).
inline constexpr uint32_t kCornerIdBits[4] = {0u, 0x1u, 0x10000u, 0x10001u};
inline constexpr uint32_t kCornerIdMask = 0x10001u;

// The draw alpha lives with the draw state (GraphicsPrimitives.h).
struct VertexColourState {
    bool cornerIds; // shader corner ids on
};
extern VertexColourState g_VertexColours;

inline void SetShaderCornerIds(bool enabled) {
    g_VertexColours.cornerIds = enabled;
}

// alpha x 255 clamped to 0..255, truncated toward zero (0 for NaN).
inline uint32_t AlphaByteTruncated(float alpha) {
    const float a = alpha * 255.0f;
    if (!(a > 0.0f)) return 0;
    return a >= 255.0f ? 255u : static_cast<uint32_t>(a);
}
// alpha x 255 clamped to 0..255, rounded to nearest (0 for NaN).
inline uint32_t AlphaByteRounded(float alpha) {
    const float a = alpha * 255.0f;
    if (!(a > 0.0f)) return 0;
    return a >= 255.0f ? 255u : static_cast<uint32_t>(a + 0.5f);
}
// Four packed corner colours (top-left, top-right, bottom-right,
// bottom-left) from 24-bit colours and an alpha byte, with the corner bits
// while corner ids are on.
inline void PackCornerColours(const uint32_t colours[4], uint32_t alphaByte, uint32_t out[4]) {
    const uint32_t a = alphaByte << 24;
    if (g_VertexColours.cornerIds) [[unlikely]] {
        for (int c = 0; c < 4; ++c)
            out[c] = (a | (colours[c] & 0xFFFFFFu & ~kCornerIdMask)) | kCornerIdBits[c];
    } else {
        for (int c = 0; c < 4; ++c)
            out[c] = a | (colours[c] & 0xFFFFFFu);
    }
}
// The four corner colours of one colour and alpha (alpha byte truncated).
inline void GetQuadColours(uint32_t colour, float alpha, uint32_t out[4]) {
    const uint32_t packed = AlphaByteTruncated(alpha) << 24 | (colour & 0xFFFFFFu);
    if (g_VertexColours.cornerIds) [[unlikely]] {
        for (int c = 0; c < 4; ++c)
            out[c] = (packed & ~kCornerIdMask) | kCornerIdBits[c];
    } else {
        out[0] = out[1] = out[2] = out[3] = packed;
    }
}

// Draws the open batch, if any; always ends with the render-state flush.
void FlushBatch();
// One draw of vertexCount vertices of the format from the buffer at
// byteOffset with the built-in program of the format.
void DrawBatchedVertices(int32_t type, uint32_t vertexCount, uint32_t byteOffset, int32_t format,
                         GpuBuffer buffer);
// End of a graphics frame: the frame number moves on, no batch is open and
// the frame's vertex count is folded into the largest-frame counter.
void EndBatchFrame();

// The built-in programs and their input layouts (the batcher's device
// objects are released first). False, with the reason in *error, when a
// program does not compile or a layout is refused: the graphics cannot start.
bool CreateBuiltinPrograms(std::string* error);
// Releases the ring buffers, the built-in programs and layouts and the
// layouts made for custom formats.
void ReleaseBatcherDeviceObjects();

// The device input elements of a custom format, one per element in order
// (kept in the format, freed with it).
void BuildInputElements(VertexFormat* format);

// Stride of a format id: the id for a built-in layout, the format's stride
// for a custom id; 0 for an unknown custom id.
uint32_t BatchFormatStride(int32_t format);

// The input elements of a built-in layout (16, 24, 36); empty for any other
// format id.
std::span<const GpuInputElement> BatchLayoutElements(int32_t format);

// A texture record about to be freed stops being the open batch's texture.
void ForgetBatchTexture(DeviceTexture* texture);

const BatchCounters& GetBatchCounters();
// Run-state reset: no open batch, zero counters, frame number 1. The CPU
// block and the device objects stay.
void Batch_ResetState();
extern const RunStateRow kBatcherRunState;

// --- Vertex buffer objects -------------------------------------------------
// The device side of a frozen vertex buffer: its vertices in one device
// buffer, drawn in one call.

struct VertexBufferObject;

// A device buffer of vertexCount x the format's stride bytes: dynamic with
// CPU writes when flags has bit 1 (value 2), else of default usage. Null when
// the size is 0, the format unknown or the device refuses.
VertexBufferObject* CreateVertexBufferDevice(int32_t format, int32_t vertexCount, uint32_t flags);
// Copies min(length, the buffer's size) bytes into it at offset 0.
void UpdateVertexBufferDevice(VertexBufferObject* object, const void* data, uint32_t length);
// Releases the device buffer and frees the object (null does nothing).
void ReleaseVertexBufferDevice(VertexBufferObject* object);
// Flushes the batch, binds the texture to the base texture stage and draws
// count vertices of the object from byte `offset` (DrawBatchedVertices),
// counting one batch. Nothing happens for a null object.
void DrawVertexBufferObject(int32_t type, uint32_t count, uint32_t offset, int32_t format,
                            DeviceTexture* texture, VertexBufferObject* object);
