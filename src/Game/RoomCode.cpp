// The compiled code of the instances placed in rooms: each runs on its
// instance after the instance's Pre-Create event and before its Create
// event, and overrides the water levels the trigger's Pre-Create set.
#include "Core/Main.h"
#include "Core/RValue.h"
#include "Game/GameCode.h"
#include "Game/GameTables.h"

namespace game {

void qxl_RoomCC__labyrinth_0_PreCreate(CInstance* self, CInstance*) {
    ScriptEntryScope scope(self, "qxl_RoomCC__labyrinth_0_PreCreate", 1);
    SetSelf(self, var_WaterLevelDown, MakeRealValue(2944));
}

void qxl_RoomCC__labyrinth_1_PreCreate(CInstance* self, CInstance*) {
    ScriptEntryScope scope(self, "qxl_RoomCC__labyrinth_1_PreCreate", 1);
    SetSelf(self, var_WaterLevelDown, MakeRealValue(2944));
    scope.Line(2);
    SetSelf(self, var_WaterLevelUp, MakeRealValue(1855));
}

void qxl_RoomCC__labyrinth_2_PreCreate(CInstance* self, CInstance*) {
    ScriptEntryScope scope(self, "qxl_RoomCC__labyrinth_2_PreCreate", 1);
    SetSelf(self, var_WaterLevelDown, MakeRealValue(2466));
    scope.Line(2);
    SetSelf(self, var_WaterLevelUp, MakeRealValue(1855));
    scope.Line(3);
    RValue loop = MakeRealValue(1);
    loop.InitBool(1);
    SetSelf(self, var_DoLoop, loop);
}

} // namespace game
