// The null back end of the saved games (SavedGames.h): nothing is saved or
// loaded; each save and load prints why on the debug console and fails.
// Main thread only.
#pragma once

#include "Storage/SavedGames.h"

// The null back end (what GetSavedGames gives while none is installed).
ISavedGames& GetNullSavedGames();
