// The sprite built-ins: queries of a sprite's size, origin, box and speed,
// the collision-mask and box settings, creation, copying, deleting and
// saving, texture residency, and the texture and coordinates of a frame.
//
// A sprite argument is a sprite reference or a number. The strict reader
// raises the invalid-reference error for an index outside the table or an
// empty slot; the lenient reader never raises (-1 for values of other
// kinds). Making, loading, copying and merging go through the sprite editing
// interface (SpriteEditing.h). Main thread only.
#include "Run/ResourceBuiltins.h"

#include "Core/Conversion.h"
#include "Core/Error.h"
#include "Core/Main.h"
#include "Core/Method.h"
#include "Core/VVObject.h"
#include "Core/ValueArray.h"
#include "Graphics/Bitmap.h"
#include "Graphics/GraphicsBatch.h"
#include "Graphics/GraphicsTextureSlots.h"
#include "Graphics/ImageDecoders.h"
#include "Graphics/TextureGroups.h"
#include "Objects/Instance.h"
#include "Run/AssetLookup.h"
#include "Sprites/NineSlice.h"
#include "Sprites/Sequences.h"
#include "Sprites/Skeleton/SkeletonAsset.h"
#include "Sprites/SpriteClass.h"
#include "Sprites/SpriteEditing.h"
#include "Sprites/SpriteMain.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <utility>

// Answers script calls on sprites by reading and changing CSprite records. A table row ties a
// built-in's name to a handler, which takes its arguments from args, looks the sprite up, tests it
// for null and often for its kind, and leaves the answer in result. Many handlers store a failure
// value or undefined first, so an early return already has its answer. Handlers that change the
// origin, box or mask finish with MarkInstancesUsingSprite, because instances hold values derived
// from them. The strict reader below passes the live sprite table and its count, which is what
// lets it reject bad indices.
int32_t GetArgSpriteIndex(const RValue* args, int n) {
    return GetArgRefIndex(args, n, static_cast<int32_t>(kRefTypeSprite), sprite_table::g_spriteCount,
                          reinterpret_cast<void* const*>(sprite_table::g_sprites), false, false);
}

namespace {

// Callers still test the pointer for null: the lookup is made with whatever index the reader hands
// back, including after it has raised an error.
CSprite* StrictSprite(const RValue* args, int n) {
    return LookupSprite(GetArgSpriteIndex(args, n));
}
// No table and a count of 0 are passed, so the range is not checked while reading; an index
// without a sprite only shows as a null from LookupSprite.
CSprite* LenientSprite(const RValue* args, int n) {
    return LookupSprite(
        GetArgRefIndex(args, n, static_cast<int32_t>(kRefTypeSprite), 0, nullptr, true, true));
}

// Skeleton sprites are not included. A handler that works on bitmaps only needs a second test for
// kSpriteKindSkeleton, or must compare with kSpriteKindBitmap directly.
bool IsVectorKind(const CSprite& sprite) {
    return sprite.type == kSpriteKindVector || sprite.type == kSpriteKindSvg;
}

// An index of -1 is stored as a sprite reference too, not as a plain real, so creation built-ins
// report failure with the same kind of value as success.
void SetSpriteResult(RValue& result, int32_t index) {
    SetReference(result, kRefTypeSprite, index);
}

// The sprite's frame rate and its kind, from its sequence when it has one.
float SpriteSpeed(const CSprite& sprite) {
    // The sequence wins whenever there is one. A value written to frame_speed or frame_type alone
    // stays hidden from these two readers while the sprite has a sequence.
    return sprite.sequence != nullptr ? sprite.sequence->m_playbackSpeed : sprite.frame_speed;
}
int32_t SpriteSpeedType(const CSprite& sprite) {
    return sprite.sequence != nullptr ? sprite.sequence->m_playbackSpeedType : sprite.frame_type;
}

// ---------------------------------------------------------------------------
// Queries.

void F_SpriteExists(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    // The lenient reader is needed here: the strict one would raise for exactly the indices this
    // query has to answer with 0.
    SetReal(result, LenientSprite(args, 0) != nullptr ? 1.0 : 0.0);
}

// Returns the text "<undefined>" rather than an undefined value for a missing sprite, so the
// result is a string either way.
void F_SpriteGetName(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const CSprite* sprite = LenientSprite(args, 0);
    SetStringValue(&result, sprite != nullptr ? GetSpriteName(sprite->index) : "<undefined>");
}

// A skeleton sprite answers with the constant kSkeletonFrameCount whatever its num_subimages
// holds. sprite_get_info does not make this substitution and reports num_subimages itself.
void F_SpriteGetNumber(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const CSprite* sprite = LenientSprite(args, 0);
    double number = -1.0;
    if (sprite != nullptr)
        number = sprite->type == kSpriteKindSkeleton ? kSkeletonFrameCount : sprite->num_subimages;
    SetReal(result, number);
}

// Reads leniently, unlike sprite_get_height, which is an F_SpriteQuery. For an index outside the
// table this gives -1 quietly, while the height query raises an error.
void F_SpriteGetWidth(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const CSprite* sprite = LenientSprite(args, 0);
    SetReal(result, sprite != nullptr ? sprite->width : -1.0);
}

// The strictly read queries: one field of the sprite, -1 without one.
template <auto Field>
void F_SpriteQuery(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    // The member pointer is a template argument, so each field gets a function of its own whose
    // address fits in a table row. The cast to double lets integer and float fields share the one
    // body.
    const CSprite* sprite = StrictSprite(args, 0);
    SetReal(result, sprite != nullptr ? static_cast<double>(sprite->*Field) : -1.0);
}

// Reads no argument, so one handler can serve rows with different argument counts.
void F_SpriteDoesNothing(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetReal(result, 0.0);
}

void F_SpriteGetTpe(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    // Called only for the error it raises on a bad reference; the sprite itself is not used.
    StrictSprite(args, 0);
    // The kind has to be exactly VALUE_REAL once the flag bits are masked off. Numbers stored
    // under another kind are refused rather than converted.
    if ((args[1].kind & KIND_MASK) != VALUE_REAL) {
        RaiseRuntimeError("%s argument %d should be a Real!", CurrentBuiltinName(), 1);
        return;
    }
    SetReal(result, 0.0);
}

// ---------------------------------------------------------------------------
// Masks, boxes and the origin.

void F_SpriteCollisionMask(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    // All nine arguments are read before the sprite is tested, so a reader's own error does not
    // depend on whether the sprite exists. From there the path splits by kind: a bitmap sprite
    // rebuilds its masks, a vector sprite is refused, and what remains is handled as a skeleton
    // sprite, which has no mask built here and gets only a box and a collision kind.
    SetUndefined(result);
    CSprite* sprite = StrictSprite(args, 0);
    const bool separate = GetArgInt32(args, 1) > 0;
    const int32_t boxMode = GetArgInt32(args, 2);
    BitmapBounds box{GetArgFloat(args, 3), GetArgFloat(args, 4), GetArgFloat(args, 5), GetArgFloat(args, 6)};
    const int32_t kind = GetArgInt32(args, 7);
    const int32_t tolerance = GetArgInt32(args, 8);
    // Puts the edges in order, so a box given as left 20, right 5 is used as left 5, right 20.
    // Both branches below rely on this.
    if (box.bottom < box.top) std::swap(box.top, box.bottom);
    if (box.left > box.right) std::swap(box.left, box.right);
    if (sprite == nullptr || sprite->num_subimages <= 0) return;
    if (sprite->type == kSpriteKindBitmap) {
        if (kind == kMaskKindSkeleton) {
            RaiseRuntimeError("sprite_collision_mask: kind cannot be bboxkind_spine for bitmap sprites");
            return;
        }
        // Every mask kind other than the rectangle counts as precise here; the exact kind still
        // reaches CreateCollisionMask, which receives it as its own argument.
        sprite->collision_kind =
            kind == kMaskKindRectangle ? kSpriteCollisionRectangle : kSpriteCollisionPrecise;
        // The tolerance moves into the top byte of a 32-bit value: 128 becomes 0x80000000. Only
        // its low 8 bits survive the shift, so 256 gives 0 and 257 gives the same as 1. The cast
        // to unsigned comes first to keep the shift clear of the sign bit.
        sprite->CreateCollisionMask(separate, boxMode, box, kind, static_cast<uint32_t>(tolerance) << 24);
        // The box may have moved: the instances showing the sprite refresh
        // theirs.
        MarkInstancesUsingSprite(sprite->index);
        return;
    }
    if (IsVectorKind(*sprite)) {
        RaiseRuntimeError("sprite_collision_mask: not supported for this sprite type");
        return;
    }
    // Only these two modes are accepted for a skeleton sprite; the automatic mode, which
    // sprite_set_bbox_mode refuses for skeletons as well, ends here with an error before anything
    // has been changed.
    if (boxMode != kBBoxModeFullImage && boxMode != kBBoxModeManual) {
        RaiseRuntimeError("sprite_collision_mask: bboxmode must be bboxmode_fullimage or bboxmode_manual for "
                          "Spine sprites");
        return;
    }
    if (kind != kMaskKindRectangle && kind != kMaskKindSkeleton) {
        RaiseRuntimeError(
            "sprite_collision_mask: kind must be bboxkind_rectangular or bboxkind_spine for Spine sprites");
        return;
    }
    // Mode and edges are both stored before ComputeBoundingBox runs, so it works from the new
    // settings and not from a mix of old and new.
    sprite->SetBoundingBoxMode(boxMode);
    sprite->SetBoundingBox(box.left, box.top, box.right, box.bottom);
    sprite->ComputeBoundingBox();
    sprite->collision_kind =
        kind == kMaskKindRectangle ? kSpriteCollisionRectangle : kSpriteCollisionSkeleton;
    MarkInstancesUsingSprite(sprite->index);
}

// Both offsets are in place before the cull radius is recomputed, and instances are marked last,
// so nothing derived from the origin is refreshed from a half-changed sprite.
void F_SpriteSetOffset(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetUndefined(result);
    CSprite* sprite = StrictSprite(args, 0);
    const int32_t x = GetArgInt32(args, 1);
    const int32_t y = GetArgInt32(args, 2);
    if (sprite == nullptr) return;
    sprite->xoffset = x;
    sprite->yoffset = y;
    sprite->ComputeCullRadius();
    MarkInstancesUsingSprite(sprite->index);
}

void F_SpriteSetBBoxMode(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetUndefined(result);
    CSprite* sprite = StrictSprite(args, 0);
    const int32_t mode = GetArgInt32(args, 1);
    if (sprite == nullptr) return;
    // The automatic mode is refused for skeleton sprites only. The test comes before the setter,
    // so a refused call leaves the old mode in force.
    if (sprite->type == kSpriteKindSkeleton && mode == kBBoxModeAutomatic) {
        RaiseRuntimeError(
            "sprite_set_bbox_mode: bboxmode_automatic cannot be set on Spine sprites (except via the IDE)");
        return;
    }
    sprite->SetBoundingBoxMode(mode);
    MarkInstancesUsingSprite(sprite->index);
}

// The edges are handed on as given; the swap of reversed edges that sprite_collision_mask performs
// is not made here. The sprite's kind is not tested either, so skeleton and vector sprites take
// this path too.
void F_SpriteSetBBox(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetUndefined(result);
    CSprite* sprite = StrictSprite(args, 0);
    const float left = GetArgFloat(args, 1), top = GetArgFloat(args, 2);
    const float right = GetArgFloat(args, 3), bottom = GetArgFloat(args, 4);
    if (sprite == nullptr) return;
    sprite->SetBoundingBox(left, top, right, bottom);
    MarkInstancesUsingSprite(sprite->index);
}

// Both sprites must be bitmaps. The one being changed is tested first, so with two unsuitable
// sprites the message names the destination.
void F_SpriteSetAlphaFromSprite(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetUndefined(result);
    CSprite* sprite = StrictSprite(args, 0);
    const CSprite* source = StrictSprite(args, 1);
    if (sprite == nullptr || source == nullptr) return;
    if (sprite->type != kSpriteKindBitmap) {
        RaiseRuntimeError("sprite_set_alpha_from_sprite: not supported with vector sprites - sprite to "
                          "change is a vector sprite");
        return;
    }
    if (source->type != kSpriteKindBitmap) {
        RaiseRuntimeError("sprite_set_alpha_from_sprite: not supported with vector sprites - sprite to "
                          "derive transparency from is a vector sprite");
        return;
    }
    GetSpriteEditing().SetAlphaFromSprite(*sprite, *source);
}

// ---------------------------------------------------------------------------
// Making, loading, copying and deleting.

void F_SpriteAdd(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const char* file = GetArgString(args, 0);
    const int32_t frames = GetArgInt32(args, 1);
    const bool transparent = GetArgInt32(args, 2) > 0;
    const bool smooth = GetArgInt32(args, 3) > 0;
    const int32_t x = GetArgInt32(args, 4), y = GetArgInt32(args, 5);
    SetSpriteResult(result, GetSpriteEditing().AddSpriteFromFile(file, frames, transparent, smooth, x, y,
                                                                 kSpriteCollisionRectangle));
}

// Takes no transparency or smoothing flags, and reads its one flag with GetArgBool instead of the
// comparison with 0 that sprite_add uses.
void F_SpriteAddExt(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const char* file = GetArgString(args, 0);
    const int32_t frames = GetArgInt32(args, 1);
    const int32_t x = GetArgInt32(args, 2), y = GetArgInt32(args, 3);
    const bool prefetch = GetArgBool(args, 4);
    SetSpriteResult(result, GetSpriteEditing().AddSpriteFromFileExt(file, frames, x, y, prefetch));
}

// Makes an empty sprite first and fills it from a captured piece of the surface. A width or height
// of 0 or less returns -1 with no sprite made. Once the empty sprite exists its index is already
// the result, so a failed capture returns a sprite that has no picture yet.
void F_SpriteCreateFromSurface(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const int32_t surface = GetArgInt32(args, 0);
    const int32_t x = GetArgInt32(args, 1), y = GetArgInt32(args, 2);
    const int32_t w = GetArgInt32(args, 3), h = GetArgInt32(args, 4);
    const bool removeBack = GetArgInt32(args, 5) > 0;
    const bool smooth = GetArgInt32(args, 6) > 0;
    const int32_t xorigin = GetArgInt32(args, 7), yorigin = GetArgInt32(args, 8);
    SetSpriteResult(result, -1);
    if (w <= 0 || h <= 0) return;
    ISpriteEditing& editing = GetSpriteEditing();
    const int32_t index = editing.AddEmptySprite();
    SetSpriteResult(result, index);
    CSprite* sprite = LookupSprite(index);
    if (sprite == nullptr) return;
    // The captured bitmap belongs to this function and is freed on return, whichever way it
    // leaves. ReplaceWithBitmap gets a plain pointer and so does not take ownership from it.
    const std::unique_ptr<IBitmap> picture(editing.CaptureSurfacePart(surface, x, y, w, h));
    if (picture == nullptr) return;
    // removeBack goes in twice, the second time inverted, so exactly one of those two flags is set
    // in a call. sprite_add_from_surface passes the same pair.
    sprite->ReplaceWithBitmap(picture.get(), kSpriteCollisionPrecise, removeBack, smooth, false, xorigin,
                              yorigin, !removeBack);
}

void F_SpriteAddFromSurface(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetUndefined(result);
    CSprite* sprite = StrictSprite(args, 0);
    const int32_t surface = GetArgInt32(args, 1);
    const int32_t x = GetArgInt32(args, 2), y = GetArgInt32(args, 3);
    const int32_t w = GetArgInt32(args, 4), h = GetArgInt32(args, 5);
    const bool removeBack = GetArgInt32(args, 6) > 0;
    const bool smooth = GetArgInt32(args, 7) > 0;
    if (sprite == nullptr) return;
    if (sprite->type != kSpriteKindBitmap) {
        RaiseRuntimeError("sprite_add_from_surface: not supported with vector sprites");
        return;
    }
    // The new frame joins the pictures the sprite keeps in memory. A sprite without that array,
    // such as one drawn only from its texture pages, has nothing to append to and is refused
    // before the surface is read.
    if (sprite->frame_bitmaps == nullptr) {
        RaiseRuntimeError(
            "sprite_add_from_surface() requires the destination sprite to have been duplicated");
        return;
    }
    ISpriteEditing& editing = GetSpriteEditing();
    const std::unique_ptr<IBitmap> picture(editing.CaptureSurfacePart(surface, x, y, w, h));
    // When the capture fails nothing is added, and the script sees the same undefined result as on
    // success.
    if (picture != nullptr) editing.AddFromSurface(*sprite, *picture, removeBack, smooth, !removeBack);
}

void F_SpriteReplace(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    // The index is kept rather than the pointer because the editing call works by index. The
    // outcome is 1 for a replaced sprite, 0 when the replacement failed, and stays -1 when there
    // was no sprite to replace.
    const int32_t index = GetArgSpriteIndex(args, 0);
    const char* file = GetArgString(args, 1);
    const int32_t frames = GetArgInt32(args, 2);
    const bool transparent = GetArgInt32(args, 3) > 0;
    const bool smooth = GetArgInt32(args, 4) > 0;
    const int32_t x = GetArgInt32(args, 5), y = GetArgInt32(args, 6);
    int32_t outcome = -1;
    if (LookupSprite(index) != nullptr)
        outcome = GetSpriteEditing().ReplaceSpriteFromFile(index, file, frames, transparent, smooth, x, y,
                                                           kSpriteCollisionPrecise)
                      ? 1
                      : 0;
    SetSpriteResult(result, outcome);
}

void F_SpriteDelete(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const int32_t index = GetArgSpriteIndex(args, 0);
    // Three answers are possible: -1 when there is no such sprite, 0 when DeleteSprite reports
    // failure, 1 when it succeeds.
    double answer = -1.0;
    if (LookupSprite(index) != nullptr) answer = DeleteSprite(index) ? 1.0 : 0.0;
    SetReal(result, answer);
}

void F_SpriteDuplicate(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const CSprite* sprite = StrictSprite(args, 0);
    // Stored before the kind tests, so the refused kinds also leave -1 behind along with their
    // error.
    SetSpriteResult(result, -1);
    if (sprite == nullptr) return;
    if (IsVectorKind(*sprite)) {
        RaiseRuntimeError("sprite_duplicate: not supported for vector sprites");
        return;
    }
    if (sprite->type == kSpriteKindSkeleton) {
        RaiseRuntimeError("sprite_duplicate: not supported for skeleton based sprites");
        return;
    }
    SetSpriteResult(result, GetSpriteEditing().DuplicateSprite(sprite->index));
}

// The checks of sprite_assign and sprite_merge, in their order; false after
// raising the first that applies.
bool CheckCopyPair(const char* verb, const char* name, const CSprite* destination, const CSprite* source) {
    // Has to come before the table below, whose conditions read both sprites as soon as it is
    // built.
    if (destination == nullptr || source == nullptr) {
        RaiseRuntimeError("Cannot %s to or from non-existing sprite", verb);
        return false;
    }
    // The conditions are all worked out at once and the loop reports the first true one, so the
    // row order decides the message. With a skeleton destination and a vector source, the second
    // row applies before the third, and the error names the source.
    const struct {
        bool applies;
        const char* what;
    } checks[] = {
        {IsVectorKind(*destination), "vector sprites - destination sprite is a vector sprite"},
        {IsVectorKind(*source), "vector sprites - source sprite is a vector sprite"},
        {destination->type == kSpriteKindSkeleton,
         "skeleton based sprites - destination sprite is a skeleton sprite"},
        {source->type == kSpriteKindSkeleton, "skeleton based sprites - source sprite is a skeleton sprite"},
    };
    for (const auto& check : checks) {
        if (!check.applies) continue;
        RaiseRuntimeError("%s: not supported for %s", name, check.what);
        return false;
    }
    return true;
}

void F_SpriteAssign(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetUndefined(result);
    const CSprite* destination = StrictSprite(args, 0);
    const CSprite* source = StrictSprite(args, 1);
    if (!CheckCopyPair("assign", "sprite_assign", destination, source)) return;
    // Only the two indices are passed on, and failure comes back as false. That is an error of its
    // own, separate from the ones CheckCopyPair raises for unsuitable pairs.
    if (!GetSpriteEditing().AssignSprite(destination->index, source->index))
        RaiseRuntimeError("Error assigning a sprite.");
}

// Changes the destination in place, which is why its pointer is not const here while sprite_assign
// works with indices. Nothing is reported back from the merge.
void F_SpriteMerge(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetUndefined(result);
    CSprite* destination = StrictSprite(args, 0);
    const CSprite* source = StrictSprite(args, 1);
    if (!CheckCopyPair("merge", "sprite_merge", destination, source)) return;
    GetSpriteEditing().AddFromSprite(*destination, *source);
}

// ---------------------------------------------------------------------------
// Saving.

// The kept picture of a frame; null when the sprite keeps none for it.
const CBitmap32* FrameBitmap(const CSprite& sprite, int32_t frame) {
    // bitmap_count sets the limit, not num_subimages: with 4 frames but 2 kept pictures, frames 2
    // and 3 give null. A slot within the limit can hold null as well, so callers test the result
    // either way.
    if (sprite.frame_bitmaps == nullptr || frame < 0 || frame >= sprite.bitmap_count) return nullptr;
    return sprite.frame_bitmaps[frame];
}

// Wrong kinds raise an error, but a missing or too small picture only prints to the console, so a
// script goes on after it. An out-of-range frame takes that second route, because FrameBitmap
// returns null for it.
void F_SpriteSave(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetUndefined(result);
    const CSprite* sprite = StrictSprite(args, 0);
    const int32_t frame = GetArgInt32(args, 1);
    const char* file = GetArgString(args, 2);
    if (sprite == nullptr) return;
    if (sprite->type != kSpriteKindBitmap) {
        RaiseRuntimeError("sprite_save: not supported for vector sprites");
        return;
    }
    const CBitmap32* bitmap = FrameBitmap(*sprite, frame);
    if (bitmap == nullptr || bitmap->GetWidth() < sprite->width || bitmap->GetHeight() < sprite->height) {
        ConsolePrintf("sprite_save() failed - no bitmap data available\n");
        return;
    }
    write_png_file(file, reinterpret_cast<const uint8_t*>(bitmap->GetPixelData().pixels), sprite->width,
                   sprite->height);
}

// Works in two passes. The first only checks that every frame has a usable picture, the second
// copies; this way no strip is allocated and no file is written for an incomplete sprite. An empty
// file name returns without a message.
void F_SpriteSaveStrip(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetUndefined(result);
    const CSprite* sprite = StrictSprite(args, 0);
    const char* file = GetArgString(args, 1);
    if (sprite == nullptr || file == nullptr || file[0] == '\0') return;
    if (sprite->type != kSpriteKindBitmap) {
        RaiseRuntimeError("sprite_save_strip: not supported for vector sprites");
        return;
    }
    const int32_t frames = sprite->num_subimages;
    if (frames <= 0) return;
    bool complete = true;
    for (int32_t i = 0; i < frames && complete; ++i) {
        const CBitmap32* frame = FrameBitmap(*sprite, i);
        // Each picture may be narrower than the sprite but not wider, since a wider row would run
        // into the next frame's columns, or past the strip's end in the last row. It must be at
        // least as tall, because the copy reads sprite->height rows from it.
        complete =
            frame != nullptr && frame->GetWidth() <= sprite->width && frame->GetHeight() >= sprite->height;
    }
    if (!complete) {
        ConsolePrintf("sprite_save_strip() failed - Missing bitmap data\n");
        return;
    }
    const int32_t stripWidth = sprite->width * frames;
    // The strip is one row of frames side by side: 3 frames of 32 by 16 need 96 by 16 pixels.
    const CBitmap32 strip(stripWidth, sprite->height, 0x000000u);
    if (!strip.IsValid()) return;
    uint32_t* out = strip.GetPixelData().pixels;
    for (int32_t i = 0; i < frames; ++i) {
        // Not tested for null again, as the first pass has already rejected a sprite with a
        // missing picture.
        const CBitmap32* frame = FrameBitmap(*sprite, i);
        const uint32_t* in = frame->GetPixelData().pixels;
        const int32_t rowWidth = frame->GetWidth();
        // Source and strip have different row lengths, so each has its own row step. With 3 frames
        // of 32 pixels, row 5 of frame 2 starts at 5 * 96 + 2 * 32 = 544 in the strip. rowWidth
        // pixels of 4 bytes are copied; a narrower picture leaves the rest of its cell as the
        // strip was created. The casts to size_t make the offsets be computed in the wider type.
        for (int32_t row = 0; row < sprite->height; ++row)
            std::memcpy(out + static_cast<size_t>(row) * stripWidth + static_cast<size_t>(i) * sprite->width,
                        in + static_cast<size_t>(row) * rowWidth, static_cast<size_t>(rowWidth) * 4);
    }
    write_png_file(file, reinterpret_cast<const uint8_t*>(strip.GetPixelData().pixels), stripWidth,
                   sprite->height);
}

// ---------------------------------------------------------------------------
// Texture residency.

// The texture id of a frame: its entry's texture, or the frame's own; -1
// without.
int32_t FrameTexture(const CSprite& sprite, int32_t frame) {
    // GetFrameEntry can answer in two ways, by returning a page entry or by filling in the texture
    // id. The starting -1 remains when it does neither, and the loops below skip such a frame.
    int32_t texture = -1;
    const TexturePageEntry* entry = sprite.GetFrameEntry(frame, &texture);
    return entry != nullptr ? entry->texture : texture;
}

// Makes the device objects of every frame's texture now; the group of the
// last texture made resident (-1 when none).
int32_t PrefetchFrames(const CSprite& sprite) {
    int32_t group = -1;
    for (int32_t i = 0; i < sprite.num_subimages; ++i) {
        const int32_t texture = FrameTexture(sprite, i);
        if (texture < 0) continue;
        TextureRecord* record = GetTextureForDraw(texture, true, true, false, false);
        // Borrowed textures are left out here and in FlushFrames, so both act on the same set of
        // textures.
        if (record == nullptr || record->deviceTexture == nullptr || record->borrowed != 0) continue;
        PrefetchDeviceTexture(record->deviceTexture);
        // Overwritten on each pass, so with frames in groups 2, 2 and 5 the caller is told 5.
        // HandleResidency passes this value straight to UpdateTextureGroupStatus.
        group = record->group;
    }
    return group;
}

void FlushFrames(const CSprite& sprite) {
    for (int32_t i = 0; i < sprite.num_subimages; ++i) {
        const int32_t texture = FrameTexture(sprite, i);
        if (texture < 0) continue;
        // A plain record lookup, not the GetTextureForDraw that prefetching uses: a texture
        // without a device object has nothing to flush, so none should be made for it. When frames
        // share a texture the later ones look the record up afresh and test deviceTexture again.
        TextureRecord* record = GetTextureRecord(texture);
        if (record != nullptr && record->borrowed == 0 && record->deviceTexture != nullptr)
            FlushDeviceTexture(record->deviceTexture);
    }
}

// What prefetching or flushing one sprite does; false when the call ends
// (a vector or skeleton sprite).
struct Residency {
    // The script-side name of the calling built-in, printed at the head of the console messages.
    const char* name;
    // Picks prefetching or flushing, and with it whether the pending batch is drawn out first.
    bool prefetch;
};

bool HandleResidency(const Residency& how, const CSprite& sprite) {
    // These refusals go to the console and are not raised as errors. The false they return is what
    // turns into -1 for the script.
    if (IsVectorKind(sprite)) {
        ConsolePrintf("%s: not supported for vector sprites (sprite id %d)\n", how.name, sprite.index);
        return false;
    }
    if (sprite.type == kSpriteKindSkeleton) {
        // Skeleton atlases are not built: a skeleton sprite has no asset.
        ConsolePrintf("%s: spine sprite does not have skeleton (sprite id %d)\n", how.name, sprite.index);
        return false;
    }
    if (how.prefetch)
        UpdateTextureGroupStatus(PrefetchFrames(sprite));
    else
        FlushFrames(sprite);
    return true;
}

// The result is 0 both when the work was done and when the sprite was not found; the console line
// tells the two apart. -1 is kept for the kinds HandleResidency refuses.
void SingleResidency(RValue& result, const RValue* args, const Residency& how) {
    const int32_t index = GetArgSpriteIndex(args, 0);
    const CSprite* sprite = LookupSprite(index);
    if (sprite == nullptr) {
        ConsolePrintf("%s: Sprite id %d not found\n", how.name, index);
        SetReal(result, 0.0);
        return;
    }
    // Pending draws may still use the textures about to be flushed, so they are sent out first.
    // Prefetching releases nothing and does not need this.
    if (!how.prefetch) FlushBatch();
    SetReal(result, HandleResidency(how, *sprite) ? 0.0 : -1.0);
}

// Starts from -1 and changes to 0 only after the whole list has been walked. A missing sprite is
// reported and skipped, but a vector or skeleton sprite ends the call: in a list of bitmap,
// vector, bitmap, the first is handled, the third is never reached, and the result stays -1.
void MultiResidency(RValue& result, const RValue* args, const Residency& how) {
    SetReal(result, -1.0);
    if ((args[0].kind & KIND_MASK) != VALUE_ARRAY) {
        ConsolePrintf("%s: parameter should be array of sprite indices\n", how.name);
        return;
    }
    const ValueArray* array = args[0].pArray;
    if (array == nullptr) {
        ConsolePrintf("%s: array parameter invalid\n", how.name);
        return;
    }
    // Once is enough for the whole list, since nothing is drawn between the sprites.
    if (!how.prefetch) FlushBatch();
    for (int32_t i = 0; i < array->length; ++i) {
        // The array's items are read as if they were an argument list, with i as the argument
        // number, so the strict reader applies to each element.
        const int32_t index = GetArgSpriteIndex(array->items, i);
        const CSprite* sprite = LookupSprite(index);
        if (sprite == nullptr) {
            ConsolePrintf("%s: Sprite id %d not found\n", how.name, index);
            continue;
        }
        if (!HandleResidency(how, *sprite)) return;
    }
    SetReal(result, 0.0);
}

void F_SpritePrefetch(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SingleResidency(result, args, {"sprite_prefetch", true});
}
void F_SpritePrefetchMulti(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    MultiResidency(result, args, {"sprite_prefetch_multi", true});
}
void F_SpriteFlush(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SingleResidency(result, args, {"sprite_flush", false});
}
void F_SpriteFlushMulti(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    MultiResidency(result, args, {"sprite_flush_multi", false});
}

// ---------------------------------------------------------------------------
// Speed.

void F_SpriteSetSpeed(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetUndefined(result);
    const int32_t index = GetArgSpriteIndex(args, 0);
    const float speed = GetArgFloat(args, 1);
    const int32_t type = GetArgInt32(args, 2);
    CSprite* sprite = LookupSprite(index);
    if (sprite == nullptr) {
        ConsolePrintf("Sprite id %d not found\n", index);
        return;
    }
    sprite->frame_speed = speed;
    sprite->frame_type = type;
    // Both copies are written because SpriteSpeed and SpriteSpeedType prefer the sequence; without
    // this a sprite with a sequence would go on reporting its old speed and type.
    if (sprite->sequence != nullptr) {
        sprite->sequence->m_playbackSpeed = speed;
        sprite->sequence->m_playbackSpeedType = type;
    }
}

// One body serves sprite_get_speed_type and sprite_get_speed. The two branches of the conditional
// meet as float, which holds whole numbers exactly up to 2^24, so a small type number comes
// through unchanged.
template <bool Type>
void F_SpriteGetSpeedOrType(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const int32_t index = GetArgSpriteIndex(args, 0);
    const CSprite* sprite = LookupSprite(index);
    if (sprite == nullptr) {
        ConsolePrintf("Sprite id %d not found\n", index);
        SetReal(result, -1.0);
        return;
    }
    SetReal(result, Type ? SpriteSpeedType(*sprite) : SpriteSpeed(*sprite));
}

// ---------------------------------------------------------------------------
// Nine-slice settings: a struct value of the settings object, so that
// changing its properties changes the sprite.

void SetNineSliceResult(RValue& result, CNineSliceData* settings) {
    // Writes the value's parts directly and releases nothing the slot held before. The value
    // points at the settings object itself, not at a copy, so both sides see the same data.
    result.pObject = settings;
    result.flags = 0;
    result.kind = VALUE_OBJECT;
}

void F_SpriteGetNineSlice(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetReal(result, -1.0);
    // The count is checked before args[0] is touched, as there may be no first argument to read.
    if (argc != 1) {
        RaiseRuntimeError("Invalid number of arguments to sprite_get_nineslice() - should be 1 argument");
        return;
    }
    const int32_t index = GetArgSpriteIndex(args, 0);
    CSprite* sprite = LookupSprite(index);
    if (sprite == nullptr) {
        ConsolePrintf("Sprite id %d not found\n", index);
        return;
    }
    // Settings are made on first request, so that there is an object for the script to change. A
    // mere query therefore alters the sprite: afterwards sprite_get_info reports a struct under
    // "nineslice" where it gave undefined before.
    if (sprite->nine_slice == nullptr) sprite->SetNineSlice(new CNineSliceData());
    SetNineSliceResult(result, sprite->nine_slice);
}

// The result is -1 whether or not the settings were accepted. The second argument is either a
// settings object, or the number -1 to remove the present settings; any other value reaches the
// message at the end and leaves the sprite as it was.
void F_SpriteSetNineSlice(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetReal(result, -1.0);
    if (argc != 2) {
        RaiseRuntimeError(
            "Invalid number of arguments passed to sprite_set_nineslice() - should be 2 arguments");
        return;
    }
    const int32_t index = GetArgSpriteIndex(args, 0);
    CSprite* sprite = LookupSprite(index);
    if (sprite == nullptr) {
        ConsolePrintf("Sprite id %d not found\n", index);
        return;
    }
    const RValue& settings = args[1];
    // The kind is settled before any number is read, so an object is never put through the numeric
    // conversion. A number other than -1 matches no branch and falls through to the message.
    if ((settings.kind & KIND_MASK) != VALUE_OBJECT) {
        if (GetArgInt32(args, 1) == -1) {
            sprite->SetNineSlice(nullptr);
            return;
        }
    } else if (settings.pObject != nullptr && settings.pObject->m_kind == kObjectKindNineSlice) {
        sprite->SetNineSlice(static_cast<CNineSliceData*>(settings.pObject));
        return;
    }
    ConsolePrintf(
        "Invalid second argument passed to sprite_set_nineslice() - should be a nineslice object\n");
}

// Makes settings that belong to no sprite yet; they take effect once passed to
// sprite_set_nineslice.
void F_SpriteNineSliceCreate(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetNineSliceResult(result, new CNineSliceData());
}

// ---------------------------------------------------------------------------
// A frame's texture and texture coordinates.

// The sprite of the texture built-ins, which raise their own message for a
// missing one; null after raising it.
const CSprite* TextureSpriteAt(int32_t index) {
    // Separate from TextureSprite so that the C++ entry point SpriteGetTexture, which already has
    // an index, raises the same message as the script built-ins.
    const CSprite* sprite = LookupSprite(index);
    if (sprite == nullptr) RaiseRuntimeError("Trying to get texture from non-existing sprite.");
    return sprite;
}
const CSprite* TextureSprite(const RValue* args) {
    return TextureSpriteAt(
        GetArgRefIndex(args, 0, static_cast<int32_t>(kRefTypeSprite), 0, nullptr, true, false));
}

// Chooses a frame, finds its page entry and that entry's texture record, and passes both on to be
// turned into coordinates. Either may still be null at that point, for instance when the sprite
// has no entries.
void F_SpriteGetUVs(RValue& result, CInstance* self, CInstance*, int, RValue* args) {
    const CSprite* sprite = TextureSprite(args);
    // The conversion cuts toward zero, so -0.5 becomes frame 0 and is not taken as a request for
    // the current frame; -1 is.
    int32_t frame = static_cast<int32_t>(GetArgFloat(args, 1));
    if (sprite == nullptr) return;
    if (sprite->type != kSpriteKindBitmap) {
        RaiseRuntimeError("sprite_get_uvs: not supported for vector sprites");
        return;
    }
    // A negative frame means the calling instance's current one. It comes from self, which need
    // not be showing this sprite, so the number can lie outside its range and has to be wrapped
    // below. Without an instance frame 0 is used.
    if (frame < 0) frame = IsInstanceObject(self) ? static_cast<int32_t>(std::floor(self->image_index)) : 0;
    const TextureRecord* record = nullptr;
    const TexturePageEntry* entry = nullptr;
    if (sprite->entries != nullptr && sprite->num_subimages > 0) {
        // C++ remainders keep the sign of the dividend, so a correction follows. With 4 frames, 7
        // gives 3; an image_index of -1 gives -1, and adding 4 makes it 3.
        int32_t wrapped = frame % sprite->num_subimages;
        if (wrapped < 0) wrapped += sprite->num_subimages;
        entry = sprite->entries[wrapped];
        if (entry != nullptr) record = GetTextureRecord(entry->texture);
    }
    SetPageEntryUVs(result, entry, record);
}

// The frame's texture of a found sprite: -1 with the kind's message for a
// vector or skeleton sprite.
void FrameTexture(RValue& result, const CSprite* sprite, int32_t frame) {
    // Stored before either message is raised, so both refused kinds leave a number in result. A
    // bitmap sprite skips this and gets its value at the end.
    if (sprite->type != kSpriteKindBitmap) SetReal(result, -1.0);
    if (IsVectorKind(*sprite)) {
        RaiseRuntimeError("sprite_get_texture: not supported for vector sprites");
        return;
    }
    if (sprite->type == kSpriteKindSkeleton) {
        RaiseRuntimeError("sprite_get_texture: not supported for skeleton based sprites");
        return;
    }
    // A texture value: the page entry's handle for an entry of the game
    // data, else the texture id (a run-time frame's entry covers its whole
    // texture).
    int32_t texture = -1;
    // The frame goes to GetFrameEntry as given, without the wrapping sprite_get_uvs does for
    // itself. The texture id is filled in alongside, since SetTextureValue takes both.
    const TexturePageEntry* entry = sprite->GetFrameEntry(frame, &texture);
    SetTextureValue(result, entry, texture);
}

void F_SpriteGetTexture(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const CSprite* sprite = TextureSprite(args);
    const int32_t frame = GetArgInt32(args, 1);
    if (sprite != nullptr) FrameTexture(result, sprite, frame);
}

// sprite_get_info's "frames": each frame's page entry.
void AddFrameInfo(VVObjectBase* info, const CSprite& sprite) {
    // The 0.0 is a placeholder: AddReal creates the member and returns its slot, and
    // MakeArrayResult then turns that slot into an array. The other array members below are built
    // the same way.
    ValueArray* frames = MakeArrayResult(*info->AddReal("frames", 0.0, 0));
    const int32_t count = sprite.entries != nullptr ? sprite.num_subimages : 0;
    ResizeArray(frames, count);
    for (int32_t i = 0; i < count; ++i) {
        const TexturePageEntry* e = sprite.entries[i];
        VVObjectBase* f = NewPlainStructIn(&frames->items[i]);
        // The struct is already in place, so a frame without an entry shows as an empty struct and
        // item i still stands for frame i.
        if (e == nullptr) continue;
        const struct {
            const char* name;
            // Braces do not allow narrowing, so giving one of these entry fields a type wider than
            // int16_t is diagnosed here instead of cutting the value silently.
            int16_t value;
        } fields[] = {{"x", e->x},
                      {"y", e->y},
                      {"w", e->width},
                      {"h", e->height},
                      {"x_offset", e->xOffset},
                      {"y_offset", e->yOffset},
                      {"crop_width", e->cropWidth},
                      {"crop_height", e->cropHeight},
                      {"original_width", e->originalWidth},
                      {"original_height", e->originalHeight},
                      {"texture", e->texture}};
        for (const auto& field : fields)
            f->AddReal(field.name, field.value, 0);
    }
}

// sprite_get_info's "frame_info": one {frame, duration, image_index} per key
// of the embedded sequence's frames track.
void AddSequenceFrameInfo(VVObjectBase* info, const CSequence& sequence) {
    RValue* slot = info->AddReal("frame_info", 0.0, 0);
    // The member is added before this test, so scripts always find "frame_info" and can compare it
    // with undefined.
    if (!sequence.HasFramesTrack()) {
        SetUndefined(*slot);
        return;
    }
    ValueArray* keys = MakeArrayResult(*slot);
    const int32_t count = sequence.GetKeyframeCount();
    ResizeArray(keys, count);
    for (int32_t k = 0; k < count; ++k) {
        float start = 0.0f, length = 0.0f;
        sequence.GetKey(k, &start, &length);
        VVObjectBase* key = NewPlainStructIn(&keys->items[k]);
        key->AddReal("frame", start, 0);
        key->AddReal("duration", length, 0);
        // The frame index is evaluated at the key's own start and cut to a whole number.
        key->AddReal("image_index", static_cast<int32_t>(sequence.EvaluateFrameIndex(start)), 0);
    }
}

// sprite_get_info's skeleton members: the atlas pages, and with the skeleton
// data its animation and skin names, its bones and its slots, in data order.
void AddSkeletonInfo(VVObjectBase* info, const CSkeletonAsset& asset) {
    const int32_t pages = asset.GetAtlasPageCount();
    info->AddReal("num_atlas", pages, 0);
    ValueArray* textures = MakeArrayResult(*info->AddReal("atlas_textures", 0.0, 0));
    ResizeArray(textures, pages);
    for (int32_t i = 0; i < pages; ++i)
        SetReal(textures->items[i], asset.GetAtlasPageTexture(i));
    info->AddBool("premultiplied", asset.IsPremultiplied(), 0);
    // Without skeleton data the struct ends with the atlas members; names, bones and slots are
    // then absent altogether, not empty arrays.
    if (!asset.skeleton_data) return;
    const skel::SkeletonData& data = *asset.skeleton_data;
    // Shared by animations and skins, whose lists both hold pointers to items with a name. Bones
    // and slots are held by value and need more members, so they have loops of their own.
    const auto addNames = [info](const char* member, const auto& items) {
        ValueArray* names = MakeArrayResult(*info->AddReal(member, 0.0, 0));
        ResizeArray(names, static_cast<int32_t>(items.size()));
        for (size_t i = 0; i < items.size(); ++i)
            SetStringValue(&names->items[i], items[i]->name.c_str());
    };
    addNames("animation_names", data.animations);
    addNames("skin_names", data.skins);

    ValueArray* bones = MakeArrayResult(*info->AddReal("bones", 0.0, 0));
    ResizeArray(bones, static_cast<int32_t>(data.bones.size()));
    for (size_t i = 0; i < data.bones.size(); ++i) {
        const skel::BoneData& b = data.bones[i];
        VVObjectBase* bone = NewPlainStructIn(&bones->items[i]);
        RValue* parent = bone->AddReal("parent", 0.0, 0);
        // The parent is given by name, not by index. An index outside the bone list, such as -1,
        // gives undefined.
        if (b.parent >= 0 && b.parent < static_cast<int>(data.bones.size()))
            SetStringValue(parent, data.bones[b.parent].name.c_str());
        else
            SetUndefined(*parent);
        bone->AddString("name", b.name.c_str(), 0);
        bone->AddReal("index", b.index, 0);
        const struct {
            const char* name;
            float value;
        } fields[] = {{"length", b.length},
                      {"x", b.x},
                      {"y", b.y},
                      {"rotation", b.rotation},
                      {"scale_x", b.scaleX},
                      {"scale_y", b.scaleY},
                      {"shear_x", b.shearX},
                      {"shear_y", b.shearY}};
        for (const auto& field : fields)
            bone->AddReal(field.name, field.value, 0);
        // Written as the enumerator's number, like blend_mode below, so reordering either
        // enumeration changes what scripts read.
        bone->AddReal("transform_mode", static_cast<int32_t>(b.inherit), 0);
    }

    ValueArray* slots = MakeArrayResult(*info->AddReal("slots", 0.0, 0));
    ResizeArray(slots, static_cast<int32_t>(data.slots.size()));
    for (size_t i = 0; i < data.slots.size(); ++i) {
        const skel::SlotData& d = data.slots[i];
        VVObjectBase* slot = NewPlainStructIn(&slots->items[i]);
        slot->AddString("name", d.name.c_str(), 0);
        slot->AddReal("index", d.index, 0);
        // Checked before the lookup just like a bone's parent, but a failed check gives the text
        // "(none)" instead of undefined.
        const bool hasBone = d.bone >= 0 && d.bone < static_cast<int>(data.bones.size());
        slot->AddString("bone", hasBone ? data.bones[d.bone].name.c_str() : "(none)", 0);
        slot->AddString("attachment", d.attachmentName.c_str(), 0);
        slot->AddReal("red", d.color.r, 0);
        slot->AddReal("green", d.color.g, 0);
        slot->AddReal("blue", d.color.b, 0);
        slot->AddReal("alpha", d.color.a, 0);
        slot->AddReal("blend_mode", static_cast<int32_t>(d.blend), 0);
        // The dark members exist only for slots that have a dark colour, so a script must test for
        // them before reading.
        if (d.hasDark) {
            slot->AddReal("dark_red", d.dark.r, 0);
            slot->AddReal("dark_green", d.dark.g, 0);
            slot->AddReal("dark_blue", d.dark.b, 0);
            slot->AddReal("dark_alpha", d.dark.a, 0);
        }
        const std::vector<std::string> names = asset.GetSlotAttachmentNames(d.name.c_str());
        ValueArray* attachments = MakeArrayResult(*slot->AddReal("attachments", 0.0, 0));
        ResizeArray(attachments, static_cast<int32_t>(names.size()));
        for (size_t k = 0; k < names.size(); ++k)
            SetStringValue(&attachments->items[k], names[k].c_str());
    }
}

void F_SpriteGetInfo(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const CSprite* sprite =
        LookupSprite(GetArgRefIndex(args, 0, static_cast<int32_t>(kRefTypeSprite), 0, nullptr, true, false));
    // A missing sprite leaves result exactly as it was passed in, and no error is raised.
    if (sprite == nullptr) return;
    // Lets go of any counted value the slot holds before the new struct is written over it.
    result.ReleaseIfCounted();
    VVObjectBase* info = NewPlainStructIn(&result);
    info->AddReal("width", sprite->width, 0);
    info->AddReal("height", sprite->height, 0);
    info->AddReal("xoffset", sprite->xoffset, 0);
    info->AddReal("yoffset", sprite->yoffset, 0);
    info->AddBool("transparent", sprite->transparent, 0);
    info->AddBool("smooth", sprite->smooth, 0);
    info->AddBool("preload", sprite->preload, 0);
    info->AddReal("type", sprite->type, 0);
    info->AddReal("bbox_left", sprite->bbox_left, 0);
    info->AddReal("bbox_top", sprite->bbox_top, 0);
    info->AddReal("bbox_right", sprite->bbox_right, 0);
    info->AddReal("bbox_bottom", sprite->bbox_bottom, 0);
    info->AddString("name", sprite->name != nullptr ? sprite->name : "", 0);
    // entries is tested before entries[0] is read. Only bitmap sprites are tested, because the
    // other kinds may well have frames without page entries; they keep their count.
    const bool missingFirst =
        sprite->type == kSpriteKindBitmap && (sprite->entries == nullptr || sprite->entries[0] == nullptr);
    info->AddReal("num_subimages", missingFirst ? 0 : sprite->num_subimages, 0);
    info->AddReal("frame_speed", SpriteSpeed(*sprite), 0);
    info->AddReal("frame_type", SpriteSpeedType(*sprite), 0);
    // Both flags come from the one collision_kind, so at most one of them is true.
    info->AddBool("use_mask", sprite->collision_kind == 1, 0);
    info->AddBool("rotated_bounds", sprite->collision_kind == 2, 0);
    // Masks generated at run time take precedence; the count from the game data is used only while
    // there are none.
    info->AddReal("num_masks",
                  sprite->generated_masks != nullptr ? sprite->generated_mask_count : sprite->data_mask_count,
                  0);
    if (sprite->type == kSpriteKindBitmap) AddFrameInfo(info, *sprite);
    if (sprite->type == kSpriteKindSkeleton && sprite->skeleton != nullptr)
        AddSkeletonInfo(info, *sprite->skeleton);
    RValue* nineSlice = info->AddReal("nineslice", 0.0, 0);
    // Unlike sprite_get_nineslice this creates nothing, so asking for the info does not change the
    // sprite. Settings that exist are handed out as the live object, and writing to them through
    // the info struct changes the sprite.
    if (sprite->nine_slice != nullptr)
        SetNineSliceResult(*nineSlice, sprite->nine_slice);
    else
        SetUndefined(*nineSlice);
    // Message keys are not reachable through the sequence interface yet.
    SetUndefined(*info->AddReal("messages", 0.0, 0));
    if (sprite->sequence != nullptr)
        AddSequenceFrameInfo(info, *sprite->sequence);
    else
        SetUndefined(*info->AddReal("frame_info", 0.0, 0));
}

// The number in a row is the argument count. It has to cover the highest argument the handler
// reads, as most handlers index args without looking at argc: F_SpriteCollisionMask reads up to
// args[8] and so needs 9.
constexpr BuiltinRow kSpriteQueryRows[] = {
    {"sprite_exists", F_SpriteExists, 1},
    {"sprite_get_name", F_SpriteGetName, 1},
    {"sprite_get_number", F_SpriteGetNumber, 1},
    {"sprite_get_width", F_SpriteGetWidth, 1},
    {"sprite_get_height", F_SpriteQuery<&CSprite::height>, 1},
    {"sprite_get_xoffset", F_SpriteQuery<&CSprite::xoffset>, 1},
    {"sprite_get_yoffset", F_SpriteQuery<&CSprite::yoffset>, 1},
    {"sprite_get_bbox_mode", F_SpriteQuery<&CSprite::bbox_mode>, 1},
    {"sprite_get_bbox_left", F_SpriteQuery<&CSprite::bbox_left>, 1},
    {"sprite_get_bbox_right", F_SpriteQuery<&CSprite::bbox_right>, 1},
    {"sprite_get_bbox_top", F_SpriteQuery<&CSprite::bbox_top>, 1},
    {"sprite_get_bbox_bottom", F_SpriteQuery<&CSprite::bbox_bottom>, 1},
    {"sprite_collision_mask", F_SpriteCollisionMask, 9},
    {"sprite_set_cache_size", F_SpriteDoesNothing, 2},
    {"sprite_set_cache_size_ext", F_SpriteDoesNothing, 3},
};

// sprite_get_nineslice and sprite_set_nineslice also compare argc with a fixed number themselves,
// so changing their counts here means changing the handlers too.
constexpr BuiltinRow kSpriteEditRows[] = {
    {"sprite_get_tpe", F_SpriteGetTpe, 2},
    {"sprite_set_offset", F_SpriteSetOffset, 3},
    {"sprite_set_bbox_mode", F_SpriteSetBBoxMode, 2},
    {"sprite_set_bbox", F_SpriteSetBBox, 5},
    {"sprite_set_alpha_from_sprite", F_SpriteSetAlphaFromSprite, 2},
    {"sprite_add", F_SpriteAdd, 6},
    {"sprite_add_ext", F_SpriteAddExt, 5},
    {"sprite_create_from_surface", F_SpriteCreateFromSurface, 9},
    {"sprite_add_from_surface", F_SpriteAddFromSurface, 8},
    {"sprite_replace", F_SpriteReplace, 7},
    {"sprite_save_strip", F_SpriteSaveStrip, 2},
    {"sprite_delete", F_SpriteDelete, 1},
    {"sprite_duplicate", F_SpriteDuplicate, 1},
    {"sprite_assign", F_SpriteAssign, 2},
    {"sprite_merge", F_SpriteMerge, 2},
    {"sprite_save", F_SpriteSave, 3},
    {"sprite_prefetch", F_SpritePrefetch, 1},
    {"sprite_prefetch_multi", F_SpritePrefetchMulti, 1},
    {"sprite_flush", F_SpriteFlush, 1},
    {"sprite_flush_multi", F_SpriteFlushMulti, 1},
    {"sprite_set_speed", F_SpriteSetSpeed, 3},
    {"sprite_get_speed_type", F_SpriteGetSpeedOrType<true>, 1},
    {"sprite_get_speed", F_SpriteGetSpeedOrType<false>, 1},
    {"sprite_get_nineslice", F_SpriteGetNineSlice, 1},
    {"sprite_set_nineslice", F_SpriteSetNineSlice, 2},
    {"sprite_nineslice_create", F_SpriteNineSliceCreate, 0},
};

constexpr BuiltinRow kSpriteTextureRows[] = {
    {"sprite_get_uvs", F_SpriteGetUVs, 2},
    {"sprite_get_texture", F_SpriteGetTexture, 2},
    {"sprite_get_info", F_SpriteGetInfo, 1},
};

} // namespace

// The struct has to be created before its prototype is set, and pObject is valid only after that.
// The slot holds the struct; the returned pointer is just a handle for adding members. Nothing
// here releases the slot's previous value, so a caller whose slot may hold a counted one does that
// first, as F_SpriteGetInfo does.
VVObjectBase* NewPlainStructIn(RValue* slot) {
    CreateStructValue(slot);
    SetPlainStructPrototype(slot);
    return slot->pObject;
}

// For C++ callers that already have the sprite index and frame. It shares the checks and messages
// of sprite_get_texture; when the sprite does not exist, result is left untouched.
void SpriteGetTexture(RValue& result, int32_t sprite, int32_t frame) {
    const CSprite* found = TextureSpriteAt(sprite);
    if (found != nullptr) FrameTexture(result, found, frame);
}

// Handlers and row arrays are in the unnamed namespace, so a new built-in is reached from outside
// only through a row in one of these three tables.
constexpr BuiltinRows kSpriteQueryBuiltins{kSpriteQueryRows};
constexpr BuiltinRows kSpriteEditBuiltins{kSpriteEditRows};
constexpr BuiltinRows kSpriteTextureBuiltins{kSpriteTextureRows};
