// Fuzz target: the extension chunk reader. The input is the whole game data
// block and, from its first word on, the chunk's body too (package count,
// record offsets into the block). Each package read is then queried: its
// version, option names and values, and its functions by name. No read may
// leave the input's bytes.
#include "Extensions/Extensions.h"
#include "FuzzSupport.h"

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
    if (Extension_Load(block, body)) {
        (void)Extension_FindFunctionId("f");
        for (int32_t package = 0; package < 8; ++package) {
            RValueHolder value;
            Extension_GetVersion(package, &value);
            Extension_GetOptionCount(package, &value);
            Extension_GetOptionNames(package, &value);
            Extension_GetOptions(package, &value);
            Extension_GetOptionValue(package, "o", &value);
        }
    }
    Extension_ClearPackages();
    std::free(bytes);
    return 0;
}
