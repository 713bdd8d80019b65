// The rollback state writer: the instance records of the running room and
// the single-value blob, and the reference check.
//
// One pass over the instances and their values: a record is appended field
// by field, its variable count patched in place once the variables are
// written; only the variable pairs of one map are sorted (by slot id, so a
// state does not depend on the order the map holds them in). An array (by
// its holder) or object (by its address) met a second time is written as a
// back-reference to the RefID of its first appearance, which also ends
// cycles. The state is built in the writer's kept block and copied into the
// buffer in one block at the end.
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VVObjectKinds.h"
#include "Files/Function/Function_Type.h"
#include "Files/Object/Instance.h"
#include "Files/Object/RoomServices.h"
#include "Files/Sequence/AnimCurve.h"
#include "Platform/Console.h"
#include "multiplayer/RollbackCodec.h"
#include "multiplayer/RollbackState.h"

#include <algorithm>
#include <unordered_set>

namespace {

// These bits tell where the live instance is linked, in a layer and in the collision tree. They
// are masked out of the stored flags, so a record makes no claim about either link.
constexpr uint32_t kStateFlagsCleared = INSTANCE_FLAG_ON_LAYER | INSTANCE_FLAG_IN_COLLISION_TREE;

// An instance belongs to the state only when it is managed and none of the three excluding flags
// is set; an instance waiting to be destroyed is already left out.
bool InState(const CInstance* instance) {
    return (instance->m_flags & INSTANCE_FLAG_MANAGED) != 0 &&
           (instance->m_flags &
            (INSTANCE_FLAG_DESTROYED | INSTANCE_FLAG_DESTROY_PENDING | INSTANCE_FLAG_DEACTIVATED)) == 0;
}

// The block every state is built in (main thread only), kept so that a
// steady game allocates nothing while it saves.
RollbackByteWriter& StateWriter() {
    // Each call empties and returns the same writer, so only one state or blob can be under
    // construction at a time, and its bytes must be copied out before the next call.
    static RollbackByteWriter writer;
    writer.Clear();
    return writer;
}

bool CopyToBuffer(IBuffer* buffer, const RollbackByteWriter& bytes) {
    // The block write takes a signed 32-bit count, so a larger state is refused before the cast
    // could turn its size negative.
    if (bytes.Size() > 0x7FFFFFFF) return false;
    return buffer->WriteBlock(BUFFER_U8, bytes.Data(), static_cast<int32_t>(bytes.Size())) == 0;
}

} // namespace

// The order of the active list becomes the order of the records, and with it the positions that
// stand for instances inside values. The id list, the position table and the records must
// therefore come from one call's result.
std::vector<CInstance*> CollectRollbackInstances() {
    std::vector<CInstance*> instances;
    for (CInstance* instance = Room_GetFirstActive(); instance != nullptr; instance = instance->m_pNextActive)
        if (InState(instance)) instances.push_back(instance);
    return instances;
}

// ---------------------------------------------------------------------------
// The writer.

RollbackSerializer::RollbackSerializer(const std::vector<CInstance*>& instances) {
    m_objects.Init(64);
    m_positions.Init(static_cast<int32_t>(instances.size() * 2 + 8));
    // With instances 100 and 105 in the list, id 100 maps to position 0 and id 105 to position 1.
    for (size_t i = 0; i < instances.size(); ++i)
        m_positions.Insert(instances[i]->m_id, static_cast<int32_t>(i));
    m_hasInstances = !instances.empty();
}

RollbackSerializer::~RollbackSerializer() {
    m_objects.Free();
    m_positions.Free();
}

// The fields carry no tags, so their order and widths are the format. Adding, moving or resizing
// one needs the same change in RollbackDeserializer::ReadInstance and in the structural check.
bool RollbackSerializer::WriteInstance(RollbackByteWriter& out, CInstance* instance) {
    // The box is brought up to date first because its four sides are stored further down; a dirty
    // box would put outdated bounds into the record.
    if (instance->IsBBoxDirty()) instance->RefreshBoundingBox(true);
    out.PutU32(instance->m_flags & ~kStateFlagsCleared);
    out.PutI32(instance->object_index);
    out.PutI32(instance->sprite_index);
    for (float value :
         {instance->m_sequencePosition, instance->m_sequencePreviousPosition, instance->m_sequenceDirection,
          instance->image_index, instance->image_speed, instance->image_xscale, instance->image_yscale,
          instance->image_angle, instance->image_alpha})
        out.PutF32(value);
    out.PutU32(instance->image_blend);
    out.PutI32(instance->mask_index);
    for (float value :
         {instance->depth, instance->x, instance->y, instance->xstart, instance->ystart, instance->xprevious,
          instance->yprevious, instance->direction, instance->speed, instance->friction,
          instance->gravity_direction, instance->gravity, instance->hspeed, instance->vspeed,
          instance->bbox_left, instance->bbox_right, instance->bbox_top, instance->bbox_bottom})
        out.PutF32(value);
    out.PutI32((instance->m_flags & INSTANCE_FLAG_PERSISTENT) != 0 ? 1 : 0);
    for (int32_t alarm : instance->m_alarms)
        out.PutI32(alarm);
    // The leading 1 or 0 tells the reader whether the path and timeline fields follow, as an
    // instance without a path state stores none of them.
    if (const CInstancePathState* path = instance->m_pPathState) {
        out.PutI32(1);
        out.PutI32(path->m_pathIndex);
        for (float value :
             {path->m_position, path->m_previousPosition, path->m_speed, path->m_scale, path->m_orientation})
            out.PutF32(value);
        out.PutI32(path->m_endAction);
        out.PutF32(path->m_originX);
        out.PutF32(path->m_originY);
        out.PutI32(path->m_timelineIndex);
        out.PutF32(path->m_timelinePreviousPosition);
        out.PutF32(path->m_timelinePosition);
        out.PutF32(path->m_timelineSpeed);
    } else {
        out.PutI32(0);
    }
    out.PutI16(static_cast<int16_t>(instance->m_mouseOverState));
    out.PutF32(instance->m_lastFrameCount);
    // The place is kept as an offset, which stays right however much the nested values append. The
    // 0 written here stands as the count when the instance has no variable map.
    const size_t countAt = out.Size();
    out.PutI32(0);
    if (instance->m_propertyMap != nullptr) {
        int32_t count = 0;
        if (!WriteVariables(out, AsObject(instance), instance->m_propertyMap, &count)) return false;
        out.PatchI32(countAt, count);
    }
    return true;
}

// The pair list works as a stack: if an outer map has 3 pairs at 0 to 2, a nested map with 2 pairs
// puts them at 3 and 4 and cuts the list back to 3 when done. The outer loop then goes on with its
// own pairs.
bool RollbackSerializer::WriteVariables(RollbackByteWriter& out, VVObjectBase* self, const PropertyMap* map,
                                        int32_t* count) {
    *count = 0;
    if (map == nullptr) return true;
    // Nested maps (a struct inside a variable) use the pair list past this
    // map's pairs, which stay where they are.
    const size_t first = m_pairs.size();
    // Entries without a value or with an unset one are skipped here, so they are missing from the
    // count too. The pairs point at the map's own values, so the map must not change until they
    // are written.
    for (const PropertyMap::Entry& entry : *map)
        if (entry.value != nullptr && (entry.value->kind & KIND_MASK) != VALUE_UNSET)
            m_pairs.emplace_back(entry.key, entry.value);
    const size_t last = m_pairs.size();
    // Slot ids are unique within a map; maps are small, so an insertion
    // sort (in place, no allocation) beats a merge sort up to a few dozen.
    const auto bySlot = [](const auto& a, const auto& b) { return a.first < b.first; };
    // For slots 7, 3, 5 the first pass moves 3 ahead of 7, and the second puts 5 between them.
    // Sorting starts at this map's first pair, so the outer maps' pairs keep their order.
    if (last - first <= 32) {
        for (size_t i = first + 1; i < last; ++i) {
            const auto pair = m_pairs[i];
            size_t j = i;
            for (; j > first && bySlot(pair, m_pairs[j - 1]); --j)
                m_pairs[j] = m_pairs[j - 1];
            m_pairs[j] = pair;
        }
    } else {
        std::stable_sort(m_pairs.begin() + static_cast<std::ptrdiff_t>(first), m_pairs.end(), bySlot);
    }
    *count = static_cast<int32_t>(last - first);
    bool ok = true;
    for (size_t i = first; i < last && ok; ++i) {
        // The pair is copied, not bound by reference, because writing the value may add pairs for
        // a nested map and so move the list's storage.
        const auto [slot, value] = m_pairs[i];
        // The variable is stored by name; the slot id only sets the order, and the reader finds
        // its own slot from the text.
        out.PutText(GetVariableSlotName(slot));
        ok = WriteValue(out, self, *value);
    }
    // Runs after a failed value as well, so the outer map finds the list as it left it.
    m_pairs.resize(first);
    return ok;
}

// Writes the kind word and then the payload that kind calls for. The switch uses the masked kind,
// but the stored word keeps the value's other kind bits.
bool RollbackSerializer::WriteValue(RollbackByteWriter& out, VVObjectBase* self, const RValue& value) {
    const uint32_t kind = value.kind & KIND_MASK;
    switch (kind) {
    case VALUE_REF: {
        if (ReferenceTypeOf(value) != kRefTypeInstance) {
            // An asset (or other handle) reference keeps its type and index.
            out.PutU32(value.kind | kAssetReferenceKindBit);
            // The added kind bit tells this form, with its eight-byte payload, from an instance
            // reference, which has the same base kind but is followed by four bytes.
            out.PutU64(static_cast<uint64_t>(value.v64));
            return true;
        }
        const auto id = static_cast<int32_t>(value.v64);
        // Without a position table, as in a blob, the instance id itself is stored.
        if (!m_hasInstances) {
            out.PutU32(value.kind);
            out.PutI32(id);
            return true;
        }
        const auto* entry = m_positions.Find(id);
        // The instance is not among the records, so no position can stand for it and the value
        // becomes undefined, a kind word with no payload. With records for 100 and 105, a
        // reference to 105 is stored as 1 and one to 200 as undefined.
        if (entry == nullptr) {
            out.PutU32(VALUE_UNDEFINED);
            return true;
        }
        out.PutU32(value.kind);
        out.PutI32(entry->value);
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
        // A null array has no holder to remember, so it takes the bare form: no RefID is used up,
        // and a length of 0 follows.
        if (array == nullptr) {
            out.PutU8(kRollbackRefNewBare);
            out.PutI32(0);
            return true;
        }
        // The holder is the identity of the array, so two variables sharing one array give one
        // body and one back-reference. The length and items follow only for a new holder.
        if (WriteReference(out, self, array->holder)) return true;
        out.PutI32(array->length);
        for (int32_t i = 0; i < array->length; ++i)
            if (!WriteValue(out, self, array->items[i])) return false;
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

// The first word is 1 for a null object, with nothing after it, and 0 when an object follows. For
// anything but an instance come the object kind, the reference, the body of that kind and last the
// variables.
bool RollbackSerializer::WriteStruct(RollbackByteWriter& out, VVObjectBase* self, const RValue& value) {
    VVObjectBase* object = value.pObject;
    if (object == nullptr) {
        out.PutI32(1);
        return true;
    }
    out.PutI32(0);
    out.PutI32(object->m_kind);
    // An instance held as an object is stored by its id, not by its position, with -1 for the
    // instance whose record is being written. Its variables are not followed here, because they
    // belong to its own record.
    if (object->m_kind == OBJECT_KIND_INSTANCE) {
        const CInstance* instance = AsInstance(object);
        out.PutI32(object == self ? -1 : instance->m_id);
        out.PutI32(instance->object_index);
        return true;
    }
    // The object kind is already out at this point, because the reader has to know which kind to
    // make when the reference turns out to be new.
    if (WriteReference(out, self, object)) return true;
    switch (object->m_kind) {
    case OBJECT_KIND_SCRIPTREF: {
        const auto* method = static_cast<const CScriptRef*>(object);
        out.PutI32(GetMethodFunctionId(&value));
        // The flag tells the reader whether a bound self value follows. That value goes through
        // WriteValue, so a method bound to a struct already written costs only a back-reference.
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
    // Other kinds have no body of their own; their variables below are all that is stored.
    default:
        break;
    }
    const size_t countAt = out.Size();
    out.PutI32(0);
    if (object->m_propertyMap != nullptr) {
        int32_t count = 0;
        // self remains the instance whose record is being written, not this object, so a reference
        // back to that instance from deep inside a struct is still recognised.
        if (!WriteVariables(out, self, object->m_propertyMap, &count)) return false;
        out.PatchI32(countAt, count);
    }
    return true;
}

// The null test matters for a blob, where self is null: without it a null object would be taken
// for self.
bool RollbackSerializer::WriteReference(RollbackByteWriter& out, VVObjectBase* self, VVObjectBase* object) {
    if (object != nullptr && object == self) {
        out.PutU8(kRollbackRefSelf);
        return true;
    }
    if (const auto* entry = m_objects.Find(object)) {
        out.PutU8(kRollbackRefBack);
        out.PutI32(entry->value);
        return true;
    }
    out.PutU8(kRollbackRefNew);
    const int32_t refId = m_nextRefId++;
    out.PutI32(refId);
    // Registered before the caller writes the body, so the object is found if its own contents
    // lead back to it. If struct A holds array B and B holds A, A gets RefID 0, B gets 1 and the
    // inner A becomes a back-reference to 0. The table lasts for the whole state, so instances can
    // share objects too.
    m_objects.Insert(object, refId);
    return false;
}

// Within a curve or channel, channels and points are written inline, without a reference or
// variables. One that is a value by itself comes through WriteStruct, which adds both.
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
    // A point has no presence mark, so a missing one must still fill its six floats or the reader
    // would take the following bytes for it.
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
    const std::vector<CInstance*> instances = CollectRollbackInstances();
    const auto n = static_cast<int32_t>(instances.size());
    *count = n;
    // The list starts with the count: instances 100 and 105 give 2, 100, 105. The id for position
    // p is therefore at index p + 1.
    ids->clear();
    ids->reserve(instances.size() + 1);
    ids->push_back(n);
    for (const CInstance* instance : instances)
        ids->push_back(instance->m_id);

    RollbackSerializer writer(instances);
    RollbackByteWriter& out = StateWriter();
    out.PutI32(n);
    for (CInstance* instance : instances)
        if (!writer.WriteInstance(out, instance)) return false;
    // The buffer is touched only here, after every record has been written, so a failed record
    // leaves nothing of the state in it.
    return CopyToBuffer(buffer, out);
}

bool WriteRollbackValue(IBuffer* buffer, const RValue& value) {
    // With no instances and a null self, instance references keep their ids and no value is stored
    // as self.
    RollbackSerializer writer({});
    RollbackByteWriter& out = StateWriter();
    if (!writer.WriteValue(out, nullptr, value)) return false;
    return CopyToBuffer(buffer, out);
}

// ---------------------------------------------------------------------------
// The reference check.

namespace {

// Looks for instance references that WriteValue would turn into undefined. It follows arrays and
// structs as deep as they go, but only logs and changes no value.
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
            // A container already visited is skipped, which ends cycles and means a shared array
            // is reported only under the first variable that led to it.
            if (array == nullptr || !m_visited.insert(array->holder).second) return;
            // Elements have no name of their own, so they are reported under the variable holding
            // the array; struct members are reported under their own names through CheckMap.
            for (int32_t i = 0; i < array->length; ++i)
                CheckValue(slot, array->items[i]);
            return;
        }
        case VALUE_OBJECT: {
            VVObjectBase* object = value.pObject;
            // The walk stops at an instance held as an object, so the variables of that instance
            // are not reported as part of this one's.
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
    // Holds array holders and object addresses together, which is why the element type is a plain
    // pointer.
    std::unordered_set<const void*> m_visited;
};

} // namespace

void CheckRollbackReferences() {
    // The ids come from all instances in the state, but only persistent ones are walked, as they
    // are the ones that stay when the room changes and may still refer to instances of the room
    // before.
    const std::vector<CInstance*> instances = CollectRollbackInstances();
    RollbackReferenceCheck check(instances);
    for (const CInstance* instance : instances)
        if ((instance->m_flags & INSTANCE_FLAG_PERSISTENT) != 0) check.CheckInstance(instance);
}
