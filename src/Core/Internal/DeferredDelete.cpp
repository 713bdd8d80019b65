/*
 * Keeps objects that wait for deletion in one linked list per kind, newest first. DeferDelete
 * pushes at a list's head, ProcessDeferredDeletes pops from the heads until the time budget is
 * spent, and the reset empties the lists without a budget.
 */
#include "Core/Internal/DeferredDelete.h"

#include "Platform/Clock.h"

#include <algorithm>

namespace {

DeferredDeletable* g_lists[kDeferredDeleteKinds] = {};

// Reading the clock costs more than deleting a small object, so it is read
// only this often.
constexpr int32_t kClockEvery = 8;

} // namespace

void DeferDelete(int32_t kind, DeferredDeletable* object) {
    if (object == nullptr) return;
    if (kind < 0 || kind >= kDeferredDeleteKinds) kind = kDeferredDeleteKinds - 1;
    object->m_deferPrev = nullptr;
    object->m_deferNext = g_lists[kind];
    if (g_lists[kind] != nullptr) g_lists[kind]->m_deferPrev = object;
    g_lists[kind] = object;
}

int32_t DeferredDeleteCount(int32_t kind) {
    if (kind < 0 || kind >= kDeferredDeleteKinds) return 0;
    int32_t count = 0;
    for (const DeferredDeletable* p = g_lists[kind]; p != nullptr; p = p->m_deferNext)
        ++count;
    return count;
}

int64_t ProcessDeferredDeletes(int64_t budgetMicros) {
    const int64_t start = Timing_Time();
    for (DeferredDeletable*& head : g_lists) {
        int32_t deleted = 0;
        while (head != nullptr) {
            DeferredDeletable* object = head;
            // The head moves on before the delete, because the link to the next object dies with
            // the object.
            head = object->m_deferNext;
            if (head != nullptr) head->m_deferPrev = nullptr;
            delete object;
            // The count restarts with each list, so a list of up to 7 objects is emptied without a
            // look at the clock.
            if (++deleted % kClockEvery == 0 && Timing_Time() - start > budgetMicros)
                return std::max<int64_t>(budgetMicros + start - Timing_Time(), 0);
        }
    }
    return std::max<int64_t>(budgetMicros + start - Timing_Time(), 0);
}

void DeferredDelete_ResetState() {
    for (DeferredDeletable*& head : g_lists) {
        while (head != nullptr) {
            DeferredDeletable* object = head;
            head = object->m_deferNext;
            delete object;
        }
    }
}
