// The hand-over of library buses and effects from structs freed on the
// collector's thread to the main thread (AudioStructs.h).
#pragma once

#include <cstdint>

enum AudioReleaseKind : int32_t {
    kAudioReleaseEffect = 0,
    kAudioReleaseBus = 1,
};

// On the main thread the object is destroyed at once; otherwise it waits for
// ProcessAudioStructReleases on the main thread.
void ReleaseAudioLibraryObject(AudioReleaseKind kind, int32_t id, bool onMainThread);
