// The tile collision scripts of the script file tileset_functions: the set
// size and collision layers (tile_data_set), the per-tile queries of the
// angle and height and width profiles, the direction rules that make
// top-only and sides-and-bottom tiles passable, and the point test.
//
// Collision entry of a tile index i with N tiles a set: ((i - 1) mod N) + 1,
// so the three classes of tile (1..N solid, N+1..2N top-only, above 2N
// sides-and-bottom) share the profiles of entries 1..N. The tables are the
// globals TileAngle, TileHeights and TileWidths (N + 1 entries, entry 0
// empty) that the global controller loads at every room start.
#include "Core/GC.h"
#include "Core/Main.h"
#include "Core/Method.h"
#include "Core/ValueArray.h"
#include "Game/GameCode.h"
#include "Game/GameTables.h"
#include "Game/StringConstant.h"

#include <cmath>

namespace game {

namespace {

constexpr int32_t kGlobalControllerObject = 29;
constexpr int32_t kPlayerObject = 35;

double SetSize() {
    RValueHolder data;
    GetGlobal(var_TileData, data);
    RValueHolder size;
    Element(size, data, nullptr, 1);
    return Real(size);
}

// TileData is set (an array with elements) once a room start named the set.
bool HasTileData() {
    RValueHolder data;
    GetGlobal(var_TileData, data);
    return (data.kind & KIND_MASK) == VALUE_ARRAY && data.pArray != nullptr && data.pArray->length > 0;
}

double CollisionEntry(double index, double setSize) {
    return Mod(index - 1, setSize) + 1;
}

// Profile[entry][column] of one of the profile tables.
void ReadProfile(RValue& result, CInstance* self, const NameRef& table, double entry, double column) {
    RValueHolder profiles;
    GetGlobal(table, profiles);
    RValueHolder row;
    Element(row, profiles, self, entry);
    Element(result, row, self, column);
}

// The profile of the tile under a room coordinate, read reversed when the
// cell's mirror (heights) or flip (widths) bit is set.
RValue& ProfileAt(CInstance* self, CInstance* other, RValue& result, int argc, RValue** args,
                  const NameRef& reversedBit, const NameRef& table) {
    SetUndefined(result);
    const double at = Real(Arg(argc, args, 0));
    double position = Mod(at, 16);
    RValueHolder reversed;
    CallBuiltin(self, other, reversed, reversedBit, {&Arg(argc, args, 1)});
    if (IsTrue(reversed)) position = 15 - Mod(at, 16);
    const double entry = CollisionEntry(Real(Arg(argc, args, 2)), SetSize());
    ReadProfile(result, self, table, entry, position);
    return result;
}

bool SelfIsObject(CInstance* self, int32_t objectIndex) {
    RValueHolder index;
    GetBuiltin(self, var_object_index, index);
    return Compare(Real(index), objectIndex) == 0;
}

// What the direction rules read of the player (object 35, not self).
struct PlayerFloor {
    bool grounded = false;
    double mode = 0; // CollisionMode[0], read only while grounded
};

PlayerFloor ReadPlayerFloor(CInstance* self) {
    PlayerFloor floor;
    RValueHolder grounded;
    GetOfObject(kPlayerObject, var_Grounded, grounded);
    floor.grounded = IsTrue(grounded);
    if (!floor.grounded) return floor;
    RValueHolder modes;
    GetOfObject(kPlayerObject, var_CollisionMode, modes);
    RValueHolder mode;
    Element(mode, modes, self, 0);
    floor.mode = Real(mode);
    return floor;
}

// The class of a tile index: 0 solid, 1 top-only, 2 sides-and-bottom.
int TileClass(double index, double setSize) {
    if (Compare(index, 2 * setSize) > 0) return 2;
    if (Compare(index, setSize) > 0) return 1;
    return 0;
}

void ReturnArgument(RValue& result, const RValue& argument) {
    result.AssignFrom(argument);
}

void ReturnNot(RValue& result, const RValue& argument) {
    ReturnBool(result, !IsTrue(argument));
}

// The common part of the two direction rules: solid tiles are never
// passable; for the other classes the outcome decides from the player's
// floor (read only when self is the player) and the direction flag. An
// outcome that sets nothing leaves the result undefined.
using DirectionOutcome = void (*)(RValue& result, int tileClass, const PlayerFloor& floor, const RValue& dir);

RValue& ApplyDirectionRule(ScriptEntryScope& scope, CInstance* self, RValue& result, int argc, RValue** args,
                           DirectionOutcome outcome) {
    SetUndefined(result);
    const int tileClass = TileClass(Real(Arg(argc, args, 0)), SetSize());
    if (tileClass == 0) {
        ReturnBool(result, false);
        return result;
    }
    scope.Line(6);
    const PlayerFloor floor = SelfIsObject(self, kPlayerObject) ? ReadPlayerFloor(self) : PlayerFloor{};
    outcome(result, tileClass, floor, Arg(argc, args, 1));
    return result;
}

// The sensors' answer when no tile is found: a distance past any tile's
// reach (found tiles give at most 31) and the no-angle value.
constexpr double kFarDistance = 32;
constexpr double kNoAngle = -4;

void ReturnSensor(CInstance* self, CInstance* other, RValue& result, double distance, double angle) {
    const RValue d = MakeRealValue(distance);
    const RValue a = MakeRealValue(angle);
    CallBuiltin(self, other, result, fn_NewQXLArray, {&d, &a});
}

// One probe along an axis from one pixel on one collision layer. It looks at
// the tile under the point and one neighbour: against the probe direction
// when the point's row (or column) of the tile is full, so a point inside
// solid reports how deep it is; along the direction when it is empty or
// passable. The answer is [free pixels to the first solid pixel, angle].
void FindTile(ScriptEntryScope& scope, CInstance* self, CInstance* other, RValue& result, int argc,
              RValue** args, bool vertical) {
    RValueHolder floored;
    CallBuiltin(self, other, floored, fn_floor, {&Arg(argc, args, 0)});
    double x = Real(floored);
    CallBuiltin(self, other, floored, fn_floor, {&Arg(argc, args, 1)});
    double y = Real(floored);
    const RValue& dirArg = Arg(argc, args, 2);
    const bool dir = IsTrue(dirArg);
    if (dir && !SelfIsObject(self, kPlayerObject)) {
        x -= 1;
        y -= 1;
    }
    scope.Line(8);
    if (!HasTileData()) {
        ReturnSensor(self, other, result, kFarDistance, kNoAngle);
        return;
    }
    RValueHolder roomWidth;
    GetBuiltin(self, var_room_width, roomWidth);
    RValueHolder roomHeight;
    GetBuiltin(self, var_room_height, roomHeight);
    const double height = Real(roomHeight);
    if (Compare(x, 0) < 0 || Compare(y, 0) < 0 || Compare(x, Real(roomWidth)) > 0 || Compare(y, height) > 0) {
        ReturnSensor(self, other, result, kFarDistance, kNoAngle);
        return;
    }
    scope.Line(12);
    const double step = dir ? 1 : -1;
    RValueHolder layers;
    GetGlobal(var_TileLayers, layers);
    RValueHolder map;
    Element(map, layers, self, Real(Arg(argc, args, 3)));
    const double along = vertical ? y : x;
    RValueHolder cell;
    RValueHolder index;
    RValueHolder extent;
    // Reads the tile shift pixels along the probe from the point, with the
    // extent of the point's column (vertical) or row (horizontal) in it.
    auto read = [&](double shift) {
        const double at = along + shift * step;
        const RValue column =
            MakeRealValue(static_cast<double>(static_cast<int64_t>(vertical ? x : at) / 16));
        const RValue row = MakeRealValue(static_cast<double>(static_cast<int64_t>(vertical ? at : y) / 16));
        CallBuiltin(self, other, cell, fn_tilemap_get, {&map, &column, &row});
        CallBuiltin(self, other, index, fn_tile_get_index, {&cell});
        const RValue across = MakeRealValue(vertical ? x : y);
        RValue* profileArgs[] = {const_cast<RValue*>(&across), &cell, &index};
        if (vertical)
            qxl_Script_tile_get_height(self, other, extent, 3, profileArgs);
        else
            qxl_Script_tile_get_width(self, other, extent, 3, profileArgs);
    };
    auto passes = [&]() {
        RValue* ruleArgs[] = {&index, const_cast<RValue*>(&dirArg)};
        RValueHolder ignored;
        if (vertical)
            qxl_Script_tile_ignore_v(self, other, ignored, 2, ruleArgs);
        else
            qxl_Script_tile_ignore_h(self, other, ignored, 2, ruleArgs);
        return IsTrue(ignored);
    };
    double shift = 0;
    read(shift);
    if (IsTrue(extent) && !passes()) {
        if (Compare(Real(extent), 16) == 0) {
            shift = -16;
            read(shift);
            if (!IsTrue(extent) || passes()) {
                shift = 0;
                read(shift);
            }
        }
    } else {
        shift = 16;
        read(shift);
    }
    scope.Line(30);
    const int64_t edge = static_cast<int64_t>(along + shift * step) & -16;
    if (passes() || (vertical && Compare(static_cast<double>(edge), height) >= 0)) {
        ReturnSensor(self, other, result, kFarDistance, kNoAngle);
        return;
    }
    const double w = Real(extent);
    const double distance =
        dir ? static_cast<double>(edge) + (16 - w - 1) - along : along - (static_cast<double>(edge) + w);
    RValue* angleArgs[] = {&index};
    RValueHolder angleValue;
    qxl_Script_tile_get_angle(self, other, angleValue, 1, angleArgs);
    double angle = Real(angleValue);
    if (Compare(angle, 360) != 0) {
        RValueHolder bit;
        CallBuiltin(self, other, bit, fn_tile_get_flip, {&cell});
        if (IsTrue(bit)) angle = Mod(540 - angle, 360);
        CallBuiltin(self, other, bit, fn_tile_get_mirror, {&cell});
        if (IsTrue(bit)) angle = 360 - angle;
    } else {
        angle = vertical ? (dir ? 360 : 180) : (dir ? 90 : 270);
    }
    ReturnSensor(self, other, result, distance, angle);
}

// Two probes of one axis; the nearer answers (the first on a tie). With the
// floor-collision option, an angle more than 45 and less than 135 degrees
// off the reference (both modulo 180) is replaced by the reference snapped
// to the nearest right angle, 0 written as 360.
void FindTile2(ScriptEntryScope& scope, CInstance* self, CInstance* other, RValue& result, int argc,
               RValue** args, bool vertical) {
    const RValue* dir = &Arg(argc, args, 4);
    const RValue* layer = &Arg(argc, args, 6);
    RValue* firstArgs[] = {const_cast<RValue*>(&Arg(argc, args, 0)), const_cast<RValue*>(&Arg(argc, args, 1)),
                           const_cast<RValue*>(dir), const_cast<RValue*>(layer)};
    RValue* secondArgs[] = {const_cast<RValue*>(&Arg(argc, args, 2)),
                            const_cast<RValue*>(&Arg(argc, args, 3)), const_cast<RValue*>(dir),
                            const_cast<RValue*>(layer)};
    RValueHolder a;
    FindTile(scope, self, other, a, 4, firstArgs, vertical);
    RValueHolder b;
    FindTile(scope, self, other, b, 4, secondArgs, vertical);
    RValueHolder value;
    Element(value, a, self, 0);
    const double firstDistance = Real(value);
    Element(value, b, self, 0);
    double distance = Real(value);
    RValueHolder& nearer = Compare(firstDistance, distance) <= 0 ? a : b;
    Element(value, nearer, self, 0);
    distance = Real(value);
    Element(value, nearer, self, 1);
    double angle = Real(value);
    scope.Line(10);
    const double reference = Real(Arg(argc, args, 5));
    RValueHolder option;
    GetGlobal(var_QaFloorCollision, option);
    if (Compare(reference, kNoAngle) != 0 && IsTrue(option)) {
        const double diff = std::fabs(Mod(reference, 180) - Mod(angle, 180));
        if (Compare(diff, 45) > 0 && Compare(diff, 135) < 0) {
            // Halves round to even, as the runtime's round does.
            angle = Mod(std::nearbyint(reference / 90), 4) * 90;
            if (!IsTrue(MakeRealValue(angle))) angle = 360;
        }
    }
    ReturnSensor(self, other, result, distance, angle);
}

const StringConstant kOutsideController{
    "WARNING: tile_data_set function has been called outside of objGlobal controller! Skipping..."};
const StringConstant kNoSetName{""};

} // namespace

RValue& qxl_Script_tile_data_set(CInstance* self, CInstance* other, RValue& result, int argc, RValue** args) {
    ScriptEntryScope scope(self, "qxl_Script_tile_data_set", 3);
    SetUndefined(result);
    if (!SelfIsObject(self, kGlobalControllerObject)) {
        scope.Line(5);
        RValueHolder ignored;
        CallBuiltin(self, other, ignored, fn_show_debug_message, {&kOutsideController.Value()});
        return result;
    }
    scope.Line(9);
    RValueHolder data;
    CallBuiltin(self, other, data, fn_NewQXLArray, {&kNoSetName.Value(), &Arg(argc, args, 0)});
    SetGlobal(var_TileData, data);
    scope.Line(10);
    RValueHolder first;
    CallBuiltin(self, other, first, fn_layer_tilemap_get_id, {&Arg(argc, args, 1)});
    RValueHolder second;
    CallBuiltin(self, other, second, fn_layer_tilemap_get_id, {&Arg(argc, args, 2)});
    RValueHolder layers;
    CallBuiltin(self, other, layers, fn_NewQXLArray,
                {&first, &second, &Arg(argc, args, 1), &Arg(argc, args, 2)});
    SetGlobal(var_TileLayers, layers);
    return result;
}

RValue& qxl_Script_tile_get_angle(CInstance* self, CInstance*, RValue& result, int argc, RValue** args) {
    ScriptEntryScope scope(self, "qxl_Script_tile_get_angle", 3);
    SetUndefined(result);
    const double entry = CollisionEntry(Real(Arg(argc, args, 0)), SetSize());
    scope.Line(4);
    if (IsTrue(MakeRealValue(entry))) {
        RValueHolder angles;
        GetGlobal(var_TileAngle, angles);
        Element(result, angles, self, entry);
        return result;
    }
    ReturnReal(result, -4);
    return result;
}

RValue& qxl_Script_tile_get_height(CInstance* self, CInstance* other, RValue& result, int argc,
                                   RValue** args) {
    ScriptEntryScope scope(self, "qxl_Script_tile_get_height", 3);
    return ProfileAt(self, other, result, argc, args, fn_tile_get_mirror, var_TileHeights);
}

RValue& qxl_Script_tile_get_width(CInstance* self, CInstance* other, RValue& result, int argc,
                                  RValue** args) {
    ScriptEntryScope scope(self, "qxl_Script_tile_get_width", 3);
    return ProfileAt(self, other, result, argc, args, fn_tile_get_flip, var_TileWidths);
}

RValue& qxl_Script_tile_ignore_h(CInstance* self, CInstance*, RValue& result, int argc, RValue** args) {
    ScriptEntryScope scope(self, "qxl_Script_tile_ignore_h", 3);
    return ApplyDirectionRule(scope, self, result, argc, args,
                              [](RValue& out, int tileClass, const PlayerFloor& floor, const RValue& dir) {
                                  if (tileClass == 2)
                                      ReturnBool(out, floor.grounded && IsTrue(MakeRealValue(floor.mode)));
                                  else if (!floor.grounded || Compare(floor.mode, 0) == 0 ||
                                           Compare(floor.mode, 2) == 0)
                                      ReturnBool(out, true);
                                  else if (Compare(floor.mode, 1) == 0)
                                      ReturnNot(out, dir);
                                  else if (Compare(floor.mode, 3) == 0)
                                      ReturnArgument(out, dir);
                              });
}

RValue& qxl_Script_tile_ignore_v(CInstance* self, CInstance*, RValue& result, int argc, RValue** args) {
    ScriptEntryScope scope(self, "qxl_Script_tile_ignore_v", 3);
    return ApplyDirectionRule(scope, self, result, argc, args,
                              [](RValue& out, int tileClass, const PlayerFloor& floor, const RValue& dir) {
                                  if (tileClass == 2) {
                                      if (floor.grounded && IsTrue(MakeRealValue(floor.mode)))
                                          ReturnBool(out, true);
                                      else
                                          ReturnArgument(out, dir);
                                  } else if (!floor.grounded || Compare(floor.mode, 0) == 0) {
                                      ReturnNot(out, dir);
                                  } else if (Compare(floor.mode, 1) == 0 || Compare(floor.mode, 3) == 0) {
                                      ReturnBool(out, true);
                                  } else if (Compare(floor.mode, 2) == 0) {
                                      ReturnArgument(out, dir);
                                  }
                              });
}

RValue& qxl_Script_tile_check(CInstance* self, CInstance* other, RValue& result, int argc, RValue** args) {
    ScriptEntryScope scope(self, "qxl_Script_tile_check", 3);
    SetUndefined(result);
    RValueHolder x;
    CallBuiltin(self, other, x, fn_floor, {&Arg(argc, args, 0)});
    RValueHolder y;
    CallBuiltin(self, other, y, fn_floor, {&Arg(argc, args, 1)});
    scope.Line(6);
    if (!HasTileData()) {
        ReturnBool(result, false);
        return result;
    }
    scope.Line(9);
    RValueHolder width;
    GetBuiltin(self, var_room_width, width);
    RValueHolder height;
    GetBuiltin(self, var_room_height, height);
    const double px = Real(x);
    const double py = Real(y);
    if (!(Compare(px, 0) > 0 && Compare(px, Real(width)) < 0 && Compare(py, 0) > 0 &&
          Compare(py, Real(height)) < 0)) {
        ReturnBool(result, false);
        return result;
    }
    scope.Line(12);
    RValueHolder layers;
    GetGlobal(var_TileLayers, layers);
    RValueHolder layer;
    Element(layer, layers, self, Real(Arg(argc, args, 3)));
    const RValue column = MakeRealValue(std::trunc(px / 16));
    const RValue row = MakeRealValue(std::trunc(py / 16));
    RValueHolder cell;
    CallBuiltin(self, other, cell, fn_tilemap_get, {&layer, &column, &row});
    RValueHolder index;
    CallBuiltin(self, other, index, fn_tile_get_index, {&cell});
    scope.Line(14);
    if (IsTrue(Arg(argc, args, 2)) && Compare(Real(index), SetSize()) > 0) {
        ReturnBool(result, false);
        return result;
    }
    scope.Line(16);
    RValue* heightArgs[] = {&x, &cell, &index};
    RValueHolder solid;
    qxl_Script_tile_get_height(self, other, solid, 3, heightArgs);
    RValueHolder flipped;
    CallBuiltin(self, other, flipped, fn_tile_get_flip, {&cell});
    scope.Line(17);
    const double inTile = IsTrue(flipped) ? Mod(py, 16) : 15 - Mod(py, 16);
    ReturnBool(result, Compare(inTile - Real(solid), 0) < 0);
    return result;
}

RValue& qxl_Script_tile_find_h(CInstance* self, CInstance* other, RValue& result, int argc, RValue** args) {
    ScriptEntryScope scope(self, "qxl_Script_tile_find_h", 3);
    SetUndefined(result);
    FindTile(scope, self, other, result, argc, args, false);
    return result;
}

RValue& qxl_Script_tile_find_v(CInstance* self, CInstance* other, RValue& result, int argc, RValue** args) {
    ScriptEntryScope scope(self, "qxl_Script_tile_find_v", 3);
    SetUndefined(result);
    FindTile(scope, self, other, result, argc, args, true);
    return result;
}

RValue& qxl_Script_tile_find_2h(CInstance* self, CInstance* other, RValue& result, int argc, RValue** args) {
    ScriptEntryScope scope(self, "qxl_Script_tile_find_2h", 3);
    SetUndefined(result);
    FindTile2(scope, self, other, result, argc, args, false);
    return result;
}

RValue& qxl_Script_tile_find_2v(CInstance* self, CInstance* other, RValue& result, int argc, RValue** args) {
    ScriptEntryScope scope(self, "qxl_Script_tile_find_2v", 3);
    SetUndefined(result);
    FindTile2(scope, self, other, result, argc, args, true);
    return result;
}

RValue& qxl_GlobalScript_tileset_functions(CInstance* self, CInstance*, RValue& result, int, RValue**) {
    ScriptEntryScope scope(self, "qxl_GlobalScript_tileset_functions", 1);
    SetUndefined(result);
    PublishFileScripts("qxl_GlobalScript_tileset_functions");
    return result;
}

} // namespace game
