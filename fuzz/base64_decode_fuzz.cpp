// Fuzz target: the base64 decoder and its size function on arbitrary text,
// into outputs of every small capacity.
#include "Core/Codec.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    int32_t expected = Base64DecodedSize(text.c_str());
    for (uint64_t capacity = 0; capacity < 8; ++capacity) {
        std::vector<unsigned char> out(capacity);
        Base64DecodeBuffer(text.c_str(), capacity, out.data(), true);
        Base64DecodeBuffer(text.c_str(), capacity, out.data(), false);
    }
    std::vector<unsigned char> whole(text.size() + 1);
    int64_t n = Base64DecodeBuffer(text.c_str(), whole.size(), whole.data(), true);
    if (n < 0 || n > static_cast<int64_t>(text.size())) __builtin_trap();
    (void)expected;
    return 0;
}
