// The HUD controller (object 25). Its Create freezes the input and fades
// the picture out at once; its first Draw GUI Begin starts the stage (fade
// in, input back, the stage's clock and object updates and the renderer's
// animations on). Once the game-over banner is asked for, the same event
// slides its two pieces in from the sides to the middle of the renderer's
// high surface and keeps them there.
#include "Core/Main.h"
#include "Core/Method.h"
#include "Core/ValueArray.h"
#include "Game/GameCode.h"
#include "Game/GameTables.h"

#include <algorithm>

namespace game {

namespace {

// Runs the stage's opening and its game-over banner from a small set of instance variables.
// Element 1 of CardValue is the opening's state: Create sets it to 0, and the draw event calls
// StartStage while it is below 3, which then sets it to 3. GameOverValue holds the x positions of
// the two banner pieces, which DrawBanner moves on each draw while GameOverShow is true. Create
// also stores CheckEnd as a method, for other objects to call.
constexpr int32_t kInputObject = 4;
constexpr int32_t kRendererObject = 3;
constexpr int32_t kStageObject = 32;
constexpr double kPaletteShader = 1;
constexpr double kStarted = 3;
constexpr double kLeftPiece = 40;
constexpr double kRightPiece = 19;
constexpr double kPieceGap = 40;
constexpr double kBaseWidth = 320;
constexpr double kSlideStep = 16;

void Fade(CInstance* self, CInstance* other, double mode, double blend, double speed) {
    RValue values[3] = {MakeRealValue(mode), MakeRealValue(blend), MakeRealValue(speed)};
    RValue* args[3] = {&values[0], &values[1], &values[2]};
    RValueHolder ignored;
    qxl_Script_fade_perform(self, other, ignored, 3, args);
}

void SetSelfElement(CInstance* self, const NameRef& name, int32_t index, double value) {
    RValueHolder array;
    GetSelf(self, name, array);
    const RValue number = MakeRealValue(value);
    // Reads the array, changes one element and stores the array back, so the variable holds the
    // result even if setting the element produced a new array.
    SetArrayElement(&array, &number, AsObject(self), index);
    SetSelf(self, name, array);
}

double SelfElement(CInstance* self, const NameRef& name, int32_t index) {
    RValueHolder array, item;
    GetSelf(self, name, array);
    Element(item, array, self, index);
    return Real(item);
}

void StartStage(CInstance* self, CInstance* other) {
    Fade(self, other, 1, 0, 1);
    // Create set this to true, and the input controller turns that into 2 once it has cleared its
    // buttons. False ends either state, and buttons are read again from its next step.
    SetOfObject(kInputObject, var_IgnoreInput, Bool(false));
    RValueHolder exists;
    const RValue stage = MakeRealValue(kStageObject);
    CallBuiltin(self, other, exists, fn_instance_exists, {&stage});
    // A room may have no stage object, so its variables are written only after this check. The
    // renderer below is written without one and has to exist.
    if (IsTrue(exists)) {
        SetOfObject(kStageObject, var_TimeEnabled, Bool(true));
        SetOfObject(kStageObject, var_UpdateObjects, Bool(true));
    }
    SetOfObject(kRendererObject, var_UpdateAnimations, Bool(true));
    // Marks the opening as done. Without it the draw event would start the fade and release the
    // input again on every frame.
    SetSelfElement(self, var_CardValue, 1, kStarted);
}

void DrawBanner(CInstance* self, CInstance* other) {
    const double width = NumberOfGlobal(var_Width);
    const double buffer = NumberOfGlobal(var_ScreenBuffer);
    // The surface has a margin of ScreenBuffer at the left, so the visible middle is half the
    // width plus that margin.
    const double cx = width / 2 + buffer;
    const double cy = NumberOfGlobal(var_Height) / 2;
    // The step grows with the width, so the slide takes about as long on wide screens: 16 at a
    // width of 320, 32 at 640.
    const double step = kSlideStep * (width / kBaseWidth);
    // The clamp both stops the piece and keeps it in place. With width 320 and buffer 16 the left
    // piece starts at 16 and has 120 to go to 136; seven draws bring it to 128 and the eighth is
    // cut from 144 to 136. The right piece mirrors this from 336 to 216.
    const double left = std::min(SelfElement(self, var_GameOverValue, 0) + step, cx - kPieceGap);
    SetSelfElement(self, var_GameOverValue, 0, left);
    const double right = std::max(SelfElement(self, var_GameOverValue, 1) - step, cx + kPieceGap);
    SetSelfElement(self, var_GameOverValue, 1, right);
    const RValue frame = MakeRealValue(0);
    const RValue y = MakeRealValue(cy);
    const RValue leftSprite = MakeRealValue(kLeftPiece);
    const RValue rightSprite = MakeRealValue(kRightPiece);
    const RValue leftX = MakeRealValue(left);
    const RValue rightX = MakeRealValue(right);
    CallBuiltinNamed(self, other, "draw_sprite", {&leftSprite, &frame, &leftX, &y});
    CallBuiltinNamed(self, other, "draw_sprite", {&rightSprite, &frame, &rightX, &y});
}

} // namespace

RValue& qxl_Script_CheckEnd_qxl_Object_just_those_two_Create_0(CInstance* self, CInstance*, RValue& result,
                                                               int, RValue**) {
    ScriptEntryScope scope(self, "qxl_Script_CheckEnd@qxl_Object_just_those_two_Create_0", 2);
    const bool ended = Compare(NumberOfGlobal(var_People), 2) == 0 && !TrueOfGlobal(var_WrongPeople);
    // The answer is inverted: false means the end is reached, which needs People equal to 2 and
    // WrongPeople not set. Every other combination returns true.
    ReturnBool(result, !ended);
    return result;
}

void qxl_Object_just_those_two_Create_0(CInstance* self, CInstance* other) {
    ScriptEntryScope scope(self, "qxl_Object_just_those_two_Create_0", 1);
    // These are the six switches that the input controller's developer keys flip on this object,
    // so they need a value before the first key press.
    for (const NameRef* name : {&var_DebugPositions, &var_DebugFPS, &var_DebugVariables, &var_DebugSolids,
                                &var_DebugHitboxes, &var_DebugTriggers})
        SetSelf(self, *name, MakeRealValue(0));
    scope.Line(8);
    const double buffer = NumberOfGlobal(var_ScreenBuffer);
    // The pieces start at the left and right edges of the visible area, margin included.
    SetSelfElement(self, var_GameOverValue, 0, buffer);
    SetSelfElement(self, var_GameOverValue, 1, NumberOfGlobal(var_Width) + buffer);
    SetSelf(self, var_GameOverShow, Bool(false));
    SetSelfElement(self, var_CardValue, 1, 0);
    scope.Line(13);
    SetOfObject(kInputObject, var_IgnoreInput, Bool(true));
    Fade(self, other, 0, 0, 0);
    scope.Line(16);
    RValueHolder method;
    MakeMethodValue(&method, qxl_Script_CheckEnd_qxl_Object_just_those_two_Create_0, AsObject(self));
    SetSelf(self, var_CheckEnd, method);
}

void qxl_Object_just_those_two_Draw_74(CInstance* self, CInstance* other) {
    ScriptEntryScope scope(self, "qxl_Object_just_those_two_Draw_74", 1);
    const RValue shader = MakeRealValue(kPaletteShader);
    // The shader and the surface target set here stay in force until the two resets at the end. An
    // early return in between would leave later drawing on the wrong surface and with the wrong
    // shader.
    CallBuiltinNamed(self, other, "shader_set", {&shader});
    RValueHolder surface;
    GetOfObject(kRendererObject, var_SurfaceHigh, surface);
    CallBuiltinNamed(self, other, "surface_set_target", {&surface});
    scope.Line(4);
    RValueHolder card, state;
    GetSelf(self, var_CardValue, card);
    Element(state, card, self, 1);
    // Only a result of exactly -1, meaning less than 3, starts the stage.
    if (CompareValue(state, MakeRealValue(kStarted)) == -1) StartStage(self, other);
    scope.Line(14);
    // Comes after the start check, so a banner requested before the first draw is also drawn in
    // that draw.
    if (TrueOfSelf(self, var_GameOverShow)) DrawBanner(self, other);
    scope.Line(24);
    CallBuiltinNamed(self, other, "surface_reset_target", {});
    CallBuiltinNamed(self, other, "shader_reset", {});
}

} // namespace game
