// Depth guard for the walks over nested values (printing, copying,
// serialising): every level of such a walk holds one ValueNestingScope, and a
// walk that goes deeper than kMaxValueNesting levels, or that finds the
// native stack nearly used up, stops with a script error instead of
// overflowing the native stack. Walks that must always succeed (destroying,
// freeing) are iterative instead and never use this guard.
//
// The depth belongs to the thread that walks; nested walks (a toString method
// run while printing) add to the same count, since they share one stack.
#pragma once

#include <cstdint>

// Deep enough for any structure a game builds by hand; shallow enough that a
// level of the deepest walk (a struct printed through its toString) fits the
// native stack the interpreter leaves to built-ins, also in sanitizer builds.
inline constexpr int32_t kMaxValueNesting = 1024;

// The text of the error a walk raises at the limit.
inline constexpr const char* kValueNestingError = "Values nested deeper than 1024 levels";

// Enters one more level: false (after raising the error above, which
// returns once errors no longer throw) when the walk must not go deeper, too
// deep or with too little native stack left; the level is then not entered.
bool EnterValueNesting();
// Leaves a level that EnterValueNesting entered.
void LeaveValueNesting();

// One level of a walk. When the error returns (errors no longer throw) the
// level must not go deeper: Stopped() tells the walk to return at once.
class ValueNestingScope {
public:
    ValueNestingScope() : m_entered(EnterValueNesting()) {}
    ~ValueNestingScope() {
        if (m_entered) LeaveValueNesting();
    }
    bool Stopped() const { return !m_entered; }
    ValueNestingScope(const ValueNestingScope&) = delete;
    ValueNestingScope& operator=(const ValueNestingScope&) = delete;

private:
    bool m_entered;
};
