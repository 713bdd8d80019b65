// Scripts of the script file background_functions, which describe the
// background controller's layers (object 9): the sprite of a layer, how the
// layer is placed, scrolled, animated and drawn (its 14-element record),
// and the colour behind all layers.
#include "Core/Conversion.h"
#include "Core/Main.h"
#include "Core/ValueArray.h"
#include "Game/GameCode.h"
#include "Game/GameTables.h"

namespace game {

namespace {

// Writes the data from which the background controller draws, always into the instance variables
// of object 9, whichever instance calls. A layer is described in two steps that share an index:
// the add script stores its sprite, then the setup script looks that sprite up, measures it and
// stores the record. The order matters because setup reads the sprite array. Repeating setup for
// an index replaces its record, which also restarts its scrolling.
constexpr int32_t kBackgroundObject = 9;
// Must equal the number of items filled in the setup script, whose positions are the indices of
// LayerField in the background controller.
constexpr int kRecordSize = 14;

} // namespace

RValue& qxl_Script_background_layer_add(CInstance* self, CInstance* other, RValue& result, int argc,
                                        RValue** args) {
    ScriptEntryScope scope(self, "qxl_Script_background_layer_add", 2);
    SetUndefined(result);
    const int32_t index = DoubleToInt32Truncate(Real(Arg(argc, args, 0)));
    CInstance* layer = self;
    CInstance* caller = other;
    // With rebinds layer and caller for the body, so the variables read and written are the
    // controller's, not those of the calling instance.
    With(layer, caller, MakeRealValue(kBackgroundObject), [&] {
        RValueHolder sprites;
        GetSelf(layer, var_BGSprites, sprites);
        SetArrayElement(&sprites, &Arg(argc, args, 1), AsObject(layer), index);
        SetSelf(layer, var_BGSprites, sprites);
    });
    return result;
}

// Builds the record for one layer from the script arguments and the sprite's measurements. The
// arguments are not stored in their own order: argument 4, the frame time, goes to element 9, and
// arguments 5 to 10 move down to elements 3 to 8.
RValue& qxl_Script_background_layer_setup(CInstance* self, CInstance* other, RValue& result, int argc,
                                          RValue** args) {
    ScriptEntryScope scope(self, "qxl_Script_background_layer_setup", 2);
    SetUndefined(result);
    const RValue& index = Arg(argc, args, 0);
    CInstance* layer = self;
    CInstance* caller = other;
    With(layer, caller, MakeRealValue(kBackgroundObject), [&] {
        scope.Line(4);
        RValueHolder sprites, sprite, ignored;
        GetSelf(layer, var_BGSprites, sprites);
        Element(sprite, sprites, layer, Real(index));
        const RValue zero = MakeRealValue(0);
        // Puts the sprite's origin at its top left corner, because the controller computes
        // positions for that corner. This changes the sprite asset itself, so other draws of the
        // same sprite are affected as well.
        CallBuiltin(layer, caller, ignored, fn_sprite_set_offset, {&sprite, &zero, &zero});
        RValue items[kRecordSize];
        // The strip's top row is added to the given y, so a strip keeps its place within the whole
        // picture. With y 10 and top row 32 the strip is drawn at 42.
        items[0] = MakeRealValue(Real(Arg(argc, args, 1)) + Real(Arg(argc, args, 2)));
        items[1] = Arg(argc, args, 2);
        items[2] = Arg(argc, args, 3);
        items[3] = Arg(argc, args, 5);
        items[4] = Arg(argc, args, 6);
        items[5] = Arg(argc, args, 7);
        items[6] = Arg(argc, args, 8);
        items[7] = Arg(argc, args, 9);
        items[8] = Arg(argc, args, 10);
        items[9] = Arg(argc, args, 4);
        RValueHolder height, width, texture, texel;
        CallBuiltin(layer, caller, height, fn_sprite_get_height, {&sprite});
        CallBuiltin(layer, caller, width, fn_sprite_get_width, {&sprite});
        CallBuiltinNamed(layer, caller, texture, "sprite_get_texture", {&sprite, &zero});
        CallBuiltin(layer, caller, texel, fn_texture_get_texel_width, {&texture});
        items[10] = height;
        items[11] = width;
        // The texel width is one divided by the texture's width, so the inverse gives the width in
        // pixels: 1 / (1/1024) is 1024.
        items[12] = MakeRealValue(1 / Real(texel));
        items[13] = zero;
        // A height of -1 asks for the whole sprite and is replaced by the negated sprite height,
        // for example -224 for a sprite 224 high. The sign tells the draw code not to cut a strip,
        // while the size stays available to the incline. It has to follow the height query above.
        if (CompareValue(Arg(argc, args, 3), MakeRealValue(-1)) == 0) items[2] = MakeRealValue(-Real(height));
        RValueHolder record;
        CallBuiltin(layer, caller, record, fn_NewQXLArray, {});
        for (int i = 0; i < kRecordSize; ++i)
            SetArrayElement(&record, &items[i], AsObject(layer), i);
        RValueHolder values;
        GetSelf(layer, var_BGValues, values);
        SetArrayElement(&values, &record, AsObject(layer), DoubleToInt32Truncate(Real(index)));
        SetSelf(layer, var_BGValues, values);
    });
    return result;
}

RValue& qxl_Script_background_colour_set(CInstance* self, CInstance*, RValue& result, int argc,
                                         RValue** args) {
    ScriptEntryScope scope(self, "qxl_Script_background_colour_set", 2);
    SetUndefined(result);
    // Takes effect at the controller's next draw, which reads the colour anew each time.
    SetOfObject(kBackgroundObject, var_BGColour, Arg(argc, args, 0));
    return result;
}

RValue& qxl_GlobalScript_background_functions(CInstance* self, CInstance*, RValue& result, int, RValue**) {
    ScriptEntryScope scope(self, "qxl_GlobalScript_background_functions", 1);
    SetUndefined(result);
    PublishFileScripts("qxl_GlobalScript_background_functions");
    return result;
}

} // namespace game
