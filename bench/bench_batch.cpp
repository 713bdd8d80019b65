// Sprites through the vertex batcher against LOVE 11.4 drawing the same
// sprites: textured 32 x 32 quads of one 32 x 32 texture at fixed places,
// drawn into a 640 x 480 offscreen target, each frame ended by reading one
// pixel back so that the GPU has finished it. Both run on Mesa's software
// rasteriser: ours on SDL's offscreen GL context, the peer in a child
// process under xvfb-run (bench/batch/love), kept for the run; one peer
// sample is taken just before each of ours so both meet the same machine
// load. Both sides time with SDL's performance counter (love.timer.getTime
// reads it). The peer row checks that the peer's picture has the checksum
// of ours.
//
// The rows are times per sample of kFrames frames; the ratio (peer / ours)
// is the ratio of sprites per second, and the counter sprites_at_60fps is
// the sprite count one 60 Hz frame would hold at the measured rate.
#include "ScriptPeers.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Files/Graphics/Graphics_Batch.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_StateCache.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Surfaces.h"
#include "Platform/Graphics/GpuDeviceGl.h"
#include "Platform/Window/PlatformWindow.h"

namespace {

using namespace bench_peers;

constexpr int kFrames = 10;
constexpr int kSamples = 10;
constexpr int kWidth = 640;
constexpr int kHeight = 480;
const int kSpriteCounts[] = {10000, 40000};

// Sum over the pixels, rows top first, of (r + 3 g + 7 b) x (index mod
// 1021 + 1); the peer computes the same.
double Checksum(const std::vector<uint32_t>& pixels) {
    double sum = 0;
    for (size_t i = 0; i < pixels.size(); ++i) {
        const uint32_t p = pixels[i];
        const uint32_t weight = (p & 0xFF) + 3 * ((p >> 8) & 0xFF) + 7 * ((p >> 16) & 0xFF);
        sum += static_cast<double>(weight) * static_cast<double>(i % 1021 + 1);
    }
    return sum;
}

struct Vertex24 {
    float u, v;
    uint32_t colour;
    float x, y, z;
};

// The matrices reach the device state cache, as the graphics device
// arranges while it runs.
class BenchTransformLink final : public ITransformDeviceLink {
public:
    bool DeviceExists() override { return true; }
    void FlushBatch() override { ::FlushBatch(); }
    void MatricesChanged(const Matrix* slots) override { SetDeviceStateMatrices(slots[0].m); }
};
BenchTransformLink s_transformLink;

// Our side: the GL device on an offscreen window, the batcher's programs, the
// sprite texture and the target.
class Scene {
public:
    bool Start(std::string* error) {
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        PlatformWindowDesc desc;
        desc.width = kWidth;
        desc.height = kHeight;
        if (!PlatformWindow_Create(desc)) {
            *error = "no offscreen window";
            return false;
        }
        m_device = GpuDeviceGl::Create(PlatformWindow_Handle(), error);
        if (m_device == nullptr) return false;
        SetGpuDevice(m_device.get());
        RenderState_ResetState();
        StateCache_ResetState();
        Batch_ResetState();
        if (!CreateBuiltinPrograms(error)) return false;
        g_RenderStateManager.ApplyAll();
        SetTransformDeviceLink(&s_transformLink);
        SetViewArea(0, 0, kWidth, kHeight, 0);

        m_sprite = CreateDeviceTexture(32, 32, 1, 0, kTextureFormatRGBA8);
        for (uint32_t y = 0; y < 32; ++y)
            for (uint32_t x = 0; x < 32; ++x)
                m_sprite->pixels[y * 32 + x] = (x * 8) | (y * 8) << 8 | 128u << 16 | 0xFF000000u;
        GpuTextureDesc target;
        target.width = kWidth;
        target.height = kHeight;
        target.bind = kGpuBindRenderTarget | kGpuBindShaderResource;
        if (!EnsureDeviceObjects(m_sprite) ||
            GpuFailed(m_device->CreateTexture(target, nullptr, 0, &m_target))) {
            *error = "textures refused";
            return false;
        }
        m_device->SetRenderTargets(&m_target, 1, GpuTexture{});
        m_device->SetViewport(0, 0, kWidth, kHeight, 0, 1);
        m_device->SetScissor(0, 0, kWidth, kHeight);
        return true;
    }
    void Stop() {
        FlushBatch();
        ReleaseBatcherDeviceObjects();
        ReleaseDeviceStateCache();
        FreeDeviceTexture(m_sprite);
        m_sprite = nullptr;
        if (m_device != nullptr && m_target) m_device->ReleaseTexture(m_target);
        m_target = GpuTexture{};
        SetGpuDevice(nullptr);
        SetTransformDeviceLink(nullptr);
        m_device.reset();
        PlatformWindow_Shutdown();
    }

    // One frame of `sprites` quads, as sprite drawing writes them: four
    // corners of the 24-byte layout each, drawn as the batcher's quad list.
    void Frame(int sprites) {
        const float black[4] = {0, 0, 0, 1};
        m_device->ClearRenderTarget(m_target, black);
        DeviceTexture* texture = m_sprite;
        for (int i = 0; i < sprites; ++i) {
            const float x = static_cast<float>((i * 37) % (kWidth - 32));
            const float y = static_cast<float>((i * 53) % (kHeight - 32));
            auto* v =
                static_cast<Vertex24*>(AllocBatchVertices(kPrimQuadList, texture, kVertexFormatTextured, 4));
            v[0] = {0, 0, 0xFFFFFFFFu, x, y, 0};
            v[1] = {1, 0, 0xFFFFFFFFu, x + 32, y, 0};
            v[2] = {1, 1, 0xFFFFFFFFu, x + 32, y + 32, 0};
            v[3] = {0, 1, 0xFFFFFFFFu, x, y + 32, 0};
        }
        FlushBatch();
        EndBatchFrame();
        uint32_t pixel = 0;
        m_device->ReadTexture(m_target, 0, 0, 1, 1, &pixel, 4);
    }
    double Picture() {
        std::vector<uint32_t> pixels(kWidth * kHeight);
        m_device->ReadTexture(m_target, 0, 0, kWidth, kHeight, pixels.data(), kWidth * 4);
        return Checksum(pixels);
    }

private:
    std::unique_ptr<GpuDeviceGl> m_device;
    DeviceTexture* m_sprite = nullptr;
    GpuTexture m_target;
};

// The peer process (started on first use, kept for the run).
PeerProcess& Love() {
    static PeerProcess peer(
        {"xvfb-run", "-a", "-s", "-screen 0 640x480x24", "love", BENCH_BATCH_DIR "/love"});
    return peer;
}

std::string Command(const char* verb, int sprites, int frames = 0) {
    char text[64];
    std::snprintf(text, sizeof text, frames > 0 ? "%s %d %d" : "%s %d", verb, sprites, frames);
    return text;
}

// Checksums of our last picture per sprite count.
std::vector<double>& OurPictures() {
    static std::vector<double> pictures(std::size(kSpriteCounts), -1.0);
    return pictures;
}

void RunOurs(benchmark::State& state, size_t which) {
    const int sprites = kSpriteCounts[which];
    Scene scene;
    std::string error;
    if (!scene.Start(&error)) {
        scene.Stop();
        state.SkipWithError(("the GL device did not start: " + error).c_str());
        return;
    }
    PeerProcess& peer = Love();
    peer.Step(Command("warm", sprites).c_str());
    scene.Frame(sprites);
    const double mean = TimeBesidePeer(state, peer, Command("run", sprites, kFrames), [&] {
        for (int f = 0; f < kFrames; ++f)
            scene.Frame(sprites);
    });
    OurPictures()[which] = scene.Picture();
    SetSpritesAt60Fps(state, sprites, mean / kFrames);
    scene.Stop();
}

// Our picture of one frame of `sprites`, for a peer row run without ours.
double OurPicture(int sprites) {
    Scene scene;
    std::string error;
    double picture = -1;
    if (scene.Start(&error)) {
        scene.Frame(sprites);
        picture = scene.Picture();
    }
    scene.Stop();
    return picture;
}

void ReplayLove(benchmark::State& state, size_t which) {
    const int sprites = kSpriteCounts[which];
    PeerProcess& peer = Love();
    double ours = OurPictures()[which];
    if (ours < 0) ours = OurPicture(sprites);
    char tag[16];
    std::snprintf(tag, sizeof tag, "t%d", sprites);
    // Taken beside our row; without it, taken here.
    const double mean = ReplayCheckedPeer(
        state, peer, tag, Command("run", sprites, kFrames), kSamples,
        [&] { peer.Step(Command("warm", sprites).c_str()); }, ours, "pictures",
        "love did not run (install the love and xvfb packages)");
    if (mean >= 0) SetSpritesAt60Fps(state, sprites, mean / kFrames);
}

const bool g_registered =
    (RegisterPeerRows("Batch", "Batcher", "Love11", kSpriteCounts, kSamples, RunOurs, ReplayLove), true);

} // namespace
