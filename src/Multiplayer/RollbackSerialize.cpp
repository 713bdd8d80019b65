// The rollback state writer: the instance records of the running room and
// the single-value blob, and the reference check.
//
// One pass over the instances and their values, into the writer's kept
// block, copied into the buffer in one block at the end. A record's fixed
// fields go in as one run of raw writes into room reserved once; its
// variable count is patched in place once the variables are written.
//
// Variables are written in ascending slot order, whatever order their map
// holds them in. Sorting every map of every state would cost more than
// writing it, so the order is kept per map layout: a layout is the shape of
// a property map (its capacity, and which slot id sits in which entry),
// with its entries in slot order and their names as the bytes to write.
// Instances of one object (and structs of one class) that gained their
// variables in the same order have maps of the same shape, so one layout
// serves them all: checking that a map has the layout's shape is one
// comparison per variable, and writing a name is one copy. Layouts are kept
// from state to state; the first use in a state checks their names against
// the slot table again, so a table that was reset never gives a stale name.
//
// An array (by its holder) or object (by its address) met a second time is
// written as a back-reference to the RefID of its first appearance, which
// also ends cycles. The RefID and position tables are stamped tables (one
// increment empties them), and positions are entered only when a state
// holds a reference value.
#include "Base/IBuffer.h"
#include "Core/Error.h"
#include "Core/VVObjectKinds.h"
#include "Core/Variable.h"
#include "Multiplayer/RollbackCodec.h"
#include "Multiplayer/RollbackState.h"
#include "Multiplayer/RollbackTables.h"
#include "Objects/Instance.h"
#include "Objects/RoomServices.h"
#include "Objects/TypeBuiltins.h"
#include "Platform/Console.h"
#include "Sequences/AnimCurve.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <unordered_set>

namespace {

constexpr uint32_t kStateFlagsCleared = INSTANCE_FLAG_ON_LAYER | INSTANCE_FLAG_IN_COLLISION_TREE;

bool InState(const CInstance* instance) {
    return (instance->m_flags & INSTANCE_FLAG_MANAGED) != 0 &&
           (instance->m_flags &
            (INSTANCE_FLAG_DESTROYED | INSTANCE_FLAG_DESTROY_PENDING | INSTANCE_FLAG_DEACTIVATED)) == 0;
}

void CollectInto(std::vector<CInstance*>& instances) {
    instances.clear();
    for (CInstance* instance = Room_GetFirstActive(); instance != nullptr; instance = instance->m_pNextActive)
        if (InState(instance)) instances.push_back(instance);
}

// The block every state is built in (main thread only), kept so that a
// steady game allocates nothing while it saves.
RollbackByteWriter& StateWriter() {
    static RollbackByteWriter writer;
    writer.Clear();
    return writer;
}

bool CopyToBuffer(IBuffer* buffer, const RollbackByteWriter& bytes) {
    if (bytes.Size() > 0x7FFFFFFF) return false;
    return buffer->WriteBlock(BUFFER_U8, bytes.Data(), static_cast<int32_t>(bytes.Size())) == 0;
}

// Room a name copy may use past the name: names are copied 16 bytes at a
// time, so the layout's name bytes end in this much padding and the writer
// reserves it.
constexpr size_t kNameSlack = 16;
// The most a fixed-size value takes: kind word and 8 bytes.
constexpr size_t kFixedValueBytes = 12;

// The name bytes (with their 0) at the address; the address past them.
inline uint8_t* PutName(uint8_t* at, const uint8_t* name, size_t bytes) {
    if (bytes <= kNameSlack)
        std::memcpy(at, name, kNameSlack);
    else
        std::memcpy(at, name, bytes);
    return at + bytes;
}

// Writes a value that has a fixed size (numbers, bools, int32, int64,
// pointers, undefined, null) at the address, which has kFixedValueBytes of
// room; null for any other kind.
inline uint8_t* PutFixedValue(uint8_t* at, const RValue& value) {
    switch (value.kind & KIND_MASK) {
    case VALUE_REAL:
    case VALUE_BOOL:
        at = PutRaw(at, value.kind);
        return PutRaw(at, value.val);
    case VALUE_PTR:
    case VALUE_INT64:
        at = PutRaw(at, value.kind);
        return PutRaw(at, static_cast<uint64_t>(value.v64));
    case VALUE_INT32:
        at = PutRaw(at, value.kind);
        return PutRaw(at, value.v32);
    case VALUE_UNDEFINED:
    case VALUE_NULL:
        return PutRaw(at, value.kind);
    default:
        return nullptr;
    }
}

// The shape of a property map and the order its entries are written in.
struct MapLayout {
    // The cache key it was made for, and its map's capacity and count.
    uintptr_t owner = 0;
    int32_t capacity = -1;
    int32_t count = -1;
    // The state in which its names were last checked against the slot table.
    uint32_t checkedIn = 0;
    // Set while its variables are being written (a nested map must not
    // remake it then).
    int32_t busy = 0;
    // Ascending slot ids, the entry of each in the map, and where its name
    // starts in names (one more offset ends the last name).
    std::vector<int32_t> slots;
    std::vector<int32_t> entries;
    std::vector<uint32_t> nameAt;
    // Each slot's name and its 0 byte, one after another, then kNameSlack
    // bytes of padding.
    std::vector<uint8_t> names;
    // The name pointers the slot table gave (to tell when it changed).
    std::vector<const char*> namePointers;

    bool Fits(uintptr_t key, const PropertyMap* map) const {
        if (owner != key || capacity != map->GetCapacity() || count != map->GetCount()) return false;
        // As many entries as the layout, each of its slots in its entry: the
        // same keys in the same places.
        const PropertyMap::Entry* table = map->GetEntries();
        for (size_t i = 0; i < slots.size(); ++i) {
            const PropertyMap::Entry& entry = table[entries[i]];
            if (entry.hash == 0 || entry.key != slots[i]) return false;
        }
        return true;
    }

    void Make(uintptr_t key, const PropertyMap* map) {
        owner = key;
        capacity = map->GetCapacity();
        count = map->GetCount();
        std::vector<std::pair<int32_t, int32_t>> pairs;
        pairs.reserve(static_cast<size_t>(count));
        const PropertyMap::Entry* table = map->GetEntries();
        for (int32_t i = 0; i < capacity; ++i)
            if (table[i].hash != 0) pairs.emplace_back(table[i].key, i);
        // Slot ids are unique within a map.
        std::sort(pairs.begin(), pairs.end());
        slots.clear();
        entries.clear();
        for (const auto& [slot, entry] : pairs) {
            slots.push_back(slot);
            entries.push_back(entry);
        }
        TakeNames();
    }

    // The names of the slots as the slot table gives them now.
    void TakeNames() {
        names.clear();
        nameAt.clear();
        namePointers.clear();
        for (int32_t slot : slots) {
            const char* name = GetVariableSlotName(slot);
            if (name == nullptr) name = "\x04";
            namePointers.push_back(name);
            nameAt.push_back(static_cast<uint32_t>(names.size()));
            names.insert(names.end(), name, name + std::strlen(name) + 1);
        }
        nameAt.push_back(static_cast<uint32_t>(names.size()));
        names.insert(names.end(), kNameSlack, 0);
    }

    // Whether the slot table still names the slots as the layout does.
    bool NamesHold() const {
        for (size_t i = 0; i < slots.size(); ++i) {
            const char* name = GetVariableSlotName(slots[i]);
            if (name == nullptr) name = "\x04";
            const size_t bytes = nameAt[i + 1] - nameAt[i];
            if (name != namePointers[i] || std::memcmp(name, &names[nameAt[i]], bytes) != 0) return false;
        }
        return true;
    }
};

} // namespace

// What a writer keeps between states.
struct RollbackWriteScratch {
    // The stamp of the state being written (layouts compare it).
    uint32_t state = 0;
    RollbackStampedTable<const void*> refIds;
    RollbackStampedTable<int32_t> positions;
    // Layouts by a hash of their key, one per cache line of the table.
    static constexpr size_t kLayouts = 256;
    std::array<MapLayout, kLayouts> layouts;
    // The (slot id, value) pairs of the maps written without a layout,
    // reused by nested maps from their own start.
    std::vector<std::pair<int32_t, const RValue*>> pairs;
    RollbackWriteScratch* nextFree = nullptr;

    // The layout for the map, made (or checked) as needed; null when the
    // only place for it holds a layout in use.
    MapLayout* LayoutFor(uintptr_t key, const PropertyMap* map) {
        const uint64_t mixed = (static_cast<uint64_t>(key) * 0x9E3779B97F4A7C15ull) ^
                               (static_cast<uint64_t>(map->GetCapacity()) << 7) ^
                               static_cast<uint64_t>(map->GetCount());
        MapLayout& layout = layouts[(mixed * 0xBF58476D1CE4E5B9ull) >> 56];
        if (layout.Fits(key, map)) {
            if (layout.checkedIn != state) {
                if (!layout.NamesHold()) {
                    if (layout.busy != 0) return nullptr;
                    layout.TakeNames();
                }
                layout.checkedIn = state;
            }
            return &layout;
        }
        if (layout.busy != 0) return nullptr;
        layout.Make(key, map);
        layout.checkedIn = state;
        return &layout;
    }
};

namespace {

RollbackScratchPool<RollbackWriteScratch> g_writeScratch;

RollbackWriteScratch* TakeScratch() {
    return g_writeScratch.Take();
}

void GiveBackScratch(RollbackWriteScratch* scratch) {
    scratch->pairs.clear();
    g_writeScratch.GiveBack(scratch);
}

// The key a map's layouts are kept under: an instance's object index, an
// object's class name (kinds apart).
uintptr_t LayoutKey(const VVObjectBase* owner) {
    if (owner == nullptr) return 0;
    if (owner->m_kind == OBJECT_KIND_INSTANCE)
        return static_cast<uintptr_t>(
                   static_cast<uint32_t>(AsInstance(const_cast<VVObjectBase*>(owner))->object_index)) |
               (uintptr_t{1} << 40);
    return reinterpret_cast<uintptr_t>(owner->m_class) ^ static_cast<uintptr_t>(owner->m_kind);
}

} // namespace

std::vector<CInstance*> CollectRollbackInstances() {
    std::vector<CInstance*> instances;
    CollectInto(instances);
    return instances;
}

// ---------------------------------------------------------------------------
// The writer.

RollbackSerializer::RollbackSerializer(const std::vector<CInstance*>& instances)
    : m_instances(instances.data()), m_instanceCount(instances.size()), m_scratch(TakeScratch()) {
    m_scratch->refIds.Begin();
}

RollbackSerializer::~RollbackSerializer() {
    GiveBackScratch(m_scratch);
}

int32_t RollbackSerializer::PositionOf(int32_t id) {
    if (!m_positionsMade) {
        m_positionsMade = true;
        m_scratch->positions.Begin(m_instanceCount);
        // A second record of one id keeps the first one's position.
        bool inserted = false;
        for (size_t i = 0; i < m_instanceCount; ++i)
            m_scratch->positions.FindOrInsert(m_instances[i]->m_id, static_cast<int32_t>(i), &inserted);
    }
    const int32_t* position = m_scratch->positions.Find(id);
    return position != nullptr ? *position : -1;
}

bool RollbackSerializer::WriteInstance(RollbackByteWriter& out, CInstance* instance) {
    if (instance->IsBBoxDirty()) instance->RefreshBoundingBox(true);
    const CInstancePathState* path = instance->m_pPathState;
    uint8_t* at = out.Reserve(kRollbackRecordBytes + kRollbackPathStateBytes);
    at = PutRaw(at, instance->m_flags & ~kStateFlagsCleared);
    at = PutRaw(at, instance->object_index);
    at = PutRaw(at, instance->sprite_index);
    at = PutRaw(at, instance->m_sequencePosition);
    at = PutRaw(at, instance->m_sequencePreviousPosition);
    at = PutRaw(at, instance->m_sequenceDirection);
    at = PutRaw(at, instance->image_index);
    at = PutRaw(at, instance->image_speed);
    at = PutRaw(at, instance->image_xscale);
    at = PutRaw(at, instance->image_yscale);
    at = PutRaw(at, instance->image_angle);
    at = PutRaw(at, instance->image_alpha);
    at = PutRaw(at, instance->image_blend);
    at = PutRaw(at, instance->mask_index);
    at = PutRaw(at, instance->depth);
    at = PutRaw(at, instance->x);
    at = PutRaw(at, instance->y);
    at = PutRaw(at, instance->xstart);
    at = PutRaw(at, instance->ystart);
    at = PutRaw(at, instance->xprevious);
    at = PutRaw(at, instance->yprevious);
    at = PutRaw(at, instance->direction);
    at = PutRaw(at, instance->speed);
    at = PutRaw(at, instance->friction);
    at = PutRaw(at, instance->gravity_direction);
    at = PutRaw(at, instance->gravity);
    at = PutRaw(at, instance->hspeed);
    at = PutRaw(at, instance->vspeed);
    at = PutRaw(at, instance->bbox_left);
    at = PutRaw(at, instance->bbox_right);
    at = PutRaw(at, instance->bbox_top);
    at = PutRaw(at, instance->bbox_bottom);
    at = PutRaw(at, static_cast<int32_t>((instance->m_flags & INSTANCE_FLAG_PERSISTENT) != 0 ? 1 : 0));
    std::memcpy(at, instance->m_alarms, sizeof instance->m_alarms);
    at += sizeof instance->m_alarms;
    if (path != nullptr) {
        at = PutRaw(at, int32_t{1});
        at = PutRaw(at, path->m_pathIndex);
        at = PutRaw(at, path->m_position);
        at = PutRaw(at, path->m_previousPosition);
        at = PutRaw(at, path->m_speed);
        at = PutRaw(at, path->m_scale);
        at = PutRaw(at, path->m_orientation);
        at = PutRaw(at, path->m_endAction);
        at = PutRaw(at, path->m_originX);
        at = PutRaw(at, path->m_originY);
        at = PutRaw(at, path->m_timelineIndex);
        at = PutRaw(at, path->m_timelinePreviousPosition);
        at = PutRaw(at, path->m_timelinePosition);
        at = PutRaw(at, path->m_timelineSpeed);
    } else {
        at = PutRaw(at, int32_t{0});
    }
    at = PutRaw(at, static_cast<int16_t>(instance->m_mouseOverState));
    at = PutRaw(at, instance->m_lastFrameCount);
    at = PutRaw(at, int32_t{0});
    out.Commit(at);
    const size_t countAt = out.Size() - sizeof(int32_t);
    if (instance->m_propertyMap != nullptr) {
        int32_t count = 0;
        if (!WriteVariables(out, AsObject(instance), AsObject(instance), instance->m_propertyMap, &count))
            return false;
        out.PatchI32(countAt, count);
    }
    return true;
}

bool RollbackSerializer::WriteVariables(RollbackByteWriter& out, VVObjectBase* self,
                                        const VVObjectBase* owner, const PropertyMap* map, int32_t* count) {
    *count = 0;
    if (map == nullptr) return true;
    MapLayout* layout = m_scratch->LayoutFor(LayoutKey(owner), map);
    if (layout == nullptr) return WriteVariablesSorted(out, self, map, count);
    // In use until the variables are written, also when a value raises.
    struct Busy {
        explicit Busy(MapLayout* layout) : m_layout(layout) { ++m_layout->busy; }
        ~Busy() { --m_layout->busy; }
        MapLayout* m_layout;
    } busy(layout);
    const PropertyMap::Entry* table = map->GetEntries();
    const size_t n = layout->slots.size();
    int32_t written = 0;
    bool ok = true;
    for (size_t i = 0; i < n; ++i) {
        const RValue* value = table[layout->entries[i]].value;
        if (value == nullptr || (value->kind & KIND_MASK) == VALUE_UNSET) continue;
        ++written;
        const uint32_t nameBytes = layout->nameAt[i + 1] - layout->nameAt[i];
        uint8_t* at = out.Reserve(nameBytes + kNameSlack + kFixedValueBytes);
        at = PutName(at, &layout->names[layout->nameAt[i]], nameBytes);
        if (uint8_t* end = PutFixedValue(at, *value)) {
            out.Commit(end);
            continue;
        }
        out.Commit(at);
        if (!WriteValue(out, self, *value)) {
            ok = false;
            break;
        }
    }
    *count = written;
    return ok;
}

bool RollbackSerializer::WriteVariablesSorted(RollbackByteWriter& out, VVObjectBase* self,
                                              const PropertyMap* map, int32_t* count) {
    // Nested maps (a struct inside a variable) use the pair list past this
    // map's pairs, which stay where they are.
    std::vector<std::pair<int32_t, const RValue*>>& pairs = m_scratch->pairs;
    const size_t first = pairs.size();
    for (const PropertyMap::Entry& entry : *map)
        if (entry.value != nullptr && (entry.value->kind & KIND_MASK) != VALUE_UNSET)
            pairs.emplace_back(entry.key, entry.value);
    const size_t last = pairs.size();
    std::sort(pairs.begin() + static_cast<std::ptrdiff_t>(first), pairs.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    *count = static_cast<int32_t>(last - first);
    bool ok = true;
    for (size_t i = first; i < last && ok; ++i) {
        const auto [slot, value] = pairs[i];
        out.PutText(GetVariableSlotName(slot));
        ok = WriteValue(out, self, *value);
    }
    pairs.resize(first);
    return ok;
}

bool RollbackSerializer::WriteValue(RollbackByteWriter& out, VVObjectBase* self, const RValue& value) {
    const uint32_t kind = value.kind & KIND_MASK;
    switch (kind) {
    case VALUE_REF: {
        if (ReferenceTypeOf(value) != kRefTypeInstance) {
            // An asset (or other handle) reference keeps its type and index.
            out.PutU32(value.kind | kAssetReferenceKindBit);
            out.PutU64(static_cast<uint64_t>(value.v64));
            return true;
        }
        const auto id = static_cast<int32_t>(value.v64);
        if (m_instanceCount == 0) {
            out.PutU32(value.kind);
            out.PutI32(id);
            return true;
        }
        const int32_t position = PositionOf(id);
        if (position < 0) {
            out.PutU32(VALUE_UNDEFINED);
            return true;
        }
        out.PutU32(value.kind);
        out.PutI32(position);
        return true;
    }
    case VALUE_REAL:
    case VALUE_BOOL:
        out.PutU32(value.kind);
        out.PutF64(value.val);
        return true;
    case VALUE_STRING:
        out.PutU32(value.kind);
        out.PutText(value.pString != nullptr ? value.pString->text : nullptr);
        return true;
    case VALUE_ARRAY: {
        out.PutU32(value.kind);
        const ValueArray* array = value.pArray;
        if (array == nullptr) {
            out.PutU8(kRollbackRefNewBare);
            out.PutI32(0);
            return true;
        }
        if (WriteReference(out, self, array->holder)) return true;
        const int32_t length = array->length;
        out.PutI32(length);
        for (int32_t i = 0; i < length; ++i) {
            const RValue& item = array->items[i];
            if (uint8_t* end = PutFixedValue(out.Reserve(kFixedValueBytes), item)) {
                out.Commit(end);
                continue;
            }
            if (!WriteValue(out, self, item)) return false;
        }
        return true;
    }
    case VALUE_PTR:
    case VALUE_INT64:
        out.PutU32(value.kind);
        out.PutU64(static_cast<uint64_t>(value.v64));
        return true;
    case VALUE_UNDEFINED:
    case VALUE_NULL:
        out.PutU32(value.kind);
        return true;
    case VALUE_OBJECT:
        out.PutU32(value.kind);
        return WriteStruct(out, self, value);
    case VALUE_INT32:
        out.PutU32(value.kind);
        out.PutI32(value.v32);
        return true;
    default:
        out.PutU32(value.kind);
        RaiseRuntimeError("Can't serialize RValue with kind=%d (%s).", static_cast<int32_t>(value.kind),
                          GetKindName(&value));
        return true;
    }
}

bool RollbackSerializer::WriteStruct(RollbackByteWriter& out, VVObjectBase* self, const RValue& value) {
    VVObjectBase* object = value.pObject;
    if (object == nullptr) {
        out.PutI32(1);
        return true;
    }
    out.PutI32(0);
    out.PutI32(object->m_kind);
    if (object->m_kind == OBJECT_KIND_INSTANCE) {
        const CInstance* instance = AsInstance(object);
        out.PutI32(object == self ? -1 : instance->m_id);
        out.PutI32(instance->object_index);
        return true;
    }
    if (WriteReference(out, self, object)) return true;
    switch (object->m_kind) {
    case OBJECT_KIND_SCRIPTREF: {
        const auto* method = static_cast<const CScriptRef*>(object);
        out.PutI32(GetMethodFunctionId(&value));
        const bool bound = (method->m_boundSelf.kind & KIND_MASK) != VALUE_UNSET;
        out.PutI32(bound ? 1 : 0);
        if (bound && !WriteValue(out, self, method->m_boundSelf)) return false;
        break;
    }
    case kObjectKindAnimCurve: {
        const auto* curve = static_cast<const CAnimCurve*>(object);
        out.PutText(curve->name);
        out.PutI32(static_cast<int32_t>(curve->channels.size()));
        out.PutI32(curve->loadedFromFile ? 1 : 0);
        for (const CAnimCurveChannel* channel : curve->channels)
            if (!WriteCurveChannel(out, self, channel)) break;
        break;
    }
    case kObjectKindAnimCurveChannel:
        WriteCurveChannel(out, self, static_cast<const CAnimCurveChannel*>(object));
        break;
    case kObjectKindCurvePoint:
        WriteCurvePoint(out, self, static_cast<const CCurvePoint*>(object));
        break;
    default:
        break;
    }
    const size_t countAt = out.Size();
    out.PutI32(0);
    if (object->m_propertyMap != nullptr) {
        int32_t count = 0;
        if (!WriteVariables(out, self, object, object->m_propertyMap, &count)) return false;
        out.PatchI32(countAt, count);
    }
    return true;
}

bool RollbackSerializer::WriteReference(RollbackByteWriter& out, VVObjectBase* self, VVObjectBase* object) {
    if (object != nullptr && object == self) {
        out.PutU8(kRollbackRefSelf);
        return true;
    }
    bool inserted = false;
    const int32_t refId = m_scratch->refIds.FindOrInsert(object, m_nextRefId, &inserted);
    if (!inserted) {
        out.PutU8(kRollbackRefBack);
        out.PutI32(refId);
        return true;
    }
    ++m_nextRefId;
    out.PutU8(kRollbackRefNew);
    out.PutI32(refId);
    return false;
}

bool RollbackSerializer::WriteCurveChannel(RollbackByteWriter& out, VVObjectBase* self,
                                           const CAnimCurveChannel* channel) {
    if (channel == nullptr) {
        // A channel slot without a channel reads back as an empty channel.
        out.PutText(nullptr);
        out.PutI32(kCurveLinear);
        out.PutI32(16);
        out.PutI32(0);
        return true;
    }
    out.PutText(channel->name);
    out.PutI32(channel->type);
    out.PutI32(channel->iterations);
    out.PutI32(static_cast<int32_t>(channel->points.size()));
    for (const CCurvePoint* point : channel->points)
        if (!WriteCurvePoint(out, self, point)) return false;
    return true;
}

bool RollbackSerializer::WriteCurvePoint(RollbackByteWriter& out, VVObjectBase*, const CCurvePoint* point) {
    if (point == nullptr) {
        for (int i = 0; i < 6; ++i)
            out.PutF32(0.0f);
        return true;
    }
    for (float value : {point->posx, point->value, point->handleInX, point->handleInY, point->handleOutX,
                        point->handleOutY})
        out.PutF32(value);
    return true;
}

// ---------------------------------------------------------------------------
// The entry points.

bool SerializeInstances(IBuffer* buffer, std::vector<int32_t>* ids, int32_t* count) {
    // Kept between states (main thread only; a save runs no script).
    static std::vector<CInstance*> instances;
    CollectInto(instances);
    const auto n = static_cast<int32_t>(instances.size());
    *count = n;
    ids->resize(instances.size() + 1);
    int32_t* id = ids->data();
    *id++ = n;
    for (const CInstance* instance : instances)
        *id++ = instance->m_id;

    RollbackSerializer writer(instances);
    RollbackByteWriter& out = StateWriter();
    out.PutI32(n);
    for (CInstance* instance : instances)
        if (!writer.WriteInstance(out, instance)) return false;
    return CopyToBuffer(buffer, out);
}

bool WriteRollbackValue(IBuffer* buffer, const RValue& value) {
    RollbackSerializer writer({});
    RollbackByteWriter& out = StateWriter();
    if (!writer.WriteValue(out, nullptr, value)) return false;
    return CopyToBuffer(buffer, out);
}

// ---------------------------------------------------------------------------
// The reference check.

namespace {

class RollbackReferenceCheck {
public:
    explicit RollbackReferenceCheck(const std::vector<CInstance*>& instances) {
        for (const CInstance* instance : instances)
            m_ids.insert(instance->m_id);
    }

    void CheckInstance(const CInstance* instance) { CheckMap(instance->m_propertyMap); }

    void CheckValue(int32_t slot, const RValue& value) {
        switch (value.kind & KIND_MASK) {
        case VALUE_ARRAY: {
            const ValueArray* array = value.pArray;
            if (array == nullptr || !m_visited.insert(array->holder).second) return;
            for (int32_t i = 0; i < array->length; ++i)
                CheckValue(slot, array->items[i]);
            return;
        }
        case VALUE_OBJECT: {
            VVObjectBase* object = value.pObject;
            if (object == nullptr || object->m_kind == OBJECT_KIND_INSTANCE ||
                !m_visited.insert(object).second)
                return;
            CheckMap(object->m_propertyMap);
            return;
        }
        case VALUE_REF:
            if (ReferenceTypeOf(value) == kRefTypeInstance &&
                m_ids.count(static_cast<int32_t>(value.v64)) == 0)
                DebugConsole->Output(
                    "Warning! Object referenced in variable '%s' does not exist in the current "
                    "room. Likely caused by creating the object in a different room. This "
                    "reference will be replaced with 'undefined' in Rollback state.\n",
                    GetVariableSlotName(slot));
            return;
        default:
            return;
        }
    }

private:
    void CheckMap(const PropertyMap* map) {
        if (map == nullptr) return;
        for (const PropertyMap::Entry& entry : *map)
            if (entry.value != nullptr && (entry.value->kind & KIND_MASK) != VALUE_UNSET)
                CheckValue(entry.key, *entry.value);
    }

    std::unordered_set<int32_t> m_ids;
    std::unordered_set<const void*> m_visited;
};

} // namespace

void CheckRollbackReferences() {
    const std::vector<CInstance*> instances = CollectRollbackInstances();
    RollbackReferenceCheck check(instances);
    for (const CInstance* instance : instances)
        if ((instance->m_flags & INSTANCE_FLAG_PERSISTENT) != 0) check.CheckInstance(instance);
}
