// The tile and tilemap built-ins.
//
// A cell value keeps the tile index in bits 0-18 and the mirror, flip and
// rotate flags in bits 28-30; the tile_* functions keep every other bit as
// given. The tilemap_* functions look their element up in the layer target
// room through the room's one-entry cache. Every one of them first sets its
// default result (-1, or false for the two boolean setters) and checks its
// argument count; a missing tilemap is no error: the default stays, with a
// console line for the functions that report it. Cells still packed in the
// game data are expanded into an owned grid before they are read or
// written, so a grid a function changes is always the element's own.
#include "Room/TilemapBuiltins.h"

#include "Core/Conversion.h"
#include "Core/Error.h"
#include "Core/Main.h"
#include "Room/Background.h"
#include "Room/LayerLoad.h"
#include "Room/LayerRoom.h"
#include "Room/RoomMain.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// The bits of a cell value that are not the tile index.
constexpr uint32_t kTileFlagsMask = ~kTileIndexMask;

// What a tilemap_* function needs of the common steps.
struct TilemapCall {
    // Goes into the error and console texts and, for the two resize functions, on to
    // ResizeTilemap, so it has to be the name a script author knows.
    const char* name;
    // The exact count, the tilemap id included; it repeats the number in the function's row of
    // kRows, so the two change together.
    int32_t argumentCount;
    // A missing tilemap prints "<name>() - couldn't find specified tilemap".
    bool reportMissing;
    // An element without a layer counts as missing.
    bool needsLayer;
    // The default result is false (else -1).
    bool boolean = false;
    // Ends the wrong-count text.
    const char* countEnd = "";
    // Ends the corrupted-cells and missing-tile-set texts.
    const char* errorEnd = "";
};

void SetBool(RValue& result, bool value) {
    result.AssignBool(value ? 1 : 0);
}

// Demands the exact count: one argument too many raises just like one too few. The callers read
// their arguments straight afterwards without testing again, so this call has to stay ahead of the
// first read.
void CheckArgumentCount(const char* name, int argc, int32_t expected, const char* end = "") {
    if (argc != expected) RaiseRuntimeError("%s() - wrong number of arguments%s", name, end);
}

// The default result, the argument count, the element: null when the
// tilemap is missing (reported as the call says).
CLayerTilemapElement* FindTilemap(RValue& result, int argc, const RValue* args, const TilemapCall& call) {
    // Stored before anything can fail, so every later early return in a caller leaves a valid
    // answer without setting one itself.
    if (call.boolean)
        SetBool(result, false);
    else
        SetReal(result, -1.0);
    // Comes before the id is read, because args need not hold an entry 0 when the count is wrong.
    CheckArgumentCount(call.name, argc, call.argumentCount, call.countEnd);
    const int32_t elementId = GetArgInt32(args, 0);
    // Without a target room the call takes the same path as an unknown id: null is returned and
    // the default result stays.
    CRoom* room = GetLayerTargetRoom();
    CLayerElement* element = room != nullptr ? room->FindElement(elementId, nullptr) : nullptr;
    // The id may name an element of another kind, so the kind is tested before the cast below
    // relies on it. needsLayer has to be set by every function that reaches PixelToCell, which
    // reads the layer without a test.
    if (element == nullptr || element->kind != kLayerElementTilemap ||
        (call.needsLayer && element->layer == nullptr)) {
        // Only a console line, not an error: the script carries on with the default result.
        if (call.reportMissing) ConsolePrintf("%s() - couldn't find specified tilemap\n", call.name);
        return nullptr;
    }
    // Valid only because the kind was compared above; the cast itself checks nothing.
    return static_cast<CLayerTilemapElement*>(element);
}

// The tilemap has cells, owned or packed.
bool HasCells(const CLayerTilemapElement* tilemap) {
    // Lets a caller find out that a grid exists without expanding it, so a packed tilemap stays
    // packed.
    return tilemap->cells != nullptr || tilemap->packedCells != nullptr;
}

// Shared by the functions that cannot go on without a grid, whether they expand it (OwnedCells) or
// only test for it (HasCells).
void RaiseCorrupted(const TilemapCall& call) {
    RaiseRuntimeError("%s() - tilemap element corrupted%s", call.name, call.errorEnd);
}

// The owned cells (packed ones expanded first); raises when there are none.
TileCell* OwnedCells(CLayerTilemapElement* tilemap, const TilemapCall& call) {
    // Expansion comes first, so that the single test of cells below covers both the packed and the
    // owned form.
    UnpackTilemapCells(tilemap);
    if (tilemap->cells == nullptr) RaiseCorrupted(call);
    return tilemap->cells;
}

// The tilemap's tile set; raises when it is missing.
const CBackground* TileSetOf(const CLayerTilemapElement* tilemap, const TilemapCall& call) {
    // Looked up anew at each call, because the tilemap stores just an index and tilemap_tileset
    // changes it without checking it.
    const CBackground* tileSet = GetBackgroundByIndex(tilemap->tileSet);
    if (tileSet == nullptr)
        RaiseRuntimeError("%s() - could not find tileset for this map%s", call.name, call.errorEnd);
    // Callers dereference this without a null test; a missing tile set must never get past the
    // raise above.
    return tileSet;
}

// The cell under the room pixel; false when the pixel lies outside the
// grid. The cell is found in single precision with the reciprocal of the
// tile size formed first.
bool PixelToCell(const CLayerTilemapElement* tilemap, const CBackground* tileSet, float px, float py,
                 int32_t* cellX, int32_t* cellY) {
    // The position relative to the grid's corner, which is the tilemap's own position plus its
    // layer's offset. With x 10, a layer offset of 20 and pixel 100, dx is 70; tiles 16 wide then
    // give 70 * 0.0625 = 4.375, which is column 4.
    const float dx = px - (tilemap->x + tilemap->layer->xOffset);
    const float dy = py - (tilemap->y + tilemap->layer->yOffset);
    // The product is formed in 64 bits, since tile size times cell count can pass the 32-bit range
    // on a long tilemap; it becomes a float only afterwards.
    const auto spanX = static_cast<float>(int64_t{tileSet->m_tileWidth} * tilemap->width);
    const auto spanY = static_cast<float>(int64_t{tileSet->m_tileHeight} * tilemap->height);
    // The far edge is outside: with 10 columns of 16 pixels, dx 160 is refused. A tile size of 0
    // gives a span of 0 and is refused here too, which keeps the divisions below from dividing by
    // zero.
    if (dx < 0.0f || dx >= spanX || dy < 0.0f || dy >= spanY) return false;
    const float stepX = 1.0f / static_cast<float>(tileSet->m_tileWidth);
    const float stepY = 1.0f / static_cast<float>(tileSet->m_tileHeight);
    *cellX = static_cast<int32_t>(std::floor(dx * stepX));
    *cellY = static_cast<int32_t>(std::floor(dy * stepY));
    return true;
}

// Rounding in PixelToCell's float product can carry a pixel just short of the far edge onto the
// column or row one past the last, so its result is clamped before a cell is read or written. The
// tilemap must be at least 1 by 1, as std::clamp needs a lower bound not above the upper one; a
// true answer from PixelToCell implies that for positive tile sizes.
void ClampCell(const CLayerTilemapElement* tilemap, int32_t* cellX, int32_t* cellY) {
    *cellX = std::clamp(*cellX, 0, tilemap->width - 1);
    *cellY = std::clamp(*cellY, 0, tilemap->height - 1);
}

// The index a setter checks: the value as every mask shows it.
bool IndexFitsTileSet(const CLayerTilemapElement* tilemap, const CBackground* tileSet, uint32_t value) {
    // Bits hidden by either mask do not count, nor do the flags. With a tilemap mask of 3 and a
    // full global mask, value 5 is checked as index 1, although the setters store the unmasked 5.
    const uint32_t index = tilemap->mask & g_GlobalTileMask & value & kTileIndexMask;
    // Both sides are compared as signed 64-bit numbers. A tile set with a count of 0 refuses every
    // value, index 0 included.
    return static_cast<int64_t>(index) < tileSet->m_tileCount;
}

// Cells lie row after row: in a grid 10 wide, column 3 of row 2 is entry 2 * 10 + 3 = 23. Nothing
// is checked here, so the cells must be expanded already and the position must have passed
// InsideGrid or ClampCell.
TileCell& CellAt(CLayerTilemapElement* tilemap, int32_t cellX, int32_t cellY) {
    return tilemap->cells[static_cast<size_t>(cellY) * static_cast<size_t>(tilemap->width) +
                          static_cast<size_t>(cellX)];
}

// For positions a script gives as cells: a cell outside the grid is refused, whereas the pixel
// functions clamp after their own range test.
bool InsideGrid(const CLayerTilemapElement* tilemap, int32_t cellX, int32_t cellY) {
    return cellX >= 0 && cellX < tilemap->width && cellY >= 0 && cellY < tilemap->height;
}

// --- tile_*

// The cell value with the flag bit set when the flag argument is above 0.5.
void SetTileFlag(RValue& result, int argc, const RValue* args, const char* name, uint32_t bit) {
    // No default result is stored first, as in the other tile_* functions: they work on a plain
    // number and have no missing tilemap to answer for.
    CheckArgumentCount(name, argc, 2);
    auto value = static_cast<uint32_t>(GetArgInt32(args, 0));
    // Exactly 0.5 clears the flag; true, passed as 1, sets it.
    if (GetArgFloat(args, 1) > 0.5f)
        value |= bit;
    else
        value &= ~bit;
    // Goes back through a signed integer, so a value with bit 31 set comes out negative, the form
    // in which GetArgInt32 takes it in again. Index 5 with the flip flag (bit 29) gives 536870917.
    SetReal(result, static_cast<int32_t>(value));
}

// The bits of the cell value under the mask, shifted down.
void GetTileBits(RValue& result, int argc, const RValue* args, const char* name, uint32_t mask, int shift) {
    // Serves the index (shift 0) and the three flags alike. For a flag, the shift must equal the
    // position of the mask's single bit, so that the answer is 0 or 1: 536870917 holds index 5,
    // and its flip bit shifted down by 29 gives 1.
    CheckArgumentCount(name, argc, 1);
    SetReal(result, (static_cast<uint32_t>(GetArgInt32(args, 0)) & mask) >> shift);
}

void F_TileSetEmpty(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    CheckArgumentCount("tile_set_empty", argc, 1);
    // Clears the index bits alone, so the flags survive and tile_get_empty then answers 1.
    SetReal(result, static_cast<int32_t>(static_cast<uint32_t>(GetArgInt32(args, 0)) & kTileFlagsMask));
}

void F_TileSetIndex(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    CheckArgumentCount("tile_set_index", argc, 2);
    const auto value = static_cast<uint32_t>(GetArgInt32(args, 0));
    const auto index = static_cast<uint32_t>(GetArgInt32(args, 1));
    // The old index is cleared before the new one is merged in; without that, replacing index 5 by
    // 9 would leave 5 | 9 = 13.
    SetReal(result, static_cast<int32_t>((value & kTileFlagsMask) | index));
}

void F_TileSetFlip(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetTileFlag(result, argc, args, "tile_set_flip", kTileFlipBit);
}

void F_TileSetMirror(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetTileFlag(result, argc, args, "tile_set_mirror", kTileMirrorBit);
}

void F_TileSetRotate(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetTileFlag(result, argc, args, "tile_set_rotate", kTileRotateBit);
}

void F_TileGetEmpty(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    CheckArgumentCount("tilemap_tile_get_empty", argc, 1);
    // The flags do not matter: a cell with index 0 that is mirrored or rotated still counts as
    // empty. The answer is the number 1 or 0, not a boolean.
    SetReal(result, (static_cast<uint32_t>(GetArgInt32(args, 0)) & kTileIndexMask) == 0 ? 1.0 : 0.0);
}

void F_TileGetIndex(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    GetTileBits(result, argc, args, "tilemap_tile_get_index", kTileIndexMask, 0);
}

void F_TileGetFlip(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    GetTileBits(result, argc, args, "tilemap_tile_get_flip", kTileFlipBit, 29);
}

void F_TileGetMirror(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    GetTileBits(result, argc, args, "tilemap_tile_get_mirror", kTileMirrorBit, 28);
}

void F_TileGetRotate(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    GetTileBits(result, argc, args, "tilemap_tile_get_rotate", kTileRotateBit, 30);
}

// --- tilemap_* cells

void F_TilemapGet(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // Addresses cells directly, so neither the layer's offset nor the tile set is needed and an
    // element without a layer is accepted.
    static constexpr TilemapCall kCall{"tilemap_get", 3, true, false};
    CLayerTilemapElement* tilemap = FindTilemap(result, argc, args, kCall);
    if (tilemap == nullptr) return;
    // Called for its effect: it expands the grid and raises when there is none, after which CellAt
    // may read tilemap->cells.
    OwnedCells(tilemap, kCall);
    const int32_t cellX = GetArgInt32(args, 1);
    const int32_t cellY = GetArgInt32(args, 2);
    // A position outside the grid is no error; the -1 stored by FindTilemap remains the answer.
    if (InsideGrid(tilemap, cellX, cellY)) SetReal(result, CellAt(tilemap, cellX, cellY));
}

void F_TilemapGetAtPixel(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    static constexpr TilemapCall kCall{"tilemap_get_at_pixel", 3, true, true};
    CLayerTilemapElement* tilemap = FindTilemap(result, argc, args, kCall);
    if (tilemap == nullptr) return;
    OwnedCells(tilemap, kCall);
    // The tile size turns pixels into cells, so here a missing tile set raises, while tilemap_get
    // never looks at it.
    const CBackground* tileSet = TileSetOf(tilemap, kCall);
    int32_t cellX = 0, cellY = 0;
    if (!PixelToCell(tilemap, tileSet, GetArgFloat(args, 1), GetArgFloat(args, 2), &cellX, &cellY)) return;
    // Has to stand between PixelToCell and CellAt, because the latter indexes without a check.
    ClampCell(tilemap, &cellX, &cellY);
    SetReal(result, CellAt(tilemap, cellX, cellY));
}

// The column (or row) under the pixel; the cells are not read.
void TilemapCellAtPixel(RValue& result, int argc, RValue* args, const TilemapCall& call, bool column) {
    // Both callers demand a layer in their TilemapCall, which PixelToCell depends on.
    CLayerTilemapElement* tilemap = FindTilemap(result, argc, args, call);
    if (tilemap == nullptr) return;
    // A test for either form is enough, since only the grid's size and position enter the result;
    // packed cells are left unexpanded.
    if (!HasCells(tilemap)) RaiseCorrupted(call);
    const CBackground* tileSet = TileSetOf(tilemap, call);
    int32_t cellX = 0, cellY = 0;
    // Column and row are always found together, and a pixel outside the grid in either direction
    // leaves -1 for both functions.
    if (PixelToCell(tilemap, tileSet, GetArgFloat(args, 1), GetArgFloat(args, 2), &cellX, &cellY))
        SetReal(result, column ? cellX : cellY);
}

void F_TilemapGetCellXAtPixel(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    static constexpr TilemapCall kCall{"tilemap_get_cell_x_at_pixel", 3, true, true};
    TilemapCellAtPixel(result, argc, args, kCall, true);
}

void F_TilemapGetCellYAtPixel(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    static constexpr TilemapCall kCall{"tilemap_get_cell_y_at_pixel", 3, true, true};
    TilemapCellAtPixel(result, argc, args, kCall, false);
}

void F_TilemapClear(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // The result stays -1 even after a successful clear; the function reports nothing back.
    static constexpr TilemapCall kCall{"tilemap_clear", 2, false, true};
    CLayerTilemapElement* tilemap = FindTilemap(result, argc, args, kCall);
    if (tilemap == nullptr) return;
    // The grid must be the element's own before it is filled, as packed cells belong to the game
    // data.
    TileCell* cells = OwnedCells(tilemap, kCall);
    const auto value = static_cast<TileCell>(GetArgInt32(args, 1));
    // Writes the whole value, flags included, into each cell, with no check against the tile set.
    std::fill_n(cells, static_cast<size_t>(tilemap->width) * static_cast<size_t>(tilemap->height), value);
}

void F_TilemapSet(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    static constexpr TilemapCall kCall{"tilemap_set", 4, true, false, true, "\n"};
    CLayerTilemapElement* tilemap = FindTilemap(result, argc, args, kCall);
    if (tilemap == nullptr) return;
    // Not OwnedCells, because a tilemap without cells is tolerated here: it prints a line and
    // answers false where tilemap_set_at_pixel raises.
    UnpackTilemapCells(tilemap);
    if (tilemap->cells == nullptr) {
        ConsolePrintf("tilemap_set() - tilemap is 0 by 0, not setting anything\n");
        return;
    }
    const auto value = static_cast<TileCell>(GetArgInt32(args, 1));
    const int32_t cellX = GetArgInt32(args, 2);
    const int32_t cellY = GetArgInt32(args, 3);
    // Silent: the script sees only the false result, with no console line.
    if (!InsideGrid(tilemap, cellX, cellY)) return;
    // A missing tile set skips the index check.
    const CBackground* tileSet = GetBackgroundByIndex(tilemap->tileSet);
    if (tileSet != nullptr && !IndexFitsTileSet(tilemap, tileSet, value)) {
        ConsolePrintf("tilemap_set() - tile index outside tile set size\n");
        return;
    }
    // The value is stored whole. The masks shaped only the check above, so a later change of mask
    // can bring hidden bits back into view.
    CellAt(tilemap, cellX, cellY) = value;
    // Reached only once the cell is written, so true means stored; every return above leaves the
    // default false.
    SetBool(result, true);
}

void F_TilemapSetAtPixel(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    static constexpr TilemapCall kCall{"tilemap_set_at_pixel", 4, true, true, true, "", "\n"};
    CLayerTilemapElement* tilemap = FindTilemap(result, argc, args, kCall);
    if (tilemap == nullptr) return;
    OwnedCells(tilemap, kCall);
    // Raises without a tile set, unlike tilemap_set, because the pixel cannot be placed without
    // its tile size. The index check below therefore needs no null test.
    const CBackground* tileSet = TileSetOf(tilemap, kCall);
    const auto value = static_cast<TileCell>(GetArgInt32(args, 1));
    int32_t cellX = 0, cellY = 0;
    // Pixels start at argument 2, after the id and the cell value; one outside the grid answers
    // false without a message.
    if (!PixelToCell(tilemap, tileSet, GetArgFloat(args, 2), GetArgFloat(args, 3), &cellX, &cellY)) return;
    ClampCell(tilemap, &cellX, &cellY);
    if (!IndexFitsTileSet(tilemap, tileSet, value)) {
        ConsolePrintf("tilemap_set_at_pixel() - tile index outside tile set count\n");
        return;
    }
    CellAt(tilemap, cellX, cellY) = value;
    SetBool(result, true);
}

// --- tilemap_* fields and masks

void F_TilemapGetFrame(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    static constexpr TilemapCall kCall{"tilemap_get_frame", 1, true, false};
    if (CLayerTilemapElement* tilemap = FindTilemap(result, argc, args, kCall))
        SetReal(result, tilemap->frame);
}

void F_TilemapGetGlobalMask(RValue& result, CInstance*, CInstance*, int argc, RValue*) {
    // Looks up no tilemap, so the default that FindTilemap would have stored is set here by hand.
    SetReal(result, -1.0);
    CheckArgumentCount("tilemap_get_global_mask", argc, 0);
    SetReal(result, g_GlobalTileMask);
}

void F_TilemapSetGlobalMask(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetReal(result, -1.0);
    CheckArgumentCount("tilemap_set_global_mask", argc, 1);
    // Shared by all tilemaps: it changes at once which indices both cell setters accept. Cells
    // already stored are not touched, and the result stays -1.
    g_GlobalTileMask = GetArgUInt32(args, 0);
}

void F_TilemapGetMask(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    static constexpr TilemapCall kCall{"tilemap_get_mask", 1, false, false};
    if (CLayerTilemapElement* tilemap = FindTilemap(result, argc, args, kCall))
        SetReal(result, tilemap->mask);
}

void F_TilemapSetMask(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    static constexpr TilemapCall kCall{"tilemap_set_mask", 2, true, false};
    // Replaces the mask of this one tilemap without rewriting its cells, so setting the former
    // mask again restores the former view of them.
    if (CLayerTilemapElement* tilemap = FindTilemap(result, argc, args, kCall))
        tilemap->mask = GetArgUInt32(args, 1);
}

// A silent one-argument getter of a field.
template <auto Field>
void TilemapGetField(RValue& result, int argc, RValue* args, const char* name) {
    // Built at each call rather than as a static constant, because the name arrives as a
    // parameter. The field is a template argument, so one body serves integer and float fields,
    // each widened to double.
    const TilemapCall call{name, 1, false, false};
    if (CLayerTilemapElement* tilemap = FindTilemap(result, argc, args, call))
        SetReal(result, static_cast<double>(tilemap->*Field));
}

void F_TilemapGetWidth(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    TilemapGetField<&CLayerTilemapElement::width>(result, argc, args, "tilemap_get_width");
}

void F_TilemapGetHeight(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    TilemapGetField<&CLayerTilemapElement::height>(result, argc, args, "tilemap_get_height");
}

void F_TilemapGetX(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    TilemapGetField<&CLayerTilemapElement::x>(result, argc, args, "tilemap_get_x");
}

void F_TilemapGetY(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    TilemapGetField<&CLayerTilemapElement::y>(result, argc, args, "tilemap_get_y");
}

void F_TilemapGetTileset(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // Answers the stored index as it is, even when no tile set exists under it.
    TilemapGetField<&CLayerTilemapElement::tileSet>(result, argc, args, "tilemap_get_tileset");
}

void F_TilemapSetWidth(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    static constexpr TilemapCall kCall{"tilemap_set_width", 2, false, false};
    // Passes the present height along, so only the width changes. ResizeTilemap raises the limit
    // error under this function's name, and the result is -1 whether or not the size changed.
    if (CLayerTilemapElement* tilemap = FindTilemap(result, argc, args, kCall))
        ResizeTilemap(tilemap, GetArgInt32(args, 1), tilemap->height, kCall.name);
}

void F_TilemapSetHeight(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    static constexpr TilemapCall kCall{"tilemap_set_height", 2, false, false};
    if (CLayerTilemapElement* tilemap = FindTilemap(result, argc, args, kCall))
        ResizeTilemap(tilemap, tilemap->width, GetArgInt32(args, 1), kCall.name);
}

void F_TilemapX(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    static constexpr TilemapCall kCall{"tilemap_x", 2, false, false};
    // A setter, in spite of its short name; the reader is tilemap_get_x. The position is relative
    // to the layer, whose offset PixelToCell adds.
    if (CLayerTilemapElement* tilemap = FindTilemap(result, argc, args, kCall))
        tilemap->x = GetArgFloat(args, 1);
}

void F_TilemapY(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    static constexpr TilemapCall kCall{"tilemap_y", 2, false, false};
    if (CLayerTilemapElement* tilemap = FindTilemap(result, argc, args, kCall))
        tilemap->y = GetArgFloat(args, 1);
}

void F_TilemapTileset(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    static constexpr TilemapCall kCall{"tilemap_tileset", 2, false, false};
    // Stored unchecked. A wrong index shows up later, when a function that needs the tile size
    // raises through TileSetOf; tilemap_set merely skips its index check.
    if (CLayerTilemapElement* tilemap = FindTilemap(result, argc, args, kCall))
        tilemap->tileSet = GetArgInt32(args, 1);
}

void F_TilemapGetTileWidth(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    static constexpr TilemapCall kCall{"tilemap_get_tile_width", 1, false, false};
    // A missing tilemap answers -1 quietly, but a tilemap whose tile set is missing raises.
    if (CLayerTilemapElement* tilemap = FindTilemap(result, argc, args, kCall))
        SetReal(result, TileSetOf(tilemap, kCall)->m_tileWidth);
}

void F_TilemapGetTileHeight(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    static constexpr TilemapCall kCall{"tilemap_get_tile_height", 1, false, false};
    if (CLayerTilemapElement* tilemap = FindTilemap(result, argc, args, kCall))
        SetReal(result, TileSetOf(tilemap, kCall)->m_tileHeight);
}

// Ties the script names to the functions. The number in each row equals the count the function
// itself checks, so a changed signature has to be changed in both places.
constexpr BuiltinRow kRows[] = {
    {"tile_set_empty", F_TileSetEmpty, 1},
    {"tile_set_index", F_TileSetIndex, 2},
    {"tile_set_flip", F_TileSetFlip, 2},
    {"tile_set_mirror", F_TileSetMirror, 2},
    {"tile_set_rotate", F_TileSetRotate, 2},
    {"tile_get_empty", F_TileGetEmpty, 1},
    {"tile_get_index", F_TileGetIndex, 1},
    {"tile_get_flip", F_TileGetFlip, 1},
    {"tile_get_mirror", F_TileGetMirror, 1},
    {"tile_get_rotate", F_TileGetRotate, 1},
    {"tilemap_get", F_TilemapGet, 3},
    {"tilemap_get_at_pixel", F_TilemapGetAtPixel, 3},
    {"tilemap_get_cell_x_at_pixel", F_TilemapGetCellXAtPixel, 3},
    {"tilemap_get_cell_y_at_pixel", F_TilemapGetCellYAtPixel, 3},
    {"tilemap_get_frame", F_TilemapGetFrame, 1},
    {"tilemap_get_global_mask", F_TilemapGetGlobalMask, 0},
    {"tilemap_set_global_mask", F_TilemapSetGlobalMask, 1},
    {"tilemap_get_mask", F_TilemapGetMask, 1},
    {"tilemap_set_mask", F_TilemapSetMask, 2},
    {"tilemap_get_width", F_TilemapGetWidth, 1},
    {"tilemap_get_height", F_TilemapGetHeight, 1},
    {"tilemap_set_width", F_TilemapSetWidth, 2},
    {"tilemap_set_height", F_TilemapSetHeight, 2},
    {"tilemap_get_x", F_TilemapGetX, 1},
    {"tilemap_get_y", F_TilemapGetY, 1},
    {"tilemap_x", F_TilemapX, 2},
    {"tilemap_y", F_TilemapY, 2},
    {"tilemap_get_tileset", F_TilemapGetTileset, 1},
    {"tilemap_tileset", F_TilemapTileset, 2},
    {"tilemap_get_tile_width", F_TilemapGetTileWidth, 1},
    {"tilemap_get_tile_height", F_TilemapGetTileHeight, 1},
    {"tilemap_clear", F_TilemapClear, 2},
    {"tilemap_set", F_TilemapSet, 4},
    {"tilemap_set_at_pixel", F_TilemapSetAtPixel, 4},
};

} // namespace

// The table's way out of this file: the rows and the functions above sit in an unnamed namespace
// and cannot be named elsewhere.
const BuiltinRows kTilemapBuiltins{kRows};

// To be asked before any cells are allocated. Sizes below 1 count as 1, matching the clamping in
// ResizeTilemap, so a negative size cannot make the product small and slip under the limit.
bool TilemapSizeAllowed(const char* function, int32_t width, int32_t height) {
    // The first factor is widened before multiplying: 65536 x 65536 is 4294967296, which does not
    // fit in 32 bits.
    if (static_cast<int64_t>(std::max(width, 1)) * std::max(height, 1) <= kMaxTilemapCells) return true;
    RaiseRuntimeError("%s() - a tilemap of %d x %d cells is past the limit of %lld cells\n", function, width,
                      height, static_cast<long long>(kMaxTilemapCells));
    return false;
}

// Gives the tilemap a new grid and keeps the cells that lie in both sizes, anchored at column 0,
// row 0. All checks and the allocation come before the element's size or cell pointer changes, so
// a refused size or a failed allocation leaves it with its former dimensions and contents.
void ResizeTilemap(CLayerTilemapElement* tilemap, int32_t width, int32_t height, const char* function) {
    // An unchanged size returns before the expansion below, so packed cells stay packed.
    if (width == tilemap->width && height == tilemap->height) return;
    if (!TilemapSizeAllowed(function, width, height)) return;
    // A width or height of 0 or less becomes 1, so a resized grid has at least one cell, as
    // ClampCell requires.
    width = std::max(width, 1);
    height = std::max(height, 1);
    // Must precede the copy, which reads owned cells only, and the clearing of packedCells, after
    // which the packed contents could no longer be reached from the element.
    UnpackTilemapCells(tilemap);
    TileCell* cells = AllocateTileCells(static_cast<size_t>(width) * static_cast<size_t>(height));
    if (cells == nullptr) return;
    if (tilemap->cells != nullptr) {
        // The common part: going from 10 x 8 to 6 x 12 copies 8 rows of 6 cells. The 4 added rows
        // keep what AllocateTileCells gave them.
        const int32_t rows = std::min(height, tilemap->height);
        // Held at 0 or above before the conversion, since a negative width would turn into a huge
        // unsigned count for memcpy.
        const auto columns = static_cast<size_t>(std::max(0, std::min(width, tilemap->width)));
        // Copied row by row because the two grids differ in row length: going from width 10 to 6,
        // row 2 moves from entry 20 to entry 12.
        for (int32_t row = 0; row < rows; ++row)
            std::memcpy(cells + static_cast<size_t>(row) * static_cast<size_t>(width),
                        tilemap->cells + static_cast<size_t>(row) * static_cast<size_t>(tilemap->width),
                        columns * sizeof(TileCell));
    }
    // Only now that the rows are copied may the old grid go.
    FreeTileCells(tilemap->cells);
    tilemap->cells = cells;
    // Drops the reference without freeing, because the packed data is the game data's. Left in
    // place, it would still describe a grid of the old size.
    tilemap->packedCells = nullptr;
    tilemap->packedSize = 0;
    // The size changes last: the copy above needs the old width to step through the old grid.
    tilemap->width = width;
    tilemap->height = height;
}
