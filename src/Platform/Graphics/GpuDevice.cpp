#include "Platform/Graphics/GpuDevice.h"

#include "Platform/BackendSlot.h"
#include "Platform/Graphics/GpuDeviceNull.h"

namespace {

BackendSlot<IGpuDevice, &GetNullGpuDevice> g_gpuDevice;

} // namespace

uint32_t GpuFormatBytes(GpuFormat format) {
    switch (format) {
    case GpuFormat::RGBA8Unorm:
    case GpuFormat::R32Float:
    case GpuFormat::D24UnormS8:
        return 4;
    case GpuFormat::RGBA4Unorm:
    case GpuFormat::RG8Unorm:
    case GpuFormat::R16Float:
        return 2;
    case GpuFormat::R8Unorm:
        return 1;
    case GpuFormat::RGBA16Float:
        return 8;
    case GpuFormat::RGBA32Float:
        return 16;
    case GpuFormat::Unknown:
    case GpuFormat::Count:
        break;
    }
    return 0;
}

IGpuDevice& GetGpuDevice() {
    return g_gpuDevice.Get();
}

void SetGpuDevice(IGpuDevice* device) {
    g_gpuDevice.Set(device);
}
