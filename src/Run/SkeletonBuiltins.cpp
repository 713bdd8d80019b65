// The skeleton built-ins (SkeletonBuiltins.h).
#include "Run/SkeletonBuiltins.h"

#include "Core/Conversion.h"
#include "Core/Error.h"
#include "Core/Main.h"
#include "Core/RValue.h"
#include "Core/VVObject.h"
#include "Core/ValueArray.h"
#include "Data/DSHandles.h"
#include "Objects/Instance.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Run/ResourceBuiltins.h"
#include "Sprites/Skeleton/SkeletonAsset.h"
#include "Sprites/Skeleton/SkeletonSkin.h"
#include "Sprites/SpriteClass.h"
#include "Sprites/SpriteMain.h"

#include <cmath>
#include <vector>

// Common first step of the routines that work on the caller's own rig. The context check comes
// before self is dereferenced, so it must stay ahead of GetSkeleton. Callers have to test the
// answer for null before using it, and they only borrow the rig: none of them frees it.
CSkeletonRig* SkeletonRigOfSelf(CInstance* self) {
    CheckInstanceContext(self);
    return self->GetSkeleton();
}

namespace {

// A null text becomes the empty string, so the name getters of the rig can be handed in directly,
// whatever they answer.
void SetText(RValue& result, const char* text) {
    SetStringValue(&result, text != nullptr ? text : "");
}

// The optional argument n when the call passed it.
bool Passed(int argc, int n) {
    // n counts from zero, so argument n exists only when argc is at least n + 1: with argc 2,
    // Passed(argc, 1) is true and Passed(argc, 2) is false.
    return argc > n;
}

// Animation: after a start without mix answered false, the instance shows
// the new animation from its first frame.
void RestartFrames(CInstance* self, CSkeletonRig* rig) {
    // The instance's frame, its carry and the rig's track 0 are reset together. Clearing only some
    // of them would leave instance and rig at different places in the new animation.
    self->image_index = 0.0f;
    self->m_skeletonFrameCarry = 0.0f;
    rig->SetTrackFrame(0, 0.0f);
}

// Looping is the default when the second argument is left out. The answer is 1 whenever there is a
// rig; what SetAnimation returns decides only whether the frames restart and never reaches the
// script.
void F_SkeletonAnimationSet(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    CSkeletonRig* rig = SkeletonRigOfSelf(self);
    if (rig == nullptr) {
        SetReal(result, 0);
        return;
    }
    const char* name = GetArgString(args, 0);
    const bool loop = Passed(argc, 1) ? GetArgBool(args, 1) : true;
    // When SetAnimation answers true, the frame position is left alone, because a mix from the
    // previous animation is then under way.
    if (!rig->SetAnimation(name, loop, self)) RestartFrames(self, rig);
    SetReal(result, 1);
}

void F_SkeletonAnimationSetExt(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    CSkeletonRig* rig = SkeletonRigOfSelf(self);
    if (rig == nullptr) {
        SetReal(result, -1);
        return;
    }
    const char* name = GetArgString(args, 0);
    const int32_t track = GetArgInt32(args, 1);
    // The upper bound is tested before the rig is touched, so a track that is too high changes
    // nothing. The valid tracks end at kMaxTracks - 1, which is the number the message gives.
    if (track >= CSkeletonRig::kMaxTracks) {
        SetReal(result, -1);
        RaiseRuntimeError("skeleton_animation_set_ext() - track %d is past the last track, %d", track,
                          CSkeletonRig::kMaxTracks - 1);
        return;
    }
    const bool loop = Passed(argc, 2) ? GetArgBool(args, 2) : true;
    // Only track 0 restarts the frames, since RestartFrames writes the instance's image_index and
    // track 0. Starting an animation on track 1, say, must not rewind what track 0 is playing.
    if (!rig->SetAnimationOnTrack(name, track, loop, self) && track == 0) RestartFrames(self, rig);
    SetReal(result, 1);
}

void F_SkeletonAnimationGet(RValue& result, CInstance* self, CInstance*, int, RValue*) {
    CSkeletonRig* rig = SkeletonRigOfSelf(self);
    SetText(result, rig != nullptr ? rig->GetTrackAnimationName(0) : "");
}

void F_SkeletonAnimationGetExt(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    CSkeletonRig* rig = SkeletonRigOfSelf(self);
    if (rig == nullptr) {
        SetText(result, "");
        return;
    }
    // The track is read only when exactly one argument came in. With any other count the routine
    // answers for track 0, just as skeleton_animation_get does.
    const int32_t track = argc == 1 ? GetArgInt32(args, 0) : 0;
    SetText(result, rig->GetTrackAnimationName(track));
}

void F_SkeletonAnimationMix(RValue& result, CInstance* self, CInstance*, int, RValue* args) {
    CSkeletonRig* rig = SkeletonRigOfSelf(self);
    if (rig == nullptr) {
        SetReal(result, -1);
        return;
    }
    const char* from = GetArgString(args, 0);
    const char* to = GetArgString(args, 1);
    // Both names and the number go to the rig as they are. The 1 that follows says only that a rig
    // was there, not that the two animations were found.
    rig->SetMix(from, to, GetArgFloat(args, 2));
    SetReal(result, 1);
}

void F_SkeletonAnimationClear(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    CSkeletonRig* rig = SkeletonRigOfSelf(self);
    // The result is set before the rig is tested, so the script gets 0 whether or not a track was
    // cleared.
    SetReal(result, 0);
    if (rig == nullptr) return;
    const int32_t track = GetArgInt32(args, 0);
    const bool reset = Passed(argc, 1) ? GetArgBool(args, 1) : false;
    // Reset and duration are both optional. A call with only the track gives ClearTrack(track,
    // false, 0), and a call with (0, true, 0.5) passes all three values on.
    const float duration = Passed(argc, 1) && Passed(argc, 2) ? GetArgFloat(args, 2) : 0.0f;
    rig->ClearTrack(track, reset, duration);
}

void F_SkeletonAnimationGetDuration(RValue& result, CInstance* self, CInstance*, int, RValue* args) {
    CSkeletonRig* rig = SkeletonRigOfSelf(self);
    // Without a rig the answer is 0 and the animation name is not read at all.
    SetReal(result, rig != nullptr ? rig->GetAnimationDuration(GetArgString(args, 0)) : 0.0);
}

void F_SkeletonAnimationGetFrames(RValue& result, CInstance* self, CInstance*, int, RValue* args) {
    CSkeletonRig* rig = SkeletonRigOfSelf(self);
    SetReal(result, rig != nullptr ? rig->GetAnimationFrames(GetArgString(args, 0)) : 0.0);
}

void F_SkeletonAnimationGetFrame(RValue& result, CInstance* self, CInstance*, int, RValue* args) {
    CSkeletonRig* rig = SkeletonRigOfSelf(self);
    if (rig == nullptr) {
        SetReal(result, -1);
        return;
    }
    const int32_t track = GetArgInt32(args, 0);
    // The rig is brought up to date with the instance before the track is read. With the two calls
    // swapped, the frame could be the one from an earlier update.
    rig->UpdateForInstance(self);
    SetReal(result, rig->GetTrackFrame(track));
}

void F_SkeletonAnimationSetFrame(RValue& result, CInstance* self, CInstance*, int, RValue* args) {
    CSkeletonRig* rig = SkeletonRigOfSelf(self);
    // The answer is 0 with or without a rig, so a script can't tell from it whether the frame was
    // set.
    SetReal(result, 0);
    if (rig != nullptr) rig->SetTrackFrame(GetArgInt32(args, 0), GetArgFloat(args, 1));
}

// Positions move in whole frames at the game speed: frame / frame count.
void F_SkeletonAnimationGetPosition(RValue& result, CInstance* self, CInstance*, int, RValue* args) {
    CSkeletonRig* rig = SkeletonRigOfSelf(self);
    SetReal(result, -1);
    if (rig == nullptr) return;
    const int32_t track = GetArgInt32(args, 0);
    // As in the frame getter, the update has to come before the frame is read.
    rig->UpdateForInstance(self);
    // The count is asked for by track, with no animation name. Count and frame are both cut to
    // whole numbers before the division: with 30 frames and the track at 15.7, the position is 15
    // / 30 = 0.5.
    const int32_t n = static_cast<int32_t>(std::trunc(rig->GetAnimationFrameCount(nullptr, track)));
    const int32_t f = static_cast<int32_t>(std::trunc(rig->GetTrackFrame(track)));
    // A count of zero leaves the -1 set above as the answer and keeps the division below from
    // having a zero divisor.
    if (n == 0) return;
    const double p = static_cast<double>(f) / n;
    // The quotient is held within 0 to 1, so a frame outside the animation still gives a usable
    // position.
    SetReal(result, p < 0 ? 0 : (p > 1 ? 1 : p));
}

void F_SkeletonAnimationSetPosition(RValue& result, CInstance* self, CInstance*, int, RValue* args) {
    CSkeletonRig* rig = SkeletonRigOfSelf(self);
    SetReal(result, 0);
    if (rig == nullptr) return;
    const int32_t track = GetArgInt32(args, 0);
    float p = GetArgFloat(args, 1);
    // Only the fractional part counts, and a negative one is moved up by 1: 2.25 becomes 0.25 and
    // -0.25 becomes 0.75. A position of exactly 1 becomes 0, which is the first frame and not the
    // last.
    p -= std::trunc(p);
    if (p < 0) p += 1.0f;
    const int32_t n = static_cast<int32_t>(std::trunc(rig->GetAnimationFrameCount(nullptr, track)));
    if (n == 0) return;
    // With 30 frames, 0.75 gives 22.5 and so frame 22. Reading the position back then gives 22 /
    // 30, about 0.733, because only whole frames are stored.
    int32_t frame = static_cast<int32_t>(std::trunc(static_cast<float>(n) * p));
    // The upper limit is needed even after the wrap: a tiny negative p, such as -1e-9, rounds to
    // exactly 1.0 when 1 is added in float, and the product would then be n, one past the last
    // frame.
    frame = frame < 0 ? 0 : (frame > n - 1 ? n - 1 : frame);
    rig->SetTrackFrame(track, static_cast<float>(frame));
}

void F_SkeletonAnimationIsLooping(RValue& result, CInstance* self, CInstance*, int, RValue* args) {
    CSkeletonRig* rig = SkeletonRigOfSelf(self);
    // The test for a rig short-circuits, so without one the track argument is not read and the
    // answer is false.
    result.AssignBool(rig != nullptr && rig->IsTrackLooping(GetArgInt32(args, 0)));
}

void F_SkeletonAnimationIsFinished(RValue& result, CInstance* self, CInstance*, int, RValue* args) {
    CSkeletonRig* rig = SkeletonRigOfSelf(self);
    if (rig == nullptr) {
        result.AssignBool(false);
        return;
    }
    const int32_t track = GetArgInt32(args, 0);
    // Whether the track has finished depends on how far it has played, so the rig is updated
    // first, as in the frame getter.
    rig->UpdateForInstance(self);
    result.AssignBool(rig->IsTrackFinished(track));
}

void F_SkeletonAnimationGetEventFrames(RValue& result, CInstance* self, CInstance*, int, RValue* args) {
    CSkeletonRig* rig = SkeletonRigOfSelf(self);
    // Both outputs start out empty, so a call without a rig takes the same path below as an event
    // that has no frames.
    float* frames = nullptr;
    int32_t count = 0;
    if (rig != nullptr) {
        const char* animation = GetArgString(args, 0);
        const char* event = GetArgString(args, 1);
        rig->GetEventFrames(animation, event, &frames, &count);
    }
    // The result is an array in every case, also when there is no rig.
    ValueArray* array = MakeArrayResult(result);
    // With no frames the array holds the single value -1 and is not empty, so a script has to look
    // at the first element and not at the length.
    if (frames == nullptr || count == 0) {
        ResizeArray(array, 1);
        SetReal(array->items[0], -1);
    } else {
        ResizeArray(array, count);
        for (int32_t i = 0; i < count; ++i)
            SetReal(array->items[i], frames[i]);
    }
    // The rig hands over a buffer that this routine must free, after the values have been copied
    // into the array. The test is on the pointer and not on the count, so a buffer that came with
    // a count of zero is released too.
    if (frames != nullptr) MemoryManager::Free(frames);
}

// The sprite lists: the sprite must be a skeleton sprite (else the error
// names the routine), then the list must exist; names are appended.
const CSkeleton* ListSprite(const RValue* args, const char* notSkeleton) {
    // A missing sprite, a sprite of another kind and a skeleton sprite without its data all raise
    // the same text, which the caller supplies. The callers still test the returned pointer before
    // they use it.
    const CSprite* sprite =
        LookupSprite(GetArgRefIndex(args, 0, static_cast<int32_t>(kRefTypeSprite), 0, nullptr, true, true));
    if (sprite == nullptr || sprite->type != kSpriteKindSkeleton || sprite->skeleton == nullptr)
        RaiseRuntimeErrorText(notSkeleton);
    return sprite != nullptr ? sprite->skeleton : nullptr;
}

// One body serves all the list routines; the table picks the CSkeleton member that fills the list,
// the error text and the fixed answer.
template <void (CSkeleton::*List)(CDS_List*) const, const char* kError, int kResult>
void F_SkeletonSpriteList(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    // The answer is set first and does not depend on the outcome: kResult is returned even when
    // the list id matches no list.
    SetReal(result, kResult);
    const CSkeleton* skeleton = ListSprite(args, kError);
    CDS_List* list = FindDsList(GetArgInt32(args, 1));
    if (skeleton != nullptr && list != nullptr) (skeleton->*List)(list);
}

// These texts are named arrays because a string literal can't be a template argument, while the
// address of a static array can.
constexpr char kAnimationListError[] = "skeleton_animation_list: Sprite is not a Skeleton";
constexpr char kSkinListError[] = "skeleton_skin_list: Sprite is not a Skeleton";
constexpr char kBoneListError[] = "skeleton_bone_list: Sprite is not a Skeleton";
constexpr char kSlotListError[] = "skeleton_slot_list: Sprite is not a Skeleton";
constexpr char kSlotDataError[] = "skeleton_slot_map: Sprite is not a Skeleton";

// Skins.
void F_SkeletonSkinSet(RValue& result, CInstance* self, CInstance*, int, RValue* args) {
    CSkeletonRig* rig = SkeletonRigOfSelf(self);
    if (rig == nullptr) {
        SetReal(result, -1);
        return;
    }
    // The kind is tested before pObject is read, and pObject is tested for null before m_kind;
    // only an object marked as a skeleton skin may be cast to one. Any other argument is read as a
    // skin name.
    const RValue& arg = args[0];
    if ((arg.kind & KIND_MASK) == VALUE_OBJECT && arg.pObject != nullptr &&
        arg.pObject->m_kind == kObjectKindSkeletonSkin)
        rig->SetSkinObject(static_cast<CSkeletonSkin*>(arg.pObject));
    else
        rig->SetSkin(GetArgString(args, 0));
    SetReal(result, 1);
}

void F_SkeletonSkinGet(RValue& result, CInstance* self, CInstance*, int, RValue*) {
    CSkeletonRig* rig = SkeletonRigOfSelf(self);
    SetText(result, rig != nullptr ? rig->GetSkinName() : "");
}

void F_SkeletonSkinCreate(RValue& result, CInstance* self, CInstance*, int, RValue* args) {
    // Here only the context check comes first. The rig is looked up after the array has been
    // checked, so a wrong argument raises its error even for an instance without a skeleton.
    CheckInstanceContext(self);
    const RValue& skins = args[1];
    if ((skins.kind & KIND_MASK) != VALUE_ARRAY || skins.pArray == nullptr) {
        RaiseRuntimeError("skeleton_skin_create argument 2 incorrect type (%s) expecting an Array",
                          GetKindName(&skins));
        return;
    }
    const ValueArray* array = skins.pArray;
    // The vector holds only pointers to the texts, not copies. They are used in the CreateSkin
    // call below and not kept here, so the script's array must stay unchanged until then.
    std::vector<const char*> names;
    names.reserve(static_cast<size_t>(array->length));
    for (int32_t i = 0; i < array->length; ++i) {
        const RValue& element = array->items[i];
        // The first element that isn't a string ends the routine before any skin is made, so there
        // is no half-built skin to undo. The element number in the message counts from zero.
        if ((element.kind & KIND_MASK) != VALUE_STRING) {
            RaiseRuntimeError(
                "skeleton_skin_create argument 2 [array element %d] incorrect type (%s) expecting a String",
                i, GetKindName(&element));
            return;
        }
        names.push_back(GetArgString(array->items, i));
    }
    const char* name = GetArgString(args, 0);
    // GetSkeleton is called only when self is a real instance. In every other case, and for an
    // instance without a rig, the script gets undefined.
    CSkeletonRig* rig = IsInstanceObject(self) ? self->GetSkeleton() : nullptr;
    if (rig == nullptr) {
        SetUndefined(result);
        return;
    }
    // An empty array is allowed and reaches CreateSkin with a count of 0.
    CSkeletonSkin* skin = rig->CreateSkin(name, names.data(), static_cast<int32_t>(names.size()));
    // The old value has to be released before pObject is overwritten, or a counted value held in
    // the result would lose its reference. After that the three fields are set by hand to make the
    // result an object.
    result.ReleaseIfCounted();
    result.pObject = skin;
    result.flags = 0;
    result.kind = VALUE_OBJECT;
}

// Attachments.
void F_SkeletonAttachmentSet(RValue& result, CInstance* self, CInstance*, int, RValue* args) {
    CSkeletonRig* rig = SkeletonRigOfSelf(self);
    if (rig == nullptr) {
        SetReal(result, -1);
        return;
    }
    const char* slot = GetArgString(args, 0);
    const RValue& attachment = args[1];
    const uint32_t kind = attachment.kind & KIND_MASK;
    if (kind == VALUE_STRING) {
        // A text names the attachment directly and is passed on without a check here that it
        // exists.
        rig->SetAttachment(slot, GetArgString(args, 1), false);
    } else if ((kind == VALUE_REAL && attachment.val == -1.0) ||
               (kind == VALUE_INT32 && attachment.v32 == -1) ||
               (kind == VALUE_INT64 && attachment.v64 == -1)) {
        // The number -1, in any of the three numeric kinds, asks for no attachment, which the rig
        // is told with a null name.
        rig->SetAttachment(slot, nullptr, false);
    } else {
        const CSprite* sprite = LookupSprite(GetArgSpriteIndex(args, 1));
        if (sprite == nullptr) return; // the reference error was raised
        const char* name = sprite->name != nullptr ? sprite->name : "";
        // A sprite is wrapped as an attachment under its own name the first time it is used on the
        // slot, with frame 0, its own origin, scale 1, no rotation and full white. Later calls
        // find that name and reuse the attachment.
        if (rig->FindAttachment(slot, name, false) == nullptr)
            rig->CreateSpriteAttachment(name, sprite, 0, static_cast<float>(sprite->xoffset),
                                        static_cast<float>(sprite->yoffset), 1.0f, 1.0f, 0.0f, 0xFFFFFFFFu,
                                        1.0f, false);
        rig->SetAttachment(slot, name, false);
    }
    SetReal(result, 1);
}

void F_SkeletonAttachmentGet(RValue& result, CInstance* self, CInstance*, int, RValue* args) {
    CSkeletonRig* rig = SkeletonRigOfSelf(self);
    SetText(result, rig != nullptr ? rig->GetAttachmentName(GetArgString(args, 0)) : "");
}

// The four makers: name, sprite, frame, origin, scales and rotation, then
// colour and alpha in the colour forms.
template <bool kColour, bool kReplace>
void F_SkeletonAttachmentCreate(RValue& result, CInstance* self, CInstance*, int, RValue* args) {
    CSkeletonRig* rig = SkeletonRigOfSelf(self);
    // Each early return below leaves this -1 in place; 1 is answered only once the attachment call
    // has been made.
    SetReal(result, -1);
    if (rig == nullptr) return;
    const char* name = GetArgString(args, 0);
    const int32_t index =
        GetArgRefIndex(args, 1, static_cast<int32_t>(kRefTypeSprite), 0, nullptr, true, false);
    const int32_t frame = GetArgInt32(args, 2);
    // The index is checked before LookupSprite, which is why the sprite is dereferenced below
    // without a null test. Keep this order.
    if (!IsSpriteIndexValid(index) || frame < 0) return;
    const CSprite* sprite = LookupSprite(index);
    // An unsuitable sprite is only reported on the console: the script goes on and gets -1.
    if (sprite->type != kSpriteKindBitmap) {
        OutputConsole->Output("ERROR: Sprite '%s' is not valid for use as an attachment (must be a bitmap)\n",
                              sprite->name != nullptr ? sprite->name : "");
        return;
    }
    const float xOrigin = GetArgFloat(args, 3), yOrigin = GetArgFloat(args, 4);
    const float xscale = GetArgFloat(args, 5), yscale = GetArgFloat(args, 6);
    const float rotation = GetArgFloat(args, 7);
    // Arguments 8 and 9 exist only in the colour forms. The plain forms are registered with 8
    // arguments, numbers 0 to 7, so they must not read further and use white and full alpha.
    const uint32_t colour = kColour ? static_cast<uint32_t>(GetArgInt32(args, 8)) : 0xFFFFFFFFu;
    const float alpha = kColour ? GetArgFloat(args, 9) : 1.0f;
    rig->CreateSpriteAttachment(name, sprite, frame, xOrigin, yOrigin, xscale, yscale, rotation, colour,
                                alpha, kReplace);
    SetReal(result, 1);
}

void F_SkeletonAttachmentDestroy(RValue& result, CInstance* self, CInstance*, int, RValue* args) {
    CSkeletonRig* rig = SkeletonRigOfSelf(self);
    // The script gets undefined in every case; a name that isn't found shows up only as a console
    // line.
    SetUndefined(result);
    if (rig == nullptr) return;
    const char* name = GetArgString(args, 0);
    if (!rig->DestroyCustomAttachment(name))
        OutputConsole->Output(
            "skeleton_attachment_destroy: Attempted to destroy non-existant attachment '%s'\n", name);
}

void F_SkeletonAttachmentExists(RValue& result, CInstance* self, CInstance*, int, RValue* args) {
    CSkeletonRig* rig = SkeletonRigOfSelf(self);
    if (rig == nullptr) {
        SetUndefined(result);
        return;
    }
    // The slot is passed as null, so the search is not tied to one slot, unlike the one in
    // skeleton_attachment_set.
    result.AssignBool(rig->FindAttachment(nullptr, GetArgString(args, 0), true) != nullptr);
}

// Bones, through maps.
template <bool (CSkeletonRig::*Operation)(const char*, int32_t)>
void F_SkeletonBoneData(RValue& result, CInstance* self, CInstance*, int, RValue* args) {
    CSkeletonRig* rig = SkeletonRigOfSelf(self);
    if (rig == nullptr) {
        SetReal(result, -1);
        return;
    }
    const char* bone = GetArgString(args, 0);
    // The script can tell three outcomes apart: -1 without a rig, 0 when the operation answers
    // false and 1 when it answers true. Getter and setter share this body because both take a bone
    // name and a map id.
    SetReal(result, (rig->*Operation)(bone, GetArgInt32(args, 1)) ? 1 : 0);
}

template <bool (CSkeletonRig::*Operation)(const CInstance*, const char*, int32_t)>
void F_SkeletonBoneState(RValue& result, CInstance* self, CInstance*, int, RValue* args) {
    CSkeletonRig* rig = SkeletonRigOfSelf(self);
    if (rig == nullptr) {
        SetReal(result, -1);
        return;
    }
    const char* bone = GetArgString(args, 0);
    // This works like the bone data form, but the operation also receives the instance, since its
    // member functions ask for it.
    SetReal(result, (rig->*Operation)(self, bone, GetArgInt32(args, 1)) ? 1 : 0);
}

// Slots.
void F_SkeletonSlotDataInstance(RValue& result, CInstance* self, CInstance*, int, RValue* args) {
    // A null self returns before the context check and leaves the result untouched.
    if (self == nullptr) return;
    CSkeletonRig* rig = SkeletonRigOfSelf(self);
    if (rig == nullptr) {
        SetReal(result, -1);
        return;
    }
    rig->ListSlotStates(FindDsList(GetArgInt32(args, 0)));
    SetReal(result, 1);
}

void F_SkeletonSlotColourSet(RValue& result, CInstance* self, CInstance*, int, RValue* args) {
    CSkeletonRig* rig = SkeletonRigOfSelf(self);
    if (rig == nullptr) {
        SetReal(result, -1);
        return;
    }
    // All three arguments are read before the slot is changed. Colour and alpha then go through
    // separate setters, so both calls are needed.
    const char* slot = GetArgString(args, 0);
    const uint32_t colour = static_cast<uint32_t>(GetArgInt32(args, 1));
    const float alpha = GetArgFloat(args, 2);
    rig->SetSlotColour(slot, colour);
    rig->SetSlotAlpha(slot, alpha);
    SetReal(result, 1);
}

void F_SkeletonSlotColourGet(RValue& result, CInstance* self, CInstance*, int, RValue* args) {
    CSkeletonRig* rig = SkeletonRigOfSelf(self);
    // Without a rig the slot name is not read and the answer is -1, as in the alpha getter.
    SetReal(result, rig != nullptr ? static_cast<double>(rig->GetSlotColour(GetArgString(args, 0))) : -1.0);
}

void F_SkeletonSlotAlphaGet(RValue& result, CInstance* self, CInstance*, int, RValue* args) {
    CSkeletonRig* rig = SkeletonRigOfSelf(self);
    SetReal(result, rig != nullptr ? rig->GetSlotAlpha(GetArgString(args, 0)) : -1.0);
}

// The British and American spellings are separate rows that share one function, so a change to one
// has to be made to both. The number does not limit what a routine reads: skeleton_animation_clear
// is listed with 1 and reads up to three, testing argc for the others.
constexpr BuiltinRow kRows[] = {
    {"skeleton_animation_set", F_SkeletonAnimationSet, 1},
    {"skeleton_animation_set_ext", F_SkeletonAnimationSetExt, 2},
    {"skeleton_animation_get", F_SkeletonAnimationGet, 0},
    {"skeleton_animation_get_ext", F_SkeletonAnimationGetExt, 1},
    {"skeleton_animation_mix", F_SkeletonAnimationMix, 3},
    {"skeleton_animation_clear", F_SkeletonAnimationClear, 1},
    {"skeleton_animation_get_duration", F_SkeletonAnimationGetDuration, 1},
    {"skeleton_animation_get_frames", F_SkeletonAnimationGetFrames, 1},
    {"skeleton_animation_get_frame", F_SkeletonAnimationGetFrame, 1},
    {"skeleton_animation_set_frame", F_SkeletonAnimationSetFrame, 2},
    {"skeleton_animation_get_position", F_SkeletonAnimationGetPosition, 1},
    {"skeleton_animation_set_position", F_SkeletonAnimationSetPosition, 2},
    {"skeleton_animation_is_looping", F_SkeletonAnimationIsLooping, 1},
    {"skeleton_animation_is_finished", F_SkeletonAnimationIsFinished, 1},
    {"skeleton_animation_get_event_frames", F_SkeletonAnimationGetEventFrames, 2},
    {"skeleton_animation_list", F_SkeletonSpriteList<&CSkeleton::ListAnimations, kAnimationListError, -1>, 2},
    {"skeleton_skin_set", F_SkeletonSkinSet, 2},
    {"skeleton_skin_get", F_SkeletonSkinGet, 2},
    {"skeleton_skin_create", F_SkeletonSkinCreate, 2},
    {"skeleton_skin_list", F_SkeletonSpriteList<&CSkeleton::ListSkins, kSkinListError, -1>, 2},
    {"skeleton_attachment_set", F_SkeletonAttachmentSet, 2},
    {"skeleton_attachment_get", F_SkeletonAttachmentGet, 2},
    {"skeleton_attachment_create", F_SkeletonAttachmentCreate<false, false>, 8},
    {"skeleton_attachment_create_colour", F_SkeletonAttachmentCreate<true, false>, 10},
    {"skeleton_attachment_create_color", F_SkeletonAttachmentCreate<true, false>, 10},
    {"skeleton_attachment_replace", F_SkeletonAttachmentCreate<false, true>, 8},
    {"skeleton_attachment_replace_colour", F_SkeletonAttachmentCreate<true, true>, 10},
    {"skeleton_attachment_replace_color", F_SkeletonAttachmentCreate<true, true>, 10},
    {"skeleton_attachment_destroy", F_SkeletonAttachmentDestroy, 1},
    {"skeleton_attachment_exists", F_SkeletonAttachmentExists, 1},
    {"skeleton_bone_data_get", F_SkeletonBoneData<&CSkeletonRig::GetBoneData>, 2},
    {"skeleton_bone_data_set", F_SkeletonBoneData<&CSkeletonRig::SetBoneData>, 2},
    {"skeleton_bone_state_get", F_SkeletonBoneState<&CSkeletonRig::GetBoneState>, 2},
    {"skeleton_bone_state_set", F_SkeletonBoneState<&CSkeletonRig::SetBoneState>, 2},
    {"skeleton_bone_list", F_SkeletonSpriteList<&CSkeleton::ListBones, kBoneListError, -1>, 2},
    {"skeleton_slot_list", F_SkeletonSpriteList<&CSkeleton::ListSlots, kSlotListError, -1>, 2},
    {"skeleton_slot_data", F_SkeletonSpriteList<&CSkeleton::ListSlotData, kSlotDataError, 1>, 2},
    {"skeleton_slot_data_instance", F_SkeletonSlotDataInstance, 1},
    {"skeleton_slot_colour_set", F_SkeletonSlotColourSet, 3},
    {"skeleton_slot_color_set", F_SkeletonSlotColourSet, 3},
    {"skeleton_slot_colour_get", F_SkeletonSlotColourGet, 1},
    {"skeleton_slot_color_get", F_SkeletonSlotColourGet, 1},
    {"skeleton_slot_alpha_get", F_SkeletonSlotAlphaGet, 1},
};

} // namespace

// A const at namespace scope is local to its file by default; the extern declaration in the
// included header is what lets other files reach this one.
const BuiltinRows kSkeletonBuiltins{kRows};
