// Fuzz target: the room part of saved games read from arbitrary bytes. A
// state that reads is saved again and read back; no read may touch a byte
// outside the buffer, and a refused state must leave the room as it was.
// Saved, read, saved, read and saved again, the three saves must be the
// same bytes. A save may end in a runtime error (an instance whose box comes out
// non-finite): that is a clear failure, not a fault.
#include "Base/IBuffer.h"
#include "Core/GC.h"
#include "FuzzSupport.h"
#include "Room/LayerMain.h"
#include "Room/RoomMain.h"

#include <cstddef>
#include <cstdint>

namespace {

// Reads what was saved into a new room and saves that room into out.
void Reload(IBuffer* saved, IBuffer* out) {
    saved->Seek(0, 0);
    CRoom room;
    if (!room.Deserialise(saved, false)) __builtin_trap();
    if (!fuzz_support::SaveUnlessRaised(&room, out)) __builtin_trap();
}

void RoundTrip(const uint8_t* data, size_t size) {
    fuzz_support::ExactInput exact(data, size);
    IBuffer& input = exact.Buffer();
    CRoom loaded;
    if (!loaded.Deserialise(&input, false)) {
        if (loaded.layerCount != 0 || loaded.firstActive != nullptr || loaded.firstDeactivated != nullptr ||
            loaded.width != kRoomDefaultWidth || loaded.hasCaption)
            __builtin_trap();
        return;
    }
    if (input.GetPosition() > input.GetSize()) __builtin_trap();
    IBuffer first(0, BUFFER_KIND_GROW, 1);
    if (!fuzz_support::SaveUnlessRaised(&loaded, &first)) return;
    IBuffer second(0, BUFFER_KIND_GROW, 1);
    Reload(&first, &second);
    if (!fuzz_support::SameBytes(first, second)) __builtin_trap();
    IBuffer third(0, BUFFER_KIND_GROW, 1);
    Reload(&second, &third);
    if (!fuzz_support::SameBytes(first, third)) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_support::SetupOnce();
    InitLayerElementPools();
    if (size > (1u << 20)) return 0;
    RoundTrip(data, size);
    GCCollectAll();
    return 0;
}
