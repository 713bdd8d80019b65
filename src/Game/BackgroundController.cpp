// The background controller (object 9): on a layer of its own at depth
// 9999, inside view 0's drawing into the renderer's low surface, it clears
// the picture to its colour and draws each registered layer once at the
// view's left edge, handing the palette shader the layer's scroll, wrap and
// incline values first. A layer table that does not match its records ends
// the game with a message rather than drawing half a background.
#include "Core/Conversion.h"
#include "Core/Error.h"
#include "Core/Exception.h"
#include "Core/Main.h"
#include "Core/ValueArray.h"
#include "Game/GameCode.h"
#include "Game/GameTables.h"
#include "Game/StringConstant.h"

#include <cmath>
#include <string>

namespace game {

namespace {

// Paints the backdrop from two parallel arrays on the controller, BGSprites and BGValues, in which
// the same index means the same layer. Create leaves both empty, the background_functions scripts
// fill them, and Draw walks them in index order, so a higher index is painted over a lower one.
// For each layer the draw code reads the record, sends its numbers to the shader as uniforms and
// then issues one sprite draw call. Drawing also advances the scroll offset kept inside the
// record, so a layer's motion is tied to how often Draw runs.
constexpr double kGrey = 8421504;
constexpr double kLayerDepth = 9999;
constexpr double kWhite = 16777215;
constexpr int32_t kRendererObject = 3;
constexpr int32_t kCameraObject = 7;

// A StringConstant, because the builtin calls take pointers to values and this hands out one that
// can be passed directly.
const StringConstant kLayerName{"bgLayer"};
constexpr const char* kErrorText =
    "BACKGROUND PROCESS ERROR! \nAn error has occured. Make sure the amount of layers that have been set up "
    "matches the amount of added layers\n\n";

// The named elements of a layer record.
enum LayerField {
    // These indices must match the order in which qxl_Script_background_layer_setup fills its 14
    // items. Element 10, the sprite height, is stored there but not read here.
    kStripY = 0,
    kStripTop = 1,
    // Negative means the whole sprite is drawn; its absolute value is still the height in pixels.
    kStripHeight = 2,
    kFactorX = 3,
    kFactorY = 4,
    kScrollSpeed = 5,
    kInclineHeight = 6,
    kInclineStep = 7,
    kExtended = 8,
    // Zero keeps the layer on frame 0.
    kFrameTime = 9,
    kSpriteWidth = 11,
    kTextureWidth = 12,
    kScrollOffset = 13,
};

// Sends one or two numbers to the shader uniform whose handle is kept in a global. The local
// arrays have room for exactly two numbers besides the handle, so a longer list would write past
// their ends.
void Uniform(CInstance* self, CInstance* other, const NameRef& handle, std::initializer_list<double> values,
             bool integer = false) {
    RValueHolder uniform;
    GetGlobal(handle, uniform);
    RValue numbers[2];
    const RValue* args[3] = {&uniform};
    int count = 1;
    for (const double value : values) {
        // The value is stored in numbers first because args holds only pointers, which must stay
        // valid until the builtin is called.
        numbers[count - 1] = MakeRealValue(value);
        args[count] = &numbers[count - 1];
        ++count;
    }
    const char* name = integer ? "shader_set_uniform_i" : "shader_set_uniform_f";
    if (count == 2)
        CallBuiltinNamed(self, other, name, {args[0], args[1]});
    else
        CallBuiltinNamed(self, other, name, {args[0], args[1], args[2]});
}

double Field(CInstance* self, RValue& record, int field) {
    RValueHolder value;
    Element(value, record, self, field);
    return Real(value);
}

// Draws layer i: advance the scroll, work out position and frame, set the uniforms, draw, then
// reset the incline uniforms. The uniforms must be set before the draw call, since the shader uses
// the values in force when the sprite is drawn.
void DrawLayer(CInstance* self, CInstance* other, int32_t i, double buffer, double viewX, double viewY) {
    RValueHolder sprites, sprite, values, record;
    GetSelf(self, var_BGSprites, sprites);
    Element(sprite, sprites, self, i);
    GetSelf(self, var_BGValues, values);
    Element(record, values, self, i);
    // The record is changed in place: the scroll offset accumulates.
    if (TrueOfObject(kRendererObject, var_UpdateAnimations)) {
        // The speed is subtracted here and the offset is subtracted again for PrlOffset, so a
        // positive speed raises the shader's offset. With speed 2, three updates take the element
        // from 0 to -6, which adds 6 to viewX * factor.
        const RValue offset =
            MakeRealValue(Field(self, record, kScrollOffset) - Field(self, record, kScrollSpeed));
        SetArrayElement(&record, &offset, AsObject(self), kScrollOffset);
    }
    const double x = viewX - buffer;
    // A vertical factor of 0 makes the layer move with the view, and 1 fixes it in the room. With
    // viewY 100 and factor 0.25 the layer starts at floor(75) plus the strip's own y, that is 25
    // pixels higher on screen than at viewY 0.
    const double y = std::floor(viewY * (1 - Field(self, record, kFactorY))) + Field(self, record, kStripY);
    const double yscale = 1;
    double frame = 0;
    const double frameTime = Field(self, record, kFrameTime);
    if (IsTrue(MakeRealValue(frameTime))) {
        RValueHolder clocks, clock, images;
        GetOfObject(kRendererObject, var_AnimationTime, clocks);
        const RValue key = MakeRealValue(-1);
        CallBuiltin(self, other, clock, fn_ds_map_find_value, {&clocks, &key});
        CallBuiltin(self, other, images, fn_sprite_get_number, {&sprite});
        // Whole-number division turns the shared clock into a frame count, which then wraps at the
        // number of images. With clock 25, frame time 8 and 4 images, 25 / 8 gives 3, so frame 3;
        // at clock 32 the count is 4 and wraps to frame 0.
        const int64_t t = DoubleToInt64Value(Real(clock));
        const int64_t f = DoubleToInt64Value(frameTime);
        // Integer division by zero is undefined in C++, so a zero divisor is raised as a runtime
        // error first.
        if (f == 0 || Real(images) == 0) RaiseRuntimeErrorText("Divide by zero");
        frame = Mod(static_cast<double>(t / f), Real(images));
    }
    const double inclineHeight = Field(self, record, kInclineHeight);
    const double inclineStep = Field(self, record, kInclineStep);
    const double stripHeight = Field(self, record, kStripHeight);
    const bool inclined = Compare(inclineHeight, 0) != 0;
    if (inclined) {
        // The sign of the step selects the incline mode: a negative step sends the strip height
        // instead of a step. The absolute value is needed because the height is stored negative
        // for a layer drawn whole.
        if (Compare(inclineStep, 0) < 0)
            Uniform(self, other, var_PrlHeight, {std::fabs(stripHeight)});
        else
            Uniform(self, other, var_PrlIncStep, {inclineStep / Field(self, record, kFactorX)});
        Uniform(self, other, var_PrlIncHeight, {inclineHeight});
        Uniform(self, other, var_PrlScaleY, {yscale});
    }
    Uniform(self, other, var_PrlOffset,
            {viewX * Field(self, record, kFactorX) - Field(self, record, kScrollOffset), buffer});
    Uniform(self, other, var_PrlPos, {x, y});
    Uniform(self, other, var_PrlWidth, {Field(self, record, kSpriteWidth)});
    Uniform(self, other, var_PrlMapSize, {Field(self, record, kTextureWidth)});
    RValueHolder extended;
    Element(extended, record, self, kExtended);
    const RValue args[] = {MakeRealValue(frame),  MakeRealValue(x), MakeRealValue(y),     MakeRealValue(1),
                           MakeRealValue(yscale), MakeRealValue(0), MakeRealValue(kWhite)};
    // The builtins take pointers, so the values live in args and these names only label its
    // entries. The entry for 1 serves as both horizontal scale and alpha.
    const RValue& frameValue = args[0];
    const RValue& xValue = args[1];
    const RValue& yValue = args[2];
    const RValue& one = args[3];
    const RValue& scale = args[4];
    const RValue& zero = args[5];
    const RValue& white = args[6];
    // A negative height selects the whole sprite; otherwise only the rows from the strip's top are
    // drawn, across the full sprite width. In both cases the extended flag picks the _ext builtin,
    // here with scale 1, white and full alpha.
    if (Compare(stripHeight, 0) < 0) {
        if (IsTrue(extended))
            CallBuiltinNamed(self, other, "draw_sprite_ext",
                             {&sprite, &frameValue, &xValue, &yValue, &one, &scale, &zero, &white, &one});
        else
            CallBuiltinNamed(self, other, "draw_sprite", {&sprite, &frameValue, &xValue, &yValue});
    } else {
        RValueHolder width;
        CallBuiltin(self, other, width, fn_sprite_get_width, {&sprite});
        const RValue top = MakeRealValue(Field(self, record, kStripTop));
        const RValue height = MakeRealValue(stripHeight);
        if (IsTrue(extended)) {
            RValueHolder ignored;
            CallBuiltin(self, other, ignored, fn_draw_sprite_part_ext,
                        {&sprite, &frameValue, &zero, &top, &width, &height, &xValue, &yValue, &one, &scale,
                         &white, &one});
        } else {
            CallBuiltinNamed(self, other, "draw_sprite_part",
                             {&sprite, &frameValue, &zero, &top, &width, &height, &xValue, &yValue});
        }
    }
    if (inclined) {
        // Uniforms keep their values between draws, and a layer without an incline does not set
        // these two. Without the reset it would be drawn with the incline of the layer before it.
        if (Compare(inclineStep, 0) < 0) Uniform(self, other, var_PrlHeight, {0});
        Uniform(self, other, var_PrlIncHeight, {0});
    }
}

} // namespace

void qxl_Object__123345677789_____Create_0(CInstance* self, CInstance* other) {
    ScriptEntryScope scope(self, "qxl_Object__123345677789_____Create_0", 1);
    for (const NameRef* name : {&var_BGSprites, &var_BGValues}) {
        // A new array for each name, so that the sprites and the records never share storage.
        RValueHolder empty;
        CallBuiltin(self, other, empty, fn_NewQXLArray, {});
        SetSelf(self, *name, empty);
    }
    SetSelf(self, var_BGColour, MakeRealValue(kGrey));
    scope.Line(5);
    const RValue depth = MakeRealValue(kLayerDepth);
    RValueHolder layer, layerDepth;
    CallBuiltin(self, other, layer, fn_layer_create, {&depth, &kLayerName.Value()});
    CallBuiltin(self, other, layerDepth, fn_layer_get_depth, {&layer});
    SetBuiltin(self, var_depth, layerDepth);
    SetBuiltin(self, var_layer, layer);
}

// Clears first, even when there are no layers, so the background colour shows on its own. The view
// position is read once before the loop, which keeps every layer of a frame aligned to the same
// view.
void qxl_Object__123345677789_____Draw_0(CInstance* self, CInstance* other) {
    ScriptEntryScope scope(self, "qxl_Object__123345677789_____Draw_0", 1);
    {
        RValueHolder colour, ignored;
        GetSelf(self, var_BGColour, colour);
        CallBuiltin(self, other, ignored, fn_draw_clear, {&colour});
    }
    RValueHolder sprites;
    GetSelf(self, var_BGSprites, sprites);
    // The sprite array sets the number of layers, and DrawLayer reads BGValues at the same index,
    // so each sprite needs its record before the next draw.
    const int32_t layers = ArrayLength(sprites);
    if (layers == 0) return;
    scope.Line(6);
    const double buffer = NumberOfGlobal(var_ScreenBuffer);
    try {
        Uniform(self, other, var_PrlActive, {1}, true);
        const double viewX = NumberOfObject(kCameraObject, var_ViewX);
        const double viewY = NumberOfObject(kCameraObject, var_ViewY);
        for (int32_t i = 0; i < layers; ++i)
            DrawLayer(self, other, i, buffer, viewX, viewY);
        // Switched off after the last layer so that later drawing with this shader does not use
        // the layer path.
        Uniform(self, other, var_PrlActive, {0}, true);
    } catch (VVQXLException& error) {
        // The text is copied into a string before the exception's value is released, so the
        // message does not depend on that value.
        const std::string text = std::string(kErrorText) + error.what();
        error.value.ReleaseIfCounted();
        RValueHolder message, ignored;
        CreateStringValue(&message, text.c_str());
        CallBuiltin(self, other, ignored, fn_show_message, {&message});
        CallBuiltinNamed(self, other, ignored, "game_end", {});
    }
}

} // namespace game
