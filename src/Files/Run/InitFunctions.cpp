#include "Files/Run/InitFunctions.h"

#include "Files/Code/Code_CompilerSupport.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/VM_Call.h"
#include "Files/Code/VM_Variable.h"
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
    // The interpreter's call-stack built-in and the debug message output.
    RegisterCallStackFunctions();
    // The built-in variables of the current argument frame (argument,
    // argument0 .. argument15, argument_count).
    RegisterArgumentBuiltinVariables();
}
