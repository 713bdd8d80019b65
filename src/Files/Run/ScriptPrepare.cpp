/*
 * Takes the game's scripts from loaded data to running code in a fixed order: method prototype,
 * binding of each script, wait for the debugger, then the global entries. Binding comes first, so
 * global code can rely on every script in the table having been prepared. Start-up and game-end
 * entries go through the same helper and run against the global object.
 */
#include "Files/Run/ScriptPrepare.h"

#include "Files/Base/DebugServices.h"
#include "Files/Code/Code_Code.h"
#include "Files/Code/Code_Entries.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_ErrorReport.h"
#include "Files/Code/Code_Prototype.h"
#include "Files/Code/Code_RunState.h"
#include "Files/Code/GC.h"
#include "Files/Code/Script_Main.h"
#include "Files/Code/VVObject.h"
#include "Files/Run/GameFile.h"
#include "Files/Run/Start.h"
#include "Platform/Console.h"

namespace {

// A code entry of the game data run once as global code; the code object
// stays with the global code list, which owns it.
void RunGlobalCodeEntry(int32_t entry) {
    CInstance* global = AsInstance(g_pGlobalObject);
    CCode* code = new CCode(entry, 0);
    // Handed to the owning list before it runs, so the code object has an owner even if execution
    // leaves by an exception.
    Script_AddGlobalCode(code);
    ExecuteCodeOrReport(global, global, code, nullptr, 0);
}

} // namespace

bool Script_Prepare() {
    // The shared method prototype ("[[Method]]" with its "toString"), made
    // once per process.
    if (g_pFunctionPrototype == nullptr)
        MakeSharedPrototype(&g_pFunctionPrototype, "[[Method]]", MethodToText);

    const bool dataHasCode = GameFile_HasCode();
    for (int32_t i = 0; i < Script_Count(); ++i) {
        CScript* script = Script_GetScript(i);
        // Empty slots are skipped; the first script that fails to prepare stops the launch before
        // any global code runs.
        if (script == nullptr || script->Prepare(dataHasCode)) continue;
        RaiseRuntimeError("COMPILATION ERROR in Script: %s\n%s",
                          script->m_pName != nullptr ? script->m_pName : "", GetLastErrorText());
        return false;
    }

    IDebuggerLink& debugger = GetDebuggerLink();
    if (debugger.WaitingForConnection()) {
        OutputConsole->Output("Waiting for debugger to connect...\n");
        // Blocks the launch with no time limit; polling goes on until the link stops reporting
        // that it waits.
        while (debugger.WaitingForConnection())
            debugger.Poll();
    }

    for (int32_t n = 0; n < GameFile_GlobalScriptCount(); ++n) {
        // Checked before each entry: if the second of five asks to end the game, the last three
        // are skipped and the result is still true.
        if (RoomChangeRequest == kRoomChangeEndGame) break;
        RunGlobalCodeEntry(GameFile_GlobalScript(n));
    }
    return true;
}

// Unlike the start-up loop, this one does not look at RoomChangeRequest, so a pending end of game
// does not cut it short.
void Script_RunGameEndScripts() {
    for (int32_t n = 0; n < GameFile_GameEndScriptCount(); ++n)
        RunGlobalCodeEntry(GameFile_GameEndScript(n));
}
