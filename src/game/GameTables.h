// The game module's interface between its tables and its code: the name
// records the compiled functions read their ids from, the function table
// handed to the runner, and the compiled functions that fill it.
#pragma once

#include "Files/Code/CompiledGame.h"
#include "Files/Code/VVObject.h"

#include <cstdint>

namespace game {

inline constexpr int32_t kFunctionCount = 186;
// The game's own variable names: the first records of g_variableNames.
inline constexpr int32_t kGameVariableCount = 367;
// The size of the game data file the module was compiled with. The runner
// reads it only when the module holds the game data in memory, which this
// one does not.
inline constexpr int32_t kGameDataSize = 18945076;

extern NameRef* g_variableNames[];
extern NameRef* g_builtinNames[];
extern CompiledFunction g_functions[kFunctionCount];

// Variable records the compiled code below uses.
extern NameRef var_WaterLevelDown;
extern NameRef var_WaterLevelUp;
extern NameRef var_DoLoop;

// Room-instance pre-create code: the water levels of the three triggers.
void qxl_RoomCC__labyrinth_0_PreCreate(CInstance* self, CInstance* other);
void qxl_RoomCC__labyrinth_1_PreCreate(CInstance* self, CInstance* other);
void qxl_RoomCC__labyrinth_2_PreCreate(CInstance* self, CInstance* other);

} // namespace game
