// The global controller's Room Start: it names the collision tile set and
// its two layers, then reads the three collision files of the set into the
// globals TileAngle (one byte a tile: the angle (256 - b) * 360 / 256),
// TileHeights and TileWidths (sixteen bytes a tile: the solid pixels of each
// column or row). The files have no header; a tile whose record starts at or
// beyond the end of its file gets 0, and a missing file leaves its array
// empty.
#include "Files/Code/Code_Main.h"
#include "Files/Code/GC.h"
#include "Files/Code/ValueArray.h"
#include "game/GameCode.h"
#include "game/GameTables.h"

#include <string>

namespace game {

namespace {

constexpr double kCollisionSetSize = 255;
constexpr int32_t kStageControllerObject = 32;
constexpr int kProfileLength = 16;

// The map kinds in the order they are read, with their arrays.
struct CollisionMap {
    const char* kind;
    NameRef* table;
    bool profiles; // sixteen bytes a tile, else one angle byte
};

RValue NewArray(CInstance* self, CInstance* other) {
    RValue array{};
    CallBuiltin(self, other, array, fn_NewQXLArray, {});
    return array;
}

double ReadByte(CInstance* self, CInstance* other, const RValue& file) {
    RValueHolder byte;
    CallBuiltin(self, other, byte, fn_file_bin_read_byte, {&file});
    return Real(byte);
}

// One file into its array, which the event made empty before.
void ReadMap(CInstance* self, CInstance* other, const CollisionMap& map, const std::string& setName) {
    const std::string path = std::string("tiledata/") + map.kind + setName + ".bin";
    RValueHolder name;
    CreateStringValue(&name, path.c_str());
    const RValue readMode = MakeRealValue(0);
    RValueHolder file;
    CallBuiltin(self, other, file, fn_file_bin_open, {&name, &readMode});
    if (!IsTrue(file)) return;
    RValueHolder sizeValue;
    CallBuiltin(self, other, sizeValue, fn_file_bin_size, {&file});
    const double size = Real(sizeValue);
    RValueHolder table;
    GetGlobal(*map.table, table);
    RValueHolder data;
    for (double tile = 0;; ++tile) {
        GetGlobal(var_TileData, data);
        RValueHolder count;
        Element(count, data, self, 1);
        if (Compare(tile, Real(count)) > 0) break;
        RValueHolder entry;
        if (!map.profiles) {
            const double angle =
                Compare(tile, size) < 0 ? ((256 - ReadByte(self, other, file)) * 360) / 256 : 0;
            entry = MakeRealValue(angle);
        } else {
            const bool inFile = Compare(tile * kProfileLength, size) < 0;
            entry = NewArray(self, other);
            for (int j = 0; j < kProfileLength; ++j) {
                const RValue value = MakeRealValue(inFile ? ReadByte(self, other, file) : 0);
                SetArrayElement(&entry, &value, AsObject(self), j);
            }
        }
        SetArrayElement(&table, &entry, AsObject(self), static_cast<int>(tile));
    }
    RValueHolder ignored;
    CallBuiltin(self, other, ignored, fn_file_bin_close, {&file});
}

} // namespace

void qxl_Object_right_Other_4(CInstance* self, CInstance* other) {
    ScriptEntryScope scope(self, "qxl_Object_right_Other_4", 2);
    {
        RValueHolder layerA;
        CreateStringValue(&layerA, "colLayerA");
        RValueHolder layerB;
        CreateStringValue(&layerB, "colLayerB");
        RValue size = MakeRealValue(kCollisionSetSize);
        RValue* args[] = {&size, &layerA, &layerB};
        RValueHolder ignored;
        qxl_Script_tile_data_set(self, other, ignored, 3, args);
    }
    static const CollisionMap kMaps[] = {
        {"anglemap", &var_TileAngle, false},
        {"heightmap", &var_TileHeights, true},
        {"widthmap", &var_TileWidths, true},
    };
    scope.Line(5);
    for (NameRef* table : {&var_TileAngle, &var_TileWidths, &var_TileHeights}) {
        RValueHolder empty(NewArray(self, other));
        SetGlobal(*table, empty);
    }
    scope.Line(8);
    RValueHolder data;
    GetGlobal(var_TileData, data);
    if ((data.kind & KIND_MASK) != VALUE_ARRAY || data.pArray == nullptr || data.pArray->length == 0) {
        const RValue stage = MakeRealValue(kStageControllerObject);
        RValueHolder exists;
        CallBuiltin(self, other, exists, fn_instance_exists, {&stage});
        if (IsTrue(exists)) {
            RValueHolder message;
            CreateStringValue(
                &message,
                "NO COLLISION TILEDATA FOUND! \nPlease, setup the collision in CollisionSetup() script");
            RValueHolder ignored;
            CallBuiltin(self, other, ignored, fn_show_message, {&message});
        }
        return;
    }
    scope.Line(14);
    RValueHolder setNameValue;
    Element(setNameValue, data, self, 0);
    RValueHolder setName;
    CallBuiltin(self, other, setName, fn_string, {&setNameValue});
    const std::string name =
        setName.kind == VALUE_STRING && setName.pString->text != nullptr ? setName.pString->text : "";
    for (const CollisionMap& map : kMaps)
        ReadMap(self, other, map, name);
}

} // namespace game
