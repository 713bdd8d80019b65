/*
 * Connects the script functions for grids, stacks, queues and priority queues to the container
 * classes. A handler looks up the container named by args[0] with Arg, converts the remaining
 * arguments and forwards the call; where that lookup is written out here and gives null, the
 * handler returns with result untouched. The grid families share helpers that take an operation
 * code or a member function pointer, so a handler mostly just picks one. Two pieces of state
 * outlive a call: the motion grid fill held in g_motionGridFill, and the choice between checked
 * and unchecked grid access made by SelectDsGridBoundsChecks.
 */
#include "Data/DSGridBuiltins.h"

#include "Core/Conversion.h"
#include "Core/Error.h"
#include "Core/Function.h"
#include "Data/DSContainers.h"
#include "Data/DSGrid.h"
#include "Data/DSHandles.h"
#include "Data/DSRoutines.h"
#include "Platform/Console.h"
#include "Platform/PluginSlot.h"

namespace {

// A fill that touches no grid: it ignores its arguments and raises the same error text that
// F_DsGridToMpGrid uses for too few arguments.
class NullMotionGridFill final : public IMotionGridFill {
public:
    void FromDsGrid(int32_t, int32_t, const RValue*) override {
        RaiseRuntimeError("ds_grid_to_mp_grid :: Invalid source or destination grid");
    }
};

// The function-local static is built on the first call, so the slot can ask for it at any time
// without depending on the order in which globals are initialised.
IMotionGridFill& GetNullMotionGridFill() {
    // Never destroyed: a script may still run while the process ends.
    static NullMotionGridFill* const fill = new NullMotionGridFill();
    return *fill;
}

// The slot's type carries the address of the getter, not an object, so defining this global does
// not itself require a fill to exist.
PluginSlot<IMotionGridFill, &GetNullMotionGridFill> g_motionGridFill;

using namespace ds_routines;

// A copy of a stored value, or undefined for null.
void CopyOut(RValue& result, const RValue* value) {
    // Null leaves result as it came in, so the undefined answer relies on the caller having set
    // result to undefined beforehand.
    if (value == nullptr) return;
    result.AssignFrom(*value);
}

// The pop and dequeue result: a copy of the slot's value, after which the
// slot, no longer a live item, holds the number 0, so it keeps no reference
// the collector cannot see.
void TakeOut(RValue& result, RValue* slot) {
    if (slot == nullptr) return;
    // The copy has to come before the overwrite below, because slot points into the container's
    // own storage and its value is gone once the zero is stored.
    result.AssignFrom(*slot);
    RValue zero;
    zero.val = 0.0;
    zero.kind = VALUE_REAL;
    slot->AssignFrom(zero);
}

// Shared body of the ds_grid_set forms. resultMode selects what the script gets back: negative the
// old cell value, positive the new one, 0 nothing. With 5 in the cell and 7 being stored, -1
// answers 5 and 1 answers 7. A cell outside the grid stores nothing and leaves result untouched in
// all three modes.
void GridSet(RValue& result, RValue* args, bool checked, int resultMode) {
    int32_t index = -1;
    CDS_Grid* grid = Arg<CDS_Grid>(args, 0, &index);
    if (grid == nullptr) return;
    const int32_t x = GetArgInt32(args, 1);
    const int32_t y = GetArgInt32(args, 2);
    RValue* cell = grid->GetCell(x, y);
    if (cell == nullptr) {
        // checked governs just the console line. The bounds test itself is made by GetCell in both
        // forms, so an unchecked write outside the grid is dropped silently.
        if (checked)
            DebugConsole->Output("Grid %d, index out of bounds writing [%d,%d] - size is [%d,%d]\n", index, x,
                                 y, grid->GetWidth(), grid->GetHeight());
        return;
    }
    // Must run before SetCell: cell points at the live element, which would already hold the new
    // value afterwards.
    if (resultMode < 0) result.AssignFrom(*cell);
    // SetCell finds the cell again, but it stores through the containers' shared copy rule, which
    // makes the collector proxy when an array or struct arrives. Assigning to cell directly would
    // skip that step.
    grid->SetCell(x, y, args[3]);
    if (resultMode > 0) result.AssignFrom(args[3]);
}

// Copies the cell into result. Outside the grid result keeps what it held, and checked decides
// whether the console line is printed, as in GridSet.
void GridGet(RValue& result, RValue* args, bool checked) {
    int32_t index = -1;
    CDS_Grid* grid = Arg<CDS_Grid>(args, 0, &index);
    if (grid == nullptr) return;
    const int32_t x = GetArgInt32(args, 1);
    const int32_t y = GetArgInt32(args, 2);
    const RValue* cell = grid->GetCell(x, y);
    if (cell == nullptr) {
        if (checked)
            DebugConsole->Output("Grid %d, index out of bounds reading [%d,%d] - size is [%d,%d]\n", index, x,
                                 y, grid->GetWidth(), grid->GetHeight());
        return;
    }
    result.AssignFrom(*cell);
}

// The index is fetched along with the grid because ApplyCell names it in its out-of-bounds line.
// That line does not depend on the runtime-checks flag, so the add and multiply forms report bad
// positions even in unchecked mode.
void GridApplyCell(RValue* args, int op) {
    int32_t index = -1;
    CDS_Grid* grid = Arg<CDS_Grid>(args, 0, &index);
    if (grid == nullptr) return;
    grid->ApplyCell(index, op, GetArgInt32(args, 1), GetArgInt32(args, 2), args[3]);
}

// Arguments 1 to 4 are two corner cells, in either order, and argument 5 is the value. There is no
// bounds message, since the region is cut to the grid: on a grid 4 wide, x from 2 to 9 changes
// columns 2 and 3.
void GridApplyRegion(RValue* args, int op) {
    CDS_Grid* grid = Arg<CDS_Grid>(args, 0);
    if (grid == nullptr) return;
    grid->ApplyRegion(op, GetArgInt32(args, 1), GetArgInt32(args, 2), GetArgInt32(args, 3),
                      GetArgInt32(args, 4), args[5]);
}

// Centre and radius stay doubles, so fractional disks work, and the value sits at index 4 because
// three numbers precede it. A cell belongs when its squared distance from the centre is at most r
// * r: centre (2, 2) with radius 1 covers five cells, the centre and its four direct neighbours.
void GridApplyDisk(RValue* args, int op) {
    CDS_Grid* grid = Arg<CDS_Grid>(args, 0);
    if (grid == nullptr) return;
    grid->ApplyDisk(op, GetArgReal(args, 1), GetArgReal(args, 2), GetArgReal(args, 3), args[4]);
}

// Argument 0 is the grid written to and argument 1 the one read from; both may name the same grid,
// as ApplyGridRegion picks a visiting order that suits overlap. Arguments 2 to 5 are the source
// corners, 6 and 7 the destination of the top-left one. Region (1, 1) to (2, 2) sent to (4, 0)
// puts (1, 1) at (4, 0) and (2, 2) at (5, 1).
void GridApplyGridRegion(RValue* args, int op) {
    CDS_Grid* grid = Arg<CDS_Grid>(args, 0);
    if (grid == nullptr) return;
    CDS_Grid* source = Arg<CDS_Grid>(args, 1);
    if (source == nullptr) return;
    grid->ApplyGridRegion(op, source, GetArgInt32(args, 2), GetArgInt32(args, 3), GetArgInt32(args, 4),
                          GetArgInt32(args, 5), GetArgInt32(args, 6), GetArgInt32(args, 7));
}

using RegionQuery = void (CDS_Grid::*)(RValue*, int32_t, int32_t, int32_t, int32_t);
using DiskQuery = void (CDS_Grid::*)(RValue*, double, double, double);
using RegionSearch = void (CDS_Grid::*)(RValue*, int32_t, int32_t, int32_t, int32_t, const RValue&);
using DiskSearch = void (CDS_Grid::*)(RValue*, double, double, double, const RValue&);

// Runs one of the region statistics. What an empty region answers depends on the query: sum and
// mean write 0, while max and min leave result as it was because no cell was visited.
void GridRegionQuery(RValue& result, RValue* args, RegionQuery query) {
    CDS_Grid* grid = Arg<CDS_Grid>(args, 0);
    if (grid == nullptr) return;
    (grid->*query)(&result, GetArgInt32(args, 1), GetArgInt32(args, 2), GetArgInt32(args, 3),
                   GetArgInt32(args, 4));
}
// The disk sum and mean count just the cells whose kind is exactly a real and skip the others, so
// a string inside the disk does not affect them.
void GridDiskQuery(RValue& result, RValue* args, DiskQuery query) {
    CDS_Grid* grid = Arg<CDS_Grid>(args, 0);
    if (grid == nullptr) return;
    (grid->*query)(&result, GetArgReal(args, 1), GetArgReal(args, 2), GetArgReal(args, 3));
}
// The scan goes down a column before moving to the next x, and stops at the first match. With
// matches at (0, 3) and (1, 0) the X form answers 0 and the Y form 3, so both describe the same
// cell. Without a match X and Y answer -1 and the exists form 0.
void GridRegionSearch(RValue& result, RValue* args, RegionSearch search) {
    CDS_Grid* grid = Arg<CDS_Grid>(args, 0);
    if (grid == nullptr) return;
    (grid->*search)(&result, GetArgInt32(args, 1), GetArgInt32(args, 2), GetArgInt32(args, 3),
                    GetArgInt32(args, 4), args[5]);
}
// Same answers and scan order as the region search, but the value is argument 4, after centre and
// radius.
void GridDiskSearch(RValue& result, RValue* args, DiskSearch search) {
    CDS_Grid* grid = Arg<CDS_Grid>(args, 0);
    if (grid == nullptr) return;
    (grid->*search)(&result, GetArgReal(args, 1), GetArgReal(args, 2), GetArgReal(args, 3), args[4]);
}

// A grid index argument of ds_grid_to_mp_grid: a reference passes as its
// index, anything else is read as a real and truncated.
int32_t MPGridIndexArg(RValue* args, int n) {
    // The kind is masked before comparing, so flag bits outside KIND_MASK do not hide a reference.
    // A plain number loses its fraction: 3.9 selects grid 3.
    if ((args[n].kind & KIND_MASK) == VALUE_REF) return RefIndex(&args[n]);
    return DoubleToInt32Truncate(GetArgReal(args, n));
}

} // namespace

// ---------------------------------------------------------------------------
// Grids.

RValue& CreateDsGrid(RValue& result, int32_t width, int32_t height) {
    // Checked before construction because the CDS_Grid constructor reports nothing: it would turn
    // a negative size into 0 and an oversized one into an empty grid. 50000 x 50000 is
    // 2,500,000,000 cells, above INT32_MAX, and is refused; a size of 0 is accepted and gives a
    // grid without cells.
    if (width < 0 || height < 0 || !DsGridSizeFits(width, height)) {
        RaiseRuntimeError("ds_grid_create :: invalid ds_grid size (%d, %d)", width, height);
        // Reached if the error call returns; the script then holds a grid handle with index -1
        // instead of an unset result.
        SetDsHandleValue(&result, kDsGridTypeId, -1);
        return result;
    }
    Create<CDS_Grid>(result, width, height);
    return result;
}

void F_DsGridCreate(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const int32_t width = GetArgInt32(args, 0);
    const int32_t height = GetArgInt32(args, 1);
    CreateDsGrid(result, width, height);
}

void F_DsGridDestroy(RValue&, CInstance*, CInstance*, int, RValue* args) {
    Destroy<CDS_Grid>(args);
}

void F_DsGridCopy(RValue&, CInstance*, CInstance*, int, RValue* args) {
    Copy<CDS_Grid>(args);
}

void F_DsGridResize(RValue&, CInstance*, CInstance*, int, RValue* args) {
    CDS_Grid* grid = Arg<CDS_Grid>(args, 0);
    if (grid == nullptr) return;
    const int32_t width = GetArgInt32(args, 1);
    const int32_t height = GetArgInt32(args, 2);
    // Resize clamps negative sizes to 0, so unlike creation a width of -3 is no error here and
    // empties the grid. False means that the cell count does not fit or that memory ran out; in
    // both cases the grid still has its old size and cells.
    if (!grid->Resize(width, height))
        RaiseRuntimeError("ds_grid_resize :: invalid ds_grid size (%d, %d)", width, height);
}

void F_DsGridWidth(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    CDS_Grid* grid = Arg<CDS_Grid>(args, 0);
    if (grid != nullptr) SetReal(result, grid->GetWidth());
}
void F_DsGridHeight(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    CDS_Grid* grid = Arg<CDS_Grid>(args, 0);
    if (grid != nullptr) SetReal(result, grid->GetHeight());
}

void F_DsGridClear(RValue&, CInstance*, CInstance*, int, RValue* args) {
    CDS_Grid* grid = Arg<CDS_Grid>(args, 0);
    // Clearing a grid keeps its size and writes args[1] into all cells, so the value argument is
    // required.
    if (grid != nullptr) grid->Clear(args[1]);
}

void F_DsGridSet(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    GridSet(result, args, true, 0);
}
// Mode 1 answers the value just stored, as a prefix increment would; the Post form below uses -1
// and answers the value from before the store.
void F_DsGridSetPre(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    GridSet(result, args, true, 1);
}
void F_DsGridSetPost(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    GridSet(result, args, true, -1);
}
void F_DsGridGet(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    GridGet(result, args, true);
}
// Has the same signature as F_DsGridSet, which lets SelectDsGridBoundsChecks put either one behind
// the same script name.
void DsGridSetUnchecked(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    GridSet(result, args, false, 0);
}
void DsGridGetUnchecked(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    GridGet(result, args, false);
}

// Switches the handlers behind two script names and the flag that controls the mixed-type warning
// of max and min, keeping them in step. The Pre and Post set forms are not switched and go on
// printing the bounds line. Passing true again restores the checked handlers.
void SelectDsGridBoundsChecks(bool checks) {
    ReplaceBuiltinFunction("ds_grid_set", checks ? F_DsGridSet : DsGridSetUnchecked);
    ReplaceBuiltinFunction("ds_grid_get", checks ? F_DsGridGet : DsGridGetUnchecked);
    SetDsGridRuntimeChecks(checks);
}

// Adding depends on the types: two strings are joined, two values that are neither strings nor
// structs are summed, and any other pair makes the value replace the cell. "a" plus "b" gives
// "ab", while 2 plus "b" gives "b".
void F_DsGridAdd(RValue&, CInstance*, CInstance*, int, RValue* args) {
    GridApplyCell(args, kDsGridOpAdd);
}
// Unlike adding, multiplying leaves the cell alone when either side is a string.
void F_DsGridMultiply(RValue&, CInstance*, CInstance*, int, RValue* args) {
    GridApplyCell(args, kDsGridOpMultiply);
}

void F_DsGridSetRegion(RValue&, CInstance*, CInstance*, int, RValue* args) {
    GridApplyRegion(args, kDsGridOpSet);
}
void F_DsGridAddRegion(RValue&, CInstance*, CInstance*, int, RValue* args) {
    GridApplyRegion(args, kDsGridOpAdd);
}
void F_DsGridMultiplyRegion(RValue&, CInstance*, CInstance*, int, RValue* args) {
    GridApplyRegion(args, kDsGridOpMultiply);
}

void F_DsGridSetDisk(RValue&, CInstance*, CInstance*, int, RValue* args) {
    GridApplyDisk(args, kDsGridOpSet);
}
void F_DsGridAddDisk(RValue&, CInstance*, CInstance*, int, RValue* args) {
    GridApplyDisk(args, kDsGridOpAdd);
}
void F_DsGridMultiplyDisk(RValue&, CInstance*, CInstance*, int, RValue* args) {
    GridApplyDisk(args, kDsGridOpMultiply);
}

void F_DsGridSetGridRegion(RValue&, CInstance*, CInstance*, int, RValue* args) {
    GridApplyGridRegion(args, kDsGridOpSet);
}
void F_DsGridAddGridRegion(RValue&, CInstance*, CInstance*, int, RValue* args) {
    GridApplyGridRegion(args, kDsGridOpAdd);
}
void F_DsGridMultiplyGridRegion(RValue&, CInstance*, CInstance*, int, RValue* args) {
    GridApplyGridRegion(args, kDsGridOpMultiply);
}

void F_DsGridGetSum(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    // The region sum reads cells through the numeric argument getter, so a cell that is not a
    // number raises an error here, where the disk sum would pass over it.
    GridRegionQuery(result, args, &CDS_Grid::GetSum);
}
void F_DsGridGetMax(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    // The answer is a copy of the winning cell, so it can be a string as well as a number.
    GridRegionQuery(result, args, &CDS_Grid::GetMax);
}
void F_DsGridGetMin(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    GridRegionQuery(result, args, &CDS_Grid::GetMin);
}
void F_DsGridGetMean(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    GridRegionQuery(result, args, &CDS_Grid::GetMean);
}
void F_DsGridGetDiskSum(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    GridDiskQuery(result, args, &CDS_Grid::GetDiskSum);
}
void F_DsGridGetDiskMax(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    GridDiskQuery(result, args, &CDS_Grid::GetDiskMax);
}
void F_DsGridGetDiskMin(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    GridDiskQuery(result, args, &CDS_Grid::GetDiskMin);
}
void F_DsGridGetDiskMean(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    GridDiskQuery(result, args, &CDS_Grid::GetDiskMean);
}

void F_DsGridValueExists(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    GridRegionSearch(result, args, &CDS_Grid::ValueExists);
}
void F_DsGridValueX(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    GridRegionSearch(result, args, &CDS_Grid::ValueX);
}
void F_DsGridValueY(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    GridRegionSearch(result, args, &CDS_Grid::ValueY);
}
void F_DsGridValueDiskExists(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    GridDiskSearch(result, args, &CDS_Grid::ValueDiskExists);
}
void F_DsGridValueDiskX(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    GridDiskSearch(result, args, &CDS_Grid::ValueDiskX);
}
void F_DsGridValueDiskY(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    GridDiskSearch(result, args, &CDS_Grid::ValueDiskY);
}

void F_DsGridShuffle(RValue&, CInstance*, CInstance*, int, RValue* args) {
    CDS_Grid* grid = Arg<CDS_Grid>(args, 0);
    // Makes width * height * 8 attempts at swapping two random cells, 48 for a 3 x 2 grid. Cells
    // move one by one, so rows do not stay together.
    if (grid != nullptr) grid->Shuffle();
}

void F_DsGridSort(RValue&, CInstance*, CInstance*, int, RValue* args) {
    CDS_Grid* grid = Arg<CDS_Grid>(args, 0);
    if (grid == nullptr) return;
    const int32_t column = GetArgInt32(args, 1);
    const bool ascending = GetArgBool(args, 2);
    // SortColumn multiplies each comparison by this sign, so it must not be 0, which would make
    // all rows count as equal. Rows with equal cells keep their relative order in both directions.
    grid->SortColumn(column, ascending ? 1 : -1);
}

void F_DsGridWrite(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    Write<CDS_Grid>(result, args);
}

void F_DsGridRead(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    Read<CDS_Grid>(argc, args);
}

void F_DsGridToMpGrid(RValue&, CInstance* self, CInstance* other, int argc, RValue* args) {
    // Registered with any argument count: nothing past argc is read.
    if (argc < 2) {
        RaiseRuntimeError("ds_grid_to_mp_grid :: Invalid source or destination grid");
        return;
    }
    const int32_t dsGrid = MPGridIndexArg(args, 0);
    const int32_t mpGrid = MPGridIndexArg(args, 1);
    // With two arguments there is no callable and the fill receives null. self and other are
    // handed over as the context for resolving a callable that was given.
    const RValue* callable = argc > 2 ? GetArgCallable(args, 2, AsObject(self), AsObject(other)) : nullptr;
    // The order flips here: the script names the ds_grid first, while the fill takes the motion
    // grid first. Both are int32_t, so the compiler would not notice a swap. Neither index is
    // checked before the call, which leaves that to the fill.
    g_motionGridFill.Get().FromDsGrid(mpGrid, dsGrid, callable);
}

IMotionGridFill& GetMotionGridFill() {
    return g_motionGridFill.Get();
}

void SetMotionGridFill(IMotionGridFill* fill) {
    // F_DsGridToMpGrid asks the slot afresh on each call, so a new fill applies from the next
    // conversion onwards.
    g_motionGridFill.Set(fill);
}

// ---------------------------------------------------------------------------
// Stacks.

void F_DsStackCreate(RValue& result, CInstance*, CInstance*, int, RValue*) {
    Create<CDS_Stack>(result);
}
void F_DsStackDestroy(RValue&, CInstance*, CInstance*, int, RValue* args) {
    Destroy<CDS_Stack>(args);
}
void F_DsStackClear(RValue&, CInstance*, CInstance*, int, RValue* args) {
    Clear<CDS_Stack>(args);
}
void F_DsStackCopy(RValue&, CInstance*, CInstance*, int, RValue* args) {
    Copy<CDS_Stack>(args);
}
void F_DsStackSize(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    Size<CDS_Stack>(result, args);
}
void F_DsStackEmpty(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    Empty<CDS_Stack>(result, args);
}
void F_DsStackPush(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    // Guards the read of args[0]; the number of arguments varies because one call can push several
    // values.
    if (argc < 1) return;
    CDS_Stack* stack = Arg<CDS_Stack>(args, 0);
    if (stack == nullptr) return;
    // Values go on in argument order, so the last argument ends up on top. With just the stack
    // given, the loop does not run.
    for (int i = 1; i < argc; ++i)
        stack->Push(&args[i]);
}
void F_DsStackPop(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    CDS_Stack* stack = Arg<CDS_Stack>(args, 0);
    // Pop hands back a pointer to the slot rather than a value, so TakeOut has to copy it out at
    // once, before a later push can reuse the slot. A null slot leaves result untouched.
    if (stack != nullptr) TakeOut(result, stack->Pop());
}
void F_DsStackTop(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    CDS_Stack* stack = Arg<CDS_Stack>(args, 0);
    // The item stays on the stack, so this copies without clearing the slot as TakeOut would.
    if (stack != nullptr) CopyOut(result, stack->Top());
}
void F_DsStackWrite(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    Write<CDS_Stack>(result, args);
}
void F_DsStackRead(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    Read<CDS_Stack>(argc, args);
}

// ---------------------------------------------------------------------------
// Queues.

void F_DsQueueCreate(RValue& result, CInstance*, CInstance*, int, RValue*) {
    Create<CDS_Queue>(result);
}
void F_DsQueueDestroy(RValue&, CInstance*, CInstance*, int, RValue* args) {
    Destroy<CDS_Queue>(args);
}
void F_DsQueueClear(RValue&, CInstance*, CInstance*, int, RValue* args) {
    Clear<CDS_Queue>(args);
}
void F_DsQueueCopy(RValue&, CInstance*, CInstance*, int, RValue* args) {
    Copy<CDS_Queue>(args);
}
void F_DsQueueSize(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    Size<CDS_Queue>(result, args);
}
void F_DsQueueEmpty(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    Empty<CDS_Queue>(result, args);
}
void F_DsQueueEnqueue(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 1) return;
    CDS_Queue* queue = Arg<CDS_Queue>(args, 0);
    if (queue == nullptr) return;
    // Values join in argument order, so the first one given is the first to be dequeued.
    for (int i = 1; i < argc; ++i)
        queue->Enqueue(&args[i]);
}
void F_DsQueueDequeue(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    CDS_Queue* queue = Arg<CDS_Queue>(args, 0);
    // Uses the same copy-then-zero step as the stack's pop, since the slot remains in the queue's
    // storage after it stops being a live item.
    if (queue != nullptr) TakeOut(result, queue->Dequeue());
}
void F_DsQueueHead(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    CDS_Queue* queue = Arg<CDS_Queue>(args, 0);
    if (queue != nullptr) CopyOut(result, queue->Head());
}
void F_DsQueueTail(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    CDS_Queue* queue = Arg<CDS_Queue>(args, 0);
    if (queue != nullptr) CopyOut(result, queue->Tail());
}
void F_DsQueueWrite(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    Write<CDS_Queue>(result, args);
}
void F_DsQueueRead(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    Read<CDS_Queue>(argc, args);
}

// ---------------------------------------------------------------------------
// Priority queues.

void F_DsPriorityCreate(RValue& result, CInstance*, CInstance*, int, RValue*) {
    Create<CDS_Priority>(result);
}
void F_DsPriorityDestroy(RValue&, CInstance*, CInstance*, int, RValue* args) {
    Destroy<CDS_Priority>(args);
}
void F_DsPriorityClear(RValue&, CInstance*, CInstance*, int, RValue* args) {
    Clear<CDS_Priority>(args);
}
void F_DsPriorityCopy(RValue&, CInstance*, CInstance*, int, RValue* args) {
    Copy<CDS_Priority>(args);
}
void F_DsPrioritySize(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    Size<CDS_Priority>(result, args);
}
void F_DsPriorityEmpty(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    Empty<CDS_Priority>(result, args);
}
void F_DsPriorityAdd(RValue&, CInstance*, CInstance*, int, RValue* args) {
    CDS_Priority* priority = Arg<CDS_Priority>(args, 0);
    // Argument 1 is the value and argument 2 its priority, the same order ChangePriority uses.
    if (priority != nullptr) priority->Add(&args[1], &args[2]);
}
void F_DsPriorityChangePriority(RValue&, CInstance*, CInstance*, int, RValue* args) {
    CDS_Priority* priority = Arg<CDS_Priority>(args, 0);
    if (priority != nullptr) priority->ChangePriority(&args[1], &args[2]);
}
void F_DsPriorityFindPriority(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    CDS_Priority* priority = Arg<CDS_Priority>(args, 0);
    // Answers the stored priority of the value; when the lookup gives null, CopyOut leaves result
    // undefined.
    if (priority != nullptr) CopyOut(result, priority->FindPriority(&args[1]));
}
void F_DsPriorityDeleteValue(RValue&, CInstance*, CInstance*, int, RValue* args) {
    CDS_Priority* priority = Arg<CDS_Priority>(args, 0);
    if (priority != nullptr) priority->DeleteValue(&args[1]);
}
void F_DsPriorityDeleteMin(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    CDS_Priority* priority = Arg<CDS_Priority>(args, 0);
    // The container writes the removed value into result itself, so neither CopyOut nor TakeOut is
    // involved, unlike in the two find forms below, which copy from a returned pointer.
    if (priority != nullptr) priority->DeleteMin(&result);
}
void F_DsPriorityDeleteMax(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    CDS_Priority* priority = Arg<CDS_Priority>(args, 0);
    if (priority != nullptr) priority->DeleteMax(&result);
}
void F_DsPriorityFindMin(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    CDS_Priority* priority = Arg<CDS_Priority>(args, 0);
    if (priority != nullptr) CopyOut(result, priority->FindMin());
}
void F_DsPriorityFindMax(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    CDS_Priority* priority = Arg<CDS_Priority>(args, 0);
    if (priority != nullptr) CopyOut(result, priority->FindMax());
}
void F_DsPriorityWrite(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    Write<CDS_Priority>(result, args);
}
// Passes its own flag reader to the shared Read. The count is tested first, so args[2] is not
// touched unless exactly three arguments were given; with any other count the flag is false.
void F_DsPriorityRead(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    // The priority form reads its flag as a bool.
    Read<CDS_Priority>(argc, args,
                       [](int count, RValue* values) { return count == 3 && GetArgBool(values, 2); });
}
