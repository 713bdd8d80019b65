// The camera controller (object 7). Its End Step follows the target (the
// player) with the framework's scrolling rules: a 16-pixel horizontal
// window, a held vertical position on the ground and a vertical window in
// the air, capped scroll speeds, a look-up and crouch overview after a
// delay, an optional lead ahead of a fast player, a screen shake, and the
// stage controller's boundaries; then it places view camera 0 so that the
// game area starts at ViewX.
#include "Core/Main.h"
#include "Game/GameCode.h"
#include "Game/GameTables.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace game {

namespace {

// Turns the position of a target into the position of view camera 0 once per step. Follow moves
// the raw scroll position PosX and PosY, Shake and LeadAndOverview maintain separate offsets, and
// the End Step adds these together into ViewX and ViewY. Keeping the offsets apart lets each one
// return to zero without disturbing the scroll position. All state lives in the instance's
// variables, so it persists from step to step and other objects can read it, as the background
// controller does with ViewX and ViewY.
constexpr int32_t kStageObject = 32;
constexpr int32_t kPlayerObject = 35;
constexpr double kMaxShift = 16;
constexpr double kWindowWidth = 16;
constexpr double kGroundCap = 6;
constexpr double kFastGroundSpeed = 8;
constexpr double kAirWindowTop = 48;
constexpr double kAirWindowBottom = 16;
constexpr double kGroundHold = 16;
constexpr double kLeadSpeed = 6;
constexpr double kLeadStep = 2;
constexpr double kMaxLead = 64;
constexpr double kOverviewDelay = 120;
constexpr double kOverviewStep = 2;
constexpr double kOverviewDown = 88;
constexpr double kOverviewUp = -104;
constexpr double kCrouching = 4;
constexpr double kLookingUp = 5;
// The room in which the view is centred on the player across.
constexpr double kAutoRunRoom = 2;

using namespace compare;

double Clamp(double value, double low, double high) {
    // The upper limit is applied last and wins when the limits cross. With low 0 and high -20, as
    // in an area 20 pixels narrower than the view, every value gives -20.
    return std::min(high, std::max(low, value));
}

// Builds the reference both for the default target and for the comparison in the End Step, so the
// two match while the target is unchanged.
RValue PlayerObject() {
    RValue player{};
    SetReference(player, kRefTypeObject, kPlayerObject);
    return player;
}

// Gives short access to the instance's variables. The helpers take it as const and still change
// the camera, because the values are held by the instance and not by this object.
class Camera : public InstanceVars {
public:
    using InstanceVars::InstanceVars;

    bool Exists(const RValue& target) const { return InstanceExists(self(), other(), target); }
    double Random(const char* builtin, double a, double b) const {
        const RValue first = MakeRealValue(a);
        const RValue second = MakeRealValue(b);
        RValueHolder value;
        CallBuiltinNamed(self(), other(), value, builtin, {&first, &second});
        return Real(value);
    }
};

// Scroll towards the window [low, high]: 0 inside it, else the distance to
// it, capped at the shift.
double WindowShift(double target, double low, double high, double cap) {
    if (Compare(target, low) <= 0) return Clamp(target - low, -cap, 0);
    if (Compare(target, high) >= 0) return Clamp(target - high, 0, cap);
    return 0;
}

// Measures the target relative to the scroll position, derives a capped shift for each axis and
// applies it. Only the player gets the spin correction and the ground rule; other targets use
// their built-in x and y and the air window.
void Follow(const Camera& camera, const RValue& target, bool followsPlayer) {
    const double width = NumberOfGlobal(var_Width);
    const double height = NumberOfGlobal(var_Height);
    if (followsPlayer) {
        // While the player spins, the change in vertical radius is taken off the target. With a
        // default radius of 19 and a current one of 14, the target counts as 5 pixels higher, so
        // curling up does not pull the camera down.
        const double dy = TrueOfObject(kPlayerObject, var_Spinning)
                              ? NumberOfObject(kPlayerObject, var_DefaultRadiusY) -
                                    NumberOfObject(kPlayerObject, var_RadiusY)
                              : 0;
        camera.Set(var_TargetX, std::floor(NumberOfObject(kPlayerObject, var_PosX)) - camera[var_PosX]);
        camera.Set(var_TargetY, std::floor(NumberOfObject(kPlayerObject, var_PosY)) - camera[var_PosY] - dy);
    } else {
        CInstance* followed = InstanceOf(target);
        camera.Set(var_TargetX, NumberOfBuiltin(followed, var_x) - camera[var_PosX]);
        camera.Set(var_TargetY, NumberOfBuiltin(followed, var_y) - camera[var_PosY]);
    }
    const double maxShiftX = camera[var_MaxShiftX];
    const double maxShiftY = camera[var_MaxShiftY];
    // With a width of 320 the window runs from 144 to 160. A target at 170 scrolls by 10, and one
    // at 100 by -16, because -44 exceeds the cap.
    camera.Set(var_ShiftX, WindowShift(camera[var_TargetX], width / 2 - kWindowWidth, width / 2, maxShiftX));
    if (followsPlayer && TrueOfObject(kPlayerObject, var_Grounded)) {
        // On the ground the target is pulled to one line rather than a window. With a height of
        // 224 that line is 96: a target at 110 is 14 away, so the camera moves 6, or the full 14
        // once the ground speed reaches 8 in either direction and the larger cap applies.
        const double cap = Compare(std::fabs(NumberOfObject(kPlayerObject, var_Gsp)), kFastGroundSpeed) >= 0
                               ? maxShiftY
                               : kGroundCap;
        camera.Set(var_ShiftY, Clamp(camera[var_TargetY] - (height / 2 - kGroundHold), -cap, cap));
    } else {
        // With a height of 224 the air window is 64 to 128, so small jumps leave the camera still.
        camera.Set(var_ShiftY, WindowShift(camera[var_TargetY], height / 2 - kAirWindowTop,
                                           height / 2 + kAirWindowBottom, maxShiftY));
    }
    // The delay holds only the horizontal scroll, one step per count, while the vertical shift is
    // still applied.
    if (Compare(camera[var_ScrollDelay], 0) != 0)
        camera.Add(var_ScrollDelay, -1);
    else
        camera.Add(var_PosX, camera[var_ShiftX]);
    camera.Add(var_PosY, camera[var_ShiftY]);
}

// Produces a random offset that shrinks as the time runs out. It replaces the previous offset
// instead of adding to it, so the view cannot drift.
void Shake(const Camera& camera) {
    const double time = camera[var_ShakeTime];
    if (Compare(time, 0) == 0) {
        camera.Set(var_ShakeX, 0);
        camera.Set(var_ShakeY, 0);
        return;
    }
    // At time 30 the strength is 6, giving up to about 0.7 pixels across (15 * 6 / 128) and 6
    // pixels down or up (255 * 6 / 255). The shake is therefore mainly vertical.
    const double strength = time / 6 + 1;
    // The sign is drawn in its own statement because C++ does not fix the order in which the
    // operands of a product are evaluated, and both draws advance the same random sequence.
    const double signX = camera.Random("choose", -1, 1);
    camera.Set(var_ShakeX, camera.Random("irandom_range", 8, 15) * signX * strength / 128);
    const double signY = camera.Random("choose", -1, 1);
    camera.Set(var_ShakeY, camera.Random("irandom_range", 128, 255) * signY * strength / 255);
    camera.Add(var_ShakeTime, -1);
}

// Maintains the horizontal lead and the vertical overview offset. It reads the player throughout,
// so the caller runs it only when the player is the target and exists.
void LeadAndOverview(const Camera& camera) {
    const double gsp = NumberOfObject(kPlayerObject, var_Gsp);
    if (TrueOfGlobal(var_QdCamera)) {
        const double s = Sign(gsp);
        if (Compare(std::fabs(gsp), kLeadSpeed) >= 0) {
            if (Compare(camera[var_ScrollDelay], 0) == 0 &&
                Compare(camera[var_ExtendedOffset], kMaxLead * s) != 0)
                camera.Add(var_ExtendedOffset, kLeadStep * s);
        } else {
            // Sign gives 0 for an offset of 0, so a lead that has returned stays there.
            camera.Add(var_ExtendedOffset, -kLeadStep * Sign(camera[var_ExtendedOffset]));
        }
    }
    const double animation = NumberOfObject(kPlayerObject, var_Animation);
    const bool down = Compare(animation, kCrouching) == 0;
    const bool up = Compare(animation, kLookingUp) == 0;
    const bool looking = (down || up) && !TrueOfObject(kPlayerObject, var_DebugMode);
    if (looking) {
        // Counts down only while the pose is held; a single step without it restores the full 120.
        if (Compare(camera[var_OverviewDelay], 0) != 0) camera.Add(var_OverviewDelay, -1);
    } else {
        camera.Set(var_OverviewDelay, kOverviewDelay);
    }
    const double offset = camera[var_OverviewOffset];
    // The delay is read again after the countdown, so the offset starts moving in the same step in
    // which the delay reaches 0. Looking down then takes 44 steps to reach 88, and looking up 52
    // to reach -104.
    if (looking && Compare(camera[var_OverviewDelay], 0) == 0) {
        if (down && Compare(offset, kOverviewDown) < 0) camera.Add(var_OverviewOffset, kOverviewStep);
        if (up && Compare(offset, kOverviewUp) > 0) camera.Add(var_OverviewOffset, -kOverviewStep);
    } else if (Compare(offset, 0) != 0) {
        // Also runs while a new delay is counting, so an earlier overview returns to the centre in
        // the meantime.
        camera.Add(var_OverviewOffset, -kOverviewStep * Sign(offset));
    }
}

} // namespace

void qxl_Object__123_both_of_them_456_caused_this_789_Create_0(CInstance* self, CInstance* other) {
    ScriptEntryScope scope(self, "qxl_Object__123_both_of_them_456_caused_this_789_Create_0", 2);
    const Camera camera(self, other);
    SetSelf(self, var_Target, PlayerObject());
    SetSelf(self, var_Enabled, Bool(true));
    camera.Set(var_MaxShiftX, kMaxShift);
    camera.Set(var_MaxShiftY, kMaxShift);
    for (NameRef* name : {&var_PosX, &var_PosY, &var_TargetX, &var_TargetY, &var_ShiftX, &var_ShiftY,
                          &var_ScrollDelay, &var_OverviewDelay, &var_OverviewOffset, &var_ExtendedOffset,
                          &var_ShakeTime, &var_ShakeX, &var_ShakeY, &var_ViewX, &var_ViewY})
        camera.Set(*name, 0);
    scope.Line(20);
    RValueHolder width;
    GetGlobal(var_Width, width);
    RValueHolder height;
    GetGlobal(var_Height, height);
    RValue* argv[] = {&width, &height};
    RValueHolder ignored;
    // The script takes its arguments as an array of pointers, so width and height must outlive
    // this call.
    qxl_Script_application_set_size(self, other, ignored, 2, argv);
}

void qxl_Object__123_both_of_them_456_caused_this_789_Step_2(CInstance* self, CInstance* other) {
    ScriptEntryScope scope(self, "qxl_Object__123_both_of_them_456_caused_this_789_Step_2", 2);
    const Camera camera(self, other);
    RValueHolder target;
    GetSelf(self, var_Target, target);
    const RValue player = PlayerObject();
    const bool followsPlayer = CompareValue(target, player) == 0;
    const bool enabled = camera.Is(var_Enabled);
    if (enabled && camera.Exists(target)) Follow(camera, target, followsPlayer);
    scope.Line(40);
    // Runs even when following is disabled or the target is gone, so a shake already under way
    // still ends.
    Shake(camera);
    scope.Line(50);
    if (enabled && camera.Exists(target) && followsPlayer) LeadAndOverview(camera);
    scope.Line(80);
    const RValue stage = MakeRealValue(kStageObject);
    const double width = NumberOfGlobal(var_Width);
    const double height = NumberOfGlobal(var_Height);
    if (camera.Exists(stage)) {
        // Only the view is clamped, after the lead is added; PosX itself keeps the raw scroll
        // position. The view's width is taken off the right boundary because ViewX is the left
        // edge.
        camera.Set(var_ViewX, Clamp(camera[var_PosX] + camera[var_ExtendedOffset],
                                    NumberOfObject(kStageObject, var_LeftBoundary),
                                    NumberOfObject(kStageObject, var_RightBoundary) - width));
        camera.Set(var_ViewY, Clamp(camera[var_PosY] + camera[var_OverviewOffset],
                                    NumberOfObject(kStageObject, var_TopBoundary),
                                    NumberOfObject(kStageObject, var_BottomBoundary) - height));
    } else {
        camera.Set(var_ViewX, camera[var_PosX]);
        camera.Set(var_ViewY, camera[var_PosY]);
    }
    // Added after the clamp, so a shake stays visible at a stage boundary and may briefly pass it.
    camera.Add(var_ViewX, camera[var_ShakeX]);
    camera.Add(var_ViewY, camera[var_ShakeY]);
    // Replaces the horizontal result altogether, including boundaries, lead and shake, so it has
    // to come after them. ViewY is kept.
    if (Compare(NumberOfBuiltin(self, var_room), kAutoRunRoom) == 0)
        camera.Set(var_ViewX, NumberOfObject(kPlayerObject, var_x) - width / 2);
    scope.Line(92);
    RValueHolder view;
    GetBuiltinElement(self, var_view_camera, 0, view);
    // The buffer is taken off only in the value passed to the camera. ViewX stays the edge of the
    // game area, and the background controller subtracts the same buffer to find the view's left
    // edge.
    const RValue viewX = MakeRealValue(camera[var_ViewX] - NumberOfGlobal(var_ScreenBuffer));
    const RValue viewY = MakeRealValue(camera[var_ViewY]);
    RValueHolder ignored;
    CallBuiltin(self, other, ignored, fn_camera_set_view_pos, {&view, &viewX, &viewY});
}

} // namespace game
