// The step's event passes (see EventPasses.h).
//
// The common pass: take a stamp; for each object of the event's per-event
// object list, walk the object's own instance list from its head, taking the
// next node before the event runs (so an event may destroy its instance) and
// stopping at a node without an instance; skip destroyed, deactivated and
// deferred-destroy instances and those whose own stamp is later than the
// pass's (made while it runs). Every pass below has that shape unless it
// says otherwise.
#include "Objects/EventPasses.h"

#include "Base/DebugServices.h"
#include "Core/Instance.h"
#include "Core/Profiler.h"
#include "Core/RunState.h"
#include "Data/DSHandles.h"
#include "Events/AsyncRequests.h"
#include "Graphics/GraphicsWindow.h"
#include "Input/DialogQueue.h"
#include "Input/Gestures.h"
#include "Input/InputState.h"
#include "Net/HttpClient.h"
#include "Objects/EventDispatch.h"
#include "Objects/Events.h"
#include "Objects/Instance.h"
#include "Objects/InstanceBBox.h"
#include "Objects/ObjectLists.h"
#include "Objects/ObjectMain.h"
#include "Objects/RoomServices.h"
#include "Objects/TimeLine.h"
#include "Platform/Clock.h"
#include "Platform/Input/Joystick.h"
#include "Platform/Mutex.h"
#include "Sprites/Sequences.h"
#include "Sprites/SpriteMain.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <type_traits>
#include <vector>

namespace {

// The order in which the common pass over one cell last reached its nodes,
// recorded by a walk that saw no change of the object lists: for each node
// with an instance, the position of its object in the cell, the node and its
// instance (a node keeps its instance while the lists do not change, so the
// replay reaches the instance without reading the node).
struct ListedStop {
    int32_t position;
    CInstanceListNode* node;
    CInstance* instance;
};
struct ListedOrder {
    std::vector<ListedStop> stops;
    const int32_t* items = nullptr;
    int32_t count = -1;
    uint64_t version = 0;
};
ListedOrder g_listedOrders[kObjectEventListTypes][kObjectEventListNumbers];

// How many instances ahead of the one dispatched the replay fetches.
constexpr size_t kFetchAhead = 8;

// Runs dispatch(instance) for every instance the common pass reaches over
// the list of (type, subtype) with the pass's stamp; dispatch(instance,
// object) for a dispatch that takes the object whose list it walks too.
//
// While no object list changed since a walk of the cell recorded its order,
// the pass replays that order, fetching the nodes and instances ahead of the
// dispatch instead of waiting for each link; when a dispatch changes the
// lists it goes on by the links from the node it had taken next, as the walk
// of the links does.
template <typename Dispatch>
void ForListedInstances(int32_t type, int32_t subtype, const DispatchPass& pass, Dispatch&& dispatch) {
    if (type < 0 || type >= kObjectEventListTypes || subtype < 0 || subtype >= kObjectEventListNumbers)
        return;
    const ObjectEventList& list = g_ObjectEventLists[type][subtype];
    ListedOrder& order = g_listedOrders[type][subtype];
    const auto visit = [&pass, &dispatch](CInstance* instance, CObjectResource* object) {
        if ((instance->m_flags & INSTANCE_NOT_ALIVE_MASK) != 0 || pass.Skips(instance)) return;
        if constexpr (std::is_invocable_v<Dispatch, CInstance*, CObjectResource*>)
            dispatch(instance, object);
        else
            dispatch(instance);
    };
    // Where the walk by the links begins: the object at a position, from a
    // node of its list (its head when null).
    int32_t position = 0;
    CInstanceListNode* from = nullptr;
    bool recording = false;
    if (order.items == list.items && order.count == list.count && order.version == g_ObjectListVersion) {
        // Walked by pointers, with the recorded version held: the loop's
        // state stays in registers across the dispatches' calls.
        const ListedStop* const stops = order.stops.data();
        const ListedStop* const end = stops + order.stops.size();
        const ListedStop* const fetchEnd = order.stops.size() > kFetchAhead ? end - kFetchAhead : stops;
        const uint64_t version = order.version;
        const int32_t* const items = list.items;
        const ListedStop* stop = stops;
        CObjectResource* object = nullptr;
        int32_t objectPosition = -1;
        for (; stop != end && version == g_ObjectListVersion; ++stop) {
            // The lines of the skip test and of the record's hot block.
            if (stop < fetchEnd) {
                const CInstance* ahead = stop[kFetchAhead].instance;
                __builtin_prefetch(&ahead->m_flags);
                __builtin_prefetch(&ahead->m_pObject);
            }
            if (stop->position != objectPosition) [[unlikely]] {
                objectPosition = stop->position;
                object = FindObjectByIndex(items[objectPosition]);
            }
            visit(stop->instance, object);
        }
        if (stop == end) return;
        const size_t i = static_cast<size_t>(stop - stops);
        // The lists changed during the dispatch before this stop: the walk
        // by the links had taken this node next when it is of the same
        // object, else that object's list had ended.
        if (stops[i].position == stops[i - 1].position) {
            position = stops[i].position;
            from = stops[i].node;
        } else {
            position = stops[i - 1].position + 1;
        }
    } else {
        order.stops.clear();
        order.items = nullptr;
        order.version = g_ObjectListVersion;
        recording = true;
    }
    for (; position < list.count; ++position) {
        CObjectResource* object = FindObjectByIndex(list.items[position]);
        if (object == nullptr) {
            from = nullptr;
            continue;
        }
        CInstanceListNode* next = nullptr;
        for (CInstanceListNode* node = from != nullptr ? from : object->m_directInstances.m_pHead;
             node != nullptr; node = next) {
            next = node->m_pNext;
            CInstance* instance = node->m_pInstance;
            if (instance == nullptr) break;
            if (recording) order.stops.push_back(ListedStop{position, node, instance});
            visit(instance, object);
            recording = recording && order.version == g_ObjectListVersion;
        }
        from = nullptr;
    }
    if (recording) {
        order.items = list.items;
        order.count = list.count;
    }
}

// The common pass of one event with its own stamp. The event is resolved
// once per listed object; a compiled event routine is then called directly
// for each instance still of that object.
void CommonPass(int32_t type, int32_t subtype) {
    const DispatchPass pass;
    ResolvedEvent resolved;
    ResolvedEventPass dispatch(type, subtype);
    ForListedInstances(type, subtype, pass,
                       [&resolved, &dispatch, type, subtype](CInstance* instance, CObjectResource* object) {
                           if (object != resolved.object) resolved.Resolve(object, type, subtype);
                           dispatch.Perform(instance, resolved);
                       });
}

// ---------------------------------------------------------------------------
// Shapes.

// The instance has a sprite or a mask: its bounding box stands for it.
bool HasShape(const CInstance* instance) {
    return LookupSprite(instance->sprite_index) != nullptr || LookupSprite(instance->mask_index) != nullptr;
}

// The box, brought up to date first when it is out of date.
void RefreshBox(CInstance* instance) {
    if (instance->IsBBoxDirty()) Compute_BoundingBox(instance, true);
}

// The mouse point the instance is tested at: the room position of device
// 0, or for the GUI collision space the window position through the input
// matrix.
struct MousePoint {
    float roomX, roomY;
    float guiX, guiY;
};
MousePoint g_mousePoint;

void RecordMousePoint() {
    g_mousePoint.roomX = static_cast<float>(IO_MouseX(0));
    g_mousePoint.roomY = static_cast<float>(IO_MouseY(0));
    const auto rawX = static_cast<float>(GetMouseWindowX());
    const auto rawY = static_cast<float>(GetMouseWindowY());
    g_mousePoint.guiX = TransformXByInputMatrix(rawX, rawY);
    g_mousePoint.guiY = TransformYByInputMatrix(rawX, rawY);
}

bool UnderMouse(CInstance* instance) {
    if ((instance->m_flags & INSTANCE_FLAG_COLLISION_SPACE_2) != 0)
        return instance->CollidePoint(g_mousePoint.guiX, g_mousePoint.guiY, true);
    return instance->CollidePoint(g_mousePoint.roomX, g_mousePoint.roomY, true);
}

// ---------------------------------------------------------------------------
// Caches and settings.

struct PassCaches {
    bool joystickCounted = false;
    bool anyJoystickEvent = false;
    bool joystickReprobe = true;
    bool joystickPresent[2] = {false, false};
    bool gesturesCounted = false;
    int32_t gestureEventObjects = 0;
};
PassCaches g_caches;
bool g_joystickEventsDisabled = false;

// The joystick subtypes of the mouse event: directions and buttons of the
// two joysticks.
constexpr int32_t kJoystickFirstDirection[2] = {16, 31};
constexpr int32_t kJoystickFirstButton[2] = {21, 36};
constexpr int32_t kJoystickButtons = 8;
// The legacy axes: below the low mark is left or up, above the high mark
// right or down.
constexpr uint32_t kAxisLow = 20000;
constexpr uint32_t kAxisHigh = 44000;

int32_t CountJoystickEventObjects() {
    int32_t sum = 0;
    for (int32_t j = 0; j < 2; ++j) {
        for (int32_t d = 0; d < 4; ++d)
            sum += g_ObjectEventLists[kEventTypeMouse][kJoystickFirstDirection[j] + d].count;
        for (int32_t b = 0; b < kJoystickButtons; ++b)
            sum += g_ObjectEventLists[kEventTypeMouse][kJoystickFirstButton[j] + b].count;
    }
    return sum;
}

int32_t CountGestureEventObjects() {
    int32_t sum = 0;
    for (int32_t n = 0; n < kObjectEventListNumbers; ++n)
        sum += g_ObjectEventLists[kEventTypeGesture][n].count;
    return sum;
}

// ---------------------------------------------------------------------------
// The boundary tests of HandleOther.

struct Box {
    float left, top, right, bottom;
};

Box BoxOf(const CInstance* instance) {
    return Box{instance->bbox_left, instance->bbox_top, instance->bbox_right, instance->bbox_bottom};
}

bool PointOutsideRoom(const CInstance* instance, float width, float height) {
    return instance->x < 0.0f || instance->x > width || instance->y < 0.0f || instance->y > height;
}

// One view's rectangle in room space: the bounding box of its corners, and
// for a view with a camera the corners themselves (in order around the
// rectangle) for the edge tests.
struct ViewRect {
    bool visible = false;
    bool hasCamera = false;
    Box bounds{0.0f, 0.0f, 0.0f, 0.0f};
    float cornerX[4] = {};
    float cornerY[4] = {};
    float centreX = 0.0f;
    float centreY = 0.0f;
};

// The view's rectangle from its camera: the inverse of the view-projection
// matrix maps the clip square's corners (+-1, +-1) into the room, so its
// translation row is the centre and its first two rows the half axes.
void ComputeViewRect(int32_t n, ViewRect* view) {
    *view = ViewRect{};
    IRoomServices& room = GetRoomServices();
    bool visible = false;
    int32_t surface = -1;
    if (!room.GetView(n, &visible, &surface) || !visible) return;
    view->visible = true;
    float viewProjection[16];
    float inverse[16];
    if (!room.GetCameraMatrices(room.GetViewCamera(n), true, viewProjection, inverse)) return;
    view->hasCamera = true;
    view->centreX = inverse[12];
    view->centreY = inverse[13];
    const float signs[4][2] = {{-1.0f, -1.0f}, {1.0f, -1.0f}, {1.0f, 1.0f}, {-1.0f, 1.0f}};
    for (int32_t c = 0; c < 4; ++c) {
        view->cornerX[c] = inverse[12] + signs[c][0] * inverse[0] + signs[c][1] * inverse[4];
        view->cornerY[c] = inverse[13] + signs[c][0] * inverse[1] + signs[c][1] * inverse[5];
    }
    Box& b = view->bounds;
    b = Box{view->cornerX[0], view->cornerY[0], view->cornerX[0], view->cornerY[0]};
    for (int32_t c = 1; c < 4; ++c) {
        b.left = std::fmin(b.left, view->cornerX[c]);
        b.right = std::fmax(b.right, view->cornerX[c]);
        b.top = std::fmin(b.top, view->cornerY[c]);
        b.bottom = std::fmax(b.bottom, view->cornerY[c]);
    }
    b = Box{std::trunc(b.left), std::trunc(b.top), std::trunc(b.right), std::trunc(b.bottom)};
}

// The point lies beyond the view's edge from corner e to corner e + 1: on
// the far side from the centre, or on the edge.
bool BeyondEdge(const ViewRect& view, int32_t e, float px, float py) {
    const int32_t f = (e + 1) % 4;
    const float ex = view.cornerX[f] - view.cornerX[e];
    const float ey = view.cornerY[f] - view.cornerY[e];
    const float side = ex * (py - view.cornerY[e]) - ey * (px - view.cornerX[e]);
    const float centreSide = ex * (view.centreY - view.cornerY[e]) - ey * (view.centreX - view.cornerX[e]);
    return side == 0.0f || (side < 0.0f) != (centreSide < 0.0f);
}

// Which of the box's four corners lie beyond edge e, one bit each.
uint32_t CornersBeyondEdge(const ViewRect& view, int32_t e, const Box& box) {
    const float xs[4] = {box.left, box.right, box.right, box.left};
    const float ys[4] = {box.top, box.top, box.bottom, box.bottom};
    uint32_t bits = 0;
    for (int32_t c = 0; c < 4; ++c)
        if (BeyondEdge(view, e, xs[c], ys[c])) bits |= 1u << c;
    return bits;
}

bool WhollyOutside(const Box& box, const Box& bounds) {
    return box.right < bounds.left || box.left > bounds.right || box.bottom < bounds.top ||
           box.top > bounds.bottom;
}

bool OutsideView(CInstance* instance, const ViewRect& view) {
    if (HasShape(instance)) {
        RefreshBox(instance);
        const Box box = BoxOf(instance);
        if (WhollyOutside(box, view.bounds)) return true;
        if (!view.hasCamera) return false;
        for (int32_t e = 0; e < 4; ++e)
            if (CornersBeyondEdge(view, e, box) == 0xF) return true;
        return false;
    }
    const Box point{instance->x, instance->y, instance->x, instance->y};
    if (WhollyOutside(point, view.bounds)) return true;
    if (!view.hasCamera) return false;
    for (int32_t e = 0; e < 4; ++e)
        if (BeyondEdge(view, e, instance->x, instance->y)) return true;
    return false;
}

// Only an instance with a sprite or mask can be on the border.
bool OnViewBoundary(CInstance* instance, const ViewRect& view) {
    if (!HasShape(instance)) return false;
    RefreshBox(instance);
    const Box box = BoxOf(instance);
    if (WhollyOutside(box, view.bounds)) return false;
    if (!view.hasCamera) {
        const Box& b = view.bounds;
        const bool strictlyInside =
            box.left > b.left && box.right < b.right && box.top > b.top && box.bottom < b.bottom;
        return !strictlyInside;
    }
    bool anyBeyond = false;
    for (int32_t e = 0; e < 4; ++e) {
        const uint32_t bits = CornersBeyondEdge(view, e, box);
        if (bits == 0xF) return false;
        anyBeyond = anyBeyond || bits != 0;
    }
    return anyBeyond;
}

constexpr int32_t kOtherOutsideViewBase = 40;
constexpr int32_t kOtherBoundaryViewBase = 50;
constexpr int32_t kViewCount = 8;

// One view section: with one stamp, for each visible view v, the event
// (7, base + v) to the instances the test finds, except those in collision
// space 1.
void ViewSection(const ViewRect* views, int32_t base, bool (*test)(CInstance*, const ViewRect&)) {
    const DispatchPass pass;
    for (int32_t v = 0; v < kViewCount; ++v) {
        if (!views[v].visible) continue;
        const int32_t subtype = base + v;
        ForListedInstances(kEventTypeOther, subtype, pass, [&](CInstance* instance) {
            if ((instance->m_flags & INSTANCE_FLAG_COLLISION_SPACE_1) != 0) return;
            if (test(instance, views[v])) PerformEventOn(instance, instance, kEventTypeOther, subtype);
        });
    }
}

// ---------------------------------------------------------------------------
// Asynchronous events.

CNamedMutex g_httpMutex;

// Holds "HttpMutex" (made on first use) for a scope.
class HttpLock {
public:
    HttpLock() {
        if (!g_httpMutex.IsInitialised()) g_httpMutex.Init("HttpMutex");
        g_httpMutex.Lock();
    }
    ~HttpLock() { g_httpMutex.Unlock(); }
    HttpLock(const HttpLock&) = delete;
    HttpLock& operator=(const HttpLock&) = delete;
};

// Publishes a map as async_load for a scope; -1 again afterwards, also when
// the event throws.
class AsyncLoadScope {
public:
    explicit AsyncLoadScope(int32_t mapIndex) { AsyncLoadMapIndex = mapIndex; }
    ~AsyncLoadScope() { AsyncLoadMapIndex = -1; }
    AsyncLoadScope(const AsyncLoadScope&) = delete;
    AsyncLoadScope& operator=(const AsyncLoadScope&) = delete;
};

void DispatchQueuedAsyncEvent(int32_t eventType, int32_t mapIndex) {
    const AsyncLoadScope published(mapIndex);
    DispatchAsyncEvent(eventType);
}

bool IsDeliveredAsyncSubtype(int32_t subtype) {
    return subtype >= 60 && subtype <= 80 && subtype != 65 && (subtype < 76 || subtype > 79);
}

} // namespace

// ---------------------------------------------------------------------------
// Step, alarms, timelines.

void HandleStep(int32_t kind) {
    const ProfilerZone zone(kZoneHandleStep);
    CommonPass(kEventTypeStep, kind);
}

void HandleAlarm() {
    const ProfilerZone zone(kZoneHandleAlarm);
    const DispatchPass pass;
    for (int32_t n = 0; n < kInstanceAlarmCount; ++n) {
        ForListedInstances(kEventTypeAlarm, n, pass, [n](CInstance* instance) {
            int32_t& alarm = instance->m_alarms[n];
            if (alarm >= 0) --alarm;
            if (alarm == 0) PerformEventOn(instance, instance, kEventTypeAlarm, n);
        });
    }
}

void HandleTimelines() {
    const DispatchPass pass;
    CInstance* next = nullptr;
    for (CInstance* instance = Room_GetFirstActive(); instance != nullptr; instance = next) {
        next = instance->m_pNextActive;
        if ((instance->m_flags & INSTANCE_NOT_ALIVE_MASK) != 0 || pass.Skips(instance)) continue;
        if ((instance->m_flags & INSTANCE_FLAG_TIMELINE_RUNNING) == 0) continue;
        CInstancePathState* state = instance->m_pPathState;
        if (state == nullptr || state->m_timelineIndex < 0) continue;
        const int32_t index = state->m_timelineIndex;
        const CTimeLine* timeline = TimeLine_Get(index);
        if (timeline == nullptr || timeline->GetMomentCount() <= 0) continue;

        const float p = state->m_timelinePosition;
        const float q = state->m_timelinePreviousPosition;
        const float s = state->m_timelineSpeed;
        const float after = p + s;
        if (s > 0.0f) {
            const int32_t end = timeline->FindMomentAtOrAfter(after);
            for (int32_t i = timeline->FindMomentAtOrAfter(p); i < end; ++i)
                PerformTimelineMoment(instance, instance, index, i);
        } else if (s == 0.0f) {
            const int32_t end = timeline->FindMomentAtOrAfter(p);
            for (int32_t i = timeline->FindMomentAtOrAfter(q); i < end; ++i)
                PerformTimelineMoment(instance, instance, index, i);
        } else {
            const int32_t end = timeline->FindMomentAtOrBefore(after);
            for (int32_t i = timeline->FindMomentAtOrBefore(p); i > end; --i)
                PerformTimelineMoment(instance, instance, index, i);
        }

        // A moment may have moved the position (or changed the timeline):
        // the advance applies only to a position the moments left alone.
        if (state->m_timelinePosition == p) state->m_timelinePosition = after;
        state->m_timelinePreviousPosition = p;
        if ((instance->m_flags & INSTANCE_FLAG_TIMELINE_LOOP) == 0) continue;
        const CTimeLine* looped = TimeLine_Get(state->m_timelineIndex);
        if (looped == nullptr || looped->GetMomentCount() <= 0) continue;
        const auto last = static_cast<float>(looped->GetMomentTime(looped->GetMomentCount() - 1));
        if (s >= 0.0f && state->m_timelinePosition > last)
            state->m_timelinePosition = 0.0f;
        else if (s < 0.0f && state->m_timelinePosition < 0.0f)
            state->m_timelinePosition = last;
    }
}

// ---------------------------------------------------------------------------
// Keyboard and joystick.

void DispatchKeyboardEvent(int32_t key) {
    CommonPass(kEventTypeKeyboard, key);
}

void DispatchKeyPressEvent(int32_t key) {
    CommonPass(kEventTypeKeyPress, key);
}

void DispatchKeyReleaseEvent(int32_t key) {
    CommonPass(kEventTypeKeyRelease, key);
}

namespace {

// Keys are looked at in groups of this many: a group none of whose keys is
// held, pressed or released has nothing to dispatch.
constexpr int32_t kKeyGroup = 8;
static_assert(kInputKeys % kKeyGroup == 0 && sizeof(bool) == 1);

bool KeyGroupIdle(int32_t first) {
    uint64_t held;
    uint64_t pressed;
    uint64_t released;
    std::memcpy(&held, &g_InputState.keyHeld[first], sizeof held);
    std::memcpy(&pressed, &g_InputState.keyPressed[first], sizeof pressed);
    std::memcpy(&released, &g_InputState.keyReleased[first], sizeof released);
    return (held | pressed | released) == 0;
}

} // namespace

void HandleKeyboard() {
    if (Overlay_WantsKeyboard()) return;
    bool anyDown = false;
    bool anyPressed = false;
    bool anyReleased = false;
    for (int32_t key = 8; key < kInputKeys; ++key) {
        // The state is read afresh at every key (an event may clear keys);
        // a group is skipped only when no event would run for any of it.
        if (key % kKeyGroup == 0 && KeyGroupIdle(key)) {
            key += kKeyGroup - 1;
            continue;
        }
        const bool pressed = IO_KeyPressed(key);
        const bool released = IO_KeyReleased(key);
        if (IO_KeyDown(key) || pressed) {
            anyDown = true;
            DispatchKeyboardEvent(key);
        }
        if (pressed) {
            anyPressed = true;
            DispatchKeyPressEvent(key);
        }
        if (released) {
            anyReleased = true;
            DispatchKeyReleaseEvent(key);
        }
    }
    // Subtype 1 is any key, 0 no key.
    DispatchKeyboardEvent(anyDown ? 1 : 0);
    DispatchKeyPressEvent(anyPressed ? 1 : 0);
    DispatchKeyReleaseEvent(anyReleased ? 1 : 0);
}

void DispatchJoystickEvent(int32_t subtype) {
    CommonPass(kEventTypeMouse, subtype);
}

void HandleJoystick() {
    if (g_joystickEventsDisabled) return;
    if (!g_caches.joystickCounted) {
        g_caches.joystickCounted = true;
        g_caches.anyJoystickEvent = CountJoystickEventObjects() > 0;
    }
    if (!g_caches.anyJoystickEvent) return;
    IJoystickSource& source = GetJoystickSource();
    if (g_caches.joystickReprobe) {
        g_caches.joystickReprobe = false;
        for (int32_t j = 0; j < 2; ++j)
            g_caches.joystickPresent[j] = source.Probe(j);
    }
    for (int32_t j = 0; j < 2; ++j) {
        JoystickState state{};
        if (!g_caches.joystickPresent[j] || !source.Read(j, &state)) continue;
        const int32_t direction = kJoystickFirstDirection[j];
        if (state.x < kAxisLow) DispatchJoystickEvent(direction);
        if (state.x > kAxisHigh) DispatchJoystickEvent(direction + 1);
        if (state.y < kAxisLow) DispatchJoystickEvent(direction + 2);
        if (state.y > kAxisHigh) DispatchJoystickEvent(direction + 3);
        for (int32_t b = 0; b < kJoystickButtons; ++b)
            if ((state.buttons & (1u << b)) != 0) DispatchJoystickEvent(kJoystickFirstButton[j] + b);
    }
}

void SetJoystickEventsDisabled(bool disabled) {
    g_joystickEventsDisabled = disabled;
}

void RequestJoystickReprobe() {
    g_caches.joystickReprobe = true;
}

void EventPasses_ForgetCaches() {
    g_caches = PassCaches{};
}

// ---------------------------------------------------------------------------
// Mouse.

void DispatchGlobalMouseEvent(int32_t subtype) {
    CommonPass(kEventTypeMouse, subtype);
}

void DispatchMouseEventUnderCursor(int32_t subtype) {
    const DispatchPass pass;
    ForListedInstances(kEventTypeMouse, subtype, pass, [subtype](CInstance* instance) {
        if (UnderMouse(instance)) PerformEventOn(instance, instance, kEventTypeMouse, subtype);
    });
}

void HandleMouseEnterLeave() {
    constexpr int32_t kEnter = 10;
    constexpr int32_t kLeave = 11;
    // One test per instance, also when its object has both events.
    const DispatchPass test;
    const int64_t stamp = test.Stamp();
    for (const int32_t subtype : {kEnter, kLeave}) {
        ForListedInstances(kEventTypeMouse, subtype, test, [stamp](CInstance* instance) {
            if (instance->m_dispatchStamp >= stamp) return;
            instance->m_dispatchStamp = stamp;
            const uint16_t now = UnderMouse(instance) ? 1 : 2;
            instance->m_mouseOverState =
                static_cast<uint16_t>((((instance->m_mouseOverState & 3) ^ now) << 2) | now);
        });
    }
    // Bits 2 and 0: it came over the mouse; bits 3 and 1: it left.
    const DispatchPass enter;
    ForListedInstances(kEventTypeMouse, kEnter, enter, [](CInstance* instance) {
        if ((instance->m_mouseOverState & 0x5) == 0x5)
            PerformEventOn(instance, instance, kEventTypeMouse, kEnter);
    });
    const DispatchPass leave;
    ForListedInstances(kEventTypeMouse, kLeave, leave, [](CInstance* instance) {
        if ((instance->m_mouseOverState & 0xA) == 0xA)
            PerformEventOn(instance, instance, kEventTypeMouse, kLeave);
    });
}

void ProcessGestures() {
    if (!g_caches.gesturesCounted) {
        g_caches.gesturesCounted = true;
        g_caches.gestureEventObjects = CountGestureEventObjects();
    }
    if (g_caches.gestureEventObjects == 0) return;
    RunGesturePass(Timing_Time());
}

void RunGesturePass(int64_t now) {
    IGestureServices& services = GetGestureServices();
    services.FreeEvents();
    services.UpdateTouchHistories(now);

    // By index: a recogniser may start another, which is appended and
    // updated in the same pass.
    std::vector<CGesture*>& live = GestureRecognisers();
    for (size_t i = 0; i < live.size(); ++i) {
        CGesture* gesture = live[i];
        gesture->Update(now);
        gesture->m_lastUpdate = now;
    }
    services.DispatchQueuedEvents();
    for (size_t i = 0; i < live.size();) {
        if (live[i]->m_state != kGestureFinished) {
            ++i;
            continue;
        }
        delete live[i];
        live.erase(live.begin() + static_cast<std::ptrdiff_t>(i));
    }

    for (int32_t device = 0; device < kMouseDevices; ++device) {
        if (!IsMouseButtonDown(1, device)) continue;
        bool claimed = false;
        for (const CGesture* gesture : live)
            claimed = claimed || gesture->Claims(device);
        if (claimed) continue;
        CGesture* gesture = services.NewUnknownGesture();
        if (gesture == nullptr) continue;
        gesture->m_state = 0;
        gesture->m_device = device;
        gesture->m_startTime = gesture->m_lastUpdate = now;
        gesture->m_startX = gesture->m_x = static_cast<float>(g_InputState.deviceX[device]);
        gesture->m_startY = gesture->m_y = static_cast<float>(g_InputState.deviceY[device]);
        gesture->m_id = NextGestureId();
        live.push_back(gesture);
    }
    services.PinchStep(now);
    services.RotateStep(now);
}

void ForEachInstanceWithEvent(int32_t type, int32_t subtype, void (*visit)(CInstance*, void*),
                              void* context) {
    const DispatchPass pass;
    ForListedInstances(type, subtype, pass,
                       [visit, context](CInstance* instance) { visit(instance, context); });
}

void HandleMouse() {
    if (!WindowVisibleFlag || Overlay_WantsMouse()) return;
    const ProfilerZone zone(kZoneHandleMouse);
    ProcessGestures();
    RecordMousePoint();
    for (int32_t b = 1; b <= 3; ++b) {
        if (!IsMouseButtonPressed(b, 0)) continue;
        DispatchMouseEventUnderCursor(3 + b);
        DispatchGlobalMouseEvent(52 + b);
    }
    bool anyHeld = false;
    for (int32_t b = 1; b <= 3; ++b) {
        if (!IsMouseButtonDown(b, 0) && !IsMouseButtonPressed(b, 0)) continue;
        anyHeld = true;
        DispatchMouseEventUnderCursor(b - 1);
        DispatchGlobalMouseEvent(49 + b);
    }
    if (!anyHeld) DispatchMouseEventUnderCursor(3);
    for (int32_t b = 1; b <= 3; ++b) {
        if (!IsMouseButtonReleased(b, 0)) continue;
        DispatchMouseEventUnderCursor(6 + b);
        DispatchGlobalMouseEvent(55 + b);
    }
    HandleMouseEnterLeave();
    if (IO_WheelUp(0)) DispatchGlobalMouseEvent(60);
    if (IO_WheelDown(0)) DispatchGlobalMouseEvent(61);
}

// ---------------------------------------------------------------------------
// Room and view boundaries.

void HandleOther() {
    if (!Room_IsCurrent()) return;
    const ProfilerZone zone(kZoneHandleOther);
    int32_t roomWidth = 0;
    int32_t roomHeight = 0;
    GetRoomServices().GetSize(roomWidth, roomHeight);
    const auto width = static_cast<float>(roomWidth);
    const auto height = static_cast<float>(roomHeight);

    {
        const DispatchPass pass;
        ForListedInstances(kEventTypeOther, kOtherOutsideRoom, pass, [&](CInstance* instance) {
            bool outside;
            if (HasShape(instance)) {
                RefreshBox(instance);
                outside = instance->bbox_right < 0.0f || instance->bbox_left > width ||
                          instance->bbox_bottom < 0.0f || instance->bbox_top > height;
            } else {
                outside = PointOutsideRoom(instance, width, height);
            }
            if (outside && (instance->m_flags & INSTANCE_FLAG_OUTSIDE_ROOM) == 0)
                PerformEventOn(instance, instance, kEventTypeOther, kOtherOutsideRoom);
            // Once each time the instance leaves.
            if (outside)
                instance->m_flags |= INSTANCE_FLAG_OUTSIDE_ROOM;
            else
                instance->m_flags &= ~INSTANCE_FLAG_OUTSIDE_ROOM;
        });
    }
    {
        const DispatchPass pass;
        ForListedInstances(kEventTypeOther, kOtherIntersectBoundary, pass, [&](CInstance* instance) {
            if ((instance->m_flags & INSTANCE_FLAG_COLLISION_SPACE_1) != 0) return;
            bool fires;
            if (HasShape(instance)) {
                RefreshBox(instance);
                fires = instance->bbox_left < 0.0f || instance->bbox_right > width ||
                        instance->bbox_top < 0.0f || instance->bbox_bottom > height;
            } else {
                fires = PointOutsideRoom(instance, width, height);
            }
            if (fires) PerformEventOn(instance, instance, kEventTypeOther, kOtherIntersectBoundary);
        });
    }

    if (!GetRoomServices().ViewsEnabled()) return;
    ViewRect views[kViewCount];
    for (int32_t v = 0; v < kViewCount; ++v)
        ComputeViewRect(v, &views[v]);
    ViewSection(views, kOtherOutsideViewBase, &OutsideView);
    ViewSection(views, kOtherBoundaryViewBase, &OnViewBoundary);
}

// ---------------------------------------------------------------------------
// Asynchronous events.

void ProcessAsyncEvents() {
    // Finished and progressing HTTP requests queue their events first.
    PollHttpRequests();
    // The oldest asynchronous dialog is answered.
    PumpDialogQueue();
    // Request threads take the lock when they change a request; the events
    // raised here run under it.
    const HttpLock lock;
    // Calls queued by the debug views' buttons come first.
    GetDebugOverlay().RunQueuedCalls();
    DispatchAsyncEvents(&DispatchQueuedAsyncEvent);
}

void DispatchAsyncEvent(int32_t subtype) {
    if (!IsDeliveredAsyncSubtype(subtype)) return;
    // The room's sequences receive the event before the instances.
    GetSequenceServices().BroadcastEvent(Run_Room, kEventTypeOther, subtype);
    const DispatchPass pass;
    ForListedInstances(kEventTypeOther, subtype, pass, [subtype](CInstance* instance) {
        PerformEventDirect(instance, instance, instance->GetObjectIndex(), kEventTypeOther, subtype);
    });
}
