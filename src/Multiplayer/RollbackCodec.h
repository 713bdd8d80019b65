// The writing and reading contexts of one rollback state (private to the
// rollback area; RollbackState.h is its interface). A context lives for one
// state or one blob: its RefIDs and instance positions mean nothing outside
// it.
#pragma once

#include "Core/RValue.h"
#include "Core/VVObject.h"
#include "Multiplayer/RollbackBytes.h"
#include "Platform/Hash.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class CAnimCurve;
class CAnimCurveChannel;
class CCurvePoint;
class CInstance;
struct RollbackReadScratch;
struct RollbackWriteScratch;

// Writes instance records and values. Shared arrays and objects are written
// once and referred to by RefID afterwards; instance references are written
// as the position of their instance among the records.
//
// The writer keeps what one state needs in a scratch record that outlives
// it (taken from a free list and given back), so the tables and the map
// layouts of one state serve the next ones: a steady game allocates
// nothing while it saves.
class RollbackSerializer {
public:
    // Positions 0, 1, 2 ... for the instances in list order; none for a blob.
    // The list must outlive the writer (positions are looked up in it when
    // the first reference value is met).
    explicit RollbackSerializer(const std::vector<CInstance*>& instances);
    ~RollbackSerializer();
    RollbackSerializer(const RollbackSerializer&) = delete;
    RollbackSerializer& operator=(const RollbackSerializer&) = delete;

    bool WriteInstance(RollbackByteWriter& out, CInstance* instance);
    // self: the instance whose record is being written (null for a blob).
    bool WriteValue(RollbackByteWriter& out, VVObjectBase* self, const RValue& value);
    bool WriteStruct(RollbackByteWriter& out, VVObjectBase* self, const RValue& value);
    // True when the object was written before (or is self) and nothing more
    // follows; false when it is new and its body must be written now.
    bool WriteReference(RollbackByteWriter& out, VVObjectBase* self, VVObjectBase* object);
    // owner: the object whose map it is (its layouts are kept by its
    // object index or class).
    bool WriteVariables(RollbackByteWriter& out, VVObjectBase* self, const VVObjectBase* owner,
                        const PropertyMap* map, int32_t* count);
    bool WriteCurveChannel(RollbackByteWriter& out, VVObjectBase* self, const CAnimCurveChannel* channel);
    bool WriteCurvePoint(RollbackByteWriter& out, VVObjectBase* self, const CCurvePoint* point);

private:
    // The position of the instance of that id among the records; -1 when it
    // is not one of them.
    int32_t PositionOf(int32_t id);
    // The variables of a map whose layout could not be kept: its pairs
    // gathered and sorted on the spot.
    bool WriteVariablesSorted(RollbackByteWriter& out, VVObjectBase* self, const PropertyMap* map,
                              int32_t* count);

    int32_t m_nextRefId = 0;
    CInstance* const* m_instances = nullptr;
    size_t m_instanceCount = 0;
    bool m_positionsMade = false;
    RollbackWriteScratch* m_scratch;
};

// Reads instance records and values back. The bytes must have passed
// RollbackStateCheck first: the reader then meets no malformed input and
// only stays inside the bytes.
//
// Like the writer, the reader keeps what one state needs in a scratch
// record that outlives it: the RefID table, the slots of the maps being
// read, and read layouts. A read layout is what the first record of an
// object gave in this state: its variable names as bytes, their slots, and
// where the cells sat in its instance's map. A later record of the object
// whose names are the same bytes takes the slots from it (one comparison a
// name instead of a table lookup), and when its instance's map has the
// same shape, the cells too.
class RollbackDeserializer {
public:
    // The saved ids in record order (none: reference values keep their
    // stored positions as ids).
    explicit RollbackDeserializer(const std::vector<int32_t>* savedIds);
    ~RollbackDeserializer();
    RollbackDeserializer(const RollbackDeserializer&) = delete;
    RollbackDeserializer& operator=(const RollbackDeserializer&) = delete;

    bool ReadInstance(RollbackByteReader& in, CInstance* instance, bool setObjectIndex);
    // Reads one variable entry into owner (self: the instance being read).
    bool ReadVariable(RollbackByteReader& in, VVObjectBase* self, VVObjectBase* owner);
    // Reads one value into out, which holds nothing (its old payload is
    // the caller's): out is where the value finally lives, so an instance
    // reference resolved later is filled in there.
    bool ReadValue(RollbackByteReader& in, VVObjectBase* self, VVObjectBase* owner, RValue* out);
    bool ReadObject(RollbackByteReader& in, VVObjectBase* self, VVObjectBase* owner, RValue* out);
    // True when the object is settled (back-reference, self) and nothing
    // more is read for it; false when a new one was made and its body follows.
    bool ReadReference(RollbackByteReader& in, VVObjectBase* self, VVObjectBase* owner, VVObjectBase** out,
                       int32_t objectKind);
    VVObjectBase* CreateObjectOfKind(int32_t objectKind, VVObjectBase* owner);
    bool ReadAnimCurve(RollbackByteReader& in, CAnimCurve* curve);
    bool ReadCurveChannel(RollbackByteReader& in, CAnimCurveChannel* channel);
    bool ReadCurvePoint(RollbackByteReader& in, CCurvePoint* point);
    // Fills the instance values whose instance was missing while they were
    // read; raises for one still missing.
    void ResolvePendingInstances();

    // Pending entries from this index on are dropped (their value was read
    // into a temporary that did not last).
    size_t PendingCount() const { return m_pending.size(); }
    void DropPendingFrom(size_t count) { m_pending.resize(count); }

private:
    struct PendingInstance {
        RValue* value;
        int32_t id;
        int32_t objectIndex;
    };

    // The V variable entries of an instance record (of that object index)
    // into the instance; the variables the entries do not name go.
    void ReadInstanceVariables(RollbackByteReader& in, CInstance* instance, int32_t objectIndex,
                               int32_t count);
    // The value of a variable entry, whose name was read, into the owner's
    // cell (which keeps its attributes).
    bool StoreVariable(RollbackByteReader& in, VVObjectBase* self, VVObjectBase* owner, RValue* cell);
    // The object made for a RefID of this state, or null.
    VVObjectBase* ObjectOfRefId(int32_t refId) const;
    void EnterRefId(int32_t refId, VVObjectBase* object);

    // The slot id of a variable name, remembered by the entry's place in its
    // map: records of one object name their variables in the same order, so
    // most names are found by one comparison instead of a table lookup.
    int32_t SlotOfName(const char* name, size_t place);

    struct NamedSlot {
        std::string name;
        int32_t slot;
    };
    std::vector<NamedSlot> m_namedSlots;
    std::vector<int32_t> m_savedIds;
    std::vector<PendingInstance> m_pending;
    RollbackReadScratch* m_scratch;
};

// The structural check a state or blob passes before it is read: every
// kind, reference kind, RefID, object kind, instance position, count and
// text must be one the reader can take, inside the bytes. Raises the
// message of the first fault and answers false (when the raise returns).
// records < 0 reads the count from the bytes; otherwise that many records
// follow the count.
bool CheckRollbackInstances(RollbackByteReader in, int32_t records, int32_t mappingLength, bool hasSelf);
bool CheckRollbackValue(RollbackByteReader in);
