/*
 * Routes debug calls from the rest of the program to whichever overlay and debugger link are
 * installed, and holds the debug area's shared switches. Each forwarding function asks its slot
 * for the current back end at the time of the call, so an installation takes effect from the next
 * call on. Console text is formatted here first and then handed to the link.
 */
#include "Base/DebugServices.h"

#include "Base/DebugServicesNull.h"
#include "Platform/PluginSlot.h"

#include <cstdarg>
#include <cstdio>

uint32_t g_DebugOverlayState = 0;
uint32_t g_DebugOverlayOpenWindows = 0;
float g_DebugOverlayScale = kOverlayDefaultScale;
float g_DebugOverlayOpacity = kOverlayDefaultOpacity;
int32_t DebugRefCount = 0;

bool g_GameQuiet = false;
bool g_VMTraceSwitch = false;
bool g_BreakOnError = false;

namespace {

PluginSlot<IDebuggerLink, &GetNullDebuggerLink> g_debuggerLink;

class NullDebugOverlay final : public IDebugOverlay {
public:
    void BeginFrame() override {}
    void EndFrame() override {}
    void BeginZone(uint32_t, const char*) override {}
    void EndZone() override {}
    bool WantsKeyboard() override { return false; }
    bool WantsMouse() override { return false; }
    void CharInput(int32_t) override {}
    void RunQueuedCalls() override {}
};

// The object is built on the first call and the same one is returned ever after.
IDebugOverlay& GetNullDebugOverlay() {
    static NullDebugOverlay overlay;
    return overlay;
}

PluginSlot<IDebugOverlay, &GetNullDebugOverlay> g_debugOverlay;

} // namespace

void ResetDebugOverlay() {
    g_DebugOverlayState = 0;
    g_DebugOverlayOpenWindows = 0;
    g_DebugOverlayScale = kOverlayDefaultScale;
    g_DebugOverlayOpacity = kOverlayDefaultOpacity;
}

bool Overlay_WantsKeyboard() {
    return g_debugOverlay.Get().WantsKeyboard();
}

bool Overlay_WantsMouse() {
    return g_debugOverlay.Get().WantsMouse();
}

void DebugOverlay_CharInput(int32_t character) {
    g_debugOverlay.Get().CharInput(character);
}

IDebugOverlay& GetDebugOverlay() {
    return g_debugOverlay.Get();
}

void SetDebugOverlay(IDebugOverlay* overlay) {
    g_debugOverlay.Set(overlay);
}

namespace {
// Its function pointers stay null until services are installed, so a caller has to test them
// before a call.
DebugFlexPanelServices g_debugFlexPanel;
}

const DebugFlexPanelServices& GetDebugFlexPanelServices() {
    return g_debugFlexPanel;
}

void SetDebugFlexPanelServices(const DebugFlexPanelServices& services) {
    // Copied by value: the caller's struct need not outlive the call, and references handed out
    // earlier see the new pointers.
    g_debugFlexPanel = services;
}

void Debug_ResetState() {
    ResetDebugOverlay();
    DebugRefCount = 0;
    g_GameQuiet = false;
    g_BreakOnError = false;
    // Empties the message queue directly, not through the link, so it happens whichever link is
    // installed.
    DebugConsole_Clear();
}

const RunStateRow kDebugRunState{"debug", nullptr, &Debug_ResetState};

IDebuggerLink& GetDebuggerLink() {
    return g_debuggerLink.Get();
}

void SetDebuggerLink(IDebuggerLink* link) {
    g_debuggerLink.Set(link);
}

void DebugConsole_Output(int32_t kind, const char* format, ...) {
    if (format == nullptr) return;
    // One byte more than the limit, for the terminating zero: a 600-character message is sent as
    // its first 512.
    char text[kDebugConsoleMaxText + 1];
    va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    // Negative means the formatting failed and the text can't be relied on; a cut message gives
    // its full length instead and is still sent.
    if (length < 0) return;
    GetDebuggerLink().Send(kind, text);
}

void DebugTiming_BeginZone(uint32_t colour, const char* label) {
    g_debugOverlay.Get().BeginZone(colour, label);
}

void DebugTiming_EndZone() {
    g_debugOverlay.Get().EndZone();
}
