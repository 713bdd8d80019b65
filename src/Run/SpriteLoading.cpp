// The sprite loaders. A name that begins with "http://" or "https://" is a
// URL; any other is a file looked up in the save area, then in the bundle.
// sprite_add decodes a file at once and a download when it arrives;
// sprite_add_ext hands both to the texture loader, which decodes on a worker
// and builds the sprite in its frame update. Each download remembers what it
// is for by its HTTP request id; a result whose id is no longer known
// changes nothing.
#include "Run/SpriteLoading.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "Data/DSMap.h"
#include "Events/AsyncRequests.h"
#include "Graphics/TextureServices.h"
#include "Net/HttpClient.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Run/AssetLookup.h"
#include "Sprites/Skeleton/SkeletonAsset.h"
#include "Sprites/SpriteClass.h"
#include "Sprites/SpriteCopy.h"
#include "Sprites/SpriteLoad.h"
#include "Sprites/SpriteMain.h"
#include "Storage/GameFiles.h"
#include "Storage/SaveArea.h"

namespace {

// Gives a sprite its content from a file or URL, either before the call returns or later under an
// index handed out at once. Immediate loads fill a sprite of their own and append it only on
// success; deferred loads append an empty sprite first and look it up again by index when the data
// is there, since it may be gone by then. Two tables tie a download's id to its purpose, and a
// handler removes its entry before acting, so one id is served once. In the deferred fetches,
// bytes reach the texture loader through OnFetchBytes, and BuildSprite later turns the request
// into the sprite.
constexpr int32_t kImageLoadedEvent = 60;

// A sprite_add or sprite_replace download.
struct SpriteAddRequest {
    // An index, not a pointer: the sprite can be deleted while the download runs, and the
    // handler's lookup then gives null.
    int32_t sprite;
    SpriteStripOptions options;
    std::string url;
};

// Download id -> what it loads.
std::unordered_map<int32_t, SpriteAddRequest>& AddDownloads() {
    // Allocated once and never deleted, so no destructor empties the table at process exit.
    static auto* downloads = new std::unordered_map<int32_t, SpriteAddRequest>();
    return *downloads;
}
// Download id -> fetch request id.
std::unordered_map<int32_t, int32_t>& FetchDownloads() {
    static auto* downloads = new std::unordered_map<int32_t, int32_t>();
    return *downloads;
}

bool IsUrl(const char* name) {
    return std::strncmp(name, "http://", 7) == 0 || std::strncmp(name, "https://", 8) == 0;
}

bool IsSkeletonFile(const char* name) {
    const size_t length = std::strlen(name);
    // The length test comes first, as a shorter name would make the pointer start before the text.
    // Case is ignored: "Hero.JSON" matches.
    return length >= 5 && strcasecmp(name + length - 5, ".json") == 0;
}

void MakeSkeletonSprite(CSprite& sprite, CSkeleton* asset) {
    // The sprite holds the asset from here on, so the caller must give up its own claim to it.
    sprite.type = kSpriteKindSkeleton;
    sprite.skeleton = asset;
    sprite.num_subimages = kSkeletonFrameCount;
}

// A skeleton sprite from "name.json" with "name.atlas" beside it; null when
// either is missing or does not read.
CSprite* LoadSkeletonSprite(const char* file) {
    auto* asset = new CSkeleton();
    if (!asset->LoadFromFiles(file)) {
        delete asset;
        return nullptr;
    }
    auto* sprite = new CSprite();
    MakeSkeletonSprite(*sprite, asset);
    return sprite;
}

bool IsVectorFile(const char* name) {
    const size_t length = std::strlen(name);
    return length >= 4 && strcasecmp(name + length - 4, ".vvs") == 0;
}

// Status values set in this file: 0 for a body that arrived, -1 for an empty or incomplete one, -3
// for a file not found, -4 for a vector file that did not load. ReportFetch passes on its caller's
// value.
void PostImageLoaded(const char* name, int32_t sprite, int32_t httpStatus, int32_t status) {
    const DsMapPair pairs[] = {
        {"filename", 0, name},
        {"id", static_cast<double>(sprite), nullptr},
        {"http_status", static_cast<double>(httpStatus), nullptr},
        {"status", static_cast<double>(status), nullptr},
    };
    // The 4 must match the number of pairs above.
    CreateAsyncEvent(CreateDsMapFromPairs(4, pairs), kImageLoadedEvent);
}

int32_t StartDownload(const char* url, void (*onResult)(int32_t, int32_t, std::string_view)) {
    HttpRequestParams params;
    params.url = url;
    params.kind = HttpMethodKind::Get;
    params.connectTimeoutMs = GetHttpConnectTimeout();
    // The body only when it arrived whole.
    params.onResponse = [onResult](const HttpResponse& response) {
        // A response cut short reaches the handler as an empty body, so it counts as failed even
        // with status 200.
        onResult(response.id, response.httpStatus, response.complete ? response.body : std::string_view());
    };
    // Callers file the id in their table only after this returns; a result handled before then
    // would find no entry and be dropped.
    return StartHttpRequest(std::move(params));
}

// sprite_add and sprite_replace downloads: the event always; the picture
// only from a whole 200 response for a sprite that still exists.
void OnSpriteAddDownloaded(int32_t id, int32_t httpStatus, std::string_view body) {
    const auto found = AddDownloads().find(id);
    if (found == AddDownloads().end()) return;
    // Moved out before the erase, which destroys the entry it lives in.
    const SpriteAddRequest request = std::move(found->second);
    AddDownloads().erase(found);
    // Posted before decoding, so status 0 means only that a whole body came: a 404 with an error
    // page gives http_status 404 and status 0.
    PostImageLoaded(request.url.c_str(), request.sprite, httpStatus, body.empty() ? -1 : 0);
    CSprite* sprite = LookupSprite(request.sprite);
    if (httpStatus != 200 || body.empty() || sprite == nullptr) return;
    if (!LoadSpriteFromImageData(*sprite, reinterpret_cast<const uint8_t*>(body.data()),
                                 static_cast<int32_t>(body.size()), request.options))
        OutputConsole->Output("Failed to decode data in Sprite_Add %s\n", request.url.c_str());
    MarkInstancesUsingSprite(request.sprite);
}

// sprite_add_ext downloads: the bytes go to the fetch; a failed download or
// a deleted sprite ends it without bytes.
void OnSpriteAddExtDownloaded(int32_t id, int32_t httpStatus, std::string_view body) {
    const auto found = FetchDownloads().find(id);
    if (found == FetchDownloads().end()) return;
    const int32_t fetch = found->second;
    FetchDownloads().erase(found);
    TextureLoadManager& loader = GetTextureLoadManager();
    uint8_t* data = nullptr;
    // The loader takes the size as an int32_t, so a larger body is treated as a failed download.
    if (httpStatus == 200 && !body.empty() && body.size() <= INT32_MAX) {
        // The body is only a view of the response, so the loader is handed a copy of its own.
        data = static_cast<uint8_t*>(MEMORY_ALLOC(body.size()));
        std::memcpy(data, body.data(), body.size());
    }
    loader.OnFetchBytes(fetch, data, data != nullptr ? static_cast<int32_t>(body.size()) : 0, httpStatus);
}

void OnFetchFileRead(uint8_t* data, int32_t size, void* user) {
    // The user pointer is no address: it carries the fetch id, cast back here. A file read has no
    // HTTP status, so 200 stands in for one.
    GetTextureLoadManager().OnFetchBytes(static_cast<int32_t>(reinterpret_cast<intptr_t>(user)), data, size,
                                         200);
}

SpriteFetchRequest* MakeFetch(int32_t sprite, const char* name, int32_t frames, int32_t xorigin,
                              int32_t yorigin, bool prefetch) {
    TextureLoadManager& loader = GetTextureLoadManager();
    SpriteFetchRequest* request = loader.NewFetchRequest();
    request->sprite = sprite;
    request->name = name;
    // Zero or negative counts become one frame: -3 gives 1, 4 stays 4.
    request->frames = frames > 0 ? frames : 1;
    request->xorigin = xorigin;
    request->yorigin = yorigin;
    request->prefetch = prefetch;
    // Added only once its fields are filled, so the loader does not meet a half-set request.
    loader.AddFetchRequest(request);
    return request;
}

SpriteStripOptions StripOptions(int32_t frames, int32_t collisionKind, bool transparent, bool smooth,
                                int32_t xorigin, int32_t yorigin) {
    SpriteStripOptions options;
    options.frames = frames;
    options.collisionKind = collisionKind;
    options.transparent = transparent;
    options.smooth = smooth;
    options.xorigin = xorigin;
    options.yorigin = yorigin;
    options.keepColours = !transparent;
    return options;
}

} // namespace

SpriteLoading& GetSpriteLoading() {
    static SpriteLoading* const loading = new SpriteLoading();
    return *loading;
}

void SpriteLoading_ResetState() {
    // The transfers themselves are not stopped here; a late result finds no entry and returns.
    AddDownloads().clear();
    FetchDownloads().clear();
}

const RunStateRow kSpriteLoadersRunState{"sprite loaders", nullptr, &SpriteLoading_ResetState};

int32_t SpriteLoading::AddSpriteFromFile(const char* file, int32_t frames, bool transparent, bool smooth,
                                         int32_t xorigin, int32_t yorigin, int32_t collisionKind) {
    if (file == nullptr) return -1;
    const SpriteStripOptions options =
        StripOptions(frames, collisionKind, transparent, smooth, xorigin, yorigin);
    if (IsUrl(file)) {
        // The empty sprite reserves the index the script gets now; if the download fails it stays
        // in the table, empty.
        const int32_t index = AppendSprite(new CSprite());
        AddDownloads()[StartDownload(file, &OnSpriteAddDownloaded)] = SpriteAddRequest{index, options, file};
        return index;
    }
    if (IsSkeletonFile(file)) {
        CSprite* skeleton = LoadSkeletonSprite(file);
        return skeleton != nullptr ? AppendSprite(skeleton) : -1;
    }
    // Kept out of the sprite table until loaded, so a failed file uses up no index and can simply
    // be deleted.
    auto* sprite = new CSprite();
    const bool loaded = IsVectorFile(file) ? sprite->LoadVectorFile(file, xorigin, yorigin)
                                           : LoadSpriteFromImageFile(*sprite, file, options);
    if (!loaded) {
        delete sprite;
        return -1;
    }
    return AppendSprite(sprite);
}

bool SpriteLoading::ReplaceSpriteFromFile(int32_t index, const char* file, int32_t frames, bool transparent,
                                          bool smooth, int32_t xorigin, int32_t yorigin,
                                          int32_t collisionKind) {
    CSprite* sprite = LookupSprite(index);
    if (sprite == nullptr || file == nullptr) return false;
    const SpriteStripOptions options =
        StripOptions(frames, collisionKind, transparent, smooth, xorigin, yorigin);
    if (IsUrl(file)) {
        AddDownloads()[StartDownload(file, &OnSpriteAddDownloaded)] = SpriteAddRequest{index, options, file};
        // False although the download has started: nothing is replaced yet, and the outcome comes
        // with the image-loaded event.
        return false;
    }
    // Checked before loading, so a missing file leaves the sprite and its instances untouched.
    if (!SaveAreaOrBundleFileExists(file)) return false;
    const bool loaded = LoadSpriteFromImageFile(*sprite, file, options);
    MarkInstancesUsingSprite(index);
    return loaded;
}

int32_t SpriteLoading::AddSpriteFromFileExt(const char* file, int32_t frames, int32_t xorigin,
                                            int32_t yorigin, bool prefetch) {
    if (file == nullptr) return -1;
    if (IsUrl(file)) {
        const int32_t index = AppendSprite(new CSprite());
        const SpriteFetchRequest* request = MakeFetch(index, file, frames, xorigin, yorigin, prefetch);
        FetchDownloads()[StartDownload(file, &OnSpriteAddExtDownloaded)] = request->id;
        return index;
    }
    if (!SaveAreaOrBundleFileExists(file)) {
        // No sprite was made, so the event carries id -1, with HTTP status 0 as nothing was
        // requested.
        PostImageLoaded(file, -1, 0, -3);
        return -1;
    }
    // Vector sprite files are read at once.
    if (IsVectorFile(file)) {
        auto* sprite = new CSprite();
        if (!sprite->LoadVectorFile(file, xorigin, yorigin)) {
            delete sprite;
            PostImageLoaded(file, -1, 0, -4);
            return -1;
        }
        return AppendSprite(sprite);
    }
    const int32_t index = AppendSprite(new CSprite());
    SpriteFetchRequest* request = MakeFetch(index, file, frames, xorigin, yorigin, prefetch);
    const int32_t id = request->id;
    if (IsSkeletonFile(file)) {
        // The request holds the asset from now on; the texts are read and
        // the skeleton built in the background.
        auto* asset = new CSkeleton();
        {
            // The loader has known this request since MakeFetch, so its lock is held while the
            // asset and its release routine are set as a pair. The scope ends before the load
            // starts.
            const std::lock_guard<std::recursive_mutex> lock(GetTextureLoadManager().Lock());
            request->skeleton = asset;
            request->releaseSkeleton = &ReleaseSkeletonAsset;
        }
        asset->LoadFromFiles(file, id);
        return index;
    }
    // The save area wins over the bundle. Its file is read within this call, while a bundle file
    // arrives through the callback; both end in OnFetchFileRead.
    if (SaveAreaFileExists(file)) {
        int32_t size = 0;
        uint8_t* data = LoadSaveAreaFile(file, &size);
        OnFetchFileRead(data, size, reinterpret_cast<void*>(intptr_t{id}));
    } else if (!LoadBundleFileAsync(file, &OnFetchFileRead, reinterpret_cast<void*>(intptr_t{id}))) {
        // The bundle read did not start, so the fetch is ended here without bytes rather than left
        // waiting.
        GetTextureLoadManager().OnFetchBytes(id, nullptr, 0, 200);
    }
    return index;
}

bool SpriteLoading::SpriteExists(int32_t sprite) {
    return LookupSprite(sprite) != nullptr;
}

int32_t SpriteLoading::SpriteFirstTexture(int32_t sprite) {
    const CSprite* found = LookupSprite(sprite);
    if (found == nullptr) return -1;
    int32_t texture = -1;
    // Without a page entry the answer is whatever texture id the call stored, or -1 if it stored
    // none.
    const TexturePageEntry* entry = found->GetFrameEntry(0, &texture);
    return entry != nullptr ? entry->texture : texture;
}

bool SpriteLoading::BuildSprite(SpriteFetchRequest& request) {
    CSprite* sprite = LookupSprite(request.sprite);
    if (sprite == nullptr) return false;
    if (request.skeleton != nullptr) {
        // Done before the validity test, and the sprite is cleared only after that test, so an
        // invalid asset leaves the sprite's old content in place.
        FinishSkeletonPageTextures(request.id);
        auto* asset = static_cast<CSkeleton*>(request.skeleton);
        if (!asset->IsValid()) return false;
        ClearKeepingName(*sprite);
        MakeSkeletonSprite(*sprite, asset);
        // Cleared so that releasing the request cannot free an asset the sprite uses. On the false
        // return above, the request still holds it.
        request.skeleton = nullptr; // the sprite's now
        MarkInstancesUsingSprite(request.sprite);
        return true;
    }
    if (!LoadSpriteFromFetch(*sprite, request)) return false;
    MarkInstancesUsingSprite(request.sprite);
    return true;
}

void SpriteLoading::ReportFetch(const SpriteFetchRequest& request, int32_t sprite, int32_t status) {
    // The sprite id is a separate argument, so the caller can report one other than the request's
    // own.
    PostImageLoaded(request.name.c_str(), sprite, request.httpStatus.load(), status);
}
