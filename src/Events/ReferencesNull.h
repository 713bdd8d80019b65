// The null back end of the reference services (References.h): each answer is
// a hook or a count that tests set; by default nothing exists (null hooks,
// counts 0). Main thread only.
#pragma once

#include "Events/References.h"
#include "Platform/RunStateRow.h"

// The null back end (what GetReferenceServices gives while none is installed).
IReferenceServices& GetNullReferenceServices();

// The asset name of (index, kind); null: no asset has a name.
using AssetNameHook = const char* (*)(int32_t index, int32_t kind);
extern AssetNameHook g_AssetNameHook;
// Whether a time source exists; null: none does.
using TimeSourceExistsHook = bool (*)(int32_t index);
extern TimeSourceExistsHook g_TimeSourceExistsHook;
// Slots of the particle-system and particle-type tables.
extern int32_t g_ParticleSystemSlots;
extern int32_t g_ParticleTypeSlots;

// Puts every hook and count back to "nothing exists", g_DsExistsRoutine too.
void ResetReferenceServices();
// The references' part of the run state (Run/RunState.h): the hooks and
// counts of the null back end back to "nothing exists". g_DsExistsRoutine
// stays: it is set when the built-ins are registered, once per process.
void References_ResetState();
extern const RunStateRow kReferencesRunState;
