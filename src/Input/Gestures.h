// Touch gestures as the step's gesture driver sees them: the live
// recognisers (each follows the touch of one device until it finishes), and
// the gesture services around them (the touch histories, the gesture events
// the recognisers queue, the two-finger pinch and rotate steps).
//
// This is the input area's gesture interface. The gesture module implements
// IGestureServices; until it is installed (Run/Backends), the null
// back end serves: it keeps no histories, queues no events and makes no
// recognisers, so no gesture is ever recognised. Main thread only.
#pragma once

#include "Platform/MemoryManager.h"

#include <cstdint>
#include <vector>

// One recogniser. A recogniser whose state is kGestureFinished is removed
// and destroyed by the driver.
class CGesture : public MemoryManaged {
public:
    virtual ~CGesture() = default;
    // Follows the touch up to the time (microseconds).
    virtual void Update(int64_t time) = 0;
    // The recogniser follows the device's touch.
    virtual bool Claims(int32_t device) const = 0;

    int32_t m_state = 0;
    int32_t m_id = 0;
    int32_t m_device = 0;
    int64_t m_startTime = 0;
    int64_t m_lastUpdate = 0;
    float m_startX = 0.0f;
    float m_startY = 0.0f;
    float m_x = 0.0f;
    float m_y = 0.0f;
};

inline constexpr int32_t kGestureFinished = -1;

class IGestureServices {
public:
    virtual ~IGestureServices() = default;
    // Frees the gesture events of the previous step (with their maps).
    virtual void FreeEvents() = 0;
    // Records every device's touch at the time.
    virtual void UpdateTouchHistories(int64_t time) = 0;
    // Dispatches the gesture events the recognisers queued.
    virtual void DispatchQueuedEvents() = 0;
    // A new unclassified recogniser (state 0, its fields unset); null when
    // the module makes none.
    virtual CGesture* NewUnknownGesture() = 0;
    // The two-finger recognition steps.
    virtual void PinchStep(int64_t time) = 0;
    virtual void RotateStep(int64_t time) = 0;
};

// The installed back end; the null back end while none is installed.
IGestureServices& GetGestureServices();
// Installs a back end (not owned; it must outlive its use); null goes back
// to the null back end.
void SetGestureServices(IGestureServices* services);

// The live recognisers in the order they started.
std::vector<CGesture*>& GestureRecognisers();
// The id the next recogniser receives (raised by one).
int32_t NextGestureId();
// Destroys every live recogniser.
void Gestures_Shutdown();
