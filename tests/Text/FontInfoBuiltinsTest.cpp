// The font query and string size built-ins called through the registry, on
// a sprite font and a run-time font from the DejaVu face the test adds to
// the font table.
#include "../Core/RuntimeTestSupport.h"
#include "Core/Function.h"
#include "Core/Main.h"
#include "Core/VVObject.h"
#include "Core/ValueArray.h"
#include "Graphics/GraphicsTextureSlots.h"
#include "Graphics/TextDrawing.h"
#include "Run/InitFunctions.h"
#include "Sprites/SpriteClass.h"
#include "Sprites/SpriteMain.h"
#include "Text/FontClass.h"
#include "Text/FontMain.h"
#include "Text/FontText.h"

#include "../Run/MiscTestSupport.h"
#include "../helpers/SpriteTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace runtime_test;

// Calls the built-ins by name through an installed registry, as opposed to a table row. Every test
// starts with a sprite font; those that need a FreeType font add one with AddFileFont. Results
// land in the single member m_result, which each call overwrites.
class FontInfoBuiltinsTest : public testing::Test, protected TestValues {
protected:
    void SetUp() override {
        BeginRuntimeTest();
        // The registry has to be in place before InitGraphicsFunctions registers the built-ins.
        m_registry.Install();
        InitGraphicsFunctions();
        InitSprites();
        Fonts_ResetState();
        ResetTextDrawState();
        // The sprite must be in slot 0 before the font is made from it.
        CSprite& sheet = sprite_test::Enter(0, sprite_test::New({.frames = 5}));
        Sprite_SetEntry(0, &sheet, "spr_letters");
        // Maps A to frame 0 and B to frame 1.
        m_spriteFont = AddSpriteFontExt(0, "AB", true, 1);
        ASSERT_GE(m_spriteFont, 0);
    }
    // A run-time font from the DejaVu face (installed with the test
    // packages).
    void AddFileFont() {
        m_fileFont = AddFontFromFile("DejaVuSans.ttf", 16.0f, false, false, 32, 127);
        // A fatal failure here leaves only this helper, not the test that called it.
        ASSERT_GE(m_fileFont, 0);
    }
    void TearDown() override {
        ResetTextDrawState();
        Fonts_ResetState();
        InitSprites();
        TextureSlots_ResetState();
        m_registry.Remove();
        // Argument values and the last result are let go while the runtime is still up, before
        // EndRuntimeTest.
        m_values.clear();
        SetUndefined(m_result);
        EndRuntimeTest();
    }
    // The reference is to m_result, so the next call replaces what it shows. Finish reading one
    // result, or copy the members needed, before calling again.
    RValue& Call(const char* name, std::initializer_list<RValue*> args) {
        return CallBuiltin(m_result, name, args);
    }
    double Number(const char* name, std::initializer_list<RValue*> args) {
        return RValueToReal(&Call(name, args));
    }
    std::string Raised(const char* name, std::initializer_list<RValue*> args) {
        return RaisedBy([&] { Call(name, args); });
    }
    RValue* Font(int32_t index) { return Ref(static_cast<int32_t>(kRefTypeFont), index); }
    // A member of a struct value (unset when absent).
    static RValue Member(const RValue& value, const char* name) {
        RValue out{};
        GetOwnPropertyByName(value.pObject, &out, name);
        return out;
    }

    // Takes a reference so that the temporary returned by Member can be passed; its address could
    // not be taken directly.
    static double NumberOf(const RValue& value) { return RValueToReal(&value); }

    EmptyBuiltinRegistry m_registry;
    RValueHolder m_result;
    int32_t m_spriteFont = -1;
    int32_t m_fileFont = -1;
};

TEST_F(FontInfoBuiltinsTest, MissingFontsRaiseEachBuiltinsMessage) {
    const struct {
        const char* name;
        const char* message;
    } cases[] = {
        {"font_cache_glyph", "trying to get texture from non-existing font"},
        {"font_get_uvs", "trying to get texture from non-existing font"},
        {"font_get_texture", "trying to get texture from non-existing font"},
        {"font_enable_sdf", "font_enable_sdf() - font not found"},
        {"font_get_sdf_enabled", "font_get_sdf_enabled() - font not found"},
        {"font_sdf_spread", "font_sdf_spread() - font not found"},
        {"font_get_sdf_spread", "font_get_sdf_spread() - font not found"},
    };
    // Slot 40 is never filled in this fixture. The same two arguments serve all of these
    // built-ins, including the getters that need only the font.
    for (const auto& c : cases)
        EXPECT_NE(Raised(c.name, {Font(40), Real(1)}).find(c.message), std::string::npos) << c.name;
    // The plain queries answer instead.
    EXPECT_EQ(Number("font_exists", {Font(40)}), 0.0);
    EXPECT_EQ(Number("font_get_size", {Font(40)}), 0.0);
    EXPECT_EQ(Number("font_get_first", {Font(40)}), -1.0);
    EXPECT_EQ(Number("font_get_last", {Font(40)}), -1.0);
    // Undefined, not an error and not an empty struct.
    EXPECT_EQ((Call("font_get_info", {Font(40)}).kind & KIND_MASK), static_cast<uint32_t>(VALUE_UNDEFINED));
}

TEST_F(FontInfoBuiltinsTest, SdfSettingsOnlyForRunTimeFontsAndInRange) {
    AddFileFont();
    // Data and sprite fonts cannot switch to distance fields.
    EXPECT_NE(
        Raised("font_enable_sdf", {Font(m_spriteFont), Bool(1)})
            .find("font_enable_sdf() - SDF rendering mode can only be dynamically enabled\\disabled for "
                  "freetype fonts added using font_add()"),
        std::string::npos);
    EXPECT_NE(
        Raised("font_sdf_spread", {Font(m_spriteFont), Real(8)})
            .find("font_sdf_spread() - SDF spread value can only be changed for freetype fonts added using "
                  "font_add()"),
        std::string::npos);
    // Remembered so that the rejected value can be shown to change nothing.
    const double before = Number("font_get_sdf_spread", {Font(m_fileFont)});
    {
        // The capture covers only the one call, because its whole output is compared and not just
        // searched. An out-of-range spread prints a message and does not raise an error, unlike
        // the wrong kind of font above.
        misc_test::ConsoleCapture console;
        Call("font_sdf_spread", {Font(m_fileFont), Real(40)});
        EXPECT_EQ(console.Joined(),
                  "font_sdf_spread() - specified spread value 40 out of range (must be between 2 and 32)\n");
    }
    EXPECT_EQ(Number("font_get_sdf_spread", {Font(m_fileFont)}), before);
    // Both ends of the range are accepted.
    for (double spread : {2.0, 32.0}) {
        Call("font_sdf_spread", {Font(m_fileFont), Real(spread)});
        EXPECT_EQ(Number("font_get_sdf_spread", {Font(m_fileFont)}), spread);
    }
    Call("font_enable_sdf", {Font(m_fileFont), Bool(1)});
    EXPECT_EQ(Number("font_get_sdf_enabled", {Font(m_fileFont)}), 1.0);
}

TEST_F(FontInfoBuiltinsTest, InfoDescribesTheFontAndItsGlyphs) {
    AddFileFont();
    RValue& info = Call("font_get_info", {Font(m_spriteFont)});
    ASSERT_EQ(info.kind & KIND_MASK, static_cast<uint32_t>(VALUE_OBJECT));
    EXPECT_EQ(NumberOf((Member(info, "spriteIndex"))), 0.0);
    EXPECT_EQ(Member(info, "freetype").kind & KIND_MASK, static_cast<uint32_t>(VALUE_BOOL));
    // The glyphs form a struct keyed by the character itself, not by its code. With the map "AB",
    // A is frame 0 and B is frame 1, and the space added after them is frame 2.
    const RValue glyphs = Member(info, "glyphs");
    // Sprite fonts: only the frame number; the appended space is " ".
    const RValue b = Member(glyphs, "B");
    EXPECT_EQ(NumberOf((Member(b, "char"))), 1.0);
    EXPECT_EQ(Member(b, "x").kind & KIND_MASK, static_cast<uint32_t>(VALUE_UNSET));
    EXPECT_EQ(NumberOf((Member(Member(glyphs, " "), "char"))), 2.0);

    // This call overwrites m_result, so info now shows the file font as well and must not be read
    // as the sprite font's any more.
    RValue& file = Call("font_get_info", {Font(m_fileFont)});
    EXPECT_EQ(NumberOf((Member(file, "size"))), 16.0);
    // -1 says that no sprite is behind the font; 0 would be a real sprite, as above.
    EXPECT_EQ(NumberOf((Member(file, "spriteIndex"))), -1.0);
    const RValue a = Member(Member(file, "glyphs"), "A");
    // For a file font "char" holds the character code, not a frame number.
    EXPECT_EQ(NumberOf((Member(a, "char"))), 65.0);
    EXPECT_GT(NumberOf((Member(a, "shift"))), 0.0);
    EXPECT_EQ(Member(Member(file, "effectParams"), "outlineEnable").kind & KIND_MASK,
              static_cast<uint32_t>(VALUE_BOOL));
}

TEST_F(FontInfoBuiltinsTest, RunTimeFontsHaveWholeTextureUVsAndCacheGlyphsOnRequest) {
    AddFileFont();
    // The corners are left, top, right, bottom: 0,0 to 1,1 covers the whole texture, since glyphs
    // move around in the cache and have no fixed area per font.
    RValue& uvs = Call("font_get_uvs", {Font(m_fileFont), Real(0)});
    ASSERT_EQ(uvs.kind & KIND_MASK, static_cast<uint32_t>(VALUE_ARRAY));
    ASSERT_EQ(uvs.pArray->length, 4);
    const double expected[4] = {0, 0, 1, 1};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(RValueToReal(&uvs.pArray->items[i]), expected[i]);
    // Replaces the array that uvs refers to, so this has to come after the loop.
    RValue& glyph = Call("font_cache_glyph", {Font(m_fileFont), Real('A')});
    ASSERT_EQ(glyph.kind & KIND_MASK, static_cast<uint32_t>(VALUE_OBJECT));
    // Looked up with false, which renders nothing, so a cached glyph can only come from the
    // built-in call above.
    const FontGlyph* a = LookupFont(m_fileFont)->FindGlyph('A', false);
    ASSERT_NE(a, nullptr);
    ASSERT_TRUE(a->IsCached());
    EXPECT_EQ(NumberOf((Member(glyph, "x"))), a->x);
    EXPECT_EQ(NumberOf((Member(glyph, "y"))), a->y);
}

TEST_F(FontInfoBuiltinsTest, StringSizesMeasureInTheDrawFontWithRoundedArguments) {
    AddFileFont();
    // The size built-ins take no font argument; they measure in the current draw font.
    SetDrawFont(m_fileFont);
    CFontQX* font = LookupFont(m_fileFont);
    const char* text = "some words to wrap";
    EXPECT_EQ(Number("string_width", {Str(text)}), MeasureTextWidth(font, text, -1));
    // Without a given separation, each of the two lines counts one full line height.
    EXPECT_EQ(Number("string_height", {Str("a\nb")}), 2 * font->GetLineHeight());
    // Max width 100.5 measures with 101; -0.5 with -1 (no wrapping).
    EXPECT_EQ(Number("string_width_ext", {Str(text), Real(7), Real(100.5)}),
              MeasureTextWidth(font, text, 101));
    EXPECT_EQ(Number("string_width_ext", {Str(text), Real(7), Real(-0.5)}), MeasureTextWidth(font, text, -1));
    // The separation 29.5 is rounded to 30 and replaces the line height between the lines, while
    // the last line still counts its own: with a line height of 19 the result is 30 + 19 = 49.
    EXPECT_EQ(Number("string_height_ext", {Str("a\nb"), Real(29.5), Real(-1)}), font->GetLineHeight() + 30);
    // Numbers are measured as their text.
    EXPECT_EQ(Number("string_width", {Real(12)}), MeasureTextWidth(font, "12", -1));
}

} // namespace
