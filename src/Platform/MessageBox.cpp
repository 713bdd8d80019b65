#include "Platform/MessageBox.h"

#include <cstdio>
#include <cstring>

void ShowMessageBoxUtf8(const char* text) {
    if (text == nullptr) text = "";
    std::fputs(text, stderr);
    const size_t length = std::strlen(text);
    if (length == 0 || text[length - 1] != '\n') std::fputc('\n', stderr);
    std::fflush(stderr);
}
