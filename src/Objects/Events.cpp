/*
 * Runs object events and timeline moments on instances, and turns event and key numbers into
 * display names. A dispatch narrows step by step: PerformEventOn catches script exceptions around
 * PerformEvent, which checks the instance and the room; PerformEventDirect then looks the event
 * up, and RunFoundEvent counts the nesting, sets the current-event values and executes the code.
 * PerformFoundEventOn joins this path at RunFoundEvent with an event already looked up, while
 * timeline moments go round it and set the current event themselves. Nested dispatches share the
 * globals below, so they change them through scope objects that undo the change on return or
 * throw.
 */
#include "Objects/Events.h"

#include "Core/Entries.h"
#include "Core/Error.h"
#include "Core/Exception.h"
#include "Core/Function.h"
#include "Core/RValue.h"
#include "Core/RunState.h"
#include "Core/ScriptMain.h"
#include "Events/AsyncRequests.h"
#include "Net/HttpClient.h"
#include "Objects/EventDispatch.h"
#include "Objects/Instance.h"
#include "Objects/ObjectMain.h"
#include "Objects/RoomServices.h"
#include "Objects/TimeLine.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

int32_t CurrentEventType = -1;
int32_t CurrentEventSubtype = -1;
int32_t CurrentEventObject = -1;
int32_t EventNestingDepth = 0;
int64_t DispatchStamp = 0;
int32_t g_EventDataMap = -1;

namespace {

constexpr char kNonInstanceMessage[] = "Attempt to dispatch event on non-instance object";
constexpr char kRecursionMessage[] =
    "PerformEvent recursion depth failure - check for infinite loops, check objects for parenting";

// Counts one dispatch for a scope, also when the event throws.
class NestingScope {
public:
    NestingScope() { ++EventNestingDepth; }
    ~NestingScope() { --EventNestingDepth; }
    NestingScope(const NestingScope&) = delete;
    NestingScope& operator=(const NestingScope&) = delete;
};

// The nesting count and current-event bookkeeping around one found event.
void RunFoundEvent(CInstance* self, CInstance* other, CEvent* event, int32_t type, int32_t subtype) {
    // Entered before the depth test, so a refused dispatch is counted too and its early return
    // takes it off again.
    NestingScope nesting;
    // The outermost dispatch sees depth 1 and the 32nd sees 32, which still passes; the 33rd sees
    // 33 and is refused.
    if (EventNestingDepth > kMaxEventNesting) {
        RaiseRuntimeErrorText(kRecursionMessage);
        return;
    }
    // The owner may be a parent of the instance's object: when object 7 inherits the event from
    // object 3, CurrentEventObject reads 3, so event_inherited goes on from there and not from 7
    // again.
    CurrentEventScope current(type, subtype, event->m_owner);
    // An event without code still counts as a nesting level and as the current event; it merely
    // has nothing to execute.
    if (event->m_pCode != nullptr) event->Execute(self, other);
}

} // namespace

void PerformEventDirect(CInstance* self, CInstance* other, int32_t objectIndex, int32_t type,
                        int32_t subtype) {
    const CObjectResource* object = FindObjectByIndex(objectIndex);
    if (object == nullptr) return;
    CEvent* event = object->FindEvent(type, subtype);
    if (event == nullptr) return;
    RunFoundEvent(self, other, event, type, subtype);
}

void PerformEvent(CInstance* self, CInstance* other, int32_t objectIndex, int32_t type, int32_t subtype) {
    if (!IsInstanceObject(self)) {
        // Event code reads instance fields of self: no other object runs it,
        // also while errors only set the pending flag.
        RaiseRuntimeErrorText(kNonInstanceMessage);
        return;
    }
    if (!Room_IsCurrent()) return;
    if (!PassesRoomChangeGate(self, type)) return;
    PerformEventDirect(self, other, objectIndex, type, subtype);
}

void PerformEventOn(CInstance* self, CInstance* other, int32_t type, int32_t subtype) {
    // Tested here although PerformEvent tests it too: GetObjectIndex below reads self before
    // PerformEvent gets control, and a wrong self must end quietly here and not raise.
    if (!IsInstanceObject(self)) return;
    try {
        PerformEvent(self, other, self->GetObjectIndex(), type, subtype);
    } catch (const VVQXLException& exception) {
        ReportUnhandledException(exception);
    }
}

void PerformFoundEventOn(CInstance* self, CInstance* other, const CObjectResource* object, CEvent* event,
                         int32_t type, int32_t subtype) {
    // Self is an instance record (its kind is fixed when it is made): only
    // null is refused, so a pass reads nothing of self's object header.
    if (self == nullptr) return;
    // An earlier event of the pass may have changed the instance's object.
    if (self->m_pObject != object) {
        PerformEventOn(self, other, type, subtype);
        return;
    }
    try {
        // The same room gates as in PerformEvent, repeated because this path does not go through
        // it; a null event ends here without a nesting count.
        if (!Room_IsCurrent() || !PassesRoomChangeGate(self, type) || event == nullptr) return;
        RunFoundEvent(self, other, event, type, subtype);
    } catch (const VVQXLException& exception) {
        ReportUnhandledException(exception);
    }
}

void PerformFoundEventOn(CInstance* self, const CObjectResource* object, CEvent* event, int32_t type,
                         int32_t subtype) {
    PerformFoundEventOn(self, self, object, event, type, subtype);
}

void PerformEventAll(int32_t type, int32_t subtype) {
    // Tested once for the pass. If an event asks for a room change midway, the loop goes on and
    // the gate in PerformEvent decides for each remaining instance.
    if (Run_RoomChangePending() || !Room_IsCurrent()) return;
    CInstance* next = nullptr;
    for (CInstance* instance = Room_GetFirstActive(); instance != nullptr; instance = next) {
        // The event may destroy the instance or take it off the active list, after which its own
        // link could no longer be relied on.
        next = instance->m_pNextActive;
        if (instance->IsAlive()) PerformEvent(instance, instance, instance->GetObjectIndex(), type, subtype);
    }
}

void PerformTimelineMoment(CInstance* self, CInstance* other, int32_t timelineIndex, int32_t momentIndex) {
    // A plain test without PassesRoomChangeGate: a persistent instance gets no moment either while
    // a change is pending.
    if (Run_RoomChangePending()) return;
    const CTimeLine* timeline = TimeLine_Get(timelineIndex);
    if (timeline == nullptr) return;
    // The low bit of the word tells its two forms apart: 0 marks a CEvent pointer, whose alignment
    // leaves that bit free, and 1 marks a script.
    const uintptr_t word = timeline->GetEvent(momentIndex);
    if (word == 0) return;
    // Set before the two forms part, so a script moment sees the same current-event values as a
    // CEvent.
    CurrentEventScope current(kEventTypeTimeline, timeline->GetMomentTime(momentIndex), timelineIndex);
    if ((word & 1) == 0) {
        reinterpret_cast<CEvent*>(word)->Execute(self, other);
        return;
    }
    // A script moment: the word holds the script index (or, above 99999, a
    // script id) shifted left by one.
    const int32_t index = static_cast<int32_t>(word >> 1);
    // For example word 11 is odd and gives index 5, which becomes id kFunctionIdScriptBase + 5; an
    // index already at or above the base is taken as an id unchanged.
    const int32_t id = index > kFunctionIdScriptBase - 1 ? index : index + kFunctionIdScriptBase;
    RValueHolder result;
    Script_Perform(id, self, other, 0, &result, nullptr);
}

// ---------------------------------------------------------------------------
// Names.

namespace {

// Two buffers are needed, since GetEventName formats the result of GetKeyName into g_eventName;
// with one buffer vsnprintf would read and write the same memory.
char g_eventName[512];
char g_keyName[64];

__attribute__((format(printf, 1, 2))) const char* PutEventName(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(g_eventName, sizeof g_eventName, format, arguments);
    va_end(arguments);
    return g_eventName;
}

// Writes the display name of a mouse subtype into out.
void MouseName(int32_t subtype, char* out, size_t size) {
    static const char* const kButtons[] = {
        "Left Button",    "Right Button",    "Middle Button",  "No Button",
        "Left Pressed",   "Right Pressed",   "Middle Pressed", "Left Released",
        "Right Released", "Middle Released", "Mouse Enter",    "Mouse Leave",
    };
    static const char* const kDirections[] = {"Left", "Right", "Up", "Down"};
    static const char* const kGlobal[] = {
        "Glob Left Button",   "Glob Right Button",   "Glob Middle Button",
        "Glob Left Pressed",  "Glob Right Pressed",  "Glob Middle Pressed",
        "Glob Left Released", "Glob Right Released", "Glob Middle Released",
    };
    // Numbers in the gaps between the ranges, such as 20 or 35, get the unknown name. Inside a
    // range the offset gives the index or the button: 23 gives "Joystick 1 Button 3" and 52 gives
    // "Glob Middle Button".
    if (subtype >= 0 && subtype <= 11)
        std::snprintf(out, size, "%s", kButtons[subtype]);
    else if (subtype >= 16 && subtype <= 19)
        std::snprintf(out, size, "Joystick 1 %s", kDirections[subtype - 16]);
    else if (subtype >= 21 && subtype <= 28)
        std::snprintf(out, size, "Joystick 1 Button %d", subtype - 20);
    else if (subtype >= 31 && subtype <= 34)
        std::snprintf(out, size, "Joystick 2 %s", kDirections[subtype - 31]);
    else if (subtype >= 36 && subtype <= 43)
        std::snprintf(out, size, "Joystick 2 Button %d", subtype - 35);
    else if (subtype >= 50 && subtype <= 58)
        std::snprintf(out, size, "%s", kGlobal[subtype - 50]);
    else if (subtype == 60)
        std::snprintf(out, size, "Mouse Wheel Up");
    else if (subtype == 61)
        std::snprintf(out, size, "Mouse Wheel Down");
    else
        std::snprintf(out, size, "<unknown>");
}

// Writes the display name of an Other subtype (0..59) into out.
void OtherName(int32_t subtype, char* out, size_t size) {
    static const char* const kFirst[] = {
        "Outside Room", "Intersect Boundary", "Game Start",    "Game End",    "Room Start",
        "Room End",     "No More Lives",      "Animation End", "End Of Path", "No More Health",
    };
    // The view number is the offset in its range, so 43 gives "Outside View 3"; the sixteen user
    // events count from kEventSubtypeUserBase, starting at 0.
    if (subtype >= 0 && subtype <= 9)
        std::snprintf(out, size, "%s", kFirst[subtype]);
    else if (subtype >= kEventSubtypeUserBase && subtype <= kEventSubtypeUserBase + 15)
        std::snprintf(out, size, "User Defined %d", subtype - kEventSubtypeUserBase);
    else if (subtype == 30)
        std::snprintf(out, size, "Close Button");
    else if (subtype >= 40 && subtype <= 47)
        std::snprintf(out, size, "Outside View %d", subtype - 40);
    else if (subtype >= 50 && subtype <= 57)
        std::snprintf(out, size, "Boundary View %d", subtype - 50);
    else if (subtype == 58)
        std::snprintf(out, size, "Animation Update");
    else
        std::snprintf(out, size, "<unknown>");
}

// The display name of an asynchronous subtype (above 59).
const char* AsyncName(int32_t subtype) {
    switch (subtype) {
    case 60:
        return "Image Loaded";
    case 61:
        return "Sound Loaded";
    case 62:
        return "HTTP";
    case 63:
        return "Dialog";
    case 67:
        return "Cloud";
    case 68:
        return "Networking";
    case 69:
        return "Steam";
    case 70:
        return "Social";
    case 71:
        return "Push";
    case 72:
        return "Save-Load";
    case 73:
        return "Audio Recording";
    case 74:
        return "Audio Playback";
    case 75:
        return "System Event";
    case 80:
        return "Audio Playback Ended";
    default:
        return "<unknown>";
    }
}

} // namespace

const char* GetEventName(int32_t type, int32_t subtype) {
    char part[64];
    switch (type) {
    case kEventTypeCreate:
        return PutEventName("Create Event");
    case kEventTypeDestroy:
        return PutEventName("Destroy Event");
    case kEventTypePreCreate:
        return PutEventName("PreCreate Event");
    case kEventTypeDraw:
        return PutEventName("Draw Event");
    case kEventTypeAlarm:
        return PutEventName("Alarm Event for alarm %d", subtype);
    case kEventTypeStep:
        return PutEventName(" Step Event%d", subtype);
    case kEventTypeCollision: {
        // Collision events carry the step event's prefix.
        const char* name = GetObjectName(subtype);
        // GetObjectName's result is tested for null, since null for %s is undefined; an empty name
        // is printed then.
        return PutEventName(" Step Event%s", name != nullptr ? name : "");
    }
    case kEventTypeKeyboard:
        return PutEventName("Keyboard Event for %s Key", GetKeyName(subtype));
    case kEventTypeKeyPress:
        return PutEventName("Key Press Event for %s Key", GetKeyName(subtype));
    case kEventTypeKeyRelease:
        return PutEventName("Key Release Event for %s Key", GetKeyName(subtype));
    case kEventTypeMouse:
        MouseName(subtype, part, sizeof part);
        return PutEventName("Mouse Event for %s", part);
    case kEventTypeOther:
        if (subtype > kEventSubtypeLastOther) return PutEventName("Async Event: %s", AsyncName(subtype));
        OtherName(subtype, part, sizeof part);
        return PutEventName("Other Event: %s", part);
    default:
        return PutEventName("<Unknown Event>");
    }
}

const char* GetKeyName(int32_t key) {
    // The fixed names are literals that stay valid, while the formatted ones below share
    // g_keyName: two such results cannot be held at once.
    switch (key) {
    case 0:
        return "<no key>";
    case 1:
        return "<any key>";
    case 8:
        return "<Backspace>";
    case 9:
        return "<Tab>";
    case 13:
        return "<Enter>";
    case 16:
        return "<Shift>";
    case 17:
        return "<Ctrl>";
    case 18:
        return "<Alt>";
    case 27:
        return "<Escape>";
    case 32:
        return "<Space>";
    case 33:
        return "<Page Up>";
    case 34:
        return "<Page Down>";
    case 35:
        return "<End>";
    case 36:
        return "<Home>";
    case 37:
        return "<Left>";
    case 38:
        return "<Up>";
    case 39:
        return "<Right>";
    case 40:
        return "<Down>";
    case 45:
        return "<Insert>";
    case 46:
        return "<Delete>";
    case 106:
        return "Keypad *";
    case 107:
        return "Keypad +";
    case 109:
        return "Keypad -";
    case 110:
        return "Keypad .";
    case 111:
        return "Keypad /";
    default:
        break;
    }
    // These codes equal the ASCII characters, so 65 gives "A-key". Lower-case letters are not key
    // codes here: 97, which is 'a' in ASCII, falls in the keypad range and gives "Keypad-1".
    if ((key >= '0' && key <= '9') || (key >= 'A' && key <= 'Z'))
        std::snprintf(g_keyName, sizeof g_keyName, "%c-key", key);
    else if (key >= 96 && key <= 105)
        std::snprintf(g_keyName, sizeof g_keyName, "Keypad-%d", key - 96);
    else if (key >= 112 && key <= 123)
        std::snprintf(g_keyName, sizeof g_keyName, "F%d", key - 111);
    else
        return "<unknown>";
    return g_keyName;
}

void Events_ResetState() {
    HttpClient_Reset();
    AsyncRequests_Reset();
    CurrentEventType = -1;
    CurrentEventSubtype = -1;
    CurrentEventObject = -1;
    // Written outright, so no dispatch may be open: the NestingScope of a running one would later
    // count down from 0 to -1.
    EventNestingDepth = 0;
}

const RunStateRow kEventsRunState{"events", nullptr, &Events_ResetState};
