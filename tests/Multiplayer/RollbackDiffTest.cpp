// The sync-test diff's output: the frame, the byte position and the length,
// then every instance field and variable that differs, with the path of
// each value, shared and cyclic values compared once.
#include "RollbackTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using namespace rollback_test;

class RollbackDiffTest : public RollbackStateTest {
protected:
    // Returns what the comparison prints while the capture is in place. Each state is passed with
    // its own size, because the two may differ in length.
    std::string Diff(const std::vector<uint8_t>& base, const std::vector<uint8_t>& rollback) {
        CaptureConsole console;
        DiffRollbackStates(base.data(), static_cast<int32_t>(base.size()), rollback.data(),
                           static_cast<int32_t>(rollback.size()));
        return console.text;
    }
    // Builds the complete expected output, so a test that compares with it also proves that no
    // other line was printed.
    static std::string Framed(const std::string& body, size_t at) {
        return "============= Diff =============\nDiff at byte position " + std::to_string(at) + "\n" + body +
               "=========== End Diff ===========\n";
    }
};

TEST_F(RollbackDiffTest, IdenticalStatesPrintOnlyTheFrame) {
    CInstance* a = Make(0, 1.0f, 2.0f);
    SetReal(Var(a, "hp"), 3.0);
    std::vector<int32_t> ids;
    const std::vector<uint8_t> state = SaveState(4, &ids);
    // With no differing byte, the reported position is the size of the state, one past its last
    // byte.
    EXPECT_EQ(Diff(state, state), Framed("", state.size()));
}

TEST_F(RollbackDiffTest, FieldsAndVariablesThatDiffer) {
    CInstance* a = Make(0, 1.0f, 2.0f);
    // enemies = [0, 0, {hp: 5}]
    RValue* enemies = Var(a, "enemies");
    // Starting from undefined lets the first SetValueAtIndex turn the variable into an array.
    enemies->kind = VALUE_UNDEFINED;
    RValue zero = MakeRealValue(0.0);
    SetValueAtIndex(enemies, &zero, nullptr, 0);
    SetValueAtIndex(enemies, &zero, nullptr, 1);
    VVObjectBase* enemy = NewStruct();
    RValue enemyValue;
    enemyValue.pObject = enemy;
    enemyValue.flags = 0;
    enemyValue.kind = VALUE_OBJECT;
    SetValueAtIndex(enemies, &enemyValue, nullptr, 2);
    RValue* hp = enemy->GetOrCreateSlot(FindOrAddVariableSlot("hp"));
    SetReal(hp, 5.0);
    SetReal(Var(a, "close"), 1.0);
    // NaN does not equal itself, so this variable is reported although the test leaves it
    // unchanged between the two states.
    SetReal(Var(a, "nan"), std::nan(""));
    SetReal(Var(a, "kind"), 1.0);
    std::vector<int32_t> ids;
    const std::vector<uint8_t> base = SaveState(4, &ids);

    // The base state is already saved, so the changes from here on appear only in the rollback
    // state.
    a->x = 2.0f;
    SetReal(hp, 6.0);
    // 1.00000001 is 1 as a 32-bit float: no line.
    SetReal(Var(a, "close"), 1.00000001);
    RValue* kind = Var(a, "kind");
    // A real becomes a string, and the difference is reported as kinds 0 and 1, not as two values.
    SetStringValue(kind, "one");
    const std::vector<uint8_t> rollback = SaveState(5, &ids);

    const std::string text = Diff(base, rollback);
    EXPECT_NE(text.find("Diff in current frame: base: 4 rollback: 5\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Diff in state len: base: "), std::string::npos) << text;
    EXPECT_NE(text.find("Instance 0 (obj_player) diff in i_x: 1.000000 2.000000\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("Instance 0 (obj_player) diff in varMap.enemies[2].varMap.hp: 5.000000 6.000000\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Instance 0 (obj_player) diff in varMap.nan: nan nan\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Instance 0 (obj_player) diff in kind of rvalues of varMap.kind: 0 1\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("varMap.close"), std::string::npos) << text;
    EXPECT_EQ(text.find("Couldn't"), std::string::npos) << text;
}

TEST_F(RollbackDiffTest, DifferentInstanceCountsAndTrailers) {
    Make(0, 1.0f, 2.0f);
    std::vector<int32_t> ids;
    const std::vector<uint8_t> one = SaveState(4, &ids);
    // Only the input block differs: the byte position, nothing else.
    std::vector<uint8_t> input = one;
    // Counted from the end, because the input block lies behind the instances. Flipping all the
    // bits of the byte guarantees that it differs.
    input[one.size() - 73] ^= 0xFF;
    EXPECT_EQ(Diff(one, input), Framed("", one.size() - 73));
    Make(0, 3.0f, 4.0f);
    const std::vector<uint8_t> two = SaveState(4, &ids);
    const std::string text = Diff(one, two);
    EXPECT_NE(text.find("Diff in number of instances: 1 != 2\n"), std::string::npos) << text;
    // When the numbers of instances differ, only that is reported and no instance is compared
    // field by field.
    EXPECT_EQ(text.find("Instance 0"), std::string::npos) << text;
}

TEST_F(RollbackDiffTest, SharedAndCyclicValuesAreComparedOnce) {
    CInstance* a = Make(0);
    VVObjectBase* loop = NewStruct();
    // The struct holds itself, so a comparison that did not remember visited values would never
    // finish.
    SetStruct(loop->GetOrCreateSlot(FindOrAddVariableSlot("me")), loop);
    SetReal(loop->GetOrCreateSlot(FindOrAddVariableSlot("hp")), 1.0);
    SetStruct(Var(a, "first"), loop);
    // The same struct is now reachable through first, through second and through its own me, yet
    // its hp may be reported only once.
    SetStruct(Var(a, "second"), loop);
    std::vector<int32_t> ids;
    const std::vector<uint8_t> base = SaveState(1, &ids);
    SetReal(loop->GetOrCreateSlot(FindOrAddVariableSlot("hp")), 2.0);
    const std::vector<uint8_t> rollback = SaveState(1, &ids);
    const std::string text = Diff(base, rollback);
    // One line for hp, under the first path that reaches it.
    const std::string line = ".varMap.hp: 1.000000 2.000000\n";
    // The search text leaves out the start of the path, so the test does not depend on which of
    // the two variables is visited first.
    const size_t first = text.find(line);
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_EQ(text.find(line, first + 1), std::string::npos) << text;
}

} // namespace
