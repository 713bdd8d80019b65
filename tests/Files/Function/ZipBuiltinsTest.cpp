// The zip built-ins' object and argument handling: zip_create's object and
// its level check, entries appended by zip_add_file, the runtime errors of
// zip_add_file and zip_save, and the collector freeing an unheld zip.
#include "../Code/RuntimeTestSupport.h"
#include "../IO/ScratchGameAreas.h"
#include "../IO/ZipTestSupport.h"
#include "Files/Code/VVObjectKinds.h"
#include "Files/Function/Function_Zip.h"
#include "Files/Object/Events.h"
#include "Files/Run/InitFunctions.h"
#include "MiscTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using namespace runtime_test;

class ZipBuiltinsTest : public testing::Test, protected TestValues {
protected:
    void SetUp() override {
        BeginRuntimeTest();
        m_registry.Install();
        InitFileFunctions();
    }
    void TearDown() override {
        m_values.clear();
        m_registry.Remove();
        EndRuntimeTest();
    }

    // A new zip from zip_create with the arguments, kept alive by the root container.
    VVZipFile* Create(std::initializer_list<RValue*> args) {
        RValueHolder result;
        CallBuiltin(result, "zip_create", args);
        EXPECT_EQ(result.kind & KIND_MASK, static_cast<uint32_t>(VALUE_OBJECT));
        EXPECT_EQ(result.pObject->m_kind, kObjectKindZipFile);
        // Rooted while the holder still refers to the object: the holder goes away on return, and
        // from then on the root entry is what keeps a collection from freeing the zip behind the
        // returned pointer.
        AddToRootContainer(result.pObject);
        return static_cast<VVZipFile*>(result.pObject);
    }

    EmptyBuiltinRegistry m_registry;
};

TEST_F(ZipBuiltinsTest, CreateChecksTheLevelAndAddAppendsEntries) {
    misc_test::ConsoleCapture console;
    VVZipFile* plain = Create({});
    // 9 is the highest level taken without a message, and no argument at all is quiet too; the
    // empty console below covers both calls.
    Create({Real(9)});
    EXPECT_EQ(console.Joined(), "");
    VVZipFile* zip = Create({Real(12)});
    EXPECT_EQ(console.Joined(),
              "zip_create() - compression level must be between 0 and 9 but specified value was 12 "
              "- reverting to default\n");
    EXPECT_EQ(plain->requestId, -1);
    EXPECT_FALSE(plain->saving);
    // The same file is added twice: both calls answer 0 and both entries stay, so a repeated name
    // is neither refused nor merged.
    for (int i = 0; i < 2; ++i) {
        RValueHolder result;
        CallBuiltin(result, "zip_add_file", {Struct(zip), Str("in/a.txt"), Str("a.txt")});
        EXPECT_EQ(RValueToReal(&result), 0.0);
    }
    ASSERT_EQ(zip->entries.size(), 2u);
    // The second argument is the name inside the archive and the third the file to read; an entry
    // added by path has -1 as its buffer.
    EXPECT_EQ(zip->entries[1].name, "in/a.txt");
    EXPECT_EQ(zip->entries[1].source, "a.txt");
    EXPECT_EQ(zip->entries[1].buffer, -1);
    // An empty zip queues no save.
    RValueHolder result;
    CallBuiltin(result, "zip_save", {Struct(plain), Str("out.zip")});
    EXPECT_EQ(RValueToReal(&result), -1.0);
    EXPECT_EQ(AsyncEvent_PendingCount(), 0);
}

// One source lies in the bundle folder and the other in the save folder, so a full archive shows
// that both places are searched. The output goes to a subfolder the test does not create itself.
TEST_F(ZipBuiltinsTest, SavedArchiveListsInLibzip) {
    ScratchGameAreas areas("zipsave");
    // Each stream is a temporary that closes at the end of its statement, so the bytes are written
    // out before zip_save looks for them.
    std::ofstream(areas.Bundle() / "a.txt") << "alpha";
    std::ofstream(areas.Save() / "b.txt") << "beta";
    VVZipFile* zip = Create({});
    for (auto [name, source] : {std::pair{"in/a.txt", "a.txt"}, std::pair{"b.txt", "b.txt"}}) {
        RValueHolder added;
        CallBuiltin(added, "zip_add_file", {Struct(zip), Str(name), Str(source)});
    }
    RValueHolder result;
    CallBuiltin(result, "zip_save", {Struct(zip), Str("made/out.zip")});
    // The answer is the id kept in the zip, at least 0, which sets it apart from the -1 of an
    // empty zip.
    EXPECT_EQ(RValueToReal(&result), zip->requestId);
    EXPECT_GE(zip->requestId, 0);
    EXPECT_EQ(AsyncEvent_PendingCount(), 1);
    DispatchAsyncEvents(nullptr);
    std::ifstream in(areas.Save() / "made" / "out.zip", std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    const auto listed = zip_test::ListArchive(bytes);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0], (std::pair<std::string, std::string>{"in/a.txt", "alpha"}));
    EXPECT_EQ(listed[1], (std::pair<std::string, std::string>{"b.txt", "beta"}));
}

TEST_F(ZipBuiltinsTest, ArgumentErrorsAreRuntimeErrors) {
    VVZipFile* zip = Create({});
    VVZipFile* busy = Create({});
    // Set by hand to stand for a save in progress, without queueing one.
    busy->saving = true;
    struct Case {
        const char* name;
        std::vector<RValue*> args;
        const char* message;
    };
    // Each row breaks one rule. NewStruct gives an object as well, but of another kind, so being
    // an object is not enough to pass as a zip.
    const Case cases[] = {
        {"zip_add_file",
         {Struct(zip), Str("a")},
         "zip_add_file() - wrong number of arguments passed to function"},
        {"zip_add_file",
         {Real(3), Str("a"), Str("b")},
         "zip_add_file() - first argument should be zip file object"},
        {"zip_add_file",
         {Struct(NewStruct()), Str("a"), Str("b")},
         "zip_add_file() - first argument should be zip file object"},
        {"zip_add_file",
         {Struct(zip), Real(1), Str("b")},
         "zip_add_file() - second argument should be path to destination location in zip file"},
        {"zip_add_file",
         {Struct(zip), Str("a"), Real(1)},
         "zip_add_file() - third argument should be path to source file"},
        {"zip_add_file",
         {Struct(busy), Str("a"), Str("b")},
         "zip_add_file() - can't add new file as specified zip file is currently being saved"},
        {"zip_save", {Struct(zip)}, "zip_save() - wrong number of arguments passed to function"},
        {"zip_save", {Str("z"), Str("out.zip")}, "zip_save() - first argument should be zip file object"},
        {"zip_save", {Struct(zip), Real(1)}, "zip_save() - second argument should be output path"},
        {"zip_save",
         {Struct(busy), Str("out.zip")},
         "zip_save() - can't trigger save as a save of the specified zip file is currently in progress"},
    };
    for (const Case& c : cases) {
        RValueHolder result;
        const std::string raised = RaisedBy([&] { CallBuiltin(result, c.name, c.args); });
        EXPECT_NE(raised.find(c.message), std::string::npos) << c.name << ": " << raised;
    }
    // A refused call must leave the zip as it was, with no half-made entry.
    EXPECT_TRUE(zip->entries.empty());
    EXPECT_TRUE(busy->entries.empty());
    busy->saving = false;
}

TEST_F(ZipBuiltinsTest, AnUnheldZipIsCollected) {
    RValueHolder result;
    CallBuiltin(result, "zip_create", {});
    // The weak reference is itself in the root container, so it outlives the zip and can be read
    // after the collection; the test takes it out again at its end.
    CWeakRef* watch = WatchObject(result.pObject);
    RValueHolder added;
    CallBuiltin(added, "zip_add_file", {Struct(result.pObject), Str("a"), Str("b")});
    result.ReleaseIfCounted();
    result.kind = VALUE_UNDEFINED;
    // The argument made by Struct still refers to the zip from m_values; without this line and the
    // release above it the zip would count as held.
    m_values.clear();
    GCCollectAll();
    GCCollectAll();
    EXPECT_EQ(watch->m_pTarget, nullptr);
    RemoveFromRootContainer(watch);
}

} // namespace
