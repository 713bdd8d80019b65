// CSV text into ds_grids: line ends, blank lines, quoting, widths, refused
// files, and load_csv reading from the save area and the bundle.
#include "DSFunctionsTestSupport.h"

#include "../Run/MiscTestSupport.h"
#include "Data/CsvFileBuiltins.h"
#include "Data/DSCsv.h"
#include "Data/DSGrid.h"
#include "Extensions/Extensions.h"
#include "Run/InitFunctions.h"
#include "Storage/SaveArea.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace ds_functions_test;
namespace fs = std::filesystem;

using Cells = std::vector<std::vector<std::string>>;

// The grid's cells as text, row by row ("0" for a cell that kept the
// default number).
Cells CellsOf(int32_t index) {
    Cells cells;
    CDS_Grid* grid = g_DsGridTable.Get(index);
    // A slot without a grid gives an empty table, which compares unequal to an expected table that
    // has rows.
    if (grid == nullptr) return cells;
    for (int32_t y = 0; y < grid->GetHeight(); ++y) {
        // The reference lasts only until the next emplace_back, which may move the rows, so one
        // row is finished before the next is started.
        std::vector<std::string>& row = cells.emplace_back();
        for (int32_t x = 0; x < grid->GetWidth(); ++x) {
            const RValue* cell = grid->GetCell(x, y);
            // The mask drops the flag bits beside the kind, so a string with flags still counts as
            // a string. Numbers go through int, so a cell left at 0.0 reads "0" and not
            // "0.000000".
            row.push_back((cell->kind & KIND_MASK) == VALUE_STRING
                              ? RValueGetCString(cell)
                              : std::to_string(static_cast<int>(cell->val)));
        }
    }
    return cells;
}

// Counts the occupied slots and not the table's count, because the count keeps its height after a
// grid is destroyed.
int32_t LiveGrids() {
    int32_t live = 0;
    for (int32_t i = 0; i < g_DsGridTable.count; ++i)
        if (g_DsGridTable.Get(i) != nullptr) ++live;
    return live;
}

class DsCsvTest : public DsBuiltinsTest {
protected:
    // Runs the parser on a copy, so the case's text stays as written whatever happens to the
    // buffer. The copy is gone on return, so the cells that CellsOf reads later must own their
    // text.
    int32_t Parse(const std::string& text) {
        std::string copy = text;
        return CsvTextToDsGrid(copy.data(), static_cast<int32_t>(copy.size()), "test.csv");
    }
};

TEST_F(DsCsvTest, TextBecomesAGridOfStrings) {
    struct Case {
        const char* name;
        // A std::string with an explicit length can carry the embedded NUL. That case hands over
        // 13 bytes, yet the grid must end at the NUL in byte 8 and leave out "e,f".
        std::string text;
        Cells cells;
    } cases[] = {
        {"CR LF", "a,b\r\nc,d\r\n", {{"a", "b"}, {"c", "d"}}},
        {"LF", "a,b\nc,d\n", {{"a", "b"}, {"c", "d"}}},
        {"CR", "a,b\rc,d", {{"a", "b"}, {"c", "d"}}},
        {"no final line end", "a,b\r\nc,d", {{"a", "b"}, {"c", "d"}}},
        {"blank lines", "\r\na,b\r\n\r\n\n\nc,d\n\n", {{"a", "b"}, {"c", "d"}}},
        {"quoted comma and doubled quote", "\"x, \"\"y\"\"\",z\n", {{"x, \"y\"", "z"}}},
        {"quoted line break", "\"one\r\ntwo\",3\n4,5\n", {{"one\r\ntwo", "3"}, {"4", "5"}}},
        {"quoted quote run", "\"\"\"a\",\"\"\n", {{"\"a", ""}}},
        {"empty cells", ",,\n1,,3\n", {{"", "", ""}, {"1", "", "3"}}},
        // The first row sets the width: more cells are dropped, fewer keep
        // the grid's default.
        {"wider later row", "a,b\n1,2,3,4\n", {{"a", "b"}, {"1", "2"}}},
        {"shorter later row", "a,b,c\n1\n", {{"a", "b", "c"}, {"1", "0", "0"}}},
        {"text ends at a NUL", std::string("a,b\nc,d\n\0e,f\n", 13), {{"a", "b"}, {"c", "d"}}},
        {"UTF-8 kept", "\xC3\xA9t\xC3\xA9,\xE2\x82\xAC\n", {{"\xC3\xA9t\xC3\xA9", "\xE2\x82\xAC"}}},
    };
    // A refused text stops the whole test, since its index is useless to CellsOf; a wrong table is
    // reported by name and the loop goes on.
    for (const Case& c : cases) {
        const int32_t index = Parse(c.text);
        ASSERT_GE(index, 0) << c.name;
        EXPECT_EQ(CellsOf(index), c.cells) << c.name;
    }
}

// The count from the first function sizes the array of the second, so the two must agree on what a
// row is. In "a\n\rb" the LF ends a row and the CR ends a blank line that is not counted, which
// leaves 2; the quoted LF in "\"a\nb\"\nc" ends nothing, so that is 2 as well.
TEST_F(DsCsvTest, RowsAreCountedAndSplitAlike) {
    struct Case {
        std::string text;
        int32_t rows;
    } cases[] = {{"", 0},       {"\r\n\n", 0},      {"a", 1},       {"a\r\n", 1},
                 {"a\n\rb", 2}, {"\"a\nb\"\nc", 2}, {"a\r\rb\r", 2}};
    for (const Case& c : cases) {
        std::string text = c.text;
        const int32_t length = static_cast<int32_t>(text.size());
        EXPECT_EQ(CountCsvRows(text.data(), length), c.rows) << c.text;
        char** rows = SplitCsvRows(text.data(), c.rows, length);
        // Zero rows give a null pointer, not an empty array, so callers must test for it.
        EXPECT_EQ(rows == nullptr, c.rows == 0) << c.text;
        // The caller owns the array and frees it with a single MEMORY_FREE; the rows are not freed
        // one by one.
        if (rows != nullptr) MEMORY_FREE(rows);
    }
}

TEST_F(DsCsvTest, AFileThatCannotBeParsedIsRefusedWithAMessage) {
    misc_test::ConsoleCapture console;
    const int32_t live = LiveGrids();
    // The quote before b is never closed, so the line end and "c,d" belong to that cell and the
    // text ends inside it. The whole text is refused, including the cell "a" that was complete.
    EXPECT_EQ(Parse("a,\"b\nc,d\n"), -1);
    EXPECT_EQ(console.Joined(), "load_csv - test.csv cannot be read: a quoted cell is not closed\n");
    EXPECT_EQ(LiveGrids(), live) << "no grid is made";
    // An empty text makes no grid either, without a message.
    EXPECT_EQ(Parse(""), -1);
    EXPECT_EQ(Parse("\r\n\r\n"), -1);
    // Still the one line of the unclosed quote: the two empty texts added none.
    EXPECT_EQ(console.Get().size(), 1u);
}

TEST_F(DsCsvTest, SetGridCellFromTextIgnoresCellsOutsideTheGrid) {
    // The grid is 2 wide and 1 high, so (1,0) is the last valid cell, while x = 2 and y = 1 are
    // the first ones past each edge.
    const int32_t index = Parse("a,b\n");
    CDS_Grid* grid = g_DsGridTable.Get(index);
    SetGridCellFromText(grid, 1, 0, "z");
    SetGridCellFromText(grid, 2, 0, "outside");
    SetGridCellFromText(grid, 0, 1, "outside");
    SetGridCellFromText(grid, -1, 0, "outside");
    // A null text must leave the cell as it is; had it stored an empty string, the "a" expected
    // below would be gone.
    SetGridCellFromText(grid, 0, 0, nullptr);
    SetGridCellFromText(nullptr, 0, 0, "none");
    EXPECT_EQ(CellsOf(index), (Cells{{"a", "z"}}));
}

// A save area and a bundle folder in a temporary folder while it lives.
class Folders {
public:
    Folders() {
        std::string pattern = (fs::path(testing::TempDir()) / "csv-XXXXXX").string();
        // mkdtemp writes the final name over the X's in place, so it needs a writable buffer; the
        // name is copied into m_root before that buffer goes away.
        m_root = mkdtemp(pattern.data());
        fs::create_directories(m_root / "save");
        fs::create_directories(m_root / "bundle");
        SetSaveAreaFolder((m_root / "save").c_str());
        SetGameBundleDirectory((m_root / "bundle").c_str());
    }
    // Both folders are global settings, so they are reset before the tree is deleted and later
    // tests do not look into a folder that is gone. The error_code form keeps remove_all from
    // throwing out of a destructor.
    ~Folders() {
        SetSaveAreaFolder(nullptr);
        SetGameBundleDirectory(nullptr);
        std::error_code ignored;
        fs::remove_all(m_root, ignored);
    }
    // A copy would delete the folder in its destructor while the first object still uses it.
    Folders(const Folders&) = delete;
    Folders& operator=(const Folders&) = delete;
    void Write(const char* where, const char* name, const std::string& bytes) const {
        // The temporary stream closes at the end of the statement, so the bytes are on disk before
        // load_csv runs. Binary mode keeps "\r\n" exactly as given.
        std::ofstream(m_root / where / name, std::ios::binary) << bytes;
    }

private:
    fs::path m_root;
};

TEST_F(DsCsvTest, LoadCsvReadsTheSaveAreaBeforeTheBundle) {
    // The fixture registers only the data-structure built-ins, so the file functions are added
    // before load_csv is called by name.
    InitFileFunctions();
    Folders folders;
    folders.Write("bundle", "both.csv", "bundle\n");
    folders.Write("save", "both.csv", "save\n");
    folders.Write("bundle", "only.csv", "b1,b2\r\n");
    // The result lives in the fixture's deque, where adding later results does not move it, so the
    // reference stays good across further calls.
    RValue& both = Call("load_csv", {Str("both.csv")});
    ASSERT_EQ(both.kind, static_cast<uint32_t>(VALUE_REF));
    // A handle holds the type id in its upper 32 bits and the table index in its lower 32.
    EXPECT_EQ(static_cast<int32_t>(static_cast<uint64_t>(both.v64) >> 32), kDsGridTypeId);
    EXPECT_EQ(CellsOf(static_cast<int32_t>(both.v64 & 0xFFFFFFFF)), (Cells{{"save"}}));
    RValue& only = Call("load_csv", {Str("only.csv")});
    EXPECT_EQ(CellsOf(static_cast<int32_t>(only.v64 & 0xFFFFFFFF)), (Cells{{"b1", "b2"}}));
    // Missing or outside both places: -1.
    EXPECT_TRUE(IsReal(Call("load_csv", {Str("missing.csv")}), -1));
    // Seen from the save folder this path leads to a file that exists, so -1 shows the path is
    // refused and not merely missing.
    EXPECT_TRUE(IsReal(Call("load_csv", {Str("../bundle/only.csv")}), -1));
    EXPECT_NE(Raised("load_csv", {Real(3)}).find("load_csv - parameter should be a filename"),
              std::string::npos);
}

} // namespace
