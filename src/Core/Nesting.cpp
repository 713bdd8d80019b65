/*
 * Counts the open levels of value walks per thread; a refused entry leaves the count unchanged, so
 * only entered levels are left.
 */
#include "Core/Nesting.h"

#include "Core/Error.h"
#include "Core/Internal/VMExec.h"

namespace {

thread_local int32_t t_valueNestingDepth = 0;

} // namespace

bool EnterValueNesting() {
    if (t_valueNestingDepth >= kMaxValueNesting || VMNativeStackLow()) [[unlikely]] {
        RaiseRuntimeErrorText(kValueNestingError);
        return false;
    }
    ++t_valueNestingDepth;
    return true;
}

void LeaveValueNesting() {
    --t_valueNestingDepth;
}
