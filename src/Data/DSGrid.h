// The grid container behind ds_grid: a two-dimensional array of script values
// addressed by column x and row y, stored row after row (cell (x, y) is
// element x + y * width).
//
// Invariants kept by every operation: width and height are never negative,
// width * height never exceeds INT32_MAX (sizes whose product would are
// refused), and the cell array exists exactly when both sizes are above 0.
// So no cell index computed inside the grid can overflow or fall outside
// the array.
//
// Regions are given by two corner cells in any order and are cut to the
// grid; disks by a centre and a radius (doubles). Every scan runs x in the
// outer loop and y in the inner loop, both ascending.
//
// Stored values follow the containers' shared copy rule: a collector proxy
// (DS_KIND_GRID) is made on the first store of an array, struct or accessor and
// held on the collector's protection stack during the store.
#pragma once

#include "Core/RValue.h"
#include "Platform/MemoryManager.h"

#include <cstdint>

class DS_GCProxy;

// Operation codes of the set, add and multiply families.
inline constexpr int kDsGridOpSet = 1;
inline constexpr int kDsGridOpAdd = 2;
inline constexpr int kDsGridOpMultiply = 3;

// The runtime-checks flag: on at start; while on, the min/max statistics warn
// about grids mixing strings and numbers. Release mode switches it off.
bool GetDsGridRuntimeChecks();
void SetDsGridRuntimeChecks(bool on);

// True when a grid of width x height (both >= 0) can be held: the cell count
// fits in an int32.
bool DsGridSizeFits(int32_t width, int32_t height);

class CDS_Grid : public MemoryManaged {
public:
    // A grid of the given size, every cell the number 0. Negative sizes are
    // stored as 0; a size whose cell count does not fit gives an empty 0 x 0
    // grid (callers check DsGridSizeFits first).
    CDS_Grid(int32_t width, int32_t height);
    // Every cell released, the cell array freed, the proxy detached.
    ~CDS_Grid();
    CDS_Grid(const CDS_Grid&) = delete;
    CDS_Grid& operator=(const CDS_Grid&) = delete;

    int32_t GetWidth() const { return m_width; }
    int32_t GetHeight() const { return m_height; }
    // Cell (x, y), null outside the grid.
    RValue* GetCell(int32_t x, int32_t y) {
        if (x < 0 || x >= m_width || y < 0 || y >= m_height) return nullptr;
        return &m_cells[x + y * m_width];
    }
    const RValue* GetCell(int32_t x, int32_t y) const {
        if (x < 0 || x >= m_width || y < 0 || y >= m_height) return nullptr;
        return &m_cells[x + y * m_width];
    }
    DS_GCProxy* GetProxy() const { return m_proxy; }

    // Releases every old cell, then makes the array width x height cells, all
    // the number 0. A size of 0 or less frees the array (negative sizes are
    // stored as 0). Returns false, changing nothing, when the cell count
    // would not fit in an int32.
    bool SetSize(int32_t width, int32_t height);
    // Keeps the cells inside both the old and the new size; new cells are the
    // number 0. Returns false, changing nothing, when the size does not fit.
    bool Resize(int32_t width, int32_t height);
    // Takes the source's size and cells (null source: nothing).
    void Copy(const CDS_Grid* source);
    // Assigns the value to every cell.
    void Clear(const RValue& value);

    // Stores the value into cell (x, y) by the shared copy rule, making the
    // proxy when the value is collectable. The cell must be inside the grid.
    void SetCell(int32_t x, int32_t y, const RValue& value);

    // The operation on one cell; outside the grid the console line
    // "Grid %d, index out of bounds writing [%d,%d] - size is [%d,%d]\n".
    void ApplyCell(int32_t gridIndex, int op, int32_t x, int32_t y, const RValue& value);
    void ApplyRegion(int op, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const RValue& value);
    void ApplyDisk(int op, double x, double y, double r, const RValue& value);
    // From the region of source (which may be this grid) onto this grid with
    // the region's top-left corner at (dx, dy).
    void ApplyGridRegion(int op, const CDS_Grid* source, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                         int32_t dx, int32_t dy);

    // Statistics. The result is written only as described for each; callers
    // pass it undefined.
    void GetMax(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
    void GetMin(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
    void GetMean(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
    void GetSum(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
    void GetDiskMax(RValue* result, double x, double y, double r);
    void GetDiskMin(RValue* result, double x, double y, double r);
    void GetDiskMean(RValue* result, double x, double y, double r);
    void GetDiskSum(RValue* result, double x, double y, double r);

    // Search: the first cell equal to the value under DsPrecision.
    void ValueExists(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const RValue& value);
    void ValueX(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const RValue& value);
    void ValueY(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const RValue& value);
    void ValueDiskExists(RValue* result, double x, double y, double r, const RValue& value);
    void ValueDiskX(RValue* result, double x, double y, double r, const RValue& value);
    void ValueDiskY(RValue* result, double x, double y, double r, const RValue& value);

    void Shuffle();
    // Sorts whole rows by the cells of one column; direction +1 ascending,
    // -1 descending. A column outside the grid: nothing.
    void SortColumn(int32_t column, int32_t direction);

    // Text form (defined with the other containers' text code). Write hands
    // back a new text from the memory manager (the caller frees it with
    // MEMORY_FREE); Read fills the grid from a text, false when the text is
    // not a grid's.
    bool Read(const char* text, bool legacy);
    void Write(char** text) const;

    // Makes the proxy when there is none (used when a collectable value is
    // about to be stored, by the text reader too).
    void EnsureProxy();

private:
    RValue* m_cells = nullptr;
    int32_t m_width = 0;
    int32_t m_height = 0;
    DS_GCProxy* m_proxy = nullptr;
};
