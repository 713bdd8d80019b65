/*
 * Narrows in two passes: one counts the units before the zero, one copies them into n + 1 bytes.
 */
#include "Base/Common.h"

#include <cstddef>

char* WideToNarrowCopy(const char16_t* text) {
    if (text == nullptr) return nullptr;
    size_t n = 0;
    while (text[n] != 0)
        ++n;
    char* narrow = static_cast<char*>(MEMORY_ALLOC_ZERO(n + 1));
    for (size_t i = 0; i < n; ++i)
        narrow[i] = static_cast<char>(static_cast<uint8_t>(text[i] & 0xFF));
    narrow[n] = 0;
    return narrow;
}
