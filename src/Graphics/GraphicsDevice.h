// The graphics device and the frame: start-up over the installed device
// (Platform/Graphics), the frame brackets every frame's drawing goes through
// (Start_Frame / End_Frame), the swap chain and the present with its pacing
// wait, display-mode switches, shutdown, and the reporting of failed device
// calls.
//
// This is the graphics area's interface for the device and the frame; the
// frame loop, the window code and the drawing code call it. It calls the
// batcher, the surfaces and the game's shader programs directly. While the
// device exists it is the device side of the transform matrices. Main
// thread only.
#pragma once

#include <cstdint>

#include "Graphics/GraphicsMatrix.h"
#include "Graphics/GraphicsWindow.h"
#include "Graphics/Surfaces.h"
#include "Platform/Graphics/GpuDevice.h"

// Start-up flags (the game header's flag word) besides the window's
// (kWindowFlagStartFullscreen, kWindowFlagKeepAspect, kWindowFlagBorderless).
inline constexpr uint32_t kGraphicsFlagVsync = 1u << 1;
inline constexpr uint32_t kGraphicsFlagInterpolate = 1u << 3;

// The feature level the device reports itself at.
inline constexpr int32_t kFeatureLevel11_0 = 0xB000;

// The graphics globals.
struct GraphicsDeviceState {
    bool deviceReady = false;
    bool deviceLostReported = false;
    int32_t featureLevel = 0;
    int32_t backbufferWidth = 0, backbufferHeight = 0;
    int32_t windowWidth = 0, windowHeight = 0;
    bool frameOpen = false;
    int64_t framesBegun = 0;
    bool frameParity = false;
    bool presented = false;
    bool vsync = false;
    bool interpolationDefault = false;
    bool keepAspectRatio = false;
    uint32_t antialiasSupport = 0; // bits 2, 4, 8, 16
    int32_t antialiasLevel = 0;
    int64_t presentTime = 0; // microseconds, less the pacing wait
    // The viewport as last set.
    int32_t viewportX = 0, viewportY = 0, viewportW = 0, viewportH = 0;
};
GraphicsDeviceState& GraphicsDevice();

// The display globals of the swap chain and the pacing.
inline constexpr int32_t kVsyncWaitRingSize = 60;
struct DisplayState {
    bool swapChain = false;
    void* window = nullptr;
    uint32_t flags = 0;
    int32_t windowWidth = 0, windowHeight = 0;
    int32_t displayWidth = 0, displayHeight = 0;
    bool resizing = false;
    int32_t requestedWidth = -1, requestedHeight = -1;
    int32_t returnWidth = -1, returnHeight = -1;
    bool firstShow = true;
    int64_t presentCount = 0;
    bool vsync = true;
    int32_t vsyncInterval = 0;
    bool vsyncTimingUnsupported = false;
    float refreshRate = 60.0f, compositionRate = 60.0f;
    int64_t lastStamp = -1, previousStamp = -1;
    int64_t drift = 0;
    int64_t waitRing[kVsyncWaitRingSize] = {};
    int32_t ringWrite = 0, ringRead = 0, ringLong = 0;
    int32_t monitor = -1;
    int64_t gameSpeed = 60; // frames per second, for the pacing frame time
    int64_t lastPacingWait = 0;
};
DisplayState& Display();

// Start-up: the back-buffer size is clamped to the window's client size.
// False when graphics cannot start (a built-in program that does not
// compile, an error the device raised): the caller ends the program with
// exit code 1.
bool GR_D3D_Init(void* window, int32_t width, int32_t height, uint32_t flags);
bool CreateGraphicsDevice(void* window, int32_t width, int32_t height, uint32_t flags);
// Reports the device the installed back end gives: "DirectX11: Using
// hardware device\n" or, for a software rasteriser, "... warp device\n".
bool CreateD3DDevice();

// The frame. Both are false (and do nothing) without a device.
bool Start_Frame();
bool End_Frame(bool present);
void BeginGraphicsFrame();
void EndGraphicsFrame();

void RecoverLostDevice();
void ShutdownGraphicsResources();
void ReleaseGraphicsDevice();

// Reports a failed device call (nothing for a success or once a removed
// device was reported): a message box, or the console for a device removed
// by its own removal.
void CheckHResult(GpuResult result, const char* callText, const char* file, int32_t line);

void GetBackbufferSize(int32_t* w, int32_t* h);
void SetViewport(int32_t x, int32_t y, int32_t w, int32_t h);
void ResizeBackbuffer(int32_t w, int32_t h);
void SetAntialiasLevel(int32_t level);
void SetVsyncEnabled(bool on);
bool AreShadersSupported();

// The swap chain and the present.
void CreateSwapChain(void* window, int32_t width, int32_t height, uint32_t flags);
bool PresentFrame();
// The pacing wait before a present; true when the present should still
// synchronise by itself. The clock is Timing_Time, the sleep
// Timing_SleepThunk and the vertical-blank wait the device's (tests replace
// all three).
bool PresentWithVsyncTiming();
void DrawScreenToBackbuffer();
void SwitchDisplayMode();
bool ApplyDisplayModeChange();
void GetMonitorRect(DisplayRect* out);
void GetMonitorSize(int32_t* w, int32_t* h);
int32_t GetDisplayWidth();
int32_t GetDisplayHeight();

// Back to the start state (tests; the device itself is left alone).
void GraphicsDevice_ResetState();
