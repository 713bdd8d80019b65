#include "Objects/TimeLine.h"

#include "Objects/TimeLineNull.h"
#include "Platform/PluginSlot.h"

namespace {

PluginSlot<ITimeLineServices, &GetNullTimeLineServices> g_timeLineServices;

} // namespace

ITimeLineServices& GetTimeLineServices() {
    return g_timeLineServices.Get();
}

void SetTimeLineServices(ITimeLineServices* services) {
    g_timeLineServices.Set(services);
}

namespace {

// The number of leading moments whose time lies below t (or, with
// inclusive, at most t): a binary search, which relies on the moments being
// in time order.
int32_t CountMomentsBefore(const CTimeLine& timeline, float t, bool inclusive) {
    int32_t low = 0;
    int32_t high = timeline.GetMomentCount();
    while (low < high) {
        const int32_t middle = low + (high - low) / 2;
        const auto time = static_cast<float>(timeline.GetMomentTime(middle));
        if (time < t || (inclusive && time == t))
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

} // namespace

int32_t CTimeLine::FindMomentAtOrAfter(float t) const {
    return CountMomentsBefore(*this, t, false);
}

int32_t CTimeLine::FindMomentAtOrBefore(float t) const {
    return CountMomentsBefore(*this, t, true) - 1;
}
