// The save area: one folder, named after the game, that every writer uses.
#include "Storage/SaveArea.h"
#include "../Data/DSFunctionsTestSupport.h"
#include "../Graphics/SurfaceTestSupport.h"
#include "Base/BufferTable.h"
#include "Core/Conversion.h"
#include "Graphics/GIFBuiltins.h"
#include "Storage/ReadableFile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace ds_functions_test;

// Sets an environment variable (nullopt removes it) and puts the old value
// back on destruction.
class ScopedEnv {
public:
    // The old value is copied before Set changes the variable, since the pointer from getenv may
    // not stay valid after setenv. If the variable was not set, m_old stays nullopt and the
    // destructor removes it again.
    ScopedEnv(const char* name, const std::optional<std::string>& value) : m_name(name) {
        if (const char* old = std::getenv(name)) m_old = old;
        Set(value);
    }
    ~ScopedEnv() { Set(m_old); }
    // A copy would put the old value back a second time, perhaps after another change.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    // An empty string sets the variable to empty, which differs from nullopt removing it; the
    // folder cases below try both for HOME.
    void Set(const std::optional<std::string>& value) {
        if (value)
            setenv(m_name, value->c_str(), 1);
        else
            unsetenv(m_name);
    }
    // Only the pointer is kept, so the name must outlive this object; the tests pass string
    // literals.
    const char* m_name;
    std::optional<std::string> m_old;
};

TEST(SaveAreaFolderTest, FolderFollowsTheGameNameAndTheDataHome) {
    struct Case {
        std::optional<std::string> dataHome;
        std::optional<std::string> home;
        const char* game;
        std::string directory; // "" for no save area
    };
    // An absolute XDG_DATA_HOME wins, otherwise the folder is .local/share under HOME, and with
    // neither there is no save area. Both kinds of slash in the game name become '_', so "a/b\c"
    // gives the single folder a_b_c. An empty, null, "." or ".." name gives no save area, as the
    // last two would otherwise lead to the data home itself or its parent.
    const Case cases[] = {
        {"/x/data", "/h", "Quest", "/x/data/Quest/"},
        // A relative data home is not a data home.
        {"rel/data", "/h", "Quest", "/h/.local/share/Quest/"},
        {std::nullopt, "/h", "Quest", "/h/.local/share/Quest/"},
        {std::nullopt, "/h", "a/b\\c", "/h/.local/share/a_b_c/"},
        {std::nullopt, "", "Quest", ""},
        {std::nullopt, std::nullopt, "Quest", ""},
        {"/x/data", "/h", "", ""},
        {"/x/data", "/h", ".", ""},
        {"/x/data", "/h", "..", ""},
        {"/x/data", "/h", nullptr, ""},
    };
    for (const Case& c : cases) {
        // Declared inside the loop, so both variables are put back before the next row sets its
        // own.
        ScopedEnv dataHome("XDG_DATA_HOME", c.dataHome);
        ScopedEnv home("HOME", c.home);
        // The reset comes after the variables are set and before the name is given, so nothing
        // from the row before can decide the result.
        ResetSaveArea();
        SetSaveAreaGameName(c.game);
        const std::string label = c.game != nullptr ? c.game : "(null)";
        EXPECT_EQ(GetSaveDirectory(), c.directory) << label;
        const std::string folder = GetSaveAreaFolder();
        // GetSaveAreaFolder has no slash at the end and GetSaveDirectory has one; an empty folder
        // must stay empty and not turn into "/".
        EXPECT_EQ(folder.empty() ? folder : folder + "/", c.directory) << label;
        char path[1024];
        // Without a save area the path is empty, not a bare "save.dat" that would land in the
        // working folder.
        GetSaveAreaPath(path, sizeof path, "save.dat");
        EXPECT_EQ(std::string(path), c.directory.empty() ? "" : c.directory + "save.dat") << label;
    }
    ResetSaveArea();
}

TEST(SaveAreaFolderTest, ANewGameNameGivesItsOwnFolder) {
    ScopedEnv dataHome("XDG_DATA_HOME", "/x/data");
    ResetSaveArea();
    SetSaveAreaGameName("First");
    EXPECT_EQ(GetSaveDirectory(), "/x/data/First/");
    // The restart loop forgets the name; the next game names its own folder.
    ResetSaveArea();
    EXPECT_EQ(GetSaveDirectory(), "");
    SetSaveAreaGameName("Second");
    EXPECT_EQ(GetSaveDirectory(), "/x/data/Second/");
    ResetSaveArea();
}

// Gives each test a data home of its own at m_root/data and takes it away afterwards. SetUp does
// not create that data folder, so its absence can show that nothing was written, and no game name
// is set until a test sets one.
class SaveAreaWritersTest : public DsBuiltinsTest {
protected:
    void SetUp() override {
        DsBuiltinsTest::SetUp();
        // mkdtemp replaces the XXXXXX in place, so it needs a writable string and not a literal.
        std::string pattern = (fs::path(testing::TempDir()) / "save-area-XXXXXX").string();
        m_root = mkdtemp(pattern.data());
        m_dataHome.emplace("XDG_DATA_HOME", (m_root / "data").string());
        ResetSaveArea();
    }
    void TearDown() override {
        // What the tests may have left open is dropped while the runtime of the base class is
        // still up; the base TearDown comes last.
        CloseAllGifRecorders();
        DeleteAllBuffers();
        surface_test::ResetSurfaces();
        ResetSaveArea();
        m_dataHome.reset();
        // With an error code, a failed removal does not throw and so cannot skip the base
        // TearDown.
        std::error_code ignored;
        fs::remove_all(m_root, ignored);
        DsBuiltinsTest::TearDown();
    }

    fs::path m_root;
    // Optional because its value depends on m_root, which is known only in SetUp, and so that
    // TearDown can restore the variable at a chosen point.
    std::optional<ScopedEnv> m_dataHome;
};

TEST_F(SaveAreaWritersTest, OneSaveFolderForEveryWriter) {
    SetSaveAreaGameName("Quest");
    const fs::path folder = m_root / "data" / "Quest";
    ASSERT_EQ(GetSaveDirectory(), folder.string() + "/");

    // The secure ds_map save.
    RValue* map = NewMap();
    Call("ds_map_add", {map, Str("name"), Str("hero")});
    // The result is 0 on success and, as the test after this one shows, -1 without a save area.
    // The folder "slot" does not exist yet, so the save has to make it.
    EXPECT_TRUE(IsReal(Call("ds_map_secure_save", {map, Str("slot/one.sav")}), 0));
    EXPECT_TRUE(fs::is_regular_file(folder / "slot" / "one.sav"));
    const RValue& loaded = Call("ds_map_secure_load", {Str("slot/one.sav")});
    EXPECT_EQ(loaded.kind, static_cast<uint32_t>(VALUE_REF));

    // GIF capture.
    const int32_t surface = CreateSurface(4, 4, -1, kSurfaceFormatRGBA8Unorm);
    const double gif = runtime_test::CallRoutine(F_GifOpen, {Real(4), Real(4)});
    // Zero is a valid recorder, so only a negative result means failure; the calls below need the
    // recorder, hence the assert.
    ASSERT_GE(gif, 0);
    EXPECT_EQ(runtime_test::CallRoutine(
                  F_GifAddSurface, {Real(gif), Ref(0x8000004, surface), Real(5), Real(0), Real(0), Real(0)}),
              0);
    EXPECT_EQ(runtime_test::CallRoutine(F_GifSave, {Real(gif), Str("shots/clip.gif")}), 0);
    EXPECT_TRUE(fs::is_regular_file(folder / "shots" / "clip.gif"));

    // Plain save-area writes.
    EXPECT_TRUE(WriteSaveAreaFile("notes.txt", "x", 1));
    EXPECT_TRUE(fs::is_regular_file(folder / "notes.txt"));

    // Nothing was written anywhere else under the data home.
    std::vector<std::string> others;
    for (const fs::directory_entry& entry : fs::directory_iterator(m_root / "data"))
        if (entry.path().filename() != "Quest") others.push_back(entry.path().filename().string());
    // The message is evaluated only when the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(others.empty()) << others.front();
}

TEST_F(SaveAreaWritersTest, WithoutAGameNameNothingIsWritten) {
    RValue* map = NewMap();
    EXPECT_TRUE(IsReal(Call("ds_map_secure_save", {map, Str("one.sav")}), -1));
    EXPECT_FALSE(WriteSaveAreaFile("notes.txt", "x", 1));
    // Even the data home must not have been created by the refused writes.
    EXPECT_FALSE(fs::exists(m_root / "data"));
}

// Names below the save folder are opened without following links: a link
// inside the area (to a folder or a file, in or out of it) is refused, and so
// is anything that is not a regular file; nothing is written outside.
TEST_F(SaveAreaWritersTest, LinksAndSpecialFilesInsideTheAreaAreRefused) {
    SetSaveAreaGameName("Quest");
    const fs::path folder = m_root / "data" / "Quest";
    const fs::path outside = m_root / "outside";
    fs::create_directories(folder / "real");
    fs::create_directories(outside);
    fs::create_directory_symlink(outside, folder / "outlink");
    fs::create_directory_symlink(folder / "real", folder / "inlink");
    // The target does not exist, so a write that followed this link would create outside/file.sav,
    // which is checked for at the end.
    fs::create_symlink(outside / "file.sav", folder / "filelink.sav");
    ASSERT_EQ(mkfifo((folder / "fifo.sav").c_str(), 0600), 0);
    fs::create_directories(folder / "dir.sav");
    ASSERT_TRUE(WriteSaveAreaFile("real/kept.sav", "kept", 4));
    // This copy has 4 bytes. A write through outlink/kept.sav would leave the 3 bytes of "new",
    // which the last check would notice, and since the file exists, a refused read is due to the
    // link and not to a missing file.
    fs::copy_file(folder / "real" / "kept.sav", outside / "kept.sav");

    struct Case {
        const char* name;
        bool written; // WriteSaveAreaFile succeeds
        bool read;    // OpenSaveAreaFileForReading succeeds (after the write)
    };
    const Case cases[] = {
        {"outlink/x.sav", false, false},     {"outlink/kept.sav", false, false},
        {"outlink/new/x.sav", false, false}, {"inlink/kept.sav", false, false},
        {"filelink.sav", false, false},      {"fifo.sav", false, false},
        {"dir.sav", false, false},           {"real/kept.sav", true, true},
        {"made/on/the/way.sav", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The write comes first on purpose: made/on/the/way.sav can be read only because this call
        // creates the file and its folders.
        EXPECT_EQ(WriteSaveAreaFile(c.name, "new", 3), c.written);
        uint64_t size = 0;
        const int fd = OpenSaveAreaFileForReading(c.name, &size);
        EXPECT_EQ(fd >= 0, c.read);
        if (fd >= 0) {
            // Three bytes means the new content replaced the old: real/kept.sav held 4 before, so
            // a write without truncation would give 4.
            EXPECT_EQ(size, 3u);
            // The descriptor belongs to the caller, who has to close it.
            close(fd);
        }
    }
    EXPECT_FALSE(fs::exists(outside / "file.sav"));
    EXPECT_FALSE(fs::exists(outside / "x.sav"));
    EXPECT_FALSE(fs::exists(outside / "new"));
    EXPECT_EQ(fs::file_size(outside / "kept.sav"), 4u);
}

// A rename stays inside the save area: neither side goes through a link.
TEST_F(SaveAreaWritersTest, RenamesStayInsideTheArea) {
    SetSaveAreaGameName("Quest");
    const fs::path folder = m_root / "data" / "Quest";
    const fs::path outside = m_root / "outside";
    fs::create_directories(folder / "sub");
    fs::create_directories(outside);
    fs::create_directory_symlink(outside, folder / "outlink");
    std::ofstream(outside / "theirs.sav") << "theirs";
    struct Case {
        const char* from;
        const char* to;
        bool renamed;
    };
    // Unlike WriteSaveAreaFile, a rename does not create missing folders, so "missing/a.sav"
    // fails. Links are refused on either side, and so is a target that climbs out with "..".
    const Case cases[] = {
        {"a.sav", "outlink/a.sav", false}, {"outlink/theirs.sav", "mine.sav", false},
        {"a.sav", "missing/a.sav", false}, {"a.sav", "../a.sav", false},
        {"a.sav", "sub/b.sav", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
        // The source is written anew for every row, so a row does not depend on whether an earlier
        // one moved it.
        ASSERT_TRUE(WriteSaveAreaFile("a.sav", "mine", 4));
        EXPECT_EQ(RenameSaveAreaFile(c.from, c.to), c.renamed);
    }
    EXPECT_TRUE(fs::exists(folder / "sub" / "b.sav"));
    EXPECT_FALSE(fs::exists(outside / "a.sav"));
    EXPECT_FALSE(fs::exists(folder / "mine.sav"));
    EXPECT_TRUE(fs::exists(outside / "theirs.sav"));
}

// The real-path check that library names go through: the name must reach a
// regular file whose real path is inside the folder's.
TEST_F(SaveAreaWritersTest, RegularFileInsideFolderFollowsLinksOnlyWithinTheFolder) {
    const fs::path folder = m_root / "bundle";
    const fs::path outside = m_root / "elsewhere";
    fs::create_directories(folder / "sub");
    fs::create_directories(outside);
    for (const fs::path& file : {folder / "lib.so", folder / "sub" / "two.so", outside / "out.so"})
        std::ofstream(file) << "x";
    fs::create_symlink(outside / "out.so", folder / "leaves.so");
    fs::create_symlink(folder / "sub" / "two.so", folder / "stays.so");
    fs::create_directory_symlink(outside, folder / "outdir");
    ASSERT_EQ(mkfifo((folder / "pipe.so").c_str(), 0600), 0);
    struct Case {
        const char* name;
        std::string real;   // "" when refused
        const char* reason; // what *error says
    };
    // The function returns real paths, and the temporary folder may itself be reached through a
    // link, so the expected paths start from the canonical folder.
    const std::string realFolder = fs::canonical(folder).string();
    // A backslash counts as a folder separator. A link that stays inside gives its target's path,
    // so stays.so yields sub/two.so. Names that leave the folder or do not exist are refused
    // without a reason; only a pipe and a folder inside it get one.
    const Case cases[] = {
        {"lib.so", realFolder + "/lib.so", ""},
        {"sub\\two.so", realFolder + "/sub/two.so", ""},
        {"stays.so", realFolder + "/sub/two.so", ""},
        {"leaves.so", "", ""},
        {"outdir/out.so", "", ""},
        {"../elsewhere/out.so", "", ""},
        {"/etc/hostname", "", ""},
        {"missing.so", "", ""},
        {"pipe.so", "", "it is not a regular file"},
        {"sub", "", "it is a folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The old text shows that error is always overwritten: it must come back empty on success
        // and on a refusal without a reason.
        std::string error = "stale";
        EXPECT_EQ(RegularFileInsideFolder(folder.string(), c.name, &error), c.real);
        EXPECT_EQ(error, c.reason);
    }
}

} // namespace
