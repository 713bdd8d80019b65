/*
 * Runs the device layer's calls on an OpenGL context that Create makes for an SDL window. Handles
 * are looked up in tables of records holding GL names and descriptions. Blend, depth-stencil and
 * rasteriser settings are copied into members and applied at once, and the copies are later used
 * to restore GL after clears and blits. The vertex buffer and layout are instead noted as dirty
 * and applied by the next draw. Framebuffers are built on demand, cached by the texture ids
 * attached, and dropped when one of those textures is released.
 */
#include "Platform/Graphics/GpuDeviceGl.h"

#include <epoxy/gl.h>

#include "Libraries/Sdl/SdlApi.h"

#include <algorithm>
#include <cstring>

namespace {

// GL 4.6 / EXT_texture_filter_anisotropic names (not in the 3.3 headers).
constexpr GLenum kMaxAnisotropy = 0x84FE;
// EXT_texture_compression_s3tc and ARB_texture_compression_bptc formats.
constexpr GLenum kCompressedDxt1 = 0x83F1;
constexpr GLenum kCompressedDxt3 = 0x83F2;
constexpr GLenum kCompressedDxt5 = 0x83F3;
constexpr GLenum kCompressedBptc = 0x8E8C;

// The three values GL needs to create and fill a texture: how it stores the texels, then the
// channel order and component type of the caller's memory.
struct GlFormat {
    GLenum internal;
    GLenum format;
    GLenum type;
};

// An internal format of 0 marks a format that cannot be created; CreateTexture and FormatSupport
// test for it. The block-compressed entries leave format and type at 0 because GL's compressed
// upload calls take just the internal format and a byte size.
GlFormat GlFormatOf(GpuFormat format) {
    switch (format) {
    case GpuFormat::RGBA8Unorm:
        return {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE};
    case GpuFormat::RGBA4Unorm:
        // The engine's layout is B4G4R4A4: blue in the low four bits.
        return {GL_RGBA4, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV};
    case GpuFormat::R8Unorm:
        return {GL_R8, GL_RED, GL_UNSIGNED_BYTE};
    case GpuFormat::RG8Unorm:
        return {GL_RG8, GL_RG, GL_UNSIGNED_BYTE};
    case GpuFormat::R16Float:
        return {GL_R16F, GL_RED, GL_HALF_FLOAT};
    case GpuFormat::R32Float:
        return {GL_R32F, GL_RED, GL_FLOAT};
    case GpuFormat::RGBA16Float:
        return {GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT};
    case GpuFormat::RGBA32Float:
        return {GL_RGBA32F, GL_RGBA, GL_FLOAT};
    case GpuFormat::D24UnormS8:
        return {GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8};
    case GpuFormat::BC1Unorm:
        return {kCompressedDxt1, 0, 0};
    case GpuFormat::BC2Unorm:
        return {kCompressedDxt3, 0, 0};
    case GpuFormat::BC3Unorm:
        return {kCompressedDxt5, 0, 0};
    case GpuFormat::BC7Unorm:
        return {kCompressedBptc, 0, 0};
    case GpuFormat::Unknown:
    case GpuFormat::Count:
        break;
    }
    // Unknown, Count and values outside the enum end here.
    return {0, 0, 0};
}

// GL keeps depth in the high 24 bits and stencil in the low byte; the device
// layer has depth low and stencil high.
uint32_t DepthTexelFromGl(uint32_t v) {
    // Rotates the texel right by one byte: 0x12345680 from GL (depth 0x123456, stencil 0x80)
    // becomes 0x80123456.
    return (v >> 8) | (v << 24);
}
// The inverse rotation: 0x80123456 becomes 0x12345680, so a texel that goes up and is read back is
// unchanged.
uint32_t DepthTexelToGl(uint32_t v) {
    return (v << 8) | (v >> 24);
}

// Turns w x h depth texels read from GL, rows `pitch` bytes apart, into the
// device layer's layout in place.
void DepthTexelsFromGl(void* texels, int32_t w, int32_t h, uint32_t pitch) {
    for (int32_t row = 0; row < h; ++row) {
        // The row start is computed in size_t, so a large image does not overflow 32-bit
        // arithmetic.
        auto* bytes = static_cast<uint8_t*>(texels) + static_cast<size_t>(row) * pitch;
        for (int32_t col = 0; col < w; ++col) {
            uint32_t v;
            // The texel goes through memcpy because the caller's buffer and pitch need not be
            // aligned to four bytes.
            std::memcpy(&v, bytes + static_cast<size_t>(col) * 4, 4);
            v = DepthTexelFromGl(v);
            std::memcpy(bytes + static_cast<size_t>(col) * 4, &v, 4);
        }
    }
}

// BlendFactor and InvBlendFactor refer to the constant colour that ApplyBlend sets from
// m_blendFactor. A value outside the enum falls through to GL_ZERO.
GLenum GlBlendFactor(GpuBlendFactor f) {
    switch (f) {
    case GpuBlendFactor::Zero:
        return GL_ZERO;
    case GpuBlendFactor::One:
        return GL_ONE;
    case GpuBlendFactor::SrcColour:
        return GL_SRC_COLOR;
    case GpuBlendFactor::InvSrcColour:
        return GL_ONE_MINUS_SRC_COLOR;
    case GpuBlendFactor::SrcAlpha:
        return GL_SRC_ALPHA;
    case GpuBlendFactor::InvSrcAlpha:
        return GL_ONE_MINUS_SRC_ALPHA;
    case GpuBlendFactor::DestAlpha:
        return GL_DST_ALPHA;
    case GpuBlendFactor::InvDestAlpha:
        return GL_ONE_MINUS_DST_ALPHA;
    case GpuBlendFactor::DestColour:
        return GL_DST_COLOR;
    case GpuBlendFactor::InvDestColour:
        return GL_ONE_MINUS_DST_COLOR;
    case GpuBlendFactor::SrcAlphaSat:
        return GL_SRC_ALPHA_SATURATE;
    case GpuBlendFactor::BlendFactor:
        return GL_CONSTANT_COLOR;
    case GpuBlendFactor::InvBlendFactor:
        return GL_ONE_MINUS_CONSTANT_COLOR;
    }
    return GL_ZERO;
}

GLenum GlBlendOp(GpuBlendOp op) {
    switch (op) {
    case GpuBlendOp::Add:
        return GL_FUNC_ADD;
    case GpuBlendOp::Subtract:
        return GL_FUNC_SUBTRACT;
    case GpuBlendOp::RevSubtract:
        return GL_FUNC_REVERSE_SUBTRACT;
    case GpuBlendOp::Min:
        return GL_MIN;
    case GpuBlendOp::Max:
        return GL_MAX;
    }
    return GL_FUNC_ADD;
}

// GL_NEVER .. GL_ALWAYS are consecutive in the device's order.
GLenum GlComparison(GpuComparison c) {
    // Device codes start at 1, hence the - 1: LessEqual is 4 and gives GL_NEVER + 3, which is
    // GL_LEQUAL. A code outside 1..8 gives GL_ALWAYS, so the test passes everything instead of
    // raising a GL error.
    const int32_t v = static_cast<int32_t>(c);
    return v >= 1 && v <= 8 ? static_cast<GLenum>(GL_NEVER + v - 1) : GL_ALWAYS;
}

// The names cross over: GL_INCR and GL_DECR are the saturating forms in GL, while the device's
// plain Incr and Decr wrap round and need the _WRAP names.
GLenum GlStencilOp(GpuStencilOp op) {
    switch (op) {
    case GpuStencilOp::Keep:
        return GL_KEEP;
    case GpuStencilOp::Zero:
        return GL_ZERO;
    case GpuStencilOp::Replace:
        return GL_REPLACE;
    case GpuStencilOp::IncrSat:
        return GL_INCR;
    case GpuStencilOp::DecrSat:
        return GL_DECR;
    case GpuStencilOp::Invert:
        return GL_INVERT;
    case GpuStencilOp::Incr:
        return GL_INCR_WRAP;
    case GpuStencilOp::Decr:
        return GL_DECR_WRAP;
    }
    return GL_KEEP;
}

// `version` is epoxy's number, major times ten plus minor, so 44 means GL 4.4, the version whose
// core has the mirror-once mode. Older contexts get the repeating mirror, which matches it for
// coordinates from -1 to 1.
GLenum GlAddress(GpuAddress a, int32_t version) {
    switch (a) {
    case GpuAddress::Wrap:
        return GL_REPEAT;
    case GpuAddress::Mirror:
        return GL_MIRRORED_REPEAT;
    case GpuAddress::Clamp:
        return GL_CLAMP_TO_EDGE;
    case GpuAddress::Border:
        return GL_CLAMP_TO_BORDER;
    case GpuAddress::MirrorOnce:
        return version >= 44 ? GL_MIRROR_CLAMP_TO_EDGE : GL_MIRRORED_REPEAT;
    }
    return GL_REPEAT;
}

GLenum GlTopology(GpuTopology t) {
    switch (t) {
    case GpuTopology::PointList:
        return GL_POINTS;
    case GpuTopology::LineList:
        return GL_LINES;
    case GpuTopology::LineStrip:
        return GL_LINE_STRIP;
    case GpuTopology::TriangleList:
        return GL_TRIANGLES;
    case GpuTopology::TriangleStrip:
        return GL_TRIANGLE_STRIP;
    }
    return GL_POINTS;
}

// A requested count above 0 is taken as it is. For 0 the longer side is halved until it reaches 1:
// 256 x 64 gives 9 levels, 256 down to 1.
int32_t MipCount(const GpuTextureDesc& desc) {
    if (desc.mipLevels > 0) return desc.mipLevels;
    int32_t levels = 1;
    for (int32_t size = std::max(desc.width, desc.height); size > 1; size >>= 1)
        ++levels;
    return levels;
}

// Sets the unpack or pack row length for rows `rowPitch` bytes apart; false
// when the pitch is not a whole number of texels.
bool SetRowLength(GLenum parameter, uint32_t rowPitch, uint32_t texelBytes, int32_t w) {
    // A pitch of 0 stands for packed rows. With w = 10 and 4-byte texels, pitch 0 becomes 40 and
    // sets a row length of 10, pitch 64 sets 16, and pitch 42 or 36 is refused. `texelBytes` must
    // not be 0, so callers turn block-compressed formats away first.
    if (rowPitch == 0) rowPitch = static_cast<uint32_t>(w) * texelBytes;
    if (rowPitch % texelBytes != 0 || rowPitch < static_cast<uint32_t>(w) * texelBytes) return false;
    // The row length is context state that later transfers would inherit, so a caller that gets
    // true sets it back to 0 when its transfer is done.
    glPixelStorei(parameter, static_cast<GLint>(rowPitch / texelBytes));
    return true;
}

std::string ShaderLog(GLuint shader) {
    GLint length = 0;
    glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
    // The reported length counts the terminating zero and may be 0 when there is no log. Keeping
    // at least one character gives a valid buffer, and the resize below cuts the text at its
    // terminator.
    std::string text(static_cast<size_t>(std::max(length, 1)), '\0');
    glGetShaderInfoLog(shader, length, nullptr, text.data());
    text.resize(std::strlen(text.c_str()));
    return text;
}

// Works as ShaderLog does, but for link messages, which GL keeps on the program object.
std::string ProgramLog(GLuint program) {
    GLint length = 0;
    glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
    std::string text(static_cast<size_t>(std::max(length, 1)), '\0');
    glGetProgramInfoLog(program, length, nullptr, text.data());
    text.resize(std::strlen(text.c_str()));
    return text;
}

// Returns the compiled shader, which the caller must delete, or 0 on failure; GL does not use 0 as
// a shader name. On failure the log is prefixed with the stage name, and the shader is deleted
// only after its log has been read.
GLuint CompileStage(GLenum stage, const char* text, const char* stageName, std::string* log) {
    GLuint shader = glCreateShader(stage);
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok == 0) {
        if (log != nullptr) *log = std::string(stageName) + " program: " + ShaderLog(shader);
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

} // namespace

// Returns the running device, or null with the reason in *error when that is given. From the
// moment the device object holds the context, a failing return destroys the object, and its
// destructor deletes the context.
std::unique_ptr<GpuDeviceGl> GpuDeviceGl::Create(SDL_Window* window, std::string* error) {
    auto fail = [error](const std::string& why) -> std::unique_ptr<GpuDeviceGl> {
        if (error != nullptr) *error = why;
        return nullptr;
    };
    if (window == nullptr) return fail("no window");
    // SDL reads these attributes when it creates the context, so they must be set before
    // SDL_GL_CreateContext. The driver may hand back a newer version than 3.3, which is why later
    // features are tested by version or extension.
    Sdl().SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    Sdl().SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    Sdl().SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GLContext context = Sdl().SDL_GL_CreateContext(window);
    if (context == nullptr) return fail(std::string("no OpenGL 3.3 core context: ") + Sdl().SDL_GetError());
    std::unique_ptr<GpuDeviceGl> device(new GpuDeviceGl());
    device->m_window = window;
    device->m_context = context;
    device->m_version = epoxy_gl_version();
    // Clip control entered the GL core in 4.5. The device layer's 0..1 depth range and
    // top-row-first targets both rest on it, so without it there is no device.
    if (device->m_version < 45 && !epoxy_has_gl_extension("GL_ARB_clip_control"))
        return fail("the OpenGL driver has no clip control");
    const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    // glGetString can return null, which a std::string must not be built from.
    device->m_renderer = renderer != nullptr ? renderer : "";
    // These limits are read once; CreateTexture, MultisampleQualityLevels and Info answer from the
    // stored values.
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &device->m_maxTextureSize);
    glGetIntegerv(GL_MAX_COLOR_TEXTURE_SAMPLES, &device->m_maxColourSamples);
    glGetIntegerv(GL_MAX_DEPTH_TEXTURE_SAMPLES, &device->m_maxDepthSamples);
    device->m_anisotropy =
        device->m_version >= 46 || epoxy_has_gl_extension("GL_EXT_texture_filter_anisotropic");
    // BC1 to BC3 depend on this flag and BC7 on the next one; see CompressedSupported.
    device->m_s3tc = epoxy_has_gl_extension("GL_EXT_texture_compression_s3tc");
    device->m_bptc = device->m_version >= 42 || epoxy_has_gl_extension("GL_ARB_texture_compression_bptc");
    // The upper-left origin makes the top of clip space land in row 0 of a target, so textures
    // drawn to and textures uploaded share one row order. Zero-to-one replaces GL's own -1..1
    // depth range.
    glClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE);
    // A core profile cannot draw without a vertex array. This one stays bound for the life of the
    // device, and the attribute pointers, the enabled attributes and the index buffer binding live
    // in it.
    glGenVertexArrays(1, &device->m_vertexArray);
    glBindVertexArray(device->m_vertexArray);
    // GL starts with rows aligned to four bytes. An R8 image 3 texels wide has 3-byte rows, which
    // GL would otherwise step through 4 bytes at a time.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // The device defaults: the state of a null state object.
    device->ApplyBlend();
    // Together with ApplyBlend and ApplyRasterizer this brings GL in line with the member copies.
    // WithPlainWrites restores from those copies, so they must agree with GL from the start.
    device->ApplyDepthStencil();
    device->ApplyRasterizer();
    // Catches an error from any GL call made since the context was created, so a device that is
    // handed out starts with a clear error flag.
    if (device->TakeGlError() != 0) return fail("OpenGL error while starting the device");
    return device;
}

// GL objects go before the context, because their names mean nothing without it. Blend,
// depth-stencil and rasteriser states and input layouts are plain records with no GL object behind
// them.
GpuDeviceGl::~GpuDeviceGl() {
    m_buffers.ForEach([](uint32_t, Buffer& b) { glDeleteBuffers(1, &b.name); });
    m_textures.ForEach([](uint32_t, Texture& t) { glDeleteTextures(1, &t.name); });
    m_programs.ForEach([](uint32_t, Program& p) { glDeleteProgram(p.name); });
    m_samplers.ForEach([](uint32_t, uint32_t& s) { glDeleteSamplers(1, &s); });
    for (const Framebuffer& f : m_framebuffers)
        glDeleteFramebuffers(1, &f.name);
    glDeleteVertexArrays(1, &m_vertexArray);
    // The context is released from the thread only if it is the current one, so another context
    // made current since then stays in place.
    if (Sdl().SDL_GL_GetCurrentContext() == m_context) Sdl().SDL_GL_MakeCurrent(m_window, nullptr);
    Sdl().SDL_GL_DeleteContext(static_cast<SDL_GLContext>(m_context));
}

// Returns the first error raised and empties the rest. GL may hold several error flags at once,
// and one left behind would be blamed on a later, unrelated call.
uint32_t GpuDeviceGl::TakeGlError() {
    const GLenum first = glGetError();
    if (first != GL_NO_ERROR)
        while (glGetError() != GL_NO_ERROR) {
        }
    return first;
}

GpuResult GpuDeviceGl::TakeError() {
    return ErrorResult();
}

// GL keeps an error until it is read, so the result covers every GL call since the last check and
// not just those of the calling method. Out of memory is told apart; every other error becomes the
// general failure.
GpuResult GpuDeviceGl::ErrorResult() {
    const uint32_t error = TakeGlError();
    if (error == GL_NO_ERROR) return kGpuOk;
    return error == GL_OUT_OF_MEMORY ? kGpuErrorOutOfMemory : kGpuErrorFail;
}

GpuDeviceInfo GpuDeviceGl::Info() {
    GpuDeviceInfo info;
    info.renderer = m_renderer;
    // GL has no query for this, so software rendering is recognised by parts of the renderer's
    // name. An unfamiliar name counts as hardware.
    info.software = m_renderer.find("llvmpipe") != std::string::npos ||
                    m_renderer.find("softpipe") != std::string::npos ||
                    m_renderer.find("Software") != std::string::npos;
    info.maxTextureSize = m_maxTextureSize;
    return info;
}

// Meant for block-compressed formats: whatever is not BC7 is answered by the S3TC flag, so callers
// check GpuFormatBlockBytes first.
bool GpuDeviceGl::CompressedSupported(GpuFormat format) const {
    return format == GpuFormat::BC7Unorm ? m_bptc : m_s3tc;
}

uint32_t GpuDeviceGl::FormatSupport(GpuFormat format) {
    // Unknown has no GL format and so supports nothing.
    if (GlFormatOf(format).internal == 0) return 0;
    // Block-compressed textures can be sampled but not drawn into, hence no render-target or blend
    // bit. CreateTexture refuses those bind flags for the same reason.
    if (GpuFormatBlockBytes(format) != 0)
        return CompressedSupported(format) ? kGpuFormatTexture2D | kGpuFormatSample : 0u;
    if (format == GpuFormat::D24UnormS8)
        return kGpuFormatTexture2D | kGpuFormatSample | kGpuFormatDepthStencil;
    // Every other format is colour-renderable and blendable in GL 3.3 core.
    return kGpuFormatTexture2D | kGpuFormatSample | kGpuFormatRenderTarget | kGpuFormatBlend;
}

GpuResult GpuDeviceGl::MultisampleQualityLevels(GpuFormat format, int32_t samples, uint32_t* levels) {
    if (levels == nullptr) return kGpuErrorInvalidArg;
    // GL has separate sample limits for colour and for depth textures. The answer is one level or
    // none: with a limit of 8, asking for 4 samples gives 1 and 16 gives 0. Unknown and
    // block-compressed formats have no bytes per texel and give 0. An unsupported count is an
    // answer in *levels, not a failure of the call.
    const int32_t most = format == GpuFormat::D24UnormS8 ? m_maxDepthSamples : m_maxColourSamples;
    *levels = GpuFormatBytes(format) != 0 && samples >= 1 && samples <= most ? 1 : 0;
    return kGpuOk;
}

GpuResult GpuDeviceGl::DeviceRemovedReason() {
    return kGpuOk;
}

GpuTexture GpuDeviceGl::BackBuffer() {
    return m_backBuffer;
}

bool GpuDeviceGl::WaitForVerticalBlank() {
    return false;
}

GpuResult GpuDeviceGl::CreateSwapChain(int32_t width, int32_t height) {
    // The back buffer is an ordinary texture, not the window's own framebuffer. It can therefore
    // be sampled and read back like any other, and its rows run top first.
    GpuTextureDesc desc;
    desc.width = width;
    desc.height = height;
    desc.bind = kGpuBindRenderTarget | kGpuBindShaderResource;
    GpuTexture made;
    // The new buffer is made before the old one is released, so a failed resize leaves the
    // existing back buffer and its handle working.
    const GpuResult r = CreateTexture(desc, nullptr, 0, &made);
    if (GpuFailed(r)) return r;
    ReleaseSwapChain();
    m_backBuffer = made;
    return kGpuOk;
}

void GpuDeviceGl::ReleaseSwapChain() {
    // Calling this with no back buffer is harmless; CreateSwapChain relies on that the first time.
    if (!m_backBuffer) return;
    ReleaseTexture(m_backBuffer);
    m_backBuffer = {};
}

// Copies the back buffer to the window's framebuffer and swaps. Fails with kGpuErrorInvalidCall
// until CreateSwapChain has succeeded.
GpuResult GpuDeviceGl::Present(int32_t syncInterval) {
    const Texture* back = m_textures.Find(m_backBuffer.id);
    if (back == nullptr) return kGpuErrorInvalidCall;
    const uint32_t source = FramebufferForTexture(m_backBuffer.id);
    int drawableW = 0;
    int drawableH = 0;
    // The drawable size is asked for on every call because it is in pixels and can differ from the
    // back buffer's size, for instance after the window was resized or on a high-density display.
    Sdl().SDL_GL_GetDrawableSize(m_window, &drawableW, &drawableH);
    // A blit obeys the scissor test, so a scissor left on by the last draw would cut the picture;
    // WithPlainWrites turns it off and rebinds the caller's targets afterwards.
    WithPlainWrites([&] {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, source);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
        // The destination's vertical bounds are given as drawableH to 0, which flips the picture
        // during the blit. Equal sizes copy texel for texel; otherwise the picture is stretched
        // with linear filtering.
        const bool same = drawableW == back->desc.width && drawableH == back->desc.height;
        // Row 0 of the back buffer is the top; the window's row 0 is its bottom.
        glBlitFramebuffer(0, 0, back->desc.width, back->desc.height, 0, drawableH, drawableW, 0,
                          GL_COLOR_BUFFER_BIT, same ? GL_NEAREST : GL_LINEAR);
    });
    // Any positive interval becomes 1, and 0 or less means no waiting.
    const int32_t interval = syncInterval > 0 ? 1 : 0;
    // The interval belongs to the context and stays set, so SDL is called only when it changes.
    if (interval != m_swapInterval) {
        Sdl().SDL_GL_SetSwapInterval(interval);
        m_swapInterval = interval;
    }
    Sdl().SDL_GL_SwapWindow(m_window);
    return kGpuOk;
}

// Makes the GL buffer, fills it if data is given, and adds the record. Immutable buffers must
// bring their contents, since an empty one would be of no use.
GpuResult GpuDeviceGl::CreateBuffer(const GpuBufferDesc& desc, const void* initial, GpuBuffer* out) {
    if (out == nullptr || desc.bytes == 0) return kGpuErrorInvalidArg;
    if (desc.usage == GpuUsage::Immutable && initial == nullptr) return kGpuErrorInvalidArg;
    Buffer buffer;
    buffer.desc = desc;
    glGenBuffers(1, &buffer.name);
    // GL_COPY_WRITE_BUFFER takes part in no drawing. Working through it here and in Map, Unmap and
    // UpdateBuffer leaves the vertex and index bindings alone.
    glBindBuffer(GL_COPY_WRITE_BUFFER, buffer.name);
    // These are hints for where the driver places the memory, not restrictions. The access rules
    // are kept by Map, which accepts Dynamic buffers only.
    const GLenum usage = desc.usage == GpuUsage::Dynamic     ? GL_STREAM_DRAW
                         : desc.usage == GpuUsage::Immutable ? GL_STATIC_DRAW
                                                             : GL_DYNAMIC_DRAW;
    glBufferData(GL_COPY_WRITE_BUFFER, desc.bytes, initial, usage);
    // glBufferData reports lack of memory through the error flag. The name is then deleted and
    // *out is left as it was.
    if (const GpuResult r = ErrorResult(); GpuFailed(r)) {
        glDeleteBuffers(1, &buffer.name);
        return r;
    }
    out->id = m_buffers.Add(buffer);
    return kGpuOk;
}

void GpuDeviceGl::ReleaseBuffer(GpuBuffer buffer) {
    Buffer* record = m_buffers.Find(buffer.id);
    if (record == nullptr) return;
    // The cached name is cleared because GL may give the same number to the next buffer.
    // SetVertexBuffer would then see no change and leave the attributes pointing at the deleted
    // buffer.
    if (record->name == m_vertexBuffer) {
        m_vertexBuffer = 0;
        m_vertexInputDirty = true;
    }
    // Deleting a buffer also removes it from the bound vertex array, so the cached index name has
    // to become 0 with it.
    if (record->name == m_indexBuffer) m_indexBuffer = 0;
    glDeleteBuffers(1, &record->name);
    m_buffers.Remove(buffer.id);
}

// Maps the whole buffer for writing. A buffer that is already mapped is refused, because GL allows
// one mapping at a time.
GpuResult GpuDeviceGl::Map(GpuBuffer buffer, GpuMap mode, void** out) {
    Buffer* record = m_buffers.Find(buffer.id);
    if (record == nullptr || out == nullptr || record->desc.usage != GpuUsage::Dynamic || record->mapped)
        return kGpuErrorInvalidCall;
    glBindBuffer(GL_COPY_WRITE_BUFFER, record->name);
    // Discard lets the driver hand out fresh storage while the GPU still reads the old. The
    // unsynchronised mode makes GL skip its waiting, so it is up to the caller not to touch bytes
    // that a pending draw uses.
    const GLbitfield access = GL_MAP_WRITE_BIT | (mode == GpuMap::WriteDiscard ? GL_MAP_INVALIDATE_BUFFER_BIT
                                                                               : GL_MAP_UNSYNCHRONIZED_BIT);
    *out = glMapBufferRange(GL_COPY_WRITE_BUFFER, 0, record->desc.bytes, access);
    if (*out == nullptr) return ErrorResult() == kGpuErrorOutOfMemory ? kGpuErrorOutOfMemory : kGpuErrorFail;
    // Set only once GL has given a pointer, so Unmap does nothing after a failed Map and the
    // buffer can be mapped again.
    record->mapped = true;
    return kGpuOk;
}

// Must come before the buffer is used in a draw, as GL refuses to draw from a buffer mapped this
// way. The pointer given by Map is dead afterwards.
void GpuDeviceGl::Unmap(GpuBuffer buffer) {
    Buffer* record = m_buffers.Find(buffer.id);
    if (record == nullptr || !record->mapped) return;
    glBindBuffer(GL_COPY_WRITE_BUFFER, record->name);
    glUnmapBuffer(GL_COPY_WRITE_BUFFER);
    record->mapped = false;
}

void GpuDeviceGl::UpdateBuffer(GpuBuffer buffer, uint32_t offset, const void* data, uint32_t bytes) {
    Buffer* record = m_buffers.Find(buffer.id);
    // An offset at or past the end is refused here, so the subtraction in the clipping below
    // cannot wrap. For a 256-byte buffer, 64 bytes at offset 240 are cut to 16.
    if (record == nullptr || data == nullptr || offset >= record->desc.bytes || record->mapped) return;
    glBindBuffer(GL_COPY_WRITE_BUFFER, record->name);
    glBufferSubData(GL_COPY_WRITE_BUFFER, offset, std::min(bytes, record->desc.bytes - offset), data);
}

// The slots use units 0 to 15 and this uses unit 16. That unit stays active afterwards, so code
// that binds a slot has to select its own unit first, as SetTexture does.
void GpuDeviceGl::BindScratchTexture(const Texture& texture) {
    // A unit above the ones the context binds, so no slot binding changes.
    glActiveTexture(GL_TEXTURE0 + kGpuTextureSlots);
    glBindTexture(texture.target, texture.name);
}

// Checks the description, allocates storage for every level, records the texture and then uploads
// `initial` to level 0. Nothing is recorded when a step before that fails.
GpuResult GpuDeviceGl::CreateTexture(const GpuTextureDesc& desc, const void* initial, uint32_t rowPitch,
                                     GpuTexture* out) {
    const GlFormat gl = GlFormatOf(desc.format);
    if (out == nullptr || gl.internal == 0 || desc.width <= 0 || desc.height <= 0 || desc.samples < 1 ||
        desc.mipLevels < 0 || desc.width > m_maxTextureSize || desc.height > m_maxTextureSize)
        return kGpuErrorInvalidArg;
    const bool compressed = GpuFormatBlockBytes(desc.format) != 0;
    // Compressed textures need driver support and cannot be multisampled, drawn into or used for
    // depth.
    if (compressed && (!CompressedSupported(desc.format) || desc.samples > 1 ||
                       (desc.bind & (kGpuBindRenderTarget | kGpuBindDepthStencil)) != 0))
        return kGpuErrorInvalidArg;
    Texture texture;
    texture.desc = desc;
    // The stored description holds the real number of levels, so a request for 0 reads back
    // through TextureDesc as the full chain. Multisampled textures have exactly one level.
    texture.desc.mipLevels = desc.samples > 1 ? 1 : MipCount(desc);
    texture.target = desc.samples > 1 ? GL_TEXTURE_2D_MULTISAMPLE : GL_TEXTURE_2D;
    glGenTextures(1, &texture.name);
    BindScratchTexture(texture);
    if (desc.samples > 1) {
        // GL has no call to upload texels into a multisampled texture, so initial data is an
        // error. The name was generated above and has to be deleted on this path.
        if (initial != nullptr) {
            glDeleteTextures(1, &texture.name);
            return kGpuErrorInvalidArg;
        }
        glTexImage2DMultisample(GL_TEXTURE_2D_MULTISAMPLE, desc.samples, gl.internal, desc.width, desc.height,
                                GL_TRUE);
    } else {
        int32_t w = desc.width;
        int32_t h = desc.height;
        // Each level is allocated empty, halving the sides and rounding down but not below 1: a
        // full chain from 5 x 3 goes 5 x 3, 2 x 1, 1 x 1.
        for (int32_t level = 0; level < texture.desc.mipLevels; ++level) {
            if (compressed)
                glCompressedTexImage2D(GL_TEXTURE_2D, level, gl.internal, w, h, 0,
                                       static_cast<GLsizei>(GpuLevelBytes(desc.format, w, h)), nullptr);
            else
                glTexImage2D(GL_TEXTURE_2D, level, static_cast<GLint>(gl.internal), w, h, 0, gl.format,
                             gl.type, nullptr);
            w = std::max(w / 2, 1);
            h = std::max(h / 2, 1);
        }
        // GL otherwise expects levels down to 1 x 1. A texture with fewer would be incomplete and
        // could not be sampled through the mipmapping filters that CreateSamplerState sets.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, texture.desc.mipLevels - 1);
    }
    if (const GpuResult r = ErrorResult(); GpuFailed(r)) {
        glDeleteTextures(1, &texture.name);
        return r;
    }
    // The record must be in the table before the upload, because UpdateTexture finds the texture
    // by its handle.
    out->id = m_textures.Add(texture);
    if (initial != nullptr) UpdateTexture(*out, 0, 0, 0, desc.width, desc.height, initial, rowPitch);
    return kGpuOk;
}

void GpuDeviceGl::ReleaseTexture(GpuTexture texture) {
    Texture* record = m_textures.Find(texture.id);
    if (record == nullptr) return;
    // Framebuffers that hold the texture go first: they are cached by its id and would otherwise
    // keep an attachment to a deleted texture.
    ForgetFramebuffersOf(texture.id);
    glDeleteTextures(1, &record->name);
    m_textures.Remove(texture.id);
}

bool GpuDeviceGl::TextureDesc(GpuTexture texture, GpuTextureDesc* out) {
    const Texture* record = m_textures.Find(texture.id);
    if (record == nullptr) return false;
    // A null `out` is allowed and turns the call into a test of whether the handle is known.
    if (out != nullptr) *out = record->desc;
    return true;
}

void GpuDeviceGl::UpdateTexture(GpuTexture texture, int32_t mip, int32_t x, int32_t y, int32_t w, int32_t h,
                                const void* data, uint32_t rowPitch) {
    const Texture* record = m_textures.Find(texture.id);
    // Refused calls return without a sign. The far edges of the box are not compared with the
    // level's size here; GL raises an error for a box that reaches outside, which TakeError then
    // reports.
    if (record == nullptr || data == nullptr || record->desc.samples > 1 || mip < 0 ||
        mip >= record->desc.mipLevels || w <= 0 || h <= 0 || x < 0 || y < 0)
        return;
    const GlFormat gl = GlFormatOf(record->desc.format);
    if (GpuFormatBlockBytes(record->desc.format) != 0) {
        // Whole rows of blocks only: the box's rows are packed.
        if (rowPitch != 0 && rowPitch != GpuRowPitch(record->desc.format, w)) return;
        BindScratchTexture(*record);
        glCompressedTexSubImage2D(GL_TEXTURE_2D, mip, x, y, w, h, gl.internal,
                                  static_cast<GLsizei>(GpuLevelBytes(record->desc.format, w, h)), data);
        return;
    }
    const uint32_t texelBytes = GpuFormatBytes(record->desc.format);
    // Sets the row length for the caller's pitch; each path below puts it back to 0.
    if (!SetRowLength(GL_UNPACK_ROW_LENGTH, rowPitch, texelBytes, w)) return;
    BindScratchTexture(*record);
    if (record->desc.format == GpuFormat::D24UnormS8) {
        const uint32_t pitch = rowPitch == 0 ? static_cast<uint32_t>(w) * 4 : rowPitch;
        // The caller's data is const and has the other byte order, so depth texels are converted
        // into a temporary copy with packed rows.
        std::vector<uint32_t> texels(static_cast<size_t>(w) * static_cast<size_t>(h));
        for (int32_t row = 0; row < h; ++row) {
            const auto* src = static_cast<const uint8_t*>(data) + static_cast<size_t>(row) * pitch;
            for (int32_t col = 0; col < w; ++col) {
                uint32_t v;
                std::memcpy(&v, src + static_cast<size_t>(col) * 4, 4);
                texels[static_cast<size_t>(row) * static_cast<size_t>(w) + static_cast<size_t>(col)] =
                    DepthTexelToGl(v);
            }
        }
        // The copy is packed whatever the caller's pitch was, so the row length set above must not
        // apply to this upload.
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glTexSubImage2D(GL_TEXTURE_2D, mip, x, y, w, h, gl.format, gl.type, texels.data());
    } else {
        glTexSubImage2D(GL_TEXTURE_2D, mip, x, y, w, h, gl.format, gl.type, data);
    }
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
}

// Reads through a framebuffer because glReadPixels can take a box, while glGetTexImage returns
// whole levels. Row 0 is stored as the top row, so no flip is needed.
GpuResult GpuDeviceGl::ReadTexture(GpuTexture texture, int32_t x, int32_t y, int32_t w, int32_t h, void* out,
                                   uint32_t rowPitch) {
    const Texture* record = m_textures.Find(texture.id);
    // Multisampled textures have to be resolved first, and compressed ones cannot be attached to a
    // framebuffer; ReadTextureLevel reads the latter.
    if (record == nullptr || record->desc.samples > 1 || GpuFormatBlockBytes(record->desc.format) != 0)
        return kGpuErrorInvalidCall;
    if (out == nullptr || x < 0 || y < 0 || w <= 0 || h <= 0 || x + w > record->desc.width ||
        y + h > record->desc.height)
        return kGpuErrorInvalidArg;
    const GlFormat gl = GlFormatOf(record->desc.format);
    const uint32_t texelBytes = GpuFormatBytes(record->desc.format);
    if (!SetRowLength(GL_PACK_ROW_LENGTH, rowPitch, texelBytes, w)) return kGpuErrorInvalidArg;
    const uint32_t framebuffer = FramebufferForTexture(texture.id);
    if (framebuffer == 0) return kGpuErrorFail;
    // The read binding is left as it is afterwards. The other users of it, Present and
    // CopyTextureRegion, bind their own framebuffer before reading.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
    const bool depth = record->desc.format == GpuFormat::D24UnormS8;
    // A depth texture's framebuffer has no colour attachment, so its colour read buffer is
    // switched off; GL could otherwise treat the framebuffer as incomplete for reading.
    glReadBuffer(depth ? GL_NONE : GL_COLOR_ATTACHMENT0);
    glReadPixels(x, y, w, h, gl.format, gl.type, out);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    // The conversion needs the real pitch in bytes, so the packed case is spelled out instead of
    // passing 0.
    if (depth) DepthTexelsFromGl(out, w, h, rowPitch == 0 ? static_cast<uint32_t>(w) * 4 : rowPitch);
    return ErrorResult();
}

// Unlike ReadTexture, this takes any level and compressed formats too, but only as a whole.
GpuResult GpuDeviceGl::ReadTextureLevel(GpuTexture texture, int32_t mip, void* out, uint64_t bytes) {
    const Texture* record = m_textures.Find(texture.id);
    if (record == nullptr || record->desc.samples > 1) return kGpuErrorInvalidCall;
    if (out == nullptr || mip < 0 || mip >= record->desc.mipLevels) return kGpuErrorInvalidArg;
    const GpuFormat format = record->desc.format;
    const int32_t w = GpuMipSide(record->desc.width, mip);
    const int32_t h = GpuMipSide(record->desc.height, mip);
    const uint64_t need = GpuLevelBytes(format, w, h);
    // GL writes the whole level without knowing the size of `out`, so the size is checked first.
    // Mip 2 of a 20 x 12 RGBA8 texture is 5 x 3 and needs 60 bytes.
    if (bytes < need) return kGpuErrorInvalidArg;
    const GlFormat gl = GlFormatOf(format);
    BindScratchTexture(*record);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    if (GpuFormatBlockBytes(format) != 0) {
        glGetCompressedTexImage(GL_TEXTURE_2D, mip, out);
        return ErrorResult();
    }
    glGetTexImage(GL_TEXTURE_2D, mip, gl.format, gl.type, out);
    if (format == GpuFormat::D24UnormS8) DepthTexelsFromGl(out, w, h, static_cast<uint32_t>(w) * 4);
    return ErrorResult();
}

// Copies on the GPU with a framebuffer blit. Unknown handles and empty boxes are passed over.
void GpuDeviceGl::CopyTextureRegion(GpuTexture dest, int32_t dx, int32_t dy, GpuTexture source, int32_t sx,
                                    int32_t sy, int32_t w, int32_t h) {
    const Texture* from = m_textures.Find(source.id);
    const Texture* to = m_textures.Find(dest.id);
    if (from == nullptr || to == nullptr || w <= 0 || h <= 0) return;
    const uint32_t read = FramebufferForTexture(source.id);
    const uint32_t draw = FramebufferForTexture(dest.id);
    if (read == 0 || draw == 0) return;
    // The source's format decides what is copied: depth and stencil together, or colour. Both
    // textures therefore have to be of the same kind.
    const GLbitfield mask = from->desc.format == GpuFormat::D24UnormS8
                                ? GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT
                                : GL_COLOR_BUFFER_BIT;
    WithPlainWrites([&] {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, read);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, draw);
        // Both boxes have the same size, so nothing is scaled. Nearest is also the one filter GL
        // accepts for depth and stencil.
        glBlitFramebuffer(sx, sy, sx + w, sy + h, dx, dy, dx + w, dy + h, mask, GL_NEAREST);
    });
}

void GpuDeviceGl::ResolveTexture(GpuTexture dest, GpuTexture source) {
    const Texture* from = m_textures.Find(source.id);
    if (from == nullptr) return;
    // Blitting from a multisampled to a single-sampled framebuffer is how GL resolves samples.
    // `dest` is checked by CopyTextureRegion.
    CopyTextureRegion(dest, 0, 0, source, 0, 0, from->desc.width, from->desc.height);
}

void GpuDeviceGl::GenerateMips(GpuTexture texture) {
    const Texture* record = m_textures.Find(texture.id);
    // A texture with one level has nothing to fill, and a multisampled one has no mip chain.
    if (record == nullptr || record->desc.samples > 1 || record->desc.mipLevels < 2) return;
    BindScratchTexture(*record);
    glGenerateMipmap(GL_TEXTURE_2D);
}

// Compiles both stages, links them, and ties the names in `desc` to attribute locations, uniform
// buffer bindings and texture units. Each early return deletes the GL objects made so far.
GpuResult GpuDeviceGl::CreateProgram(const GpuProgramDesc& desc, GpuProgram* out, std::string* log) {
    if (out == nullptr || desc.vertexText == nullptr || desc.pixelText == nullptr || desc.blockCount < 0 ||
        desc.samplerCount < 0 || desc.attributeCount < 0)
        return kGpuErrorInvalidArg;
    const GLuint vertex = CompileStage(GL_VERTEX_SHADER, desc.vertexText, "vertex", log);
    if (vertex == 0) return kGpuErrorCompile;
    const GLuint pixel = CompileStage(GL_FRAGMENT_SHADER, desc.pixelText, "pixel", log);
    if (pixel == 0) {
        glDeleteShader(vertex);
        return kGpuErrorCompile;
    }
    Program program;
    program.name = glCreateProgram();
    glAttachShader(program.name, vertex);
    glAttachShader(program.name, pixel);
    // An attribute's place in the list becomes its location. GL applies this at link time, so it
    // has to come before glLinkProgram; the inputs recorded below use the same index.
    for (int32_t i = 0; i < desc.attributeCount; ++i)
        glBindAttribLocation(program.name, static_cast<GLuint>(i), desc.attributes[i].name);
    glLinkProgram(program.name);
    // The program keeps what it needs once linked. GL frees the attached shaders when the program
    // itself is deleted, so no later clean-up is needed.
    glDeleteShader(vertex);
    glDeleteShader(pixel);
    GLint linked = 0;
    glGetProgramiv(program.name, GL_LINK_STATUS, &linked);
    if (linked == 0) {
        // The log belongs to the program object and must be read before it is deleted.
        if (log != nullptr) *log = "link: " + ProgramLog(program.name);
        glDeleteProgram(program.name);
        return kGpuErrorCompile;
    }
    for (int32_t i = 0; i < desc.attributeCount; ++i) {
        const GpuProgramAttribute& a = desc.attributes[i];
        // Inputs the compiler removed need no element.
        if (glGetAttribLocation(program.name, a.name) >= 0)
            program.inputs.push_back({a.semantic, a.semanticIndex, i});
    }
    for (int32_t i = 0; i < desc.blockCount; ++i) {
        const GpuProgramBlock& b = desc.blocks[i];
        // A block the program does not use has no index and is skipped, so `desc` may list more
        // blocks than the shader reads.
        const GLuint index = glGetUniformBlockIndex(program.name, b.name);
        if (index != GL_INVALID_INDEX && b.slot >= 0 && b.slot < kGpuConstantSlots)
            glUniformBlockBinding(
                program.name, index,
                static_cast<GLuint>(static_cast<int32_t>(b.stage) * kGpuConstantSlots + b.slot));
    }
    // glUniform1i writes to the current program. The new one is made current for the sampler
    // units, and the caller's program is put back afterwards.
    GLint current = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    glUseProgram(program.name);
    for (int32_t i = 0; i < desc.samplerCount; ++i) {
        const GLint location = glGetUniformLocation(program.name, desc.samplers[i].name);
        if (location >= 0) glUniform1i(location, desc.samplers[i].slot);
    }
    glUseProgram(static_cast<GLuint>(current));
    if (const GpuResult r = ErrorResult(); GpuFailed(r)) {
        glDeleteProgram(program.name);
        if (log != nullptr) *log = "OpenGL error while making the program";
        return r;
    }
    // The record is moved into the table, so `program` must not be used after this.
    out->id = m_programs.Add(static_cast<Program&&>(program));
    return kGpuOk;
}

void GpuDeviceGl::ReleaseProgram(GpuProgram program) {
    Program* record = m_programs.Find(program.id);
    if (record == nullptr) return;
    // If the program is current, GL keeps it alive until another one is made current; the handle
    // is unknown at once.
    glDeleteProgram(record->name);
    m_programs.Remove(program.id);
}

int32_t GpuDeviceGl::UniformLocation(GpuProgram program, const char* name) {
    const Program* record = m_programs.Find(program.id);
    if (record == nullptr || name == nullptr) return -1;
    return glGetUniformLocation(record->name, name);
}

// Writes to whichever program is current, so SetProgram must come first. `count` is the number of
// vectors, not of floats: two vec3 values are components 3, count 2 and six numbers. Component
// counts outside 1..4 do nothing.
void GpuDeviceGl::SetUniform(int32_t location, GpuUniformType type, int32_t components, int32_t count,
                             const void* values) {
    if (location < 0 || values == nullptr || count <= 0) return;
    // Both views point at the same memory; `type` decides which of them is read.
    const auto* f = static_cast<const GLfloat*>(values);
    const auto* i = static_cast<const GLint*>(values);
    const bool isFloat = type == GpuUniformType::Float;
    switch (components) {
    case 1:
        isFloat ? glUniform1fv(location, count, f) : glUniform1iv(location, count, i);
        break;
    case 2:
        isFloat ? glUniform2fv(location, count, f) : glUniform2iv(location, count, i);
        break;
    case 3:
        isFloat ? glUniform3fv(location, count, f) : glUniform3iv(location, count, i);
        break;
    case 4:
        isFloat ? glUniform4fv(location, count, f) : glUniform4iv(location, count, i);
        break;
    default:
        break;
    }
}

void GpuDeviceGl::SetUniformMatrices(int32_t location, int32_t count, const float* values) {
    if (location < 0 || values == nullptr || count <= 0) return;
    // GL_FALSE hands the floats over as they lie, so the caller's rows become GLSL's columns. The
    // caller's row vector times matrix is then written as matrix times vector in the shader.
    glUniformMatrix4fv(location, count, GL_FALSE, values);
}

void GpuDeviceGl::SetUniformMatrixShape(int32_t location, int32_t columns, int32_t rows, int32_t count,
                                        const float* values) {
    if (location < 0 || values == nullptr || count <= 0) return;
    // GL's matCxR is C columns of R floats: rows of the shape are GL columns.
    switch (rows * 10 + columns) {
    // The case label is rows then columns: 2 rows of 3 floats give 23 and reach the mat2x3 call. A
    // shape without a case sets nothing.
    case 22:
        glUniformMatrix2fv(location, count, GL_FALSE, values);
        break;
    case 33:
        glUniformMatrix3fv(location, count, GL_FALSE, values);
        break;
    case 44:
        glUniformMatrix4fv(location, count, GL_FALSE, values);
        break;
    case 23:
        glUniformMatrix2x3fv(location, count, GL_FALSE, values);
        break;
    case 24:
        glUniformMatrix2x4fv(location, count, GL_FALSE, values);
        break;
    case 32:
        glUniformMatrix3x2fv(location, count, GL_FALSE, values);
        break;
    case 34:
        glUniformMatrix3x4fv(location, count, GL_FALSE, values);
        break;
    case 42:
        glUniformMatrix4x2fv(location, count, GL_FALSE, values);
        break;
    case 43:
        glUniformMatrix4x3fv(location, count, GL_FALSE, values);
        break;
    default:
        break;
    }
}

namespace {

// The kind and shape of each GL uniform type; any other type is Other.
struct UniformShape {
    GLenum type;
    GpuUniformKind kind;
    int32_t columns;
    int32_t rows;
};
// Searched by ShapeOf. Each sampler type counts as 1 x 1, since its value is a single texture unit
// number.
constexpr UniformShape kUniformShapes[] = {
    {GL_FLOAT, GpuUniformKind::Float, 1, 1},
    {GL_FLOAT_VEC2, GpuUniformKind::Float, 2, 1},
    {GL_FLOAT_VEC3, GpuUniformKind::Float, 3, 1},
    {GL_FLOAT_VEC4, GpuUniformKind::Float, 4, 1},
    {GL_INT, GpuUniformKind::Int, 1, 1},
    {GL_INT_VEC2, GpuUniformKind::Int, 2, 1},
    {GL_INT_VEC3, GpuUniformKind::Int, 3, 1},
    {GL_INT_VEC4, GpuUniformKind::Int, 4, 1},
    {GL_BOOL, GpuUniformKind::Bool, 1, 1},
    {GL_BOOL_VEC2, GpuUniformKind::Bool, 2, 1},
    {GL_BOOL_VEC3, GpuUniformKind::Bool, 3, 1},
    {GL_BOOL_VEC4, GpuUniformKind::Bool, 4, 1},
    // matCxR: C rows of R floats in the shape's terms.
    {GL_FLOAT_MAT2, GpuUniformKind::Float, 2, 2},
    {GL_FLOAT_MAT3, GpuUniformKind::Float, 3, 3},
    {GL_FLOAT_MAT4, GpuUniformKind::Float, 4, 4},
    {GL_FLOAT_MAT2x3, GpuUniformKind::Float, 3, 2},
    {GL_FLOAT_MAT2x4, GpuUniformKind::Float, 4, 2},
    {GL_FLOAT_MAT3x2, GpuUniformKind::Float, 2, 3},
    {GL_FLOAT_MAT3x4, GpuUniformKind::Float, 4, 3},
    {GL_FLOAT_MAT4x2, GpuUniformKind::Float, 2, 4},
    {GL_FLOAT_MAT4x3, GpuUniformKind::Float, 3, 4},
    {GL_SAMPLER_2D, GpuUniformKind::Sampler, 1, 1},
    {GL_SAMPLER_3D, GpuUniformKind::Sampler, 1, 1},
    {GL_SAMPLER_CUBE, GpuUniformKind::Sampler, 1, 1},
    {GL_SAMPLER_2D_SHADOW, GpuUniformKind::Sampler, 1, 1},
    {GL_SAMPLER_2D_ARRAY, GpuUniformKind::Sampler, 1, 1},
    {GL_INT_SAMPLER_2D, GpuUniformKind::Sampler, 1, 1},
    {GL_UNSIGNED_INT_SAMPLER_2D, GpuUniformKind::Sampler, 1, 1},
};

UniformShape ShapeOf(GLenum type) {
    for (const UniformShape& shape : kUniformShapes)
        if (shape.type == type) return shape;
    // Types missing from the table, such as unsigned integers, are still reported, as Other with a
    // 1 x 1 shape.
    return {type, GpuUniformKind::Other, 1, 1};
}

// An active name without the "[0]" GL gives arrays.
std::string ActiveName(const std::vector<GLchar>& text, GLsizei length) {
    // Built from the length GL returned, because the buffer is reused and may hold the end of a
    // longer name. "lights[0]" becomes "lights".
    std::string name(text.data(), static_cast<size_t>(length));
    if (name.size() > 3 && name.compare(name.size() - 3, 3, "[0]") == 0) name.resize(name.size() - 3);
    return name;
}

} // namespace

// Asks the driver for the linked program's uniforms and attributes, in the driver's order. *out is
// emptied before the handle is checked, so an unknown program leaves an empty result and not an
// old one.
GpuResult GpuDeviceGl::ReflectProgram(GpuProgram program, GpuProgramReflection* out) {
    if (out == nullptr) return kGpuErrorInvalidArg;
    *out = GpuProgramReflection{};
    const Program* record = m_programs.Find(program.id);
    if (record == nullptr) return kGpuErrorInvalidCall;
    GLint count = 0;
    GLint longest = 0;
    glGetProgramiv(record->name, GL_ACTIVE_UNIFORMS, &count);
    glGetProgramiv(record->name, GL_ACTIVE_UNIFORM_MAX_LENGTH, &longest);
    // One buffer sized for the longest name serves every query, and is never empty even when the
    // program has no uniforms.
    std::vector<GLchar> text(static_cast<size_t>(longest > 0 ? longest : 1) + 1);
    for (GLint i = 0; i < count; ++i) {
        GLsizei length = 0;
        GLint size = 0;
        GLenum type = 0;
        glGetActiveUniform(record->name, static_cast<GLuint>(i), static_cast<GLsizei>(text.size()), &length,
                           &size, &type, text.data());
        // Members of uniform blocks have no location of their own.
        GLint block = -1;
        const GLuint index = static_cast<GLuint>(i);
        // The index is -1 for a loose uniform. Block members are set through constant buffers, so
        // they are left out of the list.
        glGetActiveUniformsiv(record->name, 1, &index, GL_UNIFORM_BLOCK_INDEX, &block);
        if (block >= 0) continue;
        GpuUniformInfo info;
        info.name = ActiveName(text, length);
        // ActiveName shortens a name only when it ends in "[0]", so a difference in length marks
        // an array. An array of one element therefore reports arraySize 1, and a plain uniform 0.
        const bool array = info.name.size() != static_cast<size_t>(length);
        const UniformShape shape = ShapeOf(type);
        info.kind = shape.kind;
        info.columns = shape.columns;
        info.rows = shape.rows;
        info.arraySize = array ? size : 0;
        // GL accepts an array's bare name and gives the location of its first element.
        info.location = glGetUniformLocation(record->name, info.name.c_str());
        out->uniforms.push_back(static_cast<GpuUniformInfo&&>(info));
    }
    count = 0;
    longest = 0;
    glGetProgramiv(record->name, GL_ACTIVE_ATTRIBUTES, &count);
    glGetProgramiv(record->name, GL_ACTIVE_ATTRIBUTE_MAX_LENGTH, &longest);
    // The buffer is sized afresh, as the longest attribute name may exceed the longest uniform
    // name.
    text.assign(static_cast<size_t>(longest > 0 ? longest : 1) + 1, 0);
    for (GLint i = 0; i < count; ++i) {
        GLsizei length = 0;
        GLint size = 0;
        GLenum type = 0;
        glGetActiveAttrib(record->name, static_cast<GLuint>(i), static_cast<GLsizei>(text.size()), &length,
                          &size, &type, text.data());
        GpuAttributeInfo info;
        info.name = ActiveName(text, length);
        info.location = glGetAttribLocation(record->name, info.name.c_str());
        // Built-in inputs (gl_VertexID ...) have no location.
        if (info.location >= 0) out->attributes.push_back(static_cast<GpuAttributeInfo&&>(info));
    }
    return ErrorResult();
}

// Must be called before CreateInputLayout, which copies locations out of these inputs; layouts
// made earlier do not change.
GpuResult GpuDeviceGl::SetProgramInputs(GpuProgram program, const GpuProgramAttribute* attributes,
                                        int32_t count) {
    Program* record = m_programs.Find(program.id);
    if (record == nullptr) return kGpuErrorInvalidCall;
    if (count < 0 || (attributes == nullptr && count > 0)) return kGpuErrorInvalidArg;
    // Done after the argument checks, so a refused call keeps the earlier declarations.
    record->inputs.clear();
    for (int32_t i = 0; i < count; ++i) {
        if (attributes[i].name == nullptr) continue;
        // The program is already linked, so locations are asked for and not assigned as
        // CreateProgram does. Names without a location are skipped and need no element in a
        // layout.
        const GLint location = glGetAttribLocation(record->name, attributes[i].name);
        if (location >= 0)
            record->inputs.push_back({attributes[i].semantic, attributes[i].semanticIndex, location});
    }
    return kGpuOk;
}

// Matches the program's inputs against the vertex elements and stores GL's form of each match. The
// layout keeps copies of the locations, so it does not refer to the program afterwards.
GpuResult GpuDeviceGl::CreateInputLayout(const GpuInputElement* elements, int32_t count, GpuProgram program,
                                         GpuInputLayout* out) {
    if (out == nullptr || count < 0 || (elements == nullptr && count > 0)) return kGpuErrorInvalidArg;
    const Program* record = m_programs.Find(program.id);
    if (record == nullptr) return kGpuErrorInvalidCall;
    Layout layout;
    // Goes by the program's inputs, so elements the program does not read are ignored. When two
    // elements share a semantic and index, the first is taken.
    for (const Program::Input& input : record->inputs) {
        const GpuInputElement* found = nullptr;
        for (int32_t i = 0; i < count && found == nullptr; ++i)
            if (elements[i].semantic == input.semantic && elements[i].semanticIndex == input.semanticIndex)
                found = &elements[i];
        if (found == nullptr) return kGpuErrorInvalidArg; // the program reads an input the layout lacks
        // Starts as four floats; the switch changes what differs.
        Layout::Attribute a{input.location, 4, GL_FLOAT, false, false, found->offset};
        switch (found->format) {
        case GpuVertexFormat::Float1:
        case GpuVertexFormat::Float2:
        case GpuVertexFormat::Float3:
        case GpuVertexFormat::Float4:
            // The enum value of the float formats is their component count: Float3 is 3.
            a.size = static_cast<int32_t>(found->format);
            break;
        case GpuVertexFormat::UByte4Norm:
            a.type = GL_UNSIGNED_BYTE;
            // Byte 255 reaches the shader as 1.0.
            a.normalized = true;
            break;
        case GpuVertexFormat::UByte4Uint:
            a.type = GL_UNSIGNED_BYTE;
            // Makes ApplyVertexInput use the integer pointer call, without which the bytes would
            // arrive converted to floats.
            a.integer = true;
            break;
        }
        layout.attributes.push_back(a);
    }
    out->id = m_layouts.Add(static_cast<Layout&&>(layout));
    return kGpuOk;
}

void GpuDeviceGl::ReleaseInputLayout(GpuInputLayout layout) {
    // The layout in use is cleared, so the next draw disables its attributes.
    if (layout.id == m_layout) {
        m_layout = 0;
        m_vertexInputDirty = true;
    }
    m_layouts.Remove(layout.id);
}

GpuResult GpuDeviceGl::CreateBlendState(const GpuBlendDesc& desc, GpuBlendState* out) {
    if (out == nullptr) return kGpuErrorInvalidArg;
    // Stores a copy of the description; GL has no object for this state. SetBlendState copies it
    // again, so releasing a state that is in use leaves the current blending as it is.
    // Depth-stencil and rasteriser states work the same way.
    out->id = m_blends.Add(desc);
    return kGpuOk;
}

void GpuDeviceGl::ReleaseBlendState(GpuBlendState state) {
    m_blends.Remove(state.id);
}

GpuResult GpuDeviceGl::CreateDepthStencilState(const GpuDepthStencilDesc& desc, GpuDepthStencilState* out) {
    if (out == nullptr) return kGpuErrorInvalidArg;
    out->id = m_depthStencils.Add(desc);
    return kGpuOk;
}

void GpuDeviceGl::ReleaseDepthStencilState(GpuDepthStencilState state) {
    m_depthStencils.Remove(state.id);
}

GpuResult GpuDeviceGl::CreateRasterizerState(const GpuRasterizerDesc& desc, GpuRasterizerState* out) {
    if (out == nullptr) return kGpuErrorInvalidArg;
    out->id = m_rasterizers.Add(desc);
    return kGpuOk;
}

void GpuDeviceGl::ReleaseRasterizerState(GpuRasterizerState state) {
    m_rasterizers.Remove(state.id);
}

GpuResult GpuDeviceGl::CreateSamplerState(const GpuSamplerDesc& desc, GpuSamplerState* out) {
    if (out == nullptr) return kGpuErrorInvalidArg;
    GLuint sampler = 0;
    glGenSamplers(1, &sampler);
    // Anisotropic filtering turns all three linear flags on, so a driver without the extension
    // still filters between texels and levels.
    const bool minLinear = desc.anisotropic || desc.minLinear;
    const bool magLinear = desc.anisotropic || desc.magLinear;
    const bool mipLinear = desc.anisotropic || desc.mipLinear;
    // GL joins the filter within a level and the one between levels in one value: minLinear
    // without mipLinear gives GL_LINEAR_MIPMAP_NEAREST. Every result uses mip levels, which is why
    // CreateTexture limits the level range.
    const GLenum minFilter = minLinear ? (mipLinear ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR_MIPMAP_NEAREST)
                                       : (mipLinear ? GL_NEAREST_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_NEAREST);
    glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(minFilter));
    glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, magLinear ? GL_LINEAR : GL_NEAREST);
    glSamplerParameteri(sampler, GL_TEXTURE_WRAP_S, static_cast<GLint>(GlAddress(desc.addressU, m_version)));
    glSamplerParameteri(sampler, GL_TEXTURE_WRAP_T, static_cast<GLint>(GlAddress(desc.addressV, m_version)));
    glSamplerParameteri(sampler, GL_TEXTURE_WRAP_R, static_cast<GLint>(GlAddress(desc.addressW, m_version)));
    glSamplerParameterf(sampler, GL_TEXTURE_LOD_BIAS, desc.mipBias);
    glSamplerParameterf(sampler, GL_TEXTURE_MIN_LOD, desc.minLod);
    glSamplerParameterf(sampler, GL_TEXTURE_MAX_LOD, desc.maxLod);
    glSamplerParameterfv(sampler, GL_TEXTURE_BORDER_COLOR, desc.border);
    if (m_anisotropy && desc.anisotropic)
        glSamplerParameterf(sampler, kMaxAnisotropy,
                            static_cast<float>(std::clamp(desc.maxAnisotropy, 1, 16)));
    if (const GpuResult r = ErrorResult(); GpuFailed(r)) {
        glDeleteSamplers(1, &sampler);
        return r;
    }
    out->id = m_samplers.Add(sampler);
    return kGpuOk;
}

void GpuDeviceGl::ReleaseSamplerState(GpuSamplerState state) {
    if (uint32_t* sampler = m_samplers.Find(state.id); sampler != nullptr) {
        // GL unbinds a deleted sampler from its units, which then fall back to the texture's own
        // settings.
        glDeleteSamplers(1, sampler);
        m_samplers.Remove(state.id);
    }
}

// Sends the whole of m_blend and m_blendFactor to GL, which saves tracking what changed. To alter
// blending, change the members and call this; setting GL directly would be undone by the next
// WithPlainWrites.
void GpuDeviceGl::ApplyBlend() {
    const GpuBlendDesc& b = m_blend;
    b.enable ? glEnable(GL_BLEND) : glDisable(GL_BLEND);
    b.alphaToCoverage ? glEnable(GL_SAMPLE_ALPHA_TO_COVERAGE) : glDisable(GL_SAMPLE_ALPHA_TO_COVERAGE);
    glBlendFuncSeparate(GlBlendFactor(b.src), GlBlendFactor(b.dest), GlBlendFactor(b.srcAlpha),
                        GlBlendFactor(b.destAlpha));
    glBlendEquationSeparate(GlBlendOp(b.op), GlBlendOp(b.opAlpha));
    // A mask of 7 writes red, green and blue and leaves alpha as it is.
    glColorMask((b.writeMask & 1) != 0, (b.writeMask & 2) != 0, (b.writeMask & 4) != 0,
                (b.writeMask & 8) != 0);
    glBlendColor(m_blendFactor[0], m_blendFactor[1], m_blendFactor[2], m_blendFactor[3]);
}

// GL neither tests nor writes depth while the depth test is off, so depthWrite has no effect
// without depthEnable.
void GpuDeviceGl::ApplyDepthStencil() {
    const GpuDepthStencilDesc& d = m_depthStencil;
    d.depthEnable ? glEnable(GL_DEPTH_TEST) : glDisable(GL_DEPTH_TEST);
    glDepthMask(d.depthWrite ? GL_TRUE : GL_FALSE);
    glDepthFunc(GlComparison(d.depthFunc));
    d.stencilEnable ? glEnable(GL_STENCIL_TEST) : glDisable(GL_STENCIL_TEST);
    glStencilMask(d.stencilWriteMask);
    // Front and back differ in comparison and operations but share the reference value and both
    // masks.
    const std::pair<GLenum, const GpuStencilFace*> faces[] = {{GL_FRONT, &d.front}, {GL_BACK, &d.back}};
    for (const auto& [face, f] : faces) {
        glStencilFuncSeparate(face, GlComparison(f->func), static_cast<GLint>(m_stencilRef),
                              d.stencilReadMask);
        glStencilOpSeparate(face, GlStencilOp(f->fail), GlStencilOp(f->depthFail), GlStencilOp(f->pass));
    }
}

// Also sets the scissor test, which WithPlainWrites turns off and restores from m_rasterizer.
void GpuDeviceGl::ApplyRasterizer() {
    const GpuRasterizerDesc& r = m_rasterizer;
    glPolygonMode(GL_FRONT_AND_BACK, r.fill == GpuFill::Wireframe ? GL_LINE : GL_FILL);
    if (r.cull == GpuCull::None) {
        glDisable(GL_CULL_FACE);
    } else {
        glEnable(GL_CULL_FACE);
        glCullFace(r.cull == GpuCull::Front ? GL_FRONT : GL_BACK);
    }
    glFrontFace(r.frontCounterClockwise ? GL_CCW : GL_CW);
    if (r.depthBias != 0 || r.slopeScaledDepthBias != 0.0f) {
        glEnable(GL_POLYGON_OFFSET_FILL);
        // GL takes the slope factor first and the constant bias second, the reverse of their order
        // in the description.
        glPolygonOffset(r.slopeScaledDepthBias, static_cast<float>(r.depthBias));
    } else {
        glDisable(GL_POLYGON_OFFSET_FILL);
    }
    // The sense is inverted: GL clips by depth unless clamping is on, so switching depth clipping
    // off means enabling GL_DEPTH_CLAMP.
    r.depthClip ? glDisable(GL_DEPTH_CLAMP) : glEnable(GL_DEPTH_CLAMP);
    r.scissor ? glEnable(GL_SCISSOR_TEST) : glDisable(GL_SCISSOR_TEST);
    // A multisampled target rasterises at its samples whatever the flag
    // says (it only chooses how lines are smoothed), so multisampling stays
    // on; a single-sampled target is not changed by it.
    glEnable(GL_MULTISAMPLE);
    r.antialiasedLines ? glEnable(GL_LINE_SMOOTH) : glDisable(GL_LINE_SMOOTH);
}

void GpuDeviceGl::SetBlendState(GpuBlendState state, const float factor[4], uint32_t) {
    const GpuBlendDesc* desc = m_blends.Find(state.id);
    // A null or unknown handle gives the default description: no blending and all four channels
    // written.
    m_blend = desc != nullptr ? *desc : GpuBlendDesc{};
    for (int32_t i = 0; i < 4; ++i)
        m_blendFactor[i] = factor != nullptr ? factor[i] : 1.0f;
    ApplyBlend();
}

void GpuDeviceGl::SetDepthStencilState(GpuDepthStencilState state, uint32_t stencilRef) {
    const GpuDepthStencilDesc* desc = m_depthStencils.Find(state.id);
    m_depthStencil = desc != nullptr ? *desc : GpuDepthStencilDesc{};
    // The reference is not part of the state object, so one object can be set again with another
    // value.
    m_stencilRef = stencilRef;
    ApplyDepthStencil();
}

void GpuDeviceGl::SetRasterizerState(GpuRasterizerState state) {
    const GpuRasterizerDesc* desc = m_rasterizers.Find(state.id);
    m_rasterizer = desc != nullptr ? *desc : GpuRasterizerDesc{};
    ApplyRasterizer();
}

void GpuDeviceGl::SetSamplers(int32_t first, int32_t count, const GpuSamplerState* states) {
    if (states == nullptr || first < 0) return;
    // Slots past the last are dropped: first 14 with count 4 sets 14 and 15. A null or unknown
    // state binds sampler 0, which leaves filtering to the texture's own parameters.
    for (int32_t i = 0; i < count && first + i < kGpuTextureSlots; ++i) {
        const uint32_t* sampler = m_samplers.Find(states[i].id);
        glBindSampler(static_cast<GLuint>(first + i), sampler != nullptr ? *sampler : 0);
    }
}

void GpuDeviceGl::SetTexture(int32_t slot, GpuTexture texture) {
    if (slot < 0 || slot >= kGpuTextureSlots) return;
    glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(slot));
    const Texture* record = m_textures.Find(texture.id);
    if (record != nullptr) {
        glBindTexture(record->target, record->name);
    } else {
        // Which kind of texture the slot held is not recorded, so both targets are unbound.
        glBindTexture(GL_TEXTURE_2D, 0);
        glBindTexture(GL_TEXTURE_2D_MULTISAMPLE, 0);
    }
}

void GpuDeviceGl::SetConstantBuffer(GpuStage stage, int32_t slot, GpuBuffer buffer) {
    if (slot < 0 || slot >= kGpuConstantSlots) return;
    const Buffer* record = m_buffers.Find(buffer.id);
    // The pixel stage's slots follow the 14 of the vertex stage, so pixel slot 3 is binding 17.
    // CreateProgram gives the blocks the same numbers; the two formulas must change together.
    glBindBufferBase(GL_UNIFORM_BUFFER,
                     static_cast<GLuint>(static_cast<int32_t>(stage) * kGpuConstantSlots + slot),
                     record != nullptr ? record->name : 0);
}

void GpuDeviceGl::SetProgram(GpuProgram program) {
    const Program* record = m_programs.Find(program.id);
    glUseProgram(record != nullptr ? record->name : 0);
}

void GpuDeviceGl::SetInputLayout(GpuInputLayout layout) {
    // An unknown handle is stored as 0, the same as no layout. GL is not touched until the next
    // draw.
    const uint32_t id = m_layouts.Find(layout.id) != nullptr ? layout.id : 0;
    if (id != m_layout) m_vertexInputDirty = true;
    m_layout = id;
}

void GpuDeviceGl::SetVertexBuffer(GpuBuffer buffer, uint32_t stride, uint32_t offset) {
    const Buffer* record = m_buffers.Find(buffer.id);
    const uint32_t name = record != nullptr ? record->name : 0;
    // The work is put off to the draw because the attribute pointers depend on both buffer and
    // layout, and setting both then costs one update. Repeating the same binding costs nothing.
    if (name != m_vertexBuffer || stride != m_stride || offset != m_offset) m_vertexInputDirty = true;
    m_vertexBuffer = name;
    m_stride = stride;
    m_offset = offset;
}

// Points the attributes at the current buffer and layout, and enables exactly those the layout
// names. Draw and DrawIndexed call it when the input is dirty.
void GpuDeviceGl::ApplyVertexInput() {
    m_vertexInputDirty = false;
    uint32_t enabled = 0;
    const Layout* layout = m_layouts.Find(m_layout);
    // glVertexAttribPointer records the buffer bound here at the time of the call, so the binding
    // must come first.
    glBindBuffer(GL_ARRAY_BUFFER, m_vertexBuffer);
    // Without a layout or a buffer `enabled` stays 0, and the attributes of earlier draws are all
    // switched off below.
    if (layout != nullptr && m_vertexBuffer != 0) {
        for (const Layout::Attribute& a : layout->attributes) {
            const auto location = static_cast<GLuint>(a.location);
            // GL takes a byte offset into the bound buffer in the form of a pointer.
            const auto* pointer = reinterpret_cast<const void*>(static_cast<uintptr_t>(m_offset + a.offset));
            if (a.integer)
                glVertexAttribIPointer(location, a.size, a.type, static_cast<GLsizei>(m_stride), pointer);
            else
                glVertexAttribPointer(location, a.size, a.type, a.normalized ? GL_TRUE : GL_FALSE,
                                      static_cast<GLsizei>(m_stride), pointer);
            enabled |= 1u << a.location;
        }
    }
    // Only locations whose state differs are touched. With 0 and 1 enabled before and 0 and 2 now,
    // the mask has bits 1 and 2 set: 1 is disabled and 2 enabled.
    const uint32_t changed = enabled ^ m_enabledAttributes;
    for (uint32_t location = 0; changed >> location != 0; ++location) {
        if ((changed & (1u << location)) == 0) continue;
        (enabled & (1u << location)) != 0 ? glEnableVertexAttribArray(location)
                                          : glDisableVertexAttribArray(location);
    }
    m_enabledAttributes = enabled;
}

// Returns the cached framebuffer with these attachments or builds one. The key is the device
// layer's texture ids, 0 for an empty place. Returns 0 when an id is unknown, and caches nothing
// then.
uint32_t GpuDeviceGl::FramebufferFor(const uint32_t colour[kGpuMaxRenderTargets], uint32_t depth) {
    for (const Framebuffer& f : m_framebuffers)
        if (f.depth == depth && std::equal(colour, colour + kGpuMaxRenderTargets, f.colour)) return f.name;
    Framebuffer made;
    std::copy(colour, colour + kGpuMaxRenderTargets, made.colour);
    made.depth = depth;
    glGenFramebuffers(1, &made.name);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, made.name);
    GLenum buffers[kGpuMaxRenderTargets] = {GL_NONE, GL_NONE, GL_NONE, GL_NONE};
    // Ends up one past the last colour target in use. Targets 0 and 2 give 3, with GL_NONE between
    // them, so shader outputs keep their slot numbers.
    int32_t last = 0;
    bool known = true;
    for (int32_t i = 0; i < kGpuMaxRenderTargets; ++i) {
        if (colour[i] == 0) continue;
        const Texture* t = m_textures.Find(colour[i]);
        if (t == nullptr) {
            known = false;
            continue;
        }
        glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + static_cast<GLenum>(i), t->target,
                               t->name, 0);
        buffers[i] = GL_COLOR_ATTACHMENT0 + static_cast<GLenum>(i);
        last = i + 1;
    }
    if (depth != 0) {
        const Texture* t = m_textures.Find(depth);
        if (t != nullptr)
            glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, t->target, t->name, 0);
        else
            known = false;
    }
    if (last == 0) {
        // With depth alone there is no colour output, and GL would otherwise expect the first
        // colour attachment.
        glDrawBuffer(GL_NONE);
    } else {
        glDrawBuffers(last, buffers);
    }
    // Building changed the draw binding, so the caller's target is put back. A lookup can thus
    // happen in the middle of rendering.
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_drawFramebuffer);
    if (!known) {
        glDeleteFramebuffers(1, &made.name);
        return 0;
    }
    m_framebuffers.push_back(made);
    return made.name;
}

// A framebuffer holding this texture alone, for clears, copies and read-back. Depth textures go to
// the depth-stencil place and the others to colour 0.
uint32_t GpuDeviceGl::FramebufferForTexture(uint32_t id) {
    const Texture* t = m_textures.Find(id);
    if (t == nullptr) return 0;
    uint32_t colour[kGpuMaxRenderTargets] = {};
    if (t->desc.format == GpuFormat::D24UnormS8) return FramebufferFor(colour, id);
    colour[0] = id;
    return FramebufferFor(colour, 0);
}

// Called by ReleaseTexture. `textureId` must not be 0, since empty places hold 0 and nearly every
// framebuffer would match.
void GpuDeviceGl::ForgetFramebuffersOf(uint32_t textureId) {
    auto uses = [textureId](const Framebuffer& f) {
        return f.depth == textureId || std::find(f.colour, f.colour + kGpuMaxRenderTargets, textureId) !=
                                           f.colour + kGpuMaxRenderTargets;
    };
    for (const Framebuffer& f : m_framebuffers) {
        if (!uses(f)) continue;
        if (f.name == m_drawFramebuffer) {
            // Deleting the bound framebuffer makes GL fall back to the window's, and the member
            // must say the same. WithPlainWrites would otherwise bind a deleted name again.
            m_drawFramebuffer = 0;
            glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
        }
        glDeleteFramebuffers(1, &f.name);
    }
    // The entries are erased after the loop, as removing them inside it would upset the iteration.
    std::erase_if(m_framebuffers, uses);
}

void GpuDeviceGl::SetRenderTargets(const GpuTexture* colour, int32_t count, GpuTexture depth) {
    uint32_t ids[kGpuMaxRenderTargets] = {};
    // Targets beyond the fourth are ignored, and a null array means no colour targets.
    for (int32_t i = 0; colour != nullptr && i < std::min(count, kGpuMaxRenderTargets); ++i)
        ids[i] = colour[i].id;
    // With nothing to attach no framebuffer is built, and the window's own, name 0, is bound.
    const bool none =
        std::all_of(ids, ids + kGpuMaxRenderTargets, [](uint32_t id) { return id == 0; }) && !depth;
    m_drawFramebuffer = none ? 0 : FramebufferFor(ids, depth.id);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_drawFramebuffer);
}

void GpuDeviceGl::SetViewport(float x, float y, float w, float h, float minDepth, float maxDepth) {
    // Fractions are dropped, and negative sizes become 0 because GL rejects them. The y value
    // needs no flip: row 0 is the top row in this context.
    glViewport(static_cast<GLint>(x), static_cast<GLint>(y), static_cast<GLsizei>(std::max(w, 0.0f)),
               static_cast<GLsizei>(std::max(h, 0.0f)));
    glDepthRange(minDepth, maxDepth);
}

void GpuDeviceGl::SetScissor(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    // No pixel lies before 0, so the near edges start there at the earliest;
    // the spans then fit in an int32 whatever the far edges are.
    const int32_t x = std::max(left, 0);
    const int32_t y = std::max(top, 0);
    // Far edges before the near ones give an empty rectangle, not a negative size, which GL would
    // reject.
    glScissor(x, y, std::max(right - x, 0), std::max(bottom - y, 0));
}

// Runs `work` with the scissor off and every colour, depth and stencil bit writable, then restores
// the state from the member copies. `work` may bind any draw framebuffer, since the caller's is
// bound again here.
template <typename F>
void GpuDeviceGl::WithPlainWrites(F&& work) {
    // GL's clears obey the scissor test and the write masks, while the device layer's clears cover
    // the whole target whatever state is set.
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDepthMask(GL_TRUE);
    glStencilMask(0xFF);
    work();
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_drawFramebuffer);
    if (m_rasterizer.scissor) glEnable(GL_SCISSOR_TEST);
    const uint8_t mask = m_blend.writeMask;
    glColorMask((mask & 1) != 0, (mask & 2) != 0, (mask & 4) != 0, (mask & 8) != 0);
    glDepthMask(m_depthStencil.depthWrite ? GL_TRUE : GL_FALSE);
    glStencilMask(m_depthStencil.stencilWriteMask);
}

void GpuDeviceGl::ClearRenderTarget(GpuTexture target, const float rgba[4]) {
    // The target is attached to a framebuffer of its own, so it need not be among the bound render
    // targets. An unknown handle gives 0 and the clear is dropped.
    const uint32_t framebuffer = FramebufferForTexture(target.id);
    if (framebuffer == 0 || rgba == nullptr) return;
    WithPlainWrites([&] {
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer);
        glClearBufferfv(GL_COLOR, 0, rgba);
    });
}

void GpuDeviceGl::ClearDepthStencil(GpuTexture target, uint32_t flags, float depth, uint8_t stencil) {
    const uint32_t framebuffer = FramebufferForTexture(target.id);
    if (framebuffer == 0 || (flags & (kGpuClearDepth | kGpuClearStencil)) == 0) return;
    WithPlainWrites([&] {
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer);
        const GLint s = stencil;
        // Clearing both in one call lets the driver write the shared depth-stencil texels
        // together. Clearing one alone keeps the other's values.
        if ((flags & kGpuClearDepth) != 0 && (flags & kGpuClearStencil) != 0)
            glClearBufferfi(GL_DEPTH_STENCIL, 0, depth, s);
        else if ((flags & kGpuClearDepth) != 0)
            glClearBufferfv(GL_DEPTH, 0, &depth);
        else
            glClearBufferiv(GL_STENCIL, 0, &s);
    });
}

void GpuDeviceGl::Draw(GpuTopology topology, uint32_t count, uint32_t first) {
    if (count == 0) return;
    // Buffer and layout changes reach GL at this point, so SetVertexBuffer and SetInputLayout may
    // come in either order before a draw.
    if (m_vertexInputDirty) ApplyVertexInput();
    glDrawArrays(GlTopology(topology), static_cast<GLint>(first), static_cast<GLsizei>(count));
}

void GpuDeviceGl::SetIndexBuffer(GpuBuffer buffer) {
    const Buffer* record = m_buffers.Find(buffer.id);
    const uint32_t name = record != nullptr ? record->name : 0;
    // The cached name can be trusted because ReleaseBuffer clears it when the bound buffer is
    // deleted.
    if (name == m_indexBuffer) return;
    // The binding is the vertex array's, which stays bound.
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, name);
    m_indexBuffer = name;
}

void GpuDeviceGl::DrawIndexed(GpuTopology topology, uint32_t count, uint32_t first) {
    // Without an index buffer GL would take the offset below for a real memory address.
    if (count == 0 || m_indexBuffer == 0) return;
    if (m_vertexInputDirty) ApplyVertexInput();
    // GL wants the start in bytes, and each index has four: first = 6 gives 24. The product is
    // formed at pointer width, so on 64-bit builds a large `first` does not wrap.
    const auto* offset = reinterpret_cast<const void*>(static_cast<uintptr_t>(first) * sizeof(uint32_t));
    glDrawElements(GlTopology(topology), static_cast<GLsizei>(count), GL_UNSIGNED_INT, offset);
}

void GpuDeviceGl::Flush() {
    glFlush();
}
