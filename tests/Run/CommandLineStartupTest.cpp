// The start-up helpers the command line feeds: full paths, the "@" file
// unflattening of the working directory, the shared runner block and the
// scheduler resolution.
#include "Run/CommandLine.h"
#include "Run/Start.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The folding works on the text alone, so none of these paths has to exist: in "/a/b/../c/./d.win"
// the ".." takes b away and the "." vanishes, and a ".." at the root stays at the root.
TEST(CommandLineStartupTest, FullPathsAreLexical) {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    const struct {
        std::string in;
        std::string out;
    } cases[] = {{"/a/b/../c/./d.win", "/a/c/d.win"},
                 {"/../x", "/x"},
                 {"\\games\\x.win", "/games/x.win"},
                 {"data.win", std::string(cwd) + "/data.win"},
                 {"/a//b/", "/a/b"}};
    for (const auto& c : cases)
        EXPECT_EQ(MakeFullPath(c.in), c.out) << c.in;
}

TEST(CommandLineStartupTest, UnflattenMovesOnlyPlainWritableVisibleFiles) {
    // The process id keeps runs at the same time apart, and the removal clears what an earlier
    // process with that id may have left.
    const fs::path dir = fs::temp_directory_path() / ("unflatten-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (const char* name : {"maps@one", ".maps@two", "a@b@level", "evil@..@x", "empty@@x", "trail@", "@lead",
                             "dot@.@y", "ro@file", "plain", "taken@x", "file@z"})
        std::ofstream(dir / name) << name;
    // "taken@x" would land on a file that exists, and "file@z" would need a folder where a plain
    // file stands, so both have to stay.
    fs::create_directories(dir / "taken");
    std::ofstream(dir / "taken" / "x") << "kept";
    std::ofstream(dir / "file") << "a file, not a folder";
    fs::create_directory(dir / "sub@dir"); // folders are not moved
    // The link leads out of the folder: following it would move "link@escape" to /tmp/escape.
    fs::create_directory_symlink("/tmp", dir / "link");
    std::ofstream(dir / "link@escape") << "x";
    chmod((dir / "ro@file").c_str(), 0444);
    const bool root = geteuid() == 0; // root may write read-only files

    const int moved = UnflattenAtFiles(dir.string());
    EXPECT_TRUE(fs::exists(dir / "maps" / "one"));
    EXPECT_FALSE(fs::exists(dir / "maps@one"));
    EXPECT_TRUE(fs::exists(dir / ".maps@two"));
    EXPECT_TRUE(fs::exists(dir / "a" / "b" / "level"));
    for (const char* kept :
         {"evil@..@x", "empty@@x", "trail@", "@lead", "dot@.@y", "plain", "taken@x", "file@z", "link@escape"})
        EXPECT_TRUE(fs::exists(dir / kept)) << kept;
    EXPECT_FALSE(fs::exists("/tmp/escape"));
    std::ifstream taken(dir / "taken" / "x");
    std::string text;
    taken >> text;
    EXPECT_EQ(text, "kept");
    EXPECT_TRUE(fs::is_directory(dir / "sub@dir"));
    if (!root) {
        EXPECT_TRUE(fs::exists(dir / "ro@file"));
    }
    // "maps@one" and "a@b@level" move for either kind of user; "ro@file" is the third only for
    // root.
    EXPECT_EQ(moved, root ? 3 : 2);
    fs::remove_all(dir);
}

TEST(CommandLineStartupTest, SharedRunnerBlockDefaultsAndHandle) {
    InitSharedRunnerBlock();
    const uint8_t* block = GetSharedRunnerBlock();
    const int32_t expected[] = {640, 480, 640, 480, 0, 0, -1, -1, 0, 0, 0, 0, -1, -1, -1, -1, 1, 0};
    int32_t words[18];
    std::memcpy(words, block, sizeof words);
    for (size_t i = 0; i < 18; ++i)
        EXPECT_EQ(words[i], expected[i]) << i;
    // Starting from 1.0 shows that the zero was really copied from the block's last eight bytes.
    double last = 1.0;
    std::memcpy(&last, block + kSharedRunnerBlockSize - 8, 8);
    EXPECT_EQ(last, 0.0);
    EXPECT_TRUE(IsFirstLaunch());
    ASSERT_GE(GetSharedRunnerBlockHandle(), 0);
    ExportRunnerBlockHandle();
    const char* exported = std::getenv(kRunnerBlockHandleVariable);
    ASSERT_NE(exported, nullptr);
    // The variable carries the handle as hexadecimal text, hence base 16.
    EXPECT_EQ(std::strtol(exported, nullptr, 16), GetSharedRunnerBlockHandle());
    ClearRunnerBlockHandle();
    EXPECT_EQ(std::getenv(kRunnerBlockHandleVariable), nullptr);
}

TEST(CommandLineStartupTest, SchedulerResolutionLowersAndRestoresTheSleepMargin) {
    const struct {
        int32_t margin;
        int32_t request;
        int32_t period;
        int32_t lowered;
    } cases[] = {{10, 1, 1, 1}, {0, 5, 5, 0}, {10, -3, -1, 10}, {10, 2000000, kTimerMaxPeriod, 10}};
    // The margin only goes down to the period: 10 with period 1 becomes 1, while 0 with period 5
    // stays 0. A negative request gives period -1 and leaves the margin.
    for (const auto& c : cases) {
        g_SleepMargin = c.margin;
        SetSchedulerResolution(c.request);
        EXPECT_EQ(GetSchedulerResolution(), c.period);
        EXPECT_EQ(g_SleepMargin, c.lowered);
        // A request of 0 ends the resolution, and the margin from before the first request comes
        // back.
        SetSchedulerResolution(0);
        EXPECT_EQ(GetSchedulerResolution(), -1);
        EXPECT_EQ(g_SleepMargin, c.margin);
    }
    // The margin is a global, so it must not keep the value of the last case.
    g_SleepMargin = 10;
}

} // namespace
