/*
 * Routes access to the saved games through one slot whose default is the null implementation.
 */
#include "Files/IO/SavedGames.h"

#include "Files/IO/SavedGamesNull.h"
#include "Platform/PluginSlot.h"

namespace {

PluginSlot<ISavedGames, &GetNullSavedGames> g_savedGames;

} // namespace

ISavedGames& GetSavedGames() {
    return g_savedGames.Get();
}

void SetSavedGames(ISavedGames* savedGames) {
    g_savedGames.Set(savedGames);
}
