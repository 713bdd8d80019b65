/*
 * Defines the global runtime option flags with their starting values.
 */
#include "Files/Code/Code_RuntimeOptions.h"

bool g_CompiledCode = false;
bool g_MethodOtherIsCaller = true;
bool g_TraceSwitch = false;
bool g_OldExec = false;
bool g_Headless = false;
bool g_ProfilerOn = false;
