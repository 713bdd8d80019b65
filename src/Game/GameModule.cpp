// The game module of the runner executable: hands the game's compiled
// functions and name tables to the runner at start-up.
#include "Core/CompiledGame.h"
#include "Core/Main.h"
#include "Game/GameTables.h"

uint8_t GetCompiledGameInfo(CompiledGameInfo* info) {
    info->gameData = nullptr;
    info->gameDataSize = game::kGameDataSize;
    info->globalVariableCount = game::kGameVariableCount;
    info->instanceVariableCount = game::kGameVariableCount;
    info->functionCount = game::kFunctionCount;
    info->variableNames = game::g_variableNames;
    info->builtinNames = game::g_builtinNames;
    info->functions = game::g_functions;
    info->traceHead = &g_ScriptTraceHead;
    return 0;
}
