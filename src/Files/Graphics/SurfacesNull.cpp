/*
 * Serves surfaces from plain memory while no renderer is installed. AddStandInSurface fills a
 * list, the service methods look entries up in it by id, and ClearStandInSurfaces frees them and
 * starts the ids again. A surface and its colour texture share one id, the entry's index in the
 * list.
 */
#include "Files/Graphics/SurfacesNull.h"

#include "Files/Graphics/Graphics_PixelTransfer.h"
#include "Platform/MemoryManager.h"

#include <cstring>
#include <vector>

namespace {

struct StandInSurface {
    int32_t surfaceFormat = kSurfaceFormatRGBA8Unorm;
    bool unreadable = false;
    // Value-initialised, so a new entry has no device objects and ReadRegion takes its CPU path.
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

    // The negative test must come first: cast to size_t, -1 would become a huge index.
    StandInSurface* Find(int32_t surface) {
        if (surface < 0 || static_cast<size_t>(surface) >= m_surfaces.size()) return nullptr;
        return m_surfaces[static_cast<size_t>(surface)];
    }

    // Owns its entries. They are held by pointer so that records given out by TextureHandle stay
    // put when the vector grows.
    std::vector<StandInSurface*> m_surfaces;
};

uint32_t* NullSurfaceServices::ReadRegion(const DeviceTexture* texture, int32_t x, int32_t y, int32_t width,
                                          int32_t height) {
    if (texture == nullptr) return nullptr;
    // The caller passes a record rather than an id, so the entry is matched by address. A record
    // that belongs to no entry passes through and can still be read.
    for (const StandInSurface* entry : m_surfaces)
        if (entry != nullptr && &entry->texture == texture && entry->unreadable) return nullptr;
    // A texture with a device copy is read from it (the read may change
    // nothing but the record's device objects); the others from their CPU
    // pixels.
    if (texture->colour)
        return static_cast<uint32_t*>(
            ReadTextureRegion(const_cast<DeviceTexture*>(texture), x, y, width, height));
    PixelRegionClip clip;
    // Without CPU pixels, or when clipping leaves nothing to copy, the answer is null rather than
    // an empty block.
    if (texture->pixels == nullptr ||
        !ClipPixelRegion(texture->width, texture->height, x, y, width, height, &clip))
        return nullptr;
    auto* block = static_cast<uint32_t*>(AllocPixelBlock(width, height, sizeof(uint32_t)));
    if (block == nullptr) return nullptr;
    const size_t sourceWords = static_cast<size_t>(texture->width);
    const size_t blockWords = static_cast<size_t>(width);
    // Source rows advance by the texture's width and block rows by the requested width. Reading
    // (-1, 0, 3, 2) from a 4 x 4 texture copies two texels per row into block columns 1 and 2;
    // column 0 lies outside the texture.
    for (int32_t row = 0; row < clip.height; ++row) {
        const uint32_t* source =
            texture->pixels + static_cast<size_t>(clip.top + row) * sourceWords + clip.left;
        std::memcpy(block + static_cast<size_t>(clip.blockY + row) * blockWords + clip.blockX, source,
                    static_cast<size_t>(clip.width) * sizeof(uint32_t));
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

// Sizes below 1 are raised to 1 before the allocation, so `pixels`, when given, must hold at least
// that many words. They are copied, and the caller keeps its own block.
int32_t AddStandInSurface(int32_t width, int32_t height, int32_t format, const uint32_t* pixels) {
    if (width < 1) width = 1;
    if (height < 1) height = 1;
    auto* entry = new StandInSurface();
    entry->surfaceFormat = format;
    entry->texture.format = format == kSurfaceFormatRGBA8Unorm ? kTextureFormatRGBA8 : 0;
    entry->texture.width = width;
    entry->texture.height = height;
    // Widened before multiplying, because a large width times height could overflow 32 bits.
    const size_t words = static_cast<size_t>(width) * static_cast<size_t>(height);
    // The parentheses zero the block, so a surface added without pixels reads as 0 throughout.
    entry->texture.pixels = new uint32_t[words]();
    if (pixels != nullptr) std::memcpy(entry->texture.pixels, pixels, words * sizeof(uint32_t));
    std::vector<StandInSurface*>& surfaces = NullSurfaces().m_surfaces;
    surfaces.push_back(entry);
    // The counter follows the list size: after the third surface it is 3, and the id returned is
    // 2.
    NextSurfaceId = static_cast<int32_t>(surfaces.size());
    return NextSurfaceId - 1;
}

void SetStandInSurfaceUnreadable(int32_t surface, bool unreadable) {
    StandInSurface* entry = NullSurfaces().Find(surface);
    // An unknown id is ignored.
    if (entry != nullptr) entry->unreadable = unreadable;
}

void ClearStandInSurfaces() {
    std::vector<StandInSurface*>& surfaces = NullSurfaces().m_surfaces;
    for (StandInSurface* entry : surfaces) {
        if (entry == nullptr) continue;
        // The pixels go first, as the entry holds the only pointer to them. Records obtained
        // earlier from TextureHandle are invalid after this.
        delete[] entry->texture.pixels;
        delete entry;
    }
    surfaces.clear();
    // Numbering restarts with the empty list, so an id kept from before may later name a different
    // surface.
    NextSurfaceId = 0;
}
