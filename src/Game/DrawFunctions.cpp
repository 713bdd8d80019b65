// Scripts of the script file draw_functions: sprites animated by a step
// counter instead of an instance's image_index (the renderer controller's
// shared clock, or a counter of the sprite's own kept in the same map), and
// a sprite frame tiled over a rectangle on a grid through a given point,
// the copies cut at the rectangle's edges.
#include "Core/Conversion.h"
#include "Core/Error.h"
#include "Core/Main.h"
#include "Game/GameCode.h"
#include "Game/GameTables.h"
#include "Game/StringConstant.h"

namespace game {

namespace {

// Draws sprites from frame numbers worked out here and fills areas with cut tiles. Both animated
// scripts pass their arguments straight to AnimatedFrame, so sprite, duration and the synchronised
// flag must stay in places 0 to 2 in each; what follows is for drawing. The counters live in the
// renderer controller's AnimationTime map under the sprite's index, so callers that draw the same
// sprite share one, and the reset script writes to that same entry. The tiling script uses none of
// this state.
constexpr int32_t kRendererObject = 3;
constexpr double kWhite = 16777215;

const StringConstant kNoDurationWarning{"WARNING: draw_anisprite function called with duration equal 0 or "
                                        "less. Use regular draw_sprite function!"};

// The frame an animated sprite shows now, advancing its own counter when it
// is not synchronised with the shared clock; false (after the warning) for a
// duration that is not positive.
bool AnimatedFrame(CInstance* self, CInstance* other, int argc, RValue** args, double& frame) {
    const RValue& sprite = Arg(argc, args, 0);
    const RValue& duration = Arg(argc, args, 1);
    RValueHolder clocks, time, ignored;
    GetOfObject(kRendererObject, var_AnimationTime, clocks);
    // The shared clock is kept under key -1, which no sprite's counter can take because sprite
    // indices are not negative.
    const RValue shared = MakeRealValue(-1);
    CallBuiltin(self, other, time, fn_ds_map_find_value, {&clocks, &shared});
    if (!IsTrue(Arg(argc, args, 2))) {
        RValueHolder exists;
        CallBuiltin(self, other, exists, fn_ds_map_exists, {&clocks, &sprite});
        // A sprite met for the first time starts at 0 and is not advanced in the same call. After
        // that, each unsynchronised call adds 1 while UpdateAnimations is set, so two calls for
        // one sprite in a step move its counter by 2.
        if (!IsTrue(exists)) {
            const RValue zero = MakeRealValue(0);
            CallBuiltin(self, other, ignored, fn_ds_map_set, {&clocks, &sprite, &zero});
        } else if (TrueOfObject(kRendererObject, var_UpdateAnimations)) {
            RValueHolder count;
            CallBuiltin(self, other, count, fn_ds_map_find_value, {&clocks, &sprite});
            const RValue next = MakeRealValue(Real(count) + 1);
            CallBuiltin(self, other, ignored, fn_ds_map_set, {&clocks, &sprite, &next});
        }
        CallBuiltin(self, other, time, fn_ds_map_find_value, {&clocks, &sprite});
    }
    // Checked after the counter has been handled, so a refused duration still leaves the counter
    // created or advanced.
    if (!IsTrue(duration)) {
        CallBuiltin(self, other, ignored, fn_show_debug_message, {&kNoDurationWarning.Value()});
        return false;
    }
    RValueHolder images;
    CallBuiltin(self, other, images, fn_sprite_get_number, {&sprite});
    const int64_t steps = DoubleToInt64Value(Real(duration));
    // A fractional duration can pass the test above and still become 0 as an integer. Raising here
    // keeps the C++ integer division below from being reached with a zero divisor, and covers a
    // sprite without images as well.
    if (steps == 0 || Real(images) == 0) RaiseRuntimeErrorText("Divide by zero");
    // The division is between integers, so each frame lasts the whole duration. Time 25 with
    // duration 4 gives 6, and with 5 images 6 mod 5 shows frame 1.
    frame = Mod(static_cast<double>(DoubleToInt64Value(Real(time)) / steps), Real(images));
    return true;
}

} // namespace

RValue& qxl_Script_draw_anisprite(CInstance* self, CInstance* other, RValue& result, int argc,
                                  RValue** args) {
    ScriptEntryScope scope(self, "qxl_Script_draw_anisprite", 2);
    SetUndefined(result);
    double frame = 0;
    // Without a valid duration nothing is drawn and the result stays undefined.
    if (!AnimatedFrame(self, other, argc, args, frame)) return result;
    const RValue image = MakeRealValue(frame);
    CallBuiltinNamed(self, other, "draw_sprite",
                     {&Arg(argc, args, 0), &image, &Arg(argc, args, 3), &Arg(argc, args, 4)});
    return result;
}

RValue& qxl_Script_draw_anisprite_ext(CInstance* self, CInstance* other, RValue& result, int argc,
                                      RValue** args) {
    ScriptEntryScope scope(self, "qxl_Script_draw_anisprite_ext", 2);
    SetUndefined(result);
    double frame = 0;
    if (!AnimatedFrame(self, other, argc, args, frame)) return result;
    const RValue image = MakeRealValue(frame);
    // Callers choose the position and the two scales only; no rotation, a white blend, which
    // leaves the sprite's colours as they are, and full opacity are fixed.
    const RValue angle = MakeRealValue(0);
    const RValue white = MakeRealValue(kWhite);
    const RValue alpha = MakeRealValue(1);
    CallBuiltinNamed(self, other, "draw_sprite_ext",
                     {&Arg(argc, args, 0), &image, &Arg(argc, args, 3), &Arg(argc, args, 4),
                      &Arg(argc, args, 5), &Arg(argc, args, 6), &angle, &white, &alpha});
    return result;
}

RValue& qxl_Script_draw_anisprite_reset(CInstance* self, CInstance* other, RValue& result, int argc,
                                        RValue** args) {
    ScriptEntryScope scope(self, "qxl_Script_draw_anisprite_reset", 2);
    SetUndefined(result);
    RValueHolder clocks, ignored;
    GetOfObject(kRendererObject, var_AnimationTime, clocks);
    const RValue zero = MakeRealValue(0);
    // Setting works whether or not the sprite has a counter yet. Since the entry then exists, the
    // next unsynchronised draw advances it to 1 first if animations are updating.
    CallBuiltin(self, other, ignored, fn_ds_map_set, {&clocks, &Arg(argc, args, 0), &zero});
    return result;
}

RValue& qxl_Script_draw_sprite_tiled_area(CInstance* self, CInstance* other, RValue& result, int argc,
                                          RValue** args) {
    ScriptEntryScope scope(self, "qxl_Script_draw_sprite_tiled_area", 2);
    SetUndefined(result);
    const RValue& sprite = Arg(argc, args, 0);
    RValueHolder widthValue, heightValue;
    CallBuiltin(self, other, widthValue, fn_sprite_get_width, {&sprite});
    CallBuiltin(self, other, heightValue, fn_sprite_get_height, {&sprite});
    const double sw = Real(widthValue);
    const double sh = Real(heightValue);
    // Arguments 2 and 3 are the point the grid passes through; 4 to 7 are the rectangle's left,
    // top, right and bottom.
    const double x = Real(Arg(argc, args, 2));
    const double y = Real(Arg(argc, args, 3));
    const double x1 = Real(Arg(argc, args, 4));
    const double y1 = Real(Arg(argc, args, 5));
    const double x2 = Real(Arg(argc, args, 6));
    const double y2 = Real(Arg(argc, args, 7));
    scope.Line(5);
    // The grid lines nearest below the rectangle's corner.
    double i0 = x1 - (Mod(x1, sw) - Mod(x, sw));
    // When the corner's remainder is the smaller one, the subtraction lands past the corner and
    // one tile is taken off. With x1 100, x 10 and sw 32 the remainders are 4 and 10, so i0 is
    // first 106 and then 74.
    if (Mod(x1, sw) < Mod(x, sw)) i0 -= sw;
    double j0 = y1 - (Mod(y1, sh) - Mod(y, sh));
    if (Mod(y1, sh) < Mod(y, sh)) j0 -= sh;
    scope.Line(9);
    // A comparison that cannot be ordered (NaN) ends a loop, as it does in
    // the runtime.
    for (double i = i0; Compare(i, x2) <= 0 && i == i; i += sw) {
        for (double j = j0; Compare(j, y2) <= 0 && j == j; j += sh) {
            // The part of the tile before the rectangle is skipped: a tile at 74 with x1 100 loses
            // 26 columns and keeps 6. At the far side x2 itself is included, hence the + 1: a tile
            // at 138 with x2 150 is 13 wide.
            const double left = Compare(i, x1) <= 0 ? x1 - i : 0;
            const double top = Compare(j, y1) <= 0 ? y1 - j : 0;
            const double width = Compare(x2, i + sw) > 0 ? sw - left : x2 - i + 1 - left;
            const double height = Compare(y2, j + sh) > 0 ? sh - top : y2 - j + 1 - top;
            // The target moves by the same amount as the cut, so the tile at 74 is drawn from 74 +
            // 26 = 100, exactly on the rectangle's edge.
            const RValue part[] = {MakeRealValue(left),   MakeRealValue(top),      MakeRealValue(width),
                                   MakeRealValue(height), MakeRealValue(i + left), MakeRealValue(j + top)};
            CallBuiltinNamed(
                self, other, "draw_sprite_part",
                {&sprite, &Arg(argc, args, 1), &part[0], &part[1], &part[2], &part[3], &part[4], &part[5]});
        }
    }
    return result;
}

// Draws nothing itself; it passes the script file's name to PublishFileScripts and returns
// undefined.
RValue& qxl_GlobalScript_draw_functions(CInstance* self, CInstance*, RValue& result, int, RValue**) {
    ScriptEntryScope scope(self, "qxl_GlobalScript_draw_functions", 1);
    SetUndefined(result);
    PublishFileScripts("qxl_GlobalScript_draw_functions");
    return result;
}

} // namespace game
