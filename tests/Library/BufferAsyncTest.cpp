// Asynchronous buffer saves and loads and their groups, through the
// registry as compiled code calls them: the requests they make, the files
// their dispatch writes and reads, the save/load events, the in-use counts
// that keep a loading buffer alive, and the group rules and options.
#include "Library/BufferAsync.h"
#include "../Core/RuntimeTestSupport.h"
#include "../Data/DsMapTestSupport.h"
#include "../Platform/ConsoleListenerSupport.h"
#include "../Storage/ScratchGameAreas.h"
#include "Base/BufferTable.h"
#include "Base/IBuffer.h"
#include "Data/DSMap.h"
#include "Events/AsyncRequests.h"
#include "Graphics/BufferBuiltins.h"
#include "Platform/Console.h"
#include "Storage/AllowList.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using namespace runtime_test;
namespace fs = std::filesystem;

// The console listener is built from a plain function and so cannot capture the fixture. It
// reaches the running test's lines through this pointer, which is null between tests.
std::vector<std::string>* g_lines = nullptr;
void CollectLine(const char* text) {
    if (g_lines != nullptr) g_lines->push_back(text);
}

// One dispatched save/load event: its subtype and its map's numbers.
struct SaveLoadEvent {
    int32_t subtype;
    double id, status, error;
    // Compares the doubles exactly, so an expected event must match in id, status and error with
    // no tolerance.
    bool operator==(const SaveLoadEvent&) const = default;
};
// Filled in dispatch order and cleared only in SetUp, so a second dispatch within one test appends
// to what the first one recorded.
std::vector<SaveLoadEvent> g_events;

// Passed to DispatchAsyncEvents as its callback. It copies the numbers out of the map during the
// call, so the tests compare plain values and never need the map afterwards.
void RecordEvent(int32_t subtype, int32_t map) {
    using ds_test::MapNumber;
    g_events.push_back({subtype, MapNumber(map, "id"), MapNumber(map, "status"), MapNumber(map, "error")});
}

std::string ReadFile(const fs::path& path) {
    // Binary mode keeps the bytes as they are on disk. A file that cannot be opened reads as an
    // empty string, so a missing file only shows up where some content is expected.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class BufferAsyncTest : public testing::Test, protected TestValues {
protected:
    // Order matters: the registry is installed before the buffer functions are registered, so that
    // Call can find them by name. Buffers and events left by an earlier test are dropped, so
    // counts and comparisons start from nothing.
    void SetUp() override {
        BeginRuntimeTest();
        DeleteAllBuffers();
        m_registry.Install();
        RegisterBufferFunctions();
        g_lines = &m_lines;
        SetConsoleListener(ConsoleListenerOf<&CollectLine>());
        g_events.clear();
    }
    // Drops any open group, then drains the queued requests while their buffers still exist, since
    // a pending load holds a count on its buffer. The held values are cleared before the runtime
    // is ended and the registry removed.
    void TearDown() override {
        BufferAsync_ResetState();
        DispatchAsyncEvents(nullptr);
        SetConsoleListener(nullptr);
        g_lines = nullptr;
        DeleteAllBuffers();
        m_results.clear();
        m_values.clear();
        EndRuntimeTest();
        m_registry.Remove();
    }

    RValue& Call(const char* name, std::initializer_list<RValue*> args) {
        return CallBuiltin(m_results.emplace_back(), name, args);
    }
    double Number(const char* name, std::initializer_list<RValue*> args) {
        return RValueToReal(&Call(name, args));
    }
    // Returns the text of the error the call raised, or an empty string if it raised none, so
    // comparing with "" checks that the call succeeded.
    std::string Raised(const char* name, std::initializer_list<RValue*> args) {
        return RaisedBy([&] { Call(name, args); });
    }
    // A grow buffer holding the text's bytes (no terminator).
    RValue* Holding(const std::string& text) {
        // The pointer is handed to the test, which goes on to create more values, so m_values must
        // not move its elements as it grows.
        RValue* buffer = &m_values.emplace_back();
        buffer->AssignFrom(
            Call("buffer_create", {Real(static_cast<double>(text.size())), Real(BUFFER_KIND_GROW), Real(1)}));
        IBuffer* made = Of(buffer);
        for (char c : text) {
            RValue byte{};
            byte.kind = VALUE_REAL;
            // Going through unsigned char keeps bytes from 0x80 up positive where char is signed:
            // 0xFF becomes 255, not -1.
            byte.val = static_cast<unsigned char>(c);
            made->Write(BUFFER_U8, &byte);
        }
        return buffer;
    }
    // The table index is taken from the low 32 bits of the reference. The result is null once the
    // buffer has been deleted, which the deletion test relies on.
    IBuffer* Of(const RValue* reference) { return GetBufferByIndex(static_cast<int32_t>(reference->v64)); }
    // Copies the buffer's full size, including bytes no test wrote, such as the gap a load at an
    // offset leaves. The buffer must exist, as there is no null check.
    std::string Bytes(const RValue* reference) {
        const IBuffer* buffer = Of(reference);
        return std::string(reinterpret_cast<const char*>(buffer->GetData()), buffer->GetSize());
    }
    // Matches whole lines only, so the expected text must include the trailing newline.
    bool Printed(const std::string& line) const {
        for (const std::string& printed : m_lines)
            if (printed == line) return true;
        return false;
    }

    EmptyBuiltinRegistry m_registry;
    // A deque, because Call returns a reference to the newest element and emplace_back leaves
    // earlier references valid. In a vector, a result would dangle as soon as a later call made
    // the storage grow.
    std::deque<RValueHolder> m_results;
    std::vector<std::string> m_lines;
};

TEST_F(BufferAsyncTest, GroupOfSavesIsOneRequestWritingIntoItsFolder) {
    ScratchGameAreas areas("asyncsave");
    Call("buffer_async_group_begin", {Str("savegame")});
    EXPECT_TRUE(IsInBufferGroup());
    const char* const names[] = {"one.sav", "two.sav", "three.sav"};
    // Inside a group a save answers -1 instead of an id, because the request is only made, and its
    // id only given, when the group ends.
    for (const char* name : names)
        EXPECT_EQ(Number("buffer_save_async",
                         {Holding(std::string("data of ") + name), Str(name), Real(0), Real(-1)}),
                  -1.0)
            << name;
    EXPECT_EQ(AsyncEvent_PendingCount(), 0);
    const double id = Number("buffer_async_group_end", {});
    EXPECT_GE(id, 0.0);
    EXPECT_FALSE(IsInBufferGroup());
    EXPECT_EQ(AsyncEvent_PendingCount(), 1);
    // Nothing is written before the dispatch.
    EXPECT_FALSE(fs::exists(areas.Save() / "savegame"));
    DispatchAsyncEvents(&RecordEvent);
    // Three files give a single event, carrying the id that the group end returned.
    EXPECT_EQ(g_events, (std::vector<SaveLoadEvent>{{72, id, 1, 0}}));
    for (const char* name : names)
        EXPECT_EQ(ReadFile(areas.Save() / "savegame" / name), std::string("data of ") + name) << name;
    EXPECT_EQ(AsyncEvent_PendingCount(), 0);
}

TEST_F(BufferAsyncTest, SaveOutsideAGroupCopiesItsRangeIntoTheDefaultFolder) {
    ScratchGameAreas areas("asyncsave1");
    RValue* buffer = Holding("0123456789");
    // offset clamped into the used bytes, a size past them cut.
    const double first = Number("buffer_save_async", {buffer, Str("a.bin"), Real(4), Real(100)});
    const double second = Number("buffer_save_async", {buffer, Str("sub/b.bin"), Real(-3), Real(2)});
    EXPECT_GE(first, 0.0);
    // Outside a group each save is a request of its own, so the ids follow one another and each
    // gets its own event.
    EXPECT_EQ(second, first + 1);
    // The bytes were copied when queued: a later change is not saved.
    Of(buffer)->GetData()[4] = 'X';
    // Index 4 is the first byte of the range saved to a.bin, so reading the buffer at dispatch
    // time would write "X56789".
    DispatchAsyncEvents(&RecordEvent);
    EXPECT_EQ(g_events, (std::vector<SaveLoadEvent>{{72, first, 1, 0}, {72, second, 1, 0}}));
    // Offset 4 leaves 6 of the 10 bytes, so the size of 100 is cut to 6.
    EXPECT_EQ(ReadFile(areas.Save() / "default" / "a.bin"), "456789");
    // Offset -3 becomes 0 and size 2 takes "01". The test creates neither "default" nor "sub", so
    // the save has to make the folders on the path.
    EXPECT_EQ(ReadFile(areas.Save() / "default" / "sub" / "b.bin"), "01");
}

TEST_F(BufferAsyncTest, LoadLooksInTheGroupFolderThenTheBareNameAndGrowsTheBuffer) {
    ScratchGameAreas areas("asyncload");
    fs::create_directories(areas.Save() / "default");
    // The stream is a temporary, destroyed at the end of the statement, so the file is flushed and
    // closed before any load looks for it. The same name also exists in the bundle with other
    // content, which shows which place wins.
    std::ofstream(areas.Save() / "default" / "in.bin") << "saved";
    std::ofstream(areas.Bundle() / "in.bin") << "bundle";
    std::ofstream(areas.Bundle() / "only.bin") << "shipped";
    RValue* grown = Holding("ab");
    RValue* second = Holding("xy");
    const double id = Number("buffer_load_async", {grown, Str("in.bin"), Real(4), Real(-1)});
    const double bare = Number("buffer_load_async", {second, Str("only.bin"), Real(0), Real(3)});
    const double missing = Number("buffer_load_async", {Holding(""), Str("none.bin"), Real(0), Real(-1)});
    DispatchAsyncEvents(&RecordEvent);
    // A missing file still gets an id and an event. Its error is 0 like the others, so only the
    // status of 0 tells the failure apart.
    EXPECT_EQ(g_events, (std::vector<SaveLoadEvent>{{72, id, 1, 0}, {72, bare, 1, 0}, {72, missing, 0, 0}}));
    // The buffer held 2 bytes. Loading 5 bytes at offset 4 grows it to 9 and leaves the first two
    // alone; bytes 2 and 3 are not checked.
    EXPECT_EQ(Bytes(grown).size(), 4u + 5u);
    EXPECT_EQ(Bytes(grown).substr(0, 2), "ab");
    EXPECT_EQ(Bytes(grown).substr(4), "saved");
    // The size of 3 cuts "shipped" to "shi", which overwrites "xy" from offset 0 and grows the
    // buffer by one byte.
    EXPECT_EQ(Bytes(second), "shi");
    // A load outside a group prints the same summary as a group holding one file.
    EXPECT_TRUE(Printed("LOAD: numFiles 1, numBundleFiles 0\n"));
}

TEST_F(BufferAsyncTest, PendingLoadKeepsItsBufferFromDeletion) {
    ScratchGameAreas areas("asyncinuse");
    std::ofstream(areas.Save() / "x.bin") << "x";
    RValue* buffer = Holding("");
    Number("buffer_load_async", {buffer, Str("x.bin"), Real(0), Real(-1)});
    EXPECT_EQ(Raised("buffer_delete", {buffer}), "Cannot delete buffer, it's in use by 1 others");
    // The refused delete must leave the buffer in the table, since the pending load still has to
    // write into it.
    EXPECT_NE(Of(buffer), nullptr);
    DispatchAsyncEvents(&RecordEvent);
    ASSERT_EQ(g_events.size(), 1u);
    // The dispatch gives the count back, and the same delete that was refused above now goes
    // through.
    EXPECT_EQ(Of(buffer)->m_inUseCount, 0);
    EXPECT_EQ(Raised("buffer_delete", {buffer}), "");
    EXPECT_EQ(Of(buffer), nullptr);
}

TEST_F(BufferAsyncTest, GroupOfLoadsReadsFromItsFolderLastQueuedFirst) {
    ScratchGameAreas areas("asyncgroupload");
    fs::create_directories(areas.Save() / "slot");
    std::ofstream(areas.Save() / "slot" / "a.bin") << "A";
    std::ofstream(areas.Save() / "slot" / "b.bin") << "B";
    RValue* first = Holding("");
    RValue* second = Holding("");
    Call("buffer_async_group_begin", {Str("slot")});
    EXPECT_EQ(Number("buffer_load_async", {first, Str("a.bin"), Real(0), Real(-1)}), -1.0);
    EXPECT_EQ(Number("buffer_load_async", {second, Str("b.bin"), Real(0), Real(-1)}), -1.0);
    // The count is taken as soon as the load is queued, before the group ends and a request
    // exists.
    EXPECT_EQ(Of(first)->m_inUseCount, 1);
    const double id = Number("buffer_async_group_end", {});
    // The files are checked when the group ends, last queued first. The whole list is compared, so
    // any additional console line would fail the test.
    EXPECT_EQ(m_lines, (std::vector<std::string>{"LOAD: checking file b.bin\n", "LOAD: checking file a.bin\n",
                                                 "LOAD: numFiles 2, numBundleFiles 0\n"}));
    DispatchAsyncEvents(&RecordEvent);
    EXPECT_EQ(g_events, (std::vector<SaveLoadEvent>{{72, id, 1, 0}}));
    EXPECT_EQ(Bytes(first), "A");
    EXPECT_EQ(Bytes(second), "B");
    EXPECT_EQ(Of(first)->m_inUseCount, 0);
    EXPECT_EQ(Of(second)->m_inUseCount, 0);
}

TEST_F(BufferAsyncTest, RefusedLoadGroupHandsBackItsInUseCounts) {
    ScratchGameAreas areas("asyncmixed");
    std::ofstream(areas.Save() / "saved.bin") << "s";
    std::ofstream(areas.Bundle() / "shipped.bin") << "b";
    RValue* first = Holding("");
    RValue* second = Holding("");
    Call("buffer_async_group_begin", {Str("g")});
    Call("buffer_load_async", {first, Str("saved.bin"), Real(0), Real(-1)});
    // There is no folder "g", so both files are found by their bare names, one in the save area
    // and one in the bundle. That makes 2 files with 1 from the bundle, which is the refused mix.
    Call("buffer_load_async", {second, Str("shipped.bin"), Real(0), Real(-1)});
    EXPECT_EQ(Raised("buffer_async_group_end", {}),
              "Do not mix buffer loads from bundle and savedata in one group.");
    EXPECT_TRUE(Printed("LOAD: numFiles 2, numBundleFiles 1\n"));
    // This error closes the group and queues nothing, unlike the one for an empty group, which
    // leaves it open.
    EXPECT_FALSE(IsInBufferGroup());
    EXPECT_EQ(AsyncEvent_PendingCount(), 0);
    // No dispatch will follow to release these counts, so the refusal must do it. Otherwise the
    // delete below would be turned down for good.
    EXPECT_EQ(Of(first)->m_inUseCount, 0);
    EXPECT_EQ(Of(second)->m_inUseCount, 0);
    EXPECT_EQ(Raised("buffer_delete", {first}), "");
}

TEST_F(BufferAsyncTest, GroupRulesRaiseTheirErrors) {
    ScratchGameAreas areas("asyncrules");
    RValue* buffer = Holding("abc");
    // One rule to break: the calls in before set up the state and are expected to succeed, then
    // the named call must raise the message.
    struct Case {
        std::vector<std::pair<const char*, std::vector<RValue*>>> before;
        const char* name;
        std::vector<RValue*> args;
        const char* message;
    };
    const Case cases[] = {
        {{},
         "buffer_async_group_begin",
         {Str("two words")},
         "Group name should not contain whitespace or slash characters."},
        {{},
         "buffer_async_group_begin",
         {Str("a/b")},
         "Group name should not contain whitespace or slash characters."},
        {{},
         "buffer_async_group_begin",
         {Str("a\\b")},
         "Group name should not contain whitespace or slash characters."},
        {{{"buffer_async_group_begin", {Str("g")}}},
         "buffer_async_group_begin",
         {Str("h")},
         "only one buffer group at a time"},
        {{}, "buffer_async_group_end", {}, "no matching buffer_group_begin"},
        {{{"buffer_async_group_begin", {Str("g")}}},
         "buffer_async_group_end",
         {},
         "no content in group to save"},
        {{{"buffer_async_group_begin", {Str("g")}},
          {"buffer_save_async", {buffer, Str("s"), Real(0), Real(-1)}}},
         "buffer_load_async",
         {buffer, Str("l"), Real(0), Real(-1)},
         "mixing async save and loads in the same group"},
        {{{"buffer_async_group_begin", {Str("g")}},
          {"buffer_load_async", {buffer, Str("l"), Real(0), Real(-1)}}},
         "buffer_save_async",
         {buffer, Str("s"), Real(0), Real(-1)},
         "mixing async save and loads in the same group"},
        {{}, "buffer_save_async", {Real(20), Str("s"), Real(0), Real(-1)}, "Illegal Buffer Index 20"},
        {{}, "buffer_load_async", {Real(20), Str("l"), Real(0), Real(-1)}, "Illegal Buffer Index 20"},
    };
    for (const Case& c : cases) {
        // Closes the group a previous case left open, which would otherwise make the next begin
        // raise "only one buffer group at a time".
        BufferAsync_ResetState();
        for (const auto& [name, args] : c.before)
            CallBuiltin(m_results.emplace_back(), name, args);
        RValueHolder result;
        EXPECT_EQ(RaisedBy([&] { CallBuiltin(result, c.name, c.args); }), c.message) << c.name;
        // buffer_async_group_begin leaves its result untouched.
        if ((result.kind & KIND_MASK) != VALUE_UNDEFINED) {
            // A call that stored a result before raising must have stored -1, the same answer a
            // call inside a group gives.
            EXPECT_EQ(RValueToReal(&result), -1.0) << c.name;
        }
    }
    // The group stays open after "no content in group to save".
    BufferAsync_ResetState();
    Call("buffer_async_group_begin", {Str("g")});
    Raised("buffer_async_group_end", {});
    EXPECT_EQ(Raised("buffer_async_group_begin", {Str("h")}), "only one buffer group at a time");
    // An empty name opens a group whose files use no folder.
    BufferAsync_ResetState();
    Call("buffer_async_group_begin", {Str("")});
    Call("buffer_save_async", {buffer, Str("top.bin"), Real(0), Real(-1)});
    Number("buffer_async_group_end", {});
    // With no callback the requests are still carried out, so the file is written although no
    // event is recorded.
    DispatchAsyncEvents(nullptr);
    // The file lands at the top of the save area. An empty group name is thus not the same as
    // having no group, which would put it in "default".
    EXPECT_EQ(ReadFile(areas.Save() / "top.bin"), "abc");
    // The refused mixed load handed its in-use count back.
    EXPECT_EQ(Of(buffer)->m_inUseCount, 0);
}

TEST_F(BufferAsyncTest, GroupOptionsAnswerByKey) {
    ScratchGameAreas areas("asyncoptions");
    struct Case {
        const char* key;
        RValue* value;
        double expected;
    };
    // An answer of 0 does not mean the option was ignored: "temprloc" answers 0, yet its folder
    // joins the write list, as checked below.
    const Case cases[] = {
        {"subtitle", Str("t"), 1},    {"ps4_titleid", Str(""), 1},  {"ps5_fingerprint", Str("f"), 1},
        {"slottitle", Str(""), 1},    {"showdialog", Real(1), 1},   {"savepadindex", Real(2), 0},
        {"saveslotsize", Real(9), 0}, {"accountindex", Real(3), 0}, {"ps5_nospace_dialog", Real(1), 0},
        {"temprloc", Str("tmp"), 0},  {"no_such_key", Real(1), 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Number("buffer_async_group_option", {Str(c.key), c.value}), c.expected) << c.key;
    // A key that is not a string is answered with 0 and raises no error.
    EXPECT_EQ(Number("buffer_async_group_option", {Real(5), Real(1)}), 0.0);
    EXPECT_TRUE(Printed("unknown option no_such_key passed to F_BUFFER_Async_Group_Option\n"));
    // A folder inside the save area joins the write list; one outside does not.
    EXPECT_TRUE(IsInAllowedDirectory(AllowListKind::Write, (areas.Save() / "tmp" / "f").c_str()));
    const fs::path outside = areas.Root() / "elsewhere";
    Call("buffer_async_group_option", {Str("temprloc"), Str(outside.c_str())});
    EXPECT_FALSE(IsInAllowedDirectory(AllowListKind::Write, (outside / "f").c_str()));
    // The same kind of target written as a relative path: the ".." has to be resolved before the
    // check, since the unresolved text would still begin with the save area's path.
    Call("buffer_async_group_option", {Str("temprloc"), Str("../elsewhere")});
    EXPECT_FALSE(IsInAllowedDirectory(AllowListKind::Write, (outside / "f").c_str()));
}

} // namespace
