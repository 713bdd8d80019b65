// Fuzz target: the effect definition chunk reader. The input is the whole
// game data block and, from its first word on, the chunk's body too (version,
// count, entry offsets into the block, each entry's name and JSON text
// offsets). Every definition read is then looked up by name. No read may
// leave the input's bytes.
#include "FuzzSupport.h"
#include "Graphics/EffectDefinitions.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_support::SetupOnce(true);
    auto* bytes = static_cast<uint8_t*>(std::malloc(size != 0 ? size : 1));
    if (size != 0) std::memcpy(bytes, data, size);
    GameDataCursor body(bytes, size);
    GameDataCursor block(bytes, size);
    const char* what = "";
    (void)ReadEffectDefinitions(body, block, &what);
    const EffectDefinition& fallback = GetEffectDefinition("filter_fuzz");
    (void)FindEffectDefinition(fallback.name.c_str());
    ClearEffectDefinitions();
    std::free(bytes);
    return 0;
}
