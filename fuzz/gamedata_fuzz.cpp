// Fuzz target: the chunk walk of the game data file. Each input is loaded as
// a game file (pre-pass and main pass, with the fix-ups patching its
// bytecode) and as a debug-information file; no read or write may leave the
// input's bytes, and every malformed input must end in a refused load.
#include "Core/ErrorReport.h"
#include "Core/GC.h"
#include "Core/Internal/LoadedGameData.h"
#include "Core/ScriptMain.h"
#include "FuzzSupport.h"
#include "Graphics/GraphicsTextureSlots.h"
#include "Graphics/TextureGroups.h"
#include "Platform/Console.h"
#include "Platform/MainThread.h"
#include "Platform/MemoryManager.h"
#include "Room/Background.h"
#include "Run/GameFile.h"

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
    // So do the tile sets' page entries and frame tables.
    [[maybe_unused]] volatile int32_t seen = 0;
    for (int32_t i = 0; i < GetBackgroundCount(); ++i) {
        const CBackground* tiles = GetBackgroundByIndex(i);
        if (tiles == nullptr) continue;
        if (tiles->GetPageEntry() != nullptr) seen = tiles->GetPageEntry()->texture;
        for (int32_t t = 0; tiles->m_frameCount > 0 && t < tiles->m_tileCount; ++t)
            seen = tiles->IsTileAnimated(t);
    }
    // And the texture groups' lists, the page entries and embedded images.
    for (int32_t g = 0; g < GetTextureGroupCount(); ++g) {
        const TextureGroupInfo* group = GetTextureGroup(g);
        for (const GameDataIdList* list : {&group->sprites, &group->fonts, &group->tilesets})
            for (int32_t i = 0; i < list->count; ++i)
                seen = list->At(i);
        if (group->name != nullptr) seen = group->name[0];
    }
    for (int32_t i = 0; i < GetPageEntryCount(); ++i)
        if (const TexturePageEntry* entry = GetPageEntry(i)) seen = entry->texture;
    if (const EmbeddedImage* fallback = GetFallbackTexture())
        seen = fallback->pageEntry != nullptr ? fallback->pageEntry->width : fallback->name[0];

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
