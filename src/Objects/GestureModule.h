// The gesture module: the touch histories, the recognisers (tap, double
// tap, drag and flick, pinch, rotate) and the Gesture events (type 13) they
// queue. It fills the input area's gesture interface (Input/Gestures.h),
// installed at start-up (Run/Backends).
//
// Positions are window pixels; distances and speeds are measured in inches
// at the display's DPI (96, the resolution assumed when the display's own
// cannot be read); times are microseconds. An event of kind k (0 to 12) goes
// as subtype k to the instances under its point whose object has that event
// and as subtype 64 + k to every instance of every object with that global
// event; event_data is its ds_map while it runs. Main thread only.
#pragma once

#include "Input/Gestures.h"
#include "Platform/RunStateRow.h"

#include <cstdint>
#include <vector>

enum GestureEventKind : int32_t {
    kGestureTap = 0,
    kGestureDoubleTap = 1,
    kGestureDragStart = 2,
    kGestureDragging = 3,
    kGestureDragEnd = 4,
    kGestureFlick = 5,
    kGesturePinchStart = 6,
    kGesturePinchIn = 7,
    kGesturePinchOut = 8,
    kGesturePinchEnd = 9,
    kGestureRotateStart = 10,
    kGestureRotating = 11,
    kGestureRotateEnd = 12,
};
inline constexpr int32_t kGestureGlobalSubtype = 64;

// The thresholds the gesture_* built-ins set.
struct GestureSettings {
    int64_t dragTime = 160000; // microseconds
    float dragDistance = 0.1f; // inches
    float flickSpeed = 2.0f;   // inches per second
    int64_t doubleTapTime = 100000;
    float doubleTapDistance = 0.1f;
    float pinchDistance = 0.1f;
    float pinchAngleTowards = 45.0f; // degrees
    float pinchAngleAway = 45.0f;
    float pinchSpreadAngle = 45.0f;
    int64_t rotateTime = 160000;
    float rotateAngle = 5.0f;
    bool tapCount = true;
};
GestureSettings& GetGestureSettings();

struct QueuedGestureEvent {
    int32_t kind;
    int32_t map; // ds_map index
    std::vector<int32_t> targets;
};
// The events the current pass queued (freed at the start of the next).
const std::vector<QueuedGestureEvent>& QueuedGestureEvents();

IGestureServices& GetGestureModule();
// Frees the histories, the recognisers and the events, and puts the settings
// back to their defaults (the run state's reset, test fixtures).
void Gestures_ResetState();
extern const RunStateRow kGesturesRunState;

// The last window position of mouse device 0 to 9; 0 for any other number.
int32_t GetDeviceRawX(int32_t device);
int32_t GetDeviceRawY(int32_t device);
