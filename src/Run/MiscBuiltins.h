// Event, alarm, extension, external-call, collector and debug built-ins. Their
// rows are the spans at the end; InitMiscFunctions (Run/InitFunctions.h)
// registers them together with the struct and variable built-ins, the GIF
// recorder's, the window and clipboard and the date built-ins in one fixed
// order (114 rows).
//
// The work is mostly done by services of the frame loop, the instance module,
// the extension loader and the debug overlay (src/Run); the built-ins
// here fix the argument handling, results, messages and effects on them.
//
// Every routine has the built-in signature and leaves its result undefined
// unless it writes it. Main thread only.
#pragma once

#include "Core/Function.h"
#include "Core/RValue.h"
#include "Core/VVObject.h"

#include <cstdint>

// Events.
void F_EventInherited(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_EventPerform(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_EventPerformAsync(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_EventUser(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_EventPerformObject(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);

// Legacy library calls.
void F_ExternalDefine(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ExternalCall(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ExternalFree(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);

// Debug output and the debug overlay.
void F_ShowDebugMessage(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ShowDebugMessageExt(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ShowDebugOverlay(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_IsDebugOverlayOpen(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ShowDebugLog(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DebugEvent(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);

// Alarms of self.
void F_AlarmSet(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_AlarmGet(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);

// Collector controls.
void F_GcCollect(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_GcEnable(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_GcIsEnabled(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_GcGetStats(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_GcTargetFrameTime(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_GcGetTargetFrameTime(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);

// Game speed.
void F_GameSetSpeed(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_GameGetSpeed(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);

// Extension package queries.
void F_ExtensionExists(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ExtensionGetVersion(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ExtensionGetOptions(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ExtensionGetOptionCount(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ExtensionGetOptionNames(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ExtensionGetOptionValue(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);

// ---------------------------------------------------------------------------
// Helpers for compiled code and the runner interface of extensions.

// event_inherited with instance as self: the current event of the parent of
// the object whose event is running.
void Instance_CallInheritedEvent(CInstance* instance, CInstance* other);

// The output step of show_debug_message: the value's text on the output
// console (split into 1,023-byte pieces when longer than 1,024 bytes), and,
// unless the game is quiet, queued for the remote debugger.
void WriteDebugMessage(const RValue* value);

// ---------------------------------------------------------------------------
// Registration rows, each span in its registration order; InitQXLFunctions
// places the spans among the other areas' rows.

// event_inherited .. event_perform_object (5 rows).
extern const BuiltinRows kEventBuiltins;
// external_define .. external_free (3 rows).
extern const BuiltinRows kExternalBuiltins;
// show_debug_message .. debug_get_callstack (7 rows).
extern const BuiltinRows kDebugBuiltins;
// alarm_set, alarm_get (2 rows).
extern const BuiltinRows kAlarmBuiltins;
// gc_collect .. gc_get_target_frame_time (6 rows).
extern const BuiltinRows kCollectorBuiltins;
// game_set_speed, game_get_speed (2 rows).
extern const BuiltinRows kGameSpeedBuiltins;
// extension_exists .. extension_get_option_value (6 rows).
extern const BuiltinRows kExtensionBuiltins;
