/*
 * Gathers vertices that share a primitive type, texture and format in one block of memory and
 * draws them together when the batch is closed. AllocBatchVerticesSlow closes the open batch and
 * starts the next; FlushBatch copies the block into a ring of dynamic vertex buffers, draws it and
 * then lets the pending render states through. Batches and vertex buffer objects both end in
 * DrawVertices, which binds buffer, layout, program and state cache in that order. g_Batch holds
 * the open batch and s_device the device objects, so CreateBuiltinPrograms must succeed before
 * anything is drawn without a game shader, and EndBatchFrame must close each frame.
 */
#include "Graphics/GraphicsBatch.h"

#include <bit>
#include <cstring>
#include <vector>

#include "Graphics/GraphicsBatchPrograms.h"
#include "Graphics/GraphicsDevice.h"
#include "Graphics/GraphicsShader.h"
#include "Graphics/GraphicsStateCache.h"
#include "Graphics/GraphicsTexture.h"
#include "Graphics/GraphicsVertexFormat.h"
#include "Platform/Console.h"
#include "Platform/Hash.h"
#include "Platform/MemoryManager.h"

// Type -1 means that no batch is open. Frame numbers start at 1, so the zero lastFrame of a new
// ring node counts as an earlier frame.
BatchState g_Batch = {-1, 0, nullptr, 0, 0, 0, true, true, nullptr, 0, 1, {}};
VertexColourState g_VertexColours = {false};

namespace {

// One dynamic device vertex buffer of the ring; nodes are appended at the end
// and stay until the batcher's device objects are released.
struct DynamicVertexBuffer : MemoryManaged {
    GpuBuffer buffer;
    // Recorded at creation only: ChooseBuffer does not compare them, so a node can hold batches of
    // different formats one behind the other.
    int32_t format; // the format and stride it was made for
    uint32_t stride;
    uint32_t size;
    uint32_t offset;    // write offset in bytes
    uint64_t lastFrame; // frame number of the last write
    // Null at the tail; ChooseBuffer wraps to the head itself.
    DynamicVertexBuffer* next;
};

struct BatchDevice {
    DynamicVertexBuffer* head = nullptr;
    DynamicVertexBuffer* tail = nullptr;
    DynamicVertexBuffer* current = nullptr;
    int32_t bufferCount = 0;
    // Entries stay null for the combinations BuiltinProgramHasVariant rejects.
    GpuProgram programs[kProgramFamilyCount][kProgramVariantCount] = {};
    GpuInputLayout layouts[kProgramFamilyCount] = {}; // the built-in layout of each family
    CChainedHash customLayouts[kProgramFamilyCount];  // custom format id -> layout id
    bool customReady = false;
    GpuBuffer quadIndices;       // 0 1 2 2 3 0, 4 5 6 6 7 4, ...
    uint32_t quadIndexQuads = 0; // quads it has indices for
};
BatchDevice s_device;

// The line is a parameter because __LINE__ in here would name this helper and not the call that
// failed.
void ReportFailure(GpuResult result, const char* call, int32_t line) {
    CheckHResult(result, call, __FILE__, line);
}

void InvalidFormat(int32_t format) {
    DebugConsole->Output("Invalid vertex format: 0x%x\n", static_cast<uint32_t>(format));
}

// A ring node with room for `bytes` at its write offset: the current node
// when the batch fits behind what it holds, else the first node of the ring
// after it that is big enough and was not written in this frame, else a new
// node. Null when the device refuses a new buffer.
DynamicVertexBuffer* ChooseBuffer(uint32_t bytes, uint32_t stride, int32_t format) {
    BatchState& b = g_Batch;
    DynamicVertexBuffer* current = s_device.current;
    if (current != nullptr) {
        // Rounds the write offset up to a whole vertex of the new stride, since the previous batch
        // may have had another one: offset 100 with stride 24 gives 123 / 24 = 5, so 120. An
        // offset of 0 stays 0, which makes DrawOpenBatch map with discard.
        const uint32_t offset = (current->offset + stride - 1) / stride * stride;
        if (static_cast<uint64_t>(offset) + bytes <= current->size) {
            current->offset = offset;
            return current;
        }
        ++b.counters.ringWalks;
        DynamicVertexBuffer* node = current;
        // The walk starts behind the current node and tests the current node last, so a ring of
        // one node can still reuse itself once a new frame has begun.
        do {
            node = node->next != nullptr ? node->next : s_device.head;
            ++b.counters.ringWalkSteps;
            // A node written in frame 7 is free from frame 8 on. Taking one from the same frame
            // would restart it at offset 0 although batches already drawn in this frame came from
            // it.
            if (node->size >= bytes && node->lastFrame + 1 <= b.frameNumber) {
                node->offset = 0;
                s_device.current = node;
                return node;
            }
        } while (node != current);
    }
    // The size is cut down to whole vertices. The request is itself a multiple of the stride, so
    // the result is never smaller than it.
    const uint32_t vertices = (bytes > kBatchBufferMinBytes ? bytes : kBatchBufferMinBytes) / stride;
    GpuBufferDesc desc;
    desc.bytes = vertices * stride;
    desc.bind = GpuBufferBind::Vertex;
    desc.usage = GpuUsage::Dynamic;
    GpuBuffer buffer;
    const GpuResult r = GetGpuDevice().CreateBuffer(desc, nullptr, &buffer);
    if (GpuFailed(r)) {
        ReportFailure(r, "GR_D3D_Device->CreateBuffer", __LINE__);
        return nullptr;
    }
    // The parentheses matter: they zero the node, so offset, lastFrame and next start at 0 and
    // null without being assigned below.
    DynamicVertexBuffer* node = new DynamicVertexBuffer();
    node->buffer = buffer;
    node->format = format;
    node->stride = stride;
    node->size = desc.bytes;
    if (s_device.tail != nullptr)
        s_device.tail->next = node;
    else
        s_device.head = node;
    s_device.tail = node;
    s_device.current = node;
    ++s_device.bufferCount;
    ++b.counters.buffersCreated;
    return node;
}

// What the vertex colours of a batch allow: all opaque white (the textured
// program can leave the colour out), all with alpha 255 (an opaque texture
// stays opaque).
struct VertexColours {
    bool white;
    bool opaque;
};

// The colours of the built-in layouts; a custom layout allows nothing.
VertexColours ScanVertexColours(const uint8_t* vertices, uint32_t count, int32_t format) {
    // The offsets must agree with the Colour entries of kLayout16, kLayout24 and kLayout36.
    size_t offset;
    switch (format) {
    case kVertexFormatColour:
        offset = 12;
        break;
    case kVertexFormatTextured:
        offset = 8;
        break;
    case kVertexFormatNormal:
        offset = 24;
        break;
    default:
        return {false, false};
    }
    uint32_t all = 0xFFFFFFFFu;
    // Stepping by the format works because the number of a built-in format is also its stride in
    // bytes.
    for (const uint8_t* v = vertices + offset; count != 0; --count, v += format) {
        uint32_t colour;
        std::memcpy(&colour, v, sizeof colour);
        // A bit survives only if every vertex has it set. White 0xFFFFFFFF and 0xFF0000FF leave
        // 0xFF0000FF, whose top byte is still 0xFF: opaque, but not white.
        all &= colour;
    }
    return {format == kVertexFormatTextured && all == 0xFFFFFFFFu, (all >> 24) == 0xFFu};
}

void DrawVertices(int32_t type, uint32_t vertexCount, uint32_t byteOffset, int32_t format, GpuBuffer buffer,
                  bool white, bool opaque);

// The shared quad index buffer with indices for at least `quads` quads, made
// or grown on demand: first for the quads of the smallest block, grown to a
// power of two for a larger block. Null when the device refuses it.
GpuBuffer QuadIndices(uint32_t quads) {
    // Indices for more quads than needed serve smaller draws too, so the buffer only ever grows
    // until it is released.
    if (s_device.quadIndices && quads <= s_device.quadIndexQuads) return s_device.quadIndices;
    const uint32_t minimum = kBatchBufferMinBytes / (4 * kVertexFormatTextured);
    // Above the minimum the count goes to the next power of two, for example 100000 quads to
    // 131072, so slowly growing batches do not remake the buffer each time.
    const uint64_t wanted = quads > minimum ? std::bit_ceil(static_cast<uint64_t>(quads)) : minimum;
    // A quad takes 6 x 4 = 24 bytes of indices and a buffer size has 32 bits. The largest power of
    // two that fits is 2^27 quads, 3221225472 bytes; beyond that the draw gets a null buffer.
    if (wanted * 6 * sizeof(uint32_t) > UINT32_MAX) return GpuBuffer{};
    const auto made = static_cast<uint32_t>(wanted);
    std::vector<uint32_t> indices(static_cast<size_t>(made) * 6);
    for (uint32_t q = 0; q < made; ++q) {
        const uint32_t v = 4 * q;
        uint32_t* i = &indices[static_cast<size_t>(q) * 6];
        i[0] = v;
        i[1] = v + 1;
        i[2] = v + 2;
        i[3] = v + 2;
        i[4] = v + 3;
        i[5] = v;
    }
    GpuBufferDesc desc;
    desc.bytes = static_cast<uint32_t>(indices.size() * sizeof(uint32_t));
    desc.bind = GpuBufferBind::Index;
    desc.usage = GpuUsage::Immutable;
    IGpuDevice& device = GetGpuDevice();
    GpuBuffer buffer;
    const GpuResult r = device.CreateBuffer(desc, indices.data(), &buffer);
    if (GpuFailed(r)) {
        ReportFailure(r, "GR_D3D_Device->CreateBuffer", __LINE__);
        return GpuBuffer{};
    }
    // The old buffer goes only after the new one exists, so a refused allocation leaves it usable
    // for smaller draws.
    if (s_device.quadIndices) device.ReleaseBuffer(s_device.quadIndices);
    s_device.quadIndices = buffer;
    s_device.quadIndexQuads = made;
    return buffer;
}

void ReleaseQuadIndices() {
    if (s_device.quadIndices) GetGpuDevice().ReleaseBuffer(s_device.quadIndices);
    s_device.quadIndices = GpuBuffer{};
    s_device.quadIndexQuads = 0;
}

// Copies the open batch into a ring buffer and draws it.
void DrawOpenBatch() {
    BatchState& b = g_Batch;
    // Counted before the checks below, so batches that are never drawn count towards the largest
    // one as well.
    if (b.count > b.counters.largestBatch) b.counters.largestBatch = b.count;
    if (!b.drawable || b.count == 0) return;
    int32_t type = b.type;
    uint64_t vertices = b.count;
    if (type == kPrimTriangleFan) {
        // A fan of fewer than three vertices has no triangle.
        if (b.count < 3) return;
        type = kPrimTriangleList;
        // Each vertex after the second adds one triangle: a fan of 5 becomes 3 x 3 = 9 list
        // vertices. The product is 64-bit so that the size check below sees the true value.
        vertices = 3 * (static_cast<uint64_t>(b.count) - 2);
    } else if (type == kPrimQuadList) {
        // Whole quads only.
        vertices = b.count / 4 * 4;
        if (vertices == 0) return;
    }
    const uint32_t stride = b.stride;
    const uint64_t bytes64 = vertices * stride;
    if (bytes64 > UINT32_MAX) return;
    const uint32_t bytes = static_cast<uint32_t>(bytes64);
    DynamicVertexBuffer* node = ChooseBuffer(bytes, stride, b.format);
    if (node == nullptr) return;

    IGpuDevice& device = GetGpuDevice();
    void* mapped = nullptr;
    // Offset 0 discards the old contents, so the device need not wait for draws still reading
    // them. Any other offset promises not to touch the bytes of earlier batches, which holds
    // because writing starts behind them.
    const GpuResult r = device.Map(
        node->buffer, node->offset == 0 ? GpuMap::WriteDiscard : GpuMap::WriteNoOverwrite, &mapped);
    if (GpuFailed(r) || mapped == nullptr) {
        ReportFailure(r, "GR_D3D_Context->Map", __LINE__);
        return;
    }
    // Marks the node as used in this frame, which keeps ChooseBuffer from rewinding it before
    // EndBatchFrame.
    node->lastFrame = b.frameNumber;
    uint8_t* out = static_cast<uint8_t*>(mapped) + node->offset;
    if (b.type == kPrimTriangleFan) {
        // Triangle i is vertices 0, i and i + 1; the last two are adjacent.
        const uint8_t* first = b.block;
        const uint8_t* pair = b.block + stride;
        for (uint32_t i = 1; i + 1 < b.count; ++i) {
            std::memcpy(out, first, stride);
            std::memcpy(out + stride, pair, 2 * static_cast<size_t>(stride));
            out += 3 * static_cast<size_t>(stride);
            pair += stride;
        }
    } else {
        // For quads, bytes covers whole quads only, so 10 vertices copy 8 and the last two are
        // left out.
        std::memcpy(out, b.block, bytes);
    }
    // The buffer must be unmapped before DrawVertices can draw from it.
    device.Unmap(node->buffer);
    // A game shader without a base-texture sampler gets no batch texture.
    const int32_t stage = GetBaseTextureStage();
    if (stage >= 0) SetTextureStage(stage, b.texture);
    const VertexColours colours = ScanVertexColours(b.block, b.count, b.format);
    // An untextured batch is judged by the white texture, and a texture that is still null counts
    // as not opaque.
    const DeviceTexture* texture = b.texture != nullptr ? b.texture : GetWhiteTexture();
    DrawVertices(type, static_cast<uint32_t>(vertices), node->offset, b.format, node->buffer, colours.white,
                 colours.opaque && texture != nullptr && texture->opaque);
    // Advanced only after the draw, which needs the offset where this batch starts.
    node->offset += bytes;
    b.counters.frameVertices += vertices;
    ++b.counters.batches;
}

// Built-in input elements of the three layouts.
constexpr GpuInputElement kLayout16[] = {
    {GpuSemantic::Position, 0, GpuVertexFormat::Float3, 0},
    {GpuSemantic::Colour, 0, GpuVertexFormat::UByte4Norm, 12},
};
// 8 + 4 + 12 = 24 bytes, with the position last, unlike the other two layouts.
constexpr GpuInputElement kLayout24[] = {
    {GpuSemantic::TexCoord, 0, GpuVertexFormat::Float2, 0},
    {GpuSemantic::Colour, 0, GpuVertexFormat::UByte4Norm, 8},
    {GpuSemantic::Position, 0, GpuVertexFormat::Float3, 12},
};
constexpr GpuInputElement kLayout36[] = {
    {GpuSemantic::Position, 0, GpuVertexFormat::Float3, 0},
    {GpuSemantic::Normal, 0, GpuVertexFormat::Float3, 12},
    {GpuSemantic::Colour, 0, GpuVertexFormat::UByte4Norm, 24},
    {GpuSemantic::TexCoord, 0, GpuVertexFormat::Float2, 28},
};

// Asked at each draw, so switching lighting moves the same vertices between two families. A custom
// format drawn both ways gets one layout in each family's table.
BuiltinProgramFamily NormalFamily() {
    return GetDeviceStateValues().lighting != 0 ? kProgramLit : kProgramNormal;
}

// The layout of a custom format for a family, made once and kept.
GpuInputLayout CustomLayout(BuiltinProgramFamily family, const VertexFormat* format) {
    if (!s_device.customReady) {
        for (CChainedHash& table : s_device.customLayouts)
            table.Init(16);
        s_device.customReady = true;
    }
    CChainedHash& table = s_device.customLayouts[family];
    // The table stores the layout id itself in the pointer, not an address, so there is nothing to
    // free but the device layout. A null result means that the layout has not been made yet.
    if (void* found = table.Find(format->id))
        return GpuInputLayout{static_cast<uint32_t>(reinterpret_cast<uintptr_t>(found))};
    GpuInputLayout layout;
    // Neither this empty layout nor a failed one below is stored, so a later draw with the format
    // tries again.
    if (format->inputElements == nullptr || !s_device.programs[family][0]) return layout;
    // Every variant of a family reads the same inputs at the same locations.
    const GpuResult r = GetGpuDevice().CreateInputLayout(format->inputElements, format->elementCount,
                                                         s_device.programs[family][0], &layout);
    if (GpuFailed(r)) {
        ReportFailure(r, "GR_D3D_Device->CreateInputLayout", __LINE__);
        return GpuInputLayout{};
    }
    table.Insert(format->id, reinterpret_cast<void*>(static_cast<uintptr_t>(layout.id)));
    return layout;
}

void ReleaseCustomLayouts() {
    if (!s_device.customReady) return;
    IGpuDevice& device = GetGpuDevice();
    for (CChainedHash& table : s_device.customLayouts) {
        CChainedHash::Bucket* buckets = table.GetBuckets();
        // The mask is the highest bucket index, hence the inclusive bound. The device layouts must
        // be released before Clear drops the only record of their ids.
        for (int32_t i = 0; i <= table.GetMask(); ++i)
            for (CChainedHash::Node* node = buckets[i].first; node != nullptr; node = node->next)
                device.ReleaseInputLayout(
                    GpuInputLayout{static_cast<uint32_t>(reinterpret_cast<uintptr_t>(node->value))});
        table.Clear(0);
    }
}

void ReleaseRing() {
    IGpuDevice& device = GetGpuDevice();
    for (DynamicVertexBuffer* node = s_device.head; node != nullptr;) {
        // The link is read before the node that holds it is deleted.
        DynamicVertexBuffer* next = node->next;
        device.ReleaseBuffer(node->buffer);
        delete node;
        node = next;
    }
    s_device.head = s_device.tail = s_device.current = nullptr;
    s_device.bufferCount = 0;
}

} // namespace

// The spans point at constant tables that last as long as the program. Custom formats get an empty
// span, as their elements belong to the VertexFormat.
std::span<const GpuInputElement> BatchLayoutElements(int32_t format) {
    switch (format) {
    case kVertexFormatColour:
        return kLayout16;
    case kVertexFormatTextured:
        return kLayout24;
    case kVertexFormatNormal:
        return kLayout36;
    default:
        return {};
    }
}

// Without the custom bit the number is returned unchecked: 20 gives stride 20 although no built-in
// layout has it, and BuiltinLayout then refuses the draw. Stride 0 means that the format cannot be
// drawn.
uint32_t BatchFormatStride(int32_t format) {
    if ((format & kCustomVertexFormatBit) == 0) return static_cast<uint32_t>(format);
    const VertexFormat* custom = FindVertexFormat(format);
    return custom != nullptr ? custom->stride : 0;
}

void* AllocBatchVerticesSlow(int32_t type, DeviceTexture* texture, int32_t format, int32_t n) {
    BatchState& b = g_Batch;
    // Both values must be read before FlushBatch, which sets the count to 0.
    const uint32_t old = b.count;
    const uint64_t oldCapacity = b.capacity;
    FlushBatch();
    b.type = type;
    b.texture = texture;
    b.format = format;
    uint32_t stride = BatchFormatStride(format);
    b.drawable = stride != 0;
    if (stride == 0) {
        // Not drawn; the caller still gets room to write into.
        InvalidFormat(format);
        stride = kVertexFormatNormal;
    }
    b.stride = stride;
    // Strips and fans cannot take in a second primitive, because its vertices would join onto the
    // last ones of the first.
    b.unextendable = type == kPrimLineStrip || type == kPrimTriangleStrip || type == kPrimTriangleFan;
    const uint64_t want = static_cast<uint64_t>(old) + static_cast<uint32_t>(n);
    // If the old batch was closed for lack of room, the new block is sized for its vertices as
    // well. With 1000 vertices in a capacity of 1024, a request for 100 makes room for 1100 if
    // kMaxBatchVertices allows it. A batch closed for another reason, such as a new texture, asks
    // for its own n vertices only.
    const uint64_t grow = want > oldCapacity && want <= kMaxBatchVertices ? old : 0;
    const uint64_t needed = (grow + static_cast<uint32_t>(n)) * stride;
    if (needed > b.blockBytes) {
        // The first block is as big as the smallest ring buffer, so that
        // the first frames are not split into small batches while it grows.
        const uint64_t bytes = std::bit_ceil(needed > kBatchBufferMinBytes ? needed : kBatchBufferMinBytes);
        MEMORY_GROW_OR_EXIT(b.block, bytes);
        b.blockBytes = bytes;
    }
    // Worked out again even when the block did not grow, since the stride may have changed: 65536
    // bytes hold 2730 vertices of 24 bytes but 1820 of 36.
    b.capacity = static_cast<uint32_t>(b.blockBytes / stride);
    // The vertices count as present before the caller has written them, so all n must be filled in
    // before the next flush. The old batch's vertices are not carried over.
    b.count = static_cast<uint32_t>(n);
    return b.block;
}

void FlushBatch() {
    // With no batch open nothing is drawn, but the render states below are still flushed.
    if (g_Batch.type != -1) {
        DrawOpenBatch();
        BatchState& b = g_Batch;
        // Only the batch is closed; the block and its size are kept for the next one.
        b.count = 0;
        b.type = -1;
        b.unextendable = true;
    }
    // The states set while the batch filled reach the device only now, after
    // it was drawn with the states it was filled under.
    g_RenderStateManager.Flush();
}

void DrawBatchedVertices(int32_t type, uint32_t vertexCount, uint32_t byteOffset, int32_t format,
                         GpuBuffer buffer) {
    // Nobody has looked at the colours in this buffer, so neither shortcut may be claimed for
    // them.
    DrawVertices(type, vertexCount, byteOffset, format, buffer, false, false);
}

namespace {

// The built-in program family and input layout of a vertex format; a null
// layout for a format no family draws.
GpuInputLayout BuiltinLayout(int32_t format, BuiltinProgramFamily* family) {
    // Writes the family only when a format is matched, inside the subscript, and leaves the
    // caller's value alone otherwise.
    switch (format) {
    case kVertexFormatColour:
        return s_device.layouts[*family = kProgramColour];
    case kVertexFormatTextured:
        return s_device.layouts[*family = kProgramTextured];
    case kVertexFormatNormal:
        return s_device.layouts[*family = NormalFamily()];
    default:
        break;
    }
    if ((format & kCustomVertexFormatBit) == 0) return GpuInputLayout{};
    // Used without a null check because DrawVertices has already found a stride other than 0,
    // which for a custom format means that this lookup succeeds.
    const VertexFormat* custom = FindVertexFormat(format);
    // A custom format with no built-in family is refused: no layout.
    switch (custom->usageMask) {
    // The mask must match exactly: 0x16 is 0x6 with 0x10 added and 0x1E adds 0x8 to that. A format
    // with any further usage bit gets no built-in program.
    case 0x6:
        return CustomLayout(*family = kProgramColour, custom);
    case 0x16:
        return CustomLayout(*family = kProgramTextured, custom);
    case 0x1E:
        return CustomLayout(*family = NormalFamily(), custom);
    default:
        return GpuInputLayout{};
    }
}

// The draw of DrawBatchedVertices, with the current game shader's program
// and its layout for the format when one is current, else a built-in
// program; `white`: the vertices are all opaque white and the format is the
// 24-byte one, so the textured program can leave the colour out; `opaque`:
// texels times vertex colours are opaque everywhere, so a blend that keeps
// an opaque source can be left off.
void DrawVertices(int32_t type, uint32_t vertexCount, uint32_t byteOffset, int32_t format, GpuBuffer buffer,
                  bool white, bool opaque) {
    const uint32_t stride = BatchFormatStride(format);
    if (stride == 0) {
        InvalidFormat(format);
        return;
    }
    ShaderProgram* const shader = GetCurrentShaderProgram();
    // Only BuiltinLayout changes this; with a game shader the family is not used.
    BuiltinProgramFamily family = kProgramColour;
    const GpuInputLayout layout =
        shader != nullptr ? GetProgramInputLayout(*shader, format) : BuiltinLayout(format, &family);
    if (!layout) {
        DebugConsole->Output("Draw failed due to invalid input layout\n");
        return;
    }
    GpuProgram program;
    if (shader != nullptr) {
        program = shader->program;
    } else {
        const DeviceStateValues& states = GetDeviceStateValues();
        // The flags combine into an index, so fog with white vertices selects kProgramFog |
        // kProgramWhite. White is passed as true only for the 24-byte format, which keeps that bit
        // within the textured family.
        const int variant = (states.alphaTestEnable != 0 ? kProgramAlphaTest : 0) |
                            (states.fogEnable != 0 ? kProgramFog : 0) | (white ? kProgramWhite : 0);
        program = s_device.programs[family][variant];
    }
    IGpuDevice& device = GetGpuDevice();
    device.SetVertexBuffer(buffer, stride, byteOffset);
    device.SetInputLayout(layout);
    device.SetProgram(program);
    // A game shader's uniforms go to its program once it is bound.
    if (shader != nullptr) ApplyShaderConstantBuffers(*shader);
    ApplyDeviceStateCache(true, opaque);
    if (type == kPrimQuadList) {
        // Six indices stand for four vertices: 10 vertices give 10 / 4 = 2 quads and 12 indices,
        // and the two left over are not drawn.
        const GpuBuffer indices = QuadIndices(vertexCount / 4);
        if (!indices) return;
        device.SetIndexBuffer(indices);
        device.DrawIndexed(GpuTopology::TriangleList, vertexCount / 4 * 6, 0);
        return;
    }
    // The cast relies on GpuTopology using the same numbers as the primitive types from point list
    // to triangle strip. A type outside that range is drawn as points; DrawOpenBatch has turned
    // fans into lists by then.
    const GpuTopology topology = type >= kPrimPointList && type <= kPrimTriangleStrip
                                     ? static_cast<GpuTopology>(type)
                                     : GpuTopology::PointList;
    device.Draw(topology, vertexCount, 0);
}

} // namespace

void EndBatchFrame() {
    BatchState& b = g_Batch;
    // This is what frees the ring nodes written in the finished frame for reuse.
    ++b.frameNumber;
    // A batch still open is dropped here without being drawn, so FlushBatch has to come first if
    // its vertices are to appear.
    b.type = -1;
    b.count = 0;
    if (b.counters.frameVertices > b.counters.largestFrame)
        b.counters.largestFrame = b.counters.frameVertices;
    b.counters.frameVertices = 0;
}

bool CreateBuiltinPrograms(std::string* error) {
    // Makes a repeated call start from nothing instead of overwriting live handles. It also
    // empties the vertex ring and the custom layouts.
    ReleaseBatcherDeviceObjects();
    static constexpr GpuProgramBlock kBlocks[] = {
        {"ModelViewProjectionConstantBuffer", GpuStage::Vertex, 0},
        {"VertexMaterialConstantBuffer", GpuStage::Vertex, 1},
        {"LightingConstantBuffer", GpuStage::Vertex, 2},
        {"PixelMaterialConstantBuffer", GpuStage::Pixel, 0},
    };
    static constexpr GpuProgramSampler kSamplers[] = {{"simpleTexture", 0}};
    static constexpr GpuProgramAttribute kAttributes[] = {
        {"in_Position", GpuSemantic::Position, 0},
        {"in_Normal", GpuSemantic::Normal, 0},
        {"in_Colour", GpuSemantic::Colour, 0},
        {"in_TexCoord", GpuSemantic::TexCoord, 0},
    };
    static constexpr const char* kNames[kProgramFamilyCount] = {"colour", "textured", "normal", "lit"};
    struct LayoutSource {
        const GpuInputElement* elements;
        int32_t count;
    };
    static constexpr LayoutSource kLayouts[kProgramFamilyCount] = {
        {kLayout16, 2}, {kLayout24, 3}, {kLayout36, 4}, {kLayout36, 4}};
    IGpuDevice& device = GetGpuDevice();
    for (int family = 0; family < kProgramFamilyCount; ++family) {
        for (int variant = 0; variant < kProgramVariantCount; ++variant) {
            if (!BuiltinProgramHasVariant(family, variant)) continue;
            const std::string features =
                BuiltinProgramFeatures(static_cast<BuiltinProgramFamily>(family), variant);
            // GLSL wants the version line ahead of everything but comments and blank space, so the
            // feature text goes between it and the shared body.
            const std::string vertex = "#version 330 core\n" + features + kBuiltinVertexBody;
            const std::string pixel = "#version 330 core\n" + features + kBuiltinPixelBody;
            GpuProgramDesc desc;
            desc.vertexText = vertex.c_str();
            desc.pixelText = pixel.c_str();
            desc.blocks = kBlocks;
            desc.blockCount = 4;
            desc.samplers = kSamplers;
            desc.samplerCount = 1;
            desc.attributes = kAttributes;
            desc.attributeCount = 4;
            std::string log;
            const GpuResult r = device.CreateProgram(desc, &s_device.programs[family][variant], &log);
            if (GpuFailed(r)) {
                if (error != nullptr)
                    *error = std::string("The built-in ") + kNames[family] + " program failed: " + log;
                // All or nothing: a failure halfway also releases the programs and layouts already
                // made.
                ReleaseBatcherDeviceObjects();
                return false;
            }
        }
        // Needs variant 0 of the family, so it comes after the loop over the variants.
        const GpuResult r = device.CreateInputLayout(kLayouts[family].elements, kLayouts[family].count,
                                                     s_device.programs[family][0], &s_device.layouts[family]);
        if (GpuFailed(r)) {
            ReportFailure(r, "GR_D3D_Device->CreateInputLayout", __LINE__);
            if (error != nullptr)
                *error = std::string("The built-in ") + kNames[family] + " input layout failed";
            ReleaseBatcherDeviceObjects();
            return false;
        }
    }
    return true;
}

void ReleaseBatcherDeviceObjects() {
    // Handles are cleared as they are released, so none is released twice. Vertex buffer objects
    // are not included; their holders release them with ReleaseVertexBufferDevice.
    ReleaseRing();
    ReleaseQuadIndices();
    ReleaseCustomLayouts();
    IGpuDevice& device = GetGpuDevice();
    for (int family = 0; family < kProgramFamilyCount; ++family) {
        if (s_device.layouts[family]) device.ReleaseInputLayout(s_device.layouts[family]);
        s_device.layouts[family] = GpuInputLayout{};
        for (GpuProgram& program : s_device.programs[family]) {
            if (program) device.ReleaseProgram(program);
            program = GpuProgram{};
        }
    }
}

void BuildInputElements(VertexFormat* format) {
    MEMORY_FREE(format->inputElements);
    // A format without elements keeps this null, which CustomLayout takes as a reason to make no
    // layout.
    format->inputElements = nullptr;
    const int32_t n = format->elementCount;
    if (n <= 0) return;
    format->inputElements = static_cast<GpuInputElement*>(MEMORY_ALLOC_ZERO(n * sizeof(GpuInputElement)));
    for (int32_t i = 0; i < n; ++i) {
        const VertexFormatElement& e = format->elements[i];
        uint8_t index = 0;
        // Numbers repeated usages by counting the earlier elements that share this one: two
        // texture coordinates with a colour between them get 0 and 1, and the colour gets 0.
        for (int32_t j = 0; j < i; ++j)
            index += format->elements[j].usage == e.usage ? 1 : 0;
        // Stands for every element type that the switch does not name.
        GpuVertexFormat type = GpuVertexFormat::Float4;
        switch (e.type) {
        case kVertexTypeFloat1:
            type = GpuVertexFormat::Float1;
            break;
        case kVertexTypeFloat2:
            type = GpuVertexFormat::Float2;
            break;
        case kVertexTypeFloat3:
            type = GpuVertexFormat::Float3;
            break;
        case kVertexTypeColour:
            type = GpuVertexFormat::UByte4Norm;
            break;
        case kVertexTypeUByte4:
            type = GpuVertexFormat::UByte4Uint;
            break;
        default:
            break;
        }
        // The cast relies on usages and GpuSemantic sharing the same numbers.
        format->inputElements[i] = {static_cast<GpuSemantic>(e.usage), index, type, e.offset};
    }
}

void ForgetBatchTexture(DeviceTexture* texture) {
    // To be called before the texture is freed, as DrawOpenBatch reads through this pointer. The
    // open batch is not flushed; its vertices are later drawn with no texture.
    if (g_Batch.texture == texture) g_Batch.texture = nullptr;
}

const BatchCounters& GetBatchCounters() {
    return g_Batch.counters;
}

void Batch_ResetState() {
    // The block, its size and the device objects are left as they are; only the batch, the
    // counters and the vertex colour state go back to their starting values.
    BatchState& b = g_Batch;
    b.type = -1;
    b.texture = nullptr;
    b.format = 0;
    b.count = 0;
    b.unextendable = true;
    b.drawable = true;
    b.frameNumber = 1;
    b.counters = {};
    g_VertexColours = {false};
}

const RunStateRow kBatcherRunState{"batcher", nullptr, &Batch_ResetState};

// --- Vertex buffer objects -------------------------------------------------

struct VertexBufferObject : MemoryManaged {
    GpuBuffer buffer;
    uint32_t bytes;
};

VertexBufferObject* CreateVertexBufferDevice(int32_t format, int32_t vertexCount, uint32_t flags) {
    // Multiplied in 64 bits so that an oversized request is seen instead of wrapping. A negative
    // count is taken as 0, and that or an unknown format returns null without asking the device.
    const uint64_t bytes = static_cast<uint64_t>(BatchFormatStride(format)) *
                           static_cast<uint64_t>(vertexCount > 0 ? vertexCount : 0);
    if (bytes == 0 || bytes > UINT32_MAX) return nullptr;
    GpuBufferDesc desc;
    desc.bytes = static_cast<uint32_t>(bytes);
    desc.bind = GpuBufferBind::Vertex;
    // Bit 1 of the flags selects a dynamic buffer; the other bits are ignored here.
    desc.usage = (flags & 2u) != 0 ? GpuUsage::Dynamic : GpuUsage::Default;
    GpuBuffer buffer;
    const GpuResult r = GetGpuDevice().CreateBuffer(desc, nullptr, &buffer);
    if (GpuFailed(r)) {
        ReportFailure(r, "GR_D3D_Device->CreateBuffer", __LINE__);
        return nullptr;
    }
    VertexBufferObject* object = new VertexBufferObject();
    object->buffer = buffer;
    object->bytes = desc.bytes;
    return object;
}

void UpdateVertexBufferDevice(VertexBufferObject* object, const void* data, uint32_t length) {
    if (object == nullptr || data == nullptr) return;
    // Data beyond the end of the buffer is cut off: 4096 bytes for a 2400-byte object write the
    // first 2400. Shorter data leaves the rest of the buffer as it was.
    const uint32_t bytes = length < object->bytes ? length : object->bytes;
    if (bytes != 0) GetGpuDevice().UpdateBuffer(object->buffer, 0, data, bytes);
}

void ReleaseVertexBufferDevice(VertexBufferObject* object) {
    if (object == nullptr) return;
    GetGpuDevice().ReleaseBuffer(object->buffer);
    delete object;
}

void DrawVertexBufferObject(int32_t type, uint32_t count, uint32_t offset, int32_t format,
                            DeviceTexture* texture, VertexBufferObject* object) {
    if (object == nullptr) return;
    // Vertices batched earlier must be drawn first to keep the drawing order. The flush also has
    // to come before the texture is set, because it puts the batch's own texture on the same
    // stage.
    FlushBatch();
    const int32_t stage = GetBaseTextureStage();
    if (stage >= 0) SetTextureStage(stage, texture);
    DrawBatchedVertices(type, count, offset, format, object->buffer);
    g_Batch.counters.frameVertices += count;
    ++g_Batch.counters.batches;
}
