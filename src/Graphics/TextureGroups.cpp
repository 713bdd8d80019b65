// The texture group table. Each record is read from a group entry of eight
// words: the offsets of the name, directory and extension texts, the load
// type, then the offsets of four id lists {count, ids} (textures, sprites,
// fonts, tile sets). The status bytes start as "loaded" for groups stored in
// the game data and are recomputed from the slots after every load.
#include "Graphics/TextureGroups.h"

#include <strings.h>

#include "Graphics/GraphicsTextureSlots.h"
#include "Platform/Console.h"

namespace {

std::vector<TextureGroupInfo>& Groups() {
    static std::vector<TextureGroupInfo> groups;
    return groups;
}

bool Malformed(const char* what) {
    OutputConsole->Output("Game data: chunk TGIN is malformed (%s)\n", what);
    return false;
}

// The id list at `offset` (none for 0); false when it runs past the file.
bool ReadIdList(GameDataCursor& block, uint32_t offset, GameDataIdList* list) {
    *list = GameDataIdList{};
    if (offset == 0) return true;
    const uint32_t count = block.U32(offset);
    if (!block.Ok() || count > INT32_MAX || !block.Has(uint64_t{offset} + 4, uint64_t{count} * 4))
        return false;
    list->ids = block.Data() + offset + 4;
    list->count = static_cast<int32_t>(count);
    return true;
}

} // namespace

bool ReadTGINChunk(GameDataCursor& body, GameDataCursor& block) {
    std::vector<TextureGroupInfo>& groups = Groups();
    groups.clear();
    const uint32_t version = body.U32(0);
    const uint32_t count = body.U32(4);
    if (!body.Ok()) return Malformed("header past the chunk");
    if (version > 1) return Malformed("version above 1");
    if (!body.Has(8, uint64_t{count} * 4)) return Malformed("count past the chunk");
    std::vector<TextureGroupInfo> read(count);
    for (uint32_t g = 0; g < count; ++g) {
        const uint32_t entry = body.U32(8 + uint64_t{g} * 4);
        if (!block.Has(entry, 32)) return Malformed("group entry outside the file");
        TextureGroupInfo& info = read[g];
        info.name = block.Text(block.U32(entry));
        info.directory = block.Text(block.U32(uint64_t{entry} + 4));
        info.extension = block.Text(block.U32(uint64_t{entry} + 8));
        info.loadType = block.S32(uint64_t{entry} + 12);
        info.loaded = info.loadType == kTextureGroupDefault ? 1 : 0;
        GameDataIdList textures;
        if (!ReadIdList(block, block.U32(uint64_t{entry} + 16), &textures) ||
            !ReadIdList(block, block.U32(uint64_t{entry} + 20), &info.sprites) ||
            !ReadIdList(block, block.U32(uint64_t{entry} + 24), &info.fonts) ||
            !ReadIdList(block, block.U32(uint64_t{entry} + 28), &info.tilesets))
            return Malformed("group list outside the file");
        info.textures.resize(static_cast<size_t>(textures.count));
        for (int32_t i = 0; i < textures.count; ++i)
            info.textures[static_cast<size_t>(i)] = textures.At(i);
        if (!block.Ok()) return Malformed("group text outside the file");
    }
    groups = std::move(read);
    // Pages read before the groups (a file that stores them first) give
    // their texture ids now.
    AssignTexturePageGroups();
    return true;
}

int32_t GetTextureGroupCount() {
    return static_cast<int32_t>(Groups().size());
}

TextureGroupInfo* GetTextureGroup(int32_t group) {
    std::vector<TextureGroupInfo>& groups = Groups();
    return group >= 0 && static_cast<size_t>(group) < groups.size() ? &groups[static_cast<size_t>(group)]
                                                                    : nullptr;
}

void UpdateTextureGroupStatus(int32_t group) {
    TextureGroupInfo* info = GetTextureGroup(group);
    if (info == nullptr) return;
    info->loaded = 1;
    info->fetched = 1;
    info->failed = 0;
    for (const int32_t texture : info->textures) {
        const TextureRecord* record = GetTextureRecord(texture);
        if (record == nullptr) {
            info->loaded = 0;
            info->fetched = 0;
            return;
        }
        if (record->loadFailed != 0) info->failed = 1;
        if (record->deviceTexture == nullptr || record->borrowed) {
            info->loaded = 0;
            info->fetched = 0;
            return;
        }
        if ((record->deviceTexture->flags & kDeviceTextureCounted) == 0) info->fetched = 0;
    }
}

TextureGroupInfo* FindTextureGroupByName(const char* name, int32_t* index) {
    if (name == nullptr) return nullptr;
    std::vector<TextureGroupInfo>& groups = Groups();
    for (size_t g = 0; g < groups.size(); ++g) {
        if (groups[g].name == nullptr || strcasecmp(groups[g].name, name) != 0) continue;
        if (index != nullptr) *index = static_cast<int32_t>(g);
        return &groups[g];
    }
    return nullptr;
}

TextureGroupInfo* FindTextureGroupOfTexture(int32_t texture) {
    for (TextureGroupInfo& group : Groups())
        for (const int32_t id : group.textures)
            if (id == texture) return &group;
    return nullptr;
}

void TextureGroups_ResetState() {
    Groups().clear();
}

const RunStateRow kTextureGroupsRunState{"texture groups", nullptr, &TextureGroups_ResetState};
