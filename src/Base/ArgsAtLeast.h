// Argument padding for built-in routines of every area: a fixed count of
// arguments that can be read by position whatever the caller passed.
#pragma once

#include "Core/RValue.h"

#include <cstring>

// The arguments, padded with undefined up to Count when fewer are given, so
// that a fixed position is never read past the caller's arguments. The
// padding copies the given values bit for bit (no references are taken);
// the padded form is only read.
template <int Count>
class ArgsAtLeast {
public:
    ArgsAtLeast(int argc, RValue* given) : m_args(given) {
        if (argc >= Count) return;
        for (int i = 0; i < Count; ++i) {
            if (i < argc) {
                std::memcpy(static_cast<void*>(&m_padded[i]), static_cast<void*>(&given[i]), sizeof(RValue));
            } else {
                m_padded[i].v64 = 0;
                m_padded[i].flags = 0;
                m_padded[i].kind = VALUE_UNDEFINED;
            }
        }
        m_args = m_padded;
    }
    RValue* Get() const { return m_args; }

private:
    RValue m_padded[Count];
    RValue* m_args;
};
