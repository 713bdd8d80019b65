#include "Files/Graphics/SurfacesNull.h"

#include "Platform/MemoryManager.h"

#include <cstring>
#include <vector>

namespace {

struct StandInSurface {
    int32_t surfaceFormat = kSurfaceFormatRGBA8Unorm;
    bool unreadable = false;
    DeviceTexture texture{};
};

class NullSurfaceServices final : public ISurfaceServices {
public:
    bool Exists(int32_t surface) override { return Find(surface) != nullptr; }
    int32_t Texture(int32_t surface) override { return Find(surface) != nullptr ? surface : -1; }
    int32_t Width(int32_t surface) override {
        const StandInSurface* entry = Find(surface);
        return entry != nullptr ? entry->texture.width : -1;
    }
    int32_t Height(int32_t surface) override {
        const StandInSurface* entry = Find(surface);
        return entry != nullptr ? entry->texture.height : -1;
    }
    int32_t Format(int32_t surface) override {
        const StandInSurface* entry = Find(surface);
        return entry != nullptr ? entry->surfaceFormat : -1;
    }
    DeviceTexture* TextureHandle(int32_t texture) override {
        StandInSurface* entry = Find(texture);
        return entry != nullptr ? &entry->texture : nullptr;
    }
    uint32_t* ReadRegion(const DeviceTexture* texture, int32_t x, int32_t y, int32_t width,
                         int32_t height) override;
    int32_t CountLive() override { return 0; }

    StandInSurface* Find(int32_t surface) {
        if (surface < 0 || static_cast<size_t>(surface) >= m_surfaces.size()) return nullptr;
        return m_surfaces[static_cast<size_t>(surface)];
    }

    std::vector<StandInSurface*> m_surfaces;
};

uint32_t* NullSurfaceServices::ReadRegion(const DeviceTexture* texture, int32_t x, int32_t y, int32_t width,
                                          int32_t height) {
    if (texture == nullptr || texture->pixels == nullptr) return nullptr;
    for (const StandInSurface* entry : m_surfaces)
        if (entry != nullptr && &entry->texture == texture && entry->unreadable) return nullptr;
    // Clip the region to the texture (64-bit sums: the arguments are unchecked).
    const int64_t left = x < 0 ? 0 : x;
    const int64_t top = y < 0 ? 0 : y;
    int64_t right = static_cast<int64_t>(x) + width;
    int64_t bottom = static_cast<int64_t>(y) + height;
    if (right > texture->width) right = texture->width;
    if (bottom > texture->height) bottom = texture->height;
    if (left >= right || top >= bottom) return nullptr;
    const size_t rowWords = static_cast<size_t>(texture->width);
    const size_t rows = static_cast<size_t>(bottom - top);
    auto* block = static_cast<uint32_t*>(MEMORY_ALLOC_ZERO(rowWords * rows * sizeof(uint32_t)));
    if (block == nullptr) return nullptr;
    for (size_t row = 0; row < rows; ++row) {
        const uint32_t* source = texture->pixels + (static_cast<size_t>(top) + row) * rowWords;
        std::memcpy(block + row * rowWords + left, source + left,
                    static_cast<size_t>(right - left) * sizeof(uint32_t));
    }
    return block;
}

NullSurfaceServices& NullSurfaces() {
    // Never destroyed: instances and values may still reach it while the
    // process ends.
    static NullSurfaceServices* const services = new NullSurfaceServices();
    return *services;
}

} // namespace

ISurfaceServices& GetNullSurfaceServices() {
    return NullSurfaces();
}

int32_t AddStandInSurface(int32_t width, int32_t height, int32_t format, const uint32_t* pixels) {
    if (width < 1) width = 1;
    if (height < 1) height = 1;
    auto* entry = new StandInSurface();
    entry->surfaceFormat = format;
    entry->texture.format = format == kSurfaceFormatRGBA8Unorm ? kTextureFormatRGBA8 : 0;
    entry->texture.width = width;
    entry->texture.height = height;
    const size_t words = static_cast<size_t>(width) * static_cast<size_t>(height);
    entry->texture.pixels = new uint32_t[words]();
    if (pixels != nullptr) std::memcpy(entry->texture.pixels, pixels, words * sizeof(uint32_t));
    std::vector<StandInSurface*>& surfaces = NullSurfaces().m_surfaces;
    surfaces.push_back(entry);
    NextSurfaceId = static_cast<int32_t>(surfaces.size());
    return NextSurfaceId - 1;
}

void SetStandInSurfaceUnreadable(int32_t surface, bool unreadable) {
    StandInSurface* entry = NullSurfaces().Find(surface);
    if (entry != nullptr) entry->unreadable = unreadable;
}

void ClearStandInSurfaces() {
    std::vector<StandInSurface*>& surfaces = NullSurfaces().m_surfaces;
    for (StandInSurface* entry : surfaces) {
        if (entry == nullptr) continue;
        delete[] entry->texture.pixels;
        delete entry;
    }
    surfaces.clear();
    NextSurfaceId = 0;
}
