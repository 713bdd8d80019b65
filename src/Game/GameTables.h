// The game module's interface between its tables and its code: the name
// records the compiled functions read their ids from, the function table
// handed to the runner, and the compiled functions that fill it.
#pragma once

#include "Core/CompiledGame.h"
#include "Core/RValue.h"
#include "Core/VVObject.h"

#include <cstdint>

namespace game {

// Sets the length of g_functions, which is declared below with this bound. The definition of that
// array has to agree with it, so adding or dropping a table entry means changing the count in the
// same edit. Valid indexes run from 0 to 185. Because the constant is inline, several sources can
// include this header without clashing at link time.
inline constexpr int32_t kFunctionCount = 186;
// The game's own variable names: the first records of g_variableNames.
inline constexpr int32_t kGameVariableCount = 367;
// The size of the game data file the module was compiled with. The runner
// reads it only when the module holds the game data in memory, which this
// one does not.
inline constexpr int32_t kGameDataSize = 18945076;

// Declared without a bound, so its type is incomplete here: sizeof and range-based loops won't
// compile on it in a source that sees only this header. kGameVariableCount covers just the leading
// records, so it must not be taken for the length of the whole array. The compiled functions read
// their ids from these records, which therefore need their ids before the first of those functions
// runs.
extern NameRef* g_variableNames[];
// Also has no bound, and this header offers no count for it. Code that walks the array has to get
// its end from somewhere else; kFunctionCount and kGameVariableCount belong to other tables.
extern NameRef* g_builtinNames[];
// Carries its bound in its type, unlike the two name arrays, so a source including this header can
// use sizeof or a range-based loop on it. It isn't const, so entries can be written at run time.
extern CompiledFunction g_functions[kFunctionCount];

// Variable records the compiled code below uses.
extern NameRef var_WaterLevelDown;
// An extern line reserves no storage. The record needs exactly one definition in the program, and
// a declaration without one fails at link time as soon as something uses it. The functions below
// share that single object, so a change to a record is seen by all of its readers.
extern NameRef var_WaterLevelUp;
extern NameRef var_DoLoop;

extern NameRef var_TileData;
extern NameRef var_TileLayers;
extern NameRef var_TileAngle;
extern NameRef var_TileHeights;
extern NameRef var_TileWidths;
extern NameRef var_Grounded;
extern NameRef var_CollisionMode;
// object_index, room_width and room_height are the engine's own variables and follow its rules,
// even though they are declared among the game's names. object_index can be read but not assigned.
extern NameRef var_object_index;
extern NameRef var_room_width;
extern NameRef var_room_height;

extern NameRef var_Obj_AnimTimer;
extern NameRef var_Obj_AnimDuration;
extern NameRef var_Obj_AnimLoopframe;
// An engine variable that scales the speed set on the sprite rather than replacing it. With a
// sprite speed of 10 frames per second, an image_speed of 0.5 plays 5 frames per second, and 0
// stops the automatic advance.
extern NameRef var_image_speed;
extern NameRef var_Obj_SolidX;
extern NameRef var_Obj_SolidY;
extern NameRef var_Obj_SolidMap;
extern NameRef var_Obj_SolidTouchU;
extern NameRef var_Obj_SolidTouchD;
extern NameRef var_Obj_SolidTouchL;
extern NameRef var_Obj_SolidTouchR;
extern NameRef var_Obj_SolidPush;
extern NameRef var_Obj_HitX;
extern NameRef var_Obj_HitY;
extern NameRef var_Obj_TriggerLeft;
extern NameRef var_Obj_TriggerRight;
extern NameRef var_Obj_TriggerTop;
extern NameRef var_Obj_TriggerBottom;
extern NameRef var_Obj_UnloadType;
extern NameRef var_Obj_UnloadData;
extern NameRef var_id;
extern NameRef var_x;
extern NameRef var_y;
// Lower values are drawn later and so land on top: an instance at depth 100 is covered by one at
// depth 50 where they overlap. Swapping the sign of a depth offset therefore swaps what is in
// front.
extern NameRef var_depth;
extern NameRef var_room;
// Holds the handle of the surface the engine renders the views into. Surfaces live in texture
// memory that can be lost, so code that uses a surface handle should test it with surface_exists
// first rather than trust a value kept from an earlier frame.
extern NameRef var_application_surface;
extern NameRef var_view_enabled;
// view_visible and view_camera are arrays indexed by view number, so compiled code that reads them
// has to supply an index as well as the name record. view_enabled above is a single switch for the
// room.
extern NameRef var_view_visible;
extern NameRef var_view_camera;
extern NameRef var_SurfaceLow;
extern NameRef var_FadeValue;
extern NameRef var_FadeMode;
extern NameRef var_FadeSpeed;
extern NameRef var_FadeBlend;
extern NameRef var_FadeFlag;
extern NameRef var_Death;
extern NameRef var_DebugMode;
extern NameRef var_InvincibilityFrames;
extern NameRef var_Enabled;
extern NameRef var_AllowCollision;
extern NameRef var_Animation;
extern NameRef var_Grv;
extern NameRef var_Ysp;
extern NameRef var_Xsp;
extern NameRef var_Gsp;
extern NameRef var_Hurt;
extern NameRef var_PosX;
extern NameRef var_RadiusX;
extern NameRef var_RadiusY;
extern NameRef var_DefaultRadiusX;
extern NameRef var_DefaultRadiusY;
extern NameRef var_AirLock;
extern NameRef var_OnObject;
extern NameRef var_Jumping;
extern NameRef var_Spinning;
extern NameRef var_SurfaceHigh;

// The framework options and shared globals of the global controller's Game
// Start, in the order it sets them.
extern NameRef var_WindowTitle;
// The records from here to var_PrlMapSize follow the order in which the Game Start event assigns
// them. Keep a new one at the matching place, so that the list can still be compared with
// qxl_Object_right_Other_2 from top to bottom.
extern NameRef var_StartRoom;
extern NameRef var_DevMode;
extern NameRef var_Width;
extern NameRef var_Height;
extern NameRef var_ScreenBuffer;
extern NameRef var_KeyboardControl;
extern NameRef var_GroundSpeedcap;
extern NameRef var_AirSpeedcap;
extern NameRef var_RolljumpControl;
extern NameRef var_QaFloorCollision;
extern NameRef var_QbSlopePhysics;
extern NameRef var_QbDeathRestart;
extern NameRef var_QcCrouch;
extern NameRef var_QcWallCollision;
extern NameRef var_QdCamera;
extern NameRef var_SmoothRotation;
extern NameRef var_FixRollJump;
extern NameRef var_NoRollSpeedLimit;
extern NameRef var_BetterPlayerTileGrip;
extern NameRef var_Character;
extern NameRef var_StartFullscreen;
extern NameRef var_WindowSize;
extern NameRef var_MusicVolume;
extern NameRef var_SoundVolume;
extern NameRef var_StageRoom;
extern NameRef var_People;
extern NameRef var_WrongPeople;
extern NameRef var_MusicStop;
extern NameRef var_FontDefault;
extern NameRef var_FontMenu;
extern NameRef var_FontCard;
extern NameRef var_FontDigits1;
extern NameRef var_FontDigits2;
extern NameRef var_PalFadeValue;
extern NameRef var_PalFadeMode;
extern NameRef var_PalFadeColour;
extern NameRef var_PalBoundary;
// The palette records come in two parallel sets of four, texel size, UVs, index and texture, told
// apart only by the closing 1 or 2. They are separate records, not elements of an array, so code
// can't reach the second set by adding to an index, and a change to one set usually needs its twin
// changed too.
extern NameRef var_PalTexelSize1;
extern NameRef var_PalUVs1;
extern NameRef var_PalIndex1;
extern NameRef var_PalTex1;
extern NameRef var_PalTexelSize2;
extern NameRef var_PalUVs2;
extern NameRef var_PalIndex2;
extern NameRef var_PalTex2;
extern NameRef var_PrlActive;
extern NameRef var_PrlPos;
extern NameRef var_PrlWidth;
extern NameRef var_PrlHeight;
extern NameRef var_PrlScaleY;
extern NameRef var_PrlOffset;
extern NameRef var_PrlIncHeight;
extern NameRef var_PrlIncStep;
extern NameRef var_PrlMapSize;

// Built-in records the compiled code below uses.
extern NameRef fn_variable_instance_exists;
extern NameRef fn_show_debug_message;
extern NameRef fn_NewQXLArray;
// The next five built-ins form a chain. layer_tilemap_get_id turns a layer into a tilemap,
// tilemap_get turns a cell of it into one packed tile value, and tile_get_index, tile_get_mirror
// and tile_get_flip unpack that value. The packed value is not itself a tile index, because a
// mirrored tile carries extra bits.
extern NameRef fn_layer_tilemap_get_id;
// Takes cell coordinates, not pixels. With cells 16 pixels wide, x = 100 has to be passed as
// floor(100 / 16) = 6; passing 100 would ask for a column that starts at pixel 1600. A cell
// outside the tilemap gives -1 instead of tile data.
extern NameRef fn_tilemap_get;
extern NameRef fn_tile_get_index;
extern NameRef fn_tile_get_mirror;
extern NameRef fn_tile_get_flip;
// Rounds toward negative infinity, which matters left of or above the origin: floor(-0.5) is -1,
// while a C++ integer cast would give 0 and put the point in the wrong cell.
extern NameRef fn_floor;

extern NameRef fn_instance_exists;
extern NameRef fn_show_message;
extern NameRef fn_string;
// Returns the handle that file_bin_size, file_bin_read_byte and file_bin_close take. The engine
// holds the file open until it is closed, so a path that leaves early after a successful open
// still has to reach file_bin_close.
extern NameRef fn_file_bin_open;
extern NameRef fn_file_bin_size;
extern NameRef fn_file_bin_read_byte;
extern NameRef fn_file_bin_close;
extern NameRef fn_instance_create_depth;
// Takes a left and top corner followed by a width and height, not a second corner. For the area
// from x = 100 to x = 420 the third argument is 320. point_in_rectangle, declared further down,
// takes two corners instead, so the arguments of one can't be reused for the other.
extern NameRef fn_instance_activate_region;
// Surfaces can vanish without the game freeing them, for instance when the graphics device is
// reset. The check belongs before surface_free, surface_resize or a draw, and has to be repeated
// in later frames.
extern NameRef fn_surface_exists;
extern NameRef fn_surface_free;
extern NameRef fn_surface_resize;
extern NameRef fn_camera_set_view_size;
extern NameRef fn_window_get_fullscreen;
extern NameRef fn_window_set_fullscreen;
extern NameRef fn_window_set_cursor;
// Maps characters to sprite frames by their position in the map string. With the string "ABC", the
// letter B is drawn from frame 1, so reordering the frames of the sprite without reordering the
// string prints the wrong glyphs.
extern NameRef fn_font_add_sprite_ext;
extern NameRef fn_window_set_position;
extern NameRef fn_display_get_width;
extern NameRef fn_display_get_height;
extern NameRef fn_window_set_size;
// Changes a setting used when surfaces are created. A surface that already exists keeps the depth
// buffer it was made with, so the call has to come before the creation it is meant to affect.
extern NameRef fn_surface_depth_disable;
extern NameRef fn_gpu_set_alphatestenable;
extern NameRef fn_gpu_set_alphatestref;
// Returns a handle to a uniform of a given shader, and a handle from one shader means nothing to
// another. shader_get_sampler_index does the same for texture stages, and its result is what
// texture_set_stage expects, not a uniform handle.
extern NameRef fn_shader_get_uniform;
extern NameRef fn_shader_get_sampler_index;

// Variables of the player and animation scripts.
extern NameRef var_ABC;
extern NameRef var_ABCPress;
extern NameRef var_Acc;
extern NameRef var_AirAcc;
extern NameRef var_AirTimer;
extern NameRef var_AllowMovement;
extern NameRef var_Angle;
extern NameRef var_AnimationTime;
extern NameRef var_DeathBoundary;
extern NameRef var_DebugItem;
extern NameRef var_DebugSpeed;
extern NameRef var_Dec;
extern NameRef var_Down;
extern NameRef var_DrawOrder;
extern NameRef var_Drown;
extern NameRef var_Facing;
extern NameRef var_ForcedRoll;
extern NameRef var_Frc;
extern NameRef var_GroundLock;
extern NameRef var_HitboxData;
extern NameRef var_IsFinished;
extern NameRef var_IsPaused;
extern NameRef var_IsUnderwater;
extern NameRef var_Jump;
extern NameRef var_JumpMin;
extern NameRef var_Layer;
extern NameRef var_Left;
extern NameRef var_LeftBoundary;
extern NameRef var_PosY;
extern NameRef var_Pushing;
extern NameRef var_RecordedPosX;
extern NameRef var_RecordedPosY;
extern NameRef var_Right;
extern NameRef var_RightBoundary;
extern NameRef var_RollDec;
extern NameRef var_RollFrc;
extern NameRef var_SlopeGravity;
extern NameRef var_SmallRadiusX;
extern NameRef var_SmallRadiusY;
extern NameRef var_StickToConvex;
extern NameRef var_TopAcc;
extern NameRef var_TopBoundary;
extern NameRef var_Up;
extern NameRef var_VisualAngle;
extern NameRef var_event_type;
extern NameRef var_image_index;
extern NameRef var_image_number;
extern NameRef var_image_xscale;
extern NameRef var_sprite_index;

// Built-ins of the player and animation scripts.
extern NameRef fn_darctan2;
// Works in degrees, as does dsin: dcos(60) is 0.5. Handing the same number to the C++ cos
// function, which takes radians, gives about -0.95.
extern NameRef fn_dcos;
extern NameRef fn_ds_list_create;
// Moves the later entries down one place. Deleting position 1 from 10, 20, 30 leaves 30 at
// position 1, so a loop that deletes while counting upward steps over the entry that moved in;
// counting downward avoids this.
extern NameRef fn_ds_list_delete;
extern NameRef fn_ds_list_insert;
extern NameRef fn_ds_list_set;
// Gives undefined when the key is absent, not zero, and arithmetic on that value raises an error
// in the engine. ds_map_exists separates a missing key from a stored value.
extern NameRef fn_ds_map_find_value;
extern NameRef fn_dsin;

// Variables and built-ins of the object helpers and level creation.
extern NameRef fn_sprite_get_height;
extern NameRef fn_sprite_get_width;
extern NameRef var_AnimatedGraphics;
extern NameRef var_BottomBoundary;
extern NameRef var_Obj_UnloadState;
extern NameRef var_StageMusic;
extern NameRef var_ViewX;
extern NameRef var_ViewY;
extern NameRef var_WaterEnabled;
extern NameRef var_WaterLevel;
extern NameRef var_image_yscale;
extern NameRef var_visible;

// Scripts of misc_functions.
RValue& qxl_GlobalScript_misc_functions(CInstance* self, CInstance* other, RValue& result, int argc,
                                        RValue** args);
// Script functions share this signature. result is storage supplied by the caller, and the return
// is a reference, so a body must never return a local RValue. args points to argc pointers, and
// reading args[argc] or beyond is out of bounds; an optional argument has to be tested against
// argc before it is read.
RValue& qxl_Script_loop_value(CInstance* self, CInstance* other, RValue& result, int argc, RValue** args);
RValue& qxl_Script_instance_initialise(CInstance* self, CInstance* other, RValue& result, int argc,
                                       RValue** args);
RValue& qxl_Script_player_damage(CInstance* self, CInstance* other, RValue& result, int argc, RValue** args);
RValue& qxl_Script_instance_activate_range(CInstance* self, CInstance* other, RValue& result, int argc,
                                           RValue** args);
RValue& qxl_Script_fade_check(CInstance* self, CInstance* other, RValue& result, int argc, RValue** args);
RValue& qxl_Script_fade_perform(CInstance* self, CInstance* other, RValue& result, int argc, RValue** args);
RValue& qxl_Script_instance_create(CInstance* self, CInstance* other, RValue& result, int argc,
                                   RValue** args);
RValue& qxl_Script_application_set_size(CInstance* self, CInstance* other, RValue& result, int argc,
                                        RValue** args);

// Scripts of player_functions and animation_functions.
RValue& qxl_Script_PlayerStartup(CInstance* self, CInstance* other, RValue& result, int argc, RValue** args);
RValue& qxl_Script_PlayerPhysicsHandle(CInstance* self, CInstance* other, RValue& result, int argc,
                                       RValue** args);
RValue& qxl_Script_PlayerProcess(CInstance* self, CInstance* other, RValue& result, int argc, RValue** args);
RValue& qxl_Script_PlayerSlopeResist(CInstance* self, CInstance* other, RValue& result, int argc,
                                     RValue** args);
RValue& qxl_Script_PlayerSlopeResistRoll(CInstance* self, CInstance* other, RValue& result, int argc,
                                         RValue** args);
RValue& qxl_Script_PlayerMovementGround(CInstance* self, CInstance* other, RValue& result, int argc,
                                        RValue** args);
RValue& qxl_Script_PlayerSlopeRepel(CInstance* self, CInstance* other, RValue& result, int argc,
                                    RValue** args);
RValue& qxl_Script_PlayerJumpStart(CInstance* self, CInstance* other, RValue& result, int argc,
                                   RValue** args);
RValue& qxl_Script_PlayerJump(CInstance* self, CInstance* other, RValue& result, int argc, RValue** args);
RValue& qxl_Script_PlayerRollStart(CInstance* self, CInstance* other, RValue& result, int argc,
                                   RValue** args);
RValue& qxl_Script_PlayerMovementRoll(CInstance* self, CInstance* other, RValue& result, int argc,
                                      RValue** args);
RValue& qxl_Script_PlayerMovementAir(CInstance* self, CInstance* other, RValue& result, int argc,
                                     RValue** args);
RValue& qxl_Script_PlayerPosition(CInstance* self, CInstance* other, RValue& result, int argc, RValue** args);
RValue& qxl_Script_PlayerResetOnFloor(CInstance* self, CInstance* other, RValue& result, int argc,
                                      RValue** args);
RValue& qxl_Script_PlayerHitboxUpdate(CInstance* self, CInstance* other, RValue& result, int argc,
                                      RValue** args);
RValue& qxl_Script_PlayerLevelBound(CInstance* self, CInstance* other, RValue& result, int argc,
                                    RValue** args);
RValue& qxl_Script_PlayerRotation(CInstance* self, CInstance* other, RValue& result, int argc, RValue** args);
// A GlobalScript function is the top-level body of a script asset, which the engine runs once at
// startup, before the first room. The Script functions above are the callable ones. Work placed in
// the top-level body can't rely on room instances existing.
RValue& qxl_GlobalScript_player_functions(CInstance* self, CInstance* other, RValue& result, int argc,
                                          RValue** args);
RValue& qxl_Script_animation_play(CInstance* self, CInstance* other, RValue& result, int argc, RValue** args);
RValue& qxl_Script_animation_play_sync(CInstance* self, CInstance* other, RValue& result, int argc,
                                       RValue** args);
RValue& qxl_Script_animation_reset(CInstance* self, CInstance* other, RValue& result, int argc,
                                   RValue** args);
RValue& qxl_Script_animation_set(CInstance* self, CInstance* other, RValue& result, int argc, RValue** args);
RValue& qxl_GlobalScript_animation_functions(CInstance* self, CInstance* other, RValue& result, int argc,
                                             RValue** args);

// Variables and built-ins of the solids, contact checks and enemies.
extern NameRef var_xprevious;
extern NameRef var_Hp;
extern NameRef var_Sound;
extern NameRef var_MuteHold;
extern NameRef fn_point_in_rectangle;
// Answers noone when no active instance of the object exists. The result has to be tested before
// it is used as an instance, or the next variable access on it fails.
extern NameRef fn_instance_nearest;
// Returns an id for the one voice it starts, while its argument is the sound asset. Passing the id
// to audio_sound_gain changes that voice; passing the asset changes the sound as a whole. The time
// argument of audio_sound_gain is in milliseconds.
extern NameRef fn_audio_play_sound;
extern NameRef fn_audio_sound_gain;

// Scripts of object_functions and level_create.
RValue& qxl_Script_object_is_onscreen(CInstance* self, CInstance* other, RValue& result, int argc,
                                      RValue** args);
RValue& qxl_Script_object_set_depth(CInstance* self, CInstance* other, RValue& result, int argc,
                                    RValue** args);
RValue& qxl_Script_object_set_hitbox(CInstance* self, CInstance* other, RValue& result, int argc,
                                     RValue** args);
RValue& qxl_Script_object_set_solidbox(CInstance* self, CInstance* other, RValue& result, int argc,
                                       RValue** args);
RValue& qxl_Script_object_set_triggerbox(CInstance* self, CInstance* other, RValue& result, int argc,
                                         RValue** args);
RValue& qxl_Script_object_set_unload(CInstance* self, CInstance* other, RValue& result, int argc,
                                     RValue** args);
RValue& qxl_Script_object_act_solid(CInstance* self, CInstance* other, RValue& result, int argc,
                                    RValue** args);
RValue& qxl_Script_object_check_player(CInstance* self, CInstance* other, RValue& result, int argc,
                                       RValue** args);
RValue& qxl_Script_object_check_object(CInstance* self, CInstance* other, RValue& result, int argc,
                                       RValue** args);
RValue& qxl_Script_object_act_enemy(CInstance* self, CInstance* other, RValue& result, int argc,
                                    RValue** args);
RValue& qxl_GlobalScript_object_functions(CInstance* self, CInstance* other, RValue& result, int argc,
                                          RValue** args);
// Differs from the next function only in its prefix. This is the function that callers invoke; the
// GlobalScript one is the body of the script asset that contains it, and calling it in place of
// this one would not do the same work.
RValue& qxl_Script_level_create(CInstance* self, CInstance* other, RValue& result, int argc, RValue** args);
RValue& qxl_GlobalScript_level_create(CInstance* self, CInstance* other, RValue& result, int argc,
                                      RValue** args);

// Events of the global controller (object 29).
void qxl_Object_right_Create_0(CInstance* self, CInstance* other);
// Event handlers take only self and other: there is no result and no argument list. They can't be
// called through a pointer of the script type, and doing so through a cast is undefined behaviour.
// The closing digits name the event, so renaming a handler's number would mislabel when it runs.
void qxl_Object_right_Step_0(CInstance* self, CInstance* other);
void qxl_Object_right_Other_2(CInstance* self, CInstance* other);
void qxl_Object_right_Other_4(CInstance* self, CInstance* other);

// Variables and built-ins of the input controller.
extern NameRef var_A;
extern NameRef var_B;
extern NameRef var_C;
extern NameRef var_Mode;
extern NameRef var_Start;
extern NameRef var_UpPress;
extern NameRef var_DownPress;
extern NameRef var_LeftPress;
extern NameRef var_RightPress;
extern NameRef var_APress;
extern NameRef var_BPress;
extern NameRef var_CPress;
extern NameRef var_ModePress;
extern NameRef var_StartPress;
extern NameRef var_Type;
extern NameRef var_IgnoreInput;
extern NameRef var_DebugPositions;
extern NameRef var_DebugSolids;
extern NameRef var_DebugHitboxes;
extern NameRef var_DebugTriggers;
extern NameRef var_DebugFPS;
extern NameRef var_DebugVariables;
extern NameRef fn_gamepad_is_connected;
extern NameRef fn_gamepad_set_axis_deadzone;
extern NameRef fn_gamepad_axis_value;
extern NameRef fn_gamepad_button_check_pressed;
extern NameRef fn_gamepad_button_check;
extern NameRef fn_keyboard_check_pressed;
// The room changes after the current event has ended, not at the call. Statements that follow
// room_restart, room_goto or room_goto_previous still run in the old room, so code that must stop
// there needs its own return.
extern NameRef fn_room_restart;
extern NameRef fn_game_get_speed;
extern NameRef fn_game_set_speed;
extern NameRef fn_room_goto_previous;

// Events of the input controller (object 4).
void qxl_Object___3_____8__Create_0(CInstance* self, CInstance* other);
// Step_1 is Begin Step, which the engine runs for all instances before any ordinary Step event.
// The player's Step_1 handler belongs to the same phase, so the order between these two depends on
// the order of the instances and is not settled by the event type.
void qxl_Object___3_____8__Step_1(CInstance* self, CInstance* other);

// Variables and built-ins of the camera controller.
extern NameRef var_Target;
extern NameRef var_MaxShiftX;
extern NameRef var_MaxShiftY;
extern NameRef var_TargetX;
extern NameRef var_TargetY;
extern NameRef var_ShiftX;
extern NameRef var_ShiftY;
extern NameRef var_ScrollDelay;
extern NameRef var_OverviewDelay;
extern NameRef var_OverviewOffset;
extern NameRef var_ExtendedOffset;
extern NameRef var_ShakeTime;
extern NameRef var_ShakeX;
extern NameRef var_ShakeY;
extern NameRef fn_camera_set_view_pos;

// Events of the camera controller (object 7).
void qxl_Object__123_both_of_them_456_caused_this_789_Create_0(CInstance* self, CInstance* other);
// Step_2 is End Step, after ordinary Step and collision events, so positions changed there are
// already in place. The player, the stage controller and object 1 have End Step handlers too, and
// their order among themselves isn't fixed by the event.
void qxl_Object__123_both_of_them_456_caused_this_789_Step_2(CInstance* self, CInstance* other);

// Variables and built-ins of the stage controller.
extern NameRef var_RestartTimer;
extern NameRef var_RestartEvent;
extern NameRef var_Time;
extern NameRef var_TimeEnabled;
extern NameRef var_OscillateAngle;
extern NameRef var_UpdateObjects;
extern NameRef var_TargetLeftBoundary;
extern NameRef var_TargetRightBoundary;
extern NameRef var_TargetTopBoundary;
extern NameRef var_TargetBottomBoundary;
// Changes the sprite asset itself, so instances using that sprite are affected together. To slow a
// single instance, image_speed is the variable to set.
extern NameRef fn_sprite_set_speed;
extern NameRef fn_instance_deactivate_object;
// Deactivated instances stop running events and are skipped by functions such as instance_exists
// and instance_nearest. A controller caught by this call stops as well, so those that must keep
// running have to be activated again.
extern NameRef fn_instance_deactivate_all;

// Events of the stage controller (object 32).
void qxl_Object_those_two_are_gone_Create_0(CInstance* self, CInstance* other);
void qxl_Object_those_two_are_gone_Step_2(CInstance* self, CInstance* other);
void qxl_Object_those_two_are_gone_Other_4(CInstance* self, CInstance* other);
// The draw handlers are not listed in the order they run. Within a frame the engine runs Draw_0,
// then Draw_73 (Draw End), and Draw_75 (GUI End) last, which draws in GUI coordinates instead of
// room coordinates.
void qxl_Object_those_two_are_gone_Draw_75(CInstance* self, CInstance* other);
void qxl_Object_those_two_are_gone_Draw_0(CInstance* self, CInstance* other);
void qxl_Object_those_two_are_gone_Draw_73(CInstance* self, CInstance* other);

// Variables and built-ins of the renderer controller.
extern NameRef var_UpdateAnimations;
// Declared a second time further down with the palette records. Repeating an extern declaration is
// legal while the types agree, and both lines mean the same object, so a change of type has to be
// made in both places.
extern NameRef var_SurfaceReset;
extern NameRef var_DistortionEffect;
extern NameRef var_DistortionMode;
extern NameRef var_DistortionSpeed;
extern NameRef var_DistortionShift;
extern NameRef var_DistortionRangeFG;
extern NameRef var_DistortionRangeBG;
extern NameRef var_DistortionLoaded;
extern NameRef fn_ds_map_create;
extern NameRef fn_ds_map_set;

// Events of the renderer controller (object 3).
void qxl_Object____who_goes_allthe_way_up_there_at_night_Create_0(CInstance* self, CInstance* other);

// Scripts of tileset_functions.
RValue& qxl_GlobalScript_tileset_functions(CInstance* self, CInstance* other, RValue& result, int argc,
                                           RValue** args);
// Declared in no particular calling order: the find functions come in horizontal and vertical
// forms marked h and v, and tile_find_2h and tile_find_2v are separate functions, not overloads of
// tile_find_h and tile_find_v. The compiler accepts one in place of another because their
// signatures match.
RValue& qxl_Script_tile_check(CInstance* self, CInstance* other, RValue& result, int argc, RValue** args);
RValue& qxl_Script_PlayerAirLevelCollision(CInstance* self, CInstance* other, RValue& result, int argc,
                                           RValue** args);
RValue& qxl_Script_PlayerGroundWallCollision(CInstance* self, CInstance* other, RValue& result, int argc,
                                             RValue** args);
RValue& qxl_Script_PlayerGroundFloorCollision(CInstance* self, CInstance* other, RValue& result, int argc,
                                              RValue** args);
RValue& qxl_Script_tile_find_2h(CInstance* self, CInstance* other, RValue& result, int argc, RValue** args);
RValue& qxl_Script_tile_find_2v(CInstance* self, CInstance* other, RValue& result, int argc, RValue** args);
RValue& qxl_Script_tile_find_h(CInstance* self, CInstance* other, RValue& result, int argc, RValue** args);
RValue& qxl_Script_tile_find_v(CInstance* self, CInstance* other, RValue& result, int argc, RValue** args);
RValue& qxl_Script_tile_data_set(CInstance* self, CInstance* other, RValue& result, int argc, RValue** args);
RValue& qxl_Script_tile_get_angle(CInstance* self, CInstance* other, RValue& result, int argc, RValue** args);
RValue& qxl_Script_tile_get_height(CInstance* self, CInstance* other, RValue& result, int argc,
                                   RValue** args);
RValue& qxl_Script_tile_get_width(CInstance* self, CInstance* other, RValue& result, int argc, RValue** args);
RValue& qxl_Script_tile_ignore_h(CInstance* self, CInstance* other, RValue& result, int argc, RValue** args);
RValue& qxl_Script_tile_ignore_v(CInstance* self, CInstance* other, RValue& result, int argc, RValue** args);

// Scripts of player_functions: water, general update and end; animation and
// display.
RValue& qxl_Script_PlayerWaterEvents(CInstance* self, CInstance* other, RValue& result, int argc,
                                     RValue** args);
RValue& qxl_Script_PlayerGeneralUpdate(CInstance* self, CInstance* other, RValue& result, int argc,
                                       RValue** args);
RValue& qxl_Script_PlayerEnd(CInstance* self, CInstance* other, RValue& result, int argc, RValue** args);
RValue& qxl_Script_PlayerAnimate(CInstance* self, CInstance* other, RValue& result, int argc, RValue** args);
RValue& qxl_Script_PlayerDisplay(CInstance* self, CInstance* other, RValue& result, int argc, RValue** args);
// The function record of PlayerAnimate, whose static struct keeps the skid
// timer.
extern NameRef ref_78;
// A static struct belongs to the function, not to an instance. A value kept there lasts from one
// call to the next and is shared by the instances that call the function, so it doesn't start
// afresh when a player instance is created again.
extern NameRef var_AnimSkidTime;
extern NameRef var_image_angle;
extern NameRef var_image_alpha;
// Lists, maps, grids and paths created by these built-ins are not garbage-collected. Dropping the
// last variable that holds the id leaks the structure, and an id kept after the destroy may later
// refer to a new list that reuses the number.
extern NameRef fn_ds_list_destroy;

// Events of the player (object 35).
void qxl_Object_why_me_whymejust_Create_0(CInstance* self, CInstance* other);
void qxl_Object_why_me_whymejust_Step_1(CInstance* self, CInstance* other);
void qxl_Object_why_me_whymejust_Step_2(CInstance* self, CInstance* other);
void qxl_Object_why_me_whymejust_Other_5(CInstance* self, CInstance* other);
void qxl_Object_why_me_whymejust_Draw_0(CInstance* self, CInstance* other);

// The palette scripts and the palette controller (object 34).
RValue& qxl_GlobalScript_palette_functions(CInstance* self, CInstance* other, RValue& result, int argc,
                                           RValue** args);
RValue& qxl_Script_palette_get_colour(CInstance* self, CInstance* other, RValue& result, int argc,
                                      RValue** args);
RValue& qxl_Script_palette_load(CInstance* self, CInstance* other, RValue& result, int argc, RValue** args);
RValue& qxl_Script_palette_set_colour(CInstance* self, CInstance* other, RValue& result, int argc,
                                      RValue** args);
RValue& qxl_Script_palette_sync_colour(CInstance* self, CInstance* other, RValue& result, int argc,
                                       RValue** args);
RValue& qxl_Script_palette_updt_colour(CInstance* self, CInstance* other, RValue& result, int argc,
                                       RValue** args);
void qxl_Object_why_did_they_just_have_to_Create_0(CInstance* self, CInstance* other);
void qxl_Object_why_did_they_just_have_to_Draw_0(CInstance* self, CInstance* other);
extern NameRef var_ColourSet;
extern NameRef var_Duration;
extern NameRef var_SwapTime;
extern NameRef var_Sequence;
extern NameRef var_IndexType1;
extern NameRef var_IndexType2;
extern NameRef var_UpdateAnimations;
extern NameRef fn_sprite_exists;
// Returns an array whose first four values are the left, top, right and bottom edges as fractions
// of the texture page, not pixels in the sprite. The texel sizes convert between the two: on a
// page 1024 pixels wide, one pixel is 1 / 1024, about 0.000977.
extern NameRef fn_sprite_get_uvs;
extern NameRef fn_texture_get_texel_width;
extern NameRef fn_texture_get_texel_height;
extern NameRef fn_texture_set_stage;
extern NameRef fn_shader_set_uniform_f_array;

// The audio, background and drawing scripts, the audio, renderer and
// background controllers' events and the HUD controller (objects 1, 3, 9
// and 25).
RValue& qxl_GlobalScript_audio_functions(CInstance* self, CInstance* other, RValue& result, int argc,
                                         RValue** args);
RValue& qxl_Script_audio_sfx_stop(CInstance* self, CInstance* other, RValue& result, int argc, RValue** args);
RValue& qxl_Script_audio_sfx_play(CInstance* self, CInstance* other, RValue& result, int argc, RValue** args);
RValue& qxl_Script_audio_sfx_is_playing(CInstance* self, CInstance* other, RValue& result, int argc,
                                        RValue** args);
RValue& qxl_Script_audio_bgm_stop(CInstance* self, CInstance* other, RValue& result, int argc, RValue** args);
RValue& qxl_Script_audio_bgm_unmute(CInstance* self, CInstance* other, RValue& result, int argc,
                                    RValue** args);
RValue& qxl_Script_audio_bgm_setloop(CInstance* self, CInstance* other, RValue& result, int argc,
                                     RValue** args);
RValue& qxl_Script_audio_bgm_play(CInstance* self, CInstance* other, RValue& result, int argc, RValue** args);
RValue& qxl_Script_audio_bgm_mute(CInstance* self, CInstance* other, RValue& result, int argc, RValue** args);
RValue& qxl_Script_audio_bgm_is_playing(CInstance* self, CInstance* other, RValue& result, int argc,
                                        RValue** args);
RValue& qxl_GlobalScript_background_functions(CInstance* self, CInstance* other, RValue& result, int argc,
                                              RValue** args);
RValue& qxl_Script_background_layer_add(CInstance* self, CInstance* other, RValue& result, int argc,
                                        RValue** args);
RValue& qxl_Script_background_layer_setup(CInstance* self, CInstance* other, RValue& result, int argc,
                                          RValue** args);
RValue& qxl_Script_background_colour_set(CInstance* self, CInstance* other, RValue& result, int argc,
                                         RValue** args);
RValue& qxl_GlobalScript_draw_functions(CInstance* self, CInstance* other, RValue& result, int argc,
                                        RValue** args);
RValue& qxl_Script_draw_anisprite(CInstance* self, CInstance* other, RValue& result, int argc, RValue** args);
RValue& qxl_Script_draw_anisprite_ext(CInstance* self, CInstance* other, RValue& result, int argc,
                                      RValue** args);
RValue& qxl_Script_draw_anisprite_reset(CInstance* self, CInstance* other, RValue& result, int argc,
                                        RValue** args);
RValue& qxl_Script_draw_sprite_tiled_area(CInstance* self, CInstance* other, RValue& result, int argc,
                                          RValue** args);
// A function defined inside the Create event named in its suffix, not in a script asset.
// var_CheckEnd, further down, is the record of the variable name; the two are different things,
// one code and the other a name to look up.
RValue& qxl_Script_CheckEnd_qxl_Object_just_those_two_Create_0(CInstance* self, CInstance* other,
                                                               RValue& result, int argc, RValue** args);
void qxl_Object____122465789__Create_0(CInstance* self, CInstance* other);
void qxl_Object____122465789__Step_2(CInstance* self, CInstance* other);
void qxl_Object____122465789__Other_5(CInstance* self, CInstance* other);
void qxl_Object____who_goes_allthe_way_up_there_at_night_Step_1(CInstance* self, CInstance* other);
void qxl_Object____who_goes_allthe_way_up_there_at_night_Other_5(CInstance* self, CInstance* other);
void qxl_Object____who_goes_allthe_way_up_there_at_night_Draw_64(CInstance* self, CInstance* other);
void qxl_Object____who_goes_allthe_way_up_there_at_night_Draw_75(CInstance* self, CInstance* other);
// Draw_76 is Pre Draw and comes first in a frame although it is declared late. The renderer's
// handlers run as Draw_76, Draw_0, Draw_64 (Draw GUI) and Draw_75 (GUI End), so anything one of
// them prepares is available only to those after it in that sequence.
void qxl_Object____who_goes_allthe_way_up_there_at_night_Draw_76(CInstance* self, CInstance* other);
void qxl_Object____who_goes_allthe_way_up_there_at_night_Draw_0(CInstance* self, CInstance* other);
void qxl_Object__123345677789_____Create_0(CInstance* self, CInstance* other);
void qxl_Object__123345677789_____Draw_0(CInstance* self, CInstance* other);
void qxl_Object_just_those_two_Create_0(CInstance* self, CInstance* other);
void qxl_Object_just_those_two_Draw_74(CInstance* self, CInstance* other);
extern NameRef var_PrimaryTrack;
extern NameRef var_SecondaryTrack;
extern NameRef var_TrackLoopData;
extern NameRef var_SubTrackData;
extern NameRef var_BGSprites;
extern NameRef var_BGValues;
extern NameRef var_BGColour;
extern NameRef var_CardValue;
extern NameRef var_GameOverShow;
extern NameRef var_GameOverValue;
extern NameRef var_CheckEnd;
// Names are case-sensitive: var_layer is the engine's layer variable, and var_Layer, declared
// earlier, is another record. The same holds for var_sound and var_Sound, var_facing and
// var_Facing, and var_state and var_State. A slip in case still compiles and reads the wrong
// variable.
extern NameRef var_layer;
extern NameRef var_view_surface_id;
extern NameRef fn_is_array;
extern NameRef fn_audio_stop_sound;
extern NameRef fn_audio_is_playing;
extern NameRef fn_ds_map_exists;
extern NameRef fn_sprite_set_offset;
extern NameRef fn_sprite_get_number;
extern NameRef fn_surface_create;
extern NameRef fn_draw_clear_alpha;
extern NameRef fn_draw_surface;
// When switched off, the engine no longer copies the application surface to the screen. Something
// has to draw it by hand from then on, or the rendered room doesn't appear.
extern NameRef fn_application_surface_draw_enable;
extern NameRef fn_gpu_set_blendenable;
extern NameRef fn_fx_set_parameter;
extern NameRef fn_ds_map_destroy;
extern NameRef fn_audio_stop_all;
extern NameRef fn_draw_texture_flush;
extern NameRef fn_audio_sound_length;
// Track positions and sound lengths are in seconds, unlike the fade time of audio_sound_gain. A
// loop point at 1.5 seconds is passed as 1.5, not 1500.
extern NameRef fn_audio_sound_get_track_position;
extern NameRef fn_audio_sound_set_track_position;
extern NameRef fn_audio_sound_get_gain;
extern NameRef fn_layer_create;
extern NameRef fn_layer_get_depth;
extern NameRef fn_draw_clear;
extern NameRef fn_draw_sprite_part_ext;

// The pursuing enemy, the scripted scene, the player's debug mode and the
// HUD's debug views.
extern NameRef var_fps_real;
extern NameRef var_instance_count;
extern NameRef var_sprite_width;
extern NameRef var_sprite_height;
// An array of countdowns that drop by one in each step, with Alarm_0 run when entry 0 reaches
// zero. At 60 steps per second, a value of 90 fires after 1.5 seconds. The alarm doesn't rearm
// itself, so a repeating one has to set the entry again in its handler.
extern NameRef var_alarm;
extern NameRef var_image_blend;
extern NameRef var_path;
extern NameRef var_grid;
extern NameRef var_state;
extern NameRef var_stateTimer;
extern NameRef var_dralmoTimer;
extern NameRef var_facing;
extern NameRef var_doEvent;
extern NameRef var_rowIndex;
extern NameRef var_sound;
extern NameRef var_soundWait;
extern NameRef var_DebugList;
extern NameRef fn_path_add;
// Takes the numbers of cells before the cell size. A 640 by 480 area with 16 pixel cells needs 40
// and 30, followed by 16 and 16. The grid is a snapshot: mp_grid_add_instances marks cells as
// blocked once, and instances that move later don't update it.
extern NameRef fn_mp_grid_create;
extern NameRef fn_mp_grid_add_instances;
extern NameRef fn_path_delete;
// Writes its route into an existing path and returns whether one was found. The result should be
// tested before path_start, because a blocked goal leaves no new route to follow. The path from
// path_add has to be released with path_delete.
extern NameRef fn_mp_grid_path;
extern NameRef fn_path_start;
extern NameRef fn_room_goto;
// Measures the gap between bounding boxes, not between origins. Two 32 pixel wide boxes side by
// side with centres 40 pixels apart are 8 pixels from each other, and touching ones give 0.
extern NameRef fn_distance_to_object;
extern NameRef fn_draw_rectangle_colour;
extern NameRef fn_draw_line_colour;
extern NameRef fn_draw_text_transformed;
extern NameRef fn_string_upper;
extern NameRef fn_audio_get_name;
extern NameRef fn_draw_text_ext_transformed;
extern NameRef fn_sprite_get_name;
extern NameRef fn_layer_get_id;
extern NameRef fn_layer_background_get_id;
// Takes a background element, not a layer. layer_get_id finds the layer by name,
// layer_background_get_id finds the element on it, and that id goes here; layer_set_visible, by
// contrast, works on the layer.
extern NameRef fn_layer_background_blend;
extern NameRef fn_layer_set_visible;
void qxl_Object_they_have_to_know_what_i_did_Create_0(CInstance* self, CInstance* other);
void qxl_Object_they_have_to_know_what_i_did_Alarm_0(CInstance* self, CInstance* other);
void qxl_Object_they_have_to_know_what_i_did_Step_0(CInstance* self, CInstance* other);
void qxl_Object_they_have_to_know_what_i_did_Draw_0(CInstance* self, CInstance* other);
void qxl_Object_____her_flowers_are_wilting_Create_0(CInstance* self, CInstance* other);
void qxl_Object_____her_flowers_are_wilting_Alarm_0(CInstance* self, CInstance* other);
void qxl_Object_____her_flowers_are_wilting_Step_0(CInstance* self, CInstance* other);
// More handlers of the object whose Create_0 and Draw_74 are declared above. In a frame, Draw_0
// comes first in room space, then Draw_74 (GUI Begin) and finally Draw_64 (Draw GUI).
void qxl_Object_just_those_two_Draw_0(CInstance* self, CInstance* other);
void qxl_Object_just_those_two_Draw_64(CInstance* self, CInstance* other);
RValue& qxl_Script_PlayerDebugModeSetup(CInstance* self, CInstance* other, RValue& result, int argc,
                                        RValue** args);
RValue& qxl_Script_PlayerDebugModeDisplay(CInstance* self, CInstance* other, RValue& result, int argc,
                                          RValue** args);
RValue& qxl_Script_PlayerDebugMode(CInstance* self, CInstance* other, RValue& result, int argc,
                                   RValue** args);

// Room-instance pre-create code: the water levels of the three triggers.
void qxl_RoomCC__labyrinth_0_PreCreate(CInstance* self, CInstance* other);
// Pre-create code runs for a single placed instance before its Create event. Create can therefore
// read the values set here, but an unconditional assignment in Create to the same variable would
// overwrite them.
void qxl_RoomCC__labyrinth_1_PreCreate(CInstance* self, CInstance* other);
void qxl_RoomCC__labyrinth_2_PreCreate(CInstance* self, CInstance* other);

// The room objects: solids, platforms and springs, hazards and the room
// exit, triggers, the splash, the drowning countdown and the marker.
extern NameRef fn_distance_to_object;
extern NameRef fn_layer_get_id;
extern NameRef fn_layer_set_visible;
extern NameRef fn_room_goto;
extern NameRef var_CountdownSprite;
extern NameRef var_CountdownSpriteSecret;
extern NameRef var_Direction;
extern NameRef var_FallFlag;
extern NameRef var_FallSpeed;
extern NameRef var_HarpTime;
extern NameRef var_HitboxY;
extern NameRef var_LaunchForce;
extern NameRef var_MovementType;
extern NameRef var_OriginX;
extern NameRef var_OriginY;
extern NameRef var_State;
extern NameRef var_Timer;
extern NameRef var_Weight;
extern NameRef var_activate;
extern NameRef var_activated;
// The bbox variables are in room coordinates, follow the instance's position, scaling and
// rotation, and can only be read. To move an edge, change the position or the mask, not these.
extern NameRef var_bbox_bottom;
extern NameRef var_bbox_left;
extern NameRef var_bbox_right;
extern NameRef var_bbox_top;
extern NameRef var_damagePlayer;
extern NameRef var_imageBubble;
// Repeats a declaration from the enemy and debug group above, as do var_sprite_width and the four
// built-ins at the head of this group. Keep the types identical in both places or the header stops
// compiling.
extern NameRef var_sprite_height;
extern NameRef var_sprite_width;

RValue& qxl_Script_anon_40_132_40_qxl_Object__those_two_are_gone_Create_0(CInstance* self, CInstance* other,
                                                                          RValue& result, int argc,
                                                                          RValue** args);
RValue& qxl_Script_anon_40_113_40_qxl_Object__12234567892__Create_0(CInstance* self, CInstance* other,
                                                                    RValue& result, int argc, RValue** args);
RValue& qxl_Script_anon_40_113_40_qxl_Object_there_has_1234__to_be_another__567_way__89____not_down_Create_0(
    CInstance* self, CInstance* other, RValue& result, int argc, RValue** args);
void qxl_Object____1234567891281234_5475689124457689_Create_0(CInstance* self, CInstance* other);
void qxl_Object____1234567891281234_5475689124457689_Step_0(CInstance* self, CInstance* other);
void qxl_Object_it_had_to_have_been_the_two_Create_0(CInstance* self, CInstance* other);
void qxl_Object_it_had_to_have_been_the_two_Step_0(CInstance* self, CInstance* other);
void qxl_Object__the_other_two_just_ruined_it_PreCreate_0(CInstance* self, CInstance* other);
void qxl_Object__the_other_two_just_ruined_it_Create_0(CInstance* self, CInstance* other);
void qxl_Object__the_other_two_just_ruined_it_Step_0(CInstance* self, CInstance* other);
void qxl_Object_objspring1_PreCreate_0(CInstance* self, CInstance* other);
void qxl_Object_objspring1_Create_0(CInstance* self, CInstance* other);
void qxl_Object_objspring1_Step_0(CInstance* self, CInstance* other);
void qxl_Object_objspring2_PreCreate_0(CInstance* self, CInstance* other);
void qxl_Object_objspring2_Create_0(CInstance* self, CInstance* other);
void qxl_Object_objspring2_Step_0(CInstance* self, CInstance* other);
// Not the stage controller, whose handlers have the same words after a single underscore. The
// extra underscore here is part of the name and marks a different object, and the anonymous
// function with this Create event in its suffix belongs to this one.
void qxl_Object__those_two_are_gone_Create_0(CInstance* self, CInstance* other);
void qxl_Object__those_two_are_gone_Step_0(CInstance* self, CInstance* other);
void qxl_Object__12234567892__Create_0(CInstance* self, CInstance* other);
void qxl_Object_there_has_1234__to_be_another__567_way__89____not_down_Create_0(CInstance* self,
                                                                                CInstance* other);
void qxl_Object__please__pleaselet_it_end_Create_0(CInstance* self, CInstance* other);
void qxl_Object__please__pleaselet_it_end_Step_0(CInstance* self, CInstance* other);
void qxl_Object_leave_how_could_i_leave_Create_0(CInstance* self, CInstance* other);
void qxl_Object_leave_how_could_i_leave_Step_0(CInstance* self, CInstance* other);
void qxl_Object__was_it_with_the_two_or_was_it_him_Create_0(CInstance* self, CInstance* other);
void qxl_Object__was_it_with_the_two_or_was_it_him_Step_0(CInstance* self, CInstance* other);
// Runs when this object meets the player object named in the suffix, with self as this object and
// other as the player. Its prefix has one underscore fewer than the Create and Step handlers
// above, so a text search for their prefix doesn't find it.
void qxl_Object_was_it_with_the_two_or_was_it_him_Collision_why_me_whymejust(CInstance* self,
                                                                             CInstance* other);
void qxl_Object__1233_45_i_cant_6__89_PreCreate_0(CInstance* self, CInstance* other);
void qxl_Object__1233_45_i_cant_6__89_Create_0(CInstance* self, CInstance* other);
void qxl_Object__1233_45_i_cant_6__89_Step_0(CInstance* self, CInstance* other);
void qxl_Object_i_dont_know_where_they_are_isaid_that_didnt_i_Create_0(CInstance* self, CInstance* other);
void qxl_Object_i_dont_know_where_they_are_isaid_that_didnt_i_Step_0(CInstance* self, CInstance* other);
void qxl_Object_i_just_want_to_see_her_Create_0(CInstance* self, CInstance* other);
void qxl_Object_i_just_want_to_see_her_Step_0(CInstance* self, CInstance* other);
void qxl_Object_im_gone_PreCreate_0(CInstance* self, CInstance* other);
void qxl_Object_im_gone_Create_0(CInstance* self, CInstance* other);
void qxl_Object_im_gone_Step_0(CInstance* self, CInstance* other);
// Runs before Create and supplies default values for the object's variables. Code attached to a
// placed instance in a room can replace those defaults before Create reads them.
void qxl_Object_i_cant_be_here_PreCreate_0(CInstance* self, CInstance* other);
void qxl_Object__getting_the_car_ready_Create_0(CInstance* self, CInstance* other);
void qxl_Object__getting_the_car_ready_Step_0(CInstance* self, CInstance* other);
void qxl_Object_fdvtcxsssg_1234567891234gcf_dtggcfvt_Create_0(CInstance* self, CInstance* other);
void qxl_Object_fdvtcxsssg_1234567891234gcf_dtggcfvt_Step_0(CInstance* self, CInstance* other);
void qxl_Object_gocfxz_vjc_vxvx_Create_0(CInstance* self, CInstance* other);
void qxl_Object_gocfxz_vjc_vxvx_Step_0(CInstance* self, CInstance* other);
void qxl_Object_gocfxz_vjc_vxvx_Draw_0(CInstance* self, CInstance* other);

} // namespace game
