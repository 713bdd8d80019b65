// Time lines: the time-line chunk with its events and empty slots, the
// moment searches at and around moment times, adding, replacing and
// removing moments, the table's deletion that moves later time lines down,
// and the time-line built-ins' results and messages.
#include "../Core/RuntimeTestSupport.h"
#include "Core/Main.h"
#include "GameData/GameFileCursor.h"
#include "Motion/TimeLineBuiltins.h"
#include "Motion/TimeLineMain.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace runtime_test;

// The first argument of Ref in these tests; the second is the time line's index in the table.
constexpr int32_t kTimeLineRef = 0x1000007;

// The entry a moment holds for a script: the index doubled plus one, so script 4 is 9. The set low
// bit tells it from an event, whose entry is even.
uintptr_t Script(int32_t index) {
    return (static_cast<uintptr_t>(index) << 1) | 1u;
}

class TimeLineTest : public testing::Test, protected TestValues {
protected:
    void SetUp() override {
        BeginRuntimeTest();
        TimeLine_Init();
        // Set after the table exists and cleared before it is shut down, so the built-ins never
        // reach a table that is gone.
        SetTimeLineServices(&GetTimeLineTableServices());
    }
    void TearDown() override {
        SetTimeLineServices(nullptr);
        TimeLine_Shutdown();
        EndRuntimeTest();
    }

    // Goes through the table of built-ins by name, as the path tests do, and the caller keeps the
    // argument values alive.
    RValue Run(const char* name, const std::vector<RValue*>& args) {
        return CallRowByName(kTimeLineResourceBuiltins, name, args);
    }
    double Number(const char* name, const std::vector<RValue*>& args) {
        RValue r = Run(name, args);
        return RValueToReal(&r);
    }
    // A time line with script moments at 10, 20 and 30 (scripts 1, 2, 3).
    CTimeLineMoments* ThreeMoments() {
        CTimeLineMoments* timeline = TimeLine_GetMoments(TimeLine_New());
        // The times are added out of order on purpose: the moments must end up sorted, since the
        // searches rely on it.
        timeline->AddMomentScript(20, 2);
        timeline->AddMomentScript(30, 3);
        timeline->AddMomentScript(10, 1); // before the first: at index 0
        return timeline;
    }
};

TEST_F(TimeLineTest, SearchesAroundMomentTimes) {
    const CTimeLineMoments* timeline = ThreeMoments();
    ASSERT_EQ(timeline->GetMomentCount(), 3);
    // With no moment on the wanted side, the search forward gives the count, 3, and the search
    // backward gives -1. For 25 the neighbours are 30 at index 2 and 20 at index 1. The time 19.5
    // must not be rounded to 20, or the backward search would give 1.
    const struct {
        float t;
        int32_t atOrAfter, atOrBefore;
    } cases[] = {{5, 0, -1}, {10, 0, 0}, {15, 1, 0}, {19.5f, 1, 0}, {25, 2, 1}, {30, 2, 2}, {31, 3, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.t);
        EXPECT_EQ(timeline->FindMomentAtOrAfter(c.t), c.atOrAfter);
        EXPECT_EQ(timeline->FindMomentAtOrBefore(c.t), c.atOrBefore);
    }
    EXPECT_EQ(timeline->FindMoment(20), 1);
    // This search needs an exact time and does not settle for a neighbour.
    EXPECT_EQ(timeline->FindMoment(21), -1);
    EXPECT_EQ(timeline->GetEvent(0), Script(1));
    EXPECT_EQ(timeline->GetEvent(-1), 0u);
    EXPECT_EQ(timeline->GetEvent(3), 0u);
    // An index past the end reads as time 0, which a real moment may also have, so callers must
    // check the index against the count.
    EXPECT_EQ(timeline->GetMomentTime(3), 0);

    CTimeLineMoments empty;
    // The same rule as above: 0 is the count of an empty time line, so it means past the end and
    // not the first moment.
    EXPECT_EQ(empty.FindMomentAtOrAfter(5), 0);
    EXPECT_EQ(empty.FindMomentAtOrBefore(5), -1);
}

TEST_F(TimeLineTest, AddSetAndRemoveMoments) {
    CTimeLineMoments* timeline = ThreeMoments();
    timeline->AddMomentScript(20, 9); // a moment has that time: unchanged
    EXPECT_EQ(timeline->GetMomentCount(), 3);
    EXPECT_EQ(timeline->GetEvent(1), Script(2));
    timeline->SetMomentScript(20, 9);
    EXPECT_EQ(timeline->GetEvent(1), Script(9));
    // Setting replaces the script of an existing moment but does not create one, while adding
    // creates a moment but does not replace one.
    timeline->SetMomentScript(25, 4); // no such moment
    EXPECT_EQ(timeline->GetMomentCount(), 3);

    timeline->RemoveMoment(15); // no such moment
    EXPECT_EQ(timeline->GetEvent(0), Script(1));
    timeline->RemoveMoment(10);
    // Removing moves the later moments down without lowering the count. The last place keeps its
    // old time, 30, with an empty entry, so the count is not the number of moments that still do
    // something.
    EXPECT_EQ(timeline->GetMomentCount(), 3);
    const int32_t times[] = {20, 30, 30};
    const uintptr_t entries[] = {Script(9), Script(3), 0};
    for (int32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(timeline->GetMomentTime(i), times[i]) << i;
        EXPECT_EQ(timeline->GetEvent(i), entries[i]) << i;
    }
    timeline->Clear();
    EXPECT_EQ(timeline->GetMomentCount(), 0);
}

TEST_F(TimeLineTest, DeleteMovesLaterTimeLinesDown) {
    for (int32_t i = 0; i < 3; ++i)
        EXPECT_EQ(TimeLine_New(), i);
    // Marks the last time line, so the test can tell that the moments move together with the name.
    TimeLine_GetMoments(2)->AddMomentScript(5, 1);
    EXPECT_TRUE(TimeLine_Delete(0));
    EXPECT_FALSE(TimeLine_Delete(2)); // now empty
    // Slot 0 now holds what was in slot 1, and slot 1 what was in slot 2. Indices kept from before
    // a deletion therefore refer to other time lines.
    EXPECT_STREQ(TimeLine_GetName(0), "__newtimeline1");
    EXPECT_STREQ(TimeLine_GetName(1), "__newtimeline2");
    EXPECT_EQ(TimeLine_GetMoments(1)->GetMomentCount(), 1);
    EXPECT_STREQ(TimeLine_GetName(2), "<undefined>");
    // The freed slot stays at the end of the table, so the count is still 3 and the next new time
    // line gets index 3, with its name numbered to match.
    EXPECT_EQ(TimeLine_Count(), 3);
    EXPECT_EQ(TimeLine_New(), 3);
    EXPECT_STREQ(TimeLine_GetName(3), "__newtimeline3");
    EXPECT_EQ(TimeLine_FindByName("__newtimeline2"), 1);
    std::vector<int32_t> ids;
    TimeLine_CollectIds(&ids);
    EXPECT_EQ(ids, (std::vector<int32_t>{0, 1, 3}));
    // Both outputs may be null when only the number of filled slots is wanted.
    EXPECT_EQ(TimeLine_CountTable(nullptr, nullptr), 3);
}

// A block: the name, a record with two moments (one event record without
// actions, one without a record), an empty slot, a record without moments.
struct Chunk {
    std::vector<uint8_t> bytes;
    // Offset of the list of records. The names, events and records are written before it.
    uint32_t body = 0;
    void U32(uint32_t v) {
        const auto* b = reinterpret_cast<const uint8_t*>(&v);
        bytes.insert(bytes.end(), b, b + 4);
    }
    uint32_t Size() const { return static_cast<uint32_t>(bytes.size()); }
    void Patch(uint32_t at, uint32_t v) { std::memcpy(bytes.data() + at, &v, 4); }
};

Chunk MakeChunk() {
    Chunk c;
    // Keeps the data off offset 0, which the fields below use to mean that there is no record.
    c.U32(0);
    const uint32_t name = c.Size();
    // The explicit length 12 keeps the zeros; without it the string would stop at the first one.
    // Eight letters and four zeros also keep the next word aligned.
    for (const char ch : std::string("tl_intro\0\0\0\0", 12))
        c.bytes.push_back(static_cast<uint8_t>(ch));
    const uint32_t event = c.Size();
    c.U32(0); // no actions
    const uint32_t first = c.Size();
    c.U32(name);
    // Two moments follow, each a time and the offset of its event record. The second has offset 0.
    c.U32(2);
    c.U32(10);
    c.U32(event);
    c.U32(20);
    c.U32(0);
    const uint32_t second = c.Size();
    c.U32(name);
    c.U32(0);
    c.body = c.Size();
    c.U32(3);
    c.U32(first);
    c.U32(0);
    c.U32(second);
    return c;
}

// The chunk's offsets count from the start of the block, hence the second cursor over all of it.
bool Load(Chunk& c) {
    GameDataCursor whole(c.bytes.data(), c.Size());
    GameDataCursor body(c.bytes.data() + c.body, c.Size() - c.body);
    return TimeLine_Load(body, whole, false);
}

TEST_F(TimeLineTest, ChunkMomentsAndEmptySlots) {
    Chunk c = MakeChunk();
    ASSERT_TRUE(Load(c));
    EXPECT_EQ(TimeLine_Count(), 3);
    EXPECT_FALSE(TimeLine_Exists(1));
    const CTimeLineMoments* timeline = TimeLine_GetMoments(0);
    ASSERT_NE(timeline, nullptr);
    EXPECT_STREQ(timeline->GetName(), "tl_intro");
    ASSERT_EQ(timeline->GetMomentCount(), 2);
    EXPECT_EQ(timeline->GetMomentTime(1), 20);
    // Both moments hold events (owned, freed with the table: ASan sees leaks).
    EXPECT_NE(timeline->GetEvent(0), 0u);
    // A clear low bit means the entry is not a script.
    EXPECT_EQ(timeline->GetEvent(1) & 1u, 0u);
    // A record without moments is still a time line, unlike the empty slot 1.
    EXPECT_EQ(TimeLine_GetMoments(2)->GetMomentCount(), 0);
    EXPECT_TRUE(TimeLine_Delete(0)); // a loaded time line: its events go

    Chunk bad = MakeChunk();
    // The first word of the body is the number of slots, so body + 4 is the first record's offset.
    // The block is only 68 bytes long.
    bad.Patch(bad.body + 4, 4000); // a record past the block
    EXPECT_FALSE(Load(bad));
    // The failed load does not leave the time lines of the earlier load in the table.
    EXPECT_EQ(TimeLine_Count(), 0);
    Chunk many = MakeChunk();
    // A moment takes 8 bytes, so this count needs 2 to the power 33 bytes, which would wrap to 0
    // in 32 bits and look as if it fits.
    many.Patch(many.body - 4, 0x40000000); // the second record's moment count
    EXPECT_FALSE(Load(many));
}

TEST_F(TimeLineTest, BuiltinResultsAndMessages) {
    RValue added = Run("timeline_add", {});
    EXPECT_EQ(added.kind & KIND_MASK, static_cast<uint32_t>(VALUE_REF));
    RValue* timeline = &added;
    EXPECT_EQ(Number("timeline_size", {timeline}), 0);
    // An existing time line without moments gives 0, while a missing one gives -1, as checked
    // further down.
    EXPECT_EQ(Number("timeline_max_moment", {timeline}), 0);
    Run("timeline_moment_add_script", {timeline, Real(15), Real(4)});
    Run("timeline_moment_add_script", {timeline, Real(15), Real(7)}); // the first script stays
    Run("timeline_moment_add_script", {timeline, Real(40), Real(5)});
    EXPECT_EQ(Number("timeline_size", {timeline}), 2);
    EXPECT_EQ(TimeLine_GetMoments(0)->GetEvent(0), Script(4));
    EXPECT_EQ(Number("timeline_max_moment", {timeline}), 40);
    Run("timeline_moment_clear", {timeline, Real(15)});
    // Clearing moment 15 moved the moment at 40 down to index 0, so its script 5 is found there.
    EXPECT_EQ(TimeLine_GetMoments(0)->GetEvent(0), Script(5));
    RValue name = Run("timeline_get_name", {timeline});
    EXPECT_STREQ(RValueGetCString(&name), "__newtimeline0");
    // The result holds a counted string that this test has to release itself, after the last use
    // of its characters.
    name.ReleaseIfCounted();

    RValue exists = Run("timeline_exists", {timeline});
    EXPECT_EQ(exists.kind & KIND_MASK, static_cast<uint32_t>(VALUE_BOOL));
    EXPECT_EQ(Number("timeline_delete", {Ref(kTimeLineRef, 0)}), 1);
    EXPECT_EQ(Number("timeline_exists", {Ref(kTimeLineRef, 0)}), 0);
    EXPECT_EQ(Number("timeline_size", {Ref(kTimeLineRef, 0)}), -1);
    EXPECT_EQ(Number("timeline_max_moment", {Ref(kTimeLineRef, 0)}), -1);
    EXPECT_NE(
        RaisedBy([&] { Run("timeline_delete", {Real(0)}); }).find("Trying to delete non-existing timeline."),
        std::string::npos);
    // Slot 0 is empty but inside the table, so deleting it gives the built-in's own message. Index
    // 3 is outside the table and is refused as a reference.
    EXPECT_NE(RaisedBy([&] { Run("timeline_size", {Real(3)}); }).find("invalid reference"),
              std::string::npos);
}

} // namespace
