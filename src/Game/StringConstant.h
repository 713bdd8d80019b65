// The texts of the game's code as string values: each is made once, when the
// process starts, with a record that points at the literal without owning
// it, and released when the process exits (the literal itself is never
// freed). Scripts pass and store them like any string; copies share the
// record through its count.
#pragma once

#include "Core/RValue.h"

namespace game {

class StringConstant {
public:
    explicit StringConstant(const char* text) { InitConstantString(&m_value, text); }
    ~StringConstant() { m_value.ReleaseIfCounted(); }
    StringConstant(const StringConstant&) = delete;
    StringConstant& operator=(const StringConstant&) = delete;

    const RValue& Value() const { return m_value; }
    const RValue* operator->() const { return &m_value; }

private:
    RValue m_value{};
};

} // namespace game
