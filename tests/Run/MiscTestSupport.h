// Helpers of the misc built-in tests: argument lists, console capture and the
// debugger queue.
#pragma once

#include "../Core/RuntimeTestSupport.h"
#include "../Platform/ConsoleListenerSupport.h"
#include "Base/DebugServicesNull.h"
#include "Platform/Console.h"

#include <initializer_list>
#include <string>
#include <vector>

namespace misc_test {

// A contiguous argument array of shared copies, released at the end.
class Args {
public:
    Args(std::initializer_list<const RValue*> values) {
        m_values.reserve(values.size());
        for (const RValue* value : values)
            m_values.push_back(*value);
    }
    ~Args() {
        for (RValue& value : m_values)
            value.ReleaseIfCounted();
    }
    Args(const Args&) = delete;
    Args& operator=(const Args&) = delete;

    RValue* Data() { return m_values.empty() ? nullptr : m_values.data(); }
    int Count() const { return static_cast<int>(m_values.size()); }

private:
    std::vector<RValue> m_values;
};

// Calls the routine with the arguments; the result is released by the holder.
inline void Call(RValueHolder& result, BuiltinRoutine routine, Args& args, CInstance* self = nullptr) {
    routine(result, self, self, args.Count(), args.Data());
}

// Every console line written while the capture lives.
class ConsoleCapture {
public:
    ConsoleCapture() {
        Lines().clear();
        SetConsoleListener(ConsoleListenerOf<&ConsoleCapture::Listen>());
    }
    ~ConsoleCapture() { SetConsoleListener(nullptr); }
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;

    const std::vector<std::string>& Get() const { return Lines(); }
    std::string Joined() const {
        std::string all;
        for (const std::string& line : Lines())
            all += line;
        return all;
    }

private:
    static std::vector<std::string>& Lines() {
        static std::vector<std::string> lines;
        return lines;
    }
    static void Listen(const char* text) { Lines().emplace_back(text); }
};

// The messages waiting for the remote debugger, taken out of the queue.
inline std::vector<std::string> TakeDebuggerMessages() {
    std::vector<std::string> messages;
    int32_t kind = 0;
    std::string text;
    while (DebugConsole_TakeMessage(&kind, &text))
        messages.push_back(std::to_string(kind) + ":" + text);
    return messages;
}

} // namespace misc_test
