// Script preparation at launch: every script of the table is bound to its
// code (a compiled function, or a code object of its code index in bytecode
// game data); when the debugger link waits for a connection, preparation
// waits for it; then the global initialisation code runs once, in list
// order, with the global object as self and other, until the game asks to
// end.
//
// Script_Prepare sits at the program's top rather than with the script
// table: it reads the game data's lists, the debugger link and the pending
// room change, which the script runtime below the areas cannot see.
//
// Main thread only.
#pragma once

// Binds the scripts and runs the global initialisation code. False, after
// the runtime error "COMPILATION ERROR in Script: %s\n%s", when a script has
// neither a compiled function nor code. Script errors nobody catches leave
// as VVQXLException; the caller hands them to ReportUnhandledException.
bool Script_Prepare();

// Runs each code entry of the game data's game-end list once, in order,
// with the global object as self and other.
void Script_RunGameEndScripts();
