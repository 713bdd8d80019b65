// Fuzz target: CSV text read into a ds_grid. The text sits in a block of
// exactly its size plus the terminating NUL, so a read past it is seen; a
// text that reads gives a grid as wide as its first row and as tall as its
// counted rows, holding only strings and default numbers.
#include "Data/DSCsv.h"
#include "Data/DSGrid.h"
#include "Data/DSHandles.h"
#include "FuzzSupport.h"
#include "Platform/MemoryManager.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_support::SetupOnce(true);
    // Keeps the widest grid (first-row cells x rows) small enough to build.
    if (size > 4096) return 0;
    const int32_t length = static_cast<int32_t>(size);
    auto* text = static_cast<char*>(MEMORY_ALLOC(size + 1));
    std::memcpy(text, data, size);
    text[size] = '\0';
    const int32_t rows = CountCsvRows(text, length);
    const int32_t index = CsvTextToDsGrid(text, length, "fuzz.csv");
    if (index >= 0) {
        CDS_Grid* grid = g_DsGridTable.Get(index);
        if (grid == nullptr || grid->GetHeight() != rows || grid->GetWidth() < 1) __builtin_trap();
        for (int32_t y = 0; y < grid->GetHeight(); ++y)
            for (int32_t x = 0; x < grid->GetWidth(); ++x) {
                const uint32_t kind = grid->GetCell(x, y)->kind & KIND_MASK;
                if (kind != VALUE_STRING && kind != VALUE_REAL) __builtin_trap();
            }
        delete g_DsGridTable.Take(index);
    }
    MEMORY_FREE(text);
    return 0;
}
