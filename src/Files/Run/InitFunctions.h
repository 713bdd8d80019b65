// The registration of every built-in function, in one fixed order, once per
// process before the game data is read.
#pragma once

// Runs each area's registration. A second call does nothing.
void InitQXLFunctions();
