/*
 * Keeps a table of grids whose cells are open (0) or blocked (-1), finds shortest routes through
 * them, and steps instances toward a goal without a grid. Script ids are indices into the table,
 * and the module class turns each id into a grid before passing the work on. A route search runs
 * on a bordered copy of the cells, writes distances into it, walks them back from the goal and
 * then clears what it wrote. The step planners test places through the instance's own collision
 * calls, and the path planners repeat such steps on the real instance, record each place and put
 * the instance back at the end. The grid table, the search buffers and the potential settings are
 * shared by all callers, so two searches must not overlap.
 */
#include "Motion/MotionPlanningMain.h"

#include "Core/Conversion.h"
#include "Core/Error.h"
#include "Core/Instance.h"
#include "Core/Prototype.h"
#include "Data/DSGrid.h"
#include "Data/DSGridBuiltins.h"
#include "Data/DSHandles.h"
#include "Graphics/GraphicsPrimitives.h"
#include "Motion/PathMain.h"
#include "Objects/Instance.h"
#include "Objects/InstanceBBox.h"
#include "Platform/MemoryManager.h"
#include "Sprites/SpriteClass.h"
#include "Sprites/SpriteMain.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr float kPi = 3.14159265358979323846f;
// Must stay negative: in the search copy 0 means not yet reached and 1 or more is a distance, so
// the sign alone tells a wall from a cell that can be walked.
constexpr int32_t kBlocked = -1;
// Box edges move inward by this much so that a box ending exactly on a
// cell edge does not claim the next cell.
constexpr float kEdgeMargin = 0.0001f;

// Owns the grids. The index is the id given out, and a destroyed grid leaves a null slot so that
// the ids of the others do not shift.
std::vector<CGrid*> g_grids;
// The search queue: every cell enters it at most once per search, so it
// never needs more room than the grid has cells (and a few spare slots);
// kept between searches.
std::vector<int32_t> g_queue;
// The route's points, walked from the goal; kept between searches.
std::vector<PathPoint> g_route;
// One set for all instances: a change affects every later potential step and potential path.
PotentialSettings g_potential;

} // namespace

// ---------------------------------------------------------------------------
// Grids.

CGrid::CGrid(int32_t left, int32_t top, int32_t hcells, int32_t vcells, int32_t cellWidth, int32_t cellHeight)
    : m_left(left), m_top(top), m_cellWidth(cellWidth), m_cellHeight(cellHeight),
      m_hcells(std::max(hcells, 0)), m_vcells(std::max(vcells, 0)) {}

// Kept apart from the constructor so that a failed allocation can be reported by the return value.
// The counts are widened before they are multiplied, because a product such as 50000 * 50000 does
// not fit in 32 bits.
bool CGrid::MakeCells() {
    const size_t count = static_cast<size_t>(m_hcells) * static_cast<size_t>(m_vcells);
    return MemoryManager_GrowOrReport(count * sizeof(int32_t), [&] { m_cells.assign(count, 0); });
}

// Takes two opposite corners in room coordinates, in either order, and sets every cell they touch,
// both end cells included. With left 0, cells 32 wide and x values 70 and 40, the columns are 40 /
// 32 = 1 to 70 / 32 = 2.
void CGrid::SetRectangle(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t value) {
    if (m_cellWidth <= 0 || m_cellHeight <= 0) return;
    const int32_t h0 = std::max(0, (std::min(x1, x2) - m_left) / m_cellWidth);
    // Clamping to the last column also deals with a rectangle past the right side: with 10 columns
    // of 32, x from 400 to 420 gives h0 = 12 and h1 = 9, and the loop does not run.
    const int32_t h1 = std::min((std::max(x1, x2) - m_left) / m_cellWidth, m_hcells - 1);
    const int32_t v0 = std::max(0, (std::min(y1, y2) - m_top) / m_cellHeight);
    const int32_t v1 = std::min((std::max(y1, y2) - m_top) / m_cellHeight, m_vcells - 1);
    for (int32_t h = h0; h <= h1; ++h)
        for (int32_t v = v0; v <= v1; ++v)
            Cell(h, v) = value;
}

// Blocks the cells under the instance's bounding box. In exact mode the box only picks the
// candidates, and a collision test per cell decides. Cells are only ever blocked here, never
// opened, so several instances can be added one after another.
void CGrid::AddInstance(CInstance* instance, bool precise) {
    if (m_cellWidth <= 0 || m_cellHeight <= 0) return;
    // The box is read directly below, so a stale one has to be recomputed first or the cells of an
    // earlier place would be blocked.
    if (instance->IsBBoxDirty()) Compute_BoundingBox(instance, false);
    const auto w = static_cast<float>(m_cellWidth);
    const auto hgt = static_cast<float>(m_cellHeight);
    const auto left = static_cast<float>(m_left);
    const auto top = static_cast<float>(m_top);
    // The margin matters for boxes that line up with the grid: with left 0 and cells 32 wide, a
    // box from 32 to 64 gives 32.0001 / 32 = 1 and 63.9999 / 32 = 1, one column instead of two.
    const int32_t h0 = std::max(0, static_cast<int32_t>((instance->bbox_left + kEdgeMargin - left) / w));
    const int32_t h1 =
        std::min(static_cast<int32_t>((instance->bbox_right - kEdgeMargin - left) / w), m_hcells - 1);
    const int32_t v0 = std::max(0, static_cast<int32_t>((instance->bbox_top + kEdgeMargin - top) / hgt));
    const int32_t v1 =
        std::min(static_cast<int32_t>((instance->bbox_bottom - kEdgeMargin - top) / hgt), m_vcells - 1);
    bool exact = precise;
    // A sprite with rotated collision fills its upright box only in part, so it gets the exact
    // test even when the caller did not ask for it. An instance with a mask of its own is left to
    // the caller's choice.
    if (!exact && instance->mask_index < 0) {
        const CSprite* sprite = LookupSprite(instance->sprite_index);
        exact = sprite != nullptr && sprite->collision_kind == kSpriteCollisionRotated;
    }
    for (int32_t h = h0; h <= h1; ++h)
        for (int32_t v = v0; v <= v1; ++v) {
            int32_t& cell = Cell(h, v);
            if (!exact) {
                cell = kBlocked;
                continue;
            }
            // The result could not change, so the costly collision test is skipped.
            if (cell == kBlocked) continue;
            const auto x1 = static_cast<float>(m_left + h * m_cellWidth);
            const auto y1 = static_cast<float>(m_top + v * m_cellHeight);
            // The tested rectangle ends one unit before the next cell: with left 0 and width 32,
            // column 1 is tested from 32 to 63.
            const auto x2 = static_cast<float>(m_left + (h + 1) * m_cellWidth - 1);
            const auto y2 = static_cast<float>(m_top + (v + 1) * m_cellHeight - 1);
            if (instance->CollideRectangle(x1, y1, x2, y2, true)) cell = kBlocked;
        }
}

// Writes m_cells directly, so it has to mark the search copy stale itself; otherwise the next
// search would still see the old walls.
void CGrid::Fill(int32_t value) {
    std::fill(m_cells.begin(), m_cells.end(), value);
    m_workStale = true;
}

// Rebuilds the search copy with a one-cell blocked border. Cells are stored column by column: in a
// grid of 3 columns by 2 rows the stride is 4 and the copy has 4 * 5 = 20 entries, and cell (1, 0)
// moves from index 2 to 2 * 4 + 1 = 9.
bool CGrid::RefreshWork() {
    const size_t stride = static_cast<size_t>(m_vcells) + 2;
    const size_t count = stride * (static_cast<size_t>(m_hcells) + 2);
    if (!MemoryManager_GrowOrReport(count * sizeof(int32_t), [&] { m_work.assign(count, kBlocked); })) {
        // The stale flag stays set on this way out, so the next search tries to build the copy
        // again instead of using an empty one.
        m_work.clear();
        return false;
    }
    // Everything was filled as blocked above, so copying only the inner part of each column leaves
    // the border in place.
    for (int32_t h = 0; h < m_hcells; ++h)
        std::copy_n(m_cells.begin() + static_cast<ptrdiff_t>(h) * m_vcells, m_vcells,
                    m_work.begin() + static_cast<ptrdiff_t>((static_cast<size_t>(h) + 1) * stride + 1));
    m_workStale = false;
    return true;
}

// Breadth-first search from the start cell. A diagonal step counts as one, the same as a straight
// one, so the route has the fewest steps and not always the least length. The path is changed only
// when a route is found; on every false return it keeps its old points.
bool CGrid::ComputePath(int32_t pathIndex, int32_t xstart, int32_t ystart, int32_t xgoal, int32_t ygoal,
                        bool allowDiagonal) {
    CPathShape* path = Path_GetShape(pathIndex);
    if (path == nullptr || m_cellWidth <= 0 || m_cellHeight <= 0) return false;
    const int32_t hs = (xstart - m_left) / m_cellWidth;
    const int32_t vs = (ystart - m_top) / m_cellHeight;
    const int32_t hg = (xgoal - m_left) / m_cellWidth;
    const int32_t vg = (ygoal - m_top) / m_cellHeight;
    // The bounds tests come first because Get is called with the same indices. A blocked start or
    // goal ends the call without a search.
    if (!Inside(hs, vs) || !Inside(hg, vg) || Get(hs, vs) == kBlocked || Get(hg, vg) == kBlocked)
        return false;
    if (m_workStale && !RefreshWork()) return false;

    // Bordered indices: a step left or right is one column (stride), up or
    // down one cell; the border is blocked, so no neighbour test leaves it.
    const int32_t stride = m_vcells + 2;
    // Taken after the refresh, which may move the storage. The queue pointer below waits for its
    // resize for the same reason.
    int32_t* cells = m_work.data();
    // Every cell enters the queue at most once; the spare slots take the
    // writes of closed neighbours past the last one.
    if (g_queue.size() < m_cells.size() + 8 &&
        !MemoryManager_GrowOrReport((m_cells.size() + 8) * sizeof(int32_t),
                                    [&] { g_queue.resize(m_cells.size() + 8); }))
        return false;
    int32_t* queue = g_queue.data();
    size_t head = 0;
    size_t tail = 0;
    const int32_t startIndex = (vs + 1) + (hs + 1) * stride;
    const int32_t goalIndex = (vg + 1) + (hg + 1) * stride;
    // The start counts as 1 because 0 marks a cell not yet reached. Its neighbours get 2, theirs
    // 3, and no other cell holds 1, which ends the walk back.
    cells[startIndex] = 1;
    queue[tail++] = startIndex;
    bool found = false;
    while (head < tail) {
        const int32_t b = queue[head++];
        // Cells leave the queue in order of distance, so the goal's value is already its smallest
        // when it comes up.
        if (b == goalIndex) {
            found = true;
            break;
        }
        const int32_t next = cells[b] + 1;
        const bool up = cells[b - 1] == 0;
        const bool down = cells[b + 1] == 0;
        const bool left = cells[b - stride] == 0;
        const bool right = cells[b + stride] == 0;
        // Read before anything is written: a diagonal needs both sides open.
        // (Every neighbour of a grid cell lies in the bordered copy.)
        const bool downLeft = down & left & (cells[b + 1 - stride] == 0);
        // The single & is deliberate: && would bring back the branches that this loop avoids.
        const bool upLeft = up & left & (cells[b - 1 - stride] == 0);
        const bool downRight = down & right & (cells[b + 1 + stride] == 0);
        const bool upRight = up & right & (cells[b - 1 + stride] == 0);
        // Without branches: the open/blocked pattern of random walls defeats
        // branch prediction. A closed neighbour gets its own value back and
        // its queue slot is overwritten by the next open one.
        const auto visit = [&](bool open, int32_t index) {
            // Only open cells change. Blocked cells, border cells and cells already reached are
            // rewritten with the value they hold, which is why the cleanup at the end needs only
            // the queue.
            cells[index] = open ? next : cells[index];
            queue[tail] = index;
            tail += open ? 1 : 0;
        };
        visit(left, b - stride);
        visit(right, b + stride);
        visit(up, b - 1);
        visit(down, b + 1);
        if (allowDiagonal) {
            visit(downLeft, b + 1 - stride);
            visit(upLeft, b - 1 - stride);
            visit(downRight, b + 1 + stride);
            visit(upRight, b - 1 + stride);
        }
    }

    if (found) {
        g_route.clear();
        // The ends of the route are the exact points asked for; cells between them are represented
        // by their centres. When start and goal share a cell the route is just these two points.
        g_route.push_back({static_cast<float>(xgoal), static_cast<float>(ygoal), 100.0f});
        // Walk back from the goal through falling distances: the orthogonal
        // steps first, then (with diagonals) those with both sides unblocked.
        const int32_t orthogonal[4] = {-stride, stride, -1, 1};
        const int32_t diagonal[4][2] = {{-1, 1}, {1, 1}, {-1, -1}, {1, -1}}; // dh, dv
        int32_t at = goalIndex;
        while (at != startIndex) {
            // If the goal holds 5, the walk looks for a neighbour with 4, then 3, and so on down
            // to the 1 of the start.
            const int32_t want = cells[at] - 1;
            int32_t step = 0;
            for (const int32_t o : orthogonal)
                if (cells[at + o] == want) {
                    step = o;
                    break;
                }
            if (step == 0 && allowDiagonal)
                for (const auto& d : diagonal) {
                    const int32_t side1 = at + d[1];
                    const int32_t side2 = at + d[0] * stride;
                    const int32_t corner = at + d[1] + d[0] * stride;
                    // The sides may have been reached by now, so the test is for not blocked (>=
                    // 0) instead of for 0 as in the search. This keeps the walk from cutting a
                    // wall's corner.
                    if (cells[side1] >= 0 && cells[side2] >= 0 && cells[corner] == want) {
                        step = corner - at;
                        break;
                    }
                }
            if (step == 0) break; // cannot happen: every reached cell has a predecessor
            at += step;
            if (at == startIndex) break;
            // Undoes the bordered index. With 3 rows the stride is 5, and index 13 gives column 13
            // / 5 - 1 = 1 and row 13 % 5 - 1 = 2.
            const int32_t h = at / stride - 1;
            const int32_t v = at % stride - 1;
            g_route.push_back(
                {static_cast<float>(m_left + h * m_cellWidth) + static_cast<float>(m_cellWidth) * 0.5f,
                 static_cast<float>(m_top + v * m_cellHeight) + static_cast<float>(m_cellHeight) * 0.5f,
                 100.0f});
        }
        g_route.push_back({static_cast<float>(xstart), static_cast<float>(ystart), 100.0f});
        std::reverse(g_route.begin(), g_route.end());
        path->Clear();
        path->SetKind(0);
        path->SetClosed(false);
        path->SetPoints(g_route);
    }
    // Only the queued cells were written: set them back.
    for (size_t i = 0; i < tail; ++i)
        cells[queue[i]] = 0;
    // By now the copy again holds only 0 and -1, whether or not a route was found, so the next
    // search can use it without a refresh as long as the cells have not changed.
    return found;
}

// Paints every cell, blocked ones in one colour and the others in a second, at the current draw
// alpha, which is read once for the whole grid.
void CGrid::Draw() {
    const uint32_t alpha = GetDrawAlphaByte();
    for (int32_t h = 0; h < m_hcells; ++h)
        for (int32_t v = 0; v < m_vcells; ++v) {
            const uint32_t colour = MakeColourAlpha(Get(h, v) == kBlocked ? 0x0000FFu : 0x008000u, alpha);
            DrawRectangleColours(
                static_cast<float>(m_left + h * m_cellWidth), static_cast<float>(m_top + v * m_cellHeight),
                static_cast<float>(m_left + (h + 1) * m_cellWidth),
                static_cast<float>(m_top + (v + 1) * m_cellHeight), colour, colour, colour, colour, false);
        }
}

// The one place where ids are checked. It returns null both for an id out of range and for the
// slot of a destroyed grid, so callers need a single null test. The table keeps ownership.
CGrid* MPGrid_Get(int32_t index) {
    if (index < 0 || index >= static_cast<int32_t>(g_grids.size())) return nullptr;
    return g_grids[static_cast<size_t>(index)];
}

// Clearing the table as well as deleting the grids means that an old id then finds nothing instead
// of a deleted grid.
void MPGrid_Shutdown() {
    for (CGrid* grid : g_grids)
        delete grid;
    g_grids.clear();
}

// Destroyed grids leave gaps, so the three figures can differ: slots holding grid, null, grid,
// null give 2 live, highest index 2 and 4 slots. With no live grid the highest index is -1. Either
// pointer may be null.
int32_t MPGrid_CountTable(int32_t* highestIndex, int32_t* slotCount) {
    int32_t live = 0;
    int32_t highest = -1;
    for (size_t i = 0; i < g_grids.size(); ++i) {
        if (g_grids[i] == nullptr) continue;
        ++live;
        highest = static_cast<int32_t>(i);
    }
    if (highestIndex != nullptr) *highestIndex = highest;
    if (slotCount != nullptr) *slotCount = static_cast<int32_t>(g_grids.size());
    return live;
}

namespace {

// The ds_grid of the index; null when none.
CDS_Grid* DsGrid(int32_t index) {
    int32_t count = 0;
    CDS_Grid** table = GetDsGridTable(&count);
    return index >= 0 && index < count ? table[index] : nullptr;
}

// The grids of a conversion with the same size; null (with the message)
// otherwise.
bool MatchingGrids(CGrid* grid, CDS_Grid* ds, const char* invalid, const char* mismatch) {
    // The null test has to come before the size test, which reads both grids.
    if (grid == nullptr || ds == nullptr) {
        RaiseRuntimeError("%s", invalid);
        return false;
    }
    if (ds->GetWidth() != grid->m_hcells || ds->GetHeight() != grid->m_vcells) {
        RaiseRuntimeError("%s", mismatch);
        return false;
    }
    return true;
}

} // namespace

// Overwrites every cell of the motion grid from a ds_grid of the same size. With a callable, its
// result read as a bool decides whether the cell is blocked; without one, any number other than
// zero blocks.
void MPGrid_FromDsGrid(int32_t index, int32_t dsIndex, const RValue* callable) {
    CGrid* grid = MPGrid_Get(index);
    CDS_Grid* ds = DsGrid(dsIndex);
    if (!MatchingGrids(grid, ds, "ds_grid_to_mp_grid :: Invalid source or destination grid",
                       "ds_grid_to_mp_grid :: Error, grid sizes do not match"))
        return;
    for (int32_t y = 0; y < grid->m_vcells; ++y)
        for (int32_t x = 0; x < grid->m_hcells; ++x) {
            const RValue* value = ds->GetCell(x, y);
            bool blocked;
            if (callable != nullptr) {
                RValue args[3];
                // The callable gets the cell's value, then its column and row.
                args[0] = *value;
                args[1] = MakeRealValue(x);
                args[2] = MakeRealValue(y);
                RValueHolder result;
                InvokeMethodFrom(nullptr, nullptr, result, callable, 3, args);
                blocked = RValueToBool(&result);
            } else {
                const double number = RValueToReal(value);
                // Written as a negated equality so that NaN, which equals nothing, also counts as
                // blocked.
                blocked = !(number == 0.0);
            }
            grid->Cell(x, y) = blocked ? kBlocked : 0;
        }
}

// ---------------------------------------------------------------------------
// Local planners.

namespace {

// With the target for everything, checkAll chooses between PlaceEmpty and PlaceFree. With a
// particular target checkAll plays no part, and only a meeting with that target blocks the place.
bool IsFree(CInstance* instance, float px, float py, int32_t target, bool checkAll) {
    if (target == kTargetAll)
        return checkAll ? instance->PlaceEmpty(px, py, kTargetAll) : instance->PlaceFree(px, py);
    return !instance->PlaceMeeting(target, px, py);
}

// Degrees counter-clockwise with y growing downward: from (0, 0), the point (0, -10) is at 90 and
// (10, 10) at 315, since atan2 gives 45 and 360 - 45 = 315. Two equal points give 0.
float PointDirection(float x1, float y1, float x2, float y2) {
    const float dx = x2 - x1;
    const float dy = y2 - y1;
    if (dx == 0.0f) return dy > 0.0f ? 270.0f : (dy < 0.0f ? 90.0f : 0.0f);
    const float a = std::atan2(dy, dx) * 180.0f / kPi;
    return a <= 0.0f ? -a : 360.0f - a;
}

float Distance(const CInstance* instance, float x, float y) {
    const float dx = x - instance->x;
    const float dy = y - instance->y;
    return std::sqrt(dx * dx + dy * dy);
}

// Leaves both place and direction alone when the target place is taken. The direction is worked
// out first, because after the move both points would be the same.
void MoveIfFree(CInstance* instance, float tx, float ty, int32_t target, bool checkAll) {
    if (!IsFree(instance, tx, ty, target, checkAll)) return;
    instance->SetDirection(PointDirection(instance->x, instance->y, tx, ty));
    instance->SetPosition(tx, ty);
}

// True means that the goal was within one step, not that the instance got there: the last move is
// still dropped if the place is taken. From (0, 0) to (30, 40) with step 10 the distance is 50, so
// the instance moves to (6, 8) and the result is false.
bool LinearStepOf(CInstance* instance, float x, float y, float step, int32_t target, bool checkAll) {
    if (instance->x == x && instance->y == y) return true;
    const float dist = Distance(instance, x, y);
    if (step >= dist) {
        MoveIfFree(instance, x, y, target, checkAll);
        return true;
    }
    MoveIfFree(instance, instance->x + (x - instance->x) * step / dist,
               instance->y + (y - instance->y) * step / dist, target, checkAll);
    return false;
}

// Brings an angle into the range from 0 up to but not including 360: -30 becomes 330 and 725
// becomes 5.
float Wrap360(float d, bool zeroExclusive) {
    if (zeroExclusive)
        while (d <= 0.0f)
            d += 360.0f;
    else
        while (d < 0.0f)
            d += 360.0f;
    while (d >= 360.0f)
        d -= 360.0f;
    return d;
}

// Moves one step along d if the turn is allowed and the way is free, and changes nothing
// otherwise. PotentialTurn relies on that to try one angle after another from the same place.
bool TryDirection(float d, CInstance* instance, float step, int32_t target, bool checkAll) {
    // An infinite angle would never get out of the loops in Wrap360.
    if (!std::isfinite(d)) return false;
    const float dn = Wrap360(d, true);
    const float cur = Wrap360(instance->direction, false);
    float diff = std::fabs(cur - dn);
    // Takes the shorter way round: 350 and 10 differ by 340, which is a turn of only 20.
    if (diff > 180.0f) diff = 360.0f - diff;
    if (diff > g_potential.maxRotation) return false;
    const float r = d * kPi / 180.0f;
    const float c = std::cos(r);
    const float s = std::sin(r);
    const float ahead = step * g_potential.ahead;
    // Looks further ahead than the step itself so that the instance starts to turn before it
    // touches an obstacle. The nearer place is tested separately below, as a free place ahead does
    // not prove that one free.
    if (!IsFree(instance, instance->x + c * ahead, instance->y - s * ahead, target, checkAll)) return false;
    const float px = instance->x + c * step;
    const float py = instance->y - s * step;
    if (!IsFree(instance, px, py, target, checkAll)) return false;
    instance->SetDirection(d);
    instance->SetPosition(px, py);
    return true;
}

// The turning part of a potential step (the goal farther than one step).
void PotentialTurn(CInstance* instance, float x, float y, float step, int32_t target, bool checkAll) {
    const float g = PointDirection(instance->x, instance->y, x, y);
    for (float a = 0.0f; a < 180.0f; a += g_potential.rotationStep) {
        if (TryDirection(g - a, instance, step, target, checkAll)) return;
        if (TryDirection(g + a, instance, step, target, checkAll)) return;
    }
    // Boxed in: turning on the spot brings other directions within reach of the rotation limit on
    // the next step.
    if (g_potential.onSpot) instance->SetDirection(instance->direction + g_potential.maxRotation);
}

// Keeps the instance's place and direction, and puts them back when it goes.
class SavedPlace {
public:
    explicit SavedPlace(CInstance* instance)
        : m_instance(instance), m_x(instance->x), m_y(instance->y), m_direction(instance->direction) {}
    ~SavedPlace() {
        m_instance->SetPosition(m_x, m_y);
        m_instance->SetDirection(m_direction);
    }
    SavedPlace(const SavedPlace&) = delete;
    SavedPlace& operator=(const SavedPlace&) = delete;

private:
    CInstance* m_instance;
    float m_x, m_y, m_direction;
};

// Empties the path before the planning starts, so unlike a grid search, a planner that fails later
// leaves the points recorded so far in it.
void StartRecording(CPathShape* path, const CInstance* instance) {
    path->Clear();
    path->SetKind(0);
    path->SetClosed(false);
    path->AddPoint(instance->x, instance->y, 100.0f);
}

// Holds no data of its own. Grid calls with an unknown id do nothing, or return -1 or false where
// a result is needed; only the conversion to a ds_grid raises an error.
class MotionPlanningModule final : public IMotionPlanning {
public:
    int32_t GridCreate(int32_t left, int32_t top, int32_t hcells, int32_t vcells, int32_t cellWidth,
                       int32_t cellHeight) override {
        auto* grid = new CGrid(left, top, hcells, vcells, cellWidth, cellHeight);
        if (!grid->MakeCells()) {
            delete grid;
            return -1;
        }
        // The first free slot is used again, so the id of a destroyed grid can later belong to a
        // new one.
        for (size_t i = 0; i < g_grids.size(); ++i)
            if (g_grids[i] == nullptr) {
                g_grids[i] = grid;
                return static_cast<int32_t>(i);
            }
        g_grids.push_back(grid);
        return static_cast<int32_t>(g_grids.size()) - 1;
    }
    void GridDestroy(int32_t id) override {
        if (CGrid* grid = MPGrid_Get(id)) {
            delete grid;
            // Without this the slot would keep a pointer to the deleted grid, and GridCreate could
            // not use it again.
            g_grids[static_cast<size_t>(id)] = nullptr;
        }
    }
    void GridClearAll(int32_t id) override {
        if (CGrid* grid = MPGrid_Get(id)) grid->Fill(0);
    }
    void GridClearCell(int32_t id, int32_t h, int32_t v) override { SetCell(id, h, v, 0); }
    void GridAddCell(int32_t id, int32_t h, int32_t v) override { SetCell(id, h, v, kBlocked); }
    void GridClearRectangle(int32_t id, int32_t x1, int32_t y1, int32_t x2, int32_t y2) override {
        if (CGrid* grid = MPGrid_Get(id)) grid->SetRectangle(x1, y1, x2, y2, 0);
    }
    void GridAddRectangle(int32_t id, int32_t x1, int32_t y1, int32_t x2, int32_t y2) override {
        if (CGrid* grid = MPGrid_Get(id)) grid->SetRectangle(x1, y1, x2, y2, kBlocked);
    }
    int32_t GridGetCell(int32_t id, int32_t h, int32_t v) override {
        CGrid* grid = MPGrid_Get(id);
        // A cell outside the grid, or a missing grid, reads as blocked.
        return grid != nullptr && grid->Inside(h, v) ? grid->Get(h, v) : kBlocked;
    }
    void GridAddInstances(int32_t id, CInstance* instance, bool precise) override {
        if (CGrid* grid = MPGrid_Get(id)) grid->AddInstance(instance, precise);
    }
    bool GridPath(int32_t id, int32_t path, int32_t xstart, int32_t ystart, int32_t xgoal, int32_t ygoal,
                  bool allowDiagonal) override {
        CGrid* grid = MPGrid_Get(id);
        return grid != nullptr && grid->ComputePath(path, xstart, ystart, xgoal, ygoal, allowDiagonal);
    }
    void GridDraw(int32_t id) override {
        if (CGrid* grid = MPGrid_Get(id)) grid->Draw();
    }
    void GridToDsGrid(int32_t source, int32_t destination) override {
        CGrid* grid = MPGrid_Get(source);
        CDS_Grid* ds = DsGrid(destination);
        if (!MatchingGrids(grid, ds, "Invalid source or destination grid",
                           "Error, grid sizes do not match (mp_grid_to_ds_grid) "))
            return;
        for (int32_t x = 0; x < grid->m_hcells; ++x)
            for (int32_t y = 0; y < grid->m_vcells; ++y)
                ds->SetCell(x, y, MakeRealValue(grid->Get(x, y) == kBlocked ? -1.0 : 0.0));
    }

    bool LinearStep(CInstance* instance, float x, float y, float step, int32_t target,
                    bool checkAll) override {
        return LinearStepOf(instance, x, y, step, target, checkAll);
    }
    // Repeats the linear step until it reports the goal within one step or the instance stops
    // moving. A route that is blocked on the way returns false.
    bool LinearPath(CInstance* instance, int32_t pathIndex, float x, float y, float step, int32_t target,
                    bool checkAll) override {
        CPathShape* path = Path_GetShape(pathIndex);
        // The negated comparison also turns down a NaN step.
        if (path == nullptr || !(step > 0.0f)) return false;
        SavedPlace saved(instance);
        StartRecording(path, instance);
        for (;;) {
            const float px = instance->x;
            const float py = instance->y;
            if (LinearStepOf(instance, x, y, step, target, checkAll)) {
                path->AddPoint(x, y, 100.0f);
                return true;
            }
            // An unchanged place means an obstacle, or a step too small to alter the float
            // coordinates. Every later round would be the same, so the loop has to end here.
            if (instance->x == px && instance->y == py) return false;
            path->AddPoint(instance->x, instance->y, 100.0f);
        }
    }
    bool PotentialStep(CInstance* instance, float x, float y, float step, int32_t target,
                       bool checkAll) override {
        if (instance->x == x && instance->y == y) return true;
        if (step >= Distance(instance, x, y)) {
            MoveIfFree(instance, x, y, target, checkAll);
            return true;
        }
        PotentialTurn(instance, x, y, step, target, checkAll);
        return false;
    }
    // Repeats potential steps until the goal is within one step, and gives up when the path grows
    // too long or stops growing. The limit is the straight distance times factor: a goal 100 away
    // with factor 4 allows a length of 400.
    bool PotentialPath(CInstance* instance, int32_t pathIndex, float x, float y, float step, float factor,
                       int32_t target, bool checkAll) override {
        CPathShape* path = Path_GetShape(pathIndex);
        // A factor below 1 would set the limit shorter than the straight line to the goal. NaN
        // fails both comparisons and is turned down too.
        if (path == nullptr || !(factor >= 1.0f) || !(step > 0.0f)) return false;
        SavedPlace saved(instance);
        const float limit = Distance(instance, x, y) * factor;
        StartRecording(path, instance);
        float previous = 0.0f;
        int32_t stalls = 0;
        for (;;) {
            if (instance->x == x && instance->y == y) {
                path->AddPoint(x, y, 100.0f);
                return true;
            }
            if (step >= Distance(instance, x, y)) {
                MoveIfFree(instance, x, y, target, checkAll);
                path->AddPoint(x, y, 100.0f);
                return true;
            }
            PotentialTurn(instance, x, y, step, target, checkAll);
            path->AddPoint(instance->x, instance->y, 100.0f);
            const float length = path->GetLength();
            if (length > limit) return false;
            // A step that only turns the instance adds no length but may free it on the next one,
            // so standing still is allowed for a while. The 101st round in a row without growth
            // ends the attempt.
            if (length != previous) {
                previous = length;
                stalls = 0;
            } else if (++stalls > 100) {
                return false;
            }
        }
    }
    void PotentialSettings(float maxRotation, float rotationStep, float ahead, bool onSpot) override {
        // The lower bound of 1 on the rotation step is what lets the loop in PotentialTurn end.
        // With 1.0f as the first argument, std::max also returns 1 for NaN.
        g_potential.maxRotation = std::max(1.0f, maxRotation);
        g_potential.rotationStep = std::max(1.0f, rotationStep);
        g_potential.ahead = std::max(1.0f, ahead);
        g_potential.onSpot = onSpot;
    }

private:
    // Cell is given its indices only after the bounds test, so writes outside the grid are
    // dropped.
    static void SetCell(int32_t id, int32_t h, int32_t v, int32_t value) {
        CGrid* grid = MPGrid_Get(id);
        if (grid != nullptr && grid->Inside(h, v)) grid->Cell(h, v) = value;
    }
};

} // namespace

// Built on the first call and shared by every caller after that.
IMotionPlanning& GetMotionPlanningModule() {
    static MotionPlanningModule module;
    return module;
}

namespace {

class MotionGridTableFill final : public IMotionGridFill {
public:
    void FromDsGrid(int32_t mpGrid, int32_t dsGrid, const RValue* callable) override {
        MPGrid_FromDsGrid(mpGrid, dsGrid, callable);
    }
};

} // namespace

IMotionGridFill& GetMotionGridTableFill() {
    // Never destroyed: a script may still run while the process ends.
    static MotionGridTableFill* const fill = new MotionGridTableFill();
    return *fill;
}

// Refers to the live settings, so a reference that is kept shows later changes and a reset.
const PotentialSettings& MP_GetPotentialSettings() {
    return g_potential;
}

// Goes back to the defaults that PotentialSettings gives its members.
void MP_ResetPotentialSettings() {
    g_potential = PotentialSettings{};
}
