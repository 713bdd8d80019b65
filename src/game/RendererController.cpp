// The renderer controller (object 3): its Create sets the state the other
// controllers and the framework read: the animation clock switched off
// with its shared counter (key -1 of the AnimationTime map) at 0, no low or
// high surface yet (-4), and both distortion slots inactive.
#include "Files/Code/Code_Main.h"
#include "game/GameCode.h"
#include "game/GameTables.h"
#include "game/StringConstant.h"

namespace game {

namespace {

constexpr double kNone = -4;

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
    RValueHolder first;
    CallBuiltin(self, other, first, fn_NewQXLArray, {&a, &b});
    RValueHolder second;
    CallBuiltin(self, other, second, fn_NewQXLArray, {&a, &b});
    SetPair(self, other, name, first, second);
}

} // namespace

void qxl_Object____who_goes_allthe_way_up_there_at_night_Create_0(CInstance* self, CInstance* other) {
    ScriptEntryScope scope(self, "qxl_Object____who_goes_allthe_way_up_there_at_night_Create_0", 2);
    SetSelf(self, var_UpdateAnimations, Bool(false));
    {
        RValueHolder map;
        CallBuiltin(self, other, map, fn_ds_map_create, {});
        SetSelf(self, var_AnimationTime, map);
        const RValue shared = MakeRealValue(-1);
        const RValue zero = MakeRealValue(0);
        RValueHolder ignored;
        CallBuiltin(self, other, ignored, fn_ds_map_set, {&map, &shared, &zero});
    }
    scope.Line(4);
    SetSelf(self, var_SurfaceLow, MakeRealValue(kNone));
    SetSelf(self, var_SurfaceHigh, MakeRealValue(kNone));
    SetSelf(self, var_SurfaceReset, Bool(false));
    scope.Line(7);
    const RValue none = MakeRealValue(kNone);
    const RValue zero = MakeRealValue(0);
    const RValue no = Bool(false);
    SetPair(self, other, var_DistortionEffect, none, none);
    SetPair(self, other, var_DistortionMode, kNoMode.Value(), kNoMode.Value());
    SetPair(self, other, var_DistortionSpeed, zero, zero);
    SetPairOfPairs(self, other, var_DistortionShift, zero, zero);
    SetPair(self, other, var_DistortionRangeFG, none, none);
    SetPair(self, other, var_DistortionRangeBG, none, none);
    SetPairOfPairs(self, other, var_DistortionLoaded, no, no);
}

} // namespace game
