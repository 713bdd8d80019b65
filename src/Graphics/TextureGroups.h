// Texture groups: the records of the game data's texture groups (read from
// their chunk before the texture pages), the lookups by name and by texture,
// and the three status bytes every texture load refreshes.
//
// A group of load type 0 keeps its pages inside the game data (resident
// from start-up); a dynamic group (load type 1) keeps them in external
// files that the texture loader reads on demand. A group's texture list
// holds texture-page entry numbers as read; the texture-page reader
// (GraphicsTextureSlots.h) rewrites it to texture ids. The other three
// lists point into the game data, which stays loaded for the whole run.
//
// This is the graphics area's interface for texture groups. Main thread only.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "Platform/GameDataCursor.h"
#include "Platform/RunStateRow.h"

inline constexpr int32_t kTextureGroupDefault = 0;
inline constexpr int32_t kTextureGroupDynamic = 1;

// A list of 32-bit ids in the game data (no alignment assumed).
struct GameDataIdList {
    const uint8_t* ids = nullptr;
    int32_t count = 0;

    int32_t At(int32_t i) const {
        int32_t value;
        std::memcpy(&value, ids + static_cast<size_t>(i) * 4, sizeof value);
        return value;
    }
};

struct TextureGroupInfo {
    const char* name = nullptr; // into the game data; null for offset 0
    const char* directory = nullptr;
    const char* extension = nullptr;
    int32_t loadType = kTextureGroupDefault;
    // Every texture has its own device texture; every one also has its GPU
    // copy; some texture before the first one not loaded failed to load.
    uint8_t loaded = 0;
    uint8_t fetched = 0;
    uint8_t failed = 0;
    std::vector<int32_t> textures; // owned: texture ids once the pages are read
    bool texturesResolved = false; // the list holds texture ids
    GameDataIdList sprites;
    GameDataIdList fonts;
    GameDataIdList tilesets;
};

// Builds the group table from the chunk body (offsets into `block`, the
// whole game data). False, with the malformed-chunk message, for a version
// above 1 or a record outside the file; the table then stays empty.
bool ReadTGINChunk(GameDataCursor& body, GameDataCursor& block);

int32_t GetTextureGroupCount();
// The group of an index; null outside the table.
TextureGroupInfo* GetTextureGroup(int32_t group);
// Recomputes the status bytes of a group from its textures' slots; invalid
// indices are ignored.
void UpdateTextureGroupStatus(int32_t group);
// The first group whose name equals `name` ignoring case (its index in
// *index when given); null when there is none.
TextureGroupInfo* FindTextureGroupByName(const char* name, int32_t* index);
// The first group whose texture list holds the texture id; null for none.
TextureGroupInfo* FindTextureGroupOfTexture(int32_t texture);

// Empties the group table (run-state reset).
void TextureGroups_ResetState();
extern const RunStateRow kTextureGroupsRunState;
