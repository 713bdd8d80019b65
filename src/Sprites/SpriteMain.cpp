// The sprite table and the reader of the sprite chunk.
//
// The table is two parallel arrays of one length (sprites and their owned
// names; both null for an empty slot) and a name index (name -> slot) whose
// keys are the names of the array. Sprites are appended; a deleted sprite
// leaves its slot empty for good.
//
// The reader checks every count, offset and length of a record against the
// game data block before it takes a pointer into it: page entries, masks
// and the texts of skeleton sprites stay in the block, which lives for the
// whole run.
#include "Sprites/SpriteMain.h"

#include "Graphics/TextureLoader.h"
#include "Graphics/TextureServices.h"
#include "Platform/Console.h"
#include "Platform/Hash.h"
#include "Platform/MemoryManager.h"
#include "Sprites/Sequences.h"
#include "Sprites/SpriteClass.h"
#include "Sprites/SpriteData.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace sprite_table {
// Holds owning pointers: EmptySlot deletes the sprite it takes out, while LookupSprite hands out
// the same pointer without ownership.
CSprite** g_sprites = nullptr;
int32_t g_spriteCount = 0;
} // namespace sprite_table

namespace {

using namespace sprite_table;

using SpriteNameMap = COpenHashMap<const char*, int32_t, CStringKeyTraits>;

constexpr int32_t kNameIndexBuckets = 8;
// Fifteen four-byte words, from the name offset at 0 to the frame count at 56.
constexpr uint64_t kHeaderBytes = 60;
// Ten four-byte words: four insets, the enabled flag and five tile modes.
constexpr uint64_t kNineSliceBytes = 40;
// The head of a sequence record up to its origin (name, loop mode, speed,
// speed type, length, x and y origin).
constexpr uint64_t kSequenceHeadBytes = 28;
constexpr uint64_t kSkeletonPageBytes = 12;
// The first vector format that lists page entries.
constexpr int32_t kVectorEntriesVersion = 8;

char** g_spriteNames = nullptr;
// Its keys are the strings held in g_spriteNames, so an entry has to leave the index before its
// string is freed.
SpriteNameMap g_nameIndex;

// The buckets are made on first use, so a lookup or a clear may come before any sprite has been
// loaded.
SpriteNameMap& NameIndex() {
    if (g_nameIndex.GetEntries() == nullptr) g_nameIndex.Init(kNameIndexBuckets);
    return g_nameIndex;
}

// The copy includes the terminating null; the caller owns it and must release it with MEMORY_FREE,
// as EmptySlot does.
char* CopyName(const char* name) {
    const size_t length = std::strlen(name);
    auto* copy = static_cast<char*>(MEMORY_ALLOC(length + 1));
    std::memcpy(copy, name, length + 1);
    return copy;
}

// Resizes both arrays to `count` slots; new slots are empty.
void ResizeTable(int32_t count) {
    if (count == g_spriteCount) return;
    // Only the arrays are freed here, not what their slots point to, so DeleteAll empties every
    // slot before it asks for zero. With both pointers back at null, the next growth starts as a
    // fresh allocation.
    if (count == 0) {
        if (g_sprites != nullptr) MEMORY_FREE(g_sprites);
        if (g_spriteNames != nullptr) MEMORY_FREE(g_spriteNames);
        g_sprites = nullptr;
        g_spriteNames = nullptr;
        g_spriteCount = 0;
        return;
    }
    g_sprites =
        static_cast<CSprite**>(MEMORY_REALLOC(g_sprites, static_cast<uint64_t>(count) * sizeof(CSprite*)));
    g_spriteNames =
        static_cast<char**>(MEMORY_REALLOC(g_spriteNames, static_cast<uint64_t>(count) * sizeof(char*)));
    // Reallocation leaves the added tail uninitialised, and both LookupSprite and EmptySlot rely
    // on null meaning empty. Growing from 3 to 6 slots clears slots 3, 4 and 5.
    for (int32_t i = g_spriteCount; i < count; ++i) {
        g_sprites[i] = nullptr;
        g_spriteNames[i] = nullptr;
    }
    g_spriteCount = count;
}

// Empties one slot: its name leaves the index and goes, its sprite goes.
void EmptySlot(int32_t i) {
    if (g_spriteNames[i] != nullptr) {
        SpriteNameMap::Entry* entry = NameIndex().Find(g_spriteNames[i]);
        // Two slots can carry the same name while the index maps it to one of them. If the entry
        // says 5, emptying slot 2 must leave it in place, or the sprite in slot 5 could no longer
        // be found by name.
        if (entry != nullptr && entry->value == i) NameIndex().Delete(g_spriteNames[i]);
        MEMORY_FREE(g_spriteNames[i]);
        g_spriteNames[i] = nullptr;
    }
    // The slot may already be null, either empty or cleared by FillSlot to keep its sprite;
    // deleting null does nothing.
    delete g_sprites[i];
    g_sprites[i] = nullptr;
}

void DeleteAll() {
    for (int32_t i = 0; i < g_spriteCount; ++i)
        EmptySlot(i);
    ResizeTable(0);
    NameIndex().Clear();
}

// Replaces whatever the slot holds and takes ownership of the sprite. The index must already lie
// inside the table, because nothing here grows it; Sprite_SetEntry and LoadSpriteChunk resize
// first. A null sprite leaves the slot empty and ignores the name.
void FillSlot(int32_t i, CSprite* sprite, const char* name) {
    if (g_sprites[i] == sprite) g_sprites[i] = nullptr; // kept, only renamed
    EmptySlot(i);
    g_sprites[i] = sprite;
    if (sprite == nullptr) return;
    sprite->index = i;
    if (name != nullptr) {
        g_spriteNames[i] = CopyName(name);
        // The key is the slot's own copy rather than the caller's string, which may not outlive
        // the call.
        NameIndex().Insert(g_spriteNames[i], i);
    }
    // The sprite borrows the slot's string. When no name was given this is null, since EmptySlot
    // has just cleared the slot's name.
    sprite->name = g_spriteNames[i];
}

// Returns false in every case so that a reader can set the message and leave in one statement.
bool Fail(const char** what, const char* text) {
    *what = text;
    return false;
}

// A list of `count` page entry offsets at `at`: the entries array of the
// sprite (offset 0 gives a null entry).
bool ReadEntries(CSprite* sprite, GameDataCursor& block, uint64_t at, int32_t count, const char** what) {
    // The sign is tested before the count is widened, as a negative count would turn into a huge
    // unsigned one.
    if (count < 0 || !block.Has(at, uint64_t(count) * 4))
        return Fail(what, "sprite frame list past the file");
    if (count == 0) return true;
    // The array is zero-filled, so when a later offset is refused the half-read sprite holds only
    // null or checked entries. The sprite gets an array of pointers here; the entries themselves
    // stay in the block.
    sprite->entries = static_cast<TexturePageEntry**>(
        MEMORY_ALLOC_ZERO(static_cast<uint64_t>(count) * sizeof(TexturePageEntry*)));
    sprite->entry_count = count;
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t page = block.U32(at + uint64_t(i) * 4);
        if (page == 0) continue;
        // Drawing reads the entry's 16-bit fields in place.
        if (!block.Has(page, sizeof(TexturePageEntry)) || page % alignof(TexturePageEntry) != 0)
            return Fail(what, "sprite page entry outside the file");
        sprite->entries[i] = reinterpret_cast<TexturePageEntry*>(block.Data() + page);
    }
    return true;
}

// A count then that many page entry offsets; *at moves past them.
bool ReadCountedEntries(CSprite* sprite, GameDataCursor& block, uint64_t* at, const char** what) {
    const int32_t count = block.S32(*at);
    if (!block.Ok()) return Fail(what, "sprite frame count past the file");
    // On failure *at keeps its old value; it moves only once the whole list has been read.
    if (!ReadEntries(sprite, block, *at + 4, count, what)) return false;
    *at += 4 + uint64_t(count) * 4;
    return true;
}

// Reads the frame list, then a mask count and the masks that follow it. The mask size is asked of
// the sprite, so its header fields must be filled before this is called.
bool ReadBitmapFrames(CSprite* sprite, GameDataCursor& block, uint64_t at, int32_t headerCount,
                      const char** what) {
    int32_t frames = headerCount;
    // A positive header count means the list starts right at `at`. Otherwise, as with the -1 of an
    // extended record, the word at `at` is the count and the list starts four bytes later.
    if (frames <= 0) {
        frames = block.S32(at);
        at += 4;
    }
    if (!block.Ok() || frames < 0) return Fail(what, "sprite frame count past the file");
    if (!ReadEntries(sprite, block, at, frames, what)) return false;
    sprite->num_subimages = frames;
    at += uint64_t(frames) * 4;
    const int32_t masks = block.S32(at);
    if (!block.Ok() || masks < 0) return Fail(what, "sprite mask count past the file");
    // The masks lie back to back after the count word. With 10 rows of 2 bytes, 3 masks need 60
    // bytes from at + 4.
    if (masks > 0) {
        const int64_t rows = sprite->MaskRows(), rowBytes = sprite->MaskRowBytes();
        if (rows <= 0 || rowBytes <= 0) return Fail(what, "sprite masks with an empty box");
        if (!block.Has(at + 4, uint64_t(masks) * uint64_t(rows * rowBytes)))
            return Fail(what, "sprite masks past the file");
        sprite->data_masks = block.Data() + at + 4;
        // True only with one mask for each frame: 5 frames with 5 masks are separate, 5 frames
        // with 1 mask are not.
        sprite->separate_masks = masks == frames;
    }
    sprite->data_mask_count = masks;
    return true;
}

void ReportSkeletonError(const CSprite* sprite) {
    uint32_t size = 0;
    char* error = GetSpriteDataServices().SkeletonErrorText(&size);
    char message[512];
    // The text is composed in a local buffer because it quotes `error`, which the next step
    // overwrites; printing straight into it would read and write the same memory. A long error is
    // cut to fit 512 bytes.
    std::snprintf(message, sizeof message, "Spine Error Detected: %s - %s\n",
                  sprite->name != nullptr ? sprite->name : "", error);
    if (size > 0) std::snprintf(error, size, "%s", message);
    static const char kBar[] =
        "!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!\n";
    static_assert(sizeof kBar == 79, "77 marks and the line end");
    OutputConsole->Output("%s%s%s%s%s", kBar, kBar, message, kBar, kBar);
}

// The record holds a counted entry list, a 16-byte head (version, a word not read, JSON length,
// atlas length), a part that depends on the version, and then the JSON, the atlas and the page
// records back to back. The pointers given to the skeleton loader lead into the block and are not
// copies.
bool ReadSkeleton(CSprite* sprite, GameDataCursor& block, uint64_t at, const char** what) {
    if (!ReadCountedEntries(sprite, block, &at, what)) return false;
    SkeletonChunkData data{};
    data.version = block.S32(at);
    const uint32_t jsonLength = block.U32(at + 8);
    const uint32_t atlasLength = block.U32(at + 12);
    at += 16;
    // Up to version 1 three words follow, of which the last two are a page size; later versions
    // have a single word, the number of page records after the atlas.
    if (data.version <= 1) {
        data.pageWidth = block.S32(at + 4);
        data.pageHeight = block.S32(at + 8);
        at += 12;
    } else {
        data.pageCount = block.S32(at);
        at += 4;
    }
    if (!block.Ok() || data.pageCount < 0) return Fail(what, "skeleton sprite header past the file");
    // The lengths are unsigned 32-bit values summed in 64 bits, so two large ones cannot wrap
    // round to a small total that passes the check.
    if (!block.Has(at, uint64_t(jsonLength) + atlasLength) ||
        !block.Has(at + jsonLength + atlasLength, uint64_t(data.pageCount) * kSkeletonPageBytes))
        return Fail(what, "skeleton sprite data past the file");
    data.json = block.Data() + at;
    data.jsonLength = jsonLength;
    data.atlas = data.json + jsonLength;
    data.atlasLength = atlasLength;
    data.pages = data.atlas + atlasLength;
    ISpriteDataServices& services = GetSpriteDataServices();
    // For any other version the loader is not called. The validity test below still runs, and a
    // skeleton that fails it is reported on the console without failing the record, so the rest of
    // the chunk goes on loading.
    if (data.version >= 0 && data.version <= 3) sprite->skeleton = services.LoadSkeleton(*sprite, data);
    sprite->num_subimages = kSkeletonFrameCount;
    if (!services.IsSkeletonValid(sprite->skeleton)) ReportSkeletonError(sprite);
    return true;
}

} // namespace

// Reads the fixed header, the optional extended header, the part belonging to the sprite's kind,
// and last the sequence and nine-slice the extended header points to. On failure the sprite stays
// partly filled and the caller must dispose of it.
bool LoadSpriteFromChunk(CSprite* sprite, GameDataCursor& block, uint64_t offset, const char** what) {
    // This one check covers all the header reads below, up to the count at offset 56.
    if (!block.Has(offset, kHeaderBytes)) return Fail(what, "sprite record past the file");
    sprite->width = block.S32(offset + 4);
    sprite->height = block.S32(offset + 8);
    sprite->bbox_left = static_cast<float>(block.S32(offset + 12));
    sprite->bbox_right = static_cast<float>(block.S32(offset + 16));
    sprite->bbox_bottom = static_cast<float>(block.S32(offset + 20));
    sprite->bbox_top = static_cast<float>(block.S32(offset + 24));
    sprite->transparent = block.U32(offset + 28) != 0;
    sprite->smooth = block.U32(offset + 32) != 0;
    sprite->preload = block.U32(offset + 36) != 0;
    sprite->bbox_mode = block.S32(offset + 40);
    sprite->collision_kind = block.S32(offset + 44);
    sprite->xoffset = block.S32(offset + 48);
    sprite->yoffset = block.S32(offset + 52);
    const int32_t count = block.S32(offset + 56);
    uint64_t at = offset + kHeaderBytes;
    uint32_t sequenceAt = 0, nineSliceAt = 0;
    int32_t kind = kSpriteKindBitmap;
    // A count of -1 marks an extended record; any other value means a bitmap whose frames follow
    // at once. The extended header grows with its version: the kind's data starts 76 bytes into
    // the record for version 1, 80 for version 2 and 84 for version 3.
    if (count == -1) {
        const int32_t version = block.S32(at);
        kind = block.S32(at + 4);
        sprite->frame_speed = block.F32(at + 8);
        sprite->frame_type = block.S32(at + 12);
        at += 16;
        if (version >= 2) {
            sequenceAt = block.U32(at);
            at += 4;
        }
        if (version >= 3) {
            nineSliceAt = block.U32(at);
            at += 4;
        }
        if (!block.Ok()) return Fail(what, "sprite header past the file");
        sprite->num_subimages = 0;
    }
    sprite->type = kind;
    switch (kind) {
    case kSpriteKindBitmap:
        if (!ReadBitmapFrames(sprite, block, at, count, what)) return false;
        break;
    case kSpriteKindVector: {
        const int32_t format = block.S32(at);
        at += 4;
        if (!block.Ok()) return Fail(what, "vector sprite past the file");
        // Formats below 8 have no entry list, so their vector data starts directly after the
        // format word.
        if (format >= kVectorEntriesVersion && !ReadCountedEntries(sprite, block, &at, what)) return false;
        // The record's box and origin stand; the block reads to the end of
        // the data at most.
        sprite->from_game_data = true;
        // Taking the minimum keeps the unsigned subtraction from wrapping: a position of 104 in a
        // block of 100 bytes gives a length of 0.
        if (!sprite->LoadSWFData(block.Data() + at, block.Size() - std::min(at, block.Size()),
                                 sprite->xoffset, sprite->yoffset))
            return Fail(what, "malformed vector sprite");
        break;
    }
    case kSpriteKindSvg: {
        const int32_t word = block.S32(at);
        at += 4;
        if (!block.Ok()) return Fail(what, "vector sprite past the file");
        // Here the word itself decides: an entry list follows only when it is above zero.
        if (word > 0 && !ReadCountedEntries(sprite, block, &at, what)) return false;
        sprite->from_game_data = true;
        if (!sprite->LoadSVGData(block.Data() + at, block.Size() - std::min(at, block.Size()),
                                 sprite->xoffset, sprite->yoffset))
            return Fail(what, "malformed vector sprite");
        break;
    }
    case kSpriteKindSkeleton:
        if (!ReadSkeleton(sprite, block, at, what)) return false;
        break;
    default:
        return Fail(what, "unknown sprite kind");
    }
    if (sequenceAt != 0) {
        // The sequence record proper begins four bytes past the stored offset. Its origin, at 20
        // and 24, replaces the one from the sprite header; the 28 bytes checked reach exactly to
        // the end of the second value.
        const uint64_t record = uint64_t(sequenceAt) + 4;
        if (!block.Has(record, kSequenceHeadBytes)) return Fail(what, "sprite sequence past the file");
        sprite->xoffset = static_cast<int32_t>(static_cast<float>(block.S32(record + 20)));
        sprite->yoffset = static_cast<int32_t>(static_cast<float>(block.S32(record + 24)));
        sprite->sequence = GetSequenceServices().LoadSpriteSequence(block, record);
    }
    if (nineSliceAt != 0) {
        // The range is checked before the settings are allocated, so a refused record leaves
        // nothing to free.
        if (!block.Has(nineSliceAt, kNineSliceBytes)) return Fail(what, "sprite nine-slice past the file");
        auto* settings = new CNineSliceData();
        settings->left = block.S32(nineSliceAt);
        settings->top = block.S32(nineSliceAt + 4);
        settings->right = block.S32(nineSliceAt + 8);
        settings->bottom = block.S32(nineSliceAt + 12);
        settings->enabled = block.U32(nineSliceAt + 16) != 0;
        for (int32_t i = 0; i < 5; ++i)
            settings->tile_modes[i] = block.S32(nineSliceAt + 20 + uint64_t(i) * 4);
        settings->dirty = true;
        sprite->SetNineSlice(settings);
    }
    // The radius follows the origin the sprite ends with.
    if (kind == kSpriteKindBitmap) sprite->ComputeCullRadius();
    sprite->from_game_data = true;
    return true;
}

void InitSprites() {
    DeleteAll();
}

// The table is emptied before anything is read, so the first failure can return at once, while the
// later ones must drop the sprites already placed.
bool LoadSpriteChunk(GameDataCursor& body, GameDataCursor& block, const char** what) {
    DeleteAll();
    const uint32_t count = body.U32(0);
    if (!body.Ok() || count > INT32_MAX || !body.Has(4, uint64_t{count} * 4))
        return Fail(what, "sprite count past the chunk");
    ResizeTable(static_cast<int32_t>(count));
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t record = body.U32(4 + uint64_t{i} * 4);
        if (record == 0) continue;
        // Covers just the name offset; LoadSpriteFromChunk checks the remaining header itself.
        if (!block.Has(record, 4)) {
            DeleteAll();
            return Fail(what, "sprite record past the file");
        }
        const char* name = block.Text(block.U32(record));
        if (!block.Ok()) {
            DeleteAll();
            return Fail(what, "sprite name outside the file");
        }
        auto* sprite = new CSprite();
        sprite->name = name; // for the messages of the load; the slot's copy replaces it
        if (!LoadSpriteFromChunk(sprite, block, record, what)) {
            // The sprite is not in the table yet, so DeleteAll would not reach it.
            delete sprite;
            DeleteAll();
            return false;
        }
        FillSlot(static_cast<int32_t>(i), sprite, name != nullptr ? name : "");
    }
    return true;
}

// True means the slot holds a sprite; an index inside the table whose slot is empty gives false.
bool IsSpriteIndexValid(int32_t index) {
    return LookupSprite(index) != nullptr;
}

int32_t FindSpriteByName(const char* name) {
    if (name == nullptr) return -1;
    const SpriteNameMap::Entry* entry = NameIndex().Find(name);
    return entry != nullptr ? entry->value : -1;
}

const char* GetSpriteName(int32_t index) {
    // The lookup comes first because it also checks the range before the name array is indexed.
    if (LookupSprite(index) == nullptr || g_spriteNames[index] == nullptr) return "<undefined>";
    return g_spriteNames[index];
}

// Counts occupied slots, which can be fewer than g_spriteCount, so the result is no upper bound
// for sprite indices.
int32_t CountSprites() {
    int32_t count = 0;
    for (int32_t i = 0; i < g_spriteCount; ++i)
        count += g_sprites[i] != nullptr ? 1 : 0;
    return count;
}

void CollectSpriteIndices(std::vector<int32_t>* out) {
    for (int32_t i = 0; i < g_spriteCount; ++i)
        if (g_sprites[i] != nullptr) out->push_back(i);
}

void Sprite_InitTextures() {
    for (int32_t i = 0; i < g_spriteCount; ++i) {
        if (g_sprites[i] == nullptr) continue;
        g_sprites[i]->CreateFrameTextures(false);
        g_sprites[i]->CreateFrameEntries();
    }
}

void FreeAllSprites() {
    for (int32_t i = 0; i < g_spriteCount; ++i)
        if (g_sprites[i] != nullptr) g_sprites[i]->ReleaseFrameTextures();
    DeleteAll();
}

void Sprite_SetEntry(int32_t index, CSprite* sprite, const char* name) {
    // Nothing is stored for a negative index, and the sprite then remains the caller's.
    if (index < 0) return;
    // Index 9 in a table of 4 grows it to 10 slots, with 4 to 8 left empty.
    if (index >= g_spriteCount) ResizeTable(index + 1);
    FillSlot(index, sprite, name);
}

bool DeleteSprite(int32_t index) {
    if (!IsSpriteIndexValid(index)) return false;
    // A load still running for the sprite builds nothing into it.
    GetTextureLoader().CancelFetchRequestsOfSprite(index);
    FillSlot(index, nullptr, nullptr);
    return true;
}
