// The sound built-ins of sync groups (audio_create_sync_group ..
// audio_sync_group_debug): each reads its arguments and calls the guarded
// sync group calls of Sound/AudioInterface. Main thread only.
#pragma once

#include "Core/Function.h"

extern const BuiltinRows kSoundSyncGroupBuiltins;
