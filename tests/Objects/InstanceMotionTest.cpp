// Instance motion and the field setters: speed and direction in step with
// hspeed and vspeed, snapping, friction and gravity, paths with their end
// actions (through a test path table), the image setters' errors and the
// physics body (through a test physics world).
#include "../Core/RuntimeTestSupport.h"
#include "../helpers/SpriteTestSupport.h"
#include "Objects/Instance.h"
#include "Objects/ObjectMain.h"
#include "Objects/Path.h"
#include "Objects/Physics.h"
#include "Platform/MainThread.h"
#include "Platform/MemoryManager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

using runtime_test::RaisedBy;

// A straight path from (x0, y0) to (x1, y1) with one speed factor.
class LinePath final : public CPath {
public:
    // The factor works as a percentage of the path speed: with the default of 100, a speed of 10
    // covers 10 pixels per step, so the expected positions below are plain divisions by the
    // length.
    LinePath(float x0, float y0, float x1, float y1, float factor = 100.0f)
        : m_x0(x0), m_y0(y0), m_x1(x1), m_y1(y1), m_factor(factor) {}
    // Gives 0 when both ends coincide, which is how the empty path of the fixture is made.
    float GetLength() const override { return std::hypot(m_x1 - m_x0, m_y1 - m_y0); }
    // Linear between the ends and not clamped: t = 1.2 on the 100-pixel path would give 120, so
    // keeping t within 0 to 1 is up to the caller.
    float GetXAt(float t) const override { return m_x0 + (m_x1 - m_x0) * t; }
    float GetYAt(float t) const override { return m_y0 + (m_y1 - m_y0) * t; }
    // Ignores the position, so each step along the path has the same size.
    float GetSpeedAt(float) const override { return m_factor; }
    void Draw(float, float, bool) const override {}

private:
    float m_x0, m_y0, m_x1, m_y1, m_factor;
};

// A path table that only borrows its paths. The pointers refer to members of the test fixture and
// must not be used after it is gone.
class TestPaths final : public IPathServices {
public:
    // The range check comes before the lookup, so -1 and 7 both give null with a table of two. The
    // missing-path case depends on this.
    CPath* Get(int32_t index) override { return index >= 0 && index < Count() ? m_paths[index] : nullptr; }
    int32_t Count() override { return static_cast<int32_t>(m_paths.size()); }
    std::vector<CPath*> m_paths;
};

// Owns the paths and the table that points at them. Most tests build their instances on the stack,
// one per case, so no speed, flag or path state carries over from one case to the next.
class MotionTest : public testing::Test {
protected:
    void SetUp() override {
        MarkMainThread();
        MemoryManager_InitLock();
        // The order sets the path numbers that the tests pass to StartPath: 0 is the 100-pixel
        // line and 1 the path without length.
        m_paths.m_paths = {&m_line, &m_empty};
        SetPathServices(&m_paths);
    }
    // The table is unregistered first because m_paths dies with the fixture. Instances go before
    // the object table they were created from, and the sprites are reset last.
    void TearDown() override {
        SetPathServices(nullptr);
        DestroyAllInstances();
        FreeObjectTable();
        InitSprites();
    }

    // A 100-pixel path from (0, 0) to (100, 0); path 1 has length 0.
    LinePath m_line{0.0f, 0.0f, 100.0f, 0.0f};
    // Both ends are the same point, so hypot gives exactly 0.
    LinePath m_empty{5.0f, 5.0f, 5.0f, 5.0f};
    TestPaths m_paths;
};

// ---------------------------------------------------------------------------
// Speed and direction.

TEST_F(MotionTest, HVSpeedSettersKeepDirectionAndSpeed) {
    // The components go in, and the direction in degrees and the speed are what must come out.
    struct Case {
        float hspeed, vspeed;
        float wantDirection, wantSpeed;
    };
    // Directions run counter-clockwise on a screen whose y grows downwards. So (3, 4) points down
    // and right: 360 - 53.13 = 306.87 degrees, with speed sqrt(9 + 16) = 5. A zero vector has
    // direction 0.
    const Case cases[] = {
        {3.0f, 4.0f, 306.869904f, 5.0f},
        {0.0f, -2.0f, 90.0f, 2.0f},
        {-3.0f, 0.0f, 180.0f, 3.0f},
        {0.0f, 0.0f, 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "(" << c.hspeed << ", " << c.vspeed << ")");
        CInstance instance(-1, nullptr);
        instance.SetHSpeed(c.hspeed);
        // The second setter must combine its value with the hspeed already stored: after the first
        // call (3, 4) is still (3, 0), and only now does the speed become 5.
        instance.SetVSpeed(c.vspeed);
        // The angle goes through an arc tangent and is compared with a tolerance of a few float
        // steps, while the speeds are exact.
        EXPECT_FLOAT_EQ(instance.direction, c.wantDirection);
        EXPECT_EQ(instance.speed, c.wantSpeed);
    }
}

TEST_F(MotionTest, SpeedAndDirectionSettersSnapTheComponents) {
    struct Case {
        float speed, direction;
        float wantH, wantV;
    };
    // In floating point the cosine of 90 degrees is a tiny non-zero number, so hspeed would be
    // near 0 but not 0 without snapping. Values far from a whole number stay as they are: 2 at 45
    // degrees gives 2 * 0.7071 = 1.4142, negative for vspeed because up is negative y.
    const Case cases[] = {
        {5.0f, 90.0f, 0.0f, -5.0f},
        {5.0f, 180.0f, -5.0f, 0.0f},
        {2.0f, 270.0f, 0.0f, 2.0f},
        {2.0f, 45.0f, 1.41421354f, -1.41421354f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.speed << " at " << c.direction);
        CInstance instance(-1, nullptr);
        // The direction is set while the speed is still 0, so it has to be remembered for SetSpeed
        // to split the speed into the right components.
        instance.SetDirection(c.direction);
        instance.SetSpeed(c.speed);
        EXPECT_EQ(instance.hspeed, c.wantH);
        EXPECT_EQ(instance.vspeed, c.wantV);
        EXPECT_NE(instance.m_flags & INSTANCE_FLAG_BBOX_DIRTY, 0u);
    }
}

TEST_F(MotionTest, SetDirectionWrapsIntoTheCircle) {
    // The result lies in the range from 0 up to but not including 360: -30 + 360 = 330, 725 - 720
    // = 5, and both 360 and -720 become 0.
    const float cases[][2] = {
        {-30.0f, 330.0f}, {725.0f, 5.0f}, {360.0f, 0.0f}, {-720.0f, 0.0f}, {90.0f, 90.0f}};
    for (const auto& c : cases) {
        CInstance instance(-1, nullptr);
        instance.SetDirection(c[0]);
        EXPECT_EQ(instance.direction, c[1]) << c[0];
    }
}

TEST_F(MotionTest, FrictionTowardsZeroAndGravityAddsEachStep) {
    struct Case {
        float speed, friction;
        float wantSpeed;
    };
    // Friction shrinks the size of the speed and stops at 0 instead of crossing it: 0.5 with
    // friction 1 gives 0, not -0.5. A negative speed moves up towards 0, and a negative friction
    // speeds the instance up, from 2 to 3.
    const Case cases[] = {
        {0.5f, 1.0f, 0.0f}, {-3.0f, 1.0f, -2.0f}, {3.0f, 1.0f, 2.0f}, {0.0f, 1.0f, 0.0f}, {2.0f, -1.0f, 3.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "friction " << c.friction << " on " << c.speed);
        CInstance instance(-1, nullptr);
        instance.speed = c.speed;
        instance.friction = c.friction;
        instance.ApplyFrictionAndGravity();
        EXPECT_EQ(instance.speed, c.wantSpeed);
    }
    CInstance falling(-1, nullptr);
    // Only the strength is set, so the fall also checks the default gravity direction, straight
    // down. Multiples of 0.5 are exact in binary, which allows the exact comparison of 0.5, 1.0
    // and 1.5.
    falling.gravity = 0.5f;
    for (int step = 1; step <= 3; ++step) {
        falling.ApplyFrictionAndGravity();
        EXPECT_EQ(falling.vspeed, 0.5f * static_cast<float>(step));
        // The cosine residue of 270 degrees is not snapped away here.
        EXPECT_NEAR(falling.hspeed, 0.0f, 1e-7f);
        EXPECT_EQ(falling.direction, 270.0f);
    }
}

TEST_F(MotionTest, SetPositionMarksTheBoxOnlyWhenItMoves) {
    CInstance instance(-1, nullptr);
    // Cleared by hand so that the checks see only what SetPosition does. The instance starts at
    // (0, 0), so the first call is not a move.
    instance.m_flags &= ~INSTANCE_FLAG_BBOX_DIRTY;
    instance.SetPosition(0.0f, 0.0f);
    EXPECT_EQ(instance.m_flags & INSTANCE_FLAG_BBOX_DIRTY, 0u);
    instance.SetPosition(4.0f, -1.0f);
    EXPECT_EQ(instance.x, 4.0f);
    EXPECT_EQ(instance.y, -1.0f);
    EXPECT_NE(instance.m_flags & INSTANCE_FLAG_BBOX_DIRTY, 0u);
}

TEST_F(MotionTest, SetPositionAndAngleActsAsBothSetters) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // In the last row the position must change although the angle is refused: the move is not
    // undone by the error.
    struct Case {
        const char* name;
        float x, y, angle;
        bool dirty;         // the collision data marked stale
        float keptAngle;    // image_angle afterwards
        const char* raised; // the error raised, or empty
    };
    const Case cases[] = {
        {"nothing changes", 0.0f, 0.0f, 0.0f, false, 0.0f, ""},
        {"moved only", 4.0f, -1.0f, 0.0f, true, 0.0f, ""},
        {"turned only", 0.0f, 0.0f, 30.0f, true, 30.0f, ""},
        {"both", 4.0f, -1.0f, 30.0f, true, 30.0f, ""},
        {"moved, a NaN angle", 4.0f, -1.0f, nan, true, 0.0f, "Attempting to set image angle to NaN"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CInstance instance(-1, nullptr);
        // The plain-transform flag is worked out from the image fields here, so that the rows in
        // which the angle stays 0 start from a correct flag.
        instance.UpdateDefaultTransformFlag();
        instance.m_flags &= ~INSTANCE_FLAG_BBOX_DIRTY;
        const std::string raised = RaisedBy([&] { instance.SetPositionAndAngle(c.x, c.y, c.angle); });
        // This check is needed beside the next one: searching for an empty text succeeds in any
        // string, so the find alone would let an unexpected error pass.
        EXPECT_EQ(raised.empty(), c.raised[0] == 0) << raised;
        EXPECT_NE(raised.find(c.raised), std::string::npos) << raised;
        EXPECT_EQ(instance.x, c.x);
        EXPECT_EQ(instance.y, c.y);
        // Compared with the kept 0 and not with the NaN passed in, since a NaN never equals
        // anything, itself included.
        EXPECT_EQ(instance.image_angle, c.keptAngle);
        EXPECT_EQ((instance.m_flags & INSTANCE_FLAG_BBOX_DIRTY) != 0, c.dirty);
        EXPECT_EQ((instance.m_flags & INSTANCE_FLAG_PLAIN_TRANSFORM) != 0, c.keptAngle == 0.0f);
    }
}

// ---------------------------------------------------------------------------
// Image setters.

TEST_F(MotionTest, NonFiniteAnglesAndScalesRaiseAndChangeNothing) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        // A pointer to the setter under test, so one loop can drive all three.
        void (CInstance::*set)(float);
        float value;
        const char* message;
    };
    // Infinities of either sign are refused like NaN and raise the same text, which speaks of NaN
    // in both cases.
    const Case cases[] = {
        {&CInstance::SetImageAngle, nan, "Attempting to set image angle to NaN"},
        {&CInstance::SetImageAngle, -inf, "Attempting to set image angle to NaN"},
        {&CInstance::SetImageXScale, nan, "Attempting to set image xscale to NaN"},
        {&CInstance::SetImageYScale, inf, "Attempting to set image yscale to NaN"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        CInstance instance(-1, nullptr);
        instance.m_flags &= ~INSTANCE_FLAG_BBOX_DIRTY;
        const std::string raised = RaisedBy([&] { (instance.*c.set)(c.value); });
        EXPECT_NE(raised.find(c.message), std::string::npos) << raised;
        EXPECT_EQ(instance.image_angle, 0.0f);
        EXPECT_EQ(instance.image_xscale, 1.0f);
        EXPECT_EQ(instance.image_yscale, 1.0f);
        // A refused value must not mark the box stale either, so the check of the value has to
        // come before any change to the instance.
        EXPECT_EQ(instance.m_flags & INSTANCE_FLAG_BBOX_DIRTY, 0u);
    }
}

TEST_F(MotionTest, PlainTransformFlagFollowsTheImageFields) {
    CInstance instance(-1, nullptr);
    instance.UpdateDefaultTransformFlag();
    EXPECT_NE(instance.m_flags & INSTANCE_FLAG_PLAIN_TRANSFORM, 0u);
    instance.SetImageAngle(30.0f);
    EXPECT_EQ(instance.m_flags & INSTANCE_FLAG_PLAIN_TRANSFORM, 0u);
    // The flag is worked out anew at each change and is not a one-way mark: going back to angle 0
    // restores it.
    instance.SetImageAngle(0.0f);
    EXPECT_NE(instance.m_flags & INSTANCE_FLAG_PLAIN_TRANSFORM, 0u);
    // Mirroring keeps the size but is still not a plain transform, so the test for it has to
    // compare with 1 and not with the absolute scale.
    instance.SetImageXScale(-1.0f);
    EXPECT_EQ(instance.m_flags & INSTANCE_FLAG_PLAIN_TRANSFORM, 0u);
}

// ---------------------------------------------------------------------------
// Paths.

TEST_F(MotionTest, PathSpeedBeforeAnyPathMakesTheState) {
    CInstance instance(-1, nullptr);
    // The path state is created on demand. Index -1 means that no path is followed, and the
    // timeline fields in the same state get their defaults as well.
    instance.SetPathSpeed(3.0f);
    // An assertion that ends the test, because the lines below dereference the pointer.
    ASSERT_NE(instance.m_pPathState, nullptr);
    EXPECT_EQ(instance.m_pPathState->m_pathIndex, -1);
    EXPECT_EQ(instance.m_pPathState->m_scale, 0.0f);
    EXPECT_EQ(instance.m_pPathState->m_timelineIndex, -1);
    EXPECT_EQ(instance.m_pPathState->m_timelineSpeed, 1.0f);
    // Positions are fractions of the path and are clamped, not wrapped: -0.5 becomes 0 and 3
    // becomes 1.
    instance.SetPathPosition(-0.5f);
    EXPECT_EQ(instance.m_pPathState->m_position, 0.0f);
    instance.SetPathPositionPrevious(3.0f);
    EXPECT_EQ(instance.m_pPathState->m_previousPosition, 1.0f);
}

TEST_F(MotionTest, StartPathAbsoluteMovesToTheFirstPointRelativeKeepsThePosition) {
    CInstance absolute(-1, nullptr);
    absolute.SetPosition(40.0f, 50.0f);
    // The arguments are path, speed, scale, orientation in degrees, relative and end action.
    // Starting absolutely drops the old position (40, 50) in favour of the path's own first point.
    absolute.StartPath(0, 4.0f, 1.0f, 0.0f, false, 0);
    EXPECT_EQ(absolute.x, 0.0f);
    EXPECT_EQ(absolute.y, 0.0f);
    EXPECT_EQ(absolute.m_pPathState->m_originX, 0.0f);
    EXPECT_EQ(absolute.m_pPathState->m_position, 0.0f);

    CInstance relative(-1, nullptr);
    relative.SetPosition(40.0f, 50.0f);
    // Starting relatively makes the current position the origin of the path, so x stays 40 even
    // though the negative speed puts the path position at 1.
    relative.StartPath(0, -4.0f, 1.0f, 0.0f, true, 0);
    EXPECT_EQ(relative.x, 40.0f);
    EXPECT_EQ(relative.m_pPathState->m_originX, 40.0f);
    EXPECT_EQ(relative.m_pPathState->m_originY, 50.0f);
    EXPECT_EQ(relative.m_pPathState->m_position, 1.0f) << "a negative speed starts at the end";

    struct Case {
        const char* name;
        int32_t path;
        float scale;
    };
    // Three starts that cannot be followed: a length of 0, a path number past the table of two,
    // and a scale below 0. The state exists afterwards but has no path, so AdvancePath has nothing
    // to do and reports no end.
    const Case ends[] = {{"empty path", 1, 1.0f}, {"missing path", 7, 1.0f}, {"negative scale", 0, -1.0f}};
    for (const Case& c : ends) {
        CInstance instance(-1, nullptr);
        instance.StartPath(c.path, 4.0f, c.scale, 0.0f, true, 0);
        EXPECT_EQ(instance.m_pPathState->m_pathIndex, -1) << c.name;
        EXPECT_FALSE(instance.AdvancePath()) << c.name;
    }
}

TEST_F(MotionTest, FollowingMovesAlongThePathAndLeavesNoSpeed) {
    CInstance instance(-1, nullptr);
    instance.StartPath(0, 10.0f, 1.0f, 0.0f, false, 0);
    // A speed of 10 on 100 pixels moves the position by 0.1. The step's motion is used up by
    // placing the instance, so speed and hspeed are 0 afterwards and ordinary motion does not move
    // it a second time.
    EXPECT_FALSE(instance.AdvancePath());
    EXPECT_FLOAT_EQ(instance.m_pPathState->m_position, 0.1f);
    EXPECT_FLOAT_EQ(instance.x, 10.0f);
    EXPECT_EQ(instance.speed, 0.0f);
    EXPECT_EQ(instance.hspeed, 0.0f);
    EXPECT_EQ(instance.direction, 0.0f) << "direction points along the path";
    // Orientation 90 turns the path to point up; scale 2 doubles it.
    CInstance turned(-1, nullptr);
    // The scale stretches the path, not the step: the path is now 200 pixels long, the position
    // moves by 0.05, and the instance still travels 10 pixels. Up is negative y.
    turned.StartPath(0, 10.0f, 2.0f, 90.0f, true, 0);
    EXPECT_FALSE(turned.AdvancePath());
    // The rotation leaves a small residue in x, hence the tolerance.
    EXPECT_NEAR(turned.x, 0.0f, 1e-4f);
    EXPECT_FLOAT_EQ(turned.y, -10.0f);
    EXPECT_EQ(turned.direction, 90.0f);
}

TEST_F(MotionTest, EachEndActionReportsTheEndOnce) {
    struct Case {
        int32_t endAction;
        float wantPosition;
        int32_t wantPath;
        float wantSpeed;
        float wantX;
        float wantOriginX;
    };
    // Action 2 moves the origin to where the path ended, so the next lap runs from x = 100 to 200.
    // Action 3 keeps position 1 and flips the speed, so the next step goes back to 0.6. An unknown
    // number must end the path rather than leave it running.
    const Case cases[] = {
        {0, 1.0f, -1, 40.0f, 100.0f, 0.0f},  // stop at the end
        {1, 0.0f, 0, 40.0f, 0.0f, 0.0f},     // restart from the first point
        {2, 0.0f, 0, 40.0f, 100.0f, 100.0f}, // continue from where it ended
        {3, 1.0f, 0, -40.0f, 100.0f, 0.0f},  // reverse
        {9, 1.0f, -1, 40.0f, 100.0f, 0.0f},  // unknown: stop
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "end action " << c.endAction);
        CInstance instance(-1, nullptr);
        instance.StartPath(0, 40.0f, 1.0f, 0.0f, false, c.endAction);
        int32_t ends = 0;
        // 0.4, 0.8, then 1.2 clamped to 1: the end.
        for (int step = 0; step < 3; ++step)
            ends += instance.AdvancePath() ? 1 : 0;
        // Only the third step may report the end, whatever the action does with the path
        // afterwards.
        EXPECT_EQ(ends, 1);
        EXPECT_FLOAT_EQ(instance.m_pPathState->m_position, c.wantPosition);
        EXPECT_EQ(instance.m_pPathState->m_pathIndex, c.wantPath);
        EXPECT_EQ(instance.m_pPathState->m_speed, c.wantSpeed);
        EXPECT_FLOAT_EQ(instance.x, c.wantX);
        EXPECT_EQ(instance.m_pPathState->m_originX, c.wantOriginX);
        // The step after the end reports no end.
        EXPECT_FALSE(instance.AdvancePath());
    }
}

TEST_F(MotionTest, ReverseTurnsSpeedFourIntoMinusFourAtPositionOne) {
    CInstance instance(-1, nullptr);
    instance.StartPath(0, 4.0f, 1.0f, 0.0f, false, 3);
    // Jumps close to the end, so that one step of 4 / 100 = 0.04 passes it.
    instance.SetPathPosition(0.99f);
    EXPECT_TRUE(instance.AdvancePath()); // 1.03 clamped to 1
    EXPECT_EQ(instance.m_pPathState->m_speed, -4.0f);
    EXPECT_EQ(instance.m_pPathState->m_position, 1.0f);
    EXPECT_FALSE(instance.AdvancePath());
    // The way back starts from the clamped 1 and not from 1.03: 1 - 0.04 = 0.96.
    EXPECT_FLOAT_EQ(instance.m_pPathState->m_position, 0.96f);
}

TEST_F(MotionTest, PathScaleZeroStopsThePath) {
    CInstance instance(-1, nullptr);
    // End action 1 would restart the path, but a zero scale stops it without reporting an end, so
    // the action never runs.
    instance.StartPath(0, 4.0f, 0.0f, 0.0f, true, 1);
    instance.SetPosition(7.0f, 8.0f);
    EXPECT_FALSE(instance.AdvancePath());
    EXPECT_EQ(instance.m_pPathState->m_pathIndex, -1);
    EXPECT_EQ(instance.x, 7.0f);
    EXPECT_EQ(instance.y, 8.0f);
    // A scale of 0 makes the scaled length 0; dividing the speed by it would spread infinities or
    // NaN into the motion.
    EXPECT_TRUE(std::isfinite(instance.hspeed));
}

// ---------------------------------------------------------------------------
// Physics bodies.

class TestFixture final : public CPhysicsFixture {
public:
    // The fixture keeps what it is given, already scaled by CreatePhysicsBody, for the tests to
    // read back.
    void SetCircleShape(float radius) override { m_radius = radius; }
    void StartPolygon() override { m_points.clear(); }
    void AddPoint(float px, float py) override { m_points.push_back({px, py}); }
    float m_radius = -1.0f;
    std::vector<CPhysicsPoint> m_points;
};

// Plays both the physics services and the room's world, so one object records all that body
// creation asks for.
class TestWorld final : public CPhysicsWorld, public IPhysicsServices {
public:
    // Not 1, so that a forgotten conversion shows up in the results, and a power of two, so that
    // the products stay exact.
    float GetPixelToMetreScale() const override { return 0.5f; }
    void CreateBody(CPhysicsFixture* fixture, CInstance* instance, float ox, float oy) override {
        // Copied by value because the caller deletes the fixture after this call. The cast holds
        // because CreateFixture hands out nothing but TestFixture.
        m_made = *static_cast<TestFixture*>(fixture);
        m_offsetX = ox;
        m_offsetY = oy;
        // Attaching the body to the instance is the world's job, so an instance whose setup fails
        // beforehand keeps a null pointer.
        instance->m_pPhysicsObject = new CPhysicsObject();
        ++m_bodies;
    }
    CPhysicsWorld* GetRoomWorld() override { return this; }
    CPhysicsFixture* CreateFixture() override { return new TestFixture(); }
    void DeleteFixture(CPhysicsFixture* fixture) override {
        delete fixture;
        ++m_deleted;
    }
    CPhysicsWorld* CreateWorld(float, int32_t, float, float) override { return nullptr; }
    CPhysicsWorld* CopyWorld(const CPhysicsWorld&) override { return nullptr; }
    TestFixture m_made;
    float m_offsetX = 0.0f;
    float m_offsetY = 0.0f;
    int32_t m_bodies = 0;
    int32_t m_deleted = 0;
};

// Adds an object with sprite 0 and physics data to the motion fixture. Its instances come from
// CreateInstance and are destroyed by the base TearDown.
class PhysicsBodyTest : public MotionTest {
protected:
    void SetUp() override {
        // The base runs first, since it prepares the memory manager before the points are
        // allocated below.
        MotionTest::SetUp();
        SetPhysicsServices(&m_world);
        Sprite_SetEntry(0, &m_sprite);
        m_object = CreateObjectResource(0, "obj_ball", -1);
        m_object->m_spriteIndex = 0;
        m_object->m_physicsUse = true;
        // Shape 0 is a circle and shape 2 a polygon, as the tests below use them.
        m_object->m_physicsShape = 0;
        m_object->m_physicsFriction = 0.75f;
        m_object->m_physicsGroup = -3;
        m_points = static_cast<CPhysicsPoint*>(MEMORY_ALLOC_ZERO(3 * sizeof(CPhysicsPoint)));
        // For a circle, point 0 is the centre and the x of point 1 the radius, 8. A polygon takes
        // all three as corners, which is why three are allocated although the count starts at 2.
        m_points[0] = {2.0f, 3.0f};
        m_points[1] = {8.0f, 0.0f};
        m_points[2] = {1.0f, 1.0f};
        m_object->m_pPhysicsPoints = m_points;
        m_object->m_physicsPointCount = 2;
    }
    void TearDown() override {
        // The services point at m_world, a member of this fixture, so they are withdrawn before it
        // goes away.
        SetPhysicsServices(nullptr);
        MotionTest::TearDown();
    }
    TestWorld m_world;
    CSprite& m_sprite = *sprite_test::New();
    CObjectResource* m_object = nullptr;
    CPhysicsPoint* m_points = nullptr;
};

TEST_F(PhysicsBodyTest, CircleRadiusFollowsTheScale) {
    CInstance* instance = CreateInstance(0);
    instance->image_xscale = 2.0f;
    instance->image_yscale = 2.0f;
    instance->CreatePhysicsBody();
    ASSERT_EQ(m_world.m_bodies, 1);
    // Metres per pixel times radius times image scale, 8 in all. The offsets below are the negated
    // centre times the image scale, -2 * 2 and -3 * 2, and stay in pixels.
    EXPECT_EQ(m_world.m_made.m_radius, 0.5f * 8.0f * 2.0f);
    EXPECT_EQ(m_world.m_offsetX, -4.0f);
    EXPECT_EQ(m_world.m_offsetY, -6.0f);
    EXPECT_EQ(m_world.m_made.m_friction, 0.75f);
    EXPECT_EQ(m_world.m_made.m_group, -3);
    EXPECT_EQ(m_world.m_deleted, 1) << "the fixture definition is temporary";
    EXPECT_NE(instance->m_pPhysicsObject, nullptr);
}

TEST_F(PhysicsBodyTest, CircleErrorsAndPolygonOrder) {
    struct Case {
        const char* name;
        float xscale, yscale;
        int32_t shape, count;
        const char* message;
    };
    // A circle stretched unevenly would be an ellipse, so unequal scales are refused. One point
    // gives a centre but no radius.
    const Case cases[] = {
        {"unequal scales", 2.0f, 1.0f, 0, 2,
         "Image scale for physics object using circle collision should not vary across axes: obj_ball"},
        {"one point", 1.0f, 1.0f, 0, 1, "Corrupt shape data for obj_ball"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_object->m_physicsShape = c.shape;
        m_object->m_physicsPointCount = c.count;
        CInstance* instance = CreateInstance(0);
        instance->image_xscale = c.xscale;
        instance->image_yscale = c.yscale;
        const std::string raised = RaisedBy([&] { instance->CreatePhysicsBody(); });
        EXPECT_NE(raised.find(c.message), std::string::npos) << raised;
        // The error has to come before the world is asked for a body, so the count stays 0 over
        // both rows.
        EXPECT_EQ(m_world.m_bodies, 0);
        EXPECT_EQ(instance->m_pPhysicsObject, nullptr);
    }
    // A mirrored polygon takes its points in reverse order.
    m_object->m_physicsShape = 2;
    m_object->m_physicsPointCount = 3;
    CInstance* mirrored = CreateInstance(0);
    // Mirroring one axis turns the winding of the corners around, and reversing their order
    // restores it. The first point received is then the stored (1, 1), x = -0.5, and the last is
    // (2, 3), y = 1.5.
    mirrored->image_xscale = -1.0f;
    mirrored->CreatePhysicsBody();
    ASSERT_EQ(m_world.m_made.m_points.size(), 3u);
    EXPECT_EQ(m_world.m_made.m_points[0].x, 0.5f * 1.0f * -1.0f);
    EXPECT_EQ(m_world.m_made.m_points[2].y, 0.5f * 3.0f);
    // Without points nothing is made.
    m_object->m_physicsPointCount = 0;
    CInstance* empty = CreateInstance(0);
    // No points is a quiet case, so the call is not wrapped in RaisedBy, unlike the circle with a
    // single point.
    empty->CreatePhysicsBody();
    EXPECT_EQ(empty->m_pPhysicsObject, nullptr);
}

} // namespace
