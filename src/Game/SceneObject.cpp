// The scripted scene (object ____her_flowers_are_wilting). A long alarm
// starts it; from then on its Step counts beats of 64 steps: the first beat
// darkens the background and shows the hidden tile layer, the next three
// switch palette entries 10 to 12 to their second colour row, beat 36 starts
// the last prop's animation, from beat 41 a sound plays three times back to
// back, and once that prop shows frame 6 the HUD shows its game-over
// banner. Two other props run their animations through once from the
// scene's start.
#include "Core/Main.h"
#include "Game/GameCode.h"
#include "Game/GameTables.h"
#include "Game/StringConstant.h"

namespace game {

namespace {

constexpr int32_t kPropObject = 5;
constexpr int32_t kSecondPropObject = 11;
constexpr int32_t kLastPropObject = 17;
constexpr int32_t kHudObject = 25;
constexpr double kSceneDelay = 5280;
constexpr double kBeatSteps = 64;
constexpr double kBeforeFirstBeat = -1;
constexpr double kFirstRow = 9;
constexpr double kLastPaletteRow = 13;
constexpr double kPropFrameSteps = 58;
constexpr double kSecondPropFrameSteps = 64;
constexpr double kLastPropFrameSteps = 48;
constexpr double kLastPropRow = 45;
constexpr double kSoundRow = 50;
constexpr double kSoundPlays = 3;
constexpr double kClosingSound = 0;
constexpr double kGameOverFrame = 6;
constexpr double kBlack = 0;
const StringConstant kBackgroundLayer{"Backgrounds_1"};
const StringConstant kHiddenLayer{"TileHide"};

// On every instance of the object: its animation runs through its frames
// once at that frame duration and stays on its last frame.
void PlayThrough(CInstance* self, CInstance* other, int32_t object, double frameSteps) {
    CInstance* prop = self;
    CInstance* caller = other;
    With(prop, caller, MakeRealValue(object), [&] {
        RValueHolder sprite;
        GetBuiltin(prop, var_sprite_index, sprite);
        RValue values[2] = {MakeRealValue(frameSteps),
                            MakeRealValue(NumberOfBuiltin(prop, var_image_number) - 1)};
        RValue* args[3] = {&sprite, &values[0], &values[1]};
        RValueHolder ignored;
        qxl_Script_animation_play(prop, caller, ignored, 3, args);
    });
}

bool Playing(CInstance* self, CInstance* other, const RValue& sound) {
    RValueHolder playing;
    CallBuiltin(self, other, playing, fn_audio_is_playing, {&sound});
    return IsTrue(playing);
}

void Beat(CInstance* self, CInstance* other, const InstanceVars& scene) {
    using namespace compare;
    const double row = scene[var_rowIndex];
    RValueHolder ignored;
    if (Eq(row, kBeforeFirstBeat)) {
        RValueHolder layer, element;
        CallBuiltin(self, other, layer, fn_layer_get_id, {&kBackgroundLayer.Value()});
        CallBuiltin(self, other, element, fn_layer_background_get_id, {&layer});
        const RValue black = MakeRealValue(kBlack);
        CallBuiltin(self, other, ignored, fn_layer_background_blend, {&element, &black});
        const RValue visible = Bool(true);
        CallBuiltin(self, other, ignored, fn_layer_set_visible, {&kHiddenLayer.Value(), &visible});
        scene.Set(var_rowIndex, kFirstRow);
    } else if (Lt(row, kLastPaletteRow)) {
        RValue values[3] = {MakeRealValue(0), MakeRealValue(row), MakeRealValue(2)};
        RValue* args[3] = {&values[0], &values[1], &values[2]};
        qxl_Script_palette_set_colour(self, other, ignored, 3, args);
    }
    scene.Add(var_rowIndex, 1);
    scene.Set(var_stateTimer, 0);
}

} // namespace

void qxl_Object_____her_flowers_are_wilting_Create_0(CInstance* self, CInstance* other) {
    ScriptEntryScope scope(self, "qxl_Object_____her_flowers_are_wilting_Create_0", 1);
    const InstanceVars scene(self, other);
    scene.Set(var_stateTimer, 0);
    scene.Set(var_rowIndex, kBeforeFirstBeat);
    scene.Flag(var_doEvent, false);
    scene.Set(var_sound, -4);
    scene.Set(var_soundWait, 0);
    SetBuiltinElement(self, var_alarm, 0, MakeRealValue(kSceneDelay));
}

void qxl_Object_____her_flowers_are_wilting_Alarm_0(CInstance* self, CInstance* other) {
    ScriptEntryScope scope(self, "qxl_Object_____her_flowers_are_wilting_Alarm_0", 1);
    InstanceVars(self, other).Flag(var_doEvent, true);
}

void qxl_Object_____her_flowers_are_wilting_Step_0(CInstance* self, CInstance* other) {
    ScriptEntryScope scope(self, "qxl_Object_____her_flowers_are_wilting_Step_0", 1);
    using namespace compare;
    const InstanceVars scene(self, other);
    if (!scene.Is(var_doEvent)) return;
    scope.Line(3);
    PlayThrough(self, other, kPropObject, kPropFrameSteps);
    PlayThrough(self, other, kSecondPropObject, kSecondPropFrameSteps);
    scope.Line(10);
    RValueHolder sound;
    GetSelf(self, var_sound, sound);
    if (!Playing(self, other, sound)) {
        scene.Add(var_stateTimer, 1);
        if (Eq(scene[var_stateTimer], kBeatSteps)) Beat(self, other, scene);
    }
    scope.Line(30);
    if (Eq(scene[var_rowIndex], kLastPropRow)) PlayThrough(self, other, kLastPropObject, kLastPropFrameSteps);
    scope.Line(35);
    if (Ge(scene[var_rowIndex], kSoundRow) && !Eq(scene[var_soundWait], kSoundPlays)) {
        const RValue closing = MakeRealValue(kClosingSound);
        if (!Playing(self, other, closing)) {
            RValue values[2] = {MakeRealValue(kClosingSound), Bool(false)};
            RValue* args[2] = {&values[0], &values[1]};
            RValueHolder ignored;
            qxl_Script_audio_sfx_play(self, other, ignored, 2, args);
            scene.Add(var_soundWait, 1);
        }
    }
    scope.Line(43);
    if (Eq(NumberOfObject(kLastPropObject, var_image_index), kGameOverFrame))
        SetOfObject(kHudObject, var_GameOverShow, Bool(true));
}

} // namespace game
