// Script runtime errors raised by native code.
//
// RaiseRuntimeError formats a printf-style message into 1,024 bytes and
// raises it. Until the script exception machinery exists it throws
// VVQXLRuntimeError carrying the text; the error builder replaces that.
#pragma once

#include <exception>

struct VVQXLRuntimeError : std::exception {
    char text[1024];
    const char* what() const noexcept override { return text; }
};

[[noreturn]] void RaiseRuntimeError(const char* format, ...) __attribute__((format(printf, 1, 2)));
