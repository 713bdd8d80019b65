/*
 * Keeps the slot through which callers reach the installed back end, with the null one as
 * fallback.
 */
#include "Storage/SavedGames.h"

#include "Platform/PluginSlot.h"
#include "Storage/SavedGamesNull.h"

namespace {

PluginSlot<ISavedGames, &GetNullSavedGames> g_savedGames;

} // namespace

ISavedGames& GetSavedGames() {
    return g_savedGames.Get();
}

void SetSavedGames(ISavedGames* savedGames) {
    g_savedGames.Set(savedGames);
}
