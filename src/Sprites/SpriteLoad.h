// Sprites made from image files at run time: an image's bytes (JPEG, GIF or
// PNG, told apart by their first bytes) decoded into a strip of frames, each
// a kept frame bitmap with its own texture and page entry; and a sprite built
// from a decoded texture-loader fetch, whose frames are page entries cut out
// of one texture made from the fetched bytes.
//
// This is the sprite area's interface for loading sprites from images; the
// sprite loaders (sprite_add and its siblings) use it. The sprite keeps its
// name and index. Main thread only.
#pragma once

#include <cstdint>

class CSprite;
struct SpriteFetchRequest;

// How a picture becomes frames.
struct SpriteStripOptions {
    int32_t frames = 1; // 1 when 0 or less
    int32_t collisionKind = 0;
    bool transparent = false; // remove the background colour
    bool smooth = false;
    int32_t xorigin = 0;
    int32_t yorigin = 0;
    bool keepColours = false; // keep the picture's own alpha
};

// Decodes the bytes (JPEG FF D8 FF, GIF "GIF8", PNG 89 "PNG"; anything else
// fails) and loads the picture as a strip; false when nothing decoded, the
// picture is larger than the device's largest texture or has fewer columns
// than frames.
bool LoadSpriteFromImageData(CSprite& sprite, const uint8_t* bytes, int32_t length,
                             const SpriteStripOptions& options);
// The file the name resolves to (save area first, then the bundle), loaded
// as above; false when neither has it or it does not decode.
bool LoadSpriteFromImageFile(CSprite& sprite, const char* fileName, const SpriteStripOptions& options);
// width x height RGBA pixels (R first in memory) cut into frames of
// width / frames pixels, with textures, entries, box and masks. False (the
// sprite left empty) when there are more frames than columns.
bool LoadSpriteFromPixels(CSprite& sprite, const uint32_t* pixels, int32_t width, int32_t height,
                          const SpriteStripOptions& options);
// Clears the sprite, keeping its name and index.
void ClearKeepingName(CSprite& sprite);
// The sprite from a decoded fetch: one texture made from the fetched bytes
// (taken from the request), the request's frame entries and bounds; with
// prefetch the kept pixels are uploaded at once. False when no texture
// could be made of the bytes.
bool LoadSpriteFromFetch(CSprite& sprite, SpriteFetchRequest& request);
