// The writing and reading contexts of one rollback state (private to the
// rollback area; RollbackState.h is its interface). A context lives for one
// state or one blob: its RefIDs and instance positions mean nothing outside
// it.
#pragma once

#include "Files/Code/RValue.h"
#include "Files/Code/VVObject.h"
#include "Platform/Hash.h"
#include "multiplayer/RollbackBytes.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class CAnimCurve;
class CAnimCurveChannel;
class CCurvePoint;
class CInstance;

// Writes instance records and values. Shared arrays and objects are written
// once and referred to by RefID afterwards; instance references are written
// as the position of their instance among the records.
class RollbackSerializer {
public:
    // Positions 0, 1, 2 ... for the instances in list order; none for a blob.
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
    bool WriteVariables(RollbackByteWriter& out, VVObjectBase* self, const PropertyMap* map, int32_t* count);
    bool WriteCurveChannel(RollbackByteWriter& out, VVObjectBase* self, const CAnimCurveChannel* channel);
    bool WriteCurvePoint(RollbackByteWriter& out, VVObjectBase* self, const CCurvePoint* point);

private:
    int32_t m_nextRefId = 0;
    COpenHashMap<VVObjectBase*, int32_t, PointerKeyTraits> m_objects;
    COpenHashMap<int32_t, int32_t, IdentityIntKeyTraits> m_positions;
    bool m_hasInstances = false;
    // The (slot id, value) pairs of the map being written, reused by nested
    // maps from their own start.
    std::vector<std::pair<int32_t, const RValue*>> m_pairs;
};

// Reads instance records and values back. The bytes must have passed
// RollbackStateCheck first: the reader then meets no malformed input and
// only stays inside the bytes.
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
    COpenHashMap<int32_t, VVObjectBase*, IdentityIntKeyTraits> m_refIds;
    std::vector<PendingInstance> m_pending;
};

// The structural check a state or blob passes before it is read: every
// kind, reference kind, RefID, object kind, instance position, count and
// text must be one the reader can take, inside the bytes. Raises the
// message of the first fault and answers false (when the raise returns).
// records < 0 reads the count from the bytes; otherwise that many records
// follow the count.
bool CheckRollbackInstances(RollbackByteReader in, int32_t records, int32_t mappingLength, bool hasSelf);
bool CheckRollbackValue(RollbackByteReader in);
