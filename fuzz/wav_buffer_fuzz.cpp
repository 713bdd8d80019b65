// Fuzz target: the WAV image loader on arbitrary bytes, on a running audio
// library with a manual device; a loaded buffer must lie inside the image.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Libraries/Audio/VVALInternal.h"

namespace {

ALCdevice* MakeDevice() {
    auto* device = new ManualDevice();
    SetUpPanning(*device);
    return device;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool started = [] {
        VVAL_SetDeviceFactory(MakeDevice);
        return VVAL_Init() == VVAL_OK;
    }();
    if (!started) {
        __builtin_trap();
    }
    // A copy of exactly the input's size, so a read past it is caught.
    std::vector<uint8_t> image(data, data + size);
    const int32_t id = CreateBufferFromWav(image.data(), image.size());
    if (id != 0) {
        const ALBuffer* b = ALContext_GetCurrent()->FindBuffer(id);
        if (b == nullptr || b->data < image.data() || b->data + b->size > image.data() + image.size()) {
            __builtin_trap();
        }
        vvalDeleteBuffers(1, &id);
    }
    return 0;
}
