// What the palette scripts and the palette controller share: the
// controller's object, the value of a colour entry that does not cycle, and
// the array helpers its tables are written with.
#pragma once

#include "Core/CompiledGame.h"
#include "Core/RValue.h"

#include <cstdint>

namespace game {

inline constexpr int32_t kPaletteObject = 34;
// Duration, SwapTime and Sequence of a colour entry without a cycle.
inline constexpr double kNoCycle = -4;

// Whether a value is the bool false (or a number equal to it); an array,
// such as a palette record, never is.
bool IsFalse(const RValue& value);

// rows[row][column] := value, making the row an array when it is none.
void SetElement2(CInstance* self, RValue& rows, int32_t row, int32_t column, const RValue& value);

} // namespace game
