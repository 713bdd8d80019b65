/*
 * Supplies a planner that does nothing, so that callers can use motion planning without first
 * asking whether a back end is installed.
 */
#include "Objects/MotionPlanningNull.h"

namespace {

class NullMotionPlanning final : public IMotionPlanning {
public:
    // The same id a real back end gives when it cannot have the cells, so callers need only one
    // failure case.
    int32_t GridCreate(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) override { return -1; }
    void GridDestroy(int32_t) override {}
    void GridClearAll(int32_t) override {}
    void GridClearCell(int32_t, int32_t, int32_t) override {}
    void GridClearRectangle(int32_t, int32_t, int32_t, int32_t, int32_t) override {}
    void GridAddCell(int32_t, int32_t, int32_t) override {}
    void GridAddRectangle(int32_t, int32_t, int32_t, int32_t, int32_t) override {}
    int32_t GridGetCell(int32_t, int32_t, int32_t) override { return 0; }
    void GridAddInstances(int32_t, CInstance*, bool) override {}
    bool GridPath(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, bool) override { return false; }
    void GridDraw(int32_t) override {}
    void GridToDsGrid(int32_t, int32_t) override {}
    // False is the ordinary answer for a goal not yet reached, so scripts simply carry on.
    bool LinearStep(CInstance*, float, float, float, int32_t, bool) override { return false; }
    bool LinearPath(CInstance*, int32_t, float, float, float, int32_t, bool) override { return false; }
    bool PotentialStep(CInstance*, float, float, float, int32_t, bool) override { return false; }
    bool PotentialPath(CInstance*, int32_t, float, float, float, float, int32_t, bool) override {
        return false;
    }
    void PotentialSettings(float, float, float, bool) override {}
};

} // namespace

// The function-local static is built on the first call, so the order in which other files
// initialise their globals does not matter.
IMotionPlanning& GetNullMotionPlanning() {
    // Never destroyed: callers may still reach it while the process ends.
    static NullMotionPlanning* const planning = new NullMotionPlanning();
    return *planning;
}
