// What a game data load keeps for the rest of the run: the header and the
// tables the chunk readers copy out of the block. The readers fill it through
// the load they are handed (GameFileChunk.h); GameFile.h's accessors read it.
//
// Main thread only.
#pragma once

#include "GameData/GameFileChunk.h"
#include "Run/GameFile.h"

#include <cstdint>
#include <vector>

struct GameFileState : GameFileFacts {
    // Copies of the offset tables (the block's words need not be aligned).
    std::vector<uint32_t> codeOffsets;
    std::vector<uint32_t> stringOffsets;
    std::vector<int32_t> globalScripts;
    std::vector<int32_t> gameEndScripts;
    std::vector<const char*> features;
    const uint8_t* variablesBody = nullptr;
    uint32_t variablesWords = 0;
    // The variable chunk's counts (current layout; 0 without its header).
    int32_t globalVariableCount = 0;
    int32_t instanceVariableCount = 0;

    // Forgets every table (the vectors keep their memory).
    void Reset() {
        header = GameHeader{};
        currentLayout = false;
        hasCode = false;
        codeOffsets.clear();
        stringOffsets.clear();
        globalScripts.clear();
        gameEndScripts.clear();
        features.clear();
        variablesBody = nullptr;
        variablesWords = 0;
        globalVariableCount = 0;
        instanceVariableCount = 0;
    }
};

// The state of the loaded game.
GameFileState& GameFile_State();
