// The font records and the font table: the font chunk's two layouts and its
// empty slots, glyph lookup with the U+25AF fallback, kerning, string widths,
// sprite fonts, the table's indices and names, and the built-in font.
#include <gtest/gtest.h>

#include "../helpers/SpriteTestSupport.h"
#include "GameData/GameFileCursor.h"
#include "Graphics/GraphicsTextureSlots.h"
#include "Platform/MainThread.h"
#include "Text/FontClass.h"
#include "Text/FontMain.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// A little-endian image of a game data block, written field by field.
class Block {
public:
    uint32_t Size() const { return static_cast<uint32_t>(bytes.size()); }
    void U16(uint16_t v) { Put(&v, 2); }
    void U32(uint32_t v) { Put(&v, 4); }
    void F32(float v) { Put(&v, 4); }
    // Overwrites four bytes already in the block and never grows it, so at + 4 must not pass
    // Size(). WriteRecord fills in glyph offsets with it, and the malformed cases spoil one with
    // it.
    void Patch32(uint32_t at, uint32_t v) { std::memcpy(bytes.data() + at, &v, 4); }
    void Align4() {
        while (bytes.size() % 4 != 0)
            bytes.push_back(0);
    }
    // Appends the text with its terminating zero, pads it and returns the offset where it starts.
    // "fnt" takes exactly 4 bytes, while "Face" takes 5 and is padded to 8.
    uint32_t Text(const char* text) {
        const uint32_t at = Size();
        bytes.insert(bytes.end(), text, text + std::strlen(text) + 1);
        Align4();
        return at;
    }
    std::vector<uint8_t> bytes = std::vector<uint8_t>(8, 0); // offset 0 means "none"

private:
    // Copies the bytes as the host holds them, so the image is little-endian only when the test
    // runs on a little-endian machine.
    void Put(const void* v, size_t n) {
        const auto* p = static_cast<const uint8_t*>(v);
        bytes.insert(bytes.end(), p, p + n);
    }
};

struct GlyphFields {
    uint16_t code;
    int16_t h;
    int16_t shift;
    // Each pair is the other character and the amount. It sits on the second character of the two
    // and names the one before it: 'b' with {97, -2} kerns "ab".
    std::vector<std::pair<int16_t, int16_t>> kerning = {};
};

struct RecordFields {
    const char* name = "fnt";
    float size = 12.0f;
    // The low 16 bits are the first character; the two bytes above them carry the charset and the
    // antialias level.
    uint32_t range = 32;
    int32_t lineHeight = 0;
    int32_t spread = 0;
    float scaleX = 1.0f;
    std::vector<GlyphFields> glyphs = {};
};

// A font record of the layout of the version, with its glyphs after it.
uint32_t WriteRecord(Block& b, const RecordFields& fields, int32_t version) {
    // Both strings go in before the record's offset is taken, because Text appends to the same
    // block and would otherwise land among the record's fields.
    const uint32_t name = b.Text(fields.name);
    const uint32_t face = b.Text("Face");
    const uint32_t at = b.Size();
    b.U32(name);
    b.U32(face);
    // The integer form goes through int32_t first, because converting a negative float straight to
    // an unsigned type is undefined; -9.0f becomes 0xFFFFFFF7.
    if (version >= 17)
        b.F32(fields.size);
    else
        b.U32(static_cast<uint32_t>(static_cast<int32_t>(fields.size)));
    b.U32(1); // bold
    b.U32(0); // italic
    b.U32(fields.range);
    b.U32(127); // last
    b.U32(0);   // no page entry
    b.F32(fields.scaleX);
    b.F32(1.0f);
    // These four words exist only from version 17 on. With them the glyph count is at byte 56 of
    // the record and the offset table at 60; without them they are at 40 and 44.
    if (version >= 17) {
        b.U32(3); // ascender offset
        b.U32(9); // ascender
        b.U32(static_cast<uint32_t>(fields.spread));
        b.U32(static_cast<uint32_t>(fields.lineHeight));
    }
    b.U32(static_cast<uint32_t>(fields.glyphs.size()));
    // Glyphs vary in size with their kerning, so the table is first written as zeros and each slot
    // is patched once its glyph's position is known.
    const uint32_t table = b.Size();
    for (size_t i = 0; i < fields.glyphs.size(); ++i)
        b.U32(0);
    for (size_t i = 0; i < fields.glyphs.size(); ++i) {
        const GlyphFields& g = fields.glyphs[i];
        b.Patch32(table + static_cast<uint32_t>(i * 4), b.Size());
        b.U16(g.code);
        // After the code come x, y, w, h, shift and the two offsets, which puts the kerning count
        // 16 bytes into the glyph.
        for (int16_t field : {int16_t{1}, int16_t{2}, int16_t{4}, g.h, g.shift, int16_t{0}, int16_t{0}})
            b.U16(static_cast<uint16_t>(field));
        b.U16(static_cast<uint16_t>(g.kerning.size()));
        for (auto [other, amount] : g.kerning) {
            b.U16(static_cast<uint16_t>(other));
            b.U16(static_cast<uint16_t>(amount));
        }
        // A glyph without kerning is 18 bytes and is padded to 20; with one pair it is 22, padded
        // to 24.
        b.Align4();
    }
    return at;
}

// The font chunk body over the record offsets (0 for an empty slot).
std::vector<uint8_t> ChunkBody(const std::vector<uint32_t>& offsets) {
    Block body;
    // Drops the eight reserved bytes, because the chunk body has to begin with the font count.
    body.bytes.clear();
    body.U32(static_cast<uint32_t>(offsets.size()));
    for (uint32_t offset : offsets)
        body.U32(offset);
    return body.bytes;
}

// Fonts, sprites and texture slots are shared between tests, so the fixture empties the font table
// on both sides of a test and the other two afterwards.
class FontTest : public ::testing::Test {
protected:
    void SetUp() override {
        MarkMainThread();
        Fonts_ResetState();
    }
    void TearDown() override {
        Fonts_ResetState();
        InitSprites();
        TextureSlots_ResetState();
    }
    // Reads the chunk over the block (which must outlive the fonts).
    bool Read(Block& block, const std::vector<uint32_t>& offsets, int32_t version) {
        m_body = ChunkBody(offsets);
        // The body cursor covers just the count and the offsets; the second cursor covers the
        // block that those offsets point into.
        GameDataCursor body(m_body.data(), m_body.size());
        GameDataCursor whole(block.bytes.data(), block.bytes.size());
        return ReadFONTChunk(body, whole, version);
    }
    std::vector<uint8_t> m_body;
};

TEST_F(FontTest, ChunkSlotsNamesAndBothLayouts) {
    Block block;
    const uint32_t a =
        WriteRecord(block, {.name = "fnt_a", .size = -14.0f, .glyphs = {{65, 10, 5}, {66, 17, 6}}}, 17);
    const uint32_t c = WriteRecord(block, {.name = "fnt_c", .lineHeight = 30, .glyphs = {{65, 10, 5}}}, 17);
    // The zero offset still takes up index 1, so fnt_c lands at index 2 and the count is 3
    // although only two fonts exist.
    ASSERT_TRUE(Read(block, {a, 0, c}, 17));
    EXPECT_EQ(GetFontCount(), 3);
    EXPECT_TRUE(IsFontIndexValid(0));
    EXPECT_FALSE(IsFontIndexValid(1));
    EXPECT_EQ(LookupFont(1), nullptr);
    EXPECT_STREQ(GetFontName(0), "fnt_a");
    EXPECT_STREQ(GetFontName(1), "<undefined>");
    EXPECT_STREQ(GetFontName(3), "<undefined>");
    EXPECT_EQ(FindFontByName("fnt_c"), 2);
    EXPECT_EQ(FindFontByName(""), -1);
    std::vector<int32_t> indices;
    CollectFontIndices(&indices);
    EXPECT_EQ(indices, (std::vector<int32_t>{0, 2}));

    const CFontQX* font = LookupFont(0);
    // The record holds -14; the size is reported without its sign.
    EXPECT_EQ(font->GetSize(), 14.0f);
    EXPECT_EQ(font->lineHeight, 17); // 0 in the record: the tallest glyph
    EXPECT_EQ(font->ascenderOffset, 3);
    EXPECT_EQ(font->ascender, 9);
    EXPECT_TRUE(font->IsBold());
    EXPECT_STREQ(font->GetFaceName(), "Face");
    EXPECT_EQ(font->GetFirstChar(), 32);
    EXPECT_EQ(font->GetLastChar(), 127);
    EXPECT_EQ(LookupFont(2)->lineHeight, 30);

    // The older layout: an integer size, no ascender, the tallest glyph's h.
    Block old;
    const uint32_t o = WriteRecord(old, {.size = -9.0f, .glyphs = {{65, 10, 5}, {66, 12, 6}}}, 16);
    // There is no reset before this second read: the count of 1 below shows that reading a chunk
    // replaces the table instead of adding to it.
    ASSERT_TRUE(Read(old, {o}, 16));
    EXPECT_EQ(GetFontCount(), 1);
    EXPECT_EQ(LookupFont(0)->GetSize(), 9.0f);
    EXPECT_EQ(LookupFont(0)->lineHeight, 12);
    EXPECT_EQ(LookupFont(0)->ascender, 0);
    EXPECT_EQ(LookupFont(0)->glyphCount, 2);
}

TEST_F(FontTest, RangeWordAndSpreadDecode) {
    struct Case {
        uint32_t range;
        int32_t spread;
        int32_t first, charset, antialias;
        bool sdf;
    };
    // 0x03010020 splits into first character 0x0020 = 32, charset 1 and top byte 3, which reads
    // back as antialias 2. Top bytes 1 and 0 both give 0. Only the positive spread turns SDF on;
    // -4 leaves it off.
    const Case cases[] = {
        {0x00000041u, 0, 65, 0, 0, false},
        {0x03010020u, 8, 32, 1, 2, true},
        {0x01000020u, -4, 32, 0, 0, false},
    };
    for (const Case& k : cases) {
        Block block;
        const uint32_t at = WriteRecord(block, {.range = k.range, .spread = k.spread}, 17);
        ASSERT_TRUE(Read(block, {at}, 17));
        const CFontQX* font = LookupFont(0);
        EXPECT_EQ(font->GetFirstChar(), k.first) << k.range;
        EXPECT_EQ(font->charset, k.charset) << k.range;
        EXPECT_EQ(font->antialias, k.antialias) << k.range;
        EXPECT_EQ(font->IsSdfEnabled(), k.sdf) << k.range;
    }
}

TEST_F(FontTest, MalformedRecordsFailTheChunk) {
    Block block;
    const uint32_t good = WriteRecord(block, {.glyphs = {{65, 10, 5}}}, 17);
    // The fixed part of a version 17 record with its glyph count is 60 bytes and the single offset
    // is 4 more, so the glyph starts at good + 64 and glyphAt + 1 is odd.
    const uint32_t glyphAt = good + 60 + 4; // past the one glyph offset
    // A record past the end, a glyph offset past the end, an odd glyph
    // offset, and a kerning count running past the block.
    struct Case {
        const char* what;
        uint32_t recordAt;
        uint32_t patchAt;
        uint32_t patchValue;
    };
    const Case cases[] = {
        {"record past the block", 0xFFFFFF00u, 0, 0},
        {"glyph past the block", good, good + 60, 0x7FFFFFF0u},
        {"odd glyph offset", good, good + 60, glyphAt + 1},
    };
    for (const Case& k : cases) {
        // Each case spoils its own copy, so that one patch can't be the cause of another case's
        // failure. A patchAt of 0 means the block stays as it is.
        Block copy = block;
        if (k.patchAt != 0) copy.Patch32(k.patchAt, k.patchValue);
        EXPECT_FALSE(Read(copy, {k.recordAt}, 17)) << k.what;
        // Resets while the copy is still alive, since fonts must not outlast the block they were
        // read from.
        Fonts_ResetState();
    }
    Block kerning;
    const uint32_t at = WriteRecord(kerning, {.glyphs = {{65, 10, 5, {{64, 1}}}}}, 17);
    // The glyph is the last thing in the block: 18 bytes and one 4-byte pair, padded to 24. Its
    // kerning count is 16 bytes in.
    const uint32_t glyph = kerning.Size() - 24;
    std::memcpy(kerning.bytes.data() + glyph + 16, "\xFF\x7F", 2); // 32,767 pairs
    EXPECT_FALSE(Read(kerning, {at}, 17));
}

TEST_F(FontTest, LookupFallsBackAndWidthsTruncateEachStep) {
    Block block;
    const uint32_t with = WriteRecord(
        block,
        {.scaleX = 1.5f, .glyphs = {{97, 10, 5}, {98, 10, 5, {{97, -2}}}, {99, 10, 5}, {0x25AF, 10, 8}}}, 17);
    const uint32_t without = WriteRecord(block, {.glyphs = {{97, 10, 5}}}, 17);
    ASSERT_TRUE(Read(block, {with, without}, 17));
    CFontQX* font = LookupFont(0);
    EXPECT_EQ(font->FindGlyph('b', false)->codePoint, 'b');
    EXPECT_EQ(font->FindGlyph('z', false)->codePoint, 0x25AF);
    EXPECT_EQ(LookupFont(1)->FindGlyph('z', false), nullptr);

    struct Case {
        std::vector<uint32_t> text;
        int32_t width;
    };
    // Scale 1.5 makes a shift of 5 advance 7.5. "a" gives 7, "ab" 7 + 7.5 = 14 and "abc" 14 + 7.5
    // = 21, each truncated. 'z' takes the fallback's 8 x 1.5 = 12, so "az" is 19. The -2 kerning
    // of "ab" does not count here.
    const Case cases[] = {{{97}, 7}, {{97, 98}, 14}, {{97, 98, 99}, 21}, {{97, 'z'}, 19}};
    for (const Case& k : cases) {
        std::vector<uint32_t> text = k.text;
        text.push_back(0);
        EXPECT_EQ(font->GetStringWidth(text.data(), 0.0f), k.width) << k.text.size();
    }
    const uint32_t aMissing[] = {97, 'z', 0};
    // This font has no fallback glyph, so 'z' adds nothing and only the 5 of 'a' remains.
    EXPECT_EQ(LookupFont(1)->GetStringWidth(aMissing, 0.0f), 5);
    const uint32_t abc[] = {97, 98, 99, 0};
    EXPECT_EQ(font->GetStringWidth(abc, 1.5f), 23); // 7, 8, 15, 16, 23: truncated at every step
    // Two glyphs and the one gap between them, 7.5 + 1.5 + 7.5, with no truncation.
    EXPECT_FLOAT_EQ(MeasureGlyphRun(font, abc, 2, 1.5f), 16.5f);
    // The fallback's shift as stored; scaled it would be 12.
    EXPECT_EQ(font->GetGlyphAdvance('z'), 8);

    // The search runs over the pairs of the second glyph, looking for the character before it.
    const KerningPair* pair = FindKerningAmount(font, 'a', font->FindGlyph('b', false));
    ASSERT_NE(pair, nullptr);
    EXPECT_EQ(pair->amount, -2);
    EXPECT_EQ(FindKerningAmount(font, 'c', font->FindGlyph('b', false)), nullptr);
}

TEST_F(FontTest, SpriteFontsTakeOneGlyphPerFrame) {
    CSprite* sprite = sprite_test::New({.frames = 5});
    sprite->width = 10;
    sprite->height = 12;
    // Static, because the sprite keeps pointers to these entries and is still there when TearDown
    // runs, after the test body's locals are gone.
    static TexturePageEntry entries[5] = {};
    sprite->entries = static_cast<TexturePageEntry**>(MEMORY_ALLOC_ZERO(5 * sizeof(TexturePageEntry*)));
    for (int16_t i = 0; i < 5; ++i) {
        // Frame i has x offset i and crop width 3 + i, so a glyph taken from the wrong frame shows
        // up in its shift.
        entries[i] = TexturePageEntry{0,  0,  10, 12, static_cast<int16_t>(i), 0, static_cast<int16_t>(3 + i),
                                      12, 10, 12, 0};
        sprite->entries[i] = &entries[i];
    }
    Sprite_SetEntry(0, sprite, "spr_glyphs");

    // Two characters on five frames: A, B and an appended space as wide as
    // the widest of them; first is the space, last first + count.
    const int32_t proportional = AddSpriteFontExt(0, "AB", true, 1);
    ASSERT_EQ(proportional, 0);
    CFontQX* font = LookupFont(0);
    ASSERT_EQ(font->glyphCount, 3);
    EXPECT_EQ(font->GetFirstChar(), 32);
    EXPECT_EQ(font->GetLastChar(), 35);
    EXPECT_EQ(font->lineHeight, 12);
    EXPECT_EQ(font->FindGlyph('A', false)->shift, 4); // crop 3 + separation 1
    EXPECT_EQ(font->FindGlyph('A', false)->w, 0);     // frame 0
    EXPECT_EQ(font->FindGlyph('B', false)->shift, 5);
    EXPECT_EQ(font->FindGlyph('B', false)->offset, -1);
    EXPECT_EQ(font->FindGlyph(' ', false)->shift, 5);
    EXPECT_STREQ(GetFontName(0), "__newfont0");
    EXPECT_STREQ(font->GetFaceName(), "spr_glyphs");
    EXPECT_EQ(font->spriteIndex, 0);

    // Not proportional: the whole sprite width plus the separation.
    const int32_t fixed = AddSpriteFont(0, 48, false, 2);
    ASSERT_EQ(fixed, 1);
    EXPECT_EQ(LookupFont(1)->glyphCount, 6); // 0..4 and the space
    EXPECT_EQ(LookupFont(1)->FindGlyph('3', false)->shift, 12);
    // The last character is counted from the space, 32 + 6 = 38, and not taken from the highest
    // mapped code, which is 52 for '4'.
    EXPECT_EQ(LookupFont(1)->GetLastChar(), 32 + 6);

    // A missing sprite adds nothing.
    EXPECT_EQ(AddSpriteFontExt(7, "AB", true, 0), -1);
    EXPECT_EQ(GetFontCount(), 2);
    EXPECT_FALSE(ReplaceFontWithSprite(0, 7, 65, false, 0));
    // A refused replacement leaves the very same font object in the slot.
    EXPECT_EQ(LookupFont(0), font);
    EXPECT_TRUE(ReplaceFontWithSpriteExt(0, 0, "xyz ", false, 0));
    EXPECT_STREQ(GetFontName(0), "__newfont0");
    // The string already has a space, so none is appended: four glyphs, not five.
    EXPECT_EQ(LookupFont(0)->glyphCount, 4);
}

TEST_F(FontTest, DeletedSlotsStayEmptyAndIndicesGrow) {
    CSprite* sprite = sprite_test::New({.frames = 2});
    sprite->width = sprite->height = 8;
    sprite_test::Enter(0, sprite);
    for (int32_t i = 0; i < 4; ++i)
        ASSERT_EQ(AddSpriteFont(0, 65, false, 0), i);
    EXPECT_TRUE(DeleteFont(2));
    // The slot is already empty, so there is nothing left to delete.
    EXPECT_FALSE(DeleteFont(2));
    EXPECT_FALSE(DeleteFont(9));
    // A new font goes to the end and does not fill the hole at 2, so an index that was deleted
    // never starts to mean another font here.
    EXPECT_EQ(AddSpriteFont(0, 65, false, 0), 4);
    EXPECT_STREQ(GetFontName(4), "__newfont4");
    EXPECT_EQ(LookupFont(2), nullptr);
    EXPECT_EQ(GetFontCount(), 5);
    for (int32_t i = 5; i < 12; ++i) // past the first two growths
        ASSERT_EQ(AddSpriteFont(0, 65, false, 0), i);
    FreeAllFonts();
    EXPECT_EQ(GetFontCount(), 0);
}

TEST_F(FontTest, BuiltinFontIsMonospacedWithTheFallbackGlyph) {
    CFontQX* font = GetBuiltinFont();
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(GetBuiltinFont(), font);
    EXPECT_STREQ(font->GetFaceName(), "Roboto Mono");
    EXPECT_EQ(font->GetSize(), 11.0f);
    EXPECT_EQ(font->GetFirstChar(), 32);
    EXPECT_EQ(font->GetLastChar(), 127);
    EXPECT_EQ(font->charset, 1);
    EXPECT_EQ(font->antialias, 2);
    EXPECT_EQ(font->lineHeight, 21);
    EXPECT_EQ(font->pageWidth, 256);
    EXPECT_EQ(font->pageHeight, 128);
    // Comparing the code points matters: a missing character would still return a glyph, the
    // fallback.
    for (uint32_t code = 32; code <= 127; ++code)
        EXPECT_EQ(font->FindGlyph(code, false)->codePoint, code);
    EXPECT_EQ(font->FindGlyph(0x4E00, false)->codePoint, 0x25AF);
    const uint32_t text[] = {'Q', 'x', 0x4E00, 0};
    // Three characters at 9 each; the missing one is measured through the fallback glyph.
    EXPECT_EQ(font->GetStringWidth(text, 0.0f), 27);
    EXPECT_EQ(GetFontCount(), 0); // never in the table
}

} // namespace
