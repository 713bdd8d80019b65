// Scripts of the script file palette_functions: loading the two palettes
// and changing, copying and cycling the colour set each colour entry is
// drawn with. The state lives in the palette controller (object 34); the
// row changes happen only while the renderer controller's UpdateAnimations
// is true and the palette slot holds a palette.
#include "Core/Main.h"
#include "Core/ValueArray.h"
#include "Game/GameCode.h"
#include "Game/GameTables.h"
#include "Game/PaletteState.h"

#include <string>

namespace game {

namespace {

constexpr int32_t kRendererObject = 3;
// The sprite number that stands for no palette: palette_load stores false for it without asking
// sprite_exists.
constexpr double kNoPaletteSprite = 3;

// The colour-set array of a palette slot: IndexType1 for 0, IndexType2 for
// 1, none for any other slot.
const NameRef* IndexTable(const RValue& slot) {
    // The colour sets are kept in two separate arrays rather than in one array by slot, so the
    // slot picks the variable here. Callers must test the pointer, since a slot such as 2 gives
    // none.
    const double type = Real(slot);
    if (Compare(type, 0) == 0) return &var_IndexType1;
    if (Compare(type, 1) == 0) return &var_IndexType2;
    return nullptr;
}

// Whether the slot holds a palette (ColourSet[slot] is not false); an
// unloaded slot raises the runtime's index error.
bool Loaded(CInstance* self, const RValue& slot) {
    RValueHolder sets;
    GetOfObject(kPaletteObject, var_ColourSet, sets);
    RValueHolder entry;
    Element(entry, sets, self, Real(slot));
    return !IsFalse(entry);
}

bool Changeable(CInstance* self, const RValue& slot) {
    // The slot is tested first, so UpdateAnimations is read only for a slot that holds a palette.
    // Both set_colour and updt_colour start with this test, which freezes colours and timers
    // together.
    if (!Loaded(self, slot)) return false;
    RValueHolder update;
    GetOfObject(kRendererObject, var_UpdateAnimations, update);
    return IsTrue(update);
}

// Table[slot][index] of the palette controller.
void Cell(CInstance* self, const NameRef& table, const RValue& slot, const RValue& index, RValue& out) {
    // For the tables indexed by slot first: Duration, SwapTime and Sequence. The colour sets have
    // no slot level and are read directly from the array that IndexTable names.
    RValueHolder rows;
    GetOfObject(kPaletteObject, table, rows);
    RValueHolder row;
    Element(row, rows, self, Real(slot));
    Element(out, row, self, Real(index));
}

// Writes one element of a slot-first table by reading the whole table, changing it and storing it
// back on the controller. Slot and index are cut to integers, so an index of 5.9 writes element 5.
void SetCell(CInstance* self, const NameRef& table, const RValue& slot, const RValue& index,
             const RValue& value) {
    RValueHolder rows;
    GetOfObject(kPaletteObject, table, rows);
    SetElement2(self, rows, DoubleToInt32Truncate(Real(slot)), DoubleToInt32Truncate(Real(index)), value);
    SetOfObject(kPaletteObject, table, rows);
}

// The counterpart of SetCell for a flat table: the value becomes table[index] itself. It suits
// IndexType1 and IndexType2, where the slot is already settled by the choice of the table.
void SetRow(CInstance* self, const NameRef& table, const RValue& index, const RValue& value) {
    RValueHolder rows;
    GetOfObject(kPaletteObject, table, rows);
    SetArrayElement(&rows, &value, AsObject(self), DoubleToInt32Truncate(Real(index)));
    SetOfObject(kPaletteObject, table, rows);
}

std::string Text(CInstance* self, CInstance* other, const RValue& value) {
    RValueHolder text;
    CallBuiltin(self, other, text, fn_string, {&value});
    const char* chars = RValueGetCString(&text);
    // A std::string must not be built from a null pointer, so a missing text becomes an empty one.
    // The characters are copied before the holder that owns them goes out of scope.
    return chars ? chars : "";
}

} // namespace

bool IsFalse(const RValue& value) {
    // Arrays are ruled out by kind before the comparison, so a record built by palette_load counts
    // as loaded whatever CompareValue would make of an array against a bool.
    return (value.kind & KIND_MASK) != VALUE_ARRAY && CompareValue(value, Bool(false)) == 0;
}

void SetElement2(CInstance* self, RValue& rows, int32_t row, int32_t column, const RValue& value) {
    RValueHolder line;
    // The row may be missing or may hold something that is no array; both cases start a fresh row.
    // The controller's Create relies on this, as its tables are empty when it writes their first
    // cells.
    if (RValue* existing = GetArrayElement(&rows, row);
        existing && (existing->kind & KIND_MASK) == VALUE_ARRAY)
        line.AssignFrom(*existing);
    else
        CallBuiltin(self, self, line, fn_NewQXLArray, {});
    // The element goes into the row first and the row into the table second, so that a newly made
    // row ends up in the table with its value.
    SetArrayElement(&line, &value, AsObject(self), column);
    SetArrayElement(&rows, &line, AsObject(self), row);
}

// Answers the colour set number of an entry: 0 when the slot is empty, undefined when no
// colour-set array belongs to the slot. Slot and index are the two arguments.
RValue& qxl_Script_palette_get_colour(CInstance* self, CInstance*, RValue& result, int argc, RValue** args) {
    ScriptEntryScope scope(self, "qxl_Script_palette_get_colour", 2);
    SetUndefined(result);
    const RValue& slot = Arg(argc, args, 0);
    if (!Loaded(self, slot)) {
        ReturnReal(result, 0);
        return result;
    }
    scope.Line(4);
    const NameRef* table = IndexTable(slot);
    if (table == nullptr) return result;
    RValueHolder rows;
    GetOfObject(kPaletteObject, *table, rows);
    Element(result, rows, self, Real(Arg(argc, args, 1)));
    return result;
}

RValue& qxl_Script_palette_load(CInstance* self, CInstance* other, RValue& result, int argc, RValue** args) {
    ScriptEntryScope scope(self, "qxl_Script_palette_load", 2);
    SetUndefined(result);
    const RValue& slot = Arg(argc, args, 0);
    const RValue& sprite = Arg(argc, args, 1);
    RValueHolder object;
    GetBuiltin(self, var_object_index, object);
    // The record is stored through self further down, so the script goes on only when self is the
    // palette controller; any other caller gets a debug message and changes nothing.
    if (Compare(Real(object), kPaletteObject) != 0) {
        RValueHolder message, ignored;
        CreateStringValue(
            &message,
            "WARNING: palette_load function has been called outside of objPalette controller! Skipping...");
        CallBuiltin(self, other, ignored, fn_show_debug_message, {&message});
        return result;
    }
    scope.Line(6);
    bool usable = CompareValue(sprite, MakeRealValue(kNoPaletteSprite)) != 0;
    if (usable) {
        RValueHolder exists;
        CallBuiltin(self, other, exists, fn_sprite_exists, {&sprite});
        usable = IsTrue(exists);
    }
    RValueHolder record;
    if (usable) {
        const RValue frame = MakeRealValue(0);
        RValueHolder texture, uvs, texelWidth, texelHeight, left, top, bottom;
        CallBuiltinNamed(self, other, texture, "sprite_get_texture", {&sprite, &frame});
        CallBuiltin(self, other, uvs, fn_sprite_get_uvs, {&sprite, &frame});
        CallBuiltin(self, other, texelWidth, fn_texture_get_texel_width, {&texture});
        CallBuiltin(self, other, texelHeight, fn_texture_get_texel_height, {&texture});
        Element(left, uvs, self, 0);
        Element(top, uvs, self, 1);
        Element(bottom, uvs, self, 3);
        // Half a texel is added so that u and v point at the centre of the first texel and not at
        // its edge. With left 0.5 and a texel width of 0.00390625, u is 0.501953125.
        const RValue u = MakeRealValue(Real(left) + Real(texelWidth) / 2);
        const RValue v = MakeRealValue(Real(top) + Real(texelHeight) / 2);
        // The order of these six items is a contract with SendPalette, which picks them by
        // position: the texture, the two texel sizes, then u, v and the bottom edge.
        CallBuiltin(self, other, record, fn_NewQXLArray,
                    {&texture, &texelWidth, &texelHeight, &u, &v, &bottom});
    } else {
        // False marks the slot as empty. Loaded and the controller's Draw both test for it, so a
        // failed load switches off colour changes and drawing for that slot.
        record = Bool(false);
    }
    RValueHolder sets;
    GetSelf(self, var_ColourSet, sets);
    SetArrayElement(&sets, &record, AsObject(self), DoubleToInt32Truncate(Real(slot)));
    SetSelf(self, var_ColourSet, sets);
    return result;
}

RValue& qxl_Script_palette_set_colour(CInstance* self, CInstance*, RValue& result, int argc, RValue** args) {
    ScriptEntryScope scope(self, "qxl_Script_palette_set_colour", 2);
    SetUndefined(result);
    const RValue& slot = Arg(argc, args, 0);
    const RValue& index = Arg(argc, args, 1);
    if (!Changeable(self, slot)) return result;
    scope.Line(4);
    RValueHolder duration;
    Cell(self, var_Duration, slot, index, duration);
    if (const NameRef* table = IndexTable(slot)) SetRow(self, *table, index, Arg(argc, args, 2));
    // A cycling entry gets its full period again, so the set just written is not replaced early:
    // with Duration 8 and SwapTime 3, SwapTime goes back to 8. An entry without a cycle keeps its
    // timer.
    if (CompareValue(duration, MakeRealValue(kNoCycle)) != 0)
        SetCell(self, var_SwapTime, slot, index, duration);
    return result;
}

RValue& qxl_Script_palette_sync_colour(CInstance* self, CInstance* other, RValue& result, int argc,
                                       RValue** args) {
    ScriptEntryScope scope(self, "qxl_Script_palette_sync_colour", 2);
    SetUndefined(result);
    RValueHolder row;
    RValue* source[2] = {const_cast<RValue*>(&Arg(argc, args, 3)), const_cast<RValue*>(&Arg(argc, args, 4))};
    // The source entry is read once, before the loop, so the copies stay equal even when the
    // source lies inside the range being written. An empty source slot answers 0, and that 0 is
    // what gets copied.
    qxl_Script_palette_get_colour(self, other, row, 2, source);
    scope.Line(3);
    const RValue& last = Arg(argc, args, 2);
    RValueHolder i;
    i.AssignFrom(Arg(argc, args, 1));
    while (true) {
        const int order = CompareValue(i, last);
        // The last index is included: from 4 to 6 the entries 4, 5 and 6 are written, and a first
        // index above the last writes nothing. The answer -2 ends the loop as well.
        if (order > 0 || order == -2) break;
        RValue* call[3] = {const_cast<RValue*>(&Arg(argc, args, 0)), &i, &row};
        RValueHolder ignored;
        qxl_Script_palette_set_colour(self, other, ignored, 3, call);
        i = MakeRealValue(Real(i) + 1);
    }
    return result;
}

// Has to be called once per step for each cycling entry, because each call takes one off the
// entry's timer. The arguments are slot, index, first set, last set and the duration of one set.
RValue& qxl_Script_palette_updt_colour(CInstance* self, CInstance* other, RValue& result, int argc,
                                       RValue** args) {
    ScriptEntryScope scope(self, "qxl_Script_palette_updt_colour", 2);
    SetUndefined(result);
    const RValue& slot = Arg(argc, args, 0);
    const RValue& index = Arg(argc, args, 1);
    const RValue& first = Arg(argc, args, 2);
    const RValue& last = Arg(argc, args, 3);
    const RValue& duration = Arg(argc, args, 4);
    if (!Changeable(self, slot)) return result;
    scope.Line(4);
    RValueHolder key;
    // The range is remembered as text, so sets 1 to 4 give the key "1_4". Comparing keys tells a
    // running cycle from a newly asked one.
    CreateStringValue(&key, (Text(self, other, first) + "_" + Text(self, other, last)).c_str());
    RValueHolder sequence;
    Cell(self, var_Sequence, slot, index, sequence);
    // An entry without a cycle holds the number -4, which is never equal to a key.
    const bool sameRange = (sequence.kind & KIND_MASK) == VALUE_STRING && CompareValue(sequence, key) == 0;
    // Only a new range restarts the entry. A changed duration with the same range is not stored,
    // so the running cycle keeps its old period.
    if (!sameRange) {
        SetCell(self, var_Sequence, slot, index, key);
        SetCell(self, var_Duration, slot, index, duration);
        SetCell(self, var_SwapTime, slot, index, duration);
    }
    scope.Line(10);
    // A zero duration stops here, after the range has been stored, so the entry keeps its present
    // set.
    if (!IsTrue(duration)) return result;
    RValueHolder timer;
    Cell(self, var_SwapTime, slot, index, timer);
    const RValue left = MakeRealValue(Real(timer) - 1);
    SetCell(self, var_SwapTime, slot, index, left);
    // With a duration of 3 the calls leave 2, 1 and 0, and only the call that leaves 0 goes on to
    // change the set; the set therefore changes on every third call.
    if (IsTrue(left)) return result;
    scope.Line(14);
    if (const NameRef* table = IndexTable(slot)) {
        RValueHolder rows, current;
        GetOfObject(kPaletteObject, *table, rows);
        Element(current, rows, self, Real(index));
        RValue next = MakeRealValue(Real(current) + 1);
        // Past the last set the cycle goes back to the first: with sets 1 to 4, 4 + 1 = 5 becomes
        // 1. The cycle starts from whatever set the entry has, as a new range does not reset it to
        // the first.
        if (CompareValue(next, last) > 0) next = first;
        SetRow(self, *table, index, next);
    }
    RValueHolder period;
    // The timer is refilled from the stored Duration and not from the argument, which keeps the
    // period fixed for as long as the range stays the same.
    Cell(self, var_Duration, slot, index, period);
    SetCell(self, var_SwapTime, slot, index, period);
    return result;
}

RValue& qxl_GlobalScript_palette_functions(CInstance* self, CInstance*, RValue& result, int, RValue**) {
    ScriptEntryScope scope(self, "qxl_GlobalScript_palette_functions", 1);
    SetUndefined(result);
    PublishFileScripts("qxl_GlobalScript_palette_functions");
    return result;
}

} // namespace game
