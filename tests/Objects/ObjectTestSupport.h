// Object records for the object-table tests, entered the way the chunk
// reader enters them: a record with its own events inserted into the table,
// the object count raised to cover it. Parents are linked later, by
// PrepareObjectEvents.
#pragma once

#include "Core/Code.h"
#include "Objects/ObjectMain.h"

#include <cstdint>
#include <vector>

namespace object_test {

// One own event of a record; with code it gets a code object.
struct GivenEvent {
    int32_t type;
    int32_t number;
    bool code = false;
};

inline CObjectResource* MakeObject(int32_t index, const char* name, int32_t parent,
                                   const std::vector<GivenEvent>& events = {}) {
    CObjectResource* object = new CObjectResource(index);
    object->SetName(name);
    object->m_parentIndex = parent;
    for (const GivenEvent& given : events) {
        CEvent* event = new CEvent();
        if (given.code) event->m_pCode = new CCode(0, 0);
        object->AddOwnEvent(given.type, given.number, event);
    }
    InsertObject(object);
    if (index >= GetObjectCount()) SetObjectCount(index + 1);
    return object;
}

} // namespace object_test
