// An event routine for the instance tests that logs which event ran on which
// instance: "pre-create 0", "create 0 hp=5", "destroy 0", "clean up 0" (the
// id counted from the first instance id; hp when the instance has it in its
// creation events).
#pragma once

#include "Core/Instance.h"
#include "Core/Variable.h"
#include "Objects/Events.h"
#include "Objects/Instance.h"

#include <cstdint>
#include <string>
#include <vector>

namespace instance_event_log {

// The events logged so far, and the slot of the variable the creation
// events report.
inline std::vector<std::string> g_log;
inline int32_t g_hpSlot = -1;

inline std::string Id(CInstance* self) {
    return std::to_string(AsInstanceCore(self)->m_id - kFirstInstanceId);
}

// Logs the event with self's id and, for the creation events, whether self
// has hp yet.
inline void LogEvent(CInstance* self, CInstance*) {
    std::string text;
    switch (CurrentEventType) {
    case kEventTypePreCreate:
        text = "pre-create";
        break;
    case kEventTypeCreate:
        text = "create";
        break;
    case kEventTypeDestroy:
        text = "destroy";
        break;
    case kEventTypeCleanUp:
        text = "clean up";
        break;
    default:
        return;
    }
    text += " " + Id(self);
    if (CurrentEventType == kEventTypePreCreate || CurrentEventType == kEventTypeCreate) {
        RValue hp{};
        if (GetObjectVariable(self, g_hpSlot, kArrayNoIndex, &hp, false, false))
            text += " hp=" + std::to_string(static_cast<int>(hp.val));
    }
    g_log.push_back(text);
}

} // namespace instance_event_log
