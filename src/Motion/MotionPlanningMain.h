// Motion planning: grids of free and blocked cells that find the shortest
// cell route between two points (written into a path), and the straight
// and potential-field planners that step an instance towards a goal or
// record the walk as a path. Implements the object area's motion-planning
// interface (Objects/MotionPlanning.h). Main thread only: the search
// queue and the potential settings are shared.
#pragma once

#include "Core/RValue.h"
#include "Objects/MotionPlanning.h"

#include <cstdint>
#include <vector>

class IMotionGridFill;

// A grid: cell (h, v) at index v + h * vcells (column after column);
// 0 free, -1 blocked; a search writes distances (the start 1) into the
// free cells it reaches and sets them back to 0 before it returns.
class CGrid {
public:
    CGrid(int32_t left, int32_t top, int32_t hcells, int32_t vcells, int32_t cellWidth, int32_t cellHeight);
    virtual ~CGrid() = default;
    // Makes every cell free; false (reported as out of memory) when the
    // cells cannot be had.
    bool MakeCells();

    bool Inside(int32_t h, int32_t v) const { return h >= 0 && h < m_hcells && v >= 0 && v < m_vcells; }
    int32_t Get(int32_t h, int32_t v) const { return m_cells[static_cast<size_t>(v + h * m_vcells)]; }
    // For writing: the search's bordered copy is made again before the next search.
    int32_t& Cell(int32_t h, int32_t v) {
        m_workStale = true;
        return m_cells[static_cast<size_t>(v + h * m_vcells)];
    }
    void Fill(int32_t value);
    void SetRectangle(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t value);
    void AddInstance(CInstance* instance, bool precise);
    // The route through free cells into the path; false (nothing touched)
    // when there is none or an end lies outside or on a blocked cell.
    bool ComputePath(int32_t path, int32_t xstart, int32_t ystart, int32_t xgoal, int32_t ygoal,
                     bool allowDiagonal);
    void Draw();

    int32_t m_left, m_top, m_cellWidth, m_cellHeight, m_hcells, m_vcells;
    std::vector<int32_t> m_cells;

private:
    // The cells with a border of blocked cells all round, in the same
    // column order ((v + 1) + (h + 1) * (vcells + 2)): the search spreads its
    // distances through this copy without bounds tests, and sets the cells
    // it reached back to 0 before it returns.
    std::vector<int32_t> m_work;
    bool m_workStale = true;
    // False when the copy cannot be had (reported as out of memory).
    bool RefreshWork();
};

// The grid table and planners behind the interface.
IMotionPlanning& GetMotionPlanningModule();
// The grid of that index; null when none.
CGrid* MPGrid_Get(int32_t index);
// Frees every grid (the end of the run).
void MPGrid_Shutdown();
// Marks the grid's cells from the ds_grid (the ds_grid_to_mp_grid routine).
void MPGrid_FromDsGrid(int32_t grid, int32_t dsGrid, const RValue* callable);
// The grid table as ds_grid_to_mp_grid fills it (MPGrid_FromDsGrid).
IMotionGridFill& GetMotionGridTableFill();
// The live count for the resource report.
int32_t MPGrid_CountTable(int32_t* highestIndex, int32_t* slotCount);
// The potential-field planner's settings, for inspection.
struct PotentialSettings {
    float maxRotation = 30.0f;
    float rotationStep = 10.0f;
    float ahead = 3.0f;
    bool onSpot = true;
};
const PotentialSettings& MP_GetPotentialSettings();
// Back to the defaults (run-state reset).
void MP_ResetPotentialSettings();
