// Sprites through the vertex batcher: textured 32 x 32 quads of one 32 x 32
// texture at fixed places, drawn into a 640 x 480 offscreen target on the
// GL device (SDL's offscreen GL context; Mesa's software rasteriser here),
// against LOVE 11.4 drawing the same sprites (bench/batch/love) and the
// plain GL loop of the device's limit (DrawRows.h says how the rows are
// taken and what they check).
#include "DrawRows.h"

#include <benchmark/benchmark.h>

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
#include "Graphics/GraphicsTexture.h"
#include "Graphics/Surfaces.h"
#include "Platform/Graphics/GpuDeviceGl.h"
#include "Platform/Window/PlatformWindow.h"

namespace {

using namespace draw_rows;

const int kSpriteCounts[] = {10000, 40000};

struct Vertex24 {
    float u, v;
    uint32_t colour;
    float x, y, z;
};

// The matrices reach the device state cache, as the graphics device
// arranges while it runs.

// Our side: the GL device on an offscreen window, the batcher's programs, the
// sprite texture and the target.
class BatchScene final : public Scene {
public:
    ~BatchScene() override { Stop(); }

    bool Start(int sprites, std::string* error) override {
        m_sprites = sprites;
        m_started = true;
        if (!OpenOffscreenDrawing(m_device, error)) return false;

        m_sprite = CreateDeviceTexture(32, 32, 1, 0, kTextureFormatRGBA8);
        for (uint32_t y = 0; y < 32; ++y)
            for (uint32_t x = 0; x < 32; ++x)
                m_sprite->pixels[y * 32 + x] = Texel(x, y);
        if (!EnsureDeviceObjects(m_sprite)) {
            *error = "textures refused";
            return false;
        }
        return BindDrawTarget(*m_device, &m_target, error);
    }
    void Stop() {
        if (!m_started) return;
        m_started = false;
        if (m_device != nullptr) {
            FlushBatch();
            FreeDeviceTexture(m_sprite);
            m_sprite = nullptr;
            if (m_target) m_device->ReleaseTexture(m_target);
            m_target = GpuTexture{};
        }
        CloseOffscreenDrawing(m_device);
    }

    // One frame of `sprites` quads, as sprite drawing writes them: four
    // corners of the 24-byte layout each, drawn as the batcher's quad list.
    void Frame() override {
        const float black[4] = {0, 0, 0, 1};
        m_device->ClearRenderTarget(m_target, black);
        DeviceTexture* texture = m_sprite;
        for (int i = 0; i < m_sprites; ++i) {
            const auto [x, y] = At(i);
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
    double Picture() override {
        std::vector<uint32_t> pixels(kWidth * kHeight);
        m_device->ReadTexture(m_target, 0, 0, kWidth, kHeight, pixels.data(), kWidth * 4);
        return Checksum(pixels);
    }
    double Positions() override { return -1; }
    std::vector<Corner> Corners() override {
        std::vector<Corner> corners;
        for (int i = 0; i < m_sprites; ++i)
            corners.push_back(At(i));
        return corners;
    }

private:
    static Corner At(int i) {
        return {static_cast<float>((i * 37) % (kWidth - kSprite)),
                static_cast<float>((i * 53) % (kHeight - kSprite))};
    }

    int m_sprites = 0;
    bool m_started = false;
    std::unique_ptr<GpuDeviceGl> m_device;
    DeviceTexture* m_sprite = nullptr;
    GpuTexture m_target;
};

const bool g_registered = [] {
    Register({"Batch",
              "Batcher",
              BENCH_BATCH_DIR "/love",
              {std::begin(kSpriteCounts), std::end(kSpriteCounts)},
              10,
              10,
              [] { return std::unique_ptr<Scene>(new BatchScene); },
              // The render state's defaults: linear.
              true});
    return true;
}();

} // namespace
