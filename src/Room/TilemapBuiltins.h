// The tile and tilemap built-ins: the tile_* functions that take a cell
// value apart and put it together, and the tilemap_* functions that find a
// tilemap element of the layer target room by its element id and read or
// change its cells, size, position, tile set and masks, with the global tile
// mask and the conversions between room pixels and cells.
//
// The layer family's registration lists kTilemapBuiltins first. Main thread
// only, inside script code.
#pragma once

#include "Core/Function.h"
#include "Room/LayerMain.h"

// The 34 rows in their registration order.
extern const BuiltinRows kTilemapBuiltins;

// True when a tilemap of width x height cells (each side at least 1) stays
// within kMaxTilemapCells; otherwise raises the function's runtime error.
bool TilemapSizeAllowed(const char* function, int32_t width, int32_t height);

// Gives the tilemap a zero-filled grid of the new size (each side at least
// 1), keeping the cells of the old grid that still fit; nothing when the
// size does not change. Packed cells are expanded first. A size past the
// limit raises the function's error, memory that cannot be had the
// out-of-memory error; the tilemap then stays as it was.
void ResizeTilemap(CLayerTilemapElement* tilemap, int32_t width, int32_t height, const char* function);
