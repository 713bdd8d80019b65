// The random built-ins over the process-wide generator (Base/Random.h).
#pragma once

#include "Core/Function.h"
#include "Core/RValue.h"
#include "Core/VVObject.h"

// With count <= 0 the result is the number 0 and nothing is drawn; otherwise
// the result becomes a copy of *values[RandomBelow(count)] (one draw).
void ChooseRandomArgument(RValue& result, int count, RValue** values);

// The random built-ins (registered by the math registration).
void F_Random(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_RandomRange(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_Irandom(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_IrandomRange(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_RandomSetSeed(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_RandomGetSeed(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// randomize and randomise.
void F_Randomize(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_Choose(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);

// ---------------------------------------------------------------------------
// Registration rows, each span in its registration order; InitQXLFunctions
// places the spans among the other areas' rows.

// random .. randomise (8 rows).
extern const BuiltinRows kRandomBuiltins;
// choose (1 row).
extern const BuiltinRows kChooseBuiltins;
