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
