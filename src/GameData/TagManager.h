// The tag store: short names given to assets in the game data file's tag
// chunk or at run time. An asset is keyed by its kind in the top 8 bits and
// its index in the low 24 (a kind of -1 gives the top byte 0xFF, which no
// asset of the data file uses). Every tag name is interned once; lists and
// comparisons use the interned pointer, so a name is one tag however often
// it is given.
//
// The store is empty until the chunk is read and when the game data has no
// tag chunk. Main thread only.
#pragma once

#include "Platform/RunStateRow.h"

#include <cstdint>
#include <vector>

class GameDataCursor;

// An asset's tags, interned, in the order they were added.
struct AssetTagList {
    std::vector<const char*> tags;
};

// The key of an asset of the kind and index.
inline constexpr int32_t AssetTagKey(int32_t kind, int32_t index) {
    return static_cast<int32_t>((static_cast<uint32_t>(kind) << 24) |
                                (static_cast<uint32_t>(index) & 0xFFFFFFu));
}

namespace TagManager {

// Replaces the names, in order, by their interned strings and drops the
// names that are no tag; with create set a new non-empty name is copied,
// interned and kept. Returns how many remain.
int32_t ResolveTagNames(std::vector<const char*>* names, bool create);
// Adds the tags the asset does not hold yet (created as needed); true when
// the asset gained one. A negative index adds nothing.
bool AddTags(int32_t index, int32_t kind, std::vector<const char*> names);
// Removes the given tags (the last tag moves into a removed one's place);
// true when one was removed.
bool RemoveTags(int32_t index, int32_t kind, std::vector<const char*> names);
// With all set: the asset has every given name as a tag (true for no names,
// false when a name is no tag at all); otherwise it has one of them. An
// asset without a list has none.
bool HasTags(int32_t index, int32_t kind, std::vector<const char*> names, bool all);
// Empties the asset's list; false when it has none.
bool ClearTags(int32_t index, int32_t kind);
// The asset's list; null when it has none.
const AssetTagList* FindAssetTags(int32_t index, int32_t kind);
// The keys of the assets that carry any of the names, in the store's slot
// order, each once; with kind other than -1 only assets of that kind. False
// when no name is a tag.
bool GetAssetKeysWithTags(std::vector<const char*> names, int32_t kind, std::vector<int32_t>* keys);

} // namespace TagManager

// Reads the tag chunk's body (block: the whole game data, which its name and
// record offsets point into) into a new store; the names stay in the block.
// A version other than 1 prints "unknown TAGS_VERSION:%d expected:%d\n" and
// leaves the store empty (the game goes on: true). False, with what is
// wrong, when a count or offset leads outside the data (the store is then
// empty).
bool TAGS_Load(GameDataCursor& body, GameDataCursor& block, const char** what);
// Empties the store (its run-time names and lists freed).
void Tags_ResetState();
extern const RunStateRow kAssetTagsRunState;
