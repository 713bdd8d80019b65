// The zip built-ins' object and argument handling: zip_create's object and
// its level check, entries appended by zip_add_file, the runtime errors of
// zip_add_file and zip_save, and the collector freeing an unheld zip.
#include "Library/ZipBuiltins.h"
#include "../Core/RuntimeTestSupport.h"
#include "../Data/DsMapTestSupport.h"
#include "../Run/MiscTestSupport.h"
#include "../Storage/ScratchGameAreas.h"
#include "../Storage/ZipTestSupport.h"
#include "Base/JobManager.h"
#include "Core/VVObjectKinds.h"
#include "Events/AsyncRequests.h"
#include "Run/InitFunctions.h"
#include "Storage/ZipArchive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace runtime_test;

class ZipBuiltinsTest : public testing::Test, protected TestValues {
protected:
    void SetUp() override {
        BeginRuntimeTest();
        // The registry is installed before InitFileFunctions fills it, because CallBuiltin finds
        // the routines by name. TearDown removes it only after the values are gone.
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
        // The local holder ends with this function, so the object is rooted first and the plain
        // pointer returned stays valid for the test.
        AddToRootContainer(result.pObject);
        return static_cast<VVZipFile*>(result.pObject);
    }

    EmptyBuiltinRegistry m_registry;
};

TEST_F(ZipBuiltinsTest, CreateChecksTheLevelAndAddAppendsEntries) {
    misc_test::ConsoleCapture console;
    VVZipFile* plain = Create({});
    // 9 is the highest level allowed, so nothing may be printed; the console text after the next
    // call is then that call's message alone.
    Create({Real(9)});
    EXPECT_EQ(console.Joined(), "");
    // A level out of range is reported but still gives a usable zip object.
    VVZipFile* zip = Create({Real(12)});
    EXPECT_EQ(console.Joined(),
              "zip_create() - compression level must be between 0 and 9 but specified value was 12 "
              "- reverting to default\n");
    EXPECT_EQ(plain->requestId, -1);
    EXPECT_FALSE(plain->saving);
    // The same entry is added twice to show that names are not merged. Adding only records the two
    // paths: this test never creates a.txt, and the call still returns 0.
    for (int i = 0; i < 2; ++i) {
        RValueHolder result;
        CallBuiltin(result, "zip_add_file", {Struct(zip), Str("in/a.txt"), Str("a.txt")});
        EXPECT_EQ(RValueToReal(&result), 0.0);
    }
    ASSERT_EQ(zip->entries.size(), 2u);
    EXPECT_EQ(zip->entries[1].name, "in/a.txt");
    EXPECT_EQ(zip->entries[1].source, "a.txt");
    EXPECT_EQ(zip->entries[1].buffer, -1);
    // An empty zip queues no save.
    RValueHolder result;
    CallBuiltin(result, "zip_save", {Struct(plain), Str("out.zip")});
    EXPECT_EQ(RValueToReal(&result), -1.0);
    EXPECT_EQ(AsyncEvent_PendingCount(), 0);
}

TEST_F(ZipBuiltinsTest, SavedArchiveListsInLibzip) {
    ScratchGameAreas areas("zipsave");
    // One source lies in the bundle and the other in the save area, so loading has to look in
    // both. Each temporary stream closes, and so writes its text, at the end of its statement.
    std::ofstream(areas.Bundle() / "a.txt") << "alpha";
    std::ofstream(areas.Save() / "b.txt") << "beta";
    VVZipFile* zip = Create({});
    for (auto [name, source] : {std::pair{"in/a.txt", "a.txt"}, std::pair{"b.txt", "b.txt"}}) {
        RValueHolder added;
        CallBuiltin(added, "zip_add_file", {Struct(zip), Str(name), Str(source)});
    }
    RValueHolder result;
    CallBuiltin(result, "zip_save", {Struct(zip), Str("made/out.zip")});
    // zip_save returns the request id, the same number it stores in the object; a new zip holds -1
    // there.
    EXPECT_EQ(RValueToReal(&result), zip->requestId);
    EXPECT_GE(zip->requestId, 0);
    // One load request per entry; without a job manager the archive is built
    // and written within the same dispatch, which sends the one event.
    EXPECT_EQ(AsyncEvent_PendingCount(), 2);
    // The callback is a plain function pointer and its lambda can capture nothing, so it writes to
    // a static vector, which is emptied first in case the test runs again.
    static std::vector<std::pair<int32_t, int32_t>> events;
    events.clear();
    DispatchAsyncEvents([](int32_t type, int32_t) { events.emplace_back(type, 0); });
    // The map handle varies and is recorded as 0, so the comparison covers just the event type and
    // the number of events.
    EXPECT_EQ(events, (std::vector<std::pair<int32_t, int32_t>>{{72, 0}}));
    EXPECT_EQ(AsyncEvent_PendingCount(), 0);
    EXPECT_FALSE(zip->saving);
    // The test does not create the folder "made"; the save has to do it.
    std::ifstream in(areas.Save() / "made" / "out.zip", std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    const auto listed = zip_test::ListArchive(bytes);
    ASSERT_EQ(listed.size(), 2u);
    // Entries are listed in the order in which they were added.
    EXPECT_EQ(listed[0], (std::pair<std::string, std::string>{"in/a.txt", "alpha"}));
    EXPECT_EQ(listed[1], (std::pair<std::string, std::string>{"b.txt", "beta"}));
}

// The archives are unpacked and built on job-manager workers; each request
// still ends in exactly one event, also when there is nothing to write.
TEST_F(ZipBuiltinsTest, WorkersUnpackAndBuildWithOneEventEach) {
    ScratchGameAreas areas("zipworkers");
    // Builds an archive in memory and writes it to the bundle, where zip_unzip_async will look for
    // it. The ASSERT leaves only the lambda, not the test.
    const auto ship = [&](const char* name, std::initializer_list<ZipBuildEntry> entries) {
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(BuildZipArchive(entries.begin(), static_cast<int32_t>(entries.size()), &bytes));
        std::ofstream(areas.Bundle() / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    };
    // Plain bytes with no terminator, which is why the entries give the length 5.
    const uint8_t gamma[] = {'g', 'a', 'm', 'm', 'a'};
    ship("files.zip", {{"inner/c.txt", gamma, 5}});
    // Only an entry that climbs out: nothing to write.
    ship("nothing.zip", {{"../x.txt", gamma, 5}});
    std::ofstream(areas.Save() / "a.txt") << "alpha";
    JobManager jobs;
    jobs.Init(2);
    // With a manager set, the work runs on its two workers and not within the dispatch, as it does
    // in the test above.
    SetJobManager(&jobs);
    struct Case {
        const char* archive;
        const char* folder;
        double status;
    };
    // missing.zip is never written, so its request ends with -1. Having nothing to unpack counts
    // as success and gives 0.
    const Case cases[] = {{"files.zip", "out", 0}, {"nothing.zip", "none", 0}, {"missing.zip", "gone", -1}};
    std::vector<std::pair<double, double>> expected;
    for (const Case& c : cases) {
        RValueHolder id;
        CallBuiltin(id, "zip_unzip_async", {Str(c.archive), Str(c.folder)});
        // The returned id is paired with the status its event should carry, so each event can be
        // matched to its request.
        expected.emplace_back(RValueToReal(&id), c.status);
    }
    VVZipFile* zip = Create({});
    RValueHolder added, saved;
    CallBuiltin(added, "zip_add_file", {Struct(zip), Str("a.txt"), Str("a.txt")});
    CallBuiltin(saved, "zip_save", {Struct(zip), Str("made.zip")});
    expected.emplace_back(RValueToReal(&saved), 0);
    static std::vector<std::pair<double, double>> events;
    events.clear();
    // Dispatch as frames do until every request has sent its event (the
    // bound only keeps a broken run from hanging).
    for (int frame = 0; frame < 20000 && events.size() < expected.size(); ++frame) {
        DispatchAsyncEvents([](int32_t type, int32_t map) {
            EXPECT_EQ(type, 72);
            events.emplace_back(ds_test::MapNumber(map, "id"), ds_test::MapNumber(map, "status"));
        });
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // Five more dispatches catch surplus events: one of them would add a (-2, -2) pair and make
    // the comparison fail.
    for (int frame = 0; frame < 5; ++frame)
        DispatchAsyncEvents([](int32_t, int32_t) { events.emplace_back(-2, -2); });
    // The workers stop first, and then the global pointer is cleared, because jobs is a local
    // object that ends with this test.
    jobs.Shutdown();
    SetJobManager(nullptr);
    // Workers finish in no fixed order, so both lists are sorted by id before they are compared.
    std::sort(events.begin(), events.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(events, expected);
    std::ifstream in(areas.Save() / "out" / "inner" / "c.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "gamma");
    // The request for nothing.zip succeeded, yet it must not leave an empty target folder behind.
    EXPECT_FALSE(std::filesystem::exists(areas.Save() / "none"));
    std::ifstream made(areas.Save() / "made.zip", std::ios::binary);
    const auto listed = zip_test::ListArchive(std::vector<uint8_t>(std::istreambuf_iterator<char>(made), {}));
    EXPECT_EQ(listed, (std::vector<std::pair<std::string, std::string>>{{"a.txt", "alpha"}}));
    EXPECT_FALSE(zip->saving);
}

TEST_F(ZipBuiltinsTest, ArgumentErrorsAreRuntimeErrors) {
    VVZipFile* zip = Create({});
    VVZipFile* busy = Create({});
    // Set by hand to imitate a running save; no request exists that would clear it, so the test
    // does so at the end.
    busy->saving = true;
    struct Case {
        const char* name;
        std::vector<RValue*> args;
        const char* message;
    };
    // Each row has one thing wrong and is otherwise valid, so it reaches the check it names.
    // NewStruct is an object of another kind, which shows that being an object is not enough.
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
        // The message is searched for within the raised text, which may hold more than the
        // message.
        EXPECT_NE(raised.find(c.message), std::string::npos) << c.name << ": " << raised;
    }
    // A refused call must leave the entry lists as they were.
    EXPECT_TRUE(zip->entries.empty());
    EXPECT_TRUE(busy->entries.empty());
    busy->saving = false;
}

TEST_F(ZipBuiltinsTest, AnUnheldZipIsCollected) {
    RValueHolder result;
    // Create is not used here, because it roots the object and the collector could then never free
    // it.
    CallBuiltin(result, "zip_create", {});
    CWeakRef* watch = WatchObject(result.pObject);
    RValueHolder added;
    // Struct makes another value that refers to the zip, so m_values has to be cleared below along
    // with the result.
    CallBuiltin(added, "zip_add_file", {Struct(result.pObject), Str("a"), Str("b")});
    result.ReleaseIfCounted();
    result.kind = VALUE_UNDEFINED;
    m_values.clear();
    GCCollectAll();
    GCCollectAll();
    // The weak reference does not keep the zip alive; its target becomes null once the object has
    // been freed.
    EXPECT_EQ(watch->m_pTarget, nullptr);
    // The watch is itself held by the root container until it is taken out here.
    RemoveFromRootContainer(watch);
}

} // namespace
