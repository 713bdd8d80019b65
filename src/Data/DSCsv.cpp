#include "Data/DSCsv.h"

#include "Core/RValue.h"
#include "Data/DSGrid.h"
#include "Data/DSHandles.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Storage/GameFiles.h"

#include <cstring>
#include <string>

namespace {

// The line-break flags of the row scan, outside quotes: a CR ends a row
// unless it follows a CR or stands at a line start; an LF likewise; any
// other character clears both.
struct RowScan {
    bool inQuotes = false;
    bool lastWasCR = false;
    bool atLineStart = true;
    int32_t quoteRun = 0; // double quotes in a row inside the quoted part

    // Steps over text[i] (i < length); true when it ends a row.
    bool Step(const char* text, int32_t i, int32_t length) {
        const char c = text[i];
        if (inQuotes) {
            if (c == '"') {
                // Part of an escaped quote when it follows an odd run of
                // quotes or another one follows; otherwise it closes.
                const bool escaped = (quoteRun & 1) != 0 || (i + 1 < length && text[i + 1] == '"');
                if (escaped) {
                    ++quoteRun;
                } else {
                    inQuotes = false;
                    quoteRun = 0;
                }
            } else {
                quoteRun = 0;
            }
            return false;
        }
        if (c == '\r' || c == '\n') {
            const bool ends = !lastWasCR && !atLineStart;
            if (c == '\r')
                lastWasCR = true;
            else
                atLineStart = true;
            return ends;
        }
        if (c == '"') {
            inQuotes = true;
            quoteRun = 0;
        }
        lastWasCR = false;
        atLineStart = false;
        return false;
    }
};

// The text's length up to its first NUL.
int32_t ScanLength(const char* text, int32_t length) {
    const void* nul = length > 0 ? std::memchr(text, '\0', static_cast<size_t>(length)) : nullptr;
    return nul != nullptr ? static_cast<int32_t>(static_cast<const char*>(nul) - text)
                          : (length > 0 ? length : 0);
}

// Walks one row (zero-terminated) cell by cell into cell (a buffer as long
// as the row), calling store(column, text) for each cell; returns the count.
template <typename Store>
int32_t WalkRow(const char* row, char* cell, Store store) {
    int32_t column = 0;
    size_t used = 0;
    bool inQuotes = false;
    for (const char* p = row; *p != '\0'; ++p) {
        if (inQuotes) {
            if (*p == '"') {
                if (p[1] == '"') {
                    cell[used++] = '"';
                    ++p;
                } else {
                    inQuotes = false;
                }
            } else {
                cell[used++] = *p;
            }
        } else if (*p == '"') {
            inQuotes = true;
        } else if (*p == ',') {
            cell[used] = '\0';
            store(column++, cell);
            used = 0;
        } else {
            cell[used++] = *p;
        }
    }
    cell[used] = '\0';
    store(column++, cell);
    return column;
}

} // namespace

int32_t CountCsvRows(const char* text, int32_t length) {
    if (text == nullptr) return 0;
    length = ScanLength(text, length);
    RowScan scan;
    int32_t rows = 0;
    for (int32_t i = 0; i < length; ++i)
        if (scan.Step(text, i, length)) ++rows;
    if (scan.lastWasCR) return rows;
    return scan.atLineStart ? rows : rows + 1;
}

char** SplitCsvRows(char* text, int32_t rowCount, int32_t length) {
    if (text == nullptr || rowCount <= 0) return nullptr;
    length = ScanLength(text, length);
    if (length == 0) return nullptr;
    auto** rows = static_cast<char**>(MEMORY_ALLOC_ZERO(sizeof(char*) * static_cast<uint64_t>(rowCount)));
    RowScan scan;
    int32_t found = 0;
    for (int32_t i = 0; i < length; ++i) {
        // A row starts at the first character after a line start or a CR.
        const bool starts =
            !scan.inQuotes && (scan.atLineStart || scan.lastWasCR) && text[i] != '\r' && text[i] != '\n';
        const bool breakOutside = !scan.inQuotes && (text[i] == '\r' || text[i] == '\n');
        if (starts && found < rowCount) rows[found++] = text + i;
        scan.Step(text, i, length);
        if (breakOutside) text[i] = '\0';
    }
    // Counted and split by the same scan, so every start was found; rows a
    // caller over-counted point at the terminating NUL.
    for (; found < rowCount; ++found)
        rows[found] = text + length;
    return rows;
}

void SetGridCellFromText(CDS_Grid* grid, int32_t column, int32_t row, const char* text) {
    if (grid == nullptr || text == nullptr || grid->GetCell(column, row) == nullptr) return;
    RValueHolder value;
    SetStringValue(&value, text);
    grid->SetCell(column, row, value);
}

int32_t CsvTextToDsGrid(char* text, int32_t length, const char* name) {
    if (text == nullptr) return -1;
    length = ScanLength(text, length);
    const char* label = name != nullptr ? name : "";
    {
        RowScan scan;
        for (int32_t i = 0; i < length; ++i)
            scan.Step(text, i, length);
        if (scan.inQuotes) {
            OutputConsole->Output("load_csv - %s cannot be read: a quoted cell is not closed\n", label);
            return -1;
        }
    }
    const int32_t rowCount = CountCsvRows(text, length);
    char** rows = SplitCsvRows(text, rowCount, length);
    if (rows == nullptr) return -1;
    // One cell buffer serves every row: no cell is longer than the text.
    auto* cell = static_cast<char*>(MEMORY_ALLOC(static_cast<uint64_t>(length) + 1));
    const int32_t columns = WalkRow(rows[0], cell, [](int32_t, const char*) {});
    int32_t index = -1;
    if (!DsGridSizeFits(columns, rowCount)) {
        OutputConsole->Output("load_csv - %s cannot be read: %d x %d cells do not fit in a grid\n", label,
                              columns, rowCount);
    } else {
        index = g_DsGridTable.Store(columns, rowCount);
        if (CDS_Grid* grid = g_DsGridTable.Get(index)) {
            for (int32_t row = 0; row < rowCount; ++row)
                WalkRow(rows[row], cell, [grid, row](int32_t column, const char* value) {
                    SetGridCellFromText(grid, column, row, value);
                });
        }
    }
    MEMORY_FREE(cell);
    MEMORY_FREE(rows);
    return index;
}

int32_t LoadCsvToDsGrid(const char* fileName) {
    if (fileName == nullptr || fileName[0] == '\0') return -1;
    // The save area's copy first, then the bundle's.
    int32_t size = 0;
    uint8_t* data = LoadSaveAreaOrBundleFile(fileName, &size);
    if (data == nullptr) return -1;
    const int32_t grid = CsvTextToDsGrid(reinterpret_cast<char*>(data), size, fileName);
    MEMORY_FREE(data);
    return grid;
}
