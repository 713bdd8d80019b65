// The direct calls of the most used drawing built-ins: plain functions that
// compiled game code calls without going through the built-in table. They
// apply the rules of the built-ins of the same names without the argument
// conversion; the instance argument is the caller's self (an instance, or
// another object such as a struct for a method).
//
// This is the drawing built-ins' interface for the game module. Main thread
// only.
#pragma once

#include <cstdint>

class CInstance;
struct RValue;

// draw_self for the instance.
void CallDrawSelf(CInstance* instance);
// draw_sprite: a sub-image below 0 takes an instance's image_index; a
// missing sprite raises "Unable to render sprite %d\n".
void CallDrawSprite(CInstance* instance, int32_t sprite, float subimage, float x, float y);
// draw_sprite_ext (colour bits 0-23 only): an instance whose sprite_index is
// the sprite is the current drawing instance while it draws.
void CallDrawSpriteExt(CInstance* instance, int32_t sprite, float subimage, float x, float y, float xscale,
                       float yscale, float angle, uint32_t colour, float alpha);
// draw_sprite_part without the sprite-kind checks.
void CallDrawSpritePart(CInstance* instance, int32_t sprite, float subimage, float left, float top,
                        float width, float height, float x, float y);
// sprite_get_texture into out (left alone for a missing sprite).
void CallSpriteGetTexture(RValue& out, int32_t sprite, int32_t subimage);
// surface_set_target: the surface on target slot 0 with the depth surface
// (-1: the surface's own); false when it cannot be set.
bool CallSurfaceSetTarget(int32_t surface, int32_t depthSurface);
// draw_set_font, draw_set_halign, window_set_caption.
void CallDrawSetFont(int32_t font);
void CallDrawSetHAlign(int32_t align);
void CallWindowSetCaption(const char* text);
