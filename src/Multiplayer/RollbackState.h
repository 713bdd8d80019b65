// The rollback game state: the bytes a rollback session saves once a frame,
// loads back when a late input forces a re-simulation, and compares in its
// sync test. This is the rollback area's interface for the session code: the
// instance part of a state (its count and records), the single-value blob,
// the reference check and the sync-test diff.
//
// Layout of one state, little-endian, no padding: uint64 frame, int32 room,
// int32 instance count N, N instance records, then the players' input block
// and the random generator's 72-byte state. The session writes and reads the
// frame, room, input block and random state; SerializeInstances and
// DeserializeInstances the count and the records.
//
// An instance record (194 bytes without variables or path state, 52 more
// with a path state): flags (without the on-layer and in-collision-tree bits),
// object, sprite, the sequence, image, motion and bounding-box fields, the
// persistent bit as 0 or 1, twelve alarms, a path-state flag and its 13
// fields, the mouse-over state, the last image count, then the variable
// count and each variable as its name text and a value.
//
// A value is its 32-bit kind word and a payload by kind (number and bool:
// float64; string: text; array and struct: a reference kind that writes a
// shared array or struct once and refers back to it; int32; pointer and
// int64: 8 bytes; instance reference: the instance's position among the
// records; undefined and null: nothing). A reference of another type (an
// asset) carries kAssetReferenceKindBit in its kind word and its 64 bits, so
// it comes back as it was.
//
// Records and instances are matched by the instance id list that saving
// produces beside the bytes (int32 N, then the N ids in record order).
//
// Main thread only: saving reads live script values, loading makes and
// destroys instances and collected objects.
#pragma once

#include "Core/RValue.h"

#include <cstdint>
#include <vector>

class CInstance;
class IBuffer;
class VVObjectBase;

// The kind word bit that marks a reference that is not an instance
// reference: its whole 64 bits follow instead of an instance position.
inline constexpr uint32_t kAssetReferenceKindBit = 0x80000000u;

// Reference kinds, the byte that opens every array and non-instance object.
enum RollbackReferenceKind : uint8_t {
    kRollbackRefNew = 0,     // first appearance: RefID, then the body
    kRollbackRefBack = 1,    // written before: RefID only
    kRollbackRefSelf = 2,    // the instance whose record is being read
    kRollbackRefNewBare = 3, // first appearance without a RefID: the body
};

// Bytes of an instance record without variables and path state, and what a
// path state adds.
inline constexpr int32_t kRollbackRecordBytes = 194;
inline constexpr int32_t kRollbackPathStateBytes = 52;
// The session's part around the instances: frame and room before them, the
// random state after the input block.
inline constexpr int32_t kRollbackHeaderBytes = 12;
inline constexpr int32_t kRollbackRandomStateBytes = 72;

// The instances a state holds, in the running room's active-list order:
// managed, neither destroyed nor waiting for a deferred destroy.
std::vector<CInstance*> CollectRollbackInstances();

// Writes the instance count and records of the running room at the
// buffer's position. ids receives N and the N ids (4 x N + 4 bytes), count
// N. False when a record could not be written (nothing of it is then in the
// buffer); a value the state cannot hold raises "Can't serialize RValue with
// kind=%d (%s).".
bool SerializeInstances(IBuffer* buffer, std::vector<int32_t>* ids, int32_t* count);

// Reads the instance count and records at the buffer's position into the
// running room: listed ids keep their instances, missing ones are made
// again (with new ids), managed instances the state does not list are
// destroyed with their Clean Up event and without their Destroy event.
// Without an id list (null) every managed instance goes and each record
// makes a new instance. The whole state is checked before anything changes:
// malformed bytes raise their message and leave the room as it was. An
// instance object the state names that exists nowhere raises "Couldn't find
// instance %d of object %d (%s) referenced in rollback data.".
bool DeserializeInstances(IBuffer* buffer, const std::vector<int32_t>* ids);

// Reads the instance count and records at the buffer's position into new
// instances that belong to no room (id 0); reference values keep their
// stored positions. The caller deletes them (DeleteDetachedInstances).
bool ReadDetachedInstances(IBuffer* buffer, std::vector<CInstance*>* out);
void DeleteDetachedInstances(std::vector<CInstance*>* instances);

// The single-value blob: one value with no instances around it (instance
// references keep their ids). WriteRollbackValue appends it at the
// buffer's position; ReadRollbackValue reads one into out (released
// first). The reader checks the bytes first and raises their message.
bool WriteRollbackValue(IBuffer* buffer, const RValue& value);
bool ReadRollbackValue(IBuffer* buffer, RValue* out);

// The reference check: for each persistent instance of the state, every
// instance reference in its variables (through arrays and structs) whose
// instance the state will not hold prints the warning that the reference
// becomes undefined, naming the variable.
void CheckRollbackReferences();

// The sync-test diff of a base state and its re-simulated rollback state:
// where the bytes first differ, the frames and lengths, then every instance
// field and variable that differs, on the debug console. Changes nothing.
void DiffRollbackStates(const uint8_t* base, int32_t baseLength, const uint8_t* rollback,
                        int32_t rollbackLength);
