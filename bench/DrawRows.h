// The rows of a drawing benchmark measured against LOVE 11.4 and against the
// device's limit (bench_batch.cpp, bench_bunnymark.cpp).
//
// A family draws N textured 32 x 32 sprites of one 32 x 32 image into a
// 640 x 480 picture, each frame ended by reading one pixel back so that the
// GPU has finished it. Three sides draw the same sprites:
//   - ours (the family's scene, through the runner's code);
//   - LOVE, in a child process under xvfb-run (`loveDir`), kept for the run;
//   - a plain GL loop on a context of its own that draws the same quads from
//     one vertex buffer built once, in one call, with our pipeline state
//     (blending off for the opaque sprite, our texture filter): no side can
//     submit them for less, so its rate is the device's limit.
// One sample of each side is taken in turn (peer, plain loop, ours) so all
// meet the same machine load. Every side times its samples with SDL's
// performance counter (love.timer.getTime reads it) and the main thread's
// CPU time (clock_gettime with CLOCK_THREAD_CPUTIME_ID; the peer reads it
// through LuaJIT's FFI).
//
// Rows per size, all replaying the samples taken once:
//   <family>/<own>/N, <family>/Love11/N, <family>/PlainGL/N: the wall time
//     of a sample of `frames` frames, with the counter sprites_at_60fps (the
//     sprites one 60 Hz frame holds at that rate); the ratio against PlainGL
//     is ours against the device's limit;
//   <family>Cpu/<own>/N, <family>Cpu/Love11/N, <family>Cpu/PlainGL/N: the
//     main thread's CPU time of the same samples, with the counter
//     cpu_ns_per_sprite (the plain loop's is the driver's own work).
// The peer rows check that the peer's picture (and, where the scene reports
// them, its sum of positions) equals ours after as many frames; the PlainGL
// row checks that the plain loop, given our last frame's quads, draws our
// last picture.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "Platform/Graphics/GpuDevice.h"

class GpuDeviceGl;
struct SDL_Window;

namespace draw_rows {

// Opens an offscreen window of kWidth x kHeight with a GL device installed,
// the batcher's states and programs fresh, the transform link and the view
// area set: what every drawing scene starts with. False with the reason in
// *error (the device may then be null).
bool OpenOffscreenDrawing(std::unique_ptr<GpuDeviceGl>& device, std::string* error);
// Flushes the batch, releases the batcher's and the state cache's device
// objects, uninstalls the device and closes the window (a scene frees its own
// textures between the flush and this).
void CloseOffscreenDrawing(std::unique_ptr<GpuDeviceGl>& device);

// A kWidth x kHeight render target made on the device and bound, with the
// viewport and scissor over it. False with the reason in *error.
bool BindDrawTarget(GpuDeviceGl& device, GpuTexture* target, std::string* error);

// The mean of the samples (0 for none).
double Mean(const std::vector<double>& samples);
// A hidden window with a GL 3.3 core context of its own, for a plain GL
// loop; opening it leaves the context that was current current.
struct PlainContext {
    bool Open(int width, int height, std::string* error);
    void Close();
    SDL_Window* window = nullptr;
    void* context = nullptr;
    bool video = false;
};

// Makes the plain context current for the scope, then gives the one before
// it back.
class CurrentContext {
public:
    explicit CurrentContext(const PlainContext& plain);
    ~CurrentContext();
    CurrentContext(const CurrentContext&) = delete;
    CurrentContext& operator=(const CurrentContext&) = delete;

private:
    SDL_Window* m_window;
    void* m_context;
};

// Compiles and links a GL program of the two texts on the current context;
// 0 (with *error) when it does not build.
unsigned int LinkProgram(const char* vertex, const char* fragment, std::string* error);
// A kWidth x kHeight RGBA texture made on the current context and bound, as
// the colour target of a framebuffer made for it; false (with *error) when
// the framebuffer is incomplete.
bool MakePlainTarget(unsigned int* texture, unsigned int* framebuffer, std::string* error);

// Seconds of the calling thread's CPU time.
double ThreadCpuSeconds();

// Sum over the pixels (RGBA bytes, rows top first) of (r + 3 g + 7 b) x
// (index mod 1021 + 1); the peers compute the same.
double Checksum(std::span<const uint32_t> pixels);

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kSprite = 32;

// The sprite's texels as RGBA words (r in the low byte), rows top first;
// the peers make the same.
uint32_t Texel(uint32_t x, uint32_t y);

// Top-left corners of the sprites of a frame.
struct Corner {
    float x, y;
};

// Our side of a family, started once per size.
class Scene {
public:
    virtual ~Scene() = default;
    // False, with *error, when it cannot start.
    virtual bool Start(int sprites, std::string* error) = 0;
    virtual void Frame() = 0;
    // The checksum of the current picture.
    virtual double Picture() = 0;
    // The sum of x + y over the sprites, or a negative number when the
    // scene's sprites do not move.
    virtual double Positions() = 0;
    // The sprites' corners as the next frame draws them.
    virtual std::vector<Corner> Corners() = 0;
};

struct Family {
    std::string name; // "Batch"
    std::string own;  // "Batcher"
    std::string loveDir;
    std::vector<int> sizes;
    int frames = 10;
    int samples = 10;
    std::unique_ptr<Scene> (*makeScene)() = nullptr;
    // Whether our scene's texture filter is linear (else nearest); the
    // plain loop and the peer sample as ours does.
    bool linearFilter = true;
};

// Registers the family's rows.
void Register(const Family& family);

} // namespace draw_rows
