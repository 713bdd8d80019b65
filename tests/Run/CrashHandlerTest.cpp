// The crash handler's dump naming and the run-time check report.
#include "Run/CrashHandler.h"

#include "Run/CommandLine.h"

#include <gtest/gtest.h>

#include <csignal>
#include <dirent.h>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

// A separator is added unless the folder ends in "/" or "\", so an empty folder gives a path at
// the root.
TEST(CrashHandlerTest, TheDumpPathJoinsFolderAndUuid) {
    struct Case {
        const char* folder;
        const char* path;
    };
    const Case cases[] = {
        {"/tmp/dumps/", "/tmp/dumps/u.dmp"},
        {"/tmp/dumps", "/tmp/dumps/u.dmp"},
        {"dumps\\", "dumps\\u.dmp"},
        {"", "/u.dmp"},
    };
    for (const Case& c : cases) {
        char path[64];
        ASSERT_TRUE(CrashDumpPath(c.folder, "u", path, sizeof path)) << c.folder;
        EXPECT_STREQ(path, c.path) << c.folder;
    }
    // The terminator must fit too.
    char small[13];
    EXPECT_FALSE(CrashDumpPath("/tmp/dumps", "u", small, sizeof small));
    char exact[17];
    // "/tmp/dumps/u.dmp" has 16 characters, so 17 bytes are just enough and the 13 above are
    // refused.
    EXPECT_TRUE(CrashDumpPath("/tmp/dumps", "u", exact, sizeof exact));
}

TEST(CrashHandlerTest, EachDumpGetsAFreshVersion4Uuid) {
    std::set<std::string> seen;
    for (int i = 0; i < 8; ++i) {
        char uuid[37];
        MakeDumpUuid(uuid);
        const std::string text = uuid;
        ASSERT_EQ(text.size(), 36u) << text;
        // The dashes split the 36 characters into groups of 8, 4, 4, 4 and 12. Position 14 holds
        // the version digit and position 19 the variant, which is 8, 9, a or b.
        for (size_t at : {8u, 13u, 18u, 23u})
            EXPECT_EQ(text[at], '-') << text;
        EXPECT_EQ(text[14], '4') << text;
        EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos) << text;
        EXPECT_EQ(text.find_first_not_of("0123456789abcdef-"), std::string::npos) << text;
        seen.insert(text);
    }
    EXPECT_EQ(seen.size(), 8u);
}

TEST(CrashHandlerDeathTest, TheAssertionReportEndsWithExitCode1) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(AssertionHandler(2, "Draw.cpp", 41, "Runner"), ::testing::ExitedWithCode(1),
                "Error type 2 at Draw.cpp line 41 in Runner");
}

TEST(CrashHandlerDeathTest, AFaultOnAWorkerThreadWritesThatThreadsDump) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The threadsafe style runs the test again in the child: the folder's
    // name must not depend on the process.
    const std::string folder = ::testing::TempDir() + "crash-handler-worker-dump";
    // The block runs in a child process, so the installed handler and the headless option do not
    // stay behind here; only the dump file crosses over. raise signals the calling thread, which
    // makes the worker the one that faults.
    EXPECT_EXIT(
        {
            g_CommandLine.headless = true;
            CrashHandler_Install();
            CrashHandler_SetSaveFolder(folder);
            std::thread([] { std::raise(SIGSEGV); }).join();
        },
        ::testing::ExitedWithCode(1), "Minidump created");
    std::string dump;
    if (DIR* listing = opendir(folder.c_str())) {
        while (dirent* entry = readdir(listing)) {
            const std::string name = entry->d_name;
            // A dump name is 36 uuid characters plus ".dmp", 40 in all. The length is tested first
            // because substr(36) throws on a shorter name such as "..".
            if (name.size() != 40 || name.substr(36) != ".dmp") continue;
            std::ifstream in(folder + "/" + name);
            std::stringstream text;
            text << in.rdbuf();
            dump = text.str();
            // The folder's name is the same in every run, so a dump left here could be taken for
            // the next run's.
            std::remove((folder + "/" + name).c_str());
        }
        closedir(listing);
    }
    rmdir(folder.c_str());
    ASSERT_NE(dump, "");
    EXPECT_NE(dump.find("signal: 11 (SIGSEGV)\n"), std::string::npos) << dump;
    // The dump is the worker's: its thread is not the process's main thread.
    const size_t process = dump.find("process: ");
    const size_t thread = dump.find("\nthread: ");
    ASSERT_NE(process, std::string::npos);
    ASSERT_NE(thread, std::string::npos);
    // Both labels, the second with its line break, are 9 characters long. On Linux the main
    // thread's id equals the process id, so different numbers mean another thread.
    EXPECT_NE(std::stol(dump.substr(process + 9)), std::stol(dump.substr(thread + 9))) << dump;
}

} // namespace
