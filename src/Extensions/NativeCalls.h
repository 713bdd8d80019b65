// Calls of plain library exports whose arguments are doubles and text
// pointers: one function-pointer type per shape, so that every argument
// lands where the platform's calling convention puts it.
//
// The extension area's own helper (Extensions.cpp). A shape of 0 to 4
// arguments mixes numbers and texts (bit i of the text mask set: argument i
// is a text); 5 to 16 arguments are numbers only. Each has a number and a
// text result: 62 shapes up to 4 arguments, 24 from 5 to 16.
#pragma once

#include <cstdint>

inline constexpr int32_t kNativeMaxArguments = 16;
inline constexpr int32_t kNativeMaxMixedArguments = 4;

// The result of a native call: a number, or a text (null when the export
// gave none).
struct NativeResult {
    double number = 0.0;
    const char* text = nullptr;
};

// Calls the export with count arguments: argument i is texts[i] when bit i of
// textMask is set, else numbers[i]. False, nothing called, for a shape that
// does not exist (more than 16 arguments, or a text beyond 4 arguments).
bool CallNativeExport(void* address, int32_t count, uint32_t textMask, bool textResult, const double* numbers,
                      const char* const* texts, NativeResult* result);
