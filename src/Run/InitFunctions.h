// The registration of every built-in function, in one fixed order, once per
// process before the game data is read.
//
// Each area keeps the rows of its built-ins beside their routines as spans
// (BuiltinRow, Core/Function.h); InitFunctions.cpp holds the one
// list that joins them. A built-in's function id is its position in that
// order, so a new area's span goes at the end of its family and no existing
// span moves.
#pragma once

#include <cstdint>

struct tagIConsole;

// Bit 12 of the game header's information flags: the game withholds the
// external_* built-ins (external_define, external_call, external_free).
inline constexpr uint32_t kInfoFlagNoExternals = 0x1000;

// Runs each area's registration; withholdExternals leaves the external_*
// built-ins out. A second call does nothing. With a log, each family is
// announced on it by its label ("Math.." ...) and "Fini\n" ends the line.
void InitQXLFunctions(bool withholdExternals = false, tagIConsole* log = nullptr);

// The whole registration order without the once-only guard and without the
// argument built-in variables: what InitQXLFunctions registers as functions.
void RegisterBuiltinFunctionsInOrder(bool withholdExternals = false, tagIConsole* log = nullptr);

// The families, each in its fixed order: the math, type, method,
// weak-reference, array, random and string built-ins (178 rows); the ds_*
// built-ins (137 rows; ds_exists also becomes the data-structure answer of
// the reference checks); and the event, debug, GIF, alarm, variable and
// struct, collector, window, clipboard, date, speed and extension built-ins
// (114 rows).
// The engine's own file: the operating-system built-ins, the per-device
// mouse, GUI size, application surface, display rectangle, timer and sensor
// built-ins, the digests, base64, analytics and cloud built-ins, the input
// recording and the stand-ins for absent services, then the
// compiler-support built-ins.
void RegisterVurnFunctions();
// The tablet-store platforms' built-ins, each a stub that prints a line.
void RegisterUnsupportedPlatformFunctions();
// The game family: the room and game requests (6 rows).
void InitGameFunctions();
void InitMathFunctions();
void InitDataStructureFunctions();
void InitMiscFunctions(bool withholdExternals = false);
// The flex panel built-ins (66 rows), registered at the end of the
// miscellaneous family.
void RegisterFlexPanelFunctions();
// The display and window built-ins.
void InitGraphicsFunctions();
// The skeleton sprite built-ins, registered at the end of the graphics
// family.
void RegisterSkeletonFunctions();
// The layer, layer element, tilemap and tile built-ins (announced with the
// graphics family, after it).
void RegisterLayerFunctions();
// The particle built-ins.
void InitParticleFunctions();
// The time-source, delayed-call and beat-conversion built-ins.
void InitTimeFunctions();
// The sound family: the bus and effect struct built-ins.
void InitSoundFunctions();
// The file module: its file tables emptied, then its built-ins in their
// fixed order (files, folders and names, INI, HTTP, JSON, ZIP, load_csv).
void InitFileFunctions();
// The resource family: the script, object, room, asset and tag built-ins.
void InitResourceFunctions();
// The interaction family: the high-score built-ins.
void InitInteractionFunctions();
// The 3D family: the pipeline-state built-ins.
void Init3DFunctions();
// The shader family: the shader built-ins, then the vertex format and
// vertex buffer built-ins.
void InitShaderFunctions();
// The camera and view built-ins (48 rows), after every other family.
void RegisterCameraFunctions();
