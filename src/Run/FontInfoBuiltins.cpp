// The font query and text measuring built-ins (FontInfoBuiltins.h).
#include "Run/FontInfoBuiltins.h"

#include <cmath>

#include "Base/UTF8.h"
#include "Core/Conversion.h"
#include "Core/Error.h"
#include "Core/Main.h"
#include "Core/Method.h"
#include "Core/RValue.h"
#include "Core/VVObject.h"
#include "Core/ValueArray.h"
#include "Graphics/GraphicsTextureSlots.h"
#include "Platform/Console.h"
#include "Run/ResourceBuiltins.h"
#include "Text/FontClass.h"
#include "Text/FontMain.h"
#include "Text/FontText.h"

namespace {

// The index a font argument holds (not checked against the table).
int32_t FontIndexArgument(const RValue* args, int n) {
    return GetArgRefIndex(args, n, static_cast<int32_t>(kRefTypeFont), 0, nullptr, true, true);
}

// The font of the argument; the message as a script error when the index
// is not a font.
CFontQX* FontArgument(const RValue* args, int n, const char* missing) {
    CFontQX* font = LookupFont(FontIndexArgument(args, n));
    // Callers dereference the returned pointer without testing it, so a failed lookup must end in
    // the raised error and not reach the return below.
    if (font == nullptr) RaiseRuntimeErrorText(missing);
    return font;
}

constexpr const char* kNoTextureFont = "trying to get texture from non-existing font";

// The position of a glyph's image in the font's texture: the glyph's place
// on the font's page; -1, -1 for a glyph that is not cached.
void GlyphPosition(const CFontQX& font, const FontGlyph& glyph, double* x, double* y) {
    // Both outputs are written on this path too, so callers can read x and y without asking
    // whether the glyph was cached.
    if (!glyph.IsCached()) {
        *x = -1.0;
        *y = -1.0;
        return;
    }
    // A font without a page entry adds no offset, so the glyph's own coordinates stand. With an
    // entry at x 256, a glyph at x 10 comes out as 266.
    const double pageX = font.pageEntry != nullptr ? font.pageEntry->x : 0;
    const double pageY = font.pageEntry != nullptr ? font.pageEntry->y : 0;
    *x = glyph.x + pageX;
    *y = glyph.y + pageY;
}

void F_FontExists(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetReal(result, IsFontIndexValid(FontIndexArgument(args, 0)) ? 1.0 : 0.0);
}

void F_FontGetName(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetStringValue(&result, GetFontName(FontIndexArgument(args, 0)));
}

// A missing font and a font without a face name both give "", so a null pointer never reaches
// SetStringValue and no error is raised here.
void F_FontGetFontName(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const CFontQX* font = LookupFont(FontIndexArgument(args, 0));
    const char* name = font != nullptr ? font->GetFaceName() : nullptr;
    SetStringValue(&result, name != nullptr ? name : "");
}

// The font queries that answer a fixed value for an index that is not a
// font.
template <double (*Query)(const CFontQX&), int kMissing>
void F_FontQuery(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    // The query and its fallback are template parameters, so each row of the table gets a plain
    // function of the built-in signature. The fallback is 0 for size, bold and italic, and -1 for
    // the first and last character.
    const CFontQX* font = LookupFont(FontIndexArgument(args, 0));
    SetReal(result, font != nullptr ? Query(*font) : kMissing);
}
double FontSize(const CFontQX& f) {
    return f.GetSize();
}
double FontBold(const CFontQX& f) {
    return f.IsBold() ? 1.0 : 0.0;
}
double FontItalic(const CFontQX& f) {
    return f.IsItalic() ? 1.0 : 0.0;
}
double FontFirst(const CFontQX& f) {
    return f.GetFirstChar();
}
double FontLast(const CFontQX& f) {
    return f.GetLastChar();
}

// Neither argument is read and no font is touched; the answer is 0 for any input.
void F_FontSetCacheSize(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetReal(result, 0.0);
}

// font_cache_glyph(font, character): {x, y} of the glyph's image, rendered
// into a run-time font's cache now.
void F_FontCacheGlyph(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    CFontQX* font = FontArgument(args, 0, kNoTextureFont);
    // The code is read as a signed number and then reinterpreted, so -1 is looked up as
    // 4294967295. When no glyph comes back, the result is left as it was handed in and no struct
    // is made.
    const FontGlyph* glyph = font->FindGlyph(static_cast<uint32_t>(GetArgInt32(args, 1)), true);
    if (glyph == nullptr) return;
    double x = 0.0, y = 0.0;
    GlyphPosition(*font, *glyph, &x, &y);
    // The old value of the result is let go before the struct takes over its slot, and after both
    // arguments have been read.
    result.ReleaseIfCounted();
    VVObjectBase* out = NewPlainStructIn(&result);
    out->AddReal("x", x, 0);
    out->AddReal("y", y, 0);
}

void F_FontGetUVs(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const CFontQX* font = FontArgument(args, 0, kNoTextureFont);
    // The whole texture, 0 to 1 on both axes, is the answer when the font has no page entry or its
    // texture gives no record.
    float uvs[4] = {0.0f, 0.0f, 1.0f, 1.0f};
    const TexturePageEntry* entry = font->pageEntry;
    const TextureRecord* record =
        entry != nullptr ? GetTextureForDraw(entry->texture, false, false, false, true) : nullptr;
    if (record != nullptr) {
        // Multiplying by the reciprocals turns texels into fractions of the texture. With a
        // reciprocal width of 1/1024, an entry at x 256 that is 128 wide gives 0.25 for the left
        // edge and 0.375 for the right.
        const float rw = record->reciprocalWidth, rh = record->reciprocalHeight;
        uvs[0] = static_cast<float>(entry->x) * rw;
        uvs[1] = static_cast<float>(entry->y) * rh;
        uvs[2] = static_cast<float>(entry->x + entry->width) * rw;
        uvs[3] = static_cast<float>(entry->y + entry->height) * rh;
    }
    ValueArray* array = MakeArrayResult(result);
    // The array must hold four items before the loop writes to them by index. Their order is left,
    // top, right, bottom.
    ResizeArray(array, 4);
    for (int32_t i = 0; i < 4; ++i)
        SetReal(array->items[i], uvs[i]);
}

void F_FontGetTexture(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const CFontQX* font = FontArgument(args, 0, kNoTextureFont);
    SetTextureValue(result, font->pageEntry, font->textureId);
}

void F_FontEnableSdf(RValue&, CInstance*, CInstance*, int, RValue* args) {
    CFontQX* font = FontArgument(args, 0, "font_enable_sdf() - font not found");
    // The kind of font is tested before the second argument is read, so a font of another kind
    // raises the error whatever value was passed.
    if (!font->IsFreeType())
        RaiseRuntimeErrorText("font_enable_sdf() - SDF rendering mode can only be dynamically "
                              "enabled\\disabled for freetype fonts added using font_add()");
    font->SetSdfEnabled(GetArgBool(args, 1));
}

void F_FontGetSdfEnabled(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const CFontQX* font = FontArgument(args, 0, "font_get_sdf_enabled() - font not found");
    SetReal(result, font->IsSdfEnabled() ? 1.0 : 0.0);
}

// Both limits are inclusive: 2 and 32 are accepted, 1 and 33 are refused.
constexpr int32_t kMinSdfSpread = 2;
constexpr int32_t kMaxSdfSpread = 32;

void F_FontSdfSpread(RValue&, CInstance*, CInstance*, int, RValue* args) {
    CFontQX* font = FontArgument(args, 0, "font_sdf_spread() - font not found");
    if (!font->IsFreeType())
        RaiseRuntimeErrorText("font_sdf_spread() - SDF spread value can only be changed for freetype fonts "
                              "added using font_add()");
    const int32_t spread = GetArgInt32(args, 1);
    // A bad spread is milder than a bad font: it is logged to the console, the font keeps its
    // present spread and the script runs on.
    if (spread < kMinSdfSpread || spread > kMaxSdfSpread) {
        DebugConsole->Output("font_sdf_spread() - specified spread value %d out of range (must be between %d "
                             "and %d)\n",
                             spread, kMinSdfSpread, kMaxSdfSpread);
        return;
    }
    font->SetSdfSpread(spread);
}

void F_FontGetSdfSpread(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const CFontQX* font = FontArgument(args, 0, "font_get_sdf_spread() - font not found");
    SetReal(result, font->GetSdfSpread());
}

// One glyph's member of font_get_info's "glyphs".
void AddGlyphInfo(VVObjectBase* glyphs, const CFontQX& font, const FontGlyph& glyph) {
    // One UTF-8 character takes at most four bytes, so the buffer has room for it and the
    // terminator written at the advanced end pointer.
    char name[8];
    char* end = name;
    UTF8PutChar(&end, glyph.codePoint);
    *end = 0;
    // The member is first added as a plain 0 to obtain its slot, then the struct is built in that
    // slot. Its name is the character itself, so code point 65 is found under "A".
    VVObjectBase* g = NewPlainStructIn(glyphs->AddReal(name, 0.0, 0));
    if (font.spriteIndex >= 0) {
        // Sprite fonts keep the glyph's frame in w.
        g->AddReal("char", glyph.w, 0);
        // Entries of sprite fonts end here with "char" as their one member; the metrics below are
        // not added for them.
        return;
    }
    double x = 0.0, y = 0.0;
    GlyphPosition(font, glyph, &x, &y);
    g->AddReal("char", glyph.codePoint, 0);
    g->AddReal("x", x, 0);
    g->AddReal("y", y, 0);
    g->AddReal("w", glyph.w, 0);
    g->AddReal("h", glyph.h, 0);
    g->AddReal("shift", glyph.shift, 0);
    g->AddReal("offset", glyph.offset, 0);
    g->AddReal("yoffset", glyph.yOffset, 0);
    // Without kerning pairs the member is left out altogether, so a reader of the struct has to
    // check that "kerning" exists.
    if (glyph.kerningCount > 0) {
        ValueArray* kerning = MakeArrayResult(*g->AddReal("kerning", 0.0, 0));
        // The pairs are stored flat, the other character at even places and the amount after it:
        // three pairs make six items, with the second pair at 2 and 3.
        ResizeArray(kerning, glyph.kerningCount * 2);
        const KerningPair* pairs = glyph.Kerning();
        for (int32_t i = 0; i < glyph.kerningCount; ++i) {
            // The cast reads the character as unsigned 16 bits, so the bit pattern 0xFFFF gives
            // 65535 and not -1.
            SetReal(kerning->items[2 * i], static_cast<uint16_t>(pairs[i].other));
            SetReal(kerning->items[2 * i + 1], pairs[i].amount);
        }
    }
}

void F_FontGetInfo(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const CFontQX* font = LookupFont(FontIndexArgument(args, 0));
    // Unlike the texture queries, an unknown font raises nothing here; the result stays as it was
    // handed in.
    if (font == nullptr) return;
    result.ReleaseIfCounted();
    VVObjectBase* info = NewPlainStructIn(&result);
    info->AddReal("ascenderOffset", font->ascenderOffset, 0);
    info->AddReal("ascender", font->ascender, 0);
    info->AddReal("size", font->GetSize(), 0);
    info->AddReal("spriteIndex", font->spriteIndex, 0);
    // The page entry's texture takes precedence, and the font's own texture id counts only when
    // there is no entry.
    info->AddReal("texture", font->pageEntry != nullptr ? font->pageEntry->texture : font->textureId, 0);
    info->AddString("name", font->GetFaceName() != nullptr ? font->GetFaceName() : "", 0);
    info->AddBool("bold", font->IsBold(), 0);
    info->AddBool("italic", font->IsItalic(), 0);
    info->AddBool("freetype", font->IsFreeType(), 0);
    info->AddReal("sdfSpread", font->GetSdfSpread(), 0);
    info->AddBool("sdfEnabled", font->IsSdfEnabled(), 0);
    info->AddBool("effectsEnabled", font->effects.enable, 0);
    GetEffectsStruct(font->effects, info->AddReal("effectParams", 0.0, 0));
    VVObjectBase* glyphs = NewPlainStructIn(info->AddReal("glyphs", 0.0, 0));
    // Empty slots of the glyph table are skipped, so "glyphs" can have fewer members than
    // glyphCount.
    for (int32_t i = 0; i < font->glyphCount; ++i)
        if (font->glyphs[i] != nullptr) AddGlyphInfo(glyphs, *font, *font->glyphs[i]);
}

// A real argument clamped to the int32 range and rounded half away from
// zero; NaN reads as 0.
int32_t RoundedInt32Argument(const RValue* args, int n) {
    const double value = GetArgReal(args, n);
    // NaN has to be caught first: it fails both comparisons below and would reach the integer
    // cast, which is undefined for it.
    if (std::isnan(value)) return 0;
    // The limits are tested before the cast because converting a double outside the int32 range is
    // undefined. So 1e12 gives 2147483647, while 2.5 gives 3 and -2.5 gives -3.
    if (value <= -2147483648.0) return INT32_MIN;
    if (value >= 2147483647.0) return INT32_MAX;
    return static_cast<int32_t>(std::round(value));
}

void F_StringWidth(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    // The -1 stands where string_width_ext passes its third argument, the line width.
    SetReal(result, MeasureTextWidth(SelectCurrentFont(), GetArgString(args, 0), -1));
}

void F_StringHeight(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    // The two -1 values stand where string_height_ext passes its separation and line width.
    SetReal(result, MeasureTextHeight(SelectCurrentFont(), GetArgString(args, 0), -1, -1));
}

void F_StringWidthExt(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const char* text = GetArgString(args, 0);
    (void)RoundedInt32Argument(args, 1); // the separation does not change a width
    SetReal(result, MeasureTextWidth(SelectCurrentFont(), text, RoundedInt32Argument(args, 2)));
}

void F_StringHeightExt(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const char* text = GetArgString(args, 0);
    SetReal(result, MeasureTextHeight(SelectCurrentFont(), text, RoundedInt32Argument(args, 1),
                                      RoundedInt32Argument(args, 2)));
}

// The number in each row is the argument count. The functions index args without checking how many
// were passed, so it must cover the highest index read: string_height_ext reads args 0 to 2 and
// needs 3.
constexpr BuiltinRow kRows[] = {
    {"font_exists", F_FontExists, 1},
    {"font_get_name", F_FontGetName, 1},
    {"font_get_fontname", F_FontGetFontName, 1},
    {"font_get_size", F_FontQuery<&FontSize, 0>, 1},
    {"font_get_bold", F_FontQuery<&FontBold, 0>, 1},
    {"font_get_italic", F_FontQuery<&FontItalic, 0>, 1},
    {"font_get_first", F_FontQuery<&FontFirst, -1>, 1},
    {"font_get_last", F_FontQuery<&FontLast, -1>, 1},
    {"font_set_cache_size", F_FontSetCacheSize, 2},
    {"font_cache_glyph", F_FontCacheGlyph, 2},
    {"font_get_uvs", F_FontGetUVs, 2},
    {"font_get_texture", F_FontGetTexture, 1},
    {"font_get_info", F_FontGetInfo, 1},
    {"font_enable_sdf", F_FontEnableSdf, 2},
    {"font_get_sdf_enabled", F_FontGetSdfEnabled, 1},
    {"font_sdf_spread", F_FontSdfSpread, 2},
    {"font_get_sdf_spread", F_FontGetSdfSpread, 1},
    {"string_width", F_StringWidth, 1},
    {"string_height", F_StringHeight, 1},
    {"string_width_ext", F_StringWidthExt, 3},
    {"string_height_ext", F_StringHeightExt, 3},
};

} // namespace

// The extern declaration in the included header gives this const external linkage; without it the
// name would be local to this source file and the registration could not link to it.
const BuiltinRows kFontInfoBuiltins{kRows};
