// Timelines as the event dispatcher sees them: a timeline by index, and the
// time and event word of each of its moments.
//
// The object area owns this interface, and the timeline area above it
// implements ITimeLineServices and installs it at start-up
// (Run/Backends); until then the null back end of TimeLineNull.h
// serves: no timeline exists. Main thread only.
#pragma once

#include <cstdint>

// One timeline: moments in time order.
class CTimeLine {
public:
    virtual ~CTimeLine() = default;
    // The number of moments.
    virtual int32_t GetMomentCount() const { return 0; }
    // The time of the moment; 0 out of range.
    virtual int32_t GetMomentTime(int32_t index) const = 0;
    // The moment's event word: a CEvent pointer, or, with the lowest bit
    // set, a script index shifted left by one; 0 out of range.
    virtual uintptr_t GetEvent(int32_t index) const = 0;
    // The timeline's name ("" without one).
    virtual const char* GetName() const { return ""; }

    // The first moment whose time is at or after t; the count when none.
    int32_t FindMomentAtOrAfter(float t) const;
    // The last moment whose time is at or before t; -1 when none.
    int32_t FindMomentAtOrBefore(float t) const;
};

class ITimeLineServices {
public:
    virtual ~ITimeLineServices() = default;
    // The timeline of that index; null when there is none.
    virtual CTimeLine* Get(int32_t index) = 0;
};

// The installed back end; the null back end while none is installed.
ITimeLineServices& GetTimeLineServices();
// Installs a back end (not owned; it must outlive its use); null goes back
// to the null back end.
void SetTimeLineServices(ITimeLineServices* services);

inline CTimeLine* TimeLine_Get(int32_t index) {
    return GetTimeLineServices().Get(index);
}
