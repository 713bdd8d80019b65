// Interpreter handlers that compute with typed stack entries: the binary
// arithmetic and bitwise operations, negation and not, conversion between
// entry types and comparison.
//
// For a binary instruction the first type (bits 16-19) describes the top
// entry (the right operand) and the second type (bits 20-23) the entry below
// it (the left operand). A whole-value operand (".v") is resolved to a plain
// type by its kind, the resolved pair selects the operation, and the result
// replaces both operands; its slot size comes from the declared pair.
#pragma once

#include "Core/Conversion.h"

#include <cstdint>

struct VMExec;

uint8_t* DoAdd(uint32_t instruction, uint8_t* stack, uint8_t* operand, VMExec* exec);
uint8_t* DoSub(uint32_t instruction, uint8_t* stack, uint8_t* operand, VMExec* exec);
uint8_t* DoMul(uint32_t instruction, uint8_t* stack, uint8_t* operand, VMExec* exec);
uint8_t* DoDiv(uint32_t instruction, uint8_t* stack, uint8_t* operand, VMExec* exec);
uint8_t* DoRem(uint32_t instruction, uint8_t* stack, uint8_t* operand, VMExec* exec);
uint8_t* DoMod(uint32_t instruction, uint8_t* stack, uint8_t* operand, VMExec* exec);
uint8_t* DoAnd(uint32_t instruction, uint8_t* stack, uint8_t* operand, VMExec* exec);
uint8_t* DoOr(uint32_t instruction, uint8_t* stack, uint8_t* operand, VMExec* exec);
uint8_t* DoXor(uint32_t instruction, uint8_t* stack, uint8_t* operand, VMExec* exec);
uint8_t* DoShl(uint32_t instruction, uint8_t* stack, uint8_t* operand, VMExec* exec);
uint8_t* DoShr(uint32_t instruction, uint8_t* stack, uint8_t* operand, VMExec* exec);
// Unary, on the top entry in place (a ".s" entry grows into a number RValue).
uint8_t* DoNeg(uint32_t instruction, uint8_t* stack, uint8_t* operand, VMExec* exec);
uint8_t* DoNot(uint32_t instruction, uint8_t* stack, uint8_t* operand, VMExec* exec);
// First type = source, second type = target.
uint8_t* DoConv(uint32_t instruction, uint8_t* stack, uint8_t* operand, VMExec* exec);
// Comparison; the kind is bits 8-11 of the word (1 <, 2 <=, 3 ==, 4 !=, 5 >=,
// 6 >); the result is a ".b" entry.
uint8_t* DoSet(uint32_t instruction, uint8_t* stack, uint8_t* operand, VMExec* exec);

// Integer quotients. Division by -1 never traps: the most negative value
// divided by -1 wraps to itself. Operands that fit 32 bits divide with the
// 32-bit instruction, several times quicker than the 64-bit one, for the
// same quotient (not by -1, whose 64-bit quotient of the most negative
// int32 does not wrap). The divisor is not 0.
inline int32_t VMQuotient32(int32_t a, int32_t b) {
    return b == -1 ? static_cast<int32_t>(0u - static_cast<uint32_t>(a)) : a / b;
}
inline int64_t VMQuotient64(int64_t a, int64_t b) {
    if (a == static_cast<int32_t>(a) && b == static_cast<int32_t>(b) && b != -1) [[likely]]
        return VMQuotient32(static_cast<int32_t>(a), static_cast<int32_t>(b));
    return b == -1 ? static_cast<int64_t>(0u - static_cast<uint64_t>(a)) : a / b;
}

// rem, mod, and, or and xor (by opcode: 0x0A, 0x0B, 0x0E, 0x0F, 0x10) of a
// number and an int32, as their handlers compute them for a ".i.v" word
// whose value operand holds a number: the bit operations and the quotient
// on the number truncated to int64, the remainder as fmod. For rem and mod
// the int is not 0 (the handlers report that).
inline double VMNumberIntOperation(int32_t opcode, double left, int32_t right) {
    switch (opcode) {
    case 0x0A:
        return static_cast<double>(VMQuotient64(DoubleToInt64Truncate(left), right));
    case 0x0B:
        return RealRemainder(left, right);
    case 0x0E:
        return static_cast<double>(DoubleToInt64Truncate(left) & right);
    case 0x0F:
        return static_cast<double>(DoubleToInt64Truncate(left) | right);
    default:
        return static_cast<double>(DoubleToInt64Truncate(left) ^ right);
    }
}

// The comparison of kind (as DoSet's) of a difference d within the
// tolerance e. A NaN difference makes every kind false.
inline bool VMCompareDifference(uint32_t kind, double d, double e) {
    switch (kind) {
    case 1:
        return d < -e;
    case 2:
        return d <= e;
    case 3:
        return d >= -e && d <= e;
    case 4:
        return d < -e || d > e;
    case 5:
        return d >= -e;
    case 6:
        return d > e;
    default:
        return false;
    }
}
