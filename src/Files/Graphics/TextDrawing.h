// Text drawing with the current font, colour and alignments, as the drawing
// built-ins and the rest of the runtime see it.
//
// This is the text area's interface. Fonts are drawn by the font module;
// until it is installed the stand-in draws nothing and keeps the font index
// and the alignments. Main thread only.
#pragma once

#include <cstdint>

// The draw font index; -1 is the built-in default font.
void SetDrawFont(int32_t font);
int32_t GetDrawFont();
// Text alignments: 0 left / top, 1 centre / middle, 2 right / bottom; any
// other value counts as 0.
void SetTextHAlign(int32_t align);
int32_t GetTextHAlign();
void SetTextVAlign(int32_t align);
int32_t GetTextVAlign();

// Text at (x, y) in the current font; a line separation or maximum width of
// -1 means the default. Colours are the four corners, red in the low byte.
void DrawTextPlain(float x, float y, const char* text, int32_t separation, int32_t width);
void DrawTextColoured(float x, float y, const char* text, int32_t separation, int32_t width,
                      const uint32_t colours[4], float alpha);
void DrawTextTransformed(float x, float y, const char* text, int32_t separation, int32_t width, float xscale,
                         float yscale, float angle);
void DrawTextTransformedColoured(float x, float y, const char* text, int32_t separation, int32_t width,
                                 float xscale, float yscale, float angle, const uint32_t colours[4],
                                 float alpha);
// Game end: the current font object goes, the font becomes -1 and both
// alignments 0.
void ResetTextDrawState();
