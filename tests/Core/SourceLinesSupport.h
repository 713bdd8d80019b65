// Source lines for tests whose code has no debug-information file: the line
// of an instruction position from the function a test gives, installed while
// they live.
#pragma once

#include "Core/Internal/VMExec.h"

class TestSourceLines final : public ISourceLines {
public:
    using Lines = int32_t (*)(int32_t position);

    explicit TestSourceLines(Lines lines) : m_lines(lines) { SetSourceLines(this); }
    ~TestSourceLines() override { SetSourceLines(nullptr); }
    TestSourceLines(const TestSourceLines&) = delete;
    TestSourceLines& operator=(const TestSourceLines&) = delete;

    int32_t LineOf(const VMExec& exec, const char**) override { return m_lines(exec.instructionPosition); }

private:
    Lines m_lines;
};
