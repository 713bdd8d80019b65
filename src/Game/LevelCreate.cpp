// The script file level_create: the per-stage settings that the stage
// controller takes in its Create event (water, music, animated graphics and
// the lower boundary), by room.
#include "Core/Main.h"
#include "Game/GameCode.h"
#include "Game/GameTables.h"

namespace game {

RValue& qxl_Script_level_create(CInstance* self, CInstance* other, RValue& result, int, RValue**) {
    ScriptEntryScope scope(self, "qxl_Script_level_create", 2);
    SetUndefined(result);
    // Asset references: the kind in the type word (2 sounds, 1 sprites).
    constexpr uint32_t kSoundReference = kRefTypeObject + 2;
    constexpr double kWaterStageRoom = 1;
    constexpr int32_t kWaterStageMusic = 9;
    constexpr int32_t kAnimatedSprite = 3;
    RValueHolder room;
    GetBuiltin(self, var_room, room);
    const bool waterStage = Compare(Real(room), kWaterStageRoom) == 0;
    SetSelf(self, var_WaterLevel, MakeRealValue(waterStage ? 2095 : 0));
    SetSelf(self, var_WaterEnabled, Bool(waterStage));
    RValue music = MakeRealValue(-4);
    if (waterStage) SetReference(music, kSoundReference, kWaterStageMusic);
    SetSelf(self, var_StageMusic, music);
    RValue sprite{};
    SetReference(sprite, kRefTypeSprite, kAnimatedSprite);
    RValueHolder graphics;
    CallBuiltin(self, other, graphics, fn_NewQXLArray, {&sprite});
    SetSelf(self, var_AnimatedGraphics, graphics);
    RValueHolder height;
    GetBuiltin(self, var_room_height, height);
    SetSelf(self, var_BottomBoundary, height);
    return result;
}

RValue& qxl_GlobalScript_level_create(CInstance* self, CInstance*, RValue& result, int, RValue**) {
    ScriptEntryScope scope(self, "qxl_GlobalScript_level_create", 1);
    SetUndefined(result);
    PublishFileScripts("qxl_GlobalScript_level_create");
    return result;
}

} // namespace game
