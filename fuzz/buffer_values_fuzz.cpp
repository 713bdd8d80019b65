// Fuzz target: value records read from arbitrary bytes. Every record that
// reads is written again and read back; the second writing must give the
// same bytes as the first (a read normalises a record once: addresses become
// null), and no read may touch a byte outside the buffer.
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_BufferValues.h"
#include "Files/Code/GC.h"
#include "Platform/Console.h"
#include "Platform/MainThread.h"
#include "Platform/MemoryManager.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

DummyConsole g_quiet;

bool SameBytes(const IBuffer& a, const IBuffer& b) {
    return a.GetUsedSize() == b.GetUsedSize() &&
           (a.GetUsedSize() == 0 ||
            std::memcmp(a.GetData(), b.GetData(), static_cast<size_t>(a.GetUsedSize())) == 0);
}

void Setup() {
    static bool done = false;
    if (done) return;
    done = true;
    MemoryManager_InitLock();
    MarkMainThread();
    // Collections run at once on this thread, so each input's arrays are
    // freed before the next one.
    g_GC.threadMode = false;
    g_GC.requestedThreadMode = false;
    DebugConsole = &g_quiet;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Setup();
    if (size > (1u << 20)) return 0;
    // An exact-size block, so that a read past the end is an out-of-bounds
    // access the sanitizer sees.
    void* block = MEMORY_ALLOC(size > 0 ? size : 1);
    if (size > 0) std::memcpy(block, data, size);
    {
        IBuffer input(block, static_cast<int32_t>(size), BUFFER_KIND_FIXED, 1, false);
        for (int record = 0; record < 64 && input.GetRemaining() > 0; ++record) {
            RValueHolder value;
            value.flags = 0;
            const int32_t start = input.GetPosition();
            if (!ReadRValueFromBuffer(&value, &input)) {
                if (value.kind != VALUE_UNDEFINED) __builtin_trap();
                break;
            }
            if (input.GetPosition() <= start || input.GetPosition() > input.GetSize()) __builtin_trap();

            IBuffer first(0, BUFFER_KIND_GROW, 1);
            if (!WriteRValueToBuffer(&value, &first)) __builtin_trap();
            first.Seek(0, 0);
            RValueHolder again;
            again.flags = 0;
            if (!ReadRValueFromBuffer(&again, &first)) __builtin_trap();
            IBuffer second(0, BUFFER_KIND_GROW, 1);
            if (!WriteRValueToBuffer(&again, &second)) __builtin_trap();
            if (!SameBytes(first, second)) __builtin_trap();
        }
    }
    MEMORY_FREE(block);
    GCCollectAll();
    return 0;
}
