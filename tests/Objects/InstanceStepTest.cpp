// The movement step of an instance: friction, gravity, the path and its End
// of Path event, then the move by hspeed and vspeed.
#include "../Core/RuntimeTestSupport.h"
#include "EventCodeSupport.h"
#include "Objects/Events.h"
#include "Objects/Instance.h"
#include "Objects/ObjectMain.h"
#include "Objects/Path.h"
#include "Objects/RoomServices.h"
#include "PathTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using namespace runtime_test;

// Kept outside the fixture because the handler is a plain function without access to it; SetUp
// resets it.
int32_t g_endsSeen = 0;

void CountEnd(CInstance*, CInstance*) {
    ++g_endsSeen;
}

using path_test::OnePath;

// Object 0 gets CountEnd as its End of Path handler, attached before PrepareObjectEvents runs.
class InstanceStepTest : public testing::Test {
protected:
    void SetUp() override {
        BeginRuntimeTest();
        InitObjectTable();
        g_endsSeen = 0;
        SetPathServices(&m_paths);
        CObjectResource* walker = CreateObjectResource(0, "obj_walker", -1);
        m_code.Give(walker, kEventTypeOther, kEventOtherEndOfPath, CountEnd);
        PrepareObjectEvents();
        Room_SetCurrent(true);
    }
    void TearDown() override {
        // The service points at the fixture's own m_paths, so it is detached before that member
        // goes away.
        SetPathServices(nullptr);
        DestroyAllInstances();
        FreeObjectTable();
        Room_SetCurrent(false);
        Events_ResetState();
        EndRuntimeTest();
    }

    OnePath m_paths;
    event_test::EventCode m_code;
};

TEST_F(InstanceStepTest, EachEndActionSendsEndOfPathOnce) {
    for (int32_t endAction = 0; endAction <= 3; ++endAction) {
        SCOPED_TRACE(testing::Message() << "end action " << endAction);
        // Reset for each end action, so the count belongs to one instance alone.
        g_endsSeen = 0;
        CInstance* instance = CreateInstance(0);
        instance->StartPath(0, 40.0f, 1.0f, 0.0f, false, endAction);
        // Positions 0.4, 0.8, then the end; the fourth step moves on (or
        // stands) without reaching an end again.
        for (int step = 0; step < 4; ++step)
            Instance_StepMotion(instance, DispatchStamp);
        // Exactly one: zero would mean a lost event, and more would mean the end was reported
        // again on the fourth step.
        EXPECT_EQ(g_endsSeen, 1);
        delete instance;
    }
}

TEST_F(InstanceStepTest, AnInstanceMadeAfterTheStampGetsNoEvent) {
    CInstance* instance = CreateInstance(0);
    // A speed of 100 covers the whole path in a single step; at 40 a step advances the position by
    // 0.4.
    instance->StartPath(0, 100.0f, 1.0f, 0.0f, false, 0);
    // One later than the stamp passed below, so the handler is skipped while the path still
    // finishes.
    instance->m_dispatchStamp = DispatchStamp + 1;
    Instance_StepMotion(instance, DispatchStamp);
    EXPECT_EQ(g_endsSeen, 0);
    EXPECT_EQ(instance->m_pPathState->m_pathIndex, -1) << "the path itself ended";
}

// Friction has to come first. With gravity first, the speed would be about 3.04, friction would
// shorten both components, and hspeed would end near 2.01 instead of 2.
TEST_F(InstanceStepTest, TheStepMovesByTheSpeedAfterFriction) {
    CInstance* instance = CreateInstance(0);
    instance->SetPosition(10.0f, 10.0f);
    instance->SetHSpeed(3.0f);
    instance->friction = 1.0f;
    instance->gravity = 0.5f;
    Instance_StepMotion(instance, DispatchStamp);
    // speed 3 - 1 = 2 to the right, then 0.5 down.
    EXPECT_EQ(instance->hspeed, 2.0f);
    EXPECT_NEAR(instance->vspeed, 0.5f, 1e-6f);
    // The move uses the updated speed: 10 + 2 = 12, where the old speed would give 13.
    EXPECT_EQ(instance->x, 12.0f);
    EXPECT_NEAR(instance->y, 10.5f, 1e-6f);
}

} // namespace
