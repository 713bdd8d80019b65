// Text drawing with the current font, colour and alignments, as the drawing
// built-ins and the rest of the runtime see it.
//
// This is the text area's interface. The draw font index and the alignments
// are kept here; the glyphs are drawn by the font module, which implements
// ITextDrawing. Until it is installed (at start-up, Run/Backends) the
// null back end serves: text draws nothing. Main thread only.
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

// What a text element's caller does around its lines (the room drawing
// clips text that overflows its frame).
class TextElementFrame {
public:
    virtual ~TextElementFrame() = default;
    // The widest line and the total height, before the lines are drawn.
    virtual void BeforeDraw(float width, float height) = 0;
    virtual void AfterDraw() = 0;
};

// What the font module draws: text at (x, y) in the current font and
// alignments; a line separation or maximum width of -1 means the default.
// Colours are the four corners (top-left, top-right, bottom-right,
// bottom-left), red in the low byte; the plain forms use the draw colour and
// alpha. Angles are degrees.
class ITextDrawing {
public:
    virtual ~ITextDrawing() = default;
    virtual void DrawText(float x, float y, const char* text, int32_t separation, int32_t width) = 0;
    // The width of one line of text in the current font.
    virtual float MeasureTextWidth(const char* text) = 0;
    virtual void DrawTextColoured(float x, float y, const char* text, int32_t separation, int32_t width,
                                  const uint32_t colours[4], float alpha) = 0;
    virtual void DrawTextTransformed(float x, float y, const char* text, int32_t separation, int32_t width,
                                     float xscale, float yscale, float angle) = 0;
    virtual void DrawTextTransformedColoured(float x, float y, const char* text, int32_t separation,
                                             int32_t width, float xscale, float yscale, float angle,
                                             const uint32_t colours[4], float alpha) = 0;
    // A room text element at the local origin with the draw font, colour
    // and alpha, laid out in its frame: alignment's low byte is horizontal
    // (0 left, 1 centre, 2 right, 3 justify), the next byte vertical (only
    // with wrap, which breaks lines at the frame width). The frame (when
    // given) hears the laid-out size before the lines are drawn and is told
    // when they are.
    virtual void DrawTextElement(const char* text, int32_t frameWidth, int32_t frameHeight,
                                 uint32_t alignment, bool wrap, float charSpacing, float lineSpacing,
                                 float paragraphSpacing, TextElementFrame* frame) = 0;
};

// The installed back end; the null back end while none is installed.
ITextDrawing& GetTextDrawing();
// Installs a back end (not owned; it must outlive its use); null goes back
// to the null back end.
void SetTextDrawing(ITextDrawing* drawing);

// The text drawing of the installed back end.
inline void DrawTextPlain(float x, float y, const char* text, int32_t separation, int32_t width) {
    GetTextDrawing().DrawText(x, y, text, separation, width);
}
inline void DrawTextColoured(float x, float y, const char* text, int32_t separation, int32_t width,
                             const uint32_t colours[4], float alpha) {
    GetTextDrawing().DrawTextColoured(x, y, text, separation, width, colours, alpha);
}
inline void DrawTextTransformed(float x, float y, const char* text, int32_t separation, int32_t width,
                                float xscale, float yscale, float angle) {
    GetTextDrawing().DrawTextTransformed(x, y, text, separation, width, xscale, yscale, angle);
}
inline void DrawTextTransformedColoured(float x, float y, const char* text, int32_t separation, int32_t width,
                                        float xscale, float yscale, float angle, const uint32_t colours[4],
                                        float alpha) {
    GetTextDrawing().DrawTextTransformedColoured(x, y, text, separation, width, xscale, yscale, angle,
                                                 colours, alpha);
}
// Game end: the current font object goes, the font becomes -1 and both
// alignments 0.
void ResetTextDrawState();
