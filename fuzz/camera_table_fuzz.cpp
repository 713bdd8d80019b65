// Fuzz target: the camera table of saved games read from arbitrary bytes. A
// table that reads is saved again, and that table read back must save the
// same bytes; no read may touch a byte outside the buffer, and a refused
// table must leave the cameras as they were.
#include "Base/IBuffer.h"
#include "FuzzSupport.h"
#include "Room/CameraManager.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_support::SetupOnce();
    if (size > (1u << 20)) return 0;
    Camera_ResetState();
    CCameraManager& manager = GetCameraManager();
    const int32_t before = manager.CreateCamera()->id;
    {
        fuzz_support::ExactInput exact(data, size);
        IBuffer& input = exact.Buffer();
        if (!manager.Deserialise(&input)) {
            if (manager.FindCamera(before) == nullptr || manager.GetCapacity() != 1) __builtin_trap();
        } else {
            if (input.GetPosition() > input.GetSize()) __builtin_trap();
            IBuffer first(0, BUFFER_KIND_GROW, 1);
            if (!manager.Serialise(&first)) __builtin_trap();
            first.Seek(0, 0);
            if (!manager.Deserialise(&first)) __builtin_trap();
            IBuffer second(0, BUFFER_KIND_GROW, 1);
            if (!manager.Serialise(&second)) __builtin_trap();
            if (!fuzz_support::SameBytes(first, second)) __builtin_trap();
        }
    }
    Camera_ResetState();
    return 0;
}
