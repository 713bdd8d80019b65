#include "Files/Code/Code_Error.h"

#include <cstdarg>
#include <cstdio>

void RaiseRuntimeError(const char* format, ...) {
    VVQXLRuntimeError error;
    va_list args;
    va_start(args, format);
    vsnprintf(error.text, sizeof(error.text), format, args);
    va_end(args);
    throw error;
}
