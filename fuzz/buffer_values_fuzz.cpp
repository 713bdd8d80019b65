// Fuzz target: value records read from arbitrary bytes. Every record that
// reads is written again and read back; the second writing must give the
// same bytes as the first (a read normalises a record once: addresses become
// null), and no read may touch a byte outside the buffer.
#include "Base/IBuffer.h"
#include "Core/GC.h"
#include "Core/ValueStream.h"
#include "FuzzSupport.h"
#include "Platform/Console.h"
#include "Platform/MainThread.h"
#include "Platform/MemoryManager.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_support::SetupOnce();
    if (size > (1u << 20)) return 0;
    {
        fuzz_support::ExactInput exact(data, size);
        IBuffer& input = exact.Buffer();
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
            if (!fuzz_support::SameBytes(first, second)) __builtin_trap();
        }
    }
    GCCollectAll();
    return 0;
}
