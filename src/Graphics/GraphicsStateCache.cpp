// The device state cache's values record and dirty groups. Every value the
// device objects are made from is kept here, so the objects can be made again
// at any time (after device loss, after a restore) from memory alone.
#include "Graphics/GraphicsStateCache.h"

#include "Platform/Console.h"

#include <bit>
#include <cstring>

namespace {

// Failed creation of a state object or buffer: one console line with the
// call and where it was made; the object stays none (nothing is bound for
// it) and is tried again when its group is next dirty.
void ReportFailure(GpuResult result, const char* call, int32_t line, const char* file) {
    DebugConsole->Output("Win32 function failed: HRESULT: 0x%x\n\nCall: %s at line %d in file %s\n",
                         static_cast<uint32_t>(result), call, line, file);
}

// Objects made from a description, kept by it. Linear search: only the
// dirty groups look here, at most once per group per draw, and games use a
// handful of distinct states. When the table is full every object that is
// not bound right now is released.
template <typename Key, typename Handle, int32_t N>
struct ObjectTable {
    // keys[i] describes handles[i], and just the first count entries of both arrays mean anything.
    // The table owns its handles, so whatever drops an entry must also release the object, as
    // MakeRoom and ReleaseAll do.
    Key keys[N];
    Handle handles[N];
    int32_t count;

    // The first entry whose key bytes equal those asked for wins. A none handle means not found,
    // which works because Obtain adds a handle only after its creation succeeded.
    Handle Find(const Key& key) const {
        for (int32_t i = 0; i < count; ++i)
            if (std::memcmp(&keys[i], &key, sizeof key) == 0) return handles[i];
        return Handle{};
    }
    // Does nothing while a slot is free. Otherwise it moves the bound entries to the front and
    // releases the others: with 64 entries and only entry 10 bound, that one moves to index 0, 63
    // objects are released and count becomes 1. Bound objects must survive because the device is
    // still using them.
    template <typename Release>
    void MakeRoom(const Handle* bound, int32_t boundCount, Release release) {
        if (count < N) return;
        int32_t kept = 0;
        for (int32_t i = 0; i < count; ++i) {
            bool inUse = false;
            for (int32_t b = 0; b < boundCount; ++b)
                inUse = inUse || bound[b] == handles[i];
            if (inUse) {
                // kept never exceeds i, so this overwrites only entries that were already looked
                // at.
                keys[kept] = keys[i];
                handles[kept++] = handles[i];
            } else {
                release(handles[i]);
            }
        }
        count = kept;
    }
    // Does not check for space itself: Obtain calls MakeRoom first, and the key must not be in the
    // table yet.
    void Add(const Key& key, Handle handle) {
        keys[count] = key;
        handles[count++] = handle;
    }
    // The object made for key: the kept one, or one made now by create
    // (none when that fails; the failure is reported with call and line).
    template <typename Create, typename Release>
    Handle Obtain(const Key& key, const Handle* bound, int32_t boundCount, Create create, Release release,
                  const char* call, int32_t line) {
        // A hit returns before MakeRoom, so a full table is thinned out only when a new object is
        // really needed.
        Handle handle = Find(key);
        if (handle) return handle;
        MakeRoom(bound, boundCount, release);
        const GpuResult r = create(&handle);
        if (GpuFailed(r)) {
            ReportFailure(r, call, line, line != 0 ? __FILE__ : "");
            return Handle{};
        }
        Add(key, handle);
        return handle;
    }
    // For use when the device objects have to go. The keys stay in memory, but with count at 0
    // they are no longer found.
    template <typename Release>
    void ReleaseAll(Release release) {
        for (int32_t i = 0; i < count; ++i)
            release(handles[i]);
        count = 0;
    }
};

// Keys: the descriptions with every byte defined (memcmp compares them).
struct BlendKey {
    // These are already mapped device values, not the codes callers set. Codes that map to the
    // same factor therefore share one object. Single-byte members leave no padding for memcmp to
    // trip over.
    uint8_t enable, src, dest, op, srcAlpha, destAlpha, opAlpha, writeMask;
};
struct DepthStencilKey {
    uint8_t depthEnable, depthWrite, depthFunc, stencilEnable, readMask, writeMask, fail, depthFail, pass,
        func;
};
struct RasterizerKey {
    uint8_t fill, cull;
};
struct SamplerKey {
    // The two pad bytes fill the gap before the 32-bit members. They are named so that they take
    // part in initialisation; a key built without zeroing them could miss an equal entry.
    uint8_t minLinear, magLinear, mipLinear, anisotropic, addressU, addressV, pad[2];
    int32_t maxAniso;
    // Kept as bits so that the comparison is exact and needs no float rules. ApplySamplers turns
    // the same stored words into floats for the description.
    uint32_t mipBias, minLod, maxLod; // float bits
};

// Has to be larger than the number of handles that can be bound at once, since MakeRoom frees only
// what is not bound and Add then writes at count.
constexpr int32_t kTableSize = 64;

// Constant buffer images, in the byte layouts of the header.
struct MatrixConstants {
    // The order matches slots 2, 3 and 4 of the transform matrices, because SetDeviceStateMatrices
    // copies all three in one block.
    float world[16], worldView[16], worldViewProj[16];
};
struct VertexMaterialConstants {
    int32_t lightingEnable, fogEnable;
    float fogStart, rcpFogRange;
};
struct LightConstant {
    // The range sits in the fourth float next to the position or direction, so one light takes
    // exactly 32 bytes. The size check of LightingConstants depends on it: 16 + 16 x 32 = 528.
    float posdir[3];
    float range;
    float diffuse[4];
};
struct LightingConstants {
    float ambient[4];
    LightConstant directional[8];
    LightConstant point[8];
};
struct PixelMaterialConstants {
    // The flag and the three colour floats fill the first 16 bytes; the alpha test values start
    // the second 16, and pad completes them to 32.
    int32_t fogEnable;
    float fogColour[3];
    int32_t alphaTestEnable;
    float alphaRef;
    uint8_t pad[8];
};
// The sizes are all multiples of 16, as constant buffers require. Adding a member to one of these
// structs means changing the shader's block and this check together.
static_assert(sizeof(MatrixConstants) == 192);
static_assert(sizeof(VertexMaterialConstants) == 16);
static_assert(sizeof(LightingConstants) == 528);
static_assert(sizeof(PixelMaterialConstants) == 32);

struct StateCache {
    DeviceStateValues values;
    // A single copy, not a stack: a second save replaces the first. Lights, matrices and the stage
    // flags are outside it.
    DeviceStateValues saved;
    // One bit per group of values that changed since it was last sent. Setters only add bits;
    // ApplyDeviceStateCache and ApplySamplers take them away.
    uint32_t dirty;
    // Whether a texture is bound to the stage. Sampler changes on a stage without one are stored
    // but do not mark it dirty; the mark comes when a texture is bound.
    bool stageBound[kCacheStages];
    // The blend object bound was made with blending off because the draw's
    // source is opaque everywhere and the blend leaves an opaque source
    // unchanged (same picture, less work per pixel).
    bool opaqueSource;
    DeviceLights lights;
    MatrixConstants matrices;
    // The objects bound last. These are copies of handles owned by the tables, handed to MakeRoom
    // so that it keeps them, and must not be released through these members.
    GpuBlendState blend;
    GpuDepthStencilState depthStencil;
    GpuRasterizerState rasterizer;
    GpuSamplerState samplers[kCacheStages];
    // Unlike the state objects these are owned here directly. Each is created by the first
    // WriteConstants call for it and then reused with new contents.
    GpuBuffer matrixBuffer, vertexMaterialBuffer, lightingBuffer, pixelMaterialBuffer;
    ObjectTable<BlendKey, GpuBlendState, kTableSize> blends;
    ObjectTable<DepthStencilKey, GpuDepthStencilState, kTableSize> depthStencils;
    ObjectTable<RasterizerKey, GpuRasterizerState, kTableSize> rasterizers;
    ObjectTable<SamplerKey, GpuSamplerState, kTableSize> samplerTable;
};

StateCache s_cache = {};

void Identity(float* m) {
    std::memset(m, 0, 16 * sizeof(float));
    m[0] = m[5] = m[10] = m[15] = 1.0f;
}

// The start of the values that are not device objects: no lights, black
// ambient with alpha 1, identity matrices.
void ResetLightsAndMatrices() {
    std::memset(&s_cache.lights, 0, sizeof s_cache.lights);
    s_cache.lights.ambient[3] = 1.0f;
    Identity(s_cache.matrices.world);
    Identity(s_cache.matrices.worldView);
    Identity(s_cache.matrices.worldViewProj);
}

// Gives the lights and matrices their start values during static initialisation. It must stay
// below s_cache, since objects in one source file are constructed in the order they are defined.
struct StartValues {
    StartValues() { ResetLightsAndMatrices(); }
} s_startValues;

// Reinterprets the bits and does not convert the number: the word 0x3F800000 becomes 1.0, not
// 1065353216.0. Fog distances and the level-of-detail values travel through the integer setters
// this way.
float AsFloat(int32_t bits) {
    return std::bit_cast<float>(bits);
}

// Tests against zero instead of narrowing, because a plain cast to a byte would turn a value such
// as 256 into 0 and switch the state off.
uint8_t AsByte(uint32_t value) {
    return value != 0 ? 1 : 0;
}

} // namespace

// Stores one state and marks the group whose object or constants are built from it; no device call
// happens here. The old value is not compared, so setting the same value again still marks the
// group. A new case must name the right group, or the change would not reach the device until
// something else dirtied it.
void SetDeviceRenderState(int32_t index, uint32_t value) {
    DeviceStateValues& v = s_cache.values;
    const int32_t word = static_cast<int32_t>(value);
    uint32_t group = 0;
    switch (index) {
    case 1:
        v.depthEnable = AsByte(value), group = kCacheGroupDepthStencil;
        break;
    case 2:
        v.fillMode = word, group = kCacheGroupRasterizer;
        break;
    case 4:
        v.depthWrite = AsByte(value), group = kCacheGroupDepthStencil;
        break;
    case 5:
        v.alphaTestEnable = AsByte(value), group = kCacheGroupPixelMaterial;
        break;
    case 6:
        v.srcBlend = word, group = kCacheGroupBlend;
        break;
    case 7:
        v.destBlend = word, group = kCacheGroupBlend;
        break;
    case 8:
        v.cullMode = word, group = kCacheGroupRasterizer;
        break;
    case 9:
        v.depthFunc = word, group = kCacheGroupDepthStencil;
        break;
    case 10:
        v.alphaRef = word, group = kCacheGroupPixelMaterial;
        break;
    case 12:
        v.blendEnable = AsByte(value), group = kCacheGroupBlend;
        break;
    case 13:
        // The fog switch is part of both constant blocks, so both have to be written again.
        // Marking one alone would leave the vertex and pixel programs disagreeing about fog.
        v.fogEnable = AsByte(value), group = kCacheGroupPixelMaterial | kCacheGroupVertexMaterial;
        break;
    case 15:
        v.fogColour = word, group = kCacheGroupPixelMaterial;
        break;
    case 17:
        v.fogStart = word, group = kCacheGroupVertexMaterial;
        break;
    case 18:
        v.fogEnd = word, group = kCacheGroupVertexMaterial;
        break;
    case 21:
        v.lighting = AsByte(value), group = kCacheGroupVertexMaterial;
        break;
    case 24:
        v.colourWriteMask = word, group = kCacheGroupBlend;
        break;
    case 25:
        v.stencilEnable = AsByte(value), group = kCacheGroupDepthStencil;
        break;
    case 26:
        v.stencilFail = word, group = kCacheGroupDepthStencil;
        break;
    case 27:
        v.stencilDepthFail = word, group = kCacheGroupDepthStencil;
        break;
    case 28:
        v.stencilPass = word, group = kCacheGroupDepthStencil;
        break;
    case 29:
        v.stencilFunc = word, group = kCacheGroupDepthStencil;
        break;
    case 30:
        // The reference is no part of the depth-stencil object; it is passed when the object is
        // bound. The group is marked all the same so that ApplyDepthStencil binds again with the
        // new number.
        v.stencilRef = word, group = kCacheGroupDepthStencil;
        break;
    case 31:
        v.stencilReadMask = word, group = kCacheGroupDepthStencil;
        break;
    case 32:
        v.stencilWriteMask = word, group = kCacheGroupDepthStencil;
        break;
    case 34:
        v.srcBlendAlpha = word, group = kCacheGroupBlend;
        break;
    case 35:
        v.destBlendAlpha = word, group = kCacheGroupBlend;
        break;
    case 36:
        v.blendOp = word, group = kCacheGroupBlend;
        break;
    case 37:
        v.blendOpAlpha = word, group = kCacheGroupBlend;
        break;
    default:
        return; // states the device does not use
    }
    s_cache.dirty |= group;
}

void SetDeviceSamplerState(int32_t stage, int32_t state, uint32_t value) {
    // The cast to unsigned also rejects negative stages: -1 becomes 4294967295, which is far above
    // the limit.
    if (static_cast<uint32_t>(stage) >= kCacheStages) return;
    DeviceStateValues& v = s_cache.values;
    const int32_t word = static_cast<int32_t>(value);
    switch (state) {
    case 0:
        v.magFilter[stage] = word;
        break;
    case 1:
        v.minFilter[stage] = word;
        break;
    case 2:
        v.addressU[stage] = word;
        break;
    case 3:
        v.addressV[stage] = word;
        break;
    case 4:
        v.mipFilter[stage] = word;
        break;
    case 5:
        v.minLod[stage] = word;
        break;
    case 6:
        v.maxLod[stage] = word;
        break;
    case 7:
        v.lodBias[stage] = word;
        break;
    case 8:
        v.maxAniso[stage] = word;
        break;
    default:
        return; // the mip-map mode is the texture code's
    }
    // An unbound stage needs no sampler yet. Its stored value is not lost, because
    // SetDeviceStageTextureBound marks the stage once a texture arrives and ApplySamplers then
    // reads the latest values.
    if (s_cache.stageBound[stage]) s_cache.dirty |= kCacheGroupSampler0 << stage;
}

const DeviceStateValues& GetDeviceStateValues() {
    return s_cache.values;
}

uint32_t GetDeviceStateDirtyGroups() {
    return s_cache.dirty;
}

// For a source alpha of 1, SrcAlpha equals One and InvSrcAlpha equals Zero, so an additive blend
// gives source x 1 + destination x 0, the source itself. Colour and alpha must both pass the test.
// With blending already off the answer is false, as there is nothing left to switch off.
bool DeviceBlendKeepsOpaqueSource() {
    const DeviceStateValues& v = s_cache.values;
    if (v.blendEnable == 0) return false;
    const auto sourceKept = [](GpuBlendFactor f) {
        return f == GpuBlendFactor::One || f == GpuBlendFactor::SrcAlpha;
    };
    const auto destDropped = [](GpuBlendFactor f) {
        return f == GpuBlendFactor::Zero || f == GpuBlendFactor::InvSrcAlpha;
    };
    return MapBlendEquation(v.blendOp) == GpuBlendOp::Add &&
           MapBlendEquation(v.blendOpAlpha) == GpuBlendOp::Add && sourceKept(MapBlendFactor(v.srcBlend)) &&
           destDropped(MapBlendFactor(v.destBlend)) && sourceKept(MapAlphaBlendFactor(v.srcBlendAlpha)) &&
           destDropped(MapAlphaBlendFactor(v.destBlendAlpha));
}

// For changes that bypass the setters, such as writes through GetDeviceLights.
void MarkDeviceStateDirty(uint32_t groups) {
    s_cache.dirty |= groups;
}

void SetDeviceStageTextureBound(int32_t stage, bool bound) {
    if (static_cast<uint32_t>(stage) >= kCacheStages) return;
    s_cache.stageBound[stage] = bound;
    // Marked on every bind, even if the stage already had a texture, since sampler values may have
    // changed while it was empty.
    if (bound) s_cache.dirty |= kCacheGroupSampler0 << stage;
}

void ResetDeviceStateCache() {
    DeviceStateValues& v = s_cache.values;
    // Everything not set below starts at zero. For the samplers that means wrapped addressing and
    // no linear filtering; for the depth comparison it means Always, because MapComparison turns 0
    // into that.
    std::memset(&v, 0, sizeof v);
    v.srcBlend = 2;
    v.destBlend = 1;
    v.srcBlendAlpha = 2;
    v.destBlendAlpha = 1;
    v.cullMode = 0;
    v.lighting = 1;
    v.blendEnable = 0;
    v.depthEnable = 1;
    // ApplyRasterizer draws solid for 3; only 1 and 2 select wireframe.
    v.fillMode = 3;
    s_cache.dirty |= kCacheGroupsStates;
}

void SaveDeviceStateCache() {
    s_cache.saved = s_cache.values;
}

// Marks the groups without comparing, so the restored values are sent even when they equal the
// ones in use. The saved copy stays and can be restored again.
void RestoreDeviceStateCache() {
    s_cache.values = s_cache.saved;
    s_cache.dirty |= kCacheGroupsStates;
}

// The accepted codes equal the device's enum values, so they are cast directly. The gaps 12 and 13
// and anything outside the range become Zero, which keeps an unknown number out of the enum.
GpuBlendFactor MapBlendFactor(int32_t code) {
    if ((code >= 2 && code <= 11) || code == 14 || code == 15) return static_cast<GpuBlendFactor>(code);
    return GpuBlendFactor::Zero;
}

// Alpha has no separate colour channels, so colour factors are replaced by their alpha
// counterparts: source colour 3 becomes SrcAlpha like 5, and 9 becomes DestAlpha like 7. Using
// MapBlendFactor here would pass colour factors on to the alpha half of the blend description.
GpuBlendFactor MapAlphaBlendFactor(int32_t code) {
    switch (code) {
    case 2:
        return GpuBlendFactor::One;
    case 3:
    case 5:
        return GpuBlendFactor::SrcAlpha;
    case 4:
    case 6:
        return GpuBlendFactor::InvSrcAlpha;
    case 7:
    case 9:
        return GpuBlendFactor::DestAlpha;
    case 8:
    case 10:
        return GpuBlendFactor::InvDestAlpha;
    case 11:
    case 14:
    case 15:
        return static_cast<GpuBlendFactor>(code);
    default:
        return GpuBlendFactor::Zero;
    }
}

GpuBlendOp MapBlendEquation(int32_t code) {
    switch (code) {
    case 1:
        return GpuBlendOp::RevSubtract; // destination - source
    case 2:
        return GpuBlendOp::Subtract; // source - destination
    case 3:
        return GpuBlendOp::Min;
    case 4:
        return GpuBlendOp::Max;
    default:
        return GpuBlendOp::Add;
    }
}

// Codes 1 to 7 equal the enum values. All others, including 0 and 8, give Always.
GpuComparison MapComparison(int32_t code) {
    return code >= 1 && code <= 7 ? static_cast<GpuComparison>(code) : GpuComparison::Always;
}

// Codes 2 to 8 equal the enum values; all others, including 0 and 1, leave the stencil value as it
// is.
GpuStencilOp MapStencilOp(int32_t code) {
    return code >= 2 && code <= 8 ? static_cast<GpuStencilOp>(code) : GpuStencilOp::Keep;
}

// The reference is writable, and writing through it marks nothing. The caller has to mark the
// lighting group with MarkDeviceStateDirty, or WriteLighting will not run for the change.
DeviceLights& GetDeviceLights() {
    return s_cache.lights;
}

void SetDeviceStateMatrices(const float* slots) {
    // The source must hold five matrices of 16 floats. The first two, view and projection, are
    // skipped, and the 48 floats after them fill the 192 bytes of the block.
    std::memcpy(&s_cache.matrices, slots + 2 * 16, sizeof s_cache.matrices);
    s_cache.dirty |= kCacheGroupMatrices;
}

namespace {

// Creates the buffer on first use, replaces its whole contents and binds it to the slot. The
// handle is taken by reference so that the new buffer stays in s_cache. Each buffer must be passed
// the same size every time, since it is never made larger.
void WriteConstants(GpuBuffer& buffer, GpuStage stage, int32_t slot, const void* data, uint32_t bytes) {
    IGpuDevice& device = GetGpuDevice();
    if (!buffer) {
        GpuBufferDesc desc;
        desc.bytes = bytes;
        desc.bind = GpuBufferBind::Constant;
        desc.usage = GpuUsage::Default;
        const GpuResult r = device.CreateBuffer(desc, nullptr, &buffer);
        if (GpuFailed(r)) {
            ReportFailure(r, "GR_D3D_Device->CreateBuffer", __LINE__, __FILE__);
            // Clears the handle so that the next call sees no buffer and tries to create it again.
            buffer = GpuBuffer{};
            return;
        }
    }
    device.UpdateBuffer(buffer, 0, data, bytes);
    device.SetConstantBuffer(stage, slot, buffer);
}

void WriteVertexMaterial() {
    const DeviceStateValues& v = s_cache.values;
    VertexMaterialConstants c;
    c.lightingEnable = v.lighting != 0 ? 1 : 0;
    c.fogEnable = v.fogEnable != 0 ? 1 : 0;
    c.fogStart = AsFloat(v.fogStart);
    const float range = AsFloat(v.fogEnd) - c.fogStart;
    // Sent as a reciprocal so that the program can multiply. A start of 100 and an end of 300 give
    // 1 / 200 = 0.005. An end at or before the start would divide by zero or give a negative
    // factor, so 1 is used instead.
    c.rcpFogRange = range > 0.0f ? 1.0f / range : 1.0f;
    WriteConstants(s_cache.vertexMaterialBuffer, GpuStage::Vertex, 1, &c, sizeof c);
}

void WriteLighting() {
    const DeviceLights& lights = s_cache.lights;
    LightingConstants c;
    std::memcpy(c.ambient, lights.ambient, sizeof c.ambient);
    // Fills each entry that has no enabled light. The struct is not zeroed beforehand, so without
    // this the buffer would receive leftover stack contents.
    constexpr LightConstant kUnused = {{0.0f, 1.0f, 0.0f}, 1.0f, {0.0f, 0.0f, 0.0f, 0.0f}};
    for (int32_t i = 0; i < 8; ++i) {
        c.directional[i] = kUnused;
        c.point[i] = kUnused;
        const DeviceLight& light = lights.lights[i];
        if (light.enabled == 0 || (light.type != 0 && light.type != 1)) continue;
        // A light keeps its index in the array of its type: light 3 of type 1 goes to point[3],
        // while directional[3] stays unused. The arrays are not packed, so gaps are normal.
        LightConstant& entry = light.type == 0 ? c.directional[i] : c.point[i];
        std::memcpy(entry.posdir, light.posdir, sizeof entry.posdir);
        entry.range = light.range;
        std::memcpy(entry.diffuse, light.colour, sizeof entry.diffuse);
    }
    WriteConstants(s_cache.lightingBuffer, GpuStage::Vertex, 2, &c, sizeof c);
}

void WritePixelMaterial() {
    const DeviceStateValues& v = s_cache.values;
    // Zeroed first because pad is sent to the device along with the rest.
    PixelMaterialConstants c = {};
    c.fogEnable = v.fogEnable != 0 ? 1 : 0;
    // The lowest byte is the first component. 0x00FF8000 gives 0 / 255 = 0, 128 / 255 = about
    // 0.502 and 255 / 255 = 1; the top byte is ignored.
    const uint32_t fog = static_cast<uint32_t>(v.fogColour);
    c.fogColour[0] = static_cast<float>(fog & 0xFF) / 255.0f;
    c.fogColour[1] = static_cast<float>((fog >> 8) & 0xFF) / 255.0f;
    c.fogColour[2] = static_cast<float>((fog >> 16) & 0xFF) / 255.0f;
    c.alphaTestEnable = v.alphaTestEnable != 0 ? 1 : 0;
    // The reference is stored on a scale of 0 to 255 and sent as a fraction, so 128 becomes about
    // 0.502.
    c.alphaRef = static_cast<float>(v.alphaRef) / 255.0f;
    WriteConstants(s_cache.pixelMaterialBuffer, GpuStage::Pixel, 0, &c, sizeof c);
}

// Builds the key from the mapped values, gets the matching object and binds it. With an opaque
// source only the enable byte changes; the stored blendEnable stays as it was set, so a later draw
// with a translucent source gets its blending back.
void ApplyBlend() {
    const DeviceStateValues& v = s_cache.values;
    const BlendKey key = {
        static_cast<uint8_t>(v.blendEnable != 0 && !s_cache.opaqueSource),
        static_cast<uint8_t>(MapBlendFactor(v.srcBlend)),
        static_cast<uint8_t>(MapBlendFactor(v.destBlend)),
        static_cast<uint8_t>(MapBlendEquation(v.blendOp)),
        static_cast<uint8_t>(MapAlphaBlendFactor(v.srcBlendAlpha)),
        static_cast<uint8_t>(MapAlphaBlendFactor(v.destBlendAlpha)),
        static_cast<uint8_t>(MapBlendEquation(v.blendOpAlpha)),
        static_cast<uint8_t>(v.colourWriteMask & 15),
    };
    IGpuDevice& device = GetGpuDevice();
    // The lambda fills the description from the key alone, so equal keys are certain to stand for
    // equal objects. A new description field that varies must be added to BlendKey as well.
    const GpuBlendState state = s_cache.blends.Obtain(
        key, &s_cache.blend, 1,
        [&](GpuBlendState* out) {
            GpuBlendDesc desc;
            desc.alphaToCoverage = false;
            desc.enable = key.enable != 0;
            desc.src = static_cast<GpuBlendFactor>(key.src);
            desc.dest = static_cast<GpuBlendFactor>(key.dest);
            desc.op = static_cast<GpuBlendOp>(key.op);
            desc.srcAlpha = static_cast<GpuBlendFactor>(key.srcAlpha);
            desc.destAlpha = static_cast<GpuBlendFactor>(key.destAlpha);
            desc.opAlpha = static_cast<GpuBlendOp>(key.opAlpha);
            desc.writeMask = key.writeMask;
            return device.CreateBlendState(desc, out);
        },
        [&](GpuBlendState s) { device.ReleaseBlendState(s); }, "GR_D3D_Device->CreateBlendState", __LINE__);
    // Stored even when it is none, so that MakeRoom protects what is bound now and not the
    // previous object.
    s_cache.blend = state;
    constexpr float kFactor[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    device.SetBlendState(state, kFactor, 0xFFFFFFFF);
}

void ApplyDepthStencil() {
    const DeviceStateValues& v = s_cache.values;
    // Codes are mapped and masks cut to 8 bits before the key is formed, so settings that mean the
    // same to the device share one object.
    const DepthStencilKey key = {
        v.depthEnable,
        v.depthWrite,
        static_cast<uint8_t>(MapComparison(v.depthFunc)),
        v.stencilEnable,
        static_cast<uint8_t>(v.stencilReadMask & 0xFF),
        static_cast<uint8_t>(v.stencilWriteMask & 0xFF),
        static_cast<uint8_t>(MapStencilOp(v.stencilFail)),
        static_cast<uint8_t>(MapStencilOp(v.stencilDepthFail)),
        static_cast<uint8_t>(MapStencilOp(v.stencilPass)),
        static_cast<uint8_t>(MapComparison(v.stencilFunc)),
    };
    IGpuDevice& device = GetGpuDevice();
    const GpuDepthStencilState state = s_cache.depthStencils.Obtain(
        key, &s_cache.depthStencil, 1,
        [&](GpuDepthStencilState* out) {
            GpuDepthStencilDesc desc;
            desc.depthEnable = key.depthEnable != 0;
            desc.depthWrite = key.depthWrite != 0;
            desc.depthFunc = static_cast<GpuComparison>(key.depthFunc);
            desc.stencilEnable = key.stencilEnable != 0;
            desc.stencilReadMask = key.readMask;
            desc.stencilWriteMask = key.writeMask;
            desc.front.fail = static_cast<GpuStencilOp>(key.fail);
            desc.front.depthFail = static_cast<GpuStencilOp>(key.depthFail);
            desc.front.pass = static_cast<GpuStencilOp>(key.pass);
            desc.front.func = static_cast<GpuComparison>(key.func);
            // Both faces use the same stencil operations; there are no separate values for back
            // faces.
            desc.back = desc.front;
            return device.CreateDepthStencilState(desc, out);
        },
        [&](GpuDepthStencilState s) { device.ReleaseDepthStencilState(s); },
        "GR_D3D_Device->CreateDepthStencilState", __LINE__);
    s_cache.depthStencil = state;
    device.SetDepthStencilState(state, static_cast<uint32_t>(v.stencilRef));
}

void ApplyRasterizer() {
    const DeviceStateValues& v = s_cache.values;
    // Modes 1 and 2 both end up as wireframe, and the key holds the mapped result, so they share
    // one object.
    const GpuFill fill = v.fillMode == 1 || v.fillMode == 2 ? GpuFill::Wireframe : GpuFill::Solid;
    const GpuCull cull = v.cullMode == 1 ? GpuCull::Front : v.cullMode == 2 ? GpuCull::Back : GpuCull::None;
    const RasterizerKey key = {static_cast<uint8_t>(fill), static_cast<uint8_t>(cull)};
    IGpuDevice& device = GetGpuDevice();
    const GpuRasterizerState state = s_cache.rasterizers.Obtain(
        key, &s_cache.rasterizer, 1,
        [&](GpuRasterizerState* out) {
            GpuRasterizerDesc desc;
            desc.fill = fill;
            desc.cull = cull;
            desc.frontCounterClockwise = false; // clockwise triangles face front
            desc.depthBias = 0;
            desc.slopeScaledDepthBias = 0.0f;
            desc.depthClip = true;
            // Scissoring is on in every rasterizer object, so drawing is always limited by the
            // device's current scissor rectangle.
            desc.scissor = true;
            desc.multisample = false;
            desc.antialiasedLines = false;
            return device.CreateRasterizerState(desc, out);
        },
        [&](GpuRasterizerState s) { device.ReleaseRasterizerState(s); },
        "GR_D3D_Device->CreateRasterizerState", __LINE__);
    s_cache.rasterizer = state;
    device.SetRasterizerState(state);
}

GpuAddress Address(int32_t code) {
    return code != 0 ? GpuAddress::Clamp : GpuAddress::Wrap;
}

// Handles only the stages whose dirty bit is set and clears each bit as it goes. Each stage's
// object is stored before the next stage is looked up, so a MakeRoom call for stage 3 also keeps
// the object just chosen for stage 0.
void ApplySamplers() {
    const DeviceStateValues& v = s_cache.values;
    IGpuDevice& device = GetGpuDevice();
    int32_t count = 0;
    for (int32_t stage = 0; stage < kCacheStages; ++stage) {
        const uint32_t bit = kCacheGroupSampler0 << stage;
        if ((s_cache.dirty & bit) == 0) continue;
        // A mip filter of 2 makes the whole sampler anisotropic. The three linear flags are then
        // forced to 0, so differing min and mag filters do not create extra objects.
        const bool anisotropic = v.mipFilter[stage] == 2;
        SamplerKey key = {};
        key.anisotropic = anisotropic ? 1 : 0;
        key.minLinear = !anisotropic && v.minFilter[stage] == 1 ? 1 : 0;
        key.magLinear = !anisotropic && v.magFilter[stage] == 1 ? 1 : 0;
        key.mipLinear = !anisotropic && v.mipFilter[stage] == 1 ? 1 : 0;
        key.addressU = static_cast<uint8_t>(Address(v.addressU[stage]));
        key.addressV = static_cast<uint8_t>(Address(v.addressV[stage]));
        key.maxAniso = v.maxAniso[stage];
        key.mipBias = static_cast<uint32_t>(v.lodBias[stage]);
        key.minLod = static_cast<uint32_t>(v.minLod[stage]);
        key.maxLod = static_cast<uint32_t>(v.maxLod[stage]);
        const GpuSamplerState state = s_cache.samplerTable.Obtain(
            key, s_cache.samplers, kCacheStages,
            [&](GpuSamplerState* out) {
                GpuSamplerDesc desc;
                desc.anisotropic = anisotropic;
                desc.minLinear = key.minLinear != 0;
                desc.magLinear = key.magLinear != 0;
                desc.mipLinear = key.mipLinear != 0;
                desc.addressU = static_cast<GpuAddress>(key.addressU);
                desc.addressV = static_cast<GpuAddress>(key.addressV);
                desc.addressW = GpuAddress::Clamp;
                desc.mipBias = AsFloat(v.lodBias[stage]);
                desc.maxAnisotropy = v.maxAniso[stage];
                desc.comparison = GpuComparison::Never;
                desc.minLod = AsFloat(v.minLod[stage]);
                desc.maxLod = AsFloat(v.maxLod[stage]);
                return device.CreateSamplerState(desc, out);
            },
            [&](GpuSamplerState s) { device.ReleaseSamplerState(s); }, "", 0);
        s_cache.samplers[stage] = state;
        s_cache.dirty &= ~bit;
        // Ends as the highest dirty stage plus one. With stages 0 and 3 dirty it is 4, and stages
        // 1 and 2 are bound again with the objects they already have.
        count = stage + 1;
    }
    if (count > 0) device.SetSamplers(0, count, s_cache.samplers);
}

// The groups that only the built-in programs read. Game shaders get such values as uniforms
// instead.
constexpr uint32_t kConstantGroups =
    kCacheGroupMatrices | kCacheGroupPixelMaterial | kCacheGroupVertexMaterial | kCacheGroupLighting;

} // namespace

// Called before a draw to bring the device in line with the stored values. The constant blocks are
// written only for the built-in programs; the state objects and samplers are applied for any
// program.
void ApplyDeviceStateCache(bool builtinPrograms, bool opaqueSource) {
    const bool blendOff = opaqueSource && DeviceBlendKeepsOpaqueSource();
    // The blend object depends on this flag as well as on the stored values. Going from an opaque
    // picture to a translucent one changes no render state, so without this mark the object with
    // blending off would stay bound.
    if (blendOff != s_cache.opaqueSource) {
        s_cache.opaqueSource = blendOff;
        s_cache.dirty |= kCacheGroupBlend;
    }
    const uint32_t dirty = s_cache.dirty;
    if (dirty == 0) return;
    if (builtinPrograms) {
        if (dirty & kCacheGroupMatrices)
            WriteConstants(s_cache.matrixBuffer, GpuStage::Vertex, 0, &s_cache.matrices,
                           sizeof s_cache.matrices);
        if (dirty & kCacheGroupVertexMaterial) WriteVertexMaterial();
        if (dirty & kCacheGroupLighting) WriteLighting();
        if (dirty & kCacheGroupPixelMaterial) WritePixelMaterial();
    }
    if (dirty & kCacheGroupBlend) ApplyBlend();
    if (dirty & kCacheGroupDepthStencil) ApplyDepthStencil();
    if (dirty & kCacheGroupRasterizer) ApplyRasterizer();
    if (dirty & kCacheGroupSamplers) ApplySamplers();
    // After a draw with a game shader the constant groups stay dirty, so changes made meanwhile
    // are written once the built-in programs draw again. The other groups have been applied and
    // are cleared in both cases.
    s_cache.dirty = builtinPrograms ? 0 : dirty & kConstantGroups;
}

// Releases the device objects but keeps the values, lights and matrices, from which the next draws
// make them again.
void ReleaseDeviceStateCache() {
    IGpuDevice& device = GetGpuDevice();
    s_cache.blends.ReleaseAll([&](GpuBlendState s) { device.ReleaseBlendState(s); });
    s_cache.depthStencils.ReleaseAll([&](GpuDepthStencilState s) { device.ReleaseDepthStencilState(s); });
    s_cache.rasterizers.ReleaseAll([&](GpuRasterizerState s) { device.ReleaseRasterizerState(s); });
    s_cache.samplerTable.ReleaseAll([&](GpuSamplerState s) { device.ReleaseSamplerState(s); });
    // The tables have already released these objects, so the handles are only cleared. A stale one
    // could be taken for a bound object later.
    s_cache.blend = GpuBlendState{};
    s_cache.depthStencil = GpuDepthStencilState{};
    s_cache.rasterizer = GpuRasterizerState{};
    for (GpuSamplerState& sampler : s_cache.samplers)
        sampler = GpuSamplerState{};
    for (GpuBuffer* buffer : {&s_cache.matrixBuffer, &s_cache.vertexMaterialBuffer, &s_cache.lightingBuffer,
                              &s_cache.pixelMaterialBuffer}) {
        // The buffers are in no table and are released one by one; one that was never created is
        // skipped.
        if (*buffer) device.ReleaseBuffer(*buffer);
        *buffer = GpuBuffer{};
    }
    // Nothing made is left: every group must be made again at the next draw.
    s_cache.dirty |= kConstantGroups | kCacheGroupsStates;
}

void StateCache_ResetState() {
    // The objects made stay: they belong to the device, which lives on.
    s_cache.dirty |= kConstantGroups | kCacheGroupsStates;
    // ResetDeviceStateCache covers only the render and sampler values, so the lights and matrices
    // need their own reset here.
    ResetLightsAndMatrices();
    std::memset(&s_cache.saved, 0, sizeof s_cache.saved);
    s_cache.opaqueSource = false;
    ResetDeviceStateCache();
}

// Registers the reset under a name, so that it is run together with the other run state.
const RunStateRow kDeviceStatesRunState{"device states", nullptr, &StateCache_ResetState};
