// Vector sprites drawn whole, offscreen on the GL device, against the same
// triangles drawn from one plain vertex buffer (the device's limit).
//
// A kind-1 sprite whose one shape is a 1,000-point polygon (998 triangles,
// a fringe of 1,000 edges) is drawn N times a frame at fixed places, turned
// by 15 degrees, into a 640 x 480 target (SDL's offscreen GL context; Mesa's
// software rasteriser here). Our frame: the target cleared, N CSprite::Draw
// calls (the display item's matrix times the frame transform, the points
// transformed, the colours worked out, the triangles and the fringe written
// into the batch), the batch drawn through the batcher's device buffers and
// programs, one pixel read back so that the device has finished the frame.
// The plain frame, on a GL context of its own: the target cleared, every
// vertex of the frame (worked out by this file from the shape's points, not
// by the renderer) drawn from one static vertex buffer in one call with our
// blend state and our projection, one pixel read back. No submission of
// those triangles costs less.
//
// Before timing, each sprite's vertices in our batch must equal the plain
// buffer's; after timing, both targets must hold the same pixels (within 1 a
// channel). Samples of kFrames frames are taken in turn (plain, ours) with
// the same clocks, so both sides meet the same machine load; each side's
// time is the median of its samples. Rows VectorSprites/Draw/N and
// VectorSprites/DrawAntiAliased/N (without and with the fringe), counters:
// ms_per_frame and plain_ms_per_frame (wall), cpu_ms_per_frame and
// plain_cpu_ms_per_frame (the main thread), ratio (plain over ours, wall;
// goal >= 0.7), cpu_ratio (plain over ours, main-thread CPU: where our own
// work shows while the rasteriser's threads set the wall time) and
// shapes_at_60fps (the sprites one 60 Hz frame holds at our rate).
#include "DrawRows.h"
#include "ScriptPeers.h"

#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "DataWin.h"
#include "Graphics/GraphicsBatch.h"
#include "Graphics/GraphicsDrawDepth.h"
#include "Graphics/GraphicsMatrix.h"
#include "Graphics/GraphicsPixelTransfer.h"
#include "Graphics/GraphicsTextureSlots.h"
#include "Platform/Graphics/GpuDeviceGl.h"
#include "Platform/MainThread.h"
#include "Platform/MemoryManager.h"
#include "Sprites/SpriteClass.h"
#include "Sprites/SpriteVector.h"

namespace {

using namespace draw_rows;

constexpr int kPoints = 1000;
constexpr int kFrames = 10;
constexpr int kSamples = 9;
const int kSpriteCounts[] = {20, 100};

// A 1,000-point circle of radius 30 px (twentieths of a pixel in the data),
// fan-tessellated, its fringe along the outline with outward offsets.
std::string CircleBlock() {
    std::string points, triangles, edges, offsets;
    for (int i = 0; i < kPoints; ++i) {
        const double a = 2 * 3.14159265358979 * i / kPoints;
        const double cx = std::cos(a), cy = std::sin(a);
        points += (i ? "," : "") + std::to_string(600 + 600 * cx) + "," + std::to_string(600 + 600 * cy);
        offsets += (i ? "," : "") + std::to_string(cx) + "," + std::to_string(cy);
        edges += (i ? "," : "") + std::to_string(i) + "," + std::to_string((i + 1) % kPoints);
        if (i >= 2)
            triangles +=
                (i > 2 ? "," : "") + std::string("0,") + std::to_string(i - 1) + "," + std::to_string(i);
    }
    return "{\"items\": [{\"type\": 1, \"groups\": [{\"fills\": [{\"type\": 1, \"colour\": 4278255360}],"
           " \"subshapes\": [{\"fill\": 0, \"fill_points\": [" +
           points + "], \"fill_triangles\": [" + triangles + "], \"fill_edges\": [" + edges +
           "], \"fill_offsets\": [" + offsets +
           "]}]}]}], \"bounds\": [0, 1200, 0, 1200], \"frames\": [{\"items\": [{\"shape\": 0}]}]}";
}

float X(int i) {
    return static_cast<float>(40 + (i * 37) % 560);
}
float Y(int i) {
    return static_cast<float>(40 + (i * 53) % 400);
}

// The fringe width in shape units of a shape drawn through t: the level over
// half the longer on-screen length (in the viewport's half pixels, as the
// device's coordinates times the viewport size give them) of a shape unit
// along x and y.
float FringeWidth(const Matrix& t) {
    Matrix wvp, full;
    GetMatrix(kMatrixWorldViewProjection, wvp);
    MatrixMultiply(full, t, wvp);
    float p[3][2];
    const float unit[3][2] = {{0, 0}, {1, 0}, {0, 1}};
    for (int k = 0; k < 3; ++k) {
        float out[4];
        TransformPoint(out, full, unit[k][0], unit[k][1], 0.0f, 1.0f);
        p[k][0] = out[0] / out[3] * kWidth;
        p[k][1] = out[1] / out[3] * kHeight;
    }
    const float r = std::max(std::hypot(p[1][0] - p[0][0], p[1][1] - p[0][1]),
                             std::hypot(p[2][0] - p[0][0], p[2][1] - p[0][1])) *
                    0.5f;
    return g_VectorDrawSettings.swfAntiAliasLevel / r;
}

// The vertices of sprite i, worked out here: the circle's points through the
// frame transform, the fringe one width out along the offsets, the fill's
// green through the white colour vector (254) and alpha 0 outside.
std::vector<ColourVertex> PlainVertices(const CSprite& sprite, int i, bool antiAlias) {
    Matrix turn, a, b, t;
    MatrixBuildRotationZ(turn, 15);
    const Matrix origin{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -30 / 0.05f, -30 / 0.05f, 0, 1}};
    const Matrix scale{{0.05f, 0, 0, 0, 0, 0.05f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
    const Matrix place{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, X(i), Y(i), 0, 1}};
    MatrixMultiply(a, origin, scale);
    MatrixMultiply(b, a, turn);
    MatrixMultiply(t, b, place);
    const float width = antiAlias ? FringeWidth(t) : 1.0f;
    std::vector<float> out(2 * kPoints), rim(2 * kPoints);
    const VectorSubshape& s = sprite.vector_items[0].groups[0].subshapes[0];
    for (int p = 0; p < kPoints; ++p) {
        const float x = s.fillPoints[2 * p], y = s.fillPoints[2 * p + 1];
        out[2 * p] = t.m[0] * x + t.m[4] * y + t.m[12];
        out[2 * p + 1] = t.m[1] * x + t.m[5] * y + t.m[13];
        const float ox = s.fillOffsets[2 * p] * width, oy = s.fillOffsets[2 * p + 1] * width;
        rim[2 * p] = out[2 * p] + t.m[0] * ox + t.m[4] * oy;
        rim[2 * p + 1] = out[2 * p + 1] + t.m[1] * ox + t.m[5] * oy;
    }
    std::vector<ColourVertex> v;
    auto at = [&](const std::vector<float>& p, int k, uint32_t colour) {
        v.push_back(ColourVertex{p[2 * k], p[2 * k + 1], 0.0f, colour});
    };
    constexpr uint32_t kInner = 0xFE00FE00u, kOuter = 0x0000FE00u;
    if (antiAlias)
        for (int e = 0; e < kPoints; ++e) {
            const int j = (e + 1) % kPoints;
            at(out, e, kInner), at(out, j, kInner), at(rim, e, kOuter);
            at(rim, e, kOuter), at(out, j, kInner), at(rim, j, kOuter);
        }
    for (int k = 2; k < kPoints; ++k)
        at(out, 0, kInner), at(out, k - 1, kInner), at(out, k, kInner);
    return v;
}

bool SameVertices(const ColourVertex* got, size_t count, const std::vector<ColourVertex>& want) {
    if (count != want.size()) return false;
    for (size_t k = 0; k < count; ++k)
        if (std::fabs(got[k].x - want[k].x) >= 1e-3f || std::fabs(got[k].y - want[k].y) >= 1e-3f ||
            got[k].colour != want[k].colour)
            return false;
    return true;
}

// Our side: the GL device on an offscreen window, the batcher's programs,
// the vector sprite and the target.
class VectorScene {
public:
    ~VectorScene() {
        if (m_device != nullptr) {
            FlushBatch();
            if (m_target) m_device->ReleaseTexture(m_target);
        }
        m_sprite.FreeVectorData();
        CloseOffscreenDrawing(m_device);
        TextureSlots_ResetState();
        VectorDrawSettings_ResetState();
    }

    bool Start(int sprites, bool antiAlias, std::string* error) {
        m_sprites = sprites;
        MarkMainThread();
        MemoryManager_InitLock();
        TextureSlots_ResetState();
        if (!OpenOffscreenDrawing(m_device, error) || !BindDrawTarget(*m_device, &m_target, error))
            return false;
        // The viewport as the graphics layer records it (the fringe's width
        // is measured against it).
        SetDeviceViewport(0, 0, kWidth, kHeight);
        SetCurrentDrawDepth(0.0f);
        // Every sprite is drawn (the places lie inside the view anyway).
        GetViewState().spriteCulling = false;
        g_VectorDrawSettings.swfAntiAlias = antiAlias;
        const std::vector<uint8_t> block = datawin::VectorBlockFromJson(CircleBlock(), false);
        m_sprite.type = kSpriteKindVector;
        if (!m_sprite.LoadSWFData(block.data(), block.size(), 30, 30)) {
            *error = "the vector block did not load";
            return false;
        }
        return true;
    }

    void Draw(int i) { m_sprite.Draw(0, X(i), Y(i), 1, 1, 15, 0xFFFFFF, 1); }

    void Frame() {
        const float black[4] = {0, 0, 0, 1};
        m_device->ClearRenderTarget(m_target, black);
        for (int i = 0; i < m_sprites; ++i)
            Draw(i);
        FlushBatch();
        EndBatchFrame();
        uint32_t pixel = 0;
        m_device->ReadTexture(m_target, 0, 0, 1, 1, &pixel, 4);
    }

    std::vector<uint32_t> Pixels() {
        std::vector<uint32_t> pixels(size_t{kWidth} * kHeight);
        m_device->ReadTexture(m_target, 0, 0, kWidth, kHeight, pixels.data(), kWidth * 4);
        return pixels;
    }

    const CSprite& Sprite() const { return m_sprite; }

private:
    int m_sprites = 0;
    std::unique_ptr<GpuDeviceGl> m_device;
    GpuTexture m_target;
    CSprite m_sprite;
};

const char kVertexShader[] = R"(#version 330 core
layout(location = 0) in vec3 in_Position;
layout(location = 1) in vec4 in_Colour;
uniform mat4 u_wvp;
out vec4 v_colour;
void main() {
    gl_Position = u_wvp * vec4(in_Position, 1.0);
    v_colour = in_Colour;
}
)";

const char kFragmentShader[] = R"(#version 330 core
in vec4 v_colour;
out vec4 colour;
void main() {
    colour = v_colour;
}
)";

// The plain GL side: its own hidden window and GL 3.3 context, a 640 x 480
// target, the frame's vertices (the batcher's 16-byte layout) in one static
// buffer, drawn in one call with alpha blending as our default blend state
// (source alpha, inverse source alpha, for colour and alpha) and our
// world-view-projection matrix (uploaded as our device uploads it).
class PlainGl {
public:
    ~PlainGl() {
        if (m_plain.context != nullptr) {
            CurrentContext current(m_plain);
            glDeleteBuffers(1, &m_vertices);
            glDeleteVertexArrays(1, &m_vertexArray);
            glDeleteFramebuffers(1, &m_framebuffer);
            glDeleteTextures(1, &m_target);
            if (m_program != 0) glDeleteProgram(m_program);
        }
        m_plain.Close();
    }

    bool Start(const std::vector<ColourVertex>& vertices, const Matrix& wvp, std::string* error) {
        if (!m_plain.Open(kWidth, kHeight, error)) return false;
        CurrentContext current(m_plain);
        m_program = LinkProgram(kVertexShader, kFragmentShader, error);
        if (m_program == 0) return false;
        if (!MakePlainTarget(&m_target, &m_framebuffer, error)) return false;
        glGenVertexArrays(1, &m_vertexArray);
        glBindVertexArray(m_vertexArray);
        glGenBuffers(1, &m_vertices);
        glBindBuffer(GL_ARRAY_BUFFER, m_vertices);
        glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices.size() * sizeof(ColourVertex)),
                     vertices.data(), GL_STATIC_DRAW);
        m_count = static_cast<GLsizei>(vertices.size());
        constexpr GLsizei kStride = sizeof(ColourVertex);
        glEnableVertexAttribArray(0);
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, kStride, reinterpret_cast<void*>(0));
        glEnableVertexAttribArray(1);
        glVertexAttribPointer(1, 4, GL_UNSIGNED_BYTE, GL_TRUE, kStride, reinterpret_cast<void*>(12));
        glUseProgram(m_program);
        glUniformMatrix4fv(glGetUniformLocation(m_program, "u_wvp"), 1, GL_FALSE, wvp.m);
        glViewport(0, 0, kWidth, kHeight);
        glEnable(GL_BLEND);
        glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glBlendEquation(GL_FUNC_ADD);
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_CULL_FACE);
        return glGetError() == GL_NO_ERROR || (*error = "the plain loop's GL set-up failed", false);
    }

    void Frame() {
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glDrawArrays(GL_TRIANGLES, 0, m_count);
        uint32_t pixel = 0;
        glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &pixel);
    }

    std::vector<uint32_t> Pixels() {
        CurrentContext current(m_plain);
        std::vector<uint32_t> pixels(size_t{kWidth} * kHeight);
        glReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        return pixels;
    }

    const PlainContext& Context() const { return m_plain; }

private:
    PlainContext m_plain;
    GLuint m_program = 0, m_target = 0, m_framebuffer = 0, m_vertexArray = 0, m_vertices = 0;
    GLsizei m_count = 0;
};

double Median(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return samples.empty() ? 0.0 : samples[samples.size() / 2];
}

// One sample of `frames` frames: wall and main-thread CPU seconds.
template <class RunFrame>
void Sample(RunFrame frame, std::vector<double>* wall, std::vector<double>* cpu) {
    const double start = bench_peers::PerformanceSeconds();
    const double startCpu = ThreadCpuSeconds();
    for (int f = 0; f < kFrames; ++f)
        frame();
    cpu->push_back(ThreadCpuSeconds() - startCpu);
    wall->push_back(bench_peers::PerformanceSeconds() - start);
}

void Run(benchmark::State& state, int sprites, bool antiAlias) {
    VectorScene scene;
    std::string error;
    if (!scene.Start(sprites, antiAlias, &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    std::vector<ColourVertex> all;
    for (int i = 0; i < sprites; ++i) {
        Batch_ResetState();
        scene.Draw(i);
        const auto* got = reinterpret_cast<const ColourVertex*>(g_Batch.block);
        const std::vector<ColourVertex> want = PlainVertices(scene.Sprite(), i, antiAlias);
        if (!SameVertices(got, g_Batch.count, want)) {
            state.SkipWithError("the two sides have different vertices");
            return;
        }
        all.insert(all.end(), want.begin(), want.end());
    }
    Batch_ResetState();
    Matrix wvp;
    GetMatrix(kMatrixWorldViewProjection, wvp);
    PlainGl plain;
    if (!plain.Start(all, wvp, &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    std::vector<double> ourWall, ourCpu, plainWall, plainCpu;
    for (auto _ : state) {
        {
            CurrentContext current(plain.Context());
            plain.Frame();
        }
        scene.Frame();
        for (int s = 0; s < kSamples; ++s) {
            {
                CurrentContext current(plain.Context());
                Sample([&] { plain.Frame(); }, &plainWall, &plainCpu);
            }
            Sample([&] { scene.Frame(); }, &ourWall, &ourCpu);
        }
    }
    // The same picture: every channel of every pixel within 1 (the software
    // rasteriser rounds the blended colour of a few fringe pixels one way in
    // one draw of all the triangles and the other way in one draw a batch).
    // Our device reads a target's rows top first, glReadPixels bottom first.
    const std::vector<uint32_t> ours = scene.Pixels(), theirs = plain.Pixels();
    size_t differ = 0;
    for (size_t y = 0; y < kHeight; ++y)
        for (size_t x = 0; x < kWidth; ++x) {
            const uint32_t a = ours[y * kWidth + x], b = theirs[(kHeight - 1 - y) * kWidth + x];
            for (int c = 0; c < 32; c += 8) {
                const int d = static_cast<int>((a >> c) & 0xFF) - static_cast<int>((b >> c) & 0xFF);
                if (d > 1 || d < -1) {
                    ++differ;
                    break;
                }
            }
        }
    if (differ != 0) {
        error = "the two sides drew different pictures (" + std::to_string(differ) + " pixels)";
        state.SkipWithError(error.c_str());
        return;
    }
    const double frameOurs = Median(ourWall) / kFrames, framePlain = Median(plainWall) / kFrames;
    const double ratio = framePlain / frameOurs;
    state.counters["ms_per_frame"] = frameOurs * 1e3;
    state.counters["plain_ms_per_frame"] = framePlain * 1e3;
    state.counters["cpu_ms_per_frame"] = Median(ourCpu) / kFrames * 1e3;
    state.counters["plain_cpu_ms_per_frame"] = Median(plainCpu) / kFrames * 1e3;
    state.counters["ratio"] = ratio;
    state.counters["cpu_ratio"] = Median(plainCpu) / Median(ourCpu);
    bench_peers::SetSpritesAt60Fps(state, sprites, frameOurs);
    state.counters["shapes_at_60fps"] = state.counters["sprites_at_60fps"];
    state.counters.erase("sprites_at_60fps");
    state.SetLabel("ratio " + std::to_string(ratio).substr(0, 4) +
                   "x of the plain vertex buffer (goal >= 0.7x)");
}

const bool g_registered = [] {
    for (const int n : kSpriteCounts) {
        benchmark::RegisterBenchmark(("VectorSprites/Draw/" + std::to_string(n)).c_str(),
                                     [n](benchmark::State& state) { Run(state, n, false); })
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("VectorSprites/DrawAntiAliased/" + std::to_string(n)).c_str(),
                                     [n](benchmark::State& state) { Run(state, n, true); })
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    }
    return true;
}();

} // namespace
