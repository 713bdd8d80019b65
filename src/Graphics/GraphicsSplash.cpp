// The start-up splash picture: the game's "splash.png" drawn over the whole
// window in its own aspect ratio (bars on the two sides it does not fill),
// for the first frames of a run, before the game data is read.
//
// The picture is read and decoded once, at the first frame that draws it,
// and kept until it is freed; a picture that cannot be read or decoded draws
// nothing.
#include <cstring>
#include <string>

#include "Graphics/GraphicsBatch.h"
#include "Graphics/GraphicsDevice.h"
#include "Graphics/GraphicsMatrix.h"
#include "Graphics/GraphicsTexture.h"
#include "Graphics/GraphicsWindow.h"
#include "Platform/Clock.h"
#include "Platform/MemoryManager.h"
#include "Storage/ReadableFile.h"

namespace {

// A splash larger than this is not read.
constexpr uint64_t kSplashMaxBytes = 64ull << 20;
// Each frame after the first keeps the picture up this long (microseconds).
constexpr int64_t kSplashFrameHold = 500000;

struct SplashState {
    bool loaded = false;
    DeviceTexture* texture = nullptr;
    int32_t calls = 0; // splash frames drawn since the program started
};

SplashState& State() {
    static SplashState state;
    return state;
}

// Reads and decodes the picture once; null when it cannot be.
DeviceTexture* SplashTexture(const char* path) {
    SplashState& s = State();
    if (s.loaded) return s.texture;
    s.loaded = true;
    std::string bytes;
    std::string error;
    if (path == nullptr || !ReadRegularTextFile(path, kSplashMaxBytes, &bytes, &error) || bytes.empty())
        return nullptr;
    // The texture record takes the blob.
    auto* blob = static_cast<uint8_t*>(MEMORY_ALLOC(bytes.size()));
    std::memcpy(blob, bytes.data(), bytes.size());
    s.texture = CreateDeviceTextureFromImage(blob, static_cast<uint32_t>(bytes.size()), nullptr, false);
    if (s.texture == nullptr) {
        MEMORY_FREE(blob);
        return nullptr;
    }
    PrefetchDeviceTexture(s.texture);
    return s.texture;
}

} // namespace

void DrawSplash(int32_t frame, const char* path) {
    SplashState& s = State();
    if (frame < 0) {
        FreeDeviceTexture(s.texture);
        s.texture = nullptr;
        s.loaded = false;
        return;
    }
    DeviceTexture* texture = SplashTexture(path);
    if (texture == nullptr) return;
    const DisplayState& d = Display();
    const auto W = static_cast<float>(d.windowWidth);
    const auto H = static_cast<float>(d.windowHeight);
    const auto tw = static_cast<float>(texture->width);
    const auto th = static_cast<float>(texture->height);
    float left = 0.0f;
    float right = 1.0f;
    float top = 0.0f;
    float bottom = 1.0f;
    if (th != 0.0f && H != 0.0f) {
        const float r = W / H;
        const float p = tw / th;
        if (r > p) {
            left = (1.0f - p / r) * 0.5f;
            right = 1.0f - left;
        } else if (r < p) {
            top = (1.0f - r / p) * 0.5f;
            bottom = 1.0f - top;
        }
    }
    Matrix projection;
    MatrixBuildOrtho(projection, W, -H, 1.0f, 32000.0f);
    SetMatrix(kMatrixProjection, projection);
    struct Vertex {
        float u, v;
        uint32_t colour;
        float x, y, z;
    };
    const Vertex fan[4] = {{0, 0, 0xFFFFFFFFu, W * left, H * top, 1.0f},
                           {1, 0, 0xFFFFFFFFu, W * right, H * top, 1.0f},
                           {1, 1, 0xFFFFFFFFu, W * right, H * bottom, 1.0f},
                           {0, 1, 0xFFFFFFFFu, W * left, H * bottom, 1.0f}};
    static_assert(sizeof fan == 4 * kVertexFormatTextured);
    std::memcpy(AllocBatchVertices(kPrimTriangleFan, texture, kVertexFormatTextured, 4), fan, sizeof fan);
    if (s.calls > 0) Timing_SleepThunk(kSplashFrameHold, false);
    ++s.calls;
}
