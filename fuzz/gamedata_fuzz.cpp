// Fuzz target: the chunk walk of the game data file. Each input is loaded as
// a game file (pre-pass and main pass, with the fix-ups patching its
// bytecode) and as a debug-information file; no read or write may leave the
// input's bytes, and every malformed input must end in a refused load.
#include "Files/Code/Code_ErrorReport.h"
#include "Files/Code/GC.h"
#include "Files/Code/GameData.h"
#include "Files/Code/Script_Main.h"
#include "Files/Run/GameFile.h"
#include "FuzzSupport.h"
#include "Platform/Console.h"
#include "Platform/MainThread.h"
#include "Platform/MemoryManager.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// A block of exactly the input's size, so that a read past it is caught.
uint8_t* Copy(const uint8_t* data, size_t size) {
    uint8_t* block = static_cast<uint8_t*>(std::malloc(size != 0 ? size : 1));
    if (size != 0) std::memcpy(block, data, size);
    return block;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_support::SetupOnce(true);
    uint8_t* game = Copy(data, size);
    if (ReadGameHeader(game, size)) LoadGameChunks(game, size);
    // Whatever was read, the code records decode inside the block.
    for (int32_t i = 0; i < GameData_CodeEntryCount(); ++i) {
        CodeRecord record;
        GameData_ReadCodeRecord(i, &record);
    }
    for (int32_t i = 0; i < GameData_StringCount(); ++i)
        GameData_GetString(i);

    uint8_t* debug = Copy(data, size);
    ReadDebugFile(debug, size);
    for (int32_t i = 0; i < 64; ++i)
        GetCodeRecord(i);

    Script_Free();
    FreeGameData();
    g_ErrorEnding = 0;
    g_ErrorOccurred = 0;
    std::free(debug);
    std::free(game);
    return 0;
}
