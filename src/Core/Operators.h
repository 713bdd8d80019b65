// Script arithmetic on values and value comparison.
//
// The compound operators change the left value in place ("+=", "-=", "*=",
// "/=", "%=", "++", "--"); the copying forms build a new value from a left
// value and a right operand. Integers keep their width where the kinds allow
// (int32 and int64 results wrap), a real anywhere makes the result real,
// strings concatenate and repeat, and every other combination raises a type
// error naming both operands, before the left value changes.
//
// Integer division by zero raises "divide by zero" and every remainder by
// zero "unable to mod by 0"; the left value keeps its value when the error
// returns. The most negative integer divided by -1 wraps to itself and its
// remainder is 0: the division never traps.
//
// CompareValues gives 0 equal, 1 left greater, -1 left less and -2
// incomparable; numbers compare within MathEpsilon.
//
// Two numbers (and int32 pairs for "+=", "-=", "++" and "--") are handled
// inline; every other pair calls out.
#pragma once

#include "Core/RValue.h"

#include <cmath>
#include <cstdint>

// The tolerance of every number equality and ordering test.
extern double MathEpsilon;
inline constexpr double kDefaultMathEpsilon = 0.00001;

// Raises "invalid type for %s lhs=%s (type=%d), rhs=%s (type=%d)" with the
// operator text and both operands' text forms and kind numbers.
void ReportBinaryOpTypeError(const char* op, const RValue* lhs, const RValue* rhs);

// Out-of-line halves.
void RValue_AddValueSlow(RValue* lhs, const RValue* rhs);
void RValue_SubValueSlow(RValue* lhs, const RValue* rhs);
void RValue_MulValueSlow(RValue* lhs, const RValue* rhs);
void RValue_DivValueSlow(RValue* lhs, const RValue* rhs);
void RValue_ModValueSlow(RValue* lhs, const RValue* rhs);
void RValue_AddIntSlow(RValue* lhs, int32_t n);
void RValue_AddRealSlow(RValue* lhs, double d);
void RValue_IncrementSlow(RValue* value);
void RValue_DecrementSlow(RValue* value);
int CompareValuesSlow(const RValue* lhs, const RValue* rhs, double epsilon, bool report);

// ---------------------------------------------------------------------------
// Compound operators.

inline void RValue_AddValue(RValue* lhs, const RValue* rhs) {
    const uint32_t lk = lhs->kind & KIND_MASK;
    const uint32_t rk = rhs->kind & KIND_MASK;
    if (lk == VALUE_REAL && rk == VALUE_REAL) {
        lhs->val += rhs->val;
        return;
    }
    if (lk == VALUE_INT32 && rk == VALUE_INT32) {
        lhs->v32 = static_cast<int32_t>(static_cast<uint32_t>(lhs->v32) + static_cast<uint32_t>(rhs->v32));
        return;
    }
    RValue_AddValueSlow(lhs, rhs);
}
inline void RValue_SubValue(RValue* lhs, const RValue* rhs) {
    const uint32_t lk = lhs->kind & KIND_MASK;
    const uint32_t rk = rhs->kind & KIND_MASK;
    if (lk == VALUE_REAL && rk == VALUE_REAL) {
        lhs->val -= rhs->val;
        return;
    }
    if (lk == VALUE_INT32 && rk == VALUE_INT32) {
        lhs->v32 = static_cast<int32_t>(static_cast<uint32_t>(lhs->v32) - static_cast<uint32_t>(rhs->v32));
        return;
    }
    RValue_SubValueSlow(lhs, rhs);
}
inline void RValue_MulValue(RValue* lhs, const RValue* rhs) {
    if ((lhs->kind & KIND_MASK) == VALUE_REAL && (rhs->kind & KIND_MASK) == VALUE_REAL) {
        lhs->val *= rhs->val;
        return;
    }
    RValue_MulValueSlow(lhs, rhs);
}
// Real division by zero gives the IEEE infinity or NaN without an error.
inline void RValue_DivValue(RValue* lhs, const RValue* rhs) {
    if ((lhs->kind & KIND_MASK) == VALUE_REAL && (rhs->kind & KIND_MASK) == VALUE_REAL) {
        lhs->val /= rhs->val;
        return;
    }
    RValue_DivValueSlow(lhs, rhs);
}
inline void RValue_ModValue(RValue* lhs, const RValue* rhs) {
    if ((lhs->kind & KIND_MASK) == VALUE_REAL && (rhs->kind & KIND_MASK) == VALUE_REAL && rhs->val != 0.0) {
        lhs->val = std::fmod(lhs->val, rhs->val);
        return;
    }
    RValue_ModValueSlow(lhs, rhs);
}

// "+=" with a constant.
inline void RValue_AddInt(RValue* lhs, int32_t n) {
    if ((lhs->kind & KIND_MASK) == VALUE_REAL) {
        lhs->val += static_cast<double>(n);
        return;
    }
    RValue_AddIntSlow(lhs, n);
}
inline void RValue_AddReal(RValue* lhs, double d) {
    if ((lhs->kind & KIND_MASK) == VALUE_REAL) {
        lhs->val += d;
        return;
    }
    RValue_AddRealSlow(lhs, d);
}

inline void RValue_Increment(RValue* value) {
    const uint32_t kind = value->kind & KIND_MASK;
    if (kind == VALUE_REAL) {
        value->val += 1.0;
        return;
    }
    if (kind == VALUE_INT32) {
        value->v32 = static_cast<int32_t>(static_cast<uint32_t>(value->v32) + 1u);
        return;
    }
    RValue_IncrementSlow(value);
}
inline void RValue_Decrement(RValue* value) {
    const uint32_t kind = value->kind & KIND_MASK;
    if (kind == VALUE_REAL) {
        value->val -= 1.0;
        return;
    }
    if (kind == VALUE_INT32) {
        value->v32 = static_cast<int32_t>(static_cast<uint32_t>(value->v32) - 1u);
        return;
    }
    RValue_DecrementSlow(value);
}

// The left value (a count, read with RValueToInt32) becomes a new string
// holding rhs's text repeated count times; a count <= 0 gives the empty text.
void RValue_RepeatString(RValue* lhs, const RValue* rhs);

// ---------------------------------------------------------------------------
// Copying forms: dst (a valid value, released first) becomes a copy of src,
// then the operator runs on it. dst may be src or rhs.

void RValue_CopyPlusValue(RValue* dst, const RValue* src, const RValue* rhs);
void RValue_CopyMinusValue(RValue* dst, const RValue* src, const RValue* rhs);
void RValue_CopyPlusInt(RValue* dst, const RValue* src, int32_t n);
void RValue_CopyMinusInt(RValue* dst, const RValue* src, int32_t n);
void RValue_CopyTimesInt(RValue* dst, const RValue* src, int32_t n);
// out = the number n minus rhs. out may be rhs.
void MakeIntMinusValue(RValue* out, int32_t n, const RValue* rhs);

// ---------------------------------------------------------------------------
// Comparison.

// 0 when |d| <= epsilon, else -1 when d < 0, else 1 (NaN gives 1).
inline int CompareWithEpsilon(double d, double epsilon) {
    if (std::fabs(d) <= epsilon) return 0;
    return d < 0.0 ? -1 : 1;
}

// report decides whether unparsable strings and arrays raise errors.
inline int CompareValues(const RValue* lhs, const RValue* rhs, double epsilon, bool report) {
    if ((lhs->kind & KIND_MASK) == VALUE_REAL && (rhs->kind & KIND_MASK) == VALUE_REAL) {
        double d = lhs->val - rhs->val;
        if (std::isnan(d)) {
            if (std::isinf(lhs->val) && std::isinf(rhs->val))
                d = 0.0;
            else
                d = 2.0 * epsilon;
        }
        return CompareWithEpsilon(d, epsilon);
    }
    return CompareValuesSlow(lhs, rhs, epsilon, report);
}

inline bool RValueEquals(const RValue* a, const RValue* b) {
    return CompareValues(a, b, MathEpsilon, false) == 0;
}
bool RValueEqualsInt(const RValue* a, int32_t n);
bool RValueLessThanInt(const RValue* a, int32_t n);
bool RValueGreaterThanInt(const RValue* a, int32_t n);
