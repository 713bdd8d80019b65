// A game module that hands over empty tables, so the runner runs the
// bytecode of the game data file as it stands: the end-to-end tests of
// bytecode games run the runner linked with it (RUNNER_BIN).
#include "Core/CompiledGame.h"
#include "Core/Main.h"

namespace {

NameRef* g_noNames[] = {nullptr};

} // namespace

uint8_t GetCompiledGameInfo(CompiledGameInfo* info) {
    info->gameData = nullptr;
    info->gameDataSize = 0;
    info->globalVariableCount = 0;
    info->instanceVariableCount = 0;
    info->functionCount = 0;
    info->variableNames = g_noNames;
    info->builtinNames = g_noNames;
    info->functions = nullptr;
    info->traceHead = &g_ScriptTraceHead;
    return 0;
}
