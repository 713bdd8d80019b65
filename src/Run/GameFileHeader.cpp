// The header chunk (GEN8; GEN7 and GENL are read alike). The pre-pass reads
// the fields the other chunks depend on (format version, names, window,
// feature bits) and registers the built-in functions; the main pass reads the
// instance and tile ids, the room order and the game speed.
#include "Base/DebugServices.h"
#include "Core/RunState.h"
#include "Core/RuntimeOptions.h"
#include "Core/Variable.h"
#include "GameData/GameFileTags.h"
#include "Platform/Console.h"
#include "Room/RoomTable.h"
#include "Run/CommandLine.h"
#include "Run/GameFileChunkRows.h"
#include "Run/GameFileState.h"
#include "Run/InitFunctions.h"

#include <string>

namespace {

std::string TextOr(GameDataCursor& block, uint32_t offset, const char* fallback) {
    const char* text = block.Text(offset);
    return text != nullptr ? std::string(text) : std::string(fallback);
}

// The information flags as the runner uses them: -inawindow clears the
// start-in-full-screen bit.
uint32_t InfoFlagsFromFile(uint32_t flags) {
    return g_CommandLine.inAWindow ? flags & ~kInfoFlagFullScreen : flags;
}

bool ReadHeaderFields(const GameFileLoad& load, GameDataCursor& body) {
    GameHeader& header = load.state.header;
    GameDataCursor block = load.Block();
    header.quiet = body.U8(0);
    const int32_t v = body.U8(1);
    header.bytecodeVersion = v;
    const uint32_t config = body.U32(8);
    header.configName = config != 0 ? TextOr(block, config, "Default") : std::string("Default");
    header.gameId = body.S32(20);
    header.projectName = TextOr(block, body.U32(40), "");
    if (v >= 8) {
        header.windowWidth = body.S32(60);
        header.windowHeight = body.S32(64);
        header.infoFlags = InfoFlagsFromFile(body.U32(68));
    }
    if (v >= 10) {
        const uint32_t display = body.U32(100);
        if (display != 0) header.displayName = TextOr(block, display, "");
    }
    if (v >= 11) (void)body.U64(104);
    header.featureBits = v >= 12 ? body.U64(112) : ~uint64_t{0};
    if (v >= 13) (void)body.U32(120);
    if (v >= 14) (void)body.U32(124);
    if (!body.Ok() || !block.Ok()) return gamefile::Malformed("GEN8", "header fields past the chunk");
    load.state.currentLayout = v >= 15;
    g_VariableNewLayout = load.state.currentLayout;
    // A quiet game queues nothing for the remote debugger.
    g_GameQuiet = header.quiet != 0;
    return true;
}

// The pre-pass: the header fields, then the built-in functions.
bool ReadHeaderPrePass(const GameFileLoad& load, GameDataCursor& body) {
    DebugConsole->Output("Get Header Information\n");
    if (!ReadHeaderFields(load, body)) return false;
    DebugConsole->Output("InitQXLFunctions\n");
    InitQXLFunctions((load.state.header.infoFlags & kInfoFlagNoExternals) != 0, DebugConsole);
    return true;
}

bool ReadHeaderMainPass(const GameFileLoad& load, GameDataCursor& body) {
    GameHeader& header = load.state.header;
    const int32_t v = body.U8(1);
    header.bytecodeVersion = v;
    header.lastInstanceId = body.S32(12);
    header.lastTileId = body.S32(16);
    header.gameId = body.S32(20);
    if (v >= 8) {
        header.windowWidth = body.S32(60);
        header.windowHeight = body.S32(64);
        header.infoFlags = InfoFlagsFromFile(body.U32(68));
    }
    const uint32_t order = chunktag::RoomOrderOffset(v);
    const uint32_t rooms = body.U32(order);
    if (!body.Ok() || !body.Has(uint64_t{order} + 4, uint64_t{rooms} * 4))
        return gamefile::Malformed("GEN8", "room order past the chunk");
    header.roomOrder.resize(rooms);
    for (uint32_t i = 0; i < rooms; ++i)
        header.roomOrder[i] = body.S32(uint64_t{order} + 4 + uint64_t{i} * 4);
    SetRoomOrder(header.roomOrder.data(), static_cast<int32_t>(rooms));
    SetLastInstanceId(header.lastInstanceId);
    SetLastTileId(header.lastTileId);
    if (v >= 14) {
        const float speed = body.F32(172 + uint64_t{rooms} * 4);
        if (!body.Ok()) return gamefile::Malformed("GEN8", "game speed past the chunk");
        header.gameSpeed = speed;
        g_GameClock.SetFPS(speed);
    }
    return true;
}

} // namespace

const ChunkRow kHeaderChunk{chunktag::kGEN8, &ReadHeaderPrePass, &ReadHeaderMainPass};
const ChunkRow kHeaderChunkGEN7{chunktag::kGEN7, &ReadHeaderPrePass, &ReadHeaderMainPass};
const ChunkRow kHeaderChunkGENL{chunktag::kGENL, &ReadHeaderPrePass, &ReadHeaderMainPass};
