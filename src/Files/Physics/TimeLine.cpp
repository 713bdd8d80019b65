/*
 * Passes the getter and setter of the time line services on to one shared slot, built over the
 * null services.
 */
#include "Files/Physics/TimeLine.h"

#include "Files/Physics/TimeLineNull.h"
#include "Platform/BackendSlot.h"

namespace {

BackendSlot<ITimeLineServices, &GetNullTimeLineServices> g_timeLineServices;

} // namespace

ITimeLineServices& GetTimeLineServices() {
    return g_timeLineServices.Get();
}

void SetTimeLineServices(ITimeLineServices* services) {
    g_timeLineServices.Set(services);
}
