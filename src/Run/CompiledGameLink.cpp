#include "Run/CompiledGameLink.h"

#include "Core/Function.h"
#include "Core/Internal/LoadedGameData.h"
#include "Core/Main.h"
#include "Core/RuntimeOptions.h"
#include "Core/Variable.h"
#include "Platform/Console.h"

#include <cstring>

namespace {

CompiledGameInfo s_info{};
bool s_installed = false;

// True when the game file's code entries are the module's functions: each
// entry i is named as function i, and there are no more entries than
// functions. A file without code entries has no code of its own: its script
// records and global list name the module's functions by index.
bool CodeEntriesNameTheFunctions(const CompiledGameInfo& info) {
    const int32_t entries = GameData_CodeEntryCount();
    if (entries == 0) return true;
    if (entries < 0 || info.functions == nullptr || entries > info.functionCount) return false;
    for (int32_t i = 0; i < entries; ++i) {
        CodeRecord record;
        const char* function = info.functions[i].name;
        if (!GameData_ReadCodeRecord(i, &record) || record.name == nullptr || function == nullptr ||
            std::strcmp(record.name, function) != 0)
            return false;
    }
    return true;
}

} // namespace

void RunnerLoadCompiledGame() {
    CompiledGameInfo info{};
    GetCompiledGameInfo(&info);
    InstallCompiledGame(&info);
}

void InstallCompiledGame(const CompiledGameInfo* info) {
    if (info == nullptr) {
        s_info = CompiledGameInfo{};
        s_installed = false;
        SetCompiledFunctionTable(nullptr, 0);
        SetScriptTraceHeadAddress(nullptr);
        g_CompiledCode = false;
        return;
    }
    s_info = *info;
    s_installed = true;
    SetCompiledFunctionTable(info->functions, info->functionCount);
    SetScriptTraceHeadAddress(info->traceHead);
    g_CompiledCode = g_CompiledFunctionCount > 0;
}

bool CompiledGame_BindToGameFile() {
    if (!s_installed || s_info.functionCount <= 0 || s_info.functions == nullptr) return true;
    if (s_info.gameData != nullptr || CodeEntriesNameTheFunctions(s_info)) return true;
    OutputConsole->Output("The game file's code entries are not the compiled functions of this runner: "
                          "running the game file's own code\n");
    InstallCompiledGame(nullptr);
    return false;
}

const CompiledGameInfo* GetInstalledCompiledGame() {
    return s_installed ? &s_info : nullptr;
}

void CompiledGame_TakeVariableCounts(bool globalObjectExists, int32_t* globalCount, int32_t* instanceCount) {
    if (!s_installed) return;
    const int32_t globals =
        s_info.globalVariableCount >= 1 && !globalObjectExists ? s_info.globalVariableCount : 0;
    const int32_t instances = s_info.instanceVariableCount >= 1 ? s_info.instanceVariableCount : 0;
    if (globals > 0) *globalCount = globals;
    if (instances > 0) *instanceCount = instances;
    if (globals == 0 && instances == 0) return;
    InitVariableTables(globals > 0 ? globals : GetGlobalVariableCount(), instances);
    if (s_info.variableNames == nullptr) return;
    NameRef** refs = s_info.variableNames;
    for (int32_t i = 0; i < globals && refs[i] != nullptr; ++i) {
        refs[i]->id = ResolveVariableId(refs[i]->name);
        AddGlobalVariableName(refs[i]->name);
    }
}

void CompiledGame_LinkNames() {
    if (!s_installed) return;
    if (s_info.variableNames != nullptr) {
        SizeLegacyVariableNames(s_info.instanceVariableCount);
        for (NameRef** at = s_info.variableNames; *at != nullptr; ++at) {
            NameRef* ref = *at;
            if (ref->id < kFirstUserVariableSlot) ref->id = FindOrAddLegacyVariable(ref->name);
            // A name the legacy lookup gave a slot is entered like the
            // globals' slots, so that a lookup of the name at run time
            // finds that slot instead of making a second one.
            if (ref->id >= kFirstUserVariableSlot) SetVariableSlotName(ref->id, ref->name);
        }
    }
    if (s_info.builtinNames != nullptr) {
        for (NameRef** at = s_info.builtinNames; *at != nullptr; ++at) {
            int32_t id = -1;
            (*at)->id = FindFunctionId((*at)->name, &id) ? id : -1;
        }
    }
    for (int32_t i = 0; s_info.functions != nullptr && i < s_info.functionCount; ++i) {
        CompiledFunction& function = s_info.functions[i];
        int32_t id = -1;
        if (function.ref != nullptr && FindFunctionId(function.name, &id) && id > 0) function.ref->id = id;
    }
}

void CompiledGame_ResetState() {
    InstallCompiledGame(nullptr);
}

const RunStateRow kCompiledGameRunState{"compiled game", nullptr, &CompiledGame_ResetState};
