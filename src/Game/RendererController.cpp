// The renderer controller (object 3). Its Create sets the state the other
// controllers and the framework read: the animation clock switched off
// with its shared counter (key -1 of the AnimationTime map) at 0, no low or
// high surface yet (-4), and both distortion slots inactive. Its Begin
// Step runs the animation clock; its Pre-Draw makes the two surfaces when
// they are missing (the low one, with the screen buffer on both sides, is
// view 0's target), feeds the distortion slots and switches the palette
// shader on until its own Draw; its Draw GUI composes the frame: the low
// surface through the fade shader, the high one over it, then the
// application surface, all with blending off so that the alpha test alone
// decides which pixels replace those under them.
#include "Core/Conversion.h"
#include "Core/Main.h"
#include "Core/ValueArray.h"
#include "Game/GameCode.h"
#include "Game/GameTables.h"
#include "Game/StringConstant.h"

#include <algorithm>
#include <cmath>

namespace game {

namespace {

// Marks "nothing here" in three roles: a surface not made yet, a slot without an effect, and a
// range edge left open. Distort compares with it numerically, so a real edge at exactly -4 cannot
// be expressed.
constexpr double kNone = -4;
// These four are object indices, not instance handles; the OfObject helpers use them to read
// variables of other controllers, so they must stay in step with the object order of the game
// data.
constexpr int32_t kPaletteObject = 34;
constexpr int32_t kCameraObject = 7;
constexpr int32_t kBackgroundObject = 9;
constexpr int32_t kStageObject = 32;
constexpr int32_t kAllInstances = -3;
constexpr double kFadeShader = 0;
constexpr double kPaletteShader = 1;
constexpr double kThirdBlend = 2;

// The mode chooses which clock lets a slot scroll: "Stage" follows UpdateObjects of object 32,
// "Screen" follows this controller's own UpdateAnimations.
const StringConstant kModeStage{"Stage"};
const StringConstant kModeScreen{"Screen"};
// Effect parameters are found by name, so these strings must match the effect's own spelling
// exactly.
const StringConstant kBound1{"g_Bound1"};
const StringConstant kBound2{"g_Bound2"};
const StringConstant kBound3{"g_Bound3"};
const StringConstant kWaveY1{"g_WaveY1"};
const StringConstant kWaveY2{"g_WaveY2"};

const StringConstant kNoMode{""};

// Sets the variable to a new array [a, b].
void SetPair(CInstance* self, CInstance* other, const NameRef& name, const RValue& a, const RValue& b) {
    RValueHolder array;
    CallBuiltin(self, other, array, fn_NewQXLArray, {&a, &b});
    SetSelf(self, name, array);
}

// Sets the variable to a new array of two new arrays [a, b].
void SetPairOfPairs(CInstance* self, CInstance* other, const NameRef& name, const RValue& a,
                    const RValue& b) {
    // Two calls, so that the rows are separate arrays. Distort writes to one slot's row, and a row
    // shared by both slots could let slot 0's scroll move slot 1 as well.
    RValueHolder first;
    CallBuiltin(self, other, first, fn_NewQXLArray, {&a, &b});
    RValueHolder second;
    CallBuiltin(self, other, second, fn_NewQXLArray, {&a, &b});
    SetPair(self, other, name, first, second);
}

} // namespace

void qxl_Object____who_goes_allthe_way_up_there_at_night_Create_0(CInstance* self, CInstance* other) {
    ScriptEntryScope scope(self, "qxl_Object____who_goes_allthe_way_up_there_at_night_Create_0", 2);
    // While this is false, Step_1 returns at once: neither the shared counter nor any instance's
    // image advances, and "Screen" distortions stand still.
    SetSelf(self, var_UpdateAnimations, Bool(false));
    {
        // The map is a handle that must be destroyed by hand; it lives until Other_5 does so.
        RValueHolder map;
        CallBuiltin(self, other, map, fn_ds_map_create, {});
        SetSelf(self, var_AnimationTime, map);
        const RValue shared = MakeRealValue(-1);
        const RValue zero = MakeRealValue(0);
        RValueHolder ignored;
        CallBuiltin(self, other, ignored, fn_ds_map_set, {&map, &shared, &zero});
    }
    scope.Line(4);
    // Surfaces are not created here. Pre-Draw asks surface_exists, so the same path makes them the
    // first time and remakes them after they are freed or lost.
    SetSelf(self, var_SurfaceLow, MakeRealValue(kNone));
    SetSelf(self, var_SurfaceHigh, MakeRealValue(kNone));
    SetSelf(self, var_SurfaceReset, Bool(false));
    scope.Line(7);
    const RValue none = MakeRealValue(kNone);
    const RValue zero = MakeRealValue(0);
    const RValue no = Bool(false);
    // The index of these pairs is the distortion slot, 0 or 1. Distort leaves a slot alone as long
    // as its effect is -4, so the other entries matter only once an effect is stored.
    SetPair(self, other, var_DistortionEffect, none, none);
    SetPair(self, other, var_DistortionMode, kNoMode.Value(), kNoMode.Value());
    SetPair(self, other, var_DistortionSpeed, zero, zero);
    // Indexed [slot][j]: j = 0 feeds g_WaveY1 and j = 1 feeds g_WaveY2.
    SetPairOfPairs(self, other, var_DistortionShift, zero, zero);
    // Unlike the pairs above, the two range variables are indexed by edge: slot 0 reads the FG
    // pair, slot 1 the BG pair, and entry 0 is the upper edge, entry 1 the lower.
    SetPair(self, other, var_DistortionRangeFG, none, none);
    SetPair(self, other, var_DistortionRangeBG, none, none);
    SetPairOfPairs(self, other, var_DistortionLoaded, no, no);
}

} // namespace game

namespace game {

namespace {

bool SurfaceExists(CInstance* self, CInstance* other, const RValue& surface) {
    RValueHolder exists;
    CallBuiltin(self, other, exists, fn_surface_exists, {&surface});
    return IsTrue(exists);
}

// A new surface of that size, cleared to transparent black.
void MakeSurface(CInstance* self, CInstance* other, const NameRef& name, double width, double height) {
    const RValue w = MakeRealValue(width);
    const RValue h = MakeRealValue(height);
    RValueHolder surface;
    CallBuiltin(self, other, surface, fn_surface_create, {&w, &h});
    SetSelf(self, name, surface);
    // A new surface has undefined contents, so it is made the target and cleared before anything
    // is drawn on it. The reset below must pair with this call, or later drawing would land on the
    // new surface.
    CallBuiltinNamed(self, other, "surface_set_target", {&surface});
    const RValue black = MakeRealValue(0);
    const RValue clear = MakeRealValue(0);
    RValueHolder ignored;
    CallBuiltin(self, other, ignored, fn_draw_clear_alpha, {&black, &clear});
    CallBuiltinNamed(self, other, "surface_reset_target", {});
}

// The duration entry of the instance's current image (or its one duration).
void Duration(CInstance* self, CInstance* other, const RValue& durations, RValue& out) {
    // Works for both forms of duration: an array with one entry per image, or a single number for
    // all images. The image index can be fractional and is truncated, so 2.7 reads entry 2; the
    // array must reach as far as the images shown.
    RValueHolder isArray;
    CallBuiltin(self, other, isArray, fn_is_array, {&durations});
    if (IsTrue(isArray))
        Element(out, const_cast<RValue&>(durations), self,
                std::trunc(NumberOfBuiltin(self, var_image_index)));
    else
        out.AssignFrom(durations);
}

// One image step of an instance's animation.
void Animate(CInstance* self, CInstance* other) {
    // Counts Obj_AnimTimer down and changes the image when it runs out. Self is the instance that
    // With has selected, not the controller.
    RValueHolder durations, duration;
    GetSelf(self, var_Obj_AnimDuration, durations);
    // An instance made without the framework's variables (instance_create_depth
    // rather than instance_create) has no animation to step.
    if ((durations.kind & KIND_MASK) == VALUE_UNDEFINED) return;
    Duration(self, other, durations, duration);
    const double d = Real(duration);
    // A duration of 0 holds the image; the timer is not touched.
    if (Compare(d, 0) == 0) return;
    // With a timer of 4, three calls leave 3, 2 and 1 and return; the fourth reaches 0 and changes
    // the image.
    const double timer = NumberOfSelf(self, var_Obj_AnimTimer) - 1;
    SetSelf(self, var_Obj_AnimTimer, MakeRealValue(timer));
    if (IsTrue(MakeRealValue(timer))) return;
    const double image = NumberOfBuiltin(self, var_image_index);
    const double count = NumberOfBuiltin(self, var_image_number);
    const double loop = NumberOfSelf(self, var_Obj_AnimLoopframe);
    double next;
    // The sign of the duration gives the direction. With 8 images and loop frame 2, forward play
    // goes from 7 back to 2, while backward play goes from 0 to 8 - 2 - 1 = 5, so both loops run
    // over six images.
    if (Compare(d, 0) < 0)
        next = Compare(image, 0) <= 0 ? count - loop - 1 : image - 1;
    else
        next = Compare(image, count - 1) < 0 ? image + 1 : loop;
    SetBuiltin(self, var_image_index, MakeRealValue(next));
    // The duration is read again after the image has changed, because the timer must hold the new
    // image's entry, not the old one's. A negative entry such as -4 gives a timer of 4; a 0 stops
    // the animation there.
    RValueHolder reload;
    Duration(self, other, durations, reload);
    SetSelf(self, var_Obj_AnimTimer, MakeRealValue(std::fabs(Real(reload))));
}

void SetParameter(CInstance* self, CInstance* other, const RValue& effect, const StringConstant& name,
                  double value) {
    const RValue number = MakeRealValue(value);
    RValueHolder ignored;
    CallBuiltin(self, other, ignored, fn_fx_set_parameter, {&effect, &name.Value(), &number});
}

// Element [i][j] of a two-level array variable of self.
void Element2(CInstance* self, const NameRef& name, int32_t i, int32_t j, RValue& out) {
    // Reads the variable afresh on each call, so it sees shifts that Distort has just advanced.
    RValueHolder rows, row;
    GetSelf(self, name, rows);
    Element(row, rows, self, i);
    Element(out, row, self, j);
}

double Element1(CInstance* self, const NameRef& name, int32_t i) {
    RValueHolder array, item;
    GetSelf(self, name, array);
    Element(item, array, self, i);
    return Real(item);
}

// The distortion parameters of one slot.
void Distort(CInstance* self, CInstance* other, int32_t slot, double height) {
    // First advances the slot's shifts if its clock runs, then sends bounds and waves in any case:
    // a paused distortion must still follow the view.
    RValueHolder effects, effect;
    GetSelf(self, var_DistortionEffect, effects);
    Element(effect, effects, self, slot);
    // Nothing below may run without an effect, since each parameter call needs one.
    if (CompareValue(effect, MakeRealValue(kNone)) == 0) return;
    RValueHolder modes, mode;
    GetSelf(self, var_DistortionMode, modes);
    Element(mode, modes, self, slot);
    const bool stage =
        CompareValue(mode, kModeStage.Value()) == 0 && TrueOfObject(kStageObject, var_UpdateObjects);
    const bool screen =
        CompareValue(mode, kModeScreen.Value()) == 0 && TrueOfSelf(self, var_UpdateAnimations);
    if (stage || screen) {
        // One speed moves both shifts of the slot. Fractions are kept in the sum and dropped only
        // when the wave is sent, so a speed of 0.25 moves the wave one pixel every four frames.
        const double speed = Element1(self, var_DistortionSpeed, slot);
        RValueHolder shifts, shift;
        GetSelf(self, var_DistortionShift, shifts);
        Element(shift, shifts, self, slot);
        for (int32_t j = 0; j < 2; ++j) {
            RValueHolder value;
            Element(value, shift, self, j);
            const RValue moved = MakeRealValue(Real(value) + speed);
            // The row is not stored back into DistortionShift; Element2 rereads the variable
            // below, so this write has to reach the array held there.
            SetArrayElement(&shift, &moved, AsObject(self), j);
        }
    }
    RValueHolder sprites;
    GetOfObject(kBackgroundObject, var_BGSprites, sprites);
    const int32_t layers = ArrayLength(sprites);
    const NameRef& range = slot == 1 ? var_DistortionRangeBG : var_DistortionRangeFG;
    const double viewY = NumberOfObject(kCameraObject, var_ViewY);
    double y0 = viewY;
    // The background slot scrolls at the rate of the first background layer, so its origin is the
    // view's Y times that layer's factor, rounded up: 201 * 0.25 = 50.25 gives 51. Without layers
    // the values are not read and the plain view Y stands.
    if (slot == 1 && layers != 0) {
        RValueHolder values, first, factor;
        GetOfObject(kBackgroundObject, var_BGValues, values);
        Element(first, values, self, 0);
        Element(factor, first, self, 4);
        y0 = std::ceil(viewY * Real(factor));
    }
    const double roomHeight = NumberOfBuiltin(self, var_room_height);
    SetParameter(self, other, effect, kBound2, roomHeight);
    for (int32_t j = 0; j < 2; ++j) {
        const StringConstant& bound = j == 0 ? kBound1 : kBound3;
        RValueHolder loaded;
        Element2(self, var_DistortionLoaded, slot, j, loaded);
        if (IsTrue(loaded)) {
            const double edge = Element1(self, range, j);
            // Turns a range edge into a screen row. With y0 = 200 and height 224, an edge at 300
            // gives 100, one at 100 gives 0 and one at 500 gives 224. An open edge becomes the top
            // of the screen for j = 0 and the bottom for j = 1.
            const double b =
                Compare(edge, kNone) != 0 ? std::clamp(edge - y0, 0.0, height) : (j == 1 ? height : 0);
            SetParameter(self, other, effect, bound, b);
        } else {
            // Until this entry is marked loaded, its bound sits at the room height, the same value
            // as g_Bound2.
            SetParameter(self, other, effect, bound, roomHeight);
        }
        RValueHolder shift;
        Element2(self, var_DistortionShift, slot, j, shift);
        // Adding y0 ties the wave to the scenery rather than to the screen: a shift of 3.75 with
        // y0 = 200 sends 203.
        SetParameter(self, other, effect, j == 0 ? kWaveY1 : kWaveY2, std::floor(Real(shift) + y0));
    }
}

void FreeSurfaces(CInstance* self, CInstance* other) {
    // The handles stay in the variables after the free. The existence test keeps a second call
    // from freeing them twice, and lets Pre-Draw see that new surfaces are needed.
    for (const NameRef* name : {&var_SurfaceLow, &var_SurfaceHigh}) {
        RValueHolder surface;
        GetSelf(self, *name, surface);
        if (!SurfaceExists(self, other, surface)) continue;
        RValueHolder ignored;
        CallBuiltin(self, other, ignored, fn_surface_free, {&surface});
    }
}

} // namespace

void qxl_Object____who_goes_allthe_way_up_there_at_night_Step_1(CInstance* self, CInstance* other) {
    ScriptEntryScope scope(self, "qxl_Object____who_goes_allthe_way_up_there_at_night_Step_1", 1);
    if (!TrueOfSelf(self, var_UpdateAnimations)) return;
    scope.Line(3);
    {
        // Key -1 must already be in the map, as Create puts it there; the sum needs a number to
        // start from.
        RValueHolder map, count, ignored;
        GetSelf(self, var_AnimationTime, map);
        const RValue shared = MakeRealValue(-1);
        CallBuiltin(self, other, count, fn_ds_map_find_value, {&map, &shared});
        const RValue next = MakeRealValue(Real(count) + 1);
        CallBuiltin(self, other, ignored, fn_ds_map_set, {&map, &shared, &next});
    }
    scope.Line(5);
    // Copies, because the lambda reads target and caller by reference and so acts on whichever
    // instance With has put there, while self and other stay as they were.
    CInstance* target = self;
    CInstance* caller = other;
    With(target, caller, MakeRealValue(kAllInstances), [&] { Animate(target, caller); });
}

void qxl_Object____who_goes_allthe_way_up_there_at_night_Draw_76(CInstance* self, CInstance* other) {
    ScriptEntryScope scope(self, "qxl_Object____who_goes_allthe_way_up_there_at_night_Draw_76", 1);
    const double width = NumberOfGlobal(var_Width);
    const double height = NumberOfGlobal(var_Height);
    const double buffer = NumberOfGlobal(var_ScreenBuffer);
    RValueHolder low;
    GetSelf(self, var_SurfaceLow, low);
    if (!SurfaceExists(self, other, low)) {
        // The width includes the buffer twice: a Width of 400 with a buffer of 16 makes a surface
        // 432 wide. Draw GUI later shifts it left by one buffer.
        MakeSurface(self, other, var_SurfaceLow, width + buffer * 2, height);
        RValueHolder made;
        GetSelf(self, var_SurfaceLow, made);
        // View 0 must be pointed at the surface whenever it is remade, since the old handle no
        // longer names a live one.
        SetBuiltinElement(self, var_view_surface_id, 0, made);
    }
    scope.Line(8);
    RValueHolder high;
    GetSelf(self, var_SurfaceHigh, high);
    if (!SurfaceExists(self, other, high)) MakeSurface(self, other, var_SurfaceHigh, width, height);
    scope.Line(12);
    for (int32_t slot = 0; slot < 2; ++slot)
        Distort(self, other, slot, height);
    scope.Line(40);
    const RValue shader = MakeRealValue(kPaletteShader);
    CallBuiltinNamed(self, other, "shader_set", {&shader});
}

void qxl_Object____who_goes_allthe_way_up_there_at_night_Draw_0(CInstance* self, CInstance* other) {
    ScriptEntryScope scope(self, "qxl_Object____who_goes_allthe_way_up_there_at_night_Draw_0", 1);
    // Instances drawn before this one go through the palette shader and later ones do not, so the
    // controller's depth marks the border between them.
    CallBuiltinNamed(self, other, "shader_reset", {});
}

void qxl_Object____who_goes_allthe_way_up_there_at_night_Draw_64(CInstance* self, CInstance* other) {
    ScriptEntryScope scope(self, "qxl_Object____who_goes_allthe_way_up_there_at_night_Draw_64", 1);
    const RValue off = Bool(false);
    const RValue on = Bool(true);
    RValueHolder ignored;
    CallBuiltin(self, other, ignored, fn_gpu_set_blendenable, {&off});
    RValueHolder application;
    GetBuiltin(self, var_application_surface, application);
    // The layers are composed on the application surface first, and only the finished picture goes
    // to the screen.
    CallBuiltinNamed(self, other, "surface_set_target", {&application});
    scope.Line(4);
    RValueHolder low;
    GetSelf(self, var_SurfaceLow, low);
    if (SurfaceExists(self, other, low)) {
        const RValue fade = MakeRealValue(kFadeShader);
        CallBuiltinNamed(self, other, "shader_set", {&fade});
        const double value = NumberOfObject(kPaletteObject, var_FadeValue);
        RValueHolder blend, mode, handle;
        GetOfObject(kPaletteObject, var_FadeBlend, blend);
        GetOfObject(kPaletteObject, var_FadeMode, mode);
        // The third-blend fade works on a third of the range.
        const RValue step = MakeRealValue(Compare(Real(blend), kThirdBlend) == 0
                                              ? static_cast<double>(DoubleToInt64Value(value) / 3)
                                              : value);
        // Uniforms go to the shader that is current, so they must come after shader_set and before
        // the draw. The value is a float uniform; blend and mode are integer ones.
        GetGlobal(var_PalFadeValue, handle);
        CallBuiltinNamed(self, other, "shader_set_uniform_f", {&handle, &step});
        GetGlobal(var_PalFadeColour, handle);
        CallBuiltinNamed(self, other, "shader_set_uniform_i", {&handle, &blend});
        GetGlobal(var_PalFadeMode, handle);
        CallBuiltinNamed(self, other, "shader_set_uniform_i", {&handle, &mode});
        // Hides the left buffer: with a buffer of 16, column 16 of the low surface lands on screen
        // column 0.
        const RValue x = MakeRealValue(-NumberOfGlobal(var_ScreenBuffer));
        const RValue y = MakeRealValue(0);
        CallBuiltin(self, other, ignored, fn_draw_surface, {&low, &x, &y});
        CallBuiltinNamed(self, other, "shader_reset", {});
    }
    scope.Line(14);
    RValueHolder high;
    GetSelf(self, var_SurfaceHigh, high);
    const RValue origin = MakeRealValue(0);
    if (SurfaceExists(self, other, high))
        CallBuiltin(self, other, ignored, fn_draw_surface, {&high, &origin, &origin});
    // The application surface must stop being the target before it is drawn itself; a surface
    // cannot be read while it is being drawn to.
    CallBuiltinNamed(self, other, "surface_reset_target", {});
    scope.Line(17);
    CallBuiltin(self, other, ignored, fn_application_surface_draw_enable, {&on});
    CallBuiltin(self, other, ignored, fn_draw_surface, {&application, &origin, &origin});
    // Left off on leaving, so that the runner does not draw the application surface by itself.
    CallBuiltin(self, other, ignored, fn_application_surface_draw_enable, {&off});
    // Blending is global state; without this, whatever is drawn afterwards would lose its
    // transparency.
    CallBuiltin(self, other, ignored, fn_gpu_set_blendenable, {&on});
}

void qxl_Object____who_goes_allthe_way_up_there_at_night_Draw_75(CInstance* self, CInstance* other) {
    ScriptEntryScope scope(self, "qxl_Object____who_goes_allthe_way_up_there_at_night_Draw_75", 1);
    // Draw GUI End comes after Draw GUI, so a requested reset frees the surfaces only once the
    // frame has been composed from them.
    if (TrueOfSelf(self, var_SurfaceReset)) FreeSurfaces(self, other);
}

void qxl_Object____who_goes_allthe_way_up_there_at_night_Other_5(CInstance* self, CInstance* other) {
    ScriptEntryScope scope(self, "qxl_Object____who_goes_allthe_way_up_there_at_night_Other_5", 1);
    {
        RValueHolder map, ignored;
        GetSelf(self, var_AnimationTime, map);
        CallBuiltin(self, other, ignored, fn_ds_map_destroy, {&map});
        // The destroyed handle is overwritten so that the variable no longer names a map that is
        // gone.
        SetSelf(self, var_AnimationTime, MakeRealValue(-1));
        CallBuiltin(self, other, ignored, fn_draw_texture_flush, {});
    }
    // The flag has to be set before the direct call below, which would otherwise return without
    // freeing anything.
    SetSelf(self, var_SurfaceReset, Bool(true));
    // The instance's own Draw GUI End, at once: the surfaces go now.
    qxl_Object____who_goes_allthe_way_up_there_at_night_Draw_75(self, other);
}

} // namespace game
