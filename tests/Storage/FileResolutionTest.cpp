// The one resolution of a script's file name into the save area (writes) or
// the bundle (reads), with the allow lists and the sandbox flag.
#include "../Core/RuntimeTestSupport.h"
#include "Base/JobManager.h"
#include "Platform/MemoryManager.h"
#include "Storage/AllowList.h"
#include "Storage/GameBundle.h"
#include "Storage/GameFiles.h"
#include "Storage/SaveArea.h"

#include "ScratchGameAreas.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// An output stream makes no folders, so the parents must exist before it opens the file.
void WriteFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// A bundle and a save area under one scratch folder, empty allow lists and
// the sandbox on.
class FileResolutionTest : public ::testing::Test {
protected:
    fs::path Bundle() const { return m_areas.Bundle(); }
    fs::path Save() const { return m_areas.Save(); }

    ScratchGameAreas m_areas{"resolve"};
    // Members are initialized in the order of their declaration, so this has to stay below
    // m_areas, which it reads.
    const fs::path m_root = m_areas.Root();
};

TEST_F(FileResolutionTest, NamesResolveIntoTheSaveAreaAndTheBundle) {
    const std::string bundle = Bundle().string();
    const std::string save = Save().string();
    const std::string outside = (m_root / "outside").string();
    struct Case {
        const char* label;
        std::string name;
        std::string write; // "" refused
        std::string read;
        bool refusalLogged;
    };
    // Separators and "." parts are cleaned up first: "a\b/./c.bin" becomes "a/b/c.bin". An
    // absolute name in the bundle keeps its part below that folder, so a write goes to the same
    // place under the save area. A name in the save folder can be written but not read through the
    // bundle. The last row passes an empty name, which is refused without a message.
    const Case cases[] = {
        {"relative", "save1.dat", save + "/save1.dat", bundle + "/save1.dat", false},
        {"relative with folders", "a\\b/./c.bin", save + "/a/b/c.bin", bundle + "/a/b/c.bin", false},
        {"absolute in the game folder", bundle + "/levels/one.txt", save + "/levels/one.txt",
         bundle + "/levels/one.txt", false},
        {"absolute in the save folder", save + "/x.sav", save + "/x.sav", "", false},
        {"a system file", "/etc/passwd", "", "", true},
        {"climbing out through the game folder", bundle + "/../outside/x", "", "", true},
        {"relative climbing out", "../escape.dat", "", "", true},
        {"relative climbing out and back in", "../game/x.dat", "", "", true},
        {"a folder beside an allowed one", outside + "/database/x", "", "", true},
        {"null", "", "", "", false},
    };
    for (const Case& c : cases) {
        // A new capture for each row keeps the messages of one row out of the next.
        runtime_test::CaptureConsole console;
        EXPECT_EQ(SaveAreaPathOf(c.name.c_str()), c.write) << c.label;
        // Taken before BundlePathOf runs, so that only messages from resolving the write count.
        const bool logged =
            console.text.find("Error! not allowing file operation with filename '") != std::string::npos;
        EXPECT_EQ(logged, c.refusalLogged) << c.label;
        EXPECT_EQ(BundlePathOf(c.name.c_str()), c.read) << c.label;
    }
    // The refusal names the full path.
    runtime_test::CaptureConsole console;
    EXPECT_EQ(SaveAreaPathOf("/etc/passwd"), "");
    EXPECT_EQ(console.text, "Error! not allowing file operation with filename '/etc/passwd'.\n");
}

TEST_F(FileResolutionTest, AllowListsAdmitAtAFolderBoundary) {
    const std::string outside = (m_root / "outside").string();
    // The last argument tells a folder, which admits what lies below it, from a single file, which
    // admits just its own name.
    AddAllowedPath(AllowListKind::Write, (outside + "/data").c_str(), true);
    AddAllowedPath(AllowListKind::Read, (outside + "/data").c_str(), true);
    AddAllowedPath(AllowListKind::Read, (outside + "/picked.txt").c_str(), false);
    struct Case {
        std::string path;
        bool write;
        bool read;
    };
    // An entry for "data" covers the folder itself and what is below it, but not "database", which
    // merely begins with the same letters. The ".." is resolved before the comparison, or
    // "data/../database/x" would pass. Upper and lower case differ, and a file entry does not
    // cover names below it.
    const Case cases[] = {
        {outside + "/data/x", true, true},
        {outside + "/data", true, true},
        {outside + "/data/deep/er/y.bin", true, true},
        {outside + "/database/x", false, false},
        {outside + "/data/../database/x", false, false},
        {outside + "/picked.txt", false, true},
        {outside + "/PICKED.txt", false, false},
        {outside + "/picked.txt/more", false, false},
    };
    for (const Case& c : cases) {
        runtime_test::CaptureConsole console;
        // An empty result means refused, so a non-empty path stands for an admitted one.
        EXPECT_EQ(!SaveAreaPathOf(c.path.c_str()).empty(), c.write) << c.path;
        EXPECT_EQ(!BundlePathOf(c.path.c_str()).empty(), c.read) << c.path;
        // An admitted path logs nothing.
        if (c.write) {
            EXPECT_EQ(console.text, "") << c.path;
        }
    }
    EXPECT_TRUE(IsInAllowedDirectory(AllowListKind::Read, (outside + "/data/x").c_str()));
    // Only folder entries count for IsInAllowedDirectory. The file is on the list by its own name,
    // which IsPathAllowed below does accept.
    EXPECT_FALSE(IsInAllowedDirectory(AllowListKind::Read, (outside + "/picked.txt").c_str()));
    EXPECT_TRUE(IsPathAllowed(AllowListKind::Read, (outside + "/picked.txt").c_str()));

    // An allowed file outside the areas is written and read where it is,
    // with its folders made.
    const std::string target = outside + "/data/new/file.bin";
    ASSERT_TRUE(WriteSaveAreaFile(target.c_str(), "abc", 3));
    // Starts at -1 so that the load must set it; the string below is built from this size.
    int32_t size = -1;
    uint8_t* block = LoadBundleFile(target.c_str(), &size);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(block), size), "abc");
    // The loaded block belongs to the caller, who releases it with MEMORY_FREE.
    MEMORY_FREE(block);
    EXPECT_FALSE(WriteSaveAreaFile((outside + "/database/f").c_str(), "x", 1));
    // The refusal comes before any folder is made, so a refused write leaves no trace on the disk.
    EXPECT_FALSE(fs::exists(outside + "/database"));
}

TEST_F(FileResolutionTest, ARedirectIntoTheSaveAreaIsLoggedWhenTheNameIsAlsoAllowed) {
    const std::string inside = (Bundle() / "levels/one.txt").string();
    {
        runtime_test::CaptureConsole console;
        EXPECT_EQ(SaveAreaPathOf(inside.c_str()), (Save() / "levels/one.txt").string());
        EXPECT_EQ(console.text, "");
    }
    // Listing the bundle for writing does not make it writable. The name is still redirected into
    // the save area, and the one difference is the warning, since the caller might expect the file
    // at the place it named.
    AddAllowedPath(AllowListKind::Write, Bundle().c_str(), true);
    runtime_test::CaptureConsole console;
    EXPECT_EQ(SaveAreaPathOf(inside.c_str()), (Save() / "levels/one.txt").string());
    EXPECT_EQ(console.text,
              "Warning! Save location - redirected to: '" + (Save() / "levels/one.txt").string() + "'\n");
}

TEST_F(FileResolutionTest, SandboxOffUsesAbsoluteNamesAsTheyAre) {
    g_FileSandboxDisabled = true;
    EXPECT_EQ(SaveAreaPathOf("/etc/passwd"), "/etc/passwd");
    EXPECT_EQ(BundlePathOf("/etc/passwd"), "/etc/passwd");
    // Relative names are not affected by the flag: they still resolve into the save area.
    EXPECT_EQ(SaveAreaPathOf("rel.dat"), Save().string() + "/rel.dat");
}

TEST_F(FileResolutionTest, ReadsPreferTheSaveAreaAndWritesGoThere) {
    WriteFile(Bundle() / "level.txt", "shipped");
    WriteFile(Bundle() / "only.txt", "bundle");
    // No saved copy exists yet, so the read falls back to the bundle while the write already
    // points into the save area. The result for a read depends on the files present at the time of
    // the call.
    EXPECT_EQ(ResolveGameFile("level.txt", GameFileAccess::Read), (Bundle() / "level.txt").string());
    EXPECT_EQ(ResolveGameFile("level.txt", GameFileAccess::Write), (Save() / "level.txt").string());
    ASSERT_TRUE(WriteSaveAreaFile("level.txt", "written", 7));
    EXPECT_EQ(ResolveGameFile("level.txt", GameFileAccess::Read), (Save() / "level.txt").string());
    int32_t size = 0;
    uint8_t* block = LoadSaveAreaOrBundleFile("level.txt", &size);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(block), size), "written");
    MEMORY_FREE(block);
    block = LoadSaveAreaOrBundleFile("only.txt", &size);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(block), size), "bundle");
    MEMORY_FREE(block);
    EXPECT_TRUE(SaveAreaOrBundleFileExists("only.txt"));
    EXPECT_FALSE(SaveAreaOrBundleFileExists("missing.txt"));
    // The fallback to the bundle does not get round the refusal: a name outside both areas yields
    // an empty path.
    EXPECT_EQ(ResolveGameFile("/etc/passwd", GameFileAccess::Read), "");
    EXPECT_TRUE(DeleteSaveAreaFile("level.txt"));
    // The second delete finds no saved file and reports false. The bundle's file of the same name
    // is not touched, and reads resolve to it again below.
    EXPECT_FALSE(DeleteSaveAreaFile("level.txt"));
    EXPECT_EQ(ResolveGameFile("level.txt", GameFileAccess::Read), (Bundle() / "level.txt").string());
}

TEST_F(FileResolutionTest, ResolvedPathsFitTheCallersBuffer) {
    char out[16];
    // A missing or empty name gives -1. A refused name gives 0, the same as a resolved one, so a
    // caller has to look for an empty buffer to notice the refusal.
    EXPECT_EQ(GetSaveAreaPath(out, sizeof out, nullptr), -1);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(GetSaveAreaPath(out, sizeof out, ""), -1);
    EXPECT_EQ(GetBundlePath(out, sizeof out, nullptr), -1);
    // Too long for the buffer: refused like a name the sandbox refuses.
    EXPECT_EQ(GetSaveAreaPath(out, sizeof out, "a-rather-long-name.dat"), 0);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(GetBundlePath(out, sizeof out, "a-rather-long-name.dat"), 0);
    EXPECT_STREQ(out, "");
    char big[2048];
    EXPECT_EQ(GetBundlePath(big, sizeof big, "x.png"), 0);
    EXPECT_EQ(std::string(big), (Bundle() / "x.png").string());
}

// What one background load handed its callback.
struct AsyncResult {
    // Atomic because the callback may set it on another thread while the test polls it. The other
    // fields are plain and may be read only once this is true.
    std::atomic<bool> done{false};
    std::string bytes;
    bool null = false;
    int32_t size = -1;
    std::thread::id thread;
};

void ReceiveFile(uint8_t* data, int32_t size, void* user) {
    AsyncResult* result = static_cast<AsyncResult*>(user);
    result->null = data == nullptr;
    result->size = size;
    if (data != nullptr) result->bytes.assign(reinterpret_cast<char*>(data), size);
    // The callback owns the block and has to free it. A refused load arrives here with null, so
    // the macro is reached with null too.
    MEMORY_FREE(data);
    result->thread = std::this_thread::get_id();
    // Must stay the last store: it publishes the fields written above to the waiting thread. Set
    // earlier, it would let the test read them half filled.
    result->done = true;
}

TEST_F(FileResolutionTest, BundleFilesLoadInTheBackground) {
    // The explicit length is needed because the data begins with a zero byte, which would end a
    // plain string at once.
    WriteFile(Bundle() / "sounds/group.dat", std::string("\0\1\2", 3));
    EXPECT_FALSE(LoadBundleFileAsync(nullptr, ReceiveFile, nullptr));
    EXPECT_FALSE(LoadBundleFileAsync("x", nullptr, nullptr));
    // Without a job manager the load runs at once.
    AsyncResult now;
    ASSERT_TRUE(LoadBundleFileAsync("sounds/group.dat", ReceiveFile, &now));
    // Checked without waiting: the callback has to have run before the call returned.
    ASSERT_TRUE(now.done);
    EXPECT_EQ(now.bytes, std::string("\0\1\2", 3));

    JobManager manager;
    manager.Init(1);
    SetJobManager(&manager);
    AsyncResult found, missing;
    ASSERT_TRUE(LoadBundleFileAsync("sounds/group.dat", ReceiveFile, &found));
    // The request itself is accepted and returns true; the refusal reaches the caller only through
    // the callback, as null with size 0.
    ASSERT_TRUE(LoadBundleFileAsync("/etc/passwd", ReceiveFile, &missing)); // refused: null
    // Waits at most 2000 * 5 ms = 10 seconds and leaves as soon as both loads are done, so a lost
    // callback fails the test instead of hanging it.
    for (int i = 0; i < 2000 && !(found.done && missing.done); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The manager is a local object, so the global pointer is cleared before it shuts down and
    // goes out of scope. Both steps come before the ASSERT, which leaves the test on failure.
    SetJobManager(nullptr);
    manager.Shutdown();
    ASSERT_TRUE(found.done && missing.done);
    EXPECT_EQ(found.size, 3);
    EXPECT_EQ(found.bytes, std::string("\0\1\2", 3));
    // The callback runs on the thread that did the load, not on the one that asked for it, so real
    // callbacks must not assume the caller's thread.
    EXPECT_NE(found.thread, std::this_thread::get_id());
    EXPECT_TRUE(missing.null);
    EXPECT_EQ(missing.size, 0);
}

} // namespace
