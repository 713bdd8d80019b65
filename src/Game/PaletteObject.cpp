// The palette controller (object 34): the two palettes of the room and the
// screen fade. Its Draw runs first of the frame's draws, while the renderer
// keeps the palette-swap shader on: it hands the shader the boundary row
// (the water surface on screen, else the bottom of the game area) and the
// palettes that serve the rows above and below it, then moves the fade one
// step. FadeFlag describes the fade as the Draw found it.
#include "Core/Main.h"
#include "Core/ValueArray.h"
#include "Game/GameCode.h"
#include "Game/GameTables.h"
#include "Game/PaletteState.h"

#include <algorithm>

namespace game {

namespace {

constexpr int kColourEntries = 276;
constexpr int kSlots = 2;
// The upper end of FadeValue, which runs from 0 to this number. Draw compares against both ends to
// choose FadeFlag and to stop the fade.
constexpr double kFadeVisible = 756;
constexpr double kDepth = 10000;
constexpr int32_t kStageObject = 32;
constexpr int32_t kCameraObject = 7;
constexpr double kSingleSlotRoom = 3;
constexpr double kNoPaletteSprite = 3;

// The names needed to send one palette. The first four are globals holding shader handles; the
// last is the controller's own array of colour sets.
struct PaletteUniforms {
    NameRef* texture;
    NameRef* texelSize;
    NameRef* uvs;
    NameRef* index;
    NameRef* colours;
};

// Indexed by slot, so the order must agree with IndexTable in the palette scripts: slot 0 with
// IndexType1, slot 1 with IndexType2.
const PaletteUniforms kPalettes[kSlots] = {
    {&var_PalTex1, &var_PalTexelSize1, &var_PalUVs1, &var_PalIndex1, &var_IndexType1},
    {&var_PalTex2, &var_PalTexelSize2, &var_PalUVs2, &var_PalIndex2, &var_IndexType2},
};

double GlobalReal(const NameRef& name) {
    RValueHolder value;
    GetGlobal(name, value);
    return Real(value);
}

// Takes one to three values. The handle sits in args[0] and the values follow it, so a count of 2
// means one value; the switch is needed because each builtin call spells out its argument list.
void SetUniform(CInstance* self, CInstance* other, const NameRef& handle,
                std::initializer_list<const RValue*> values) {
    RValueHolder uniform;
    GetGlobal(handle, uniform);
    const RValue* args[5] = {&uniform};
    int count = 1;
    for (const RValue* value : values)
        args[count++] = value;
    RValueHolder ignored;
    switch (count) {
    case 2:
        CallBuiltinNamed(self, other, ignored, "shader_set_uniform_f", {args[0], args[1]});
        break;
    case 3:
        CallBuiltinNamed(self, other, ignored, "shader_set_uniform_f", {args[0], args[1], args[2]});
        break;
    default:
        CallBuiltinNamed(self, other, ignored, "shader_set_uniform_f", {args[0], args[1], args[2], args[3]});
        break;
    }
}

// One palette's uniforms from its record and colour sets.
void SendPalette(CInstance* self, CInstance* other, const PaletteUniforms& slot, RValue& record) {
    // Unpacks the record in the order palette_load built it: item 0 is the texture, 1 and 2 the
    // texel sizes, 3 to 5 the texture coordinates.
    RValueHolder item[6];
    for (int i = 0; i < 6; ++i)
        Element(item[i], record, self, i);
    RValueHolder sampler, ignored;
    GetGlobal(*slot.texture, sampler);
    CallBuiltin(self, other, ignored, fn_texture_set_stage, {&sampler, &item[0]});
    SetUniform(self, other, *slot.texelSize, {&item[1], &item[2]});
    SetUniform(self, other, *slot.uvs, {&item[3], &item[4], &item[5]});
    RValueHolder handle, colours;
    GetGlobal(*slot.index, handle);
    // The colour sets are read from self, so this must run with the palette controller as self.
    GetSelf(self, *slot.colours, colours);
    CallBuiltin(self, other, ignored, fn_shader_set_uniform_f_array, {&handle, &colours});
}

} // namespace

void qxl_Object_why_did_they_just_have_to_Create_0(CInstance* self, CInstance* other) {
    ScriptEntryScope scope(self, "qxl_Object_why_did_they_just_have_to_Create_0", 1);
    // The four tables must exist before the rest of the event: the loop below fills three of them
    // and palette_load reads ColourSet to add its record.
    for (NameRef* table : {&var_ColourSet, &var_Duration, &var_SwapTime, &var_Sequence}) {
        RValueHolder empty;
        CallBuiltin(self, other, empty, fn_NewQXLArray, {});
        SetSelf(self, *table, empty);
    }
    scope.Line(6);
    SetSelf(self, var_FadeValue, MakeRealValue(kFadeVisible));
    // A true FadeMode moves FadeValue up and a false one down. With the value already at its top
    // and speed 0, the room starts fully visible and stays so.
    SetSelf(self, var_FadeMode, MakeRealValue(1));
    SetSelf(self, var_FadeBlend, MakeRealValue(0));
    SetSelf(self, var_FadeSpeed, MakeRealValue(0));
    SetSelf(self, var_FadeFlag, Bool(false));
    // Instances of greater depth are drawn earlier, so this large value puts the controller's Draw
    // ahead of those with a smaller depth.
    SetBuiltin(self, var_depth, MakeRealValue(kDepth));
    scope.Line(13);
    const RValue one = MakeRealValue(1);
    const RValue none = MakeRealValue(kNoCycle);
    RValueHolder first, second, duration, swapTime, sequence;
    CallBuiltin(self, other, first, fn_NewQXLArray, {});
    CallBuiltin(self, other, second, fn_NewQXLArray, {});
    GetSelf(self, var_Duration, duration);
    GetSelf(self, var_SwapTime, swapTime);
    GetSelf(self, var_Sequence, sequence);
    // Gives each entry of both slots colour set 1 and no cycle. The tables are changed in local
    // holders and stored on the controller once, after the loop.
    for (int e = 0; e < kColourEntries; ++e) {
        SetArrayElement(&first, &one, AsObject(self), e);
        SetArrayElement(&second, &one, AsObject(self), e);
        for (int s = 0; s < kSlots; ++s)
            for (RValue* table : {static_cast<RValue*>(&duration), static_cast<RValue*>(&sequence),
                                  static_cast<RValue*>(&swapTime)})
                SetElement2(self, *table, s, e, none);
    }
    SetSelf(self, var_IndexType1, first);
    SetSelf(self, var_IndexType2, second);
    SetSelf(self, var_Duration, duration);
    SetSelf(self, var_SwapTime, swapTime);
    SetSelf(self, var_Sequence, sequence);
    scope.Line(22);
    RValueHolder room;
    GetBuiltin(self, var_room, room);
    // Room 3 uses a single palette: slot 0 takes sprite 46, and slot 1 takes the no-palette
    // sprite, which leaves false in ColourSet[1]. Other rooms load 44 and 45.
    const bool single = Compare(Real(room), kSingleSlotRoom) == 0;
    const RValue sprites[kSlots] = {MakeRealValue(single ? 46 : 44),
                                    MakeRealValue(single ? kNoPaletteSprite : 45)};
    for (int s = 0; s < kSlots; ++s) {
        const RValue slot = MakeRealValue(s);
        RValue* args[2] = {const_cast<RValue*>(&slot), const_cast<RValue*>(&sprites[s])};
        RValueHolder ignored;
        // palette_load checks the object_index of self, so it is called with the controller itself
        // as self.
        qxl_Script_palette_load(self, other, ignored, 2, args);
    }
}

void qxl_Object_why_did_they_just_have_to_Draw_0(CInstance* self, CInstance* other) {
    ScriptEntryScope scope(self, "qxl_Object_why_did_they_just_have_to_Draw_0", 1);
    const double height = GlobalReal(var_Height);
    // Without a stage object or without water the boundary is the full height, which leaves the
    // whole screen to slot 0.
    double bound = height;
    RValueHolder exists;
    const RValue stage = MakeRealValue(kStageObject);
    CallBuiltin(self, other, exists, fn_instance_exists, {&stage});
    if (IsTrue(exists)) {
        RValueHolder water;
        GetOfObject(kStageObject, var_WaterEnabled, water);
        if (IsTrue(water)) {
            RValueHolder viewY, level;
            GetOfObject(kCameraObject, var_ViewY, viewY);
            GetOfObject(kStageObject, var_WaterLevel, level);
            // Inside the view this equals WaterLevel - ViewY, and the clamp keeps it on screen.
            // With height 200 and ViewY 500, a level of 600 gives 100, a level of 450 gives 0 and
            // a level of 800 gives 200.
            bound = height - std::clamp(Real(viewY) - Real(level) + height, 0.0, height);
        }
    }
    scope.Line(6);
    const RValue boundValue = MakeRealValue(bound);
    SetUniform(self, other, var_PalBoundary, {&boundValue});
    RValueHolder sets;
    GetSelf(self, var_ColourSet, sets);
    for (int s = 0; s < kSlots; ++s) {
        // A palette with no rows to serve is skipped: slot 0 when the boundary is at the top, slot
        // 1 when it is at the bottom. With the boundary in between, both are sent.
        if (s == 0 ? !(Compare(bound, 0) > 0) : !(Compare(bound, height) < 0)) continue;
        RValueHolder record;
        Element(record, sets, self, s);
        if (!IsFalse(record)) SendPalette(self, other, kPalettes[s], record);
    }
    scope.Line(30);
    RValueHolder valueHolder, modeHolder, speedHolder;
    GetSelf(self, var_FadeValue, valueHolder);
    GetSelf(self, var_FadeMode, modeHolder);
    GetSelf(self, var_FadeSpeed, speedHolder);
    // The value is read once before the step below, so the flag lags the new FadeValue by one
    // Draw: 2 at 0, 1 when below the top, false at the top.
    const double value = Real(valueHolder);
    if (Compare(value, 0) != 0)
        SetSelf(self, var_FadeFlag, Compare(value, kFadeVisible) < 0 ? MakeRealValue(1) : Bool(false));
    else
        SetSelf(self, var_FadeFlag, MakeRealValue(2));
    const double speed = Real(speedHolder);
    // Both directions stop exactly at their end: 740 with speed 21 rises to 756 and not 761, and
    // 10 with speed 21 falls to 0 and not -11.
    if (IsTrue(modeHolder)) {
        if (Compare(value, kFadeVisible) < 0)
            SetSelf(self, var_FadeValue, MakeRealValue(std::min(value + speed, kFadeVisible)));
    } else if (Compare(value, 0) > 0) {
        SetSelf(self, var_FadeValue, MakeRealValue(std::max(value - speed, 0.0)));
    }
}

} // namespace game
