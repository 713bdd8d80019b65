/*
 * Sets destroy flags on instances and counts them in one shared state, testing the flags first so
 * that a repeated call counts nothing twice.
 */
#include "Objects/InstanceRemoval.h"

#include "Objects/Instance.h"

namespace {

RoomRemovalState g_removal;

} // namespace

RoomRemovalState& Room_RemovalState() {
    return g_removal;
}

void Room_MarkDestroyed(CInstance* instance) {
    if ((instance->m_flags & INSTANCE_FLAG_DESTROYED) != 0) return;
    instance->m_flags |= INSTANCE_FLAG_DESTROYED;
    ++g_removal.destroyedCount;
}

void Room_DeferDestroy(CInstance* instance, bool runEvent) {
    // While a destroy is pending, the first call's frame stamp and runEvent choice stand.
    if ((instance->m_flags & (INSTANCE_FLAG_DESTROYED | INSTANCE_FLAG_DESTROY_PENDING)) != 0) return;
    instance->m_flags |= INSTANCE_FLAG_DESTROY_PENDING;
    if (runEvent)
        instance->m_flags |= INSTANCE_FLAG_DESTROY_PENDING_RUNS_EVENT;
    else
        instance->m_flags &= ~INSTANCE_FLAG_DESTROY_PENDING_RUNS_EVENT;
    instance->m_deferredDestroyFrame = g_removal.currentGameFrame;
    ++g_removal.pendingDeferred;
}

void Room_ResetRemovalState() {
    // Instances keep their flags, so one still flagged would not be counted again.
    g_removal = RoomRemovalState{};
}
