// The texture loader's three request lists and their state machines.
//
// Texture request (one external page):
//   0 new -> 1 locate: build the file name, read it (at once from the save
//   area or synchronously, else on a worker: 2 reading) -> 3 with prefetch
//   (post a decode job: 4 decoding -> 6 decoded) or 5 (the device texture
//   takes the blob and decodes it when first drawn) -> 7 prefetch -> 8 done
//   -> 10 to free. 9 cancelled, 11 bad texture id, 12 file missing or
//   unreadable, 13 decode failed: each refreshes the group status, then 10.
// Group request: 0 makes one texture request per page -> 1 waits until the
//   group is loaded (and fetched, with prefetch) -> 2 done / 3 cancelled /
//   5 invalid / 6 failed -> 4 to free.
// Fetch request (a sprite_add_ext image): 1 waits for its bytes (the sprite
//   loaders hand them over; they are decoded on a worker, which also cuts
//   the frames' entries) -> 6 decoded -> 7 built (event "status" 0) / 8
//   cancelled (-2) / 9 aborted (no event) -> 11 to free; 12..15 report -3 ..
//   -6 and go to 10 -> 11. A skeleton's fetch leaves 1 for 2 once its
//   skeleton is built: 2 reads the page image files its atlas names (3
//   while a worker waits for the reads) -> with prefetch 4 posts their
//   decode jobs (5 while a job waits for them) -> 6.
//
// What must hold: a worker touches a request only under the lock and only
// after finding it by id; a blob handed to a decode job stays in its
// request (states 2 and 4 are never cancelled) until the job's completion
// has run; Reset frees them only once no worker runs any more (the job
// manager is shut down before the run state is reset). Requests in
// a list belong to the list; Update frees them in their last state.
#include "Graphics/TextureLoadManager.h"

#include <algorithm>
#include <climits>
#include <cstdio>

#include "Base/IJobManager.h"
#include "Graphics/GraphicsBatch.h"
#include "Graphics/GraphicsTexture.h"
#include "Graphics/GraphicsTextureSlots.h"
#include "Graphics/ImageDecoders.h"
#include "Graphics/TextureGroups.h"
#include "Graphics/TextureServices.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Storage/GameBundle.h"
#include "Storage/GameFiles.h"
#include "Storage/SaveArea.h"

namespace {

enum TextureState : int32_t {
    kTexNew = 0,
    kTexLocate = 1,
    kTexReading = 2,
    kTexDecode = 3,
    kTexDecoding = 4,
    kTexCreate = 5,
    kTexDecoded = 6,
    kTexPrefetch = 7,
    kTexDone = 8,
    kTexCancelled = 9,
    kTexFree = 10,
    kTexBadId = 11,
    kTexNoFile = 12,
    kTexDecodeFailed = 13,
};

enum GroupState : int32_t {
    kGroupNew = 0,
    kGroupWaiting = 1,
    kGroupDone = 2,
    kGroupCancelled = 3,
    kGroupFree = 4,
    kGroupInvalid = 5,
    kGroupFailed = 6,
};

enum FetchState : int32_t {
    kFetchNew = 0,
    kFetchReadingFiles = 3,
    kFetchDecodeFiles = 4,
    kFetchDecodingFiles = 5,
    kFetchBuilt = 7,
    kFetchCancelled = 8,
    kFetchAborted = 9,
    kFetchEnd = 10,
    kFetchFree = 11,
    kFetchBuildFailed = 15,
};

// A synchronous group load whose group never reaches the wanted status (a
// page that never gets its texture) stops after this many rounds.
constexpr int32_t kSyncGroupRounds = 4096;

int32_t NextId(int32_t* counter) {
    const int32_t id = *counter;
    *counter = id == INT32_MAX ? 0 : id + 1;
    return id;
}

bool OwnsDevice(const TextureRecord* record) {
    return record->deviceTexture != nullptr && record->borrowed == 0;
}

void MarkFailed(int32_t texture) {
    if (TextureRecord* record = GetTextureRecord(texture)) record->loadFailed = -1;
}

void FreeBlock(std::atomic<uint8_t*>& field) {
    if (uint8_t* block = field.exchange(nullptr)) MemoryManager::Free(block);
}

void FreePixels(std::atomic<uint8_t*>& field) {
    if (uint8_t* block = field.exchange(nullptr)) FreeDecodedPixels(block);
}

// Queues the decode job for the blob's kind; false for another kind or when
// no job was taken.
bool QueueDecode(const uint8_t* blob, uint32_t size, ImageDecodeCallback callback, uint64_t user, bool* known,
                 int32_t token = -1) {
    *known = true;
    switch (ImageKindOf(blob, size)) {
    case ImageKind::Png:
        return QueuePNGDecodeJob(blob, size, callback, user, token, true);
    case ImageKind::Fioq:
    case ImageKind::FioqBz2:
        return QueueFioqDecodeJob(blob, size, callback, user, token, true);
    case ImageKind::Gif:
        return QueueGIFDecodeJob(blob, size, callback, user, token, true);
    case ImageKind::Jpeg:
        return QueueJPEGDecodeJob(blob, size, callback, user, token, true);
    default:
        *known = false;
        return false;
    }
}

// A job for the request of that id (its user data); when the job manager
// takes none, the caller does the work itself, now.
void PostFetchJob(JobRoutine routine, int32_t id, int32_t dependency = -1) {
    void* user = reinterpret_cast<void*>(intptr_t{id});
    if (GetJobManager().AddJob(routine, user, -1, dependency >= 0 ? &dependency : nullptr,
                               dependency >= 0 ? 1 : 0, false) < 0)
        routine(user);
}

// The user data of a further file's read or decode: request id and file.
struct FetchFileContext {
    int32_t request;
    int32_t file;
};

uint64_t FileDecodeUser(int32_t request, int32_t file) {
    return uint64_t{static_cast<uint32_t>(request)} << 32 | static_cast<uint32_t>(file);
}

} // namespace

struct TextureLoadManager::TextureRequest {
    int32_t id = 0;
    int32_t texture = -1;
    bool prefetch = false;
    std::string fileName;
    std::atomic<uint8_t*> data{nullptr};
    std::atomic<int32_t> dataSize{0};
    std::atomic<uint8_t*> pixels{nullptr};
    std::atomic<int32_t> pixelWidth{0};
    std::atomic<int32_t> pixelHeight{0};
    std::atomic<int32_t> state{kTexNew};
    bool cancel = false;
    bool found = false; // the texture id named a record in state 0
};

struct TextureLoadManager::GroupRequest {
    int32_t id = 0;
    int32_t group = -1;
    bool prefetch = false;
    int32_t state = kGroupNew;
    bool cancel = false;
};

TextureLoadManager& GetTextureLoadManager() {
    // Never destroyed: workers may still call back while the process ends.
    static TextureLoadManager* const manager = new TextureLoadManager();
    return *manager;
}

void TextureLoader_ResetState() {
    GetTextureLoadManager().Reset();
}

const RunStateRow kTextureLoaderRunState{"texture loader", nullptr, &TextureLoader_ResetState};

std::string ExternalTextureFileName(int32_t texture) {
    const TextureRecord* record = GetTextureRecord(texture);
    if (record == nullptr) return {};
    char name[260];
    const TextureGroupInfo* group = GetTextureGroup(record->group);
    const char* groupName = group != nullptr && group->name != nullptr ? group->name : "";
    const char* extension = group != nullptr && group->extension != nullptr ? group->extension : "";
    if (group != nullptr && group->directory != nullptr && group->directory[0] != '\0')
        std::snprintf(name, sizeof name, "%s/%s_%d%s", group->directory, groupName, record->groupPageIndex,
                      extension);
    else if (group != nullptr)
        std::snprintf(name, sizeof name, "%s_%d%s", groupName, record->groupPageIndex, extension);
    else
        std::snprintf(name, sizeof name, "texture_%d.vvtex", record->txtrIndex);
    return name;
}

TextureLoadManager::TextureLoadManager() = default;

TextureLoadManager::~TextureLoadManager() {
    Reset();
}

int32_t TextureLoadManager::FallbackSpriteTexture() {
    if (m_fallbackSprite < 0 || m_fetchHost == nullptr) return -1;
    return m_fetchHost->SpriteFirstTexture(m_fallbackSprite);
}

// ---------------------------------------------------------------------------
// Texture requests.

TextureLoadManager::TextureRequest* TextureLoadManager::FindTextureRequest(int32_t id) {
    for (TextureRequest* request : m_textures)
        if (request->id == id) return request;
    return nullptr;
}

void TextureLoadManager::Free(TextureRequest* request) {
    FreeBlock(request->data);
    FreePixels(request->pixels);
    delete request;
}

void TextureLoadManager::OnTextureFileRead(uint8_t* data, int32_t size, void* user) {
    TextureLoadManager& self = GetTextureLoadManager();
    const std::lock_guard<std::recursive_mutex> lock(self.m_lock);
    TextureRequest* request = self.FindTextureRequest(static_cast<int32_t>(reinterpret_cast<intptr_t>(user)));
    if (request == nullptr || data == nullptr || size <= 0) {
        if (data != nullptr) MemoryManager::Free(data);
        if (request != nullptr) request->state.exchange(kTexNoFile);
        return;
    }
    request->data.exchange(data);
    request->dataSize.exchange(size);
    request->state.exchange(request->prefetch ? kTexDecode : kTexCreate);
}

void TextureLoadManager::OnTextureDecoded(uint8_t* pixels, int32_t width, int32_t height, uint64_t user,
                                          bool) {
    TextureLoadManager& self = GetTextureLoadManager();
    const std::lock_guard<std::recursive_mutex> lock(self.m_lock);
    TextureRequest* request = self.FindTextureRequest(static_cast<int32_t>(user));
    if (request == nullptr) {
        FreeDecodedPixels(pixels);
        return;
    }
    if (pixels == nullptr) {
        request->state.exchange(kTexDecodeFailed);
        return;
    }
    request->pixels.exchange(pixels);
    request->pixelWidth.exchange(width);
    request->pixelHeight.exchange(height);
    request->state.exchange(kTexDecoded);
}

// One step; true when the request reached a state it does not leave by
// itself (finished, or waiting for a worker).
bool TextureLoadManager::TextureStep(TextureRequest* request, bool asynchronous) {
    const int32_t texture = request->texture;
    TextureRecord* record = GetTextureRecord(texture);
    const int32_t state = request->state.load();
    // What every state from 1 on checks first; true when it moved on.
    const auto common = [&](bool freeData) {
        if (request->cancel) {
            if (freeData) FreeBlock(request->data);
            FreePixels(request->pixels);
            request->state.exchange(kTexCancelled);
            return true;
        }
        if (record == nullptr) {
            request->state.exchange(kTexBadId);
            return true;
        }
        if (freeData && OwnsDevice(record)) {
            FreeBlock(request->data);
            FreePixels(request->pixels);
            request->state.exchange(request->prefetch && state != kTexDecoded ? kTexPrefetch : kTexDone);
            return true;
        }
        if (freeData && request->data.load() == nullptr) {
            MarkFailed(texture);
            request->state.exchange(kTexNoFile);
            return true;
        }
        return false;
    };
    // Makes the device texture from the blob; false (and state 12) when the
    // renderer makes none of it.
    const auto create = [&]() {
        const int32_t size = request->dataSize.load();
        if (m_debugLevel > 0)
            OutputConsole->Output("Loaded texture - %s - %d(%08x)\n", request->fileName.c_str(), size,
                                  static_cast<uint32_t>(size));
        TextureImageInfo info;
        uint8_t* blob = request->data.load();
        DeviceTexture* device = CreateDeviceTextureFromImage(blob, static_cast<uint32_t>(size), &info, true);
        if (device == nullptr || info.width > GetMaxTextureSize() || info.height > GetMaxTextureSize()) {
            if (device != nullptr) {
                device->blob = nullptr; // the request still owns the blob
                FreeDeviceTexture(device);
            }
            FreeBlock(request->data);
            FreePixels(request->pixels);
            MarkFailed(texture);
            request->state.exchange(kTexNoFile);
            return false;
        }
        request->data.exchange(nullptr); // the device texture owns the blob now
        device->textureId = texture;
        record->deviceTexture = device;
        record->imageWidth = record->allocatedWidth = static_cast<int16_t>(info.width);
        record->imageHeight = record->allocatedHeight = static_cast<int16_t>(info.height);
        record->borrowed = 0;
        record->loadFailed = 0;
        record->reciprocalWidth = 1.0f / static_cast<float>(std::max(info.width, 1));
        record->reciprocalHeight = 1.0f / static_cast<float>(std::max(info.height, 1));
        return true;
    };
    switch (state) {
    case kTexNew:
        request->found = record != nullptr;
        request->state.exchange(record != nullptr ? kTexLocate : kTexBadId);
        if (asynchronous) {
            m_textures.push_back(request);
            return true;
        }
        return false;
    case kTexLocate: {
        if (common(false)) return false;
        if (OwnsDevice(record)) {
            request->state.exchange(request->prefetch ? kTexPrefetch : kTexDone);
            return false;
        }
        request->fileName = ExternalTextureFileName(texture);
        const char* name = request->fileName.c_str();
        uint8_t* data = nullptr;
        int32_t size = 0;
        if (SaveAreaFileExists(name)) {
            data = LoadSaveAreaFile(name, &size);
        } else if (asynchronous) {
            request->state.exchange(kTexReading);
            if (!LoadBundleFileAsync(name, &OnTextureFileRead,
                                     reinterpret_cast<void*>(intptr_t{request->id}))) {
                MarkFailed(texture);
                request->state.exchange(kTexNoFile);
            }
            return request->state.load() == kTexReading;
        } else {
            data = LoadBundleFile(name, &size);
        }
        if (data == nullptr || size <= 0) {
            if (data != nullptr) MemoryManager::Free(data);
            MarkFailed(texture);
            request->state.exchange(kTexNoFile);
            return false;
        }
        request->data.exchange(data);
        request->dataSize.exchange(size);
        request->state.exchange(asynchronous && request->prefetch ? kTexDecode : kTexCreate);
        return false;
    }
    case kTexReading:
    case kTexDecoding:
        return true;
    case kTexDecode: {
        if (common(true)) return false;
        request->state.exchange(kTexDecoding);
        bool known = false;
        if (!QueueDecode(request->data.load(), static_cast<uint32_t>(request->dataSize.load()),
                         &OnTextureDecoded, static_cast<uint64_t>(request->id), &known))
            request->state.exchange(kTexCreate); // decoded on the main thread instead
        return request->state.load() == kTexDecoding;
    }
    case kTexCreate:
        if (common(true)) return false;
        if (create()) request->state.exchange(request->prefetch ? kTexPrefetch : kTexDone);
        return false;
    case kTexDecoded: {
        if (common(true)) return false;
        const int32_t width = request->pixelWidth.load(), height = request->pixelHeight.load();
        if (width > GetMaxTextureSize() || height > GetMaxTextureSize()) {
            FreeBlock(request->data);
            FreePixels(request->pixels);
            MarkFailed(texture);
            request->state.exchange(kTexDecodeFailed);
            return false;
        }
        if (!create()) return false;
        if (uint8_t* pixels = request->pixels.exchange(nullptr)) {
            PrefetchDeviceTextureFromPixels(record->deviceTexture, pixels, width, height);
            FreeDecodedPixels(pixels);
        }
        request->state.exchange(kTexDone);
        return false;
    }
    case kTexPrefetch:
        if (request->cancel) {
            request->state.exchange(kTexCancelled);
            return false;
        }
        if (record != nullptr && OwnsDevice(record)) PrefetchDeviceTexture(record->deviceTexture);
        request->state.exchange(kTexDone);
        return false;
    default:
        return true;
    }
}

bool TextureLoadManager::AdvanceTextureRequest(TextureRequest* request, bool asynchronous) {
    for (;;) {
        const bool stop = TextureStep(request, asynchronous);
        const int32_t state = request->state.load();
        if (state >= kTexDone) {
            if (state == kTexFree) return false;
            // A read or decode that failed on a worker marks the texture
            // here, on the main thread, so its group's load ends as failed
            // instead of waiting for a page that never comes.
            if (state == kTexNoFile || state == kTexDecodeFailed) MarkFailed(request->texture);
            const TextureRecord* record = GetTextureRecord(request->texture);
            if (record != nullptr) UpdateTextureGroupStatus(record->group);
            request->state.exchange(kTexFree);
            return (state == kTexDone || state == kTexCancelled) && record != nullptr;
        }
        if (asynchronous || stop) return false;
    }
}

void TextureLoadManager::LoadTexture(int32_t texture, bool asynchronous) {
    const std::lock_guard<std::recursive_mutex> lock(m_lock);
    for (const TextureRequest* request : m_textures)
        if (request->texture == texture && request->prefetch) return;
    auto* request = new TextureRequest;
    request->id = NextId(&m_nextTextureId);
    request->texture = texture;
    request->prefetch = true;
    AdvanceTextureRequest(request, asynchronous);
    if (!asynchronous) Free(request);
}

void TextureLoadManager::CancelTextureRequestsOfTexture(int32_t texture, bool alsoGroup) {
    const std::lock_guard<std::recursive_mutex> lock(m_lock);
    for (TextureRequest* request : m_textures)
        if (request->texture == texture) request->cancel = true;
    if (!alsoGroup) return;
    if (const TextureRecord* record = GetTextureRecord(texture))
        for (GroupRequest* request : m_groups)
            if (request->group == record->group) request->cancel = true;
}

// ---------------------------------------------------------------------------
// Group requests.

int32_t TextureLoadManager::FindGroupRequestId(int32_t group, bool prefetch) {
    const std::lock_guard<std::recursive_mutex> lock(m_lock);
    for (const GroupRequest* request : m_groups)
        if (request->group == group && (!prefetch || request->prefetch)) return request->id;
    return -1;
}

bool TextureLoadManager::AdvanceGroupRequest(GroupRequest* request, bool asynchronous) {
    TextureGroupInfo* group = GetTextureGroup(request->group);
    switch (request->state) {
    case kGroupNew:
        if (group == nullptr) {
            request->state = kGroupInvalid;
        } else {
            // A copy: loading a page may refresh the group.
            const std::vector<int32_t> textures = group->textures;
            for (const int32_t texture : textures) {
                if (texture < 0 || texture >= GetTextureSlotCount()) continue;
                auto* load = new TextureRequest;
                load->id = NextId(&m_nextTextureId);
                load->texture = texture;
                load->prefetch = request->prefetch;
                AdvanceTextureRequest(load, asynchronous);
                if (!asynchronous) Free(load);
            }
            request->state = kGroupWaiting;
        }
        if (asynchronous) {
            m_groups.push_back(request);
            return true;
        }
        return AdvanceGroupRequest(request, asynchronous);
    case kGroupWaiting:
        if (request->cancel)
            request->state = kGroupCancelled;
        else if (group == nullptr)
            request->state = kGroupInvalid;
        else if (group->failed != 0)
            request->state = kGroupFailed;
        else if (group->loaded != 0 && (!request->prefetch || group->fetched != 0))
            request->state = kGroupDone;
        else
            return true;
        return AdvanceGroupRequest(request, asynchronous);
    case kGroupDone:
    case kGroupCancelled:
        request->state = kGroupFree;
        return true;
    case kGroupInvalid:
    case kGroupFailed:
        request->state = kGroupFree;
        return false;
    default:
        return true;
    }
}

void TextureLoadManager::LoadGroup(int32_t group, bool asynchronous) {
    if (FindGroupRequestId(group, true) >= 0) return;
    LoadGroup(group, true, asynchronous);
}

bool TextureLoadManager::LoadGroup(int32_t group, bool prefetch, bool asynchronous) {
    TextureGroupInfo* info = GetTextureGroup(group);
    if (info == nullptr) {
        OutputConsole->Output("TextureLoadManager::LoadGroup(): Texture group with index %d not found\n",
                              group);
        return false;
    }
    if (info->loadType == kTextureGroupDefault) {
        OutputConsole->Output("TextureLoadManager::LoadGroup(): Only dynamic groups can be loaded with "
                              "texturegroup_load() - \"%s\" is of type Default\n",
                              info->name != nullptr ? info->name : "");
        return true;
    }
    const auto ready = [&] { return info->loaded != 0 && (!prefetch || info->fetched != 0); };
    if (ready()) return true;
    if (FindGroupRequestId(group, prefetch) >= 0) return false;
    const std::lock_guard<std::recursive_mutex> lock(m_lock);
    auto* request = new GroupRequest;
    request->id = NextId(&m_nextGroupId);
    request->group = group;
    request->prefetch = prefetch;
    if (asynchronous) return AdvanceGroupRequest(request, true);
    // A synchronous load runs every page to its end at once; the group is
    // then as loaded as it will get.
    AdvanceGroupRequest(request, false);
    for (int32_t round = 0; round < kSyncGroupRounds && request->state != kGroupFree; ++round)
        AdvanceGroupRequest(request, false);
    delete request;
    return ready();
}

void TextureLoadManager::CancelGroupRequestsOfGroup(int32_t group, bool alsoTextures) {
    const std::lock_guard<std::recursive_mutex> lock(m_lock);
    for (GroupRequest* request : m_groups)
        if (request->group == group) request->cancel = true;
    if (!alsoTextures) return;
    const TextureGroupInfo* info = GetTextureGroup(group);
    if (info == nullptr) return;
    for (TextureRequest* request : m_textures)
        if (std::find(info->textures.begin(), info->textures.end(), request->texture) != info->textures.end())
            request->cancel = true;
}

bool TextureLoadManager::UnloadGroup(int32_t group) {
    TextureGroupInfo* info = GetTextureGroup(group);
    if (info == nullptr) {
        OutputConsole->Output("TextureLoadManager::UnloadGroup(): Texture group with index %d not found\n",
                              group);
        return false;
    }
    if (info->loadType == kTextureGroupDefault) {
        OutputConsole->Output("TextureLoadManager::UnloadGroup(): Texture group %s is in WAD and can't be "
                              "unloaded\n",
                              info->name != nullptr ? info->name : "");
        return false;
    }
    CancelGroupRequestsOfGroup(group, true);
    FlushBatch();
    for (const int32_t texture : info->textures) {
        const TextureRecord* record = GetTextureRecord(texture);
        if (record == nullptr) continue;
        ReleaseTextureHandle(GetTextureIdOfPage(record->txtrIndex));
    }
    UpdateTextureGroupStatus(group);
    return true;
}

int32_t TextureLoadManager::GetTextureGroupStatus(int32_t group) {
    const TextureGroupInfo* info = GetTextureGroup(group);
    if (info == nullptr) return kGroupStatusUnknown;
    if (info->fetched != 0) return kGroupStatusFetched;
    if (FindGroupRequestId(group, false) >= 0)
        return info->loaded != 0 ? kGroupStatusLoaded : kGroupStatusLoading;
    return info->loaded != 0 ? kGroupStatusLoaded : kGroupStatusUnloaded;
}

// ---------------------------------------------------------------------------
// Sprite fetches.

SpriteFetchRequest* TextureLoadManager::NewFetchRequest() {
    auto* request = new SpriteFetchRequest;
    const std::lock_guard<std::recursive_mutex> lock(m_lock);
    request->id = NextId(&m_nextFetchId);
    return request;
}

void TextureLoadManager::AddFetchRequest(SpriteFetchRequest* request) {
    const std::lock_guard<std::recursive_mutex> lock(m_lock);
    request->state.exchange(kFetchWaiting);
    m_fetches.push_back(request);
}

SpriteFetchRequest* TextureLoadManager::FindFetchRequest(int32_t id) {
    for (SpriteFetchRequest* request : m_fetches)
        if (request->id == id) return request;
    return nullptr;
}

void TextureLoadManager::Free(SpriteFetchRequest* request) {
    FreePixels(request->pixels);
    FreeBlock(request->data);
    // The sprite copies the entries it takes.
    if (TexturePageEntry* entries = request->entries.exchange(nullptr)) MemoryManager::Free(entries);
    FreeBlock(request->atlasText);
    FreeBlock(request->jsonText);
    // The files a sprite's textures took are cleared from here.
    if (request->pageFiles != nullptr) {
        const int32_t count = static_cast<int32_t>(request->pagePaths.size());
        for (int32_t i = 0; i < count; ++i) {
            FreeBlock(request->pageFiles[i].data);
            FreePixels(request->pageFiles[i].pixels);
        }
    }
    if (request->skeleton != nullptr && request->releaseSkeleton != nullptr)
        request->releaseSkeleton(request->skeleton);
    delete request;
}

void TextureLoadManager::CancelFetchRequestsOfSprite(int32_t sprite) {
    const std::lock_guard<std::recursive_mutex> lock(m_lock);
    for (SpriteFetchRequest* request : m_fetches)
        if (request->sprite == sprite) request->cancel = 1;
}

void TextureLoadManager::OnFetchBytes(int32_t requestId, uint8_t* data, int32_t length, int32_t httpStatus) {
    const std::lock_guard<std::recursive_mutex> lock(m_lock);
    SpriteFetchRequest* request = FindFetchRequest(requestId);
    if (request == nullptr || data == nullptr || length <= 0) {
        if (data != nullptr) MemoryManager::Free(data);
        if (request != nullptr) {
            request->httpStatus.exchange(httpStatus);
            request->state.exchange(kFetchNoBytes);
        }
        return;
    }
    request->data.exchange(data);
    request->dataLength.exchange(length);
    DecodeFetchedBytes(request);
}

void TextureLoadManager::DecodeFetchedBytes(SpriteFetchRequest* request) {
    const uint8_t* blob = request->data.load();
    const auto size = static_cast<uint32_t>(request->dataLength.load());
    const ImageKind kind = ImageKindOf(blob, size);
    bool known = false;
    if (QueueDecode(blob, size, &OnFetchDecoded, static_cast<uint64_t>(request->id), &known)) return;
    if (known) {
        const char* what = kind == ImageKind::Gif    ? "GIF"
                           : kind == ImageKind::Png  ? "PNG"
                           : kind == ImageKind::Jpeg ? "JPEG"
                                                     : "QIOF";
        OutputConsole->Output("sprite_add_ext() - couldn't decompress %s\n", what);
    }
    request->state.exchange(kFetchNotDecoded);
}

void CutFetchedFrames(const uint8_t* pixels, int32_t width, int32_t height, int32_t frames,
                      TexturePageEntry* entries, int32_t bounds[4]) {
    const int32_t frameWidth = width / frames;
    bounds[0] = bounds[2] = INT32_MAX;
    bounds[1] = bounds[3] = INT32_MIN;
    const auto* words = reinterpret_cast<const uint32_t*>(pixels);
    for (int32_t frame = 0; frame < frames; ++frame) {
        const int32_t left = frame * frameWidth;
        int32_t minX = INT32_MAX, maxX = INT32_MIN, minY = INT32_MAX, maxY = INT32_MIN;
        for (int32_t y = 0; y < height; ++y) {
            const uint32_t* row = words + static_cast<size_t>(y) * static_cast<size_t>(width) + left;
            for (int32_t x = 0; x < frameWidth; ++x) {
                if ((row[x] >> 24) == 0) continue;
                minX = std::min(minX, left + x);
                maxX = std::max(maxX, left + x);
                minY = std::min(minY, y);
                maxY = y;
            }
        }
        TexturePageEntry& entry = entries[frame];
        entry = TexturePageEntry{};
        entry.originalWidth = static_cast<int16_t>(frameWidth);
        entry.originalHeight = static_cast<int16_t>(height);
        entry.texture = -1;
        // A frame without an opaque pixel keeps an empty entry at its place.
        entry.x = static_cast<int16_t>(left);
        if (minX > maxX) continue;
        entry.x = static_cast<int16_t>(minX);
        entry.y = static_cast<int16_t>(minY);
        entry.width = entry.cropWidth = static_cast<int16_t>(maxX - minX + 1);
        entry.height = entry.cropHeight = static_cast<int16_t>(maxY - minY + 1);
        entry.xOffset = static_cast<int16_t>(minX - left);
        entry.yOffset = static_cast<int16_t>(minY);
        bounds[0] = std::min(bounds[0], minX - left);
        bounds[1] = std::max(bounds[1], maxX - left);
        bounds[2] = std::min(bounds[2], minY);
        bounds[3] = std::max(bounds[3], maxY);
    }
    if (bounds[0] > bounds[1]) bounds[0] = bounds[1] = bounds[2] = bounds[3] = 0;
}

// The decode job's completion: the frames are cut on the worker, without
// the lock, and stored if the request is still there.
void TextureLoadManager::OnFetchDecoded(uint8_t* pixels, int32_t width, int32_t height, uint64_t user, bool) {
    TextureLoadManager& self = GetTextureLoadManager();
    const auto id = static_cast<int32_t>(user);
    int32_t frames = 1;
    {
        const std::lock_guard<std::recursive_mutex> lock(self.m_lock);
        SpriteFetchRequest* request = self.FindFetchRequest(id);
        if (request == nullptr || pixels == nullptr) {
            FreeDecodedPixels(pixels);
            if (request != nullptr) request->state.exchange(kFetchNotDecoded);
            return;
        }
        frames = std::max(request->frames, 1);
        // More frames than columns would cut nothing (and ask for an entry
        // block out of all proportion): the picture is refused.
        if (frames > width) {
            FreeDecodedPixels(pixels);
            request->state.exchange(kFetchNotDecoded);
            return;
        }
    }
    auto* entries = static_cast<TexturePageEntry*>(
        MEMORY_ALLOC_ZERO(static_cast<uint64_t>(frames) * sizeof(TexturePageEntry)));
    int32_t bounds[4];
    CutFetchedFrames(pixels, width, height, frames, entries, bounds);
    const std::lock_guard<std::recursive_mutex> lock(self.m_lock);
    SpriteFetchRequest* request = self.FindFetchRequest(id);
    if (request == nullptr) {
        FreeDecodedPixels(pixels);
        MemoryManager::Free(entries);
        return;
    }
    request->entries.exchange(entries);
    for (int32_t i = 0; i < 4; ++i)
        request->bounds[i].exchange(bounds[i]);
    request->width.exchange(width);
    request->height.exchange(height);
    if (request->prefetch)
        request->pixels.exchange(pixels);
    else
        FreeDecodedPixels(pixels);
    request->state.exchange(kFetchDecoded);
}

// ---------------------------------------------------------------------------
// The further files of a skeleton's fetch (its atlas's page images).

// A file's bytes (null when it could not be read): stored at its place, and
// one read fewer outstanding. A request gone frees them. Any thread.
void TextureLoadManager::StoreFetchFile(int32_t requestId, int32_t file, uint8_t* data, int32_t size) {
    TextureLoadManager& self = GetTextureLoadManager();
    const std::lock_guard<std::recursive_mutex> lock(self.m_lock);
    SpriteFetchRequest* request = self.FindFetchRequest(requestId);
    if (request == nullptr || request->pageFiles == nullptr || file < 0 ||
        file >= static_cast<int32_t>(request->pagePaths.size())) {
        if (data != nullptr) MemoryManager::Free(data);
        return;
    }
    if (data != nullptr && size > 0) {
        FetchFile& slot = request->pageFiles[file];
        if (uint8_t* old = slot.data.exchange(data)) MemoryManager::Free(old);
        slot.length.exchange(size);
    } else if (data != nullptr) {
        MemoryManager::Free(data);
    }
    request->pendingReads.fetch_sub(1);
}

void TextureLoadManager::OnFetchFileRead(uint8_t* data, int32_t size, void* user) {
    const FetchFileContext context = *static_cast<FetchFileContext*>(user);
    delete static_cast<FetchFileContext*>(user);
    StoreFetchFile(context.request, context.file, data, size);
}

// State 2 (main thread, under the lock): every file read, from the save
// area at once or from the bundle on a worker; a file in neither counts as
// read. A job then waits for the reads.
void TextureLoadManager::ReadFetchFiles(SpriteFetchRequest* request) {
    const int32_t count = static_cast<int32_t>(request->pagePaths.size());
    if (request->skeleton == nullptr || count == 0) {
        request->state.exchange(kFetchMissing);
        return;
    }
    request->pageFiles = std::make_unique<FetchFile[]>(static_cast<size_t>(count));
    request->pendingReads.exchange(count);
    request->state.exchange(kFetchReadingFiles);
    const int32_t id = request->id;
    for (int32_t i = 0; i < count; ++i) {
        const char* path = request->pagePaths[static_cast<size_t>(i)].c_str();
        int32_t size = 0;
        if (SaveAreaFileExists(path)) {
            uint8_t* data = LoadSaveAreaFile(path, &size);
            StoreFetchFile(id, i, data, size);
        } else if (BundleFileExists(path)) {
            auto* context = new FetchFileContext{id, i};
            if (!LoadBundleFileAsync(path, &OnFetchFileRead, context)) {
                delete context;
                uint8_t* data = LoadBundleFile(path, &size);
                StoreFetchFile(id, i, data, size);
            }
        } else {
            StoreFetchFile(id, i, nullptr, 0);
        }
    }
    PostFetchJob(&FetchFilesReadJob, id);
}

// Waits on a worker for the reads: it queues itself again while any is
// outstanding, then hands the files to decoding (prefetch) or to the build.
void TextureLoadManager::FetchFilesReadJob(void* user) {
    const auto id = static_cast<int32_t>(reinterpret_cast<intptr_t>(user));
    TextureLoadManager& self = GetTextureLoadManager();
    {
        const std::lock_guard<std::recursive_mutex> lock(self.m_lock);
        SpriteFetchRequest* request = self.FindFetchRequest(id);
        if (request == nullptr) return;
        if (request->pendingReads.load() <= 0) {
            request->state.exchange(request->prefetch ? kFetchDecodeFiles : kFetchDecoded);
            return;
        }
    }
    if (GetJobManager().AddJob(&FetchFilesReadJob, user, -1, nullptr, 0, false) >= 0) return;
    // Nothing could wait for the reads.
    const std::lock_guard<std::recursive_mutex> lock(self.m_lock);
    if (SpriteFetchRequest* request = self.FindFetchRequest(id)) request->state.exchange(kFetchNoBytes);
}

void TextureLoadManager::OnFetchFileDecoded(uint8_t* pixels, int32_t width, int32_t height, uint64_t user,
                                            bool) {
    TextureLoadManager& self = GetTextureLoadManager();
    const auto id = static_cast<int32_t>(user >> 32);
    const auto file = static_cast<int32_t>(user & 0xFFFFFFFFu);
    const std::lock_guard<std::recursive_mutex> lock(self.m_lock);
    SpriteFetchRequest* request = self.FindFetchRequest(id);
    if (request == nullptr || request->pageFiles == nullptr ||
        file >= static_cast<int32_t>(request->pagePaths.size())) {
        FreeDecodedPixels(pixels);
        return;
    }
    if (pixels == nullptr) return; // the page's texture decodes its file itself
    FetchFile& slot = request->pageFiles[file];
    if (uint8_t* old = slot.pixels.exchange(pixels)) FreeDecodedPixels(old);
    slot.width.exchange(width);
    slot.height.exchange(height);
}

// State 4 (main thread, under the lock): a decode job per file of a known
// kind, all on one token that the job moving on to the build waits for.
void TextureLoadManager::DecodeFetchFiles(SpriteFetchRequest* request) {
    IJobManager& jobs = GetJobManager();
    const int32_t token = jobs.CreateTaskToken();
    const int32_t count = static_cast<int32_t>(request->pagePaths.size());
    for (int32_t i = 0; i < count; ++i) {
        const FetchFile& file = request->pageFiles[i];
        const uint8_t* blob = file.data.load();
        if (blob == nullptr) continue;
        bool known = false;
        QueueDecode(blob, static_cast<uint32_t>(file.length.load()), &OnFetchFileDecoded,
                    FileDecodeUser(request->id, i), &known, token);
    }
    request->state.exchange(kFetchDecodingFiles);
    if (token >= 0) jobs.ReleaseTaskToken(token);
    const int32_t id = request->id;
    void* user = reinterpret_cast<void*>(intptr_t{id});
    if (token < 0) {
        // No job ran any decode: nothing to wait for.
        FetchFilesDecodedJob(user);
    } else if (jobs.AddJob(&FetchFilesDecodedJob, user, -1, &token, 1, false) < 0) {
        request->state.exchange(kFetchNotDecoded);
    }
}

void TextureLoadManager::FetchFilesDecodedJob(void* user) {
    TextureLoadManager& self = GetTextureLoadManager();
    const std::lock_guard<std::recursive_mutex> lock(self.m_lock);
    SpriteFetchRequest* request =
        self.FindFetchRequest(static_cast<int32_t>(reinterpret_cast<intptr_t>(user)));
    if (request != nullptr) request->state.exchange(kFetchDecoded);
}

void TextureLoadManager::Report(SpriteFetchRequest* request, int32_t status) {
    if (m_fetchHost != nullptr) m_fetchHost->ReportFetch(*request, request->sprite, status);
}

bool TextureLoadManager::AdvanceFetchRequest(SpriteFetchRequest* request) {
    const int32_t state = request->state.load();
    const bool ends = state == kFetchReadFiles || state == kFetchDecodeFiles || state == kFetchDecoded;
    if (ends && request->abort != 0) {
        request->state.exchange(kFetchAborted);
    } else if (ends && request->cancel != 0) {
        request->state.exchange(kFetchCancelled);
    } else if (state == kFetchReadFiles) {
        ReadFetchFiles(request);
    } else if (state == kFetchDecodeFiles) {
        DecodeFetchFiles(request);
    } else if (state == kFetchDecoded) {
        if (m_fetchHost == nullptr || !m_fetchHost->SpriteExists(request->sprite)) {
            request->state.exchange(kFetchMissing);
        } else {
            request->state.exchange(m_fetchHost->BuildSprite(*request) ? kFetchBuilt : kFetchBuildFailed);
        }
    }
    switch (request->state.load()) {
    case kFetchBuilt:
        Report(request, kFetchStatusDone);
        request->handedOver = 1;
        request->state.exchange(kFetchFree);
        return true;
    case kFetchCancelled:
        Report(request, kFetchStatusCancelled);
        request->state.exchange(kFetchFree);
        return true;
    case kFetchAborted:
    case kFetchEnd:
        request->state.exchange(kFetchFree);
        return true;
    case kFetchMissing:
    case kFetchNoBytes:
    case kFetchNotDecoded:
    case kFetchBuildFailed:
        // -3 .. -6 in state order.
        Report(request, -3 - (request->state.load() - kFetchMissing));
        request->state.exchange(kFetchFree);
        return false;
    default:
        return false;
    }
}

// ---------------------------------------------------------------------------
// The frame's update and the reset.

void TextureLoadManager::Update() {
    const std::lock_guard<std::recursive_mutex> lock(m_lock);
    for (size_t i = 0; i < m_textures.size(); ++i)
        AdvanceTextureRequest(m_textures[i], true);
    std::erase_if(m_textures, [this](TextureRequest* request) {
        if (request->state.load() != kTexFree) return false;
        Free(request);
        return true;
    });
    for (size_t i = 0; i < m_fetches.size(); ++i)
        AdvanceFetchRequest(m_fetches[i]);
    std::erase_if(m_fetches, [this](SpriteFetchRequest* request) {
        if (request->state.load() != kFetchFree) return false;
        Free(request);
        return true;
    });
    for (size_t i = 0; i < m_groups.size(); ++i)
        AdvanceGroupRequest(m_groups[i], true);
    std::erase_if(m_groups, [](GroupRequest* request) {
        if (request->state != kGroupFree) return false;
        delete request;
        return true;
    });
}

void TextureLoadManager::Reset() {
    const std::lock_guard<std::recursive_mutex> lock(m_lock);
    for (TextureRequest* request : m_textures)
        Free(request);
    for (SpriteFetchRequest* request : m_fetches)
        Free(request);
    for (GroupRequest* request : m_groups)
        delete request;
    m_textures.clear();
    m_fetches.clear();
    m_groups.clear();
    m_implicitLoading = true;
    m_debug = false;
    m_asynchronous = true;
    m_fallbackSprite = -1;
    m_debugLevel = 0;
}
