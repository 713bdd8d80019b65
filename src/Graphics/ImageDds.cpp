// DDS blobs: the header check and format mapping, and the copy of the pixel
// data that follows the header. The data are not decoded: compressed pages
// go to the device as they are.
#include "Graphics/ImageDecoders.h"
#include "Platform/GameDataCursor.h"
#include "Platform/MemoryManager.h"

#include <cstring>

namespace {

// The array bound of 5 admits exactly four letters plus the terminator. The first letter lands in
// the lowest byte, so "DXT5" becomes 0x35545844.
constexpr uint32_t FourCharacterCode(const char (&text)[5]) {
    return uint32_t{static_cast<uint8_t>(text[0])} | uint32_t{static_cast<uint8_t>(text[1])} << 8 |
           uint32_t{static_cast<uint8_t>(text[2])} << 16 | uint32_t{static_cast<uint8_t>(text[3])} << 24;
}

constexpr uint32_t kHeaderBytes = 128;
constexpr uint32_t kExtendedHeaderBytes = 148;
constexpr uint32_t kCodeDxt5 = FourCharacterCode("DXT5");
constexpr uint32_t kCodeDx10 = FourCharacterCode("DX10");
constexpr uint32_t kCodeOwnFormat = 0xFFFFFFFFu;
constexpr uint32_t kDxgiFormatBc7 = 98;
constexpr int32_t kSurfaceFormatBc3 = 5;
constexpr int32_t kSurfaceFormatBc7 = 16;
constexpr int32_t kSurfaceFormatOwn = 17;

// A null blob gets length 0 whatever size says, so the Has check in HeaderLength turns it away
// before a read.
GameDataCursor CursorOver(const void* blob, uint32_t size) {
    return GameDataCursor(static_cast<uint8_t*>(const_cast<void*>(blob)), blob != nullptr ? size : 0);
}

// The header's length (128, or 148 with the extension); 0 when the blob is
// not a DDS blob whose whole header is present.
uint32_t HeaderLength(GameDataCursor& cursor) {
    // Has must stay first: the short-circuit keeps the field reads inside the blob. The two size
    // fields must hold 124 and 32, and the pixel-format flags must be exactly 4 (four-character
    // code), so uncompressed layouts give 0.
    if (!cursor.Has(0, kHeaderBytes) || cursor.U32(0) != kImageMagicDds || cursor.U32(4) != 124 ||
        cursor.U32(76) != 32 || cursor.U32(80) != 4)
        return 0;
    if (cursor.U32(84) != kCodeDx10) return kHeaderBytes;
    return cursor.Has(0, kExtendedHeaderBytes) ? kExtendedHeaderBytes : 0;
}

} // namespace

// Null outputs are skipped, and nothing is written on false. A DX10 blob whose DXGI format is not
// BC7 still answers true but leaves *format as the caller set it.
bool ReadDDSHeader(const void* blob, uint32_t size, int32_t* width, int32_t* height, int32_t* mipCount,
                   int32_t* format, uint32_t* reserved) {
    GameDataCursor cursor = CursorOver(blob, size);
    if (HeaderLength(cursor) == 0) return false;
    const uint32_t code = cursor.U32(84);
    if (code != kCodeDxt5 && code != kCodeDx10 && code != kCodeOwnFormat) return false;
    // Height precedes width in a DDS header.
    if (height != nullptr) *height = cursor.S32(12);
    if (width != nullptr) *width = cursor.S32(16);
    if (mipCount != nullptr) *mipCount = cursor.S32(28);
    if (code == kCodeDxt5) {
        if (format != nullptr) *format = kSurfaceFormatBc3;
    } else if (code == kCodeOwnFormat) {
        if (format != nullptr) *format = kSurfaceFormatOwn;
        // Only this format fills reserved, which needs room for two words.
        if (reserved != nullptr) {
            reserved[0] = cursor.U32(32);
            reserved[1] = cursor.U32(36);
        }
    } else if (cursor.U32(kHeaderBytes) == kDxgiFormatBc7 && format != nullptr) {
        *format = kSurfaceFormatBc7;
    }
    return true;
}

// The code at byte 84 is not vetted here: a DXT1 blob gives 128 although ReadDDSHeader refuses it.
uint32_t DDSHeaderLength(const void* blob, uint32_t size) {
    GameDataCursor cursor = CursorOver(blob, size);
    return HeaderLength(cursor);
}

// The caller owns the returned MEMORY_ALLOC block. With a 148-byte header, a 1172-byte blob yields
// 1024 bytes; a blob that ends at its header yields null and size 0.
uint8_t* CopyDDSPixelData(const void* blob, uint32_t size, uint32_t* outSize) {
    if (outSize != nullptr) *outSize = 0;
    GameDataCursor cursor = CursorOver(blob, size);
    const uint32_t header = HeaderLength(cursor);
    if (header == 0 || size <= header) return nullptr;
    const uint32_t count = size - header;
    auto* block = static_cast<uint8_t*>(MEMORY_ALLOC(count));
    if (block == nullptr) return nullptr;
    std::memcpy(block, static_cast<const uint8_t*>(blob) + header, count);
    if (outSize != nullptr) *outSize = count;
    return block;
}
