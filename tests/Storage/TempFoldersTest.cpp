// The temporary and cache folders under the user's cache folder.
#include "Storage/TempFolders.h"
#include "Storage/AllowList.h"
#include "Storage/GameBundle.h"
#include "Storage/SaveArea.h"

#include "ScratchFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Points XDG_CACHE_HOME at a scratch folder and the save area at another.
class TempFoldersTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* old = std::getenv("XDG_CACHE_HOME")) m_oldCache = old;
        setenv("XDG_CACHE_HOME", (m_root / "cache").c_str(), 1);
        SetSaveAreaFolder((m_root / "save").c_str());
        SetSaveAreaGameName("Quest");
        ResetTempFolders();
        ResetAllowLists();
    }
    void TearDown() override {
        ResetTempFolders();
        ResetAllowLists();
        ResetSaveArea();
        SetSaveAreaFolder(nullptr);
        if (m_oldCache.empty())
            unsetenv("XDG_CACHE_HOME");
        else
            setenv("XDG_CACHE_HOME", m_oldCache.c_str(), 1);
    }
    ScratchFolder m_scratch{"tempfolders"};
    const fs::path m_root = m_scratch.Path();
    std::string m_oldCache;
};

mode_t ModeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 0777;
}

TEST_F(TempFoldersTest, TemporaryFolderIsPrivateAllowedAndDeleted) {
    EXPECT_EQ(GetTempDirectory(), "");
    ASSERT_TRUE(CreateTempDirectory());
    const std::string folder = GetTempDirectory();
    const std::string prefix = (m_root / "cache/Quest.").string();
    ASSERT_EQ(folder.compare(0, prefix.size(), prefix), 0) << folder;
    EXPECT_EQ(folder.back(), '/');
    EXPECT_EQ(ModeOf(folder), 0700u);
    // On both lists: a path inside resolves to itself for writing and reading.
    const std::string inside = folder + "work/x.bin";
    EXPECT_EQ(SaveAreaPathOf(inside.c_str()), inside);
    EXPECT_TRUE(IsPathAllowed(AllowListKind::Read, inside.c_str()));
    EXPECT_EQ(BundlePathOf(inside.c_str()), inside);
    // Also while the game runs from a folder above it (the home folder).
    const std::string cwd = fs::current_path();
    fs::current_path(m_root);
    EXPECT_EQ(SaveAreaPathOf(inside.c_str()), inside);
    EXPECT_EQ(BundlePathOf(inside.c_str()), inside);
    fs::current_path(cwd);
    std::ofstream(folder + "left.txt") << "x";
    // A second run's folder is another one.
    const std::string first = folder;
    ResetTempFolders();
    EXPECT_FALSE(fs::exists(first));
    ASSERT_TRUE(CreateTempDirectory());
    EXPECT_NE(GetTempDirectory(), first);
    const std::string second = GetTempDirectory();
    DeleteTempDirectory();
    EXPECT_FALSE(fs::exists(second));
    EXPECT_EQ(GetTempDirectory(), "");
    // A game without a name gets the runner's name.
    SetSaveAreaGameName(nullptr);
    ASSERT_TRUE(CreateTempDirectory());
    EXPECT_NE(GetTempDirectory().find("/cache/Quillorix."), std::string::npos);
}

TEST_F(TempFoldersTest, CacheFolderIsMadeOnceAndMustBeOurOwn) {
    const std::string folder = GetCacheDirectory();
    EXPECT_EQ(folder, (m_root / "cache/Quest/").string());
    EXPECT_EQ(ModeOf(folder), 0700u);
    EXPECT_EQ(ModeOf((m_root / "cache").string()), 0700u);
    EXPECT_TRUE(IsInAllowedDirectory(AllowListKind::Read, (folder + "a").c_str()));
    EXPECT_TRUE(IsInAllowedDirectory(AllowListKind::Write, (folder + "a").c_str()));
    // Kept across runs (an existing folder of ours is used again).
    ResetTempFolders();
    EXPECT_EQ(GetCacheDirectory(), folder);
    EXPECT_TRUE(fs::exists(folder));

    // No name, no cache folder.
    ResetTempFolders();
    SetSaveAreaGameName(nullptr);
    EXPECT_EQ(GetCacheDirectory(), "");

    // A link in its place, or a folder of someone else, is refused.
    ResetTempFolders();
    SetSaveAreaGameName("Linked");
    fs::create_directories(m_root / "elsewhere");
    fs::create_directory_symlink(m_root / "elsewhere", m_root / "cache/Linked");
    EXPECT_EQ(GetCacheDirectory(), "");
    if (geteuid() == 0) {
        ResetTempFolders();
        SetSaveAreaGameName("Foreign");
        fs::create_directories(m_root / "cache/Foreign");
        ASSERT_EQ(chown((m_root / "cache/Foreign").c_str(), 65534, 65534), 0);
        EXPECT_EQ(GetCacheDirectory(), "");
        EXPECT_FALSE(IsInAllowedDirectory(AllowListKind::Write, (m_root / "cache/Foreign/x").c_str()));
    }
}

} // namespace
