// Fuzz target: the buffer readers over arbitrary bytes. The input chooses a
// buffer kind and alignment and a list of reads (typed reads after a seek,
// peeks, string and raw reads, digests, base64 and inflate) at arbitrary
// positions; the rest of the input is the buffer's block, of exactly its
// size, so any read outside it is an access the sanitizer sees. No read may
// fail other than through its result, and the used size stays inside the
// block.
#include "Base/IBuffer.h"
#include "FuzzSupport.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

// Input layout: kind, alignment exponent, number of reads, then four bytes
// a read (operation, type, 16-bit position), then the block.
constexpr size_t kHeader = 3;
constexpr size_t kReadBytes = 4;

void RunRead(IBuffer& buffer, const uint8_t* read) {
    const int32_t type = read[1] % 15;
    const int32_t position = static_cast<int16_t>(read[2] | (read[3] << 8));
    RValueHolder value;
    value.flags = 0;
    switch (read[0] % 8) {
    case 0: {
        buffer.Seek(0, position);
        const int32_t result = buffer.Read(type, &value);
        if (result != 0 && result != -1 && result != -2 && result != -4) __builtin_trap();
        break;
    }
    case 1:
        buffer.Peek(position, type, &value);
        break;
    case 2:
        buffer.Seek(1, position);
        if (char* text = buffer.ReadString()) MEMORY_FREE(text);
        break;
    case 3: {
        uint8_t out[300];
        buffer.Seek(read[1] % 3, position);
        const int32_t n = buffer.ReadRaw(out, 1, read[3]);
        if (n < 0 || n > read[3]) __builtin_trap();
        break;
    }
    case 4:
        buffer.MD5(&value, position, static_cast<int8_t>(read[1]));
        buffer.SHA1(&value, position, static_cast<int8_t>(read[1]));
        buffer.CRC32(&value, position, static_cast<int8_t>(read[1]));
        break;
    case 5: {
        int32_t size = 0;
        if (uint8_t* block = buffer.Decompress(&size)) MEMORY_FREE(block);
        break;
    }
    case 6:
        buffer.Base64Encode(&value, position, static_cast<int8_t>(read[1]));
        break;
    default:
        buffer.Seek(2, position);
        buffer.Read(type, &value);
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_support::SetupOnce(true);
    if (size < kHeader || size > (1u << 16)) return 0;
    const int32_t kind = data[0] % 5;
    const int32_t alignment = 1 << (data[1] % 11);
    const size_t reads = data[2];
    if (size < kHeader + reads * kReadBytes) return 0;
    const uint8_t* block = data + kHeader + reads * kReadBytes;
    const size_t blockSize = size - kHeader - reads * kReadBytes;
    {
        fuzz_support::ExactBytes bytes(block, blockSize);
        IBuffer* buffer = kind == BUFFER_KIND_FAST
                              ? static_cast<IBuffer*>(new Buffer_Fast(const_cast<uint8_t*>(bytes.Data()),
                                                                      static_cast<int32_t>(blockSize), kind,
                                                                      alignment, false))
                              : new Buffer_Standard(const_cast<uint8_t*>(bytes.Data()),
                                                    static_cast<int32_t>(blockSize), kind, alignment, false);
        buffer->UpdateUsedSize(static_cast<int64_t>(blockSize));
        for (size_t i = 0; i < reads; ++i) {
            RunRead(*buffer, data + kHeader + i * kReadBytes);
            if (buffer->GetUsedSize() < 0 || buffer->GetUsedSize() > buffer->GetSize()) __builtin_trap();
        }
        delete buffer;
    }
    GCCollectAll();
    return 0;
}
