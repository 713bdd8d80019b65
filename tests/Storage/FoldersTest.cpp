// Whole-file loads, folder creation and the recursive delete that follows no
// link.
#include "Storage/Folders.h"
#include "Platform/MemoryManager.h"
#include "Storage/GameFiles.h"
#include "Storage/SaveArea.h"

#include "ScratchFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

class FoldersTest : public ::testing::Test {
protected:
    // The save folder is a global setting. Clearing it here, and not at the end of a test, also
    // covers a test that an ASSERT ends early.
    void TearDown() override { SetSaveAreaFolder(nullptr); }
    ScratchFolder m_scratch{"folders"};
    const fs::path m_root = m_scratch.Path();
};

TEST_F(FoldersTest, WholeFilesEndWithAZeroByte) {
    struct Case {
        std::string bytes;
    };
    // The third row needs its explicit length to keep the zero byte in the middle; the size has to
    // come from the file and not from a search for a terminator.
    const Case cases[] = {{""}, {"x"}, {std::string("a\0b", 3)}, {std::string(70000, 'q')}};
    for (const Case& c : cases) {
        const fs::path file = m_root / "f.bin";
        std::ofstream(file, std::ios::binary) << c.bytes;
        int32_t size = -1;
        uint8_t* block = LoadWholeFile(file.c_str(), &size);
        // An empty file still gives a block, so null means failure alone.
        ASSERT_NE(block, nullptr) << c.bytes.size();
        EXPECT_EQ(size, static_cast<int32_t>(c.bytes.size()));
        EXPECT_EQ(std::string(reinterpret_cast<char*>(block), size), c.bytes);
        // The extra zero lies behind the reported size: for "a\0b" the size is 3 and block[3] is
        // the added byte. It lets text be used as a C string.
        EXPECT_EQ(block[size], 0);
        MEMORY_FREE(block);
    }
    // Starts at 7 to show that a failed load resets the size to 0.
    int32_t size = 7;
    EXPECT_EQ(LoadWholeFile((m_root / "missing").c_str(), &size), nullptr);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(LoadWholeFile(m_root.c_str(), &size), nullptr); // a folder
    EXPECT_EQ(LoadWholeFile(nullptr, nullptr), nullptr);
}

TEST_F(FoldersTest, WritingANestedNameMakesItsFolders) {
    // The test does not create this folder; the write below has to succeed all the same.
    SetSaveAreaFolder((m_root / "save").c_str());
    ASSERT_TRUE(WriteSaveAreaFile("a/b/c.bin", "xyz", 3));
    EXPECT_TRUE(fs::is_directory(m_root / "save/a/b"));
    int32_t size = 0;
    uint8_t* block = LoadSaveAreaFile("a/b/c.bin", &size);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(block), size), "xyz");
    MEMORY_FREE(block);

    EXPECT_FALSE(CreateDirectoryRecursive(nullptr));
    EXPECT_FALSE(CreateDirectoryRecursive(""));
    const std::string deep = (m_root / "one/two/three").string();
    EXPECT_TRUE(CreateDirectoryRecursive(deep.c_str()));
    EXPECT_TRUE(DirectoryExistsUTF8(deep.c_str()));
    // True means that the folder is there after the call, not that the call made it.
    EXPECT_TRUE(CreateDirectoryRecursive(deep.c_str())); // exists already
    // The part after the last slash is taken as a file name, so "p/q" is made and "file.txt" is
    // not.
    CreateParentDirectories((m_root / "p/q/file.txt").c_str());
    EXPECT_TRUE(fs::is_directory(m_root / "p/q"));
    EXPECT_FALSE(fs::exists(m_root / "p/q/file.txt"));
    CreateParentDirectories("bare-name.txt"); // nothing to make
    EXPECT_FALSE(fs::exists("bare-name.txt"));
    // A file in the way of a folder.
    std::ofstream(m_root / "plain") << "x";
    EXPECT_FALSE(CreateDirectoryRecursive((m_root / "plain/sub").c_str()));
    EXPECT_TRUE(PlainFileExistsUTF8((m_root / "plain").c_str()));
    EXPECT_FALSE(PlainFileExistsUTF8(m_root.c_str()));
    // The device exists but is not a regular file, so it does not count.
    EXPECT_FALSE(PlainFileExistsUTF8("/dev/null"));
    EXPECT_TRUE(FileExistsUTF8((m_root / "plain").c_str()));
    EXPECT_FALSE(FileExistsUTF8(m_root.c_str()));
}

TEST_F(FoldersTest, RecursiveDeleteRemovesReadOnlyFilesAndFollowsNoLink) {
    // Outside the tree: what links in it lead to must survive.
    const fs::path keep = m_root / "keep";
    fs::create_directories(keep / "inner");
    std::ofstream(keep / "inner/precious.txt") << "keep me";
    const fs::path tree = m_root / "tree";
    fs::create_directories(tree / "sub/deeper");
    std::ofstream(tree / "sub/deeper/ro.txt") << "x";
    fs::permissions(tree / "sub/deeper/ro.txt", fs::perms::owner_read, fs::perm_options::replace);
    std::ofstream(tree / "top.txt") << "y";
    fs::create_directory_symlink(keep, tree / "link-to-folder");
    fs::create_symlink(keep / "inner/precious.txt", tree / "sub/link-to-file");
    // A read-only folder inside the tree.
    fs::create_directories(tree / "locked");
    std::ofstream(tree / "locked/f") << "z";
    // On POSIX systems, removing an entry needs write permission on its folder, not on the file.
    // For an ordinary user "locked/f" can therefore go only after the delete has made "locked"
    // writable again.
    fs::permissions(tree / "locked", fs::perms::owner_read | fs::perms::owner_exec,
                    fs::perm_options::replace);

    // The trailing slash checks that the name is accepted in this form too.
    EXPECT_TRUE(DeleteDirectoryRecursive((tree.string() + "/").c_str()));
    // symlink_status looks at the name itself; a plain exists would follow a link and report a
    // dangling one as gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
    EXPECT_TRUE(fs::exists(keep / "inner/precious.txt"));

    // A link named as the folder itself is not followed either.
    fs::create_directory_symlink(keep, m_root / "alias");
    // Refused as a whole: the call reports false and the folder behind the link keeps its content.
    EXPECT_FALSE(DeleteDirectoryRecursive((m_root / "alias").c_str()));
    EXPECT_TRUE(fs::exists(keep / "inner/precious.txt"));
    EXPECT_FALSE(DeleteDirectoryRecursive((m_root / "missing").c_str()));
    EXPECT_FALSE(DeleteDirectoryRecursive(nullptr));
}

} // namespace
