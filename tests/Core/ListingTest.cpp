// The byte-code listing: mnemonics, operand-type suffixes, the decoded
// operands and the two padded columns.
#include "Core/Internal/VMListing.h"

#include "Platform/Console.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Each word is split low byte first, so 0x84F00007 becomes 07 00 F0 84. The hex column expected
// further down (000000c0 for 0xC0000000) depends on this order.
std::vector<uint8_t> Words(std::initializer_list<uint32_t> words) {
    std::vector<uint8_t> bytes;
    for (uint32_t word : words)
        for (int shift = 0; shift < 32; shift += 8)
            bytes.push_back(static_cast<uint8_t>(word >> shift));
    return bytes;
}

// The line's text after "[address] " (whose digits vary from run to run).
std::string AfterAddress(const std::string& line) {
    // Eleven characters are the bracketed eight-digit address and the blank after it. A line that
    // short gives an empty string, because substr would throw for a start past the end.
    return line.size() > 11 ? line.substr(11) : "";
}

TEST(ListingTest, InstructionsListTheirMnemonicAndOperand) {
    // The operand words follow the instruction word, low half first: 5 and 1 after a push.l read
    // as 1 * 4294967296 + 5 = 4294967301.
    const struct {
        std::vector<uint8_t> code;
        // Byte position of the instruction inside code. A branch prints its target relative to it:
        // at 16, a field of -1 word gives 16 - 4 = 12, listed as 0x0000000c.
        int32_t offset;
        std::string mnemonic; // with the suffixes
        std::string operand;
    } cases[] = {
        {Words({0x840FFFFFu}), 0, "push.i.e", "-1"},            // push.i: the signed field
        {Words({0xD9020001u, 100000u}), 0, "call.i", "100000"}, // a script id is not a built-in
        {Words({0, 0, 0, 0, 0xB67FFFFFu}), 16, "b", "0x0000000c"},
        {Words({0xC0040000u, 2u}), 0, "push.b", "false"},
        {Words({0xC0040000u, 1u}), 0, "push.b", "true"},
        {Words({0xC0020000u, 0xFFFFFFF9u}), 0, "push.i", "-7"},
        {Words({0xC0030000u, 5u, 1u}), 0, "push.l", "4294967301"},
        {Words({0xC0050000u, 5u}), 0, "push.v", "$unknown$"},
        {Words({0x0C550000u}), 0, "add.v.v", ""},
        // Opcode 255 counts as a branch (bit 5): no suffix; its operand is
        // the field.
        {Words({0xFFEFFFFFu}), 0, "chkindex", "-1"},
        {Words({0xFFEFFFF5u}), 0, "pushref", "-11"},
        {Words({0xFFEF0005u}), 0, "break", "5"},
        {Words({0x0A000000u}), 0, "rem.d.d", ""},
        {Words({0x01000000u}), 0, "unknown.d.d", ""},
    };
    for (const auto& c : cases) {
        int32_t next = 0;
        const std::string line = AfterAddress(
            FormatListingLine(c.code.data(), static_cast<int32_t>(c.code.size()), c.offset, &next));
        // The formatter reports where the next instruction starts, so the difference is the
        // instruction's own length: 4 bytes alone, 8 with a one-word operand, 12 for push.l.
        const size_t bytes = static_cast<size_t>(next - c.offset);
        char offset[16];
        std::snprintf(offset, sizeof offset, "%08x : ", static_cast<unsigned>(c.offset));
        EXPECT_EQ(line.substr(0, 11), offset) << line;
        // The bytes, padded to column 36, then the mnemonic.
        ASSERT_GE(line.size(), 36u) << line;
        // Two hex digits per byte start at column 11. The longest case here, 12 bytes, ends at 11
        // + 24 = 35, which still leaves one blank before the mnemonic at 36.
        EXPECT_EQ(line.find_first_of(' ', 11), 11 + bytes * 2) << line;
        EXPECT_EQ(line.substr(36, c.mnemonic.size()), c.mnemonic) << line;
        // The operand from column 46, or right after a longer mnemonic.
        const size_t operand = std::max<size_t>(46, 36 + c.mnemonic.size());
        // "push.i.e" ends at column 44, so two blanks are expected. "unknown.d.d" ends at 47, past
        // the operand column, so the expected padding is empty.
        EXPECT_EQ(line.substr(36 + c.mnemonic.size(), operand - 36 - c.mnemonic.size()),
                  std::string(operand - 36 - c.mnemonic.size(), ' '))
            << line;
        // substr throws when the start lies past the end, so a line without an operand must still
        // be padded out to this column.
        EXPECT_EQ(line.substr(operand), c.operand) << line;
    }
}

// The first type sits in bits 16 to 19 of the instruction: 0 and 3 take eight bytes, 1 and 6 take
// four, 7 takes none. The last two words are instructions without an operand, whatever their type
// bits say.
TEST(ListingTest, OperandSizesFollowTheFirstType) {
    const struct {
        uint32_t instruction;
        int32_t size;
    } cases[] = {{0xC0000000u, 8}, {0xC0030000u, 8}, {0xC0010000u, 4}, {0xC0060000u, 4},
                 {0xC0070000u, 0}, {0x80000000u, 0}, {0x840F0000u, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(GetOperandSize(c.instruction), c.size) << std::hex << c.instruction;
}

TEST(ListingTest, AnOperandPastTheEndEndsTheListing) {
    const std::vector<uint8_t> code = Words({0xC0000000u, 1u}); // a double cut short
    int32_t next = 0;
    const std::string line = FormatListingLine(code.data(), static_cast<int32_t>(code.size()), 0, &next);
    // The double needs eight bytes and only four remain. The position is held at the end of the
    // code, so a loop that follows it stops there, and the bytes that do exist are still listed.
    EXPECT_EQ(next, 8);
    EXPECT_NE(line.find("000000c001000000"), std::string::npos) << line;
    // Three bytes cannot hold an instruction word: the line is empty and the position again moves
    // to the end.
    EXPECT_EQ(FormatListingLine(code.data(), 3, 0, &next), "");
    EXPECT_EQ(next, 3);
}

// A console that keeps what it is given.
class Capture : public tagIConsole {
public:
    bool IsAvailable() override { return true; }
    // The format attribute counts the implicit object as argument 1, so the format string is 2 and
    // the variable arguments start at 3.
    int32_t Output(const char* format, ...) override __attribute__((format(printf, 2, 3))) {
        va_list args;
        va_start(args, format);
        char text[8192];
        std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
        // Text is appended, so a listing line may arrive in one call or in several.
        lines += text;
        return 0;
    }
    std::string lines;
};

TEST(ListingTest, ACodeListingHasALinePerInstruction) {
    // Four words but three instructions: the push.b takes the word after it as its operand. The
    // offsets are therefore 0, 4 and 12.
    const std::vector<uint8_t> code = Words({0x84F00007u, 0xC0040000u, 1u, 0x9D000000u});
    Capture console;
    Debug_ListCode("main", code.data(), static_cast<int32_t>(code.size()), &console);
    std::vector<std::string> lines;
    for (size_t at = 0; at < console.lines.size();) {
        const size_t end = console.lines.find('\n', at);
        lines.push_back(AfterAddress(console.lines.substr(at, end - at)));
        at = end + 1;
    }
    ASSERT_EQ(lines.size(), 3u) << console.lines;
    EXPECT_EQ(lines[0].substr(0, 11), "00000000 : ");
    // The operand 7 comes from the low half of 0x84F00007 itself, which is why the next
    // instruction is only four bytes on.
    EXPECT_EQ(lines[0].substr(46), "7");
    EXPECT_EQ(lines[1].substr(0, 11), "00000004 : ");
    EXPECT_EQ(lines[1].substr(46), "true");
    EXPECT_EQ(lines[2].substr(0, 11), "0000000c : ");
    EXPECT_EQ(lines[2].substr(36, 4), "exit");
}

} // namespace
