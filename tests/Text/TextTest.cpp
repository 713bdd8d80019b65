// Text splitting, wrapping, measuring and drawing with a small font whose
// glyphs all advance by 10 (line height 21), read back from the quads left
// in the open batch.
#include "Text/FontText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Base/UTF8.h"
#include "Graphics/GraphicsBatch.h"
#include "Graphics/GraphicsColour.h"
#include "Graphics/GraphicsDrawDepth.h"
#include "Graphics/GraphicsPrimitives.h"
#include "Graphics/GraphicsShader.h"
#include "Graphics/GraphicsTextureSlots.h"
#include "Graphics/TextDrawing.h"
#include "Platform/MainThread.h"
#include "Platform/MemoryManager.h"
#include "Text/FontClass.h"

#include "../Graphics/BatchTestSupport.h"
#include "../Run/MiscTestSupport.h"

namespace {

// A font of glyphs for the given code points, each advancing `shift`, with
// an 8 x 12 image at offset 1, y offset 2; line height 21; drawn from a
// 256 x 256 texture.
class TestFont {
public:
    explicit TestFont(const std::vector<uint32_t>& codes, int16_t shift = 10) {
        m_records.resize(codes.size());
        font.glyphs = static_cast<FontGlyph**>(MEMORY_ALLOC(sizeof(FontGlyph*) * codes.size()));
        for (size_t i = 0; i < codes.size(); ++i) {
            m_records[i] = FontGlyph{static_cast<uint16_t>(codes[i]),
                                     static_cast<int16_t>(10 * i),
                                     4,
                                     codes[i] == 32 ? int16_t{0} : int16_t{8},
                                     12,
                                     shift,
                                     1,
                                     2,
                                     0};
            font.glyphs[i] = &m_records[i];
        }
        font.glyphCount = static_cast<int32_t>(codes.size());
        font.lineHeight = 21;
    }
    ~TestFont() { font.textureId = -1; }
    void UseTexture(int32_t texture) { font.textureId = texture; }
    CFontQX font;

private:
    std::vector<FontGlyph> m_records;
};

std::vector<uint32_t> Letters() {
    std::vector<uint32_t> codes = {32};
    for (uint32_t c = 'a'; c <= 'z'; ++c)
        codes.push_back(c);
    // Sorted: the no-break and figure spaces, the ideographic space and the
    // zero-width space.
    for (uint32_t c : {0xA0u, 0x2007u, 0x200Bu, 0x3000u})
        codes.push_back(c);
    return codes;
}

std::string LineText(const TextLine& line) {
    std::string out;
    char buffer[8];
    for (const uint32_t* at = line.text; *at != 0; ++at) {
        char* cursor = buffer;
        UTF8PutChar(&cursor, *at);
        out.append(buffer, cursor);
    }
    return out;
}

std::vector<std::string> Split(CFontQX& font, const std::string& text, int32_t maxWidth) {
    TStringList list;
    SplitTextIntoLines(&font, text.c_str(), maxWidth, list);
    std::vector<std::string> lines;
    for (int32_t i = 0; i < list.Count(); ++i)
        lines.push_back(LineText(list.Line(i)));
    return lines;
}

using Lines = std::vector<std::string>;

TEST(TextSplit, NewlinesOfEveryKindBreakOnce) {
    TestFont f(Letters());
    const struct {
        const char* text;
        Lines lines;
    } cases[] = {
        {"a\r\nb", {"a", "b"}},     {"a\n\rb", {"a", "b"}}, {"a\nb", {"a", "b"}}, {"a\rb", {"a", "b"}},
        {"a\n\nb", {"a", "", "b"}}, {"a\n", {"a"}},         {"\r\nx", {"", "x"}}, {"", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Split(f.font, c.text, -1), c.lines) << c.text;
        // Wrapping wide enough changes nothing about the breaks.
        EXPECT_EQ(Split(f.font, c.text, 1000), c.lines) << c.text;
    }
}

TEST(TextSplit, WrapsAtSpacesWithinTheMaxWidth) {
    TestFont f(Letters());
    const struct {
        const char* text;
        Lines lines;
    } cases[] = {
        // The space at the break is consumed.
        {"aaaa bbbb", {"aaaa", "bbbb"}},
        // A word longer than the line stays whole.
        {"aaaaaaaaaa", {"aaaaaaaaaa"}},
        // Two of three spaces are consumed at the break; the third leads.
        {"aaaa   bbbb", {"aaaa", " bbbb"}},
        // Where the line fills up, no-break and figure spaces do not end
        // it (the word runs on) ...
        {"aaaaa\u00A0bb", {"aaaaa\u00A0bb"}},
        {"aaaaa\u2007bb", {"aaaaa\u2007bb"}},
        // ... the ideographic and zero-width spaces do, and are consumed.
        {"aaaaa\u3000bbbb", {"aaaaa", "bbbb"}},
        {"aaaaa\u200Bbbbb", {"aaaaa", "bbbb"}},
        {"aaaa\nbb", {"aaaa", "bb"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Split(f.font, c.text, 50), c.lines) << c.text;
    EXPECT_EQ(MeasureTextWidth(&f.font, "aaaaaaaaaa", 50), 100);
    EXPECT_EQ(MeasureTextWidth(&f.font, "aaaa   bbbb", 50), 50);
}

TEST(TextSplit, NothingFitsPrintsTheMessageAndKeepsEarlierLines) {
    TestFont f(Letters());
    misc_test::ConsoleCapture console;
    EXPECT_EQ(Split(f.font, "abc", 0), Lines{});
    EXPECT_EQ(console.Joined(), "string \"abc\" with width 0 - unable to fit\ncallstack - \n");
    // A later line too wide for a 5-pixel width: the lines before it stand.
    EXPECT_EQ(Split(f.font, "\nab", 5), Lines{""});
}

TEST(TextMeasure, HeightCountsLinesAndWidthIgnoresSeparation) {
    TestFont f(Letters());
    EXPECT_EQ(MeasureTextHeight(&f.font, "", -1, -1), 0);
    EXPECT_EQ(MeasureTextHeight(&f.font, "a\nb", -1, -1), 42);
    EXPECT_EQ(MeasureTextHeight(&f.font, "a\nb\nc", 30, -1), 21 + 60);
    EXPECT_EQ(MeasureTextWidth(&f.font, "ab\nabcd", -1), 40);
    EXPECT_EQ(MeasureTextWidth(&f.font, "aaaa bbbb", 50), 40);
    EXPECT_EQ(MeasureTextWidth(nullptr, "ab", -1), 0);
}

TEST(TextBreakable, Table) {
    for (uint32_t c : {0u, 9u, 10u, 11u, 12u, 13u, 32u, 0x85u, 0x1680u, 0x180Eu, 0x2000u, 0x2006u, 0x2008u,
                       0x200Du, 0x2028u, 0x2029u, 0x205Fu, 0x3000u})
        EXPECT_TRUE(IsBreakableSpace(c)) << c;
    for (uint32_t c : {1u, 8u, 14u, 97u, 0xA0u, 0x2007u, 0x200Eu, 0x202Fu, 0xFEFFu})
        EXPECT_FALSE(IsBreakableSpace(c)) << c;
}

class TextDrawTest : public ::testing::Test {
protected:
    void SetUp() override {
        MarkMainThread();
        TextureSlots_ResetState();
        Batch_ResetState();
        Primitives_ResetState();
        ResetTextDrawState();
        SetCurrentDrawDepth(0.0f);
        const std::vector<uint32_t> pixels(256 * 256, 0xFFFFFFFFu);
        m_texture =
            CreateTexture(256, 256, pixels.data(), static_cast<uint32_t>(pixels.size() * 4), 6, false);
    }
    void TearDown() override {
        ResetTextDrawState();
        SetShaderCornerIds(false);
        Batch_ResetState();
        Primitives_ResetState();
        TextureSlots_ResetState();
    }
    // The top-left vertex of every glyph quad drawn.
    static std::vector<TexturedVertex> TopLefts() {
        std::vector<TexturedVertex> out;
        const std::vector<TexturedVertex> v = OpenBatchTriangleVertices();
        for (size_t i = 0; i + 6 <= v.size(); i += 6)
            out.push_back(v[i]);
        return out;
    }
    int32_t m_texture = -1;
};

TEST_F(TextDrawTest, PlainQuadCoversTheGlyphWithABorder) {
    TestFont f(Letters());
    f.UseTexture(m_texture);
    f.font.ascenderOffset = 3;
    DrawTextPlainWith(&f.font, 100.0f, 50.0f, "ab", -1, -1);
    const std::vector<TexturedVertex> v = OpenBatchTriangleVertices();
    ASSERT_EQ(v.size(), 12u);
    // 'a' is glyph 1 at (10, 4); the pen rises by the ascender offset.
    EXPECT_FLOAT_EQ(v[0].x, 100.0f + 1.0f - 1.0f);
    EXPECT_FLOAT_EQ(v[0].y, 50.0f - 3.0f + 2.0f - 1.0f);
    EXPECT_FLOAT_EQ(v[2].x, 100.0f + 10.0f); // width 8 + 2
    EXPECT_FLOAT_EQ(v[2].y, 50.0f - 3.0f + 1.0f + 14.0f);
    EXPECT_FLOAT_EQ(v[0].u, 9.0f / 256.0f);
    EXPECT_FLOAT_EQ(v[0].v, 3.0f / 256.0f);
    EXPECT_FLOAT_EQ(v[2].u, 19.0f / 256.0f);
    EXPECT_FLOAT_EQ(v[2].v, 17.0f / 256.0f);
    EXPECT_FLOAT_EQ(v[6].x, 110.0f); // 'b' one advance on
    // The draw colour and alpha.
    EXPECT_EQ(v[0].colour, GetDrawColour());
}

TEST_F(TextDrawTest, VerticalAlignmentMovesTheStart) {
    TestFont f(Letters());
    f.UseTexture(m_texture);
    const uint32_t white[4] = {0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF};
    const struct {
        int32_t valign;
        bool coloured;
        float firstTop; // the first glyph's top: start + y offset 2 - border 1
    } cases[] = {
        {0, false, 101.0f},        {1, false, 101.0f - 20.0f}, {2, false, 101.0f - 42.0f},
        {1, true, 101.0f - 21.0f}, {2, true, 101.0f - 42.0f},
    };
    for (const auto& c : cases) {
        Batch_ResetState();
        SetTextVAlign(c.valign);
        if (c.coloured)
            DrawTextColouredWith(&f.font, 0.0f, 100.0f, "a\nb", 21, -1, white, 1.0f);
        else
            DrawTextPlainWith(&f.font, 0.0f, 100.0f, "a\nb", 21, -1);
        const std::vector<TexturedVertex> tl = TopLefts();
        ASSERT_EQ(tl.size(), 2u);
        EXPECT_FLOAT_EQ(tl[0].y, c.firstTop) << c.valign << " coloured " << c.coloured;
        EXPECT_FLOAT_EQ(tl[1].y, c.firstTop + 21.0f);
    }
}

TEST_F(TextDrawTest, HorizontalAlignmentTruncatesHalfTheWidth) {
    TestFont f(Letters(), 7);
    f.UseTexture(m_texture);
    SetTextHAlign(1);
    DrawTextPlainWith(&f.font, 100.0f, 0.0f, "a", -1, -1);
    SetTextHAlign(2);
    DrawTextPlainWith(&f.font, 100.0f, 0.0f, "a", -1, -1);
    // Rotated forms move by half the scaled width, untruncated.
    SetTextHAlign(1);
    DrawTextTransformedWith(&f.font, 100.0f, 0.0f, "a", -1, -1, 2.0f, 1.0f, 0.0f);
    const std::vector<TexturedVertex> tl = TopLefts();
    ASSERT_EQ(tl.size(), 3u);
    EXPECT_FLOAT_EQ(tl[0].x, 100.0f - 3.0f);
    EXPECT_FLOAT_EQ(tl[1].x, 100.0f - 7.0f);
    EXPECT_FLOAT_EQ(tl[2].x, 100.0f - 7.0f + (1.0f - 1.0f) * 2.0f);
}

TEST_F(TextDrawTest, RotatedLinesStepAlongTheRotatedAxis) {
    TestFont f(Letters());
    f.UseTexture(m_texture);
    DrawTextTransformedWith(&f.font, 100.0f, 100.0f, "a\nb", 30, -1, 1.0f, 2.0f, 90.0f);
    const std::vector<TexturedVertex> tl = TopLefts();
    ASSERT_EQ(tl.size(), 2u);
    // At 90 degrees a line step is (yscale x sep, 0): the second line lies
    // to the right of the first.
    EXPECT_NEAR(tl[1].x - tl[0].x, 60.0f, 1e-3f);
    EXPECT_NEAR(tl[1].y - tl[0].y, 0.0f, 1e-3f);
    // The glyph's top-left is R((offset - 1) sx, (y offset - 1) sy).
    EXPECT_NEAR(tl[0].x, 100.0f + 0.0f * 0.0f + 2.0f * 1.0f, 1e-3f);
    EXPECT_NEAR(tl[0].y, 100.0f - 0.0f, 1e-3f);
}

TEST_F(TextDrawTest, ColouredLinesBlendAcrossTheLine) {
    TestFont f(Letters());
    f.UseTexture(m_texture);
    const uint32_t colours[4] = {0x0000FF, 0xFF0000, 0xFF0000, 0x0000FF};
    DrawTextColouredWith(&f.font, 0.0f, 0.0f, "ab", -1, -1, colours, 0.5f);
    const std::vector<TexturedVertex> v = OpenBatchTriangleVertices();
    ASSERT_EQ(v.size(), 12u);
    // 'a' spans 0 .. 0.5 of the 20-pixel line, 'b' 0.5 .. 1.
    EXPECT_EQ(v[0].colour, 0x7F0000FFu);
    EXPECT_EQ(v[1].colour, (0x7Fu << 24) | MergeColour(0x0000FF, 0xFF0000, 0.5f));
    EXPECT_EQ(v[7].colour, 0x7FFF0000u);
}

TEST_F(TextDrawTest, CornerIdsMarkEveryGlyphCorner) {
    TestFont f(Letters());
    f.UseTexture(m_texture);
    SetShaderCornerIds(true);
    DrawTextPlainWith(&f.font, 0.0f, 0.0f, "a", -1, -1);
    const std::vector<TexturedVertex> v = OpenBatchTriangleVertices();
    ASSERT_EQ(v.size(), 6u);
    const uint32_t corner[6] = {0, 1, 2, 2, 3, 0};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(v[i].colour & kCornerIdMask, kCornerIdBits[corner[i]]);
        EXPECT_EQ(v[i].colour & ~kCornerIdMask, v[0].colour & ~kCornerIdMask);
    }
}

TEST_F(TextDrawTest, MissingGlyphsAndEmptyLinesDrawNothing) {
    TestFont f({32, 'a'});
    f.UseTexture(m_texture);
    // No fallback glyph: 'z' is skipped without advancing; spaces have no
    // image.
    DrawTextPlainWith(&f.font, 0.0f, 0.0f, "z a\n\na", -1, -1);
    const std::vector<TexturedVertex> tl = TopLefts();
    ASSERT_EQ(tl.size(), 2u);
    EXPECT_FLOAT_EQ(tl[0].x, 10.0f);
    EXPECT_FLOAT_EQ(tl[1].y, 42.0f + 1.0f);
    // Without a texture the text is measured but not drawn.
    TestFont bare({'a'});
    Batch_ResetState();
    DrawTextPlainWith(&bare.font, 0.0f, 0.0f, "a", -1, -1);
    EXPECT_TRUE(OpenBatchTriangleVertices().empty());
    EXPECT_EQ(MeasureTextWidth(&bare.font, "aa", -1), 20);
}

TEST_F(TextDrawTest, TheShadowPassRunsOnlyForSdfFontsWithEffectsAndShadowAndNoShader) {
    TestFont f(Letters());
    f.UseTexture(m_texture);
    f.font.effects.dropShadowOffsetX = 3.0f;
    f.font.effects.dropShadowOffsetY = 4.0f;
    ShaderRecord gameShader;
    const struct {
        bool sdf, effects, shadow, shaderBound;
        size_t quads;
    } cases[] = {
        {true, true, true, false, 2},  {false, true, true, false, 1}, {true, false, true, false, 1},
        {true, true, false, false, 1}, {true, true, true, true, 1},
    };
    for (const auto& c : cases) {
        Batch_ResetState();
        f.font.sdfEnabled = c.sdf ? 1 : 0;
        f.font.sdfSpread = 0; // the glyph images keep their place
        f.font.effects.enable = c.effects;
        f.font.effects.dropShadowEnable = c.shadow;
        SetPendingShader(c.shaderBound ? &gameShader : nullptr);
        DrawTextPlainWith(&f.font, 10.0f, 20.0f, "a", -1, -1);
        SetPendingShader(nullptr);
        const std::vector<TexturedVertex> tl = TopLefts();
        ASSERT_EQ(tl.size(), c.quads) << c.sdf << c.effects << c.shadow << c.shaderBound;
        // The shadow comes first, moved by the drop shadow offsets.
        if (c.quads == 2) {
            EXPECT_FLOAT_EQ(tl[0].x, tl[1].x + 3.0f);
            EXPECT_FLOAT_EQ(tl[0].y, tl[1].y + 4.0f);
        }
    }
}

// Laid-out room text: the words of each line, its x offset and gap.
TEST(TextLayout, JustifyStretchesAllButParagraphEnds) {
    TestFont f(Letters());
    TStringList list;
    float w = 0.0f, h = 0.0f;
    // Frame 100: "aa bb cc" (80) then "dd" ends the paragraph; "ee" alone.
    LayoutTextElement(&f.font, "aa  bb cc dd\neeeeeeeeeeee", list, 100, 200, 3, true, 0.0f, 0.0f, 0.0f, &w,
                      &h);
    ASSERT_EQ(list.Count(), 3);
    EXPECT_EQ(LineText(list.Line(0)), "aa bb cc");
    EXPECT_FLOAT_EQ(list.Line(0).width, 80.0f);
    EXPECT_EQ(list.Line(0).wordCount, 3);
    EXPECT_FLOAT_EQ(list.Line(0).justifyGap, 10.0f);
    EXPECT_EQ(LineText(list.Line(1)), "dd");
    EXPECT_TRUE(list.Line(1).paragraphEnd);
    EXPECT_FLOAT_EQ(list.Line(1).justifyGap, 0.0f);
    // A word wider than the frame is a line by itself and not stretched.
    EXPECT_EQ(LineText(list.Line(2)), "eeeeeeeeeeee");
    EXPECT_FLOAT_EQ(list.Line(2).y, 42.0f);
    EXPECT_FLOAT_EQ(w, 120.0f);
    EXPECT_FLOAT_EQ(h, 63.0f);
}

TEST(TextLayout, AlignmentsPlaceLinesInTheFrame) {
    TestFont f(Letters());
    TStringList list;
    float w = 0.0f, h = 0.0f;
    // Centre, middle: free 100 - 20 across, 100 - 21 down.
    LayoutTextElement(&f.font, "ab", list, 100, 100, 1 | 1 << 8, true, 0.0f, 0.0f, 0.0f, &w, &h);
    ASSERT_EQ(list.Count(), 1);
    EXPECT_FLOAT_EQ(list.Line(0).xOffset, 40.0f);
    EXPECT_FLOAT_EQ(list.Line(0).y, 39.5f);
    // Without wrapping: right alignment against the widest line, no
    // vertical alignment, letter spacing between characters.
    LayoutTextElement(&f.font, "ab\nabcd", list, 10, 100, 2 | 2 << 8, false, 1.0f, 4.0f, 0.0f, &w, &h);
    ASSERT_EQ(list.Count(), 2);
    EXPECT_FLOAT_EQ(w, 43.0f);
    EXPECT_FLOAT_EQ(list.Line(0).xOffset, 43.0f - 21.0f);
    EXPECT_FLOAT_EQ(list.Line(1).y, 25.0f);
    EXPECT_FLOAT_EQ(h, 46.0f);
}

} // namespace
