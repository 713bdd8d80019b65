// The grid container: sizes (overflowing products refused), regions and
// disks, the cell operations, statistics, search, shuffle, sort, resize and
// copy, and the collector proxy that keeps stored structs alive.
#include "DSContainersTestSupport.h"

#include "Base/Random.h"
#include "Data/DSGrid.h"
#include "Platform/Console.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace ds_test;

// Runs one grid operation at a time on a small CDS_Grid and reads the cells back by coordinate,
// comparing them with values worked out by hand. The helpers are strict about kind: a cell that is
// missing or of the wrong kind turns into a value that no expectation matches. Number gives cells
// values that name their position, so a moved cell can be recognised, and CellsWhere turns the
// footprint of a region or disk into one list that is compared whole. Table-driven tests build a
// fresh grid per case wherever an earlier case would leave marks behind.
class DsGridTest : public DsFixture {
protected:
    // Cell (x, y) as a number; NaN when it is not one.
    static double At(const CDS_Grid& grid, int32_t x, int32_t y) {
        // NaN is unequal to every number, so a missing or non-real cell fails an equality check
        // and also counts as "not 0.0" in a predicate. An Int64 or Bool cell gives NaN too, which
        // means a matching number proves the stored kind as well.
        const RValue* cell = grid.GetCell(x, y);
        if (cell == nullptr || cell->kind != VALUE_REAL) return std::nan("");
        return cell->val;
    }
    static std::string TextAt(const CDS_Grid& grid, int32_t x, int32_t y) {
        // The marker text keeps a missing or numeric cell from being mistaken for an empty string.
        const RValue* cell = grid.GetCell(x, y);
        if (cell == nullptr || cell->kind != VALUE_STRING) return "<not a string>";
        return RValueGetCString(cell);
    }
    // Every cell numbered 10 * x + y.
    void Number(CDS_Grid& grid) {
        // Cell (2, 1) gets 21. The values are distinct only while the height is at most 10, since
        // (0, 10) and (1, 0) would both hold 10.
        for (int32_t x = 0; x < grid.GetWidth(); ++x)
            for (int32_t y = 0; y < grid.GetHeight(); ++y)
                grid.SetCell(x, y, *Real(10 * x + y));
    }
    // The cells (x, y) for which the predicate holds, x outer, y inner.
    template <typename F>
    static std::vector<std::pair<int, int>> CellsWhere(const CDS_Grid& grid, F&& f) {
        // Vectors compare element by element in order, so the expected lists in the tests must
        // also run down column 0 first, then column 1.
        std::vector<std::pair<int, int>> cells;
        for (int32_t x = 0; x < grid.GetWidth(); ++x)
            for (int32_t y = 0; y < grid.GetHeight(); ++y)
                if (f(x, y)) cells.emplace_back(x, y);
        return cells;
    }
    using Cells = std::vector<std::pair<int, int>>;
};

// ---------------------------------------------------------------------------
// Sizes.

TEST_F(DsGridTest, NewGridHoldsTheNumberZeroEverywhere) {
    CDS_Grid grid(3, 2);
    EXPECT_EQ(grid.GetWidth(), 3);
    EXPECT_EQ(grid.GetHeight(), 2);
    // Corners and sizes are easy to confuse: 3 x 2 gives 6 cells, yet the last cell is (2, 1), so
    // x = 3 just below is already outside.
    EXPECT_EQ(CellsWhere(grid, [&](int x, int y) { return At(grid, x, y) == 0.0; }).size(), 6u);
    EXPECT_EQ(grid.GetCell(3, 0), nullptr);
    EXPECT_EQ(grid.GetCell(0, -1), nullptr);
    RValueHolder mean;
    grid.GetMean(&mean, 0, 0, 2, 1);
    EXPECT_EQ(mean.kind, static_cast<uint32_t>(VALUE_REAL));
    EXPECT_EQ(mean.val, 0.0);
}

TEST_F(DsGridTest, SizesWithoutCells) {
    struct Case {
        int32_t width, height, expectWidth, expectHeight;
    };
    // Each side is raised to zero on its own: -3 x 2 becomes 0 x 2 and keeps its height, while -2
    // x -3 loses both.
    for (const Case& c : {Case{0, 5, 0, 5}, Case{4, 0, 4, 0}, Case{-3, 2, 0, 2}, Case{-2, -3, 0, 0}}) {
        CDS_Grid grid(c.width, c.height);
        EXPECT_EQ(grid.GetWidth(), c.expectWidth) << c.width << "x" << c.height;
        EXPECT_EQ(grid.GetHeight(), c.expectHeight) << c.width << "x" << c.height;
        EXPECT_EQ(grid.GetCell(0, 0), nullptr);
        // Nothing below may touch a cell.
        grid.ApplyRegion(kDsGridOpSet, 0, 0, 10, 10, *Real(1));
        grid.ApplyDisk(kDsGridOpAdd, 0, 0, 5, *Real(1));
        grid.Clear(*Real(2));
        grid.Shuffle();
        grid.SortColumn(0, 1);
        // The holder starts out unset, and GetMax writes to it only when it has visited a cell, so
        // the unset kind is the sign that the region was empty.
        RValueHolder result;
        grid.GetMax(&result, 0, 0, 10, 10);
        EXPECT_EQ(result.kind, static_cast<uint32_t>(VALUE_UNSET)) << "no cell visited";
    }
}

TEST_F(DsGridTest, SizesWhoseCellCountOverflowsAreRefused) {
    struct Case {
        int32_t width, height;
        bool fits;
    };
    // The limit is INT32_MAX = 2147483647 cells. 65536 x 32768 is 2^31, one too many; 46341
    // squared is 2147488281 and fails, while 46340 squared is 2147395600 and fits. INT32_MAX x 1
    // sits exactly on the limit. A zero or negative side means no cells, so the other side may be
    // as large as it likes.
    for (const Case& c :
         {Case{65536, 32768, false}, Case{INT32_MAX, 2, false}, Case{INT32_MAX, INT32_MAX, false},
          Case{46341, 46341, false}, Case{INT32_MAX, 1, true}, Case{46340, 46340, true},
          Case{INT32_MAX, 0, true}, Case{-5, INT32_MAX, true}})
        EXPECT_EQ(DsGridSizeFits(c.width, c.height), c.fits) << c.width << "x" << c.height;

    CDS_Grid grid(2, 2);
    Number(grid);
    // Both products would look harmless after wrapping to 32 bits: 65536 x 65536 becomes 0 and
    // INT32_MAX x 3 becomes 2147483645. The refusal therefore has to come from a check that does
    // not rely on the wrapped product, and before the old cells are given up.
    EXPECT_FALSE(grid.SetSize(65536, 65536));
    EXPECT_FALSE(grid.Resize(INT32_MAX, 3));
    EXPECT_EQ(grid.GetWidth(), 2);
    EXPECT_EQ(grid.GetHeight(), 2);
    EXPECT_EQ(At(grid, 1, 1), 11.0) << "a refused size changes nothing";
}

// ---------------------------------------------------------------------------
// Regions and disks.

TEST_F(DsGridTest, RegionsAreCutToTheGridWithCornersInAnyOrder) {
    struct Case {
        int32_t x1, y1, x2, y2;
        Cells cells;
    };
    // Both corners belong to the region, so 1,3 .. 1,3 is one cell. Corners 5,5 and 2,2 are put in
    // order as 2..5 on each axis and then cut to 2..3, giving four cells. A region starting at x =
    // 4 lies one column past a grid of width 4 and must select nothing, not be pulled back to
    // column 3.
    const Case cases[] = {
        {5, 5, 2, 2, {{2, 2}, {2, 3}, {3, 2}, {3, 3}}},
        {2, 2, 5, 5, {{2, 2}, {2, 3}, {3, 2}, {3, 3}}},
        {-3, 1, 0, 1, {{0, 1}}},
        {1, 3, 1, 3, {{1, 3}}},
        {4, 0, 9, 9, {}},
        {-5, -5, -1, -1, {}},
    };
    for (const Case& c : cases) {
        CDS_Grid grid(4, 4);
        grid.ApplyRegion(kDsGridOpSet, c.x1, c.y1, c.x2, c.y2, *Real(1));
        EXPECT_EQ(CellsWhere(grid, [&](int x, int y) { return At(grid, x, y) == 1.0; }), c.cells)
            << c.x1 << "," << c.y1 << " .. " << c.x2 << "," << c.y2;
    }
}

TEST_F(DsGridTest, DisksUseTheSquaredDistance) {
    struct Case {
        double x, y, r;
        Cells cells;
    };
    // A cell is inside when dx * dx + dy * dy <= r * r, edge included. Around (1.5, 1.5) with
    // radius 1, cell (1, 1) gives 0.5 and is in, while (0, 1) gives 2.5 and is out. Around (-1,
    // -1) with radius 1.5, cell (0, 0) gives 2 against 2.25. Radius 0 still takes the centre cell,
    // and a NaN radius takes none because comparisons with NaN are false.
    const Case cases[] = {
        {1.5, 1.5, 1, {{1, 1}, {1, 2}, {2, 1}, {2, 2}}},
        {0, 0, 1, {{0, 0}, {0, 1}, {1, 0}}},
        {2, 2, 0, {{2, 2}}},
        {-1, -1, 1.5, {{0, 0}}},
        {10, 10, 2, {}},
        {1, 1, std::nan(""), {}},
    };
    for (const Case& c : cases) {
        CDS_Grid grid(4, 4);
        grid.ApplyDisk(kDsGridOpSet, c.x, c.y, c.r, *Real(1));
        EXPECT_EQ(CellsWhere(grid, [&](int x, int y) { return At(grid, x, y) == 1.0; }), c.cells)
            << c.x << "," << c.y << " r " << c.r;
    }
    CDS_Grid grid(4, 4);
    // HUGE_VAL is infinity, and converting that to an int32_t is undefined in C++, so bounds
    // derived from the radius have to be limited to the grid before they become indices.
    grid.ApplyDisk(kDsGridOpSet, 1, 1, HUGE_VAL, *Real(1));
    EXPECT_EQ(CellsWhere(grid, [&](int x, int y) { return At(grid, x, y) == 1.0; }).size(), 16u)
        << "an infinite radius covers the grid";
}

// ---------------------------------------------------------------------------
// Cell operations.

TEST_F(DsGridTest, AddJoinsStringsAddsNumbersAndOtherwiseStores) {
    CDS_Grid grid(1, 1);
    struct Case {
        int op;
        RValue* cell;
        RValue* value;
        const char* text; // expected string, or null for a number
        double number;
    };
    // Add joins only two strings; with one string and one number the new value replaces the cell,
    // so "a" plus 1 leaves 1. Int64 4 plus Bool 1 must come out as a real 5, as At accepts no
    // other kind. Multiply leaves the cell alone when either side is a string, and an unknown
    // operation such as 7 changes nothing.
    const Case cases[] = {
        {kDsGridOpAdd, Str("a"), Str("b"), "ab", 0},
        {kDsGridOpAdd, Str("a"), Real(1), nullptr, 1},
        {kDsGridOpAdd, Real(1), Str("x"), "x", 0},
        {kDsGridOpAdd, Real(2.5), Int32(3), nullptr, 5.5},
        {kDsGridOpAdd, Int64(4), Bool(1), nullptr, 5},
        {kDsGridOpMultiply, Str("a"), Real(2), "a", 0},
        {kDsGridOpMultiply, Real(2), Str("a"), nullptr, 2},
        {kDsGridOpMultiply, Real(3), Int32(-2), nullptr, -6},
        {kDsGridOpSet, Real(3), Str("s"), "s", 0},
        {7, Real(3), Real(9), nullptr, 3},
    };
    for (const Case& c : cases) {
        // One grid serves all cases because the only cell is overwritten before each operation.
        grid.SetCell(0, 0, *c.cell);
        grid.ApplyRegion(c.op, 0, 0, 0, 0, *c.value);
        if (c.text != nullptr)
            EXPECT_EQ(TextAt(grid, 0, 0), c.text) << "op " << c.op;
        else
            EXPECT_EQ(At(grid, 0, 0), c.number) << "op " << c.op;
    }
}

TEST_F(DsGridTest, JoinedStringsKeepTheirWholeText) {
    CDS_Grid grid(1, 1);
    // The result is 900 + 900 = 1800 characters, long enough to show up a join through a short
    // fixed buffer. Different letters in the halves also reveal a swapped order.
    const std::string left(900, 'l');
    const std::string right(900, 'r');
    grid.SetCell(0, 0, *Str(left.c_str()));
    grid.ApplyCell(0, kDsGridOpAdd, 0, 0, *Str(right.c_str()));
    EXPECT_EQ(TextAt(grid, 0, 0), left + right);
}

TEST_F(DsGridTest, ApplyCellOutsideTheGridOnlyReports) {
    CDS_Grid grid(3, 2);
    CaptureConsole console;
    // The first argument is the grid number that appears in the report; it does not choose the
    // grid. x = 3 equals the width and is the first column outside.
    grid.ApplyCell(7, kDsGridOpAdd, 3, 0, *Real(1));
    grid.ApplyCell(7, kDsGridOpMultiply, 0, -1, *Real(1));
    EXPECT_EQ(console.text, "Grid 7, index out of bounds writing [3,0] - size is [3,2]\n"
                            "Grid 7, index out of bounds writing [0,-1] - size is [3,2]\n");
    // At gives NaN for a cell that is no longer a real, and NaN != 0.0 holds, so a cell damaged in
    // kind would be counted here as well.
    EXPECT_EQ(CellsWhere(grid, [&](int x, int y) { return At(grid, x, y) != 0.0; }).size(), 0u);
    grid.ApplyCell(7, kDsGridOpAdd, 2, 1, *Real(4));
    EXPECT_EQ(At(grid, 2, 1), 4.0);
}

// ---------------------------------------------------------------------------
// Grid regions onto grids.

TEST_F(DsGridTest, GridRegionOntoItselfReadsBeforeItWrites) {
    struct Case {
        int32_t x1, y1, x2, y2, dx, dy;
        std::vector<double> row0; // row 0 afterwards (4 x 1 grid: 0 10 20 30)
    };
    // The last two numbers before the row are the destination corner. Moving 0..2 to 1 while
    // copying left to right in place would read cells already overwritten and give 0 0 0 0. With
    // destination -1, column 1 would land outside and is dropped, so 20 and 30 land in columns 0
    // and 1. INT32_MAX and INT32_MIN check that adding offsets to such a destination does not wrap
    // back into the grid.
    const Case cases[] = {
        {0, 0, 2, 0, 1, 0, {0, 0, 10, 20}},    // right by one: no repeated first value
        {1, 0, 3, 0, 0, 0, {10, 20, 30, 30}},  // left by one
        {0, 0, 3, 0, 2, 0, {0, 10, 0, 10}},    // cut at the right edge
        {1, 0, 3, 0, -1, 0, {20, 30, 20, 30}}, // negative destination: source start moves right
        {3, 0, 0, 0, 0, 0, {0, 10, 20, 30}},   // corners in any order, onto itself
        {0, 0, 3, 0, 10, 0, {0, 10, 20, 30}},  // wholly outside
        {0, 0, 3, 0, INT32_MAX, 0, {0, 10, 20, 30}}, {0, 0, 3, 0, INT32_MIN, 0, {0, 10, 20, 30}},
    };
    for (const Case& c : cases) {
        // The grid is both source and destination, so every case needs a newly numbered one.
        CDS_Grid grid(4, 1);
        Number(grid);
        grid.ApplyGridRegion(kDsGridOpSet, &grid, c.x1, c.y1, c.x2, c.y2, c.dx, c.dy);
        std::vector<double> row;
        for (int32_t x = 0; x < 4; ++x)
            row.push_back(At(grid, x, 0));
        EXPECT_EQ(row, c.row0) << c.x1 << ".." << c.x2 << " to " << c.dx;
    }
}

TEST_F(DsGridTest, GridRegionDownwardsAndBetweenGrids) {
    CDS_Grid grid(2, 3);
    Number(grid); // column 0: 0 1 2, column 1: 10 11 12
    // Rows 0..1 move down to rows 1..2 and overlap in row 1. Cell (0, 2) must receive the old 1 of
    // (0, 1), not the 0 that the same call writes there; likewise (1, 2) gets 11 and not 10.
    grid.ApplyGridRegion(kDsGridOpSet, &grid, 0, 0, 1, 1, 0, 1);
    EXPECT_EQ(At(grid, 0, 1), 0.0);
    EXPECT_EQ(At(grid, 0, 2), 1.0);
    EXPECT_EQ(At(grid, 1, 2), 11.0);

    CDS_Grid source(2, 2);
    Number(source);
    CDS_Grid target(3, 3);
    target.Clear(*Real(100));
    // With the destination at (2, 2), the last cell of the target, only source cell (0, 0) lands
    // inside: 100 + 0 = 100. The other three fall off the edge.
    target.ApplyGridRegion(kDsGridOpAdd, &source, 0, 0, 1, 1, 2, 2);
    EXPECT_EQ(At(target, 2, 2), 100.0) << "source (0, 0) holds 0";
    EXPECT_EQ(At(target, 1, 2), 100.0);
    // The one-cell source region (1, 1) holds 11, and it goes to (0, 0) rather than to its own
    // coordinates: 100 * 11 = 1100.
    target.ApplyGridRegion(kDsGridOpMultiply, &source, 1, 1, 1, 1, 0, 0);
    EXPECT_EQ(At(target, 0, 0), 1100.0);
}

// ---------------------------------------------------------------------------
// Statistics.

TEST_F(DsGridTest, MaxAndMinKeepTheEarlierCellOnTies) {
    CDS_Grid grid(3, 1);
    grid.SetCell(0, 0, *Real(5));
    grid.SetCell(1, 0, *Real(5.000000001)); // equal under the precision
    grid.SetCell(2, 0, *Real(-1));
    RValueHolder max, min;
    grid.GetMax(&max, 0, 0, 2, 0);
    // The corners are given right to left on purpose; they are put in order just as for
    // ApplyRegion.
    grid.GetMin(&min, 2, 0, 0, 0);
    // The comparison is exact, so it tells 5.0 from 5.000000001. A maximum that replaced its
    // candidate on a tie would return the second value.
    EXPECT_EQ(max.val, 5.0);
    EXPECT_EQ(min.val, -1.0);

    RValueHolder none;
    grid.GetMax(&none, 5, 5, 9, 9);
    EXPECT_EQ(none.kind, static_cast<uint32_t>(VALUE_UNSET)) << "an empty region leaves the result as it was";
}

TEST_F(DsGridTest, MixedStringsAndNumbersWarnOnceWhileChecksAreOn) {
    CDS_Grid grid(3, 1);
    grid.SetCell(0, 0, *Real(3));
    grid.SetCell(1, 0, *Str("x"));
    grid.SetCell(2, 0, *Real(5));
    struct Case {
        const char* name;
        // Lambdas without captures convert to plain function pointers, which lets region and disk
        // calls with different parameters share one table. The disk around (1, 0) with radius 1
        // covers all three cells, so each call meets 3, "x" and 5.
        void (*run)(CDS_Grid&, RValue*);
    };
    const Case cases[] = {
        {"ds_grid_get_max", [](CDS_Grid& g, RValue* r) { g.GetMax(r, 0, 0, 2, 0); }},
        {"ds_grid_get_min", [](CDS_Grid& g, RValue* r) { g.GetMin(r, 0, 0, 2, 0); }},
        {"ds_grid_get_disk_max", [](CDS_Grid& g, RValue* r) { g.GetDiskMax(r, 1, 0, 1); }},
        {"ds_grid_get_disk_min", [](CDS_Grid& g, RValue* r) { g.GetDiskMin(r, 1, 0, 1); }},
    };
    for (const Case& c : cases) {
        {
            // The inner braces end this capture before the next begins, so each run is judged on
            // its own output. The text is compared whole, which makes a second warning in the same
            // call a failure.
            CaptureConsole console;
            RValueHolder result;
            c.run(grid, &result);
            EXPECT_EQ(console.text, std::string("Warning:: ") + c.name +
                                        " called on grid with mix of strings and numerical values\n");
            EXPECT_NE(result.kind, static_cast<uint32_t>(VALUE_UNSET));
        }
        // The switch is global. It is turned back on at the end of each round because the next
        // case expects its warning again; the EXPECT checks in between do not leave the test
        // early.
        SetDsGridRuntimeChecks(false);
        {
            CaptureConsole console;
            RValueHolder result;
            c.run(grid, &result);
            EXPECT_EQ(console.text, "") << c.name;
        }
        SetDsGridRuntimeChecks(true);
    }
}

// Only the reals 2 and 4 count; the string "7" and the Int64 100 add neither to the total nor to
// the divisor, so the mean is 6 / 2 = 3. The disk at (0.5, 0.5) with radius 1 reaches all four
// cells, each at squared distance 0.5.
TEST_F(DsGridTest, MeanAndDiskSumCountOnlyPlainNumbers) {
    CDS_Grid grid(2, 2);
    grid.SetCell(0, 0, *Real(2));
    grid.SetCell(0, 1, *Real(4));
    grid.SetCell(1, 0, *Str("7"));
    grid.SetCell(1, 1, *Int64(100));
    RValueHolder mean, diskMean, diskSum;
    grid.GetMean(&mean, 0, 0, 1, 1);
    grid.GetDiskMean(&diskMean, 0.5, 0.5, 1);
    grid.GetDiskSum(&diskSum, 0.5, 0.5, 1);
    EXPECT_EQ(mean.val, 3.0);
    EXPECT_EQ(diskMean.val, 3.0);
    EXPECT_EQ(diskSum.val, 6.0);

    CDS_Grid strings(1, 1);
    strings.SetCell(0, 0, *Str("s"));
    // With nothing to count, the mean is written as a real 0 instead of the NaN that 0 / 0 would
    // give. This differs from GetMax, which leaves its result untouched when no cell is visited.
    RValueHolder none;
    strings.GetMean(&none, 0, 0, 0, 0);
    EXPECT_EQ(none.kind, static_cast<uint32_t>(VALUE_REAL));
    EXPECT_EQ(none.val, 0.0);
}

// Unlike the mean, the region sum converts the other numeric kinds: 1.5 + 2 + 1 = 4.5.
TEST_F(DsGridTest, RegionSumConvertsNumbersAndRaisesForOtherCells) {
    CDS_Grid grid(3, 1);
    grid.SetCell(0, 0, *Real(1.5));
    grid.SetCell(1, 0, *Int64(2));
    grid.SetCell(2, 0, *Bool(1));
    RValueHolder sum;
    grid.GetSum(&sum, 0, 0, 2, 0);
    EXPECT_EQ(sum.val, 4.5);

    // The bad cell sits in the middle, so the sum has already begun when it raises. Only part of
    // the message is looked for, leaving the rest of its wording free.
    grid.SetCell(1, 0, *Undefined());
    RValueHolder failed;
    EXPECT_NE(RaisedBy([&] { grid.GetSum(&failed, 0, 0, 2, 0); }).find("argument 1 incorrect type"),
              std::string::npos);
}

// ---------------------------------------------------------------------------
// Search.

TEST_F(DsGridTest, SearchScansColumnsFirst) {
    CDS_Grid grid(3, 4);
    grid.SetCell(0, 3, *Real(7));
    grid.SetCell(1, 0, *Real(7));
    grid.SetCell(2, 2, *Str("seven"));
    struct Case {
        void (CDS_Grid::*search)(RValue*, int32_t, int32_t, int32_t, int32_t, const RValue&);
        int32_t x1, y1, x2, y2;
        RValue* value;
        double expected;
    };
    // The value 7 is at (0, 3) and (1, 0). Going down column 0 first meets (0, 3), so ValueY gives
    // 3; a row-first scan would give 0. Results are grid coordinates, not offsets: a search
    // starting at x1 = 1 answers 1. A miss is -1 for a position and 0 for ValueExists, also when
    // the region lies outside the grid.
    const Case cases[] = {
        {&CDS_Grid::ValueY, 0, 0, 2, 3, Real(7), 3},
        {&CDS_Grid::ValueX, 0, 0, 2, 3, Real(7), 0},
        {&CDS_Grid::ValueX, 1, 0, 2, 3, Real(7.000000001), 1},
        {&CDS_Grid::ValueExists, 0, 0, 2, 3, Str("seven"), 1},
        {&CDS_Grid::ValueExists, 0, 0, 1, 3, Str("seven"), 0},
        {&CDS_Grid::ValueX, 0, 0, 2, 2, Real(8), -1},
        {&CDS_Grid::ValueY, 9, 9, 9, 9, Real(0), -1},
    };
    for (const Case& c : cases) {
        RValueHolder result;
        (grid.*c.search)(&result, c.x1, c.y1, c.x2, c.y2, *c.value);
        EXPECT_EQ(result.kind, static_cast<uint32_t>(VALUE_REAL));
        EXPECT_EQ(result.val, c.expected) << c.x1 << "," << c.y1 << " .. " << c.x2 << "," << c.y2;
    }
    RValueHolder diskX, diskY, diskExists;
    grid.ValueDiskX(&diskX, 1, 0, 1, *Real(7));
    grid.ValueDiskY(&diskY, 0, 3, 0.5, *Real(7));
    // The disk covers (1, 3), (2, 2) and (2, 3). Cell (2, 2) holds the text "seven", which does
    // not match the number 7.
    grid.ValueDiskExists(&diskExists, 2, 3, 1, *Real(7));
    EXPECT_EQ(diskX.val, 1.0);
    EXPECT_EQ(diskY.val, 3.0);
    EXPECT_EQ(diskExists.val, 0.0);
}

// ---------------------------------------------------------------------------
// Shuffle and sort.

TEST_F(DsGridTest, ShuffleKeepsTheCellsAndFollowsTheSeed) {
    // Numbers, seeds and shuffles a fresh grid on each call, so the result depends on the seed
    // alone.
    auto shuffled = [&](uint32_t seed) {
        CDS_Grid grid(4, 3);
        Number(grid);
        SeedRandom(seed);
        grid.Shuffle();
        std::vector<double> cells;
        for (int32_t y = 0; y < 3; ++y)
            for (int32_t x = 0; x < 4; ++x)
                cells.push_back(At(grid, x, y));
        return cells;
    };
    const std::vector<double> first = shuffled(5);
    EXPECT_EQ(first, shuffled(5));
    std::vector<double> sorted = first;
    std::sort(sorted.begin(), sorted.end());
    // Sorting the shuffled values must give back all twelve original numbers, which shows that no
    // cell was lost or doubled.
    EXPECT_EQ(sorted, (std::vector<double>{0, 1, 2, 10, 11, 12, 20, 21, 22, 30, 31, 32}));
    EXPECT_FALSE(std::is_sorted(first.begin(), first.end()));

    // 4 x 3 x 8 steps of four draws each.
    SeedRandom(5);
    // A shuffle must advance the generator by a fixed amount, or every random value drawn after it
    // would change. Here that is 4 * 3 * 8 * 4 = 384 draws; the contents of the cells play no
    // part.
    CDS_Grid grid(4, 3);
    grid.Shuffle();
    RandomState after;
    SaveRandomState(after);
    SeedRandom(5);
    for (int i = 0; i < 4 * 3 * 8 * 4; ++i)
        Well512Next();
    RandomState expected;
    // Equal states mean the same number of draws, something that comparing shuffled cells could
    // not show.
    SaveRandomState(expected);
    EXPECT_EQ(std::memcmp(&after, &expected, sizeof after), 0);
}

TEST_F(DsGridTest, SortMovesWholeRows) {
    CDS_Grid grid(2, 4);
    const double keys[] = {3, 1, 4, 2};
    for (int32_t y = 0; y < 4; ++y) {
        grid.SetCell(0, y, *Real(keys[y]));
        // Column 1 repeats the key as text, so a row whose cells were separated would show two
        // different numbers.
        grid.SetCell(1, y, *Str(std::to_string(static_cast<int>(keys[y])).c_str()));
    }
    grid.SortColumn(0, 1);
    for (int32_t y = 0; y < 4; ++y) {
        EXPECT_EQ(At(grid, 0, y), y + 1.0);
        EXPECT_EQ(TextAt(grid, 1, y), std::to_string(y + 1)) << "rows move as wholes";
    }
    // Sorting by the text column in descending order must carry column 0 along, which then reads
    // 4, 3, 2, 1.
    grid.SortColumn(1, -1);
    for (int32_t y = 0; y < 4; ++y)
        EXPECT_EQ(At(grid, 0, y), 4.0 - y);

    // Column 2 equals the width and is the first one outside. The grid is in descending order
    // here, so an ascending sort on a column wrongly pulled into range would bring row 1 to the
    // top.
    for (int32_t column : {2, -1, 5}) {
        grid.SortColumn(column, 1);
        EXPECT_EQ(At(grid, 0, 0), 4.0) << "column " << column << " changes nothing";
    }
}

TEST_F(DsGridTest, SortSurvivesMixedAndNearlyEqualKeys) {
    // Keys within the precision of each other and mixed kinds do not form a
    // strict order; the sort must still only permute rows.
    CDS_Grid grid(1, 64);
    for (int32_t y = 0; y < 64; ++y) {
        // The numbers run from 0 to 3e-8 in steps of 5e-9, so neighbouring keys can tie while
        // distant ones do not. Handing such an order to std::sort is undefined behaviour and may
        // read outside the rows.
        if (y % 5 == 0)
            grid.SetCell(0, y, *Str("text"));
        else
            grid.SetCell(0, y, *Real((y % 7) * 5e-9));
    }
    grid.SortColumn(0, 1);
    int strings = 0;
    for (int32_t y = 0; y < 64; ++y)
        strings += grid.GetCell(0, y)->kind == VALUE_STRING;
    // Rows 0, 5, ..., 60 hold text, which makes 13; another count would mean a row was lost or
    // copied twice.
    EXPECT_EQ(strings, 13);
}

// ---------------------------------------------------------------------------
// Resize, copy and clear.

TEST_F(DsGridTest, ResizeKeepsTheCommonCells) {
    CDS_Grid grid(2, 2);
    grid.SetCell(0, 0, *Str("a"));
    grid.SetCell(1, 0, *Str("b"));
    grid.SetCell(0, 1, *Str("c"));
    grid.SetCell(1, 1, *Str("d"));
    // Cells are kept by coordinate: (0, 0) and (1, 0) stay, row 1 is dropped and the new column 2
    // starts at 0. The ASSERT stops the test if the size was refused, as the checks below depend
    // on it.
    ASSERT_TRUE(grid.Resize(3, 1));
    EXPECT_EQ(grid.GetWidth(), 3);
    EXPECT_EQ(grid.GetHeight(), 1);
    EXPECT_EQ(TextAt(grid, 0, 0), "a");
    EXPECT_EQ(TextAt(grid, 1, 0), "b");
    EXPECT_EQ(At(grid, 2, 0), 0.0);
    // Passing through a size without cells discards the contents, so growing again yields 0 and
    // not the old "a".
    ASSERT_TRUE(grid.Resize(0, 4));
    EXPECT_EQ(grid.GetCell(0, 0), nullptr);
    ASSERT_TRUE(grid.Resize(1, 1));
    EXPECT_EQ(At(grid, 0, 0), 0.0);
}

TEST_F(DsGridTest, CopyTakesSizeAndCellsAndIgnoresItself) {
    CDS_Grid source(2, 3);
    Number(source);
    source.SetCell(1, 2, *Str("s"));
    // The target starts larger than the source, so the copy has to shrink it and not merely fill a
    // corner.
    CDS_Grid grid(5, 5);
    grid.Copy(&source);
    EXPECT_EQ(grid.GetWidth(), 2);
    EXPECT_EQ(grid.GetHeight(), 3);
    EXPECT_EQ(At(grid, 1, 1), 11.0);
    EXPECT_EQ(TextAt(grid, 1, 2), "s");
    // Releasing the target's cells before reading the source would destroy both here, since they
    // are the same grid.
    grid.Copy(&grid);
    EXPECT_EQ(At(grid, 1, 1), 11.0) << "a grid copied onto itself keeps its cells";
    grid.Copy(nullptr);
    EXPECT_EQ(grid.GetWidth(), 2);
}

// ---------------------------------------------------------------------------
// The collector proxy.

TEST_F(DsGridTest, StructsStoredInAGridLiveAsLongAsTheGrid) {
    CDS_Grid* grid = new CDS_Grid(2, 2);
    // The index is kept so the slot can be emptied before the grid is deleted.
    const int32_t index = Put(g_DsGridTable, grid);
    grid->SetCell(0, 0, *Real(1));
    EXPECT_EQ(grid->GetProxy(), nullptr) << "numbers need no proxy";

    VVObjectBase* object = NewStruct();
    // The weak reference reports whether the object still exists without keeping it alive itself.
    CWeakRef* weak = Watch(object);
    grid->ApplyRegion(kDsGridOpSet, 1, 1, 1, 1, *Struct(object));
    DS_GCProxy* proxy = grid->GetProxy();
    ASSERT_NE(proxy, nullptr);
    // Clear overwrites the first reference to the object, and the next line stores it again, so
    // from here cell (1, 1) alone holds it. Both calls store structs, yet the proxy must stay the
    // same.
    grid->Clear(*Struct(NewStruct()));
    grid->SetCell(1, 1, *Struct(object));
    EXPECT_EQ(grid->GetProxy(), proxy) << "made once";
    // Drops the values the fixture holds, which could otherwise keep the struct alive and hide a
    // missing reference from the grid.
    m_values.clear();

    GCCollectAll();
    EXPECT_EQ(weak->m_pTarget, object) << "the grid keeps the struct";
    // The slot is emptied first so the table never points at a deleted grid. The check below
    // follows two collections, so the struct need not be gone after the first.
    g_DsGridTable.slots[index] = nullptr;
    delete grid;
    GCCollectAll();
    GCCollectAll();
    EXPECT_EQ(weak->m_pTarget, nullptr) << "freed once the grid is gone";
}

} // namespace
