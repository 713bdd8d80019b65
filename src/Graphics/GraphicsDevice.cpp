/*
 * Brings the graphics device up, brackets the frames drawn on it, and takes it down or rebuilds it
 * after a loss. GR_D3D_Init clamps the size, has CreateGraphicsDevice settle the window mode and
 * build the swap chain and drawing objects, then puts render state, viewport and view into a known
 * start. The functions share g_device, whose deviceReady flag gates the frame functions and,
 * through the transform link, the matrix writes. RecoverLostDevice releases the old objects and
 * then goes through the same creation steps, so CreateDeviceObjects serves both a first start and
 * a rebuild.
 */
#include "Graphics/GraphicsDevice.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "Graphics/GraphicsBatch.h"
#include "Graphics/GraphicsPixelTransfer.h"
#include "Graphics/GraphicsRenderState.h"
#include "Graphics/GraphicsRenderTarget.h"
#include "Graphics/GraphicsShader.h"
#include "Graphics/GraphicsStateCache.h"
#include "Graphics/GraphicsTargetClear.h"
#include "Graphics/GraphicsTexture.h"
#include "Graphics/GraphicsVertexBuffer.h"
#include "Platform/Clock.h"
#include "Platform/Console.h"
#include "Platform/MessageBox.h"

namespace {

// The render state that switches blending on.
constexpr int32_t kRenderStateBlendEnable = 12;

GraphicsDeviceState g_device;

// Every group of the device state cache.
constexpr uint32_t kCacheGroupAll = kCacheGroupMatrices | kCacheGroupsStates | kCacheGroupLighting;

// The device side of the transform matrices while the device exists.
class DeviceTransformLink : public ITransformDeviceLink {
public:
    // Read on each matrix write: while this is false, SetMatrix and SetTransformMatrices drop the
    // write.
    bool DeviceExists() override { return g_device.deviceReady; }
    void FlushBatch() override { ::FlushBatch(); }
    void MatricesChanged(const Matrix* slots) override {
        SetDeviceStateMatrices(slots[0].m);
        ShaderMatricesChanged(slots);
    }
};
DeviceTransformLink g_transformLink;

// Everything made on the device for drawing, after the device and the swap
// chain exist (creation and recovery).
bool CreateDeviceObjects() {
    UpdateMaxTextureSize();
    RecreateScreenTexture();
    std::string error;
    const bool programs = CreateBuiltinPrograms(&error);
    if (!programs) DebugConsole->Output("%s\n", error.c_str());
    RecreateShaderPrograms();
    // A new device holds none of the cached state, so every group has to be sent again.
    MarkDeviceStateDirty(kCacheGroupAll);
    // Set even when the built-in programs failed; that failure travels back only in the return
    // value.
    g_device.deviceReady = true;
    SetTransformDeviceLink(&g_transformLink);
    g_RenderStateManager.SetStageTextureLinks({&FlushBatch, &SetTextureStage});
    return programs;
}

void ReleaseDeviceObjects() {
    FreeDefaultTextures();
    ReleaseBatcherDeviceObjects();
    ReleaseShaderPrograms();
    ReleaseDeviceStateCache();
}

} // namespace

GraphicsDeviceState& GraphicsDevice() {
    return g_device;
}

bool GR_D3D_Init(void* window, int32_t width, int32_t height, uint32_t flags) {
    int32_t clientW = 0;
    int32_t clientH = 0;
    Window_GetBlockClientSize(&clientW, &clientH);
    // Each axis is clamped by itself: a 1920x1080 request in a 1280x800 client area gives
    // 1280x800.
    width = std::min(width, clientW);
    height = std::min(height, clientH);
    g_device.backbufferWidth = width;
    g_device.backbufferHeight = height;
    const bool created = CreateGraphicsDevice(window, width, height, flags);
    Matrix identity;
    MatrixIdentity(identity);
    // Has to follow device creation, because the write is dropped until CreateDeviceObjects has
    // installed the transform link.
    SetMatrix(kMatrixWorld, identity);
    g_RenderStateManager.Reset();
    // Tests deviceReady rather than created: with a failed built-in program the device is still
    // there and gets its start state.
    if (g_device.deviceReady) {
        ResetDeviceStateCache();
        g_RenderStateManager.SetRenderState(kRenderStateBlendEnable, 1);
        SetTextureStage(0, nullptr);
        SetTextureInterpolation(g_device.interpolationDefault);
        FlushBatch();
        g_RenderStateManager.ApplyAll();
    }
    ClearRenderTargets(0x00000000, 1.0f, 0, kClearColour | kClearDepth | kClearStencil);
    if (g_device.deviceReady) {
        FlushBatch();
        SetDeviceViewport(0, 0, g_device.windowWidth, g_device.windowHeight);
    }
    SetViewArea(0, 0, static_cast<float>(g_device.windowWidth), static_cast<float>(g_device.windowHeight), 0);
    EnsureWhiteTexture();
    // An error the device raised while starting is a failed start-up.
    if (const GpuResult error = GetGpuDevice().TakeError(); GpuFailed(error)) {
        DebugConsole->Output("Graphics device error 0x%x while starting\n", static_cast<uint32_t>(error));
        return false;
    }
    return created;
}

bool CreateGraphicsDevice(void* window, int32_t width, int32_t height, uint32_t flags) {
    const bool fullscreen =
        Window_GetBlockFlag(WindowBlockFlag::FullscreenWanted) || (flags & kWindowFlagStartFullscreen) != 0;
    if (!fullscreen) {
        Window_SetBlockFlag(WindowBlockFlag::FullscreenWanted, false);
        Window_SetBlockFlag(WindowBlockFlag::FullscreenApplied, false);
    } else {
        Window_SetBlockFlag(WindowBlockFlag::FullscreenWanted, true);
        // With KeepWindowed set, fullscreen stays wanted but is not marked as applied.
        if (!Window_GetBlockFlag(WindowBlockFlag::KeepWindowed))
            Window_SetBlockFlag(WindowBlockFlag::FullscreenApplied, true);
        // The requested size is stored before the monitor size overwrites width and height, so the
        // window has a size to return to.
        Window_SetReturnSize(width, height);
        GetMonitorSize(&width, &height);
        Window_SetBlockClientSize(width, height);
    }
    g_device.antialiasLevel = 0;
    g_device.vsync = (flags & kGraphicsFlagVsync) != 0;
    Display().vsync = g_device.vsync;
    if (!CreateD3DDevice()) return false;
    CreateSwapChain(window, width, height, flags);
    const bool programs = CreateDeviceObjects();
    g_device.interpolationDefault = (flags & kGraphicsFlagInterpolate) != 0;
    g_device.keepAspectRatio = (flags & kWindowFlagKeepAspect) != 0;
    g_device.antialiasSupport = 0;
    IGpuDevice& device = GetGpuDevice();
    // Colour comes first and adds bits, depth second and removes them, leaving the sample counts
    // both formats support. Colour at 2, 4 and 8 gives 14; depth at 2 and 4 alone then clears bit
    // 8, leaving 6. In the other order the depth pass would have nothing to clear.
    for (const GpuFormat format : {GpuFormat::RGBA8Unorm, GpuFormat::D24UnormS8}) {
        for (int32_t samples = 2; samples <= 16; samples *= 2) {
            uint32_t levels = 0;
            CheckHResult(device.MultisampleQualityLevels(format, samples, &levels),
                         "GR_D3D_Device->CheckMultisampleQualityLevels", __FILE__, __LINE__);
            const auto bit = static_cast<uint32_t>(samples);
            if (format == GpuFormat::RGBA8Unorm && levels > 0) g_device.antialiasSupport |= bit;
            if (format == GpuFormat::D24UnormS8 && levels == 0) g_device.antialiasSupport &= ~bit;
        }
    }
    return programs;
}

bool CreateD3DDevice() {
    // Lets CheckHResult report again after a recovery, since a reported loss silences it.
    g_device.deviceLostReported = false;
    g_device.featureLevel = kFeatureLevel11_0;
    const GpuDeviceInfo info = GetGpuDevice().Info();
    DebugConsole->Output("%s", info.software ? "DirectX11: Using warp device\n"
                                             : "DirectX11: Using hardware device\n");
    return true;
}

bool Start_Frame() {
    if (!g_device.deviceReady) return false;
    BeginGraphicsFrame();
    return true;
}

bool End_Frame(bool present) {
    if (!g_device.deviceReady) return false;
    EndGraphicsFrame();
    if (present) {
        const int64_t start = Timing_Time();
        PresentFrame();
        // The pacing wait is idle time and is taken out: 16000 microseconds in all with a wait of
        // 14500 count as 1500.
        g_device.presentTime = Timing_Time() - start - Display().lastPacingWait;
    } else {
        // A frame that is not presented still goes through the pacing wait.
        PresentWithVsyncTiming();
        g_device.presentTime = 0;
    }
    return true;
}

void BeginGraphicsFrame() {
    // A second begin before the end is ignored, so the frame count and parity change once per
    // frame.
    if (g_device.frameOpen || !g_device.deviceReady) return;
    g_device.presented = false;
    ++g_device.framesBegun;
    ResetStageTextures();
    g_device.frameParity = !g_device.frameParity;
    // The frame is drawn into the screen texture, not straight into the back buffer.
    SetRenderTarget(0, GetScreenTexture(), nullptr);
    g_device.frameOpen = true;
}

void EndGraphicsFrame() {
    if (!g_device.frameOpen) return;
    // Without a device the batch is left alone, but the frame still closes, or the next
    // BeginGraphicsFrame would be refused.
    if (g_device.deviceReady) {
        FlushBatch();
        EndBatchFrame();
    }
    g_device.frameOpen = false;
}

void RecoverLostDevice() {
    IGpuDevice& device = GetGpuDevice();
    // Targets are reset and surfaces freed before the device objects go, and the generation
    // advances only once the old resources have been released.
    ResetRenderTargets();
    device.Flush();
    FreeAllSurfaces();
    ReleaseDeviceObjects();
    // Every other texture is made again on its next use.
    FlushAllTextures(true);
    AdvanceGpuDeviceGeneration();
    g_device.deviceReady = false;
    // Matrix writes are ignored from here until CreateDeviceObjects installs the link again.
    SetTransformDeviceLink(nullptr);
    DisplayState& display = Display();
    CreateD3DDevice();
    // The display state still holds the window, size and flags, so recovery needs no arguments.
    CreateSwapChain(display.window, display.windowWidth, display.windowHeight, display.flags);
    CreateDefaultTextures();
    CreateDeviceObjects();
}

void ShutdownGraphicsResources() {
    // Surfaces and frozen vertex buffers are released first, while the device is still there.
    FreeAllSurfaces();
    ReleaseFrozenVertexBuffers();
    ReleaseGraphicsDevice();
}

void ReleaseGraphicsDevice() {
    ReleaseDeviceObjects();
    ResetRenderTargets();
    GetGpuDevice().ReleaseSwapChain();
    Display().swapChain = false;
    GetGpuDevice().Flush();
    g_device.deviceReady = false;
    SetTransformDeviceLink(nullptr);
}

void CheckHResult(GpuResult result, const char* callText, const char* file, int32_t line) {
    // After a removed device has been reported, later failures are its consequences and stay
    // silent until CreateD3DDevice clears the flag.
    if (!GpuFailed(result) || g_device.deviceLostReported) return;
    const char* name = file != nullptr ? file : "";
    // Leaves name at the last separator, which stays in the text: "src/Graphics/A.cpp" becomes
    // "/A.cpp". A path without a separator is kept whole.
    for (const char* p = name; *p != '\0'; ++p)
        if (*p == '/' || *p == '\\') name = p;
    char text[1024];
    int n = std::snprintf(text, sizeof text,
                          "Win32 function failed: HRESULT: 0x%x\n\nCall: %s at line %d in file %s",
                          static_cast<uint32_t>(result), callText != nullptr ? callText : "", line, name);
    if (result == kGpuErrorDeviceRemoved) {
        g_device.deviceLostReported = true;
        const GpuResult reason = GetGpuDevice().DeviceRemovedReason();
        // snprintf returns the length it wanted, which can exceed the buffer. The reason is
        // appended only when the first part fitted, as text + n would otherwise point past the
        // end.
        if (n >= 0 && static_cast<size_t>(n) < sizeof text)
            std::snprintf(text + n, sizeof text - static_cast<size_t>(n), "\nDevice lost - reason: 0x%x\n",
                          static_cast<uint32_t>(reason));
        if (reason == kGpuErrorDeviceRemoved) {
            DebugConsole->Output("%s", text);
            return;
        }
    }
    ShowMessageBoxUtf8(text);
}

void GetBackbufferSize(int32_t* w, int32_t* h) {
    *w = g_device.backbufferWidth;
    *h = g_device.backbufferHeight;
}

void SetViewport(int32_t x, int32_t y, int32_t w, int32_t h) {
    if (!g_device.deviceReady) return;
    // Batched drawing belongs to the old viewport and has to go out before it changes.
    FlushBatch();
    g_device.viewportX = x;
    g_device.viewportY = y;
    g_device.viewportW = w;
    g_device.viewportH = h;
    SetDeviceViewport(x, y, w, h);
}

void ResizeBackbuffer(int32_t w, int32_t h) {
    int32_t clientW = 0;
    int32_t clientH = 0;
    Window_GetBlockClientSize(&clientW, &clientH);
    w = std::min(w, clientW);
    h = std::min(h, clientH);
    // An unchanged size returns early and leaves a viewport or view set since then as it is.
    if (w == g_device.backbufferWidth && h == g_device.backbufferHeight) return;
    g_device.backbufferWidth = w;
    g_device.backbufferHeight = h;
    SetViewport(0, 0, w, h);
    // Without a device SetViewport does nothing, but this still updates the view area and its
    // bounds; only the matrices are left.
    SetViewArea(0, 0, static_cast<float>(w), static_cast<float>(h), 0);
}

void SetAntialiasLevel(int32_t level) {
    // A level is a sample count (2, 4, 8 or 16), which is also its bit.
    const bool supported = level > 0 && level <= 16 && (level & (level - 1)) == 0 &&
                           (g_device.antialiasSupport & static_cast<uint32_t>(level)) != 0;
    // An unsupported level turns antialiasing off instead of picking a near one. With support bits
    // 6, level 4 is kept, 8 becomes 0, and 3 fails the power-of-two test because 3 & 2 is not
    // zero.
    g_device.antialiasLevel = supported ? level : 0;
}

void SetVsyncEnabled(bool on) {
    g_device.vsync = on;
    Display().vsync = on;
}

bool AreShadersSupported() {
    return true;
}

void GraphicsDevice_ResetState() {
    // Another link, such as one a test installed, stays in place.
    if (GetTransformDeviceLink() == &g_transformLink) SetTransformDeviceLink(nullptr);
    g_device = GraphicsDeviceState{};
    Display() = DisplayState{};
}
