// Script preparation at launch: every script of the table is bound to its
// code (a compiled function, or a code object of its code index in bytecode
// game data), then the global initialisation code runs once, in list order,
// with the global object as self and other.
//
// Main thread only.
#pragma once

// Binds the scripts and runs the global initialisation code. False, after
// the runtime error "COMPILATION ERROR in Script: %s\n%s", when a script has
// neither a compiled function nor code. Script errors nobody catches leave
// as VVQXLException; the caller hands them to ReportUnhandledException.
bool Script_Prepare();
