// The room chunk (ROOM) of the main pass: the room area reads the records; a
// malformed chunk or a record of a form the runner does not take ends the
// load.
#include "Room/RoomChunk.h"
#include "Core/RuntimeOptions.h"
#include "Platform/Console.h"
#include "Room/RoomMain.h"
#include "Room/RoomTable.h"

namespace {

bool ReadRooms(const GameFileLoad& load, GameDataCursor& body) {
    GameDataCursor block = load.Block();
    RoomLoadOptions options;
    options.version = load.facts.header.bytecodeVersion;
    options.gameSpeed = load.facts.header.gameSpeed;
    options.keepCode = g_CompiledCode || load.facts.hasCode;
    RoomChunkError error;
    if (LoadRoomChunk(body, block, options, &error)) return true;
    if (error.malformed) return gamefile::Malformed("ROOM", error.text.c_str());
    OutputConsole->Output("%s", error.text.c_str());
    return false;
}

} // namespace

const ChunkRow kRoomsChunk{chunktag::kROOM, nullptr, &ReadRooms};
