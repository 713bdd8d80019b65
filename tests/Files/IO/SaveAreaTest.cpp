// The save area: one folder, named after the game, that every writer uses.
#include "Files/IO/SaveArea.h"
#include "../DS/DSFunctionsTestSupport.h"
#include "Files/Buffer/BufferTable.h"
#include "Files/Code/Code_Conversion.h"
#include "Files/Function/Function_GIF.h"
#include "Files/Graphics/SurfacesNull.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace ds_functions_test;

// Sets an environment variable (nullopt removes it) and puts the old value
// back on destruction.
class ScopedEnv {
public:
    // The old value is copied before Set runs, because the text getenv points to may change with
    // the next setenv. m_old stays empty when the variable was not set.
    ScopedEnv(const char* name, const std::optional<std::string>& value) : m_name(name) {
        if (const char* old = std::getenv(name)) m_old = old;
        Set(value);
    }
    // A variable that was absent is removed again, not left behind as an empty string.
    ~ScopedEnv() { Set(m_old); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    void Set(const std::optional<std::string>& value) {
        if (value)
            setenv(m_name, value->c_str(), 1);
        else
            unsetenv(m_name);
    }
    // Borrowed, not copied, so the name must outlive the object; the tests pass literals.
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
    // Slashes of both kinds become underscores, so a name stays one folder. The names . and ..
    // would mean the data home itself or its parent and give no save area, as do an empty or null
    // name, and a HOME that is empty or unset while there is no data home.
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
        // Both variables are set before the name, so the result holds whichever later call reads
        // them. They are restored at the end of each round.
        ScopedEnv dataHome("XDG_DATA_HOME", c.dataHome);
        ScopedEnv home("HOME", c.home);
        ResetSaveArea();
        SetSaveAreaGameName(c.game);
        // A std::string can't be made from a null pointer, so the null name gets a label of its
        // own.
        const std::string label = c.game != nullptr ? c.game : "(null)";
        EXPECT_EQ(GetSaveDirectory(), c.directory) << label;
        const std::string folder = GetSaveAreaFolder();
        // GetSaveDirectory ends in a slash and GetSaveAreaFolder does not; with no save area both
        // are empty.
        EXPECT_EQ(folder.empty() ? folder : folder + "/", c.directory) << label;
        char path[1024];
        GetSaveAreaPath(path, sizeof path, "save.dat");
        // Without a save area the path is empty, not a bare save.dat, which would land in the
        // working directory.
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

class SaveAreaWritersTest : public DsBuiltinsTest {
protected:
    void SetUp() override {
        DsBuiltinsTest::SetUp();
        // mkdtemp writes the folder's real name over the Xs, so the pattern must be a string that
        // can be changed.
        std::string pattern = (fs::path(testing::TempDir()) / "save-area-XXXXXX").string();
        m_root = mkdtemp(pattern.data());
        // The variable names this folder but nothing here creates it, so finding it later shows
        // that something was written.
        m_dataHome.emplace("XDG_DATA_HOME", (m_root / "data").string());
        ResetSaveArea();
    }
    void TearDown() override {
        CloseAllGifRecorders();
        DeleteAllBuffers();
        ClearStandInSurfaces();
        ResetSaveArea();
        m_dataHome.reset();
        std::error_code ignored;
        fs::remove_all(m_root, ignored);
        DsBuiltinsTest::TearDown();
    }

    fs::path m_root;
    std::optional<ScopedEnv> m_dataHome;
};

// Each writer gets a path relative to the save area, two of them with a subfolder the test does
// not create, and the file has to appear under the game's folder.
TEST_F(SaveAreaWritersTest, OneSaveFolderForEveryWriter) {
    SetSaveAreaGameName("Quest");
    const fs::path folder = m_root / "data" / "Quest";
    ASSERT_EQ(GetSaveDirectory(), folder.string() + "/");

    // The secure ds_map save.
    RValue* map = NewMap();
    Call("ds_map_add", {map, Str("name"), Str("hero")});
    EXPECT_TRUE(IsReal(Call("ds_map_secure_save", {map, Str("slot/one.sav")}), 0));
    EXPECT_TRUE(fs::is_regular_file(folder / "slot" / "one.sav"));
    const RValue& loaded = Call("ds_map_secure_load", {Str("slot/one.sav")});
    EXPECT_EQ(loaded.kind, static_cast<uint32_t>(VALUE_REF));

    // GIF capture.
    const int32_t surface = AddStandInSurface(4, 4, kSurfaceFormatRGBA8Unorm, nullptr);
    const double gif = runtime_test::CallRoutine(F_GifOpen, {Real(4), Real(4)});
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
    // Lists one level: a writer that used a folder name of its own would show up here beside
    // Quest.
    for (const fs::directory_entry& entry : fs::directory_iterator(m_root / "data"))
        if (entry.path().filename() != "Quest") others.push_back(entry.path().filename().string());
    EXPECT_TRUE(others.empty()) << others.front();
}

TEST_F(SaveAreaWritersTest, WithoutAGameNameNothingIsWritten) {
    RValue* map = NewMap();
    // -1 marks the refused save, where a successful one answers 0.
    EXPECT_TRUE(IsReal(Call("ds_map_secure_save", {map, Str("one.sav")}), -1));
    EXPECT_FALSE(WriteSaveAreaFile("notes.txt", "x", 1));
    EXPECT_FALSE(fs::exists(m_root / "data"));
}

} // namespace
