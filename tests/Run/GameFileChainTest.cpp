// The occurrence-chain fix-ups against the walk they are defined by: records
// taken one after the other, each chain followed from its first occurrence,
// every word rewritten as it is met. Files whose chains are well formed, and
// files edited so that chains meet, run back over themselves or leave the
// file, must give that walk's bytes, result and message.
#include "DataWin.h"

#include "Core/ErrorReport.h"
#include "Core/Function.h"
#include "Core/ScriptMain.h"
#include "Core/Variable.h"
#include "Platform/MainThread.h"
#include "Run/GameFile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// Variables recur within main and across helper, and helper is called twice, so chains have links
// to follow and not just a first occurrence. The argument count 65525 is 0xFFF5, which sends one
// call through the marked branch of the function walk.
const char* const kManifest = R"({"version": 15, "code": [{"asm":
".script main\n  push.v self.a\n  push.v self.b\n  add.v.v\n  pop.v.v self.a\n  push.v self.b\n  pop.v.v self.c\n  call.i helper 0\n  popz.v\n  call.i helper 0\n  popz.v\n  call.i show_debug_message 65525\n  popz.v\n  push.v builtin.argument0\n  push.v self.c\n  ret.v\n.script helper\n  push.v self.a\n  push.v self.c\n  ret.v\n"}],
  "scripts": [{"name": "main", "code": "main"}, {"name": "helper", "code": "helper"}]})";

// Copies through memcpy, so the offset needs no alignment; the caller must keep at + 4 within the
// bytes.
uint32_t Get(const std::vector<uint8_t>& b, uint64_t at) {
    uint32_t value;
    std::memcpy(&value, b.data() + at, 4);
    return value;
}
void Set(std::vector<uint8_t>& b, uint64_t at, uint32_t value) {
    std::memcpy(b.data() + at, &value, 4);
}

// Reads the low bits of a word as a two's complement number and ignores the bits above. With 28
// bits, 0xAFFFFFF8 keeps 0x0FFFFFF8 = 268435448, whose top bit is set, so 2^28 is subtracted and
// the result is -8.
int64_t Signed(uint32_t word, int bits) {
    const uint64_t value = word & ((uint64_t{1} << bits) - 1);
    return (value >> (bits - 1)) != 0 ? static_cast<int64_t>(value) - (int64_t{1} << bits)
                                      : static_cast<int64_t>(value);
}

// Where the chunks of the built file stand.
struct Layout {
    // Zero means not found: a chunk body can't start before offset 16.
    uint64_t vari = 0; // body offsets
    uint32_t variLength = 0;
    uint64_t func = 0;
};

Layout Find(const std::vector<uint8_t>& b) {
    Layout layout;
    // Starts behind "FORM" and its length; each step skips a chunk's 8 header bytes and its body.
    for (uint64_t at = 8; at + 8 <= b.size(); at += 8 + Get(b, at + 4)) {
        if (std::memcmp(b.data() + at, "VARI", 4) == 0) {
            layout.vari = at + 8;
            layout.variLength = Get(b, at + 4);
        }
        if (std::memcmp(b.data() + at, "FUNC", 4) == 0) layout.func = at + 8;
    }
    return layout;
}

// The defining walk over a copy of the bytes: VARI, then (when asked) FUNC.
// The ids come from the tables the load built (names already there resolve
// to the same ids). False, with the message, where the walk stops.
bool Reference(std::vector<uint8_t>& b, const Layout& layout, bool functions, std::string* message) {
    // An occurrence takes one word, so the records of a chunk may together claim at most as many
    // as the file has words: 1000 for a 4000-byte file.
    uint64_t budget = b.size() / 4;
    const auto walk = [&](uint32_t first, int32_t count, uint32_t id, bool variable) {
        int64_t at = first;
        for (int32_t i = 0; i < count; ++i) {
            // A variable link points at the instruction, with the operand 4 bytes on. A function
            // link points at the operand itself, so at least 4 bytes must lie before it for the
            // instruction.
            if (at < (variable ? 0 : 4)) return false;
            const uint64_t word = static_cast<uint64_t>(at) + (variable ? 4 : 0);
            if (word + 4 > b.size()) return false;
            // The link to the next occurrence sits in the word about to be overwritten, so it is
            // saved first. Where chains meet, a later walk reads an id left by an earlier one as
            // its link, which is why record order shows in the result.
            const uint32_t old = Get(b, word);
            uint32_t value = id;
            if (variable)
                value = (old & 0xF8000000u) | (id & 0x07FFFFFFu);
            else if ((Get(b, word - 4) & 0xFFFF) == 0xFFF5)
                value |= 0x5000000u;
            Set(b, word, value);
            // The step after the last occurrence is computed but never checked, since the loop
            // ends first.
            at += variable ? Signed(old, 28) : static_cast<int32_t>(old);
        }
        return true;
    };
    const auto take = [&](int32_t count) {
        // A negative or too large count is refused before the walk starts, so that record changes
        // no byte; the records before it stay patched.
        if (count < 0 || static_cast<uint64_t>(count) > budget) return false;
        budget -= static_cast<uint64_t>(count);
        return true;
    };
    for (uint64_t r = layout.vari + 12; r + 20 <= layout.vari + layout.variLength; r += 20) {
        // A zero name offset ends the table before the chunk's length does.
        if (Get(b, r) == 0) break;
        const char* name = reinterpret_cast<const char*>(b.data() + Get(b, r));
        // Record id -6 asks for a built-in first; a name not found there falls back to the
        // ordinary variable ids.
        int32_t id = static_cast<int32_t>(Get(b, r + 8)) == -6 ? FindBuiltinVariable(name) : -1;
        if (id < 0) id = ResolveVariableId(name);
        if (!take(static_cast<int32_t>(Get(b, r + 12))) ||
            !walk(Get(b, r + 16), static_cast<int32_t>(Get(b, r + 12)), static_cast<uint32_t>(id), true)) {
            *message = "Game data: chunk VARI is malformed (occurrence chain outside the file)";
            return false;
        }
    }
    if (!functions) return true;
    // FUNC gets a fresh budget; what VARI used doesn't count against it.
    budget = b.size() / 4;
    for (uint32_t i = 0; i < Get(b, layout.func); ++i) {
        const uint64_t r = layout.func + 4 + uint64_t{i} * 12;
        int32_t id = -1;
        EXPECT_TRUE(FindFunctionId(reinterpret_cast<const char*>(b.data() + Get(b, r)), &id));
        if (!take(static_cast<int32_t>(Get(b, r + 4))) ||
            !walk(Get(b, r + 8), static_cast<int32_t>(Get(b, r + 4)), static_cast<uint32_t>(id), false)) {
            *message = "Game data: chunk FUNC is malformed (occurrence chain outside the file)";
            return false;
        }
    }
    return true;
}

class GameFileChainTest : public ::testing::Test {
protected:
    void SetUp() override {
        MarkMainThread();
        // Saved because a load can change this global; TearDown puts it back for later tests.
        m_layout = g_VariableNewLayout;
    }
    void TearDown() override {
        FreeGameData();
        Script_Free();
        g_VariableNewLayout = m_layout;
        ErrorReport_ResetState();
    }
    bool m_layout = true;
};

TEST_F(GameFileChainTest, EditedChainsGiveTheBytesOfTheWalkInRecordOrder) {
    // Built once and copied for each case. The edits overwrite words in place without moving a
    // chunk, so the one layout fits all the copies.
    const std::vector<uint8_t> built = datawin::Build(kManifest, "");
    const Layout at = Find(built);
    ASSERT_NE(at.vari, 0u);
    ASSERT_NE(at.func, 0u);
    // VARI records: 12 + 20 n; fields name, type, id, count, first.
    const auto vari = [&](int n, int field) { return at.vari + 12 + 20 * uint64_t(n) + 4 * uint64_t(field); };
    // FUNC records: 4 + 12 n; fields name, count, first.
    const auto func = [&](int n, int field) { return at.func + 4 + 12 * uint64_t(n) + 4 * uint64_t(field); };
    ASSERT_EQ(Get(built, at.func), 2u);
    // The last occurrence of variable record n.
    const auto lastVariable = [&](const std::vector<uint8_t>& b, int n) {
        uint32_t occurrence = Get(b, vari(n, 4));
        // Takes count - 1 links from the first occurrence. A negative link works through unsigned
        // wraparound: 100 + 0xFFFFFFF8 gives 92.
        for (uint32_t i = 1; i < Get(b, vari(n, 3)); ++i)
            occurrence += static_cast<uint32_t>(Signed(Get(b, occurrence + 4), 28));
        return occurrence;
    };

    struct Case {
        const char* name;
        bool functionChunk; // the edit is in FUNC: run both passes
        std::function<void(std::vector<uint8_t>&)> edit;
    };
    const Case cases[] = {
        {"well formed", true, [](std::vector<uint8_t>&) {}},
        {"two variables start at one occurrence", false,
         [&](std::vector<uint8_t>& b) { Set(b, vari(1, 4), Get(b, vari(0, 4))); }},
        {"a variable chain meets another one halfway", false,
         [&](std::vector<uint8_t>& b) {
             const uint32_t first = Get(b, vari(0, 4));
             // Record 2 now starts at record 0's second occurrence, which record 0's walk has
             // already rewritten.
             Set(b, vari(2, 4), first + static_cast<uint32_t>(Signed(Get(b, first + 4), 28)));
         }},
        {"a variable's one occurrence is another's last", false,
         [&](std::vector<uint8_t>& b) {
             Set(b, vari(1, 4), lastVariable(b, 0));
             Set(b, vari(1, 3), 1);
         }},
        {"a variable chain runs over its end", false,
         [&](std::vector<uint8_t>& b) { Set(b, vari(0, 3), Get(b, vari(0, 3)) + 2); }},
        {"a variable chain steps back onto another", false,
         [&](std::vector<uint8_t>& b) {
             const uint32_t last = Get(b, vari(2, 4));
             // Points the link back at record 0's first occurrence, keeping the top four bits.
             // From 140 to 100 the difference is -40, stored as 0x0FFFFFD8. The raised count makes
             // sure this link is followed.
             Set(b, last + 4, (Get(b, last + 4) & 0xF0000000u) | ((Get(b, vari(0, 4)) - last) & 0x0FFFFFFFu));
             Set(b, vari(2, 3), Get(b, vari(2, 3)) + 1);
         }},
        {"a variable chain leaves the file", false,
         [&](std::vector<uint8_t>& b) {
             const uint32_t first = Get(b, vari(1, 4));
             // Bit 27 is clear, so this is a forward link of 134217712 bytes, far past the end of
             // the built file.
             Set(b, first + 4, (Get(b, first + 4) & 0xF0000000u) | 0x07FFFFF0u);
         }},
        {"two functions start at one occurrence", true,
         [&](std::vector<uint8_t>& b) { Set(b, func(1, 2), Get(b, func(0, 2))); }},
        {"a function's one occurrence is another's last", true,
         [&](std::vector<uint8_t>& b) {
             // Function links use the whole word and run from operand to operand, so first plus
             // the word stored there is the second occurrence.
             Set(b, func(1, 2), Get(b, func(0, 2)) + Get(b, Get(b, func(0, 2))));
             Set(b, func(1, 1), 1);
         }},
        {"a function chain runs over its end", true,
         [&](std::vector<uint8_t>& b) { Set(b, func(0, 1), Get(b, func(0, 1)) + 1); }},
        {"a function chain starts before its call", true,
         [&](std::vector<uint8_t>& b) { Set(b, func(1, 2), 2); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = built;
        c.edit(bytes);
        // The load patches its buffer in place, so the reference walk needs its own copy of the
        // edited bytes.
        const std::vector<uint8_t> edited = bytes;

        testing::internal::CaptureStdout();
        bool result = ReadGameHeader(bytes.data(), bytes.size());
        // Without this second pass the FUNC chains must stay untouched, and the reference leaves
        // them out too.
        if (c.functionChunk && result) result = LoadGameChunks(bytes.data(), bytes.size());
        std::fflush(stdout);
        const std::string out = testing::internal::GetCapturedStdout();

        std::vector<uint8_t> expected = edited;
        std::string message;
        // Must run before FreeGameData, as it looks names up in the tables of the load just made.
        const bool expectedResult = Reference(expected, at, c.functionChunk, &message);
        EXPECT_EQ(result, expectedResult);
        // Compared after a failed load as well: the words patched before the stop must be the same
        // ones.
        EXPECT_TRUE(bytes == expected);
        if (!expectedResult) {
            EXPECT_NE(out.find(message), std::string::npos) << out;
        }
        FreeGameData();
        Script_Free();
    }
}

} // namespace
