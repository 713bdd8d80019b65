// The texture table and the texture pages.
//
// Invariants: a texture id is valid when 0 <= id < count and its slot is in
// use; records never move (the table holds pointers), so a record pointer
// stays good while the table grows. A slot's device texture is freed only
// through the slot that owns it (borrowed clear); when it is freed, every
// slot that borrowed it forgets it, so no slot keeps a freed device texture.
#include "Graphics/GraphicsTextureSlots.h"

#include <cstring>
#include <vector>

#include "Graphics/Bitmap.h"
#include "Graphics/GraphicsBatch.h"
#include "Graphics/GraphicsDevice.h"
#include "Graphics/GraphicsDrawDepth.h"
#include "Graphics/GraphicsTexturePrimitives.h"
#include "Graphics/ImageDecoders.h"
#include "Graphics/TextureGroups.h"
#include "Graphics/TextureLoader.h"
#include "Platform/Console.h"

namespace {

// Bytes that must lie inside the file at a page-entry offset before a TexturePageEntry pointer is
// laid over them.
constexpr uint32_t kPageEntryBytes = sizeof(TexturePageEntry);
// Seven 32-bit fields, read at offsets 0 to 24: flags, mip count, data length, width, height, page
// index within the group, and data offset.
constexpr uint32_t kTextureEntryBytes = 28;
constexpr char kInternalGroupPrefix[] = "__VV__";

// All of the module's data, shared by every function here. The three flags let the page chunk and
// the entry chunk be read in either order, because the rewrite from page index to texture id waits
// until both are in.
struct SlotState {
    std::vector<TextureRecord*> records;
    // The game data's pages: the TXTR index map (read once the texture
    // pages are), the page entries and whether their texture fields hold
    // texture ids yet, the embedded images and the fallback among them.
    std::vector<int32_t> pageMap;
    bool pagesRead = false;
    // Pointers into the loaded game data, not owned here, so that block has to outlive them. An
    // entry whose file offset was zero stays null and keeps its index.
    std::vector<TexturePageEntry*> pageEntries;
    bool entriesRead = false;
    bool entriesRewritten = false;
    std::vector<EmbeddedImage> embedded;
    // Index into embedded, or -1 for none. It has to be reset whenever embedded is replaced, since
    // it would otherwise select an unrelated image.
    int32_t fallback = -1;
};

SlotState& State() {
    static SlotState state;
    return state;
}

// Reports the fault and returns false, so that a chunk reader can report and fail in one return
// statement.
bool Malformed(const char* tag, const char* what) {
    OutputConsole->Output("Game data: chunk %s is malformed (%s)\n", tag, what);
    return false;
}

// A borrowed texture does not count as owned. A slot showing the fallback is therefore still
// treated as not loaded, and it can neither lend nor free what it holds.
bool OwnsDevice(const TextureRecord& record) {
    return record.deviceTexture != nullptr && !record.borrowed;
}

void SetSizes(TextureRecord* record, int32_t imageWidth, int32_t imageHeight, int32_t allocatedWidth,
              int32_t allocatedHeight) {
    record->imageWidth = static_cast<int16_t>(imageWidth);
    record->imageHeight = static_cast<int16_t>(imageHeight);
    record->allocatedWidth = static_cast<int16_t>(allocatedWidth);
    record->allocatedHeight = static_cast<int16_t>(allocatedHeight);
    record->reciprocalWidth = allocatedWidth != 0 ? 1.0f / static_cast<float>(allocatedWidth) : 1.0f;
    record->reciprocalHeight = allocatedHeight != 0 ? 1.0f / static_cast<float>(allocatedHeight) : 1.0f;
}

// Takes a slot for a device texture (which may be null only for an image
// loaded later) with the image and allocated sizes, and returns its id.
int32_t TakeSlot(DeviceTexture* texture, int32_t imageWidth, int32_t imageHeight, int32_t allocatedWidth,
                 int32_t allocatedHeight) {
    // The slot is allocated before its record is looked up, because allocation may append to the
    // table and only then does the id have a record.
    const int32_t id = AllocateTextureSlot();
    TextureRecord* record = State().records[static_cast<size_t>(id)];
    record->inUse = 1;
    record->borrowed = 0;
    record->deviceTexture = texture;
    // The back link from device texture to slot. The callbacks in TextureSlotDeviceLinks use it to
    // find the texture's group.
    if (texture != nullptr) texture->textureId = id;
    SetSizes(record, imageWidth, imageHeight, allocatedWidth, allocatedHeight);
    return id;
}

// Frees a slot's own device texture; the slots that borrowed it forget it.
void FreeOwnDevice(TextureRecord* record) {
    DeviceTexture* texture = record->deviceTexture;
    // A slot that merely borrows returns here with its loan intact, since the texture belongs to
    // another slot.
    if (texture == nullptr || record->borrowed) return;
    // The borrowers are cleared before the texture is freed, so no record points at freed memory.
    // Each one returns to the plain unloaded state and can be lent a texture again later.
    for (TextureRecord* other : State().records)
        if (other->borrowed && other->deviceTexture == texture) {
            other->deviceTexture = nullptr;
            other->borrowed = 0;
        }
    FreeDeviceTexture(texture);
    record->deviceTexture = nullptr;
}

// Turns the page index stored in each entry into a texture id. Both chunk readers call it, and the
// call that finds both chunks read does the work. With a page map of 5, 6, 7, an entry holding
// page 2 ends up holding texture 7. The result is written into the game data itself, because the
// entries point there.
void RewritePageEntries() {
    SlotState& s = State();
    if (!s.pagesRead || !s.entriesRead || s.entriesRewritten) return;
    // Without this mark a second pass would take the ids already written for page indexes and map
    // them again.
    s.entriesRewritten = true;
    const int32_t count = static_cast<int32_t>(s.pageMap.size());
    for (TexturePageEntry* entry : s.pageEntries) {
        if (entry == nullptr) continue;
        const int32_t page = entry->texture;
        if (page >= 0 && page < count)
            entry->texture = static_cast<int16_t>(s.pageMap[static_cast<size_t>(page)]);
        else
            OutputConsole->Output("what!!!!\n");
    }
}

// The texture id a value stands for: an id, or a page-entry handle's
// texture; false for no texture.
bool ResolveTextureValue(int64_t value, int32_t* id) {
    // Ids and handles share one number range. Values below the slot count are ids, and anything
    // from the count upwards is tried as a page-entry handle, which fails if it lies below the
    // handle base or past the last entry.
    const int64_t count = GetTextureSlotCount();
    if (value == -1) return false;
    if (value >= 0 && value < count) {
        if (GetTextureRecord(static_cast<int32_t>(value)) == nullptr) return false;
        *id = static_cast<int32_t>(value);
        return true;
    }
    // Only negative values other than -1 are stopped here, since 0 up to the count was dealt with
    // above.
    if (value < count) return false;
    const TexturePageEntry* entry = FindPageEntryByHandle(value);
    if (entry == nullptr) return false;
    *id = entry->texture;
    return true;
}

// Lends the device texture of `lender` to the record when the lender owns one.
bool Lend(TextureRecord* record, int32_t lender) {
    // Only an owner may lend, so a loan is never passed on and FreeOwnDevice can find every
    // borrower by comparing one pointer. The record's own pointer is overwritten, so call this
    // only for a record that owns no texture.
    const TextureRecord* from = GetTextureRecord(lender);
    if (from == nullptr || !OwnsDevice(*from) || from == record) return false;
    record->deviceTexture = from->deviceTexture;
    record->borrowed = 1;
    return true;
}

} // namespace

// ---------------------------------------------------------------------------
// The table and the chunk readers.

int32_t AllocateTextureSlot() {
    // Reuses the lowest free slot and grows the table only when none is free: with slots 0 and 2
    // in use and 1 free, the answer is 1. If the loop runs out, id equals the old table size,
    // which is the index of the record appended next. The caller marks the slot as in use, as
    // TakeSlot does.
    SlotState& s = State();
    TextureRecord* record = nullptr;
    int32_t id = 0;
    for (; static_cast<size_t>(id) < s.records.size(); ++id)
        if (s.records[static_cast<size_t>(id)]->inUse == 0) {
            record = s.records[static_cast<size_t>(id)];
            break;
        }
    if (record == nullptr) {
        record = new TextureRecord{};
        s.records.push_back(record);
    }
    *record = TextureRecord{};
    // -1 means no group and, below, no page in the game data. ReleaseTextureHandle depends on the
    // latter to decide whether the slot can be given back.
    record->group = -1;
    record->txtrIndex = -1;
    return id;
}

// Counts free slots too. It is the upper bound for ids, not the number of live textures.
int32_t GetTextureSlotCount() {
    return static_cast<int32_t>(State().records.size());
}

// The body holds a count followed by that many 32-bit offsets, and each offset counts from the
// start of the block, not of the body. The old entries are dropped first and the new list is
// stored only after every check, so a failed read leaves the list empty.
bool ReadTPAGChunk(GameDataCursor& body, GameDataCursor& block) {
    SlotState& s = State();
    s.pageEntries.clear();
    s.entriesRead = false;
    s.entriesRewritten = false;
    const uint32_t count = body.U32(0);
    // The product is taken in 64 bits. In 32 bits a count of 0x40000000 times 4 would wrap to 0
    // and pass the check.
    if (!body.Ok() || !body.Has(4, uint64_t{count} * 4)) return Malformed("TPAG", "count past the chunk");
    std::vector<TexturePageEntry*> entries(count, nullptr);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t at = body.U32(4 + uint64_t{i} * 4);
        // A zero offset means no entry. The null is kept in the list so that later entries keep
        // their indexes.
        if (at == 0) continue;
        // The entries are read in place as 16-bit fields.
        if (!block.Has(at, kPageEntryBytes) || at % alignof(TexturePageEntry) != 0)
            return Malformed("TPAG", "page entry outside the file");
        entries[i] = reinterpret_cast<TexturePageEntry*>(block.Data() + at);
    }
    s.pageEntries = std::move(entries);
    s.entriesRead = true;
    RewritePageEntries();
    return true;
}

// Works in two passes over the same table: the first only checks, the second takes slots. A
// malformed chunk thus fails without leaving textures behind.
bool ReadTXTRChunk(GameDataCursor& body, GameDataCursor& block) {
    SlotState& s = State();
    const uint32_t count = body.U32(0);
    if (!body.Ok() || !body.Has(4, uint64_t{count} * 4)) return Malformed("TXTR", "count past the chunk");
    // Every entry and blob is checked before the first slot is taken.
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t entry = body.U32(4 + uint64_t{i} * 4);
        if (!block.Has(entry, kTextureEntryBytes)) return Malformed("TXTR", "texture entry outside the file");
        const uint32_t length = block.U32(uint64_t{entry} + 8);
        const uint32_t data = block.U32(uint64_t{entry} + 24);
        // A zero data offset marks a page whose image is not in this file. It passes the check and
        // gets a slot without a device texture.
        if (data != 0 && !block.Has(data, length)) return Malformed("TXTR", "texture data outside the file");
        // A page that cannot become a texture fails the load here rather
        // than at its first draw.
        const char* fault = data != 0 ? ImageBlobFault(block.Data() + data, length) : nullptr;
        if (fault != nullptr) {
            OutputConsole->Output("Game data: texture page %u cannot be used: %s\n", i, fault);
            return false;
        }
    }
    s.pageMap.assign(count, -1);
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t entry = body.U32(4 + uint64_t{i} * 4);
        const uint32_t flags = block.U32(entry);
        const uint32_t mips = block.U32(entry + 4);
        const uint32_t length = block.U32(entry + 8);
        const int32_t width = static_cast<int16_t>(block.U32(entry + 12));
        const int32_t height = static_cast<int16_t>(block.U32(entry + 16));
        const uint32_t groupPage = block.U32(entry + 20);
        const uint32_t data = block.U32(entry + 24);
        // The id need not equal the page index, because slots may already be taken when the chunk
        // is read. That is why pageMap exists and why page entries and group lists have to be
        // translated.
        const int32_t id =
            CreateTextureFromBlob(data != 0 ? block.Data() + data : nullptr, length, 0, (flags & 1) != 0);
        s.pageMap[i] = id;
        TextureRecord* record = s.records[static_cast<size_t>(id)];
        // Ties the slot to its page. From here on ReleaseTextureHandle frees its device texture
        // but keeps the slot, so the id stays valid for a later load.
        record->txtrIndex = static_cast<int32_t>(i);
        record->groupPageIndex = static_cast<int32_t>(groupPage);
        record->mipCount = static_cast<int32_t>(mips);
        // The slot was made with a placeholder size of 1 by 1. The size from the entry replaces
        // it, so texture coordinates can be worked out before the image is loaded. A decoded page
        // keeps the size found in its image.
        if (record->deviceTexture == nullptr) {
            SetSizes(record, width, height, width, height);
        } else if (mips != 0) {
            record->deviceTexture->flags |= kDeviceTextureMipmapped;
            record->deviceTexture->mipCount = static_cast<int32_t>(mips);
        }
    }
    // Has to be set before the two calls below, since both return at once while it is false.
    s.pagesRead = true;
    RewritePageEntries();
    AssignTexturePageGroups();
    return true;
}

// Gives each texture record its group and internal mark. The group lists start out holding page
// indexes, and the first run replaces them with texture ids. It does nothing until the pages are
// read. A texture listed in several groups ends up in the last of them.
void AssignTexturePageGroups() {
    SlotState& s = State();
    if (!s.pagesRead) return;
    const int32_t pages = static_cast<int32_t>(s.pageMap.size());
    const int32_t slots = GetTextureSlotCount();
    for (int32_t g = 0; g < GetTextureGroupCount(); ++g) {
        TextureGroupInfo* group = GetTextureGroup(g);
        // Guards against translating a list twice, which would treat ids as page indexes.
        if (!group->texturesResolved) {
            for (int32_t& texture : group->textures)
                if (texture >= 0 && texture < pages) texture = s.pageMap[static_cast<size_t>(texture)];
            group->texturesResolved = true;
        }
        // The size less 1 leaves out the terminator, so just the first six characters are compared
        // and any name beginning with the prefix matches. An internal texture may be loaded even
        // while implicit loading is off.
        const bool internal = group->name != nullptr && std::strncmp(group->name, kInternalGroupPrefix,
                                                                     sizeof kInternalGroupPrefix - 1) == 0;
        for (const int32_t texture : group->textures) {
            if (texture < 0 || texture >= slots) continue;
            TextureRecord* record = s.records[static_cast<size_t>(texture)];
            record->group = g;
            record->internal = internal ? 1 : 0;
        }
    }
}

// After an 8-byte header come pairs of 32-bit offsets, so the name offset of image 1 is at 16 and
// its page-entry offset at 20. The old images and the fallback index are cleared first, and the
// new list is stored only once everything has passed.
bool ReadEMBIChunk(GameDataCursor& body, GameDataCursor& block) {
    SlotState& s = State();
    s.embedded.clear();
    s.fallback = -1;
    const uint32_t version = body.U32(0);
    const uint32_t count = body.U32(4);
    if (!body.Ok()) return Malformed("EMBI", "header past the chunk");
    if (version != 1) return Malformed("EMBI", "version is not 1");
    if (!body.Has(8, uint64_t{count} * 8)) return Malformed("EMBI", "count past the chunk");
    std::vector<EmbeddedImage> images(count);
    for (uint32_t i = 0; i < count; ++i) {
        images[i].name = block.Text(body.U32(8 + uint64_t{i} * 8));
        const uint32_t at = body.U32(12 + uint64_t{i} * 8);
        if (at == 0) continue;
        if (!block.Has(at, kPageEntryBytes) || at % alignof(TexturePageEntry) != 0)
            return Malformed("EMBI", "page entry outside the file");
        images[i].pageEntry = reinterpret_cast<const TexturePageEntry*>(block.Data() + at);
    }
    // Name reads are checked here, once for the whole loop, before the list is stored.
    if (!block.Ok()) return Malformed("EMBI", "name outside the file");
    s.embedded = std::move(images);
    return true;
}

// Takes the first embedded image whose name contains the text, so a longer name with a prefix or
// suffix also counts. Run it after ReadEMBIChunk, which resets the index to -1.
void FindFallbackTexture() {
    SlotState& s = State();
    const EmbeddedImage* image = FindEmbeddedImage("fallbacktexture", true);
    s.fallback = image != nullptr ? static_cast<int32_t>(image - s.embedded.data()) : -1;
}

const EmbeddedImage* GetFallbackTexture() {
    SlotState& s = State();
    return s.fallback >= 0 ? &s.embedded[static_cast<size_t>(s.fallback)] : nullptr;
}

// With substring set, the stored name has to contain the given one, not the other way round.
// Unnamed images are skipped and the first match wins. The pointer holds only until the embedded
// list is replaced or cleared.
const EmbeddedImage* FindEmbeddedImage(const char* name, bool substring) {
    if (name == nullptr) return nullptr;
    for (const EmbeddedImage& image : State().embedded) {
        if (image.name == nullptr) continue;
        if (substring ? std::strstr(image.name, name) != nullptr : std::strcmp(image.name, name) == 0)
            return &image;
    }
    return nullptr;
}

int32_t GetTextureIdOfPage(int32_t txtrIndex) {
    const std::vector<int32_t>& map = State().pageMap;
    return txtrIndex >= 0 && static_cast<size_t>(txtrIndex) < map.size() ? map[static_cast<size_t>(txtrIndex)]
                                                                         : -1;
}

int32_t GetPageEntryCount() {
    return static_cast<int32_t>(State().pageEntries.size());
}

// Null means either an index out of range or an entry whose file offset was zero.
TexturePageEntry* GetPageEntry(int32_t index) {
    const std::vector<TexturePageEntry*>& entries = State().pageEntries;
    return index >= 0 && static_cast<size_t>(index) < entries.size() ? entries[static_cast<size_t>(index)]
                                                                     : nullptr;
}

// The handle is the base plus the entry's index, the reverse of FindPageEntryByHandle. Entries are
// matched by address, so a copy of an entry has no handle and gives -1. The search is linear in
// the number of entries.
int64_t GetPageEntryHandle(const TexturePageEntry* entry) {
    if (entry == nullptr) return -1;
    const std::vector<TexturePageEntry*>& entries = State().pageEntries;
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i] == entry) return kPageEntryHandleBase + static_cast<int64_t>(i);
    return -1;
}

TexturePageEntry* FindPageEntryByHandle(int64_t handle) {
    // The range is checked in 64 bits first, because narrowing a larger difference could turn it
    // into the index of some other entry.
    if (handle < kPageEntryHandleBase || handle - kPageEntryHandleBase > INT32_MAX) return nullptr;
    return GetPageEntry(static_cast<int32_t>(handle - kPageEntryHandleBase));
}

// Deletes the records but not the device textures they own, so those must be freed first, as
// FreeAllTextures does. Every record pointer handed out earlier is invalid afterwards.
void ClearTextureTable() {
    SlotState& s = State();
    for (TextureRecord* record : s.records)
        delete record;
    s.records.clear();
}

void FreeAllTextures() {
    SlotState& s = State();
    for (TextureRecord* record : s.records)
        FreeOwnDevice(record);
    ClearTextureTable();
    FreeAllSurfaces();
}

// ---------------------------------------------------------------------------
// Creating slots.

int32_t CreateTextureFromBlob(const uint8_t* blob, uint32_t size, int32_t, bool keepPixels) {
    // Unlike CreateTextureFromImage, this gives a slot even when there is no image or it cannot be
    // made into a texture, so each game page gets an id. The unnamed parameter is ignored.
    if (blob == nullptr) return TakeSlot(nullptr, 1, 1, 1, 1);
    // A blob of a kind the renderer makes nothing of gives a slot without a
    // device texture, as if its image were still to be loaded.
    TextureImageInfo info;
    DeviceTexture* texture = CreateDeviceTextureFromImage(blob, size, &info, keepPixels);
    if (texture == nullptr) return TakeSlot(nullptr, 1, 1, 1, 1);
    return TakeSlot(texture, info.width, info.height, info.width, info.height);
}

// Used to work out how many bytes raw pixels of a format would take. A format not listed counts as
// 1 byte per pixel.
int32_t TextureBytesPerPixel(int32_t format) {
    switch (format) {
    case 6:
    case 8:
    case 10:
        return 4;
    case 9:
    case 11:
    case 13:
        return 2;
    case 14:
        return 8;
    case 15:
        return 16;
    default:
        return 1;
    }
}

// Accepts raw pixels or an encoded image and tells them apart by size alone. For 16 by 16 at 4
// bytes per pixel, exactly 1024 bytes are taken as pixels and any other size goes to the image
// decoder.
int32_t CreateTexture(int32_t width, int32_t height, const void* data, uint32_t size, int32_t format,
                      bool keepPixels) {
    if (data == nullptr || width <= 0 || height <= 0 || int64_t{width} * height > kMaxImagePixels) return -1;
    TextureImageInfo info;
    const uint64_t raw = uint64_t{static_cast<uint32_t>(width)} * static_cast<uint32_t>(height) *
                         static_cast<uint32_t>(TextureBytesPerPixel(format));
    DeviceTexture* texture =
        raw == size
            ? CreateDeviceTextureFromPixels(data, size, width, height, &info, format)
            : CreateDeviceTextureFromImage(static_cast<const uint8_t*>(data), size, &info, keepPixels);
    if (texture == nullptr) return -1;
    // The image size is what the caller passed, while the allocated size is what the device
    // texture reports. The two may differ, which is what GetTextureUVWidth and GetTextureUVHeight
    // account for.
    return TakeSlot(texture, width, height, texture->width, texture->height);
}

int32_t CreateTextureFromBitmap(const CBitmap32* bitmap) {
    if (bitmap == nullptr || !bitmap->IsValid()) return -1;
    const int32_t width = bitmap->GetWidth();
    const int32_t height = bitmap->GetHeight();
    return CreateTexture(width, height, bitmap->GetPixelData().pixels,
                         static_cast<uint32_t>(int64_t{width} * height * 4), kTextureFormatRGBA8, false);
}

// Returns -1 and takes no slot when the image cannot be used, so the caller has nothing to
// release.
int32_t CreateTextureFromImage(const uint8_t* blob, uint32_t size) {
    if (blob == nullptr) return -1;
    TextureImageInfo info;
    DeviceTexture* texture = CreateDeviceTextureFromImage(blob, size, &info, false);
    if (texture == nullptr) return -1;
    return TakeSlot(texture, info.width, info.height, info.width, info.height);
}

int32_t CreateTextureFromAlpha8(int32_t width, int32_t height, const uint8_t* alpha) {
    if (alpha == nullptr || width <= 0 || height <= 0 || int64_t{width} * height > kMaxImagePixels) return -1;
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    std::vector<uint32_t> pixels(count);
    // Each byte becomes the alpha of a white pixel, so vertex colours can tint the result: 0x80
    // gives 0x80FFFFFF.
    for (size_t i = 0; i < count; ++i)
        pixels[i] = 0x00FFFFFFu | (uint32_t{alpha[i]} << 24);
    DeviceTexture* texture = CreateDeviceTexture(width, height, 0, 0, kTextureFormatRGBA8);
    if (texture == nullptr) return -1;
    const int32_t id = TakeSlot(texture, width, height, texture->width, texture->height);
    const TextureRecord* record = GetTextureForDraw(id, false, true, true, false);
    // On failure the release frees both the device texture and the slot, since a slot made here
    // belongs to no game page.
    if (record == nullptr || !Graphics::CopySurface(record->deviceTexture, 0, width, height, pixels.data(),
                                                    static_cast<uint32_t>(count * 4), kTextureFormatRGBA8)) {
        ReleaseTextureHandle(id);
        return -1;
    }
    return id;
}

int32_t CreateEmptyTexture(int32_t width, int32_t height, bool target, bool second, int32_t format) {
    // The second argument counts only together with target. A target with second set and format 8
    // gives 10 and then 4 more, 14 in all.
    uint32_t flags = target ? (second ? 10u : 2u) : 0u;
    if (format == 7 || format == 8) flags |= 4u;
    DeviceTexture* texture = CreateDeviceTexture(width, height, 0, flags, format);
    if (texture == nullptr) return -1;
    return TakeSlot(texture, width, height, texture->width, texture->height);
}

// ---------------------------------------------------------------------------
// Using slots.

bool EnsureTextureLoaded(int32_t texture, bool acceptPending, bool force, bool synchronous, bool useGroup) {
    // The answer says whether the caller may go on, not always that the image is there: with
    // acceptPending it is true for any valid id, even if nothing was loaded. Force loads even when
    // implicit loading is off, and synchronous overrides an asynchronous loader.
    TextureRecord* record = GetTextureRecord(texture);
    if (record == nullptr) return false;
    // Looks at the record when it is called, so after a load request it reflects what the loader
    // has already delivered.
    const auto answer = [&] { return acceptPending || OwnsDevice(*record); };
    ITextureLoader& loader = GetTextureLoader();
    // Without permission to load, this only reports the present state.
    if (!force && record->internal == 0 && !loader.ImplicitLoading()) return answer();
    const bool asynchronous = !synchronous && loader.Asynchronous();
    if (useGroup) {
        const TextureGroupInfo* group = GetTextureGroup(record->group);
        // A texture of a dynamic group is loaded along with its whole group. Once the group is
        // marked loaded the answer is true without a look at this record, so callers still have to
        // allow for a null device texture.
        if (group != nullptr && group->loadType == kTextureGroupDynamic) {
            if (group->loaded != 0) return true;
            loader.LoadGroup(record->group, asynchronous);
            return answer();
        }
    }
    if (OwnsDevice(*record)) return true;
    loader.LoadTexture(texture, asynchronous);
    return answer();
}

// Tries the texture itself, then a loan from the fallback sprite, then a loan from the embedded
// fallback image, and returns null if none works. A record on loan still counts as not loaded, so
// later calls can ask the loader for the real image again.
TextureRecord* GetTextureForDraw(int32_t texture, bool acceptPending, bool force, bool synchronous,
                                 bool useGroup) {
    TextureRecord* record = GetTextureRecord(texture);
    if (record == nullptr) return nullptr;
    if (EnsureTextureLoaded(texture, acceptPending, force, synchronous, useGroup)) return record;
    if (OwnsDevice(*record)) {
        OutputConsole->Output("State error for texture %d\n", texture);
        return record;
    }
    const int32_t sprite = GetTextureLoader().FallbackSpriteTexture();
    if (sprite >= 0) {
        // The result is ignored because pending is accepted here. Lend makes the real test by
        // requiring the sprite's slot to own a device texture.
        EnsureTextureLoaded(sprite, true, true, false, false);
        if (Lend(record, sprite)) return record;
    }
    const EmbeddedImage* fallback = GetFallbackTexture();
    if (fallback != nullptr && fallback->pageEntry != nullptr) {
        const int32_t lender = fallback->pageEntry->texture;
        if (EnsureTextureLoaded(lender, false, true, false, false) && Lend(record, lender)) return record;
    }
    return nullptr;
}

// The common check for ids: null for one out of range or for a slot that is free.
TextureRecord* GetTextureRecord(int32_t texture) {
    const std::vector<TextureRecord*>& records = State().records;
    if (texture < 0 || static_cast<size_t>(texture) >= records.size()) return nullptr;
    TextureRecord* record = records[static_cast<size_t>(texture)];
    return record->inUse != 0 ? record : nullptr;
}

// Hides loans: a slot showing the fallback gives null, so the caller does not mistake another
// slot's texture for this one's.
DeviceTexture* GetTextureSlotHandle(int32_t texture) {
    const TextureRecord* record = GetTextureForDraw(texture, false, false, false, true);
    return record != nullptr && !record->borrowed ? record->deviceTexture : nullptr;
}

// Frees the device texture if the slot owns it. A created texture also gives up its slot, and its
// id may be handed out again by the next allocation. A game page keeps its slot and can be loaded
// again under the same id.
void ReleaseTextureHandle(int32_t texture) {
    TextureRecord* record = GetTextureRecord(texture);
    if (record == nullptr) return;
    FreeOwnDevice(record);
    // The group is no longer complete. If it stayed marked as loaded, EnsureTextureLoaded would
    // answer true for a dynamic group and never ask for the freed texture.
    if (TextureGroupInfo* group = GetTextureGroup(record->group)) group->loaded = 0;
    if (record->txtrIndex == -1) record->inUse = 0;
}

void RefreshGroupStatusOfTexture(int32_t texture) {
    if (const TextureRecord* record = GetTextureRecord(texture)) UpdateTextureGroupStatus(record->group);
}

// Lets the device report loads and flushes without knowing about slots. Both events recompute the
// status of the group that holds the texture, found through its textureId.
DeviceTextureLinks TextureSlotDeviceLinks() {
    DeviceTextureLinks links;
    links.textureLoaded = [](DeviceTexture* texture) { RefreshGroupStatusOfTexture(texture->textureId); };
    links.textureFlushed = links.textureLoaded;
    return links;
}

// The device keeps no priorities and makes a texture's device objects when
// it is first drawn, so preloading and priorities end with the fetch.
void PreloadTexture(int32_t texture) {
    if (EnsureTextureLoaded(texture, false, false, false, true))
        GetTextureForDraw(texture, false, true, false, true);
}

void SetTexturePriority(int32_t texture, int32_t) {
    GetTextureForDraw(texture, false, false, false, true);
}

// The share of the allocated width that the image fills: an image 100 wide in a texture 128 wide
// gives 0.78125. Pending textures are accepted because the record already holds sizes. A value
// that names no texture gives 1.0.
float GetTextureUVWidth(int64_t texture) {
    int32_t id;
    if (!ResolveTextureValue(texture, &id)) return 1.0f;
    const TextureRecord* record = GetTextureForDraw(id, true, false, false, true);
    return record != nullptr ? static_cast<float>(record->imageWidth) * record->reciprocalWidth : 1.0f;
}

float GetTextureUVHeight(int64_t texture) {
    int32_t id;
    if (!ResolveTextureValue(texture, &id)) return 1.0f;
    const TextureRecord* record = GetTextureForDraw(id, true, false, false, true);
    return record != nullptr ? static_cast<float>(record->imageHeight) * record->reciprocalHeight : 1.0f;
}

namespace {

// The record of a texture value that is ready for drawing; null otherwise.
const TextureRecord* ReadyRecord(int64_t texture) {
    // Unlike GetTextureForDraw this arranges no loan, so a texture that is not loaded gives null
    // instead of the fallback.
    int32_t id;
    if (!ResolveTextureValue(texture, &id) || !EnsureTextureLoaded(id, false, false, false, true))
        return nullptr;
    return GetTextureRecord(id);
}

} // namespace

// One texel as a share of the allocated width, or 1.0 while the texture is not ready. Unlike
// GetTextureUVWidth it does not accept a pending texture.
float GetTextureTexelWidth(int64_t texture) {
    const TextureRecord* record = ReadyRecord(texture);
    return record != nullptr ? record->reciprocalWidth : 1.0f;
}

float GetTextureTexelHeight(int64_t texture) {
    const TextureRecord* record = ReadyRecord(texture);
    return record != nullptr ? record->reciprocalHeight : 1.0f;
}

// The output pointer is written only when the answer is ready; otherwise the caller's value is
// left alone. The device texture is checked as well as the record, since a group marked loaded
// does not prove that this texture is there.
StageTextureResult GetTextureForStage(int64_t texture, DeviceTexture** out) {
    int32_t id;
    if (!ResolveTextureValue(texture, &id)) return kStageTextureNone;
    const TextureRecord* record = ReadyRecord(texture);
    if (record == nullptr || record->deviceTexture == nullptr)
        // A texture id that is not ready counts as none; a page entry waits.
        return texture < GetTextureSlotCount() ? kStageTextureNone : kStageTextureNotReady;
    *out = record->deviceTexture;
    return kStageTextureReady;
}

bool IsSurfaceFormatSupported(int32_t format) {
    return CheckSurfaceFormatSupport(format);
}

// The edges are texture coordinates, and the corners and colours run top-left, top-right,
// bottom-right, bottom-left. The four vertices all take the draw depth current at the time of the
// call.
bool AddTexturedQuad(DeviceTexture* texture, const float x[4], const float y[4], float left, float top,
                     float right, float bottom, const uint32_t colours[4]) {
    auto* out =
        static_cast<TexturedVertex*>(AllocBatchVertices(kPrimQuadList, texture, kVertexFormatTextured, 4));
    WriteQuadVertices(out, x, y, left, top, right, bottom, colours, GetCurrentDrawDepth());
    return true;
}

// Device textures go first, while the records that own them still exist. The page entries are only
// forgotten, not deleted, because they lie in the game data. The flags have to be cleared too, or
// the next game's entries could be rewritten against an empty page map.
void TextureSlots_ResetState() {
    FreeAllTextures();
    SlotState& s = State();
    s.pageMap.clear();
    s.pagesRead = false;
    s.pageEntries.clear();
    s.entriesRead = false;
    s.entriesRewritten = false;
    s.embedded.clear();
    s.fallback = -1;
}

const RunStateRow kTextureSlotsRunState{"texture slots", nullptr, &TextureSlots_ResetState};

// ---------------------------------------------------------------------------
// The texture services over the slots.

namespace {

// Forwards the service interface to the free functions of this module and keeps no state of its
// own.
class TextureSlotServices final : public ITextureServices {
public:
    int32_t CreateTextureFromBitmap(const CBitmap32* bitmap) override {
        // The leading colons are needed: without them the name would find this member and the call
        // would recurse without end. The same holds for the other forwarders that share a name
        // with a free function.
        return ::CreateTextureFromBitmap(bitmap);
    }
    void PreloadTexture(int32_t texture) override { ::PreloadTexture(texture); }
    void UpdateTextureLoading() override { GetTextureLoader().Update(); }
    void ReleaseTextureHandle(int32_t texture) override { ::ReleaseTextureHandle(texture); }
    // Both sizes are always written, as 0 for a null or invalid bitmap, so the caller can read
    // them without checking the answer.
    bool GetBitmapSize(const CBitmap32* bitmap, int32_t* width, int32_t* height) override {
        const bool valid = bitmap != nullptr && bitmap->IsValid();
        *width = valid ? bitmap->GetWidth() : 0;
        *height = valid ? bitmap->GetHeight() : 0;
        return valid;
    }
    // Takes over the bitmap, which must have come from new and must not be used afterwards. Null
    // is allowed.
    void DeleteBitmap(CBitmap32* bitmap) override { delete bitmap; }
    bool DrawPageEntryGeneral(const TexturePageEntry* entry, const TexturePartDraw& d) override {
        // Unpacks the part description into the long argument list. The colours keep their order:
        // top-left, top-right, bottom-right, bottom-left.
        return ::DrawPageEntryGeneral(entry, d.left, d.top, d.width, d.height, d.x, d.y, d.xscale, d.yscale,
                                      d.angle, d.colours[0], d.colours[1], d.colours[2], d.colours[3],
                                      d.alpha);
    }
    bool DrawTextureGeneral(int32_t texture, const TexturePartDraw& d) override {
        return ::DrawTextureGeneral(texture, d.left, d.top, d.width, d.height, d.x, d.y, d.xscale, d.yscale,
                                    d.angle, d.colours[0], d.colours[1], d.colours[2], d.colours[3], d.alpha);
    }
};

} // namespace

ITextureServices& GetTextureSlotServices() {
    static TextureSlotServices services;
    return services;
}
