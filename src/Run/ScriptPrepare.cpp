#include "Run/ScriptPrepare.h"

#include "Base/DebugServices.h"
#include "Core/Code.h"
#include "Core/Entries.h"
#include "Core/Error.h"
#include "Core/ErrorReport.h"
#include "Core/GC.h"
#include "Core/Prototype.h"
#include "Core/RunState.h"
#include "Core/ScriptMain.h"
#include "Core/VVObject.h"
#include "Platform/Console.h"
#include "Run/GameFile.h"
#include "Run/Start.h"

namespace {

// A code entry of the game data run once as global code; the code object
// stays with the global code list, which owns it.
void RunGlobalCodeEntry(int32_t entry) {
    CInstance* global = AsInstance(g_pGlobalObject);
    CCode* code = new CCode(entry, 0);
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
        if (script == nullptr || script->Prepare(dataHasCode)) continue;
        RaiseRuntimeError("COMPILATION ERROR in Script: %s\n%s",
                          script->m_pName != nullptr ? script->m_pName : "", GetLastErrorText());
        return false;
    }

    IDebuggerLink& debugger = GetDebuggerLink();
    if (debugger.WaitingForConnection()) {
        OutputConsole->Output("Waiting for debugger to connect...\n");
        while (debugger.WaitingForConnection())
            debugger.Poll();
    }

    for (int32_t n = 0; n < GameFile_GlobalScriptCount(); ++n) {
        if (RoomChangeRequest == kRoomChangeEndGame) break;
        RunGlobalCodeEntry(GameFile_GlobalScript(n));
    }
    return true;
}

void Script_RunGameEndScripts() {
    for (int32_t n = 0; n < GameFile_GameEndScriptCount(); ++n)
        RunGlobalCodeEntry(GameFile_GameEndScript(n));
}
