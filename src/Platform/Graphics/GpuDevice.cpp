/*
 * Works out how many bytes texel rows and mip levels take, and holds the installed graphics device
 * with its generation counter. The size functions build on each other, from format to row to
 * level; the counter moves on install or on request.
 */
#include "Platform/Graphics/GpuDevice.h"

#include "Platform/Graphics/GpuDeviceNull.h"
#include "Platform/PluginSlot.h"

namespace {

PluginSlot<IGpuDevice, &GetNullGpuDevice> g_gpuDevice;
uint32_t g_generation = 1;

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
    // Listed without a default so that compilers that check enum switches can flag a new format.
    case GpuFormat::Unknown:
    case GpuFormat::BC1Unorm:
    case GpuFormat::BC2Unorm:
    case GpuFormat::BC3Unorm:
    case GpuFormat::BC7Unorm:
    case GpuFormat::Count:
        break;
    }
    return 0;
}

uint32_t GpuFormatBlockBytes(GpuFormat format) {
    switch (format) {
    case GpuFormat::BC1Unorm:
        return 8;
    case GpuFormat::BC2Unorm:
    case GpuFormat::BC3Unorm:
    case GpuFormat::BC7Unorm:
        return 16;
    // A new block-compressed format needs a case above, or GpuRowPitch sizes it by texels.
    default:
        return 0;
    }
}

uint32_t GpuRowPitch(GpuFormat format, int32_t w) {
    const auto side = static_cast<uint32_t>(w > 0 ? w : 0);
    // Partial blocks round up: BC1 at width 5 gives (5 + 3) / 4 = 2 blocks, 16 bytes.
    if (const uint32_t block = GpuFormatBlockBytes(format); block != 0) return (side + 3) / 4 * block;
    return side * GpuFormatBytes(format);
}

uint64_t GpuLevelBytes(GpuFormat format, int32_t w, int32_t h) {
    const auto rows = static_cast<uint64_t>(h > 0 ? h : 0);
    // Widened to 64 bits so the product with the rows cannot wrap at 4 GiB.
    const uint64_t pitch = GpuRowPitch(format, w);
    return GpuFormatBlockBytes(format) != 0 ? (rows + 3) / 4 * pitch : rows * pitch;
}

IGpuDevice& GetGpuDevice() {
    return g_gpuDevice.Get();
}

void SetGpuDevice(IGpuDevice* device) {
    g_gpuDevice.Set(device);
    // Counts even when the same device is installed again.
    ++g_generation;
}

uint32_t GpuDeviceGeneration() {
    return g_generation;
}

void AdvanceGpuDeviceGeneration() {
    ++g_generation;
}
