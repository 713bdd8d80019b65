// Run-time fonts over FreeType: loading a font file (kerning kept within
// first..last, the missing-file message), the glyph cache (the batch flushed
// before a cell drawn this frame is reused, a glyph too large for the
// texture), the distance-field thresholds and the effect keys.
#include <gtest/gtest.h>

#include "../Core/RuntimeTestSupport.h"
#include "../Run/MiscTestSupport.h"
#include "Graphics/GraphicsBatch.h"
#include "Graphics/GraphicsRenderState.h"
#include "Graphics/GraphicsStateCache.h"
#include "Graphics/GraphicsTexture.h"
#include "Graphics/GraphicsTextureSlots.h"
#include "Graphics/GraphicsVertexFormat.h"
#include "Platform/Graphics/GpuDeviceRecording.h"
#include "Platform/MainThread.h"
#include "Text/FontBuiltins.h"
#include "Text/FontClass.h"
#include "Text/FontMain.h"
#include "Text/FontSdf.h"

#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr const char* kFace = "DejaVuSans.ttf"; // a system font, found by its base name

// Runs the font code against a recording device, whose text lines tell how many draws were issued
// and whose textures keep pixels that can be read back. The device must be set before the built-in
// programs are created, and stays set until everything that uses it has been released.
class FontFreeTypeTest : public ::testing::Test {
protected:
    void SetUp() override {
        MarkMainThread();
        SetGpuDevice(&device);
        RenderState_ResetState();
        StateCache_ResetState();
        Batch_ResetState();
        std::string error;
        // A fatal failure here skips the test body, but TearDown still runs.
        ASSERT_TRUE(CreateBuiltinPrograms(&error)) << error;
        g_RenderStateManager.ApplyAll();
        Fonts_ResetState();
    }
    void TearDown() override {
        Fonts_ResetState();
        FlushBatch();
        TextureSlots_ResetState();
        ReleaseBatcherDeviceObjects();
        ReleaseDeviceStateCache();
        // Cleared only after the releases above, and before the fixture's device member is
        // destroyed, so the global pointer never dangles.
        SetGpuDevice(nullptr);
        Batch_ResetState();
        StateCache_ResetState();
        RenderState_ResetState();
    }
    // The draw calls the device received so far.
    size_t Draws() const {
        size_t n = 0;
        // Matches at position 0 only, and with the space, so a command whose name merely begins
        // with "Draw" is not counted.
        for (const std::string& line : device.Lines())
            if (line.rfind("Draw ", 0) == 0) ++n;
        return n;
    }
    // One textured quad in the open batch, as text drawing batches a glyph.
    static void BatchQuad(CFontQX* font) {
        // Six vertices are two triangles. The font's own texture is passed so that the batch
        // depends on the pixels that a reused cell would overwrite.
        auto* v = static_cast<uint8_t*>(AllocBatchVertices(
            kPrimTriangleList, font->cache.texture->deviceTexture, kVertexFormatTextured, 6));
        // 24 is the byte size of one vertex and must match kVertexFormatTextured. The values
        // themselves do not matter, only that vertices are pending, so all 144 bytes are zero.
        std::memset(v, 0, 6 * 24);
    }
    GpuDeviceRecording device;
};

TEST_F(FontFreeTypeTest, FontFileGivesSortedGlyphsAndRangedKerning) {
    // Asks for 65..400 to show that the upper end is cut to 255.
    const int32_t index = AddFontFromFile(kFace, 16.0f, false, false, 65, 400);
    ASSERT_EQ(index, 0);
    EXPECT_STREQ(GetFontName(0), "__newfont0");
    CFontQX* font = LookupFont(0);
    EXPECT_TRUE(font->IsFreeType());
    EXPECT_STREQ(font->GetFaceName(), kFace);
    EXPECT_EQ(font->GetFirstChar(), 65);
    EXPECT_EQ(font->GetLastChar(), 255); // never above 255
    EXPECT_GT(font->lineHeight, 16);
    EXPECT_EQ(font->antialias, 3); // font_add anti-aliases by default
    // Far more glyphs than the 191 codes of 65..255: the range does not limit which glyphs are
    // loaded, only the reported first and last character and the kerning.
    EXPECT_GT(font->glyphCount, 1000);
    size_t pairs = 0;
    for (int32_t i = 0; i < font->glyphCount; ++i) {
        const FontGlyph* glyph = font->glyphs[i];
        // Not strict: neighbouring glyphs may share a code point.
        if (i > 0) {
            EXPECT_LE(font->glyphs[i - 1]->codePoint, glyph->codePoint);
        }
        // A glyph outside the range carries no kerning at all.
        if (glyph->kerningCount > 0) {
            EXPECT_GE(glyph->codePoint, 65);
            EXPECT_LE(glyph->codePoint, 255);
        }
        for (int16_t k = 0; k < glyph->kerningCount; ++k) {
            // Read as unsigned 16 bits, here and in the order check, so that a high code could not
            // compare as negative.
            const uint16_t other = static_cast<uint16_t>(glyph->Kerning()[k].other);
            EXPECT_GE(other, 65);
            EXPECT_LE(other, 255);
            // Strictly rising, so no partner appears twice in a glyph's list.
            if (k > 0) {
                EXPECT_LT(static_cast<uint16_t>(glyph->Kerning()[k - 1].other), other);
            }
            ++pairs;
        }
    }
    // Without at least one pair, the checks in the loop would pass without testing anything.
    EXPECT_GT(pairs, 0u);
    // "AV" kerns; nothing is rendered until drawn.
    const FontGlyph* v = font->FindGlyph('V', false);
    // The lookup takes the code of the left character and the glyph of the right one.
    ASSERT_NE(FindKerningAmount(font, 'A', v), nullptr);
    EXPECT_LT(FindKerningAmount(font, 'A', v)->amount, 0);
    // With false, FindGlyph only looks the glyph up; with true it also renders it into the cache.
    EXPECT_FALSE(v->IsCached());
    // The space (32) lies below the first character 65 and has not been rendered, yet its advance
    // is known.
    EXPECT_GT(font->GetGlyphAdvance(' '), 0);
}

TEST_F(FontFreeTypeTest, MissingOrPathedNamesAreNotFound) {
    // Set explicitly so that the antialias value checked at the end does not rest on an earlier
    // setting.
    SetFontAddAntialias(true);
    // One unknown face, two names with a folder part, and the empty name. The second and third end
    // in a face that does exist, so it is the path that makes them fail.
    for (const char* name : {"NoSuchFace.ttf", "dejavu/DejaVuSans.ttf", "../DejaVuSans.ttf", ""}) {
        // A new capture for each name, so an earlier message cannot satisfy the check.
        misc_test::ConsoleCapture console;
        EXPECT_EQ(AddFontFromFile(name, 12.0f, false, false, 32, 127), -1) << name;
        EXPECT_NE(console.Joined().find(std::string("FreeType :: unable to find font file ") + name + "\n"),
                  std::string::npos)
            << console.Joined();
    }
    // Failed loads leave no slot behind, which is why the next font gets index 0.
    EXPECT_EQ(GetFontCount(), 0);
    // The base name without ".ttf" is found with it added; anti-aliasing follows the setting.
    ASSERT_EQ(AddFontFromFile("DejaVuSans", 12.0f, false, false, 32, 127), 0);
    EXPECT_EQ(LookupFont(0)->antialias, 3);
}

TEST_F(FontFreeTypeTest, ReusingACellDrawnThisFrameFlushesTheBatchFirst) {
    // Must come before the font is added, which takes its cache size from this setting. A 64 pixel
    // page is too small for the 94 characters 33..126, so cells have to be reused.
    SetFontTexturePageSize(64);
    ASSERT_EQ(AddFontFromFile(kFace, 12.0f, false, false, 32, 127), 0);
    CFontQX* font = LookupFont(0);
    ASSERT_EQ(font->cache.textureWidth, 64);
    // Every printable character once, so the cell size is settled.
    for (uint32_t c = 33; c < 127; ++c)
        font->FindGlyph(c, true);
    const int32_t cells = font->cache.cellCount;
    ASSERT_GT(cells, 1);
    // Keeps the next steps possible: with at most 39 cells, at least 94 - 39 = 55 characters are
    // uncached, enough for the cells + 1 needed, which is at most 40.
    ASSERT_LT(cells, 40);
    // Ends the frame, so the cells filled so far count as last frame's and may be reused without a
    // flush.
    EndBatchFrame();

    std::vector<FontGlyph*> fresh;
    // Collects one glyph more than there are cells: the loop goes on while the size is at most
    // cells and so stops at cells + 1. Looking up with false keeps the search from filling cells.
    for (uint32_t c = 33; c < 127 && static_cast<int32_t>(fresh.size()) <= cells; ++c)
        if (!font->FindGlyph(c, false)->IsCached()) fresh.push_back(font->FindGlyph(c, false));
    ASSERT_EQ(static_cast<int32_t>(fresh.size()), cells + 1);

    // Something must be pending, or there would be nothing to flush. The draw count is taken
    // afterwards as the baseline.
    BatchQuad(font);
    const size_t before = Draws();
    // The cells of the last frame are taken without a flush ...
    for (int32_t i = 0; i < cells; ++i) {
        // Rendering fills in the existing glyph object instead of making a new one, so the
        // pointers in fresh stay good.
        ASSERT_EQ(font->FindGlyph(fresh[i]->codePoint, true), fresh[i]);
        ASSERT_TRUE(fresh[i]->IsCached());
    }
    EXPECT_EQ(Draws(), before);
    EXPECT_GT(g_Batch.count, 0u);
    // ... the next one reuses the cell of fresh[0], drawn this frame: the
    // batched quad is drawn before the cell's pixels change.
    const int16_t x = fresh[0]->x;
    // Position and pixels are saved now, because fresh[0] loses its cell in the next lookup.
    const int16_t y = fresh[0]->y;
    // Taken once and read again after the reuse, so the comparison relies on the cell being
    // redrawn in place in the same pixel storage.
    const uint32_t* pixels = font->cache.texture->deviceTexture->pixels;
    const int32_t pitch = font->cache.texture->deviceTexture->width;
    // Copies the alpha of the cell, the top byte of each 32-bit pixel. The pitch is in pixels, not
    // bytes: with a width of 64, row 2 and column 3 of a cell at 0,0 is pixel 2 * 64 + 3 = 131.
    auto cellAlpha = [&] {
        std::vector<uint8_t> alpha;
        for (int32_t r = 0; r < font->cache.cellHeight; ++r)
            for (int32_t c = 0; c < font->cache.cellWidth; ++c)
                alpha.push_back(static_cast<uint8_t>(pixels[(y + r) * pitch + x + c] >> 24));
        return alpha;
    };
    const std::vector<uint8_t> old = cellAlpha();
    FontGlyph* last = font->FindGlyph(fresh[cells]->codePoint, true);
    // Exactly one draw for the one pending quad, and an empty batch after it.
    EXPECT_EQ(Draws(), before + 1);
    EXPECT_EQ(g_Batch.count, 0u);
    EXPECT_EQ(last->x, x);
    EXPECT_EQ(last->y, y);
    // A cell belongs to one glyph, so its former owner has to be rendered again before its next
    // use.
    EXPECT_FALSE(fresh[0]->IsCached());
    // The new glyph's pixels really replaced the old ones, so a late flush would have drawn the
    // wrong letter.
    EXPECT_NE(cellAlpha(), old);
}

TEST_F(FontFreeTypeTest, AGlyphLargerThanTheTextureStaysUncached) {
    // An 8 pixel page against a 40 point font, so that not even one glyph fits.
    SetFontTexturePageSize(8);
    ASSERT_EQ(AddFontFromFile(kFace, 40.0f, false, false, 32, 127), 0);
    CFontQX* font = LookupFont(0);
    misc_test::ConsoleCapture console;
    const FontGlyph* w = font->FindGlyph('W', true);
    EXPECT_FALSE(w->IsCached());
    // The count does not drop to zero, even though the glyph does not fit.
    EXPECT_EQ(font->cache.cellCount, 1);
    // The bounds in the message are the cell size plus 4 in each direction, so a cell of 40 by 42
    // is reported as "44,46". They are built from the live cell size because that depends on the
    // face.
    const std::string expected =
        "ERROR: Font cache too small for font glyph - cache size is 8x8, glyph bounds are 0,0 to " +
        std::to_string(font->cache.cellWidth + 4) + "," + std::to_string(font->cache.cellHeight + 4) + "\n";
    EXPECT_NE(console.Joined().find(expected), std::string::npos) << console.Joined();
}

TEST_F(FontFreeTypeTest, DistanceFieldsRebuildTheCacheOfRunTimeFontsOnly) {
    ASSERT_EQ(AddFontFromFile(kFace, 12.0f, false, false, 32, 127), 0);
    CFontQX* font = LookupFont(0);
    // The same glyph object is used throughout; its width and cached state change as the cache is
    // emptied and refilled.
    const FontGlyph* a = font->FindGlyph('a', true);
    ASSERT_TRUE(a->IsCached());
    const int32_t plainWidth = a->w;
    font->SetSdfEnabled(true);
    EXPECT_TRUE(font->IsSdfEnabled());
    // Switching the mode empties the cache at once, but the glyph is rendered again only when next
    // asked for.
    EXPECT_FALSE(a->IsCached());
    font->FindGlyph('a', true);
    EXPECT_TRUE(a->IsCached());
    EXPECT_GT(a->w, plainWidth);              // the field reaches the spread beyond the outline
    font->SetSdfSpread(font->GetSdfSpread()); // unchanged: nothing rebuilt
    EXPECT_TRUE(a->IsCached());
    font->SetSdfSpread(12);
    EXPECT_EQ(font->GetSdfSpread(), 12);
    // A changed spread drops the cached glyphs as well, since their fields were made for the old
    // one.
    EXPECT_FALSE(a->IsCached());
    // The pass sets FreeType's spread to the font's before rendering.
    BeginSDFTextPass(font, false, nullptr);
    EndSDFTextPass();
    // -1 means that no pass is active.
    EXPECT_EQ(GetActiveSDFPass(), -1);
    const FontGlyph* b = font->FindGlyph('a', true);
    // A spread of 12 adds 12 pixels on each side; the 2 taken off leave room for rounding. A plain
    // width of 7 must grow to at least 7 + 24 - 2 = 29.
    EXPECT_GE(b->w, plainWidth + 2 * 12 - 2);

    // A font not loaded through FreeType ignores both setters and keeps its spread of 8.
    CFontQX data;
    data.SetSdfEnabled(true);
    data.SetSdfSpread(20);
    EXPECT_FALSE(data.IsSdfEnabled());
    EXPECT_EQ(data.GetSdfSpread(), 8);
}

TEST(FontSdfTest, ThresholdsStayInTheirBand) {
    struct Case {
        float thickness, distance, expected;
    };
    // With a spread of 8, the unclamped values fit 0.5 - (thickness + distance) / 16: a thickness
    // of 4 gives 0.25. Thickness 8 would give 0 and -32 would give 2.5, so these are held at 0.001
    // and 0.9999, never reaching 0 or 1.
    const Case cases[] = {{0, 0, 0.5f}, {4, 0, 0.25f}, {8, 0, 0.001f}, {-32, 0, 0.9999f}, {0, 4, 0.25f}};
    for (const Case& k : cases)
        EXPECT_FLOAT_EQ(SdfThreshold(8, k.thickness, k.distance), k.expected)
            << k.thickness << " " << k.distance;
}

TEST(FontSdfTest, ShadowPassOnlyForEnabledSdfShadows) {
    CFontQX font;
    FontEffects effects;
    struct Case {
        bool sdf, enable, shadow, expected;
    };
    // Each row after the first turns off one of the three conditions, so each is shown to be
    // required.
    const Case cases[] = {{true, true, true, true},
                          {false, true, true, false},
                          {true, false, true, false},
                          {true, true, false, false}};
    for (const Case& k : cases) {
        // Written to the field directly, because SetSdfEnabled has no effect on a font that is not
        // FreeType.
        font.sdfEnabled = k.sdf;
        effects.enable = k.enable;
        effects.dropShadowEnable = k.shadow;
        // Effects passed in win over the font's own: in the third row the font still holds the
        // enabled shadow of the second, yet the answer is false.
        EXPECT_EQ(FontNeedsShadowPass(&font, &effects), k.expected);
        font.effects = effects;
        // Null falls back to the effects stored in the font.
        EXPECT_EQ(FontNeedsShadowPass(&font, nullptr), k.expected);
    }
}

class FontEffectsTest : public ::testing::Test {
protected:
    void SetUp() override { runtime_test::BeginRuntimeTest(); }
    void TearDown() override {
        Fonts_ResetState();
        runtime_test::EndRuntimeTest();
    }
    // Null for a name not in the table. The tests call the result directly, so they may only use
    // names that kFontTableBuiltins has.
    static BuiltinRoutine Routine(const char* name) {
        for (const BuiltinRow& row : kFontTableBuiltins)
            if (std::strcmp(row.name, name) == 0) return row.routine;
        return nullptr;
    }
};

TEST_F(FontEffectsTest, KeysAreReadClampedAndSpelledEitherWay) {
    FontEffects effects;
    RValueHolder s;
    CreateStructValue(&s);
    s.pObject->AddReal("coreColor", 255, 0);
    // Above the upper bound, so it is stored as 32; the glowAlpha of -1 below is raised to 0 in
    // the same way.
    s.pObject->AddReal("thickness", 100, 0);
    s.pObject->AddReal("glowAlpha", -1, 0);
    s.pObject->AddString("glowStart", "wide", 0);
    s.pObject->AddBool("outlineEnable", 1, 0);
    // Both spellings are given with different values to show which one is taken.
    s.pObject->AddReal("outlineColour", -1, 0);
    s.pObject->AddReal("outlineColor", 7, 0);
    s.pObject->AddReal("dropShadowOffsetX", -300, 0);
    ApplyEffectsStruct(effects, s);
    EXPECT_EQ(effects.coreColour, 255u);
    EXPECT_EQ(effects.thickness, 32.0f);
    EXPECT_EQ(effects.glowAlpha, 0.0f);
    EXPECT_EQ(effects.glowStart, 64.0f); // not a number: the upper bound
    EXPECT_TRUE(effects.outlineEnable);
    EXPECT_EQ(effects.outlineColour, 0xFFFFFFFFu); // "Colour" wins, negative values wrap
    // A negative offset is legal and kept, unlike a negative alpha.
    EXPECT_EQ(effects.dropShadowOffsetX, -300.0f);
    EXPECT_EQ(effects.glowEnd, 32.0f); // absent: unchanged

    RValueHolder back;
    GetEffectsStruct(effects, &back);
    EXPECT_EQ(RValueToReal(back.pObject->FindProperty("coreColour")), 255.0);
    // The wrapped colour comes back as an unsigned number, not as the -1 that was put in.
    EXPECT_EQ(RValueToReal(back.pObject->FindProperty("outlineColour")), 4294967295.0);
    EXPECT_EQ(back.pObject->FindProperty("outlineEnable")->kind & KIND_MASK,
              static_cast<uint32_t>(VALUE_BOOL));
    // Either spelling is read, but only "Colour" is written back.
    EXPECT_EQ(back.pObject->FindProperty("coreColor"), nullptr);
    const char* keys[] = {"thickness",         "coreColour",         "coreAlpha",
                          "glowEnable",        "glowStart",          "glowEnd",
                          "glowColour",        "glowAlpha",          "outlineEnable",
                          "outlineDistance",   "outlineColour",      "outlineAlpha",
                          "dropShadowEnable",  "dropShadowSoftness", "dropShadowOffsetX",
                          "dropShadowOffsetY", "dropShadowColour",   "dropShadowAlpha"};
    for (const char* key : keys)
        EXPECT_NE(back.pObject->FindProperty(key), nullptr) << key;
}

TEST_F(FontEffectsTest, BuiltinsCheckTheirFontsAndSprites) {
    struct Case {
        const char* name;
        std::vector<double> args;
        const char* message;
    };
    // The numbers name fonts and sprites that do not exist here. In the last row both font 0 and
    // sprite 5 are missing, and the message shows that the font is checked first.
    const Case cases[] = {
        {"font_enable_effects", {3, 1}, "font_enable_effects() - font not found"},
        {"font_delete", {0}, "Trying to delete non-existing font."},
        {"font_add_sprite", {5, 65, 0, 0}, "Trying to create font from non-existing sprite."},
        {"font_add_sprite_ext", {5, 65, 0, 0}, "Trying to create font from non-existing sprite."},
        {"font_replace_sprite", {0, 5, 65, 0, 0}, "Trying to replace non-existing font."},
    };
    for (const Case& k : cases) {
        std::vector<RValue> args;
        for (double v : k.args)
            args.push_back(MakeRealValue(v));
        RValueHolder result;
        const std::string raised = runtime_test::RaisedBy(
            [&] { Routine(k.name)(result, nullptr, nullptr, static_cast<int>(args.size()), args.data()); });
        EXPECT_NE(raised.find(k.message), std::string::npos) << k.name << ": " << raised;
    }
    RValueHolder result;
    // Turned off through one built-in and read through the other, which proves that they share the
    // setting.
    RValue none = MakeRealValue(0);
    Routine("font_add_enable_aa")(result, nullptr, nullptr, 1, &none);
    Routine("font_add_get_enable_aa")(result, nullptr, nullptr, 0, nullptr);
    EXPECT_EQ(RValueToReal(&result), 0.0);
}

} // namespace
