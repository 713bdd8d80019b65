// The swap chain of the game window and the present: the back buffer's
// creation and resizing, windowed and fullscreen switches, the present with
// its sync interval, and the pacing wait that counts vertical blanks.
//
// Pacing: the wait sleeps to 1.5 ms before the frame's deadline (less the
// drift carried from earlier frames, kept within one refresh period) and
// spends only the last part in a vertical-blank wait. The last 60 waits are
// kept in a ring; when 10 of them took longer than 1.1 refresh periods the
// vertical-blank waits are given up for sleep-based timing.
#include <algorithm>
#include <cstring>

#include "Graphics/GraphicsBatch.h"
#include "Graphics/GraphicsDevice.h"
#include "Graphics/GraphicsPixelTransfer.h"
#include "Graphics/GraphicsRenderState.h"
#include "Graphics/GraphicsRenderTarget.h"
#include "Graphics/GraphicsStateCache.h"
#include "Graphics/GraphicsTargetClear.h"
#include "Graphics/GraphicsTexture.h"
#include "Platform/Clock.h"
#include "Platform/Console.h"
#include "Platform/Window/PlatformWindow.h"

namespace {

// The functions here share this one record, and Display() hands out a mutable reference to it, so
// its fields can also change between calls.
DisplayState g_display;

// Device-state-cache render states the screen copy sets.
constexpr int32_t kStateDepthEnable = 1;
constexpr int32_t kStateAlphaTest = 5;
constexpr int32_t kStateCull = 8;
constexpr int32_t kStateBlendEnable = 12;
constexpr int32_t kStateColourWriteMask = 24;

constexpr int64_t kPacingMargin = 1500; // microseconds left before the deadline

// Equal indices mark the ring as empty, so the old waits can stay in their slots. The count of
// long waits must be zeroed with them, because it describes just the entries between the two
// indices.
void EmptyWaitRing() {
    g_display.ringWrite = 0;
    g_display.ringRead = 0;
    g_display.ringLong = 0;
}

// Records one vertical-blank wait; true when 10 of the kept waits were long.
bool RecordVsyncWait(int64_t wait, double period) {
    DisplayState& d = g_display;
    // At 60 Hz the period is 16666.7 microseconds and the limit 18333.3, so a wait of 18334 counts
    // as long and one of 18333 does not.
    const double longWait = 1.1 * period;
    const int32_t next = (d.ringWrite + 1) % kVsyncWaitRingSize;
    // The ring is full when the next write index would meet the read index; one slot stays free to
    // tell full from empty. The oldest wait leaves first and takes its share of ringLong with it.
    if (next == d.ringRead) {
        if (static_cast<double>(d.waitRing[d.ringRead]) > longWait) --d.ringLong;
        d.ringRead = (d.ringRead + 1) % kVsyncWaitRingSize;
    }
    d.waitRing[d.ringWrite] = wait;
    if (static_cast<double>(wait) > longWait) ++d.ringLong;
    d.ringWrite = next;
    return d.ringLong >= 10;
}

// The added 1 rounds an odd remainder up: a window 1279 wide on a 1920 monitor leaves 641, which
// gives an offset of 321.
void PlaceWindowCentred(int32_t w, int32_t h) {
    DisplayRect monitor{};
    GetMonitorRect(&monitor);
    const int32_t monitorW = monitor.right - monitor.left;
    const int32_t monitorH = monitor.bottom - monitor.top;
    PlatformWindow_SetPosition(monitor.left + (monitorW - w + 1) / 2, monitor.top + (monitorH - h + 1) / 2);
}

} // namespace

DisplayState& Display() {
    return g_display;
}

// Serves both the first creation and later resizes; d.swapChain decides which. The size is stored
// before the device call, so recovery after a removed device finds the new size already in place.
void CreateSwapChain(void* window, int32_t width, int32_t height, uint32_t flags) {
    DisplayState& d = g_display;
    IGpuDevice& device = GetGpuDevice();
    d.window = window;
    d.flags = flags;
    d.windowWidth = width;
    d.windowHeight = height;
    GraphicsDevice().windowWidth = width;
    GraphicsDevice().windowHeight = height;
    // With KeepWindowed set, FullscreenApplied is written as false even though fullscreen is
    // wanted. SwitchDisplayMode therefore treats such a window as not yet switched.
    const bool fullscreen = Window_GetBlockFlag(WindowBlockFlag::FullscreenWanted) &&
                            !Window_GetBlockFlag(WindowBlockFlag::KeepWindowed);
    ResetRenderTargets();
    if (d.swapChain) {
        DebugConsole->Output("Resizing swap chain...\n");
        // The flag covers just the device call and the fullscreen switch, and is cleared before
        // RecoverLostDevice() can run.
        d.resizing = true;
        const GpuResult resized = device.CreateSwapChain(width, height);
        PlatformWindow_SetFullscreen(fullscreen);
        Window_SetBlockFlag(WindowBlockFlag::FullscreenApplied, fullscreen);
        d.resizing = false;
        if (resized == kGpuErrorDeviceRemoved) {
            RecoverLostDevice();
            return;
        }
        CheckHResult(resized, "g_SwapChain->ResizeBuffers", __FILE__, __LINE__);
    } else {
        device.Flush();
        // A resize leaves the display size alone; SwitchDisplayMode overwrites it when it enters
        // fullscreen.
        d.displayWidth = PlatformWindow_DisplayWidth();
        d.displayHeight = PlatformWindow_DisplayHeight();
        const GpuResult created = device.CreateSwapChain(width, height);
        CheckHResult(created, "pDXGIFactory->CreateSwapChain", __FILE__, __LINE__);
        // After a failed creation this stays false, so the next call takes the creation path
        // again.
        d.swapChain = !GpuFailed(created);
        if (fullscreen) PlatformWindow_SetFullscreen(true);
        Window_SetBlockFlag(WindowBlockFlag::FullscreenApplied, fullscreen);
    }
    GpuTextureDesc back;
    // The viewport follows the size the back buffer reports, not the size asked for. The buffer is
    // bound and cleared to opaque black before anything else draws to it.
    if (device.TextureDesc(device.BackBuffer(), &back)) {
        device.SetViewport(0, 0, static_cast<float>(back.width), static_cast<float>(back.height), 0, 1);
        const GpuTexture target = device.BackBuffer();
        device.SetRenderTargets(&target, 1, GpuTexture{});
        const float black[4] = {0, 0, 0, 1};
        device.ClearRenderTarget(target, black);
    }
    // -1 means that no size request is pending; SwitchDisplayMode accepts only sizes above 0.
    d.requestedWidth = -1;
    d.requestedHeight = -1;
}

bool PresentFrame() {
    DisplayState& d = g_display;
    GraphicsDevice().presented = true;
    if (d.firstShow) {
        // Before the first picture the pending window messages are handled, in one pump for a
        // borderless window and ten for others.
        const int32_t pumps = (d.flags & kWindowFlagBorderless) != 0 ? 1 : 10;
        for (int32_t i = 0; i < pumps; ++i)
            PumpWindowMessages();
        d.firstShow = false;
    }
    DrawScreenToBackbuffer();
    d.lastPacingWait = 0;
    // While the countdown stands at 1 the screen is still drawn and the refresh rate still read,
    // but nothing is presented.
    if (DisplayResetCountdown() != 1) {
        int32_t interval;
        if (Window_GetTimingMethod() == 1 && !d.vsyncTimingUnsupported) {
            const int64_t start = Timing_Time();
            const bool selfSync = PresentWithVsyncTiming();
            d.lastPacingWait = Timing_Time() - start;
            // Only a vsyncInterval of 0 presents at once. A frame that waited returns false, and a
            // late one returns true with an interval above 0, so both present with 1.
            interval = !selfSync ? 1 : (d.vsyncInterval == 0 ? 0 : 1);
        } else {
            interval = d.vsync ? 1 : 0;
        }
        const GpuResult r = GetGpuDevice().Present(interval);
        ++d.presentCount;
        if (r == kGpuErrorDeviceRemoved || r == kGpuErrorDeviceReset) {
            RecoverLostDevice();
        } else if (r == kGpuStatusOccluded) {
            // Occluded although it has the focus: the swap chain is rebuilt at its present size,
            // then the screen texture, and a sleep of one second keeps this from repeating at full
            // speed. Without the focus nothing is done.
            if (Window_HasFocus()) {
                CreateSwapChain(d.window, d.windowWidth, d.windowHeight, d.flags);
                RecreateScreenTexture();
                Timing_SleepThunk(1000000, false);
            }
        } else {
            CheckHResult(r, "g_SwapChain->Present", __FILE__, __LINE__);
        }
    }
    // Refresh tracking: the display mode's rate stands for the composition
    // timing too (there is no compositor timing to read).
    if (const int32_t frequency = PlatformWindow_DisplayFrequency(); frequency > 0) {
        // A frequency of 0 or less keeps the previous rate, which matters because
        // PresentWithVsyncTiming divides by it.
        d.refreshRate = static_cast<float>(frequency);
        d.compositionRate = d.refreshRate;
    }
    return true;
}

// Paces one frame before the present. False means that it waited for the blank or that a display
// reset is counting down; true means that it did not wait. Timing method 2 returns before the
// stamps and the drift are touched.
bool PresentWithVsyncTiming() {
    DisplayState& d = g_display;
    if (Window_GetTimingMethod() == 2) return true;
    // Taken before lastStamp gets its first value, so on the first call it stays -1 and the drift
    // update at the end is skipped.
    d.previousStamp = d.lastStamp;
    const int64_t now = Timing_Time();
    if (d.lastStamp == -1) d.lastStamp = now;
    // A game speed of 0 counts as 1, which avoids a division by zero. A speed of 60 gives 16666
    // microseconds.
    const int64_t frame = 1000000 / std::max<int64_t>(d.gameSpeed, 1);
    const double period = 1000000.0 / static_cast<double>(d.refreshRate);
    bool result;
    if (DisplayResetCountdown() == 1) {
        result = false;
    } else if (d.vsyncInterval <= 0) {
        result = true;
    } else if (now - d.lastStamp - d.drift >= frame) {
        result = true; // late: no wait
    } else {
        // Positive drift means earlier frames ended early, so it lengthens the sleep. With a frame
        // of 16666, 5000 already elapsed and a drift of 200, the sleep is 16666 - 1500 - 5000 +
        // 200 = 10366 microseconds.
        const int64_t budget =
            std::clamp<int64_t>(frame - kPacingMargin - (now - d.lastStamp) + d.drift, 0, 1000000);
        if (budget > 0) Timing_SleepThunk(budget, true);
        // Stamped after the sleep, so that an overlong sleep is not counted as a long
        // vertical-blank wait.
        const int64_t before = Timing_Time();
        if (!GetGpuDevice().WaitForVerticalBlank()) {
            DebugConsole->Output("Vsync timing not supported in this output configuration - reverting to "
                                 "sleep-based timing\n");
            // PresentFrame tests this flag, so later frames present by d.vsync alone until
            // SwitchDisplayMode clears it.
            d.vsyncTimingUnsupported = true;
            EmptyWaitRing();
        } else if (RecordVsyncWait(Timing_Time() - before, period)) {
            DebugConsole->Output("Vsync wait times out of bounds - reverting to sleep based timing\n");
            d.vsyncTimingUnsupported = true;
            EmptyWaitRing();
        }
        result = false;
    }
    d.lastStamp = Timing_Time();
    if (d.previousStamp != -1) {
        // If the frame was due at 1016666 and ended at 1016900, the drift becomes -234 and the
        // next deadline comes that much sooner. The clamp keeps a long stall from being repaid by
        // a run of shortened frames: a miss of 83334 at 60 Hz is cut to 16666.
        const auto p = static_cast<int64_t>(period);
        d.drift = std::clamp<int64_t>(d.previousStamp + d.drift + frame - d.lastStamp, -p, p);
    }
    return result;
}

void DrawScreenToBackbuffer() {
    DeviceTexture* screen = GetScreenTexture();
    // The pushed level is emptied of its textures, so that the quad goes to the back buffer and
    // the caller's targets come back at the end.
    if (screen == nullptr || !PushRenderTarget()) return;
    ClearRenderTargetLevel();
    Matrix world, view, projection, identity;
    GetMatrix(kMatrixWorld, world);
    GetMatrix(kMatrixView, view);
    GetMatrix(kMatrixProjection, projection);
    MatrixIdentity(identity);
    SetTransformMatrices(&identity, &identity, &identity);
    // Set before the save, so the restore brings back blending off, and the explicit enable after
    // it is what turns blending on again.
    SetDeviceRenderState(kStateBlendEnable, 0);
    SaveDeviceStateCache();
    SetDeviceRenderState(kStateColourWriteMask, 15);
    SetDeviceRenderState(kStateAlphaTest, 0);
    SetDeviceRenderState(kStateCull, 0);
    SetDeviceRenderState(kStateDepthEnable, 0);
    const DisplayState& d = g_display;
    SetDeviceViewport(0, 0, d.windowWidth, d.windowHeight);
    struct ScreenVertex {
        float u, v;
        uint32_t colour;
        float x, y, z;
    };
    const ScreenVertex strip[4] = {{0, 1, 0xFFFFFFFF, -1, -1, 0},
                                   {0, 0, 0xFFFFFFFF, -1, 1, 0},
                                   {1, 1, 0xFFFFFFFF, 1, -1, 0},
                                   {1, 0, 0xFFFFFFFF, 1, 1, 0}};
    // The vertices are copied as raw bytes, so the struct must match the batch's vertex stride
    // exactly.
    static_assert(sizeof strip == 4 * kVertexFormatTextured);
    std::memcpy(AllocBatchVertices(kPrimTriangleStrip, screen, kVertexFormatTextured, 4), strip,
                sizeof strip);
    // The quad must be drawn while the identity matrices and the copy's states are still set.
    FlushBatch();
    SetTransformMatrices(&world, &view, &projection);
    RestoreDeviceStateCache();
    SetDeviceRenderState(kStateBlendEnable, 1);
    SetDeviceViewport(0, 0, d.windowWidth, d.windowHeight);
    RestoreRenderTarget();
}

void SwitchDisplayMode() {
    DisplayState& d = g_display;
    d.vsyncTimingUnsupported = false;
    // Read up front, because CreateSwapChain rewrites FullscreenApplied and the test at the end
    // needs the old values.
    const bool wanted = Window_GetBlockFlag(WindowBlockFlag::FullscreenWanted);
    const bool applied = Window_GetBlockFlag(WindowBlockFlag::FullscreenApplied);
    const bool keepWindowed = Window_GetBlockFlag(WindowBlockFlag::KeepWindowed);
    bool fromFullscreen = applied;
    // Back to windowed with a saved size: an explicit request wins over it, and the saved size is
    // used once. fromFullscreen is forced because a kept-windowed window never had
    // FullscreenApplied set.
    if (!wanted && d.returnWidth > 0 && d.returnHeight > 0) {
        if (d.requestedWidth <= 0) {
            d.requestedWidth = d.returnWidth;
            d.requestedHeight = d.returnHeight;
        }
        Window_SetReturnSize(-1, -1);
        fromFullscreen = true;
    }
    const bool requested = d.requestedWidth > 0 && d.requestedHeight > 0;
    // Decides only whether the window is placed again; the swap chain is rebuilt in each case.
    const bool unchanged = !requested ||
                           (d.windowWidth == d.requestedWidth && d.windowHeight == d.requestedHeight) ||
                           (wanted && applied);
    if (!wanted) {
        if (fromFullscreen) {
            // The windowed style again: the window leaves fullscreen first so
            // that it can take its windowed size.
            PlatformWindow_SetFullscreen(false);
            PlatformWindow_SetBordered(Window_GetShowBorder());
        }
        if (requested) {
            d.windowWidth = d.requestedWidth;
            d.windowHeight = d.requestedHeight;
            Window_SetBlockClientSize(d.windowWidth, d.windowHeight);
            PlatformWindow_SetClientSize(d.windowWidth, d.windowHeight);
        }
        CreateSwapChain(d.window, d.windowWidth, d.windowHeight, d.flags);
        if (!unchanged) {
            DebugConsole->Output("Resizing window...");
            PlaceWindowCentred(d.windowWidth, d.windowHeight);
        }
    } else if (!applied) {
        // The fullscreen size comes from the monitor, so the requested size is saved for the way
        // back to windowed.
        if (requested) Window_SetReturnSize(d.requestedWidth, d.requestedHeight);
        GetMonitorSize(&d.windowWidth, &d.windowHeight);
        Window_SetBlockClientSize(d.windowWidth, d.windowHeight);
        d.displayWidth = d.windowWidth;
        d.displayHeight = d.windowHeight;
        if (!unchanged || keepWindowed) {
            DebugConsole->Output("Resizing fullscreen window...");
            // Kept windowed, the window itself covers the monitor.
            if (keepWindowed) PlatformWindow_SetClientSize(d.windowWidth, d.windowHeight);
            PlaceWindowCentred(d.windowWidth, d.windowHeight);
        }
        CreateSwapChain(d.window, d.windowWidth, d.windowHeight, d.flags);
    } else {
        CreateSwapChain(d.window, d.windowWidth, d.windowHeight, d.flags);
    }
    // Must follow the client size set above, which the new screen texture takes as its own size.
    RecreateScreenTexture();
    ResizeBackbuffer(d.windowWidth, d.windowHeight);
    ClearRenderTargets(0, 1.0f, 0, kClearColour | kClearDepth | kClearStencil);
    if (!(wanted && applied)) {
        d.requestedWidth = -1;
        d.requestedHeight = -1;
    }
}

bool ApplyDisplayModeChange() {
    // Surfaces are freed before the swap chain changes, and the render states are sent to the
    // device again once the switch is done.
    FreeAllSurfaces();
    SwitchDisplayMode();
    ClearRenderTargets(0, 1.0f, 0, kClearColour | kClearDepth | kClearStencil);
    g_RenderStateManager.ApplyAll();
    return true;
}

void GetMonitorRect(DisplayRect* out) {
    *out = {0, 0, PlatformWindow_DisplayWidth(), PlatformWindow_DisplayHeight()};
}

void GetMonitorSize(int32_t* w, int32_t* h) {
    DisplayRect rect{};
    GetMonitorRect(&rect);
    *w = rect.right - rect.left;
    *h = rect.bottom - rect.top;
}

int32_t GetDisplayWidth() {
    return g_display.displayWidth;
}

int32_t GetDisplayHeight() {
    return g_display.displayHeight;
}
