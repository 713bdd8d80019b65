// The debug area: the debug overlay's state words, scale and opacity; the
// console messages for the remote debugger and the game's quiet flag; the
// runner switches of debug_event; the count of debug-overlay references.
//
// This is the debug area's interface. The debugger link implements
// IDebuggerLink; until one is installed (at start-up, Run/Backends),
// the null back end of DebugServicesNull.h keeps the messages in a queue that
// nothing sends. The debug overlay (Debug) implements IDebugOverlay;
// until it is installed the overlay draws nothing and wants no input.
// Main thread only.
#pragma once

#include "Platform/RunStateRow.h"

#include <cstdint>

namespace flex {
class Node;
}
struct RValue;

// ---------------------------------------------------------------------------
// Debug overlay.

inline constexpr uint32_t kOverlayOpenBit = 1u << 30;
inline constexpr uint32_t kOverlayFrameTimeBit = 1u << 1;
inline constexpr uint32_t kOverlayLogBit = 1u << 2;
inline constexpr uint32_t kOverlayAudioBit = 0x10;
inline constexpr uint32_t kOverlayTextureGroupInfoBit = 0x80;
inline constexpr uint32_t kOverlayDebugViewBit = 0x100;
inline constexpr uint32_t kOverlayMemoryBit = 0x200;
inline constexpr uint32_t kOverlayTextureBit = 0x400;
inline constexpr uint32_t kOverlayFlexPanelBit = 0x1000;
inline constexpr float kOverlayDefaultScale = 1.0f;
inline constexpr float kOverlayDefaultOpacity = 0.8f;

// The overlay state word: bit 30 open, then one bit per tool window that is
// open (0x2 frame time, 0x4 log, 0x10 audio, 0x100 debug views, 0x200
// memory, 0x400 textures, 0x1000 flex panels); 0x80 asks for the texture
// group information text.
extern uint32_t g_DebugOverlayState;
// The tool windows that are collapsed, one bit per window as above; bit 30
// may be set by its writers and is never cleared by the windows.
extern uint32_t g_DebugOverlayOpenWindows;
extern float g_DebugOverlayScale;
extern float g_DebugOverlayOpacity;
// Puts the four back to their start values.
void ResetDebugOverlay();
// The overlay's frame-time zones: a labelled, coloured (0xAABBGGRR, red in
// the low byte) stretch of the frame that the overlay's timing window shows.
void DebugTiming_BeginZone(uint32_t colour, const char* label);
void DebugTiming_EndZone();
// The number of debug-overlay references issued so far.
extern int32_t DebugRefCount;

// The overlay is open and one of its windows takes that input; the step's
// keyboard and mouse event passes skip their work while these are true.
bool Overlay_WantsKeyboard();
bool Overlay_WantsMouse();
// A character typed into the window, for the overlay's text fields.
void DebugOverlay_CharInput(int32_t character);

// The debug overlay as the frame loop, the input and the timing zones reach
// it. Its graphics frame begins at the frame's graphics start and ends,
// drawn, just before the present.
class IDebugOverlay {
public:
    virtual ~IDebugOverlay() = default;
    virtual void BeginFrame() = 0;
    virtual void EndFrame() = 0;
    virtual void BeginZone(uint32_t colour, const char* label) = 0;
    virtual void EndZone() = 0;
    virtual bool WantsKeyboard() = 0;
    virtual bool WantsMouse() = 0;
    virtual void CharInput(int32_t character) = 0;
    // The calls debug-view buttons queued, run at the start of the
    // asynchronous-event pass.
    virtual void RunQueuedCalls() = 0;
};
// The installed overlay; a null one (draws nothing, wants nothing) while
// none is installed.
IDebugOverlay& GetDebugOverlay();
// Installs an overlay (not owned); null goes back to the null one.
void SetDebugOverlay(IDebugOverlay* overlay);

// The flex panel operations the overlay's flex panel view edits layouts
// with (the flex panel built-ins implement them, a tier above the overlay).
// Without them installed no node can be made and the view shows none.
struct DebugFlexPanelServices {
    flex::Node* (*createNode)() = nullptr;
    bool (*applyStruct)(flex::Node* node, const RValue* value) = nullptr;
    const char* (*lastStyleError)() = nullptr;
    // Grows each time every node was deleted (a node kept from before is
    // gone).
    uint32_t (*resetCount)() = nullptr;
};
const DebugFlexPanelServices& GetDebugFlexPanelServices();
void SetDebugFlexPanelServices(const DebugFlexPanelServices& services);

// ---------------------------------------------------------------------------
// Remote debugger console.

inline constexpr int32_t kDebugConsoleMaxMessages = 4096;
inline constexpr int32_t kDebugConsoleMaxText = 512;

class IDebuggerLink {
public:
    virtual ~IDebuggerLink() = default;
    // Hands a console message (at most kDebugConsoleMaxText characters) of
    // the kind to the debugger.
    virtual void Send(int32_t kind, const char* text) = 0;
    // True while the link was told to wait for a debugger at start and none
    // has connected yet (the null back end never waits).
    virtual bool WaitingForConnection() = 0;
    // Serves the link once: accepts a connection, reads its packets.
    virtual void Poll() = 0;
    // A restart ended the game and the new one is about to start.
    virtual void OnGameRestart() = 0;
    // The debugger holds the game: frames run no step and no drawing (they
    // still pace and serve the link).
    virtual bool HoldsGame() = 0;
    // The room change at the end of a frame was carried out.
    virtual void AfterRoomChange() = 0;
    // A modal dialog blocks the main thread between the two calls: the link
    // is served from a thread of its own meanwhile.
    virtual void BeginModal() = 0;
    virtual void EndModal() = 0;
};

// The installed link; the null back end while none is installed.
IDebuggerLink& GetDebuggerLink();
// Installs a link (not owned; it must outlive its use); null goes back to
// the null back end.
void SetDebuggerLink(IDebuggerLink* link);

// The game file's header asks for quiet: nothing is queued for the debugger.
extern bool g_GameQuiet;
// Formats a message (cut to kDebugConsoleMaxText characters) and hands it to
// the debugger link.
void DebugConsole_Output(int32_t kind, const char* format, ...) __attribute__((format(printf, 2, 3)));

// ---------------------------------------------------------------------------
// Runner switches of debug_event (also set from the command line).

// The interpreter trace (-vmtrace).
extern bool g_VMTraceSwitch;
// Read by the error dialog; there is no way to switch it off again.
extern bool g_BreakOnError;

// ---------------------------------------------------------------------------
// The debug area's part of the run state (Run/RunState.h): the overlay at
// its start values, no overlay references, the game not quiet, break on
// error off and no console message waiting in the null back end. The
// interpreter trace stays as it is, as the command line's other switches
// do; the installed link stays (it is chosen at start-up).
void Debug_ResetState();
extern const RunStateRow kDebugRunState;
