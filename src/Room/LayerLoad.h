// Layers from room data: the layer records of a room, the packed tilemap
// cells, and copying a room's layers into another room.
#pragma once

#include "Room/LayerMain.h"

#include <cstddef>
#include <cstdint>

struct CRoom;

// Builds the room resource's layers and elements from the layer list at
// `listOffset` (a count and that many record offsets; every offset counts
// from `base`; 0: no list). Names, texts and packed cells are not copied:
// they keep pointing into the block. Every count, offset and packed cell
// stream is checked against [base, base + size); false when the data is
// malformed (a packed stream of the wrong size also prints its console
// line). Layers built before a failure stay on the room.
bool BuildLayersFromChunk(CRoom* room, uint8_t* base, size_t size, uint32_t listOffset);

// Decodes packed cells: runs of a header byte h, then either one cell value
// repeated (h & 0x7F) + 1 times (bit 7 set) or (h & 0x7F) literal values,
// until `count` cells are produced or the source ends. The destination (null
// allowed: only counting) never receives more than `count` cells. Returns
// the number of cells the runs produced; when that is not `count`, prints
// "size mismatch got %d expected %d - sz=%d". `consumed` (optional) receives
// the number of source bytes read.
int32_t DecodeTilemapCells(const uint8_t* source, size_t sourceSize, TileCell* destination, int32_t count,
                           size_t* consumed);

// The tilemap's cells decoded from their packed form when it has no cell
// array yet; false when there is nothing to decode.
bool UnpackTilemapCells(CLayerTilemapElement* tilemap);

// A copy of a text element's text, owned by the element (ownsText; freed
// with delete[] when the element goes).
char* CopyText(const char* text);
