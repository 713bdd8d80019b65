/*
 * Keeps the font index and alignments in one file-local record, and the drawing back end in a
 * separate slot, so swapping the back end leaves the text state alone and resetting the state
 * leaves the back end installed.
 */
#include "Graphics/TextDrawing.h"

#include "Graphics/TextDrawingNull.h"
#include "Platform/PluginSlot.h"

namespace {

struct TextState {
    int32_t font = -1;
    int32_t halign = 0;
    int32_t valign = 0;
};
TextState g_text;

// Out-of-range values fall back to 0 rather than clamping to the nearest end: 2 stays 2, but 3 and
// -1 both become 0.
int32_t AlignmentOrZero(int32_t align) {
    return align >= 0 && align <= 2 ? align : 0;
}

} // namespace

// The index is stored unchecked, so a reader may get one that names no font.
void SetDrawFont(int32_t font) {
    g_text.font = font;
}
int32_t GetDrawFont() {
    return g_text.font;
}
void SetTextHAlign(int32_t align) {
    g_text.halign = AlignmentOrZero(align);
}
int32_t GetTextHAlign() {
    return g_text.halign;
}
void SetTextVAlign(int32_t align) {
    g_text.valign = AlignmentOrZero(align);
}
int32_t GetTextVAlign() {
    return g_text.valign;
}

// The values come from TextState's member initialisers, so a field added there is reset too.
void ResetTextDrawState() {
    g_text = TextState{};
}

// Built on the first call, so it does not depend on the initialisation order of other globals.
ITextDrawing& GetNullTextDrawing() {
    // Never destroyed: callers may still reach it while the process ends.
    static NullTextDrawing* const backend = new NullTextDrawing();
    return *backend;
}

namespace {

PluginSlot<ITextDrawing, &GetNullTextDrawing> g_textDrawing;

} // namespace

ITextDrawing& GetTextDrawing() {
    return g_textDrawing.Get();
}

void SetTextDrawing(ITextDrawing* drawing) {
    g_textDrawing.Set(drawing);
}
