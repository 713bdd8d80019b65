// The player object (object 35). Its events hold no logic of their own:
// they run the player scripts in a fixed order, and that order is the
// player's physics pipeline. On the ground the wall check comes before the
// move and the floor check after it; in the air the level collision comes
// after the move. A jump that starts on the ground ends the frame's
// pipeline before the movement scripts, so its movement begins in the next
// frame; a frame that ends early updates neither the hit boxes nor the
// stage bounds.
#include "Core/Main.h"
#include "Game/GameCode.h"
#include "Game/GameTables.h"

namespace game {

namespace {

// Runs a player script on self; answers its result as a condition.
bool Run(ScriptFunction script, CInstance* self, CInstance* other) {
    RValueHolder result;
    script(self, other, result, 0, nullptr);
    return IsTrue(result);
}

} // namespace

void qxl_Object_why_me_whymejust_Create_0(CInstance* self, CInstance* other) {
    ScriptEntryScope scope(self, "qxl_Object_why_me_whymejust_Create_0", 1);
    Run(qxl_Script_PlayerStartup, self, other);
    scope.Line(2);
    Run(qxl_Script_PlayerDebugModeSetup, self, other);
    scope.Line(3);
    Run(qxl_Script_PlayerHitboxUpdate, self, other);
    scope.Line(4);
    Run(qxl_Script_PlayerPhysicsHandle, self, other);
}

void qxl_Object_why_me_whymejust_Step_1(CInstance* self, CInstance* other) {
    ScriptEntryScope scope(self, "qxl_Object_why_me_whymejust_Step_1", 1);
    Run(qxl_Script_PlayerDebugMode, self, other);
    scope.Line(2);
    if (!Run(qxl_Script_PlayerProcess, self, other)) return;
    scope.Line(4);
    if (TrueOfSelf(self, var_Grounded)) {
        if (TrueOfSelf(self, var_Spinning)) {
            if (Run(qxl_Script_PlayerJumpStart, self, other)) return;
            for (ScriptFunction script : {qxl_Script_PlayerSlopeResistRoll, qxl_Script_PlayerMovementRoll,
                                          qxl_Script_PlayerGroundWallCollision})
                Run(script, self, other);
        } else {
            if (Run(qxl_Script_PlayerJumpStart, self, other)) return;
            for (ScriptFunction script : {qxl_Script_PlayerSlopeResist, qxl_Script_PlayerMovementGround,
                                          qxl_Script_PlayerGroundWallCollision, qxl_Script_PlayerRollStart})
                Run(script, self, other);
        }
        scope.Line(20);
        for (ScriptFunction script :
             {qxl_Script_PlayerPosition, qxl_Script_PlayerGroundFloorCollision, qxl_Script_PlayerSlopeRepel})
            Run(script, self, other);
    } else {
        scope.Line(25);
        for (ScriptFunction script :
             {qxl_Script_PlayerJump, qxl_Script_PlayerMovementAir, qxl_Script_PlayerPosition,
              qxl_Script_PlayerAirLevelCollision, qxl_Script_PlayerResetOnFloor})
            Run(script, self, other);
    }
    scope.Line(32);
    Run(qxl_Script_PlayerHitboxUpdate, self, other);
    Run(qxl_Script_PlayerLevelBound, self, other);
}

void qxl_Object_why_me_whymejust_Step_2(CInstance* self, CInstance* other) {
    ScriptEntryScope scope(self, "qxl_Object_why_me_whymejust_Step_2", 1);
    if (!Run(qxl_Script_PlayerProcess, self, other)) return;
    scope.Line(3);
    // The constants follow IsUnderwater as it stood before this step's water
    // events, so a change there reaches them at the next End Step.
    for (ScriptFunction script :
         {qxl_Script_PlayerGeneralUpdate, qxl_Script_PlayerPhysicsHandle, qxl_Script_PlayerWaterEvents})
        Run(script, self, other);
}

void qxl_Object_why_me_whymejust_Other_5(CInstance* self, CInstance* other) {
    ScriptEntryScope scope(self, "qxl_Object_why_me_whymejust_Other_5", 1);
    Run(qxl_Script_PlayerEnd, self, other);
}

void qxl_Object_why_me_whymejust_Draw_0(CInstance* self, CInstance* other) {
    ScriptEntryScope scope(self, "qxl_Object_why_me_whymejust_Draw_0", 1);
    if (!Run(qxl_Script_PlayerDebugModeDisplay, self, other)) Run(qxl_Script_PlayerDisplay, self, other);
}

} // namespace game
