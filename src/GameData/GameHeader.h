// The header of the game data file, as the two passes of a load read it.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Bit 0 of the header's information flags: the game starts in full screen.
inline constexpr uint32_t kInfoFlagFullScreen = 0x1;

struct GameHeader {
    uint8_t quiet = 0;           // informational log lines off when nonzero
    int32_t bytecodeVersion = 0; // the file's format version
    std::string configName = "Default";
    std::string projectName;
    std::string displayName = "Made with Quillorix";
    int32_t lastInstanceId = 0;
    int32_t lastTileId = 0;
    int32_t gameId = 0;
    int32_t windowWidth = 0;
    int32_t windowHeight = 0;
    // Information flags: bit 0 start in full screen (cleared by -inawindow),
    // bit 12 the external_* built-ins withheld (kInfoFlagNoExternals).
    uint32_t infoFlags = 0;
    uint64_t featureBits = ~uint64_t{0};
    float gameSpeed = 0.0f; // frames per second; 0 with format version < 14
    // The room order: room indices in the order of the room table.
    std::vector<int32_t> roomOrder;
};
