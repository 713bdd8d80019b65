// The game's own debug panels (the dbg_* built-ins): views, sections and
// controls bound to debug references, drawn by the overlay's "DebugView"
// window and listed in its "Views" menu.
//
// Part of the debug overlay area's interface (Debug). Main thread
// only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Core/Function.h"
#include "Platform/RunStateRow.h"

// dbg_view .. dbg_same_line.
extern const BuiltinRows kDebugViewBuiltins;

// One check item per view, toggling whether it is shown.
void DebugView_DrawMenu();
int32_t DebugView_Count();
// Controls in all views.
int32_t DebugView_ControlCount();
// The label of a view (section -1) or of one of its sections; null when
// there is none.
const char* DebugView_Label(int32_t view, int32_t section);
// The item values of the last control when it is a drop-down (tests).
std::vector<double> DebugView_LastDropDownValues();
// A section's Copy (its editing controls' values as a JSON object) and
// Paste (a JSON object's members written back by name; other text changes
// nothing), as its buttons do with the clipboard.
std::string DebugView_CopySection(int32_t view, int32_t section);
void DebugView_PasteSection(int32_t view, int32_t section, const char* text);
// A sprite control's frame number wrapped into the frame count, never
// negative; 0 for a sprite without frames.
int32_t DebugView_WrapFrame(int64_t frame, int32_t count);
// No views (the run state's reset).
void DebugView_ResetState();
extern const RunStateRow kDebugViewsRunState;
