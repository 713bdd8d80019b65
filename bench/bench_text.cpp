// Text through the draw-text path: 1,000 strings of 40 characters drawn per
// frame in DejaVu Sans at 16 pixels (a run-time font with its glyph cache)
// into a 640 x 480 offscreen target on the GL device, each frame's strings
// fresh so that splitting, measuring and glyph lookup run every time,
// against LOVE 11.4 printing the same strings at the same places with
// love.graphics.print (bench/text/love, under xvfb-run, kept for the run).
// Each frame ends by reading one pixel back so that the GPU has finished
// it; both sides time their samples with SDL's performance counter, one
// peer sample just before each of ours. The two rasterise their glyphs
// apart, so the check is the work: both must have drawn as many visible
// glyphs in their last frame. The counter glyphs_at_60fps is how many
// glyphs one 60 Hz frame holds at the measured rate.
#include "DrawRows.h"
#include "ScriptPeers.h"

#include <benchmark/benchmark.h>

#include <time.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Graphics/GraphicsBatch.h"
#include "Graphics/GraphicsMatrix.h"
#include "Graphics/GraphicsRenderState.h"
#include "Graphics/GraphicsStateCache.h"
#include "Graphics/GraphicsTextureSlots.h"
#include "Graphics/Surfaces.h"
#include "Platform/Graphics/GpuDeviceGl.h"
#include "Platform/MainThread.h"
#include "Platform/Window/PlatformWindow.h"
#include "Text/FontMain.h"
#include "Text/FontText.h"

namespace {

using namespace bench_peers;

// The offscreen window's size (640 x 480), as the peer's.
using draw_rows::kHeight;
using draw_rows::kWidth;
constexpr int kLength = 40;
constexpr int kFrames = 10;
constexpr int kSamples = 10;
const int kStringCounts[] = {1000};

std::string Text(const char* format, int n) {
    char text[64];
    std::snprintf(text, sizeof text, format, n);
    return text;
}

PeerProcess& Love() {
    static PeerProcess peer({"xvfb-run", "-a", "-s", "-screen 0 640x480x24", "love", BENCH_TEXT_DIR "/love"});
    return peer;
}

// Our side: the GL device on an offscreen window, the batcher's programs, a
// run-time font and the target.
class TextScene {
public:
    ~TextScene() { Stop(); }

    bool Start(int strings, std::string* error) {
        m_strings = strings;
        m_started = true;
        MarkMainThread();
        if (!draw_rows::OpenOffscreenDrawing(m_device, error)) return false;
        InitialiseFonts();
        const int32_t index = AddFontFromFile("DejaVuSans.ttf", 16.0f, false, false, 32, 127);
        m_font = LookupFont(index);
        if (m_font == nullptr) {
            *error = "DejaVuSans.ttf did not load (install fonts-dejavu-core)";
            return false;
        }
        return draw_rows::BindDrawTarget(*m_device, &m_target, error);
    }
    void Stop() {
        if (!m_started) return;
        m_started = false;
        if (m_device != nullptr) {
            FlushBatch();
            FreeAllFonts();
            TextureSlots_ResetState();
            if (m_target) m_device->ReleaseTexture(m_target);
            m_target = GpuTexture{};
        }
        draw_rows::CloseOffscreenDrawing(m_device);
    }

    // One frame: every string fresh (letters, every sixth character a
    // space), drawn where the peer prints it.
    void Frame() {
        ++m_frame;
        const float black[4] = {0, 0, 0, 1};
        m_device->ClearRenderTarget(m_target, black);
        char text[kLength + 1];
        text[kLength] = 0;
        for (int i = 0; i < m_strings; ++i) {
            for (int k = 0; k < kLength; ++k)
                text[k] = k % 6 == 5 ? ' ' : static_cast<char>('a' + (i * 7 + m_frame * 11 + k * 5) % 26);
            DrawTextPlainWith(m_font, static_cast<float>((i * 37) % 600), static_cast<float>((i * 53) % 460),
                              text, -1, -1);
        }
        FlushBatch();
        m_glyphs = static_cast<double>(g_Batch.counters.frameVertices / 4);
        EndBatchFrame();
        uint32_t pixel = 0;
        m_device->ReadTexture(m_target, 0, 0, 1, 1, &pixel, 4);
    }
    // The glyph quads of the last frame.
    double Glyphs() const { return m_glyphs; }

private:
    int m_strings = 0;
    int m_frame = 0;
    double m_glyphs = 0;
    bool m_started = false;
    std::unique_ptr<GpuDeviceGl> m_device;
    CFontQX* m_font = nullptr;
    GpuTexture m_target;
};

double g_ourFrame[std::size(kStringCounts)] = {};
double g_ourGlyphs[std::size(kStringCounts)] = {-1};
// The main thread's CPU seconds of each of our samples.
std::vector<double> g_ourCpu[std::size(kStringCounts)];

double ThreadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void SetGlyphRate(benchmark::State& state, double glyphs, double secondsPerFrame) {
    state.counters["glyphs_per_frame"] = glyphs;
    state.counters["glyphs_at_60fps"] = secondsPerFrame > 0 ? glyphs / (60.0 * secondsPerFrame) : 0.0;
}

void RunOurs(benchmark::State& state, size_t which) {
    const int strings = kStringCounts[which];
    TextScene scene;
    std::string error;
    if (!scene.Start(strings, &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    PeerProcess& peer = Love();
    peer.Step(Text("make %d", strings).c_str());
    peer.Step("warm 1");
    scene.Frame();
    g_ourCpu[which].clear();
    const double mean = TimeBesidePeer(state, peer, Text("run %d", kFrames), [&] {
        const double start = ThreadCpuSeconds();
        for (int f = 0; f < kFrames; ++f)
            scene.Frame();
        g_ourCpu[which].push_back(ThreadCpuSeconds() - start);
    });
    g_ourFrame[which] = mean / kFrames;
    g_ourGlyphs[which] = scene.Glyphs();
    SetGlyphRate(state, scene.Glyphs(), mean / kFrames);
}

void ReplayLove(benchmark::State& state, size_t which) {
    const int strings = kStringCounts[which];
    PeerProcess& peer = Love();
    const double mean = ReplayCheckedPeer(
        state, peer, Text("t%d", strings), Text("run %d", kFrames), kSamples,
        [&] {
            peer.Step(Text("make %d", strings).c_str());
            peer.Step("warm 1");
        },
        g_ourGlyphs[which], "glyphs", "love did not run (install the love and xvfb packages)");
    if (mean < 0) return;
    SetGlyphRate(state, g_ourGlyphs[which], mean / kFrames);
    if (g_ourFrame[which] > 0) {
        state.counters["ratio"] = (mean / kFrames) / g_ourFrame[which];
        state.SetLabel("ratio goal >= 2.0");
    }
}

// The main thread's CPU time of the samples the wall rows took (the peer
// reads its own through LuaJIT's FFI), per glyph drawn.
void CpuRow(benchmark::State& state, const std::vector<double>& samples, size_t which, const char* missing) {
    if (g_ourGlyphs[which] <= 0) {
        state.SkipWithError("run the Text rows first");
        return;
    }
    double total = 0;
    for (const double s : samples)
        total += s;
    if (!samples.empty())
        state.counters["cpu_ns_per_glyph"] =
            total / static_cast<double>(samples.size()) / (kFrames * g_ourGlyphs[which]) * 1e9;
    ReplaySamples(state, samples, missing);
}

const bool g_registered = [] {
    RegisterPeerRows("Text", "TextDraw", "Love11", kStringCounts, kSamples, RunOurs, ReplayLove);
    RegisterPeerRows(
        "TextCpu", "TextDraw", "Love11", kStringCounts, kSamples,
        [](benchmark::State& state, size_t which) { CpuRow(state, g_ourCpu[which], which, "no samples"); },
        [](benchmark::State& state, size_t which) {
            CpuRow(state, Love().Samples(Text("c%d", kStringCounts[which])), which,
                   "love did not run (install the love and xvfb packages)");
        });
    return true;
}();

} // namespace
