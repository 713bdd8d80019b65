// Saved games: saving the game state to a file or a buffer, and loading it
// back. A save runs at once; a load is queued and runs at the start of the
// next frame body, before anything of that frame has run.
//
// This is the saved-game module's interface, for the game built-ins and the
// frame. The module implements ISavedGames; until it is installed (at
// start-up, Run/Backends), the null back end of SavedGamesNull.h
// serves: every operation fails and says so on the console. Main thread only.
#pragma once

#include <cstdint>

class ISavedGames {
public:
    virtual ~ISavedGames() = default;
    // Writes the game state into the named file of the save area; false
    // (reported on the console) when it was not written.
    virtual bool SaveToFile(const char* name) = 0;
    // Writes the game state into the buffer of that index.
    virtual bool SaveToBuffer(int32_t buffer) = 0;
    // Queues a load of the named file (the last one queued wins); false
    // (reported) when none was queued.
    virtual bool QueueLoadFromFile(const char* name) = 0;
    // Queues a load of the buffer of that index.
    virtual bool QueueLoadFromBuffer(int32_t buffer) = 0;
    // Runs the queued load, if any; true when one ran and every piece of it
    // read.
    virtual bool ProcessQueuedLoad() = 0;
};

// The installed back end; the null back end while none is installed.
ISavedGames& GetSavedGames();
// Installs a back end (not owned; it must outlive its use); null goes back
// to the null back end.
void SetSavedGames(ISavedGames* savedGames);
