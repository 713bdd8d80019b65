// The debugger's view of the running game: the encoding of one script
// value, instance records, struct members, globals, paged views of the data
// structures, buffer blocks, the status and full-state replies, and the
// command that sets one data-structure element.
//
// Handles the debugger passes back (commands 8 and 12) are looked up in the
// collector's table of live objects and never followed as pointers: a
// handle that names nothing live is answered with 0.
#include "Base/BufferTable.h"
#include "Base/DebugServicesNull.h"
#include "Base/IBuffer.h"
#include "Core/Debugger.h"
#include "Core/Error.h"
#include "Core/Exception.h"
#include "Core/GC.h"
#include "Core/Profiler.h"
#include "Core/VVObjectKinds.h"
#include "Core/ValueArray.h"
#include "Core/Variable.h"
#include "Data/DSContainers.h"
#include "Data/DSGrid.h"
#include "Data/DSHandles.h"
#include "Data/DSMap.h"
#include "Debug/DebugLink.h"
#include "Debug/DebugWire.h"
#include "Graphics/GraphicsBatch.h"
#include "Graphics/GraphicsDevice.h"
#include "Graphics/GraphicsPixelTransfer.h"
#include "Graphics/GraphicsPrimitives.h"
#include "Graphics/GraphicsRenderState.h"
#include "Graphics/GraphicsTextureSlots.h"
#include "Graphics/Surfaces.h"
#include "Objects/Instance.h"
#include "Objects/RoomServices.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"

#include <malloc.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// The most entries sent in one page, and also the largest structure sent whole when no start is
// given.
constexpr int32_t kPageLimit = 50;
// Counted in cells: a 20 by 20 grid is sent whole, while 20 by 21 makes 420 cells and sends its
// dimensions with no columns.
constexpr int32_t kGridWholeLimit = 400;
constexpr int32_t kBufferBlock = 1024;
// Slots of script globals start here. Lower keys of the global object are left out of the globals
// list, and the rest are sent with this number subtracted.
constexpr int32_t kFirstGlobalSlot = 100000;

// These numbers arrive in requests and are echoed in replies, so they belong to the protocol and
// must not be renumbered.
enum DsKind : uint32_t { kDsList = 0, kDsMap = 1, kDsStack = 2, kDsQueue = 3, kDsPriority = 4, kDsGrid = 5 };

// A value is set unless it holds the unset kind.
bool IsSet(const RValue* value) {
    return value != nullptr && (value->kind & KIND_MASK) != VALUE_UNSET;
}

// The live object whose address is the handle, from the collector's table.
VVObjectBase* FindLiveObject(uint64_t handle) {
    if (handle == 0) return nullptr;
    const GCRegistry& registry = g_GCRegistry;
    // The handle is compared with each table entry and the matching entry is returned, so an
    // address that is no longer in the table is not dereferenced. The cost is one pass over the
    // whole capacity for each handle.
    for (int32_t i = 0; i < registry.m_capacity; ++i) {
        VVObjectBase* object = registry.m_entries[i];
        if (object != nullptr && reinterpret_cast<uint64_t>(object) == handle) return object;
    }
    return nullptr;
}

// The live array whose record address is the handle.
ValueArray* FindLiveArray(uint64_t handle) {
    if (handle == 0) return nullptr;
    const GCRegistry& registry = g_GCRegistry;
    for (int32_t i = 0; i < registry.m_capacity; ++i) {
        VVObjectBase* object = registry.m_entries[i];
        // The kind is tested before the cast, which is valid for array entries alone. The
        // comparison is with the array record inside the entry and not with the entry's own
        // address, since that record is what the caller names.
        if (object == nullptr || object->m_kind != OBJECT_KIND_ARRAY) continue;
        ValueArray* array = static_cast<GCArrayThing*>(object)->m_pArray;
        if (array != nullptr && reinterpret_cast<uint64_t>(array) == handle) return array;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Instance records.

enum class Field : uint8_t { U32, F32, Bool, S32, Value };
// One field of the instance record: the built-in variable to read and the form its value takes in
// the reply.
struct FieldRow {
    const char* name;
    Field type;
    int32_t index; // array index (alarms), else kArrayNoIndex
};

constexpr int32_t kNoIndex = kArrayNoIndex;
// Fields 2 to 81 of the record (field 1 is the id, 82 the variables).
constexpr FieldRow kInstanceFields[] = {
    {"object_index", Field::U32, kNoIndex},
    {"x", Field::F32, kNoIndex},
    {"y", Field::F32, kNoIndex},
    {"direction", Field::F32, kNoIndex},
    {"friction", Field::F32, kNoIndex},
    {"gravity", Field::F32, kNoIndex},
    {"gravity_direction", Field::F32, kNoIndex},
    {"hspeed", Field::F32, kNoIndex},
    {"vspeed", Field::F32, kNoIndex},
    {"speed", Field::F32, kNoIndex},
    {"xprevious", Field::F32, kNoIndex},
    {"yprevious", Field::F32, kNoIndex},
    {"sprite_index", Field::U32, kNoIndex},
    {"image_alpha", Field::F32, kNoIndex},
    {"image_angle", Field::F32, kNoIndex},
    {"image_blend", Field::U32, kNoIndex},
    {"image_index", Field::F32, kNoIndex},
    {"image_number", Field::U32, kNoIndex},
    {"image_speed", Field::F32, kNoIndex},
    {"image_xscale", Field::F32, kNoIndex},
    {"image_yscale", Field::F32, kNoIndex},
    {"alarm", Field::U32, 0},
    {"alarm", Field::U32, 1},
    {"alarm", Field::U32, 2},
    {"alarm", Field::U32, 3},
    {"alarm", Field::U32, 4},
    {"alarm", Field::U32, 5},
    {"alarm", Field::U32, 6},
    {"alarm", Field::U32, 7},
    {"alarm", Field::U32, 8},
    {"alarm", Field::U32, 9},
    {"alarm", Field::U32, 10},
    {"alarm", Field::U32, 11},
    {"path_index", Field::U32, kNoIndex},
    {"path_position", Field::F32, kNoIndex},
    {"path_positionprevious", Field::F32, kNoIndex},
    {"path_endaction", Field::U32, kNoIndex},
    {"path_scale", Field::F32, kNoIndex},
    {"path_speed", Field::F32, kNoIndex},
    {"path_orientation", Field::F32, kNoIndex},
    {"xstart", Field::F32, kNoIndex},
    {"ystart", Field::F32, kNoIndex},
    {"persistent", Field::Bool, kNoIndex},
    {"depth", Field::F32, kNoIndex},
    {"visible", Field::Bool, kNoIndex},
    {"mask_index", Field::S32, kNoIndex},
    {"solid", Field::Bool, kNoIndex},
    {"bbox_top", Field::F32, kNoIndex},
    {"bbox_bottom", Field::F32, kNoIndex},
    {"bbox_left", Field::F32, kNoIndex},
    {"bbox_right", Field::F32, kNoIndex},
    {"sprite_width", Field::F32, kNoIndex},
    {"sprite_height", Field::F32, kNoIndex},
    {"sprite_xoffset", Field::F32, kNoIndex},
    {"sprite_yoffset", Field::F32, kNoIndex},
    {"phy_active", Field::U32, kNoIndex},
    {"phy_fixed_rotation", Field::U32, kNoIndex},
    {"phy_angular_velocity", Field::F32, kNoIndex},
    {"phy_linear_velocity_x", Field::F32, kNoIndex},
    {"phy_linear_velocity_y", Field::F32, kNoIndex},
    {"phy_speed_x", Field::F32, kNoIndex},
    {"phy_speed_y", Field::F32, kNoIndex},
    {"phy_position_x", Field::F32, kNoIndex},
    {"phy_position_y", Field::F32, kNoIndex},
    {"phy_rotation", Field::F32, kNoIndex},
    {"phy_bullet", Field::U32, kNoIndex},
    {"phy_com_x", Field::F32, kNoIndex},
    {"phy_com_y", Field::F32, kNoIndex},
    {"phy_dynamic", Field::U32, kNoIndex},
    {"phy_kinematic", Field::U32, kNoIndex},
    {"phy_inertia", Field::F32, kNoIndex},
    {"phy_mass", Field::F32, kNoIndex},
    {"phy_sleeping", Field::U32, kNoIndex},
    {"timeline_index", Field::U32, kNoIndex},
    {"timeline_running", Field::Bool, kNoIndex},
    {"timeline_speed", Field::F32, kNoIndex},
    {"timeline_position", Field::F32, kNoIndex},
    {"timeline_loop", Field::Bool, kNoIndex},
    {"layer", Field::F32, kNoIndex},
    {"sequence_instance", Field::Value, kNoIndex},
};
// The fields are sent without names, so the reader knows them by position: 81 - 2 + 1 = 80 rows.
// Adding, removing or moving a row changes the record for the debugger as well.
static_assert(std::size(kInstanceFields) == 80, "fields 2 to 81 of the instance record");

// What the built-in variable reads for the instance; the number 0 when the
// variable does not exist or its read raises an error (a physics variable of
// an instance without a body).
RValue ReadBuiltin(CInstance* instance, const FieldRow& row) {
    RValue value = MakeRealValue(0.0);
    const int32_t index = FindBuiltinVariable(row.name);
    if (index < 0) return value;
    // Reading a variable can raise a script error. The pending flag is saved here and put back
    // after the read on both paths, so looking at an instance leaves no new error pending in the
    // game.
    const uint8_t pending = g_PendingRuntimeError;
    try {
        RValue read;
        // The value is taken over when the read reports success; otherwise the 0 set at the start
        // stands.
        if (GetBuiltinVariable(instance, index, row.index, &read)) value = read;
    } catch (const VVQXLException&) {
        value = MakeRealValue(0.0);
    }
    g_PendingRuntimeError = pending;
    return value;
}

// Turns a value into the number a fixed-width field needs; kinds without a number, such as strings
// and undefined, give 0.
double NumberOf(const RValue& value) {
    switch (value.kind & KIND_MASK) {
    case VALUE_REAL:
    case VALUE_BOOL:
        return value.val;
    case VALUE_INT32:
        return static_cast<double>(value.v32);
    case VALUE_INT64:
    case VALUE_REF:
        // Only the low 32 bits count, which for a reference is the index without its type. A
        // 64-bit integer of 4294967297 therefore gives 1.
        return static_cast<double>(static_cast<int32_t>(value.v64));
    default:
        return 0.0;
    }
}

// A slot below the limit is sent as its number alone; from the limit on, -1 tells the reader that
// the name follows. With a limit of 200, slot 150 is sent as 150 and slot 230 as -1 and its name.
void WriteVariableName(DebugWriter& out, int32_t slot, int32_t limit, const char* name) {
    if (slot < limit) {
        out.S32(slot);
    } else {
        out.S32(-1);
        Debug_WriteString(out, name);
    }
}

void WriteInstanceVariables(DebugWriter& out, CInstance* instance) {
    // Unset variables are skipped, so the count is known only after the walk: a placeholder is
    // written first and patched at the end. An instance without a property map sends the count 0.
    const size_t count = out.Placeholder();
    uint32_t written = 0;
    const int32_t limit = GetDebugLinkState().variableNameLimit;
    if (instance->m_propertyMap != nullptr) {
        for (const PropertyMap::Entry& entry : *instance->m_propertyMap) {
            if (!IsSet(entry.value)) continue;
            WriteVariableName(out, entry.key, limit, GetVariableSlotName(entry.key));
            Debug_WriteValue(out, *entry.value);
            ++written;
        }
    }
    out.Patch(count, written);
}

// Writes the id, the 80 fields in table order and then the instance's own variables, without any
// separators, so the order of these steps is the format.
void WriteInstance(DebugWriter& out, CInstance* instance) {
    out.U32(static_cast<uint32_t>(instance->m_id));
    for (const FieldRow& row : kInstanceFields) {
        RValue value = ReadBuiltin(instance, row);
        const double number = NumberOf(value);
        switch (row.type) {
        case Field::U32:
            // The step through int64_t keeps negative numbers defined: -1 becomes 0xFFFFFFFF,
            // whereas converting a negative double straight to an unsigned type is undefined
            // behaviour.
            out.U32(static_cast<uint32_t>(static_cast<int64_t>(number)));
            break;
        case Field::S32:
            out.S32(static_cast<int32_t>(number));
            break;
        case Field::F32:
            out.F32(static_cast<float>(number));
            break;
        case Field::Bool:
            // Compared with 0.5 and not with 0, which matches how the script language judges a
            // number as true: 0.4 is sent as 0.
            out.U32(number > 0.5 ? 1 : 0);
            break;
        case Field::Value:
            // This form sends the kind along with the value, so a reference or undefined reaches
            // the debugger as such instead of being forced into a number.
            Debug_WriteValue(out, value);
            break;
        }
    }
    WriteInstanceVariables(out, instance);
}

// ---------------------------------------------------------------------------
// Members, globals and lists.

void WriteObjectMembers(DebugWriter& out, VVObjectBase* object) {
    const size_t count = out.Placeholder();
    uint32_t written = 0;
    // Members come from the object first and then from its prototypes, nearest first. A name held
    // at two levels is sent twice, and the first one is the one in effect.
    for (VVObjectBase* at = object; at != nullptr; at = at->m_prototype) {
        // Method and prototype objects contribute no members, but the walk still goes on to the
        // object behind them.
        if (at->m_class != nullptr && std::strcmp(at->m_class, "[[Method]]") == 0) continue;
        if (at->m_kind == OBJECT_KIND_PROTOTYPE) continue;
        if (at->m_propertyMap == nullptr) continue;
        for (const PropertyMap::Entry& entry : *at->m_propertyMap) {
            if (!IsSet(entry.value)) continue;
            // Members are sent by name in all cases, without the slot shortcut that instance
            // variables and globals use.
            Debug_WriteString(out, GetVariableSlotName(entry.key));
            Debug_WriteValue(out, *entry.value);
            ++written;
        }
        // An object that is its own prototype ends the walk here; following the link would send
        // the same members again without end.
        if (at->m_prototype == at) break;
    }
    out.Patch(count, written);
}

void WriteGlobals(DebugWriter& out) {
    const size_t count = out.Placeholder();
    uint32_t written = 0;
    VVObjectBase* globals = g_pGlobalObject;
    const int32_t limit = GetDebugLinkState().variableNameLimit;
    if (globals != nullptr && globals->m_propertyMap != nullptr) {
        for (const PropertyMap::Entry& entry : *globals->m_propertyMap) {
            const RValue* value = entry.value;
            if (!IsSet(value) || entry.key < kFirstGlobalSlot) continue;
            if ((value->kind & KIND_MASK) == VALUE_OBJECT) {
                const VVObjectBase* object = value->pObject;
                // Null objects, script references and containers are left out, so the list shows
                // the values a script stored and not the entries that stand for functions.
                if (object == nullptr || object->m_kind == OBJECT_KIND_SCRIPTREF ||
                    object->m_kind == OBJECT_KIND_CONTAINER)
                    continue;
            }
            // Slot and limit are both shifted by the first global slot, so the comparison comes
            // out as it would unshifted: key 100012 is sent as 12.
            WriteVariableName(out, entry.key - kFirstGlobalSlot, limit - kFirstGlobalSlot,
                              GetVariableSlotName(entry.key));
            Debug_WriteValue(out, *value);
            ++written;
        }
    }
    out.Patch(count, written);
}

// Sends a pair of instance id and object index for each instance on the active list; the count is
// patched in afterwards because a linked list has no length to ask for.
void WriteInstanceList(DebugWriter& out) {
    const size_t count = out.Placeholder();
    uint32_t written = 0;
    for (CInstance* instance = Room_GetFirstActive(); instance != nullptr;
         instance = instance->m_pNextActive) {
        out.U32(static_cast<uint32_t>(instance->m_id));
        out.U32(static_cast<uint32_t>(instance->GetObjectIndex()));
        ++written;
    }
    out.Patch(count, written);
}

// The order is list, stack, map, queue, priority, grid, which differs from the DsKind numbers,
// where map comes before stack. The counts are table sizes, the same bound DsAt checks an index
// against, so they can include empty entries.
void WriteDsCounts(DebugWriter& out) {
    int32_t count = 0;
    GetDsListTable(&count);
    out.U32(static_cast<uint32_t>(count));
    GetDsStackTable(&count);
    out.U32(static_cast<uint32_t>(count));
    GetDsMapTable(&count);
    out.U32(static_cast<uint32_t>(count));
    GetDsQueueTable(&count);
    out.U32(static_cast<uint32_t>(count));
    GetDsPriorityTable(&count);
    out.U32(static_cast<uint32_t>(count));
    GetDsGridTable(&count);
    out.U32(static_cast<uint32_t>(count));
}

// The memory figures: bytes in use on the heap and bytes held free.
void MemoryFigures(uint32_t* inUse, uint64_t* heldFree) {
    const struct mallinfo2 info = mallinfo2();
    // Adds the blocks that the allocator mapped separately to those in use in its arenas. The
    // result is capped at 0xFFFFFFFF because the reply has 32 bits for it, while the free figure
    // is sent in 64.
    size_t used = info.uordblks + info.hblkhd;
    const DebugLinkState& s = GetDebugLinkState();
    // The debugger's own console text buffer is taken off, so that connecting does not seem to
    // raise the game's memory use. The comparison keeps the unsigned subtraction from wrapping.
    if (s.consoleTextMade && used > static_cast<size_t>(kDebugConsoleTextSize)) used -= kDebugConsoleTextSize;
    *inUse = static_cast<uint32_t>(std::min<size_t>(used, 0xFFFFFFFFu));
    *heldFree = info.fordblks;
}

// The text is cleared once written, so it appears in a single reply: the status or the paused
// state, whichever is asked for first.
void WriteConsoleText(DebugWriter& out) {
    DebugLinkState& s = GetDebugLinkState();
    Debug_WriteString(out, s.consoleText.c_str());
    s.consoleText.clear();
}

// ---------------------------------------------------------------------------
// Data-structure pages.

// The page header; the number of entries to send.
int32_t WritePageHeader(DebugWriter& out, int32_t total, int32_t first) {
    // The full size is sent even when no entries follow, so the debugger can then ask for pages. A
    // negative start means "all of it if it fits": 30 entries are sent whole, 120 give a count of
    // 0. With a start of 100, the 120 entries give 20.
    out.U32(static_cast<uint32_t>(total));
    int32_t count;
    if (first < 0)
        count = total <= kPageLimit ? total : 0;
    else
        count = std::min(total - first, kPageLimit);
    // A start past the end gives a negative difference, for example 120 - 130 = -10, which is sent
    // as an empty page.
    if (count < 0) count = 0;
    out.U32(static_cast<uint32_t>(count));
    return count;
}

template <typename T>
T* DsAt(T** (*table)(int32_t*), uint32_t index) {
    int32_t count = 0;
    T** entries = table(&count);
    // A null result covers an index past the table as well as an entry with no structure in it.
    // The index is unsigned, so one comparison is enough.
    if (entries == nullptr || index >= static_cast<uint32_t>(count)) return nullptr;
    return entries[index];
}

// A structure that exists is written and returned from inside its case; a missing one breaks out
// to the single marker at the end.
void WriteDsPage(DebugWriter& out, uint32_t kind, uint32_t index, int32_t first) {
    const int32_t from = first < 0 ? 0 : first;
    switch (kind) {
    case kDsList: {
        CDS_List* list = DsAt(&GetDsListTable, index);
        if (list == nullptr) break;
        const int32_t count = WritePageHeader(out, list->GetCount(), first);
        for (int32_t i = 0; i < count; ++i)
            Debug_WriteValue(out, *list->GetItem(from + i));
        return;
    }
    case kDsMap: {
        CDS_Map* map = DsAt(&GetDsMapTable, index);
        if (map == nullptr) break;
        // The lock is held from the count to the end of the walk, so that the header and the
        // entries describe the same state of the map.
        DsMutexScope hold;
        const int32_t total = map->GetCount();
        const int32_t count = WritePageHeader(out, total, first);
        int32_t seen = 0;
        int32_t sent = 0;
        map->ForEachEntry([&](const DsMapEntry* entry) {
            // The walk cannot be stopped early, so entries before the start and after the page are
            // passed over. The counter goes up in the first test, which runs for each entry.
            if (seen++ < from || sent >= count) return;
            Debug_WriteValue(out, entry->key);
            Debug_WriteValue(out, entry->value);
            ++sent;
        });
        for (; sent < count; ++sent)
            DebugConsole->Output("GetDSMap ERROR: mapSize=%d startIndex=%d count=%d\n", total, from, count);
        return;
    }
    case kDsStack: {
        CDS_Stack* stack = DsAt(&GetDsStackTable, index);
        if (stack == nullptr) break;
        const int32_t size = stack->GetCount();
        const int32_t count = WritePageHeader(out, size, first);
        // Pages run from the top of the stack down: with 5 items and a start of 1, the first one
        // sent is m_items[3].
        for (int32_t i = 0; i < count; ++i)
            Debug_WriteValue(out, stack->m_items[size - 1 - from - i]);
        return;
    }
    case kDsQueue: {
        CDS_Queue* queue = DsAt(&GetDsQueueTable, index);
        if (queue == nullptr) break;
        const int32_t count = WritePageHeader(out, queue->GetCount(), first);
        // Positions count from the head, so entry 0 is the next one to leave the queue, wherever
        // it lies in the storage.
        for (int32_t i = 0; i < count; ++i)
            Debug_WriteValue(out, queue->m_items[queue->m_head + from + i]);
        return;
    }
    case kDsPriority: {
        CDS_Priority* priority = DsAt(&GetDsPriorityTable, index);
        if (priority == nullptr) break;
        const int32_t count = WritePageHeader(out, priority->GetCount(), first);
        // Entries go out in storage order and not sorted by priority. Each is a full value
        // followed by its priority as a plain double.
        for (int32_t i = 0; i < count; ++i) {
            Debug_WriteValue(out, priority->m_values[from + i]);
            out.F64(NumberOf(priority->m_priorities[from + i]));
        }
        return;
    }
    case kDsGrid: {
        CDS_Grid* grid = DsAt(&GetDsGridTable, index);
        if (grid == nullptr) break;
        const int32_t width = grid->GetWidth();
        const int32_t height = grid->GetHeight();
        // A grid has no ordinary page header: width, height and a column count take its place, and
        // the start is a column number.
        out.U32(static_cast<uint32_t>(width));
        out.U32(static_cast<uint32_t>(height));
        // Without a start the whole grid goes out if it is small enough; with one, a single column
        // does. The product is formed in 64 bits so that large dimensions cannot overflow it.
        int32_t columns;
        if (first < 0)
            columns = static_cast<int64_t>(width) * height <= kGridWholeLimit ? width : 0;
        else
            columns = first < width ? 1 : 0;
        out.U32(static_cast<uint32_t>(columns));
        // Cells go column by column: a grid 2 wide and 3 high sends the three cells of column 0
        // before those of column 1.
        for (int32_t c = 0; c < columns; ++c)
            for (int32_t row = 0; row < height; ++row)
                Debug_WriteValue(out, *grid->GetCell(from + c, row));
        return;
    }
    default:
        return;
    }
    // Stands where the total would be, so the reader can tell a missing structure from an empty
    // one, which sends 0.
    out.U32(kDebugNone);
}

void WriteDsPages(DebugWriter& out, DebugReader& in) {
    const uint32_t n = in.U32();
    if (!in.Ok()) return;
    out.U32(n);
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t kind = in.U32();
        const uint32_t index = in.U32();
        const auto first = static_cast<int32_t>(in.U32());
        // Tested after a whole triple has been read, so an entry that was cut off is not answered,
        // and a large count cannot run on past the end of the request.
        if (!in.Ok()) break;
        out.U32(kind);
        out.U32(index);
        // Echoes the position the entries really start at: a negative start, which asks for the
        // whole structure, is reported as 0.
        out.U32(first < 0 ? 0 : static_cast<uint32_t>(first));
        WriteDsPage(out, kind, index, first);
    }
}

// Command 17.
bool SetDsValue(DebugReader& in) {
    // All five words are read whatever the kind, because the value follows them. The position is
    // the entry number, or the column for a grid; the row matters for a grid alone.
    const uint32_t kind = in.U32();
    const uint32_t index = in.U32();
    const uint32_t position = in.U32();
    const uint32_t row = in.U32();
    const uint32_t valueKind = in.U32();
    RValue value = MakeRealValue(0.0);
    // Kind 1 carries text as a sized block; other kinds are read as a double.
    if (valueKind == 1) {
        uint32_t size = 0;
        const uint8_t* bytes = in.Block(&size);
        if (!in.Ok()) return false;
        // The text ends at its zero, or at the block's end.
        std::string text(reinterpret_cast<const char*>(bytes), size);
        text.resize(std::strlen(text.c_str()));
        CreateStringValue(&value, text.c_str());
    } else {
        value = MakeRealValue(in.F64());
    }
    // Covers the words above and the number, before anything is changed. Text has already passed
    // the check by this point, so value holds a plain number here and needs no release.
    if (!in.Ok()) return false;
    bool replaced = false;
    switch (kind) {
    case kDsList:
        if (CDS_List* list = DsAt(&GetDsListTable, index);
            list != nullptr && position < static_cast<uint32_t>(list->GetCount())) {
            // Positions are compared as unsigned numbers, so one test against the count rules out
            // all entries outside the list.
            list->Replace(static_cast<int32_t>(position), &value);
            replaced = true;
        }
        break;
    case kDsMap:
        if (CDS_Map* map = DsAt(&GetDsMapTable, index); map != nullptr) {
            DsMutexScope hold;
            uint32_t seen = 0;
            map->ForEachEntry([&](DsMapEntry* entry) {
                // A map has no numbered entries, so the position is the place in the walk. It
                // matches the order in which a page is sent, as long as the map has not changed in
                // between.
                if (seen++ != position) return;
                DsStoreValue(&map->m_proxy, DS_KIND_MAP, map, &entry->value, &value);
                replaced = true;
            });
        }
        break;
    case kDsStack:
        if (CDS_Stack* stack = DsAt(&GetDsStackTable, index);
            stack != nullptr && position < static_cast<uint32_t>(stack->GetCount())) {
            // Position 0 is the top, as in the pages sent: with 3 items it is m_items[2].
            DsStoreValue(&stack->m_proxy, DS_KIND_STACK, stack,
                         &stack->m_items[stack->GetCount() - 1 - static_cast<int32_t>(position)], &value);
            replaced = true;
        }
        break;
    case kDsQueue:
        if (CDS_Queue* queue = DsAt(&GetDsQueueTable, index);
            queue != nullptr && position < static_cast<uint32_t>(queue->GetCount())) {
            // Counted from the head as in the pages, so the number shown by the debugger can be
            // sent back unchanged.
            DsStoreValue(&queue->m_proxy, DS_KIND_QUEUE, queue,
                         &queue->m_items[queue->m_head + static_cast<int32_t>(position)], &value);
            replaced = true;
        }
        break;
    case kDsPriority:
        if (CDS_Priority* priority = DsAt(&GetDsPriorityTable, index);
            priority != nullptr && position < static_cast<uint32_t>(priority->GetCount())) {
            // Replaces the value and leaves its priority alone, so the entry keeps its rank.
            DsStoreValue(&priority->m_proxy, DS_KIND_PRIORITY, priority,
                         &priority->m_values[static_cast<int32_t>(position)], &value);
            replaced = true;
        }
        break;
    case kDsGrid:
        if (CDS_Grid* grid = DsAt(&GetDsGridTable, index);
            grid != nullptr && position < static_cast<uint32_t>(grid->GetWidth()) &&
            row < static_cast<uint32_t>(grid->GetHeight())) {
            // Column and row were both checked in the condition above; for a grid the position is
            // the column.
            grid->SetCell(static_cast<int32_t>(position), static_cast<int32_t>(row), value);
            replaced = true;
        }
        break;
    default:
        break;
    }
    // Reached with and without a replacement, so a string made for the request is released even
    // when no entry matched.
    value.ReleaseIfCounted();
    return replaced;
}

// ---------------------------------------------------------------------------
// Buffers and textures.

void WriteBufferBlocks(DebugWriter& out, DebugReader& in) {
    const int32_t n = in.S32();
    if (!in.Ok()) return;
    out.U32(static_cast<uint32_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        const int32_t index = in.S32();
        const uint32_t blockNumber = in.U32();
        if (!in.Ok()) break;
        out.U32(static_cast<uint32_t>(index));
        // The buffer that carries the debugger's own requests is answered like a missing one, so
        // the debugger does not end up inspecting its own traffic.
        IBuffer* buffer = index != GetDebugLinkState().requestBuffer ? GetBufferByIndex(index) : nullptr;
        if (buffer == nullptr) {
            out.U32(kDebugNone);
            continue;
        }
        const int32_t size = buffer->GetSize();
        out.U32(static_cast<uint32_t>(size));
        out.U32(static_cast<uint32_t>(buffer->GetKind()));
        out.U32(static_cast<uint32_t>(buffer->GetAlignment()));
        out.U32(static_cast<uint32_t>(buffer->GetPosition()));
        // Computed in 64 bits: a large block number times 1024 would not fit in 32, and could wrap
        // round to an offset inside the buffer.
        int64_t offset = static_cast<int64_t>(blockNumber) * kBufferBlock;
        // A block past the end is replaced by the last one. For 2500 bytes, block 9 starts at
        // 9216, so the offset becomes 2499 / 1024 * 1024 = 2048 and 452 bytes follow. The offset
        // is sent, so the reader sees which block it got.
        if (offset >= size)
            offset = size > 0 ? static_cast<int64_t>(size - 1) / kBufferBlock * kBufferBlock : 0;
        const int32_t count = std::min<int32_t>(size - static_cast<int32_t>(offset), kBufferBlock);
        out.U32(static_cast<uint32_t>(offset));
        out.U32(static_cast<uint32_t>(count > 0 ? count : 0));
        if (count > 0 && buffer->GetData() != nullptr)
            out.Raw(buffer->GetData() + offset, static_cast<size_t>(count));
    }
}

// The whole colour texture of a texture id (kind non-zero) or of a surface
// (kind 0), read back from the device: s32 texture id, s32 surface id (-1
// for a texture), u32 width, u32 height, u32 byte count, the pixels. s32 -1
// when the device is not up, nothing of that id exists, its device texture
// is not ready (or only borrowed), it is not of 4-byte pixels, or the read
// fails.
void WriteTexturePixelsOf(DebugWriter& out, uint32_t id, uint32_t kind) {
    // Either the id is a texture, and the surface is reported as -1, or it is a surface, and its
    // colour texture is looked up.
    const int32_t surface = kind != 0 ? -1 : static_cast<int32_t>(id);
    const int32_t texture = kind != 0 ? static_cast<int32_t>(id) : GetSurfaceTexture(surface);
    const TextureRecord* record = GetTextureRecord(texture);
    DeviceTexture* device = record != nullptr && record->borrowed == 0 ? record->deviceTexture : nullptr;
    // All conditions are tested before anything is written, so a failure consists of the single
    // word -1 and the next entry in the reply starts right after it.
    if (!GraphicsDevice().deviceReady || (kind == 0 && !SurfaceExists(surface)) || device == nullptr ||
        !device->colour || SurfaceFormatPixelSize(device->format) != 4 || device->width <= 0 ||
        device->height <= 0) {
        out.S32(-1);
        return;
    }
    // Draws still waiting in the batch have not reached the device; without the flush the pixels
    // read back could lack them.
    FlushBatch();
    void* pixels = ReadTexturePixels(device, 0, 0, device->width, device->height);
    if (pixels == nullptr) {
        out.S32(-1);
        return;
    }
    // Four bytes a pixel, as checked above: 64 by 32 pixels make 8192 bytes.
    const uint32_t bytes = static_cast<uint32_t>(device->width) * static_cast<uint32_t>(device->height) * 4u;
    out.S32(texture);
    out.S32(surface);
    out.U32(static_cast<uint32_t>(device->width));
    out.U32(static_cast<uint32_t>(device->height));
    out.U32(bytes);
    out.Raw(static_cast<const uint8_t*>(pixels), bytes);
    // The read-back returns memory that the caller owns, so it is freed once copied into the
    // reply.
    MEMORY_FREE(pixels);
}

void WriteTexturePixels(DebugWriter& out, DebugReader& in) {
    const int32_t n = in.S32();
    if (!in.Ok()) return;
    out.U32(static_cast<uint32_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        const uint32_t id = in.U32();
        const uint32_t kind = in.U32();
        if (!in.Ok()) break;
        // An id that cannot be read still gets its own answer, so answers stay in the order of the
        // request.
        WriteTexturePixelsOf(out, id, kind);
    }
}

// u32 40, the first 37 current render states, the draw colour, the draw
// alpha as a byte and a zero word.
void WriteGraphics(DebugWriter& out) {
    // The count sent first takes in the three words after the states: 37 + 3 = 40. A change to
    // either part has to keep them in step.
    constexpr int32_t kSentStates = 37;
    out.U32(kSentStates + 3);
    for (int32_t i = 0; i < kSentStates; ++i)
        out.U32(g_RenderStateManager.GetRenderState(i));
    out.U32(GetDrawColour());
    out.U32(GetDrawAlphaByte());
    out.U32(0);
}

// The texture ids of the slots in use, then {surface id, colour texture id}
// per surface in the surface table's order.
void WriteTexturesAndSurfaces(DebugWriter& out) {
    const size_t textures = out.Placeholder();
    uint32_t written = 0;
    const int32_t slots = GetTextureSlotCount();
    for (int32_t id = 0; id < slots; ++id) {
        // Empty slots are skipped, so the number sent can be below the slot count and is patched
        // in after the loop. The surface list comes complete and can send its size first.
        if (GetTextureRecord(id) == nullptr) continue;
        out.S32(id);
        ++written;
    }
    out.Patch(textures, written);
    const std::vector<int32_t> surfaces = Surface_AllIds();
    out.U32(static_cast<uint32_t>(surfaces.size()));
    for (const int32_t id : surfaces) {
        out.S32(id);
        out.S32(GetSurfaceTexture(id));
    }
}

// ---------------------------------------------------------------------------
// Frames.

void WriteSelfRef(DebugWriter& out, CInstance* object) {
    // The pointer may lead to a struct even though its type says instance, so the kind is checked
    // through the base class before the id is read.
    auto* base = reinterpret_cast<VVObjectBase*>(object);
    if (base != nullptr && base->m_kind == OBJECT_KIND_INSTANCE) {
        out.U32(static_cast<uint32_t>(object->m_id));
        return;
    }
    // The marker tells the reader that a full value follows in place of an instance id: a struct
    // as an object handle, or a default value when there is no object.
    out.U32(kDebugNone);
    RValue value;
    if (base != nullptr) {
        value.kind = VALUE_OBJECT;
        value.pObject = base;
    }
    Debug_WriteValue(out, value);
}

// When the locals are not wanted the list is still written, with a count of 0. Unset variables are
// sent here, unlike in the other lists; only entries without a value are passed over.
void WriteSlotList(DebugWriter& out, VVObjectBase* locals, bool wanted) {
    const size_t count = out.Placeholder();
    uint32_t written = 0;
    if (wanted && locals != nullptr && locals->m_propertyMap != nullptr) {
        for (const PropertyMap::Entry& entry : *locals->m_propertyMap) {
            if (entry.value == nullptr) continue;
            out.S32(entry.key);
            Debug_WriteValue(out, *entry.value);
            ++written;
        }
    }
    out.Patch(count, written);
}

// One call-stack entry: code address, position, self, other, arguments,
// locals.
void WriteCallEntry(DebugWriter& out, const DebuggerFrame& frame) {
    // The code address serves the debugger as an identity for the code, and the position is the
    // place within it.
    out.U64(reinterpret_cast<uint64_t>(frame.codeBytes));
    out.U32(static_cast<uint32_t>(frame.position));
    WriteSelfRef(out, frame.self);
    WriteSelfRef(out, frame.other);
    out.U32(static_cast<uint32_t>(frame.argCount));
    for (int32_t i = 0; i < frame.argCount && frame.args != nullptr; ++i)
        Debug_WriteValue(out, frame.args[i]);
    WriteSlotList(out, frame.locals, true);
}

// The runs from the running one outwards: every run but the running one
// adds its own entry, and every run then adds the call records of the
// calls nested inside it, newest first, at most 100 a run.
void WriteCallStack(DebugWriter& out, const DebuggerFrame& running, bool wanted) {
    constexpr int32_t kRecordsPerRun = 100;
    if (!wanted) {
        // The marker takes the place of the argument count, so the reader knows that neither
        // arguments nor entries follow.
        out.U32(kDebugNone);
        return;
    }
    out.U32(static_cast<uint32_t>(running.argCount));
    for (int32_t i = 0; i < running.argCount && running.args != nullptr; ++i)
        Debug_WriteValue(out, running.args[i]);
    const size_t count = out.Placeholder();
    uint32_t written = 0;
    // One block of records is allocated here and reused for each run, since Debugger_FrameCalls
    // overwrites it from the start.
    std::vector<DebuggerFrame> records(kRecordsPerRun);
    DebuggerFrame frame;
    for (int32_t n = 0; Debugger_Frame(n, &frame); ++n) {
        // The running one has no entry because the paused state has already sent its address,
        // position, self, other and locals, and its arguments were written just above. Two runs
        // with 2 and 1 nested calls therefore give 2 + 1 + 1 = 4 entries.
        if (n > 0) {
            WriteCallEntry(out, frame);
            ++written;
        }
        const int32_t calls = Debugger_FrameCalls(n, records.data(), kRecordsPerRun);
        for (int32_t i = 0; i < calls; ++i)
            WriteCallEntry(out, records[static_cast<size_t>(i)]);
        written += static_cast<uint32_t>(calls);
    }
    out.Patch(count, written);
}

// Each flag bit asks for one costly part: 0x1 instances, 0x2 graphics, 0x4 textures and surfaces,
// 0x8 globals, 0x10 locals, 0x20 the record of self, 0x40 the call stack. A part not asked for
// leaves a zero or a marker in its place, so the reader can still find the parts behind it.
void WritePausedState(DebugWriter& out, int32_t flags) {
    DebugLinkState& s = GetDebugLinkState();
    DebuggerFrame frame;
    if (Debugger_Frame(0, &frame)) {
        out.U64(reinterpret_cast<uint64_t>(frame.codeBytes));
        out.U32(static_cast<uint32_t>(frame.position));
        WriteSelfRef(out, frame.self);
        WriteSelfRef(out, frame.other);
        WriteSlotList(out, frame.locals, (flags & 0x10) != 0);
        auto* self = reinterpret_cast<VVObjectBase*>(frame.self);
        // The kind is tested before the record is written, since self can be a struct, which has
        // no instance fields to read.
        if ((flags & 0x20) != 0 && self != nullptr && self->m_kind == OBJECT_KIND_INSTANCE) {
            out.U32(1);
            WriteInstance(out, frame.self);
        } else {
            out.U32(0);
        }
        WriteCallStack(out, frame, (flags & 0x40) != 0);
    } else {
        out.U64(0xFFFFFFFFFFFFFFFFull);
    }
    if ((flags & 0x8) != 0)
        WriteGlobals(out);
    else
        out.U32(0);
    WriteConsoleText(out);
    WriteDsCounts(out);
    if ((flags & 0x1) != 0)
        WriteInstanceList(out);
    else
        out.U32(0);
    if ((flags & 0x2) != 0)
        WriteGraphics(out);
    else
        out.U32(0);
    if ((flags & 0x4) != 0) {
        WriteTexturesAndSurfaces(out);
    } else {
        // Two zeros, because this part consists of two lists, each with its own count.
        out.U32(0);
        out.U32(0);
    }
    Debug_WriteString(out, s.pendingErrorText != nullptr ? s.pendingErrorText : "");
    // The error text is reported once. The pointer is dropped without freeing, so its memory
    // belongs to whoever set it.
    s.pendingErrorText = nullptr;
}

void WriteFullState(DebugWriter& out, DebugReader& in) {
    const int32_t flags = in.S32();
    const DebugLinkState& s = GetDebugLinkState();
    // The first word tells the reader which of two layouts follows. While the game runs, that is
    // just the globals, the structure counts and the instances; memory figures, frames and console
    // text come with the paused layout.
    out.U32(s.paused ? 1 : 0);
    if (s.paused) {
        uint32_t inUse = 0;
        uint64_t heldFree = 0;
        MemoryFigures(&inUse, &heldFree);
        out.U32(inUse);
        out.U64(heldFree);
        WritePausedState(out, flags);
        return;
    }
    if ((flags & 0x8) != 0)
        WriteGlobals(out);
    else
        out.U32(0);
    WriteDsCounts(out);
    if ((flags & 0x1) != 0)
        WriteInstanceList(out);
    else
        out.U32(0);
}

} // namespace

void Debug_WriteString(DebugWriter& out, const char* text) {
    out.String(text);
}

void Debug_WriteValue(DebugWriter& out, const RValue& value) {
    // The kind goes out with its flag bits, while the switch looks at the low 28 bits alone. Kinds
    // without a case, such as undefined, consist of this word and nothing more.
    out.U32(value.kind);
    switch (value.kind & 0x0FFFFFFFu) {
    case VALUE_REAL:
    case VALUE_BOOL:
        out.F64(value.val);
        break;
    case VALUE_STRING:
        Debug_WriteString(out, value.pString != nullptr ? value.pString->text : nullptr);
        break;
    case VALUE_ARRAY:
    case VALUE_PTR:
    case VALUE_INT64:
    case VALUE_REF:
        out.U64(static_cast<uint64_t>(value.v64));
        break;
    case VALUE_OBJECT:
        // The address is the handle that command 8 takes back to list the members, and the
        // object's kind goes with it. An array sends its handle without a kind, for command 12.
        out.U64(reinterpret_cast<uint64_t>(value.pObject));
        out.S32(value.pObject != nullptr ? value.pObject->m_kind : 0);
        break;
    case VALUE_INT32:
        out.S32(value.v32);
        break;
    default:
        break;
    }
}

// Builds the regular status reply and hands over what has gathered since the last one: frame
// samples, console messages and console text are each cleared once written, so a status reply that
// gets lost takes them with it.
void Debug_WriteStatus(DebugWriter& reply, DebugReader& request) {
    const uint32_t echo = request.U32();
    const int32_t flags = request.S32();
    DebugLinkState& s = GetDebugLinkState();
    reply.U32(s.paused ? 1 : 0);
    reply.U32(echo);
    uint32_t inUse = 0;
    uint64_t heldFree = 0;
    MemoryFigures(&inUse, &heldFree);
    reply.U32(static_cast<uint32_t>(s.frameSamples.size()));
    for (float sample : s.frameSamples)
        reply.F32(sample);
    reply.S32(DebugLink_FramesLastSecond());
    s.frameSamples.clear();
    reply.U32(inUse);
    reply.U64(heldFree);
    reply.U16(static_cast<uint16_t>(DebugConsole_PendingCount()));
    int32_t kind = 0;
    std::string text;
    // The number of messages was written just before, so nothing may add to or take from the
    // console's list between that count and the end of this loop.
    while (DebugConsole_TakeMessage(&kind, &text)) {
        reply.U16(static_cast<uint16_t>(kind));
        Debug_WriteString(reply, text.c_str());
    }
    DebugConsole_Clear();
    WriteConsoleText(reply);
    // Settings change only if the request was read in full; a request cut short would otherwise
    // supply flags that nobody sent.
    if (!request.Ok()) return;
    g_Profiler.SetEnabled((flags & 1) != 0);
    // This bit works the other way round from the profiler's: setting it turns frame pacing off.
    DebugLink_SetFramePacing((flags & 2) == 0);
    // Comes last, after the switch has been applied, and is appended straight to the reply's
    // bytes.
    g_Profiler.WriteSamples(reply.Bytes());
}

void Debug_ReadCommand(int32_t command, DebugWriter& reply, DebugReader& request) {
    switch (command) {
    case 1:
        Debug_WriteStatus(reply, request);
        return;
    case 7: {
        const uint32_t n = request.U32();
        if (!request.Ok()) return;
        reply.U32(n);
        for (uint32_t i = 0; i < n; ++i) {
            const auto id = static_cast<int32_t>(request.U32());
            if (!request.Ok()) break;
            reply.U32(static_cast<uint32_t>(id));
            // Each id is echoed and followed by 1 and the record, or by 0 when it is negative,
            // unknown or no longer alive, so one missing instance does not shift the others.
            CInstance* instance = id >= 0 ? FindInstanceById(id) : nullptr;
            if (instance == nullptr || !instance->IsAlive()) {
                reply.U32(0);
                continue;
            }
            reply.U32(1);
            WriteInstance(reply, instance);
        }
        return;
    }
    case 8: {
        const uint32_t n = request.U32();
        if (!request.Ok()) return;
        reply.U32(n);
        for (uint32_t i = 0; i < n; ++i) {
            const uint64_t handle = request.U64();
            if (!request.Ok()) break;
            reply.U64(handle);
            // The handle is checked against the live objects before use, and 0 stands in place of
            // the members when it is not found.
            VVObjectBase* object = FindLiveObject(handle);
            if (object == nullptr) {
                reply.U32(0);
                continue;
            }
            reply.U32(1);
            WriteObjectMembers(reply, object);
        }
        return;
    }
    case 10:
        Debug_WriteWatches(reply, request);
        return;
    case 11:
        WriteFullState(reply, request);
        return;
    case 12: {
        const uint32_t n = request.U32();
        if (!request.Ok()) return;
        reply.U32(n);
        for (uint32_t i = 0; i < n; ++i) {
            const uint64_t handle = request.U64();
            // A word of the request that has no effect here; it must still be read, or the next
            // handle would start in the wrong place.
            request.S32();
            if (!request.Ok()) break;
            const ValueArray* array = FindLiveArray(handle);
            // A handle that is not found and an array without storage both count as length 0, so
            // the reply keeps the same header and simply has no elements.
            const int32_t length = array != nullptr && array->items != nullptr ? array->length : 0;
            reply.U64(handle);
            reply.U32(static_cast<uint32_t>(length));
            reply.U32(0);
            // The array is sent whole and not in pages, so this count equals the length sent two
            // words earlier.
            reply.U32(static_cast<uint32_t>(length));
            for (int32_t k = 0; k < length; ++k)
                Debug_WriteValue(reply, array->items[k]);
        }
        return;
    }
    case 13:
        WriteDsPages(reply, request);
        return;
    case 15:
        reply.U32(static_cast<uint32_t>(GetDebugLinkState().pickedInstance));
        return;
    case 16:
        WriteBufferBlocks(reply, request);
        return;
    case 17:
        // The reply tells the debugger whether an entry was really replaced: 0 covers a missing
        // structure, a position outside it and a request cut short.
        reply.U32(SetDsValue(request) ? 1 : 0);
        return;
    case 18:
        WriteTexturePixels(reply, request);
        return;
    default:
        // Nothing is added to the reply for an unknown command; the number is logged and the
        // session goes on.
        DebugConsole->Output("Debug_ReadCommand: unknown command %d\n", command);
        return;
    }
}
