// A debugger listener for tests: installed while it lives, it polls and
// evaluates breakpoint conditions through the functions a test gives (none:
// no poll, every condition stops) and never holds the game.
#pragma once

#include "Core/Debugger.h"

#include <cstdint>

class ScopedDebuggerListener final : public IDebuggerListener {
public:
    using PollFunction = void (*)();
    using ConditionFunction = double (*)(int32_t length, uint8_t* condition);

    explicit ScopedDebuggerListener(PollFunction poll = nullptr, ConditionFunction condition = nullptr)
        : m_poll(poll), m_condition(condition) {
        SetDebuggerListener(this);
    }
    ~ScopedDebuggerListener() override { SetDebuggerListener(nullptr); }
    ScopedDebuggerListener(const ScopedDebuggerListener&) = delete;
    ScopedDebuggerListener& operator=(const ScopedDebuggerListener&) = delete;

    void Poll() override {
        if (m_poll != nullptr) m_poll();
    }
    void StopAtBreak() override {}
    void BeforeErrorDialog(const char*) override {}
    double EvaluateCondition(int32_t length, uint8_t* condition) override {
        return m_condition != nullptr ? m_condition(length, condition) : 1.0;
    }

private:
    PollFunction m_poll;
    ConditionFunction m_condition;
};
