/*
 * Adapts the audio library's sync group functions to the signature that script built-ins share and
 * lists them in one table. Functions of the same shape come from two templates, one for actions
 * and one for yes/no questions; the others are written out because their arguments or results
 * differ. Nothing is stored here: once created, a group is known only by the int32 handle in
 * argument 0.
 */
#include "Sound/SoundSyncBuiltins.h"

#include "Core/Conversion.h"
#include "Core/Main.h"
#include "Sound/AudioInterface.h"

namespace {

constexpr int32_t kRefTypeSound = 0x1000002;

// The old value is released before it is overwritten, and v64 is cleared first so that the half
// v32 does not cover is zero.
void SetSyncInt32(RValue& result, int32_t value) {
    result.ReleaseIfCounted();
    result.v64 = 0;
    result.v32 = value;
    result.flags = 0;
    result.kind = VALUE_INT32;
}

void F_AudioCreateSyncGroup(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    // Numbers above 0 count as true: 0.5 gives true, 0 and -1 give false.
    SetSyncInt32(result, Audio_SyncGroupCreate(GetArgReal(args, 0) > 0.0));
}

// The arguments after the sound are accepted and not read.
void F_AudioPlayInSyncGroup(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const int32_t syncGroup = GetArgInt32(args, 0);
    const auto sound = static_cast<int32_t>(GetArgRefValue(args, 1, kRefTypeSound, false));
    SetSyncInt32(result, Audio_SyncGroupAddSound(syncGroup, sound));
}

// Act is a template argument, so each action becomes its own plain function that fits the table.
template <void (*Act)(int32_t)>
void F_SyncGroupAction(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetUndefined(result);
    Act(GetArgInt32(args, 0));
}

template <bool (*Ask)(int32_t)>
void F_SyncGroupFlag(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    result.AssignBool(Ask(GetArgInt32(args, 0)) ? 1 : 0);
    result.flags = 0;
}

void F_AudioSyncGroupGetTrackPos(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetReal(result, static_cast<double>(Audio_SyncGroupGetPlaybackPosition(GetArgInt32(args, 0))));
}

void F_AudioSyncGroupDebug(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetUndefined(result);
}

constexpr BuiltinRow kRows[] = {
    {"audio_create_sync_group", F_AudioCreateSyncGroup, 1},
    {"audio_destroy_sync_group", F_SyncGroupAction<&Audio_SyncGroupFree>, 1},
    {"audio_play_in_sync_group", F_AudioPlayInSyncGroup, 4},
    {"audio_start_sync_group", F_SyncGroupAction<&Audio_SyncGroupPlay>, 1},
    {"audio_stop_sync_group", F_SyncGroupAction<&Audio_SyncGroupStop>, 1},
    {"audio_pause_sync_group", F_SyncGroupAction<&Audio_SyncGroupPause>, 1},
    {"audio_resume_sync_group", F_SyncGroupAction<&Audio_SyncGroupResume>, 1},
    {"audio_sync_group_is_playing", F_SyncGroupFlag<&Audio_SyncGroupIsPlaying>, 1},
    {"audio_sync_group_is_paused", F_SyncGroupFlag<&Audio_SyncGroupIsPaused>, 1},
    {"audio_sync_group_get_track_pos", F_AudioSyncGroupGetTrackPos, 1},
    {"audio_sync_group_debug", F_AudioSyncGroupDebug, 1},
};

} // namespace

const BuiltinRows kSoundSyncGroupBuiltins{kRows};
