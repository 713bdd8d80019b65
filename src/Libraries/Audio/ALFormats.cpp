// Buffer format codes (channel count and sample width of a block) and the
// loader that makes a buffer from an in-memory RIFF/WAVE image.
//
// Sample widths: 1 byte unsigned 8-bit (128 is silence), 2 signed 16-bit
// little-endian, 4 float, 8 double; samples of a frame are interleaved.
#include <cstring>

#include "Libraries/Audio/VVALInternal.h"

namespace {

// Maps format codes to channel count and sample width and back, and turns WAVE images into
// buffers. Both lookup directions scan one table, kFormats. The loader walks the image's chunks,
// keeps the layout from the format chunk, and hands the first data chunk to CreateBufferFromPcm,
// which creates and fills the buffer. Loaders return 0 on failure.
struct FormatRow {
    int32_t code;
    int32_t channels;
    int32_t bytes;
    bool inLayoutTable;
};

// Rows marked false can be looked up by code but are never chosen from a layout: 0x10005 reads as
// 4 channels of 2 bytes, yet that layout gives 0x1205.
constexpr FormatRow kFormats[] = {
    {0x1100, 1, 1, true},   {0x1101, 1, 2, true},   {0x1102, 2, 1, true},  {0x1103, 2, 2, true},
    {0x1204, 4, 1, true},   {0x1205, 4, 2, true},   {0x1206, 4, 4, true},  {0x120A, 6, 1, true},
    {0x120B, 6, 2, true},   {0x120C, 6, 4, true},   {0x120D, 7, 1, true},  {0x120E, 7, 2, true},
    {0x120F, 7, 4, true},   {0x1210, 8, 1, true},   {0x1211, 8, 2, true},  {0x1212, 8, 4, true},
    {0x10004, 4, 1, false}, {0x10005, 4, 2, false}, {0x10010, 1, 4, true}, {0x10011, 2, 4, true},
    {0x10012, 1, 8, true},  {0x10013, 2, 8, true},
};

const FormatRow* FindFormat(int32_t code) {
    for (const FormatRow& row : kFormats) {
        if (row.code == code) {
            return &row;
        }
    }
    return nullptr;
}

// Built byte by byte, so neither alignment nor host byte order matters.
uint16_t ReadU16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t ReadU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

} // namespace

int32_t FormatChannels(int32_t format) {
    const FormatRow* row = FindFormat(format);
    return row != nullptr ? row->channels : 0;
}

int32_t FormatBytesPerSample(int32_t format) {
    const FormatRow* row = FindFormat(format);
    return row != nullptr ? row->bytes : 0;
}

// Fails with -1, unlike the two lookups above, which give 0 for an unknown code.
int32_t FormatFromLayout(int32_t channels, int32_t bytesPerSample) {
    for (const FormatRow& row : kFormats) {
        if (row.inLayoutTable && row.channels == channels && row.bytes == bytesPerSample) {
            return row.code;
        }
    }
    return -1;
}

int32_t CreateBufferFromPcm(const void* data, size_t size, int32_t channels, int32_t bits, int32_t rate) {
    int32_t id = 0;
    // Reads out an error left by earlier calls, so the next check concerns vvalGenBuffers.
    vvalGetError();
    vvalGenBuffers(1, &id);
    if (vvalGetError() != AL_NO_ERROR || id == 0) {
        return 0;
    }
    int32_t format = 0;
    if (channels == 1 && bits == 8) {
        format = 0x1100;
    } else if (channels == 1 && bits == 16) {
        format = 0x1101;
    } else if (channels == 2 && bits == 8) {
        format = 0x1102;
    } else if (channels == 2 && bits == 16) {
        format = 0x1103;
    } else {
        return 0;
    }
    // The size is passed on as a signed 32-bit value.
    if (size > 0x7FFFFFFFu) {
        return 0;
    }
    vvalBufferData(id, format, data, static_cast<int32_t>(size), rate);
    return vvalGetError() == AL_NO_ERROR ? id : 0;
}

int32_t CreateBufferFromWav(const void* image, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(image);
    if (bytes == nullptr || size < 12 || std::memcmp(bytes, "RIFF", 4) != 0 ||
        std::memcmp(bytes + 8, "WAVE", 4) != 0) {
        return 0;
    }
    bool haveFormat = false;
    int32_t channels = 0;
    int32_t rate = 0;
    int32_t bits = 0;
    size_t at = 12;
    while (at < size) {
        if (size - at < 8) {
            return 0;
        }
        const uint8_t* header = bytes + at;
        const uint32_t length = ReadU32(header + 4);
        at += 8;
        // Compared with the bytes left rather than by adding to at, so a huge length cannot wrap
        // around.
        if (length > size - at) {
            return 0;
        }
        const uint8_t* body = bytes + at;
        if (std::memcmp(header, "fmt ", 4) == 0) {
            // Sixteen bytes cover the fields read below, the last being bits at offsets 14 and 15.
            // Format tag 1 is integer PCM.
            if (length < 16 || ReadU16(body) != 1) {
                return 0;
            }
            channels = ReadU16(body + 2);
            rate = static_cast<int32_t>(ReadU32(body + 4));
            bits = ReadU16(body + 14);
            haveFormat = true;
        } else if (std::memcmp(header, "data", 4) == 0) {
            // The format chunk has to come first, and chunks after the data are not looked at.
            return haveFormat ? CreateBufferFromPcm(body, length, channels, bits, rate) : 0;
        }
        at += length;
        // RIFF pads odd chunks to an even size: a length of 5 moves at by 6. If the final pad byte
        // is absent, at ends one past size and the loop still stops.
        if ((length & 1u) != 0) {
            at += 1;
        }
    }
    return 0;
}
