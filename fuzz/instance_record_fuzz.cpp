// Fuzz target: instance records of saved games read from arbitrary bytes.
// A record that reads is saved again, and that record read into a second
// instance must save the same bytes; no read may touch a byte outside the
// buffer, and a refused record must leave the instance as it was.
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/GC.h"
#include "Files/Object/Instance.h"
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
        CInstance* loaded = new CInstance(1.0f, 2.0f, kFirstInstanceId, -1, false);
        const uint32_t flags = loaded->m_flags;
        if (!CInstance::Deserialise(loaded, &input, false)) {
            if (loaded->m_flags != flags || loaded->x != 1.0f || loaded->m_id != kFirstInstanceId ||
                loaded->m_pPathState != nullptr || loaded->m_propertyMap != nullptr)
                __builtin_trap();
        } else {
            if (input.GetPosition() > input.GetSize()) __builtin_trap();
            IBuffer first(0, BUFFER_KIND_GROW, 1);
            if (!loaded->Serialise(&first)) __builtin_trap();
            first.Seek(0, 0);
            CInstance* again = new CInstance(0.0f, 0.0f, kFirstInstanceId + 1, -1, false);
            if (!CInstance::Deserialise(again, &first, false)) __builtin_trap();
            IBuffer second(0, BUFFER_KIND_GROW, 1);
            if (!again->Serialise(&second)) __builtin_trap();
            if (!fuzz_support::SameBytes(first, second)) __builtin_trap();
            delete again;
        }
        delete loaded;
    }
    GCCollectAll();
    return 0;
}
