// The memory manager's listeners for tests, made from plain functions: one
// object per function, never destroyed (the memory manager may read it from
// any thread while the process runs).
#pragma once

#include "Platform/MemoryManager.h"

#include <cstdint>

template <bool (*Function)(uint64_t size, bool reporting)>
IAllocationRefusal* RefusalOf() {
    class Refusal final : public IAllocationRefusal {
    public:
        bool Refuses(uint64_t size, bool reporting) override { return Function(size, reporting); }
    };
    static Refusal refusal;
    return &refusal;
}

template <void (*Function)(const char* message)>
IOutOfMemoryHandler* HandlerOf() {
    class Handler final : public IOutOfMemoryHandler {
    public:
        void OutOfMemory(const char* message) override { Function(message); }
    };
    static Handler handler;
    return &handler;
}
