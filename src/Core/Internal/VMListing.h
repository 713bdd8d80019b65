// The byte-code listing: one console line per instruction with its address
// and offset, its bytes, the mnemonic with the operand types' suffixes and
// the decoded operand. The interpreter lists each code object before it runs
// it while g_CodeListing is on.
#pragma once

#include <cstdint>
#include <string>

struct tagIConsole;

// The mnemonic of an opcode byte (the instruction word picks among the
// opcode-255 forms by its signed 16-bit field); "unknown" for others.
const char* GetOpcodeName(uint8_t opcode, uint32_t instruction);
// The listing suffix of an operand type ("" for the unnamed ones).
const char* GetOperandTypeSuffix(int32_t type);
// Operand size in bytes by instruction data type: 8 for types 0 and 3, 4 for
// 1, 2, 4, 5 and 6, none otherwise.
int32_t GetOperandTypeSize(int32_t type);
// The bytes the operand takes after the instruction word (0 without bit 6).
int32_t GetOperandSize(uint32_t instruction);

// The line of the instruction at the offset (without its newline). The
// offset of the next instruction goes to next.
std::string FormatListingLine(const uint8_t* code, int32_t size, int32_t offset, int32_t* next);
// Writes the instruction's line to the console; the next instruction's
// offset.
int32_t Debug_ListInstruction(const char* codeName, const uint8_t* code, int32_t size, int32_t offset,
                              tagIConsole* console);
// Writes a line for every instruction of the code.
void Debug_ListCode(const char* codeName, const uint8_t* code, int32_t size, tagIConsole* console);
