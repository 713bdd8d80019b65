// The sound built-ins of sync groups (audio_create_sync_group ..
// audio_sync_group_debug): each reads its arguments and calls the guarded
// sync group calls of Files/Sound/Audio_Interface. Main thread only.
#pragma once

#include "Files/Code/Code_Function.h"

extern const BuiltinRows kSoundSyncGroupBuiltins;
