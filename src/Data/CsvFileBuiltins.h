// The file built-ins: load_csv (a CSV file into a new ds_grid).
// Main thread only.
#pragma once

#include "Core/Function.h"
#include "Core/RValue.h"
#include "Core/VVObject.h"

void F_LoadCsv(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);

// load_csv (1 row).
extern const BuiltinRows kFileBuiltins;
