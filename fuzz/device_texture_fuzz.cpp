// Fuzz target: image blobs made into device textures. Each input is taken as
// a blob lying in the game data (so the record leaves it alone): its size is
// read, its device objects are made on the null device from it, and the
// record is freed. No read may leave the input's bytes.
#include "Core/Internal/LoadedGameData.h"
#include "FuzzSupport.h"
#include "Graphics/GraphicsTexture.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_support::SetupOnce(true);
    if (size > UINT32_MAX) return 0;
    auto* blob = static_cast<uint8_t*>(std::malloc(size != 0 ? size : 1));
    if (size != 0) std::memcpy(blob, data, size);
    GameData_SetBlock(blob, size);
    for (const bool scale : {false, true}) {
        TextureImageInfo info;
        DeviceTexture* texture =
            CreateDeviceTextureFromImage(blob, static_cast<uint32_t>(size), &info, scale);
        if (texture == nullptr) continue;
        EnsureDeviceObjects(texture, false, 1, nullptr, 0, 0);
        FreeDeviceTexture(texture);
    }
    GameData_SetBlock(nullptr, 0);
    std::free(blob);
    return 0;
}
