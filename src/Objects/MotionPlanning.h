// Motion planning: the grids that plan paths around blocked cells, and the
// linear and potential-field planners that step an instance towards a goal
// or fill a path with the steps they would take.
//
// The object area owns this interface, and the motion-planning area above
// it implements IMotionPlanning and installs it at start-up
// (Run/Backends); until then the null back end of MotionPlanningNull.h
// serves: no grid exists and no planner reaches its goal. Grid ids are
// checked by the back end. Main thread only.
#pragma once

#include <cstdint>

class CInstance;

// The most cells a grid may have, each side counted as at least 1 (a grid
// keeps its cells and a bordered copy for the search, four bytes each).
inline constexpr int64_t kMaxGridCells = int64_t{1} << 24;

class IMotionPlanning {
public:
    virtual ~IMotionPlanning() = default;

    // --- Grids
    // A grid of hcells x vcells cells of the size, its top-left corner at
    // (left, top), every cell free; its id (-1 when its cells cannot be
    // had). The caller keeps the cell count within kMaxGridCells.
    virtual int32_t GridCreate(int32_t left, int32_t top, int32_t hcells, int32_t vcells, int32_t cellWidth,
                               int32_t cellHeight) = 0;
    virtual void GridDestroy(int32_t id) = 0;
    // Frees every cell; the cell (h, v); the cells the room rectangle covers.
    virtual void GridClearAll(int32_t id) = 0;
    virtual void GridClearCell(int32_t id, int32_t h, int32_t v) = 0;
    virtual void GridClearRectangle(int32_t id, int32_t x1, int32_t y1, int32_t x2, int32_t y2) = 0;
    // Blocks the cell (h, v); the cells the room rectangle covers.
    virtual void GridAddCell(int32_t id, int32_t h, int32_t v) = 0;
    virtual void GridAddRectangle(int32_t id, int32_t x1, int32_t y1, int32_t x2, int32_t y2) = 0;
    // The value of the cell (h, v): -1 blocked, 0 free.
    virtual int32_t GridGetCell(int32_t id, int32_t h, int32_t v) = 0;
    // Blocks the cells the instance's bounding box covers; with precise only
    // those the instance really overlaps. An unknown id does nothing.
    virtual void GridAddInstances(int32_t id, CInstance* instance, bool precise) = 0;
    // Fills the path with a way through free cells from the start to the
    // goal (diagonal steps when allowDiagonal); false when there is none.
    virtual bool GridPath(int32_t id, int32_t path, int32_t xstart, int32_t ystart, int32_t xgoal,
                          int32_t ygoal, bool allowDiagonal) = 0;
    virtual void GridDraw(int32_t id) = 0;
    // Copies the cells into the ds_grid of the same size.
    virtual void GridToDsGrid(int32_t source, int32_t destination) = 0;

    // --- Planners. target is kTargetAll (every instance; with checkAll
    // false solid ones only) or an object; true when the goal was reached
    // (the path planners: the path was completed).
    // One step of stepSize straight towards the goal, when free.
    virtual bool LinearStep(CInstance* instance, float x, float y, float stepSize, int32_t target,
                            bool checkAll) = 0;
    // The steps LinearStep would take, as points of the path.
    virtual bool LinearPath(CInstance* instance, int32_t path, float x, float y, float stepSize,
                            int32_t target, bool checkAll) = 0;
    // One step towards the goal, turning aside from what blocks the way.
    virtual bool PotentialStep(CInstance* instance, float x, float y, float stepSize, int32_t target,
                               bool checkAll) = 0;
    // The steps PotentialStep would take (at most factor times the distance
    // to the goal), as points of the path.
    virtual bool PotentialPath(CInstance* instance, int32_t path, float x, float y, float stepSize,
                               float factor, int32_t target, bool checkAll) = 0;
    // How far the potential planner turns aside (maxRotation degrees in
    // rotationStep steps), how far ahead it looks, and whether it may turn
    // on the spot.
    virtual void PotentialSettings(float maxRotation, float rotationStep, float ahead, bool onSpot) = 0;
};

// The installed back end; the null back end while none is installed.
IMotionPlanning& GetMotionPlanning();
// Installs a back end (not owned; it must outlive its use); null goes back
// to the null back end.
void SetMotionPlanning(IMotionPlanning* planning);
