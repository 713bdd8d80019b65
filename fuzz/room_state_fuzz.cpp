// Fuzz target: the room part of saved games read from arbitrary bytes. A
// state that reads is saved again, and that state read into a second room
// must save the same bytes; no read may touch a byte outside the buffer, and
// a refused state must leave the room as it was.
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/GC.h"
#include "Files/Room/Layer_Main.h"
#include "Files/Room/Room_Main.h"
#include "FuzzSupport.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_support::SetupOnce();
    InitLayerElementPools();
    if (size > (1u << 20)) return 0;
    {
        fuzz_support::ExactInput exact(data, size);
        IBuffer& input = exact.Buffer();
        CRoom loaded;
        if (!loaded.Deserialise(&input, false)) {
            if (loaded.layerCount != 0 || loaded.firstActive != nullptr ||
                loaded.firstDeactivated != nullptr || loaded.width != kRoomDefaultWidth || loaded.hasCaption)
                __builtin_trap();
        } else {
            if (input.GetPosition() > input.GetSize()) __builtin_trap();
            IBuffer first(0, BUFFER_KIND_GROW, 1);
            if (!loaded.Serialise(&first)) __builtin_trap();
            first.Seek(0, 0);
            CRoom again;
            if (!again.Deserialise(&first, false)) __builtin_trap();
            IBuffer second(0, BUFFER_KIND_GROW, 1);
            if (!again.Serialise(&second)) __builtin_trap();
            if (!fuzz_support::SameBytes(first, second)) __builtin_trap();
        }
    }
    GCCollectAll();
    return 0;
}
