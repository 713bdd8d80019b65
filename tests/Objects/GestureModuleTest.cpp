// The gesture recognisers on synthetic touches: the input state's mouse
// devices held and moved by hand, one gesture pass at each time of a fake
// clock (microseconds), the queued events read before the next pass.
#include "Objects/GestureModule.h"
#include "../Core/RuntimeTestSupport.h"

#include "Data/DSMap.h"
#include "Input/InputState.h"
#include "Objects/EventPasses.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using namespace runtime_test;

// In microseconds, the unit of the pass times: ten frames are 166670, just over a sixth of a
// second.
constexpr int64_t kFrame = 16667; // 1/60 s

// Gives NaN when the map or the key is missing. NaN fails both the equality and the nearness
// checks, so a missing entry can't pass for a 0.
double MapReal(int32_t map, const char* name) {
    CDS_Map* record = GetDsMapByIndex(map);
    if (record == nullptr) return NAN;
    RValueHolder key;
    CreateStringValue(&key, name);
    DsMapEntry* entry = record->FindEntry(&key);
    return entry != nullptr ? entry->value.val : NAN;
}

// Touch and Lift only write the shared input state; nothing is recognised until Pass runs the
// recognisers over it. MapOf reads the queue of the latest pass, so it belongs before the next
// call of Pass.
class GestureTest : public testing::Test {
protected:
    // The input and gesture state is shared by the whole process, so both are cleared before the
    // services are set and again afterwards. A button left held would otherwise be a touch in the
    // next test.
    void SetUp() override {
        BeginRuntimeTest();
        ResetInputArea();
        Gestures_ResetState();
        SetGestureServices(&GetGestureModule());
    }
    void TearDown() override {
        Gestures_ResetState();
        SetGestureServices(nullptr);
        ResetInputArea();
        EndRuntimeTest();
    }

    // Calling this for a device that is already held moves the touch; a new touch needs a Lift and
    // a pass in between.
    static void Touch(int32_t device, int32_t x, int32_t y) {
        g_InputState.buttonHeld[device][0] = true;
        g_InputState.deviceX[device] = x;
        g_InputState.deviceY[device] = y;
    }
    // Leaves the position alone, so the release is seen where the finger last was.
    static void Lift(int32_t device) { g_InputState.buttonHeld[device][0] = false; }

    // One pass at the time; the kinds of the events it queued.
    std::vector<int32_t> Pass(int64_t time) {
        // The kinds come back in queue order, and comparing the whole list also proves that no
        // other event was queued.
        RunGesturePass(time);
        std::vector<int32_t> kinds;
        for (const QueuedGestureEvent& event : QueuedGestureEvents())
            kinds.push_back(event.kind);
        return kinds;
    }
    // The map of the pass's first event of the kind.
    static int32_t MapOf(int32_t kind) {
        // A missing event is recorded as a failure but doesn't stop the test, so callers assert
        // with Has first where the rest depends on it.
        for (const QueuedGestureEvent& event : QueuedGestureEvents())
            if (event.kind == kind) return event.map;
        ADD_FAILURE() << "no event of kind " << kind;
        return -1;
    }
    static bool Has(const std::vector<int32_t>& kinds, int32_t kind) {
        return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
    }
};

// Touching queues nothing; the tap comes with the pass that sees the release, and the pass after
// that doesn't repeat it.
TEST_F(GestureTest, AQuickTouchIsOneTapWithTapCountOne) {
    Touch(0, 100, 100);
    EXPECT_TRUE(Pass(0).empty());
    Lift(0);
    EXPECT_EQ(Pass(kFrame), std::vector<int32_t>{kGestureTap});
    const int32_t map = MapOf(kGestureTap);
    EXPECT_EQ(MapReal(map, "tapcount"), 1);
    EXPECT_EQ(MapReal(map, "rawposX"), 100);
    EXPECT_EQ(MapReal(map, "touch"), 0);
    EXPECT_EQ(MapReal(map, "rawdiffX"), 0);
    EXPECT_EQ(MapReal(map, "rawstartposY"), 100);
    EXPECT_TRUE(Pass(2 * kFrame).empty());
}

TEST_F(GestureTest, ASecondTouchSoonAndNearIsADoubleTap) {
    struct Case {
        int32_t dx;       // pixels from the first touch (96 to the inch)
        int64_t downTime; // of the second touch
        bool doubleTap;
    } const cases[] = {
        {3, 3 * kFrame, true},   // 0.03 inch, within 0.1 s of the tap
        {20, 3 * kFrame, false}, // 0.21 inch away
        {3, 9 * kFrame, false},  // 0.13 s after the tap
    };
    for (const Case& c : cases) {
        // The clock starts from 0 again for each case, so the previous case's taps must be
        // forgotten, or they could pair with the new ones.
        Gestures_ResetState();
        SetGestureServices(&GetGestureModule());
        Touch(0, 100, 100);
        Pass(0);
        Lift(0);
        Pass(kFrame);
        Touch(0, 100 + c.dx, 100);
        Pass(c.downTime);
        Lift(0);
        const std::vector<int32_t> kinds = Pass(c.downTime + kFrame);
        EXPECT_EQ(Has(kinds, kGestureDoubleTap), c.doubleTap) << c.dx << " " << c.downTime;
        // A plain tap is expected in all three cases. A double tap comes in addition to it, and
        // the tap then carries the count 2.
        ASSERT_TRUE(Has(kinds, kGestureTap)) << c.dx << " " << c.downTime;
        EXPECT_EQ(MapReal(MapOf(kGestureTap), "tapcount"), c.doubleTap ? 2 : 1) << c.dx;
        Lift(0);
    }
}

TEST_F(GestureTest, WithoutTapCountASingleTapWaitsForTheDoubleTapTime) {
    // With the count off, a tap can't be reported before it is known to be single. The release is
    // at frame 1: three frames later, 0.05 s, it still waits, and seven frames later, 0.117 s, the
    // 0.1 s have passed.
    GetGestureSettings().tapCount = false;
    Touch(0, 100, 100);
    Pass(0);
    Lift(0);
    EXPECT_TRUE(Pass(kFrame).empty());
    EXPECT_TRUE(Pass(4 * kFrame).empty());
    EXPECT_EQ(Pass(8 * kFrame), std::vector<int32_t>{kGestureTap});
}

TEST_F(GestureTest, ATouchHeldPastTheDragTimeStartsADrag) {
    Touch(0, 100, 100);
    int64_t t = 0;
    // Passes run at 0 to 150003, ten in all, and the loop leaves t at 166670, the first time past
    // the drag time.
    for (; t <= 160000; t += kFrame)
        EXPECT_TRUE(Pass(t).empty()) << t;
    // 0.167 s: past the drag time.
    EXPECT_EQ(Pass(t), std::vector<int32_t>{kGestureDragStart});
    EXPECT_EQ(MapReal(MapOf(kGestureDragStart), "rawdiffX"), 0);
    // A held finger that doesn't move queues no further event.
    EXPECT_TRUE(Pass(t += kFrame).empty());
    Touch(0, 104, 97);
    // The differences are 104 - 100 = 4 and 97 - 100 = -3, with the sign kept.
    EXPECT_EQ(Pass(t += kFrame), std::vector<int32_t>{kGestureDragging});
    EXPECT_EQ(MapReal(MapOf(kGestureDragging), "rawdiffX"), 4);
    EXPECT_EQ(MapReal(MapOf(kGestureDragging), "rawdiffY"), -3);
}

TEST_F(GestureTest, AReleaseRightAfterAFastMoveIsAFlick) {
    struct Case {
        int32_t lastMove; // pixels in the last pass before the release
        bool flick;
    } const cases[] = {{10, true}, {1, false}};
    for (const Case& c : cases) {
        Gestures_ResetState();
        SetGestureServices(&GetGestureModule());
        Touch(0, 100, 100);
        int64_t t = 0;
        // Holding this long starts the drag before the last move, so the release ends a drag and
        // is not a tap.
        for (; t <= 180000; t += kFrame)
            Pass(t);
        Touch(0, 100 + c.lastMove, 100);
        Pass(t += kFrame);
        Lift(0);
        // 10 pixels in 1/60 s: 6.25 inches a second, above 2.
        const std::vector<int32_t> kinds = Pass(t += kFrame);
        // The drag ends in both cases; the speed decides just the isflick entry and whether a
        // flick event follows. One pixel is a tenth of the distance and stays below the limit.
        ASSERT_TRUE(Has(kinds, kGestureDragEnd)) << c.lastMove;
        EXPECT_EQ(MapReal(MapOf(kGestureDragEnd), "isflick"), c.flick ? 1 : 0) << c.lastMove;
        EXPECT_EQ(Has(kinds, kGestureFlick), c.flick) << c.lastMove;
    }
}

TEST_F(GestureTest, SpreadingFingersPinchOut) {
    Touch(0, 100, 100);
    Touch(1, 200, 100);
    int64_t t = 0;
    Pass(t);
    Touch(0, 80, 100);
    Touch(1, 220, 100);
    Pass(t += kFrame); // the pinch starts here
    std::vector<int32_t> kinds = Pass(t += kFrame);
    ASSERT_TRUE(Has(kinds, kGesturePinchStart));
    // The spread at the start, 220 - 80 = 140, is the base for the scales that follow, so the
    // start itself reports 1.
    EXPECT_EQ(MapReal(MapOf(kGesturePinchStart), "relativescale"), 1);
    EXPECT_EQ(MapReal(MapOf(kGesturePinchStart), "rawmidpointX"), 150);
    Touch(0, 60, 100);
    Touch(1, 240, 100);
    kinds = Pass(t += kFrame);
    ASSERT_TRUE(Has(kinds, kGesturePinchOut));
    EXPECT_FALSE(Has(kinds, kGesturePinchIn));
    // The spread is now 240 - 60 = 180. The relative and the absolute scale agree on this first
    // step because the previous spread and the starting one are both 140.
    EXPECT_NEAR(MapReal(MapOf(kGesturePinchOut), "relativescale"), 180.0 / 140.0, 1e-4);
    EXPECT_NEAR(MapReal(MapOf(kGesturePinchOut), "absolutescale"), 180.0 / 140.0, 1e-4);
    EXPECT_EQ(MapReal(MapOf(kGesturePinchOut), "rawmidpointX"), 150);
    // The spread falls from 180 to 170. That is still wider than the 140 at the start, so in or
    // out is judged against the previous pass.
    Touch(0, 70, 100);
    kinds = Pass(t += kFrame);
    ASSERT_TRUE(Has(kinds, kGesturePinchIn));
    Lift(1);
    EXPECT_TRUE(Has(Pass(t += kFrame), kGesturePinchEnd));
}

TEST_F(GestureTest, ARotationPastNoughtDegreesReportsTheShortWay) {
    // The second finger on a circle of 100 pixels round the first; angles
    // from +y towards +x.
    const auto place = [](double degrees) {
        // Positions are whole pixels, so the angle is slightly off after rounding, which is why
        // the checks allow half a degree.
        const double radians = degrees * 3.14159265358979 / 180.0;
        Touch(1, 100 + static_cast<int32_t>(std::lround(100 * std::sin(radians))),
              100 + static_cast<int32_t>(std::lround(100 * std::cos(radians))));
    };
    Touch(0, 100, 100);
    place(330);
    int64_t t = 0;
    for (; t <= 200000; t += kFrame)
        Pass(t);
    place(340);
    Pass(t += kFrame); // turned 10 degrees within the rotate time: it starts
    place(350);
    ASSERT_TRUE(Has(Pass(t += kFrame), kGestureRotateStart));
    // From 350 to 10 the plain difference is -340; the turn has to come out as 20. The absolute
    // angle is 20 as well, so it counts from the 350 at which the start was reported.
    place(10);
    const std::vector<int32_t> kinds = Pass(t += kFrame);
    ASSERT_TRUE(Has(kinds, kGestureRotating));
    EXPECT_NEAR(MapReal(MapOf(kGestureRotating), "relativeangle"), 20.0, 0.5);
    EXPECT_NEAR(MapReal(MapOf(kGestureRotating), "absoluteangle"), 20.0, 0.5);
    // Lifts the finger in the middle, not the one that moved; losing either ends the rotation, and
    // the total angle is still reported.
    Lift(0);
    const std::vector<int32_t> end = Pass(t += kFrame);
    ASSERT_TRUE(Has(end, kGestureRotateEnd));
    EXPECT_NEAR(MapReal(MapOf(kGestureRotateEnd), "absoluteangle"), 20.0, 0.5);
}

// Valid devices are 0 to 9, so 10 and -1 are the nearest values on either side.
TEST_F(GestureTest, DevicePositionsOutsideTheTenDevicesReadZero) {
    Touch(3, 40, 50);
    EXPECT_EQ(GetDeviceRawX(3), 40);
    EXPECT_EQ(GetDeviceRawY(3), 50);
    EXPECT_EQ(GetDeviceRawX(10), 0);
    EXPECT_EQ(GetDeviceRawX(-1), 0);
}

} // namespace
