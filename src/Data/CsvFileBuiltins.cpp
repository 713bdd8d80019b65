/*
 * Lets scripts load a CSV file into a grid, and lists that function in a one-row table.
 */
#include "Data/CsvFileBuiltins.h"

#include "Core/Conversion.h"
#include "Core/Error.h"
#include "Data/DSCsv.h"
#include "Data/DSHandles.h"

void F_LoadCsv(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    // The result is -1 first, so a non-string argument or a negative grid index leaves that number
    // in place of a handle.
    result.ReleaseIfCounted();
    result.flags = 0;
    result.kind = VALUE_REAL;
    result.val = -1.0;
    if ((args[0].kind & KIND_MASK) != VALUE_STRING) {
        RaiseRuntimeError("load_csv - parameter should be a filename");
        return;
    }
    const int32_t grid = LoadCsvToDsGrid(GetArgString(args, 0));
    if (grid >= 0) SetDsHandleValue(&result, kDsGridTypeId, grid);
}

namespace {

constexpr BuiltinRow kFileRows[] = {
    {"load_csv", F_LoadCsv, 1},
};

} // namespace

constexpr BuiltinRows kFileBuiltins{kFileRows};
