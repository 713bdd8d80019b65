/*
 * Draws skeleton sprites for scripts and answers questions about the collision shapes and slots of
 * the calling instance's rig. The drawing routines find a skeleton asset, from a sprite argument
 * or from an instance id, and pass the remaining arguments on to it; their result is -1 even when
 * something was drawn. The query routines start from SkeletonRigOfSelf and turn what the rig
 * reports into numbers, arrays or list entries. Routines with parameters read them through
 * ArgsAtLeast and not from the raw array. A missing sprite, rig or list ends a routine without a
 * script error raised here.
 */
#include "Run/SkeletonDrawBuiltins.h"
#include "Run/SkeletonBuiltins.h"

#include "Base/ArgsAtLeast.h"
#include "Core/Conversion.h"
#include "Core/Main.h"
#include "Core/RValue.h"
#include "Core/ValueArray.h"
#include "Data/DSHandles.h"
#include "Objects/Instance.h"
#include "Platform/Console.h"
#include "Sprites/Skeleton/SkeletonAsset.h"
#include "Sprites/SpriteClass.h"
#include "Sprites/SpriteMain.h"

namespace {

// A skeleton sprite's asset named by the argument; null (silently) for a
// missing sprite or another kind.
CSkeleton* SkeletonArg(const RValue* args, int n, const CSprite** sprite) {
    // The sprite output is written only on success, so callers that ask for it start with a null
    // pointer. Callers that don't need the sprite pass null for the output.
    const CSprite* s =
        LookupSprite(GetArgRefIndex(args, n, static_cast<int32_t>(kRefTypeSprite), 0, nullptr, true, true));
    if (s == nullptr || s->type != kSpriteKindSkeleton || s->skeleton == nullptr) return nullptr;
    if (sprite != nullptr) *sprite = s;
    return s->skeleton;
}

// The cast keeps the bits of the integer, so -1 becomes 0xFFFFFFFF.
uint32_t ColourArg(const RValue* args, int n) {
    return static_cast<uint32_t>(GetArgInt32(args, n));
}

// draw_skeleton(sprite, animation, skin, frame, x, y, xscale, yscale,
// rotation, colour, alpha): self's own rig when the sprite is self's.
void F_DrawSkeleton(RValue& result, CInstance* self, CInstance*, int argc, RValue* rawArgs) {
    // The body uses indexes up to 10 whatever argc is, so it must read from a.Get() and never from
    // rawArgs.
    ArgsAtLeast<11> a(argc, rawArgs);
    const RValue* args = a.Get();
    SetReal(result, -1.0);
    const CSprite* sprite = nullptr;
    CSkeleton* asset = SkeletonArg(args, 0, &sprite);
    if (asset == nullptr) return;
    // The sprite argument is read a second time because SkeletonArg gives back the asset and the
    // sprite but not the index, which the comparison below needs.
    const int32_t index =
        GetArgRefIndex(args, 0, static_cast<int32_t>(kRefTypeSprite), 0, nullptr, true, true);
    // IsInstanceObject has to come first, since self may be something without a sprite_index. If
    // the sprites differ, the asset gets a null instance and no rig of self is involved.
    CInstance* instance = IsInstanceObject(self) && self->sprite_index == index ? self : nullptr;
    asset->DrawSkeleton(GetArgString(args, 1), GetArgString(args, 2), GetArgFloat(args, 3),
                        GetArgFloat(args, 4), GetArgFloat(args, 5), GetArgFloat(args, 6),
                        GetArgFloat(args, 7), GetArgFloat(args, 8), ColourArg(args, 9), GetArgFloat(args, 10),
                        instance, sprite);
}

// draw_skeleton_time(sprite, animation, skin, time, x, y, xscale, yscale,
// rotation, colour, alpha).
void F_DrawSkeletonTime(RValue& result, CInstance*, CInstance*, int argc, RValue* rawArgs) {
    ArgsAtLeast<11> a(argc, rawArgs);
    const RValue* args = a.Get();
    SetReal(result, -1.0);
    // This form passes neither a sprite nor an instance to the asset, so it never touches the rig
    // of self.
    CSkeleton* asset = SkeletonArg(args, 0, nullptr);
    if (asset == nullptr) return;
    asset->DrawAtTime(GetArgString(args, 1), GetArgString(args, 2), GetArgFloat(args, 3),
                      GetArgFloat(args, 4), GetArgFloat(args, 5), GetArgFloat(args, 6), GetArgFloat(args, 7),
                      GetArgFloat(args, 8), ColourArg(args, 9), GetArgFloat(args, 10));
}

// draw_skeleton_instance(id, animation, skin, frame, x, y, xscale, yscale,
// rotation, colour, alpha): a copy of the instance's rig, which stays as it
// is.
void F_DrawSkeletonInstance(RValue& result, CInstance*, CInstance*, int argc, RValue* rawArgs) {
    ArgsAtLeast<11> a(argc, rawArgs);
    const RValue* args = a.Get();
    SetReal(result, -1.0);
    const int32_t id = GetArgInt32(args, 0);
    // Negative ids are not searched for; they go straight to the console message below.
    CInstance* instance = id >= 0 ? FindInstanceById(id) : nullptr;
    if (instance == nullptr) {
        OutputConsole->Output("skeleton_draw_instance: could not find specified instance %d\n", id);
        return;
    }
    CSkeletonRig* rig = instance->GetSkeleton();
    if (rig == nullptr) {
        OutputConsole->Output("skeleton_draw_instance: specified instance %d does not have skeleton data\n",
                              id);
        return;
    }
    // The rig alone is not enough: the drawing call belongs to the asset, which is reached through
    // the instance's current sprite. That sprite is therefore checked in full before it is used.
    const CSprite* sprite = LookupSprite(instance->sprite_index);
    if (sprite == nullptr || sprite->type != kSpriteKindSkeleton || sprite->skeleton == nullptr) return;
    sprite->skeleton->DrawInstanceCopy(rig, GetArgString(args, 1), GetArgString(args, 2),
                                       GetArgFloat(args, 3), GetArgFloat(args, 4), GetArgFloat(args, 5),
                                       GetArgFloat(args, 6), GetArgFloat(args, 7), GetArgFloat(args, 8),
                                       ColourArg(args, 9), GetArgFloat(args, 10));
}

// draw_skeleton_collision(sprite, animation, frame, x, y, xscale, yscale,
// rotation, colour): outlines in the drawing colour.
void F_DrawSkeletonCollision(RValue& result, CInstance*, CInstance*, int argc, RValue* rawArgs) {
    ArgsAtLeast<9> a(argc, rawArgs);
    const RValue* args = a.Get();
    SetReal(result, -1.0);
    const CSprite* sprite = nullptr;
    CSkeleton* asset = SkeletonArg(args, 0, &sprite);
    if (asset == nullptr) return;
    // There is no skin argument here, so the frame is argument 2 and the colour argument 8, one
    // place earlier than in draw_skeleton for the frame and the colour alike.
    asset->DrawCollision(GetArgString(args, 1), GetArgFloat(args, 2), GetArgFloat(args, 3),
                         GetArgFloat(args, 4), GetArgFloat(args, 5), GetArgFloat(args, 6),
                         GetArgFloat(args, 7), ColourArg(args, 8), sprite);
}

// skeleton_get_minmax(): {minX, minY, maxX, maxY}, zeros without polygons.
void F_SkeletonGetMinMax(RValue& result, CInstance* self, CInstance*, int, RValue*) {
    CSkeletonRig* rig = SkeletonRigOfSelf(self);
    float box[4] = {0, 0, 0, 0};
    // The box is cleared again because GetMinMax may have written to it before answering false.
    // Without a rig the zeros from the line above remain.
    if (rig != nullptr && !rig->GetMinMax(&box[0], &box[1], &box[2], &box[3]))
        box[0] = box[1] = box[2] = box[3] = 0;
    ValueArray* array = MakeArrayResult(result);
    ResizeArray(array, 4);
    for (int32_t i = 0; i < 4; ++i)
        SetReal(array->items[i], box[i]);
}

void F_SkeletonGetNumBounds(RValue& result, CInstance* self, CInstance*, int, RValue*) {
    CSkeletonRig* rig = SkeletonRigOfSelf(self);
    SetReal(result, rig != nullptr ? rig->GetBoundsCount() : 0);
}

// skeleton_get_bounds(index): {n, name, x0, y0, ...}; {0, ""} without one.
void F_SkeletonGetBounds(RValue& result, CInstance* self, CInstance*, int argc, RValue* rawArgs) {
    ArgsAtLeast<1> a(argc, rawArgs);
    CSkeletonRig* rig = SkeletonRigOfSelf(self);
    const int32_t index = GetArgInt32(a.Get(), 0);
    const char* name = "";
    int32_t count = 0;
    const float* vertices = nullptr;
    // Name and count are put back to their empty values in case the call wrote to them before
    // failing. With a count of 0 the loop below never reads vertices, which may still be null.
    if (rig == nullptr || !rig->GetBoundsPolygon(index, &name, &count, &vertices)) name = "", count = 0;
    ValueArray* array = MakeArrayResult(result);
    // Each point takes two elements after the count and the name. A triangle gives 2 + 2 * 3 = 8
    // elements, with x0 at index 2 and the last y at index 7.
    ResizeArray(array, 2 + 2 * count);
    SetReal(array->items[0], count);
    SetStringValue(&array->items[1], name);
    for (int32_t i = 0; i < 2 * count; ++i)
        SetReal(array->items[2 + i], vertices[i]);
}

void F_SkeletonCollisionDrawSet(RValue& result, CInstance* self, CInstance*, int argc, RValue* rawArgs) {
    ArgsAtLeast<1> a(argc, rawArgs);
    CSkeletonRig* rig = SkeletonRigOfSelf(self);
    if (rig == nullptr) {
        SetReal(result, -1.0);
        return;
    }
    // The flag is stored on this instance's rig, so other instances with the same sprite keep
    // their own setting.
    rig->m_drawCollision = GetArgBool(a.Get(), 0);
    SetReal(result, 1.0);
}

// skeleton_find_slot(x, y, list): the list holds the names of the slots
// under the point, topmost first; the result stays undefined.
void F_SkeletonFindSlot(RValue&, CInstance* self, CInstance*, int argc, RValue* rawArgs) {
    ArgsAtLeast<3> a(argc, rawArgs);
    const RValue* args = a.Get();
    CSkeletonRig* rig = SkeletonRigOfSelf(self);
    // Without a rig, or with an unknown list id, the routine just returns and the script gets no
    // message.
    if (rig == nullptr) return;
    CDS_List* list = FindDsList(GetArgInt32(args, 2));
    if (list == nullptr) return;
    // Self can be dereferenced here because the rig found above came from it. The search itself is
    // a method of the sprite, hence the lookup by the instance's current sprite_index.
    if (const CSprite* sprite = LookupSprite(self->sprite_index))
        sprite->FindSkeletonSlotsAtPoint(self, GetArgFloat(args, 0), GetArgFloat(args, 1), list);
}

// The number in a row can be lower than what the function reads: draw_skeleton_instance is listed
// with 4 but uses 11 arguments, which is why it goes through ArgsAtLeast.
constexpr BuiltinRow kSkeletonDrawRows[] = {
    {"draw_skeleton", F_DrawSkeleton, 11},
    {"draw_skeleton_time", F_DrawSkeletonTime, 11},
    {"draw_skeleton_instance", F_DrawSkeletonInstance, 4},
    {"draw_skeleton_collision", F_DrawSkeletonCollision, 9},
    {"skeleton_get_minmax", F_SkeletonGetMinMax, 0},
    {"skeleton_get_num_bounds", F_SkeletonGetNumBounds, 0},
    {"skeleton_get_bounds", F_SkeletonGetBounds, 1},
    {"skeleton_collision_draw_set", F_SkeletonCollisionDrawSet, 1},
    {"skeleton_find_slot", F_SkeletonFindSlot, 3},
};

} // namespace

// The rows have static storage, so this object can refer to them for the whole run of the program.
const BuiltinRows kSkeletonDrawBuiltins{kSkeletonDrawRows};
