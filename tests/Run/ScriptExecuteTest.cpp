// Built-ins reached by id, through Script_Perform and the script_execute
// built-ins, get the arguments they may read: the missing ones up to the
// registered count are undefined and the block is never null, whatever the
// caller passed. script_execute with no arguments names no target.
#include "../Core/RuntimeTestSupport.h"

#include "Core/ScriptMain.h"
#include "Run/ResourceBuiltins.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using runtime_test::RaisedBy;

constexpr int32_t kProbeCount = 3;

// What the probe saw: its count and the kind and number of each position up
// to its registered count.
struct Seen {
    int argc = -1;
    std::vector<uint32_t> kinds;
    std::vector<double> numbers;
};
Seen g_seen;

void Probe(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    g_seen.argc = argc;
    for (int i = 0; i < kProbeCount; ++i) {
        g_seen.kinds.push_back(args[i].kind & KIND_MASK);
        g_seen.numbers.push_back((args[i].kind & KIND_MASK) == VALUE_REAL ? args[i].val : 0.0);
    }
    result = MakeRealValue(1);
}

class ScriptExecuteTest : public ::testing::Test {
protected:
    void SetUp() override {
        runtime_test::BeginRuntimeTest();
        m_registry.Install();
        RegisterBuiltinRows(kScriptResourceBuiltins);
        m_probe = RegisterBuiltinFunction("probe_three", Probe, kProbeCount);
        g_seen = Seen{};
    }
    void TearDown() override {
        m_registry.Remove();
        runtime_test::EndRuntimeTest();
    }

    runtime_test::EmptyBuiltinRegistry m_registry;
    int32_t m_probe = -1;
};

TEST_F(ScriptExecuteTest, ABuiltinReachedByIdGetsUndefinedForEveryMissingArgument) {
    enum class Path { kPerform, kExecute, kExecuteExt };
    struct Case {
        const char* label;
        Path path;
        std::vector<double> passed; // the arguments after the target
    };
    const Case cases[] = {
        {"Script_Perform with no arguments", Path::kPerform, {}},
        {"Script_Perform with one of three", Path::kPerform, {7}},
        {"script_execute(probe)", Path::kExecute, {}},
        {"script_execute(probe, 7, 8)", Path::kExecute, {7, 8}},
        {"script_execute_ext(probe)", Path::kExecuteExt, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        g_seen = Seen{};
        std::vector<RValue> values;
        for (double number : c.passed)
            values.push_back(MakeRealValue(number));
        RValueHolder result;
        if (c.path == Path::kPerform) {
            ASSERT_TRUE(Script_Perform(m_probe, nullptr, nullptr, static_cast<int32_t>(values.size()),
                                       &result, values.empty() ? nullptr : values.data()));
        } else {
            RValue target = MakeRealValue(m_probe);
            std::vector<RValue*> args{&target};
            for (RValue& value : values)
                args.push_back(&value);
            runtime_test::CallBuiltin(result,
                                      c.path == Path::kExecute ? "script_execute" : "script_execute_ext",
                                      std::span<RValue* const>(args.data(), args.size()));
        }
        EXPECT_EQ(g_seen.argc, static_cast<int>(c.passed.size()));
        ASSERT_EQ(g_seen.kinds.size(), static_cast<size_t>(kProbeCount));
        for (int i = 0; i < kProbeCount; ++i) {
            if (i < static_cast<int>(c.passed.size())) {
                EXPECT_EQ(g_seen.kinds[i], static_cast<uint32_t>(VALUE_REAL)) << i;
                EXPECT_EQ(g_seen.numbers[i], c.passed[i]) << i;
            } else {
                EXPECT_EQ(g_seen.kinds[i], static_cast<uint32_t>(VALUE_UNDEFINED)) << i;
            }
        }
    }
}

TEST_F(ScriptExecuteTest, ScriptExecuteWithNoArgumentsNamesNoTarget) {
    // The value behind an empty argument block names the probe: it is not
    // the caller's argument, so nothing runs.
    BuiltinFunctionEntry* entry = GetBuiltinEntryById(runtime_test::BuiltinIndexOf("script_execute"));
    ASSERT_NE(entry, nullptr);
    RValue planted = MakeRealValue(m_probe);
    RValueHolder result;
    const std::string raised = RaisedBy([&] {
        BuiltinEntryScope current(entry);
        entry->routine(result, nullptr, nullptr, 0, &planted);
    });
    EXPECT_NE(raised.find("script_execute argument 1"), std::string::npos) << raised;
    EXPECT_EQ(g_seen.argc, -1);
}

} // namespace
