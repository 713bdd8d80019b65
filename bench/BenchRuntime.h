// The script runtime as the game data loading leaves it, for benchmarks
// whose side makes collected objects (bench_gc.cpp, bench_filter.cpp).
#pragma once

#include "Core/GC.h"
#include "Core/Internal/GCThread.h"
#include "Core/VVObject.h"
#include "Core/VVObjectKinds.h"
#include "Platform/MainThread.h"
#include "Platform/MemoryManager.h"

namespace bench_runtime {

// The runtime as the game data loading leaves it: a global object in
// generation 4 holding the root container. When another benchmark of the run
// has already set up a runtime (the bare runtime of the script programs),
// that one is used and left as it is: dropping its roots would leave the
// later programs without a global object.
class Runtime {
public:
    Runtime() : m_own(g_pGlobalObject == nullptr) {
        MemoryManager_InitLock();
        MarkMainThread();
        GCSetEnabled(true);
        GCSetAutomatic(true);
        if (!m_own) return;
        SetNewObjectGeneration(4);
        g_pGlobalObject = VVObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
        g_pRootContainer = new GCObjectContainer();
        g_pGlobalObject->AddObject("@@ObjectContainer@@", g_pRootContainer, 0);
        SetNewObjectGeneration(0);
        g_GCGenerations[4].Remember(g_pGlobalObject);
    }
    ~Runtime() {
        if (!m_own) {
            GCCollectAll();
            return;
        }
        GCDropGlobalRoots();
        GCCollectAll();
        GCResetGenerations();
        StopGCThread();
    }
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

private:
    bool m_own;
};

} // namespace bench_runtime
