/*
 * Defines the runtime's global switches with their start values; ResetValueSwitches puts back the
 * three that change how values and method calls behave and leaves the others alone.
 */
#include "Core/RuntimeOptions.h"

#include "Core/RValue.h"
#include "Core/Text.h"

bool g_CompiledCode = false;
bool g_MethodOtherIsCaller = true;
bool g_TraceSwitch = false;
bool g_OldExec = false;
bool g_CodeListing = false;
bool g_Headless = false;
bool g_ProfilerOn = false;
bool g_OptionErrorEndsGame = false;
bool g_ShowErrorDialogs = true;
int32_t g_SleepMargin = 10;

void ResetValueSwitches() {
    ArrayCopyOnWrite = 1;
    StrictNumberParsing = 1;
    g_MethodOtherIsCaller = true;
}

const RunStateRow kValueSwitchesRunState{"value switches", nullptr, &ResetValueSwitches};
