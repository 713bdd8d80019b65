// The tag store: the interned tag names (name -> the one string of the tag)
// and the asset lists (key -> list), both open hash maps of 8 slots at first
// that double past 0.6 of their capacity. Invariant: every pointer in a list
// is a value of the name set, so tags compare by pointer.
#include "GameData/TagManager.h"

#include "Platform/Console.h"
#include "Platform/GameDataCursor.h"
#include "Platform/Hash.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

namespace {

// Asset keys hashed with the sign bit cleared.
struct TagKeyTraits {
    // Equals still compares the whole key, so 0x7F000005 and 0xFF000005 share a hash but remain
    // two entries.
    static uint32_t Hash(int32_t key) { return HashInt32(key & 0x7FFFFFFF); }
    static bool Equals(int32_t a, int32_t b) { return a == b; }
};

constexpr int32_t kInitialSlots = 8;
constexpr int32_t kTagsVersion = 1;

struct TagStore {
    // Key and value are the same pointer, into the game data block for names from the chunk or
    // into ownedNames for later ones. The block must therefore outlive the store's contents.
    COpenHashMap<const char*, const char*, CStringKeyTraits> names;
    // The list pointers are borrowed from ownedLists.
    COpenHashMap<int32_t, AssetTagList*, TagKeyTraits> assets;
    // The names added while the game runs, and every list.
    std::vector<std::unique_ptr<char[]>> ownedNames;
    // Each list is allocated on its own, so its address holds while this vector grows; the map and
    // the callers of FindAssetTags rely on that until the next Reset.
    std::vector<std::unique_ptr<AssetTagList>> ownedLists;
    bool made = false;

    // The maps exist from the first use, empty when no chunk was read.
    void Make() {
        if (made) return;
        names.Init(kInitialSlots);
        assets.Init(kInitialSlots);
        made = true;
    }
    // Ends the life of every list and every name added at run time, so no pointer obtained earlier
    // may be used afterwards. The maps are freed only if Make has initialised them, and clearing
    // the flag lets the next Make set them up again.
    void Reset() {
        if (made) {
            names.Free();
            assets.Free();
        }
        made = false;
        ownedNames.clear();
        ownedLists.clear();
    }
    AssetTagList* Find(int32_t key) {
        Make();
        auto* entry = assets.Find(key);
        return entry != nullptr ? entry->value : nullptr;
    }
    // Does not look for an existing list; callers come here only after a lookup of the key has
    // failed.
    AssetTagList* NewList(int32_t key) {
        ownedLists.push_back(std::make_unique<AssetTagList>());
        AssetTagList* list = ownedLists.back().get();
        assets.Insert(key, list);
        return list;
    }
};

TagStore g_store;

// Compares addresses, not text, so the tag must have gone through ResolveTagNames first.
bool Holds(const AssetTagList& list, const char* tag) {
    return std::find(list.tags.begin(), list.tags.end(), tag) != list.tags.end();
}

} // namespace

namespace TagManager {

// Compacts the vector in place: kept never runs ahead of the name being read, so a write cannot
// overwrite one still to come. Null names are dropped, while a name given twice stays twice.
int32_t ResolveTagNames(std::vector<const char*>* names, bool create) {
    g_store.Make();
    size_t kept = 0;
    for (const char* name : *names) {
        if (name == nullptr) continue;
        const auto* entry = g_store.names.Find(name);
        const char* tag = entry != nullptr ? entry->value : nullptr;
        if (tag == nullptr && create && name[0] != 0) {
            const size_t length = std::strlen(name) + 1;
            // The caller's string may not last, so the set's key and value both point to this copy
            // instead.
            g_store.ownedNames.push_back(std::make_unique<char[]>(length));
            char* copy = g_store.ownedNames.back().get();
            std::memcpy(copy, name, length);
            g_store.names.Insert(copy, copy);
            tag = copy;
        }
        if (tag != nullptr) (*names)[kept++] = tag;
    }
    names->resize(kept);
    return static_cast<int32_t>(kept);
}

bool AddTags(int32_t index, int32_t kind, std::vector<const char*> names) {
    if (index < 0) return false;
    const int32_t key = AssetTagKey(kind, index);
    AssetTagList* list = g_store.Find(key);
    // Made before the names are resolved, so an asset can end up with an empty list when none of
    // the names is usable.
    if (list == nullptr) list = g_store.NewList(key);
    ResolveTagNames(&names, true);
    const size_t before = list->tags.size();
    // Checking against the growing list also stops a name repeated within one call from being
    // added twice.
    for (const char* tag : names)
        if (!Holds(*list, tag)) list->tags.push_back(tag);
    return list->tags.size() > before;
}

bool RemoveTags(int32_t index, int32_t kind, std::vector<const char*> names) {
    if (index < 0) return false;
    AssetTagList* list = g_store.Find(AssetTagKey(kind, index));
    if (list == nullptr) return false;
    ResolveTagNames(&names, false);
    bool removed = false;
    for (const char* tag : names) {
        auto found = std::find(list->tags.begin(), list->tags.end(), tag);
        if (found == list->tags.end()) continue;
        *found = list->tags.back();
        // Order is not kept: removing the first of A, B, C leaves C, B.
        list->tags.pop_back();
        removed = true;
    }
    return removed;
}

bool HasTags(int32_t index, int32_t kind, std::vector<const char*> names, bool all) {
    const AssetTagList* list = g_store.Find(AssetTagKey(kind, index));
    if (list == nullptr) return false;
    const size_t given = names.size();
    ResolveTagNames(&names, false);
    if (all) {
        // Resolving drops names that are no tag, and no asset can hold those. Two names given and
        // one left means the answer is already no.
        if (names.size() < given) return false;
        for (const char* tag : names)
            if (!Holds(*list, tag)) return false;
        return true;
    }
    for (const char* tag : names)
        if (Holds(*list, tag)) return true;
    return false;
}

bool ClearTags(int32_t index, int32_t kind) {
    if (index < 0) return false;
    AssetTagList* list = g_store.Find(AssetTagKey(kind, index));
    if (list == nullptr) return false;
    // Only the contents go. The list stays in the map, so FindAssetTags still returns it and a
    // second clear is true again.
    list->tags.clear();
    return true;
}

const AssetTagList* FindAssetTags(int32_t index, int32_t kind) {
    return g_store.Find(AssetTagKey(kind, index));
}

bool GetAssetKeysWithTags(std::vector<const char*> names, int32_t kind, std::vector<int32_t>* keys) {
    // Returns with keys untouched. Past this point the result is true even if no asset matches,
    // and found keys are appended to whatever the vector already holds.
    if (ResolveTagNames(&names, false) == 0) return false;
    for (const auto& entry : g_store.assets) {
        // The top byte of the key is the kind: 0x02000005 shifted by 24 gives 2. The mask cuts the
        // wanted kind to the same 8 bits that AssetTagKey stores.
        if (kind != -1 && (static_cast<uint32_t>(entry.key) >> 24) != (static_cast<uint32_t>(kind) & 0xFFu))
            continue;
        const AssetTagList* list = entry.value;
        if (std::any_of(names.begin(), names.end(), [list](const char* tag) { return Holds(*list, tag); }))
            keys->push_back(entry.key);
    }
    return true;
}

} // namespace TagManager

bool TAGS_Load(GameDataCursor& body, GameDataCursor& block, const char** what) {
    // Old contents go first, so a second load never mixes with the first, and Make leaves usable
    // empty maps for the early returns below.
    g_store.Reset();
    g_store.Make();
    const int32_t version = body.S32(0);
    if (!body.Ok()) {
        *what = "shorter than its version";
        return false;
    }
    if (version != kTagsVersion) {
        OutputConsole->Output("unknown TAGS_VERSION:%d expected:%d\n", version, kTagsVersion);
        return true;
    }
    const uint32_t tagCount = body.U32(4);
    // Covers the name offsets plus the 4 bytes of the record count behind them. The product is
    // taken in 64 bits so that a huge count cannot wrap round and pass.
    if (!body.Ok() || !body.Has(8, uint64_t{tagCount} * 4 + 4)) {
        *what = "tag names past the chunk";
        g_store.Reset();
        return false;
    }
    for (uint32_t t = 0; t < tagCount; ++t) {
        const char* name = block.Text(body.U32(8 + uint64_t{t} * 4));
        if (name == nullptr) {
            *what = "a tag name outside the data";
            g_store.Reset();
            return false;
        }
        g_store.names.Insert(name, name);
    }
    // With 3 tags the record count stands at 20 and the record offsets begin at 24.
    const uint64_t recordsAt = 8 + uint64_t{tagCount} * 4;
    const uint32_t recordCount = body.U32(recordsAt);
    if (!body.Ok() || !body.Has(recordsAt + 4, uint64_t{recordCount} * 4)) {
        *what = "asset records past the chunk";
        g_store.Reset();
        return false;
    }
    for (uint32_t r = 0; r < recordCount; ++r) {
        // Record offsets lead into the whole block, not the chunk's body. A record is a key, a
        // count and that many name offsets.
        const uint64_t record = body.U32(recordsAt + 4 + uint64_t{r} * 4);
        const int32_t key = block.S32(record);
        const uint32_t count = block.U32(record + 4);
        if (!block.Ok() || !block.Has(record + 8, uint64_t{count} * 4)) {
            *what = "an asset record outside the data";
            g_store.Reset();
            return false;
        }
        auto* existing = g_store.assets.Find(key);
        AssetTagList* list = existing != nullptr ? existing->value : g_store.NewList(key);
        // A key that appears in two records ends up with the tags of the later one; they are not
        // merged.
        list->tags.clear();
        for (uint32_t k = 0; k < count; ++k) {
            const uint32_t offset = block.U32(record + 8 + uint64_t{k} * 4);
            // The record names its tags by the tag list's offsets.
            const char* name = offset != 0 ? block.Text(offset) : nullptr;
            if (offset != 0 && name == nullptr) {
                *what = "a tag name outside the data";
                g_store.Reset();
                return false;
            }
            // An offset of 0 is kept as a null entry. ResolveTagNames drops null names, so no
            // query ever matches it.
            list->tags.push_back(name);
        }
    }
    return true;
}

void Tags_ResetState() {
    g_store.Reset();
}

const RunStateRow kAssetTagsRunState{"asset tags", nullptr, &Tags_ResetState};
