// Paths: the path chunk with its empty slots and stored kinds, straight and
// smooth computation, positions along the length, the transformations about
// the centre, the table's names and slots, and the path built-ins' results
// and messages.
#include "../Core/RuntimeTestSupport.h"
#include "Core/Main.h"
#include "GameData/GameFileCursor.h"
#include "Motion/PathBuiltins.h"
#include "Motion/PathMain.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace runtime_test;

// A little-endian game data block written field by field.
struct Block {
    // Records refer to each other by positions in this vector. Data is added only at the end, so
    // an offset taken earlier stays valid as the block grows.
    std::vector<uint8_t> bytes;
    uint32_t Size() const { return static_cast<uint32_t>(bytes.size()); }
    void U32(uint32_t v) { Put(&v); }
    void F32(float v) { Put(&v); }
    // Overwrites four bytes that are already written, so at + 4 must not exceed Size(). Nothing is
    // added and the other offsets keep their meaning.
    void Patch(uint32_t at, uint32_t v) { std::memcpy(bytes.data() + at, &v, 4); }
    // Returns the offset of the first character. The zero padding keeps the next field on a
    // multiple of four: "path_odd" takes 9 bytes with its terminator and is padded to 12.
    uint32_t Text(const char* text) {
        const uint32_t at = Size();
        bytes.insert(bytes.end(), text, text + std::strlen(text) + 1);
        while (bytes.size() % 4 != 0)
            bytes.push_back(0);
        return at;
    }

private:
    // Copies four bytes in the host's own order, so the block is little-endian only on a
    // little-endian machine. The argument must point at a four-byte value.
    void Put(const void* v) {
        const auto* b = static_cast<const uint8_t*>(v);
        bytes.insert(bytes.end(), b, b + 4);
    }
};

struct RecordPoint {
    float x, y, speed;
};

// Writes the name first, because the record stores the name's offset, and returns the offset of
// the record itself. A record is five words, with the point count at byte 16, followed by three
// floats for each point.
uint32_t Record(Block& block, const char* name, int32_t kind, bool closed, int32_t precision,
                const std::vector<RecordPoint>& points) {
    const uint32_t nameAt = block.Text(name);
    const uint32_t at = block.Size();
    block.U32(nameAt);
    block.U32(static_cast<uint32_t>(kind));
    block.U32(closed ? 1 : 0);
    block.U32(static_cast<uint32_t>(precision));
    block.U32(static_cast<uint32_t>(points.size()));
    for (const RecordPoint& p : points) {
        block.F32(p.x);
        block.F32(p.y);
        block.F32(p.speed);
    }
    return at;
}

// Four sides of 10 at one speed: closed, the length is 40, so a position along it is easy to check
// by hand.
const std::vector<RecordPoint> kSquare = {{0, 0, 100}, {10, 0, 100}, {10, 10, 100}, {0, 10, 100}};

// Loads a chunk whose body starts at bodyAt and runs to the end.
bool Load(Block& block, uint32_t bodyAt) {
    // The offsets in the list count from the start of the block and not from the body, so loading
    // needs a cursor over the whole block as well as one over the body.
    GameDataCursor whole(block.bytes.data(), block.Size());
    GameDataCursor body(block.bytes.data() + bodyAt, block.Size() - bodyAt);
    return Path_Load(body, whole);
}

class PathTest : public testing::Test, protected TestValues {
protected:
    void SetUp() override {
        BeginRuntimeTest();
        Path_Init();
        // The built-ins reach the table through these services, so they are set once the table is
        // ready and cleared in TearDown before the table is shut down.
        SetPathServices(&GetPathTableServices());
    }
    void TearDown() override {
        SetPathServices(nullptr);
        Path_Shutdown();
        EndRuntimeTest();
    }

    // The arguments are passed as pointers, so the values behind them must live until the call
    // returns.
    RValue Run(const char* name, const std::vector<RValue*>& args) {
        return CallRowByName(kPathResourceBuiltins, name, args);
    }
    // Converts the result to a number, which hides its kind. A test that checks the kind calls Run
    // instead.
    double Number(const char* name, const std::vector<RValue*>& args) {
        RValue r = Run(name, args);
        return RValueToReal(&r);
    }
};

TEST_F(PathTest, ChunkWithEmptySlotAndStoredKind) {
    Block block;
    block.U32(0); // something before the chunk, so offsets are not body offsets
    const uint32_t square = Record(block, "path_square", 0, true, 4, kSquare);
    // The two points are a 3-4-5 triangle's long side apart, which gives length 50. The speeds 50
    // and 150 average 100 at the middle.
    const uint32_t odd = Record(block, "path_odd", 5, false, 4, {{0, 0, 50}, {30, 40, 150}});
    const uint32_t body = block.Size();
    // Three slots are listed, and the zero offset in the middle one leaves slot 1 empty without
    // moving the path after it.
    block.U32(3);
    block.U32(square);
    block.U32(0);
    block.U32(odd);
    ASSERT_TRUE(Load(block, body));

    EXPECT_EQ(Path_Count(), 3);
    EXPECT_FALSE(Path_Exists(1));
    EXPECT_STREQ(Path_GetName(1), "<undefined>");
    EXPECT_EQ(Path_FindByName("path_odd"), 2);

    const CPathShape* p = Path_GetShape(0);
    ASSERT_NE(p, nullptr);
    // A closed path repeats its first point at the end, so four corners give five computed points.
    EXPECT_EQ(p->ComputedPoints().size(), 5u);
    EXPECT_FLOAT_EQ(p->GetLength(), 40.0f);
    // The position is a fraction of the length 40: 0.125 is 5 units, halfway along the first side,
    // and 0.25 is 10 units, the first corner. Below 0 the start is used, and 1 is the start again
    // because the path is closed.
    const struct {
        float t, x, y;
    } positions[] = {{0.0f, 0, 0}, {0.25f, 10, 0}, {0.5f, 10, 10},
                     {1.0f, 0, 0}, {-1.0f, 0, 0},  {0.125f, 5, 0}};
    for (const auto& c : positions) {
        SCOPED_TRACE(c.t);
        EXPECT_FLOAT_EQ(p->GetXAt(c.t), c.x);
        EXPECT_FLOAT_EQ(p->GetYAt(c.t), c.y);
    }

    const CPathShape* k = Path_GetShape(2);
    ASSERT_NE(k, nullptr);
    // Loading keeps the stored kind as it is, while SetKind turns an unknown kind into 0. Kind 5
    // is still computed as straight.
    EXPECT_EQ(k->GetKind(), 5);
    EXPECT_EQ(k->ComputedPoints().size(), 2u); // straight, open
    EXPECT_FLOAT_EQ(k->GetLength(), 50.0f);
    EXPECT_FLOAT_EQ(k->GetSpeedAt(0.5f), 100.0f);

    std::vector<int32_t> ids;
    Path_CollectIds(&ids);
    EXPECT_EQ(ids, (std::vector<int32_t>{0, 2}));
    int32_t highest = 0, slots = 0;
    // The result counts filled slots, while the last argument receives the slots including the
    // empty one: 2 against 3 here.
    EXPECT_EQ(Path_CountTable(&highest, &slots), 2);
    EXPECT_EQ(highest, 2);
    EXPECT_EQ(slots, 3);
}

TEST_F(PathTest, MalformedChunksFailTheLoad) {
    Block past;
    const uint32_t body = past.Size();
    past.U32(1);
    past.U32(400); // past the block
    EXPECT_FALSE(Load(past, body));
    EXPECT_EQ(Path_Count(), 0);

    Block many;
    const uint32_t at = Record(many, "p", 0, false, 4, {{1, 2, 3}});
    // The count follows four words, hence byte 16. At 12 bytes a point the size needs more than 32
    // bits and would wrap to -12 in signed 32-bit arithmetic, so the count has to be checked
    // without that overflow.
    many.Patch(at + 16, 0x7FFFFFFF); // more points than the block holds
    const uint32_t body2 = many.Size();
    many.U32(1);
    many.U32(at);
    EXPECT_FALSE(Load(many, body2));

    Block empty;
    EXPECT_TRUE(Load(empty, 0)); // an empty body lists no paths
    EXPECT_EQ(Path_Count(), 0);
}

TEST_F(PathTest, EmptyAndOnePointPaths) {
    CPathShape path;
    // The starting values differ from the expected ones, so the checks show that GetPosition wrote
    // all three.
    float x = 1, y = 1, speed = 0;
    path.GetPosition(0.5f, &x, &y, &speed);
    EXPECT_EQ(x, 0.0f);
    EXPECT_EQ(y, 0.0f);
    EXPECT_EQ(speed, 100.0f);
    // An index outside the points gives a point at the origin with speed 1, not the speed 100 that
    // an empty path reports for a position.
    const PathPoint missing = path.GetPoint(-1);
    EXPECT_EQ(missing.x, 0.0f);
    EXPECT_EQ(missing.speed, 1.0f);
    path.SetClosed(false);
    path.AddPoint(3, 4, 70);
    for (float t : {0.0f, 0.5f, 1.0f}) {
        path.GetPosition(t, &x, &y, &speed);
        EXPECT_EQ(x, 3.0f);
        EXPECT_EQ(speed, 70.0f);
    }
}

TEST_F(PathTest, SmoothPaths) {
    CPathShape open;
    open.SetClosed(false);
    open.SetKind(1);
    open.AddPoint(0, 0, 100);
    open.AddPoint(40, 0, 100);
    open.AddPoint(40, 40, 100);
    const auto& pts = open.ComputedPoints();
    // More computed points than the three control points show that the curve was subdivided.
    ASSERT_GT(pts.size(), 3u);
    EXPECT_EQ(pts.front().x, 0.0f);
    EXPECT_EQ(pts.front().y, 0.0f);
    EXPECT_EQ(pts.back().x, 40.0f);
    EXPECT_EQ(pts.back().y, 40.0f);
    // The curve's middle lies between the control point and the chord.
    EXPECT_LT(open.GetLength(), 80.0f);
    // The straight route by the corner is 40 + 40 = 80 long, and the direct line between the ends
    // is 40 times the square root of 2, about 56.57. A curve that cuts the corner must lie between
    // the two.
    EXPECT_GT(open.GetLength(), 40.0f * 1.4142f);

    open.SetPrecision(0); // only the ends remain
    ASSERT_EQ(open.ComputedPoints().size(), 2u);
    EXPECT_EQ(open.ComputedPoints()[1].y, 40.0f);

    CPathShape two;
    two.SetClosed(false);
    two.SetKind(1);
    two.AddPoint(0, 0, 100);
    EXPECT_EQ(two.ComputedPoints().size(), 2u); // one point, twice
    two.AddPoint(10, 0, 100);
    EXPECT_FLOAT_EQ(two.GetLength(), 10.0f);

    // A new path is closed, so SetClosed is not called here.
    CPathShape closed;
    closed.SetKind(1);
    for (const RecordPoint& p : kSquare)
        closed.AddPoint(p.x * 4, p.y * 4, p.speed);
    const auto& ring = closed.ComputedPoints();
    ASSERT_GT(ring.size(), 4u);
    EXPECT_EQ(ring.front().x, ring.back().x);
    EXPECT_EQ(ring.front().y, ring.back().y);
    closed.SetPrecision(0); // no curve points: nothing to follow
    EXPECT_EQ(closed.GetLength(), 0.0f);
}

TEST_F(PathTest, SettingsClampAndTransformsAboutTheCentre) {
    CPathShape path;
    // Only 0 and 1 are accepted; other values fall back to 0 and are not clamped to the nearest,
    // so 2 becomes 0 and not 1.
    const struct { int32_t given, kind; } kinds[] = {{1, 1}, {2, 0}, {-1, 0}, {0, 0}};
    for (const auto& c : kinds) {
        path.SetKind(c.given);
        EXPECT_EQ(path.GetKind(), c.kind) << c.given;
    }
    // Precision is clamped to the range 0 to 8.
    const struct { int32_t given, precision; } precisions[] = {{12, 8}, {-3, 0}, {5, 5}};
    for (const auto& c : precisions) {
        path.SetPrecision(c.given);
        EXPECT_EQ(path.GetPrecision(), c.precision) << c.given;
    }

    // The points are placed so that their extent is centred on the origin, which leaves the
    // rotation with no offset to account for.
    path.SetClosed(false);
    path.AddPoint(10, 0, 100); // right of the centre (0, 0)
    path.AddPoint(-10, 0, 100);
    path.AddPoint(0, 5, 100);
    path.AddPoint(0, -5, 100);
    path.Rotate(90);
    EXPECT_NEAR(path.GetPoint(0).x, 0.0f, 1e-4f);
    EXPECT_NEAR(path.GetPoint(0).y, -10.0f, 1e-4f); // above: y grows downward

    CPathShape box;
    box.AddPoint(0, 0, 100);
    box.AddPoint(10, 20, 100);
    // The first point lies (-5, -10) from the centre. Scaled, that is (-10, -30), and adding the
    // centre back gives (-5, -20). The centre itself stays, so the mirror and flip below also work
    // about (5, 10): x goes from -5 to 15 and y from -20 to 40.
    box.Scale(2, 3); // about (5, 10)
    EXPECT_EQ(box.GetPoint(0).x, -5.0f);
    EXPECT_EQ(box.GetPoint(0).y, -20.0f);
    box.MirrorHorizontal();
    EXPECT_EQ(box.GetPoint(0).x, 15.0f);
    box.FlipVertical();
    EXPECT_EQ(box.GetPoint(0).y, 40.0f);
    box.Shift(1, 1);
    EXPECT_EQ(box.GetPoint(0).x, 16.0f);
    box.Reverse();
    EXPECT_EQ(box.GetPoint(1).x, 16.0f);
    // The source grows while it is being read, so the append must take only the two points present
    // at the start.
    box.Append(&box); // a path may append itself
    EXPECT_EQ(box.GetPointCount(), 4);
    box.InsertPoint(4, 7, 7, 100); // at the count: appends
    box.InsertPoint(9, 7, 7, 100); // ignored
    box.DeletePoint(-1);           // ignored
    EXPECT_EQ(box.GetPointCount(), 5);
    box.Clear();
    EXPECT_EQ(box.GetPointCount(), 0);
    EXPECT_EQ(box.GetLength(), 0.0f);
    EXPECT_TRUE(box.IsClosed());
}

TEST_F(PathTest, TableSlotsAndNames) {
    EXPECT_EQ(Path_New(), 0);
    EXPECT_EQ(Path_New(), 1);
    Path_GetShape(0)->AddPoint(1, 2, 3);
    EXPECT_TRUE(Path_Delete(1));
    EXPECT_FALSE(Path_Delete(1));
    EXPECT_EQ(Path_New(), 2); // deleted slots are not reused
    EXPECT_STREQ(Path_GetName(2), "__newpath2");
    // Slot 1 was emptied above. Duplicating it reports -1 and adds no slot, which is why the next
    // copy lands in slot 3.
    EXPECT_EQ(Path_Duplicate(1), -1);
    const int32_t copy = Path_Duplicate(0);
    EXPECT_EQ(copy, 3);
    EXPECT_STREQ(Path_GetName(3), "__newpath3");
    EXPECT_EQ(Path_GetShape(3)->GetPoint(0).y, 2.0f);

    // Into the empty slot 1: a path appears there, without a name.
    EXPECT_TRUE(Path_Assign(1, 0));
    EXPECT_EQ(Path_GetShape(1)->GetPointCount(), 1);
    // Assigning can fill an empty slot but does not extend the table, so an index past the last
    // slot fails.
    EXPECT_FALSE(Path_Assign(9, 0));
    EXPECT_EQ(RaisedBy([] { Path_Assign(3, 3); }).find("ERROR: Can not assign a path to itself!") !=
                  std::string::npos,
              true);
}

TEST_F(PathTest, BuiltinResultsAndMessages) {
    RValue added = Run("path_add", {});
    EXPECT_EQ(added.kind & KIND_MASK, static_cast<uint32_t>(VALUE_REF));
    RValue* path = &added;
    Run("path_add_point", {path, Real(0), Real(0), Real(100)});
    Run("path_add_point", {path, Real(30), Real(40), Real(50)});
    // Left closed, the path would also count the way back and be 100 long instead of 50.
    Run("path_set_closed", {path, Real(0)});
    EXPECT_EQ(Number("path_get_number", {path}), 2);
    EXPECT_EQ(Number("path_get_length", {path}), 50);
    EXPECT_EQ(Number("path_get_point_x", {path, Real(1)}), 30);
    EXPECT_EQ(Number("path_get_point_speed", {path, Real(5)}), 0); // past the points
    EXPECT_EQ(Number("path_get_speed", {path, Real(0.5)}), 75);
    EXPECT_EQ(Number("path_get_closed", {path}), 0);
    // The copy takes slot 1 and is deleted right after its kind is checked. That leaves slot 1
    // empty for the missing-path checks below.
    RValue dup = Run("path_duplicate", {path});
    EXPECT_EQ(dup.kind & KIND_MASK, static_cast<uint32_t>(VALUE_REAL));
    EXPECT_EQ(Number("path_delete", {Real(1)}), 1);
    // A missing path gives -1 here except for path_get_closed, which gives 0. The second argument
    // passed to each getter serves those that take a point index or a position.
    const struct {
        const char* name;
        double missing;
    } getters[] = {{"path_get_length", -1},    {"path_get_kind", -1},   {"path_get_closed", 0},
                   {"path_get_precision", -1}, {"path_get_number", -1}, {"path_get_point_x", -1},
                   {"path_get_x", -1}};
    for (const auto& g : getters)
        EXPECT_EQ(Number(g.name, {Real(1), Real(0)}), g.missing) << g.name;
    EXPECT_EQ(Number("path_exists", {Real(1)}), 0);
    EXPECT_EQ(Number("path_exists", {Undefined()}), 0);
    EXPECT_EQ(Number("path_exists", {Real(0)}), 1);

    // Slot 0 holds a path, slot 1 is empty and slot 7 is past the table. An empty slot gives the
    // built-in's own message, while an index outside the table is refused as a reference.
    const struct {
        const char* name;
        std::vector<double> args;
        const char* message;
    } errors[] = {
        {"path_append", {1, 0}, "Appending to non-existing path."},
        {"path_append", {0, 1}, "Appending a non-existing path."},
        {"path_delete", {1}, "Trying to delete non-existing path."},
        {"path_duplicate", {1}, "Trying to duplicate non-existing path."},
        {"path_assign", {0, 0}, "ERROR: Can not assign a path to itself!"},
        {"path_assign", {0, 1}, "Error assigning a path."},
        {"path_get_length", {7}, "invalid reference"},
    };
    for (const auto& e : errors) {
        std::vector<RValue*> args;
        for (const double a : e.args)
            args.push_back(Real(a));
        const std::string raised = RaisedBy([&] { Run(e.name, args); });
        EXPECT_NE(raised.find(e.message), std::string::npos) << e.name << ": " << raised;
    }
}

} // namespace
