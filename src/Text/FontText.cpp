// Line splitting, wrapping, measuring and the layout of room text elements.
//
// Splitting walks the decoded code points once with a line start s and a
// cursor b (s <= b <= n always; the buffer holds a 0 at n). Every line is
// cut in place by writing 0 at its end, so a line never reaches past the
// next line's start. Without a max width only CR and LF end lines; a CR LF
// or LF CR pair counts as one break, recognised by remembering the last
// break character. With a max width the cursor adds unscaled advances while
// the sum is below the width, then backs up to the last space so words are
// not cut; a word longer than the line keeps the whole line.
#include "Text/FontText.h"

#include <algorithm>

#include "Base/UTF8.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Text/FontClass.h"
#include "Text/FontMain.h"

namespace {

// The max width that stands for no wrapping.
constexpr int32_t kNoWrapWidth = 10000000;

bool IsLineBreak(uint32_t c) {
    return c == 13 || c == 10;
}

// The second half of a CR LF or LF CR break.
bool PairsWith(uint32_t previous, uint32_t c) {
    return (previous == 13 && c == 10) || (previous == 10 && c == 13);
}

} // namespace

TStringList::~TStringList() {
    MEMORY_FREE(m_buffer);
    MEMORY_FREE(m_lines);
}

int32_t TStringList::Decode(const char* text) {
    const int32_t n = text != nullptr ? UTF8Length(text) : 0;
    if (n + 1 > m_bufferCapacity) {
        MEMORY_FREE(m_buffer);
        m_bufferCapacity = std::max(n + 1, 64);
        m_buffer =
            static_cast<uint32_t*>(MEMORY_ALLOC(sizeof(uint32_t) * static_cast<size_t>(m_bufferCapacity)));
    }
    const char* at = text;
    for (int32_t i = 0; i < n; ++i)
        m_buffer[i] = UTF8GetChar(&at);
    m_buffer[n] = 0;
    return n;
}

TextLine& TStringList::Append(int32_t start) {
    if (m_count == m_lineCapacity) {
        m_lineCapacity = std::max(m_lineCapacity * 2, 8);
        m_lines = static_cast<TextLine*>(
            MEMORY_REALLOC(m_lines, sizeof(TextLine) * static_cast<size_t>(m_lineCapacity)));
    }
    TextLine& line = m_lines[m_count++];
    line = TextLine{m_buffer + start, 0.0f, 0.0f, 0.0f, 0.0f, false, 0};
    return line;
}

bool IsBreakableSpace(uint32_t c) {
    if (c <= 13) return c == 0 || c >= 9;
    if (c == 32 || c == 0x85 || c == 0x1680 || c == 0x180E) return true;
    if (c >= 0x2000 && c <= 0x200D) return c != 0x2007;
    return c == 0x2028 || c == 0x2029 || c == 0x205F || c == 0x3000;
}

CFontQX* SelectCurrentFont() {
    const int32_t index = GetDrawFont();
    if (IsFontIndexValid(index)) return LookupFont(index);
    return GetBuiltinFont();
}

void SplitTextIntoLines(CFontQX* font, const char* text, int32_t maxWidth, TStringList& list) {
    list.Clear();
    const int32_t n = list.Decode(text);
    if (n == 0) return;
    uint32_t* buf = list.Buffer();
    const bool wrap = maxWidth >= 0 && font != nullptr;
    if (maxWidth < 0) maxWidth = kNoWrapWidth;
    int32_t s = 0;
    int32_t b = 0;
    uint32_t ch = buf[0];
    // Cuts the line [s, b) at the line break (or the end) at b and moves
    // past it.
    const auto endAtBreak = [&] {
        ch = buf[b];
        buf[b] = 0;
        list.Append(s);
        s = b + 1;
        b = s;
    };
    while (s < n) {
        int32_t sum = 0;
        if (wrap) {
            while (b < n && buf[b] == 32 && sum < maxWidth) {
                sum += font->GetGlyphAdvance(32);
                ++b;
            }
        }
        while (b < n && !IsLineBreak(buf[b]) && sum < maxWidth) {
            if (wrap) sum += font->GetGlyphAdvance(buf[b]);
            ++b;
        }
        if (b > s) ch = buf[b];
        if (b == s && PairsWith(ch, buf[b])) {
            b = ++s;
            continue;
        }
        if (sum > maxWidth) --b;
        if (!wrap || IsLineBreak(buf[b])) {
            endAtBreak();
            continue;
        }
        if (b == s) {
            // Not even one character fits.
            DebugConsole->Output("string \"%s\" with width %d - unable to fit\ncallstack - %s\n", text,
                                 maxWidth, "");
            return;
        }
        if (b != n && !IsBreakableSpace(buf[b])) {
            int32_t space = b - 1;
            while (space > s && buf[space] != 32)
                --space;
            if (space > s) {
                b = space;
            } else {
                while (b < n && !IsBreakableSpace(buf[b]))
                    ++b;
            }
        }
        int32_t end = b;
        while (end > s && IsBreakableSpace(buf[end - 1]))
            --end;
        buf[end] = 0;
        buf[b] = 0;
        list.Append(s);
        s = b + 1;
        b = s;
    }
}

int32_t MeasureTextWidth(CFontQX* font, const char* text, int32_t maxWidth) {
    if (font == nullptr) return 0;
    TStringList list;
    SplitTextIntoLines(font, text, maxWidth, list);
    int32_t widest = 0;
    for (int32_t i = 0; i < list.Count(); ++i)
        widest = std::max(widest, font->GetStringWidth(list.Line(i).text, 0.0f));
    return widest;
}

int32_t MeasureTextHeight(CFontQX* font, const char* text, int32_t separation, int32_t maxWidth) {
    if (font == nullptr) return 0;
    TStringList list;
    SplitTextIntoLines(font, text, maxWidth, list);
    const int32_t k = list.Count();
    if (k == 0) return 0;
    const int32_t lineHeight = font->GetLineHeight();
    const int32_t sep = separation < 0 ? lineHeight : separation;
    return lineHeight + sep * (k - 1);
}

namespace {

// The code points up to the next U+0020 (or the end).
int32_t WordLength(const uint32_t* at) {
    int32_t n = 0;
    while (at[n] != 0 && at[n] != 32)
        ++n;
    return n;
}

} // namespace

void LayoutTextElement(CFontQX* font, const char* text, TStringList& list, int32_t frameWidth,
                       int32_t frameHeight, int32_t alignment, bool wrap, float letterSpacing,
                       float lineSpacing, float paragraphSpacing, float* outWidth, float* outHeight) {
    list.Clear();
    *outWidth = 0.0f;
    *outHeight = 0.0f;
    if (font == nullptr) return;
    const int32_t n = list.Decode(text);
    uint32_t* buf = list.Buffer();
    const float lineHeight = static_cast<float>(font->lineHeight);
    const float gap = static_cast<float>(font->GetGlyphAdvance(32)) * font->scaleX + letterSpacing;
    const float frame = static_cast<float>(frameWidth);
    float y = 0.0f;
    float widest = 0.0f;
    auto emit = [&](int32_t start, float width, int32_t words) {
        TextLine& line = list.Append(start);
        line.y = y;
        line.width = width;
        line.wordCount = words;
        widest = std::max(widest, width);
        y += lineHeight + lineSpacing;
    };
    int32_t s = 0;
    while (s < n) {
        // One paragraph: [s, e), cut at its break.
        int32_t e = s;
        while (e < n && !IsLineBreak(buf[e]))
            ++e;
        int32_t next = e + 1;
        if (e + 1 < n && PairsWith(buf[e], buf[e + 1])) ++next;
        buf[e] = 0;
        const int32_t before = list.Count();
        if (!wrap) {
            emit(s, static_cast<float>(font->GetStringWidth(buf + s, letterSpacing)), 1);
        } else {
            int32_t at = s;
            while (at < e && buf[at] == 32)
                ++at;
            if (at == e) {
                y += lineHeight + lineSpacing + paragraphSpacing;
                s = next;
                continue;
            }
            // Words are moved left in place so that runs of spaces become one.
            int32_t lineStart = at;
            int32_t write = at;
            float lineWidth = 0.0f;
            int32_t words = 0;
            while (at < e) {
                const int32_t len = WordLength(buf + at);
                const float ww = MeasureGlyphRun(font, buf + at, len, letterSpacing);
                const float needed = lineWidth + ww + (words > 0 ? gap : 0.0f);
                if (words > 0 && needed > frame) {
                    buf[write - 1] = 0; // the space after the last word
                    emit(lineStart, lineWidth, words);
                    lineStart = write;
                    lineWidth = 0.0f;
                    words = 0;
                }
                if (write != at)
                    for (int32_t i = 0; i < len; ++i)
                        buf[write + i] = buf[at + i];
                lineWidth += ww + (words > 0 ? gap : 0.0f);
                ++words;
                write += len;
                at += len;
                while (at < e && buf[at] == 32)
                    ++at;
                if (at < e) buf[write++] = 32;
            }
            buf[write] = 0;
            emit(lineStart, MeasureGlyphRun(font, buf + lineStart, write - lineStart, letterSpacing), words);
        }
        if (wrap && list.Count() > before) {
            list.Line(list.Count() - 1).paragraphEnd = true;
            y += paragraphSpacing;
        }
        s = next;
    }
    if (!wrap && list.Count() > 0) {
        list.Line(list.Count() - 1).paragraphEnd = true;
        y += paragraphSpacing;
    }
    const float total = y - lineSpacing - paragraphSpacing;
    if (wrap) {
        const int32_t v = alignment >> 8 & 0xFF;
        const float shift = v == 1   ? (static_cast<float>(frameHeight) - total) / 2.0f
                            : v == 2 ? static_cast<float>(frameHeight) - total
                                     : 0.0f;
        if (shift != 0.0f)
            for (int32_t i = 0; i < list.Count(); ++i)
                list.Line(i).y += shift;
    }
    const int32_t h = alignment & 0xFF;
    const float room = wrap ? frame : widest;
    for (int32_t i = 0; i < list.Count(); ++i) {
        TextLine& line = list.Line(i);
        const float free = room - line.width;
        if (h == 1)
            line.xOffset = free / 2.0f;
        else if (h == 2)
            line.xOffset = free;
        else if (h == 3 && !line.paragraphEnd && line.wordCount > 1)
            line.justifyGap = free / static_cast<float>(line.wordCount - 1);
    }
    *outWidth = widest;
    *outHeight = total;
}
