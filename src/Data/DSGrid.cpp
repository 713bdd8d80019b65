#include "Data/DSGrid.h"

#include "Base/Random.h"
#include "Core/Conversion.h"
#include "Core/GC.h"
#include "Core/Operators.h"
#include "Data/DSContainers.h"
#include "Platform/Console.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace {

bool g_RuntimeChecks = true;

// An inclusive range of cells along one axis; empty when first > last.
struct CellRange {
    int32_t first;
    int32_t last;
    bool Empty() const { return first > last; }
};

// The part of [min(a, b), max(a, b)] inside 0 .. size-1.
CellRange ClipCorners(int32_t a, int32_t b, int32_t size) {
    return {std::max(0, std::min(a, b)), std::min(size - 1, std::max(a, b))};
}

// The part of [floor(centre - r), ceil(centre + r)] inside 0 .. size-1. NaN
// or infinite bounds give an empty or clipped range, never an invalid cast.
CellRange ClipDisk(double centre, double r, int32_t size) {
    const double low = std::max(0.0, std::floor(centre - r));
    const double high = std::min(static_cast<double>(size) - 1.0, std::ceil(centre + r));
    if (!(low <= high)) return {0, -1};
    return {static_cast<int32_t>(low), static_cast<int32_t>(high)};
}

bool InDisk(int32_t x, int32_t y, double cx, double cy, double r) {
    const double dx = static_cast<double>(x) - cx;
    const double dy = static_cast<double>(y) - cy;
    return dx * dx + dy * dy <= r * r;
}

bool IsPlainString(const RValue* value) {
    return value->kind == VALUE_STRING;
}

void SetNumber(RValue* result, double d) {
    result->ReleaseIfCounted();
    result->val = d;
    result->flags = 0;
    result->kind = VALUE_REAL;
}

// The cell operation of every set, add and multiply form.
void ApplyGridCellOp(int op, RValue* cell, const RValue* value) {
    switch (op) {
    case kDsGridOpSet:
        cell->AssignFrom(*value);
        return;
    case kDsGridOpAdd: {
        const bool cellString = (cell->kind & KIND_MASK) == VALUE_STRING;
        const bool valueString = (value->kind & KIND_MASK) == VALUE_STRING;
        if (IsPlainString(cell) && IsPlainString(value)) {
            // The whole of both texts is kept (no fixed-size join buffer).
            std::string joined = RValueGetCString(cell) != nullptr ? RValueGetCString(cell) : "";
            const char* tail = RValueGetCString(value);
            if (tail != nullptr) joined += tail;
            SetStringValue(cell, joined.c_str());
            return;
        }
        const bool cellStruct = (cell->kind & KIND_MASK) == VALUE_OBJECT;
        const bool valueStruct = (value->kind & KIND_MASK) == VALUE_OBJECT;
        if (!cellStruct && !valueStruct && !cellString && !valueString) {
            const double sum = RValueToReal(cell) + RValueToReal(value);
            RValue number;
            number.val = sum;
            number.kind = VALUE_REAL;
            cell->AssignFrom(number);
            return;
        }
        cell->AssignFrom(*value);
        return;
    }
    case kDsGridOpMultiply: {
        if ((cell->kind & KIND_MASK) == VALUE_STRING || (value->kind & KIND_MASK) == VALUE_STRING) return;
        const double product = RValueToReal(cell) * RValueToReal(value);
        RValue number;
        number.val = product;
        number.kind = VALUE_REAL;
        cell->AssignFrom(number);
        return;
    }
    default:
        return;
    }
}

// Calls visit(x, y, cell) for the cells of the two ranges (x outer, y inner)
// until it returns false.
template <typename Visit>
void ScanRanges(RValue* cells, int32_t width, CellRange xs, CellRange ys, Visit&& visit) {
    if (cells == nullptr || xs.Empty() || ys.Empty()) return;
    for (int32_t x = xs.first; x <= xs.last; ++x)
        for (int32_t y = ys.first; y <= ys.last; ++y)
            if (!visit(x, y, &cells[x + y * width])) return;
}

// Scans every cell of a region (x outer, y inner) and calls visit(x, y, cell)
// until it returns false.
template <typename Visit>
void ScanRegion(RValue* cells, int32_t width, int32_t height, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                Visit&& visit) {
    ScanRanges(cells, width, ClipCorners(x1, x2, width), ClipCorners(y1, y2, height), visit);
}

template <typename Visit>
void ScanDisk(RValue* cells, int32_t width, int32_t height, double cx, double cy, double r, Visit&& visit) {
    ScanRanges(
        cells, width, ClipDisk(cx, r, width), ClipDisk(cy, r, height),
        [&](int32_t x, int32_t y, RValue* cell) { return !InDisk(x, y, cx, cy, r) || visit(x, y, cell); });
}

// Max (sign +1) or min (sign -1) over a scan; a copy of the winning cell
// goes to result when any cell was visited.
template <typename Scan>
void ScanExtreme(RValue* result, int sign, const char* name, Scan&& scan) {
    const RValue* best = nullptr;
    bool mixed = false;
    const bool checks = g_RuntimeChecks;
    scan([&](int32_t, int32_t, RValue* cell) {
        if (best == nullptr) {
            best = cell;
            return true;
        }
        if (checks && IsPlainString(best) != IsPlainString(cell)) mixed = true;
        const int order = CompareValues(best, cell, DsPrecision, false);
        if (sign > 0 ? order < 0 : order > 0) best = cell;
        return true;
    });
    if (mixed)
        DebugConsole->Output("Warning:: %s called on grid with mix of strings and numerical values\n", name);
    if (best != nullptr) result->AssignFrom(*best);
}

// Mean of the cells whose kind word is exactly number (0 when none).
template <typename Scan>
void ScanMean(RValue* result, Scan&& scan) {
    double sum = 0.0;
    int64_t count = 0;
    scan([&](int32_t, int32_t, RValue* cell) {
        if (cell->kind == VALUE_REAL) {
            sum += cell->val;
            ++count;
        }
        return true;
    });
    SetNumber(result, count > 0 ? sum / static_cast<double>(count) : 0.0);
}

enum class SearchAnswer { Exists, X, Y };

template <typename Scan>
void ScanSearch(RValue* result, SearchAnswer answer, const RValue& value, Scan&& scan) {
    int32_t foundX = -1;
    int32_t foundY = -1;
    scan([&](int32_t x, int32_t y, RValue* cell) {
        if (CompareValues(cell, &value, DsPrecision, false) != 0) return true;
        foundX = x;
        foundY = y;
        return false;
    });
    switch (answer) {
    case SearchAnswer::Exists:
        SetNumber(result, foundX >= 0 ? 1.0 : 0.0);
        break;
    case SearchAnswer::X:
        SetNumber(result, foundX);
        break;
    case SearchAnswer::Y:
        SetNumber(result, foundY);
        break;
    }
}

// A zero-filled array: every cell the number 0 (kind 0, payload 0, flags 0).
// Null when memory ran out and the report returned.
RValue* AllocateCells(int32_t width, int32_t height) {
    const uint64_t count = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    return static_cast<RValue*>(MEMORY_ALLOC_ZERO(count * sizeof(RValue)));
}

// Releases every cell and frees the array (null: nothing).
void ReleaseCells(RValue* cells, int32_t width, int32_t height) {
    if (cells == nullptr) return;
    const int64_t count = static_cast<int64_t>(width) * height;
    for (int64_t i = 0; i < count; ++i)
        cells[i].ReleaseIfCounted();
    MEMORY_FREE(cells);
}

// A requested size clamped to 0 and a new array for it (null for a size
// without cells). False, with nothing allocated, when the cell count does not
// fit or memory ran out and the report returned.
bool NewCellArray(int32_t& width, int32_t& height, RValue** cells) {
    width = std::max(width, 0);
    height = std::max(height, 0);
    *cells = nullptr;
    if (!DsGridSizeFits(width, height)) return false;
    if (width > 0 && height > 0) {
        *cells = AllocateCells(width, height);
        if (*cells == nullptr) return false;
    }
    return true;
}

} // namespace

bool GetDsGridRuntimeChecks() {
    return g_RuntimeChecks;
}
void SetDsGridRuntimeChecks(bool on) {
    g_RuntimeChecks = on;
}
bool DsGridSizeFits(int32_t width, int32_t height) {
    return static_cast<int64_t>(std::max(width, 0)) * static_cast<int64_t>(std::max(height, 0)) <= INT32_MAX;
}

CDS_Grid::CDS_Grid(int32_t width, int32_t height) {
    SetSize(width, height);
}

CDS_Grid::~CDS_Grid() {
    ReleaseCells(m_cells, m_width, m_height);
    m_cells = nullptr;
    m_width = 0;
    m_height = 0;
    DetachProxy(&m_proxy);
}

bool CDS_Grid::SetSize(int32_t width, int32_t height) {
    // The new array first: when memory runs out the grid stays as it was.
    RValue* cells = nullptr;
    if (!NewCellArray(width, height, &cells)) return false;
    ReleaseCells(m_cells, m_width, m_height);
    m_cells = cells;
    m_width = width;
    m_height = height;
    return true;
}

bool CDS_Grid::Resize(int32_t width, int32_t height) {
    RValue* cells = nullptr;
    if (!NewCellArray(width, height, &cells)) return false;
    RValue* oldCells = m_cells;
    const int32_t oldWidth = m_width;
    const int32_t oldHeight = m_height;
    m_cells = cells;
    m_width = width;
    m_height = height;
    if (oldCells == nullptr) return true;
    // Kept cells move over as they are (their references go with them); the
    // rest are released with the old array.
    const int32_t keepWidth = std::min(width, oldWidth);
    const int32_t keepHeight = std::min(height, oldHeight);
    bool collectable = false;
    for (int32_t y = 0; y < oldHeight; ++y)
        for (int32_t x = 0; x < oldWidth; ++x) {
            RValue* old = &oldCells[x + y * oldWidth];
            if (x < keepWidth && y < keepHeight) {
                std::memcpy(static_cast<void*>(&m_cells[x + y * width]), old, sizeof(RValue));
                collectable = collectable || IsDsCollectableValue(old);
            } else {
                old->ReleaseIfCounted();
            }
        }
    MEMORY_FREE(oldCells);
    if (collectable) EnsureProxy();
    return true;
}

void CDS_Grid::Copy(const CDS_Grid* source) {
    // Copying a grid onto itself leaves it as it is (re-sizing first would
    // wipe the cells it is about to read).
    if (source == nullptr || source == this) return;
    if (!SetSize(source->m_width, source->m_height)) return;
    if (source->m_proxy != nullptr) EnsureProxy();
    if (m_cells == nullptr) return;
    GCRootScope root(m_proxy);
    const int64_t count = static_cast<int64_t>(m_width) * m_height;
    for (int64_t i = 0; i < count; ++i)
        m_cells[i].AssignFrom(source->m_cells[i]);
}

void CDS_Grid::Clear(const RValue& value) {
    if (m_cells == nullptr) return;
    if (IsDsCollectableValue(&value)) EnsureProxy();
    GCRootScope root(m_proxy);
    for (int32_t x = 0; x < m_width; ++x)
        for (int32_t y = 0; y < m_height; ++y)
            m_cells[x + y * m_width].AssignFrom(value);
}

void CDS_Grid::EnsureProxy() {
    if (m_proxy == nullptr) m_proxy = new DS_GCProxy(DS_KIND_GRID, this);
}

void CDS_Grid::SetCell(int32_t x, int32_t y, const RValue& value) {
    RValue* cell = GetCell(x, y);
    if (cell == nullptr) return;
    DsStoreValue(&m_proxy, DS_KIND_GRID, this, cell, &value);
}

void CDS_Grid::ApplyCell(int32_t gridIndex, int op, int32_t x, int32_t y, const RValue& value) {
    RValue* cell = GetCell(x, y);
    if (cell == nullptr) {
        DebugConsole->Output("Grid %d, index out of bounds writing [%d,%d] - size is [%d,%d]\n", gridIndex, x,
                             y, m_width, m_height);
        return;
    }
    if (IsDsCollectableValue(&value)) EnsureProxy();
    GCRootScope root(m_proxy);
    ApplyGridCellOp(op, cell, &value);
}

void CDS_Grid::ApplyRegion(int op, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const RValue& value) {
    if (IsDsCollectableValue(&value)) EnsureProxy();
    GCRootScope root(m_proxy);
    ScanRegion(m_cells, m_width, m_height, x1, y1, x2, y2, [&](int32_t, int32_t, RValue* cell) {
        ApplyGridCellOp(op, cell, &value);
        return true;
    });
}

void CDS_Grid::ApplyDisk(int op, double x, double y, double r, const RValue& value) {
    if (IsDsCollectableValue(&value)) EnsureProxy();
    GCRootScope root(m_proxy);
    ScanDisk(m_cells, m_width, m_height, x, y, r, [&](int32_t, int32_t, RValue* cell) {
        ApplyGridCellOp(op, cell, &value);
        return true;
    });
}

void CDS_Grid::ApplyGridRegion(int op, const CDS_Grid* source, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                               int32_t dx, int32_t dy) {
    if (source == nullptr || source->m_cells == nullptr || m_cells == nullptr) return;
    // All positions in 64 bits: offsets of far-away destinations must not wrap.
    int64_t sx0 = std::max(std::min(x1, x2), 0);
    int64_t sx1 = std::min(source->m_width - 1, std::max(x1, x2));
    int64_t sy0 = std::max(std::min(y1, y2), 0);
    int64_t sy1 = std::min(source->m_height - 1, std::max(y1, y2));
    const int64_t ox = static_cast<int64_t>(dx) - sx0;
    const int64_t oy = static_cast<int64_t>(dy) - sy0;
    if (dx < 0) sx0 -= dx;
    if (dy < 0) sy0 -= dy;
    sx1 = std::min(sx1, static_cast<int64_t>(m_width) - 1 - ox);
    sy1 = std::min(sy1, static_cast<int64_t>(m_height) - 1 - oy);
    if (sx0 > sx1 || sy0 > sy1) return;

    if (m_proxy == nullptr && source->m_proxy != nullptr) EnsureProxy();
    GCRootScope root(m_proxy);
    // Visit so that a region copied onto an overlapping part of the same
    // grid reads every source cell before it is overwritten.
    const int64_t xStep = ox > 0 ? -1 : 1;
    const int64_t yStep = oy > 0 ? -1 : 1;
    const int64_t xBegin = ox > 0 ? sx1 : sx0;
    const int64_t xEnd = ox > 0 ? sx0 - 1 : sx1 + 1;
    const int64_t yBegin = oy > 0 ? sy1 : sy0;
    const int64_t yEnd = oy > 0 ? sy0 - 1 : sy1 + 1;
    for (int64_t x = xBegin; x != xEnd; x += xStep)
        for (int64_t y = yBegin; y != yEnd; y += yStep) {
            const int64_t tx = x + ox;
            const int64_t ty = y + oy;
            if (x < 0 || x >= source->m_width || y < 0 || y >= source->m_height) continue;
            if (tx < 0 || tx >= m_width || ty < 0 || ty >= m_height) continue;
            const RValue* from = &source->m_cells[x + y * source->m_width];
            ApplyGridCellOp(op, &m_cells[tx + ty * m_width], from);
        }
}

void CDS_Grid::GetMax(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    ScanExtreme(result, 1, "ds_grid_get_max",
                [&](auto&& visit) { ScanRegion(m_cells, m_width, m_height, x1, y1, x2, y2, visit); });
}
void CDS_Grid::GetMin(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    ScanExtreme(result, -1, "ds_grid_get_min",
                [&](auto&& visit) { ScanRegion(m_cells, m_width, m_height, x1, y1, x2, y2, visit); });
}
void CDS_Grid::GetDiskMax(RValue* result, double x, double y, double r) {
    ScanExtreme(result, 1, "ds_grid_get_disk_max",
                [&](auto&& visit) { ScanDisk(m_cells, m_width, m_height, x, y, r, visit); });
}
void CDS_Grid::GetDiskMin(RValue* result, double x, double y, double r) {
    ScanExtreme(result, -1, "ds_grid_get_disk_min",
                [&](auto&& visit) { ScanDisk(m_cells, m_width, m_height, x, y, r, visit); });
}

void CDS_Grid::GetMean(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    ScanMean(result, [&](auto&& visit) { ScanRegion(m_cells, m_width, m_height, x1, y1, x2, y2, visit); });
}
void CDS_Grid::GetDiskMean(RValue* result, double x, double y, double r) {
    ScanMean(result, [&](auto&& visit) { ScanDisk(m_cells, m_width, m_height, x, y, r, visit); });
}

void CDS_Grid::GetSum(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    SetNumber(result, 0.0);
    double sum = 0.0;
    // Each cell is read as a number argument would be: a cell that is not a
    // number raises the getter's error naming the running built-in.
    ScanRegion(m_cells, m_width, m_height, x1, y1, x2, y2, [&](int32_t, int32_t, RValue* cell) {
        sum += GetArgReal(cell, 0);
        return true;
    });
    SetNumber(result, sum);
}

void CDS_Grid::GetDiskSum(RValue* result, double x, double y, double r) {
    double sum = 0.0;
    ScanDisk(m_cells, m_width, m_height, x, y, r, [&](int32_t, int32_t, RValue* cell) {
        if (cell->kind == VALUE_REAL) sum += cell->val;
        return true;
    });
    SetNumber(result, sum);
}

void CDS_Grid::ValueExists(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                           const RValue& value) {
    ScanSearch(result, SearchAnswer::Exists, value,
               [&](auto&& visit) { ScanRegion(m_cells, m_width, m_height, x1, y1, x2, y2, visit); });
}
void CDS_Grid::ValueX(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const RValue& value) {
    ScanSearch(result, SearchAnswer::X, value,
               [&](auto&& visit) { ScanRegion(m_cells, m_width, m_height, x1, y1, x2, y2, visit); });
}
void CDS_Grid::ValueY(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const RValue& value) {
    ScanSearch(result, SearchAnswer::Y, value,
               [&](auto&& visit) { ScanRegion(m_cells, m_width, m_height, x1, y1, x2, y2, visit); });
}
void CDS_Grid::ValueDiskExists(RValue* result, double x, double y, double r, const RValue& value) {
    ScanSearch(result, SearchAnswer::Exists, value,
               [&](auto&& visit) { ScanDisk(m_cells, m_width, m_height, x, y, r, visit); });
}
void CDS_Grid::ValueDiskX(RValue* result, double x, double y, double r, const RValue& value) {
    ScanSearch(result, SearchAnswer::X, value,
               [&](auto&& visit) { ScanDisk(m_cells, m_width, m_height, x, y, r, visit); });
}
void CDS_Grid::ValueDiskY(RValue* result, double x, double y, double r, const RValue& value) {
    ScanSearch(result, SearchAnswer::Y, value,
               [&](auto&& visit) { ScanDisk(m_cells, m_width, m_height, x, y, r, visit); });
}

void CDS_Grid::Shuffle() {
    if (m_cells == nullptr) return;
    const int64_t steps = static_cast<int64_t>(m_width) * m_height * 8;
    for (int64_t step = 0; step < steps; ++step) {
        const int32_t x1 = static_cast<int32_t>(RandomBelow(m_width));
        const int32_t x2 = static_cast<int32_t>(RandomBelow(m_width));
        const int32_t y1 = static_cast<int32_t>(RandomBelow(m_height));
        const int32_t y2 = static_cast<int32_t>(RandomBelow(m_height));
        if (x1 == x2 && y1 == y2) continue;
        // Cells of one grid trade places: the references move with them.
        RValue* a = &m_cells[x1 + y1 * m_width];
        RValue* b = &m_cells[x2 + y2 * m_width];
        RValue held;
        std::memcpy(static_cast<void*>(&held), a, sizeof(RValue));
        std::memcpy(static_cast<void*>(a), b, sizeof(RValue));
        std::memcpy(static_cast<void*>(b), &held, sizeof(RValue));
    }
}

void CDS_Grid::SortColumn(int32_t column, int32_t direction) {
    if (column < 0 || column >= m_width || m_cells == nullptr) return;
    const int32_t height = m_height;
    const uint64_t bytes = sizeof(RValue) * static_cast<uint64_t>(m_width) * static_cast<uint64_t>(height);
    int32_t* order = static_cast<int32_t*>(MEMORY_ALLOC(sizeof(int32_t) * static_cast<uint64_t>(height)));
    RValue* copy = static_cast<RValue*>(MEMORY_ALLOC(bytes));
    if (order == nullptr || copy == nullptr) {
        if (order != nullptr) MEMORY_FREE(order);
        if (copy != nullptr) MEMORY_FREE(copy);
        return;
    }
    for (int32_t j = 0; j < height; ++j)
        order[j] = j;
    // The comparison (with its precision) is not a strict weak order, so a
    // merge sort, which never leaves the range whatever the comparison
    // answers, sorts the row numbers.
    const RValue* cells = m_cells;
    const int32_t width = m_width;
    std::stable_sort(order, order + height, [&](int32_t a, int32_t b) {
        return CompareValues(&cells[column + a * width], &cells[column + b * width], DsPrecision, false) *
                   direction <
               0;
    });
    std::memcpy(static_cast<void*>(copy), m_cells, bytes);
    for (int32_t j = 0; j < height; ++j)
        if (order[j] != j)
            std::memcpy(static_cast<void*>(&m_cells[j * width]), &copy[order[j] * width],
                        sizeof(RValue) * static_cast<uint64_t>(width));
    MEMORY_FREE(copy);
    MEMORY_FREE(order);
}
