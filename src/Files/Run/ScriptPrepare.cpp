#include "Files/Run/ScriptPrepare.h"

#include "Files/Code/Code_Code.h"
#include "Files/Code/Code_Entries.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_ErrorReport.h"
#include "Files/Code/Code_RuntimeOptions.h"
#include "Files/Code/CompiledGame.h"
#include "Files/Code/GC.h"
#include "Files/Code/Script_Main.h"
#include "Files/Code/VVObject.h"
#include "Files/Run/GameFile.h"

namespace {

// The code object of a code index, kept in the code-entry list (which frees
// it with the game data).
CCode* NewCodeObject(int32_t codeIndex) {
    return GetCodeEntry(AddCodeEntry(codeIndex, 0));
}

bool BindScript(CScript* script) {
    if (g_CompiledCode)
        script->m_pFunction = GetCompiledFunction(script->m_index & 0x7FFFFFFF);
    else if (GameFile_HasCode())
        script->m_pCode = NewCodeObject(script->m_index);
    return script->m_pFunction != nullptr || script->m_pCode != nullptr;
}

} // namespace

bool Script_Prepare() {
    for (int32_t i = 0; i < Script_Count(); ++i) {
        CScript* script = Script_GetScript(i);
        if (script == nullptr || BindScript(script)) continue;
        RaiseRuntimeError("COMPILATION ERROR in Script: %s\n%s",
                          script->m_pName != nullptr ? script->m_pName : "", GetLastErrorText());
        return false;
    }
    CInstance* global = AsInstance(g_pGlobalObject);
    for (int32_t n = 0; n < GameFile_GlobalScriptCount(); ++n) {
        CCode* code = NewCodeObject(GameFile_GlobalScript(n));
        ExecuteCodeOrReport(global, global, code, nullptr, 0);
    }
    return true;
}
