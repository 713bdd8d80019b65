// The script table's lookup by name: the last entry of a name wins, empty and
// unnamed entries are passed over, and the table forgets every name with its
// scripts.
#include "Core/ScriptMain.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ScriptMain, NamesFindTheirLastEntry) {
    Script_Free();
    const std::string later = "twice"; // another copy of the text
    Script_Add(new CScript("first", 0));
    Script_Add(nullptr);
    Script_Add(new CScript(nullptr, 2));
    Script_Add(new CScript("twice", 3));
    Script_Add(new CScript(later.c_str(), 4));
    struct Case {
        const char* name;
        int32_t index;
    };
    const Case cases[] = {{"first", 0}, {"twice", 4}, {"none", -1}, {"", -1}, {nullptr, -1}};
    for (const Case& c : cases)
        EXPECT_EQ(Script_FindIndexByName(c.name), c.index) << (c.name != nullptr ? c.name : "null");
    Script_Free();
    EXPECT_EQ(Script_FindIndexByName("first"), -1);
    Script_Add(new CScript("again", 0));
    EXPECT_EQ(Script_FindIndexByName("again"), 0);
    Script_Free();
}

} // namespace
