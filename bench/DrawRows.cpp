/*
 * Times the same textured sprites drawn by a scene, by a single-buffer GL loop and by a child
 * process, and reports the timings as benchmark rows. Register adds the rows; the first row of a
 * size to run makes Take draw and time the three sides, and the size's other rows replay that
 * cached result. The scene and the plain loop share a thread but not a GL context, so
 * CurrentContext brackets the loop's GL work. The peer's last picture is compared with the scene's
 * by checksum, which needs both to have drawn equally many frames.
 */
#include "DrawRows.h"

#include "ScriptPeers.h"

#include <SDL.h>
#include <epoxy/gl.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>

#include "Graphics/GraphicsBatch.h"
#include "Graphics/GraphicsMatrix.h"
#include "Graphics/GraphicsRenderState.h"
#include "Graphics/GraphicsStateCache.h"
#include "Graphics/GraphicsTexture.h"
#include "Graphics/Surfaces.h"
#include "Platform/Graphics/GpuDeviceGl.h"
#include "Platform/Window/PlatformWindow.h"

namespace draw_rows {

namespace {

// The batcher's matrices go straight to the device's state.
class BenchTransformLink final : public ITransformDeviceLink {
public:
    bool DeviceExists() override { return true; }
    // The leading :: matters: without it the method would call itself without end.
    void FlushBatch() override { ::FlushBatch(); }
    void MatricesChanged(const Matrix* slots) override { SetDeviceStateMatrices(slots[0].m); }
};
// Static because the transform code is handed its address and keeps using it until
// CloseOffscreenDrawing passes null.
BenchTransformLink s_transformLink;

} // namespace

// A failure undoes nothing here: the window, and perhaps an installed device, stay behind.
// CloseOffscreenDrawing accepts both a null device and one that was made.
bool OpenOffscreenDrawing(std::unique_ptr<GpuDeviceGl>& device, std::string* error) {
    // SDL picks its video driver when the video subsystem starts, so this has to come before the
    // window. The 1 replaces a value already in the environment.
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    PlatformWindowDesc desc;
    desc.width = kWidth;
    desc.height = kHeight;
    if (!PlatformWindow_Create(desc)) {
        *error = "no offscreen window";
        return false;
    }
    device = GpuDeviceGl::Create(PlatformWindow_Handle(), error);
    if (device == nullptr) return false;
    SetGpuDevice(device.get());
    RenderState_ResetState();
    StateCache_ResetState();
    Batch_ResetState();
    if (!CreateBuiltinPrograms(error)) return false;
    g_RenderStateManager.ApplyAll();
    SetTransformDeviceLink(&s_transformLink);
    SetViewArea(0, 0, kWidth, kHeight, 0);
    return true;
}

void CloseOffscreenDrawing(std::unique_ptr<GpuDeviceGl>& device) {
    if (device != nullptr) {
        // The batcher's and the cache's objects belong to the device, so they are released while
        // it is still installed and alive. The device was made on the window's handle and
        // therefore goes before the window.
        ReleaseBatcherDeviceObjects();
        ReleaseDeviceStateCache();
        SetGpuDevice(nullptr);
        SetTransformDeviceLink(nullptr);
        device.reset();
    }
    PlatformWindow_Shutdown();
}

bool BindDrawTarget(GpuDeviceGl& device, GpuTexture* target, std::string* error) {
    GpuTextureDesc desc;
    desc.width = kWidth;
    desc.height = kHeight;
    // Bound both ways, so the picture can be drawn into and also sampled as a texture.
    desc.bind = kGpuBindRenderTarget | kGpuBindShaderResource;
    if (GpuFailed(device.CreateTexture(desc, nullptr, 0, target))) {
        *error = "target refused";
        return false;
    }
    device.SetRenderTargets(target, 1, GpuTexture{});
    device.SetViewport(0, 0, kWidth, kHeight, 0, 1);
    device.SetScissor(0, 0, kWidth, kHeight);
    return true;
}

double Mean(const std::vector<double>& samples) {
    double total = 0;
    for (const double s : samples)
        total += s;
    return samples.empty() ? 0.0 : total / static_cast<double>(samples.size());
}

// Counts only the time this thread runs, so time spent blocked while waiting for the GPU does not
// add to it, unlike the wall clock.
double ThreadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The position factor makes swapped pixels change the sum. Alpha is left out. The largest weight
// is 255 x 11 = 2805, so a 640 x 480 picture stays below 2805 x 1021 x 307200, about 8.8e11. A
// double holds whole numbers of that size exactly, which is why callers may compare sums with ==.
double Checksum(std::span<const uint32_t> pixels) {
    double sum = 0;
    for (size_t i = 0; i < pixels.size(); ++i) {
        const uint32_t p = pixels[i];
        const uint32_t weight = (p & 0xFF) + 3 * ((p >> 8) & 0xFF) + 7 * ((p >> 16) & 0xFF);
        sum += static_cast<double>(weight) * static_cast<double>(i % 1021 + 1);
    }
    return sum;
}

// x and y must stay below 32: 31 x 8 = 248 still fits its byte, while 32 would carry into the next
// channel. Texel(1, 2) has r = 8, g = 16, b = 128 and full alpha.
uint32_t Texel(uint32_t x, uint32_t y) {
    return (x * 8) | (y * 8) << 8 | 128u << 16 | 0xFF000000u;
}

// On failure the parts already made stay in the fields, and the caller still has to call Close.
bool PlainContext::Open(int width, int height, std::string* error) {
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        *error = SDL_GetError();
        return false;
    }
    // Noted at once, so that Close balances this SDL_InitSubSystem even when the window or the
    // context fails.
    video = true;
    // SDL applies these attributes to windows and contexts made afterwards, so they precede both
    // creations. They are global and stay set after this call.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_Window* const current = SDL_GL_GetCurrentWindow();
    SDL_GLContext const currentContext = SDL_GL_GetCurrentContext();
    window = SDL_CreateWindow("plain", 0, 0, width, height, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (window != nullptr) context = SDL_GL_CreateContext(window);
    // SDL_GL_CreateContext makes the new context current; without this the caller's next GL calls
    // would land in the plain context.
    if (currentContext != nullptr) SDL_GL_MakeCurrent(current, currentContext);
    // context is also still null when the window failed, so one check covers both failures.
    if (context == nullptr) {
        *error = std::string("no GL context for the plain loop: ") + SDL_GetError();
        return false;
    }
    return true;
}

// Releases in reverse order of making and clears the fields, so a second call does nothing.
void PlainContext::Close() {
    if (context != nullptr) {
        // The context may still be current here, since CurrentContext restores nothing when no
        // context was current before it.
        if (SDL_GL_GetCurrentContext() == context) SDL_GL_MakeCurrent(nullptr, nullptr);
        SDL_GL_DeleteContext(context);
    }
    if (window != nullptr) SDL_DestroyWindow(window);
    if (video) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    context = nullptr;
    window = nullptr;
    video = false;
}

// The initialisers read the current window and context before the body switches; the destructor
// relies on that order. The scopes may nest.
CurrentContext::CurrentContext(const PlainContext& plain)
    : m_window(SDL_GL_GetCurrentWindow()), m_context(SDL_GL_GetCurrentContext()) {
    SDL_GL_MakeCurrent(plain.window, plain.context);
}

CurrentContext::~CurrentContext() {
    if (m_context != nullptr) SDL_GL_MakeCurrent(m_window, m_context);
}

namespace {

// Returns 0 on failure, a value GL never gives to a created shader, so callers can test the name
// itself.
GLuint CompileShader(GLenum kind, const char* text, std::string* error) {
    const GLuint shader = glCreateShader(kind);
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok == 0) {
        char log[512] = {};
        glGetShaderInfoLog(shader, sizeof log, nullptr, log);
        *error = std::string("the plain loop's shader: ") + log;
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

} // namespace

unsigned int LinkProgram(const char* vertexText, const char* fragmentText, std::string* error) {
    const GLuint vertex = CompileShader(GL_VERTEX_SHADER, vertexText, error);
    // A failed vertex shader skips the fragment shader, so *error keeps the first compile log.
    const GLuint fragment = vertex != 0 ? CompileShader(GL_FRAGMENT_SHADER, fragmentText, error) : 0;
    if (fragment == 0) {
        if (vertex != 0) glDeleteShader(vertex);
        return 0;
    }
    const GLuint program = glCreateProgram();
    glAttachShader(program, vertex);
    glAttachShader(program, fragment);
    glLinkProgram(program);
    // Attached shaders are only marked for deletion here; GL frees them once the program is
    // deleted, so both outcomes of the link are covered.
    glDeleteShader(vertex);
    glDeleteShader(fragment);
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (ok == 0) {
        *error = "the plain loop's program did not link";
        glDeleteProgram(program);
        return 0;
    }
    return program;
}

// The names stay with the caller on failure too. On success the framebuffer remains bound, and the
// plain loop's drawing and reading depend on that binding.
bool MakePlainTarget(unsigned int* texture, unsigned int* framebuffer, std::string* error) {
    glGenTextures(1, texture);
    glBindTexture(GL_TEXTURE_2D, *texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kWidth, kHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glGenFramebuffers(1, framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, *framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, *texture, 0);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE) return true;
    *error = "the plain loop's target is incomplete";
    return false;
}

namespace {

using bench_peers::PeerProcess;

// Maps pixels to clip space: x = 0 gives -1, 320 gives 0 and 640 gives 1; y does the same over
// 480. The divisors are half of kWidth and kHeight and must change with them.
const char kVertexShader[] = R"(#version 330 core
layout(location = 0) in vec2 in_TextureCoord;
layout(location = 1) in vec4 in_Colour;
layout(location = 2) in vec3 in_Position;
out vec2 v_texcoord;
out vec4 v_colour;
void main() {
    gl_Position = vec4(in_Position.x / 320.0 - 1.0, in_Position.y / 240.0 - 1.0, 0.0, 1.0);
    v_texcoord = in_TextureCoord;
    v_colour = in_Colour;
}
)";

const char kFragmentShader[] = R"(#version 330 core
in vec2 v_texcoord;
in vec4 v_colour;
uniform sampler2D u_texture;
out vec4 colour;
void main() {
    colour = texture(u_texture, v_texcoord) * v_colour;
}
)";

// The plain GL loop: its own hidden window and GL 3.3 context, the sprite
// texture, a 640 x 480 target, and every quad of the frame in one static
// vertex buffer (the batcher's 24-byte vertex: u, v, colour, x, y, z) with
// its index buffer, drawn in one call with blending off (what our batch does
// for an opaque sprite) and the texture sampled as our device samples it
// (the filter the scene asks for, mipmap filter linear, one level). The projection puts y = 0 in the target's
// first row, so the rows read back are top first, as ours.
class PlainGl {
public:
    ~PlainGl() { Stop(); }

    // Sets all pipeline state once. It persists in this private context, so Frame only has to
    // clear, draw and read. After a failure the destructor frees what was made.
    bool Start(const std::vector<Corner>& corners, bool linear, std::string* error) {
        if (!m_plain.Open(kWidth, kHeight, error)) return false;
        CurrentContext current(m_plain);
        m_program = LinkProgram(kVertexShader, kFragmentShader, error);
        if (m_program == 0) return false;
        glGenTextures(1, &m_sprite);
        glBindTexture(GL_TEXTURE_2D, m_sprite);
        std::vector<uint32_t> texels(kSprite * kSprite);
        for (uint32_t y = 0; y < kSprite; ++y)
            for (uint32_t x = 0; x < kSprite; ++x)
                texels[y * kSprite + x] = Texel(x, y);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kSprite, kSprite, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     texels.data());
        // Only level 0 is uploaded. Under a mipmapped minifying filter the default maximum level
        // would leave the texture incomplete, and it would not sample as the sprite.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER,
                        linear ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, linear ? GL_LINEAR : GL_NEAREST);
        if (!MakePlainTarget(&m_target, &m_framebuffer, error)) return false;
        glGenVertexArrays(1, &m_vertexArray);
        // Bound before Fill because the index buffer binding is recorded in the vertex array.
        glBindVertexArray(m_vertexArray);
        glGenBuffers(1, &m_vertices);
        glGenBuffers(1, &m_indices);
        Fill(corners);
        // Each attribute pointer captures the buffer bound at this moment. Rebuild refills the
        // same buffer names, so the pointers remain valid afterwards.
        glBindBuffer(GL_ARRAY_BUFFER, m_vertices);
        constexpr GLsizei kStride = 24;
        glEnableVertexAttribArray(0);
        glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, kStride, reinterpret_cast<void*>(0));
        glEnableVertexAttribArray(1);
        // Offsets follow Fill's Vertex: two floats end at 8, the colour at 12, three floats at 24.
        // Normalising turns the byte 255 into 1.0, so white corners leave the texel unchanged.
        glVertexAttribPointer(1, 4, GL_UNSIGNED_BYTE, GL_TRUE, kStride, reinterpret_cast<void*>(8));
        glEnableVertexAttribArray(2);
        glVertexAttribPointer(2, 3, GL_FLOAT, GL_FALSE, kStride, reinterpret_cast<void*>(12));
        glUseProgram(m_program);
        glUniform1i(glGetUniformLocation(m_program, "u_texture"), 0);
        glActiveTexture(GL_TEXTURE0);
        // MakePlainTarget left the target texture bound to this unit; without binding the sprite
        // again the loop would sample the picture it is drawing.
        glBindTexture(GL_TEXTURE_2D, m_sprite);
        glViewport(0, 0, kWidth, kHeight);
        glDisable(GL_BLEND);
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_CULL_FACE);
        // glGetError reports an error recorded by the calls above. The comma expression stores the
        // message and yields false.
        return glGetError() == GL_NO_ERROR || (*error = "the plain loop's GL set-up failed", false);
    }

    // The buffers of these quads (built once, outside any timing).
    void Rebuild(const std::vector<Corner>& corners) {
        CurrentContext current(m_plain);
        Fill(corners);
    }

    // `frames` frames; their wall and main-thread CPU seconds.
    void Sample(int frames, double* wall, double* cpu) {
        // The switch happens before the clocks start, and the switch back after they are read, so
        // neither is timed.
        CurrentContext current(m_plain);
        const double start = bench_peers::PerformanceSeconds();
        const double startCpu = ThreadCpuSeconds();
        for (int f = 0; f < frames; ++f)
            Frame();
        *cpu = ThreadCpuSeconds() - startCpu;
        *wall = bench_peers::PerformanceSeconds() - start;
    }

    double Picture() {
        CurrentContext current(m_plain);
        std::vector<uint32_t> pixels(kWidth * kHeight);
        glReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        return Checksum(pixels);
    }

private:
    void Frame() {
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glDrawElements(GL_TRIANGLES, m_indexCount, GL_UNSIGNED_INT, nullptr);
        uint32_t pixel = 0;
        // The pixel's value is dropped. Reading into client memory cannot return before the draw
        // has finished, so each frame's GPU work falls inside the sample.
        glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &pixel);
    }

    // Needs the plain context current. It replaces the whole contents of both buffers, so the
    // number of corners may differ between calls.
    void Fill(const std::vector<Corner>& corners) {
        struct Vertex {
            float u, v;
            uint32_t colour;
            float x, y, z;
        };
        std::vector<Vertex> vertices;
        std::vector<uint32_t> indices;
        vertices.reserve(corners.size() * 4);
        indices.reserve(corners.size() * 6);
        const float size = kSprite;
        for (const Corner& c : corners) {
            const auto first = static_cast<uint32_t>(vertices.size());
            vertices.push_back({0, 0, 0xFFFFFFFFu, c.x, c.y, 0});
            vertices.push_back({1, 0, 0xFFFFFFFFu, c.x + size, c.y, 0});
            vertices.push_back({1, 1, 0xFFFFFFFFu, c.x + size, c.y + size, 0});
            vertices.push_back({0, 1, 0xFFFFFFFFu, c.x, c.y + size, 0});
            // Two triangles share the diagonal from corner 0 to corner 2. The second sprite has
            // first = 4 and gives 4, 5, 6, 6, 7, 4. The indices are 32 bits wide because 16 bits
            // would run out after 16384 sprites.
            for (const uint32_t corner : {0u, 1u, 2u, 2u, 3u, 0u})
                indices.push_back(first + corner);
        }
        glBindVertexArray(m_vertexArray);
        glBindBuffer(GL_ARRAY_BUFFER, m_vertices);
        glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices.size() * sizeof(Vertex)),
                     vertices.data(), GL_STATIC_DRAW);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_indices);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(indices.size() * 4), indices.data(),
                     GL_STATIC_DRAW);
        m_indexCount = static_cast<GLsizei>(indices.size());
    }

    // Also serves a Start that failed part way: names still 0 are ignored by the glDelete calls.
    // The inner scope ends before Close, so the earlier context is current again when this one is
    // deleted.
    void Stop() {
        if (m_plain.context != nullptr) {
            CurrentContext current(m_plain);
            glDeleteBuffers(1, &m_vertices);
            glDeleteBuffers(1, &m_indices);
            glDeleteVertexArrays(1, &m_vertexArray);
            glDeleteFramebuffers(1, &m_framebuffer);
            glDeleteTextures(1, &m_target);
            glDeleteTextures(1, &m_sprite);
            if (m_program != 0) glDeleteProgram(m_program);
        }
        m_plain.Close();
    }

    PlainContext m_plain;
    GLuint m_program = 0, m_sprite = 0, m_target = 0, m_framebuffer = 0;
    GLuint m_vertexArray = 0, m_vertices = 0, m_indices = 0;
    GLsizei m_indexCount = 0;
};

// The samples of one family and size, taken once.
struct Taken {
    std::string error; // our side did not run
    // Seconds per sample of family.frames frames, not per frame. The plain vectors stay empty when
    // that loop could not start.
    std::vector<double> ourWall, ourCpu, plainWall, plainCpu;
    std::string plainError; // the plain loop did not run or drew another picture
    std::string peerError;  // the peer did not run or ended elsewhere
};

// One process per folder, started on first use and kept in the static map. Different sizes share
// it, and the rows read their samples from it later.
PeerProcess& Love(const std::string& dir) {
    static std::map<std::string, std::unique_ptr<PeerProcess>> peers;
    auto& peer = peers[dir];
    if (peer == nullptr)
        peer = std::make_unique<PeerProcess>(
            std::vector<std::string>{"xvfb-run", "-a", "-s", "-screen 0 640x480x24", "love", dir});
    return *peer;
}

// format must hold exactly one int conversion; text beyond 63 characters is cut off.
std::string Text(const char* format, int n) {
    char text[64];
    std::snprintf(text, sizeof text, format, n);
    return text;
}

// The peer's answer to a command that reports a number; -1 when none.
double PeerNumber(PeerProcess& peer, const char* command) {
    double number = -1;
    if (peer.Step(command)) std::sscanf(peer.Result().c_str(), "n %lf", &number);
    return number;
}

// The caller appends which side the second number belongs to, as in "pictures differ: ours 120,
// 118 (peer)".
std::string Differ(const char* what, double ours, double theirs) {
    char message[160];
    std::snprintf(message, sizeof message, "%s differ: ours %.0f, %.0f", what, ours, theirs);
    return message;
}

// which must be an index into family.sizes. The returned reference stays valid because std::map
// does not move its entries when others are added.
const Taken& Take(const Family& family, size_t which) {
    static std::map<std::string, Taken> taken;
    const int sprites = family.sizes[which];
    const std::string key = family.name + "/" + std::to_string(sprites);
    auto found = taken.find(key);
    if (found != taken.end()) return found->second;
    // The entry exists before the work starts, so a failed start is cached as well and the size's
    // other rows report it without trying again.
    Taken& t = taken[key];

    std::unique_ptr<Scene> scene = family.makeScene();
    if (!scene->Start(sprites, &t.error)) return t;
    PeerProcess& peer = Love(family.loveDir);
    peer.Step(Text("make %d", sprites).c_str());
    // One untimed frame on each side keeps first-use costs out of the samples. It also counts
    // towards the frame total: with 10 samples of 10 frames, the peer and our scene both end after
    // 101.
    peer.Step("warm 1");
    scene->Frame();
    // Declared after scene and so destroyed first, while the scene's context can still be made
    // current again.
    PlainGl plain;
    // These quads are timed for the whole run, even if the scene moves its sprites; only the
    // picture check below uses newer ones.
    bool plainRuns = plain.Start(scene->Corners(), family.linearFilter, &t.plainError);
    double unused = 0;
    if (plainRuns) plain.Sample(1, &unused, &unused);
    const std::string run = Text("run %d", family.frames);
    for (int s = 0; s < family.samples; ++s) {
        // The sides take turns within each sample, so a change in machine load during the run
        // touches them all.
        peer.Step(run.c_str());
        if (plainRuns) {
            double wall = 0;
            double cpu = 0;
            plain.Sample(family.frames, &wall, &cpu);
            t.plainWall.push_back(wall);
            t.plainCpu.push_back(cpu);
        }
        const double start = bench_peers::PerformanceSeconds();
        const double startCpu = ThreadCpuSeconds();
        for (int f = 0; f < family.frames; ++f)
            scene->Frame();
        t.ourCpu.push_back(ThreadCpuSeconds() - startCpu);
        t.ourWall.push_back(bench_peers::PerformanceSeconds() - start);
    }
    const double picture = scene->Picture();
    const double positions = scene->Positions();
    if (plainRuns) {
        // Draws one untimed frame of the scene's present corners, so that a difference in the
        // pictures comes from the drawing and not from moved sprites.
        plain.Rebuild(scene->Corners());
        plain.Sample(1, &unused, &unused);
        const double plainPicture = plain.Picture();
        if (plainPicture != picture)
            t.plainError = Differ("pictures", picture, plainPicture) + " (plain loop)";
    }
    // Checked first, because a peer that never ran would otherwise answer -1 and be reported as
    // drawing a different picture.
    if (peer.Samples(Text("t%d", sprites)).empty()) {
        t.peerError = "love did not run (install the love and xvfb packages)";
    } else {
        const double peerPicture = PeerNumber(peer, "picture");
        const double peerPositions = PeerNumber(peer, "check");
        if (peerPicture != picture)
            t.peerError = Differ("pictures", picture, peerPicture) + " (peer)";
        else if (positions >= 0 && peerPositions != positions)
            t.peerError = Differ("positions", positions, peerPositions) + " (peer)";
    }
    return t;
}

// One row: the samples `pick` chooses, replayed, or the row skipped with
// the first error that applies.
template <typename Pick>
void Row(benchmark::State& state, const Family& family, size_t which, Pick pick) {
    const Taken& t = Take(family, which);
    // A copy, so the error a row adds for its own side does not reach the cached entry and spoil
    // the other rows.
    std::string error = t.error;
    const std::vector<double>& samples = pick(t, &error);
    if (!error.empty()) {
        state.SkipWithError(error.c_str());
        return;
    }
    bench_peers::ReplaySamples(state, samples, "no samples");
}

} // namespace

void Register(const Family& family) {
    using bench_peers::RegisterManual;
    // The callbacks run after this function has returned, so they hold copies of family, the index
    // and the helper lambdas. Only the lambdas used within one call capture by reference.
    for (size_t i = 0; i < family.sizes.size(); ++i) {
        const int sprites = family.sizes[i];
        const std::string size = "/" + std::to_string(sprites);
        const double perSprite = 1.0 / (static_cast<double>(family.frames) * sprites);
        const auto wallRow = [family, i, sprites](benchmark::State& state, auto pick, const char* label) {
            Row(state, family, i, [&](const Taken& t, std::string* error) -> const std::vector<double>& {
                const std::vector<double>& samples = pick(t, error);
                if (error->empty())
                    bench_peers::SetSpritesAt60Fps(state, sprites, Mean(samples) / family.frames);
                return samples;
            });
            if (label != nullptr) state.SetLabel(label);
        };
        RegisterManual(family.name + "/" + family.own + size, [wallRow](benchmark::State& state) {
            wallRow(
                state, [](const Taken& t, std::string*) -> const std::vector<double>& { return t.ourWall; },
                nullptr);
        })->Iterations(family.samples);
        RegisterManual(family.name + "/Love11" + size, [wallRow, family, sprites](benchmark::State& state) {
            wallRow(
                state,
                [&](const Taken& t, std::string* error) -> const std::vector<double>& {
                    // An error of our own side wins, because without our run there was nothing to
                    // compare the peer with.
                    if (error->empty()) *error = t.peerError;
                    return Love(family.loveDir).Samples(Text("t%d", sprites));
                },
                "no goal: both sides wait for the rasteriser");
        })->Iterations(family.samples);
        RegisterManual(family.name + "/PlainGL" + size, [wallRow](benchmark::State& state) {
            wallRow(
                state,
                [](const Taken& t, std::string* error) -> const std::vector<double>& {
                    if (error->empty()) *error = t.plainError;
                    return t.plainWall;
                },
                "goal >= 0.90x (ours against the device's limit)");
        })->Iterations(family.samples);
        const auto cpuRow = [family, i, perSprite](benchmark::State& state, auto pick) {
            Row(state, family, i, [&](const Taken& t, std::string* error) -> const std::vector<double>& {
                const std::vector<double>& samples = pick(t, error);
                // With 10 frames of 1000 sprites, a mean of 0.002 s gives 0.002 / 10000 x 1e9 =
                // 200 ns. With no samples Mean returns 0, so the counter is 0 as well.
                state.counters["cpu_ns_per_sprite"] = Mean(samples) * perSprite * 1e9;
                return samples;
            });
        };
        RegisterManual(family.name + "Cpu/" + family.own + size, [cpuRow](benchmark::State& state) {
            cpuRow(state,
                   [](const Taken& t, std::string*) -> const std::vector<double>& { return t.ourCpu; });
        })->Iterations(family.samples);
        RegisterManual(family.name + "Cpu/Love11" + size, [cpuRow, family, sprites](benchmark::State& state) {
            cpuRow(state, [&](const Taken& t, std::string* error) -> const std::vector<double>& {
                if (error->empty()) *error = t.peerError;
                // The peer files its CPU samples under "c" and the sprite count, and its wall
                // samples under "t", so both kinds come from the same runs.
                return Love(family.loveDir).Samples(Text("c%d", sprites));
            });
            state.SetLabel("goal >= 3.00x (ours within 1/3 of the peer's main-thread CPU per sprite)");
        })->Iterations(family.samples);
        RegisterManual(family.name + "Cpu/PlainGL" + size, [cpuRow](benchmark::State& state) {
            cpuRow(state, [](const Taken& t, std::string* error) -> const std::vector<double>& {
                if (error->empty()) *error = t.plainError;
                return t.plainCpu;
            });
            state.SetLabel("no goal: the driver's own work on the main thread");
        })->Iterations(family.samples);
    }
}

} // namespace draw_rows
