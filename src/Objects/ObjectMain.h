// The object table: every object record of the game keyed by object index,
// in a chained table of 512 buckets (table order: bucket 0 to 511, insertion
// order within a bucket; ascending index for games of at most 512 objects).
// Beside it the object count (the entries of the object chunk plus the
// internal object), the internal object's index and the any-managed flag.
//
// The table owns its records. Main thread only.
#pragma once

#include "Objects/ObjectClass.h"
#include "Platform/RunStateRow.h"

#include <cstdint>
#include <string>
#include <vector>

// The name of the internal object is this prefix and its index.
inline constexpr char kInternalObjectPrefix[] = "__VVInternalObject__";

// Empties the table (its records deleted) and makes it anew with 512 empty
// buckets; the object count and internal index are 0.
void InitObjectTable();
// Deletes the internal object's record first, then every other record, and
// frees the table; the count and internal index go back to 0 and the
// any-managed flag is cleared. Safe when there is no table.
void FreeObjectTable();

// The record of the index, null when none (or no table).
CObjectResource* FindObjectByIndex(int32_t index);
bool ObjectIndexExists(int32_t index);
// The object's name; "<undefined>" when the index names no object, null for a
// record without a name.
const char* GetObjectName(int32_t index);
// The first node of the object's instance list (its instances and those of
// the objects below it, in creation order); null for none or no object.
const CInstanceListNode* GetObjectInstanceList(int32_t objectIndex);
// The index of the first record in table order whose name is the text byte
// for byte (unnamed records skipped); -1 when none.
int32_t FindObjectIndexByName(const char* name);
// Appends, in table order, the index of every named record whose name does
// not begin with the internal object's prefix.
void CollectObjectIndices(std::vector<int32_t>* out);
// Every record, in table order.
std::vector<const CObjectResource*> ObjectsInTableOrder();
// Empties both instance lists of every record (instances untouched).
void ClearAllObjectInstanceLists();

// The object count: the chunk's entries plus one for the internal object.
int32_t GetObjectCount();
void SetObjectCount(int32_t count);
// The index of the internal object (0 while none was made).
int32_t GetInternalObjectIndex();
// Some object makes its instances managed.
bool AnyObjectManaged();
void SetAnyObjectManaged();

// Enters a record under its index (the table is made when there is none).
// The table owns it from now on.
void InsertObject(CObjectResource* object);
// Links parents and children, completes every event map from the ancestors
// and the collision events for descendants, and prints the time the event
// steps took ("Collision Event time(microsecs)=%ld\n").
void PrepareObjectEvents();
// Adds the internal object under index count (named by the prefix and the
// index), records it as the internal index and makes the object count
// count + 1.
void AddInternalObject(int32_t count);

// The objects' step of the game's preparation, after the scripts': prints
// "Preparing %d objects:\n" with the object count. The object code is bound
// when the chunk is read, so nothing here can fail: true.
bool Object_Prepare();

// Why an object chunk was refused: malformed (a count or offset that leads
// outside the block; text says what) or refused parents (text is the whole
// message line).
struct ObjectChunkError {
    bool malformed = false;
    std::string text;
};

// Reads the object chunk (body: its body; block: the whole game data, which
// the entry offsets point into): the records (entries at offset 0 leave
// holes), their preparation and the internal object. The format version
// picks the entry layout; keepCode tells whether events get code objects.
// False, with the error filled, when the chunk is malformed, a parent index
// of 0 or more names no object, or the parents form a cycle.
bool LoadObjectChunk(GameDataCursor& body, GameDataCursor& block, int32_t version, bool keepCode,
                     ObjectChunkError* error);

// ---------------------------------------------------------------------------
// Set-up for code that makes records without a game file (tests).

// Makes a named record, replacing one of the same index, with the parent
// index given and linked at once when the parent's record exists.
CObjectResource* CreateObjectResource(int32_t index, const char* name, int32_t parentIndex);

// The object area's part of the run state: the per-event object lists and
// the object table are freed.
void Object_ResetState();
extern const RunStateRow kObjectsRunState;
