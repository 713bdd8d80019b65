// The global object and the collector's root container for benchmarks that
// start rooms without a game file, made as the game file's load makes them:
// a room's instances are held in the container.
#pragma once

#include "Core/GC.h"
#include "Core/VVObject.h"
#include "Core/VVObjectKinds.h"

// Installs them once per process.
inline void InstallBenchGlobalRoots() {
    if (g_pRootContainer != nullptr) return;
    SetNewObjectGeneration(4);
    g_pGlobalObject = VVObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    GCSetRootContainer(new GCObjectContainer());
    g_pGlobalObject->AddObject("@@ObjectContainer@@", g_pRootContainer, 0);
    SetNewObjectGeneration(0);
    g_GCGenerations[4].Remember(g_pGlobalObject);
}
