// The device layer: what the rendering code asks of the graphics device and
// its immediate context (buffers, textures, render targets, programs, input
// layouts, state objects, constant buffers, viewport, draw, clear, read-back
// and present).
//
// This is the platform's graphics interface; the rendering area talks to the
// device only through it. Back ends: GpuDeviceNull (no GPU: every call
// succeeds, creation hands out ids, read-back gives zeros), GpuDeviceRecording
// (logs every call as a text line, over another device) and GpuDeviceGl
// (OpenGL 3.3 core on the game window). GetGpuDevice gives the installed one,
// the null device while none is installed.
//
// Conventions every back end keeps:
// - Handles are small ids (0 = none) checked against the back end's tables;
//   a stale or unknown id is refused (kGpuErrorInvalidCall from calls that
//   answer, nothing from the others).
// - Every render target stores its top row first: texture coordinate v = 0
//   and viewport / scissor y = 0 are the top row, read-back and upload rows
//   run top row first. The flip to the window happens once, in Present.
// - Clip-space z runs 0..1; matrices are the caller's business (row-major,
//   row vectors, uploaded untransposed into constant buffers).
// - A multisampled render target is rasterised at every sample; the
//   rasteriser's multisample flag does not turn that off (as on the device
//   stood in for, it concerns the drawing of lines only). Reading or sampling
//   it needs a resolve into a single-sampled texture first (ResolveTexture).
// - Results are HRESULT-style codes (negative = failure) so that callers can
//   report them the way they report every failed device call.
// Main thread only; never raises a script error.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using GpuResult = int32_t;
inline constexpr GpuResult kGpuOk = 0;
inline constexpr GpuResult kGpuErrorFail = static_cast<int32_t>(0x80004005u);
inline constexpr GpuResult kGpuErrorInvalidArg = static_cast<int32_t>(0x80070057u);
inline constexpr GpuResult kGpuErrorOutOfMemory = static_cast<int32_t>(0x8007000Eu);
// An unknown or released handle, or a call that needs something not bound.
inline constexpr GpuResult kGpuErrorInvalidCall = static_cast<int32_t>(0x887A0001u);
inline constexpr GpuResult kGpuErrorDeviceRemoved = static_cast<int32_t>(0x887A0005u);
inline constexpr GpuResult kGpuErrorDeviceReset = static_cast<int32_t>(0x887A0007u);
// A program that does not compile or link (the log says why).
inline constexpr GpuResult kGpuErrorCompile = static_cast<int32_t>(0x80004006u);
// Present: the window is not visible (nothing was shown).
inline constexpr GpuResult kGpuStatusOccluded = 0x087A0001;
inline constexpr bool GpuFailed(GpuResult r) {
    return r < 0;
}

// Handles: an id into one of the back end's tables, 0 = none.
template <typename Tag>
struct GpuHandle {
    uint32_t id = 0;
    explicit operator bool() const { return id != 0; }
    friend bool operator==(GpuHandle a, GpuHandle b) { return a.id == b.id; }
};
using GpuBuffer = GpuHandle<struct GpuBufferTag>;
using GpuTexture = GpuHandle<struct GpuTextureTag>;
using GpuProgram = GpuHandle<struct GpuProgramTag>;
using GpuInputLayout = GpuHandle<struct GpuInputLayoutTag>;
using GpuBlendState = GpuHandle<struct GpuBlendStateTag>;
using GpuDepthStencilState = GpuHandle<struct GpuDepthStencilStateTag>;
using GpuRasterizerState = GpuHandle<struct GpuRasterizerStateTag>;
using GpuSamplerState = GpuHandle<struct GpuSamplerStateTag>;

// Texel formats of textures and render targets.
enum class GpuFormat : uint8_t {
    Unknown = 0,
    RGBA8Unorm,  // 4 bytes, red first
    RGBA4Unorm,  // 2 bytes
    R8Unorm,     // 1 byte
    RG8Unorm,    // 2 bytes
    R16Float,    // 2 bytes
    R32Float,    // 4 bytes
    RGBA16Float, // 8 bytes
    RGBA32Float, // 16 bytes
    D24UnormS8,  // 4 bytes: depth in the low 24 bits, stencil in the top byte
    // Block-compressed: 4 x 4 texel blocks of 8 (BC1) or 16 bytes, rows of
    // blocks top first; a level's side that is not a multiple of 4 still
    // takes whole blocks.
    BC1Unorm,
    BC2Unorm,
    BC3Unorm,
    BC7Unorm,
    Count
};
// Bytes per texel of a format (0 for Unknown and the block-compressed ones).
uint32_t GpuFormatBytes(GpuFormat format);
// Bytes per 4 x 4 block of a block-compressed format (0 for the others).
uint32_t GpuFormatBlockBytes(GpuFormat format);
// Bytes of one row (of texels, or of blocks) and of a whole w x h level,
// rows packed.
uint32_t GpuRowPitch(GpuFormat format, int32_t w);
uint64_t GpuLevelBytes(GpuFormat format, int32_t w, int32_t h);
// Side of mip level `mip` of a texture whose level 0 has side `side`.
inline int32_t GpuMipSide(int32_t side, int32_t mip) {
    const int32_t s = mip < 31 ? side >> mip : 0;
    return s > 1 ? s : 1;
}

// What a format can do on the device (GpuFormatSupport bits).
inline constexpr uint32_t kGpuFormatTexture2D = 1u << 0;
inline constexpr uint32_t kGpuFormatSample = 1u << 1;
inline constexpr uint32_t kGpuFormatRenderTarget = 1u << 2;
inline constexpr uint32_t kGpuFormatBlend = 1u << 3;
inline constexpr uint32_t kGpuFormatDepthStencil = 1u << 4;

// Buffers.
enum class GpuBufferBind : uint8_t { Vertex = 1, Index = 2, Constant = 3 };
enum class GpuUsage : uint8_t {
    Default = 0,   // GPU memory, written with UpdateBuffer / UpdateTexture
    Immutable = 1, // written once at creation
    Dynamic = 2,   // CPU-written with Map / Unmap
};
enum class GpuMap : uint8_t {
    WriteDiscard = 1,     // the previous contents are dropped
    WriteNoOverwrite = 2, // the caller writes only where no pending draw reads
};
struct GpuBufferDesc {
    uint32_t bytes = 0;
    GpuBufferBind bind = GpuBufferBind::Vertex;
    GpuUsage usage = GpuUsage::Default;
};

// Textures (also the render targets and depth-stencil targets).
inline constexpr uint32_t kGpuBindShaderResource = 1u << 0;
inline constexpr uint32_t kGpuBindRenderTarget = 1u << 1;
inline constexpr uint32_t kGpuBindDepthStencil = 1u << 2;
struct GpuTextureDesc {
    int32_t width = 1;
    int32_t height = 1;
    int32_t mipLevels = 1; // 0 = the full chain
    GpuFormat format = GpuFormat::RGBA8Unorm;
    int32_t samples = 1;
    uint32_t bind = kGpuBindShaderResource;
    GpuUsage usage = GpuUsage::Default;
};

// Vertex input: the usage codes name the semantics a program input is fed by.
enum class GpuSemantic : uint8_t {
    Invalid = 0,
    Position = 1,
    Colour = 2,
    Normal = 3,
    TexCoord = 4,
    BlendWeight = 5,
    BlendIndices = 6,
    PSize = 7,
    Tangent = 8,
    Binormal = 9,
    TessFactor = 10,
    PositionT = 11,
    Fog = 12,
    Depth = 13,
    Sample = 14,
};
enum class GpuVertexFormat : uint8_t {
    Float1 = 1,
    Float2 = 2,
    Float3 = 3,
    Float4 = 4,
    UByte4Norm = 5, // four bytes read as 0..1, red first
    UByte4Uint = 6, // four bytes read as unsigned integers
};
struct GpuInputElement {
    GpuSemantic semantic = GpuSemantic::Position;
    uint8_t semanticIndex = 0;
    GpuVertexFormat format = GpuVertexFormat::Float3;
    uint32_t offset = 0; // bytes into the vertex
};

// Programs: shader text plus the names the device binds by. Uniform blocks
// are the constant buffers (bound per stage and slot with SetConstantBuffer),
// samplers are texture slots (SetTexture / SetSamplers), attributes are the
// program inputs an input layout feeds.
enum class GpuStage : uint8_t { Vertex = 0, Pixel = 1 };
inline constexpr int32_t kGpuConstantSlots = 14;
inline constexpr int32_t kGpuTextureSlots = 16;
struct GpuProgramBlock {
    const char* name = nullptr;
    GpuStage stage = GpuStage::Vertex;
    int32_t slot = 0;
};
struct GpuProgramSampler {
    const char* name = nullptr;
    int32_t slot = 0;
};
struct GpuProgramAttribute {
    const char* name = nullptr;
    GpuSemantic semantic = GpuSemantic::Position;
    uint8_t semanticIndex = 0;
};
struct GpuProgramDesc {
    const char* vertexText = nullptr; // GLSL 3.30 core
    const char* pixelText = nullptr;
    const GpuProgramBlock* blocks = nullptr;
    int32_t blockCount = 0;
    const GpuProgramSampler* samplers = nullptr;
    int32_t samplerCount = 0;
    const GpuProgramAttribute* attributes = nullptr;
    int32_t attributeCount = 0;
};
// Loose (non-block) uniforms of a program, for SetUniform.
enum class GpuUniformType : uint8_t { Float = 1, Int = 2 };

// What a linked program reads, as the driver reports it (ReflectProgram).
// An active uniform: its name (an array's without the "[0]"), its kind, its
// shape (a vector of n is 1 x n ... columns are the floats of one row, rows
// the rows of a matrix: a matCxR holds C rows of R floats as GL stores it),
// its array size (0 when it is no array) and its location. Samplers are the
// uniforms of kind Sampler. An active attribute: its name and location.
enum class GpuUniformKind : uint8_t { Float = 1, Int = 2, Bool = 3, Sampler = 4, Other = 5 };
struct GpuUniformInfo {
    std::string name;
    GpuUniformKind kind = GpuUniformKind::Float;
    int32_t columns = 1;
    int32_t rows = 1;
    int32_t arraySize = 0;
    int32_t location = -1;
};
struct GpuAttributeInfo {
    std::string name;
    int32_t location = -1;
};
struct GpuProgramReflection {
    std::vector<GpuUniformInfo> uniforms;
    std::vector<GpuAttributeInfo> attributes;
};

// State objects. The numbers are the device's own codes (zero is never a
// valid value), so tables of render-state codes map straight onto them.
enum class GpuBlendFactor : uint8_t {
    Zero = 1,
    One = 2,
    SrcColour = 3,
    InvSrcColour = 4,
    SrcAlpha = 5,
    InvSrcAlpha = 6,
    DestAlpha = 7,
    InvDestAlpha = 8,
    DestColour = 9,
    InvDestColour = 10,
    SrcAlphaSat = 11,
    BlendFactor = 14,
    InvBlendFactor = 15,
};
enum class GpuBlendOp : uint8_t { Add = 1, Subtract = 2, RevSubtract = 3, Min = 4, Max = 5 };
enum class GpuComparison : uint8_t {
    Never = 1,
    Less = 2,
    Equal = 3,
    LessEqual = 4,
    Greater = 5,
    NotEqual = 6,
    GreaterEqual = 7,
    Always = 8,
};
enum class GpuStencilOp : uint8_t {
    Keep = 1,
    Zero = 2,
    Replace = 3,
    IncrSat = 4,
    DecrSat = 5,
    Invert = 6,
    Incr = 7,
    Decr = 8,
};
enum class GpuFill : uint8_t { Wireframe = 2, Solid = 3 };
enum class GpuCull : uint8_t { None = 1, Front = 2, Back = 3 };
enum class GpuAddress : uint8_t { Wrap = 1, Mirror = 2, Clamp = 3, Border = 4, MirrorOnce = 5 };
enum class GpuTopology : uint8_t {
    PointList = 1,
    LineList = 2,
    LineStrip = 3,
    TriangleList = 4,
    TriangleStrip = 5,
};

struct GpuBlendDesc {
    bool alphaToCoverage = false;
    bool enable = false;
    GpuBlendFactor src = GpuBlendFactor::One;
    GpuBlendFactor dest = GpuBlendFactor::Zero;
    GpuBlendOp op = GpuBlendOp::Add;
    GpuBlendFactor srcAlpha = GpuBlendFactor::One;
    GpuBlendFactor destAlpha = GpuBlendFactor::Zero;
    GpuBlendOp opAlpha = GpuBlendOp::Add;
    uint8_t writeMask = 15; // bit 0 red, 1 green, 2 blue, 3 alpha
};
struct GpuStencilFace {
    GpuStencilOp fail = GpuStencilOp::Keep;
    GpuStencilOp depthFail = GpuStencilOp::Keep;
    GpuStencilOp pass = GpuStencilOp::Keep;
    GpuComparison func = GpuComparison::Always;
};
struct GpuDepthStencilDesc {
    bool depthEnable = true;
    bool depthWrite = true;
    GpuComparison depthFunc = GpuComparison::Less;
    bool stencilEnable = false;
    uint8_t stencilReadMask = 0xFF;
    uint8_t stencilWriteMask = 0xFF;
    GpuStencilFace front;
    GpuStencilFace back;
};
struct GpuRasterizerDesc {
    GpuFill fill = GpuFill::Solid;
    GpuCull cull = GpuCull::Back;
    bool frontCounterClockwise = false; // false: clockwise triangles face front
    int32_t depthBias = 0;
    float slopeScaledDepthBias = 0.0f;
    bool depthClip = true;
    bool scissor = false;
    bool multisample = false;
    bool antialiasedLines = false;
};
struct GpuSamplerDesc {
    bool minLinear = false;
    bool magLinear = false;
    bool mipLinear = false;
    bool anisotropic = false; // overrides the three above
    GpuAddress addressU = GpuAddress::Wrap;
    GpuAddress addressV = GpuAddress::Wrap;
    GpuAddress addressW = GpuAddress::Wrap;
    float mipBias = 0.0f;
    int32_t maxAnisotropy = 1;
    GpuComparison comparison = GpuComparison::Never;
    float border[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    float minLod = 0.0f;
    float maxLod = 3.402823466e38f;
};

// Clear flags of ClearDepthStencil.
inline constexpr uint32_t kGpuClearDepth = 1u << 0;
inline constexpr uint32_t kGpuClearStencil = 1u << 1;

inline constexpr int32_t kGpuMaxRenderTargets = 4;

struct GpuDeviceInfo {
    std::string renderer;  // the driver's name for the device
    bool software = false; // a software rasteriser stands in for a GPU
    int32_t maxTextureSize = 0;
};

class IGpuDevice {
public:
    virtual ~IGpuDevice() = default;

    // The device.
    virtual GpuDeviceInfo Info() = 0;
    // kGpuFormat* bits of what the format can do (0 for Unknown).
    virtual uint32_t FormatSupport(GpuFormat format) = 0;
    // Quality levels for `samples` samples of the format (0: unsupported).
    virtual GpuResult MultisampleQualityLevels(GpuFormat format, int32_t samples, uint32_t* levels) = 0;
    // Why the device was removed (kGpuOk while it works).
    virtual GpuResult DeviceRemovedReason() = 0;
    // A failure when the device raised an error since the last call (which
    // clears it); kGpuOk when none.
    virtual GpuResult TakeError() = 0;

    // The swap chain: one back buffer of the window's size. CreateSwapChain
    // makes it or, when it exists, resizes it; BackBuffer is its colour
    // target (a render-target texture handle, valid until the next resize).
    // Present shows the back buffer, after `syncInterval` vertical blanks
    // (0 = at once).
    virtual GpuResult CreateSwapChain(int32_t width, int32_t height) = 0;
    virtual void ReleaseSwapChain() = 0;
    virtual GpuTexture BackBuffer() = 0;
    virtual GpuResult Present(int32_t syncInterval) = 0;
    // Waits for the next vertical blank of the window's output; false when
    // the output cannot be waited on (nothing waited).
    virtual bool WaitForVerticalBlank() = 0;

    // Buffers. `initial` (may be null) holds desc.bytes bytes.
    virtual GpuResult CreateBuffer(const GpuBufferDesc& desc, const void* initial, GpuBuffer* out) = 0;
    virtual void ReleaseBuffer(GpuBuffer buffer) = 0;
    // Dynamic buffers: *out points at the whole buffer until Unmap.
    virtual GpuResult Map(GpuBuffer buffer, GpuMap mode, void** out) = 0;
    virtual void Unmap(GpuBuffer buffer) = 0;
    // Default-usage buffers: bytes at offset replaced (clipped to the size).
    virtual void UpdateBuffer(GpuBuffer buffer, uint32_t offset, const void* data, uint32_t bytes) = 0;

    // Textures. `initial` (may be null): mip 0, rows top first, `rowPitch`
    // bytes apart.
    virtual GpuResult CreateTexture(const GpuTextureDesc& desc, const void* initial, uint32_t rowPitch,
                                    GpuTexture* out) = 0;
    virtual void ReleaseTexture(GpuTexture texture) = 0;
    // The texture's description (false for an unknown handle).
    virtual bool TextureDesc(GpuTexture texture, GpuTextureDesc* out) = 0;
    // Replaces the box (x, y, w, h) of a mip level; rows top first. For a
    // block-compressed format the box is in texels on block bounds (or up to
    // the level's edge) and `rowPitch` is that of a row of blocks.
    virtual void UpdateTexture(GpuTexture texture, int32_t mip, int32_t x, int32_t y, int32_t w, int32_t h,
                               const void* data, uint32_t rowPitch) = 0;
    // Reads the box (x, y, w, h) of mip 0 into `out`, rows top first,
    // `rowPitch` bytes apart; pending drawing into it finishes first. The box
    // must lie inside the texture.
    virtual GpuResult ReadTexture(GpuTexture texture, int32_t x, int32_t y, int32_t w, int32_t h, void* out,
                                  uint32_t rowPitch) = 0;
    // Reads a whole mip level (of any format) into `out`, rows packed
    // (GpuLevelBytes); `bytes` must hold at least that.
    virtual GpuResult ReadTextureLevel(GpuTexture texture, int32_t mip, void* out, uint64_t bytes) = 0;
    // Copies a box of mip 0 of `source` to (dx, dy) of mip 0 of `dest`.
    virtual void CopyTextureRegion(GpuTexture dest, int32_t dx, int32_t dy, GpuTexture source, int32_t sx,
                                   int32_t sy, int32_t w, int32_t h) = 0;
    // Resolves a multisampled texture into a single-sampled one of its size.
    virtual void ResolveTexture(GpuTexture dest, GpuTexture source) = 0;
    virtual void GenerateMips(GpuTexture texture) = 0;

    // Programs and input layouts. A failed compile or link gives
    // kGpuErrorCompile and the driver's log in *log (when given).
    virtual GpuResult CreateProgram(const GpuProgramDesc& desc, GpuProgram* out, std::string* log) = 0;
    virtual void ReleaseProgram(GpuProgram program) = 0;
    // The location of a loose uniform, -1 when the program has none of that
    // name; SetUniform on location -1 does nothing. The program must be the
    // current one (SetProgram).
    virtual int32_t UniformLocation(GpuProgram program, const char* name) = 0;
    virtual void SetUniform(int32_t location, GpuUniformType type, int32_t components, int32_t count,
                            const void* values) = 0;
    // `count` elements of 16 floats each, row-major, uploaded untransposed.
    virtual void SetUniformMatrices(int32_t location, int32_t count, const float* values) = 0;
    // `count` matrices of `rows` x `columns` floats each (the shape of
    // GpuUniformInfo), uploaded untransposed.
    virtual void SetUniformMatrixShape(int32_t location, int32_t columns, int32_t rows, int32_t count,
                                       const float* values) = 0;
    // The active uniforms and attributes of a program (kGpuErrorInvalidCall
    // for an unknown one).
    virtual GpuResult ReflectProgram(GpuProgram program, GpuProgramReflection* out) = 0;
    // The semantics of a program made with no attribute list: each named
    // attribute the program has is fed by the input elements of that
    // semantic and index (names it lacks are passed over). Replaces what was
    // declared before.
    virtual GpuResult SetProgramInputs(GpuProgram program, const GpuProgramAttribute* attributes,
                                       int32_t count) = 0;
    // Fails when an input of the program has no element of its semantic.
    virtual GpuResult CreateInputLayout(const GpuInputElement* elements, int32_t count, GpuProgram program,
                                        GpuInputLayout* out) = 0;
    virtual void ReleaseInputLayout(GpuInputLayout layout) = 0;

    // State objects.
    virtual GpuResult CreateBlendState(const GpuBlendDesc& desc, GpuBlendState* out) = 0;
    virtual void ReleaseBlendState(GpuBlendState state) = 0;
    virtual GpuResult CreateDepthStencilState(const GpuDepthStencilDesc& desc, GpuDepthStencilState* out) = 0;
    virtual void ReleaseDepthStencilState(GpuDepthStencilState state) = 0;
    virtual GpuResult CreateRasterizerState(const GpuRasterizerDesc& desc, GpuRasterizerState* out) = 0;
    virtual void ReleaseRasterizerState(GpuRasterizerState state) = 0;
    virtual GpuResult CreateSamplerState(const GpuSamplerDesc& desc, GpuSamplerState* out) = 0;
    virtual void ReleaseSamplerState(GpuSamplerState state) = 0;

    // The immediate context: bindings (a null handle unbinds / restores the
    // device default) and drawing.
    virtual void SetBlendState(GpuBlendState state, const float factor[4], uint32_t sampleMask) = 0;
    virtual void SetDepthStencilState(GpuDepthStencilState state, uint32_t stencilRef) = 0;
    virtual void SetRasterizerState(GpuRasterizerState state) = 0;
    // Samplers of the texture slots first .. first + count - 1.
    virtual void SetSamplers(int32_t first, int32_t count, const GpuSamplerState* states) = 0;
    virtual void SetTexture(int32_t slot, GpuTexture texture) = 0;
    virtual void SetConstantBuffer(GpuStage stage, int32_t slot, GpuBuffer buffer) = 0;
    virtual void SetProgram(GpuProgram program) = 0;
    virtual void SetInputLayout(GpuInputLayout layout) = 0;
    virtual void SetVertexBuffer(GpuBuffer buffer, uint32_t stride, uint32_t offset) = 0;
    // Colour targets 0 .. count - 1 and the depth-stencil target (either may
    // be none); count 0 and no depth unbinds every target.
    virtual void SetRenderTargets(const GpuTexture* colour, int32_t count, GpuTexture depth) = 0;
    // Viewport in target pixels (y = 0 is the top row), depth range 0..1.
    virtual void SetViewport(float x, float y, float w, float h, float minDepth, float maxDepth) = 0;
    // Scissor rectangle (left, top, right, bottom), used when the rasterizer
    // state enables it.
    virtual void SetScissor(int32_t left, int32_t top, int32_t right, int32_t bottom) = 0;
    // Whole-target clears, whatever is bound, viewport and scissor ignored.
    virtual void ClearRenderTarget(GpuTexture target, const float rgba[4]) = 0;
    virtual void ClearDepthStencil(GpuTexture target, uint32_t flags, float depth, uint8_t stencil) = 0;
    // Draws `count` vertices from vertex `first` of the bound vertex buffer.
    virtual void Draw(GpuTopology topology, uint32_t count, uint32_t first) = 0;
    // Binds a buffer of 32-bit vertex indices for DrawIndexed (a null buffer
    // unbinds).
    virtual void SetIndexBuffer(GpuBuffer buffer) = 0;
    // Draws `count` indices from index `first` of the bound index buffer, each
    // naming a vertex of the bound vertex buffer (counted from its offset).
    virtual void DrawIndexed(GpuTopology topology, uint32_t count, uint32_t first) = 0;
    // Hands queued work to the GPU.
    virtual void Flush() = 0;
};

// The declarations of every call of IGpuDevice, for a back end that
// implements them all out of line.
#define GPU_DEVICE_OVERRIDES                                                                                 \
    GpuDeviceInfo Info() override;                                                                           \
    uint32_t FormatSupport(GpuFormat format) override;                                                       \
    GpuResult MultisampleQualityLevels(GpuFormat format, int32_t samples, uint32_t* levels) override;        \
    GpuResult DeviceRemovedReason() override;                                                                \
    GpuResult CreateSwapChain(int32_t width, int32_t height) override;                                       \
    void ReleaseSwapChain() override;                                                                        \
    GpuTexture BackBuffer() override;                                                                        \
    GpuResult Present(int32_t syncInterval) override;                                                        \
    bool WaitForVerticalBlank() override;                                                                    \
    GpuResult CreateBuffer(const GpuBufferDesc& desc, const void* initial, GpuBuffer* out) override;         \
    void ReleaseBuffer(GpuBuffer buffer) override;                                                           \
    GpuResult Map(GpuBuffer buffer, GpuMap mode, void** out) override;                                       \
    void Unmap(GpuBuffer buffer) override;                                                                   \
    void UpdateBuffer(GpuBuffer buffer, uint32_t offset, const void* data, uint32_t bytes) override;         \
    GpuResult CreateTexture(const GpuTextureDesc& desc, const void* initial, uint32_t rowPitch,              \
                            GpuTexture* out) override;                                                       \
    void ReleaseTexture(GpuTexture texture) override;                                                        \
    bool TextureDesc(GpuTexture texture, GpuTextureDesc* out) override;                                      \
    void UpdateTexture(GpuTexture texture, int32_t mip, int32_t x, int32_t y, int32_t w, int32_t h,          \
                       const void* data, uint32_t rowPitch) override;                                        \
    GpuResult ReadTexture(GpuTexture texture, int32_t x, int32_t y, int32_t w, int32_t h, void* out,         \
                          uint32_t rowPitch) override;                                                       \
    GpuResult ReadTextureLevel(GpuTexture texture, int32_t mip, void* out, uint64_t bytes) override;         \
    void CopyTextureRegion(GpuTexture dest, int32_t dx, int32_t dy, GpuTexture source, int32_t sx,           \
                           int32_t sy, int32_t w, int32_t h) override;                                       \
    void ResolveTexture(GpuTexture dest, GpuTexture source) override;                                        \
    void GenerateMips(GpuTexture texture) override;                                                          \
    GpuResult CreateProgram(const GpuProgramDesc& desc, GpuProgram* out, std::string* log) override;         \
    void ReleaseProgram(GpuProgram program) override;                                                        \
    int32_t UniformLocation(GpuProgram program, const char* name) override;                                  \
    void SetUniform(int32_t location, GpuUniformType type, int32_t components, int32_t count,                \
                    const void* values) override;                                                            \
    void SetUniformMatrices(int32_t location, int32_t count, const float* values) override;                  \
    void SetUniformMatrixShape(int32_t location, int32_t columns, int32_t rows, int32_t count,               \
                               const float* values) override;                                                \
    GpuResult ReflectProgram(GpuProgram program, GpuProgramReflection* out) override;                        \
    GpuResult SetProgramInputs(GpuProgram program, const GpuProgramAttribute* attributes, int32_t count)     \
        override;                                                                                            \
    GpuResult CreateInputLayout(const GpuInputElement* elements, int32_t count, GpuProgram program,          \
                                GpuInputLayout* out) override;                                               \
    void ReleaseInputLayout(GpuInputLayout layout) override;                                                 \
    GpuResult CreateBlendState(const GpuBlendDesc& desc, GpuBlendState* out) override;                       \
    void ReleaseBlendState(GpuBlendState state) override;                                                    \
    GpuResult CreateDepthStencilState(const GpuDepthStencilDesc& desc, GpuDepthStencilState* out) override;  \
    void ReleaseDepthStencilState(GpuDepthStencilState state) override;                                      \
    GpuResult CreateRasterizerState(const GpuRasterizerDesc& desc, GpuRasterizerState* out) override;        \
    void ReleaseRasterizerState(GpuRasterizerState state) override;                                          \
    GpuResult CreateSamplerState(const GpuSamplerDesc& desc, GpuSamplerState* out) override;                 \
    void ReleaseSamplerState(GpuSamplerState state) override;                                                \
    void SetBlendState(GpuBlendState state, const float factor[4], uint32_t sampleMask) override;            \
    void SetDepthStencilState(GpuDepthStencilState state, uint32_t stencilRef) override;                     \
    void SetRasterizerState(GpuRasterizerState state) override;                                              \
    void SetSamplers(int32_t first, int32_t count, const GpuSamplerState* states) override;                  \
    void SetTexture(int32_t slot, GpuTexture texture) override;                                              \
    void SetConstantBuffer(GpuStage stage, int32_t slot, GpuBuffer buffer) override;                         \
    void SetProgram(GpuProgram program) override;                                                            \
    void SetInputLayout(GpuInputLayout layout) override;                                                     \
    void SetVertexBuffer(GpuBuffer buffer, uint32_t stride, uint32_t offset) override;                       \
    void SetRenderTargets(const GpuTexture* colour, int32_t count, GpuTexture depth) override;               \
    void SetViewport(float x, float y, float w, float h, float minDepth, float maxDepth) override;           \
    void SetScissor(int32_t left, int32_t top, int32_t right, int32_t bottom) override;                      \
    void ClearRenderTarget(GpuTexture target, const float rgba[4]) override;                                 \
    void ClearDepthStencil(GpuTexture target, uint32_t flags, float depth, uint8_t stencil) override;        \
    void Draw(GpuTopology topology, uint32_t count, uint32_t first) override;                                \
    void SetIndexBuffer(GpuBuffer buffer) override;                                                          \
    void DrawIndexed(GpuTopology topology, uint32_t count, uint32_t first) override;                         \
    void Flush() override;

// The installed device; the null device while none is installed.
IGpuDevice& GetGpuDevice();
// Installs a device (not owned; it must outlive its use); null goes back to
// the null device. Every install starts a new device generation.
void SetGpuDevice(IGpuDevice* device);
// The device generation: objects made under another generation belong to a
// device that is gone (or was reset) and must be made again.
uint32_t GpuDeviceGeneration();
// Starts a new generation on the same device (after a device reset).
void AdvanceGpuDeviceGeneration();
