/*
 * Runs short assembly texts through the assembler and compares the resulting 32-bit words, label
 * distances, string list and fixup records with values worked out by hand. A small resolver
 * supplies the numbers for names, and each text gets a new one, so variable numbering starts again
 * at 100000. Programs are also written to bytes and read back, cut short at each length, and bad
 * texts must fail with the right line number.
 */
#include "QxAsm.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Variables get 100000 + the order of first use; functions a fixed table.
class TableResolver : public qxasm::Resolver {
public:
    // A known name keeps its number: x, y, x gives 100000, 100001, 100000. The second argument
    // plays no part.
    int32_t Variable(const std::string& name, int32_t) override {
        for (size_t i = 0; i < m_names.size(); ++i)
            if (m_names[i] == name) return 100000 + static_cast<int32_t>(i);
        m_names.push_back(name);
        return 100000 + static_cast<int32_t>(m_names.size() - 1);
    }
    // The -1 stands for a name not found; the "unknown function" case depends on it.
    int32_t Function(const std::string& name) override { return name == "show_debug_message" ? 42 : -1; }

private:
    std::vector<std::string> m_names;
};

// The code must be whole words, since the vector is sized by the byte count divided by 4 and the
// copy takes all bytes.
std::vector<uint32_t> Words(const qxasm::Body& body) {
    std::vector<uint32_t> words(body.code.size() / 4);
    std::memcpy(words.data(), body.code.data(), body.code.size());
    return words;
}

// The script line is needed because an instruction outside a script is an error. The first
// variable in the text is always 100000.
std::vector<uint32_t> AssembleOne(const std::string& line) {
    TableResolver resolver;
    qxasm::Program program = qxasm::Assemble(".script main\n" + line + "\n", resolver);
    return Words(program.bodies[0]);
}

struct EncodingCase {
    const char* text;
    std::vector<uint32_t> words;
};

TEST(QxAsmEncoding, InstructionWordsAndOperands) {
    // The top byte is the operation, the next holds the types with the first in the low four bits
    // (conv.i.v has i = 2 and v = 5, giving 0x52), and the low 16 bits hold a small operand, such
    // as 0xFFFD for -3. Wider operands follow in their own words, low word first: 1.5 is
    // 0x00000000, 0x3FF80000.
    const EncodingCase cases[] = {
        {"push.i 7", {0xC0020000u, 7u}},
        {"push.d 1.5", {0xC0000000u, 0x00000000u, 0x3FF80000u}},
        {"push.l -1", {0xC0030000u, 0xFFFFFFFFu, 0xFFFFFFFFu}},
        {"push.e -3", {0xC00FFFFDu}},
        {"pushi.e 5", {0x840F0005u}},
        {"push.v self.x", {0xC005FFFFu, 0xA0000000u | 100000u}},
        {"push.v self.x[]", {0xC005FFFFu, 0x20000000u | 100000u}},
        {"push.v local.x+write", {0xC005FFF9u, 0x30000000u | 100000u}},
        {"push.v global.x+grow", {0xC005FFFBu, 0xB0000000u | 100000u}},
        {"push.v stack.x", {0xC0050000u, 0x80000000u | 100000u}},
        {"push.v 100003.x", {0xC0050003u, 0xE0000000u | 100000u}},
        {"push.v -9.x", {0xC005FFF7u, 0xA0000000u | 100000u}},
        {"pop.v.i self.#7", {0x45250000u | 0xFFFFu, 0xA0000007u}},
        {"pop.e.v field=0x0404", {0x455F0404u}},
        {"add.v.d", {0x0C050000u}},
        {"conv.i.v", {0x07520000u}},
        {"set.v.v eq", {0x15550300u}},
        {"shr.i.i field=0x8000", {0x14220000u | 0x8000u}},
        {"dup.v 1", {0x86050001u}},
        {"dupswap.v 1 2", {0x86058000u | 1u | (2u << 11)}},
        {"call.i show_debug_message 1", {0xD9020001u, 42u}},
        {"callv.v 2", {0x99050002u}},
        {"ret.v", {0x9C050000u}},
        {"exit.e", {0x9D0F0000u}},
        {"popz.v", {0x9E050000u}},
        {"break.e -10", {0xFF0FFFF6u}},
        {"break.i -11 16777221", {0xFF02FFF5u, 16777221u}},
        {"popenv exit", {0xBBF00000u}},
    };
    for (const EncodingCase& c : cases)
        EXPECT_EQ(AssembleOne(c.text), c.words) << c.text;
}

TEST(QxAsmEncoding, BranchesResolveLabelsBothWays) {
    TableResolver resolver;
    qxasm::Program program = qxasm::Assemble(R"(.script main
top:
  push.i 1       ; words 0-1
  bt done        ; word 2: +3 words
  b top          ; word 3: -3 words
  pushenv after struct
done:
after:
  ret.e
)",
                                             resolver);
    const std::vector<uint32_t> words = Words(program.bodies[0]);
    ASSERT_EQ(words.size(), 6u);
    EXPECT_EQ(words[2], 0xB7000003u);
    // Distances count in words from the branch itself, from word 3 back to word 0, and are kept in
    // 23 bits: -3 becomes 0x7FFFFD.
    EXPECT_EQ(words[3], 0xB6000000u | (static_cast<uint32_t>(-3) & 0x7FFFFFu));
    // Bit 23 carries the struct mark, just above the distance; the target is the next word.
    EXPECT_EQ(words[4], 0xBA000000u | (1u << 23) | 1u);
}

TEST(QxAsmEncoding, LabelPositionsAsOperands) {
    TableResolver resolver;
    qxasm::Program program =
        qxasm::Assemble(".script main\n  push.i @end\n  push.d @end\nend:\n  ret.e\n", resolver);
    const std::vector<uint32_t> words = Words(program.bodies[0]);
    ASSERT_EQ(words.size(), 6u);
    // A label operand is a position in bytes: push.i takes 2 words and push.d 3, so end is at 5 x
    // 4 = 20.
    EXPECT_EQ(words[1], 20u);
    double position;
    std::memcpy(&position, &words[3], sizeof(position));
    EXPECT_EQ(position, 20.0);
}

TEST(QxAsmPrograms, ScriptsStringsAndFixups) {
    TableResolver resolver;
    qxasm::Program program = qxasm::Assemble(R"(.script main locals=1
  push.s "a\"b"
  push.s "a\"b"
  push.s "c"
  call.i helper 0
  ret.v
.script helper args=2 ctor
  push.v self.y
  ret.v
)",
                                             resolver);
    ASSERT_EQ(program.bodies.size(), 2u);
    EXPECT_EQ(program.strings, (std::vector<std::string>{"a\"b", "c"}));
    // Three string pushes fill words 0 to 5 and the call is word 6, so its operand is word 7. The
    // resolver does not know helper; the number is 100000 plus the script's index, 1.
    EXPECT_EQ(Words(program.bodies[0])[7], 100001u); // the second script of the file
    EXPECT_EQ(program.bodies[1].args, 2);
    EXPECT_TRUE(program.bodies[1].constructor);
    ASSERT_EQ(program.bodies[1].variables.size(), 1u);
    EXPECT_EQ(program.bodies[1].variables[0].name, "y");
    // The offset is in bytes and points at the operand word, just after the 4-byte instruction
    // word.
    EXPECT_EQ(program.bodies[1].variables[0].offset, 4);
    EXPECT_EQ(program.bodies[0].functions[0].name, "helper");

    const qxasm::Program back = qxasm::Deserialize(qxasm::Serialize(program));
    ASSERT_EQ(back.bodies.size(), 2u);
    EXPECT_EQ(back.bodies[0].code, program.bodies[0].code);
    EXPECT_EQ(back.bodies[1].variables[0].name, "y");
    EXPECT_EQ(back.strings, program.strings);
}

TEST(QxAsmPrograms, ErrorsNameTheLine) {
    struct ErrorCase {
        const char* text;
        int line;
        const char* fragment;
    };
    const ErrorCase cases[] = {
        {"push.i 1", 1, "outside a .script"},
        {".script m\n  frob.v", 2, "unknown instruction"},
        {".script m\n  push.q 1", 2, "unknown type suffix"},
        {".script m\n  b nowhere", 2, "unknown label"},
        {".script m\n  call.i nothing 0", 2, "unknown function"},
        {".script m\n  push.s \"open", 2, "unterminated string"},
        {".script m\n  push.i x", 2, "expected an integer"},
        {".script m\n.script m", 2, "defined twice"},
    };
    for (const ErrorCase& c : cases) {
        TableResolver resolver;
        try {
            qxasm::Assemble(c.text, resolver);
            ADD_FAILURE() << c.text;
        } catch (const qxasm::AssemblyError& error) {
            EXPECT_EQ(error.Line(), c.line) << c.text;
            EXPECT_NE(std::string(error.what()).find(c.fragment), std::string::npos) << error.what();
        }
    }
}

TEST(QxAsmPrograms, TruncatedBinaryIsRefused) {
    TableResolver resolver;
    const std::vector<uint8_t> bytes =
        qxasm::Serialize(qxasm::Assemble(".script m\n  push.s \"x\"\n  ret.v\n", resolver));
    // Tries each shorter length from 0 up to one byte less than the whole, so a cut inside any
    // field must throw instead of giving a partial program.
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
        std::vector<uint8_t> part(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
        EXPECT_THROW(qxasm::Deserialize(part), std::runtime_error) << cut;
    }
}

} // namespace
