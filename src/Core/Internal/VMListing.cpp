// The byte-code listing (see VMListing.h).
//
// An instruction word holds the opcode in bits 24-31 (bit 6 of it: operand
// words follow; bit 5: a branch), the first operand type in bits 16-19, the
// second in bits 20-23 and a signed 16-bit field in bits 0-15; a branch
// holds its signed offset in 4-byte units in bits 0-22. A line is
// "[address] offset : " and the bytes, padded to column 36, the mnemonic
// and its suffixes, padded to column 46, then the operand. An instruction
// whose operand runs past the code is listed with the bytes there are and
// ends the listing.
#include "Core/Internal/VMListing.h"

#include "Core/Function.h"
#include "Core/GameData.h"
#include "Core/Internal/VMVariable.h"
#include "Core/Variable.h"
#include "Platform/Console.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// Turns byte code into readable text, one instruction at a time. Control runs from Debug_ListCode
// through Debug_ListInstruction to FormatListingLine, which decodes the instruction word, sizes
// its operand and hands back both the text and the offset where the next instruction starts; that
// offset is what moves the loop on. Mnemonics, suffixes and sizes are plain lookups on the word,
// while operands may also be resolved through the builtin function table, the variable names and
// the game's strings. The code here keeps no state between calls.
constexpr uint8_t kOpPushI = 132;
constexpr uint8_t kOpCallI = 217;

// Copies the bytes instead of casting the pointer, because an operand starts 4 bytes after its
// instruction word and an 8-byte value there need not be aligned. The caller must make sure that
// sizeof(T) bytes are present.
template <typename T>
T Read(const uint8_t* at) {
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

// Appends one formatted piece (at most 4,096 characters).
__attribute__((format(printf, 2, 3))) void Append(std::string& line, const char* format, ...) {
    char piece[4097];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(piece, sizeof piece, format, args);
    va_end(args);
    // vsnprintf returns the length the full text would have had, not what it stored. A
    // 5,000-character string thus gives n = 5000 while piece holds 4,096 characters and the
    // terminator, so the count is capped; a negative result appends nothing.
    if (n > 0)
        line.append(piece, static_cast<size_t>(n) < sizeof piece ? static_cast<size_t>(n) : sizeof piece - 1);
}

void PadTo(std::string& line, int32_t& width, int32_t column) {
    if (width < column) {
        line.append(static_cast<size_t>(column - width), ' ');
        width = column;
    }
}

// The variable operand's name: builtin-scope ids are built-in variables,
// the others slots.
const char* VariableName(int32_t scope, int32_t id) {
    if (scope == kVMScopeBuiltin) return GetBuiltinVariableName(id);
    return GetVariableSlotName(id);
}

// Reads the operand without checking bounds, so it may be called only when the whole operand lies
// inside the code. The type picks both how many bytes are read and how they are shown; a type
// without a case adds no text.
void AppendOperand(std::string& line, uint32_t instruction, const uint8_t* operand) {
    const auto opcode = static_cast<uint8_t>(instruction >> 24);
    const auto immediate = static_cast<int16_t>(instruction & 0xFFFF);
    const int32_t type = static_cast<int32_t>((instruction >> 16) & 0xF);
    switch (type) {
    case 0:
        Append(line, "%f", Read<double>(operand));
        break;
    case 1:
        Append(line, "%f", static_cast<double>(Read<float>(operand)));
        break;
    case 2: {
        const int32_t value = Read<int32_t>(operand);
        // The range tests come before the table is indexed, since the value is taken straight from
        // the code. A value outside the table, or an entry without a name, is listed as a number.
        if (opcode == kOpCallI && value >= 0 && value < 100000 && value < g_BuiltinFunctionCount &&
            g_BuiltinFunctions[value].name != nullptr)
            Append(line, "%s", g_BuiltinFunctions[value].name);
        else
            Append(line, "%d", value);
        break;
    }
    case 3:
        Append(line, "%" PRId64, Read<int64_t>(operand));
        break;
    case 4:
        // The boolean takes a full 4-byte word, and only the exact value 1 reads as true; 2 would
        // be listed as false.
        Append(line, "%s", Read<uint32_t>(operand) == 1 ? "true" : "false");
        break;
    case 5: {
        const uint32_t word = Read<uint32_t>(operand);
        // Bit 29 marks a word that can be resolved to a name. The scope comes from the
        // instruction's signed 16-bit field, raised by 100000 when bit 30 is set, so a field of -5
        // becomes 99995; the low 27 bits are the id.
        if ((word & (1u << 29)) != 0) {
            const int32_t scope = immediate + ((word & (1u << 30)) != 0 ? 100000 : 0);
            const char* name = VariableName(scope, static_cast<int32_t>(word & 0x07FFFFFFu));
            Append(line, "$%s$", name != nullptr ? name : "");
        } else {
            Append(line, "$unknown$");
        }
        break;
    }
    case 6: {
        const char* text = GameData_GetString(Read<int32_t>(operand));
        Append(line, "\"%s\"", text != nullptr ? text : "");
        break;
    }
    case 7:
        // Debugger expressions bring their own constants; none are held here.
        Append(line, "\"\"");
        break;
    // This type has no operand bytes: the value is the signed 16-bit field of the instruction
    // itself, and nothing is read from operand.
    case 15:
        Append(line, "%d", static_cast<int32_t>(immediate));
        break;
    default:
        break;
    }
}

} // namespace

// Returns a string literal for every opcode, never null, so callers can measure the result
// directly. The instruction word matters only for opcode 255.
const char* GetOpcodeName(uint8_t opcode, uint32_t instruction) {
    switch (opcode) {
    case 5:
        return "popv";
    case 7:
        return "conv";
    case 8:
        return "mul";
    case 9:
        return "div";
    case 10:
        return "rem";
    case 11:
        return "mod";
    case 12:
        return "add";
    case 13:
        return "sub";
    case 14:
        return "and";
    case 15:
        return "or";
    case 16:
        return "xor";
    case 17:
        return "neg";
    case 18:
        return "not";
    case 19:
        return "shl";
    case 20:
        return "shr";
    case 21:
        return "set";
    case 69:
        return "pop";
    case 128:
        return "pushv";
    case 132:
        return "push.i";
    case 134:
        return "dup";
    // Two encodings share this mnemonic: 217 (0xD9) has bit 6 set and carries an operand word, 153
    // (0x99) does not.
    case 153:
    case 217:
        return "call";
    case 156:
        return "ret";
    case 157:
        return "exit";
    case 158:
        return "popz";
    case 182:
        return "b";
    case 183:
        return "bt";
    case 184:
        return "bf";
    case 186:
        return "pushenv";
    case 187:
        return "popenv";
    case 192:
        return "push";
    case 193:
        return "push.l";
    case 194:
        return "push.g";
    case 195:
        return "push.b";
    case 255:
        // Opcode 255 is a family whose member is chosen by the signed low 16 bits: 0xFFFF is -1
        // and gives chkindex, 0xFFF5 is -11 and gives pushref.
        switch (static_cast<int16_t>(instruction & 0xFFFF)) {
        case -11:
            return "pushref";
        case -10:
            return "isnullish";
        case -9:
            return "restorearef";
        case -8:
            return "savearef";
        case -7:
            return "setstatic";
        case -6:
            return "isstaticok";
        case -5:
            return "setowner";
        case -4:
            return "pushac";
        case -3:
            return "popaf";
        case -2:
            return "pushaf";
        case -1:
            return "chkindex";
        default:
            return "break";
        }
    default:
        return "unknown";
    }
}

const char* GetOperandTypeSuffix(int32_t type) {
    static constexpr const char* kSuffixes[16] = {".d", ".f", ".i", ".l", ".b", ".v", ".s", ".ds",
                                                  ".~", ".u", "",   "",   "",   "",   "",   ".e"};
    // Types 10 to 14 have an empty suffix, and a type outside the table gives the same result
    // instead of reading past it.
    return type >= 0 && type < 16 ? kSuffixes[type] : "";
}

// Bytes the operand takes in the code after the instruction word. Types 7 and 15 fall to the
// default, so no bytes follow for them even when the opcode has its operand bit set.
int32_t GetOperandTypeSize(int32_t type) {
    switch (type) {
    case 0:
    case 3:
        return 8;
    case 1:
    case 2:
    case 4:
    case 5:
    case 6:
        return 4;
    default:
        return 0;
    }
}

int32_t GetOperandSize(uint32_t instruction) {
    // This is bit 6 of the opcode seen in the whole word (24 + 6 = 30). Without it the type bits
    // describe only the operation, and the next instruction follows directly.
    if ((instruction & 0x40000000u) == 0) return 0;
    return GetOperandTypeSize(static_cast<int32_t>((instruction >> 16) & 0xF));
}

// Always sets next: to the following instruction, or to size when the listing cannot go on. An
// empty result means that no instruction word could be read at offset.
std::string FormatListingLine(const uint8_t* code, int32_t size, int32_t offset, int32_t* next) {
    std::string line;
    if (code == nullptr || offset < 0 || size - offset < 4) {
        *next = size;
        return line;
    }
    const uint8_t* at = code + offset;
    const uint32_t instruction = Read<uint32_t>(at);
    const int32_t operandSize = GetOperandSize(instruction);
    // With size 8 and a push.l at offset 0, 4 bytes remain but 8 are needed: whole is false, the 8
    // bytes present are dumped and next becomes 8.
    const bool whole = size - offset - 4 >= operandSize;
    const int32_t bytes = whole ? 4 + operandSize : size - offset;
    *next = whole ? offset + bytes : size;

    // Only the low 32 bits of the address are shown.
    Append(line, "[%08x] %08x : ", static_cast<uint32_t>(reinterpret_cast<uintptr_t>(at)), offset);
    for (int32_t i = 0; i < bytes; ++i)
        Append(line, "%02x", at[i]);
    int32_t width = 11 + 2 * bytes;
    PadTo(line, width, 36);

    const auto opcode = static_cast<uint8_t>(instruction >> 24);
    const char* name = GetOpcodeName(opcode, instruction);
    line += name;
    width += static_cast<int32_t>(std::strlen(name));
    const int32_t first = static_cast<int32_t>((instruction >> 16) & 0xF);
    const int32_t second = static_cast<int32_t>((instruction >> 20) & 0xF);
    const bool high = (opcode & 0x80) != 0;
    const bool branch = (opcode & 0x20) != 0;
    // Opcodes with bit 7 set show one type and those without it show both, so a conv (7) with
    // types 2 and 5 reads conv.i.v. Branches show none, and neither does opcode 255, which has the
    // branch bit set too.
    if (high && !branch) {
        line += GetOperandTypeSuffix(first);
        width += 2;
    } else if (!high && !branch) {
        line += GetOperandTypeSuffix(first);
        line += GetOperandTypeSuffix(second);
        width += 4;
    }
    PadTo(line, width, 46);

    // Tested first because push.i has no operand bit: its value sits in the low 16 bits of the
    // word and would otherwise not be listed.
    if (opcode == kOpPushI) {
        // The cast to int16_t restores the sign, so 0xFFFF is listed as -1.
        Append(line, "%d", static_cast<int32_t>(static_cast<int16_t>(instruction & 0xFFFF)));
    } else if ((opcode & 0x40) != 0) {
        // The operand bit is tested before the branch bit because opcode 255 has both and must be
        // listed with its operand. A cut-off operand is left out here, since reading it would run
        // past the code.
        if (whole) AppendOperand(line, instruction, at + 4);
    } else if (branch) {
        // The signed 23-bit field, in 4-byte units.
        const int32_t field = static_cast<int32_t>(instruction << 9) >> 9;
        Append(line, "0x%08x", static_cast<uint32_t>(offset + field * 4));
    }
    return line;
}

int32_t Debug_ListInstruction(const char* codeName, const uint8_t* code, int32_t size, int32_t offset,
                              tagIConsole* console) {
    (void)codeName;
    // The line is formatted even without a console, because the caller needs next to advance.
    int32_t next = size;
    const std::string line = FormatListingLine(code, size, offset, &next);
    // The text goes in as an argument, not as the format, since game strings in it may contain
    // percent signs.
    if (!line.empty() && console != nullptr) console->Output("%s\n", line.c_str());
    return next;
}

void Debug_ListCode(const char* codeName, const uint8_t* code, int32_t size, tagIConsole* console) {
    // The loop ends because each step moves at least 4 bytes forward or jumps to size, which also
    // covers null code and a tail shorter than an instruction word.
    for (int32_t offset = 0; offset < size;)
        offset = Debug_ListInstruction(codeName, code, size, offset, console);
}
