// The null back end of the reference services (References.h): no asset has
// a name, no data structure or time source exists, and the particle tables' slots are counts
// that tests set (0 by default). Main thread only.
#pragma once

#include "Events/References.h"
#include "Platform/RunStateRow.h"

// The null back end (what GetReferenceServices gives while none is installed).
IReferenceServices& GetNullReferenceServices();

// Slots of the particle-system and particle-type tables.
extern int32_t g_ParticleSystemSlots;
extern int32_t g_ParticleTypeSlots;

// Puts every count back to "nothing exists".
void ResetReferenceServices();
// The references' part of the run state (Run/RunState.h): the counts of the
// null back end back to "nothing exists".
void References_ResetState();
extern const RunStateRow kReferencesRunState;
