// Data-structure references as the reference services answer them: a
// reference names a live data structure when the handle table of the kind
// asked for has a live slot at its index whose type is the reference's
// (DsReferenceExists). Every other answer is that of the services it is
// given. Main thread only.
#pragma once

#include "Events/References.h"

// The data structures' services over others (kept until the next call).
IReferenceServices& GetDataStructureReferenceServices(IReferenceServices& others);
