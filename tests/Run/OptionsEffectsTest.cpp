// The value switches of the options chunk as game code sees them: one
// builder-made game per bit, set and clear, whose script shows the switch at
// work (an array written through a second owner, numbers read from text, a
// bound method's other), and the JSON reader's end check after the same
// load; a game without the chunk keeps them all on. Every case puts the
// switches back to their start values after a full collection, so arrays
// made while copy-on-write was off never meet it switched on again.
#include "Core/Entries.h"
#include "Core/Exception.h"
#include "Core/GC.h"
#include "Core/RValue.h"
#include "Core/RuntimeOptions.h"
#include "Core/Text.h"
#include "Core/VVObject.h"
#include "Data/DSJSON.h"

#include "GameFileTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

// The option bits under test; a game sets copy-on-write (29) and leaves the
// others clear unless its case says otherwise, which keeps every switch on.
constexpr int kCopyOnWriteBit = 29;
constexpr int kLooseJSONEndBit = 30;
constexpr int kLooseNumbersBit = 31;
constexpr int kOtherAsPassedBit = 32;
// A case without an options chunk: every switch keeps its start value (on).
constexpr int kNoOptionsChunk = -1;

uint64_t FlagsWith(int bit, bool set) {
    const uint64_t base = uint64_t{1} << kCopyOnWriteBit;
    const uint64_t mask = uint64_t{1} << bit;
    return set ? base | mask : base & ~mask;
}

// a = [1, 2, 3]; s = {arr: a}; a method of s writes self.arr[0] = 99 while
// the array is shared and its writer (main's self, which stored it first) is
// not the current owner. The result is [a[0], s.arr[0]]: a copy leaves a
// alone.
const char* const kArrayWrite = R"(
.script main locals=2
  push.d 3
  conv.d.v
  push.d 2
  conv.d.v
  push.d 1
  conv.d.v
  call.i @@NewQXLArray@@ 3
  pop.v.v local.a
  pushl.v local.a
  push.s "arr"
  conv.s.v
  call.i @@NewObject@@ 2
  pop.v.v local.s
  push.d -1
  conv.d.v
  push.d 100001
  conv.d.v
  pushl.v local.s
  call.i method 2
  callv.v 0
  popz.v
  pushl.v local.s
  pushenv end struct
body:
  pushi.e 0
  push.v self.arr[]
  pop.v.v other.seen
end:
  popenv body
  push.v self.seen
  pushi.e 0
  push.v local.a[]
  call.i @@NewQXLArray@@ 2
  ret.v
.script helper
  push.d 99
  conv.d.v
  pushi.e 0
  pop.v.v self.arr[]
  ret.e
)";

// real() of a text (the helper script is not called).
std::string RealOf(const std::string& text) {
    return ".script main\n  push.s \"" + text +
           "\"\n  conv.s.v\n  call.i real 1\n  ret.v\n.script helper\n  exit.e\n";
}

// local.name = {tag: "<tag>"}
std::string TaggedStruct(const std::string& name, const std::string& tag) {
    return "  push.s \"" + tag + "\"\n  conv.s.v\n  push.s \"tag\"\n  conv.s.v\n  call.i @@NewObject@@ 2\n" +
           "  pop.v.v local." + name + "\n";
}

// Inside with (s1), a method bound to s2 is called by `call` (callv.v with
// the receiver -1, or method_call); it returns "self.tag:other.tag". Main's
// own tag is "caller other", s1's "caller self".
std::string BoundMethodCalledBy(const std::string& call) {
    return ".script main locals=3\n" + TaggedStruct("s1", "caller self") + TaggedStruct("s2", "bound") + R"(
  push.s "caller other"
  conv.s.v
  pop.v.v self.tag
  pushl.v local.s1
  pushenv end struct
body:
  push.d 100001
  conv.d.v
  pushl.v local.s2
  call.i method 2
  pop.v.v local.m
)" + call + R"(
  pop.v.v other.seen
end:
  popenv body
  push.v self.seen
  ret.v
.script helper
  push.v self.tag
  push.s ":"
  conv.s.v
  push.v other.tag
  add.v.v
  add.v.v
  ret.v
)";
}

const char* const kByCallv = "  push.d -1\n  conv.d.v\n  pushl.v local.m\n  callv.v 0";
const char* const kByMethodCall = "  pushl.v local.m\n  call.i method_call 1";

const char* const kScripts =
    R"(, "scripts": [{"name": "main", "code": "main"}, {"name": "helper", "code": "helper"}])";

class OptionsEffectsTest : public gamefile_test::GameFileFixture {
protected:
    void SetUp() override {
        GameFileFixture::SetUp();
        // Global roots of this test's own (the load makes them), and
        // collections on this thread, so a case's values are gone when it
        // ends.
        GCDropGlobalRoots();
        g_GC.threadMode = false;
        g_GC.requestedThreadMode = false;
    }
    void TearDown() override {
        EndCase();
        g_GC.threadMode = true;
        g_GC.requestedThreadMode = true;
        GameFileFixture::TearDown();
    }

    // Loads a game with the code and an options chunk whose flags have the
    // bit set or clear (none for kNoOptionsChunk).
    bool LoadGame(int bit, bool set, const std::string& code) {
        const std::string options = bit == kNoOptionsChunk ? ""
                                                           : R"(, "options": {"flags": ")" +
                                                                 std::to_string(FlagsWith(bit, set)) + "\"}";
        return Build(gamefile_test::Manifest(15, code, kScripts + options));
    }

    // Runs script 0 as a global script: the text form of its result, or
    // "error: " and the message of the error it raised.
    std::string RunMain() {
        BindScripts();
        CInstance* global = AsInstance(g_pGlobalObject);
        RValueHolder result;
        std::string text;
        try {
            ExecuteCodeOrErrorString(global, global, Script_GetScript(0)->m_pCode, &result, 0);
            CFormatBuffer buffer;
            buffer.Append(&result);
            text = buffer.Text();
        } catch (const VVQXLException& error) {
            text = std::string("error: ") + error.what();
        }
        return text;
    }

    // Frees the case's game and values the way a restart does (the
    // collector's reset drops the global roots and collects everything),
    // then puts the switches back.
    void EndCase() {
        UnbindScripts();
        FreeGameData();
        GCResetRunState();
        ResetValueSwitches();
        JSON_ResetState();
    }
};

TEST_F(OptionsEffectsTest, EachValueSwitchBitTakesEffectInGameCode) {
    struct Case {
        int bit;
        bool set;
        std::string code;
        const char* expected;
    };
    const Case cases[] = {
        // Copy-on-write: on, the write through s copies the shared array.
        {kCopyOnWriteBit, true, kArrayWrite, "[ 1,99 ]"},
        {kCopyOnWriteBit, false, kArrayWrite, "[ 99,99 ]"},
        // Strict numbers: prefixed text reads either way; trailing text is
        // refused only while strict.
        {kLooseNumbersBit, false, RealOf("0x1F"), "31"},
        {kLooseNumbersBit, true, RealOf("0x1F"), "31"},
        {kLooseNumbersBit, false, RealOf("1_000"), "error: unable to convert string \"1_000\" to number"},
        {kLooseNumbersBit, true, RealOf("1_000"), "1"},
        // A bound method's other: the caller's self, or as passed (the
        // caller's other).
        {kOtherAsPassedBit, false, BoundMethodCalledBy(kByCallv), "bound:caller self"},
        {kOtherAsPassedBit, true, BoundMethodCalledBy(kByCallv), "bound:caller other"},
        {kOtherAsPassedBit, false, BoundMethodCalledBy(kByMethodCall), "bound:caller self"},
        {kOtherAsPassedBit, true, BoundMethodCalledBy(kByMethodCall), "bound:caller other"},
        // No options chunk: copy-on-write, strict numbers and other as the
        // caller's self.
        {kNoOptionsChunk, false, kArrayWrite, "[ 1,99 ]"},
        {kNoOptionsChunk, false, RealOf("1_000"), "error: unable to convert string \"1_000\" to number"},
        {kNoOptionsChunk, false, BoundMethodCalledBy(kByCallv), "bound:caller self"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bit) + (c.set ? " set: " : " clear: ") + c.expected);
        ASSERT_TRUE(LoadGame(c.bit, c.set, c.code)) << m_out;
        EXPECT_EQ(RunMain(), c.expected);
        EndCase();
    }
    // Switched back: every switch is on again.
    EXPECT_EQ(ArrayCopyOnWrite, 1);
    EXPECT_EQ(StrictNumberParsing, 1);
    EXPECT_TRUE(g_MethodOtherIsCaller);
    EXPECT_TRUE(g_JSONStrictEndCheck);
}

// The JSON reader after a game's load: text after the value is refused
// while bit 30 is clear and ignored when it is set; white space after it is
// always accepted.
TEST_F(OptionsEffectsTest, TheJSONEndCheckFollowsItsBit) {
    struct Case {
        int bit;
        bool set;
        const char* text;
        const char* expected; // the value's text, or the parse error
    };
    const Case cases[] = {
        {kLooseJSONEndBit, false, "1 x", "extra characters at the end of JSON"},
        {kLooseJSONEndBit, true, "1 x", "1"},
        {kLooseJSONEndBit, false, "1 \n", "1"},
        {kLooseJSONEndBit, true, "1 \n", "1"},
        {kNoOptionsChunk, false, "1 x", "extra characters at the end of JSON"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bit) + (c.set ? " set: " : " clear: ") + c.text);
        ASSERT_TRUE(LoadGame(c.bit, c.set, RealOf("0"))) << m_out;
        RValueHolder value;
        std::string text;
        if (JSONParseToValue(&value, c.text)) {
            CFormatBuffer buffer;
            buffer.Append(&value);
            text = buffer.Text();
        } else {
            text = JSONGetLastError();
        }
        EXPECT_EQ(text, c.expected);
        EndCase();
    }
}

} // namespace
