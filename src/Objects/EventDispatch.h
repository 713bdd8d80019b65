// The dispatcher's steps around one found event, for the dispatcher itself
// (Events.cpp), CEvent::Execute and the event passes, which run them inline
// in their loops over instances. Other areas dispatch through Events.h.
//
// A pass resolves an object's event once (ResolvedEvent): the event, its
// code and, when that code is a compiled event routine, the routine. For an
// instance still of that object, PerformResolvedEventOn then runs the
// routine directly, inside the same steps the whole way takes
// (PerformFoundEventOn, the nesting count, the current event, the cleared
// argument-relative flag, the cleared pending error, the profiler's code
// scope, an escaping script exception reported), so the two ways cannot be
// told apart by what the event sees or leaves behind. Anything else (an
// instance whose object changed during the pass, bytecode, a script body, no
// code) goes the whole way.
//
// Main thread only.
#pragma once

#include "Core/Code.h"
#include "Core/Entries.h"
#include "Core/Exception.h"
#include "Core/RunState.h"
#include "Core/Variable.h"
#include "Objects/Events.h"
#include "Objects/Instance.h"
#include "Objects/RoomServices.h"

#include <cstdint>

// Counts one dispatch for a scope, also when the event throws.
class NestingScope {
public:
    NestingScope() { ++EventNestingDepth; }
    ~NestingScope() { --EventNestingDepth; }
    NestingScope(const NestingScope&) = delete;
    NestingScope& operator=(const NestingScope&) = delete;
};

// Clears the argument-relative flag for a scope and puts it back.
class ArgumentRelativeScope {
public:
    ArgumentRelativeScope() : m_saved(g_ArgumentRelative) { g_ArgumentRelative = false; }
    ~ArgumentRelativeScope() { g_ArgumentRelative = m_saved; }
    ArgumentRelativeScope(const ArgumentRelativeScope&) = delete;
    ArgumentRelativeScope& operator=(const ArgumentRelativeScope&) = delete;

private:
    bool m_saved;
};

// Raises "PerformEvent recursion depth failure ..." (a dispatch past
// kMaxEventNesting).
void RaiseEventNestingError();

// While a room change is pending, only these events reach the instances
// that go on living (persistent ones, or all of a persistent room).
inline bool RunsDuringRoomChange(int32_t type) {
    return type == kEventTypeCreate || type == kEventTypeDestroy || type == kEventTypeAlarm ||
           type == kEventTypeOther || type == kEventTypePreCreate;
}

inline bool PassesRoomChangeGate(const CInstance* self, int32_t type) {
    if (type == kEventTypeCleanUp) return g_PendingRuntimeError == 0;
    if (!Run_RoomChangePending()) return true;
    const bool survives = (self->m_flags & INSTANCE_FLAG_PERSISTENT) != 0 || Room_IsPersistent();
    return survives && RunsDuringRoomChange(type);
}

// One object's event (type, subtype) as a pass resolves it for the
// instances of that object it reaches.
struct ResolvedEvent {
    const CObjectResource* object = nullptr;
    // What object's FindEvent gave; null for none.
    CEvent* event = nullptr;
    // The compiled routine of the event's code; null when the event runs
    // otherwise (or has no code).
    EventFunction routine = nullptr;
    int32_t codeIndex = -1;

    void Resolve(const CObjectResource* of, int32_t type, int32_t subtype) {
        object = of;
        event = of->FindEvent(type, subtype);
        const CCode* code = event != nullptr ? event->m_pCode : nullptr;
        routine = CompiledEventRoutine(code);
        codeIndex = code != nullptr ? code->m_index : -1;
    }
};

// PerformFoundEventOn(self, resolved.object, resolved.event, type, subtype).
inline void PerformResolvedEventOn(CInstance* self, const ResolvedEvent& resolved, int32_t type,
                                   int32_t subtype) {
    if (resolved.routine == nullptr || self == nullptr || self->m_pObject != resolved.object) [[unlikely]] {
        PerformFoundEventOn(self, resolved.object, resolved.event, type, subtype);
        return;
    }
    try {
        if (!Room_IsCurrent() || !PassesRoomChangeGate(self, type)) return;
        const NestingScope nesting;
        if (EventNestingDepth > kMaxEventNesting) [[unlikely]] {
            RaiseEventNestingError();
            return;
        }
        const CurrentEventScope current(type, subtype, resolved.event->m_owner);
        const ArgumentRelativeScope relative;
        RunCompiledEvent(resolved.codeIndex, resolved.routine, self, self);
    } catch (const VVQXLException& exception) {
        ReportUnhandledException(exception);
    }
}
