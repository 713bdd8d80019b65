// The global controller (object 29). Game Start sets the framework options
// and shared globals, makes the sprite fonts, sizes and centres the window,
// fetches the palette and background shader handles and leaves the start-up
// room; Create makes the other six controllers in every room but room 0;
// Step hides the cursor while the window is fullscreen.
//
// Room Start names the collision tile set and
// its two layers, then reads the three collision files of the set into the
// globals TileAngle (one byte a tile: the angle (256 - b) * 360 / 256),
// TileHeights and TileWidths (sixteen bytes a tile: the solid pixels of each
// column or row). The files have no header; a tile whose record starts at or
// beyond the end of its file gets 0, and a missing file leaves its array
// empty. Then every instance of the room gets the framework's per-instance
// variables.
#include "Core/GC.h"
#include "Core/Main.h"
#include "Core/ValueArray.h"
#include "Game/GameCode.h"
#include "Game/GameTables.h"
#include "Game/StringConstant.h"

#include <iterator>
#include <string>

namespace game {

namespace {

// Goes to qxl_Script_tile_data_set as its first argument in Room Start. ReadMap does not use it as
// a bound; it takes its last tile index from element 1 of TileData.
constexpr double kCollisionSetSize = 255;
// The controllers the Create event makes, in the order each finds the ones
// before it: background, palette, renderer, camera, audio, input.
constexpr int32_t kControllers[] = {9, 34, 3, 7, 1, 4};
// The position in this list is the index in the KeyboardControl array. Game Start writes out the
// nine elements one by one in its call to fn_NewQXLArray, so an entry added here must be added
// there too or it never reaches the array.
constexpr double kKeyboardControl[] = {38, 40, 37, 39, 90, 88, 67, 32, 13};

// One row of kOptions. The value is held as a double whatever its type, and isBool decides through
// Number whether the global becomes a boolean or a real.
struct GlobalValue {
    NameRef* name;
    double value;
    bool isBool;
};

// The options from GroundSpeedcap to MusicStop, in the order they are set.
const GlobalValue kOptions[] = {
    {&var_GroundSpeedcap, 0, true},
    {&var_AirSpeedcap, 0, true},
    {&var_RolljumpControl, 0, true},
    {&var_QaFloorCollision, 0, true},
    {&var_QbSlopePhysics, 1, true},
    {&var_QbDeathRestart, 1, true},
    {&var_QcCrouch, 0, true},
    {&var_QcWallCollision, 1, true},
    {&var_QdCamera, 0, true},
    {&var_SmoothRotation, 0, true},
    {&var_FixRollJump, 0, true},
    {&var_NoRollSpeedLimit, 0, true},
    {&var_BetterPlayerTileGrip, 1, true},
    {&var_Character, 0, false},
    {&var_StartFullscreen, 0, false},
    {&var_WindowSize, 3, false},
    {&var_MusicVolume, 1, false},
    {&var_SoundVolume, 1, false},
    {&var_StageRoom, 0, false},
    {&var_People, 0, false},
    {&var_WrongPeople, 0, false},
    {&var_MusicStop, 0, false},
};

const StringConstant kTitle{"____________________0000000000000000000000000000"};
const StringConstant kEmptyCaption{""};
const StringConstant kResolutionMessage{
    "UNSUPPORTED RESOLUTION! \nHalved width or height isn't an even value. You "
    "may experience some issues because of that"};
const StringConstant kLayerA{"colLayerA"};
const StringConstant kLayerB{"colLayerB"};
const StringConstant kNoTileData{
    "NO COLLISION TILEDATA FOUND! \nPlease, setup the collision in CollisionSetup() script"};

// A character's place in the string is the sprite frame that draws it, so the order must follow
// the sprite. The digits differ between fonts: here "1" is frame 26 and "0" is frame 35, while the
// menu map has "0" at frame 26.
const StringConstant kFontDefaultMap{"ABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890*.:!-+"};
const StringConstant kFontMenuMap{"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789:-></"};
const StringConstant kFontCardMap{"ABCDEFGHIJKLMNOPQRSTUVWXYZ_"};
const StringConstant kFontDigits1Map{"0123456789:';"};
const StringConstant kFontDigits2Map{"0123456789"};

// One call of fn_font_add_sprite_ext: the sprite index, its character map, whether glyphs take
// their own width, and the gap between them. The font that comes back is stored in the global
// behind name.
struct SpriteFont {
    NameRef* name;
    double sprite;
    const StringConstant* characters;
    bool proportional;
    double separation;
};

const SpriteFont kFonts[] = {
    {&var_FontDefault, 37, &kFontDefaultMap, false, 0}, {&var_FontMenu, 38, &kFontMenuMap, false, 1},
    {&var_FontCard, 34, &kFontCardMap, true, 1},        {&var_FontDigits1, 36, &kFontDigits1Map, false, 1},
    {&var_FontDigits2, 35, &kFontDigits2Map, false, 1},
};

const StringConstant kUstep{"u_step"};
const StringConstant kUmode{"u_mode"};
const StringConstant kUcolour{"u_colour"};
const StringConstant kUbound{"u_bound"};
const StringConstant kUtexSizeFst{"u_texSizeFst"};
const StringConstant kUUVsFst{"u_UVsFst"};
const StringConstant kUindFst{"u_indFst"};
const StringConstant kUtexFst{"u_texFst"};
const StringConstant kUtexSizeSnd{"u_texSizeSnd"};
const StringConstant kUUVsSnd{"u_UVsSnd"};
const StringConstant kUindSnd{"u_indSnd"};
const StringConstant kUtexSnd{"u_texSnd"};
const StringConstant kUparallaxActive{"u_parallaxActive"};
const StringConstant kUpos{"u_pos"};
const StringConstant kUwidth{"u_width"};
const StringConstant kUheight{"u_height"};
const StringConstant kUscaleY{"u_scaleY"};
const StringConstant kUoffset{"u_offset"};
const StringConstant kUilHeight{"u_ilHeight"};
const StringConstant kUilStep{"u_ilStep"};
const StringConstant kUmapSize{"u_mapSize"};

// Pairs a global with the shader variable whose handle it keeps. The sampler flag matters because
// texture samplers and plain uniforms are looked up by different built-ins.
struct ShaderHandle {
    NameRef* name;
    double shader; // 0 the palette fade, 1 the palette swap and parallax
    const StringConstant* uniform;
    bool sampler;
};

const ShaderHandle kShaderHandles[] = {
    {&var_PalFadeValue, 0, &kUstep, false},        {&var_PalFadeMode, 0, &kUmode, false},
    {&var_PalFadeColour, 0, &kUcolour, false},     {&var_PalBoundary, 1, &kUbound, false},
    {&var_PalTexelSize1, 1, &kUtexSizeFst, false}, {&var_PalUVs1, 1, &kUUVsFst, false},
    {&var_PalIndex1, 1, &kUindFst, false},         {&var_PalTex1, 1, &kUtexFst, true},
    {&var_PalTexelSize2, 1, &kUtexSizeSnd, false}, {&var_PalUVs2, 1, &kUUVsSnd, false},
    {&var_PalIndex2, 1, &kUindSnd, false},         {&var_PalTex2, 1, &kUtexSnd, true},
    {&var_PrlActive, 1, &kUparallaxActive, false}, {&var_PrlPos, 1, &kUpos, false},
    {&var_PrlWidth, 1, &kUwidth, false},           {&var_PrlHeight, 1, &kUheight, false},
    {&var_PrlScaleY, 1, &kUscaleY, false},         {&var_PrlOffset, 1, &kUoffset, false},
    {&var_PrlIncHeight, 1, &kUilHeight, false},    {&var_PrlIncStep, 1, &kUilStep, false},
    {&var_PrlMapSize, 1, &kUmapSize, false},
};

// For a boolean, any value other than 0 becomes true.
RValue Number(double value, bool isBool) {
    return isBool ? Bool(value != 0) : MakeRealValue(value);
}

void SetGlobalReal(const NameRef& name, double value) {
    SetGlobal(name, MakeRealValue(value));
}

double CallReal(CInstance* self, CInstance* other, const NameRef& builtin) {
    RValueHolder value;
    CallBuiltin(self, other, value, builtin, {});
    return Real(value);
}
constexpr int32_t kStageControllerObject = 32;
constexpr int kProfileLength = 16;
constexpr int32_t kAllInstances = -3;

// The map kinds in the order they are read, with their arrays.
struct CollisionMap {
    const char* kind;
    NameRef* table;
    bool profiles; // sixteen bytes a tile, else one angle byte
};

// Returns a bare RValue that nothing here releases, so each caller puts it in an RValueHolder.
RValue NewArray(CInstance* self, CInstance* other) {
    RValue array{};
    CallBuiltin(self, other, array, fn_NewQXLArray, {});
    return array;
}

// Moves the file position on by one byte. There is no seek in this code, so the order of the calls
// alone decides which tile a byte belongs to.
double ReadByte(CInstance* self, CInstance* other, const RValue& file) {
    RValueHolder byte;
    CallBuiltin(self, other, byte, fn_file_bin_read_byte, {&file});
    return Real(byte);
}

// One file into its array, which the event made empty before.
void ReadMap(CInstance* self, CInstance* other, const CollisionMap& map, const std::string& setName) {
    // The kind and the set name are joined without a separator: a set called "X" gives
    // "tiledata/anglemapX.bin".
    const std::string path = std::string("tiledata/") + map.kind + setName + ".bin";
    RValueHolder name;
    CreateStringValue(&name, path.c_str());
    const RValue readMode = MakeRealValue(0);
    RValueHolder file;
    CallBuiltin(self, other, file, fn_file_bin_open, {&name, &readMode});
    // With no open file there is nothing to close, and the table keeps the empty array that Room
    // Start gave it.
    if (!IsTrue(file)) return;
    RValueHolder sizeValue;
    CallBuiltin(self, other, sizeValue, fn_file_bin_size, {&file});
    const double size = Real(sizeValue);
    RValueHolder table;
    GetGlobal(*map.table, table);
    RValueHolder data;
    // The bound is inclusive, since the loop stops only once tile is greater than element 1 of
    // TileData: a value of 255 gives 256 entries, 0 to 255. It is read again on each turn, and it
    // does not depend on the file size, so a short file still fills the whole table.
    for (double tile = 0;; ++tile) {
        GetGlobal(var_TileData, data);
        RValueHolder count;
        Element(count, data, self, 1);
        if (Compare(tile, Real(count)) > 0) break;
        RValueHolder entry;
        if (!map.profiles) {
            // Byte 64 gives (256 - 64) * 360 / 256 = 270 degrees and byte 192 gives 90. Byte 0
            // gives 360, not 0. Past the end of the file the angle is 0 and no byte is read.
            const double angle =
                Compare(tile, size) < 0 ? ((256 - ReadByte(self, other, file)) * 360) / 256 : 0;
            entry = MakeRealValue(angle);
        } else {
            // Only the start of the record is compared with the size. In a file of 32 bytes tile 0
            // starts at 0 and tile 1 at 16, so both are read; tile 2 starts at 32 and gets sixteen
            // zeros.
            const bool inFile = Compare(tile * kProfileLength, size) < 0;
            // Each tile needs an array of its own; one array reused across turns would leave all
            // tiles sharing the last profile.
            entry = NewArray(self, other);
            for (int j = 0; j < kProfileLength; ++j) {
                const RValue value = MakeRealValue(inFile ? ReadByte(self, other, file) : 0);
                SetArrayElement(&entry, &value, AsObject(self), j);
            }
        }
        // No SetGlobal follows the loop, so the entries reach the global only because table refers
        // to the array the global holds.
        SetArrayElement(&table, &entry, AsObject(self), static_cast<int>(tile));
    }
    RValueHolder ignored;
    CallBuiltin(self, other, ignored, fn_file_bin_close, {&file});
}

} // namespace

// The new controllers are placed at this object's own x and y, in the order of kControllers.
void qxl_Object_right_Create_0(CInstance* self, CInstance* other) {
    ScriptEntryScope scope(self, "qxl_Object_right_Create_0", 1);
    RValueHolder room;
    GetBuiltin(self, var_room, room);
    // In the start-up room Create events run before Game Start, so the globals set there do not
    // exist yet for any controller made here. Game Start also leaves that room at once.
    if (Compare(Real(room), 0) == 0) return;
    scope.Line(4);
    RValueHolder x;
    GetBuiltin(self, var_x, x);
    RValueHolder y;
    GetBuiltin(self, var_y, y);
    for (const int32_t object : kControllers) {
        RValue index = MakeRealValue(object);
        RValue* args[] = {&x, &y, &index};
        RValueHolder ignored;
        qxl_Script_instance_create(self, other, ignored, 3, args);
    }
}

// The window state is asked for on every step, so a switch to or from fullscreen made anywhere is
// picked up without a notification.
void qxl_Object_right_Step_0(CInstance* self, CInstance* other) {
    ScriptEntryScope scope(self, "qxl_Object_right_Step_0", 1);
    RValueHolder fullscreen;
    CallBuiltin(self, other, fullscreen, fn_window_get_fullscreen, {});
    // Cursor -1 is the framework's "no cursor" and 0 its default arrow.
    const RValue cursor = MakeRealValue(IsTrue(fullscreen) ? -1 : 0);
    RValueHolder ignored;
    CallBuiltin(self, other, ignored, fn_window_set_cursor, {&cursor});
}

// The order matters: the options must be set before WindowSize and StartFullscreen are read back
// for the window, and the room change comes last so that the next room finds all globals, fonts
// and shader handles ready.
void qxl_Object_right_Other_2(CInstance* self, CInstance* other) {
    ScriptEntryScope scope(self, "qxl_Object_right_Other_2", 2);
    { SetGlobal(var_WindowTitle, kTitle.Value()); }
    {
        RValue startRoom{};
        // The room is stored as a typed room reference, not as a plain number.
        SetReference(startRoom, kRefTypeRoom, 1);
        SetGlobal(var_StartRoom, startRoom);
    }
    SetGlobal(var_DevMode, Bool(false));
    SetGlobalReal(var_Width, 320);
    SetGlobalReal(var_Height, 224);
    SetGlobalReal(var_ScreenBuffer, 8);
    scope.Line(11);
    {
        RValue keys[std::size(kKeyboardControl)];
        for (size_t i = 0; i < std::size(kKeyboardControl); ++i)
            keys[i] = MakeRealValue(kKeyboardControl[i]);
        RValueHolder array;
        CallBuiltin(
            self, other, array, fn_NewQXLArray,
            {&keys[0], &keys[1], &keys[2], &keys[3], &keys[4], &keys[5], &keys[6], &keys[7], &keys[8]});
        SetGlobal(var_KeyboardControl, array);
    }
    scope.Line(14);
    for (const GlobalValue& option : kOptions)
        SetGlobal(*option.name, Number(option.value, option.isBool));
    scope.Line(40);
    for (const SpriteFont& font : kFonts) {
        const RValue sprite = MakeRealValue(font.sprite);
        const RValue proportional = Bool(font.proportional);
        const RValue separation = MakeRealValue(font.separation);
        RValueHolder made;
        CallBuiltin(self, other, made, fn_font_add_sprite_ext,
                    {&sprite, &font.characters->Value(), &proportional, &separation});
        SetGlobal(*font.name, made);
    }
    scope.Line(47);
    const double width = NumberOfGlobal(var_Width);
    const double height = NumberOfGlobal(var_Height);
    // Both sizes must be multiples of 4. 320 / 2 = 160 and 224 / 2 = 112 are even and pass; a
    // width of 322 would give 161 and show the message. It is only a warning, and start-up goes
    // on.
    if (Compare(Mod(width / 2, 2), 0) != 0 || Compare(Mod(height / 2, 2), 0) != 0) {
        RValueHolder ignored;
        CallBuiltin(self, other, ignored, fn_show_message, {&kResolutionMessage.Value()});
    }
    scope.Line(50);
    {
        RValue w = MakeRealValue(width);
        RValue h = MakeRealValue(height);
        RValue* args[] = {&w, &h};
        RValueHolder ignored;
        qxl_Script_application_set_size(self, other, ignored, 2, args);
    }
    scope.Line(51);
    // WindowSize scales only the window, while the application size set above stays unscaled: at
    // 3, 320 by 224 is shown in a window of 960 by 672.
    const double scale = NumberOfGlobal(var_WindowSize);
    const double windowWidth = width * scale;
    const double windowHeight = height * scale;
    RValueHolder ignored;
    {
        // Centres by the size the window is about to get, not the one it has, so the position can
        // be set before the size. On a 1920 by 1080 display, left is (1920 - 960) / 2 = 480 and
        // top is (1080 - 672) / 2 = 204. A window larger than the display gives negative values.
        const RValue left = MakeRealValue((CallReal(self, other, fn_display_get_width) - windowWidth) / 2);
        const RValue top = MakeRealValue((CallReal(self, other, fn_display_get_height) - windowHeight) / 2);
        CallBuiltin(self, other, ignored, fn_window_set_position, {&left, &top});
        const RValue w = MakeRealValue(windowWidth);
        const RValue h = MakeRealValue(windowHeight);
        CallBuiltin(self, other, ignored, fn_window_set_size, {&w, &h});
    }
    scope.Line(55);
    {
        RValueHolder fullscreen;
        GetGlobal(var_StartFullscreen, fullscreen);
        CallBuiltin(self, other, ignored, fn_window_set_fullscreen, {&fullscreen});
        RValueHolder title;
        GetGlobal(var_WindowTitle, title);
        // A title that is not a string is replaced by the constant. The cast gives both branches
        // the same type, so caption refers to an existing value and no copy is made.
        const RValue& caption =
            title.kind == VALUE_STRING ? static_cast<const RValue&>(title) : kEmptyCaption.Value();
        CallBuiltinNamed(self, other, ignored, "window_set_caption", {&caption});
    }
    scope.Line(58);
    {
        // Surfaces are made without a depth buffer from here on, and alpha testing with a
        // reference of 0 drops fully transparent pixels.
        const RValue yes = Bool(true);
        const RValue zero = MakeRealValue(0);
        CallBuiltin(self, other, ignored, fn_surface_depth_disable, {&yes});
        CallBuiltin(self, other, ignored, fn_gpu_set_alphatestenable, {&yes});
        CallBuiltin(self, other, ignored, fn_gpu_set_alphatestref, {&zero});
    }
    scope.Line(62);
    // The handles are looked up once and kept in globals, so drawing code need not search by name
    // each frame.
    for (const ShaderHandle& handle : kShaderHandles) {
        const RValue shader = MakeRealValue(handle.shader);
        RValueHolder value;
        CallBuiltin(self, other, value, handle.sampler ? fn_shader_get_sampler_index : fn_shader_get_uniform,
                    {&shader, &handle.uniform->Value()});
        SetGlobal(*handle.name, value);
    }
    scope.Line(84);
    CallBuiltinNamed(self, other, ignored, "room_goto_next", {});
}

// Runs at the start of each room the object is in, so the collision tables are rebuilt from the
// files every time.
void qxl_Object_right_Other_4(CInstance* self, CInstance* other) {
    ScriptEntryScope scope(self, "qxl_Object_right_Other_4", 2);
    {
        RValue size = MakeRealValue(kCollisionSetSize);
        // The script takes pointers to mutable values, hence the casts. The layer names are shared
        // constants, so the script must not write to its arguments.
        RValue* args[] = {&size, const_cast<RValue*>(&kLayerA.Value()),
                          const_cast<RValue*>(&kLayerB.Value())};
        RValueHolder ignored;
        qxl_Script_tile_data_set(self, other, ignored, 3, args);
    }
    static const CollisionMap kMaps[] = {
        {"anglemap", &var_TileAngle, false},
        {"heightmap", &var_TileHeights, true},
        {"widthmap", &var_TileWidths, true},
    };
    scope.Line(5);
    // Emptying the tables first keeps the previous room's data from surviving when TileData is
    // empty or a file is missing. It also gives ReadMap an array to fill.
    for (NameRef* table : {&var_TileAngle, &var_TileWidths, &var_TileHeights}) {
        RValueHolder empty(NewArray(self, other));
        SetGlobal(*table, empty);
    }
    scope.Line(8);
    RValueHolder data;
    GetGlobal(var_TileData, data);
    // The kind is masked to strip its flag bits and is tested first, because pArray is meaningful
    // only for an array.
    if ((data.kind & KIND_MASK) != VALUE_ARRAY || data.pArray == nullptr || data.pArray->length == 0) {
        // Rooms without the stage controller may have no collision data, so the message appears
        // only where that object exists.
        if (InstanceExists(self, other, kStageControllerObject)) {
            RValueHolder ignored;
            CallBuiltin(self, other, ignored, fn_show_message, {&kNoTileData.Value()});
        }
    } else {
        scope.Line(14);
        RValueHolder setNameValue;
        // Element 0 of TileData is the set name, used in the file paths; element 1 is the last
        // tile index, used by ReadMap.
        Element(setNameValue, data, self, 0);
        RValueHolder setName;
        // The conversion lets the set be named by a number as well: 3 becomes "3" in the path.
        CallBuiltin(self, other, setName, fn_string, {&setNameValue});
        const std::string name =
            setName.kind == VALUE_STRING && setName.pString->text != nullptr ? setName.pString->text : "";
        for (const CollisionMap& map : kMaps)
            ReadMap(self, other, map, name);
    }
    scope.Line(30);
    // This stands outside the branch above, so instances are initialised even when the room has no
    // collision data.
    const RValue all = MakeRealValue(kAllInstances);
    With(self, other, all, [&] {
        RValueHolder ignored;
        qxl_Script_instance_initialise(self, other, ignored, 0, nullptr);
    });
}

} // namespace game
