// The text, sprite and pixel-reading drawing built-ins, and the direct calls
// that compiled game code makes in place of the most used drawing built-ins.
//
// The routines are thin: they read their arguments and apply the family's
// rules before the text drawing (TextDrawing.h) or the sprite's own drawing
// (CSprite) adds the geometry to the batch.
// - A sprite argument is a sprite reference or a number checked against the
//   sprite table (the invalid-reference error); one that then cannot be
//   found raises "Unable to render sprite %d\n".
// - A sub-image below 0 drawn by an instance is that instance's image_index;
//   from any other self (a struct's method) it is passed on as it is.
// - The current drawing instance (CurrentSkeletonInstance, which skeleton
//   drawing poses its rig from) is set around draw_self and draw_sprite_ext
//   only, and put back even when the drawing raises an error.
// - The part, general and pos forms refuse vector and skeleton sprites and
//   draw nothing; the stretched and tiled forms refuse skeleton sprites but
//   draw them all the same when the error returns (inside an unhandled-error
//   handler).
// Main thread only.
#include "Run/DrawBuiltins.h"
#include "Sprites/DrawCalls.h"

#include "Core/Conversion.h"
#include "Core/Error.h"
#include "Core/Main.h"
#include "Core/ValueArray.h"
#include "Graphics/GraphicsBatch.h"
#include "Graphics/GraphicsPixelTransfer.h"
#include "Graphics/GraphicsPrimitives.h"
#include "Graphics/GraphicsWindow.h"
#include "Graphics/Surfaces.h"
#include "Graphics/TextDrawing.h"
#include "Objects/Instance.h"
#include "Objects/RoomServices.h"
#include "Room/RoomDrawing.h"
#include "Run/ResourceBuiltins.h"
#include "Sprites/SpriteClass.h"
#include "Sprites/SpriteData.h"
#include "Sprites/SpriteMain.h"

namespace {

constexpr uint32_t kWhite = 0xFFFFFFu;
constexpr uint32_t kOpaqueWhite = 0xFFFFFFFFu;
// The default line separation and maximum width of text.
constexpr int32_t kTextDefault = -1;

// ---------------------------------------------------------------------------
// Text.

// The four corner colours from argument first on.
void ReadColours(const RValue* args, int first, uint32_t colours[4]) {
    for (int i = 0; i < 4; ++i)
        colours[i] = static_cast<uint32_t>(GetArgInt32(args, first + i));
}

// The text forms: x, y and the text, then the separation and maximum width
// (the _ext forms), the scales and angle (the transformed forms), the four
// corner colours and alpha (the coloured forms), in that order.
template <bool kExt, bool kTransformed, bool kColoured>
void F_DrawTextForm(RValue&, CInstance*, CInstance*, int, RValue* args) {
    const float x = GetArgFloat(args, 0);
    const float y = GetArgFloat(args, 1);
    const char* text = GetArgString(args, 2);
    int n = 3;
    int32_t separation = kTextDefault, width = kTextDefault;
    if constexpr (kExt) {
        separation = GetArgInt32(args, n);
        width = GetArgInt32(args, n + 1);
        n += 2;
    }
    float xscale = 1.0f, yscale = 1.0f, angle = 0.0f;
    if constexpr (kTransformed) {
        xscale = GetArgFloat(args, n);
        yscale = GetArgFloat(args, n + 1);
        angle = GetArgFloat(args, n + 2);
        n += 3;
    }
    uint32_t colours[4] = {0, 0, 0, 0};
    float alpha = 1.0f;
    if constexpr (kColoured) {
        ReadColours(args, n, colours);
        alpha = GetArgFloat(args, n + 4);
    }
    if constexpr (kTransformed && kColoured)
        DrawTextTransformedColoured(x, y, text, separation, width, xscale, yscale, angle, colours, alpha);
    else if constexpr (kTransformed)
        DrawTextTransformed(x, y, text, separation, width, xscale, yscale, angle);
    else if constexpr (kColoured)
        DrawTextColoured(x, y, text, separation, width, colours, alpha);
    else
        DrawTextPlain(x, y, text, separation, width);
}

// ---------------------------------------------------------------------------
// Sprites.

// Makes an instance (or null) the current drawing instance for one draw;
// `after` is put back when the draw ends, also by an error.
class DrawingInstanceScope {
public:
    DrawingInstanceScope(CInstance* instance, CInstance* after) : m_after(after) {
        CurrentSkeletonInstance = instance;
    }
    ~DrawingInstanceScope() { CurrentSkeletonInstance = m_after; }
    DrawingInstanceScope(const DrawingInstanceScope&) = delete;
    DrawingInstanceScope& operator=(const DrawingInstanceScope&) = delete;

private:
    CInstance* m_after;
};

// The sprite of an index, or null after raising the message.
CSprite* SpriteToDraw(int32_t index) {
    CSprite* sprite = LookupSprite(index);
    if (sprite == nullptr) RaiseRuntimeError("Unable to render sprite %d\n", index);
    return sprite;
}

// The frame to draw: a sub-image below 0 drawn by an instance is its
// image_index.
float SubImage(CInstance* self, float subimage) {
    return subimage < 0.0f && IsInstanceObject(self) ? self->GetImageIndex() : subimage;
}

bool IsVectorSprite(const CSprite& sprite) {
    return sprite.type == kSpriteKindVector || sprite.type == kSpriteKindSvg;
}

// The part, general and pos forms: a vector or skeleton sprite raises the
// built-in's message; true when the sprite may be drawn.
bool KindDrawable(const CSprite& sprite, const char* name) {
    if (IsVectorSprite(sprite)) {
        RaiseRuntimeError("%s: not supported for vector sprites", name);
        return false;
    }
    if (sprite.type == kSpriteKindSkeleton) {
        RaiseRuntimeError("%s: not supported for skeleton based sprites", name);
        return false;
    }
    return true;
}

// The stretched and tiled forms: a skeleton sprite raises the built-in's
// message (the caller then draws).
void RefuseSkeleton(const CSprite& sprite, const char* name) {
    if (sprite.type == kSpriteKindSkeleton)
        RaiseRuntimeError("%s: not supported for skeleton based sprites", name);
}

void DrawSelf(CInstance* self) {
    if (!IsInstanceObject(self)) return;
    CSprite* sprite = LookupSprite(self->sprite_index);
    if (sprite == nullptr) return;
    // The frames the animation step wrapped off since the last draw are
    // drawn with it (a skeleton's timeline runs on through them).
    const float frame = self->GetImageIndex() + self->m_skeletonFrameCarry;
    self->m_skeletonFrameCarry = 0.0f;
    DrawingInstanceScope scope(self, nullptr);
    sprite->Draw(frame, self->x, self->y, self->image_xscale, self->image_yscale, self->image_angle,
                 self->image_blend, self->image_alpha);
}

void DrawSprite(CInstance* self, int32_t index, float subimage, float x, float y) {
    CSprite* sprite = SpriteToDraw(index);
    if (sprite != nullptr) sprite->DrawSimple(SubImage(self, subimage), x, y);
}

void DrawSpriteExt(CInstance* self, int32_t index, float subimage, float x, float y, float xscale,
                   float yscale, float angle, uint32_t colour, float alpha) {
    CSprite* sprite = SpriteToDraw(index);
    if (sprite == nullptr) return;
    CInstance* owner = IsInstanceObject(self) && self->sprite_index == index ? self : nullptr;
    const float frame = SubImage(self, subimage);
    DrawingInstanceScope scope(owner, CurrentSkeletonInstance);
    sprite->Draw(frame, x, y, xscale, yscale, angle, colour, alpha);
}

// The part forms' rectangle and place, read from argument first on.
struct SpritePart {
    float left, top, width, height, x, y;
};
SpritePart ReadPart(const RValue* args, int first) {
    SpritePart part;
    part.left = GetArgFloat(args, first);
    part.top = GetArgFloat(args, first + 1);
    part.width = GetArgFloat(args, first + 2);
    part.height = GetArgFloat(args, first + 3);
    part.x = GetArgFloat(args, first + 4);
    part.y = GetArgFloat(args, first + 5);
    return part;
}

void DrawSpritePart(CSprite& sprite, CInstance* self, float subimage, const SpritePart& part, float xscale,
                    float yscale, uint32_t colour, float alpha) {
    sprite.DrawPart(SubImage(self, subimage), part.left, part.top, part.width, part.height, part.x, part.y,
                    xscale, yscale, colour, alpha);
}

void F_DrawSelf(RValue&, CInstance* self, CInstance*, int, RValue*) {
    DrawSelf(self);
}

void F_DrawSprite(RValue&, CInstance* self, CInstance*, int, RValue* args) {
    const int32_t index = GetArgSpriteIndex(args, 0);
    const float subimage = GetArgFloat(args, 1);
    const float x = GetArgFloat(args, 2);
    DrawSprite(self, index, subimage, x, GetArgFloat(args, 3));
}

void F_DrawSpriteExt(RValue&, CInstance* self, CInstance*, int, RValue* args) {
    const int32_t index = GetArgSpriteIndex(args, 0);
    const float subimage = GetArgFloat(args, 1);
    const float x = GetArgFloat(args, 2);
    const float y = GetArgFloat(args, 3);
    const float xscale = GetArgFloat(args, 4);
    const float yscale = GetArgFloat(args, 5);
    const float angle = GetArgFloat(args, 6);
    const auto colour = static_cast<uint32_t>(GetArgInt32(args, 7));
    DrawSpriteExt(self, index, subimage, x, y, xscale, yscale, angle, colour, GetArgFloat(args, 8));
}

// draw_sprite_stretched and its _ext form (colour and alpha given).
void DrawStretchedFromArgs(CInstance* self, const RValue* args, bool ext, const char* name) {
    CSprite* sprite = SpriteToDraw(GetArgSpriteIndex(args, 0));
    const float subimage = GetArgFloat(args, 1);
    const float x = GetArgFloat(args, 2);
    const float y = GetArgFloat(args, 3);
    const float width = GetArgFloat(args, 4);
    const float height = GetArgFloat(args, 5);
    const uint32_t colour = ext ? static_cast<uint32_t>(GetArgInt32(args, 6)) : kWhite;
    const float alpha = ext ? GetArgFloat(args, 7) : GetDrawAlpha();
    if (sprite == nullptr) return;
    RefuseSkeleton(*sprite, name);
    sprite->DrawStretched(SubImage(self, subimage), x, y, width, height, colour, alpha);
}

void F_DrawSpriteStretched(RValue&, CInstance* self, CInstance*, int, RValue* args) {
    DrawStretchedFromArgs(self, args, false, "draw_sprite_stretched");
}

void F_DrawSpriteStretchedExt(RValue&, CInstance* self, CInstance*, int, RValue* args) {
    DrawStretchedFromArgs(self, args, true, "draw_sprite_stretched_ext");
}

void F_DrawSpritePart(RValue&, CInstance* self, CInstance*, int, RValue* args) {
    CSprite* sprite = SpriteToDraw(GetArgSpriteIndex(args, 0));
    const float subimage = GetArgFloat(args, 1);
    const SpritePart part = ReadPart(args, 2);
    if (sprite == nullptr || !KindDrawable(*sprite, "draw_sprite_part")) return;
    DrawSpritePart(*sprite, self, subimage, part, 1.0f, 1.0f, kWhite, GetDrawAlpha());
}

void F_DrawSpritePartExt(RValue&, CInstance* self, CInstance*, int, RValue* args) {
    CSprite* sprite = SpriteToDraw(GetArgSpriteIndex(args, 0));
    const float subimage = GetArgFloat(args, 1);
    const SpritePart part = ReadPart(args, 2);
    const float xscale = GetArgFloat(args, 8);
    const float yscale = GetArgFloat(args, 9);
    const auto colour = static_cast<uint32_t>(GetArgInt32(args, 10));
    const float alpha = GetArgFloat(args, 11);
    if (sprite == nullptr || !KindDrawable(*sprite, "draw_sprite_part_ext")) return;
    DrawSpritePart(*sprite, self, subimage, part, xscale, yscale, colour, alpha);
}

void F_DrawSpriteGeneral(RValue&, CInstance* self, CInstance*, int, RValue* args) {
    CSprite* sprite = SpriteToDraw(GetArgSpriteIndex(args, 0));
    const float subimage = GetArgFloat(args, 1);
    const SpritePart part = ReadPart(args, 2);
    const float xscale = GetArgFloat(args, 8);
    const float yscale = GetArgFloat(args, 9);
    const float angle = GetArgFloat(args, 10);
    uint32_t colours[4];
    ReadColours(args, 11, colours);
    const float alpha = GetArgFloat(args, 15);
    if (sprite == nullptr || !KindDrawable(*sprite, "draw_sprite_general")) return;
    sprite->DrawGeneral(SubImage(self, subimage), part.left, part.top, part.width, part.height, part.x,
                        part.y, xscale, yscale, angle, colours[0], colours[1], colours[2], colours[3], alpha);
}

void F_DrawSpritePos(RValue&, CInstance* self, CInstance*, int, RValue* args) {
    CSprite* sprite = LookupSprite(GetArgSpriteIndex(args, 0));
    if (sprite == nullptr) RaiseRuntimeErrorText("Trying to draw non-existing sprite.");
    const float subimage = GetArgFloat(args, 1);
    float corners[8];
    for (int i = 0; i < 8; ++i)
        corners[i] = GetArgFloat(args, 2 + i);
    const float alpha = GetArgFloat(args, 10);
    if (sprite == nullptr || !KindDrawable(*sprite, "draw_sprite_pos")) return;
    sprite->DrawPos(SubImage(self, subimage), corners[0], corners[1], corners[2], corners[3], corners[4],
                    corners[5], corners[6], corners[7], kOpaqueWhite, alpha);
}

// draw_sprite_tiled and its _ext form (scales, colour and alpha given):
// the frame repeated both ways across the room; nothing without a room.
void DrawTiledFromArgs(CInstance* self, const RValue* args, bool ext, const char* name) {
    IRoomServices& room = GetRoomServices();
    if (!room.IsCurrent()) return;
    CSprite* sprite = SpriteToDraw(GetArgSpriteIndex(args, 0));
    const float subimage = GetArgFloat(args, 1);
    const float x = GetArgFloat(args, 2);
    const float y = GetArgFloat(args, 3);
    const float xscale = ext ? GetArgFloat(args, 4) : 1.0f;
    const float yscale = ext ? GetArgFloat(args, 5) : 1.0f;
    const uint32_t colour = ext ? static_cast<uint32_t>(GetArgInt32(args, 6)) : kWhite;
    const float alpha = ext ? GetArgFloat(args, 7) : GetDrawAlpha();
    if (sprite == nullptr) return;
    RefuseSkeleton(*sprite, name);
    int32_t width = 0, height = 0;
    room.GetSize(width, height);
    sprite->DrawTiled(SubImage(self, subimage), x, y, xscale, yscale, true, true, 0.0f, 0.0f,
                      static_cast<float>(width), static_cast<float>(height), colour, alpha);
}

void F_DrawSpriteTiled(RValue&, CInstance* self, CInstance*, int, RValue* args) {
    DrawTiledFromArgs(self, args, false, "draw_sprite_tiled");
}

void F_DrawSpriteTiledExt(RValue&, CInstance* self, CInstance*, int, RValue* args) {
    DrawTiledFromArgs(self, args, true, "draw_sprite_tiled_ext");
}

// ---------------------------------------------------------------------------
// Reading pixels.

// The window picture's pixel under the room point, through the view being
// drawn: a number 0xAABBGGRR (an array for a float picture); 0 when it
// cannot be read.
void ReadWindowPixel(RValue& result, const RValue* args) {
    const float x = GetArgFloat(args, 0);
    const float y = GetArgFloat(args, 1);
    int32_t px = 0, py = 0;
    RoomToPortCoords(GetRoomDrawing().CurrentView(), x, y, &px, &py);
    ReadBackbufferPixel(px, py, result);
}

void F_DrawGetPixelExt(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    ReadWindowPixel(result, args);
}

void F_DrawGetPixel(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    ReadWindowPixel(result, args);
    if (result.kind == VALUE_REAL)
        SetReal(result, static_cast<double>(static_cast<uint32_t>(result.val) & 0xFFFFFFu));
    else if (result.kind == VALUE_ARRAY)
        ResizeArray(result.pArray, 3);
}

constexpr BuiltinRow kDrawTextSpriteRows[] = {
    {"draw_text", F_DrawTextForm<false, false, false>, 3},
    {"draw_text_ext", F_DrawTextForm<true, false, false>, 5},
    {"draw_text_color", F_DrawTextForm<false, false, true>, 8},
    {"draw_text_colour", F_DrawTextForm<false, false, true>, 8},
    {"draw_text_ext_color", F_DrawTextForm<true, false, true>, 10},
    {"draw_text_ext_colour", F_DrawTextForm<true, false, true>, 10},
    {"draw_text_transformed", F_DrawTextForm<false, true, false>, 6},
    {"draw_text_ext_transformed", F_DrawTextForm<true, true, false>, 8},
    {"draw_text_transformed_color", F_DrawTextForm<false, true, true>, 11},
    {"draw_text_transformed_colour", F_DrawTextForm<false, true, true>, 11},
    {"draw_text_ext_transformed_color", F_DrawTextForm<true, true, true>, 13},
    {"draw_text_ext_transformed_colour", F_DrawTextForm<true, true, true>, 13},
    {"draw_self", F_DrawSelf, 0},
    {"draw_sprite", F_DrawSprite, 4},
    {"draw_sprite_ext", F_DrawSpriteExt, 9},
    {"draw_sprite_stretched", F_DrawSpriteStretched, 6},
    {"draw_sprite_stretched_ext", F_DrawSpriteStretchedExt, 8},
    {"draw_sprite_part", F_DrawSpritePart, 8},
    {"draw_sprite_part_ext", F_DrawSpritePartExt, 12},
    {"draw_sprite_general", F_DrawSpriteGeneral, 16},
    {"draw_sprite_pos", F_DrawSpritePos, 11},
    {"draw_sprite_tiled", F_DrawSpriteTiled, 4},
    {"draw_sprite_tiled_ext", F_DrawSpriteTiledExt, 8},
};

constexpr BuiltinRow kDrawPixelRows[] = {
    {"draw_getpixel_ext", F_DrawGetPixelExt, 2},
    {"draw_getpixel", F_DrawGetPixel, 2},
};

} // namespace

constexpr BuiltinRows kDrawTextSpriteBuiltins{kDrawTextSpriteRows};
constexpr BuiltinRows kDrawPixelBuiltins{kDrawPixelRows};

// ---------------------------------------------------------------------------
// Direct calls.

void CallDrawSelf(CInstance* instance) {
    DrawSelf(instance);
}

void CallDrawSprite(CInstance* instance, int32_t sprite, float subimage, float x, float y) {
    DrawSprite(instance, sprite, subimage, x, y);
}

void CallDrawSpriteExt(CInstance* instance, int32_t sprite, float subimage, float x, float y, float xscale,
                       float yscale, float angle, uint32_t colour, float alpha) {
    DrawSpriteExt(instance, sprite, subimage, x, y, xscale, yscale, angle, colour & kWhite, alpha);
}

void CallDrawSpritePart(CInstance* instance, int32_t sprite, float subimage, float left, float top,
                        float width, float height, float x, float y) {
    CSprite* found = SpriteToDraw(sprite);
    if (found != nullptr)
        DrawSpritePart(*found, instance, subimage, {left, top, width, height, x, y}, 1.0f, 1.0f, kWhite,
                       GetDrawAlpha());
}

void CallSpriteGetTexture(RValue& out, int32_t sprite, int32_t subimage) {
    SpriteGetTexture(out, sprite, subimage);
}

bool CallSurfaceSetTarget(int32_t surface, int32_t depthSurface) {
    return SurfaceSetTarget(0, surface, depthSurface);
}

void CallDrawSetFont(int32_t font) {
    SetDrawFont(font);
}

void CallDrawSetHAlign(int32_t align) {
    SetTextHAlign(align);
}

void CallWindowSetCaption(const char* text) {
    Window_SetCaption(text);
}
