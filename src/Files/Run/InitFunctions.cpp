#include "Files/Run/InitFunctions.h"

#include "Files/Code/Code_CompilerSupport.h"
#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_Type.h"

namespace {

bool g_registered = false;

} // namespace

void InitQXLFunctions() {
    if (g_registered) return;
    g_registered = true;
    RegisterCompilerSupportFunctions();
    // The type, method and weak-reference built-ins (the math area's table
    // takes them over with its own registration).
    for (const BuiltinFunctionEntry& row : kTypeFunctionTable)
        RegisterBuiltinFunction(row.name, row.routine, row.argumentCount);
}
