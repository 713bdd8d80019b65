// The font table built-ins (FontBuiltins.h).
#include "Text/FontBuiltins.h"

#include "Core/Conversion.h"
#include "Core/Error.h"
#include "Core/Main.h"
#include "Core/RValue.h"
#include "Sprites/SpriteMain.h"
#include "Text/FontClass.h"
#include "Text/FontMain.h"

namespace {

// The index a font argument holds (not checked against the table).
int32_t FontArgument(const RValue* args, int n) {
    return GetArgRefIndex(args, n, static_cast<int32_t>(kRefTypeFont), 0, nullptr, true, true);
}

// Unlike FontArgument, this checks the index and raises the caller's message when no such sprite
// exists, so each built-in can report the failure in its own terms.
int32_t SpriteArgument(const RValue* args, int n, const char* missing) {
    const int32_t sprite =
        GetArgRefIndex(args, n, static_cast<int32_t>(kRefTypeSprite), 0, nullptr, true, true);
    if (!IsSpriteIndexValid(sprite)) RaiseRuntimeErrorText(missing);
    return sprite;
}

constexpr const char* kNoSpriteToAdd = "Trying to create font from non-existing sprite.";
constexpr const char* kNoFontToReplace = "Trying to replace non-existing font.";
constexpr const char* kNoSpriteToReplace = "Trying to replace font from non-existing sprite.";

// font_add(name, size, bold, italic, first, last)
void F_FontAdd(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    // The index from the font table is wrapped as a font reference, so scripts receive a typed
    // handle and not a plain number.
    const int32_t index = AddFontFromFile(GetArgString(args, 0), GetArgFloat(args, 1), GetArgBool(args, 2),
                                          GetArgBool(args, 3), GetArgInt32(args, 4), GetArgInt32(args, 5));
    SetReference(result, kRefTypeFont, index);
}

void F_FontAddEnableAa(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetFontAddAntialias(GetArgBool(args, 0));
    SetReal(result, 0.0);
}

void F_FontAddGetEnableAa(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetReal(result, GetFontAddAntialias() ? 1.0 : 0.0);
}

// font_add_sprite(sprite, first, proportional, separation)
void F_FontAddSprite(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    // The sprite is checked before the remaining arguments are read, so a missing sprite is
    // reported first.
    const int32_t sprite = SpriteArgument(args, 0, kNoSpriteToAdd);
    SetReference(result, kRefTypeFont,
                 AddSpriteFont(sprite, GetArgInt32(args, 1), GetArgBool(args, 2), GetArgInt32(args, 3)));
}

// font_add_sprite_ext(sprite, characters, proportional, separation)
void F_FontAddSpriteExt(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const int32_t sprite = SpriteArgument(args, 0, kNoSpriteToAdd);
    // The character text takes the place of a first code point: with "AB", frame 0 draws A and
    // frame 1 draws B.
    SetReference(result, kRefTypeFont,
                 AddSpriteFontExt(sprite, GetArgString(args, 1), GetArgBool(args, 2), GetArgInt32(args, 3)));
}

// font_replace_sprite(font, sprite, first, proportional, separation)
void F_FontReplaceSprite(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const int32_t font = FontArgument(args, 0);
    // The font is checked before the sprite, so when both are missing the error names the font.
    if (!IsFontIndexValid(font)) RaiseRuntimeErrorText(kNoFontToReplace);
    const int32_t sprite = SpriteArgument(args, 1, kNoSpriteToReplace);
    const bool done =
        ReplaceFontWithSprite(font, sprite, GetArgInt32(args, 2), GetArgBool(args, 3), GetArgInt32(args, 4));
    // The script gets 1 or 0 from the replacement itself, which is a separate outcome from the two
    // index checks above.
    SetReal(result, done ? 1.0 : 0.0);
}

// font_replace_sprite_ext(font, sprite, characters, proportional, separation)
void F_FontReplaceSpriteExt(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const int32_t font = FontArgument(args, 0);
    if (!IsFontIndexValid(font)) RaiseRuntimeErrorText(kNoFontToReplace);
    const int32_t sprite = SpriteArgument(args, 1, kNoSpriteToReplace);
    // Same order of checks as F_FontReplaceSprite; only the mapping of frames to characters
    // differs, given here as text.
    const bool done = ReplaceFontWithSpriteExt(font, sprite, GetArgString(args, 2), GetArgBool(args, 3),
                                               GetArgInt32(args, 4));
    SetReal(result, done ? 1.0 : 0.0);
}

void F_FontDelete(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    // The result is set to 0 first so that it already holds the failure value when the error is
    // raised.
    SetReal(result, 0.0);
    // No separate index check is made: DeleteFont's own return value tells whether there was a
    // font to delete.
    if (!DeleteFont(FontArgument(args, 0))) {
        RaiseRuntimeErrorText("Trying to delete non-existing font.");
        return;
    }
    SetReal(result, 1.0);
}

// font_enable_effects(font, enable[, struct])
void F_FontEnableEffects(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetReal(result, 0.0);
    // This built-in takes a varying number of arguments, so argc is tested before each one is
    // read. With no argument the lookup is skipped and the font counts as not found.
    CFontQX* font = argc >= 1 ? LookupFont(FontArgument(args, 0)) : nullptr;
    if (font == nullptr) RaiseRuntimeErrorText("font_enable_effects() - font not found");
    // A call that gives only the font switches its effects off, since a missing second argument
    // counts as false.
    font->effects.enable = argc >= 2 && GetArgBool(args, 1);
    // The mask strips any extra bits from the kind before the comparison. A third argument that is
    // not a struct is ignored, while a struct is applied even when the effects were just switched
    // off.
    if (argc > 2 && (args[2].kind & KIND_MASK) == VALUE_OBJECT) ApplyEffectsStruct(font->effects, args[2]);
}

// Each row gives the script name, the function and its argument count, with -1 for a varying
// count. The fixed-count functions read args without looking at argc, so the count must cover the
// highest index used: font_add reads up to args[5] and has 6.
constexpr BuiltinRow kRows[] = {
    {"font_add", F_FontAdd, 6},
    {"font_add_enable_aa", F_FontAddEnableAa, 1},
    {"font_add_get_enable_aa", F_FontAddGetEnableAa, 0},
    {"font_add_sprite", F_FontAddSprite, 4},
    {"font_add_sprite_ext", F_FontAddSpriteExt, 4},
    {"font_replace_sprite", F_FontReplaceSprite, 5},
    {"font_replace_sprite_ext", F_FontReplaceSpriteExt, 5},
    {"font_delete", F_FontDelete, 1},
    {"font_enable_effects", F_FontEnableEffects, -1},
};

} // namespace

// A const object at namespace scope is normally private to its source file; the extern declaration
// in the header is what makes this one visible to the code that registers the rows.
const BuiltinRows kFontTableBuiltins{kRows};
