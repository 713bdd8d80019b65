// The font query built-ins: a sprite font's name, size, style and range,
// the defaults for an empty slot, and the reference modes of the font
// argument (lenient existence, unranged name, checked getters).
#include "../Core/RuntimeTestSupport.h"
#include "../helpers/SpriteTestSupport.h"
#include "Core/Main.h"
#include "Graphics/GraphicsTextureSlots.h"
#include "Run/FontInfoBuiltins.h"
#include "Text/FontClass.h"
#include "Text/FontMain.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace runtime_test;

// Calls the font rows straight from their table, without installing a registry. Fonts, sprites and
// texture slots are global, so TearDown empties them for the next test.
class FontBuiltinsTest : public testing::Test, protected TestValues {
protected:
    void SetUp() override {
        BeginRuntimeTest();
        Fonts_ResetState();
    }
    void TearDown() override {
        Fonts_ResetState();
        InitSprites();
        TextureSlots_ResetState();
        EndRuntimeTest();
    }
    // Finds the row in kFontInfoBuiltins by its script name, so the tests cover the table entry as
    // well as the routine.
    RValue Run(const char* name, const std::vector<RValue*>& args) {
        return CallRowByName(kFontInfoBuiltins, name, args);
    }
    double Number(const char* name, const std::vector<RValue*>& args) {
        RValue r = Run(name, args);
        return RValueToReal(&r);
    }
    // The characters are copied into a std::string before the value is released, since the release
    // may free them.
    std::string Text(const char* name, const std::vector<RValue*>& args) {
        RValue r = Run(name, args);
        std::string text = RValueGetCString(&r);
        r.ReleaseIfCounted();
        return text;
    }
};

TEST_F(FontBuiltinsTest, QueriesOfAFontAndOfAnEmptySlot) {
    CSprite* sprite = sprite_test::New({.frames = 2});
    sprite->width = sprite->height = 8;
    sprite_test::Enter(0, sprite);
    // Font 1 is added only to be deleted: this leaves an empty slot within the table, unlike slot
    // 40 below, which lies past its end.
    ASSERT_EQ(AddSpriteFont(0, 65, false, 0), 0);
    ASSERT_EQ(AddSpriteFont(0, 65, false, 0), 1);
    ASSERT_TRUE(DeleteFont(1));

    RValue* font = Ref(static_cast<int32_t>(kRefTypeFont), 0);
    EXPECT_EQ(Number("font_exists", {font}), 1);
    EXPECT_EQ(Text("font_get_name", {font}), "__newfont0");
    EXPECT_EQ(Number("font_get_first", {font}), LookupFont(0)->GetFirstChar());
    EXPECT_EQ(Number("font_get_last", {font}), LookupFont(0)->GetLastChar());
    EXPECT_EQ(Number("font_get_bold", {font}), 0);

    // A plain number instead of a font reference, so the getters are also tried with that form of
    // argument.
    RValue* empty = Real(1);
    // First and last answer -1 for a missing font, where size and the style flags answer 0.
    const struct {
        const char* name;
        double missing;
    } getters[] = {{"font_get_size", 0},   {"font_get_bold", 0},  {"font_get_italic", 0},
                   {"font_get_first", -1}, {"font_get_last", -1}, {"font_exists", 0}};
    for (const auto& g : getters)
        EXPECT_EQ(Number(g.name, {empty}), g.missing) << g.name;
    EXPECT_EQ(Text("font_get_fontname", {empty}), "");
    EXPECT_EQ(Text("font_get_name", {empty}), "<undefined>");
    EXPECT_EQ(Text("font_get_name", {Real(40)}), "<undefined>"); // unranged: no error
    EXPECT_EQ(Number("font_exists", {Undefined()}), 0);          // lenient
    // The answer is 0 even though the font exists.
    EXPECT_EQ(Number("font_set_cache_size", {font, Real(4)}), 0);
    // A slot past the table is no font either: the getters answer their default.
    EXPECT_EQ(Number("font_get_size", {Real(40)}), 0);
}

} // namespace
