// The grid, stack, queue and priority built-ins (ds_grid_*, ds_stack_*,
// ds_queue_*, ds_priority_*), the checked and unchecked ds_grid_get and
// ds_grid_set routines, and CreateDsGrid for native code that makes grids.
//
// Every routine checks its handle argument against the kind's handle table
// (a live slot is required, destroy included), reads its other arguments with
// the argument getters and calls the container. None of them takes
// "DsMutex". Main thread only.
#pragma once

#include "Core/RValue.h"
#include "Core/VVObject.h"

#include <cstdint>

// ---------------------------------------------------------------------------
// Grids.

void F_DsGridCreate(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsGridDestroy(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsGridCopy(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsGridResize(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsGridWidth(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsGridHeight(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsGridClear(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsGridSet(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsGridSetPre(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsGridSetPost(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsGridGet(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsGridAdd(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsGridMultiply(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsGridSetRegion(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsGridAddRegion(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsGridMultiplyRegion(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsGridSetDisk(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsGridAddDisk(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsGridMultiplyDisk(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsGridSetGridRegion(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsGridAddGridRegion(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsGridMultiplyGridRegion(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsGridGetSum(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsGridGetMax(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsGridGetMin(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsGridGetMean(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsGridGetDiskSum(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsGridGetDiskMax(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsGridGetDiskMin(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsGridGetDiskMean(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsGridValueExists(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsGridValueX(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsGridValueY(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsGridValueDiskExists(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsGridValueDiskX(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsGridValueDiskY(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsGridShuffle(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsGridSort(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsGridWrite(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsGridRead(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsGridToMpGrid(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);

// The unchecked ds_grid_set and ds_grid_get installed in release mode: no
// bounds message; a cell outside the grid is still never touched (the set
// does nothing, the get leaves the result undefined).
void DsGridSetUnchecked(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void DsGridGetUnchecked(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);

// Re-points the registry entries "ds_grid_set" and "ds_grid_get" to the
// checked routines (checks true) or the unchecked ones (false), and sets the
// grid runtime-checks flag to the same value.
void SelectDsGridBoundsChecks(bool checks);

// The native form of ds_grid_create: result becomes the new ds_grid handle;
// a negative size, or one whose cell count does not fit, raises
// "ds_grid_create :: invalid ds_grid size (%d, %d)" and, when execution
// continues, gives the handle with index -1. Returns result.
RValue& CreateDsGrid(RValue& result, int32_t width, int32_t height);

// The motion-planning grids as ds_grid_to_mp_grid fills them. The
// motion-planning area implements it and the program's top installs it at
// start-up (Run/Backends); while none is installed there are no
// motion-planning grids, and every fill raises "ds_grid_to_mp_grid ::
// Invalid source or destination grid".
class IMotionGridFill {
public:
    virtual ~IMotionGridFill() = default;
    // Marks the cells of motion-planning grid mpGrid from ds_grid dsGrid,
    // with an optional callable (null for none).
    virtual void FromDsGrid(int32_t mpGrid, int32_t dsGrid, const RValue* callable) = 0;
};
// The installed grids; the null ones while none are.
IMotionGridFill& GetMotionGridFill();
// Installs them (not owned; they must outlive their use); null goes back to
// the null ones.
void SetMotionGridFill(IMotionGridFill* fill);

// ---------------------------------------------------------------------------
// Stacks.

void F_DsStackCreate(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsStackDestroy(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsStackClear(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsStackCopy(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsStackSize(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsStackEmpty(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsStackPush(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsStackPop(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsStackTop(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsStackWrite(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsStackRead(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);

// ---------------------------------------------------------------------------
// Queues.

void F_DsQueueCreate(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsQueueDestroy(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsQueueClear(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsQueueCopy(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsQueueSize(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsQueueEmpty(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsQueueEnqueue(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsQueueDequeue(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsQueueHead(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsQueueTail(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsQueueWrite(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsQueueRead(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);

// ---------------------------------------------------------------------------
// Priority queues.

void F_DsPriorityCreate(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsPriorityDestroy(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsPriorityClear(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsPriorityCopy(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsPrioritySize(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsPriorityEmpty(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsPriorityAdd(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsPriorityChangePriority(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsPriorityFindPriority(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsPriorityDeleteValue(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsPriorityDeleteMin(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsPriorityDeleteMax(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsPriorityFindMin(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsPriorityFindMax(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsPriorityWrite(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DsPriorityRead(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
