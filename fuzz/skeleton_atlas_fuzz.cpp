// Fuzz target: the skeleton atlas reader on arbitrary text, with a texture
// loader that changes page sizes (regions divide by them), then region
// lookups.
#include "Libraries/Skeleton/Skeleton.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

struct Loader : skel::AtlasTextureLoader {
    void Load(skel::Atlas&, skel::AtlasPage& page, const std::string& path) override {
        page.width = static_cast<int>(path.size() % 3); // 0 too
        page.rendererObject = &page;
    }
    void Unload(skel::Atlas&, skel::AtlasPage& page) override {
        if (page.rendererObject != &page && page.rendererObject) __builtin_trap();
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Loader loader;
    std::string error;
    auto atlas = skel::Atlas::Read(reinterpret_cast<const char*>(data), size, "d/", &loader, nullptr, &error);
    if (!atlas) {
        if (error.empty()) __builtin_trap();
        return 0;
    }
    for (const skel::AtlasRegion& r : atlas->regions) {
        if (r.page < 0 || r.page >= static_cast<int>(atlas->pages.size())) __builtin_trap();
        if (atlas->FindRegion(r.name) == nullptr) __builtin_trap();
    }
    return 0;
}
