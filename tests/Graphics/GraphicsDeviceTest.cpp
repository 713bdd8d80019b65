// The device and the frame: offscreen frames on the GL device read back by
// pixel; the order of device calls on the recording device; the pacing wait
// with the clock, the sleep and the vertical-blank wait replaced.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../Core/RuntimeTestSupport.h"
#include "../Platform/TimeSourceSupport.h"
#include "Graphics/GraphicsDevice.h"
#include "Graphics/GraphicsRenderState.h"
#include "Graphics/GraphicsRenderTarget.h"
#include "Graphics/GraphicsStateCache.h"
#include "Graphics/GraphicsTargetClear.h"
#include "Graphics/GraphicsTexture.h"
#include "Graphics/GraphicsTextureSlots.h"
#include "Graphics/GraphicsWindow.h"
#include "Platform/Clock.h"
#include "Platform/Graphics/GpuDeviceNull.h"
#include "Platform/Graphics/GpuDeviceRecording.h"
#include "Platform/Window/PlatformWindow.h"
#include "Run/Backends.h"

namespace {

constexpr uint32_t kOpaqueRed = 0xFF0000FF;

// The clock, the sleep and the vertical-blank wait of the pacing tests.
int64_t g_now = 0;
int64_t FakeClock() {
    return g_now;
}
void FakeSleep(int64_t micros, bool) {
    g_now += micros;
}

class GraphicsDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        Window_ResetState();
        GraphicsDevice_ResetState();
        Matrix_ResetState();
        RenderState_ResetState();
        StateCache_ResetState();
        std::memset(m_block, 0, sizeof m_block);
        m_block[64] = 1; // has focus
    }
    void TearDown() override {
        ShutdownGraphicsResources();
        RemoveGraphicsBackends();
        SetGpuDevice(nullptr);
        DestroyMainWindow();
        PlatformWindow_Shutdown();
        PlatformWindow_SetDisplaySize(0, 0);
        Window_ResetState();
        GraphicsDevice_ResetState();
        Matrix_ResetState();
    }
    bool OpenWindow(int32_t w, int32_t h) {
        PlatformWindow_SetDisplaySize(1280, 1024);
        MainWindowOptions options;
        options.headerFlags = kWindowFlagBorderless;
        options.runnerBlock = m_block;
        return CreateMainWindow(w, h, options);
    }
    std::vector<uint32_t> ReadBackBuffer(int32_t w, int32_t h) {
        std::vector<uint32_t> pixels(static_cast<size_t>(w * h), 0xDEADBEEF);
        IGpuDevice& device = GetGpuDevice();
        EXPECT_EQ(
            device.ReadTexture(device.BackBuffer(), 0, 0, w, h, pixels.data(), static_cast<uint32_t>(w) * 4),
            kGpuOk);
        return pixels;
    }

    // The window area keeps the block it was given across resets: it lives
    // as long as the process.
    alignas(8) static inline uint8_t m_block[136];
    runtime_test::CaptureConsole m_console;
    GpuDeviceRecording m_recording;
};

TEST_F(GraphicsDeviceTest, ClearedFrameReachesTheBackBufferOnlyWhenPresented) {
    ASSERT_TRUE(OpenWindow(32, 24));
    std::string error;
    ASSERT_TRUE(InstallGraphicsBackends(&error)) << error;
    ASSERT_TRUE(GR_D3D_Init(PlatformWindow_Handle(), 32, 24, 0));
    EXPECT_NE(m_console.text.find("DirectX11: Using warp device\n"), std::string::npos) << m_console.text;
    ASSERT_NE(GetScreenTexture(), nullptr);

    // The clear behind draw_clear: colour, depth and stencil of the frame's target.
    ASSERT_TRUE(Start_Frame());
    ClearRenderTargets(kOpaqueRed, 1.0f, 0, kClearColour | kClearDepth | kClearStencil);
    ASSERT_TRUE(End_Frame(false)); // paces, shows nothing
    for (uint32_t pixel : ReadBackBuffer(32, 24))
        ASSERT_EQ(pixel, 0xFF000000u); // the swap chain's black

    ASSERT_TRUE(Start_Frame());
    ClearRenderTargets(kOpaqueRed, 1.0f, 0, kClearColour | kClearDepth | kClearStencil);
    ASSERT_TRUE(End_Frame(true));
    EXPECT_TRUE(GraphicsDevice().presented);
    for (uint32_t pixel : ReadBackBuffer(32, 24))
        ASSERT_EQ(pixel, kOpaqueRed);
    EXPECT_EQ(GraphicsDevice().framesBegun, 2);
}

TEST_F(GraphicsDeviceTest, RecoveryFlushesEveryTextureAndMakesTheDefaultsAgain) {
    SetGpuDevice(&m_recording);
    ASSERT_TRUE(GR_D3D_Init(nullptr, 64, 48, 0));
    DeviceTexture* kept = CreateDeviceTexture(4, 4, 0, kDeviceTextureKept, kTextureFormatRGBA8);
    ASSERT_TRUE(EnsureDeviceObjects(kept));
    const GpuTexture before = kept->colour;
    RecoverLostDevice();
    EXPECT_FALSE(kept->colour);
    EXPECT_EQ(m_recording.Count("ReleaseTexture " + std::to_string(before.id)), 1u) << m_recording.Text();
    ASSERT_NE(GetWhiteTexture(), nullptr);
    EXPECT_TRUE(GetWhiteTexture()->colour);
    EXPECT_TRUE(GetScreenTexture()->colour);
    EXPECT_TRUE(EnsureDeviceObjects(kept)); // made again on use
    FreeDeviceTexture(kept);
}

TEST_F(GraphicsDeviceTest, FrameCallsReachTheDeviceInOrder) {
    GpuDeviceRecording& recording = m_recording;
    SetGpuDevice(&recording);
    Window_SetBlockClientSize(64, 48);
    ASSERT_TRUE(GR_D3D_Init(nullptr, 640, 480, kGraphicsFlagVsync));
    EXPECT_NE(m_console.text.find("DirectX11: Using hardware device\n"), std::string::npos);
    int32_t w = 0;
    int32_t h = 0;
    GetBackbufferSize(&w, &h);
    EXPECT_EQ(w, 64); // clamped to the client size
    EXPECT_EQ(h, 48);
    // The view area covers the swap chain; the matrices reach the device.
    EXPECT_EQ(GetViewState().area.w, 64.0f);
    EXPECT_EQ(GetViewState().area.h, 48.0f);
    EXPECT_EQ(GetTransformDeviceLink() != nullptr, true);
    // Start-up switches blending on and hands every render state over.
    EXPECT_EQ(GetDeviceStateValues().blendEnable, 1);
    EXPECT_FALSE(g_RenderStateManager.AnyDirty());
    recording.ClearLines();

    // Two opens make one frame; without a present only the pacing runs.
    ASSERT_TRUE(Start_Frame());
    ASSERT_TRUE(Start_Frame());
    EXPECT_EQ(GraphicsDevice().framesBegun, 1);
    ASSERT_TRUE(End_Frame(false));
    EXPECT_EQ(recording.Count("Present"), 0u) << recording.Text();
    // The frame opens with every stage on the white texture and the
    // ScreenTexture as the target.
    const std::string white = std::to_string(GetWhiteTexture()->colour.id);
    ASSERT_GE(recording.Lines().size(), 9u) << recording.Text();
    for (int32_t stage = 0; stage < kTextureStageCount; ++stage)
        EXPECT_EQ(recording.Lines()[stage], "SetTexture " + std::to_string(stage) + " " + white);
    EXPECT_EQ(recording.Lines()[8], "SetRenderTargets " + std::to_string(GetScreenTexture()->colour.id) +
                                        " depth=" + std::to_string(GetScreenTexture()->depth.id));

    // The frame loop's vsync interval: 1 with vsync on. The null device has
    // no output to wait on, so pacing falls back to sleeps and the present
    // synchronises by itself.
    // The frame must not be late, or the present skips its wait: the clock
    // stands still but for the sleeps.
    recording.ClearLines();
    Display().vsyncInterval = 1;
    Timing_SetSource(TimeSourceOf<&FakeClock, &FakeSleep>());
    ASSERT_TRUE(Start_Frame());
    const bool ended = End_Frame(true);
    Timing_SetSource(nullptr);
    ASSERT_TRUE(ended);
    EXPECT_EQ(recording.Count("Present 1"), 1u) << recording.Text();
    EXPECT_NE(m_console.text.find("Vsync timing not supported in this output configuration"),
              std::string::npos);
    EXPECT_EQ(recording.Count("Draw 5 4 "), 1u) << recording.Text(); // the screen strip onto the back buffer

    // No device: frames do nothing.
    ReleaseGraphicsDevice();
    EXPECT_FALSE(Start_Frame());
    EXPECT_FALSE(End_Frame(true));
}

TEST_F(GraphicsDeviceTest, AntialiasLevelsNeedTheirSupportBit) {
    SetGpuDevice(&m_recording);
    Window_SetBlockClientSize(8, 8);
    ASSERT_TRUE(GR_D3D_Init(nullptr, 8, 8, 0));
    EXPECT_EQ(GraphicsDevice().antialiasSupport, 2u | 4u | 8u | 16u);
    GraphicsDevice().antialiasSupport = 2 | 4;
    const std::pair<int32_t, int32_t> cases[] = {{0, 0}, {2, 2}, {4, 4}, {8, 0}, {3, 0}, {-2, 0}, {64, 0}};
    for (const auto& [level, want] : cases) {
        SetAntialiasLevel(level);
        EXPECT_EQ(GraphicsDevice().antialiasLevel, want) << level;
    }
}

TEST_F(GraphicsDeviceTest, FullscreenStartTakesTheMonitorSize) {
    PlatformWindow_SetDisplaySize(1280, 1024);
    SetGpuDevice(&m_recording);
    Window_SetBlockClientSize(1280, 1024);
    ASSERT_TRUE(GR_D3D_Init(nullptr, 640, 480, kWindowFlagStartFullscreen));
    EXPECT_EQ(m_recording.Count("CreateSwapChain 1280x1024"), 1u) << m_recording.Text();
    EXPECT_TRUE(Window_GetBlockFlag(WindowBlockFlag::FullscreenWanted));
    EXPECT_TRUE(Window_GetBlockFlag(WindowBlockFlag::FullscreenApplied));
    EXPECT_EQ(Display().returnWidth, 640); // the size to go back to when windowed
}

// A device whose presents answer as told.
class AnsweringDevice : public GpuDeviceNull {
public:
    GpuResult Present(int32_t) override { return answer; }
    GpuResult answer = kGpuOk;
};

TEST_F(GraphicsDeviceTest, PresentCases) {
    struct Case {
        const char* name;
        int32_t countdown; // the display-reset countdown
        bool vsync;
        bool focus;
        GpuResult answer;
        size_t presents;         // "Present" lines
        const char* interval;    // the line wanted, "" for none
        size_t swapChainResizes; // "CreateSwapChain" lines
    };
    const Case cases[] = {
        {"plain, vsync off", 0, false, true, kGpuOk, 1, "Present 0", 0},
        {"display change due", 1, false, true, kGpuOk, 0, "", 0},
        {"occluded with focus", 0, false, true, kGpuStatusOccluded, 1, "Present 0", 1},
        {"occluded without focus", 0, false, false, kGpuStatusOccluded, 1, "Present 0", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AnsweringDevice inner;
        inner.answer = c.answer;
        GpuDeviceRecording recording(&inner);
        SetGpuDevice(&recording);
        GraphicsDevice_ResetState();
        Window_SetBlockClientSize(16, 16);
        ASSERT_TRUE(GR_D3D_Init(nullptr, 16, 16, c.vsync ? kGraphicsFlagVsync : 0u));
        Window_SetBlockFlag(WindowBlockFlag::HasFocus, c.focus);
        DisplayResetCountdown() = c.countdown;
        // The occluded present sleeps a second.
        Timing_SetSource(TimeSourceOf<&Timing_SystemCounter, &FakeSleep>());
        recording.ClearLines();
        EXPECT_TRUE(End_Frame(true)); // no open frame: still presents
        EXPECT_EQ(recording.Count("Present"), c.presents) << recording.Text();
        if (*c.interval != '\0') {
            EXPECT_EQ(recording.Count(c.interval), 1u) << recording.Text();
        }
        EXPECT_EQ(recording.Count("CreateSwapChain"), c.swapChainResizes) << recording.Text();
        DisplayResetCountdown() = 0;
        Timing_SetSource(nullptr);
        ShutdownGraphicsResources();
        SetGpuDevice(nullptr);
    }
}

class PacedDevice : public GpuDeviceNull {
public:
    bool WaitForVerticalBlank() override {
        ++waits;
        g_now += waitMicros;
        return output;
    }
    int32_t waits = 0;
    int64_t waitMicros = 0;
    bool output = true;
};

class PacingTest : public ::testing::Test {
protected:
    void SetUp() override {
        Window_ResetState();
        GraphicsDevice_ResetState();
        g_now = 1000000;
        Timing_SetSource(TimeSourceOf<&FakeClock, &FakeSleep>());
        SetGpuDevice(&m_device);
    }
    void TearDown() override {
        SetGpuDevice(nullptr);
        Timing_SetSource(nullptr);
        GraphicsDevice_ResetState();
    }
    PacedDevice m_device;
    runtime_test::CaptureConsole m_console;
};

TEST_F(PacingTest, VsyncOffPresentsAtOnceWithIntervalZero) {
    GpuDeviceRecording recording(&m_device);
    SetGpuDevice(&recording);
    recording.CreateSwapChain(8, 8);
    Display().vsyncInterval = 0; // vsync off
    const int64_t before = g_now;
    EXPECT_TRUE(PresentWithVsyncTiming());
    EXPECT_EQ(g_now, before); // no sleep, no wait
    PresentFrame();
    EXPECT_EQ(recording.Count("Present 0"), 1u) << recording.Text();
    EXPECT_EQ(m_device.waits, 0);
    EXPECT_EQ(g_now, before);
}

TEST_F(PacingTest, TenLongWaitsRevertToSleepTiming) {
    // A 30 frames-per-second game on a 60 Hz display: each wait of 20 ms
    // (above 1.1 refresh periods) still leaves the next frame on time.
    Display().vsyncInterval = 1;
    Display().gameSpeed = 30;
    m_device.waitMicros = 20000;
    const std::string message = "Vsync wait times out of bounds - reverting to sleep based timing\n";
    for (int32_t frame = 1; frame <= 10; ++frame) {
        g_now += 1000; // the frame's work, well before its deadline
        EXPECT_FALSE(PresentWithVsyncTiming()) << frame;
        EXPECT_EQ(m_console.text.find(message) != std::string::npos, frame == 10) << frame;
    }
    EXPECT_EQ(m_device.waits, 10);
    EXPECT_TRUE(Display().vsyncTimingUnsupported);
    EXPECT_EQ(Display().ringLong, 0); // the ring starts over
}

TEST_F(PacingTest, WaitsSleepToTheDeadlineAndLateFramesDoNotWait) {
    Display().vsyncInterval = 1;
    m_device.waitMicros = 100;
    EXPECT_FALSE(PresentWithVsyncTiming()); // the first frame starts the stamps
    const int64_t stamp = Display().lastStamp;
    g_now += 5000;
    EXPECT_FALSE(PresentWithVsyncTiming());
    // Slept to 1.5 ms before the 16666 us frame (drift 0), then waited 100 us.
    EXPECT_EQ(Display().lastStamp, stamp + 16666 - 1500 + 100);
    const int32_t waits = m_device.waits;
    g_now += 40000; // late
    EXPECT_TRUE(PresentWithVsyncTiming());
    EXPECT_EQ(m_device.waits, waits);
    // No output to wait on: sleep-based timing from then on.
    m_device.output = false;
    g_now = Display().lastStamp + 1000;
    EXPECT_FALSE(PresentWithVsyncTiming());
    EXPECT_NE(
        m_console.text.find(
            "Vsync timing not supported in this output configuration - reverting to sleep-based timing\n"),
        std::string::npos);
    EXPECT_TRUE(Display().vsyncTimingUnsupported);
}

TEST_F(PacingTest, DeviceCallFailuresAreReportedOnce) {
    CheckHResult(kGpuOk, "GR_D3D_Device->CreateBuffer", "a/b/File.cpp", 12);
    EXPECT_EQ(m_console.text, "");
    struct RemovedDevice : GpuDeviceNull {
        GpuResult DeviceRemovedReason() override { return kGpuErrorDeviceRemoved; }
    } removed;
    SetGpuDevice(&removed);
    CheckHResult(kGpuErrorDeviceRemoved, "g_SwapChain->Present", "src/Files/Graphics/Graphics_SwapChain.cpp",
                 7);
    EXPECT_EQ(m_console.text,
              "Win32 function failed: HRESULT: 0x887a0005\n\nCall: g_SwapChain->Present at line 7 in "
              "file /Graphics_SwapChain.cpp\nDevice lost - reason: 0x887a0005\n");
    EXPECT_TRUE(GraphicsDevice().deviceLostReported);
    m_console.text.clear();
    CheckHResult(kGpuErrorFail, "GR_D3D_Device->CreateBuffer", "x.cpp", 1); // suppressed after the removal
    EXPECT_EQ(m_console.text, "");
}

} // namespace

namespace {

// The display reset at the end of the countdown switches the display mode:
// the swap chain, the screen texture and the window take the requested size
// or the monitor's, and every surface is freed. The display is SDL's
// offscreen one (1024 x 768), fullscreen at the desktop size.
class DisplaySwitchTest : public GraphicsDeviceTest {
protected:
    // Frames in the frame loop's order until the countdown has run out.
    static void RunFrames() {
        for (int frame = 0; frame < 12; ++frame) {
            Window_DisplayResetStep();
            PumpWindowMessages();
            ASSERT_TRUE(Start_Frame());
            ASSERT_TRUE(End_Frame(true));
        }
    }
};

TEST_F(DisplaySwitchTest, SizeFullscreenAndResetRequestsReachTheSwapChain) {
    PlatformWindow_SetDisplaySize(1024, 768);
    MainWindowOptions options;
    options.headerFlags = kWindowFlagBorderless;
    options.runnerBlock = m_block;
    ASSERT_TRUE(CreateMainWindow(800, 600, options));
    std::string error;
    ASSERT_TRUE(InstallGraphicsBackends(&error)) << error;
    ASSERT_TRUE(GR_D3D_Init(PlatformWindow_Handle(), 800, 600, 0));
    Timing_SetSource(TimeSourceOf<&Timing_SystemCounter, &FakeSleep>());
    struct Step {
        const char* what;
        void (*request)();
        int32_t w, h;
        bool fullscreen;
    };
    const Step steps[] = {
        {"a size request", [] { Window_SetSize(900, 700); }, 900, 700, false},
        {"fullscreen", [] { Window_SetFullscreen(true); }, 1024, 768, true},
        {"windowed again", [] { Window_SetFullscreen(false); }, 900, 700, false},
        {"a display reset", [] { Window_RequestDisplayReset(0, false); }, 900, 700, false},
        // Kept windowed, fullscreen is a window over the whole monitor.
        {"borderless fullscreen",
         [] {
             Window_SetBorderlessFullscreen(true);
             Window_SetFullscreen(true);
         },
         1024, 768, false},
        {"borderless windowed again", [] { Window_SetFullscreen(false); }, 900, 700, false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const int32_t surface = CreateSurface(8, 8, -1, kSurfaceFormatRGBA8Unorm);
        ASSERT_GE(surface, 0);
        step.request();
        RunFrames();
        EXPECT_EQ(DisplayResetCountdown(), 0);
        EXPECT_FALSE(SurfaceExists(surface));
        EXPECT_EQ(Display().windowWidth, step.w);
        EXPECT_EQ(Display().windowHeight, step.h);
        ASSERT_NE(GetScreenTexture(), nullptr);
        EXPECT_EQ(GetScreenTexture()->width, step.w);
        EXPECT_EQ(GetScreenTexture()->height, step.h);
        EXPECT_EQ(Window_GetClientWidth(), step.w);
        EXPECT_EQ(Window_GetClientHeight(), step.h);
        EXPECT_EQ(Window_GetBlockFlag(WindowBlockFlag::FullscreenApplied), step.fullscreen);
        EXPECT_EQ((SDL_GetWindowFlags(PlatformWindow_Handle()) & SDL_WINDOW_FULLSCREEN_DESKTOP) ==
                      SDL_WINDOW_FULLSCREEN_DESKTOP,
                  step.fullscreen);
        GpuTextureDesc back;
        ASSERT_TRUE(GetGpuDevice().TextureDesc(GetGpuDevice().BackBuffer(), &back));
        EXPECT_EQ(back.width, step.w);
        EXPECT_EQ(back.height, step.h);
    }
    Timing_SetSource(nullptr);
    // Freed slots stay on the slot table's free list until it is reset.
    TextureSlots_ResetState();
}

// display_reset hands its anti-alias level and vertical sync to the device
// at once: a surface made after it has that many samples.
TEST_F(GraphicsDeviceTest, DisplayResetReachesTheDevice) {
    SetGpuDevice(&m_recording);
    Window_SetBlockClientSize(16, 16);
    ASSERT_TRUE(GR_D3D_Init(nullptr, 16, 16, kGraphicsFlagVsync));
    ASSERT_NE(GraphicsDevice().antialiasSupport & 4u, 0u);
    Window_RequestDisplayReset(4, false);
    EXPECT_EQ(GraphicsDevice().antialiasLevel, 4);
    EXPECT_FALSE(GraphicsDevice().vsync);
    EXPECT_FALSE(Display().vsync);
    Window_DisplayResetStep();
    m_recording.ClearLines();
    const int32_t surface = CreateSurface(8, 8, -1, kSurfaceFormatRGBA8Unorm);
    ASSERT_GE(surface, 0);
    DeviceTexture* texture = GetTextureHandle(GetSurfaceTexture(surface));
    ASSERT_NE(texture, nullptr);
    ASSERT_TRUE(EnsureDeviceObjects(texture));
    EXPECT_EQ(texture->sampleCount, 4) << m_recording.Text();
    FreeAllSurfaces();
    TextureSlots_ResetState();
}

} // namespace
