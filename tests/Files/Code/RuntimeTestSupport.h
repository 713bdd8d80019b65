// Helpers shared by the runtime's unit tests.
#pragma once

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Exception.h"

#include <cstdint>
#include <string>

namespace runtime_test {

// The message of the script error the call raises, "" when it raises none.
template <typename F>
std::string RaisedBy(F&& call) {
    try {
        call();
    } catch (const VVQXLException& error) {
        return error.what();
    }
    return "";
}

// The fallbacks are checked while runtime errors can return instead of
// throwing (the in-handler state); until then only the messages are.
constexpr bool kErrorsCanReturn = RUNTIME_ERROR_MAY_RETURN != 0;

// Runtime errors return instead of throwing for the scope (the state after
// the unhandled-exception handler has run).
class ErrorsReturn {
public:
    ErrorsReturn() : m_handler(g_InUnhandledExceptionHandler), m_pending(g_PendingRuntimeError) {
        g_InUnhandledExceptionHandler = 1;
        g_PendingRuntimeError = 0;
    }
    ~ErrorsReturn() {
        g_InUnhandledExceptionHandler = m_handler;
        g_PendingRuntimeError = m_pending;
    }
    ErrorsReturn(const ErrorsReturn&) = delete;
    ErrorsReturn& operator=(const ErrorsReturn&) = delete;

private:
    uint8_t m_handler;
    uint8_t m_pending;
};

} // namespace runtime_test
