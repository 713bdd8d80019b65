// The overlay's tool windows as the overlay's own files share them: the base
// every tool window derives from, the window classes, and the render and
// input back ends. Private to Debug.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Debug/DebugOverlay.h"
#include "Platform/MemoryManager.h"

struct ImDrawData;
namespace flex {
class Node;
}
struct DeviceTexture;

// One tool window: its name in the "Debug" menu, whether it is open and the
// bit of the state words it follows.
class QXDebugWindowBase : public MemoryManaged {
public:
    QXDebugWindowBase(const char* name, uint32_t flagBit);
    virtual ~QXDebugWindowBase() = default;
    QXDebugWindowBase(const QXDebugWindowBase&) = delete;
    QXDebugWindowBase& operator=(const QXDebugWindowBase&) = delete;

    // open := the window's bit is set in the state word (bit 30 aside).
    virtual void SyncFromFlags();
    // The next UI window is collapsed exactly when the window's bit is set in
    // the collapsed word; its background alpha is the overlay's alpha.
    virtual void BeginWindow();
    virtual void Draw() = 0;
    virtual void EndWindow() {}
    // Inside the open UI window: the collapsed word follows the window.
    virtual void StoreCollapsed();
    // The state word follows open (bit 30 untouched).
    virtual void SyncToFlags();

    QXDebugWindowBase* next = nullptr;
    const char* name;
    bool open = false;
    uint32_t flagBit;
};

// The frame timing window ("FPS", bit 0x2).
class QXFPSWindow final : public QXDebugWindowBase {
public:
    QXFPSWindow();
    void Draw() override;

    std::vector<ScrollingSeries> series;
    double yMaximum = 0.0;
    float t = 0.0f;
    float history = 10.0f;
    bool stacked = false;
    int32_t framesToSkip = 5;
    int32_t seriesZoneCount = 0;
    std::vector<uint32_t> colourMap;
    bool colourMapMade = false;
};

// The log window with its console line ("Log", bit 0x4, title "console").
class QXLogWindow final : public QXDebugWindowBase {
public:
    QXLogWindow();
    ~QXLogWindow() override;
    void Draw() override;

    // The input field's callback.
    int Callback(struct ImGuiInputTextCallbackData* data);
    // The word before the cursor: from the last white space before it (that
    // character included) or from the line's start.
    static int32_t WordStart(const char* text, int32_t cursor);
    // Rebuilds the candidates for the word and opens the popup when any.
    void Complete(const char* text, int32_t cursor);

    bool scrollToBottom = true;
    bool reclaimFocus = true;
    char inputLine[1024] = {};
    bool scrollToHighlight = false;
    bool popupOpen = false;
    int32_t chosen = -1;
    int32_t highlighted = -1;
    int32_t lastCompletedLength = -1;
    std::vector<const char*> candidates;
    // History lines, oldest first; cursor -1 when none is chosen.
    std::vector<std::string> history;
    int32_t historyCursor = -1;
    bool windowFocused = false;
    float fieldLeft = 0, fieldBottom = 0, fieldWidth = 0;
};

// The mixer's output blocks and the voices ("Audio", bit 0x10).
class QXAudioWindow final : public QXDebugWindowBase {
public:
    QXAudioWindow();
    void Draw() override;
};
// The lowest and highest sample value plotted so far (never reset).
extern float g_AudioPlotLowest;
extern float g_AudioPlotHighest;
// Sample k of channel j of a mixed block (16-bit or float), 0 outside the
// block or for any other sample size; widens the plotted range.
float DebugAudio_Sample(const void* data, int32_t frames, int32_t channels, int32_t bytesPerSample, int32_t k,
                        int32_t j);

inline constexpr int32_t kMemoryHistoryLength = 999;
inline constexpr size_t kMemoryHistoryReserve = 1000;

// Memory use and the collector's figures ("Memory", bit 0x200), sampled on
// each drawn frame.
class QXMemoryView final : public QXDebugWindowBase {
public:
    QXMemoryView();
    void Draw() override;
    // Appends one frame's figures, dropping the oldest once 999 are held.
    void Sample(int64_t used, int64_t held, int32_t objectsTouched, int32_t objectsCollected);

    std::vector<double> allocated, freeMemory;
    std::vector<int32_t> touched, collected;
    int32_t frame = 0;
};

// Any texture page with a grid, its alpha and a zoomed tooltip ("Texture",
// bit 0x400, title "Textures").
class QXTextureView final : public QXDebugWindowBase {
public:
    QXTextureView();
    void Draw() override;

    int32_t textureIndex = 0;
    bool grid = true;
    bool drawAlpha = false;
    bool tooltipZoom = true;
    float dark[3] = {0.125f, 0.125f, 0.125f};
    float light[3] = {0.5f, 0.5f, 0.5f};
    int32_t zoom = 1;
    int32_t lastDrawWidth = 0;
    // The states the image's draw callbacks save and restore: stage 0's
    // magnification and minification filters, then srcblend, srcblendalpha,
    // destblend and destblendalpha.
    uint32_t savedFilters[2] = {};
    uint32_t savedBlend[4] = {};
};

inline constexpr int32_t kFlexPanelSourceSize = 16384;
// The layout the flex panel view starts with.
extern const char kFlexPanelDefaultLayout[];

// A live editor of a flex panel layout given as JSON, drawn beside it
// ("FlexPanel", bit 0x1000).
class QXFlexPanelView final : public QXDebugWindowBase {
public:
    QXFlexPanelView();
    void Draw() override;
    // Parses the source and applies it to the root (made when missing).
    void Rebuild();

    std::unique_ptr<char[]> source;
    int32_t sourceSize = kFlexPanelSourceSize;
    flex::Node* root = nullptr;
    uint32_t rootResetCount = 0;
    std::string status; // empty: "ok"
    bool rebuild = true;
};

// The game's debug views, one UI window each ("DebugView", bit 0x100).
class QXDebugViewControl final : public QXDebugWindowBase {
public:
    QXDebugViewControl();
    void Draw() override;
};

// The window list in its fixed order.
QXDebugWindowBase* DebugOverlay_Windows();

// Render and input back ends (DebugOverlayRender.cpp).
void DebugOverlay_InitBackends();
void DebugOverlay_ApplyGlyphRequests();
void DebugOverlay_FeedInput();
bool DebugOverlay_CreateFontTexture();
bool DebugOverlay_HasFontTexture();
void DebugOverlay_RenderDrawData(ImDrawData* drawData);
void Overlay_Begin2D();
void Overlay_End2D();

// Whether DebugOverlay_BeginFrame ran and DebugOverlay_EndFrame did not yet.
bool DebugOverlay_FrameBegun();

// The timing zones' per-frame reset and the frames-per-second figure
// (DebugTiming.cpp).
void DebugTiming_ResetFrame(int64_t now);
void DebugTiming_SetFramesPerSecond(double fps);
