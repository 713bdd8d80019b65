// The null back end of the objects' event tables (Events.h): one handler
// table keyed by (object, type, subtype) that set-up code (and tests) fill.
// Empty by default: no object has a handler. Main thread only.
#pragma once

#include "Files/Object/Events.h"

// The null back end (what GetEventTable gives while none is installed).
IEventTable& GetNullEventTable();

// Enters (a null handler removes) the handler of (type, subtype) of an object.
void Event_SetHandler(int32_t objectIndex, int32_t type, int32_t subtype, EventFunction handler);
// Forgets every handler.
void Event_ClearHandlers();
