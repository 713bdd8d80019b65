// Fuzz target: instance records of saved games read from arbitrary bytes.
// A record that reads is saved again, that record is read into a second
// instance and saved once more, and the two saves must be the same bytes; no
// read may touch a byte outside the buffer, and a refused record must leave
// the instance as it was. A save may end in a runtime error (a record whose
// box comes out non-finite): that is a clear failure, not a fault.
#include "Base/IBuffer.h"
#include "Core/GC.h"
#include "FuzzSupport.h"
#include "Objects/Instance.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace {

void RoundTrip(const uint8_t* data, size_t size) {
    fuzz_support::ExactInput exact(data, size);
    IBuffer& input = exact.Buffer();
    std::unique_ptr<CInstance> loaded(new CInstance(1.0f, 2.0f, kFirstInstanceId, -1, false));
    const uint32_t flags = loaded->m_flags;
    if (!CInstance::Deserialise(loaded.get(), &input, false)) {
        if (loaded->m_flags != flags || loaded->x != 1.0f || loaded->m_id != kFirstInstanceId ||
            loaded->m_pPathState != nullptr || loaded->m_propertyMap != nullptr)
            __builtin_trap();
        return;
    }
    if (input.GetPosition() > input.GetSize()) __builtin_trap();
    IBuffer first(0, BUFFER_KIND_GROW, 1);
    if (!fuzz_support::SaveUnlessRaised(loaded.get(), &first)) return;
    first.Seek(0, 0);
    std::unique_ptr<CInstance> again(new CInstance(0.0f, 0.0f, kFirstInstanceId + 1, -1, false));
    if (!CInstance::Deserialise(again.get(), &first, false)) __builtin_trap();
    // What saved once saves again, and the same.
    IBuffer second(0, BUFFER_KIND_GROW, 1);
    if (!fuzz_support::SaveUnlessRaised(again.get(), &second)) __builtin_trap();
    if (!fuzz_support::SameBytes(first, second)) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_support::SetupOnce();
    if (size > (1u << 20)) return 0;
    RoundTrip(data, size);
    GCCollectAll();
    return 0;
}
