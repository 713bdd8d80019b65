// Tilemap cells for tests, from the memory manager as the room frees them.
#pragma once

#include "Room/LayerMain.h"

#include <algorithm>
#include <initializer_list>

namespace tilecells_test {

// A tilemap's own cells holding the values.
inline TileCell* CellsOf(std::initializer_list<TileCell> values) {
    TileCell* cells = AllocateTileCells(values.size());
    std::copy(values.begin(), values.end(), cells);
    return cells;
}

} // namespace tilecells_test
