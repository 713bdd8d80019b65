// The folder, listing, attribute, file-name, parameter and environment
// built-ins over a scratch bundle and save area.
#include "Run/FileSystemBuiltins.h"
#include "../Core/RuntimeTestSupport.h"
#include "../Storage/ScratchGameAreas.h"
#include "Run/CommandLine.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace runtime_test;
namespace fs = std::filesystem;

// The parent folders are made first because an output stream does not create folders: opening a
// file in a missing one fails without an exception. The default content is one byte, enough for
// tests that look at names, places and attributes.
void WriteFile(const fs::path& path, const std::string& bytes = "x") {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Calls each built-in through its table row, as a script call would reach it. Text and Number wrap
// Call and check the kind of the result, and List drives a whole search through Text. The listing
// is state outside the fixture, carried from one call to the next, so it is reset on both sides of
// a test.
class FileSystemBuiltinsTest : public ::testing::Test, protected TestValues {
protected:
    void SetUp() override {
        BeginRuntimeTest();
        FileFind_ResetState();
    }
    void TearDown() override {
        FileFind_ResetState();
        // The values made by the test are dropped while the runtime is still up, before
        // EndRuntimeTest.
        m_values.clear();
        EndRuntimeTest();
    }
    fs::path Bundle() const { return m_areas.Bundle(); }
    fs::path Save() const { return m_areas.Save(); }

    // Calls the built-in of that name with the values; the result is
    // released when the test ends.
    RValue& Call(const char* name, std::vector<RValue*> values = {}) {
        BuiltinRoutine routine = nullptr;
        for (const BuiltinRow& row : kFileSystemBuiltins)
            if (std::strcmp(row.name, name) == 0) routine = row.routine;
        EXPECT_NE(routine, nullptr) << name;
        // A routine takes its arguments as a count and a pointer to one contiguous array, while
        // the tests hold pointers to separate values, so they are copied side by side. The copies
        // are released once the routine has returned.
        std::vector<RValue> args;
        args.reserve(values.size());
        for (RValue* value : values)
            args.push_back(*value);
        // The result starts out undefined, so a routine that writes nothing fails the kind checks
        // in Text and Number instead of showing an old value.
        RValue& result = *Undefined();
        routine(result, nullptr, nullptr, static_cast<int>(args.size()), args.data());
        for (RValue& value : args)
            value.ReleaseIfCounted();
        return result;
    }
    // An empty text is a valid answer of many of these built-ins, so a result that is no string
    // gives "<no string>" instead and cannot pass for one.
    std::string Text(const char* name, std::vector<RValue*> values = {}) {
        const RValue& value = Call(name, std::move(values));
        EXPECT_EQ(value.kind & KIND_MASK, VALUE_STRING) << name;
        if ((value.kind & KIND_MASK) != VALUE_STRING || value.pString == nullptr) return "<no string>";
        return value.pString->text;
    }
    // Yes-or-no answers may come back as a real or as a bool; both are read from val, so the tests
    // compare with 0.0 and 1.0 either way.
    double Number(const char* name, std::vector<RValue*> values = {}) {
        const RValue& value = Call(name, std::move(values));
        const uint32_t kind = value.kind & KIND_MASK;
        EXPECT_TRUE(kind == VALUE_REAL || kind == VALUE_BOOL) << name;
        return value.val;
    }
    // Every name of a listing: file_find_first, then file_find_next until it
    // gives an empty text.
    std::vector<std::string> List(const char* mask, int32_t attributes) {
        // The mask and attributes go to file_find_first alone; file_find_next continues the search
        // that call left behind. A search without a match gives an empty text at once and the list
        // stays empty.
        std::vector<std::string> names;
        for (std::string name = Text("file_find_first", {Str(mask), Real(attributes)}); !name.empty();
             name = Text("file_find_next"))
            names.push_back(name);
        return names;
    }

    // Declared before m_root, which is initialised from it: members are initialised in the order
    // of their declaration.
    ScratchGameAreas m_areas{"filesystem-builtins"};
    const fs::path m_root = m_areas.Root();
};

TEST_F(FileSystemBuiltinsTest, FileNamesSplitAtEitherSeparator) {
    struct Case {
        const char* path;
        const char* name;
        const char* ext;
        const char* drive;
        const char* dir;
        const char* folder; // filename_path
    };
    // The cut is at the last separator of either kind: "a/b\c" has the name "c" and the dir "a/b".
    // The path keeps the separators where the dir drops them, so "a//b.txt" gives "a//" and "a".
    // The extension runs from the last dot of the whole path, even one in a folder name:
    // "my.folder/readme" gives ".folder/readme". A digit before the colon makes no drive, so "1:x"
    // is all name.
    const Case cases[] = {
        {"C:\\games\\save.dat", "save.dat", ".dat", "C:", "C:\\games", "C:\\games\\"},
        {"levels/one.lvl", "one.lvl", ".lvl", "", "levels", "levels/"},
        {"a/b\\c", "c", "", "", "a/b", "a/b\\"},
        {"folder/", "", "", "", "folder", "folder/"},
        {"my.folder/readme", "readme", ".folder/readme", "", "my.folder", "my.folder/"},
        {"a//b.txt", "b.txt", ".txt", "", "a", "a//"},
        {"/root.txt", "root.txt", ".txt", "", "", "/"},
        {"1:x", "1:x", "", "", "", ""},
        {"d\xC3\xA9j\xC3\xA0/\xC3\xA9t\xC3\xA9.txt", "\xC3\xA9t\xC3\xA9.txt", ".txt", "",
         "d\xC3\xA9j\xC3\xA0", "d\xC3\xA9j\xC3\xA0/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(Text("filename_name", {Str(c.path)}), c.name);
        EXPECT_EQ(Text("filename_ext", {Str(c.path)}), c.ext);
        EXPECT_EQ(Text("filename_drive", {Str(c.path)}), c.drive);
        EXPECT_EQ(Text("filename_dir", {Str(c.path)}), c.dir);
        EXPECT_EQ(Text("filename_path", {Str(c.path)}), c.folder);
    }
    // Without an argument: empty texts, or the errors of the two that need one.
    EXPECT_EQ(Text("filename_name", {Undefined()}), "");
    EXPECT_EQ(Text("filename_ext", {Undefined()}), "");
    EXPECT_EQ(Text("filename_path", {Str("")}), "");
    // RaisedBy gives the text of the error the call raises; a search in it that does not end in
    // npos shows that the message names the built-in.
    EXPECT_NE(
        RaisedBy([&] { Call("filename_dir", {Undefined()}); }).find("null string passed to filename_dir"),
        std::string::npos);
    EXPECT_NE(
        RaisedBy([&] { Call("filename_path", {Undefined()}); }).find("null string passed to filename_path"),
        std::string::npos);
}

TEST_F(FileSystemBuiltinsTest, ChangeExtensionTable) {
    struct Case {
        const char* path;
        const char* extension;
        const char* changed;
    };
    // With a dot in the path, everything from the last dot is replaced by the extension exactly as
    // given: "notes.txt" and "ini" make "notesini". Without a dot one is put in if the extension
    // lacks it, so "notes" and "ini" make "notes.ini"; an empty extension adds nothing. The last
    // dot may again be in a folder name, which cuts "my.folder/readme" down to "my.md".
    const Case cases[] = {
        {"notes.txt", ".ini", "notes.ini"},
        {"notes.txt", "ini", "notesini"},
        {"notes", "ini", "notes.ini"},
        {"notes", ".ini", "notes.ini"},
        {"notes", "", "notes"},
        {"notes.txt", "", "notes"},
        {"my.folder/readme", ".md", "my.md"},
        {"archive.tar.gz", ".zip", "archive.tar.zip"},
        {"", "ini", ".ini"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Text("filename_change_ext", {Str(c.path), Str(c.extension)}), c.changed)
            << c.path << " + " << c.extension;
    EXPECT_EQ(Text("filename_change_ext", {Undefined(), Str(".ini")}), "");
}

TEST_F(FileSystemBuiltinsTest, BareNamesTakeTheFolderOfTheFileTheyResolveTo) {
    // One file in the save area, one in the bundle and one in both, so that each answer shows
    // which area the name was found in.
    WriteFile(Save() / "saved.ini");
    WriteFile(Bundle() / "shipped.ini");
    WriteFile(Save() / "both.ini");
    WriteFile(Bundle() / "both.ini");
    const std::string save = Save().string();
    const std::string bundle = Bundle().string();
    // A name without a separator has no folder of its own, so the answer is the folder of the file
    // found. The path form ends it with a backslash, whatever separators the folder itself uses.
    EXPECT_EQ(Text("filename_path", {Str("saved.ini")}), save + "\\");
    EXPECT_EQ(Text("filename_dir", {Str("saved.ini")}), save);
    EXPECT_EQ(Text("filename_path", {Str("shipped.ini")}), bundle + "\\");
    EXPECT_EQ(Text("filename_dir", {Str("shipped.ini")}), bundle);
    // The name exists in both areas and the save area wins.
    EXPECT_EQ(Text("filename_path", {Str("both.ini")}), save + "\\");
    EXPECT_EQ(Text("filename_path", {Str("missing.ini")}), "");
    EXPECT_EQ(Text("filename_dir", {Str("missing.ini")}), "");
}

TEST_F(FileSystemBuiltinsTest, FoldersAreMadeAndDestroyedInTheSaveArea) {
    EXPECT_EQ(Number("directory_exists", {Str("levels")}), 0.0);
    // Both separators work within one name, and the missing folders in between are made as well.
    EXPECT_EQ(Number("directory_create", {Str("levels\\world/one")}), 1.0);
    EXPECT_TRUE(fs::is_directory(Save() / "levels" / "world" / "one"));
    EXPECT_EQ(Number("directory_exists", {Str("levels/world")}), 1.0);
    WriteFile(Save() / "levels" / "world" / "one" / "map.txt");
    // A folder only the bundle has exists too; a file is not a folder.
    fs::create_directories(Bundle() / "music");
    WriteFile(Bundle() / "notes.txt");
    EXPECT_EQ(Number("directory_exists", {Str("music")}), 1.0);
    EXPECT_EQ(Number("directory_exists", {Str("notes.txt")}), 0.0);

    // The folder still holds world/one/map.txt: the whole tree goes, not just an empty folder.
    Call("directory_destroy", {Str("levels")});
    EXPECT_FALSE(fs::exists(Save() / "levels"));
    EXPECT_EQ(Number("directory_exists", {Str("levels")}), 0.0);
    // The bundle's folders are never destroyed: the name resolves into the
    // save area.
    Call("directory_destroy", {Str("music")});
    EXPECT_TRUE(fs::is_directory(Bundle() / "music"));

    // Names outside both areas are refused: nothing is made or destroyed.
    const fs::path outside = m_root / "outside";
    // These folders really exist on disk, so a name that got out of the areas would have something
    // to destroy and a place to make "made" in.
    fs::create_directories(outside / "kept");
    // The same place is named once by its absolute path and once by climbing with "..".
    for (const std::string& name : {outside.string() + "/made", std::string("../outside/made")})
        EXPECT_EQ(Number("directory_create", {Str(name.c_str())}), 0.0) << name;
    // The disk is checked too, since an answer of 0 alone would not show that nothing was made.
    EXPECT_FALSE(fs::exists(outside / "made"));
    Call("directory_destroy", {Str((outside / "kept").c_str())});
    Call("directory_destroy", {Str("../outside/kept")});
    EXPECT_TRUE(fs::is_directory(outside / "kept"));
    // An existing folder outside the areas is reported as missing.
    EXPECT_EQ(Number("directory_exists", {Str((outside / "kept").c_str())}), 0.0);
}

TEST_F(FileSystemBuiltinsTest, ListingsJoinTheSaveAreaAndTheBundle) {
    // b.txt is in both areas, to show that a shared name is listed once. The folder saves.txt
    // matches the mask "*.txt", to show that folders are left out unless asked for.
    WriteFile(Save() / "b.txt");
    WriteFile(Save() / "a.txt");
    WriteFile(Save() / ".hidden.txt");
    fs::create_directories(Save() / "saves.txt");
    WriteFile(Bundle() / "b.txt");
    WriteFile(Bundle() / "c.txt");
    WriteFile(Bundle() / "c.dat");
    fs::create_directories(Bundle() / "data");
    WriteFile(Bundle() / "data" / "deep.txt");
    // Without any write permission c.dat counts as read-only, which the search for attribute 1
    // relies on.
    fs::permissions(Bundle() / "c.dat", fs::perms::owner_read | fs::perms::group_read);

    struct Case {
        const char* mask;
        int32_t attributes;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {"*.txt", 0, {".hidden.txt", "a.txt", "b.txt", "c.txt"}},
        {"*", 0, {".hidden.txt", "a.txt", "b.txt", "c.dat", "c.txt"}},
        {"*", 16, {".hidden.txt", "a.txt", "b.txt", "saves.txt", "c.dat", "c.txt", "data"}},
        {"*", 1, {"c.dat"}},
        {"*", 2, {".hidden.txt"}},
        {"*", 2 | 16, {".hidden.txt", "saves.txt", "data"}},
        {"?.txt", 0, {"a.txt", "b.txt", "c.txt"}},
        {"data/*", 0, {"deep.txt"}},
        {"none*", 0, {}},
        {"../*", 16, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(List(c.mask, c.attributes), c.names) << c.mask << " " << c.attributes;

    // After the last name the listing keeps giving empty texts; a closed one too.
    EXPECT_EQ(Text("file_find_first", {Str("a.*"), Real(0)}), "a.txt");
    EXPECT_EQ(Text("file_find_next"), "");
    EXPECT_EQ(Text("file_find_next"), "");
    EXPECT_EQ(Text("file_find_first", {Str("*.txt"), Real(0)}), ".hidden.txt");
    Call("file_find_close");
    EXPECT_EQ(Text("file_find_next"), "");
    // A new search that finds nothing forgets the previous one.
    EXPECT_EQ(Text("file_find_first", {Str("*.txt"), Real(0)}), ".hidden.txt");
    EXPECT_EQ(Text("file_find_first", {Str("none*"), Real(0)}), "");
    EXPECT_EQ(Text("file_find_next"), "");
}

TEST_F(FileSystemBuiltinsTest, AttributesOfTheResolvedFile) {
    WriteFile(Save() / "saved.txt");
    WriteFile(Bundle() / "locked.txt");
    fs::permissions(Bundle() / "locked.txt", fs::perms::owner_read);
    WriteFile(Save() / ".config");
    fs::create_directories(Bundle() / "folder");
    struct Case {
        const char* name;
        int32_t attributes; // every bit, as file_attributes(name, 0x3F) gives them
    };
    // A file has 32, plus 1 if it cannot be written (33) and plus 2 if its name starts with a dot
    // (34). A folder has 16 without the 32. A missing file and one outside both areas give 0
    // alike.
    const Case cases[] = {
        {"saved.txt", 32}, {"locked.txt", 33}, {".config", 34},
        {"folder", 16},    {"missing.txt", 0}, {"/etc/passwd", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Number("file_attributes", {Str(c.name), Real(0x3F)}), c.attributes) << c.name;
        EXPECT_EQ(GetFileAttributesUTF8(c.name), c.attributes) << c.name;
    }
    // The second argument masks the bits: 33 & 1 is 1 for the locked file and 32 & 1 is 0 for the
    // other.
    EXPECT_EQ(Number("file_attributes", {Str("locked.txt"), Real(1)}), 1.0);
    EXPECT_EQ(Number("file_attributes", {Str("saved.txt"), Real(1)}), 0.0);
}

TEST_F(FileSystemBuiltinsTest, ParametersAreTheCommandLineTokens) {
    // The program's own name is token 0 and counts, and the quotes hold "my game.win" together
    // without becoming part of it, which makes four tokens.
    ParseCommandLine("runner -game \"my game.win\" -extra");
    EXPECT_EQ(Number("parameter_count"), 4.0);
    const char* const tokens[] = {"runner", "-game", "my game.win", "-extra"};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(Text("parameter_string", {Real(i)}), tokens[i]);
    // -1 and 4 lie just outside 0 to 3. 1e12 does not fit in 32 bits, so it must be refused and
    // not wrapped into a valid index.
    for (double outside : {-1.0, 4.0, 1e12})
        EXPECT_EQ(Text("parameter_string", {Real(outside)}), "") << outside;
    ParseCommandLine(nullptr);
}

TEST_F(FileSystemBuiltinsTest, EnvironmentVariablesReadAsText) {
    setenv("FILESYSTEM_BUILTINS_TEST", "v\xC3\xA4lue with spaces", 1);
    // The test process inherits its environment, so the name is removed first to be sure that it
    // is unset.
    unsetenv("FILESYSTEM_BUILTINS_UNSET");
    EXPECT_EQ(Text("environment_get_variable", {Str("FILESYSTEM_BUILTINS_TEST")}),
              "v\xC3\xA4lue with spaces");
    EXPECT_EQ(Text("environment_get_variable", {Str("FILESYSTEM_BUILTINS_UNSET")}), "");
    EXPECT_EQ(Text("environment_get_variable", {Undefined()}), "");
    unsetenv("FILESYSTEM_BUILTINS_TEST");
}

} // namespace
