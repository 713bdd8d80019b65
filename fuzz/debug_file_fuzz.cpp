// Fuzz target: the debug-information file. Each input is read as the file
// beside a game; every code entry's line table is then walked through the
// source-line queries with the source text the file gives it. No read may
// leave the input's bytes or the source texts.
#include "Core/Internal/DebugInfo.h"
#include "Core/Internal/LoadedGameData.h"
#include "FuzzSupport.h"
#include "Run/GameFile.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_support::SetupOnce(true);
    // A block of exactly the input's size, so that a read past it is caught.
    auto* block = static_cast<uint8_t*>(std::malloc(size != 0 ? size : 1));
    if (size != 0) std::memcpy(block, data, size);
    ReadDebugFile(block, size);
    [[maybe_unused]] volatile int32_t seen = 0;
    for (int32_t i = 0; i < 256; ++i) {
        const char* source = GameData_GetSourceText(i);
        const uint32_t* words = GetCodeRecord(i);
        if (words == nullptr) {
            if (source != nullptr) seen = static_cast<int32_t>(std::strlen(source));
            continue;
        }
        const auto* table = reinterpret_cast<const uint8_t*>(words + 1);
        const auto bytes = static_cast<int32_t>(words[0] * 4);
        for (int32_t offset = 0; offset < 64; offset += 4) {
            const DebugLinePair* pair = DebugInfo_FindLineEntry(table, bytes, offset);
            std::string file;
            seen = DebugInfo_GetSourceLocation(pair, source, &file);
            seen = DebugInfo_GetSourceLineText(pair, source)[0];
        }
    }
    ReadDebugFile(nullptr, 0);
    std::free(block);
    return 0;
}
