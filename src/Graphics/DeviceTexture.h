// The device texture record: the CPU and device sides of one texture (its
// operations are in GraphicsTexture.h). Every area that hands textures
// around includes it through Surfaces.h.
#pragma once

#include <cstdint>

#include "Platform/Graphics/GpuDevice.h"

// The device texture record; its first field is the format number. Every
// record is on one list (the device texture code keeps it), newest first.
struct DeviceTexture {
    int32_t format;
    int32_t width;
    int32_t height;
    // The CPU copy of level 0 (memory manager; null for a render target, a
    // depth texture or an image blob): width x height texels of the
    // format's size, rows packed, so 32-bit RGBA words with red in the low
    // byte for rgba8.
    uint32_t* pixels;
    // The device objects (none until made): the texture (for a depth texture
    // the depth-stencil texture itself) and, for a render target, its own
    // depth-stencil buffer.
    GpuTexture colour;
    GpuTexture depth;
    // Record flags (kDeviceTexture... of GraphicsTexture.h; not the
    // creation flags).
    uint32_t flags;
    // Every texel's alpha is 255 in what the device received (never for a
    // render target, whose content is drawn).
    bool opaque;
    // Mip levels: for generated mips the extra levels allowed (0 = no
    // limit), for an image carrying its own chain the levels it carries.
    int32_t mipCount;
    // The texture slot that owns the record, -1 when none.
    int32_t textureId;
    // The image blob the device objects are decoded from (owned unless it
    // lies in the game data or the embedded-texture table) and its size.
    const uint8_t* blob;
    uint32_t blobSize;
    // 1, or the anti-alias sample count once a multisampled render target or
    // depth texture was made.
    int32_t sampleCount;
    // A multisampled render target's drawing texture, resolved into
    // `colour` before the texture is read.
    GpuTexture multisampled;
    // kDeviceObject... flags of the device objects, their mip level count
    // and the device generation they were made under.
    uint32_t objectFlags;
    int32_t levels;
    uint32_t generation;
    DeviceTexture* prev;
    DeviceTexture* next;
};
