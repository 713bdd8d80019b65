/*
 * Holds the state the gesture step shares: the slot for the gesture services with a do-nothing
 * fallback, the list of live recognisers and a running id counter.
 */
#include "Input/Gestures.h"

#include "Platform/PluginSlot.h"

namespace {

class NullGestureServices final : public IGestureServices {
public:
    void FreeEvents() override {}
    void UpdateTouchHistories(int64_t) override {}
    void DispatchQueuedEvents() override {}
    CGesture* NewUnknownGesture() override { return nullptr; }
    void PinchStep(int64_t) override {}
    void RotateStep(int64_t) override {}
};

IGestureServices& GetNullGestureServices() {
    static NullGestureServices services;
    return services;
}

PluginSlot<IGestureServices, &GetNullGestureServices> g_gestureServices;

std::vector<CGesture*> g_recognisers;
int32_t g_nextGestureId = 0;

} // namespace

IGestureServices& GetGestureServices() {
    return g_gestureServices.Get();
}

void SetGestureServices(IGestureServices* services) {
    g_gestureServices.Set(services);
}

std::vector<CGesture*>& GestureRecognisers() {
    return g_recognisers;
}

int32_t NextGestureId() {
    return g_nextGestureId++;
}

void Gestures_Shutdown() {
    // The list owns its recognisers; clearing it afterwards leaves no dangling pointers. The
    // installed services and the id counter stay as they are.
    for (CGesture* gesture : g_recognisers)
        delete gesture;
    g_recognisers.clear();
}
