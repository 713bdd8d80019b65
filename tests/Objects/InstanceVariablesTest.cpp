// The physics contact and previous-position variables over a test world,
// and the setters' checks of the room, the world and the physics object.
#include "Objects/InstanceVariables.h"
#include "../Core/RuntimeTestSupport.h"
#include "Core/RunState.h"
#include "Objects/Instance.h"
#include "Objects/InstanceCommands.h"
#include "Objects/ObjectMain.h"
#include "Objects/Physics.h"
#include "Room/RoomServices.h"
#include "RoomTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

namespace {

using runtime_test::BeginRuntimeTest;
using runtime_test::EndRuntimeTest;
using runtime_test::RaisedBy;

// Looks the row up by exact name. An unknown name is recorded as a failure, but the first row is
// still returned so that the reference is valid, and the calling test runs on with that row.
const BuiltinVariableRow& Row(const char* name) {
    for (const BuiltinVariableRow& row : InstanceBuiltinVariableRows())
        if (std::strcmp(row.name, name) == 0) return row;
    ADD_FAILURE() << name;
    return InstanceBuiltinVariableRows()[0];
}

// A world with one contact point (2, 3) whose normal is (0, -1), scale 0.5.
class ContactWorld final : public CPhysicsWorld, public IPhysicsServices {
public:
    // Metres are pixels times this scale, so 10 pixels are 5 metres and 4 metres read back as 8
    // pixels.
    float GetPixelToMetreScale() const override { return 0.5f; }
    void CreateBody(CPhysicsFixture*, CInstance*, float, float) override {}
    int32_t CountContactPoints(CInstance*) override { return 1; }
    bool GetContactPoint(CInstance*, int32_t i, float* x, float* y) override {
        // Only index 0 exists; false leaves x and y unwritten, and the getter then answers
        // undefined.
        if (i != 0) return false;
        *x = 2.0f;
        *y = 3.0f;
        return true;
    }
    bool GetContactNormal(CInstance*, int32_t i, float* nx, float* ny) override {
        if (i != 0) return false;
        *nx = 0.0f;
        *ny = -1.0f;
        return true;
    }
    // The same object is both the service and the room's world, so clearing m_present makes the
    // room appear to have no physics world while the service stays in place.
    CPhysicsWorld* GetRoomWorld() override { return m_present ? this : nullptr; }
    CPhysicsFixture* CreateFixture() override { return nullptr; }
    void DeleteFixture(CPhysicsFixture*) override {}
    CPhysicsWorld* CreateWorld(float, int32_t, float, float) override { return nullptr; }
    CPhysicsWorld* CopyWorld(const CPhysicsWorld&) override { return nullptr; }
    bool m_present = true;
};

// Sets up a room holding one instance of obj_ball without a physics object; tests that need a body
// attach one themselves.
class InstanceVariablesTest : public testing::Test {
protected:
    void SetUp() override {
        BeginRuntimeTest();
        InitObjectTable();
        SetRoomServices(&GetRoomModuleServices());
        // Both services are installed before the room is begun and taken away only after it has
        // ended, so the room has them for its whole life.
        SetPhysicsServices(&m_world);
        CreateObjectResource(0, "obj_ball", -1);
        room_test::BeginEmptyRoom(m_entryBytes);
        ASSERT_NE(Run_Room, nullptr);
        m_instance = CreateInstanceAtDepth(0, 0.0f, 0.0f, 0, nullptr, nullptr);
        ASSERT_NE(m_instance, nullptr);
    }
    void TearDown() override {
        // The last value read may be counted, so it is let go while the runtime is still up.
        m_value.ReleaseIfCounted();
        room_test::EndRooms();
        // The service is a member of this fixture, so the global pointer must be dropped before
        // the fixture goes.
        SetPhysicsServices(nullptr);
        SetRoomServices(nullptr);
        EndRuntimeTest();
    }
    // The getter's text: "undefined" or the number.
    std::string Read(const char* name, int32_t index) {
        EXPECT_TRUE(Row(name).getter(m_instance, index, &m_value));
        // The kind is masked before it is compared, since the field can carry other bits. Numbers
        // come out with six decimals, so 2 reads as "2.000000".
        if ((m_value.kind & KIND_MASK) == VALUE_UNDEFINED) return "undefined";
        return std::to_string(m_value.val);
    }

    ContactWorld m_world;
    uint8_t m_entryBytes[16] = {};
    CInstance* m_instance = nullptr;
    RValue m_value;
};

TEST_F(InstanceVariablesTest, ContactGettersReadTheWorldsPointsOrUndefined) {
    struct Case {
        const char* name;
        int32_t index;
        const char* expected;
    };
    // The last case asks for index 1, one past the single contact point.
    const Case cases[] = {
        {"phy_collision_points", 0, "1.000000"}, {"phy_collision_x", 0, "2.000000"},
        {"phy_collision_y", 0, "3.000000"},      {"phy_col_normal_x", 0, "0.000000"},
        {"phy_col_normal_y", 0, "-1.000000"},    {"phy_collision_x", 1, "undefined"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "[" + std::to_string(c.index) + "]");
        EXPECT_EQ(Read(c.name, c.index), c.expected);
    }
    // The index is checked before the world.
    m_world.m_present = false;
    // The world is absent here, yet -2 still raises the error, while the valid index 0 below
    // quietly reads undefined.
    EXPECT_EQ(RaisedBy([&] { Row("phy_col_normal_y").getter(m_instance, -2, &m_value); }),
              "Invalid index passed to phy_col_normal_y -2");
    EXPECT_EQ(Read("phy_collision_y", 0), "undefined");
    // Without a world even the number of points is undefined, not 0.
    EXPECT_EQ(Read("phy_collision_points", 0), "undefined");
}

TEST_F(InstanceVariablesTest, PreviousPositionNeedsAPhysicsObjectAndReadsPixels) {
    EXPECT_EQ(Read("phy_position_xprevious", 0), "undefined");
    m_instance->m_pPhysicsObject = new CPhysicsObject();
    m_instance->m_pPhysicsObject->m_previousX = 4.0f;
    m_instance->m_pPhysicsObject->m_previousY = 1.5f;
    // The previous position is held in metres: 4 / 0.5 = 8 pixels, and 1.5 / 0.5 = 3.
    EXPECT_EQ(Read("phy_position_xprevious", 0), "8.000000");
    EXPECT_EQ(Read("phy_position_yprevious", 0), "3.000000");
    // Without a physics object the other getters read undefined.
    delete m_instance->m_pPhysicsObject;
    // The instance destroys the body it points at, so the pointer is cleared to keep it from being
    // deleted again.
    m_instance->m_pPhysicsObject = nullptr;
    EXPECT_EQ(Read("phy_speed_x", 0), "undefined");
}

TEST_F(InstanceVariablesTest, PhysicsVariablesConvertPixelsStepsAndDegrees) {
    m_instance->m_pPhysicsObject = new CPhysicsObject();
    const CPhysicsObject& body = *m_instance->m_pPhysicsObject;
    // Speeds per step need a step rate; the clock is global, so it is put back to 0 at the end.
    g_GameClock.SetFPS(30.0);
    // Sets one variable and reads another or the same one back. Setting phy_speed_x to 2 stores 2
    // * 0.5 * 30 = 30 metres a second, which phy_linear_velocity_x reads as 30 / 0.5 = 60 pixels a
    // second.
    struct Case {
        const char* name;
        double value;
        const char* readBack;
        double expected;
    };
    // Scale 0.5 metres per pixel, 30 steps a second.
    const Case cases[] = {
        {"phy_speed_x", 2.0, "phy_linear_velocity_x", 60.0},
        {"phy_speed_y", -1.0, "phy_speed_y", -1.0},
        {"phy_position_x", 10.0, "phy_position_x", 10.0},
        {"phy_rotation", 90.0, "phy_rotation", 90.0},
        {"phy_angular_velocity", 45.0, "phy_angular_velocity", 45.0},
        // Over half sets the flags.
        {"phy_bullet", 0.6, "phy_bullet", 1.0},
        {"phy_fixed_rotation", 0.6, "phy_fixed_rotation", 1.0},
        {"phy_active", 0.4, "phy_active", 0.0},
        {"phy_linear_damping", 0.25, "phy_linear_damping", 0.25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RValue value = MakeRealValue(c.value);
        ASSERT_TRUE(Row(c.name).setter(m_instance, 0, &value));
        ASSERT_TRUE(Row(c.readBack).getter(m_instance, 0, &m_value));
        EXPECT_NEAR(m_value.val, c.expected, 1e-4);
    }
    EXPECT_EQ(body.GetX(), 5.0f) << "pixels x scale";
    EXPECT_EQ(body.GetVelocityX(), 30.0f) << "pixels per step x scale x speed";
    // The cases share one body and run in order: the angular velocity was set to 45 first, and
    // phy_fixed_rotation then brought it to 0.
    EXPECT_EQ(body.GetAngularVelocity(), 0.0f) << "fixing the rotation stops it";
    ASSERT_TRUE(Row("phy_speed").getter(m_instance, 0, &m_value));
    // The length of the speeds set above, 2 and -1 pixels a step: sqrt(4 + 1), about 2.236.
    EXPECT_NEAR(m_value.val, std::sqrt(5.0), 1e-5);
    EXPECT_EQ(Read("phy_dynamic", 0), "1.000000");
    EXPECT_EQ(Read("phy_sleeping", 0), "0.000000");
    // The world variables read undefined without a world; the body ones do not.
    m_world.m_present = false;
    // The position needs the world's scale to become pixels, whereas the bullet flag comes from
    // the body alone.
    EXPECT_EQ(Read("phy_position_x", 0), "undefined");
    EXPECT_EQ(Read("phy_bullet", 0), "1.000000");
    g_GameClock.SetFPS(0.0);
}

TEST_F(InstanceVariablesTest, PhysicsSettersReportWhatIsMissing) {
    const RValue one = MakeRealValue(1.0);
    const std::string noObject =
        "Can not set the physics property for object \"obj_ball\", as physics have not "
        "been enabled for this object.";
    const std::string noWorld = "Can not set any physics properties as physics has not been in this room.";
    EXPECT_EQ(RaisedBy([&] { Row("phy_rotation").setter(m_instance, 0, &one); }), noObject);
    // The world is present here, so the check moves on to the missing physics object.
    EXPECT_EQ(RaisedBy([&] { Row("phy_speed_x").setter(m_instance, 0, &one); }), noObject);
    m_world.m_present = false;
    // World and physics object are both missing now, and the world is the one reported, so it is
    // checked first.
    EXPECT_EQ(RaisedBy([&] { Row("phy_speed_x").setter(m_instance, 0, &one); }), noWorld);
    // The body setters do not look at the world.
    EXPECT_EQ(RaisedBy([&] { Row("phy_bullet").setter(m_instance, 0, &one); }), noObject);
}

} // namespace
