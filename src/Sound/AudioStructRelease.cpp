/*
 * Destroys library buses and effects immediately when called on the main thread, and otherwise
 * queues them under g_lock until a main-thread drain. The first hand-over posts one job; later
 * ones ride on it until ProcessAudioStructReleases swaps the list out and clears the flag.
 */
#include "Sound/AudioStructRelease.h"

#include "Base/IJobManager.h"
#include "Libraries/Audio/VVAL.h"
#include "Sound/AudioInterface.h"
#include "Sound/AudioStructs.h"

#include <mutex>
#include <utility>
#include <vector>

namespace {

struct PendingRelease {
    AudioReleaseKind kind;
    int32_t id;
};

std::mutex g_lock;
std::vector<PendingRelease> g_pending;
// A main-thread job that drains the list is queued.
bool g_jobQueued = false;

void Destroy(const PendingRelease& release) {
    if (release.kind == kAudioReleaseBus) {
        ReportAudioStatus(VVAL_BusDestroy(release.id));
    } else {
        VVAL_EffectDestroy(release.id);
    }
}

void DrainJob(void*) {
    ProcessAudioStructReleases();
}

} // namespace

void ReleaseAudioLibraryObject(AudioReleaseKind kind, int32_t id, bool onMainThread) {
    if (onMainThread) {
        Destroy({kind, id});
        return;
    }
    bool queueJob = false;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        g_pending.push_back({kind, id});
        queueJob = !g_jobQueued;
        g_jobQueued = true;
    }
    // Without a job manager the list waits for the next call into the
    // audio structs.
    if (queueJob && GetJobManager().AddJob(DrainJob, nullptr, -1, nullptr, 0, true) < 0) {
        std::lock_guard<std::mutex> guard(g_lock);
        g_jobQueued = false;
    }
}

void ProcessAudioStructReleases() {
    std::vector<PendingRelease> pending;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        // Swap and flag reset share one lock hold, so a later push lands in the new list and posts
        // its own job. Destroy runs unlocked, so pushing threads do not wait for the library.
        pending.swap(g_pending);
        g_jobQueued = false;
    }
    for (const PendingRelease& release : pending) {
        Destroy(release);
    }
}
