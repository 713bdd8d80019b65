// Objects whose deletion was put off: the collector hands them over here and
// the frame deletes them in its spare time, within a budget.
//
// This is the script runtime's interface for deferred deletion. There is one
// list per kind of collected object; each list is linked through the objects
// themselves (next, previous), so adding and deleting never allocates.
// Deletion goes through each object's own virtual destructor. Main thread
// only.
#pragma once

#include <cstdint>

inline constexpr int32_t kDeferredDeleteKinds = 30;

class DeferredDeletable {
public:
    virtual ~DeferredDeletable() = default;
    DeferredDeletable* m_deferNext = nullptr;
    DeferredDeletable* m_deferPrev = nullptr;
};

// Puts the object at the head of its kind's list (kinds outside 0..29 go
// to the last list).
void DeferDelete(int32_t kind, DeferredDeletable* object);
// The objects waiting in one kind's list.
int32_t DeferredDeleteCount(int32_t kind);
// Deletes waiting objects in kind order, from each list's head, reading the
// clock after every 8th deletion within a list; when more than the budget
// has passed the rest stay for later. Returns the budget left (never below
// 0).
int64_t ProcessDeferredDeletes(int64_t budgetMicros);
// Deletes every waiting object (the run-state reset).
void DeferredDelete_ResetState();
