/*
 * Keeps a table of surfaces in memory and answers queries about them. AddStandInSurface appends an
 * entry and returns its index, which then serves as both surface id and texture id, so lookups by
 * id go through the one range check in FindSurface. ReadTextureRegion takes a texture record
 * instead of an id and copies a clipped part of its pixels into a block the caller owns. Entries
 * leave the table only all together, in ClearStandInSurfaces, which also restarts the ids.
 */
#include "Files/Run/SurfaceServices.h"

#include "Files/Run/ReferenceServices.h"
#include "Platform/MemoryManager.h"

#include <cstring>
#include <vector>

namespace {

struct StandInSurface {
    int32_t surfaceFormat = kSurfaceFormatRGBA8Unorm;
    bool unreadable = false;
    // The entry owns the pixel array: AddStandInSurface allocates it and ClearStandInSurfaces
    // deletes it.
    DeviceTexture texture{};
};

// Surface id n is entry n; its colour texture has the id n as well.
std::vector<StandInSurface*>& Surfaces() {
    // The vector holds pointers, so its growth does not move a record handed out by
    // GetTextureHandle; such a pointer lasts until ClearStandInSurfaces.
    static std::vector<StandInSurface*> surfaces;
    return surfaces;
}

StandInSurface* FindSurface(int32_t surface) {
    std::vector<StandInSurface*>& surfaces = Surfaces();
    if (surface < 0 || static_cast<size_t>(surface) >= surfaces.size()) return nullptr;
    return surfaces[static_cast<size_t>(surface)];
}

} // namespace

bool SurfaceExists(int32_t surface) {
    return FindSurface(surface) != nullptr;
}

int32_t GetSurfaceTexture(int32_t surface) {
    return FindSurface(surface) != nullptr ? surface : -1;
}

int32_t GetSurfaceWidth(int32_t surface) {
    const StandInSurface* entry = FindSurface(surface);
    return entry != nullptr ? entry->texture.width : -1;
}

int32_t GetSurfaceHeight(int32_t surface) {
    const StandInSurface* entry = FindSurface(surface);
    return entry != nullptr ? entry->texture.height : -1;
}

int32_t GetSurfaceFormat(int32_t surface) {
    const StandInSurface* entry = FindSurface(surface);
    return entry != nullptr ? entry->surfaceFormat : -1;
}

DeviceTexture* GetTextureHandle(int32_t texture) {
    StandInSurface* entry = FindSurface(texture);
    return entry != nullptr ? &entry->texture : nullptr;
}

const char* SurfaceFormatName(int32_t format) {
    // The order must follow the kSurfaceFormat numbers, since the format is the index: 3 gives
    // "surface_rgba4unorm".
    static const char* const kNames[] = {"surface_rgba8unorm",  "surface_r16float",   "surface_r32float",
                                         "surface_rgba4unorm",  "surface_r8unorm",    "surface_rg8unorm",
                                         "surface_rgba16float", "surface_rgba32float"};
    if (format < 0 || format >= static_cast<int32_t>(sizeof(kNames) / sizeof(kNames[0])))
        return "surface_unknown";
    return kNames[format];
}

uint32_t* ReadTextureRegion(const DeviceTexture* texture, int32_t x, int32_t y, int32_t width,
                            int32_t height) {
    if (texture == nullptr || texture->pixels == nullptr) return nullptr;
    // The record carries no unreadable flag, so its entry is found by comparing addresses; a
    // record from outside the table passes this check.
    for (const StandInSurface* entry : Surfaces())
        if (entry != nullptr && &entry->texture == texture && entry->unreadable) return nullptr;
    // Clip the region to the texture (64-bit sums: the arguments are unchecked).
    const int64_t left = x < 0 ? 0 : x;
    const int64_t top = y < 0 ? 0 : y;
    int64_t right = static_cast<int64_t>(x) + width;
    int64_t bottom = static_cast<int64_t>(y) + height;
    if (right > texture->width) right = texture->width;
    if (bottom > texture->height) bottom = texture->height;
    // A zero or negative width or height ends here too, as does a region wholly outside the
    // texture.
    if (left >= right || top >= bottom) return nullptr;
    const size_t rowWords = static_cast<size_t>(texture->width);
    const size_t rows = static_cast<size_t>(bottom - top);
    // Rows keep the full texture width, and the columns outside the region stay zero. For a 4 x 4
    // texture and the region x -1, y 1, 3 x 2, the clip gives columns 0 to 1 and rows 1 to 2: a
    // block of 8 words with words 0, 1, 4 and 5 copied.
    auto* block = static_cast<uint32_t*>(MEMORY_ALLOC_ZERO(rowWords * rows * sizeof(uint32_t)));
    if (block == nullptr) return nullptr;
    for (size_t row = 0; row < rows; ++row) {
        const uint32_t* source = texture->pixels + (static_cast<size_t>(top) + row) * rowWords;
        std::memcpy(block + row * rowWords + left, source + left,
                    static_cast<size_t>(right - left) * sizeof(uint32_t));
    }
    return block;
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
    std::vector<StandInSurface*>& surfaces = Surfaces();
    surfaces.push_back(entry);
    // With three entries the next id is 3 and the new surface is 2.
    NextSurfaceId = static_cast<int32_t>(surfaces.size());
    return NextSurfaceId - 1;
}

void SetStandInSurfaceUnreadable(int32_t surface, bool unreadable) {
    StandInSurface* entry = FindSurface(surface);
    if (entry != nullptr) entry->unreadable = unreadable;
}

void ClearStandInSurfaces() {
    for (StandInSurface* entry : Surfaces()) {
        if (entry == nullptr) continue;
        delete[] entry->texture.pixels;
        delete entry;
    }
    Surfaces().clear();
    // Ids start from 0 again, so an id kept from before the clear can name a different surface
    // later.
    NextSurfaceId = 0;
}
