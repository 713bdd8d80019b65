// The texture loader: every load in progress of an external texture page,
// of a whole dynamic texture group, and of a sprite image fetched at run
// time, each a small state machine that Update advances once a frame on the
// main thread (or that a synchronous caller runs to its end at once).
//
// Worker threads read files and decode images; they reach the loader only
// through its completion routines, which take the loader's lock, look their
// request up by id (never by pointer: a request may be gone by then) and
// write the request's atomic fields. Everything else is main thread only.
//
// This is the graphics area's interface for the texture loader beyond what
// the texture slots ask of it (ITextureLoader): the texture built-ins and
// the sprite loaders use it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Graphics/TextureLoader.h"
#include "Graphics/TextureServices.h"
#include "Platform/RunStateRow.h"

// Group status as scripts see it.
inline constexpr int32_t kGroupStatusUnknown = -1;
inline constexpr int32_t kGroupStatusUnloaded = 0;
inline constexpr int32_t kGroupStatusLoading = 1;
inline constexpr int32_t kGroupStatusLoaded = 2;
inline constexpr int32_t kGroupStatusFetched = 3;

// Fetch states the sprite loaders set (the loader owns the others).
inline constexpr int32_t kFetchWaiting = 1;
// A skeleton is built: the loader reads (and with prefetch decodes) the
// page image files its atlas names.
inline constexpr int32_t kFetchReadFiles = 2;
inline constexpr int32_t kFetchDecoded = 6;
// A file missing, no skeleton to build, or the sprite gone.
inline constexpr int32_t kFetchMissing = 12;
inline constexpr int32_t kFetchNoBytes = 13;
inline constexpr int32_t kFetchNotDecoded = 14;

// The "status" a finished fetch reports.
inline constexpr int32_t kFetchStatusDone = 0;
inline constexpr int32_t kFetchStatusCancelled = -2;

// One further file of a fetch (a page image of a skeleton's atlas): its
// bytes (the memory manager's) and, with prefetch, its decoded pixels.
struct FetchFile {
    std::atomic<uint8_t*> data{nullptr};
    std::atomic<int32_t> length{0};
    std::atomic<uint8_t*> pixels{nullptr};
    std::atomic<int32_t> width{0};
    std::atomic<int32_t> height{0};
};

// One sprite image being fetched and decoded for sprite_add_ext. The fields
// a worker writes are atomic; blocks are the memory manager's (the data),
// the decoders' (pixels) and one memory-manager array of frame entries.
struct SpriteFetchRequest {
    int32_t id = 0;
    int32_t sprite = -1;
    int32_t frames = 1;
    int32_t xorigin = 0;
    int32_t yorigin = 0;
    bool prefetch = false;
    std::string name;
    std::atomic<uint8_t*> data{nullptr};
    std::atomic<int32_t> dataLength{0};
    std::atomic<uint8_t*> pixels{nullptr};
    std::atomic<int32_t> width{0};
    std::atomic<int32_t> height{0};
    std::atomic<int32_t> httpStatus{200};
    // frames entries, back to back.
    std::atomic<TexturePageEntry*> entries{nullptr};
    // Smallest left, largest right, smallest top, largest bottom of the
    // opaque pixels over all frames, relative to each frame.
    std::atomic<int32_t> bounds[4] = {{0}, {0}, {0}, {0}};
    // A skeleton load: the asset being built, freed with releaseSkeleton
    // unless the sprite took it (it then clears the field); the directory
    // of its files; its atlas and JSON texts while they wait for the build;
    // the reads still outstanding; and the page image files its atlas
    // names (paths and pages written by the build job under the lock, the
    // files allocated by the loader when it starts reading them).
    void* skeleton = nullptr;
    void (*releaseSkeleton)(void* skeleton) = nullptr;
    std::string directory;
    std::atomic<uint8_t*> atlasText{nullptr};
    std::atomic<int32_t> atlasLength{0};
    std::atomic<uint8_t*> jsonText{nullptr};
    std::atomic<int32_t> jsonLength{0};
    std::atomic<int32_t> pendingReads{0};
    std::atomic<int32_t> pageCount{0};
    std::vector<std::string> pagePaths;
    std::vector<void*> pages;
    std::unique_ptr<FetchFile[]> pageFiles;
    std::atomic<int32_t> state{0};
    uint8_t abort = 0;
    uint8_t cancel = 0;
    // The sprite was built (it copied the entries; the bytes it took are
    // cleared from here).
    uint8_t handedOver = 0;
};

// What the loader asks of the sprite loaders for a fetch that reached its
// end (main thread).
class ISpriteFetchHost {
public:
    virtual ~ISpriteFetchHost() = default;
    virtual bool SpriteExists(int32_t sprite) = 0;
    // The texture id of the sprite's first frame; -1 without one.
    virtual int32_t SpriteFirstTexture(int32_t sprite) = 0;
    // Builds the sprite from the decoded request; false when it could not.
    virtual bool BuildSprite(SpriteFetchRequest& request) = 0;
    // Reports the end of a fetch (the image-loaded event).
    virtual void ReportFetch(const SpriteFetchRequest& request, int32_t sprite, int32_t status) = 0;
};

class TextureLoadManager final : public ITextureLoader {
public:
    TextureLoadManager();
    ~TextureLoadManager() override;

    // ITextureLoader.
    bool ImplicitLoading() override { return m_implicitLoading; }
    bool Asynchronous() override { return m_asynchronous; }
    int32_t FallbackSpriteTexture() override;
    void LoadTexture(int32_t texture, bool asynchronous) override;
    void LoadGroup(int32_t group, bool asynchronous) override;
    void Update() override;
    void CancelFetchRequestsOfSprite(int32_t sprite) override;

    // texturegroup_load: true when the group is (or is being) loaded.
    bool LoadGroup(int32_t group, bool prefetch, bool asynchronous);
    bool UnloadGroup(int32_t group);
    int32_t GetTextureGroupStatus(int32_t group);
    void CancelGroupRequestsOfGroup(int32_t group, bool alsoTextures);
    void CancelTextureRequestsOfTexture(int32_t texture, bool alsoGroup);

    void SetImplicitLoading(bool on) { m_implicitLoading = on; }
    void SetDebug(bool on) { m_debug = on; }
    bool Debug() const { return m_debug; }
    void SetFallbackSprite(int32_t sprite) { m_fallbackSprite = sprite; }
    int32_t FallbackSprite() const { return m_fallbackSprite; }
    void SetDebugLevel(int32_t level) { m_debugLevel = level; }
    int32_t DebugLevel() const { return m_debugLevel; }

    // Sprite fetches: a new request (its id set, state 0) that the caller
    // fills and hands to AddFetchRequest, which appends it (state 1).
    SpriteFetchRequest* NewFetchRequest();
    void AddFetchRequest(SpriteFetchRequest* request);
    // Stores fetched bytes (taking them) and queues their decode; with no
    // bytes, or a request gone, frees them (state 13 for a live request).
    // Any thread.
    void OnFetchBytes(int32_t requestId, uint8_t* data, int32_t length, int32_t httpStatus);
    void SetFetchHost(ISpriteFetchHost* host) { m_fetchHost = host; }
    // The fetch request of that id, or null; the caller holds Lock() for
    // as long as it uses the request.
    SpriteFetchRequest* FindFetchRequest(int32_t id);

    // Drops every request and gives the start values back. Only once no
    // read or decode job can run any more (the job manager is shut down):
    // a decode job reads the bytes of its request.
    void Reset();

    // The lock the completion routines take.
    std::recursive_mutex& Lock() { return m_lock; }

private:
    struct TextureRequest;
    struct GroupRequest;

    bool AdvanceTextureRequest(TextureRequest* request, bool asynchronous);
    bool TextureStep(TextureRequest* request, bool asynchronous);
    bool AdvanceGroupRequest(GroupRequest* request, bool asynchronous);
    bool AdvanceFetchRequest(SpriteFetchRequest* request);
    void Report(SpriteFetchRequest* request, int32_t status);
    TextureRequest* FindTextureRequest(int32_t id);
    int32_t FindGroupRequestId(int32_t group, bool prefetch);
    void Free(TextureRequest* request);
    void Free(SpriteFetchRequest* request);
    void DecodeFetchedBytes(SpriteFetchRequest* request);
    void ReadFetchFiles(SpriteFetchRequest* request);
    void DecodeFetchFiles(SpriteFetchRequest* request);

    static void OnTextureFileRead(uint8_t* data, int32_t size, void* user);
    static void OnTextureDecoded(uint8_t* pixels, int32_t width, int32_t height, uint64_t user, bool flag);
    static void OnFetchDecoded(uint8_t* pixels, int32_t width, int32_t height, uint64_t user, bool flag);
    static void OnFetchFileRead(uint8_t* data, int32_t size, void* user);
    static void StoreFetchFile(int32_t requestId, int32_t file, uint8_t* data, int32_t size);
    static void OnFetchFileDecoded(uint8_t* pixels, int32_t width, int32_t height, uint64_t user, bool flag);
    static void FetchFilesReadJob(void* user);
    static void FetchFilesDecodedJob(void* user);

    std::vector<TextureRequest*> m_textures;
    std::vector<SpriteFetchRequest*> m_fetches;
    std::vector<GroupRequest*> m_groups;
    bool m_implicitLoading = true;
    bool m_debug = false;
    bool m_asynchronous = true;
    int32_t m_fallbackSprite = -1;
    int32_t m_debugLevel = 0;
    int32_t m_nextTextureId = 0;
    int32_t m_nextGroupId = 0;
    int32_t m_nextFetchId = 0;
    ISpriteFetchHost* m_fetchHost = nullptr;
    std::recursive_mutex m_lock;
};

// The one loader of the run (made on first use, kept to the end).
TextureLoadManager& GetTextureLoadManager();
// Its Reset (run-state reset).
void TextureLoader_ResetState();
extern const RunStateRow kTextureLoaderRunState;

// Cuts a decoded strip (width x height RGBA pixels, alpha in the top byte
// of each word) into `frames` frames of width / frames pixels: each frame's
// entry covers its opaque pixels (x, y in the strip, offsets in the frame;
// a frame with none keeps a 0 x 0 entry at its left edge), and bounds get
// the smallest left, largest right, smallest top and largest bottom of the
// opaque pixels over all frames, relative to each frame (all 0 without
// any). Entries and bounds are written for every frame; texture -1.
void CutFetchedFrames(const uint8_t* pixels, int32_t width, int32_t height, int32_t frames,
                      TexturePageEntry* entries, int32_t bounds[4]);

// The external file a texture's page is read from: "dir/group_N.ext",
// "group_N.ext", or "texture_N.vvtex" for a page of no group; "" for an
// invalid id. At most 259 characters.
std::string ExternalTextureFileName(int32_t texture);
