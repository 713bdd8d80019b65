// The in-game debug overlay: a menu bar and tool windows drawn over the game
// picture at the end of every frame with the immediate-mode UI library, its
// input and render back ends over the engine's own input state and vertex
// batcher, the frame timing zones, and the log window with its console.
//
// This is the debug overlay area's interface. Which windows are open lives
// in the state words of Base/DebugServices.h; built-ins and options
// write them at any time and the windows pick them up on the next drawn
// overlay frame. Main thread only, except DebugLog_Append (any thread).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Core/Function.h"

struct RValue;

// ---------------------------------------------------------------------------
// Lifecycle (the frame loop's graphics start and end).

// The graphics device was made: the timing bar's scale, an empty zone stack,
// the debug font texture.
void DebugOverlay_Reset();
// Starts the overlay frame: resets the frame's zones and counters, makes the
// UI context and the tool windows on the first call, starts a UI frame when
// the last one was rendered, and opens the "Total" zone.
void DebugOverlay_BeginFrame();
// Ends the overlay frame: closes "Total", and while the overlay is open
// draws the menu bar and the open tool windows and renders them through the
// batcher.
void DebugOverlay_EndFrame();
// Installs the overlay into the debug area's slot (the start-up's choice
// point).
void InstallDebugOverlay();

// True while the UI context exists, the overlay is open and the UI library
// wants that input.
bool DebugOverlay_WantsKeyboard();
bool DebugOverlay_WantsMouse();

// ---------------------------------------------------------------------------
// Console commands.

// Runs one console line split into tokens: a built-in or script name calls
// it with the other tokens as arguments and prints the result; a built-in
// variable name prints its value; anything else prints the unknown-command
// message. Errors of the call are printed, never passed on.
void DebugOverlay_RunCommand(int32_t count, char** tokens);

// ---------------------------------------------------------------------------
// Log window.

inline constexpr int32_t kDebugLogLimit = 10240;

// Appends one console line to the log text (the console's listener), then
// trims whole leading lines while the text is over kDebugLogLimit.
void DebugLog_Append(const char* text);
// A copy of the log text; empties it.
std::string DebugLog_Text();
void DebugLog_Clear();
// Splits the line in place into tokens at white space outside double quotes
// (the quotes stay in their token); returns the count and the tokens.
int32_t DebugConsole_Tokenize(char* line, std::vector<char*>* tokens);
// The completion candidates of a word: built-in function and variable names,
// object names and game strings that contain it, those beginning with it
// first, shorter first, then by bytes.
std::vector<const char*> DebugConsole_FindCandidates(const char* word);

// ---------------------------------------------------------------------------
// Frame timing zones.

inline constexpr int32_t kTimingZoneCount = 1024;
inline constexpr int32_t kTimingZoneStackDepth = 21;
inline constexpr float kTimingBarFullScale = 66666.664f;

struct TimingZone {
    int64_t start;
    int64_t end;
    uint32_t colour; // red in the low byte, alpha in the high byte
    const char* label;
};

void DebugTiming_Begin(uint32_t colour, const char* label);
void DebugTiming_End();
// The zones of the current frame and their count.
const TimingZone* DebugTiming_Zones(int32_t* count);
// Open zones on the stack.
int32_t DebugTiming_StackDepth();

// A fixed-size ring of plot points: appends until full, then overwrites the
// oldest point.
struct ScrollingSeries {
    explicit ScrollingSeries(int32_t maxSize = 2000);
    void AddPoint(float x, float y);
    int32_t maxSize;
    int32_t offset = 0;
    std::vector<float> xs, ys;
};

// The FPS window's y maximum rule: a frame sum below 1/30 s raises the
// maximum to the next power of ten at or above it; 0 and slower frames
// leave it.
double DebugTiming_RaiseYMaximum(double yMaximum, double frameSum);

// ---------------------------------------------------------------------------
// Render back end (for tests).

// Vertices sent to the batcher by the last rendered UI frame, its commands,
// those of them skipped for an empty clip rectangle, and the times the
// scissor changed between its draws.
struct OverlayRenderCounters {
    int64_t vertices;
    int32_t commands;
    int32_t skippedCommands;
    int32_t scissorChanges;
};
const OverlayRenderCounters& DebugOverlay_RenderCounters();
// The width the texture window draws a page at in a content region of the
// given width: the largest power of two not above width - 1.
int32_t DebugTexture_DrawWidth(int32_t available);

// Text in the engine's debug font, drawn into the batcher (between
// Overlay_Begin2D and Overlay_End2D). DebugText_Draw draws at most maxChars
// characters (a tab moves to the next multiple of 64 pixels; characters
// without a glyph are skipped) and answers the width drawn;
// DebugText_DrawOutlined draws printf-formatted text with a one-pixel
// outline and answers its width + 2; DebugText_Width sums glyph widths.
int32_t DebugText_Draw(float x, float y, float scaleX, float scaleY, uint32_t colour, const char* text,
                       int32_t maxChars);
int32_t DebugText_DrawOutlined(float x, float y, uint32_t outlineColour, uint32_t textColour,
                               const char* format, ...) __attribute__((format(printf, 5, 6)));
int32_t DebugText_Width(const char* text, int32_t maxChars);
// The height of a line of debug text.
int32_t DebugText_LineHeight();
// Draws the texture groups' names and states (while the overlay's
// texture-group bit is set).
void DebugOverlay_DrawTextureGroupInfo();

// Whether the UI context and the tool windows exist.
bool DebugOverlay_Created();
// The FPS window's frames still to skip.
int32_t DebugOverlay_FpsFramesToSkip();

// Built-in rows: is_keyboard_used_debug_overlay, is_mouse_over_debug_overlay,
// dbg_add_font_glyphs.
extern const BuiltinRows kDebugOverlayBuiltins;
