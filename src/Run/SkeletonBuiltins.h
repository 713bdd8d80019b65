// The skeleton built-ins: animation tracks and frames, skins, attachments,
// bones and slots of the calling instance's rig, and the name lists of a
// skeleton sprite. Each routine but the sprite-list ones needs an instance
// as self; one whose sprite is not a skeleton sprite answers the routine's
// fixed value and changes nothing. Optional arguments are read only when
// the call passes them. Main thread only, inside script code.
#pragma once

#include "Core/Function.h"

class CInstance;
class CSkeletonRig;

// The calling instance's rig, after the instance-context check (which raises
// for another self); null when its sprite is not a skeleton sprite.
CSkeletonRig* SkeletonRigOfSelf(CInstance* self);

// skeleton_animation_set .. skeleton_slot_alpha_get, in registration order.
extern const BuiltinRows kSkeletonBuiltins;
