// Fuzz target: a high-score file read into the table. The bytes sit in a
// block of exactly their size, so a read past them is seen; whatever they
// hold, the table keeps ten entries whose names are at most 256 bytes.
#include "FuzzSupport.h"
#include "Platform/MemoryManager.h"
#include "Storage/HighScores.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_support::SetupOnce(true);
    if (size > 65536) return 0;
    auto* bytes = static_cast<uint8_t*>(MEMORY_ALLOC(size > 0 ? size : 1));
    if (size > 0) std::memcpy(bytes, data, size);
    InitHighscores();
    LoadHighscoresFromBytes(bytes, static_cast<uint32_t>(size));
    for (int32_t place = 1; place <= kHighscoreCount; ++place)
        if (GetHighscoreName(place).size() > 256) __builtin_trap();
    if (HighscoresChanged()) __builtin_trap();
    MEMORY_FREE(bytes);
    return 0;
}
