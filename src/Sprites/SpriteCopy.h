// Copying sprites and changing the frames of sprites made at run time:
// duplicating a sprite into a new slot, assigning one sprite to another,
// appending the frames of one sprite to another, appending a frame taken
// from a surface, taking the alpha of one sprite's frames from another's,
// and reading a frame of the game data back from its texture page.
//
// A sprite made at run time keeps one picture per frame (frame_bitmaps),
// one texture per frame of its own (frame_textures) and owns one page entry
// per frame covering that texture. A sprite of the game data shares the
// game data's entries and keeps no pictures: copying it reads its frames
// back from the pages (RGBA8 pages only), so that the copy owns its frames.
// Only sprites that own their frames take merged frames, alpha or surface
// frames.
//
// This is the sprite area's interface for copying and merging; the run-time
// sprite editing back end (SpriteCopyEditing) serves the sprite built-ins
// through SpriteEditing.h. Main thread only.
#pragma once

#include "Sprites/SpriteEditing.h"

#include <cstdint>

class CBitmap32;
class CSprite;
class IBitmap;
class TBitmap;

// A new picture of a frame of a bitmap sprite read back from its texture
// page (the page loaded at once when not resident), the cropped content
// placed at its offset in a transparent picture of the original size; null
// for other kinds, a frame outside the frames, no entry or no usable device
// texture. A page that is not RGBA8 raises a runtime error.
CBitmap32* GenerateBitmapDataForFrame(const CSprite& sprite, int32_t frame);
// Gives a bitmap sprite without pictures one picture per frame, read back
// from its pages; false at the first frame that gives none (bitmap_count
// then counts the frames done) and for other kinds.
bool GenerateAllFrameBitmaps(CSprite& sprite);
// A new 32-bit copy of a kept frame picture; null without one.
TBitmap* GetFrameTBitmap(const CSprite& sprite, int32_t frame);

// The destination becomes a copy of a bitmap source (any other kind leaves
// it as it was): size, box, flags, origin, frames and nine-slice settings
// (a copy of its own); the destination keeps its index, name and speed. A
// source that shares the game data's entries is shared (the pointers are
// copied); a source with pictures gives copies of them and textures of the
// destination's own; a source that owns its entries but keeps no pictures
// has its textures read back and made again.
void AssignSpriteFrom(CSprite& destination, const CSprite& source);
// Appends the source's frames to a destination that owns its frames, resized
// to the destination's size; a destination of the game data, or one that
// still shares its entries, raises a runtime error.
void AddFramesFromSprite(CSprite& destination, const CSprite& source);
// Appends the picture as the last frame (a sprite without frames takes its
// size first): kept as it is with keepColours, else with the background
// colour removed (transparent) and the edges softened (smooth).
void AddFrameFromSurface(CSprite& sprite, const IBitmap& picture, bool transparent, bool smooth,
                         bool keepColours);
// Each destination frame takes its alpha from source frame i modulo the
// source's frames; both must own their entries (else a runtime error).
void SetAlphaFromSprite(CSprite& destination, const CSprite& source);

// The sprite (owned by the table from now) in a new slot at the end of the
// table, named "__newsprite<index>"; its index.
int32_t AppendSprite(CSprite* sprite);
// An empty sprite in a new slot at the end of the table; its index.
int32_t AddEmptySprite();
// A copy of the sprite in a new slot owning its frames (when its pages can
// be read back); its index, -1 for an invalid index or an empty slot.
int32_t DuplicateSprite(int32_t index);
// The destination becomes a copy of the source; false when either index
// names no sprite.
bool AssignSprite(int32_t destination, int32_t source);

// The run-time sprite editing back end: copying, merging and surface frames
// are done here; loading from files is handed to the loading back end given
// (the null back end until the loaders are installed).
class SpriteCopyEditing final : public ISpriteEditing {
public:
    explicit SpriteCopyEditing(ISpriteEditing& loading) : m_loading(&loading) {}
    void SetLoading(ISpriteEditing& loading) { m_loading = &loading; }

    int32_t AddSpriteFromFile(const char* file, int32_t frames, bool transparent, bool smooth,
                              int32_t xorigin, int32_t yorigin, int32_t collisionKind) override;
    int32_t AddSpriteFromFileExt(const char* file, int32_t frames, int32_t xorigin, int32_t yorigin,
                                 bool prefetch) override;
    bool ReplaceSpriteFromFile(int32_t index, const char* file, int32_t frames, bool transparent, bool smooth,
                               int32_t xorigin, int32_t yorigin, int32_t collisionKind) override;
    int32_t AddEmptySprite() override;
    int32_t DuplicateSprite(int32_t index) override;
    bool AssignSprite(int32_t destination, int32_t source) override;
    void AddFromSprite(CSprite& destination, const CSprite& source) override;
    void SetAlphaFromSprite(CSprite& destination, const CSprite& source) override;
    void AddFromSurface(CSprite& sprite, const IBitmap& picture, bool transparent, bool smooth,
                        bool keepColours) override;
    IBitmap* CaptureSurfacePart(int32_t surface, int32_t x, int32_t y, int32_t width,
                                int32_t height) override;

private:
    ISpriteEditing* m_loading;
};

// The back end the program installs (loading handed to the null back end).
SpriteCopyEditing& GetSpriteCopyEditing();
