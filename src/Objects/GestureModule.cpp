// The gesture module (see GestureModule.h).
//
// Every held device has a touch history: a ring of its last 63 samples with
// the velocity of each. Every touch starts as an unknown gesture, which
// becomes a drag when it is held long enough or moves far enough, else a tap
// when it is let go; a tap waits the double-tap time for a second touch near
// its start, which makes a double tap. Two held touches whose fingers move
// towards or away from each other start a pinch; two whose connecting line
// turned far enough within the rotate time start a rotation. A recogniser
// started in a pass is appended to the driver's list and updated in the same
// pass; a finished one is destroyed after the pass's events are dispatched.
// Events and their maps live until the start of the next pass.
#include "Objects/GestureModule.h"

#include "Data/DSMap.h"
#include "Events/EventNumbers.h"
#include "Graphics/GraphicsWindow.h"
#include "Input/InputState.h"
#include "Objects/EventPasses.h"
#include "Objects/Events.h"
#include "Objects/Instance.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <span>

namespace {

// Fixed, whatever the display's real density: 96 pixels count as one inch, so a step of 48 pixels
// measures 0.5 inch against the distance settings.
constexpr float kDpi = 96.0f;
constexpr int32_t kRingSize = 64;
constexpr double kDegreesPerRadian = 57.295776;
constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;
constexpr float kPi = std::numbers::pi_v<float>;

struct TouchSample {
    int64_t time = 0;
    int32_t rawX = 0, rawY = 0;
    float x = 0, y = 0;   // inches
    float vx = 0, vy = 0; // inches per second
};

struct TouchHistory {
    int32_t device = 0;
    int32_t id = 0;
    TouchSample start;
    TouchSample ring[kRingSize];
    int32_t newest = 0; // the slot the next sample goes to
    int32_t oldest = 0;
    bool released = false;
    int64_t releaseTime = -1;

    bool Empty() const { return newest == oldest; }
    // Needs a ring that is not empty. Adding kRingSize first keeps the index in range when newest
    // is 0: the last sample is then in slot 63.
    const TouchSample& Last() const { return ring[(newest + kRingSize - 1) % kRingSize]; }
    void AddSample(int64_t time, int32_t x, int32_t y) {
        TouchSample sample;
        sample.time = time;
        sample.rawX = x;
        sample.rawY = y;
        sample.x = static_cast<float>(x) / kDpi;
        sample.y = static_cast<float>(y) / kDpi;
        // The velocity comes from the step since the previous sample: 96 pixels in 500000
        // microseconds is 1 inch in 0.5 seconds, so 2 inches per second. A first sample, or one
        // with the same time as the last, keeps velocity 0, which also avoids a division by zero.
        if (!Empty()) {
            const TouchSample& previous = Last();
            if (time != previous.time) {
                const float seconds = static_cast<float>(time - previous.time) / 1e6f;
                sample.vx = (sample.x - previous.x) / seconds;
                sample.vy = (sample.y - previous.y) / seconds;
            }
        }
        ring[newest] = sample;
        newest = (newest + 1) % kRingSize;
        // The write position has caught up with the oldest sample: that one is given up, or the
        // full ring would read as empty.
        if (newest == oldest) oldest = (oldest + 1) % kRingSize;
    }
};

// Owns the histories through raw pointers and the queued events' maps by index: dropping an
// element frees neither, so the delete or DestroyDsMapByIndex has to be done as well.
struct ModuleState {
    GestureSettings settings;
    std::vector<TouchHistory*> histories;
    std::vector<QueuedGestureEvent> events;
    int32_t nextHistoryId = 0;
};
// Never destroyed: a run that ends without its shutdown leaves its
// histories reachable.
ModuleState& g_state = *new ModuleState;

float InchesOf(float dx, float dy) {
    return std::sqrt((dx / kDpi) * (dx / kDpi) + (dy / kDpi) * (dy / kDpi));
}

bool Held(int32_t device) {
    return IsMouseButtonDown(1, device);
}

// Two-finger recognisers keep touch ids and look the history up at each use, since it is deleted
// some time after the release; the id then finds null where a kept pointer would dangle.
TouchHistory* HistoryById(int32_t id) {
    for (TouchHistory* history : g_state.histories)
        if (history->id == id) return history;
    return nullptr;
}

// The angle 0..2pi of the vector, measured from +y; false for a zero vector.
bool AngleOf(float dx, float dy, float* angle) {
    const float length = std::sqrt(dx * dx + dy * dy);
    if (length <= 0.0f) return false;
    // acos gives 0..pi whichever side the vector lies on, so the half with negative dx is
    // mirrored: (1, 0) gives pi/2 and (-1, 0) gives 3pi/2. The clamp is there because rounding can
    // push the quotient just past 1, where acos returns NaN.
    float w = std::acos(std::clamp(dy / length, -1.0f, 1.0f));
    if (dx < 0.0f) w = kTwoPi - w;
    *angle = w;
    return true;
}

float Wrapped(float change) {
    // Takes the shorter way round between two angles of 0..2pi: from 6.2 to 0.1 the raw change is
    // -6.1, which becomes about +0.18. Their difference stays within 2pi, so one correction is
    // enough.
    if (change > kPi) change -= kTwoPi;
    if (change < -kPi) change += kTwoPi;
    return change;
}

// ---------------------------------------------------------------------------
// Targets, maps and the queue.

struct TargetSearch {
    float roomX, roomY, guiX, guiY;
    std::vector<int32_t>* list;
};

void TestTarget(CInstance* instance, void* context) {
    auto* search = static_cast<TargetSearch*>(context);
    const bool gui = (instance->m_flags & INSTANCE_FLAG_COLLISION_SPACE_2) != 0;
    if (!instance->CollidePoint(gui ? search->guiX : search->roomX, gui ? search->guiY : search->roomY, true))
        return;
    std::vector<int32_t>& list = *search->list;
    // A target found for several kinds is listed once, so that it does not run the same queued
    // event twice.
    if (std::find(list.begin(), list.end(), instance->m_id) == list.end()) list.push_back(instance->m_id);
}

// Adds the instances at the window point whose object has the event of the
// kind (without append, the list is emptied first).
void CollectTargets(int32_t kind, float x, float y, std::vector<int32_t>* list, bool append) {
    if (!append) list->clear();
    int32_t rx = 0;
    int32_t ry = 0;
    WindowToRoomCoords(static_cast<int32_t>(x), static_cast<int32_t>(y), &rx, &ry);
    TargetSearch search{static_cast<float>(rx), static_cast<float>(ry), TransformXByInputMatrix(x, y),
                        TransformYByInputMatrix(x, y), list};
    ForEachInstanceWithEvent(kEventTypeGesture, kind, &TestTarget, &search);
}

void RoomPointOf(int32_t view, float x, float y, float* rx, float* ry) {
    int32_t ix = 0;
    int32_t iy = 0;
    if (view >= 0) {
        ix = static_cast<int32_t>(x);
        iy = static_cast<int32_t>(y);
        ViewToRoomCoords(view, static_cast<int32_t>(x), static_cast<int32_t>(y), &ix, &iy);
    } else {
        WindowToRoomCoords(static_cast<int32_t>(x), static_cast<int32_t>(y), &ix, &iy);
    }
    *rx = static_cast<float>(ix);
    *ry = static_cast<float>(iy);
}

void Queue(int32_t kind, int32_t map, const std::vector<int32_t>& targets) {
    // The map now belongs to the queued event: FreeEvents or Gestures_ResetState destroys it by
    // its index.
    g_state.events.push_back(QueuedGestureEvent{kind, map, targets});
}

// A point's room, raw and GUI keys ("posX" ...) with a suffix.
struct PointKeys {
    const char* room[2];
    const char* raw[2];
    const char* gui[2];
};

void AddPoint(std::vector<DsMapPair>& pairs, const PointKeys& keys, int32_t view, float x, float y) {
    float rx = 0;
    float ry = 0;
    RoomPointOf(view, x, y, &rx, &ry);
    pairs.push_back({keys.room[0], rx, nullptr});
    pairs.push_back({keys.room[1], ry, nullptr});
    pairs.push_back({keys.raw[0], x, nullptr});
    pairs.push_back({keys.raw[1], y, nullptr});
    pairs.push_back({keys.gui[0], TransformXByInputMatrix(x, y), nullptr});
    pairs.push_back({keys.gui[1], TransformYByInputMatrix(x, y), nullptr});
}

int32_t MakeMap(const std::vector<DsMapPair>& pairs) {
    return CreateDsMapFromPairs(static_cast<int32_t>(pairs.size()), pairs.data());
}

// ---------------------------------------------------------------------------
// Single-finger recognisers.

class SingleFinger : public CGesture {
public:
    bool Claims(int32_t device) const override { return device == m_device; }

    float m_previousX = 0, m_previousY = 0;
    float m_moveX = 0, m_moveY = 0;
    // Stays -1 until a held sample finds a view, then keeps that one, so a gesture that leaves the
    // view goes on being converted through it.
    int32_t m_view = -1;
    int32_t m_tapCount = 0;
    std::vector<int32_t> m_targets;

protected:
    void Sample() {
        // After the release nothing is updated, so the end events read the position and the step
        // of the last held sample.
        if (!Held(m_device)) return;
        m_previousX = m_x;
        m_previousY = m_y;
        m_x = static_cast<float>(GetDeviceRawX(m_device));
        m_y = static_cast<float>(GetDeviceRawY(m_device));
        m_moveX = m_x - m_previousX;
        m_moveY = m_y - m_previousY;
        if (m_view == -1) m_view = ViewIndexAtPoint(static_cast<int32_t>(m_x), static_cast<int32_t>(m_y));
    }
    bool DragStarts(int64_t now) const {
        // Time counts from m_startTime; distance is that of the latest sampled step, converted to
        // inches. Either one past its setting is enough.
        return now - m_startTime > g_state.settings.dragTime ||
               InchesOf(m_moveX, m_moveY) > g_state.settings.dragDistance;
    }
    // The 20 keys of a single-finger event, and the extra key when given.
    int32_t BuildEventMap(float x, float y, float px, float py, const char* extraKey = nullptr,
                          double extra = 0) const {
        std::vector<DsMapPair> pairs;
        pairs.reserve(21);
        pairs.push_back({"gesture", static_cast<double>(m_id), nullptr});
        pairs.push_back({"touch", static_cast<double>(m_device), nullptr});
        AddPoint(pairs, {{"posX", "posY"}, {"rawposX", "rawposY"}, {"guiposX", "guiposY"}}, m_view, x, y);
        float rx = 0, ry = 0, prx = 0, pry = 0;
        RoomPointOf(m_view, x, y, &rx, &ry);
        // The earlier point goes through the same conversion before the subtraction, so diffX and
        // diffY are room distances while rawdiffX and rawdiffY are raw ones.
        RoomPointOf(m_view, px, py, &prx, &pry);
        pairs.push_back({"diffX", rx - prx, nullptr});
        pairs.push_back({"diffY", ry - pry, nullptr});
        pairs.push_back({"rawdiffX", x - px, nullptr});
        pairs.push_back({"rawdiffY", y - py, nullptr});
        pairs.push_back(
            {"guidiffX", TransformXByInputMatrix(x, y) - TransformXByInputMatrix(px, py), nullptr});
        pairs.push_back(
            {"guidiffY", TransformYByInputMatrix(x, y) - TransformYByInputMatrix(px, py), nullptr});
        pairs.push_back({"rawstartposX", m_startX, nullptr});
        pairs.push_back({"rawstartposY", m_startY, nullptr});
        pairs.push_back({"guistartposX", TransformXByInputMatrix(m_startX, m_startY), nullptr});
        pairs.push_back({"guistartposY", TransformYByInputMatrix(m_startX, m_startY), nullptr});
        float sx = 0, sy = 0;
        RoomPointOf(m_view, m_startX, m_startY, &sx, &sy);
        pairs.push_back({"viewstartposX", sx, nullptr});
        pairs.push_back({"viewstartposY", sy, nullptr});
        if (extraKey != nullptr) pairs.push_back({extraKey, extra, nullptr});
        return MakeMap(pairs);
    }
    // A tap event with its count at a point, targets there.
    void QueueTap(float x, float y, float px, float py, int32_t count) {
        CollectTargets(kGestureTap, x, y, &m_targets, false);
        Queue(kGestureTap, BuildEventMap(x, y, px, py, "tapcount", count), m_targets);
    }
};

// A new recogniser of the device, started now and appended to the driver's
// list.
template <typename Gesture>
Gesture* Start(const CGesture& from, int64_t now, float startX, float startY, float x, float y) {
    // The new recogniser starts at state 0, with the previous point equal to the current one so
    // that its first step is measured from there. Its view is not taken over: one started after
    // the release keeps -1 until the device is held again, and its points use the window
    // conversion.
    auto* gesture = new Gesture;
    gesture->m_state = 0;
    gesture->m_device = from.m_device;
    gesture->m_startTime = gesture->m_lastUpdate = now;
    gesture->m_startX = startX;
    gesture->m_startY = startY;
    gesture->m_x = gesture->m_previousX = x;
    gesture->m_y = gesture->m_previousY = y;
    gesture->m_id = NextGestureId();
    GestureRecognisers().push_back(gesture);
    return gesture;
}

class DragGesture final : public SingleFinger {
public:
    void Update(int64_t now) override {
        Sample();
        if (m_state == 0) {
            // Targets are collected once, at the start point and for all four drag kinds, so an
            // instance keeps getting the drag after the finger has left it, and one merely crossed
            // by the finger does not join.
            CollectTargets(kGestureDragStart, m_startX, m_startY, &m_targets, false);
            for (const int32_t kind : {kGestureDragging, kGestureDragEnd, kGestureFlick})
                CollectTargets(kind, m_startX, m_startY, &m_targets, true);
            Queue(kGestureDragStart, BuildEventMap(m_startX, m_startY, m_startX, m_startY), m_targets);
            m_state = 1;
            return;
        }
        if (Held(m_device)) {
            if (m_x != m_previousX || m_y != m_previousY)
                Queue(kGestureDragging, BuildEventMap(m_x, m_y, m_previousX, m_previousY), m_targets);
            return;
        }
        // The release speed is the last held step over the time since m_lastUpdate: 96 pixels in
        // 16000 microseconds is 6000 pixels per second, or 62.5 inches per second. With no time
        // elapsed the division is left out and the speed stays 0.
        const double seconds = static_cast<double>(now - m_lastUpdate) / 1e6;
        float speed = 0.0f;
        if (seconds > 0.0) {
            const auto vx = static_cast<float>(std::trunc((m_x - m_previousX) / seconds));
            const auto vy = static_cast<float>(std::trunc((m_y - m_previousY) / seconds));
            speed = InchesOf(vx, vy);
        }
        const bool flick = speed > g_state.settings.flickSpeed;
        Queue(kGestureDragEnd, BuildEventMap(m_x, m_y, m_previousX, m_previousY, "isflick", flick ? 1 : 0),
              m_targets);
        if (flick) {
            CollectTargets(kGestureFlick, m_x, m_y, &m_targets, true);
            Queue(kGestureFlick, BuildEventMap(m_x, m_y, m_previousX, m_previousY, "isflick", 1), m_targets);
        }
        m_state = kGestureFinished;
    }
};

class TapGesture : public SingleFinger {
public:
    void Update(int64_t now) override {
        Sample();
        // The setting picks between two ways: counting sends a tap at once and numbers the
        // following ones, the other holds the tap back until a double tap is ruled out.
        if (g_state.settings.tapCount) {
            UpdateCounting(now);
        } else {
            UpdateSingle(now);
        }
    }

private:
    void UpdateCounting(int64_t now) {
        const GestureSettings& settings = g_state.settings;
        // State 0 reports the first tap, 1 waits for the next touch, and 2 follows that touch
        // until it is let go or becomes a drag. Three quick taps queue tapcount 1, 2 and 3.
        if (m_state == 0) {
            m_tapCount = 1;
            QueueTap(m_x, m_y, m_previousX, m_previousY, m_tapCount);
            m_startTime = now;
            m_state = 1;
        } else if (m_state == 1) {
            if (now - m_startTime > settings.doubleTapTime) {
                m_state = kGestureFinished;
            } else if (Held(m_device)) {
                if (InchesOf(m_x - m_startX, m_y - m_startY) < settings.doubleTapDistance) {
                    m_state = 2;
                    m_startTime = now;
                    // Here only the second touch can make a double tap; with the count at 2 or
                    // more a touch just raises the count.
                    if (m_tapCount == 1) StartDoubleTap(now);
                } else {
                    m_state = kGestureFinished;
                }
            }
        } else if (m_state == 2) {
            if (Held(m_device)) {
                if (DragStarts(now)) {
                    Start<DragGesture>(*this, now, m_startX, m_startY, m_startX, m_startY);
                    m_state = kGestureFinished;
                }
            } else {
                ++m_tapCount;
                QueueTap(m_x, m_y, m_previousX, m_previousY, m_tapCount);
                // The wait restarts with every further tap, so a chain of taps has no limit on its
                // total length.
                m_startTime = now;
                m_state = 1;
            }
        }
    }

    void UpdateSingle(int64_t now) {
        const GestureSettings& settings = g_state.settings;
        // The tap is held back for the whole wait, because a second touch nearby turns the pair
        // into a double tap and this tap is then not reported.
        if (now - m_startTime > settings.doubleTapTime) {
            QueueTap(m_x, m_y, m_previousX, m_previousY, 1);
            m_state = kGestureFinished;
        } else if (Held(m_device)) {
            if (InchesOf(m_x - m_startX, m_y - m_startY) < settings.doubleTapDistance) {
                // The double tap now follows the touch; should it become a drag, DoubleTapGesture
                // reports the tap withheld here.
                StartDoubleTap(now);
            } else {
                QueueTap(m_x, m_y, m_previousX, m_previousY, 1);
            }
            m_state = kGestureFinished;
        }
    }

    // Defined below DoubleTapGesture, which derives from this class and must be complete before it
    // can be created.
    void StartDoubleTap(int64_t now);
};

class DoubleTapGesture final : public TapGesture {
public:
    void Update(int64_t now) override {
        Sample();
        if (Held(m_device)) {
            if (!DragStarts(now)) return;
            // In counting mode the TapGesture still follows this touch, has reported its first tap
            // and starts the drag itself; doing it here too would give two drags. Otherwise the
            // TapGesture is finished, so the drag and the withheld tap come from here.
            if (!g_state.settings.tapCount) {
                Start<DragGesture>(*this, now, m_startX, m_startY, m_startX, m_startY);
                CollectTargets(kGestureTap, m_startX, m_startY, &m_targets, false);
                Queue(kGestureTap, BuildEventMap(m_startX, m_startY, m_previousX, m_previousY, "tapcount", 1),
                      m_targets);
            }
            m_state = kGestureFinished;
            return;
        }
        CollectTargets(kGestureDoubleTap, m_x, m_y, &m_targets, false);
        Queue(kGestureDoubleTap, BuildEventMap(m_x, m_y, m_previousX, m_previousY), m_targets);
        m_state = kGestureFinished;
    }
};

void TapGesture::StartDoubleTap(int64_t now) {
    Start<DoubleTapGesture>(*this, now, m_x, m_y, m_x, m_y);
}

class UnknownGesture final : public SingleFinger {
public:
    void Update(int64_t now) override {
        Sample();
        if (Held(m_device)) {
            if (!DragStarts(now)) return;
            Start<DragGesture>(*this, now, m_startX, m_startY, m_startX, m_startY);
        } else {
            // The tap starts with no movement: its previous point is its
            // current one.
            Start<TapGesture>(*this, now, m_startX, m_startY, m_x, m_y);
        }
        m_state = kGestureFinished;
    }
};

// ---------------------------------------------------------------------------
// Two-finger recognisers.

class TwoFinger : public CGesture {
public:
    // Both numbers are TouchHistory ids, not devices: a device is reused by later touches, while
    // an id is not until the state is reset.
    TwoFinger(int32_t type, int32_t first, int32_t second) : m_type(type), m_first(first), m_second(second) {}
    bool Claims(int32_t device) const override {
        const TouchHistory* a = HistoryById(m_first);
        const TouchHistory* b = HistoryById(m_second);
        return (a != nullptr && a->device == device) || (b != nullptr && b->device == device);
    }
    bool UsesTouch(int32_t id) const { return id == m_first || id == m_second; }

    // Starts at the touches' midpoint, then follows them until either is let
    // go.
    void Update(int64_t) final {
        // Update fixes the order for the derived classes: Begin once, Follow on later updates
        // while both touches are held, End once. A gesture whose touches are gone before its first
        // update finishes without any event.
        const TouchHistory* a = nullptr;
        const TouchHistory* b = nullptr;
        const bool held = Touches(&a, &b);
        if (m_state == 0) {
            if (!held) {
                m_state = kGestureFinished;
                return;
            }
            // StartAt has to come before Begin, whose start event already uses the targets, the
            // view and the centre. Dividing by 2.0f keeps half pixels: 101 and 200 give 150.5.
            StartAt((a->Last().rawX + b->Last().rawX) / 2.0f, (a->Last().rawY + b->Last().rawY) / 2.0f);
            Begin(*a, *b);
            m_state = 1;
        } else if (!held) {
            // End gets no histories, since they may be gone; BuildEventMap looks them up again and
            // copes with null.
            End();
            m_state = kGestureFinished;
        } else {
            Follow(*a, *b);
        }
    }

    int32_t m_type;
    int32_t m_first, m_second;
    float m_centreX = 0, m_centreY = 0;
    int32_t m_view = -1;
    std::vector<int32_t> m_targets;

protected:
    // The two histories when both are still held.
    bool Touches(const TouchHistory** a, const TouchHistory** b) const {
        *a = HistoryById(m_first);
        *b = HistoryById(m_second);
        return *a != nullptr && *b != nullptr && !(*a)->released && !(*b)->released && !(*a)->Empty() &&
               !(*b)->Empty();
    }
    static bool Moved(const TouchHistory& h) {
        // The comparison needs two samples. With newest at 1 the last one is in slot 0 and the one
        // before it in slot 63.
        const int32_t count = (h.newest - h.oldest + kRingSize) % kRingSize;
        if (count < 2) return false;
        const TouchSample& last = h.Last();
        const TouchSample& before = h.ring[(h.newest + kRingSize - 2) % kRingSize];
        return last.rawX != before.rawX || last.rawY != before.rawY;
    }
    // The 23 keys: the two touches, the centre, then the two values.
    int32_t BuildEventMap(const char* const centreKeys[6], const char* firstKey, double first,
                          const char* secondKey, double second) const {
        std::vector<DsMapPair> pairs;
        pairs.reserve(23);
        const TouchHistory* a = HistoryById(m_first);
        const TouchHistory* b = HistoryById(m_second);
        pairs.push_back({"gesture", static_cast<double>(m_id), nullptr});
        pairs.push_back({"touch1", static_cast<double>(a != nullptr ? a->device : -1), nullptr});
        pairs.push_back({"touch2", static_cast<double>(b != nullptr ? b->device : -1), nullptr});
        const auto point = [&](const TouchHistory* h, const PointKeys& keys) {
            // A missing history reports device -1 and position 0, 0, so the map has its 23 keys
            // either way.
            const float x = h != nullptr && !h->Empty() ? static_cast<float>(h->Last().rawX) : 0.0f;
            const float y = h != nullptr && !h->Empty() ? static_cast<float>(h->Last().rawY) : 0.0f;
            AddPoint(pairs, keys, m_view, x, y);
        };
        point(a, {{"posX1", "posY1"}, {"rawposX1", "rawposY1"}, {"guiposX1", "guiposY1"}});
        point(b, {{"posX2", "posY2"}, {"rawposX2", "rawposY2"}, {"guiposX2", "guiposY2"}});
        AddPoint(
            pairs,
            {{centreKeys[0], centreKeys[1]}, {centreKeys[2], centreKeys[3]}, {centreKeys[4], centreKeys[5]}},
            m_view, m_centreX, m_centreY);
        pairs.push_back({firstKey, first, nullptr});
        pairs.push_back({secondKey, second, nullptr});
        return MakeMap(pairs);
    }
    // The events whose targets the gesture collects at its start, in order.
    virtual std::span<const int32_t> TargetKinds() const = 0;
    virtual void Begin(const TouchHistory& a, const TouchHistory& b) = 0;
    virtual void End() = 0;
    virtual void Follow(const TouchHistory& a, const TouchHistory& b) = 0;

    void StartAt(float x, float y) {
        m_centreX = x;
        m_centreY = y;
        const std::span<const int32_t> kinds = TargetKinds();
        for (size_t n = 0; n < kinds.size(); ++n)
            CollectTargets(kinds[n], x, y, &m_targets, n > 0);
        m_view = ViewIndexAtPoint(static_cast<int32_t>(x), static_cast<int32_t>(y));
    }
};

constexpr const char* kMidpointKeys[6] = {"midpointX",    "midpointY",    "rawmidpointX",
                                          "rawmidpointY", "guimidpointX", "guimidpointY"};
constexpr const char* kPivotKeys[6] = {"pivotX",    "pivotY",    "rawpivotX",
                                       "rawpivotY", "guipivotX", "guipivotY"};

class PinchGesture final : public TwoFinger {
public:
    // The 4 must match the type PinchStep passes to ForEachFreePair, or PairFree would not
    // recognise a running pinch and another could start on its touches.
    PinchGesture(int32_t first, int32_t second) : TwoFinger(4, first, second) {}

private:
    std::span<const int32_t> TargetKinds() const override {
        static constexpr int32_t kKinds[4] = {kGesturePinchIn, kGesturePinchOut, kGesturePinchStart,
                                              kGesturePinchEnd};
        return kKinds;
    }
    void Begin(const TouchHistory& a, const TouchHistory& b) override {
        m_startDistance = m_lastDistance = Distance(a, b);
        Queue(kGesturePinchStart, Map(1, 1), m_targets);
    }
    void End() override { Queue(kGesturePinchEnd, Map(1, 1), m_targets); }
    void Follow(const TouchHistory& a, const TouchHistory& b) override {
        if (!Moved(a) && !Moved(b)) return;
        const float d = Distance(a, b);
        if (m_lastDistance <= 0.0f) return;
        // With a start of 2 inches, a last distance of 3 and now 4.5, relative is 1.5 and absolute
        // 2.25. A relative of exactly 1, as when both fingers move in parallel, queues nothing.
        const float relative = d / m_lastDistance;
        const float absolute = m_startDistance > 0.0f ? d / m_startDistance : 1.0f;
        m_lastDistance = d;
        if (relative > 1.0f) Queue(kGesturePinchOut, Map(relative, absolute), m_targets);
        if (relative < 1.0f) Queue(kGesturePinchIn, Map(relative, absolute), m_targets);
    }
    static float Distance(const TouchHistory& a, const TouchHistory& b) {
        return std::hypot(a.Last().x - b.Last().x, a.Last().y - b.Last().y);
    }
    int32_t Map(double relative, double absolute) const {
        return BuildEventMap(kMidpointKeys, "relativescale", relative, "absolutescale", absolute);
    }

    float m_startDistance = 0, m_lastDistance = 0;
};

class RotateGesture final : public TwoFinger {
public:
    RotateGesture(int32_t first, int32_t second) : TwoFinger(5, first, second) {}

private:
    std::span<const int32_t> TargetKinds() const override {
        static constexpr int32_t kKinds[3] = {kGestureRotating, kGestureRotateStart, kGestureRotateEnd};
        return kKinds;
    }
    void Begin(const TouchHistory& a, const TouchHistory& b) override {
        float angle = 0;
        if (LineAngle(a, b, &angle)) m_startAngle = m_lastAngle = angle;
        Queue(kGestureRotateStart, Map(0, 0), m_targets);
    }
    void End() override { Queue(kGestureRotateEnd, Map(0, m_total * kDegreesPerRadian), m_targets); }
    void Follow(const TouchHistory& a, const TouchHistory& b) override {
        float angle = 0;
        if (!LineAngle(a, b, &angle) || angle == m_lastAngle) return;
        const float change = Wrapped(angle - m_lastAngle);
        // The sum of the steps is not wrapped: two full turns one way read as 720 degrees, and
        // turning back cancels them out.
        m_total += change;
        m_lastAngle = angle;
        Queue(kGestureRotating, Map(change * kDegreesPerRadian, m_total * kDegreesPerRadian), m_targets);
    }
    static bool LineAngle(const TouchHistory& a, const TouchHistory& b, float* angle) {
        return AngleOf(b.Last().x - a.Last().x, b.Last().y - a.Last().y, angle);
    }
    int32_t Map(double relative, double absolute) const {
        return BuildEventMap(kPivotKeys, "relativeangle", relative, "absoluteangle", absolute);
    }

    float m_startAngle = 0, m_lastAngle = 0;
    float m_total = 0;
};

// Whether a new two-finger gesture of the type may start on the pair: none
// of that type follows both touches and no two-finger gesture follows only
// one of them.
bool PairFree(int32_t type, int32_t a, int32_t b) {
    for (CGesture* gesture : GestureRecognisers()) {
        const auto* two = dynamic_cast<const TwoFinger*>(gesture);
        // Single-finger recognisers give null from the cast, and finished ones can still be in the
        // list until the pass cleans up; neither blocks a pair.
        if (two == nullptr || two->m_state == kGestureFinished) continue;
        const bool usesA = two->UsesTouch(a);
        const bool usesB = two->UsesTouch(b);
        // A pinch and a rotation may share the same two touches. With a pinch on touches 1 and 2,
        // a second pinch there is refused, a rotation is allowed, and the pair 2 and 3 is refused
        // for both types.
        if (usesA && usesB && two->m_type == type) return false;
        if (usesA != usesB) return false;
    }
    return true;
}

template <typename Test>
void ForEachFreePair(int32_t type, Test&& test) {
    std::vector<TouchHistory*>& list = g_state.histories;
    // Starting j after i gives each pair once. PairFree is asked right before each test, so a
    // gesture just started on one pair already blocks the later pairs that share one touch with
    // it.
    for (size_t i = 0; i < list.size(); ++i) {
        for (size_t j = i + 1; j < list.size(); ++j) {
            TouchHistory& a = *list[i];
            TouchHistory& b = *list[j];
            if (a.released || b.released || a.Empty() || b.Empty() || !PairFree(type, a.id, b.id)) continue;
            test(a, b);
        }
    }
}

template <typename Gesture>
void StartTwoFinger(const TouchHistory& a, const TouchHistory& b, int64_t now) {
    auto* gesture = new Gesture(a.id, b.id);
    gesture->m_state = 0;
    gesture->m_startTime = gesture->m_lastUpdate = now;
    gesture->m_device = a.device;
    gesture->m_id = NextGestureId();
    GestureRecognisers().push_back(gesture);
}

bool PinchStarts(const TouchHistory& a, const TouchHistory& b) {
    const GestureSettings& s = g_state.settings;
    // The total movement since the touch began, in inches; at least one finger must have gone
    // further than pinchDistance.
    const float d1x = a.Last().x - a.start.x, d1y = a.Last().y - a.start.y;
    const float d2x = b.Last().x - b.start.x, d2y = b.Last().y - b.start.y;
    const float l1 = std::hypot(d1x, d1y);
    const float l2 = std::hypot(d2x, d2y);
    if (l1 <= s.pinchDistance && l2 <= s.pinchDistance) return false;
    float ux = b.Last().x - a.Last().x, uy = b.Last().y - a.Last().y;
    const float ul = std::hypot(ux, uy);
    if (ul > 0) {
        ux /= ul;
        uy /= ul;
    } else {
        ux = uy = 0;
    }
    constexpr float kRadiansPerDegree = std::numbers::pi_v<float> / 180.0f;
    const float towards = std::cos(s.pinchAngleTowards * kRadiansPerDegree);
    const float away = std::cos(s.pinchAngleAway * kRadiansPerDegree);
    const float spread = std::cos(s.pinchSpreadAngle * kRadiansPerDegree);
    // Less than a thousandth of an inch counts as standing still, which keeps tiny lengths out of
    // the divisors.
    constexpr float kMoving = 0.001f;
    const bool moving1 = l1 >= kMoving;
    const bool moving2 = l2 >= kMoving;
    // The cosine between a finger's movement and the way to the other finger: 1 is straight
    // towards it, -1 straight away. Finger b is negated because its way to a is the opposite of
    // the unit vector.
    const float p1 = moving1 ? (d1x * ux + d1y * uy) / l1 : 0.0f;
    const float p2 = moving2 ? -(d2x * ux + d2y * uy) / l2 : 0.0f;
    // With an away limit of 45 degrees, -0.9 lies within it since it is below -0.707, while -0.5
    // is too far sideways.
    const auto turns = [&](float p) { return p > towards || p < -away; };
    if (moving1 && moving2) {
        // Two moving fingers must go in nearly opposite directions. A parallel swipe has cosine 1
        // and is refused whatever the other limits say.
        if ((d1x * d2x + d1y * d2y) / (l1 * l2) >= -spread) return false;
        return turns(p1) || turns(p2);
    }
    if (moving1) return turns(p1);
    if (moving2) return turns(p2);
    return false;
}

bool RotateStarts(const TouchHistory& a, const TouchHistory& b, int64_t now) {
    const GestureSettings& s = g_state.settings;
    // Walks both rings from the newest samples backwards and adds up how far the line between the
    // fingers turned since the horizon. Both rings must hold a sample, which ForEachFreePair has
    // checked.
    const int64_t horizon = now - s.rotateTime;
    int32_t ia = (a.newest + kRingSize - 1) % kRingSize;
    int32_t ib = (b.newest + kRingSize - 1) % kRingSize;
    float total = 0;
    float previous = 0;
    bool first = true;
    int64_t t = now;
    for (;;) {
        const TouchSample& sa = a.ring[ia];
        const TouchSample& sb = b.ring[ib];
        t = std::min(sa.time, sb.time);
        if (sa.time < horizon && sb.time < horizon) break;
        float w = 0;
        // Fingers on one spot give no angle; the sample is skipped and the next change is measured
        // from the last good angle.
        if (AngleOf(sb.x - sa.x, sb.y - sa.y, &w)) {
            if (!first) {
                const float sum = total + Wrapped(w - previous);
                const bool signChanged = (sum > 0 && total < 0) || (sum < 0 && total > 0);
                total = sum;
                if (signChanged) break;
            }
            first = false;
            previous = w;
        }
        // The ring whose sample is later steps back, both on a tie, so the two samples stay close
        // in time: with a at 300 and b at 200, a alone moves.
        const bool stepA = sa.time >= sb.time;
        const bool stepB = sb.time >= sa.time;
        if ((stepA && ia == a.oldest) || (stepB && ib == b.oldest)) break;
        if (stepA) ia = (ia + kRingSize - 1) % kRingSize;
        if (stepB) ib = (ib + kRingSize - 1) % kRingSize;
    }
    constexpr float kRadiansPerDegree = std::numbers::pi_v<float> / 180.0f;
    // The walk must have got back to the horizon, so two touches younger than rotateTime start no
    // rotation even when they turned enough.
    return t <= horizon && std::fabs(total) > s.rotateAngle * kRadiansPerDegree;
}

// ---------------------------------------------------------------------------
// The services.

void DispatchToInstance(CInstance* instance, void* context) {
    const auto subtype = *static_cast<const int32_t*>(context);
    PerformEventOn(instance, instance, kEventTypeGesture, subtype);
}

class GestureModule final : public IGestureServices {
public:
    void FreeEvents() override {
        for (const QueuedGestureEvent& event : g_state.events)
            DestroyDsMapByIndex(event.map);
        g_state.events.clear();
    }

    void UpdateTouchHistories(int64_t now) override {
        std::vector<TouchHistory*>& list = g_state.histories;
        for (size_t i = 0; i < list.size();) {
            TouchHistory* history = list[i];
            // A history outlives its release by one call, which lets the recognisers see the
            // release and the last position. The index stays put after the erase, since the next
            // element moves into it.
            if (history->released) {
                delete history;
                list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
                continue;
            }
            if (Held(history->device)) {
                history->AddSample(now, GetDeviceRawX(history->device), GetDeviceRawY(history->device));
            } else {
                history->released = true;
                history->releaseTime = now;
            }
            ++i;
        }
        // Runs after the clean-up above, so a device whose old history has just been deleted can
        // get a new one in the same call.
        for (int32_t device = 0; device < kMouseDevices; ++device) {
            if (!Held(device)) continue;
            const bool known = std::any_of(list.begin(), list.end(),
                                           [device](const TouchHistory* h) { return h->device == device; });
            if (known) continue;
            auto* history = new TouchHistory;
            history->device = device;
            // A fresh id for each touch keeps a gesture of an earlier touch on the device from
            // following this one.
            history->id = g_state.nextHistoryId++;
            history->AddSample(now, GetDeviceRawX(device), GetDeviceRawY(device));
            history->start = history->Last();
            list.push_back(history);
        }
    }

    void DispatchQueuedEvents() override {
        // The loop runs over the live queue: events run here must not add to it or free it.
        for (const QueuedGestureEvent& event : g_state.events) {
            g_EventDataMap = event.map;
            const DispatchPass pass;
            for (const int32_t id : event.targets) {
                // The targets were collected earlier, so an instance may be gone or dead by now,
                // possibly through an earlier event of this queue.
                CInstance* instance = FindInstanceById(id);
                if (instance == nullptr || (instance->m_flags & INSTANCE_NOT_ALIVE_MASK) != 0 ||
                    pass.Skips(instance))
                    continue;
                PerformEventOn(instance, instance, kEventTypeGesture, event.kind);
            }
            int32_t global = kGestureGlobalSubtype + event.kind;
            ForEachInstanceWithEvent(kEventTypeGesture, global, &DispatchToInstance, &global);
            g_EventDataMap = -1;
        }
    }

    // Not set up the way Start does it: device, id, times, positions and the place in the list are
    // left to the caller.
    CGesture* NewUnknownGesture() override { return new UnknownGesture; }

    void PinchStep(int64_t now) override {
        ForEachFreePair(4, [now](const TouchHistory& a, const TouchHistory& b) {
            if (PinchStarts(a, b)) StartTwoFinger<PinchGesture>(a, b, now);
        });
    }

    void RotateStep(int64_t now) override {
        ForEachFreePair(5, [now](const TouchHistory& a, const TouchHistory& b) {
            if (RotateStarts(a, b, now)) StartTwoFinger<RotateGesture>(a, b, now);
        });
    }
};

} // namespace

GestureSettings& GetGestureSettings() {
    // The live settings: recognisers read them at each update, so a change also reaches gestures
    // already under way.
    return g_state.settings;
}

const std::vector<QueuedGestureEvent>& QueuedGestureEvents() {
    return g_state.events;
}

IGestureServices& GetGestureModule() {
    static GestureModule module;
    return module;
}

void Gestures_ResetState() {
    // The maps and histories are released by hand first, as the assignment below would just drop
    // their indices and pointers. It also puts the settings back to their defaults and restarts
    // the touch ids at 0.
    for (const QueuedGestureEvent& event : g_state.events)
        DestroyDsMapByIndex(event.map);
    for (TouchHistory* history : g_state.histories)
        delete history;
    Gestures_Shutdown();
    g_state = ModuleState{};
}

const RunStateRow kGesturesRunState{"gestures", nullptr, &Gestures_ResetState};

int32_t GetDeviceRawX(int32_t device) {
    // A device number out of range reads as 0, the same as a device whose position is 0.
    return device >= 0 && device < kMouseDevices ? g_InputState.deviceX[device] : 0;
}

int32_t GetDeviceRawY(int32_t device) {
    return device >= 0 && device < kMouseDevices ? g_InputState.deviceY[device] : 0;
}
