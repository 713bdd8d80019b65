/*
 * Checks GetFilePath against a table: it returns the text before the last slash or backslash, and
 * an empty text when there is no separator or the path is null.
 */
#include "Base/TextUtils.h"

#include <gtest/gtest.h>

namespace {

TEST(TextUtilsTest, GetFilePathTakesThePartBeforeTheLastSeparator) {
    struct Case {
        const char* path;
        // Whether the separator itself stays: "/game.dat" gives "/" with it and "" without.
        bool keep;
        const char* expected;
    } cases[] = {
        {"saves/slot1/game.dat", false, "saves/slot1"},
        {"saves/slot1/game.dat", true, "saves/slot1/"},
        // The last separator decides, whatever slashes come before it.
        {"a/b\\c.txt", false, "a/b"},
        {"a/b\\c.txt", true, "a/b\\"},
        {"a\\b/c.txt", false, "a\\b"},
        {"game.dat", false, ""},
        {"game.dat", true, ""},
        {"/game.dat", false, ""},
        {"/game.dat", true, "/"},
        {"dir/", false, "dir"},
        {"", true, ""},
        {nullptr, true, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetFilePath(c.path, c.keep), c.expected) << (c.path ? c.path : "(null)") << " " << c.keep;
}

} // namespace
