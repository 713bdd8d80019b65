// Text layout, measurement and drawing with a font: UTF-8 text broken into
// lines (at newlines and, with a maximum width, at white space), measured,
// and drawn as glyph quads straight into the vertex batcher.
//
// This is the font area's text interface. The draw font index and the
// alignments live with the drawing state (Graphics/TextDrawing.h);
// every text operation here resolves the font to draw with first
// (SelectCurrentFont: the draw font when it names a font, else the
// built-in default font). The forms that take a CFontQX draw with that font
// and the current alignments, draw colour and alpha. Main thread only.
#pragma once

#include <cstdint>

#include "Graphics/TextDrawing.h"

class CFontQX;
struct FontEffects;

// One line of a split or laid-out text: a zero-terminated run of code
// points inside its list's buffer.
struct TextLine {
    const uint32_t* text;
    float xOffset;    // laid-out elements: the line's horizontal alignment
    float y;          // laid-out elements: the line's top
    float justifyGap; // laid-out elements: extra advance after each space
    float width;      // laid-out elements: the line's width
    bool paragraphEnd;
    int32_t wordCount;
};

// The lines of one text operation. The code points are decoded into one
// buffer; splitting writes 0 at each line end so the lines are
// zero-terminated in place. Both arrays are kept between uses of the same
// list and freed by the destructor.
class TStringList {
public:
    TStringList() = default;
    ~TStringList();
    TStringList(const TStringList&) = delete;
    TStringList& operator=(const TStringList&) = delete;

    // No lines; the buffers are kept for reuse.
    void Clear() { m_count = 0; }
    int32_t Count() const { return m_count; }
    TextLine& Line(int32_t i) { return m_lines[i]; }
    const TextLine& Line(int32_t i) const { return m_lines[i]; }

    // Decodes the UTF-8 text into the buffer (zero-terminated); the number
    // of code points.
    int32_t Decode(const char* text);
    uint32_t* Buffer() { return m_buffer; }
    // Appends a line starting at buffer position `start`, other fields 0.
    TextLine& Append(int32_t start);

private:
    uint32_t* m_buffer = nullptr;
    int32_t m_bufferCapacity = 0;
    TextLine* m_lines = nullptr;
    int32_t m_count = 0;
    int32_t m_lineCapacity = 0;
};

// White space a wrapped line may end at (U+00A0 and U+2007 are not).
bool IsBreakableSpace(uint32_t codePoint);

// The font text operations draw with: the draw font when it names a font,
// else the built-in default font (null while there is none).
CFontQX* SelectCurrentFont();

// Splits the text into lines at CR, LF, CR LF and LF CR and, with a max
// width of 0 or more, wraps them at white space so no line is wider (widths
// are the font's unscaled advances). A first character wider than the max
// width prints the unable-to-fit line and keeps the lines found so far.
void SplitTextIntoLines(CFontQX* font, const char* text, int32_t maxWidth, TStringList& list);

// Width of the widest line and height of the lines (line height plus
// separation per further line; a separation below 0 is the line height).
int32_t MeasureTextWidth(CFontQX* font, const char* text, int32_t maxWidth);
int32_t MeasureTextHeight(CFontQX* font, const char* text, int32_t separation, int32_t maxWidth);

// The draw-text family with the given font (null draws nothing): aligned by
// the current alignments, a shadow pass first when the font's effects ask
// for one. Colours are the four corners, top-left, top-right, bottom-right,
// bottom-left; angles are degrees.
void DrawTextPlainWith(CFontQX* font, float x, float y, const char* text, int32_t separation,
                       int32_t maxWidth);
void DrawTextColouredWith(CFontQX* font, float x, float y, const char* text, int32_t separation,
                          int32_t maxWidth, const uint32_t colours[4], float alpha);
void DrawTextTransformedWith(CFontQX* font, float x, float y, const char* text, int32_t separation,
                             int32_t maxWidth, float xscale, float yscale, float angle);
void DrawTextTransformedColouredWith(CFontQX* font, float x, float y, const char* text, int32_t separation,
                                     int32_t maxWidth, float xscale, float yscale, float angle,
                                     const uint32_t colours[4], float alpha);

// A room text element laid out in its frame: alignment's low byte is the
// horizontal alignment (0 left, 1 centre, 2 right, 3 justify), the next
// byte the vertical one (wrapped text only). Gives the widest line and the
// total height.
void LayoutTextElement(CFontQX* font, const char* text, TStringList& list, int32_t frameWidth,
                       int32_t frameHeight, int32_t alignment, bool wrap, float letterSpacing,
                       float lineSpacing, float paragraphSpacing, float* outWidth, float* outHeight);
// Draws laid-out lines at (x, y) with the draw colour and alpha; null
// effects are the font's own.
void DrawTextElement(CFontQX* font, float x, float y, const TStringList& list, float letterSpacing,
                     const FontEffects* effects, bool baseline);

// The text drawing back end the font module installs (Run/Backends).
ITextDrawing& GetFontTextDrawing();
