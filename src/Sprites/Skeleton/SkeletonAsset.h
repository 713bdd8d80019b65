// The skeleton of a skeleton sprite (sprite kind 2): its atlas, whose pages
// draw from texture page entries of the game file or from page images read
// beside a skeleton file, and the skeleton data every rig of the sprite
// poses. Built from a sprite record's skeleton block or from a ".json" file
// with its ".atlas" beside it, at once or in the background through a fetch
// request of the texture loader. Main thread only, except the build job of
// a background load, which works on the request's asset while nothing else
// does.
#pragma once

#include "Libraries/Skeleton/Skeleton.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CDS_List;
class CInstance;
class CSkeletonRig;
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
    // "dir/name.json" and "dir/name.atlas" (the name runs to the last dot
    // after the last separator), each from the save area when it is there,
    // else the bundle: at once with request -1 (LoadFilesNow), else in the
    // background for the texture loader's fetch request of that id, which
    // holds this asset (LoadFilesAsync).
    bool LoadFromFiles(const char* path, int32_t request = -1);
    // Reads and builds both now, page images decoded at once; prints the
    // first region, the first page and the default skin, or "Error: %s\n".
    bool LoadFilesNow(const std::string& name, const std::string& dir);
    // Starts the reads of both texts and queues the job that builds the
    // skeleton once both are in; false when no fetch request has that id.
    // The request then moves on to reading the page images (state 2), or
    // ends: 12 without an asset, 13 when a text is missing or refused.
    bool LoadFilesAsync(const std::string& name, const std::string& dir, int32_t request);

    bool IsValid() const { return json_reader && skeleton_data && atlas; }
    void Release();
    int32_t GetAtlasPageCount() const;
    int32_t GetAtlasPageTexture(int32_t page) const;
    bool IsPremultiplied() const { return premultiplied; }
    // The reader's last error text ("" when none).
    const std::string& ErrorText() const { return error; }

    // Drawing and the slot search pose rigs, so they are defined with the
    // rigs (Objects/SkeletonRigDraw.cpp) and called from that tier up.
    // Colours are 24-bit (red in the low byte), alpha 0..1, angles degrees.
    //
    // The sprite drawing's entry: the current skeleton instance's own rig
    // when it has one (posed with its events), else a temporary rig.
    void DrawFrame(float frame, float x, float y, float xscale, float yscale, float angle, uint32_t colour,
                   float alpha, const CSprite* sprite);
    // The instance's rig when given and it has one (its animation and skin
    // stay changed), else a temporary rig; null names restart the first
    // animation and the default skin.
    void DrawSkeleton(const char* animation, const char* skin, float frame, float x, float y, float xscale,
                      float yscale, float angle, uint32_t colour, float alpha, CInstance* instance,
                      const CSprite* sprite);
    // A temporary rig at `time` seconds, rounded to whole game frames.
    void DrawAtTime(const char* animation, const char* skin, float time, float x, float y, float xscale,
                    float yscale, float angle, uint32_t colour, float alpha);
    // The outlines of a temporary rig's bounds in the drawing colour (the
    // colour argument is not used).
    void DrawCollision(const char* animation, float frame, float x, float y, float xscale, float yscale,
                       float angle, uint32_t colour, const CSprite* sprite);
    // A temporary copy of the rig, with its custom attachments, drawn; the
    // rig is not changed.
    void DrawInstanceCopy(CSkeletonRig* source, const char* animation, const char* skin, float frame, float x,
                          float y, float xscale, float yscale, float angle, uint32_t colour, float alpha);
    // Fills the list (cleared first) with the data names of the slots whose
    // attachment holds (px, py) in the unrotated pose, topmost first.
    void FindSlotsAtPoint(CInstance* instance, const char* animation, const char* skin, float frame, float x,
                          float y, float xscale, float yscale, float angle, float px, float py,
                          CDS_List* list);

    std::unique_ptr<skel::SkeletonJson> json_reader;
    std::unique_ptr<skel::SkeletonData> skeleton_data;
    std::unique_ptr<skel::Atlas> atlas;
    std::unique_ptr<skel::SkeletonClipping> clipper;
    bool premultiplied = false;
    std::string error;

    // Name lists of the skeleton data, in data order, appended to the list
    // as strings (SkeletonAssetLists.cpp); nothing without list or data.
    void ListAnimations(CDS_List* list) const;
    void ListSkins(CDS_List* list) const;
    void ListBones(CDS_List* list) const;
    void ListSlots(CDS_List* list) const;
    // Appends a map {"name", "bone", "attachment"} per slot with the setup
    // attachment ("(none)" when the slot has none).
    void ListSlotData(CDS_List* list) const;
    // The names any skin gives the slot, each once, in byte order; empty for
    // an unknown slot.
    std::vector<std::string> GetSlotAttachmentNames(const char* slot) const;

    bool Build(const char* atlasText, size_t atlasLength, const char* json, size_t jsonLength,
               const std::string& dir, skel::AtlasTextureLoader* loader, void* rendererObject = nullptr);
};
using CSkeletonAsset = CSkeleton;

// The release hook of a fetch request's asset.
void ReleaseSkeletonAsset(void* asset);

// Main thread, at the build of a background load's sprite: every page image
// read for the fetch request of that id becomes its page's texture (a
// "RAW " image as it is; with prefetch, its decoded pixels are uploaded at
// once). True only when the request, its asset and its atlas exist and the
// atlas still belongs to the request; the atlas then no longer does.
bool FinishSkeletonPageTextures(int32_t request);

// Restores the plain text of a skeleton block's JSON or atlas in place (see
// the note in SkeletonAsset.cpp on what the game file holds).
void UnscrambleSkeletonText(uint8_t* text, uint32_t length);
