// The motion built-ins in a running room: move_and_collide sliding along
// walls (listing each wall once), its argument rules and its clamps;
// move_wrap and move_random over the room's size; path_start and path_end
// with their scope and reference errors; and the motion-planning built-ins
// reaching the motion-planning module with their arguments.
#include "Objects/MotionBuiltins.h"
#include "../Core/RuntimeTestSupport.h"
#include "../helpers/SpriteTestSupport.h"
#include "Base/Random.h"
#include "Core/Error.h"
#include "Core/Exception.h"
#include "Core/Main.h"
#include "Core/Operators.h"
#include "Core/ValueArray.h"
#include "Objects/CollisionPrecise.h"
#include "Objects/CollisionTrees.h"
#include "Objects/Instance.h"
#include "Objects/InstanceCommands.h"
#include "Objects/MotionPlanning.h"
#include "Objects/ObjectMain.h"
#include "PathTestSupport.h"
#include "Room/RoomMain.h"
#include "Room/RoomServices.h"
#include "RoomTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace runtime_test;

// These indexes also serve as the object argument of the built-ins, so a test that passes
// Real(kWall) passes 0. SetUp creates all three without a parent and with the square sprite, and
// sets the solid flag on kWall alone.
constexpr int32_t kWall = 0; // solid
constexpr int32_t kMover = 1;
constexpr int32_t kGhost = 2; // not solid
// Slots in the sprite table. SetUp fills slot 0 with the 16 by 16 square and slot 1 with the 400
// by 16 bar, and a test gives an instance the bar by setting its sprite index.
constexpr int32_t kSquareSprite = 0;
constexpr int32_t kBarSprite = 1; // a rotated-rectangle sprite

// right and bottom are the last pixels inside the box, so the size is one larger: 15 gives a width
// of 16. Expected positions depend on this, for example 84 for a mover that touches a wall at x =
// 100.
CSprite* MakeSprite(float right, float bottom, int32_t collisionKind) {
    CSprite& sprite = *sprite_test::New({.collisionKind = collisionKind});
    sprite.width = static_cast<int32_t>(right) + 1;
    sprite.height = static_cast<int32_t>(bottom) + 1;
    sprite.bbox_right = right;
    sprite.bbox_bottom = bottom;
    return &sprite;
}

using Routine = void (*)(RValue&, CInstance*, CInstance*, int, RValue*);

// Each test places instances with Make, runs a built-in through Call, then reads m_result, m_args
// or the instance itself. The room, the sprite table and the service pointers are shared by the
// whole process, which is why TearDown has to undo what SetUp and the tests install.
class MotionBuiltinsTest : public testing::Test, protected TestValues {
protected:
    // The order matters: the object resources must exist before one is looked up and flagged
    // solid, and before their events are prepared. The room comes last, so instances made by a
    // test find objects and sprites already in place.
    void SetUp() override {
        BeginRuntimeTest();
        room_test::BeginCollisionTest();
        for (const int32_t index : {kWall, kMover, kGhost})
            CreateObjectResource(index, "obj", -1)->m_spriteIndex = kSquareSprite;
        FindObjectByIndex(kWall)->m_flags |= OBJECT_RESOURCE_FLAG_SOLID;
        PrepareObjectEvents();
        Sprite_SetEntry(kSquareSprite, &m_square);
        Sprite_SetEntry(kBarSprite, &m_bar);
        room_test::BeginEmptyRoom(m_entryBytes);
        // Tests write the room's width and height through this pointer. A fatal failure in SetUp
        // makes GoogleTest skip the test body, so a null room is never dereferenced there.
        ASSERT_NE(Run_Room, nullptr);
        // The tolerance is a global, so it is put back to its default here and does not depend on
        // what ran earlier in the same process.
        MathEpsilon = kDefaultMathEpsilon;
    }
    void TearDown() override {
        // Values that hold arrays go before the collector's heap does.
        SetUndefined(m_result);
        // The copied arguments may refer to arrays or structs of the runtime, so they are released
        // while it is still up, before EndRuntimeTest.
        m_args.clear();
        m_values.clear();
        // Tests install the address of a local path table, which is gone by the time TearDown
        // runs. The pointer has to be cleared so that the next test does not start with a dangling
        // one.
        SetPathServices(nullptr);
        room_test::EndCollisionTest();
        EndRuntimeTest();
    }

    static CInstance* Make(int32_t object, float x, float y) { return room_test::MakeInstance(object, x, y); }
    static int32_t Id(const CInstance* instance) { return room_test::InstanceIdOf(instance); }

    // Calls the routine with copies of the values (the routine may change
    // them: see Arguments()).
    void Call(Routine routine, CInstance* self, std::initializer_list<RValue*> values,
              CInstance* other = nullptr) {
        // The copies stay in m_args until the next call, which lets a test read back a slot that
        // the routine rewrote, such as the target in slot 2 of move_and_collide.
        m_args.clear();
        for (RValue* value : values)
            m_args.push_back(*value);
        // Resetting the result first keeps the value of an earlier call from passing for this
        // one's. A routine that writes nothing, or raises before it writes, leaves undefined
        // behind.
        SetUndefined(m_result);
        // The vector is complete before its data pointer is taken, since a later push_back could
        // move the elements.
        routine(m_result, self, other, static_cast<int>(m_args.size()), m_args.data());
    }
    // The instance ids of the result array of move_and_collide.
    std::vector<int32_t> MetIds() {
        EXPECT_EQ(m_result.kind & KIND_MASK, static_cast<uint32_t>(VALUE_ARRAY));
        std::vector<int32_t> ids;
        // The expectation above records the failure but does not stop the function, so this return
        // keeps pArray from being read on a value that is not an array.
        if ((m_result.kind & KIND_MASK) != VALUE_ARRAY) return ids;
        const ValueArray* array = m_result.pArray;
        for (int32_t i = 0; i < array->length; ++i) {
            const RValue& item = array->items[i];
            EXPECT_EQ(item.kind & KIND_MASK, static_cast<uint32_t>(VALUE_REF));
            // An instance reference packs two numbers into 64 bits: the reference type in the high
            // half and the instance id in the low half. The value is made unsigned before the
            // shift so that no sign bit is carried down.
            EXPECT_EQ(static_cast<uint32_t>(static_cast<uint64_t>(item.v64) >> 32), kRefTypeInstance);
            // The cast to uint32_t drops the type in the high half and leaves the id. Ids are
            // returned in array order and repeats are kept, so a wall listed twice would show up
            // as two entries.
            ids.push_back(static_cast<int32_t>(static_cast<uint32_t>(item.v64)));
        }
        return ids;
    }

    // GoogleTest builds a new fixture object for each test, so these initializers run again and
    // each test gets fresh sprites.
    CSprite& m_square = *MakeSprite(15.0f, 15.0f, 0);
    CSprite& m_bar = *MakeSprite(399.0f, 15.0f, 2);
    // The bytes are a member because BeginEmptyRoom receives them by address or reference, and as
    // a member they last until TearDown has finished.
    uint8_t m_entryBytes[16] = {};
    std::vector<RValue> m_args;
    RValueHolder m_result;
};

// ---------------------------------------------------------------------------
// move_and_collide.

TEST_F(MotionBuiltinsTest, MoveAndCollideSlidesAlongAWallAtFortyFiveDegreesAndListsItOnce) {
    // A vertical wall x in [100, 116) met by a move down-right at 45
    // degrees: three free steps to x = 80, then each blocked step slides
    // straight down (the second sideways place) by one step.
    CInstance* wall = Make(kWall, 100, 0);
    // The scale makes the wall 16 * 20 = 320 high. The mover ends near y = 179 with its lower edge
    // near 195, so it is still beside the wall at its last step and cannot slip past the bottom.
    wall->SetImageYScale(20.0f);
    CInstance* mover = Make(kMover, 50, 50);
    // Ten iterations split the move into steps of (10, 10). At x = 80 the box ends at 96, short of
    // the wall at 100; at x = 90 it would reach 106, so the fourth step is the first one blocked.
    Call(F_MoveAndCollide, mover, {Real(100), Real(100), Real(kWall), Real(10)});
    // Seven steps are blocked by the same wall, yet its id may appear just once in the result.
    EXPECT_EQ(MetIds(), std::vector<int32_t>{Id(wall)});
    // The whole move is about 141.42 long, so one of ten steps is about 14.14. A slide covers this
    // full length, not the 10 that a free diagonal step adds to y, which gives 80 + 7 * 14.14,
    // about 179.
    const float step = std::sqrt(100.0f * 100.0f + 100.0f * 100.0f) / 10.0f;
    EXPECT_NEAR(mover->x, 80.0f, 1e-3f);
    EXPECT_NEAR(mover->y, 80.0f + 7.0f * step, 1e-2f);

    // A wall rotated by 45 degrees ("/" from (100, 300) up to the right)
    // met by a move to the right: it slides up along the wall.
    CInstance* slope = Make(kGhost, 100, 300);
    // The slope is a kGhost, which is not solid. This also shows that move_and_collide stops at
    // the object it is asked about, whether or not that object is solid.
    slope->SetSpriteIndex(kBarSprite);
    slope->SetImageAngle(45.0f);
    CInstance* runner = Make(kMover, 60, 250);
    Call(F_MoveAndCollide, runner, {Real(200), Real(0), Real(kGhost), Real(10)});
    EXPECT_EQ(MetIds(), std::vector<int32_t>{Id(slope)});
    // Plain bounds are enough to prove the slide: the runner must get past x = 100, where the
    // slope begins, and rise more than 40 although the requested move has no vertical part.
    EXPECT_GT(runner->x, 100.0f);
    EXPECT_LT(runner->y, 250.0f - 40.0f);
}

// One wall stands for the whole table, and each case gets its own mover. The length of args is the
// argument count the routine sees, so a case tests an omitted argument by leaving it off the end.
TEST_F(MotionBuiltinsTest, MoveAndCollideEdgeCases) {
    CInstance* wall = Make(kWall, 100, 0);
    wall->SetImageYScale(20.0f);
    struct Case {
        const char* name;
        float startX, startY;
        // As the cases use them, the optional arguments are the iteration count, the slide
        // direction as x and y, and the largest move in x and in y. A limit of -1 leaves that axis
        // unlimited.
        std::vector<double> args; // dx, dy, obj, then the optional ones
        float x, y;               // where the mover ends
        size_t met;
    };
    const float step = std::sqrt(100.0f * 100.0f + 100.0f * 100.0f) / 10.0f;
    // In the clamped cases the request is (50, 50) from (200, 50), to the right of the wall. A
    // limit of 0 on x keeps 200 while y still reaches 100; a limit of 10 on y stops at 60 while x
    // still reaches 250.
    const Case cases[] = {
        {"tiny move", 50, 50, {0.000001, 0.000001, kWall}, 50, 50, 0},
        {"started inside the wall", 105, 50, {100, 100, kWall}, 105, 50, 0},
        {"no instance", 50, 50, {100, 100, -4}, 50, 50, 0},
        {"no iterations", 50, 50, {100, 100, kWall, 0}, 50, 50, 0},
        {"free way", 200, 50, {50, 50, kWall}, 250, 100, 0},
        // The fifth argument alone is not read: symmetric sliding.
        {"five arguments", 50, 50, {100, 100, kWall, 10, -1}, 80, 80 + 7 * step, 1},
        // With the sixth, (-1, 0) is the slide direction: away from the wall.
        {"six arguments", 50, 50, {100, 100, kWall, 10, -1, 0}, -1, -1, 1},
        // max_x_move 0 holds x; the seventh argument alone is not read.
        {"x clamped", 200, 50, {50, 50, kWall, 4, 0, 0, 0, -1}, 200, 100, 0},
        {"seven arguments", 200, 50, {50, 50, kWall, 4, 0, 0, 0}, 250, 100, 0},
        // y clamped to 10 either way.
        {"y clamped", 200, 50, {50, 50, kWall, 4, 0, 0, -1, 10}, 250, 60, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CInstance* mover = Make(kMover, c.startX, c.startY);
        // Call takes a braced list whose length is fixed in the source, so it cannot forward a
        // vector. These lines repeat its steps by hand for arguments whose number differs from
        // case to case.
        m_args.clear();
        for (const double value : c.args)
            m_args.push_back(*Real(value));
        SetUndefined(m_result);
        F_MoveAndCollide(m_result, mover, nullptr, static_cast<int>(m_args.size()), m_args.data());
        EXPECT_EQ(MetIds().size(), c.met);
        // A negative x in the table means that no exact end point is given. The six-argument case
        // uses it and is checked by direction alone: left of the contact column at x = 80, and
        // below y = 80.
        if (c.x >= 0) {
            EXPECT_NEAR(mover->x, c.x, 1e-3f);
            EXPECT_NEAR(mover->y, c.y, 1e-2f);
        } else {
            EXPECT_LT(mover->x, 80.0f);
            EXPECT_GT(mover->y, 80.0f);
        }
        // The mover is removed so that the next case starts with the wall and its own mover alone.
        mover->Destroy();
    }
}

// A precise back end that counts the candidate places of a walk: the first
// (the start) is free, every later one blocked, and the one past kLast ends
// the walk with an error, so a count of iterations at the int32 limit stops.
class CountingCollision : public IPreciseCollision {
public:
    // Calls 1 to 10 return an answer and call 11 raises, which is why a walk that gets that far is
    // counted as kLast + 1.
    static constexpr int kLast = 10;
    int calls = 0;

    bool CollideSprite(const SpritePlacement&, const SpritePlacement&, bool) override {
        // The counter goes up before the check, so the call that raises is counted too.
        if (++calls > kLast) RaiseRuntimeErrorText("walk stopped");
        return calls > 1;
    }
    // The remaining queries report no hit and are not counted. A walk that used one of them in
    // place of CollideSprite would show up as a wrong number of calls.
    bool CollidePoint(const SpritePlacement&, float, float, bool) override { return false; }
    bool CollideLine(const SpritePlacement&, float, float, float, float, bool) override { return false; }
    bool CollideRectangle(const SpritePlacement&, const CollisionRect&, bool) override { return false; }
    bool CollideEllipse(const SpritePlacement&, const CollisionRect&) override { return false; }
    bool CollideTile(const SpritePlacement&, const Tile&) override { return false; }
    bool TileCollideRectangle(const Tile&, float, float, float, float) override { return false; }
    bool TileCollideEllipse(const Tile&, float, float, float, float) override { return false; }
    bool TileCollideLine(const Tile&, float, float, float, float) override { return false; }
    bool TileMaskBit(const Tile&, float, float) override { return false; }
};

// Iteration counts at the int32 limits: the largest still slides (sideways
// places are tried until the back end stops the walk), the smallest and 0
// move nothing after the start is checked.
TEST_F(MotionBuiltinsTest, MoveAndCollideIterationCountsAtTheInt32Limits) {
    constexpr int32_t kPreciseSprite = 3;
    // Collision kind 1 marks the sprite as precise, so overlapping boxes are not enough and the
    // question goes on to the installed back end, where it is counted.
    CSprite& precise = *MakeSprite(15.0f, 15.0f, 1);
    Sprite_SetEntry(kPreciseSprite, &precise);
    // A precise wall whose box covers the mover and every place it tries.
    CInstance* wall = Make(kWall, 0, 0);
    wall->SetSpriteIndex(kPreciseSprite);
    // With both scales at 40 the wall covers 640 by 640 pixels. The mover starts at (300, 300) and
    // is asked to move 100, so the places tried stay well within it and each one reaches the back
    // end.
    wall->SetImageXScale(40.0f);
    wall->SetImageYScale(40.0f);
    struct Case {
        // A double holds both int32 limits exactly, so the routine receives the intended count
        // without rounding.
        double iterations;
        int calls;
        bool stopped;
    };
    // For 2147483647 the start is call 1 and free, calls 2 to 10 are blocked sideways places, and
    // call 11 raises. The other two counts stop after the check of the start, so they make one
    // call and raise nothing.
    const Case cases[] = {
        {2147483647.0, CountingCollision::kLast + 1, true},
        {-2147483648.0, 1, false},
        {0, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.iterations);
        CInstance* mover = Make(kMover, 300, 300);
        CountingCollision counting;
        // The back end lives on the stack of this loop pass. The error is caught below so that the
        // pointer is cleared on both paths before the object goes away.
        SetPreciseCollision(&counting);
        std::string raised;
        try {
            Call(F_MoveAndCollide, mover, {Real(100), Real(0), Real(kWall), Real(c.iterations)});
        } catch (const VVQXLException& error) {
            raised = error.what();
        }
        SetPreciseCollision(nullptr);
        EXPECT_EQ(counting.calls, c.calls);
        // The text is searched, not compared whole, because the runtime may put more words around
        // the raised message. For the two short cases raised stays empty and the search fails, as
        // expected.
        EXPECT_EQ(raised.find("walk stopped") != std::string::npos, c.stopped) << raised;
        // The start position must survive in all three cases, including the one where the error
        // breaks off the walk: a walk that fails halfway may not leave the mover partly moved.
        EXPECT_EQ(mover->x, 300.0f);
        mover->Destroy();
    }
}

TEST_F(MotionBuiltinsTest, MoveAndCollideTakesSelfAndOtherForTheirIdsAndNeedsAnInstance) {
    CInstance* mover = Make(kMover, 50, 50);
    CInstance* other = Make(kGhost, 90, 90);
    // The target -1 stands for self and -2 for other. The routine replaces the number in its own
    // argument slot with the instance id, and the test reads that slot back from m_args.
    Call(F_MoveAndCollide, mover, {Real(10), Real(0), Real(-1)});
    EXPECT_EQ(GetArgInt32(m_args.data(), 2), Id(mover));
    EXPECT_EQ(mover->x, 60.0f); // itself is never met
    // Straight down onto other, below it.
    mover->SetPosition(90, 40);
    // The move of 40 is taken in steps of 10. At y = 70 the mover's box ends at 86, above other at
    // 90; at y = 80 it would end at 96, so 70 is the last free height.
    Call(F_MoveAndCollide, mover, {Real(0), Real(40), Real(-2)}, other);
    EXPECT_EQ(GetArgInt32(m_args.data(), 2), Id(other));
    EXPECT_EQ(MetIds(), std::vector<int32_t>{Id(other)});
    EXPECT_EQ(mover->y, 70.0f);
    // An array target: each element in turn (no wall exists).
    mover->SetPosition(90, 40);
    // The first element names an object that has no instances in this test, the second refers to
    // one instance directly. The result must match the -2 case, so an element without a match may
    // not end the search.
    RValue* targets = Array();
    SetArrayElement(targets, Real(kWall), nullptr, 0);
    SetArrayElement(targets, Ref(static_cast<int32_t>(kRefTypeInstance), Id(other)), nullptr, 1);
    Call(F_MoveAndCollide, mover, {Real(0), Real(40), targets});
    EXPECT_EQ(MetIds(), std::vector<int32_t>{Id(other)});
    EXPECT_EQ(mover->y, 70.0f);

    // A struct is passed where the signature asks for an instance. The cast hides this from the
    // compiler, so the routine has to find out from the object itself and raise before it treats
    // it as an instance.
    VVObjectBase* notAnInstance = RootedStruct();
    EXPECT_EQ(
        RaisedBy([&] {
            Call(F_MoveAndCollide, reinterpret_cast<CInstance*>(notAnInstance), {Real(1), Real(1), Real(-3)});
        }),
        "Error:: move_and_collide::current self is not an instance");
}

// ---------------------------------------------------------------------------
// move_wrap, move_random.

TEST_F(MotionBuiltinsTest, MoveWrapTakesAnInstanceToTheOtherSide) {
    // The size is set explicitly because the expected positions are derived from it: a wrap shifts
    // x by 640 and y by 480, each plus twice the margin.
    Run_Room->width = 640;
    Run_Room->height = 480;
    struct Case {
        float x, y;
        bool hor, vert;
        float margin;
        float wrappedX, wrappedY;
    };
    // A wrap happens beyond the margin, not at it. With margin 10, x = -5 stays, while -11 becomes
    // -11 + 640 + 20 = 649, and y = 491 becomes 491 - 480 - 20 = -9. An axis whose flag is false
    // is left alone, as with x in the (-1, -1) case.
    const Case cases[] = {
        {-1, 10, true, false, 0, 639, 10},  {641, 10, true, false, 0, 1, 10},
        {320, 10, true, true, 0, 320, 10},  {-1, -1, false, true, 0, -1, 479},
        {-5, 10, true, true, 10, -5, 10},   {-11, 10, true, false, 10, 649, 10},
        {10, 491, false, true, 10, 10, -9}, {-1, 481, true, true, 0, 639, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " margin " << c.margin);
        CInstance* mover = Make(kMover, c.x, c.y);
        // The speed is set so that the test can show that a wrap changes the position and leaves
        // the motion as it was.
        mover->SetHSpeed(3.0f);
        Call(F_MoveWrap, mover, {Bool(c.hor), Bool(c.vert), Real(c.margin)});
        EXPECT_EQ(mover->x, c.wrappedX);
        EXPECT_EQ(mover->y, c.wrappedY);
        EXPECT_EQ(mover->hspeed, 3.0f);
        mover->Destroy();
    }
}

TEST_F(MotionBuiltinsTest, MoveRandomPlacesOnTheSnapGridInsideTheRoomOrStays) {
    // A fixed seed makes the drawn places the same on each run, so a failure can be repeated.
    SeedRandom(12345);
    CInstance* mover = Make(kMover, 7, 9);
    for (int32_t i = 0; i < 50; ++i) {
        Call(F_MoveRandom, mover, {Real(32), Real(32)});
        EXPECT_EQ(std::fmod(mover->x, 32.0f), 0.0f) << mover->x;
        EXPECT_EQ(std::fmod(mover->y, 32.0f), 0.0f) << mover->y;
        EXPECT_GE(mover->x, 0.0f);
        // The box is 16 wide, so x may be at most 624, and on a grid of 32 that leaves 608 as the
        // largest column. In the same way y ends at 448, the last multiple of 32 up to 464.
        EXPECT_LE(mover->x + 16.0f, 640.0f);
        EXPECT_LE(mover->y + 16.0f, 480.0f);
    }
    // Without snapping: every place keeps the box inside the room.
    for (int32_t i = 0; i < 50; ++i) {
        Call(F_MoveRandom, mover, {Real(0), Real(0)});
        EXPECT_LE(mover->bbox_right, 640.0f);
        EXPECT_LE(mover->bbox_bottom, 480.0f);
    }

    // A solid wall over the whole room: no free place in 100 attempts.
    CInstance* wall = Make(kWall, 0, 0);
    // The wall becomes 16 * 41 = 656 wide and 16 * 31 = 496 high, a little more than the room of
    // 640 by 480, so no place inside is left uncovered.
    wall->SetImageXScale(41.0f);
    wall->SetImageYScale(31.0f);
    // The start lies outside the room, where no random placement could put the mover. If it is
    // still there afterwards, it was not moved.
    mover->SetPosition(700, 700);
    Call(F_MoveRandom, mover, {Real(0), Real(0)});
    EXPECT_EQ(mover->x, 700.0f);
    EXPECT_EQ(mover->y, 700.0f);
    // Without this the last part could pass because of the wall and would say nothing about the
    // empty window.
    wall->Destroy();

    // An empty window: the room is exactly as wide as the box.
    Run_Room->width = 16;
    mover->SetPosition(3, 4);
    Call(F_MoveRandom, mover, {Real(0), Real(0)});
    EXPECT_EQ(mover->x, 3.0f);
    EXPECT_EQ(mover->y, 4.0f);
}

// ---------------------------------------------------------------------------
// Motion, moves and paths.

TEST_F(MotionBuiltinsTest, MotionSetAndAddChangeTheMotion) {
    CInstance* mover = Make(kMover, 0, 0);
    // Direction 90 points up the screen, and y grows downwards, so a speed of 4 appears as a
    // vspeed of -4.
    Call(F_MotionSet, mover, {Real(90), Real(4)});
    EXPECT_EQ(mover->direction, 90.0f);
    EXPECT_EQ(mover->speed, 4.0f);
    EXPECT_EQ(mover->vspeed, -4.0f);
    // Adding 3 to the right to the existing 4 upwards gives the hypotenuse, sqrt(9 + 16) = 5.
    // motion_add therefore combines with the current motion and does not replace it.
    Call(F_MotionAdd, mover, {Real(0), Real(3)});
    EXPECT_EQ(mover->hspeed, 3.0f);
    EXPECT_EQ(mover->speed, 5.0f);
    // The mover is still at (0, 0), because setting a speed moves nothing by itself. The point (0,
    // 10) is straight below it, hence direction 270.
    Call(F_MoveTowardsPoint, mover, {Real(0), Real(10), Real(2)});
    EXPECT_EQ(mover->direction, 270.0f);
    EXPECT_EQ(mover->speed, 2.0f);

    CInstance* wall = Make(kWall, 100, 0);
    // These three calls build on each other. Contact to the right stops at 100 - 16 = 84. Snapping
    // takes 84 / 32 = 2.625 to the nearest column, 96, which overlaps the wall. Moving out to the
    // left then needs 12 pixels, within the limit of 50, and ends at 84 again.
    Call(F_MoveContactSolid, mover, {Real(0), Real(-1)});
    EXPECT_EQ(mover->x, 84.0f);
    Call(F_MoveSnap, mover, {Real(32), Real(32)});
    EXPECT_EQ(mover->x, 96.0f);
    Call(F_MoveOutsideAll, mover, {Real(180), Real(50)});
    EXPECT_EQ(mover->x, 84.0f);
    (void)wall;

    VVObjectBase* notAnInstance = RootedStruct();
    EXPECT_EQ(RaisedBy([&] {
                  Call(F_MotionSet, reinterpret_cast<CInstance*>(notAnInstance), {Real(0), Real(1)});
              }),
              "current self is not an instance");
}

TEST_F(MotionBuiltinsTest, PathStartAndEndCheckTheirScopeAndThePath) {
    // This table offers a single path, index 0, so both -1 and 1 are bad references further down.
    path_test::OnePath paths;
    SetPathServices(&paths);
    CInstance* mover = Make(kMover, 10, 20);
    Call(F_PathStart, mover, {Real(0), Real(4), Real(1), Bool(0)});
    // A fatal check, since the lines below read through this pointer.
    ASSERT_NE(mover->m_pPathState, nullptr);
    EXPECT_EQ(mover->m_pPathState->m_pathIndex, 0);
    EXPECT_EQ(mover->m_pPathState->m_speed, 4.0f);
    EXPECT_EQ(mover->m_pPathState->m_endAction, 1);
    Call(F_PathEnd, mover, {});
    // Ending a path marks the index with -1 but keeps the state object, which is why it can still
    // be read here.
    EXPECT_EQ(mover->m_pPathState->m_pathIndex, -1);

    const std::string bad = RaisedBy([&] {
        Call(F_PathStart, mover, {Real(-1), Real(4), Real(0), Bool(1)});
    });
    // The number after "max is" is the count of paths, not the highest valid index. That is why a
    // request for 1 with one path is refused with the same number on both sides.
    EXPECT_NE(bad.find("invalid reference to (path) - requested -1 max is 1"), std::string::npos) << bad;
    const std::string past = RaisedBy([&] {
        Call(F_PathStart, mover, {Real(1), Real(4), Real(0), Bool(1)});
    });
    EXPECT_NE(past.find("requested 1 max is 1"), std::string::npos) << past;

    CInstance* notAnInstance = reinterpret_cast<CInstance*>(RootedStruct());
    EXPECT_EQ(RaisedBy([&] { Call(F_PathEnd, notAnInstance, {}); }),
              "path_end :: function cannot be called from outside the scope of an instance");
    EXPECT_EQ(RaisedBy([&] {
                  Call(F_PathStart, notAnInstance, {Real(0), Real(1), Real(0), Bool(1)});
              }),
              "path_start :: function cannot be called from outside the scope of an instance");
}

// ---------------------------------------------------------------------------
// Motion planning.

// Records every call as one line of text and answers with set values.
class RecordingPlanning final : public IMotionPlanning {
public:
    int32_t GridCreate(int32_t l, int32_t t, int32_t h, int32_t v, int32_t w, int32_t ht) override {
        // The comma operator records the call first and then yields the grid id. The value 7
        // reappears as the expected result of mp_grid_create.
        return Note("GridCreate", l, t, h, v, w, ht), 7;
    }
    void GridDestroy(int32_t id) override { Note("GridDestroy", id); }
    void GridClearAll(int32_t id) override { Note("GridClearAll", id); }
    void GridClearCell(int32_t id, int32_t h, int32_t v) override { Note("GridClearCell", id, h, v); }
    void GridClearRectangle(int32_t id, int32_t a, int32_t b, int32_t c, int32_t d) override {
        Note("GridClearRectangle", id, a, b, c, d);
    }
    void GridAddCell(int32_t id, int32_t h, int32_t v) override { Note("GridAddCell", id, h, v); }
    void GridAddRectangle(int32_t id, int32_t a, int32_t b, int32_t c, int32_t d) override {
        Note("GridAddRectangle", id, a, b, c, d);
    }
    int32_t GridGetCell(int32_t id, int32_t h, int32_t v) override {
        return Note("GridGetCell", id, h, v), -1;
    }
    void GridAddInstances(int32_t id, CInstance* instance, bool precise) override {
        // Note turns its values into doubles, so the instance is recorded by its id and the flag
        // as 1 or 0.
        Note("GridAddInstances", id, AsInstanceCore(instance)->m_id, precise ? 1.0 : 0.0);
    }
    bool GridPath(int32_t id, int32_t path, int32_t xs, int32_t ys, int32_t xg, int32_t yg,
                  bool diag) override {
        return Note("GridPath", id, path, xs, ys, xg, yg, diag ? 1.0 : 0.0), true;
    }
    void GridDraw(int32_t id) override { Note("GridDraw", id); }
    void GridToDsGrid(int32_t source, int32_t destination) override {
        Note("GridToDsGrid", source, destination);
    }
    bool LinearStep(CInstance* i, float x, float y, float s, int32_t target, bool all) override {
        return Note("LinearStep", Self(i), x, y, s, target, all ? 1.0 : 0.0), m_answer;
    }
    bool LinearPath(CInstance* i, int32_t path, float x, float y, float s, int32_t target,
                    bool all) override {
        return Note("LinearPath", Self(i), path, x, y, s, target, all ? 1.0 : 0.0), m_answer;
    }
    bool PotentialStep(CInstance* i, float x, float y, float s, int32_t target, bool all) override {
        return Note("PotentialStep", Self(i), x, y, s, target, all ? 1.0 : 0.0), m_answer;
    }
    bool PotentialPath(CInstance* i, int32_t path, float x, float y, float s, float f, int32_t target,
                       bool all) override {
        return Note("PotentialPath", Self(i), path, x, y, s, f, target, all ? 1.0 : 0.0), m_answer;
    }
    void PotentialSettings(float maxRotation, float rotationStep, float ahead, bool onSpot) override {
        Note("PotentialSettings", maxRotation, rotationStep, ahead, onSpot ? 1.0 : 0.0);
    }

    // The self of the planners: 1 for the test's mover, 0 otherwise.
    CInstance* m_self = nullptr;
    // The step and path planners, except GridPath, return this flag. A test can flip it to see
    // that the built-in hands the answer on and does not always report success.
    bool m_answer = true;
    std::vector<std::string> m_calls;

private:
    // Pointers differ from run to run, so the instance is reduced to 1 or 0. This keeps the
    // expected lines constant and still shows a call made with the wrong self.
    double Self(CInstance* instance) const { return instance == m_self ? 1.0 : 0.0; }
    template <typename... Values>
    int Note(const char* name, Values... values) {
        // A stream prints doubles with six significant digits and without trailing zeros, so 7
        // stays "7" and 10.5 stays "10.5". A whole number of seven digits or more may come out in
        // exponent form and would no longer match a plain decimal string.
        std::ostringstream line;
        line << name;
        ((line << ' ' << static_cast<double>(values)), ...);
        m_calls.push_back(line.str());
        return 0;
    }
};

TEST_F(MotionBuiltinsTest, MotionPlanningBuiltinsReachThePlanningModuleWithTheirArguments) {
    RecordingPlanning planning;
    // The module is a local object, so it has to be detached at the end of the test, before it
    // goes out of scope.
    SetMotionPlanning(&planning);
    path_test::OnePath paths;
    SetPathServices(&paths);
    CInstance* mover = Make(kMover, 0, 0);
    planning.m_self = mover;
    struct Case {
        Routine routine;
        std::vector<double> args;
        const char* call;
        double result; // NaN: the result stays undefined
    };
    const double none = std::nan("");
    // The plain planners target -3 (all instances) and pass on their last argument as the flag,
    // while the object versions pass the object as target with the flag fixed at 1. Grid
    // coordinates lose their fraction, 1.7 becoming 1 and 3.9 becoming 3, but positions and
    // factors such as 10.5 and 4.5 keep it.
    const Case cases[] = {
        {F_MpLinearStep, {10.5, 20, 2, 0}, "LinearStep 1 10.5 20 2 -3 0", 1},
        {F_MpLinearPath, {0, 10, 20, 2, 1}, "LinearPath 1 0 10 20 2 -3 1", 1},
        {F_MpLinearStepObject, {10, 20, 2, kWall}, "LinearStep 1 10 20 2 0 1", 1},
        {F_MpLinearPathObject, {0, 10, 20, 2, kGhost}, "LinearPath 1 0 10 20 2 2 1", 1},
        {F_MpPotentialSettings, {30, 10, 3, 1}, "PotentialSettings 30 10 3 1", none},
        {F_MpPotentialStep, {10, 20, 2, 1}, "PotentialStep 1 10 20 2 -3 1", 1},
        {F_MpPotentialPath, {0, 10, 20, 2, 4.5, 0}, "PotentialPath 1 0 10 20 2 4.5 -3 0", 1},
        {F_MpPotentialStepObject, {10, 20, 2, kWall}, "PotentialStep 1 10 20 2 0 1", 1},
        {F_MpPotentialPathObject, {0, 10, 20, 2, 4, kGhost}, "PotentialPath 1 0 10 20 2 4 2 1", 1},
        {F_MpGridCreate, {1.7, 2, 30, 40, 16, 8}, "GridCreate 1 2 30 40 16 8", 7},
        {F_MpGridDestroy, {7}, "GridDestroy 7", none},
        {F_MpGridClearAll, {7}, "GridClearAll 7", none},
        {F_MpGridClearCell, {7, 3, 4}, "GridClearCell 7 3 4", none},
        {F_MpGridClearRectangle, {7, 1, 2, 3.9, 4}, "GridClearRectangle 7 1 2 3 4", none},
        {F_MpGridAddCell, {7, 5, 6}, "GridAddCell 7 5 6", none},
        {F_MpGridGetCell, {7, 5, 6}, "GridGetCell 7 5 6", -1},
        {F_MpGridAddRectangle, {7, 10, 20, 30, 40}, "GridAddRectangle 7 10 20 30 40", none},
        {F_MpGridPath, {7, 0, 1, 2, 3, 4, 1}, "GridPath 7 0 1 2 3 4 1", 1},
        {F_MpGridDraw, {7}, "GridDraw 7", none},
        {F_MpGridToDsGrid, {7, 3}, "GridToDsGrid 7 3", none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        planning.m_calls.clear();
        m_args.clear();
        for (const double value : c.args)
            m_args.push_back(*Real(value));
        SetUndefined(m_result);
        c.routine(m_result, mover, nullptr, static_cast<int>(m_args.size()), m_args.data());
        // Comparing the whole list demands exactly one call, so an extra call to the module fails
        // the case as well as a wrong argument does.
        EXPECT_EQ(planning.m_calls, std::vector<std::string>{c.call});
        // NaN is not equal even to itself, so it has to be detected with isnan, and the kind of
        // the value is checked instead of its number.
        if (std::isnan(c.result)) {
            EXPECT_EQ(m_result.kind & KIND_MASK, static_cast<uint32_t>(VALUE_UNDEFINED));
        } else {
            EXPECT_EQ(RValueToReal(&m_result), c.result);
        }
    }
    planning.m_answer = false;
    Call(F_MpLinearStep, mover, {Real(1), Real(2), Real(3), Bool(0)});
    EXPECT_EQ(RValueToReal(&m_result), 0.0);

    // The instances of the object, alive ones only.
    CInstance* a = Make(kGhost, 0, 0);
    CInstance* gone = Make(kGhost, 10, 0);
    CInstance* b = Make(kGhost, 20, 0);
    // The destroyed instance sits between the other two, so the expected list shows both that it
    // is skipped and that the walk goes on past it in creation order.
    gone->Destroy();
    planning.m_calls.clear();
    Call(F_MpGridAddInstances, mover, {Real(7), Real(kGhost), Bool(1)});
    EXPECT_EQ(planning.m_calls,
              (std::vector<std::string>{"GridAddInstances 7 " + std::to_string(Id(a)) + " 1",
                                        "GridAddInstances 7 " + std::to_string(Id(b)) + " 1"}));

    // Self in a struct method is no instance: nothing is added.
    planning.m_calls.clear();
    Call(F_MpGridAddInstances, reinterpret_cast<CInstance*>(RootedStruct()), {Real(7), Real(-1), Bool(0)});
    EXPECT_TRUE(planning.m_calls.empty());

    // A missing path: raised before anything else, no result, no call.
    planning.m_calls.clear();
    // Path 3 does not exist in the one-path table. Six arguments are enough for the longest of
    // these routines, so one call fits all four.
    for (const Routine routine :
         {F_MpLinearPath, F_MpLinearPathObject, F_MpPotentialPath, F_MpPotentialPathObject}) {
        EXPECT_EQ(RaisedBy([&] {
                      Call(routine, mover, {Real(3), Real(1), Real(1), Real(1), Real(1), Real(1)});
                  }),
                  "Trying to assign to a non-existing path.");
        // Call set the result to undefined just before, so this shows that the error came before
        // the routine wrote anything.
        EXPECT_EQ(m_result.kind & KIND_MASK, static_cast<uint32_t>(VALUE_UNDEFINED));
    }
    // Here the path is the second argument, after the grid id, so the missing index 3 moves one
    // place to the right.
    EXPECT_EQ(RaisedBy([&] {
                  Call(F_MpGridPath, mover, {Real(7), Real(3), Real(1), Real(1), Real(1), Real(1), Real(1)});
              }),
              "Trying to assign to a non-existing path.");
    EXPECT_TRUE(planning.m_calls.empty());
    SetMotionPlanning(nullptr);
}

TEST_F(MotionBuiltinsTest, GridsPastTheCellLimitAreRefusedBeforeThePlanningModule) {
    RecordingPlanning planning;
    SetMotionPlanning(&planning);
    CInstance* mover = Make(kMover, 0, 0);
    struct Case {
        double hcells, vcells;
        const char* raised; // null: the grid reaches the module
    };
    // 4096 * 4096 is exactly 16777216 and still allowed, while 4097 * 4096 = 16781312 is not. The
    // negative side counts as one cell, so its partner of 1000000000 alone exceeds the limit, and
    // the message still shows the number as given. The last product, 10^18, does not fit in 32
    // bits and must not wrap to a small value.
    const Case cases[] = {
        {4096, 4096, nullptr},
        {16777216, 0, nullptr}, // a side counts as at least one cell
        {4097, 4096, "mp_grid_create() - a grid of 4097 x 4096 cells is past the limit of 16777216 cells"},
        {1e9, 1, "mp_grid_create() - a grid of 1000000000 x 1 cells is past the limit of 16777216 cells"},
        {-2147483648.0, 1e9,
         "mp_grid_create() - a grid of -2147483648 x 1000000000 cells is past the limit of 16777216 cells"},
        {1e9, 1e9,
         "mp_grid_create() - a grid of 1000000000 x 1000000000 cells is past the limit of 16777216 cells"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hcells);
        planning.m_calls.clear();
        const std::string raised = RaisedBy([&] {
            Call(F_MpGridCreate, mover,
                 {Real(0), Real(0), Real(c.hcells), Real(c.vcells), Real(16), Real(16)});
        });
        if (c.raised == nullptr) {
            EXPECT_EQ(raised, "");
            EXPECT_EQ(planning.m_calls.size(), 1u);
        } else {
            EXPECT_EQ(raised, c.raised);
            EXPECT_TRUE(planning.m_calls.empty());
            // The result was undefined before the call, so this -1 was stored by the routine
            // before it raised. A script that handles the error sees an invalid grid id.
            EXPECT_EQ(RValueToReal(&m_result), -1.0);
        }
    }
    SetMotionPlanning(nullptr);
}

TEST_F(MotionBuiltinsTest, WithoutAPlanningModuleNoGridExistsAndNoGoalIsReached) {
    // No module is installed here, which relies on the earlier tests having detached theirs.
    CInstance* mover = Make(kMover, 0, 0);
    Call(F_MpGridCreate, mover, {Real(0), Real(0), Real(4), Real(4), Real(16), Real(16)});
    EXPECT_EQ(RValueToReal(&m_result), -1.0);
    Call(F_MpLinearStep, mover, {Real(100), Real(0), Real(4), Bool(0)});
    EXPECT_EQ(RValueToReal(&m_result), 0.0);
    // A step that is refused must also leave the position alone, although the goal at x = 100 is
    // free to approach.
    EXPECT_EQ(mover->x, 0.0f);
}

} // namespace
