// The rollback state reader: a state's instance records back into the
// running room (or into detached instances for the sync-test diff), and
// the single-value blob.
//
// Loading is two passes. The check walks the whole state's grammar without
// making anything: every kind, reference kind, RefID, object kind, count,
// text and instance position must be one the reader can take, inside the
// bytes, so a malformed state raises its message before the room changes.
// The read then matches records to live instances by the saved id list,
// destroys the managed instances the saved frame did not have, makes the
// missing ones, and restores each record: fields, path state and variables,
// with arrays, structs, methods and curves made anew. An array or object
// that first appeared under a RefID is the same array or object at every
// back-reference, so sharing and cycles come back as they were saved.
//
// A load is done several times in a row after a late input, so its costs
// per variable are kept small: the first record of each object in a state
// gives a read layout (its names as bytes, their slots, and the entries
// its instance's map keeps them in); a later record of the object compares
// its names with the layout's bytes instead of looking each one up, and
// when its instance's map has the layout's shape it finds the cells in the
// layout's entries. A plain value (number, bool, integer, undefined) over a
// plain value is stored as it is; when the entry's name and kind word are
// the bytes the first record gave (the variable's head), that takes one
// comparison of those bytes and a store. Records are matched to live instances
// through a stamped table of the saved ids, kept from load to load.
//
// What always holds: the reader never reads outside the bytes; a value is
// read straight into the cell that keeps it, so an instance object missing
// while its record is read is filled in there once all records are read.
#include "Base/IBuffer.h"
#include "Core/Error.h"
#include "Core/GC.h"
#include "Core/Method.h"
#include "Core/RunState.h"
#include "Core/VVObjectKinds.h"
#include "Core/Variable.h"
#include "Events/EventNumbers.h"
#include "Multiplayer/RollbackCodec.h"
#include "Multiplayer/RollbackState.h"
#include "Multiplayer/RollbackTables.h"
#include "Objects/Events.h"
#include "Objects/Instance.h"
#include "Objects/InstanceRemoval.h"
#include "Objects/ObjectMain.h"
#include "Objects/RoomInstanceHost.h"
#include "Objects/RoomServices.h"
#include "Platform/MemoryManager.h"
#include "Room/RoomMain.h"
#include "Sequences/AnimCurve.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unordered_set>

namespace {

// Nesting deeper than this (arrays in arrays, structs in structs) is taken
// for malformed input: the reader recurses once a level, and the stack of
// the main thread must hold the deepest state.
constexpr int32_t kMaxNesting = 2000;

// The bytes of an instance record up to its path state (fields 1 to 35),
// and from there to its variable count included.
constexpr size_t kRecordHeadBytes = 184;
constexpr size_t kRecordTailBytes = 10;
// Offset of the depth field within a record.
constexpr size_t kRecordDepthOffset = 56;

// The live bits a record never overrides: list and tree memberships.
constexpr uint32_t kLiveFlags = INSTANCE_FLAG_ON_LAYER | INSTANCE_FLAG_IN_COLLISION_TREE |
                                INSTANCE_FLAG_DEACTIVATED | INSTANCE_FLAG_IN_DEACTIVATED_LIST;

bool Malformed(const char* format, ...) __attribute__((format(printf, 1, 2)));
bool Malformed(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    RaiseRuntimeErrorText(text);
    return false;
}

const char* KeptName(const char* text) {
    // The missing-text marker goes back to no name.
    if (text == nullptr || std::strcmp(text, "\x04") == 0) return nullptr;
    return text;
}

char* CopyName(const char* text) {
    text = KeptName(text);
    return text != nullptr ? strdup(text) : nullptr;
}

// ---------------------------------------------------------------------------
// The check.

class StateCheck {
public:
    StateCheck(RollbackByteReader& in, int32_t mappingLength, bool hasSelf)
        : m_in(in), m_mappingLength(mappingLength), m_hasSelf(hasSelf), m_refIds(KindsOfRefIds()) {
        m_refIds.Begin();
    }

    bool Records(int32_t records) {
        const int32_t n = m_in.I32();
        if (!m_in.ok) return Short();
        if (records < 0) records = n;
        if (records < 0) return Malformed("Invalid instance count %d (malformed input?).", records);
        if (static_cast<uint64_t>(records) * (kRecordHeadBytes + kRecordTailBytes) > m_in.Remaining())
            return Short();
        for (int32_t i = 0; i < records; ++i)
            if (!Record()) return false;
        return true;
    }

    bool Value(int32_t depth) {
        if (depth > kMaxNesting)
            return Malformed("Rollback data nests deeper than %d levels (malformed input?).", kMaxNesting);
        const uint32_t kindWord = m_in.U32();
        if (!m_in.ok) return Short();
        switch (kindWord & KIND_MASK) {
        case VALUE_REAL:
        case VALUE_BOOL:
        case VALUE_PTR:
        case VALUE_INT64:
            return Skip(8);
        case VALUE_INT32:
            return Skip(4);
        case VALUE_UNDEFINED:
        case VALUE_NULL:
            return true;
        case VALUE_STRING:
            return m_in.Text() != nullptr || Short();
        case VALUE_REF: {
            if ((kindWord & kAssetReferenceKindBit) != 0) return Skip(8);
            const int32_t position = m_in.I32();
            if (!m_in.ok) return Short();
            if (m_mappingLength > 0 && (position < 0 || position >= m_mappingLength))
                return Malformed(
                    "Instance mapping is enabled but we tried to deserialise an out of range index. "
                    "%d is not in [0, %d].",
                    position, m_mappingLength);
            return true;
        }
        case VALUE_ARRAY:
            return Array(depth);
        case VALUE_OBJECT:
            return Object(depth);
        default:
            return Malformed("Invalid RValue in deserialisation.");
        }
    }

private:
    bool Short() { return Malformed("Rollback data ends early (malformed input?)."); }
    // Passes a value of a fixed size (the most common entries) that lies
    // whole inside the bytes; false, with the cursor kept, for any other.
    bool PlainValue() {
        if (m_in.Remaining() < 12) return false;
        uint32_t kindWord = 0;
        std::memcpy(&kindWord, m_in.Current(), sizeof kindWord);
        switch (kindWord & KIND_MASK) {
        case VALUE_REAL:
        case VALUE_BOOL:
        case VALUE_PTR:
        case VALUE_INT64:
            return m_in.Skip(12);
        case VALUE_INT32:
            return m_in.Skip(8);
        case VALUE_UNDEFINED:
        case VALUE_NULL:
            return m_in.Skip(4);
        default:
            return false;
        }
    }
    bool Skip(size_t count) { return m_in.Skip(count) || Short(); }

    bool Record() {
        if (!Skip(kRecordHeadBytes - 4)) return false;
        const int32_t hasPath = m_in.I32();
        if (hasPath == 1 && !Skip(kRollbackPathStateBytes)) return false;
        if (!Skip(kRecordTailBytes - 4)) return false;
        return Variables(0);
    }

    bool Variables(int32_t depth) {
        const int32_t count = m_in.I32();
        if (!m_in.ok) return Short();
        // An entry is at least a one-byte name and a kind word.
        if (count < 0 || static_cast<uint64_t>(count) * 5 > m_in.Remaining())
            return count < 0 ? Malformed("Invalid variable count %d (malformed input?).", count) : Short();
        for (int32_t i = 0; i < count; ++i) {
            if (m_in.Text() == nullptr) return Short();
            if (!PlainValue() && !Value(depth + 1)) return false;
        }
        return true;
    }

    // A reference kind and its RefID; settled is set when no body follows.
    bool Reference(int32_t objectKind, bool* settled) {
        const uint8_t referenceKind = m_in.U8();
        if (!m_in.ok) return Short();
        *settled = true;
        switch (referenceKind) {
        case kRollbackRefNew: {
            const int32_t refId = m_in.I32();
            if (!m_in.ok) return Short();
            m_refIds.Set(refId, objectKind);
            *settled = false;
            return true;
        }
        case kRollbackRefBack: {
            const int32_t refId = m_in.I32();
            if (!m_in.ok) return Short();
            const int32_t* found = m_refIds.Find(refId);
            // A RefID of another kind of object is no object of this kind.
            if (found == nullptr || *found != objectKind)
                return Malformed("RefID %d has no object (malformed input?).", refId);
            return true;
        }
        case kRollbackRefSelf:
            // Self is an instance: never an array.
            if (objectKind == OBJECT_KIND_ARRAY)
                return Malformed("Invalid ReferenceKind %d (malformed input?).", referenceKind);
            return true;
        case kRollbackRefNewBare:
            *settled = false;
            return true;
        default:
            return Malformed("Invalid ReferenceKind %d (malformed input?).", referenceKind);
        }
    }

    bool Array(int32_t depth) {
        bool settled = false;
        if (!Reference(OBJECT_KIND_ARRAY, &settled)) return false;
        if (settled) return true;
        const int32_t length = m_in.I32();
        if (!m_in.ok) return Short();
        if (length < 0) return Malformed("Invalid array length %d (malformed input?).", length);
        if (static_cast<uint64_t>(length) * 4 > m_in.Remaining()) return Short();
        for (int32_t i = 0; i < length; ++i)
            if (!Value(depth + 1)) return false;
        return true;
    }

    bool Object(int32_t depth) {
        const int32_t isNull = m_in.I32();
        if (!m_in.ok) return Short();
        if (isNull != 0) return true;
        const int32_t objectKind = m_in.I32();
        if (!m_in.ok) return Short();
        if (objectKind == OBJECT_KIND_INSTANCE) return Skip(8);
        // Peek the reference kind: a method can only be made with a RefID.
        bool settled = false;
        const size_t at = m_in.Position();
        if (!Reference(objectKind, &settled)) return false;
        if (settled) return true;
        const bool withRefId = m_in.Position() - at == 5;
        switch (objectKind) {
        case OBJECT_KIND_SCRIPTREF: {
            if (!withRefId) return Malformed("No idea how to create OBJECT_KIND=%d.", objectKind);
            if (!Skip(4)) return false;
            const int32_t bound = m_in.I32();
            if (!m_in.ok) return Short();
            if (bound != 0 && !Value(depth + 1)) return false;
            break;
        }
        case OBJECT_KIND_STRUCT:
        case OBJECT_KIND_ARRAY:
            break;
        case kObjectKindAnimCurve: {
            if (m_in.Text() == nullptr) return Short();
            const int32_t channels = m_in.I32();
            if (!Skip(4)) return false;
            if (channels < 0) return Malformed("Invalid channel count %d (malformed input?).", channels);
            if (static_cast<uint64_t>(channels) * 13 > m_in.Remaining()) return Short();
            for (int32_t i = 0; i < channels; ++i)
                if (!Channel()) return false;
            break;
        }
        case kObjectKindAnimCurveChannel:
            if (!Channel()) return false;
            break;
        case kObjectKindCurvePoint:
            if (!Skip(24)) return false;
            break;
        default:
            return Malformed("No idea how to create OBJECT_KIND=%d.", objectKind);
        }
        return Variables(depth);
    }

    bool Channel() {
        if (m_in.Text() == nullptr) return Short();
        if (!Skip(8)) return false;
        const int32_t points = m_in.I32();
        if (!m_in.ok) return Short();
        if (points < 0) return Malformed("Invalid point count %d (malformed input?).", points);
        return Skip(static_cast<size_t>(points) * 24);
    }

    RollbackByteReader& m_in;
    int32_t m_mappingLength;
    [[maybe_unused]] bool m_hasSelf;
    // RefID -> the object kind it was given to (5 for arrays): one table
    // for every check (main thread only; a check makes nothing, so none
    // runs inside another).
    static RollbackStampedTable<int32_t>& KindsOfRefIds() {
        static RollbackStampedTable<int32_t> table;
        return table;
    }
    RollbackStampedTable<int32_t>& m_refIds;
};

// The slots one map read has filled: a variable named twice in one map is
// read, and dropped, the second time. The maps being read at once (a
// struct's map inside its owner's) keep their slots on one stack, each map
// from its start on; a map of many variables looks them up in a set.
class FilledSlots {
public:
    explicit FilledSlots(std::vector<int32_t>& stack) : m_stack(stack), m_start(stack.size()) {}
    ~FilledSlots() { m_stack.resize(m_start); }
    FilledSlots(const FilledSlots&) = delete;
    FilledSlots& operator=(const FilledSlots&) = delete;

    bool Take(int32_t slot) {
        if (m_many == nullptr && Size() < kLinear) {
            const auto begin = m_stack.begin() + static_cast<std::ptrdiff_t>(m_start);
            if (std::find(begin, m_stack.end(), slot) != m_stack.end()) return false;
        } else {
            if (m_many == nullptr)
                m_many = std::make_unique<std::unordered_set<int32_t>>(
                    m_stack.begin() + static_cast<std::ptrdiff_t>(m_start), m_stack.end());
            if (!m_many->insert(slot).second) return false;
        }
        m_stack.push_back(slot);
        return true;
    }
    // Slots known to be distinct from the taken ones and from each other.
    void TakeDistinct(const int32_t* slots, size_t count) {
        m_stack.insert(m_stack.end(), slots, slots + count);
        if (m_many != nullptr) m_many->insert(slots, slots + count);
    }
    size_t Size() const { return m_stack.size() - m_start; }
    // The slots taken, in the order taken.
    std::vector<int32_t> Slots() const {
        return std::vector<int32_t>(m_stack.begin() + static_cast<std::ptrdiff_t>(m_start), m_stack.end());
    }

private:
    static constexpr size_t kLinear = 32;
    std::vector<int32_t>& m_stack;
    size_t m_start;
    std::unique_ptr<std::unordered_set<int32_t>> m_many;
};

// Takes the variable's cell out of the instance's map (what a script's
// removal of a variable does).
void RemoveVariable(VVObjectBase* object, int32_t slot) {
    PropertyMap* map = object->m_propertyMap;
    PropertyMap::Entry* entry = map->Find(slot);
    if (entry == nullptr) return;
    RValue* cell = entry->value;
    map->Delete(slot);
    if (cell == nullptr) return;
    RValue undefined;
    undefined.kind = VALUE_UNDEFINED;
    cell->AssignFrom(undefined);
    cell->flags = 0;
    ReleaseValueSlot(cell, nullptr);
}

// Removes the instance's set variables whose slots the record did not
// name (filled: the slots it named, all distinct).
void RemoveUnnamedVariables(VVObjectBase* object, const FilledSlots& filled) {
    PropertyMap* map = object->m_propertyMap;
    if (map == nullptr) return;
    // No more entries than names: every set variable was named.
    if (static_cast<size_t>(map->GetCount()) <= filled.Size()) return;
    int32_t set = 0;
    for (const PropertyMap::Entry& entry : *map)
        if (entry.value != nullptr && (entry.value->kind & KIND_MASK) != VALUE_UNSET) ++set;
    if (static_cast<size_t>(set) <= filled.Size()) return;
    std::vector<int32_t> named = filled.Slots();
    std::sort(named.begin(), named.end());
    std::vector<int32_t> gone;
    for (const PropertyMap::Entry& entry : *map)
        if (entry.value != nullptr && (entry.value->kind & KIND_MASK) != VALUE_UNSET &&
            !std::binary_search(named.begin(), named.end(), entry.key))
            gone.push_back(entry.key);
    for (int32_t slot : gone)
        RemoveVariable(object, slot);
}

// A run of fixed-size fields read at once: the bytes are copied out of the
// state (0s past its end, as a short read gives) and the reader passes
// them (clearing its ok when they do not fit); the fields are then taken
// in order from the copy.
template <size_t N>
class FieldBlock {
public:
    explicit FieldBlock(RollbackByteReader& in) {
        const size_t n = std::min(in.Remaining(), N);
        if (n != 0) std::memcpy(m_bytes, in.Current(), n);
        if (n != N) std::memset(m_bytes + n, 0, N - n);
        in.Skip(N);
    }
    template <typename T>
    T Next() {
        T value;
        std::memcpy(&value, m_bytes + m_at, sizeof value);
        m_at += sizeof value;
        return value;
    }

private:
    uint8_t m_bytes[N];
    size_t m_at = 0;
};

// The slots of the map being read (main thread only).
FilledSlots* t_filled = nullptr;

// A variable entry's head: its name, the name's 0 byte and the kind word of
// a plain value, as the first record of an object gave them (kHeadBytes
// apart, zeros after them); a longer head is not kept.
constexpr size_t kHeadBytes = 32;

// The payload bytes of a plain value of that kind word (number, bool,
// int32, int64, pointer, undefined, null); -1 for any other kind.
int32_t PlainPayloadBytes(uint32_t kindWord) {
    switch (kindWord & KIND_MASK) {
    case VALUE_REAL:
    case VALUE_BOOL:
    case VALUE_PTR:
    case VALUE_INT64:
        return 8;
    case VALUE_INT32:
        return 4;
    case VALUE_UNDEFINED:
    case VALUE_NULL:
        return 0;
    default:
        return -1;
    }
}

// Whether the first `bytes` bytes at `at` (which has kHeadBytes readable)
// are those of the head.
bool HeadMatches(const uint8_t* at, const uint8_t* head, size_t bytes) {
    size_t done = 0;
    for (; done + 8 <= bytes; done += 8) {
        uint64_t have;
        uint64_t want;
        std::memcpy(&have, at + done, 8);
        std::memcpy(&want, head + done, 8);
        if (have != want) return false;
    }
    if (done == bytes) return true;
    uint64_t have;
    uint64_t want;
    std::memcpy(&have, at + done, 8);
    std::memcpy(&want, head + done, 8);
    const uint64_t mask = (uint64_t{1} << (8 * (bytes - done))) - 1;
    return ((have ^ want) & mask) == 0;
}

} // namespace

// ---------------------------------------------------------------------------
// The checks.

bool CheckRollbackInstances(RollbackByteReader in, int32_t records, int32_t mappingLength, bool hasSelf) {
    StateCheck check(in, mappingLength, hasSelf);
    return check.Records(records);
}

bool CheckRollbackValue(RollbackByteReader in) {
    StateCheck check(in, 0, false);
    return check.Value(0);
}

// ---------------------------------------------------------------------------
// The reader.

// What a reader keeps between states.
struct RollbackReadScratch {
    // The stamp of the state being read (read layouts compare it).
    uint32_t state = 0;
    // RefID -> index of its object in objects.
    RollbackStampedTable<int32_t> refIds;
    std::vector<VVObjectBase*> objects;
    // The slots named by the maps being read (FilledSlots).
    std::vector<int32_t> filled;

    // The names, slots and cells of the first record of an object in a
    // state (see RollbackDeserializer).
    struct Layout {
        uint32_t state = 0;
        int32_t objectIndex = 0;
        // Its names were distinct slots and were all read.
        bool usable = false;
        std::vector<int32_t> slots;
        std::vector<uint32_t> nameAt;
        std::vector<uint8_t> names;
        // The map of the instance it was read into: capacity and count, and
        // the entry of each slot (-1 capacity: no shape to match).
        int32_t mapCapacity = -1;
        int32_t mapCount = -1;
        std::vector<int32_t> entries;
        // Per variable whose first value was plain: its head (see
        // kHeadBytes), the head's length (0: no head) and its payload bytes.
        // An entry whose bytes start with the head is that name and a
        // value of that kind.
        std::vector<uint8_t> heads;
        std::vector<uint8_t> headBytes;
        std::vector<uint8_t> payloadBytes;

        // Whether the map holds the slots in the entries the layout saw,
        // each with its cell.
        bool MapFits(const VVObjectBase* object) const {
            const PropertyMap* map = object->m_propertyMap;
            if (mapCapacity < 0 || object->m_slots != nullptr || map == nullptr ||
                map->GetCapacity() != mapCapacity || map->GetCount() != mapCount)
                return false;
            const PropertyMap::Entry* table = map->GetEntries();
            for (size_t i = 0; i < slots.size(); ++i) {
                const PropertyMap::Entry& entry = table[entries[i]];
                if (entry.hash == 0 || entry.key != slots[i] || entry.value == nullptr) return false;
            }
            return true;
        }
        // Whether the bytes at the reader are the name of variable i.
        bool NameIs(const RollbackByteReader& in, size_t i) const {
            const size_t bytes = nameAt[i + 1] - nameAt[i];
            const uint8_t* name = &names[nameAt[i]];
            if (bytes <= 8 && in.Remaining() >= 8) {
                // A short name in one word (names end in 8 bytes of padding).
                uint64_t have = 0;
                uint64_t want = 0;
                std::memcpy(&have, in.Current(), 8);
                std::memcpy(&want, name, 8);
                const uint64_t mask = bytes == 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * bytes)) - 1;
                return ((have ^ want) & mask) == 0;
            }
            return in.Remaining() >= bytes && std::memcmp(in.Current(), name, bytes) == 0;
        }
    };
    static constexpr size_t kLayouts = 256;
    std::array<Layout, kLayouts> layouts;
    RollbackReadScratch* nextFree = nullptr;

    Layout& LayoutOf(int32_t objectIndex) {
        return layouts[(static_cast<uint32_t>(objectIndex) * 0x9E3779B1u) >> 24];
    }
};

namespace {

RollbackScratchPool<RollbackReadScratch> g_readScratch;

RollbackReadScratch* TakeReadScratch() {
    RollbackReadScratch* scratch = g_readScratch.Take();
    scratch->refIds.Begin();
    scratch->objects.clear();
    scratch->filled.clear();
    return scratch;
}

void GiveBackReadScratch(RollbackReadScratch* scratch) {
    scratch->objects.clear();
    g_readScratch.GiveBack(scratch);
}

} // namespace

RollbackDeserializer::RollbackDeserializer(const std::vector<int32_t>* savedIds)
    : m_scratch(TakeReadScratch()) {
    if (savedIds != nullptr) m_savedIds = *savedIds;
}

RollbackDeserializer::~RollbackDeserializer() {
    GiveBackReadScratch(m_scratch);
}

VVObjectBase* RollbackDeserializer::ObjectOfRefId(int32_t refId) const {
    const int32_t* index = m_scratch->refIds.Find(refId);
    return index != nullptr ? m_scratch->objects[static_cast<size_t>(*index)] : nullptr;
}

void RollbackDeserializer::EnterRefId(int32_t refId, VVObjectBase* object) {
    // A RefID given twice names the object given last.
    m_scratch->refIds.Set(refId, static_cast<int32_t>(m_scratch->objects.size()));
    m_scratch->objects.push_back(object);
}

bool RollbackDeserializer::ReadInstance(RollbackByteReader& in, CInstance* instance, bool setObjectIndex) {
    // The fields up to the path flag in one block (a short read gives 0s).
    FieldBlock<kRecordHeadBytes> head(in);
    const uint32_t flags = head.Next<uint32_t>();
    const bool wasPending = (instance->m_flags & INSTANCE_FLAG_DESTROY_PENDING) != 0;
    instance->m_flags = (flags & ~kLiveFlags) | (instance->m_flags & kLiveFlags);
    if (wasPending && (instance->m_flags & INSTANCE_FLAG_DESTROY_PENDING) == 0) {
        // The deferred destroy came after the saved frame: it is undone.
        instance->m_deferredDestroyFrame = -1;
        RoomRemovalState& removal = Room_RemovalState();
        if (removal.pendingDeferred > 0) --removal.pendingDeferred;
    }
    const auto objectIndex = head.Next<int32_t>();
    if (setObjectIndex)
        instance->SetObjectIndex(objectIndex, (instance->m_flags & INSTANCE_FLAG_DEACTIVATED) == 0);
    instance->sprite_index = head.Next<int32_t>();
    for (float* field :
         {&instance->m_sequencePosition, &instance->m_sequencePreviousPosition,
          &instance->m_sequenceDirection, &instance->image_index, &instance->image_speed,
          &instance->image_xscale, &instance->image_yscale, &instance->image_angle, &instance->image_alpha})
        *field = head.Next<float>();
    instance->image_blend = head.Next<uint32_t>();
    instance->mask_index = head.Next<int32_t>();
    for (float* field : {&instance->depth, &instance->x, &instance->y, &instance->xstart, &instance->ystart,
                         &instance->xprevious, &instance->yprevious, &instance->direction, &instance->speed,
                         &instance->friction, &instance->gravity_direction, &instance->gravity,
                         &instance->hspeed, &instance->vspeed, &instance->bbox_left, &instance->bbox_right,
                         &instance->bbox_top, &instance->bbox_bottom})
        *field = head.Next<float>();
    if (head.Next<int32_t>() != 0)
        instance->m_flags |= INSTANCE_FLAG_PERSISTENT;
    else
        instance->m_flags &= ~INSTANCE_FLAG_PERSISTENT;
    for (int32_t& alarm : instance->m_alarms)
        alarm = head.Next<int32_t>();
    if (head.Next<int32_t>() == 1) {
        FieldBlock<kRollbackPathStateBytes> fields(in);
        CInstancePathState* path = instance->EnsurePathState();
        path->m_pathIndex = fields.Next<int32_t>();
        instance->SetPathPosition(fields.Next<float>());
        instance->SetPathPositionPrevious(fields.Next<float>());
        for (float* field : {&path->m_speed, &path->m_scale, &path->m_orientation})
            *field = fields.Next<float>();
        path->m_endAction = fields.Next<int32_t>();
        path->m_originX = fields.Next<float>();
        path->m_originY = fields.Next<float>();
        path->m_timelineIndex = fields.Next<int32_t>();
        for (float* field :
             {&path->m_timelinePreviousPosition, &path->m_timelinePosition, &path->m_timelineSpeed})
            *field = fields.Next<float>();
    } else if (instance->m_pPathState != nullptr) {
        // A path state gained after the saved frame goes with the load.
        MEMORY_FREE(instance->m_pPathState);
        instance->m_pPathState = nullptr;
    }
    FieldBlock<kRecordTailBytes> tail(in);
    instance->m_mouseOverState = static_cast<uint16_t>(tail.Next<int16_t>());
    instance->m_lastFrameCount = tail.Next<float>();
    ReadInstanceVariables(in, instance, objectIndex, tail.Next<int32_t>());
    return true;
}

void RollbackDeserializer::ReadInstanceVariables(RollbackByteReader& in, CInstance* instance,
                                                 int32_t objectIndex, int32_t count) {
    VVObjectBase* object = AsObject(instance);
    FilledSlots filled(m_scratch->filled);
    FilledSlots* outer = t_filled;
    t_filled = &filled;
    struct Restore {
        FilledSlots* outer;
        ~Restore() { t_filled = outer; }
    } restore{outer};

    RollbackReadScratch::Layout& layout = m_scratch->LayoutOf(objectIndex);
    const bool known = layout.state == m_scratch->state && layout.objectIndex == objectIndex &&
                       layout.usable && object->IsExtensible();
    // The entries that match the layout name by name take its slots (and,
    // with a map of its shape, its cells); from the first that does not on,
    // each is read by its name.
    int32_t i = 0;
    bool ok = true;
    if (known) {
        const bool cells = static_cast<size_t>(count) == layout.slots.size() && layout.MapFits(object);
        const PropertyMap::Entry* table = cells ? object->m_propertyMap->GetEntries() : nullptr;
        const auto listed = static_cast<int32_t>(layout.slots.size());
        for (; i < count && i < listed && ok && in.ok; ++i) {
            const auto place = static_cast<size_t>(i);
            // A plain value over a plain value under the head's name and
            // kind: stored as it is (what StoreVariable does for it).
            const size_t headBytes = layout.headBytes[place];
            if (headBytes != 0 && in.Remaining() >= kHeadBytes + 8 &&
                HeadMatches(in.Current(), &layout.heads[place * kHeadBytes], headBytes)) {
                RValue* cell =
                    cells ? table[layout.entries[place]].value : object->GetOrCreateSlot(layout.slots[place]);
                const uint32_t oldKind = cell != nullptr ? cell->kind : VALUE_UNSET;
                if (cell != nullptr && !KindInMask(oldKind, MASK_COUNTED | MASK_GC_OBJECT)) {
                    const uint32_t attributes = (oldKind & KIND_MASK) != VALUE_UNSET
                                                    ? (cell->flags & PROPERTY_DEFAULT)
                                                    : PROPERTY_DEFAULT;
                    const size_t payload = layout.payloadBytes[place];
                    uint32_t kindWord = 0;
                    uint64_t bits = 0;
                    std::memcpy(&kindWord, in.Current() + headBytes - sizeof kindWord, sizeof kindWord);
                    std::memcpy(&bits, in.Current() + headBytes, sizeof bits);
                    bits = payload == 8 ? bits : payload == 4 ? bits & 0xFFFFFFFFu : 0;
                    cell->v64 = static_cast<int64_t>(bits);
                    cell->kind = kindWord & ~kAssetReferenceKindBit;
                    cell->flags = attributes;
                    in.Skip(headBytes + payload);
                    continue;
                }
            }
            if (!layout.NameIs(in, place)) break;
            in.Skip(layout.nameAt[place + 1] - layout.nameAt[place]);
            RValue* cell =
                cells ? table[layout.entries[place]].value : object->GetOrCreateSlot(layout.slots[place]);
            ok = StoreVariable(in, object, object, cell);
        }
        filled.TakeDistinct(layout.slots.data(), static_cast<size_t>(i));
    }
    // The first record of its object in the state gives the object's
    // layout (a record whose names another layout holds leaves it).
    const bool making = layout.state != m_scratch->state || (!known && layout.objectIndex != objectIndex);
    if (making) {
        layout.state = m_scratch->state;
        layout.objectIndex = objectIndex;
        layout.usable = false;
        layout.slots.clear();
        layout.names.clear();
        layout.nameAt.assign(1, 0);
        layout.mapCapacity = -1;
        layout.heads.clear();
        layout.headBytes.clear();
        layout.payloadBytes.clear();
    }
    bool distinct = true;
    for (; i < count && ok && in.ok; ++i) {
        const auto* name = reinterpret_cast<const char*>(in.Current());
        const size_t before = filled.Size();
        ok = ReadVariable(in, object, object);
        if (!making) continue;
        // Taken once: a new slot of the map (else a name given twice).
        if (filled.Size() != before + 1 || m_scratch->filled.back() < 0) {
            distinct = false;
            continue;
        }
        layout.slots.push_back(m_scratch->filled.back());
        const size_t nameBytes = std::strlen(name) + 1;
        layout.names.insert(layout.names.end(), name, name + nameBytes);
        layout.nameAt.push_back(static_cast<uint32_t>(layout.names.size()));
        // The kind word follows the name (the check saw it there).
        uint32_t kindWord = 0;
        std::memcpy(&kindWord, name + nameBytes, sizeof kindWord);
        const int32_t payload = PlainPayloadBytes(kindWord);
        const size_t head = layout.heads.size();
        layout.heads.resize(head + kHeadBytes, 0);
        const bool headed = payload >= 0 && nameBytes + sizeof kindWord <= kHeadBytes;
        if (headed) {
            std::memcpy(&layout.heads[head], name, nameBytes);
            std::memcpy(&layout.heads[head + nameBytes], &kindWord, sizeof kindWord);
        }
        layout.headBytes.push_back(headed ? static_cast<uint8_t>(nameBytes + sizeof kindWord) : 0);
        layout.payloadBytes.push_back(headed ? static_cast<uint8_t>(payload) : 0);
    }
    if (making) layout.names.insert(layout.names.end(), 8, 0);
    // Variables gained after the saved frame go with the load.
    RemoveUnnamedVariables(object, filled);
    if (making && ok && in.ok && distinct && object->IsExtensible()) {
        layout.usable = true;
        const PropertyMap* map = object->m_propertyMap;
        if (object->m_slots == nullptr && map != nullptr) {
            layout.entries.clear();
            for (int32_t slot : layout.slots) {
                const PropertyMap::Entry* entry = map->Find(slot);
                if (entry == nullptr || entry->value == nullptr) break;
                layout.entries.push_back(static_cast<int32_t>(entry - map->GetEntries()));
            }
            if (layout.entries.size() == layout.slots.size()) {
                layout.mapCapacity = map->GetCapacity();
                layout.mapCount = map->GetCount();
            }
        }
    }
}

int32_t RollbackDeserializer::SlotOfName(const char* name, size_t place) {
    constexpr size_t kRemembered = 64;
    constexpr int32_t kNotLooked = INT32_MIN;
    if (place < m_namedSlots.size() && m_namedSlots[place].slot != kNotLooked &&
        m_namedSlots[place].name == name)
        return m_namedSlots[place].slot;
    const int32_t slot = FindOrAddVariableSlot(name);
    if (place < kRemembered) {
        if (place >= m_namedSlots.size())
            m_namedSlots.resize(place + 1, NamedSlot{std::string(), kNotLooked});
        m_namedSlots[place].name = name;
        m_namedSlots[place].slot = slot;
    }
    return slot;
}

bool RollbackDeserializer::ReadVariable(RollbackByteReader& in, VVObjectBase* self, VVObjectBase* owner) {
    const char* name = in.Text();
    if (name == nullptr) return false;
    FilledSlots* filled = t_filled;
    const int32_t slot = SlotOfName(name, filled != nullptr ? filled->Size() : 0);
    const bool first = filled == nullptr || filled->Take(slot);
    RValue* cell = owner != nullptr && owner->IsExtensible() && first && slot >= 0
                       ? owner->GetOrCreateSlot(slot)
                       : nullptr;
    return StoreVariable(in, self, owner, cell);
}

bool RollbackDeserializer::StoreVariable(RollbackByteReader& in, VVObjectBase* self, VVObjectBase* owner,
                                         RValue* cell) {
    if (cell == nullptr) {
        // Nowhere to keep it: read and dropped.
        RValueHolder dropped;
        dropped.kind = VALUE_UNDEFINED;
        const size_t pending = m_pending.size();
        const bool ok = ReadValue(in, self, nullptr, &dropped);
        m_pending.resize(pending);
        return ok;
    }
    const uint32_t oldKind = cell->kind;
    const bool wasSet = (oldKind & KIND_MASK) != VALUE_UNSET;
    const uint32_t attributes = wasSet ? (cell->flags & PROPERTY_DEFAULT) : PROPERTY_DEFAULT;
    if (in.Remaining() >= 12 && !KindInMask(oldKind, MASK_COUNTED | MASK_GC_OBJECT)) {
        // A plain value over a plain value (the usual case from frame to
        // frame): nothing to release or report, the payload goes in as it is.
        uint32_t kindWord = 0;
        std::memcpy(&kindWord, in.Current(), sizeof kindWord);
        size_t payload = 0;
        switch (kindWord & KIND_MASK) {
        case VALUE_REAL:
        case VALUE_BOOL:
        case VALUE_PTR:
        case VALUE_INT64:
            payload = 8;
            break;
        case VALUE_INT32:
            payload = 4;
            break;
        case VALUE_UNDEFINED:
        case VALUE_NULL:
            break;
        default:
            payload = SIZE_MAX;
            break;
        }
        if (payload != SIZE_MAX) {
            // Room for 12 bytes was checked: the 8 after the kind word are
            // copied and what is not payload cleared.
            uint64_t bits = 0;
            std::memcpy(&bits, in.Current() + 4, sizeof bits);
            bits = payload == 8 ? bits : payload == 4 ? bits & 0xFFFFFFFFu : 0;
            in.Skip(4 + payload);
            cell->v64 = static_cast<int64_t>(bits);
            cell->kind = kindWord & ~kAssetReferenceKindBit;
            cell->flags = attributes;
            return true;
        }
    }
    if ((oldKind & KIND_MASK) == VALUE_STRING && in.Remaining() >= 4) {
        // The same text as the variable holds (the usual case from frame
        // to frame): the string is kept instead of made again.
        RollbackByteReader peek = in;
        const uint32_t kindWord = peek.U32();
        const ValueString* held = cell->pString;
        if (kindWord == oldKind && held != nullptr && held->text != nullptr) {
            const size_t at = peek.Position();
            const char* text = peek.Text();
            const size_t bytes = peek.Position() - at - 1;
            if (text != nullptr && bytes == held->Length() && std::memcmp(text, held->text, bytes) == 0) {
                in = peek;
                return true;
            }
        }
    }
    RValue undefined;
    undefined.kind = VALUE_UNDEFINED;
    cell->AssignFrom(undefined);
    const bool ok = ReadValue(in, self, owner, cell);
    cell->flags = (cell->flags & ~PROPERTY_DEFAULT) | attributes;
    return ok;
}

bool RollbackDeserializer::ReadValue(RollbackByteReader& in, VVObjectBase* self, VVObjectBase* owner,
                                     RValue* out) {
    const uint32_t kindWord = in.U32();
    out->v64 = 0;
    out->flags = 0;
    out->kind = kindWord & ~kAssetReferenceKindBit;
    switch (kindWord & KIND_MASK) {
    case VALUE_REAL:
    case VALUE_BOOL:
        out->val = in.F64();
        return true;
    case VALUE_PTR:
    case VALUE_INT64:
        out->v64 = static_cast<int64_t>(in.U64());
        return true;
    case VALUE_INT32:
        out->v32 = in.I32();
        return true;
    case VALUE_UNDEFINED:
    case VALUE_NULL:
        return true;
    case VALUE_STRING: {
        out->kind = VALUE_UNDEFINED;
        const char* text = in.Text();
        CreateStringValue(out, text != nullptr ? text : "");
        out->flags = 0;
        out->kind = kindWord;
        return true;
    }
    case VALUE_REF: {
        if ((kindWord & kAssetReferenceKindBit) != 0) {
            out->v64 = static_cast<int64_t>(in.U64());
            return true;
        }
        const int32_t position = in.I32();
        int32_t id = position;
        if (!m_savedIds.empty()) {
            if (position < 0 || static_cast<size_t>(position) >= m_savedIds.size()) {
                out->kind = VALUE_UNDEFINED;
                return Malformed(
                    "Instance mapping is enabled but we tried to deserialise an out of range index. "
                    "%d is not in [0, %d].",
                    position, static_cast<int32_t>(m_savedIds.size()));
            }
            id = m_savedIds[static_cast<size_t>(position)];
        }
        out->v64 = ReferenceBits(kRefTypeInstance, id);
        return true;
    }
    case VALUE_ARRAY: {
        out->kind = VALUE_UNDEFINED;
        VVObjectBase* holder = nullptr;
        const bool settled = ReadReference(in, self, owner, &holder, OBJECT_KIND_ARRAY);
        if (holder == nullptr || holder->m_kind != OBJECT_KIND_ARRAY) return settled;
        RValue array;
        array.pArray = static_cast<GCArrayThing*>(holder)->m_pArray;
        array.flags = 0;
        array.kind = VALUE_ARRAY;
        if (settled) {
            // The same array at a back-reference: one more holder of it.
            CopyRValue(out, &array);
        } else {
            // A new array: this value is its first holder.
            out->pArray = array.pArray;
        }
        out->kind = kindWord;
        // A new array passed the barrier with its owner when it was made.
        if (settled) {
            if (owner != nullptr) GCWriteBarrier(owner, holder);
            return true;
        }
        const int32_t length = in.I32();
        if (!in.ok || length < 0) return false;
        ValueArray* items = array.pArray;
        ResizeArray(items, length);
        for (int32_t i = 0; i < length; ++i)
            if (!ReadValue(in, self, holder, &items->items[i])) return false;
        return true;
    }
    case VALUE_OBJECT:
        return ReadObject(in, self, owner, out);
    default:
        out->kind = VALUE_UNDEFINED;
        return Malformed("Invalid RValue in deserialisation.");
    }
}

bool RollbackDeserializer::ReadObject(RollbackByteReader& in, VVObjectBase* self, VVObjectBase* owner,
                                      RValue* out) {
    out->pObject = nullptr;
    if (in.I32() != 0) return true;
    const int32_t objectKind = in.I32();
    if (objectKind == OBJECT_KIND_INSTANCE) {
        const int32_t id = in.I32();
        const int32_t objectIndex = in.I32();
        if (id == -1) {
            out->pObject = self;
            return true;
        }
        if (CInstance* instance = FindInstanceById(id)) {
            out->pObject = AsObject(instance);
            return true;
        }
        m_pending.push_back({out, id, objectIndex});
        return true;
    }
    VVObjectBase* object = nullptr;
    const bool settled = ReadReference(in, self, owner, &object, objectKind);
    out->pObject = object;
    // A new object passed the barrier with its owner when it was made.
    if (settled && object != nullptr && owner != nullptr) GCWriteBarrier(owner, object);
    if (settled || object == nullptr) return true;
    switch (objectKind) {
    case kObjectKindAnimCurve:
        if (!ReadAnimCurve(in, static_cast<CAnimCurve*>(object))) return false;
        break;
    case kObjectKindAnimCurveChannel:
        if (!ReadCurveChannel(in, static_cast<CAnimCurveChannel*>(object))) return false;
        break;
    case kObjectKindCurvePoint:
        if (!ReadCurvePoint(in, static_cast<CCurvePoint*>(object))) return false;
        break;
    default:
        break;
    }
    const int32_t count = in.I32();
    FilledSlots filled(m_scratch->filled);
    FilledSlots* outer = t_filled;
    t_filled = &filled;
    struct Restore {
        FilledSlots* outer;
        ~Restore() { t_filled = outer; }
    } restore{outer};
    bool ok = true;
    for (int32_t i = 0; i < count && ok && in.ok; ++i)
        ok = ReadVariable(in, self, object);
    return ok;
}

bool RollbackDeserializer::ReadReference(RollbackByteReader& in, VVObjectBase* self, VVObjectBase* owner,
                                         VVObjectBase** out, int32_t objectKind) {
    *out = nullptr;
    const uint8_t referenceKind = in.U8();
    switch (referenceKind) {
    case kRollbackRefNew: {
        const int32_t refId = in.I32();
        VVObjectBase* object = nullptr;
        if (objectKind == OBJECT_KIND_SCRIPTREF) {
            const int32_t functionId = in.I32();
            RValueHolder method;
            method.kind = VALUE_UNDEFINED;
            MakeMethodFromFunctionId(method, functionId, owner);
            CScriptRef* function = (method.kind & KIND_MASK) == VALUE_OBJECT && method.pObject != nullptr &&
                                           method.pObject->m_kind == OBJECT_KIND_SCRIPTREF
                                       ? static_cast<CScriptRef*>(method.pObject)
                                       : nullptr;
            if (function == nullptr) {
                // A function id that names nothing: a function object of no
                // routine keeps the place (and its bound self).
                CreateScriptRefValue(&method);
                function = static_cast<CScriptRef*>(method.pObject);
            } else if (owner == nullptr) {
                // Unbound methods are shared: this one gets its own.
                function = CopyMethodObject(function);
            }
            object = function;
            if (owner != nullptr) GCWriteBarrier(owner, object);
            const int32_t bound = in.I32();
            RValue undefined;
            undefined.kind = VALUE_UNDEFINED;
            function->m_boundSelf.AssignFrom(undefined);
            if (bound != 0) {
                if (!ReadValue(in, self, function, &function->m_boundSelf)) {
                    *out = object;
                    EnterRefId(refId, object);
                    return true;
                }
                if ((function->m_boundSelf.kind & KIND_MASK) == VALUE_OBJECT &&
                    function->m_boundSelf.pObject != nullptr)
                    GCWriteBarrier(function, function->m_boundSelf.pObject);
            } else {
                function->m_boundSelf = RValue();
            }
        } else {
            object = CreateObjectOfKind(objectKind, owner);
        }
        if (object != nullptr) EnterRefId(refId, object);
        *out = object;
        return object == nullptr;
    }
    case kRollbackRefBack: {
        const int32_t refId = in.I32();
        VVObjectBase* object = ObjectOfRefId(refId);
        if (object == nullptr || object->m_kind != objectKind) {
            Malformed("RefID %d has no object (malformed input?).", refId);
            return true;
        }
        *out = object;
        return true;
    }
    case kRollbackRefSelf:
        if (objectKind == OBJECT_KIND_ARRAY) {
            Malformed("Invalid ReferenceKind %d (malformed input?).", referenceKind);
            return true;
        }
        *out = self;
        return true;
    case kRollbackRefNewBare:
        *out = CreateObjectOfKind(objectKind, owner);
        return *out == nullptr;
    default:
        Malformed("Invalid ReferenceKind %d (malformed input?).", referenceKind);
        return true;
    }
}

VVObjectBase* RollbackDeserializer::CreateObjectOfKind(int32_t objectKind, VVObjectBase* owner) {
    VVObjectBase* object = nullptr;
    switch (objectKind) {
    case OBJECT_KIND_STRUCT: {
        RValueHolder value;
        value.kind = VALUE_UNDEFINED;
        CreateStructValue(&value);
        object = value.pObject;
        SetPlainStructPrototype(object);
        object->m_class = "___struct___";
        break;
    }
    case OBJECT_KIND_ARRAY:
        object = CreateArray()->holder;
        break;
    case kObjectKindAnimCurve:
        object = AnimCurveManager::CreateCurve();
        break;
    case kObjectKindAnimCurveChannel:
        object = new CAnimCurveChannel();
        break;
    case kObjectKindCurvePoint:
        object = new CCurvePoint();
        break;
    default:
        Malformed("No idea how to create OBJECT_KIND=%d.", objectKind);
        return nullptr;
    }
    if (owner != nullptr) GCWriteBarrier(owner, object);
    return object;
}

bool RollbackDeserializer::ReadAnimCurve(RollbackByteReader& in, CAnimCurve* curve) {
    std::free(curve->name);
    curve->name = CopyName(in.Text());
    const int32_t count = in.I32();
    curve->loadedFromFile = in.I32() != 0;
    if (!in.ok || count < 0) return false;
    curve->channels.assign(static_cast<size_t>(count), nullptr);
    for (int32_t i = 0; i < count; ++i) {
        auto* channel = new CAnimCurveChannel();
        curve->channels[static_cast<size_t>(i)] = channel;
        GCWriteBarrier(curve, channel);
        if (!ReadCurveChannel(in, channel)) return false;
    }
    curve->MarkChanged();
    return true;
}

bool RollbackDeserializer::ReadCurveChannel(RollbackByteReader& in, CAnimCurveChannel* channel) {
    std::free(channel->name);
    channel->name = CopyName(in.Text());
    channel->type = in.I32();
    channel->iterations = in.I32();
    const int32_t count = in.I32();
    if (!in.ok || count < 0 || channel->iterations > kMaxCurveIterations) return false;
    channel->points.assign(static_cast<size_t>(count), nullptr);
    for (int32_t i = 0; i < count; ++i) {
        auto* point = new CCurvePoint();
        channel->points[static_cast<size_t>(i)] = point;
        GCWriteBarrier(channel, point);
        if (!ReadCurvePoint(in, point)) return false;
    }
    channel->MarkChanged();
    return true;
}

bool RollbackDeserializer::ReadCurvePoint(RollbackByteReader& in, CCurvePoint* point) {
    for (float* field : {&point->posx, &point->value, &point->handleInX, &point->handleInY,
                         &point->handleOutX, &point->handleOutY})
        *field = in.F32();
    point->MarkChanged();
    return in.ok;
}

void RollbackDeserializer::ResolvePendingInstances() {
    for (const PendingInstance& entry : m_pending) {
        CInstance* instance = FindInstanceById(entry.id);
        if (instance == nullptr) {
            const char* name = GetObjectName(entry.objectIndex);
            RaiseRuntimeError("Couldn't find instance %d of object %d (%s) referenced in rollback data.",
                              entry.id, entry.objectIndex, name != nullptr ? name : "<undefined>");
            return;
        }
        entry.value->pObject = AsObject(instance);
    }
}

// ---------------------------------------------------------------------------
// The entry points.

namespace {

// The bytes of the buffer from its position on.
RollbackByteReader ReaderAtPosition(IBuffer* buffer) {
    const int32_t size = buffer->GetSize();
    const int32_t at = buffer->GetPosition();
    return RollbackByteReader(buffer->GetData(), static_cast<size_t>(size > 0 ? size : 0),
                              static_cast<size_t>(at > 0 ? at : 0));
}

void MoveTo(IBuffer* buffer, const RollbackByteReader& in) {
    buffer->Seek(0, static_cast<int32_t>(in.Position()));
}

// The new instance a record needs: in the running room, of the hidden
// internal object, at the record's depth (so on the layer for it).
CInstance* MakeRecordInstance(const RollbackByteReader& in) {
    RollbackByteReader peek = in;
    peek.Skip(kRecordDepthOffset);
    const float depth = peek.F32();
    const int32_t layerDepth = depth >= -2.0e9f && depth <= 2.0e9f ? static_cast<int32_t>(depth) : 0;
    return GetRoomInstanceHost().CreateAtDepth(0.0f, 0.0f, layerDepth, GetInternalObjectIndex());
}

// Puts a kept instance back on the layer it names when the room holds its
// element on another one (or none).
void RepairLayer(CInstance* instance) {
    if (instance->m_layerId == -1 || Run_Room == nullptr) return;
    CLayer* named = GetRoomInstanceHost().FindLayer(instance->m_layerId);
    if (named == nullptr) return;
    const int32_t holding = Run_Room->GetLayerIdOfInstance(instance->m_id);
    if (holding == instance->m_layerId) return;
    instance->m_layerId = holding;
    GetRoomInstanceHost().AddToLayer(named, instance);
}

// What matching the records to the live instances uses.
struct MatchTables {
    RollbackStampedTable<int32_t> recordOfId;
    std::vector<CInstance*> matched;
    std::vector<CInstance*> unlisted;
};

bool IsManagedLive(const CInstance* instance) {
    return (instance->m_flags & INSTANCE_FLAG_MANAGED) != 0 &&
           (instance->m_flags & INSTANCE_FLAG_DESTROYED) == 0;
}

} // namespace

bool DeserializeInstances(IBuffer* buffer, const std::vector<int32_t>* ids) {
    if (!Room_IsCurrent()) return false;
    // The saved ids: the list's entries after its count.
    std::vector<int32_t> savedIds;
    if (ids != nullptr && !ids->empty()) {
        const size_t listed = std::min(static_cast<size_t>(std::max((*ids)[0], 0)), ids->size() - 1);
        savedIds.assign(ids->begin() + 1, ids->begin() + 1 + static_cast<std::ptrdiff_t>(listed));
    }
    const bool withList = ids != nullptr;

    RollbackByteReader in = ReaderAtPosition(buffer);
    if (!CheckRollbackInstances(in, withList ? static_cast<int32_t>(savedIds.size()) : -1,
                                static_cast<int32_t>(savedIds.size()), true))
        return false;

    // Match the managed instances to the saved ids; the others go. The
    // first record of each id can take a live instance of that id (the
    // first one met); a second record of the same id makes its own. The
    // tables are kept from load to load (main thread only); a load made by
    // a Clean Up event of this one has tables of its own.
    static MatchTables kept;
    static int32_t loading = 0;
    MatchTables own;
    MatchTables& tables = loading == 0 ? kept : own;
    ++loading;
    struct Leave {
        ~Leave() { --loading; }
    } leave;
    RollbackStampedTable<int32_t>& recordOfId = tables.recordOfId;
    std::vector<CInstance*>& matched = tables.matched;
    std::vector<CInstance*>& unlisted = tables.unlisted;
    recordOfId.Begin(savedIds.size());
    bool inserted = false;
    for (size_t i = 0; i < savedIds.size(); ++i)
        recordOfId.FindOrInsert(savedIds[i], static_cast<int32_t>(i), &inserted);
    matched.assign(savedIds.size(), nullptr);
    unlisted.clear();
    const auto match = [&](CInstance* instance) {
        const int32_t* record = recordOfId.Find(instance->m_id);
        if (record == nullptr) return false;
        CInstance*& slot = matched[static_cast<size_t>(*record)];
        if (slot == nullptr) slot = instance;
        return true;
    };
    for (CInstance* instance = Room_GetFirstActive(); instance != nullptr;
         instance = instance->m_pNextActive) {
        if (!IsManagedLive(instance)) continue;
        if ((instance->m_flags & INSTANCE_FLAG_DEACTIVATED) == 0 && match(instance)) continue;
        if ((instance->m_flags & INSTANCE_FLAG_DESTROY_PENDING) != 0 &&
            instance->m_deferredDestroyFrame <= Room_RemovalState().currentGameFrame)
            continue;
        if ((instance->m_flags & INSTANCE_FLAG_DEACTIVATED) == 0) unlisted.push_back(instance);
    }
    // A listed instance deactivated since the saved frame is the one the
    // record is for: it is read back and activated, not made again.
    for (CInstance* instance = Room_GetFirstDeactivated(); instance != nullptr;
         instance = instance->m_pNextActive)
        if (IsManagedLive(instance)) match(instance);
    for (CInstance* instance = Room_GetFirstActive(); instance != nullptr; instance = instance->m_pNextActive)
        if (IsManagedLive(instance) && (instance->m_flags & INSTANCE_FLAG_DEACTIVATED) != 0) match(instance);
    for (CInstance* instance : unlisted) {
        if ((instance->m_flags & (INSTANCE_FLAG_DESTROY_STARTED | INSTANCE_FLAG_DESTROYED)) != 0) continue;
        instance->m_flags |= INSTANCE_FLAG_DESTROY_STARTED;
        PerformEventOn(instance, instance, kEventTypeCleanUp, 0);
        Room_MarkDestroyed(instance);
        ActiveListDirty = true;
    }

    RollbackDeserializer reader(withList ? &savedIds : nullptr);
    const int32_t count = in.I32();
    if (!withList) {
        for (int32_t i = 0; i < count; ++i) {
            CInstance* instance = MakeRecordInstance(in);
            if (instance == nullptr || !reader.ReadInstance(in, instance, true)) break;
        }
    } else {
        for (size_t i = 0; i < savedIds.size(); ++i) {
            CInstance* instance = matched[i];
            if (instance == nullptr) {
                instance = MakeRecordInstance(in);
                if (instance == nullptr) break;
                reader.ReadInstance(in, instance, true);
                continue;
            }
            reader.ReadInstance(in, instance, false);
            RepairLayer(instance);
            if ((instance->m_flags & INSTANCE_FLAG_DEACTIVATED) != 0) instance->Activate();
        }
    }
    MoveTo(buffer, in);
    reader.ResolvePendingInstances();
    return true;
}

bool ReadDetachedInstances(IBuffer* buffer, std::vector<CInstance*>* out) {
    RollbackByteReader in = ReaderAtPosition(buffer);
    if (!CheckRollbackInstances(in, -1, 0, true)) return false;
    RollbackDeserializer reader(nullptr);
    const int32_t count = in.I32();
    for (int32_t i = 0; i < count; ++i) {
        auto* instance = new CInstance(0.0f, 0.0f, 0, GetInternalObjectIndex(), false);
        out->push_back(instance);
        reader.ReadInstance(in, instance, true);
    }
    MoveTo(buffer, in);
    return true;
}

void DeleteDetachedInstances(std::vector<CInstance*>* instances) {
    for (CInstance* instance : *instances)
        delete instance;
    instances->clear();
}

bool ReadRollbackValue(IBuffer* buffer, RValue* out) {
    RollbackByteReader in = ReaderAtPosition(buffer);
    if (!CheckRollbackValue(in)) return false;
    out->ReleaseIfCounted();
    out->kind = VALUE_UNDEFINED;
    RollbackDeserializer reader(nullptr);
    const bool ok = reader.ReadValue(in, nullptr, nullptr, out);
    MoveTo(buffer, in);
    return ok;
}
