// The skeleton of a skeleton sprite (sprite kind 2): its atlas, whose pages
// draw from texture page entries of the game file or from page images read
// beside a skeleton file, and the skeleton data every rig of the sprite
// poses. Built from a sprite record's skeleton block or from a ".json" file
// with its ".atlas" beside it. Main thread only.
#pragma once

#include "Skeleton/Skeleton.h"

#include <cstdint>
#include <memory>
#include <string>

class CSprite;
struct SkeletonChunkData;
struct TexturePageEntry;

// The renderer object of every atlas page: the texture the page draws from.
struct SkeletonPageTexture {
    const TexturePageEntry* page_entry = nullptr; // when set, its texture
    int32_t texture_id = -1;                      // else this texture; -1 none
    bool borrowed = false;                        // never released with the page
    int32_t TextureId() const;
};

class CSkeleton {
public:
    CSkeleton() = default;
    ~CSkeleton() { Release(); }
    CSkeleton(const CSkeleton&) = delete;
    CSkeleton& operator=(const CSkeleton&) = delete;

    // A sprite record's block: versions 0 and 1 have one page of the given
    // size, versions 2 and 3 a page per sprite frame entry (sizes from the
    // page records; extra atlas pages reuse the last record).
    bool LoadFromChunk(const SkeletonChunkData& data, const CSprite& sprite);
    // "dir/name.json" and "dir/name.atlas", each from the save area when it
    // is there, else the bundle; prints the first region, the first page and
    // the default skin, or "Error: %s\n".
    bool LoadFromFiles(const char* path);

    bool IsValid() const { return json_reader && skeleton_data && atlas; }
    void Release();
    int32_t GetAtlasPageCount() const;
    int32_t GetAtlasPageTexture(int32_t page) const;
    bool IsPremultiplied() const { return premultiplied; }
    // The reader's last error text ("" when none).
    const std::string& ErrorText() const { return error; }

    std::unique_ptr<skel::SkeletonJson> json_reader;
    std::unique_ptr<skel::SkeletonData> skeleton_data;
    std::unique_ptr<skel::Atlas> atlas;
    std::unique_ptr<skel::SkeletonClipping> clipper;
    bool premultiplied = false;
    std::string error;

private:
    bool Build(const char* atlasText, size_t atlasLength, const char* json, size_t jsonLength,
               const std::string& dir, skel::AtlasTextureLoader* loader);
};
using CSkeletonAsset = CSkeleton;

// Restores the plain text of a skeleton block's JSON or atlas in place (see
// the note in SkeletonAsset.cpp on what the game file holds).
void UnscrambleSkeletonText(uint8_t* text, uint32_t length);
