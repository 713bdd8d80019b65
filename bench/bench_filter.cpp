// A full-screen filter on a 1280 x 720 application surface: each frame one
// or three filtered layers run the filter pass of a filter host (the whole
// target drawn through the invert shader into a pool surface, then copied
// back), against the same passes drawn with plain GL calls on a context of
// their own (the same two full-screen draws per layer into textures of the
// same size, nothing else): no side can draw those passes for less, so the
// plain loop's rate is the device's limit. Each frame ends by reading one
// pixel back so that the GPU has finished it. One sample of each side is
// taken in turn, timed by the same clock; both must end with the same
// picture. Row "Filter/FilterPass/N" is ours (counter fps), "Filter/PlainGL/N"
// the plain loop's; the ratio table gives the plain time over ours, whose
// goal is 0.8 or more.
#include "BenchRuntime.h"
#include "DrawRows.h"
#include "ScriptPeers.h"

#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Events/EventNumbers.h"
#include "Graphics/EffectDefinitions.h"
#include "Graphics/GraphicsBatch.h"
#include "Graphics/GraphicsDevice.h"
#include "Graphics/GraphicsMatrix.h"
#include "Graphics/GraphicsPrimitives.h"
#include "Graphics/GraphicsRenderState.h"
#include "Graphics/GraphicsShader.h"
#include "Graphics/GraphicsStateCache.h"
#include "Graphics/GraphicsTexture.h"
#include "Graphics/GraphicsTextureSlots.h"
#include "Graphics/Surfaces.h"
#include "Objects/Events.h"
#include "Platform/Graphics/GpuDeviceGl.h"
#include "Platform/MemoryManager.h"
#include "Room/Effects/EffectObjects.h"
#include "Room/Effects/EffectsManager.h"

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kFrames = 10;
constexpr int kSamples = 10;
const int kLayerCounts[] = {1, 3};
// The application surface's first picture: one colour (r 0x99, g 0x66, b 0x33).
constexpr uint32_t kStartColour = 0x336699; // blue-green-red bytes

const char kFilterVertex[] = R"(#version 330 core
in vec3 in_Position;
in vec4 in_Colour;
in vec2 in_TextureCoord;
uniform mat4 qx_Matrices[5];
out vec2 v_texcoord;
void main() {
    gl_Position = qx_Matrices[4] * vec4(in_Position, 1.0);
    v_texcoord = in_TextureCoord;
}
)";
const char kFilterPixel[] = R"(#version 330 core
uniform sampler2D qx_BaseTexture;
in vec2 v_texcoord;
out vec4 o_colour;
void main() {
    vec4 c = texture(qx_BaseTexture, v_texcoord);
    o_colour = vec4(1.0 - c.rgb, c.a);
}
)";

// The plain loop's programs: a full-screen quad through the invert shader,
// and the plain copy back.
const char kPlainVertex[] = R"(#version 330 core
layout(location = 0) in vec2 in_Position;
out vec2 v_texcoord;
void main() {
    gl_Position = vec4(in_Position, 0.0, 1.0);
    v_texcoord = in_Position * 0.5 + 0.5;
}
)";
const char kPlainInvert[] = R"(#version 330 core
uniform sampler2D u_texture;
in vec2 v_texcoord;
out vec4 o_colour;
void main() {
    vec4 c = texture(u_texture, v_texcoord);
    o_colour = vec4(1.0 - c.rgb, c.a);
}
)";
const char kPlainCopy[] = R"(#version 330 core
uniform sampler2D u_texture;
in vec2 v_texcoord;
out vec4 o_colour;
void main() {
    o_colour = texture(u_texture, v_texcoord);
}
)";

// The transforms reach the device state and the game shader's matrices, as
// the runner's device link does.
class FilterTransformLink final : public ITransformDeviceLink {
public:
    bool DeviceExists() override { return true; }
    void FlushBatch() override { ::FlushBatch(); }
    void MatricesChanged(const Matrix* slots) override {
        SetDeviceStateMatrices(slots[0].m);
        ShaderMatricesChanged(slots);
    }
};
FilterTransformLink s_transformLink;

std::vector<double> g_plainWall[std::size(kLayerCounts)];
std::string g_plainError[std::size(kLayerCounts)];

// Our side: the filter host of a filter definition on the GL device, drawing
// over the application surface in the Draw event.
class OurFilters {
public:
    ~OurFilters() { Stop(); }

    bool Start(int layers, std::string* error) {
        m_layers = layers;
        m_started = true;
        if (!draw_rows::OpenOffscreenDrawing(m_device, error)) return false;
        // Surfaces and stage textures as on the runner's device.
        SetTransformDeviceLink(&s_transformLink);
        g_RenderStateManager.SetStageTextureLinks({&FlushBatch, &SetTextureStage});
        GraphicsDevice().deviceReady = true;
        m_record = std::make_unique<ShaderRecord>();
        m_record->name = "bench_invert";
        m_record->stages[2] = kFilterVertex;
        m_record->stages[3] = kFilterPixel;
        m_record->attributes = {"in_Position", "in_Colour", "in_TextureCoord"};
        if (!CompileShaderRecord(m_record.get())) {
            *error = "the filter shader did not compile";
            return false;
        }
        FindShaderBuiltinUniforms(m_record.get());
        m_definition.name = "bench_invert";
        m_definition.kind = kEffectFilter;
        m_host = new FilterHost(m_record.get(), &m_definition);
        AddToRootContainer(m_host);
        m_surface = CreateSurface(kWidth, kHeight, -1, kSurfaceFormatRGBA8Unorm);
        if (m_surface < 0) {
            *error = "no application surface";
            return false;
        }
        SurfaceSetTarget(0, m_surface, -1);
        DrawClearAlpha(kStartColour, 1.0f);
        SurfaceResetTarget();
        return true;
    }

    void Frame() {
        SurfaceSetTarget(0, m_surface, -1);
        {
            const CurrentEventScope draw(kEventTypeDraw, kEventSubtypeDraw, 0);
            for (int i = 0; i < m_layers; ++i)
                m_host->LayerEnd();
        }
        SurfaceResetTarget();
        EndBatchFrame();
        uint32_t* pixel = ReadSurfaceRegion(GetTextureHandle(GetSurfaceTexture(m_surface)), 0, 0, 1, 1);
        MEMORY_FREE(pixel);
    }

    double Picture() {
        uint32_t* pixels =
            ReadSurfaceRegion(GetTextureHandle(GetSurfaceTexture(m_surface)), 0, 0, kWidth, kHeight);
        if (pixels == nullptr) return -1;
        const double sum = draw_rows::Checksum({pixels, static_cast<size_t>(kWidth) * kHeight});
        MEMORY_FREE(pixels);
        return sum;
    }

private:
    void Stop() {
        if (!m_started) return;
        m_started = false;
        if (m_device != nullptr) {
            FlushBatch();
            g_EffectsManager.Shutdown();
            if (m_surface >= 0) FreeSurface(m_surface, true);
            if (m_host != nullptr) RemoveFromRootContainer(m_host);
            ReleaseShaderPrograms();
            TextureSlots_ResetState();
            g_RenderStateManager.SetStageTextureLinks({});
            GraphicsDevice().deviceReady = false;
        }
        draw_rows::CloseOffscreenDrawing(m_device);
    }

    int m_layers = 0;
    bool m_started = false;
    std::unique_ptr<GpuDeviceGl> m_device;
    std::unique_ptr<ShaderRecord> m_record;
    EffectDefinition m_definition;
    FilterHost* m_host = nullptr;
    int32_t m_surface = -1;
};

// The plain loop: the source S and the copy T, each a 1280 x 720 texture
// with its framebuffer (sampled with our default filter, linear), and one
// full-screen quad.
class PlainFilters {
public:
    ~PlainFilters() { Stop(); }

    bool Start(int layers, std::string* error) {
        m_layers = layers;
        if (!m_plain.Open(draw_rows::kWidth, draw_rows::kHeight, error)) return false;
        draw_rows::CurrentContext current(m_plain);
        m_invert = draw_rows::LinkProgram(kPlainVertex, kPlainInvert, error);
        m_copy = m_invert != 0 ? draw_rows::LinkProgram(kPlainVertex, kPlainCopy, error) : 0;
        if (m_copy == 0) return false;
        glGenTextures(2, m_textures);
        glGenFramebuffers(2, m_framebuffers);
        for (int i = 0; i < 2; ++i) {
            glBindTexture(GL_TEXTURE_2D, m_textures[i]);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kWidth, kHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
            // Sampled as our device samples a surface by default.
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            glBindFramebuffer(GL_FRAMEBUFFER, m_framebuffers[i]);
            glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_textures[i], 0);
            if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
                *error = "the plain loop's target is incomplete";
                return false;
            }
        }
        const float quad[] = {-1, -1, 1, -1, 1, 1, 1, 1, -1, 1, -1, -1};
        glGenVertexArrays(1, &m_vertexArray);
        glBindVertexArray(m_vertexArray);
        glGenBuffers(1, &m_vertices);
        glBindBuffer(GL_ARRAY_BUFFER, m_vertices);
        glBufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STATIC_DRAW);
        glEnableVertexAttribArray(0);
        glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 8, nullptr);
        glViewport(0, 0, kWidth, kHeight);
        glDisable(GL_BLEND);
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_CULL_FACE);
        glActiveTexture(GL_TEXTURE0);
        glBindFramebuffer(GL_FRAMEBUFFER, m_framebuffers[0]);
        glClearColor(0x99 / 255.0f, 0x66 / 255.0f, 0x33 / 255.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        return glGetError() == GL_NO_ERROR || (*error = "the plain loop's GL set-up failed", false);
    }

    double Sample(int frames) {
        draw_rows::CurrentContext current(m_plain);
        const double start = bench_peers::PerformanceSeconds();
        for (int f = 0; f < frames; ++f)
            Frame();
        return bench_peers::PerformanceSeconds() - start;
    }

    double Picture() {
        draw_rows::CurrentContext current(m_plain);
        std::vector<uint32_t> pixels(static_cast<size_t>(kWidth) * kHeight);
        glBindFramebuffer(GL_FRAMEBUFFER, m_framebuffers[0]);
        glReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        return draw_rows::Checksum(pixels);
    }

private:
    void Pass(int from, int to, GLuint program) {
        glBindFramebuffer(GL_FRAMEBUFFER, m_framebuffers[to]);
        glUseProgram(program);
        glBindTexture(GL_TEXTURE_2D, m_textures[from]);
        glDrawArrays(GL_TRIANGLES, 0, 6);
    }

    void Frame() {
        for (int i = 0; i < m_layers; ++i) {
            Pass(0, 1, m_invert);
            Pass(1, 0, m_copy);
        }
        uint32_t pixel = 0;
        glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &pixel);
    }

    void Stop() {
        if (m_plain.context != nullptr) {
            draw_rows::CurrentContext current(m_plain);
            glDeleteBuffers(1, &m_vertices);
            glDeleteVertexArrays(1, &m_vertexArray);
            glDeleteFramebuffers(2, m_framebuffers);
            glDeleteTextures(2, m_textures);
            if (m_invert != 0) glDeleteProgram(m_invert);
            if (m_copy != 0) glDeleteProgram(m_copy);
        }
        m_plain.Close();
    }

    int m_layers = 0;
    draw_rows::PlainContext m_plain;
    GLuint m_invert = 0, m_copy = 0;
    GLuint m_textures[2] = {}, m_framebuffers[2] = {};
    GLuint m_vertexArray = 0, m_vertices = 0;
};

void SetFps(benchmark::State& state, double secondsPerSample) {
    state.counters["fps"] = secondsPerSample > 0 ? kFrames / secondsPerSample : 0.0;
}

void RunOurs(benchmark::State& state, size_t which) {
    const int layers = kLayerCounts[which];
    bench_runtime::Runtime runtime;
    OurFilters ours;
    PlainFilters plain;
    std::string error, plainError;
    if (!ours.Start(layers, &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    const bool plainRuns = plain.Start(layers, &plainError);
    ours.Frame();
    if (plainRuns) plain.Sample(1);
    g_plainWall[which].clear();
    double total = 0;
    int samples = 0;
    for (auto _ : state) {
        if (plainRuns) g_plainWall[which].push_back(plain.Sample(kFrames));
        const double start = bench_peers::PerformanceSeconds();
        for (int f = 0; f < kFrames; ++f)
            ours.Frame();
        const double seconds = bench_peers::PerformanceSeconds() - start;
        state.SetIterationTime(seconds);
        total += seconds;
        ++samples;
    }
    SetFps(state, samples > 0 ? total / samples : 0);
    state.counters["layers"] = layers;
    if (!plainRuns)
        g_plainError[which] = plainError;
    else if (plain.Picture() != ours.Picture())
        g_plainError[which] = "the plain loop drew another picture";
    else
        g_plainError[which].clear();
}

void ReplayPlain(benchmark::State& state, size_t which) {
    if (!g_plainError[which].empty() || g_plainWall[which].empty()) {
        state.SkipWithError(g_plainError[which].empty() ? "our row did not run"
                                                        : g_plainError[which].c_str());
        return;
    }
    size_t next = 0;
    double total = 0;
    for (auto _ : state) {
        const double seconds = g_plainWall[which][next++ % g_plainWall[which].size()];
        state.SetIterationTime(seconds);
        total += seconds;
    }
    SetFps(state, total / static_cast<double>(next));
    state.SetLabel("ratio goal >= 0.8");
}

[[maybe_unused]] const bool kRegistered = [] {
    for (size_t i = 0; i < std::size(kLayerCounts); ++i) {
        const std::string size = std::string("/").append(std::to_string(kLayerCounts[i]));
        bench_peers::RegisterManual("Filter/FilterPass" + size, [i](benchmark::State& s) {
            RunOurs(s, i);
        })->Iterations(kSamples);
        bench_peers::RegisterManual("Filter/PlainGL" + size, [i](benchmark::State& s) {
            ReplayPlain(s, i);
        })->Iterations(kSamples);
    }
    return true;
}();

} // namespace
