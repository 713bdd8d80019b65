// What the fuzz targets share: the one-time set-up of a quiet main-thread
// runtime whose collections run at once, a save that may end in a runtime
// error, and a byte comparison of two buffers.
#pragma once

#include "Base/IBuffer.h"
#include "Core/Exception.h"
#include "Core/GC.h"
#include "Platform/Console.h"
#include "Platform/MainThread.h"
#include "Platform/MemoryManager.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace fuzz_support {

// The memory manager's lock, this thread as the main thread, collections on
// this thread (so each input's objects are freed before the next one), and
// the debug console (with quietOutput also the output console) silenced.
inline void SetupOnce(bool quietOutput = false) {
    static bool done = false;
    if (done) return;
    done = true;
    static DummyConsole quiet;
    MemoryManager_InitLock();
    MarkMainThread();
    g_GC.threadMode = false;
    g_GC.requestedThreadMode = false;
    DebugConsole = &quiet;
    if (quietOutput) OutputConsole = &quiet;
}

// The input in a fixed buffer over a block of exactly its size, so that a
// read past the end is an out-of-bounds access the sanitizer sees.
class ExactInput {
public:
    ExactInput(const uint8_t* data, size_t size)
        : m_block(MEMORY_ALLOC(size > 0 ? size : 1)),
          m_buffer((size > 0 ? std::memcpy(m_block, data, size) : m_block), static_cast<int32_t>(size),
                   BUFFER_KIND_FIXED, 1, false) {}
    ~ExactInput() { MEMORY_FREE(m_block); }
    ExactInput(const ExactInput&) = delete;
    ExactInput& operator=(const ExactInput&) = delete;
    IBuffer& Buffer() { return m_buffer; }

private:
    void* m_block;
    IBuffer m_buffer;
};

// A copy of the input in a heap block of exactly its size, for readers that
// take a pointer and a length.
class ExactBytes {
public:
    ExactBytes(const uint8_t* data, size_t size)
        : m_block(static_cast<uint8_t*>(std::malloc(size > 0 ? size : 1))), m_size(size) {
        if (size > 0) std::memcpy(m_block, data, size);
    }
    ~ExactBytes() { std::free(m_block); }
    ExactBytes(const ExactBytes&) = delete;
    ExactBytes& operator=(const ExactBytes&) = delete;
    const uint8_t* Data() const { return m_block; }
    uint32_t Size() const { return static_cast<uint32_t>(m_size); }

private:
    uint8_t* m_block;
    size_t m_size;
};

// Runs read(blob, length) over an ExactBytes copy of a fuzz input, after
// SetupOnce(true); the fuzz entry's answer.
template <typename Read>
int ReadExactCopy(const uint8_t* data, size_t size, Read read) {
    SetupOnce(true);
    const ExactBytes input(data, size);
    read(input.Data(), input.Size());
    return 0;
}

// Saves what (an instance or a room) into out: false when the save raised a
// runtime error, which is a clear failure; a save that refuses is a fault.
template <typename Saved>
bool SaveUnlessRaised(Saved* what, IBuffer* out) {
    try {
        if (!what->Serialise(out)) __builtin_trap();
    } catch (const VVQXLException&) {
        return false;
    }
    return true;
}

inline bool SameBytes(const IBuffer& a, const IBuffer& b) {
    return a.GetUsedSize() == b.GetUsedSize() &&
           (a.GetUsedSize() == 0 ||
            std::memcmp(a.GetData(), b.GetData(), static_cast<size_t>(a.GetUsedSize())) == 0);
}

} // namespace fuzz_support
