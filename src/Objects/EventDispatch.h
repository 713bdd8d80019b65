// The dispatcher's steps around one found event, for the dispatcher itself
// (Events.cpp), CEvent::Execute and the event passes, which run them inline
// in their loops over instances. Other areas dispatch through Events.h.
//
// A pass resolves an object's event once (ResolvedEvent): the event, its
// code and, when that code is a compiled event routine, the routine. For an
// instance still of that object, ResolvedEventPass then runs the routine
// directly, inside the same steps the whole way takes (PerformFoundEventOn,
// the nesting count, the current event, the cleared argument-relative flag,
// the cleared pending error, the profiler's code scope, an escaping script
// exception reported), so the two ways cannot be told apart by what the
// event sees or leaves behind. Anything else (an instance whose object
// changed during the pass, bytecode, a script body, no code) goes the whole
// way.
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

// The dispatch of one event (type, subtype) to the instances a pass
// reaches, each given with its object's resolved event: the same as
// PerformFoundEventOn for each. Between two compiled routines of the pass
// nothing runs but the pass's own tests, so the dispatch state around them
// (the nesting count, the current event and the saved argument-relative
// flag) is set once, when the first of them runs, and put back when the
// pass goes the whole way for an instance, reports an error, or ends;
// each routine still starts with the argument-relative flag and the
// pending error cleared.
class ResolvedEventPass {
public:
    ResolvedEventPass(int32_t type, int32_t subtype) : m_type(type), m_subtype(subtype) {}
    ~ResolvedEventPass() { Close(); }
    ResolvedEventPass(const ResolvedEventPass&) = delete;
    ResolvedEventPass& operator=(const ResolvedEventPass&) = delete;

    void Perform(CInstance* self, const ResolvedEvent& resolved) {
        if (resolved.routine == nullptr || self == nullptr || self->m_pObject != resolved.object)
            [[unlikely]] {
            WholeWay(self, resolved);
            return;
        }
        if (!Room_IsCurrent() || !PassesRoomChangeGate(self, m_type)) return;
        const int32_t owner = resolved.event->m_owner;
        if (!m_open) [[unlikely]] {
            // The dispatch past the nesting limit raises its error.
            if (EventNestingDepth >= kMaxEventNesting) {
                WholeWay(self, resolved);
                return;
            }
            Open();
        }
        CurrentEventObject = owner;
        g_ArgumentRelative = false;
        try {
            RunCompiledEvent(resolved.codeIndex, resolved.routine, self, self);
        } catch (const VVQXLException& exception) {
            Close();
            ReportUnhandledException(exception);
        }
    }

private:
    void WholeWay(CInstance* self, const ResolvedEvent& resolved) {
        Close();
        PerformFoundEventOn(self, resolved.object, resolved.event, m_type, m_subtype);
    }
    void Open() {
        m_savedType = CurrentEventType;
        m_savedSubtype = CurrentEventSubtype;
        m_savedObject = CurrentEventObject;
        m_savedRelative = g_ArgumentRelative;
        CurrentEventType = m_type;
        CurrentEventSubtype = m_subtype;
        ++EventNestingDepth;
        m_open = true;
    }
    void Close() {
        if (!m_open) return;
        --EventNestingDepth;
        CurrentEventType = m_savedType;
        CurrentEventSubtype = m_savedSubtype;
        CurrentEventObject = m_savedObject;
        g_ArgumentRelative = m_savedRelative;
        m_open = false;
    }

    const int32_t m_type;
    const int32_t m_subtype;
    bool m_open = false;
    bool m_savedRelative = false;
    int32_t m_savedType = -1;
    int32_t m_savedSubtype = -1;
    int32_t m_savedObject = -1;
};
