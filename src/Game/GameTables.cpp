// The game module's name tables: every variable name the game code reads or
// writes, every built-in it calls by id, and its function table in the game
// data file's order of code entries (entry i serves code index i). The ids
// are written by the runner at start-up; the game code reads them from the
// records at each use.
#include "Game/GameTables.h"

namespace game {

// Variable records: the game's own names first (instance and global
// variables share one name space), then the runner's built-in variables.

NameRef var_A{"A", -1};
// The game's own names run alphabetically with case ignored and the underscore before the letters.
// The lookups in GameCode.cpp do not depend on that order, since they go through the record itself
// or compare the text of each name.
NameRef var_ABC{"ABC", -1};
// A new record also needs its pointer in g_variableNames below. GameModule.cpp hands only that
// list to the runner, so a record left out of it would keep its -1.
NameRef var_ABCPress{"ABCPress", -1};
NameRef var_Acc{"Acc", -1};
// This and the next name differ only by the final letter. Names are compared as whole strings, so
// neither can be taken for the other.
NameRef var_activate{"activate", -1};
NameRef var_activated{"activated", -1};
NameRef var_AirAcc{"AirAcc", -1};
NameRef var_AirLock{"AirLock", -1};
NameRef var_AirSpeedcap{"AirSpeedcap", -1};
NameRef var_AirTimer{"AirTimer", -1};
NameRef var_AllowCollision{"AllowCollision", -1};
NameRef var_AllowMovement{"AllowMovement", -1};
NameRef var_Angle{"Angle", -1};
NameRef var_AnimatedGraphics{"AnimatedGraphics", -1};
NameRef var_Animation{"Animation", -1};
// This and the next three names match scripts 1 to 4 of the function table. PublishFileScripts
// cuts "qxl_Script_" from a symbol such as qxl_Script_animation_play, finds the rest here and
// stores the method value in that global.
NameRef var_animation_play{"animation_play", -1};
NameRef var_animation_play_sync{"animation_play_sync", -1};
NameRef var_animation_reset{"animation_reset", -1};
NameRef var_animation_set{"animation_set", -1};
// This sorts behind the animation_ script names because the underscore comes before the letter t.
// It has no script of its own in the function table, so publishing leaves it alone.
NameRef var_AnimationTime{"AnimationTime", -1};
NameRef var_AnimSkidTime{"AnimSkidTime", -1};
// Receives the script of entry 34, the last one in the misc_functions group.
NameRef var_application_set_size{"application_set_size", -1};
NameRef var_APress{"APress", -1};
// The six audio_bgm_ names belong to entries 9 to 14, which the function table lists in another
// order. That does no harm: publishing matches by text, not by position.
NameRef var_audio_bgm_is_playing{"audio_bgm_is_playing", -1};
NameRef var_audio_bgm_mute{"audio_bgm_mute", -1};
// StartChase calls the C++ function qxl_Script_audio_bgm_play directly. A new value in this global
// would therefore not change what the enemy plays.
NameRef var_audio_bgm_play{"audio_bgm_play", -1};
NameRef var_audio_bgm_setloop{"audio_bgm_setloop", -1};
NameRef var_audio_bgm_stop{"audio_bgm_stop", -1};
NameRef var_audio_bgm_unmute{"audio_bgm_unmute", -1};
// The three audio_sfx_ names belong to entries 6 to 8, ahead of the bgm scripts but in the same
// group, so one publishing run sets both sets of globals.
NameRef var_audio_sfx_is_playing{"audio_sfx_is_playing", -1};
NameRef var_audio_sfx_play{"audio_sfx_play", -1};
NameRef var_audio_sfx_stop{"audio_sfx_stop", -1};
NameRef var_B{"B", -1};
// This and the next two names take the scripts of entries 16 to 18. The walk that sets them ends
// at entry 19, which is the next group body.
NameRef var_background_colour_set{"background_colour_set", -1};
NameRef var_background_layer_add{"background_layer_add", -1};
NameRef var_background_layer_setup{"background_layer_setup", -1};
NameRef var_BetterPlayerTileGrip{"BetterPlayerTileGrip", -1};
NameRef var_BGColour{"BGColour", -1};
NameRef var_BGSprites{"BGSprites", -1};
NameRef var_BGValues{"BGValues", -1};
NameRef var_BonusStageData{"BonusStageData", -1};
// The names ending in Boundary are separate variables; of them, the code in EnemyObject.cpp writes
// only RightBoundary.
NameRef var_BottomBoundary{"BottomBoundary", -1};
NameRef var_BPress{"BPress", -1};
NameRef var_BubbleDelay{"BubbleDelay", -1};
NameRef var_C{"C", -1};
NameRef var_CardValue{"CardValue", -1};
NameRef var_Character{"Character", -1};
// The function table has a script called CheckEnd@qxl_Object_just_those_two_Create_0 once its
// prefix is cut. That is not equal to CheckEnd, so the text match in PublishFileScripts would not
// join it to this record.
NameRef var_CheckEnd{"CheckEnd", -1};
NameRef var_CollisionMode{"CollisionMode", -1};
NameRef var_ColourSet{"ColourSet", -1};
NameRef var_CountdownSprite{"CountdownSprite", -1};
NameRef var_CountdownSpriteSecret{"CountdownSpriteSecret", -1};
NameRef var_CPress{"CPress", -1};
// The same text also stands in the built-in table as fn_damagePlayer. The two records are filled
// separately, and an id from one must not be used where the other is meant: this one is for
// variable access, that one for calls.
NameRef var_damagePlayer{"damagePlayer", -1};
NameRef var_Death{"Death", -1};
NameRef var_DeathBoundary{"DeathBoundary", -1};
NameRef var_DebugFPS{"DebugFPS", -1};
NameRef var_DebugHitboxes{"DebugHitboxes", -1};
NameRef var_DebugItem{"DebugItem", -1};
NameRef var_DebugList{"DebugList", -1};
NameRef var_DebugMode{"DebugMode", -1};
NameRef var_DebugPositions{"DebugPositions", -1};
NameRef var_DebugSolids{"DebugSolids", -1};
NameRef var_DebugSpeed{"DebugSpeed", -1};
NameRef var_DebugTriggers{"DebugTriggers", -1};
NameRef var_DebugVariables{"DebugVariables", -1};
NameRef var_Dec{"Dec", -1};
NameRef var_DefaultRadiusX{"DefaultRadiusX", -1};
NameRef var_DefaultRadiusY{"DefaultRadiusY", -1};
NameRef var_DevMode{"DevMode", -1};
NameRef var_Dir{"Dir", -1};
NameRef var_Direction{"Direction", -1};
NameRef var_DistortionEffect{"DistortionEffect", -1};
NameRef var_DistortionLoaded{"DistortionLoaded", -1};
NameRef var_DistortionMode{"DistortionMode", -1};
NameRef var_DistortionRangeBG{"DistortionRangeBG", -1};
NameRef var_DistortionRangeFG{"DistortionRangeFG", -1};
NameRef var_DistortionShift{"DistortionShift", -1};
NameRef var_DistortionSpeed{"DistortionSpeed", -1};
// This begins with a small letter and the next name with a capital. The spelling counts, because
// the runner resolves a record by its text.
NameRef var_doEvent{"doEvent", -1};
NameRef var_DoLoop{"DoLoop", -1};
NameRef var_Down{"Down", -1};
NameRef var_DownPress{"DownPress", -1};
// Counts the enemy's chase steps. Create sets it to 0, the chase branch of Step adds 1 each time,
// and at 3600 the room is left. The entering phase is timed by stateTimer instead and does not add
// to it.
NameRef var_dralmoTimer{"dralmoTimer", -1};
// This and the next three names take the scripts of entries 20 to 23. They are variables holding
// methods, not built-ins, although their names look like the runner's drawing calls.
NameRef var_draw_anisprite{"draw_anisprite", -1};
NameRef var_draw_anisprite_ext{"draw_anisprite_ext", -1};
NameRef var_draw_anisprite_reset{"draw_anisprite_reset", -1};
NameRef var_draw_sprite_tiled_area{"draw_sprite_tiled_area", -1};
NameRef var_DrawOrder{"DrawOrder", -1};
NameRef var_Drown{"Drown", -1};
NameRef var_DrownBubbles{"DrownBubbles", -1};
NameRef var_DrownDelay{"DrownDelay", -1};
NameRef var_Duration{"Duration", -1};
// StartChase sets this to true on the instances of object 7. SetOfObject assigns it on the target
// object, not on the enemy that runs the code.
NameRef var_Enabled{"Enabled", -1};
NameRef var_ExtendedOffset{"ExtendedOffset", -1};
// The enemy's facing: 1 or -1, set in Create and Step and used by Draw as the horizontal scale. It
// must not become 0, which would draw the sprite with no width.
NameRef var_facing{"facing", -1};
// Differs from the record above only in the capital letter, yet it is a variable of its own with
// its own id. Code that takes the wrong one reads undefined or another object's meaning without
// any complaint from the C++ side.
NameRef var_Facing{"Facing", -1};
// This and fade_perform take the scripts of entries 32 and 33 in the misc_functions group.
NameRef var_fade_check{"fade_check", -1};
NameRef var_fade_perform{"fade_perform", -1};
NameRef var_FadeBlend{"FadeBlend", -1};
NameRef var_FadeFlag{"FadeFlag", -1};
NameRef var_FadeMode{"FadeMode", -1};
NameRef var_FadeSpeed{"FadeSpeed", -1};
NameRef var_FadeValue{"FadeValue", -1};
NameRef var_FallFlag{"FallFlag", -1};
NameRef var_FallSpeed{"FallSpeed", -1};
NameRef var_FixRollJump{"FixRollJump", -1};
NameRef var_FontCard{"FontCard", -1};
NameRef var_FontDefault{"FontDefault", -1};
NameRef var_FontDigits1{"FontDigits1", -1};
NameRef var_FontDigits2{"FontDigits2", -1};
NameRef var_FontMenu{"FontMenu", -1};
NameRef var_ForcedRoll{"ForcedRoll", -1};
NameRef var_Frc{"Frc", -1};
NameRef var_GameOverShow{"GameOverShow", -1};
NameRef var_GameOverValue{"GameOverValue", -1};
NameRef var_GlideAcc{"GlideAcc", -1};
// Holds the id of the enemy's planning grid. Create makes the grid and marks the obstacles in it
// once; each plan in Alarm_0 only reads the id back, so the grid has to last as long as the enemy
// plans.
NameRef var_grid{"grid", -1};
NameRef var_Grounded{"Grounded", -1};
NameRef var_GroundLock{"GroundLock", -1};
NameRef var_GroundSpeedcap{"GroundSpeedcap", -1};
NameRef var_Grv{"Grv", -1};
NameRef var_Gsp{"Gsp", -1};
NameRef var_HarpTime{"HarpTime", -1};
NameRef var_Height{"Height", -1};
NameRef var_HitboxData{"HitboxData", -1};
NameRef var_HitboxY{"HitboxY", -1};
NameRef var_Hp{"Hp", -1};
NameRef var_Hurt{"Hurt", -1};
NameRef var_IgnoreInput{"IgnoreInput", -1};
NameRef var_imageBubble{"imageBubble", -1};
NameRef var_IndexType1{"IndexType1", -1};
NameRef var_IndexType2{"IndexType2", -1};
// This and the next two names take the scripts of entries 29 to 31. They share the instance_
// prefix with built-ins such as instance_exists, but are reached as global variables.
NameRef var_instance_activate_range{"instance_activate_range", -1};
// Not to be confused with the built-in instance_create_depth, which has its own record below; this
// name belongs to a script of the game.
NameRef var_instance_create{"instance_create", -1};
NameRef var_instance_initialise{"instance_initialise", -1};
NameRef var_InvincibilityFrames{"InvincibilityFrames", -1};
NameRef var_IsCountBubble{"IsCountBubble", -1};
NameRef var_IsFinished{"IsFinished", -1};
NameRef var_IsPaused{"IsPaused", -1};
NameRef var_IsUnderwater{"IsUnderwater", -1};
// Jump, Jumping and JumpMin share their first letters only. The whole text is compared, so a
// search for Jump does not stop at Jumping.
NameRef var_Jump{"Jump", -1};
NameRef var_Jumping{"Jumping", -1};
NameRef var_JumpMin{"JumpMin", -1};
// The array kept under this name is what sets the limit of nine arguments in GameCode.cpp: its
// nine keys are the longest argument list named there.
NameRef var_KeyboardControl{"KeyboardControl", -1};
NameRef var_LaunchForce{"LaunchForce", -1};
// The runner has a built-in variable spelled layer, with a small letter, further down. This one is
// reached with GetSelf or GetGlobal, that one with GetBuiltin.
NameRef var_Layer{"Layer", -1};
NameRef var_Left{"Left", -1};
NameRef var_LeftBoundary{"LeftBoundary", -1};
NameRef var_LeftPress{"LeftPress", -1};
// Receives the single script of its file, entry 25, which follows its group body at entry 24.
NameRef var_level_create{"level_create", -1};
// Receives the script of entry 28. The function table keeps it in the misc_functions group, away
// from level_create, its neighbour here.
NameRef var_loop_value{"loop_value", -1};
NameRef var_MaxShiftX{"MaxShiftX", -1};
NameRef var_MaxShiftY{"MaxShiftY", -1};
NameRef var_message{"message", -1};
NameRef var_Mode{"Mode", -1};
NameRef var_ModePress{"ModePress", -1};
NameRef var_MovementType{"MovementType", -1};
NameRef var_MusicStop{"MusicStop", -1};
NameRef var_MusicVolume{"MusicVolume", -1};
NameRef var_MuteHold{"MuteHold", -1};
NameRef var_NoRollSpeedLimit{"NoRollSpeedLimit", -1};
// The names with the Obj_ prefix come before those with object_ because the underscore sorts ahead
// of the letter e.
NameRef var_Obj_AnimDuration{"Obj_AnimDuration", -1};
NameRef var_Obj_AnimLoopframe{"Obj_AnimLoopframe", -1};
NameRef var_Obj_AnimTimer{"Obj_AnimTimer", -1};
NameRef var_Obj_HitX{"Obj_HitX", -1};
NameRef var_Obj_HitY{"Obj_HitY", -1};
NameRef var_Obj_SolidMap{"Obj_SolidMap", -1};
NameRef var_Obj_SolidPush{"Obj_SolidPush", -1};
NameRef var_Obj_SolidTouchD{"Obj_SolidTouchD", -1};
NameRef var_Obj_SolidTouchL{"Obj_SolidTouchL", -1};
NameRef var_Obj_SolidTouchR{"Obj_SolidTouchR", -1};
NameRef var_Obj_SolidTouchU{"Obj_SolidTouchU", -1};
NameRef var_Obj_SolidX{"Obj_SolidX", -1};
NameRef var_Obj_SolidY{"Obj_SolidY", -1};
NameRef var_Obj_TriggerBottom{"Obj_TriggerBottom", -1};
NameRef var_Obj_TriggerLeft{"Obj_TriggerLeft", -1};
NameRef var_Obj_TriggerRight{"Obj_TriggerRight", -1};
NameRef var_Obj_TriggerTop{"Obj_TriggerTop", -1};
NameRef var_Obj_UnloadData{"Obj_UnloadData", -1};
NameRef var_Obj_UnloadState{"Obj_UnloadState", -1};
NameRef var_Obj_UnloadType{"Obj_UnloadType", -1};
// The ten object_ names take the scripts of entries 36 to 45. Here the alphabetical order and the
// table's order agree, so object_act_enemy comes first in both and object_set_unload last.
NameRef var_object_act_enemy{"object_act_enemy", -1};
NameRef var_object_act_solid{"object_act_solid", -1};
NameRef var_object_check_object{"object_check_object", -1};
// The enemy's Step asks the script of this name whether the player is touched, but calls the C++
// function directly, without reading this global.
NameRef var_object_check_player{"object_check_player", -1};
NameRef var_object_is_onscreen{"object_is_onscreen", -1};
NameRef var_object_set_depth{"object_set_depth", -1};
// The enemy's Create gives its half sizes less 16 to the script of this name, again through the
// C++ function.
NameRef var_object_set_hitbox{"object_set_hitbox", -1};
NameRef var_object_set_solidbox{"object_set_solidbox", -1};
NameRef var_object_set_triggerbox{"object_set_triggerbox", -1};
NameRef var_object_set_unload{"object_set_unload", -1};
NameRef var_OnObject{"OnObject", -1};
NameRef var_OriginX{"OriginX", -1};
NameRef var_OriginY{"OriginY", -1};
NameRef var_OscillateAngle{"OscillateAngle", -1};
NameRef var_OverviewDelay{"OverviewDelay", -1};
NameRef var_OverviewOffset{"OverviewOffset", -1};
NameRef var_PalBoundary{"PalBoundary", -1};
// This and the next four names take the scripts of entries 47 to 51, in the same order.
NameRef var_palette_get_colour{"palette_get_colour", -1};
NameRef var_palette_load{"palette_load", -1};
NameRef var_palette_set_colour{"palette_set_colour", -1};
NameRef var_palette_sync_colour{"palette_sync_colour", -1};
NameRef var_palette_updt_colour{"palette_updt_colour", -1};
NameRef var_PalFadeColour{"PalFadeColour", -1};
NameRef var_PalFadeMode{"PalFadeMode", -1};
NameRef var_PalFadeValue{"PalFadeValue", -1};
NameRef var_PalIndex1{"PalIndex1", -1};
NameRef var_PalIndex2{"PalIndex2", -1};
NameRef var_PalTex1{"PalTex1", -1};
NameRef var_PalTex2{"PalTex2", -1};
NameRef var_PalTexelSize1{"PalTexelSize1", -1};
NameRef var_PalTexelSize2{"PalTexelSize2", -1};
NameRef var_PalUVs1{"PalUVs1", -1};
NameRef var_PalUVs2{"PalUVs2", -1};
// Holds the id of the enemy's current route. Alarm_0 deletes the old path, makes a new one and
// stores its id here before filling it, so the variable names a living path between events.
NameRef var_path{"path", -1};
NameRef var_People{"People", -1};
// Despite its name this script is in the misc_functions group, at entry 27. A publishing run for
// the player_functions group does not set it.
NameRef var_player_damage{"player_damage", -1};
// The 28 names from here to PlayerWaterEvents take the scripts of entries 53 to 80. The function
// table lists them mostly from back to front, with PlayerStartup first; only the text ties the two
// orders together.
NameRef var_PlayerAirLevelCollision{"PlayerAirLevelCollision", -1};
NameRef var_PlayerAnimate{"PlayerAnimate", -1};
// This is the beginning of the two names that follow. Since the comparison covers the terminating
// zero as well, PlayerDebugMode matches only entry 77 and not the Display or Setup script.
NameRef var_PlayerDebugMode{"PlayerDebugMode", -1};
NameRef var_PlayerDebugModeDisplay{"PlayerDebugModeDisplay", -1};
NameRef var_PlayerDebugModeSetup{"PlayerDebugModeSetup", -1};
NameRef var_PlayerDisplay{"PlayerDisplay", -1};
NameRef var_PlayerEnd{"PlayerEnd", -1};
NameRef var_PlayerGeneralUpdate{"PlayerGeneralUpdate", -1};
NameRef var_PlayerGroundFloorCollision{"PlayerGroundFloorCollision", -1};
NameRef var_PlayerGroundWallCollision{"PlayerGroundWallCollision", -1};
NameRef var_PlayerHitboxUpdate{"PlayerHitboxUpdate", -1};
// PlayerJump and PlayerJumpStart are entries 68 and 67, two scripts with separate globals.
NameRef var_PlayerJump{"PlayerJump", -1};
NameRef var_PlayerJumpStart{"PlayerJumpStart", -1};
NameRef var_PlayerLevelBound{"PlayerLevelBound", -1};
NameRef var_PlayerMovementAir{"PlayerMovementAir", -1};
NameRef var_PlayerMovementGround{"PlayerMovementGround", -1};
NameRef var_PlayerMovementRoll{"PlayerMovementRoll", -1};
NameRef var_PlayerPhysicsHandle{"PlayerPhysicsHandle", -1};
NameRef var_PlayerPosition{"PlayerPosition", -1};
NameRef var_PlayerProcess{"PlayerProcess", -1};
NameRef var_PlayerResetOnFloor{"PlayerResetOnFloor", -1};
NameRef var_PlayerRollStart{"PlayerRollStart", -1};
NameRef var_PlayerRotation{"PlayerRotation", -1};
// PlayerSlopeRepel, PlayerSlopeResist and PlayerSlopeResistRoll are entries 56, 55 and 54. Their
// names are easy to mix up, and swapping two would still compile.
NameRef var_PlayerSlopeRepel{"PlayerSlopeRepel", -1};
NameRef var_PlayerSlopeResist{"PlayerSlopeResist", -1};
NameRef var_PlayerSlopeResistRoll{"PlayerSlopeResistRoll", -1};
NameRef var_PlayerStartup{"PlayerStartup", -1};
// Last of the player scripts in both orders: entry 80, just before the tileset_functions group
// body at 81.
NameRef var_PlayerWaterEvents{"PlayerWaterEvents", -1};
NameRef var_PosX{"PosX", -1};
NameRef var_PosY{"PosY", -1};
NameRef var_PrimaryTrack{"PrimaryTrack", -1};
NameRef var_PrlActive{"PrlActive", -1};
NameRef var_PrlHeight{"PrlHeight", -1};
NameRef var_PrlIncHeight{"PrlIncHeight", -1};
NameRef var_PrlIncStep{"PrlIncStep", -1};
NameRef var_PrlMapSize{"PrlMapSize", -1};
NameRef var_PrlOffset{"PrlOffset", -1};
NameRef var_PrlPos{"PrlPos", -1};
NameRef var_PrlScaleY{"PrlScaleY", -1};
NameRef var_PrlWidth{"PrlWidth", -1};
NameRef var_Pushing{"Pushing", -1};
// The names from here to QdCamera have no script in the function table, so publishing does not
// write to them.
NameRef var_QaFloorCollision{"QaFloorCollision", -1};
NameRef var_QbDeathRestart{"QbDeathRestart", -1};
NameRef var_QbSlopePhysics{"QbSlopePhysics", -1};
NameRef var_QcCrouch{"QcCrouch", -1};
NameRef var_QcWallCollision{"QcWallCollision", -1};
NameRef var_QdCamera{"QdCamera", -1};
NameRef var_RadiusX{"RadiusX", -1};
NameRef var_RadiusY{"RadiusY", -1};
NameRef var_RecordedPosX{"RecordedPosX", -1};
NameRef var_RecordedPosY{"RecordedPosY", -1};
NameRef var_RestartEvent{"RestartEvent", -1};
NameRef var_RestartTimer{"RestartTimer", -1};
NameRef var_Right{"Right", -1};
// StartChase writes the room's width here on the instances of object 32. A room 1920 wide thus
// moves the boundary to 1920.
NameRef var_RightBoundary{"RightBoundary", -1};
NameRef var_RightPress{"RightPress", -1};
NameRef var_RollDec{"RollDec", -1};
NameRef var_RollFrc{"RollFrc", -1};
NameRef var_RolljumpControl{"RolljumpControl", -1};
NameRef var_rowIndex{"rowIndex", -1};
NameRef var_ScoreCombo{"ScoreCombo", -1};
NameRef var_ScreenBuffer{"ScreenBuffer", -1};
NameRef var_ScrollDelay{"ScrollDelay", -1};
NameRef var_SecondaryTrack{"SecondaryTrack", -1};
NameRef var_Sequence{"Sequence", -1};
NameRef var_ShakeTime{"ShakeTime", -1};
NameRef var_ShakeX{"ShakeX", -1};
NameRef var_ShakeY{"ShakeY", -1};
NameRef var_ShiftX{"ShiftX", -1};
NameRef var_ShiftY{"ShiftY", -1};
NameRef var_SlopeGravity{"SlopeGravity", -1};
NameRef var_SmallRadiusX{"SmallRadiusX", -1};
NameRef var_SmallRadiusY{"SmallRadiusY", -1};
NameRef var_SmoothRotation{"SmoothRotation", -1};
// This and the next record differ only in the case of the first letter and are two variables with
// two ids.
NameRef var_sound{"sound", -1};
NameRef var_Sound{"Sound", -1};
NameRef var_SoundVolume{"SoundVolume", -1};
NameRef var_soundWait{"soundWait", -1};
NameRef var_SpecialRingData{"SpecialRingData", -1};
NameRef var_SpecialRingList{"SpecialRingList", -1};
NameRef var_Spinning{"Spinning", -1};
NameRef var_StageMusic{"StageMusic", -1};
NameRef var_StageRoom{"StageRoom", -1};
NameRef var_StarPostData{"StarPostData", -1};
NameRef var_Start{"Start", -1};
NameRef var_StartFullscreen{"StartFullscreen", -1};
NameRef var_StartPress{"StartPress", -1};
NameRef var_StartRoom{"StartRoom", -1};
// The enemy's phase, 0 while it enters and 1 while it chases. Step and Alarm_0 both branch on it,
// and StartChase is what moves it on.
NameRef var_state{"state", -1};
// A separate variable from state above. The enemy's code uses only the spelling with the small
// letter.
NameRef var_State{"State", -1};
// Counts the enemy's steps while it enters and stops growing once the chase has begun. The number
// 180 is compared for equality, so nothing else may add to it in between.
NameRef var_stateTimer{"stateTimer", -1};
NameRef var_StickToConvex{"StickToConvex", -1};
NameRef var_SubTrackData{"SubTrackData", -1};
NameRef var_SurfaceHigh{"SurfaceHigh", -1};
NameRef var_SurfaceLow{"SurfaceLow", -1};
NameRef var_SurfaceReset{"SurfaceReset", -1};
NameRef var_SwapTime{"SwapTime", -1};
// Target is a name of its own as well as the beginning of the six after it; each has its own id
// and is written by itself.
NameRef var_Target{"Target", -1};
NameRef var_TargetBottomBoundary{"TargetBottomBoundary", -1};
NameRef var_TargetLeftBoundary{"TargetLeftBoundary", -1};
NameRef var_TargetRightBoundary{"TargetRightBoundary", -1};
NameRef var_TargetTopBoundary{"TargetTopBoundary", -1};
NameRef var_TargetX{"TargetX", -1};
NameRef var_TargetY{"TargetY", -1};
// The eleven tile_ names take the scripts of entries 82 to 92, in the same order. The walk that
// sets them ends at entry 93, whose name begins with qxl_RoomCC.
NameRef var_tile_check{"tile_check", -1};
NameRef var_tile_data_set{"tile_data_set", -1};
// The forms with and without the 2 are four different scripts, at entries 84 to 87.
NameRef var_tile_find_2h{"tile_find_2h", -1};
NameRef var_tile_find_2v{"tile_find_2v", -1};
NameRef var_tile_find_h{"tile_find_h", -1};
NameRef var_tile_find_v{"tile_find_v", -1};
NameRef var_tile_get_angle{"tile_get_angle", -1};
NameRef var_tile_get_height{"tile_get_height", -1};
NameRef var_tile_get_width{"tile_get_width", -1};
NameRef var_tile_ignore_h{"tile_ignore_h", -1};
NameRef var_tile_ignore_v{"tile_ignore_v", -1};
// From here on the names have no underscore and no script in the table. The underscore sorts ahead
// of the letter a, which is why they follow the tile_ scripts.
NameRef var_TileAngle{"TileAngle", -1};
NameRef var_TileData{"TileData", -1};
NameRef var_TileHeights{"TileHeights", -1};
NameRef var_TileLayers{"TileLayers", -1};
NameRef var_TileWidths{"TileWidths", -1};
// Time, TimeEnabled and Timer are three variables; the shortest does not stand for the others.
NameRef var_Time{"Time", -1};
NameRef var_TimeEnabled{"TimeEnabled", -1};
NameRef var_Timer{"Timer", -1};
NameRef var_TopAcc{"TopAcc", -1};
NameRef var_TopBoundary{"TopBoundary", -1};
NameRef var_TrackLoopData{"TrackLoopData", -1};
NameRef var_Type{"Type", -1};
NameRef var_Up{"Up", -1};
NameRef var_UpdateAnimations{"UpdateAnimations", -1};
NameRef var_UpdateObjects{"UpdateObjects", -1};
NameRef var_UpPress{"UpPress", -1};
NameRef var_Vertical{"Vertical", -1};
NameRef var_ViewX{"ViewX", -1};
NameRef var_ViewY{"ViewY", -1};
NameRef var_VisualAngle{"VisualAngle", -1};
NameRef var_WaterEnabled{"WaterEnabled", -1};
NameRef var_WaterIndex{"WaterIndex", -1};
NameRef var_WaterLevel{"WaterLevel", -1};
NameRef var_WaterLevelDown{"WaterLevelDown", -1};
NameRef var_WaterLevelUp{"WaterLevelUp", -1};
NameRef var_WaterOffset{"WaterOffset", -1};
NameRef var_Weight{"Weight", -1};
NameRef var_Width{"Width", -1};
NameRef var_WindowSize{"WindowSize", -1};
NameRef var_WindowTitle{"WindowTitle", -1};
NameRef var_WobbleData{"WobbleData", -1};
NameRef var_WrongPeople{"WrongPeople", -1};
NameRef var_Xsp{"Xsp", -1};
NameRef var_Ysp{"Ysp", -1};
// The runner's own variables begin here. They are read and written with GetBuiltin and SetBuiltin;
// GetSelf takes another way into the runtime. The enemy reads this one to see whether its chase
// sprite is already showing.
NameRef var_sprite_index{"sprite_index", -1};
NameRef var_event_type{"event_type", -1};
// The frame the enemy's Draw passes on. Drawing the sprite by hand means that the current frame
// has to be given too, or the animation would not be seen.
NameRef var_image_index{"image_index", -1};
NameRef var_image_speed{"image_speed", -1};
NameRef var_image_number{"image_number", -1};
NameRef var_object_index{"object_index", -1};
NameRef var_room{"room", -1};
// Divided by the cell size of 8 to give the grid's rows: a room 720 high gives 90.
NameRef var_room_height{"room_height", -1};
// This is a name the runner resolves like a variable. GameCode.cpp makes its own undefined values
// by setting the kind and does not read this record.
NameRef var_undefined{"undefined", -1};
NameRef var_id{"id", -1};
NameRef var_depth{"depth", -1};
// Read in two ways: with NumberOfBuiltin for the enemy itself and with NumberOfObject for the
// player. The record is the same; only the instance asked differs.
NameRef var_x{"x", -1};
NameRef var_application_surface{"application_surface", -1};
NameRef var_view_enabled{"view_enabled", -1};
NameRef var_view_visible{"view_visible", -1};
// An array variable, so it is read with GetBuiltinElement and an index.
NameRef var_view_camera{"view_camera", -1};
NameRef var_xprevious{"xprevious", -1};
// Grows by 1 in each entering step of the enemy; the room's y axis points down, so this moves the
// enemy downwards.
NameRef var_y{"y", -1};
// The enemy's Draw does not use this one. It passes facing in its place, so a change of
// image_xscale does not alter how the enemy is drawn.
NameRef var_image_xscale{"image_xscale", -1};
// Passed on unchanged by the enemy's Draw, as are the angle, blend and alpha, so changes to those
// still show.
NameRef var_image_yscale{"image_yscale", -1};
NameRef var_visible{"visible", -1};
NameRef var_image_angle{"image_angle", -1};
NameRef var_image_alpha{"image_alpha", -1};
// Used twice by the enemy: Create divides it by 8 for the grid's columns, and StartChase makes it
// the stage's right boundary.
NameRef var_room_width{"room_width", -1};
// An array of countdowns, one element for each alarm event. SetAlarm writes element 0, which leads
// to the Alarm_0 event; a higher index would start a different event.
NameRef var_alarm{"alarm", -1};
NameRef var_view_surface_id{"view_surface_id", -1};
// The runner's layer variable, apart from the game's own Layer above.
NameRef var_layer{"layer", -1};
// This is the width with the instance's horizontal scale counted in. The enemy takes half of it
// less 16 as its hitbox reach, so a width of 64 gives 16.
NameRef var_sprite_width{"sprite_width", -1};
// The four bbox_ names are the edges of the collision box in room coordinates. The runner computes
// them, and they can be read but not assigned.
NameRef var_bbox_left{"bbox_left", -1};
NameRef var_bbox_right{"bbox_right", -1};
NameRef var_bbox_top{"bbox_top", -1};
NameRef var_bbox_bottom{"bbox_bottom", -1};
// The height's counterpart in the hitbox sum: a height of 96 gives 96 / 2 - 16 = 32.
NameRef var_sprite_height{"sprite_height", -1};
NameRef var_fps_real{"fps_real", -1};
NameRef var_instance_count{"instance_count", -1};
// The last variable record; its pointer stands just before the null that ends the list below.
NameRef var_image_blend{"image_blend", -1};

// The list the runner fills and PublishFileScripts searches. It holds pointers, so an id written
// through it lands in the very record the game code reads. The search stops at the null at the
// end: without that null it would run past the array, and a record placed behind it would not be
// found.
NameRef* g_variableNames[] = {&var_A,
                              &var_ABC,
                              &var_ABCPress,
                              &var_Acc,
                              &var_activate,
                              &var_activated,
                              &var_AirAcc,
                              &var_AirLock,
                              &var_AirSpeedcap,
                              &var_AirTimer,
                              &var_AllowCollision,
                              &var_AllowMovement,
                              &var_Angle,
                              &var_AnimatedGraphics,
                              &var_Animation,
                              &var_animation_play,
                              &var_animation_play_sync,
                              &var_animation_reset,
                              &var_animation_set,
                              &var_AnimationTime,
                              &var_AnimSkidTime,
                              &var_application_set_size,
                              &var_APress,
                              &var_audio_bgm_is_playing,
                              &var_audio_bgm_mute,
                              &var_audio_bgm_play,
                              &var_audio_bgm_setloop,
                              &var_audio_bgm_stop,
                              &var_audio_bgm_unmute,
                              &var_audio_sfx_is_playing,
                              &var_audio_sfx_play,
                              &var_audio_sfx_stop,
                              &var_B,
                              &var_background_colour_set,
                              &var_background_layer_add,
                              &var_background_layer_setup,
                              &var_BetterPlayerTileGrip,
                              &var_BGColour,
                              &var_BGSprites,
                              &var_BGValues,
                              &var_BonusStageData,
                              &var_BottomBoundary,
                              &var_BPress,
                              &var_BubbleDelay,
                              &var_C,
                              &var_CardValue,
                              &var_Character,
                              &var_CheckEnd,
                              &var_CollisionMode,
                              &var_ColourSet,
                              &var_CountdownSprite,
                              &var_CountdownSpriteSecret,
                              &var_CPress,
                              &var_damagePlayer,
                              &var_Death,
                              &var_DeathBoundary,
                              &var_DebugFPS,
                              &var_DebugHitboxes,
                              &var_DebugItem,
                              &var_DebugList,
                              &var_DebugMode,
                              &var_DebugPositions,
                              &var_DebugSolids,
                              &var_DebugSpeed,
                              &var_DebugTriggers,
                              &var_DebugVariables,
                              &var_Dec,
                              &var_DefaultRadiusX,
                              &var_DefaultRadiusY,
                              &var_DevMode,
                              &var_Dir,
                              &var_Direction,
                              &var_DistortionEffect,
                              &var_DistortionLoaded,
                              &var_DistortionMode,
                              &var_DistortionRangeBG,
                              &var_DistortionRangeFG,
                              &var_DistortionShift,
                              &var_DistortionSpeed,
                              &var_doEvent,
                              &var_DoLoop,
                              &var_Down,
                              &var_DownPress,
                              &var_dralmoTimer,
                              &var_draw_anisprite,
                              &var_draw_anisprite_ext,
                              &var_draw_anisprite_reset,
                              &var_draw_sprite_tiled_area,
                              &var_DrawOrder,
                              &var_Drown,
                              &var_DrownBubbles,
                              &var_DrownDelay,
                              &var_Duration,
                              &var_Enabled,
                              &var_ExtendedOffset,
                              &var_facing,
                              &var_Facing,
                              &var_fade_check,
                              &var_fade_perform,
                              &var_FadeBlend,
                              &var_FadeFlag,
                              &var_FadeMode,
                              &var_FadeSpeed,
                              &var_FadeValue,
                              &var_FallFlag,
                              &var_FallSpeed,
                              &var_FixRollJump,
                              &var_FontCard,
                              &var_FontDefault,
                              &var_FontDigits1,
                              &var_FontDigits2,
                              &var_FontMenu,
                              &var_ForcedRoll,
                              &var_Frc,
                              &var_GameOverShow,
                              &var_GameOverValue,
                              &var_GlideAcc,
                              &var_grid,
                              &var_Grounded,
                              &var_GroundLock,
                              &var_GroundSpeedcap,
                              &var_Grv,
                              &var_Gsp,
                              &var_HarpTime,
                              &var_Height,
                              &var_HitboxData,
                              &var_HitboxY,
                              &var_Hp,
                              &var_Hurt,
                              &var_IgnoreInput,
                              &var_imageBubble,
                              &var_IndexType1,
                              &var_IndexType2,
                              &var_instance_activate_range,
                              &var_instance_create,
                              &var_instance_initialise,
                              &var_InvincibilityFrames,
                              &var_IsCountBubble,
                              &var_IsFinished,
                              &var_IsPaused,
                              &var_IsUnderwater,
                              &var_Jump,
                              &var_Jumping,
                              &var_JumpMin,
                              &var_KeyboardControl,
                              &var_LaunchForce,
                              &var_Layer,
                              &var_Left,
                              &var_LeftBoundary,
                              &var_LeftPress,
                              &var_level_create,
                              &var_loop_value,
                              &var_MaxShiftX,
                              &var_MaxShiftY,
                              &var_message,
                              &var_Mode,
                              &var_ModePress,
                              &var_MovementType,
                              &var_MusicStop,
                              &var_MusicVolume,
                              &var_MuteHold,
                              &var_NoRollSpeedLimit,
                              &var_Obj_AnimDuration,
                              &var_Obj_AnimLoopframe,
                              &var_Obj_AnimTimer,
                              &var_Obj_HitX,
                              &var_Obj_HitY,
                              &var_Obj_SolidMap,
                              &var_Obj_SolidPush,
                              &var_Obj_SolidTouchD,
                              &var_Obj_SolidTouchL,
                              &var_Obj_SolidTouchR,
                              &var_Obj_SolidTouchU,
                              &var_Obj_SolidX,
                              &var_Obj_SolidY,
                              &var_Obj_TriggerBottom,
                              &var_Obj_TriggerLeft,
                              &var_Obj_TriggerRight,
                              &var_Obj_TriggerTop,
                              &var_Obj_UnloadData,
                              &var_Obj_UnloadState,
                              &var_Obj_UnloadType,
                              &var_object_act_enemy,
                              &var_object_act_solid,
                              &var_object_check_object,
                              &var_object_check_player,
                              &var_object_is_onscreen,
                              &var_object_set_depth,
                              &var_object_set_hitbox,
                              &var_object_set_solidbox,
                              &var_object_set_triggerbox,
                              &var_object_set_unload,
                              &var_OnObject,
                              &var_OriginX,
                              &var_OriginY,
                              &var_OscillateAngle,
                              &var_OverviewDelay,
                              &var_OverviewOffset,
                              &var_PalBoundary,
                              &var_palette_get_colour,
                              &var_palette_load,
                              &var_palette_set_colour,
                              &var_palette_sync_colour,
                              &var_palette_updt_colour,
                              &var_PalFadeColour,
                              &var_PalFadeMode,
                              &var_PalFadeValue,
                              &var_PalIndex1,
                              &var_PalIndex2,
                              &var_PalTex1,
                              &var_PalTex2,
                              &var_PalTexelSize1,
                              &var_PalTexelSize2,
                              &var_PalUVs1,
                              &var_PalUVs2,
                              &var_path,
                              &var_People,
                              &var_player_damage,
                              &var_PlayerAirLevelCollision,
                              &var_PlayerAnimate,
                              &var_PlayerDebugMode,
                              &var_PlayerDebugModeDisplay,
                              &var_PlayerDebugModeSetup,
                              &var_PlayerDisplay,
                              &var_PlayerEnd,
                              &var_PlayerGeneralUpdate,
                              &var_PlayerGroundFloorCollision,
                              &var_PlayerGroundWallCollision,
                              &var_PlayerHitboxUpdate,
                              &var_PlayerJump,
                              &var_PlayerJumpStart,
                              &var_PlayerLevelBound,
                              &var_PlayerMovementAir,
                              &var_PlayerMovementGround,
                              &var_PlayerMovementRoll,
                              &var_PlayerPhysicsHandle,
                              &var_PlayerPosition,
                              &var_PlayerProcess,
                              &var_PlayerResetOnFloor,
                              &var_PlayerRollStart,
                              &var_PlayerRotation,
                              &var_PlayerSlopeRepel,
                              &var_PlayerSlopeResist,
                              &var_PlayerSlopeResistRoll,
                              &var_PlayerStartup,
                              &var_PlayerWaterEvents,
                              &var_PosX,
                              &var_PosY,
                              &var_PrimaryTrack,
                              &var_PrlActive,
                              &var_PrlHeight,
                              &var_PrlIncHeight,
                              &var_PrlIncStep,
                              &var_PrlMapSize,
                              &var_PrlOffset,
                              &var_PrlPos,
                              &var_PrlScaleY,
                              &var_PrlWidth,
                              &var_Pushing,
                              &var_QaFloorCollision,
                              &var_QbDeathRestart,
                              &var_QbSlopePhysics,
                              &var_QcCrouch,
                              &var_QcWallCollision,
                              &var_QdCamera,
                              &var_RadiusX,
                              &var_RadiusY,
                              &var_RecordedPosX,
                              &var_RecordedPosY,
                              &var_RestartEvent,
                              &var_RestartTimer,
                              &var_Right,
                              &var_RightBoundary,
                              &var_RightPress,
                              &var_RollDec,
                              &var_RollFrc,
                              &var_RolljumpControl,
                              &var_rowIndex,
                              &var_ScoreCombo,
                              &var_ScreenBuffer,
                              &var_ScrollDelay,
                              &var_SecondaryTrack,
                              &var_Sequence,
                              &var_ShakeTime,
                              &var_ShakeX,
                              &var_ShakeY,
                              &var_ShiftX,
                              &var_ShiftY,
                              &var_SlopeGravity,
                              &var_SmallRadiusX,
                              &var_SmallRadiusY,
                              &var_SmoothRotation,
                              &var_sound,
                              &var_Sound,
                              &var_SoundVolume,
                              &var_soundWait,
                              &var_SpecialRingData,
                              &var_SpecialRingList,
                              &var_Spinning,
                              &var_StageMusic,
                              &var_StageRoom,
                              &var_StarPostData,
                              &var_Start,
                              &var_StartFullscreen,
                              &var_StartPress,
                              &var_StartRoom,
                              &var_state,
                              &var_State,
                              &var_stateTimer,
                              &var_StickToConvex,
                              &var_SubTrackData,
                              &var_SurfaceHigh,
                              &var_SurfaceLow,
                              &var_SurfaceReset,
                              &var_SwapTime,
                              &var_Target,
                              &var_TargetBottomBoundary,
                              &var_TargetLeftBoundary,
                              &var_TargetRightBoundary,
                              &var_TargetTopBoundary,
                              &var_TargetX,
                              &var_TargetY,
                              &var_tile_check,
                              &var_tile_data_set,
                              &var_tile_find_2h,
                              &var_tile_find_2v,
                              &var_tile_find_h,
                              &var_tile_find_v,
                              &var_tile_get_angle,
                              &var_tile_get_height,
                              &var_tile_get_width,
                              &var_tile_ignore_h,
                              &var_tile_ignore_v,
                              &var_TileAngle,
                              &var_TileData,
                              &var_TileHeights,
                              &var_TileLayers,
                              &var_TileWidths,
                              &var_Time,
                              &var_TimeEnabled,
                              &var_Timer,
                              &var_TopAcc,
                              &var_TopBoundary,
                              &var_TrackLoopData,
                              &var_Type,
                              &var_Up,
                              &var_UpdateAnimations,
                              &var_UpdateObjects,
                              &var_UpPress,
                              &var_Vertical,
                              &var_ViewX,
                              &var_ViewY,
                              &var_VisualAngle,
                              &var_WaterEnabled,
                              &var_WaterIndex,
                              &var_WaterLevel,
                              &var_WaterLevelDown,
                              &var_WaterLevelUp,
                              &var_WaterOffset,
                              &var_Weight,
                              &var_Width,
                              &var_WindowSize,
                              &var_WindowTitle,
                              &var_WobbleData,
                              &var_WrongPeople,
                              &var_Xsp,
                              &var_Ysp,
                              &var_sprite_index,
                              &var_event_type,
                              &var_image_index,
                              &var_image_speed,
                              &var_image_number,
                              &var_object_index,
                              &var_room,
                              &var_room_height,
                              &var_undefined,
                              &var_id,
                              &var_depth,
                              &var_x,
                              &var_application_surface,
                              &var_view_enabled,
                              &var_view_visible,
                              &var_view_camera,
                              &var_xprevious,
                              &var_y,
                              &var_image_xscale,
                              &var_image_yscale,
                              &var_visible,
                              &var_image_angle,
                              &var_image_alpha,
                              &var_room_width,
                              &var_alarm,
                              &var_view_surface_id,
                              &var_layer,
                              &var_sprite_width,
                              &var_bbox_left,
                              &var_bbox_right,
                              &var_bbox_top,
                              &var_bbox_bottom,
                              &var_sprite_height,
                              &var_fps_real,
                              &var_instance_count,
                              &var_image_blend,
                              nullptr};

// Built-in records.
NameRef fn_is_array{"is_array", 0};
// Built-in records start from 0 where variable records start from -1. Neither is a usable id
// before the runner has written the real one, so no built-in may be called from the initialisation
// of a global. A key that is missing from the map gives undefined.
NameRef fn_ds_map_find_value{"ds_map_find_value", 0};
NameRef fn_audio_stop_sound{"audio_stop_sound", 0};
// Returns the number of the sound now playing. The stop, gain and position calls take either that
// number, for this one playing, or the sound asset, for all its playings.
NameRef fn_audio_play_sound{"audio_play_sound", 0};
// Given a sound asset this is true while any playing of it lasts.
NameRef fn_audio_is_playing{"audio_is_playing", 0};
NameRef fn_show_debug_message{"show_debug_message", 0};
NameRef fn_ds_map_set{"ds_map_set", 0};
// The @@ on both sides belongs to the name the runner looks up and must stay. It builds an array
// with one element for each argument, so through CallBuiltin at most nine elements arrive.
NameRef fn_NewQXLArray{"@@NewQXLArray@@", 0};
// Takes a level and a time in milliseconds; with a time of 0 the level changes at once, otherwise
// it glides there.
NameRef fn_audio_sound_gain{"audio_sound_gain", 0};
// Tells a missing key from a key whose stored value is undefined, which ds_map_find_value alone
// cannot do.
NameRef fn_ds_map_exists{"ds_map_exists", 0};
NameRef fn_sprite_set_offset{"sprite_set_offset", 0};
NameRef fn_sprite_get_height{"sprite_get_height", 0};
NameRef fn_sprite_get_width{"sprite_get_width", 0};
// The width of one texel in texture coordinates: for a texture page 1024 wide it is 1 / 1024. It
// depends on the page and not on the sprite's size.
NameRef fn_texture_get_texel_width{"texture_get_texel_width", 0};
NameRef fn_ds_map_set_post{"ds_map_set_post", 0};
// Gives the number of frames, so the highest frame index is one less.
NameRef fn_sprite_get_number{"sprite_get_number", 0};
// Rounds down, also below zero: -0.5 becomes -1, not 0. The enemy's Draw uses it on both
// coordinates so that the sprite stays on whole pixels.
NameRef fn_floor{"floor", 0};
// Brings back instances that were deactivated inside a rectangle. While deactivated, an instance
// runs no events.
NameRef fn_instance_activate_region{"instance_activate_region", 0};
NameRef fn_instance_create_depth{"instance_create_depth", 0};
NameRef fn_variable_instance_exists{"variable_instance_exists", 0};
// Both forms of InstanceExists end here; the one taking an object index turns it into a number
// value first. Deactivated instances count as not existing.
NameRef fn_instance_exists{"instance_exists", 0};
// Surfaces live in video memory and can vanish, for example when the window is minimised, so a
// stored surface id has to be tested before each use.
NameRef fn_surface_exists{"surface_exists", 0};
// A surface is not freed when the variable with its id goes away, so each one created needs this
// call.
NameRef fn_surface_free{"surface_free", 0};
NameRef fn_surface_resize{"surface_resize", 0};
NameRef fn_camera_set_view_size{"camera_set_view_size", 0};
// Returns the runner's "no one" value when the object has no instance, so the result has to be
// tested before it is used as a target.
NameRef fn_instance_nearest{"instance_nearest", 0};
// Takes the point first and then the left, top, right and bottom edges.
NameRef fn_point_in_rectangle{"point_in_rectangle", 0};
NameRef fn_sprite_exists{"sprite_exists", 0};
// Returns an array whose first four elements are the left, top, right and bottom texture
// coordinates of the frame on its page.
NameRef fn_sprite_get_uvs{"sprite_get_uvs", 0};
NameRef fn_texture_get_texel_height{"texture_get_texel_height", 0};
NameRef fn_string{"string", 0};
// The list is named by a number and is not collected with the variable that holds it, so it lasts
// until ds_list_destroy.
NameRef fn_ds_list_create{"ds_list_create", 0};
NameRef fn_ds_list_set{"ds_list_set", 0};
// Takes degrees, as dcos does: dsin(90) is 1. Mixing it with a function in radians would give a
// plausible but wrong number.
NameRef fn_dsin{"dsin", 0};
// The y part comes first and the result is in degrees: darctan2(1, 0) is 90.
NameRef fn_darctan2{"darctan2", 0};
NameRef fn_dcos{"dcos", 0};
// Rounds up, so -0.5 becomes 0 while floor gives -1.
NameRef fn_ceil{"ceil", 0};
// Later elements move down by one. A loop that deletes while counting upwards therefore skips the
// element after each deleted one.
NameRef fn_ds_list_delete{"ds_list_delete", 0};
// The counterpart of the deletion: elements from the given position on move up by one.
NameRef fn_ds_list_insert{"ds_list_insert", 0};
NameRef fn_ds_list_destroy{"ds_list_destroy", 0};
// Another name whose @@ marks are part of the text. It yields the global struct as a value, which
// GameCode.cpp reaches as g_pGlobalObject.
NameRef fn_Global{"@@Global@@", 0};
// Takes a column and a row, not pixels. Its result packs the tile's index with its mirror, flip
// and rotate bits, so it goes through tile_get_index and the like before use.
NameRef fn_tilemap_get{"tilemap_get", 0};
NameRef fn_tile_get_index{"tile_get_index", 0};
// Flip is the vertical turn and mirror the horizontal one; each reads its own bit of the tile
// data.
NameRef fn_tile_get_flip{"tile_get_flip", 0};
NameRef fn_layer_tilemap_get_id{"layer_tilemap_get_id", 0};
// A half goes to the even neighbour: 2.5 becomes 2 and 3.5 becomes 4. Replacing this with the C++
// round would shift such values.
NameRef fn_round{"round", 0};
NameRef fn_tile_get_mirror{"tile_get_mirror", 0};
// Looks a layer up by its name and gives -1 when the room has none of that name.
NameRef fn_layer_get_id{"layer_get_id", 0};
// Gives the background element on a layer. The blend call after it takes that element, not the
// layer.
NameRef fn_layer_background_get_id{"layer_background_get_id", 0};
NameRef fn_layer_background_blend{"layer_background_blend", 0};
NameRef fn_layer_set_visible{"layer_set_visible", 0};
// Like a list, a map is named by a number and lasts until ds_map_destroy, whatever happens to the
// variable.
NameRef fn_ds_map_create{"ds_map_create", 0};
// Measured in seconds, as the two track position calls are, while the fade time of
// audio_sound_gain is in milliseconds.
NameRef fn_audio_sound_length{"audio_sound_length", 0};
NameRef fn_audio_sound_get_track_position{"audio_sound_get_track_position", 0};
NameRef fn_audio_sound_set_track_position{"audio_sound_set_track_position", 0};
NameRef fn_audio_sound_get_gain{"audio_sound_get_gain", 0};
NameRef fn_ds_map_destroy{"ds_map_destroy", 0};
// Stops all sounds at once, music and effects alike, whichever part of the game started them.
NameRef fn_audio_stop_all{"audio_stop_all", 0};
// Drops the loaded texture pages from video memory; they are loaded again when next drawn, which
// can cost a pause at that moment.
NameRef fn_draw_texture_flush{"draw_texture_flush", 0};
// Drawing state stays as set until it is changed again, so a drawing routine that turns blending
// off has to turn it back on for those that follow.
NameRef fn_gpu_set_blendenable{"gpu_set_blendenable", 0};
NameRef fn_draw_surface{"draw_surface", 0};
// With false the runner no longer draws the application surface to the screen by itself, and the
// game has to do it.
NameRef fn_application_surface_draw_enable{"application_surface_draw_enable", 0};
// A new surface holds whatever was in that memory, so it has to be cleared before it is drawn
// onto.
NameRef fn_surface_create{"surface_create", 0};
// Clears the target's alpha as well as its colour. With alpha 0 the surface becomes transparent,
// which draw_clear does not offer.
NameRef fn_draw_clear_alpha{"draw_clear_alpha", 0};
NameRef fn_fx_set_parameter{"fx_set_parameter", 0};
NameRef fn_gamepad_is_connected{"gamepad_is_connected", 0};
// Movement of a stick below this threshold reads as 0, so a worn stick does not drift.
NameRef fn_gamepad_set_axis_deadzone{"gamepad_set_axis_deadzone", 0};
// Runs from -1 to 1 with 0 at rest.
NameRef fn_gamepad_axis_value{"gamepad_axis_value", 0};
// True only in the step in which the button goes down; gamepad_button_check below stays true for
// as long as it is held.
NameRef fn_gamepad_button_check_pressed{"gamepad_button_check_pressed", 0};
NameRef fn_gamepad_button_check{"gamepad_button_check", 0};
// The keyboard's form of the same test: true for one step per key press.
NameRef fn_keyboard_check_pressed{"keyboard_check_pressed", 0};
NameRef fn_window_set_fullscreen{"window_set_fullscreen", 0};
NameRef fn_window_get_fullscreen{"window_get_fullscreen", 0};
// The enemy's Step calls this when the player is touched. The restart happens after the running
// event, so code behind the call still runs.
NameRef fn_room_restart{"room_restart", 0};
// Takes the unit as its argument, frames per second or microseconds per frame; game_set_speed has
// to be given the same unit for a value read here.
NameRef fn_game_get_speed{"game_get_speed", 0};
NameRef fn_game_set_speed{"game_set_speed", 0};
// Goes by the room order of the game, while room_goto names its room directly.
NameRef fn_room_goto_previous{"room_goto_previous", 0};
// Sets the view's top left corner, not its centre. To centre a view 400 wide on x 1000, it needs
// 1000 - 200 = 800.
NameRef fn_camera_set_view_pos{"camera_set_view_pos", 0};
NameRef fn_layer_create{"layer_create", 0};
// A lower depth is drawn later and so lies in front.
NameRef fn_layer_get_depth{"layer_get_depth", 0};
NameRef fn_draw_clear{"draw_clear", 0};
NameRef fn_draw_sprite_part_ext{"draw_sprite_part_ext", 0};
NameRef fn_show_message{"show_message", 0};
// Yields the instance whose code is running. As with the other @@ names, the marks must be kept.
NameRef fn_This{"@@This@@", 0};
// The call record of the name that var_damagePlayer holds as a variable. This list gives it a
// function id, the other a variable id.
NameRef fn_damagePlayer{"damagePlayer", 0};
// Measures from the enemy's collision box to the nearest edge of the other's box, not between
// their origins, and gives 0 when they touch. Alarm_0 compares it with 560 to choose speed and
// planning interval.
NameRef fn_distance_to_object{"distance_to_object", 0};
// Takes four coordinates, four corner colours and the outline flag: nine arguments, exactly what
// PackArguments can hold.
NameRef fn_draw_rectangle_colour{"draw_rectangle_colour", 0};
NameRef fn_draw_line_colour{"draw_line_colour", 0};
// Scales and turns the text around the point where it is drawn, so the text alignment set before
// decides the centre of the turn.
NameRef fn_draw_text_transformed{"draw_text_transformed", 0};
NameRef fn_string_upper{"string_upper", 0};
NameRef fn_audio_get_name{"audio_get_name", 0};
// Adds a line distance and a maximum width before the scale. The width applies to the unscaled
// text, so at scale 2 the lines come out twice as wide.
NameRef fn_draw_text_ext_transformed{"draw_text_ext_transformed", 0};
NameRef fn_sprite_get_name{"sprite_get_name", 0};
NameRef fn_window_set_cursor{"window_set_cursor", 0};
// The string gives the characters in the order of the sprite's frames: its first character is
// frame 0. A character that is left out moves all those after it.
NameRef fn_font_add_sprite_ext{"font_add_sprite_ext", 0};
NameRef fn_window_set_position{"window_set_position", 0};
// Gives the width of the whole display, not of the game's window.
NameRef fn_display_get_width{"display_get_width", 0};
NameRef fn_display_get_height{"display_get_height", 0};
NameRef fn_window_set_size{"window_set_size", 0};
NameRef fn_surface_depth_disable{"surface_depth_disable", 0};
NameRef fn_gpu_set_alphatestenable{"gpu_set_alphatestenable", 0};
// Pixels whose alpha is not above this value, from 0 to 255, are dropped. It has an effect only
// while alpha testing is on.
NameRef fn_gpu_set_alphatestref{"gpu_set_alphatestref", 0};
// Gives a handle for a uniform of one shader; the handle can be kept and used again, which saves
// the lookup by name at each draw.
NameRef fn_shader_get_uniform{"shader_get_uniform", 0};
// Gives the texture slot of a sampler, the number texture_set_stage takes. It is not
// interchangeable with a uniform handle.
NameRef fn_shader_get_sampler_index{"shader_get_sampler_index", 0};
// Returns a file number for the calls below; the mode is 0 for reading, 1 for writing and 2 for
// both.
NameRef fn_file_bin_open{"file_bin_open", 0};
NameRef fn_file_bin_size{"file_bin_size", 0};
// Returns 0 to 255 and moves on by one byte, so a loop should make no more reads than
// file_bin_size reports.
NameRef fn_file_bin_read_byte{"file_bin_read_byte", 0};
// Each opened file needs this, since the file stays open otherwise.
NameRef fn_file_bin_close{"file_bin_close", 0};
// Makes an empty path and returns its id. The enemy calls it in Create and again at each plan.
NameRef fn_path_add{"path_add", 0};
// Takes left, top, columns, rows, cell width and cell height. The third and fourth are counts of
// cells, not pixels, which is why Create divides the room's size by 8.
NameRef fn_mp_grid_create{"mp_grid_create", 0};
// Marks the cells under the instances that exist at the time of the call. The enemy calls it once,
// so obstacles that move later keep their old cells marked.
NameRef fn_mp_grid_add_instances{"mp_grid_add_instances", 0};
// Frees the path for good; its id must not be used afterwards. Alarm_0 overwrites the stored id
// right after this call.
NameRef fn_path_delete{"path_delete", 0};
// Writes the route into an existing path and takes start and goal in room pixels, not in cells.
// The last argument allows diagonal steps.
NameRef fn_mp_grid_path{"mp_grid_path", 0};
// Takes path, speed, end action and the absolute flag. The speed is in pixels per step: at 1.5 the
// near enemy moves 45 pixels in its 30 steps between plans.
NameRef fn_path_start{"path_start", 0};
// Like a restart, the change of room waits until the event is over. The enemy gives it room 2
// after 3600 chase steps.
NameRef fn_room_goto{"room_goto", 0};
// Changes the sprite asset itself, so all instances showing that sprite animate at the new speed.
NameRef fn_sprite_set_speed{"sprite_set_speed", 0};
NameRef fn_instance_deactivate_object{"instance_deactivate_object", 0};
// The argument tells whether the calling instance stays active. Instances switched off this way
// run no events until they are activated again.
NameRef fn_instance_deactivate_all{"instance_deactivate_all", 0};
// Binds a texture to the slot from shader_get_sampler_index and has to be called while the shader
// is set.
NameRef fn_texture_set_stage{"texture_set_stage", 0};
// Sends the whole array in one call, so its length has to fit the uniform in the shader.
NameRef fn_shader_set_uniform_f_array{"shader_set_uniform_f_array", 0};

// The list of built-in records handed to the runner, ended by a null like the one for variables. A
// built-in with no record here can still be reached through CallBuiltinNamed, which asks for its
// id by text; the enemy does so for instance_destroy and draw_sprite_ext.
NameRef* g_builtinNames[] = {&fn_is_array,
                             &fn_ds_map_find_value,
                             &fn_audio_stop_sound,
                             &fn_audio_play_sound,
                             &fn_audio_is_playing,
                             &fn_show_debug_message,
                             &fn_ds_map_set,
                             &fn_NewQXLArray,
                             &fn_audio_sound_gain,
                             &fn_ds_map_exists,
                             &fn_sprite_set_offset,
                             &fn_sprite_get_height,
                             &fn_sprite_get_width,
                             &fn_texture_get_texel_width,
                             &fn_ds_map_set_post,
                             &fn_sprite_get_number,
                             &fn_floor,
                             &fn_instance_activate_region,
                             &fn_instance_create_depth,
                             &fn_variable_instance_exists,
                             &fn_instance_exists,
                             &fn_surface_exists,
                             &fn_surface_free,
                             &fn_surface_resize,
                             &fn_camera_set_view_size,
                             &fn_instance_nearest,
                             &fn_point_in_rectangle,
                             &fn_sprite_exists,
                             &fn_sprite_get_uvs,
                             &fn_texture_get_texel_height,
                             &fn_string,
                             &fn_ds_list_create,
                             &fn_ds_list_set,
                             &fn_dsin,
                             &fn_darctan2,
                             &fn_dcos,
                             &fn_ceil,
                             &fn_ds_list_delete,
                             &fn_ds_list_insert,
                             &fn_ds_list_destroy,
                             &fn_Global,
                             &fn_tilemap_get,
                             &fn_tile_get_index,
                             &fn_tile_get_flip,
                             &fn_layer_tilemap_get_id,
                             &fn_round,
                             &fn_tile_get_mirror,
                             &fn_layer_get_id,
                             &fn_layer_background_get_id,
                             &fn_layer_background_blend,
                             &fn_layer_set_visible,
                             &fn_ds_map_create,
                             &fn_audio_sound_length,
                             &fn_audio_sound_get_track_position,
                             &fn_audio_sound_set_track_position,
                             &fn_audio_sound_get_gain,
                             &fn_ds_map_destroy,
                             &fn_audio_stop_all,
                             &fn_draw_texture_flush,
                             &fn_gpu_set_blendenable,
                             &fn_draw_surface,
                             &fn_application_surface_draw_enable,
                             &fn_surface_create,
                             &fn_draw_clear_alpha,
                             &fn_fx_set_parameter,
                             &fn_gamepad_is_connected,
                             &fn_gamepad_set_axis_deadzone,
                             &fn_gamepad_axis_value,
                             &fn_gamepad_button_check_pressed,
                             &fn_gamepad_button_check,
                             &fn_keyboard_check_pressed,
                             &fn_window_set_fullscreen,
                             &fn_window_get_fullscreen,
                             &fn_room_restart,
                             &fn_game_get_speed,
                             &fn_game_set_speed,
                             &fn_room_goto_previous,
                             &fn_camera_set_view_pos,
                             &fn_layer_create,
                             &fn_layer_get_depth,
                             &fn_draw_clear,
                             &fn_draw_sprite_part_ext,
                             &fn_show_message,
                             &fn_This,
                             &fn_damagePlayer,
                             &fn_distance_to_object,
                             &fn_draw_rectangle_colour,
                             &fn_draw_line_colour,
                             &fn_draw_text_transformed,
                             &fn_string_upper,
                             &fn_audio_get_name,
                             &fn_draw_text_ext_transformed,
                             &fn_sprite_get_name,
                             &fn_window_set_cursor,
                             &fn_font_add_sprite_ext,
                             &fn_window_set_position,
                             &fn_display_get_width,
                             &fn_display_get_height,
                             &fn_window_set_size,
                             &fn_surface_depth_disable,
                             &fn_gpu_set_alphatestenable,
                             &fn_gpu_set_alphatestref,
                             &fn_shader_get_uniform,
                             &fn_shader_get_sampler_index,
                             &fn_file_bin_open,
                             &fn_file_bin_size,
                             &fn_file_bin_read_byte,
                             &fn_file_bin_close,
                             &fn_path_add,
                             &fn_mp_grid_create,
                             &fn_mp_grid_add_instances,
                             &fn_path_delete,
                             &fn_mp_grid_path,
                             &fn_path_start,
                             &fn_room_goto,
                             &fn_sprite_set_speed,
                             &fn_instance_deactivate_object,
                             &fn_instance_deactivate_all,
                             &fn_texture_set_stage,
                             &fn_shader_set_uniform_f_array,
                             nullptr};

// The functions' own records: the symbol with every "@" written "_40_",
// preset to 100000 + the entry's index.
NameRef ref_0{"qxl_GlobalScript_animation_functions", 100000};
// The number in the variable's name, the last digits of the id and the place in g_functions have
// to agree: ref_1 is 100001 and belongs to entry 1. Inserting an entry in the middle means
// renumbering all those behind it.
NameRef ref_1{"qxl_Script_animation_play", 100001};
NameRef ref_2{"qxl_Script_animation_play_sync", 100002};
// Cutting the 11 letters of "qxl_Script_" from this name leaves animation_reset, the text that
// PublishFileScripts looks for among the variables.
NameRef ref_3{"qxl_Script_animation_reset", 100003};
NameRef ref_4{"qxl_Script_animation_set", 100004};
// A group body. Its name starts with qxl_GlobalScript_, so it fails the prefix test and ends the
// walk over the animation scripts 1 to 4, while its own scripts are 6 to 14.
NameRef ref_5{"qxl_GlobalScript_audio_functions", 100005};
NameRef ref_6{"qxl_Script_audio_sfx_stop", 100006};
NameRef ref_7{"qxl_Script_audio_sfx_play", 100007};
NameRef ref_8{"qxl_Script_audio_sfx_is_playing", 100008};
NameRef ref_9{"qxl_Script_audio_bgm_stop", 100009};
NameRef ref_10{"qxl_Script_audio_bgm_unmute", 100010};
NameRef ref_11{"qxl_Script_audio_bgm_setloop", 100011};
// The record of the script StartChase calls for the chase music. The call uses the C++ function
// and not this record.
NameRef ref_12{"qxl_Script_audio_bgm_play", 100012};
NameRef ref_13{"qxl_Script_audio_bgm_mute", 100013};
NameRef ref_14{"qxl_Script_audio_bgm_is_playing", 100014};
// The group body of entries 16 to 18.
NameRef ref_15{"qxl_GlobalScript_background_functions", 100015};
NameRef ref_16{"qxl_Script_background_layer_add", 100016};
NameRef ref_17{"qxl_Script_background_layer_setup", 100017};
NameRef ref_18{"qxl_Script_background_colour_set", 100018};
// The group body of entries 20 to 23.
NameRef ref_19{"qxl_GlobalScript_draw_functions", 100019};
NameRef ref_20{"qxl_Script_draw_anisprite", 100020};
NameRef ref_21{"qxl_Script_draw_anisprite_ext", 100021};
NameRef ref_22{"qxl_Script_draw_anisprite_reset", 100022};
NameRef ref_23{"qxl_Script_draw_sprite_tiled_area", 100023};
// The smallest group: one script at 25, then the next group body at 26 ends the walk.
NameRef ref_24{"qxl_GlobalScript_level_create", 100024};
NameRef ref_25{"qxl_Script_level_create", 100025};
// The group body of entries 27 to 34, scripts whose names share no common prefix. They belong
// together only by standing behind this entry.
NameRef ref_26{"qxl_GlobalScript_misc_functions", 100026};
NameRef ref_27{"qxl_Script_player_damage", 100027};
NameRef ref_28{"qxl_Script_loop_value", 100028};
NameRef ref_29{"qxl_Script_instance_activate_range", 100029};
NameRef ref_30{"qxl_Script_instance_create", 100030};
NameRef ref_31{"qxl_Script_instance_initialise", 100031};
NameRef ref_32{"qxl_Script_fade_check", 100032};
NameRef ref_33{"qxl_Script_fade_perform", 100033};
NameRef ref_34{"qxl_Script_application_set_size", 100034};
// The group body of entries 36 to 45. The enemy uses two of them: object_check_player at 39 and
// object_set_hitbox at 42.
NameRef ref_35{"qxl_GlobalScript_object_functions", 100035};
NameRef ref_36{"qxl_Script_object_act_enemy", 100036};
NameRef ref_37{"qxl_Script_object_act_solid", 100037};
NameRef ref_38{"qxl_Script_object_check_object", 100038};
NameRef ref_39{"qxl_Script_object_check_player", 100039};
NameRef ref_40{"qxl_Script_object_is_onscreen", 100040};
NameRef ref_41{"qxl_Script_object_set_depth", 100041};
NameRef ref_42{"qxl_Script_object_set_hitbox", 100042};
NameRef ref_43{"qxl_Script_object_set_solidbox", 100043};
NameRef ref_44{"qxl_Script_object_set_triggerbox", 100044};
NameRef ref_45{"qxl_Script_object_set_unload", 100045};
// The group body of entries 47 to 51.
NameRef ref_46{"qxl_GlobalScript_palette_functions", 100046};
NameRef ref_47{"qxl_Script_palette_get_colour", 100047};
NameRef ref_48{"qxl_Script_palette_load", 100048};
NameRef ref_49{"qxl_Script_palette_set_colour", 100049};
NameRef ref_50{"qxl_Script_palette_sync_colour", 100050};
NameRef ref_51{"qxl_Script_palette_updt_colour", 100051};
// The group body of entries 53 to 80, the longest run of scripts in the table. A script moved out
// of this run would no longer be published with the player's file.
NameRef ref_52{"qxl_GlobalScript_player_functions", 100052};
NameRef ref_53{"qxl_Script_PlayerStartup", 100053};
NameRef ref_54{"qxl_Script_PlayerSlopeResistRoll", 100054};
NameRef ref_55{"qxl_Script_PlayerSlopeResist", 100055};
NameRef ref_56{"qxl_Script_PlayerSlopeRepel", 100056};
NameRef ref_57{"qxl_Script_PlayerRotation", 100057};
NameRef ref_58{"qxl_Script_PlayerRollStart", 100058};
NameRef ref_59{"qxl_Script_PlayerResetOnFloor", 100059};
NameRef ref_60{"qxl_Script_PlayerProcess", 100060};
NameRef ref_61{"qxl_Script_PlayerPosition", 100061};
NameRef ref_62{"qxl_Script_PlayerPhysicsHandle", 100062};
NameRef ref_63{"qxl_Script_PlayerMovementRoll", 100063};
NameRef ref_64{"qxl_Script_PlayerMovementGround", 100064};
NameRef ref_65{"qxl_Script_PlayerMovementAir", 100065};
NameRef ref_66{"qxl_Script_PlayerLevelBound", 100066};
NameRef ref_67{"qxl_Script_PlayerJumpStart", 100067};
NameRef ref_68{"qxl_Script_PlayerJump", 100068};
NameRef ref_69{"qxl_Script_PlayerHitboxUpdate", 100069};
NameRef ref_70{"qxl_Script_PlayerGroundWallCollision", 100070};
NameRef ref_71{"qxl_Script_PlayerGroundFloorCollision", 100071};
NameRef ref_72{"qxl_Script_PlayerGeneralUpdate", 100072};
NameRef ref_73{"qxl_Script_PlayerEnd", 100073};
NameRef ref_74{"qxl_Script_PlayerDisplay", 100074};
NameRef ref_75{"qxl_Script_PlayerDebugModeSetup", 100075};
NameRef ref_76{"qxl_Script_PlayerDebugModeDisplay", 100076};
NameRef ref_77{"qxl_Script_PlayerDebugMode", 100077};
NameRef ref_78{"qxl_Script_PlayerAnimate", 100078};
NameRef ref_79{"qxl_Script_PlayerAirLevelCollision", 100079};
NameRef ref_80{"qxl_Script_PlayerWaterEvents", 100080};
// The last group body. Its scripts are 82 to 92; behind them come rooms and objects, and the
// missing prefix at 93 ends the walk.
NameRef ref_81{"qxl_GlobalScript_tileset_functions", 100081};
NameRef ref_82{"qxl_Script_tile_check", 100082};
NameRef ref_83{"qxl_Script_tile_data_set", 100083};
NameRef ref_84{"qxl_Script_tile_find_2h", 100084};
NameRef ref_85{"qxl_Script_tile_find_2v", 100085};
NameRef ref_86{"qxl_Script_tile_find_h", 100086};
NameRef ref_87{"qxl_Script_tile_find_v", 100087};
NameRef ref_88{"qxl_Script_tile_get_angle", 100088};
NameRef ref_89{"qxl_Script_tile_get_height", 100089};
NameRef ref_90{"qxl_Script_tile_get_width", 100090};
NameRef ref_91{"qxl_Script_tile_ignore_h", 100091};
NameRef ref_92{"qxl_Script_tile_ignore_v", 100092};
// First of three room entries, 93 to 95, one for each of labyrinth 0, 1 and 2.
NameRef ref_93{"qxl_RoomCC__labyrinth_0_PreCreate", 100093};
NameRef ref_94{"qxl_RoomCC__labyrinth_1_PreCreate", 100094};
NameRef ref_95{"qxl_RoomCC__labyrinth_2_PreCreate", 100095};
// From here on the entries are object events: the object's name, then the kind of event and its
// number. Each event is a body of its own, and events of one object stand next to each other.
NameRef ref_96{"qxl_Object_____her_flowers_are_wilting_Create_0", 100096};
NameRef ref_97{"qxl_Object_____her_flowers_are_wilting_Alarm_0", 100097};
NameRef ref_98{"qxl_Object_____her_flowers_are_wilting_Step_0", 100098};
// The underscores are part of the object's name and all count. A symbol typed with one too few
// would not be found by CallScript, which compares the whole text.
NameRef ref_99{"qxl_Object____122465789__Create_0", 100099};
NameRef ref_100{"qxl_Object____122465789__Step_2", 100100};
NameRef ref_101{"qxl_Object____122465789__Other_5", 100101};
NameRef ref_102{"qxl_Object____1234567891281234_5475689124457689_Create_0", 100102};
NameRef ref_103{"qxl_Object____1234567891281234_5475689124457689_Step_0", 100103};
// First of seven entries of one object. Its four Draw entries, 107 to 110, differ only in the
// final number and have separate bodies.
NameRef ref_104{"qxl_Object____who_goes_allthe_way_up_there_at_night_Create_0", 100104};
NameRef ref_105{"qxl_Object____who_goes_allthe_way_up_there_at_night_Step_1", 100105};
NameRef ref_106{"qxl_Object____who_goes_allthe_way_up_there_at_night_Other_5", 100106};
NameRef ref_107{"qxl_Object____who_goes_allthe_way_up_there_at_night_Draw_64", 100107};
NameRef ref_108{"qxl_Object____who_goes_allthe_way_up_there_at_night_Draw_75", 100108};
NameRef ref_109{"qxl_Object____who_goes_allthe_way_up_there_at_night_Draw_76", 100109};
NameRef ref_110{"qxl_Object____who_goes_allthe_way_up_there_at_night_Draw_0", 100110};
// The digits and underscores in the middle are the object's name; only the end, Create_0 or
// Step_1, names the event.
NameRef ref_111{"qxl_Object___3_____8__Create_0", 100111};
NameRef ref_112{"qxl_Object___3_____8__Step_1", 100112};
NameRef ref_113{"qxl_Object__12234567892__Create_0", 100113};
// A function defined inside the Create event of entry 113. This record writes each "@" as _40_, 40
// being its code in hexadecimal, while the string in g_functions keeps "@". CallScript compares
// with the latter, so it has to be given the form with "@".
NameRef ref_114{"qxl_Script_anon_40_113_40_qxl_Object__12234567892__Create_0", 100114};
// Two entries, 115 and 116, for one object. Their order in the table has no say in when the events
// run; the runner decides that.
NameRef ref_115{"qxl_Object__123_both_of_them_456_caused_this_789_Create_0", 100115};
NameRef ref_116{"qxl_Object__123_both_of_them_456_caused_this_789_Step_2", 100116};
// First of three entries of this object. PreCreate_0 stands last at 119, although a PreCreate
// event runs before Create.
NameRef ref_117{"qxl_Object__1233_45_i_cant_6__89_Create_0", 100117};
NameRef ref_118{"qxl_Object__1233_45_i_cant_6__89_Step_0", 100118};
NameRef ref_119{"qxl_Object__1233_45_i_cant_6__89_PreCreate_0", 100119};
NameRef ref_120{"qxl_Object__123345677789_____Create_0", 100120};
NameRef ref_121{"qxl_Object__123345677789_____Draw_0", 100121};
// Two entries, 122 and 123, with Create_0 first.
NameRef ref_122{"qxl_Object__getting_the_car_ready_Create_0", 100122};
NameRef ref_123{"qxl_Object__getting_the_car_ready_Step_0", 100123};
NameRef ref_124{"qxl_Object__please__pleaselet_it_end_Create_0", 100124};
NameRef ref_125{"qxl_Object__please__pleaselet_it_end_Step_0", 100125};
// Three entries, 126 to 128, again with PreCreate_0 last.
NameRef ref_126{"qxl_Object__the_other_two_just_ruined_it_Create_0", 100126};
NameRef ref_127{"qxl_Object__the_other_two_just_ruined_it_Step_0", 100127};
NameRef ref_128{"qxl_Object__the_other_two_just_ruined_it_PreCreate_0", 100128};
// The name has two underscores after qxl_Object. The entries from 172 on have one and are
// otherwise the same up to the event, so the two sets are easily confused.
NameRef ref_129{"qxl_Object__those_two_are_gone_Create_0", 100129};
// The function inside entry 129's Create event. Its name begins with qxl_Script_, but it is
// outside any script group: the last publishing walk ends at entry 93.
NameRef ref_130{"qxl_Script_anon_40_132_40_qxl_Object__those_two_are_gone_Create_0", 100130};
NameRef ref_131{"qxl_Object__those_two_are_gone_Step_0", 100131};
// This name has two underscores after qxl_Object, while the collision entry at 178 has one. A
// comparison of text keeps them apart.
NameRef ref_132{"qxl_Object__was_it_with_the_two_or_was_it_him_Create_0", 100132};
NameRef ref_133{"qxl_Object__was_it_with_the_two_or_was_it_him_Step_0", 100133};
NameRef ref_134{"qxl_Object_fdvtcxsssg_1234567891234gcf_dtggcfvt_Create_0", 100134};
NameRef ref_135{"qxl_Object_fdvtcxsssg_1234567891234gcf_dtggcfvt_Step_0", 100135};
NameRef ref_136{"qxl_Object_gocfxz_vjc_vxvx_Create_0", 100136};
NameRef ref_137{"qxl_Object_gocfxz_vjc_vxvx_Step_0", 100137};
NameRef ref_138{"qxl_Object_gocfxz_vjc_vxvx_Draw_0", 100138};
// The only entry of its object: it has a PreCreate event and no other code.
NameRef ref_139{"qxl_Object_i_cant_be_here_PreCreate_0", 100139};
NameRef ref_140{"qxl_Object_i_dont_know_where_they_are_isaid_that_didnt_i_Create_0", 100140};
NameRef ref_141{"qxl_Object_i_dont_know_where_they_are_isaid_that_didnt_i_Step_0", 100141};
NameRef ref_142{"qxl_Object_i_just_want_to_see_her_Create_0", 100142};
NameRef ref_143{"qxl_Object_i_just_want_to_see_her_Step_0", 100143};
NameRef ref_144{"qxl_Object_im_gone_Create_0", 100144};
NameRef ref_145{"qxl_Object_im_gone_Step_0", 100145};
NameRef ref_146{"qxl_Object_im_gone_PreCreate_0", 100146};
NameRef ref_147{"qxl_Object_it_had_to_have_been_the_two_Create_0", 100147};
NameRef ref_148{"qxl_Object_it_had_to_have_been_the_two_Step_0", 100148};
// First of five entries, 149 to 153, four events and one function defined in the first of them.
NameRef ref_149{"qxl_Object_just_those_two_Create_0", 100149};
// Three spellings meet here: _40_ in this record, "@" in the table's string, and a single
// underscore in the name of the C++ function. The table's entry joins them, so a change to one
// does not carry over to the others.
NameRef ref_150{"qxl_Script_CheckEnd_40_qxl_Object_just_those_two_Create_0", 100150};
NameRef ref_151{"qxl_Object_just_those_two_Draw_74", 100151};
NameRef ref_152{"qxl_Object_just_those_two_Draw_0", 100152};
NameRef ref_153{"qxl_Object_just_those_two_Draw_64", 100153};
NameRef ref_154{"qxl_Object_leave_how_could_i_leave_Create_0", 100154};
NameRef ref_155{"qxl_Object_leave_how_could_i_leave_Step_0", 100155};
// objspring1 and objspring2 have the same three events, at 156 to 158 and 159 to 161. They are
// separate functions, so a change to one spring does not reach the other.
NameRef ref_156{"qxl_Object_objspring1_Create_0", 100156};
NameRef ref_157{"qxl_Object_objspring1_Step_0", 100157};
NameRef ref_158{"qxl_Object_objspring1_PreCreate_0", 100158};
NameRef ref_159{"qxl_Object_objspring2_Create_0", 100159};
NameRef ref_160{"qxl_Object_objspring2_Step_0", 100160};
NameRef ref_161{"qxl_Object_objspring2_PreCreate_0", 100161};
// First of four entries, 162 to 165. The two Other events are told apart by their numbers 2 and 4
// alone.
NameRef ref_162{"qxl_Object_right_Create_0", 100162};
NameRef ref_163{"qxl_Object_right_Step_0", 100163};
NameRef ref_164{"qxl_Object_right_Other_2", 100164};
NameRef ref_165{"qxl_Object_right_Other_4", 100165};
NameRef ref_166{"qxl_Object_there_has_1234__to_be_another__567_way__89____not_down_Create_0", 100166};
// The function inside entry 166's Create event. It starts with the same anon_40_113_40_ as entry
// 114, so only the object's name behind it tells the two apart.
NameRef ref_167{
    "qxl_Script_anon_40_113_40_qxl_Object_there_has_1234__to_be_another__567_way__89____not_down_Create_0",
    100167};
// The pursuing enemy's four events, entries 168 to 171, with their bodies in EnemyObject.cpp. The
// runner calls them through the table; nothing there calls another of the four directly, and they
// share their data through the instance's variables.
NameRef ref_168{"qxl_Object_they_have_to_know_what_i_did_Create_0", 100168};
// Runs only when alarm 0 has counted down, so it depends on Create or its own last run having set
// the alarm.
NameRef ref_169{"qxl_Object_they_have_to_know_what_i_did_Alarm_0", 100169};
NameRef ref_170{"qxl_Object_they_have_to_know_what_i_did_Step_0", 100170};
NameRef ref_171{"qxl_Object_they_have_to_know_what_i_did_Draw_0", 100171};
// First of six entries, 172 to 177, of the object with a single underscore after qxl_Object.
NameRef ref_172{"qxl_Object_those_two_are_gone_Create_0", 100172};
NameRef ref_173{"qxl_Object_those_two_are_gone_Step_2", 100173};
NameRef ref_174{"qxl_Object_those_two_are_gone_Other_4", 100174};
NameRef ref_175{"qxl_Object_those_two_are_gone_Draw_75", 100175};
NameRef ref_176{"qxl_Object_those_two_are_gone_Draw_0", 100176};
NameRef ref_177{"qxl_Object_those_two_are_gone_Draw_73", 100177};
// A collision event ends with the name of the other object where the other events have a number.
// That object's own events are entries 181 to 185.
NameRef ref_178{"qxl_Object_was_it_with_the_two_or_was_it_him_Collision_why_me_whymejust", 100178};
// Two entries, 179 and 180. The object has no Step event, so its code runs only when it is made
// and when it is drawn.
NameRef ref_179{"qxl_Object_why_did_they_just_have_to_Create_0", 100179};
NameRef ref_180{"qxl_Object_why_did_they_just_have_to_Draw_0", 100180};
// First of five entries, 181 to 185. Step_1 and Step_2 are two separate events of the same step.
NameRef ref_181{"qxl_Object_why_me_whymejust_Create_0", 100181};
NameRef ref_182{"qxl_Object_why_me_whymejust_Step_1", 100182};
NameRef ref_183{"qxl_Object_why_me_whymejust_Step_2", 100183};
NameRef ref_184{"qxl_Object_why_me_whymejust_Other_5", 100184};
// The last record: entry 185, which makes 186 entries counting from 0. A new function added behind
// it gets ref_186 and 100186, and leaves all existing numbers as they are.
NameRef ref_185{"qxl_Object_why_me_whymejust_Draw_0", 100185};

// The function table. An entry whose body is null is a function of the game
// not compiled into this module yet: the runner runs nothing for it.
CompiledFunction g_functions[kFunctionCount] = {
    {"qxl_GlobalScript_animation_functions", qxl_GlobalScript_animation_functions, &ref_0},
    {"qxl_Script_animation_play", qxl_Script_animation_play, &ref_1},
    {"qxl_Script_animation_play_sync", qxl_Script_animation_play_sync, &ref_2},
    {"qxl_Script_animation_reset", qxl_Script_animation_reset, &ref_3},
    {"qxl_Script_animation_set", qxl_Script_animation_set, &ref_4},
    {"qxl_GlobalScript_audio_functions", qxl_GlobalScript_audio_functions, &ref_5},
    {"qxl_Script_audio_sfx_stop", qxl_Script_audio_sfx_stop, &ref_6},
    {"qxl_Script_audio_sfx_play", qxl_Script_audio_sfx_play, &ref_7},
    {"qxl_Script_audio_sfx_is_playing", qxl_Script_audio_sfx_is_playing, &ref_8},
    {"qxl_Script_audio_bgm_stop", qxl_Script_audio_bgm_stop, &ref_9},
    {"qxl_Script_audio_bgm_unmute", qxl_Script_audio_bgm_unmute, &ref_10},
    {"qxl_Script_audio_bgm_setloop", qxl_Script_audio_bgm_setloop, &ref_11},
    {"qxl_Script_audio_bgm_play", qxl_Script_audio_bgm_play, &ref_12},
    {"qxl_Script_audio_bgm_mute", qxl_Script_audio_bgm_mute, &ref_13},
    {"qxl_Script_audio_bgm_is_playing", qxl_Script_audio_bgm_is_playing, &ref_14},
    {"qxl_GlobalScript_background_functions", qxl_GlobalScript_background_functions, &ref_15},
    {"qxl_Script_background_layer_add", qxl_Script_background_layer_add, &ref_16},
    {"qxl_Script_background_layer_setup", qxl_Script_background_layer_setup, &ref_17},
    {"qxl_Script_background_colour_set", qxl_Script_background_colour_set, &ref_18},
    {"qxl_GlobalScript_draw_functions", qxl_GlobalScript_draw_functions, &ref_19},
    {"qxl_Script_draw_anisprite", qxl_Script_draw_anisprite, &ref_20},
    {"qxl_Script_draw_anisprite_ext", qxl_Script_draw_anisprite_ext, &ref_21},
    {"qxl_Script_draw_anisprite_reset", qxl_Script_draw_anisprite_reset, &ref_22},
    {"qxl_Script_draw_sprite_tiled_area", qxl_Script_draw_sprite_tiled_area, &ref_23},
    {"qxl_GlobalScript_level_create", qxl_GlobalScript_level_create, &ref_24},
    {"qxl_Script_level_create", qxl_Script_level_create, &ref_25},
    {"qxl_GlobalScript_misc_functions", qxl_GlobalScript_misc_functions, &ref_26},
    {"qxl_Script_player_damage", qxl_Script_player_damage, &ref_27},
    {"qxl_Script_loop_value", qxl_Script_loop_value, &ref_28},
    {"qxl_Script_instance_activate_range", qxl_Script_instance_activate_range, &ref_29},
    {"qxl_Script_instance_create", qxl_Script_instance_create, &ref_30},
    {"qxl_Script_instance_initialise", qxl_Script_instance_initialise, &ref_31},
    {"qxl_Script_fade_check", qxl_Script_fade_check, &ref_32},
    {"qxl_Script_fade_perform", qxl_Script_fade_perform, &ref_33},
    {"qxl_Script_application_set_size", qxl_Script_application_set_size, &ref_34},
    {"qxl_GlobalScript_object_functions", qxl_GlobalScript_object_functions, &ref_35},
    {"qxl_Script_object_act_enemy", qxl_Script_object_act_enemy, &ref_36},
    {"qxl_Script_object_act_solid", qxl_Script_object_act_solid, &ref_37},
    {"qxl_Script_object_check_object", qxl_Script_object_check_object, &ref_38},
    {"qxl_Script_object_check_player", qxl_Script_object_check_player, &ref_39},
    {"qxl_Script_object_is_onscreen", qxl_Script_object_is_onscreen, &ref_40},
    {"qxl_Script_object_set_depth", qxl_Script_object_set_depth, &ref_41},
    {"qxl_Script_object_set_hitbox", qxl_Script_object_set_hitbox, &ref_42},
    {"qxl_Script_object_set_solidbox", qxl_Script_object_set_solidbox, &ref_43},
    {"qxl_Script_object_set_triggerbox", qxl_Script_object_set_triggerbox, &ref_44},
    {"qxl_Script_object_set_unload", qxl_Script_object_set_unload, &ref_45},
    {"qxl_GlobalScript_palette_functions", qxl_GlobalScript_palette_functions, &ref_46},
    {"qxl_Script_palette_get_colour", qxl_Script_palette_get_colour, &ref_47},
    {"qxl_Script_palette_load", qxl_Script_palette_load, &ref_48},
    {"qxl_Script_palette_set_colour", qxl_Script_palette_set_colour, &ref_49},
    {"qxl_Script_palette_sync_colour", qxl_Script_palette_sync_colour, &ref_50},
    {"qxl_Script_palette_updt_colour", qxl_Script_palette_updt_colour, &ref_51},
    {"qxl_GlobalScript_player_functions", qxl_GlobalScript_player_functions, &ref_52},
    {"qxl_Script_PlayerStartup", qxl_Script_PlayerStartup, &ref_53},
    {"qxl_Script_PlayerSlopeResistRoll", qxl_Script_PlayerSlopeResistRoll, &ref_54},
    {"qxl_Script_PlayerSlopeResist", qxl_Script_PlayerSlopeResist, &ref_55},
    {"qxl_Script_PlayerSlopeRepel", qxl_Script_PlayerSlopeRepel, &ref_56},
    {"qxl_Script_PlayerRotation", qxl_Script_PlayerRotation, &ref_57},
    {"qxl_Script_PlayerRollStart", qxl_Script_PlayerRollStart, &ref_58},
    {"qxl_Script_PlayerResetOnFloor", qxl_Script_PlayerResetOnFloor, &ref_59},
    {"qxl_Script_PlayerProcess", qxl_Script_PlayerProcess, &ref_60},
    {"qxl_Script_PlayerPosition", qxl_Script_PlayerPosition, &ref_61},
    {"qxl_Script_PlayerPhysicsHandle", qxl_Script_PlayerPhysicsHandle, &ref_62},
    {"qxl_Script_PlayerMovementRoll", qxl_Script_PlayerMovementRoll, &ref_63},
    {"qxl_Script_PlayerMovementGround", qxl_Script_PlayerMovementGround, &ref_64},
    {"qxl_Script_PlayerMovementAir", qxl_Script_PlayerMovementAir, &ref_65},
    {"qxl_Script_PlayerLevelBound", qxl_Script_PlayerLevelBound, &ref_66},
    {"qxl_Script_PlayerJumpStart", qxl_Script_PlayerJumpStart, &ref_67},
    {"qxl_Script_PlayerJump", qxl_Script_PlayerJump, &ref_68},
    {"qxl_Script_PlayerHitboxUpdate", qxl_Script_PlayerHitboxUpdate, &ref_69},
    {"qxl_Script_PlayerGroundWallCollision", qxl_Script_PlayerGroundWallCollision, &ref_70},
    {"qxl_Script_PlayerGroundFloorCollision", qxl_Script_PlayerGroundFloorCollision, &ref_71},
    {"qxl_Script_PlayerGeneralUpdate", qxl_Script_PlayerGeneralUpdate, &ref_72},
    {"qxl_Script_PlayerEnd", qxl_Script_PlayerEnd, &ref_73},
    {"qxl_Script_PlayerDisplay", qxl_Script_PlayerDisplay, &ref_74},
    {"qxl_Script_PlayerDebugModeSetup", qxl_Script_PlayerDebugModeSetup, &ref_75},
    {"qxl_Script_PlayerDebugModeDisplay", qxl_Script_PlayerDebugModeDisplay, &ref_76},
    {"qxl_Script_PlayerDebugMode", qxl_Script_PlayerDebugMode, &ref_77},
    {"qxl_Script_PlayerAnimate", qxl_Script_PlayerAnimate, &ref_78},
    {"qxl_Script_PlayerAirLevelCollision", qxl_Script_PlayerAirLevelCollision, &ref_79},
    {"qxl_Script_PlayerWaterEvents", qxl_Script_PlayerWaterEvents, &ref_80},
    {"qxl_GlobalScript_tileset_functions", qxl_GlobalScript_tileset_functions, &ref_81},
    {"qxl_Script_tile_check", qxl_Script_tile_check, &ref_82},
    {"qxl_Script_tile_data_set", qxl_Script_tile_data_set, &ref_83},
    {"qxl_Script_tile_find_2h", qxl_Script_tile_find_2h, &ref_84},
    {"qxl_Script_tile_find_2v", qxl_Script_tile_find_2v, &ref_85},
    {"qxl_Script_tile_find_h", qxl_Script_tile_find_h, &ref_86},
    {"qxl_Script_tile_find_v", qxl_Script_tile_find_v, &ref_87},
    {"qxl_Script_tile_get_angle", qxl_Script_tile_get_angle, &ref_88},
    {"qxl_Script_tile_get_height", qxl_Script_tile_get_height, &ref_89},
    {"qxl_Script_tile_get_width", qxl_Script_tile_get_width, &ref_90},
    {"qxl_Script_tile_ignore_h", qxl_Script_tile_ignore_h, &ref_91},
    {"qxl_Script_tile_ignore_v", qxl_Script_tile_ignore_v, &ref_92},
    {"qxl_RoomCC__labyrinth_0_PreCreate", qxl_RoomCC__labyrinth_0_PreCreate, &ref_93},
    {"qxl_RoomCC__labyrinth_1_PreCreate", qxl_RoomCC__labyrinth_1_PreCreate, &ref_94},
    {"qxl_RoomCC__labyrinth_2_PreCreate", qxl_RoomCC__labyrinth_2_PreCreate, &ref_95},
    {"qxl_Object_____her_flowers_are_wilting_Create_0", qxl_Object_____her_flowers_are_wilting_Create_0,
     &ref_96},
    {"qxl_Object_____her_flowers_are_wilting_Alarm_0", qxl_Object_____her_flowers_are_wilting_Alarm_0,
     &ref_97},
    {"qxl_Object_____her_flowers_are_wilting_Step_0", qxl_Object_____her_flowers_are_wilting_Step_0, &ref_98},
    {"qxl_Object____122465789__Create_0", qxl_Object____122465789__Create_0, &ref_99},
    {"qxl_Object____122465789__Step_2", qxl_Object____122465789__Step_2, &ref_100},
    {"qxl_Object____122465789__Other_5", qxl_Object____122465789__Other_5, &ref_101},
    {"qxl_Object____1234567891281234_5475689124457689_Create_0",
     qxl_Object____1234567891281234_5475689124457689_Create_0, &ref_102},
    {"qxl_Object____1234567891281234_5475689124457689_Step_0",
     qxl_Object____1234567891281234_5475689124457689_Step_0, &ref_103},
    {"qxl_Object____who_goes_allthe_way_up_there_at_night_Create_0",
     qxl_Object____who_goes_allthe_way_up_there_at_night_Create_0, &ref_104},
    {"qxl_Object____who_goes_allthe_way_up_there_at_night_Step_1",
     qxl_Object____who_goes_allthe_way_up_there_at_night_Step_1, &ref_105},
    {"qxl_Object____who_goes_allthe_way_up_there_at_night_Other_5",
     qxl_Object____who_goes_allthe_way_up_there_at_night_Other_5, &ref_106},
    {"qxl_Object____who_goes_allthe_way_up_there_at_night_Draw_64",
     qxl_Object____who_goes_allthe_way_up_there_at_night_Draw_64, &ref_107},
    {"qxl_Object____who_goes_allthe_way_up_there_at_night_Draw_75",
     qxl_Object____who_goes_allthe_way_up_there_at_night_Draw_75, &ref_108},
    {"qxl_Object____who_goes_allthe_way_up_there_at_night_Draw_76",
     qxl_Object____who_goes_allthe_way_up_there_at_night_Draw_76, &ref_109},
    {"qxl_Object____who_goes_allthe_way_up_there_at_night_Draw_0",
     qxl_Object____who_goes_allthe_way_up_there_at_night_Draw_0, &ref_110},
    {"qxl_Object___3_____8__Create_0", qxl_Object___3_____8__Create_0, &ref_111},
    {"qxl_Object___3_____8__Step_1", qxl_Object___3_____8__Step_1, &ref_112},
    {"qxl_Object__12234567892__Create_0", qxl_Object__12234567892__Create_0, &ref_113},
    {"qxl_Script_anon@113@qxl_Object__12234567892__Create_0",
     qxl_Script_anon_40_113_40_qxl_Object__12234567892__Create_0, &ref_114},
    {"qxl_Object__123_both_of_them_456_caused_this_789_Create_0",
     qxl_Object__123_both_of_them_456_caused_this_789_Create_0, &ref_115},
    {"qxl_Object__123_both_of_them_456_caused_this_789_Step_2",
     qxl_Object__123_both_of_them_456_caused_this_789_Step_2, &ref_116},
    {"qxl_Object__1233_45_i_cant_6__89_Create_0", qxl_Object__1233_45_i_cant_6__89_Create_0, &ref_117},
    {"qxl_Object__1233_45_i_cant_6__89_Step_0", qxl_Object__1233_45_i_cant_6__89_Step_0, &ref_118},
    {"qxl_Object__1233_45_i_cant_6__89_PreCreate_0", qxl_Object__1233_45_i_cant_6__89_PreCreate_0, &ref_119},
    {"qxl_Object__123345677789_____Create_0", qxl_Object__123345677789_____Create_0, &ref_120},
    {"qxl_Object__123345677789_____Draw_0", qxl_Object__123345677789_____Draw_0, &ref_121},
    {"qxl_Object__getting_the_car_ready_Create_0", qxl_Object__getting_the_car_ready_Create_0, &ref_122},
    {"qxl_Object__getting_the_car_ready_Step_0", qxl_Object__getting_the_car_ready_Step_0, &ref_123},
    {"qxl_Object__please__pleaselet_it_end_Create_0", qxl_Object__please__pleaselet_it_end_Create_0,
     &ref_124},
    {"qxl_Object__please__pleaselet_it_end_Step_0", qxl_Object__please__pleaselet_it_end_Step_0, &ref_125},
    {"qxl_Object__the_other_two_just_ruined_it_Create_0", qxl_Object__the_other_two_just_ruined_it_Create_0,
     &ref_126},
    {"qxl_Object__the_other_two_just_ruined_it_Step_0", qxl_Object__the_other_two_just_ruined_it_Step_0,
     &ref_127},
    {"qxl_Object__the_other_two_just_ruined_it_PreCreate_0",
     qxl_Object__the_other_two_just_ruined_it_PreCreate_0, &ref_128},
    {"qxl_Object__those_two_are_gone_Create_0", qxl_Object__those_two_are_gone_Create_0, &ref_129},
    {"qxl_Script_anon@132@qxl_Object__those_two_are_gone_Create_0",
     qxl_Script_anon_40_132_40_qxl_Object__those_two_are_gone_Create_0, &ref_130},
    {"qxl_Object__those_two_are_gone_Step_0", qxl_Object__those_two_are_gone_Step_0, &ref_131},
    {"qxl_Object__was_it_with_the_two_or_was_it_him_Create_0",
     qxl_Object__was_it_with_the_two_or_was_it_him_Create_0, &ref_132},
    {"qxl_Object__was_it_with_the_two_or_was_it_him_Step_0",
     qxl_Object__was_it_with_the_two_or_was_it_him_Step_0, &ref_133},
    {"qxl_Object_fdvtcxsssg_1234567891234gcf_dtggcfvt_Create_0",
     qxl_Object_fdvtcxsssg_1234567891234gcf_dtggcfvt_Create_0, &ref_134},
    {"qxl_Object_fdvtcxsssg_1234567891234gcf_dtggcfvt_Step_0",
     qxl_Object_fdvtcxsssg_1234567891234gcf_dtggcfvt_Step_0, &ref_135},
    {"qxl_Object_gocfxz_vjc_vxvx_Create_0", qxl_Object_gocfxz_vjc_vxvx_Create_0, &ref_136},
    {"qxl_Object_gocfxz_vjc_vxvx_Step_0", qxl_Object_gocfxz_vjc_vxvx_Step_0, &ref_137},
    {"qxl_Object_gocfxz_vjc_vxvx_Draw_0", qxl_Object_gocfxz_vjc_vxvx_Draw_0, &ref_138},
    {"qxl_Object_i_cant_be_here_PreCreate_0", qxl_Object_i_cant_be_here_PreCreate_0, &ref_139},
    {"qxl_Object_i_dont_know_where_they_are_isaid_that_didnt_i_Create_0",
     qxl_Object_i_dont_know_where_they_are_isaid_that_didnt_i_Create_0, &ref_140},
    {"qxl_Object_i_dont_know_where_they_are_isaid_that_didnt_i_Step_0",
     qxl_Object_i_dont_know_where_they_are_isaid_that_didnt_i_Step_0, &ref_141},
    {"qxl_Object_i_just_want_to_see_her_Create_0", qxl_Object_i_just_want_to_see_her_Create_0, &ref_142},
    {"qxl_Object_i_just_want_to_see_her_Step_0", qxl_Object_i_just_want_to_see_her_Step_0, &ref_143},
    {"qxl_Object_im_gone_Create_0", qxl_Object_im_gone_Create_0, &ref_144},
    {"qxl_Object_im_gone_Step_0", qxl_Object_im_gone_Step_0, &ref_145},
    {"qxl_Object_im_gone_PreCreate_0", qxl_Object_im_gone_PreCreate_0, &ref_146},
    {"qxl_Object_it_had_to_have_been_the_two_Create_0", qxl_Object_it_had_to_have_been_the_two_Create_0,
     &ref_147},
    {"qxl_Object_it_had_to_have_been_the_two_Step_0", qxl_Object_it_had_to_have_been_the_two_Step_0,
     &ref_148},
    {"qxl_Object_just_those_two_Create_0", qxl_Object_just_those_two_Create_0, &ref_149},
    {"qxl_Script_CheckEnd@qxl_Object_just_those_two_Create_0",
     qxl_Script_CheckEnd_qxl_Object_just_those_two_Create_0, &ref_150},
    {"qxl_Object_just_those_two_Draw_74", qxl_Object_just_those_two_Draw_74, &ref_151},
    {"qxl_Object_just_those_two_Draw_0", qxl_Object_just_those_two_Draw_0, &ref_152},
    {"qxl_Object_just_those_two_Draw_64", qxl_Object_just_those_two_Draw_64, &ref_153},
    {"qxl_Object_leave_how_could_i_leave_Create_0", qxl_Object_leave_how_could_i_leave_Create_0, &ref_154},
    {"qxl_Object_leave_how_could_i_leave_Step_0", qxl_Object_leave_how_could_i_leave_Step_0, &ref_155},
    {"qxl_Object_objspring1_Create_0", qxl_Object_objspring1_Create_0, &ref_156},
    {"qxl_Object_objspring1_Step_0", qxl_Object_objspring1_Step_0, &ref_157},
    {"qxl_Object_objspring1_PreCreate_0", qxl_Object_objspring1_PreCreate_0, &ref_158},
    {"qxl_Object_objspring2_Create_0", qxl_Object_objspring2_Create_0, &ref_159},
    {"qxl_Object_objspring2_Step_0", qxl_Object_objspring2_Step_0, &ref_160},
    {"qxl_Object_objspring2_PreCreate_0", qxl_Object_objspring2_PreCreate_0, &ref_161},
    {"qxl_Object_right_Create_0", qxl_Object_right_Create_0, &ref_162},
    {"qxl_Object_right_Step_0", qxl_Object_right_Step_0, &ref_163},
    {"qxl_Object_right_Other_2", qxl_Object_right_Other_2, &ref_164},
    {"qxl_Object_right_Other_4", qxl_Object_right_Other_4, &ref_165},
    {"qxl_Object_there_has_1234__to_be_another__567_way__89____not_down_Create_0",
     qxl_Object_there_has_1234__to_be_another__567_way__89____not_down_Create_0, &ref_166},
    {"qxl_Script_anon@113@qxl_Object_there_has_1234__to_be_another__567_way__89____not_down_Create_0",
     qxl_Script_anon_40_113_40_qxl_Object_there_has_1234__to_be_another__567_way__89____not_down_Create_0,
     &ref_167},
    {"qxl_Object_they_have_to_know_what_i_did_Create_0", qxl_Object_they_have_to_know_what_i_did_Create_0,
     &ref_168},
    {"qxl_Object_they_have_to_know_what_i_did_Alarm_0", qxl_Object_they_have_to_know_what_i_did_Alarm_0,
     &ref_169},
    {"qxl_Object_they_have_to_know_what_i_did_Step_0", qxl_Object_they_have_to_know_what_i_did_Step_0,
     &ref_170},
    {"qxl_Object_they_have_to_know_what_i_did_Draw_0", qxl_Object_they_have_to_know_what_i_did_Draw_0,
     &ref_171},
    {"qxl_Object_those_two_are_gone_Create_0", qxl_Object_those_two_are_gone_Create_0, &ref_172},
    {"qxl_Object_those_two_are_gone_Step_2", qxl_Object_those_two_are_gone_Step_2, &ref_173},
    {"qxl_Object_those_two_are_gone_Other_4", qxl_Object_those_two_are_gone_Other_4, &ref_174},
    {"qxl_Object_those_two_are_gone_Draw_75", qxl_Object_those_two_are_gone_Draw_75, &ref_175},
    {"qxl_Object_those_two_are_gone_Draw_0", qxl_Object_those_two_are_gone_Draw_0, &ref_176},
    {"qxl_Object_those_two_are_gone_Draw_73", qxl_Object_those_two_are_gone_Draw_73, &ref_177},
    {"qxl_Object_was_it_with_the_two_or_was_it_him_Collision_why_me_whymejust",
     qxl_Object_was_it_with_the_two_or_was_it_him_Collision_why_me_whymejust, &ref_178},
    {"qxl_Object_why_did_they_just_have_to_Create_0", qxl_Object_why_did_they_just_have_to_Create_0,
     &ref_179},
    {"qxl_Object_why_did_they_just_have_to_Draw_0", qxl_Object_why_did_they_just_have_to_Draw_0, &ref_180},
    {"qxl_Object_why_me_whymejust_Create_0", qxl_Object_why_me_whymejust_Create_0, &ref_181},
    {"qxl_Object_why_me_whymejust_Step_1", qxl_Object_why_me_whymejust_Step_1, &ref_182},
    {"qxl_Object_why_me_whymejust_Step_2", qxl_Object_why_me_whymejust_Step_2, &ref_183},
    {"qxl_Object_why_me_whymejust_Other_5", qxl_Object_why_me_whymejust_Other_5, &ref_184},
    {"qxl_Object_why_me_whymejust_Draw_0", qxl_Object_why_me_whymejust_Draw_0, &ref_185},
};

} // namespace game
