// Fuzz target: the byte stream's readers over outside bytes. The first byte
// of each step picks a reader (integer, 64-bit, double, string, raw bytes,
// seek, inflate); the stream views the rest in a block of exactly its size,
// so a read past it is seen. The position never goes below 0 and a string
// never holds more bytes than the data had.
#include "Data/DSStream.h"
#include "FuzzSupport.h"
#include "Platform/MemoryManager.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_support::SetupOnce(true);
    if (size < 1 || size > 65536) return 0;
    const size_t opCount = data[0] % 16 + 1;
    if (size < 1 + opCount) return 0;
    const uint8_t* ops = data + 1;
    const size_t bodySize = size - 1 - opCount;
    auto* body = static_cast<uint8_t*>(MEMORY_ALLOC(bodySize > 0 ? bodySize : 1));
    if (bodySize > 0) std::memcpy(body, ops + opCount, bodySize);
    CStream stream(body, static_cast<int64_t>(bodySize));
    uint8_t scratch[64];
    for (size_t i = 0; i < opCount; ++i) {
        switch (ops[i] % 8) {
        case 0:
            stream.ReadInteger();
            break;
        case 1:
            stream.ReadInt64();
            break;
        case 2:
            stream.ReadDouble();
            break;
        case 3: {
            char* text = nullptr;
            stream.ReadString(&text);
            if (text != nullptr) {
                if (std::strlen(text) > bodySize) __builtin_trap();
                MEMORY_FREE(text);
            }
            break;
        }
        case 4:
            stream.ReadBytes(scratch, ops[i] / 4);
            break;
        case 5:
            stream.Seek(static_cast<int8_t>(ops[i]), ops[i] % 3);
            break;
        case 6: {
            CStream* out = ZDecompressStream(&stream);
            delete out;
            break;
        }
        default:
            stream.WriteInteger(ops[i]);
            break;
        }
        if (stream.GetPosition() < 0) __builtin_trap();
    }
    MEMORY_FREE(body);
    return 0;
}
