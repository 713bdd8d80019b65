// The sound built-ins that play and control sounds (audio_play_sound ..
// audio_sound_get_listener_mask), the system (audio_system .. db_to_lin and
// the deprecated music functions), emitters (audio_emitter_create ..
// audio_emitter_get_bus), the falloff model and listeners
// (audio_falloff_set_model .. audio_get_master_gain, without the listener
// data and info maps) and audio groups (audio_group_load ..
// audio_group_get_assets): each reads its arguments and calls the
// guarded audio calls of Sound/AudioInterface.
//
// The sound built-ins that make the audio library's script structs:
// audio_bus_create (a bus struct over a new library bus) and
// audio_effect_create (kind, [parameter struct]) (an effect struct). Both
// give undefined while the library is not running or refuses. Main thread
// only.
#pragma once

#include "Core/Function.h"

extern const BuiltinRows kSoundPlayBuiltins;
extern const BuiltinRows kSoundEmitterBuiltins;
extern const BuiltinRows kSoundListenerBuiltins;
extern const BuiltinRows kSoundListenerGainBuiltins;
extern const BuiltinRows kSoundGroupBuiltins;
extern const BuiltinRows kSoundStructBuiltins;
extern const BuiltinRows kSoundBufferBuiltins;
// audio_get_recorder_count .. audio_stop_recording.
extern const BuiltinRows kSoundRecordingBuiltins;
extern const BuiltinRows kSoundSystemBuiltins;
