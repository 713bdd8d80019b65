// What other subsystems tell the runtime about the resources that reference
// values name: asset names, data-structure handles, time sources, and the
// sizes of the particle, buffer, vertex buffer and format, surface and
// debug-overlay tables. ReferenceExists asks these.
//
// Until those subsystems exist, these are their least stand-ins: each is a
// hook or a counter that tests set, and by default nothing exists (null
// hooks, counts 0). Main thread only.
#pragma once

#include "Files/Code/VVObject.h"

#include <cstdint>

// The name of the asset of that kind (0 object, 1 sprite ... 13 tileset) and
// index; null when there is none.
using AssetNameHook = const char* (*)(int32_t index, int32_t kind);
extern AssetNameHook g_AssetNameHook;
const char* Asset_GetName(int32_t index, int32_t kind);

// The ds_exists built-in (handle, kind number) -> bool. Null: no data
// structures exist.
extern BuiltinRoutine g_DsExistsRoutine;

// Whether a time source with that index exists.
using TimeSourceExistsHook = bool (*)(int32_t index);
extern TimeSourceExistsHook g_TimeSourceExistsHook;
bool TimeSource_Exists(int32_t index);

// Slots of the particle-system and particle-type tables.
extern int32_t g_ParticleSystemSlots;
extern int32_t g_ParticleTypeSlots;
int32_t ParticleSystem_Count();
int32_t ParticleType_Count();

// The buffer table's size in slots.
extern int32_t BufferTableSize;
// The vertex buffer table's size in slots.
extern int32_t g_VertexBufferCount;
// The number of vertex formats made so far.
extern int32_t VertexFormatCount;
// The id the next new surface receives.
extern int32_t NextSurfaceId;
// The number of debug-overlay references issued so far.
extern int32_t DebugRefCount;

// Puts every hook and count back to "nothing exists".
void ResetReferenceServices();
