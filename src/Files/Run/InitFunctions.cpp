#include "Files/Run/InitFunctions.h"

#include "Files/Code/Code_CompilerSupport.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/VM_Variable.h"
#include "Files/DS/Function_Data_Structures.h"
#include "Files/Function/Function_Math.h"
#include "Files/Function/Function_Misc.h"

namespace {

bool g_registered = false;

} // namespace

void InitQXLFunctions() {
    if (g_registered) return;
    g_registered = true;
    RegisterCompilerSupportFunctions();
    // The math, type, method, weak-reference, array, random and string
    // built-ins, the ds_* built-ins, then the event, debug, struct, GIF,
    // collector, date, speed and extension built-ins (debug_get_callstack
    // and show_debug_message among them).
    InitMathFunctions();
    InitDataStructureFunctions();
    InitMiscFunctions();
    // The built-in variables of the current argument frame (argument,
    // argument0 .. argument15, argument_count).
    RegisterArgumentBuiltinVariables();
}
