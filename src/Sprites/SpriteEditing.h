// The sprite operations that make, load, copy and merge sprites at run time
// and read surfaces back into pictures: what the sprite built-ins hand on to
// the loaders and the copying code.
//
// This is the sprite module's interface for run-time sprite editing. Until
// the loaders, the copying code and the surfaces are built (installed at
// start-up, Run/Backends) the null back end serves
// (SpriteEditingNull.h): nothing can be made or loaded (new indices are -1,
// loads and assignments fail), merges and alpha changes do nothing and no
// surface gives a picture. Main thread only.
#pragma once

#include <cstdint>

class CSprite;
class IBitmap;

class ISpriteEditing {
public:
    virtual ~ISpriteEditing() = default;
    // A new sprite from an image file (or URL); its index, -1 when none was
    // made.
    virtual int32_t AddSpriteFromFile(const char* file, int32_t frames, bool transparent, bool smooth,
                                      int32_t xorigin, int32_t yorigin, int32_t collisionKind) = 0;
    // The same through the texture loader's fetch requests.
    virtual int32_t AddSpriteFromFileExt(const char* file, int32_t frames, int32_t xorigin, int32_t yorigin,
                                         bool prefetch) = 0;
    // Loads the file into the existing sprite: true after a load from a file,
    // false when it failed or a download was started.
    virtual bool ReplaceSpriteFromFile(int32_t index, const char* file, int32_t frames, bool transparent,
                                       bool smooth, int32_t xorigin, int32_t yorigin,
                                       int32_t collisionKind) = 0;
    // An empty sprite appended to the table; its index, -1 when none.
    virtual int32_t AddEmptySprite() = 0;
    // A copy of the sprite in a new slot; its index, -1 when none.
    virtual int32_t DuplicateSprite(int32_t) = 0;
    // The destination becomes a copy of the source; false when it failed.
    virtual bool AssignSprite(int32_t, int32_t) = 0;
    // Appends the source's frames to the destination.
    virtual void AddFromSprite(CSprite&, const CSprite&) = 0;
    // The source's frames give the destination's frames their alpha.
    virtual void SetAlphaFromSprite(CSprite&, const CSprite&) = 0;
    // Appends the picture as a frame.
    virtual void AddFromSurface(CSprite& sprite, const IBitmap& picture, bool transparent, bool smooth,
                                bool keepColours) = 0;
    // The region of the surface as a 32-bit picture (the caller deletes it);
    // null when there is none.
    virtual IBitmap* CaptureSurfacePart(int32_t surface, int32_t x, int32_t y, int32_t width,
                                        int32_t height) = 0;
};

// The installed back end; the null back end while none is installed.
ISpriteEditing& GetSpriteEditing();
// Installs a back end (not owned; it must outlive its use); null goes back
// to the null back end.
void SetSpriteEditing(ISpriteEditing* editing);
