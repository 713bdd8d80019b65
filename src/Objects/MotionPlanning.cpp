/*
 * Holds the one slot through which callers reach motion planning, with the null back end as its
 * fallback.
 */
#include "Objects/MotionPlanning.h"

#include "Objects/MotionPlanningNull.h"
#include "Platform/PluginSlot.h"

namespace {

PluginSlot<IMotionPlanning, &GetNullMotionPlanning> g_motionPlanning;

} // namespace

IMotionPlanning& GetMotionPlanning() {
    return g_motionPlanning.Get();
}

void SetMotionPlanning(IMotionPlanning* planning) {
    g_motionPlanning.Set(planning);
}
