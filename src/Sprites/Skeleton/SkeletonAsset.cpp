#include "Sprites/Skeleton/SkeletonAsset.h"

#include "Base/IJobManager.h"
#include "Graphics/GraphicsTexture.h"
#include "Graphics/GraphicsTextureSlots.h"
#include "Graphics/ImageDecoders.h"
#include "Graphics/Surfaces.h"
#include "Graphics/TextureLoadManager.h"
#include "Graphics/TextureServices.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Sprites/SpriteClass.h"
#include "Sprites/SpriteData.h"
#include "Storage/GameBundle.h"
#include "Storage/GameFiles.h"
#include "Storage/SaveArea.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

int32_t SkeletonPageTexture::TextureId() const {
    return page_entry != nullptr ? page_entry->texture : texture_id;
}

namespace {

// The pages of a chunk skeleton: size and texture page entry per page
// record. Extra atlas pages reuse the last record.
class ChunkPageLoader : public skel::AtlasTextureLoader {
public:
    struct Page {
        int32_t width, height;
        const TexturePageEntry* entry;
    };
    explicit ChunkPageLoader(std::vector<Page> pages) : pages_(std::move(pages)) {}
    void Load(skel::Atlas&, skel::AtlasPage& page, const std::string&) override {
        if (pages_.empty()) return;
        const Page& p = pages_[cursor_];
        page.rendererObject = new SkeletonPageTexture{p.entry, -1, false};
        page.width = p.width;
        page.height = p.height;
        if (cursor_ + 1 < pages_.size()) ++cursor_;
    }
    void Unload(skel::Atlas&, skel::AtlasPage& page) override { FreePage(page); }
    static void FreePage(skel::AtlasPage& page) {
        auto* t = static_cast<SkeletonPageTexture*>(page.rendererObject);
        if (t == nullptr) return;
        if (t->texture_id != -1 && !t->borrowed) ReleaseTextureHandle(t->texture_id);
        delete t;
        page.rendererObject = nullptr;
    }

private:
    std::vector<Page> pages_;
    size_t cursor_ = 0;
};

uint32_t Word(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint8_t* LoadGameFile(const std::string& name, int32_t* size) {
    // The save area first, then the bundle.
    if (SaveAreaFileExists(name.c_str())) return LoadSaveAreaFile(name.c_str(), size);
    if (BundleFileExists(name.c_str())) return LoadBundleFile(name.c_str(), size);
    return nullptr;
}

// A "RAW " page image: its size and its pixels from byte 16; null when the
// file is not one or holds fewer pixels than its header claims.
const uint8_t* RawPagePixels(const uint8_t* file, int32_t size, int32_t* w, int32_t* h) {
    if (size < 16 || std::memcmp(file, "RAW ", 4) != 0) return nullptr;
    *w = static_cast<int32_t>(Word(file + 4)), *h = static_cast<int32_t>(Word(file + 8));
    if (*w <= 0 || *h <= 0 || int64_t(*w) * *h * 4 > int64_t(size) - 16) return nullptr;
    return file + 16;
}

int32_t RawPageTexture(const uint8_t* pixels, int32_t w, int32_t h) {
    return CreateTexture(w, h, pixels, static_cast<uint32_t>(w) * static_cast<uint32_t>(h) * 4,
                         kTextureFormatRGBA8, false);
}

// The pages of a skeleton read from files: each page image read and decoded
// now (a "RAW " image is used as it is), its texture released with the page.
class FilePageLoader : public skel::AtlasTextureLoader {
public:
    void Load(skel::Atlas&, skel::AtlasPage& page, const std::string& path) override {
        int32_t size = 0;
        uint8_t* file = LoadGameFile(path, &size);
        if (file == nullptr) return;
        int32_t w = 0, h = 0;
        uint8_t* pixels = nullptr;
        const uint8_t* used = nullptr;
        enum { kNone, kRaw, kPng, kOther } kind = kNone;
        if (size >= 4 && std::memcmp(file, "RAW ", 4) == 0) {
            used = RawPagePixels(file, size, &w, &h), kind = kRaw;
        } else if (size >= 4 && std::memcmp(file, "GIF8", 4) == 0) {
            pixels = ReadGIF(file, size, &w, &h, false, false), kind = kOther;
        } else if (size >= 4 && file[0] == 0x89 && std::memcmp(file + 1, "PNG", 3) == 0) {
            pixels = DecodePNGToRGBA(file, size, &w, &h, false), kind = kPng;
        } else if (size >= 4 && (std::memcmp(file, "fioq", 4) == 0 || std::memcmp(file, "2zoq", 4) == 0)) {
            pixels = DecodeFioqImage(file, size, &w, &h), kind = kOther;
        } else if (size >= 3 && file[0] == 0xFF && file[1] == 0xD8 && file[2] == 0xFF) {
            pixels = ReadJPEG(file, size, &w, &h), kind = kOther;
        }
        if (pixels != nullptr) used = pixels;
        if (used != nullptr && w > 0 && h > 0) {
            // The texture takes the image's own size: the pixels are w x h.
            const int32_t texture = RawPageTexture(used, w, h);
            page.rendererObject = new SkeletonPageTexture{nullptr, texture, false};
            page.width = w;
            page.height = h;
        }
        if (pixels != nullptr) {
            if (kind == kPng)
                FreePNGDecoder();
            else
                FreeDecodedPixels(pixels);
        }
        MemoryManager::Free(file);
    }
    void Unload(skel::Atlas&, skel::AtlasPage& page) override { ChunkPageLoader::FreePage(page); }
};

FilePageLoader g_filePages;

// The pages of a skeleton built in the background: each page's path and
// the page itself are only recorded (in the PendingPages the atlas carries
// while it is read), so that no texture is made off the main thread;
// FinishSkeletonPageTextures gives them their textures later.
struct PendingPages {
    std::vector<std::string> paths;
    std::vector<void*> pages;
};

class RecordingPageLoader : public skel::AtlasTextureLoader {
public:
    void Load(skel::Atlas& atlas, skel::AtlasPage& page, const std::string& path) override {
        auto* pending = static_cast<PendingPages*>(atlas.rendererObject);
        if (pending == nullptr) return;
        pending->paths.push_back(path);
        pending->pages.push_back(&page);
    }
    void Unload(skel::Atlas&, skel::AtlasPage& page) override { ChunkPageLoader::FreePage(page); }
};

RecordingPageLoader g_recordedPages;

void* RequestUser(int32_t request) {
    return reinterpret_cast<void*>(intptr_t{request});
}

int32_t RequestOf(void* user) {
    return static_cast<int32_t>(reinterpret_cast<intptr_t>(user));
}

// A text read for a background load: stored in its request (a text of no
// bytes is none), and one read fewer outstanding in any case, so that the
// build job never waits for a file that is not coming. A request gone
// frees it. Any thread.
void HandOverSkeletonText(int32_t requestId, uint8_t* data, int32_t size, bool isAtlas) {
    TextureLoadManager& loader = GetTextureLoadManager();
    const std::lock_guard<std::recursive_mutex> lock(loader.Lock());
    SpriteFetchRequest* request = loader.FindFetchRequest(requestId);
    if (request == nullptr || data == nullptr || size <= 0) {
        if (data != nullptr) MemoryManager::Free(data);
        if (request != nullptr) request->pendingReads.fetch_sub(1);
        return;
    }
    std::atomic<uint8_t*>& text = isAtlas ? request->atlasText : request->jsonText;
    if (uint8_t* old = text.exchange(data)) MemoryManager::Free(old);
    (isAtlas ? request->atlasLength : request->jsonLength).exchange(size);
    request->pendingReads.fetch_sub(1);
}

void OnSkeletonAtlasFileRead(uint8_t* data, int32_t size, void* user) {
    HandOverSkeletonText(RequestOf(user), data, size, true);
}

void OnSkeletonJsonFileRead(uint8_t* data, int32_t size, void* user) {
    HandOverSkeletonText(RequestOf(user), data, size, false);
}

// The save area's file at once, else the bundle's on a worker (at once when
// no worker takes the read); a file in neither is handed over as none.
void ReadSkeletonText(const std::string& path, int32_t request, BundleFileCallback done) {
    int32_t size = 0;
    if (SaveAreaFileExists(path.c_str())) {
        uint8_t* data = LoadSaveAreaFile(path.c_str(), &size);
        done(data, size, RequestUser(request));
    } else if (!BundleFileExists(path.c_str()) ||
               !LoadBundleFileAsync(path.c_str(), done, RequestUser(request))) {
        done(nullptr, 0, RequestUser(request));
    }
}

void SetFetchState(int32_t requestId, int32_t state) {
    TextureLoadManager& loader = GetTextureLoadManager();
    const std::lock_guard<std::recursive_mutex> lock(loader.Lock());
    if (SpriteFetchRequest* request = loader.FindFetchRequest(requestId)) request->state.exchange(state);
}

// On a worker: once both reads are in, builds the atlas and the skeleton
// data from the texts, into an asset of its own that goes to the request
// under the lock (the request may be gone by then). While reads are
// outstanding it queues itself again.
void BuildSkeletonJob(void* user) {
    const int32_t id = RequestOf(user);
    TextureLoadManager& loader = GetTextureLoadManager();
    uint8_t* atlasText = nullptr;
    uint8_t* jsonText = nullptr;
    int32_t atlasLength = 0, jsonLength = 0;
    std::string dir;
    {
        const std::lock_guard<std::recursive_mutex> lock(loader.Lock());
        SpriteFetchRequest* request = loader.FindFetchRequest(id);
        if (request == nullptr) return;
        if (request->pendingReads.load() <= 0) {
            if (request->skeleton == nullptr) {
                request->state.exchange(kFetchMissing);
                return;
            }
            atlasText = request->atlasText.exchange(nullptr);
            jsonText = request->jsonText.exchange(nullptr);
            atlasLength = request->atlasLength.load();
            jsonLength = request->jsonLength.load();
            dir = request->directory;
            if (atlasText == nullptr || jsonText == nullptr) {
                if (atlasText != nullptr) MemoryManager::Free(atlasText);
                if (jsonText != nullptr) MemoryManager::Free(jsonText);
                request->state.exchange(kFetchNoBytes);
                return;
            }
        }
    }
    if (atlasText == nullptr) {
        if (GetJobManager().AddJob(&BuildSkeletonJob, user, -1, nullptr, 0, false) < 0)
            SetFetchState(id, kFetchNoBytes); // nothing could wait for the reads
        return;
    }
    CSkeleton built;
    PendingPages pending;
    const bool ok = built.Build(reinterpret_cast<const char*>(atlasText), static_cast<size_t>(atlasLength),
                                reinterpret_cast<const char*>(jsonText), static_cast<size_t>(jsonLength), dir,
                                &g_recordedPages, &pending);
    MemoryManager::Free(atlasText);
    MemoryManager::Free(jsonText);
    if (!ok) OutputConsole->Output("Error: %s\n", built.error.c_str());
    const std::lock_guard<std::recursive_mutex> lock(loader.Lock());
    SpriteFetchRequest* request = loader.FindFetchRequest(id);
    if (request == nullptr || request->skeleton == nullptr) return;
    auto* asset = static_cast<CSkeleton*>(request->skeleton);
    asset->error = built.error;
    if (!ok) {
        request->state.exchange(kFetchNoBytes);
        return;
    }
    asset->atlas = std::move(built.atlas);
    asset->json_reader = std::move(built.json_reader);
    asset->skeleton_data = std::move(built.skeleton_data);
    // The atlas belongs to the request until its pages have textures.
    asset->atlas->rendererObject = request;
    request->pagePaths = std::move(pending.paths);
    request->pages = std::move(pending.pages);
    request->pageCount.exchange(static_cast<int32_t>(request->pages.size()));
    request->state.exchange(kFetchReadFiles);
}

} // namespace

void ReleaseSkeletonAsset(void* asset) {
    delete static_cast<CSkeleton*>(asset);
}

// The game files this runner's builder writes hold the skeleton texts plain;
// there is nothing to undo. A block whose texts are scrambled some other way
// does not read as an atlas or as JSON and is refused with the runtime's
// error.
void UnscrambleSkeletonText(uint8_t*, uint32_t) {}

bool CSkeleton::Build(const char* atlasText, size_t atlasLength, const char* json, size_t jsonLength,
                      const std::string& dir, skel::AtlasTextureLoader* loader, void* rendererObject) {
    atlas = skel::Atlas::Read(atlasText, atlasLength, dir, loader, rendererObject, &error);
    if (!atlas) return false;
    json_reader = std::make_unique<skel::SkeletonJson>(atlas.get());
    skeleton_data = json_reader->ReadSkeletonData(json, jsonLength);
    if (!skeleton_data) error = json_reader->Error();
    return skeleton_data != nullptr;
}

bool CSkeleton::LoadFromChunk(const SkeletonChunkData& data, const CSprite& sprite) {
    Release();
    std::vector<ChunkPageLoader::Page> pages;
    if (data.version <= 1) {
        pages.push_back({data.pageWidth, data.pageHeight, nullptr});
    } else {
        for (int32_t i = 0; i < data.pageCount; ++i) {
            const uint8_t* record = data.pages + i * 12;
            // The record's entries are read before its frame count is set.
            const TexturePageEntry* entry =
                sprite.entries != nullptr && i < sprite.entry_count ? sprite.entries[i] : nullptr;
            pages.push_back(
                {static_cast<int32_t>(Word(record)), static_cast<int32_t>(Word(record + 4)), entry});
        }
    }
    // The loader outlives the atlas: it frees the pages when the atlas goes.
    static ChunkPageLoader* unloader = new ChunkPageLoader({});
    ChunkPageLoader loader(std::move(pages));
    UnscrambleSkeletonText(const_cast<uint8_t*>(data.json), data.jsonLength);
    UnscrambleSkeletonText(const_cast<uint8_t*>(data.atlas), data.atlasLength);
    bool ok = Build(reinterpret_cast<const char*>(data.atlas), data.atlasLength,
                    reinterpret_cast<const char*>(data.json), data.jsonLength, "", &loader);
    if (atlas) atlas->loader = unloader;
    return ok;
}

bool CSkeleton::LoadFromFiles(const char* path, int32_t request) {
    Release();
    // The directory runs to the last separator, the name from there to the
    // last dot after it.
    std::string p = path != nullptr ? path : "";
    size_t sep = p.find_last_of("/\\");
    std::string dir = sep == std::string::npos ? "" : p.substr(0, sep + 1);
    std::string rest = sep == std::string::npos ? p : p.substr(sep + 1);
    std::string name = rest.substr(0, rest.rfind('.'));
    return request < 0 ? LoadFilesNow(name, dir) : LoadFilesAsync(name, dir, request);
}

bool CSkeleton::LoadFilesAsync(const std::string& name, const std::string& dir, int32_t requestId) {
    {
        TextureLoadManager& loader = GetTextureLoadManager();
        const std::lock_guard<std::recursive_mutex> lock(loader.Lock());
        SpriteFetchRequest* request = loader.FindFetchRequest(requestId);
        if (request == nullptr) return false;
        request->directory = dir;
        request->pendingReads.exchange(2);
    }
    ReadSkeletonText(dir + name + ".atlas", requestId, &OnSkeletonAtlasFileRead);
    ReadSkeletonText(dir + name + ".json", requestId, &OnSkeletonJsonFileRead);
    // Without a worker the reads are in already: the build runs now.
    if (GetJobManager().AddJob(&BuildSkeletonJob, RequestUser(requestId), -1, nullptr, 0, false) < 0)
        BuildSkeletonJob(RequestUser(requestId));
    return true;
}

bool FinishSkeletonPageTextures(int32_t requestId) {
    TextureLoadManager& loader = GetTextureLoadManager();
    const std::lock_guard<std::recursive_mutex> lock(loader.Lock());
    SpriteFetchRequest* request = loader.FindFetchRequest(requestId);
    if (request == nullptr || request->skeleton == nullptr) return false;
    auto* asset = static_cast<CSkeleton*>(request->skeleton);
    if (!asset->atlas || asset->atlas->rendererObject != request) return false;
    const size_t count = request->pageFiles != nullptr ? request->pages.size() : 0;
    for (size_t k = 0; k < count; ++k) {
        auto* page = static_cast<skel::AtlasPage*>(request->pages[k]);
        FetchFile& file = request->pageFiles[k];
        uint8_t* data = file.data.load();
        if (page == nullptr || data == nullptr) continue;
        const int32_t size = file.length.load();
        int32_t w = 0, h = 0;
        int32_t texture = -1;
        if (const uint8_t* raw = RawPagePixels(data, size, &w, &h)) {
            texture = RawPageTexture(raw, w, h);
        } else {
            // The texture takes the image file and decodes it when first drawn.
            texture = CreateTextureFromImage(data, static_cast<uint32_t>(size));
            if (texture >= 0) file.data.exchange(nullptr);
        }
        if (uint8_t* pixels = file.pixels.exchange(nullptr)) {
            const TextureRecord* record = GetTextureRecord(texture);
            if (request->prefetch && record != nullptr && record->deviceTexture != nullptr)
                PrefetchDeviceTextureFromPixels(record->deviceTexture, pixels, file.width.load(),
                                                file.height.load());
            FreeDecodedPixels(pixels);
        }
        if (texture >= 0) page->rendererObject = new SkeletonPageTexture{nullptr, texture, false};
    }
    asset->atlas->rendererObject = nullptr;
    return true;
}

bool CSkeleton::LoadFilesNow(const std::string& name, const std::string& dir) {
    int32_t atlasSize = 0, jsonSize = 0;
    uint8_t* atlasText = LoadGameFile(dir + name + ".atlas", &atlasSize);
    uint8_t* jsonText = LoadGameFile(dir + name + ".json", &jsonSize);
    bool ok = false;
    if (atlasText != nullptr && jsonText != nullptr) {
        atlas = skel::Atlas::Read(reinterpret_cast<const char*>(atlasText), atlasSize, dir, &g_filePages,
                                  nullptr, &error);
        if (atlas) {
            if (!atlas->regions.empty()) {
                const skel::AtlasRegion& r = atlas->regions[0];
                OutputConsole->Output("First region name: %s, x: %d, y: %d\n", r.name.c_str(), r.x, r.y);
            }
            if (!atlas->pages.empty()) {
                const skel::AtlasPage& pg = atlas->pages[0];
                OutputConsole->Output("First page name: %s, size: %d, %d\n", pg.name.c_str(), pg.width,
                                      pg.height);
            }
            json_reader = std::make_unique<skel::SkeletonJson>(atlas.get());
            skeleton_data = json_reader->ReadSkeletonData(reinterpret_cast<const char*>(jsonText), jsonSize);
            if (!skeleton_data) error = json_reader->Error();
        }
        if (skeleton_data) {
            OutputConsole->Output("Default skin name: %s\n",
                                  skeleton_data->defaultSkin ? skeleton_data->defaultSkin->name.c_str() : "");
            ok = true;
        } else {
            OutputConsole->Output("Error: %s\n", error.c_str());
        }
    }
    if (atlasText != nullptr) MemoryManager::Free(atlasText);
    if (jsonText != nullptr) MemoryManager::Free(jsonText);
    return ok;
}

void CSkeleton::Release() {
    skeleton_data.reset();
    json_reader.reset();
    clipper.reset();
    atlas.reset(); // its loader frees the page textures
}

int32_t CSkeleton::GetAtlasPageCount() const {
    return atlas ? static_cast<int32_t>(atlas->pages.size()) : 0;
}

int32_t CSkeleton::GetAtlasPageTexture(int32_t page) const {
    if (!atlas || atlas->pages.empty()) return -1;
    if (page < 0 || page >= static_cast<int32_t>(atlas->pages.size())) page = 0;
    const auto* t = static_cast<const SkeletonPageTexture*>(atlas->pages[page].rendererObject);
    return t != nullptr ? t->TextureId() : -1;
}
