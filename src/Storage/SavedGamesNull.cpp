/*
 * Stands in for a real back end by refusing every request. The save and queue calls pass their
 * wording and target to one helper, so buffer 3 gives "Unable to save the game to buffer 3: saved
 * games are not available".
 */
#include "Storage/SavedGamesNull.h"

#include "Platform/Console.h"

#include <string>

namespace {

// Says why the operation did nothing; false.
bool Refuse(const char* operation, const std::string& target) {
    DebugConsole->Output("Unable to %s %s: saved games are not available\n", operation, target.c_str());
    return false;
}

// Refuse takes a std::string, which must not be built from a null pointer.
const char* TextOf(const char* name) {
    return name != nullptr ? name : "";
}

class NullSavedGames final : public ISavedGames {
public:
    bool SaveToFile(const char* name) override { return Refuse("save the game to", TextOf(name)); }
    bool SaveToBuffer(int32_t buffer) override {
        return Refuse("save the game to buffer", std::to_string(buffer));
    }
    bool QueueLoadFromFile(const char* name) override { return Refuse("load the game from", TextOf(name)); }
    bool QueueLoadFromBuffer(int32_t buffer) override {
        return Refuse("load the game from buffer", std::to_string(buffer));
    }
    // Silent, since nothing can have been queued here.
    bool ProcessQueuedLoad() override { return false; }
};

} // namespace

ISavedGames& GetNullSavedGames() {
    // Never destroyed: callers may still reach it while the process ends.
    static NullSavedGames* const savedGames = new NullSavedGames();
    return *savedGames;
}
