/*
 * Keeps its hooks and counters as plain globals that start out null or zero. The query functions
 * read them anew on each call and cache nothing, so a changed global shows in the very next
 * answer.
 */
#include "Files/Run/ReferenceServices.h"

AssetNameHook g_AssetNameHook = nullptr;
BuiltinRoutine g_DsExistsRoutine = nullptr;
TimeSourceExistsHook g_TimeSourceExistsHook = nullptr;
int32_t g_ParticleSystemSlots = 0;
int32_t g_ParticleTypeSlots = 0;
int32_t BufferTableSize = 0;
int32_t g_VertexBufferCount = 0;
int32_t VertexFormatCount = 0;
int32_t NextSurfaceId = 0;
int32_t DebugRefCount = 0;

const char* Asset_GetName(int32_t index, int32_t kind) {
    return g_AssetNameHook != nullptr ? g_AssetNameHook(index, kind) : nullptr;
}

// The null test short-circuits: without a hook the index is not looked at and the answer is false.
bool TimeSource_Exists(int32_t index) {
    return g_TimeSourceExistsHook != nullptr && g_TimeSourceExistsHook(index);
}

int32_t ParticleSystem_Count() {
    return g_ParticleSystemSlots;
}

int32_t ParticleType_Count() {
    return g_ParticleTypeSlots;
}

void ResetReferenceServices() {
    g_AssetNameHook = nullptr;
    g_DsExistsRoutine = nullptr;
    g_TimeSourceExistsHook = nullptr;
    g_ParticleSystemSlots = 0;
    g_ParticleTypeSlots = 0;
    BufferTableSize = 0;
    g_VertexBufferCount = 0;
    VertexFormatCount = 0;
    NextSurfaceId = 0;
    DebugRefCount = 0;
}
