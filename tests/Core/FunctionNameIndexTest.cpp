// FindFunctionId answers built-in names through an index; every answer must
// be the one a scan of the table from id 0 gives: the lowest id of a name
// registered more than once, -1 for a name no entry has, entries registered
// after earlier look-ups included, and the table of the moment when tests
// swap it or it is freed and filled again.
#include "Core/Function.h"
#include "Platform/MainThread.h"
#include "RuntimeTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace {

const bool g_markedMain = (MarkMainThread(), true);

void Routine(RValue&, CInstance*, CInstance*, int, RValue*) {}

// The answer of the scan the index stands for.
int32_t ScannedId(const char* name) {
    for (int32_t i = 0; i < g_BuiltinFunctionCount; ++i)
        if (g_BuiltinFunctions[i].name != nullptr && std::strcmp(g_BuiltinFunctions[i].name, name) == 0)
            return i;
    return -1;
}

class FunctionNameIndexTest : public testing::Test {
protected:
    void SetUp() override {
        (void)g_markedMain;
        SetScriptNames(nullptr);
        SetExtensionFunctions(nullptr);
        m_registry.Install();
    }
    void TearDown() override { m_registry.Remove(); }

    // Registers the names (kept alive by the fixture: the table keeps them).
    void Register(const std::vector<std::string>& names) {
        for (const std::string& name : names) {
            m_names.push_back(name);
            RegisterBuiltinFunction(m_names.back().c_str(), Routine, 1);
        }
    }
    // Every name asked for gives the scan's answer.
    void ExpectScanAnswers(const std::vector<std::string>& asked) {
        for (const std::string& name : asked) {
            int32_t id = 12345;
            const int32_t expected = ScannedId(name.c_str());
            EXPECT_EQ(FindFunctionId(name.c_str(), &id), expected >= 0) << name;
            EXPECT_EQ(id, expected) << name;
        }
    }

    std::deque<std::string> m_names;
    runtime_test::EmptyBuiltinRegistry m_registry;
};

// 2,300 names, every seventh one a repeat of an earlier name.
std::vector<std::string> ManyNames(const char* prefix) {
    std::vector<std::string> names;
    for (int i = 0; i < 2300; ++i)
        names.push_back(std::string(prefix) + std::to_string(i % 7 == 6 ? i / 3 : i));
    return names;
}

TEST_F(FunctionNameIndexTest, AnswersAsTheScanWithRepeatsUnknownNamesAndLaterEntries) {
    const std::vector<std::string> names = ManyNames("fn_");
    Register(std::vector<std::string>(names.begin(), names.begin() + 1200));
    std::vector<std::string> asked = names;
    for (const char* unknown : {"fn_", "fn_2300", "FN_1", "fn_1 ", "nothing"})
        asked.push_back(unknown);
    ExpectScanAnswers(asked);
    // Entries added after look-ups: a repeat of an early name keeps the early
    // id, new names are found.
    Register(std::vector<std::string>(names.begin() + 1200, names.end()));
    Register({"fn_5", "late_name", "late_name"});
    asked.push_back("late_name");
    ExpectScanAnswers(asked);
}

TEST_F(FunctionNameIndexTest, FollowsTheTableThatIsInstalled) {
    Register({"alpha", "beta", "alpha", "gamma"});
    ExpectScanAnswers({"alpha", "beta", "gamma", "delta"});
    {
        // Another table in its place, then the first one back.
        runtime_test::EmptyBuiltinRegistry inner;
        inner.Install();
        std::vector<std::string> other = {"delta", "gamma", "beta", "beta", "epsilon"};
        for (const std::string& name : other)
            m_names.push_back(name), RegisterBuiltinFunction(m_names.back().c_str(), Routine, 0);
        ExpectScanAnswers({"alpha", "beta", "gamma", "delta", "epsilon"});
        inner.Remove();
    }
    ExpectScanAnswers({"alpha", "beta", "gamma", "delta", "epsilon"});
    // Freed and filled again with as many entries under other names.
    FreeBuiltinFunctions();
    ExpectScanAnswers({"alpha"});
    Register({"one", "two", "three", "two"});
    ExpectScanAnswers({"alpha", "beta", "gamma", "one", "two", "three"});
}

} // namespace
