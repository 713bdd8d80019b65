// The room table: the room resources by room index (a slot may be empty),
// the room names beside them, the room order (the only source of first,
// last, next and previous; rooms added while the game runs are not in it)
// and the live room table, which holds the running copy of every room that
// has been entered (a persistent room keeps its state there between visits).
//
// The tables own their rooms. Main thread only.
#pragma once

#include "Platform/RunStateRow.h"

#include <cstdint>
#include <vector>

class GameDataCursor;
struct CRoom;
struct RoomChunkError;
struct RoomLoadOptions;

// The name of an empty or missing room slot.
inline constexpr char kUndefinedRoomName[] = "<undefined>";

// --- Room resources

// The room of the slot; null when the index is negative, not below the
// count, or the slot is empty.
CRoom* GetRoomByIndex(int32_t index);
// The index is in range and its slot holds a room.
bool RoomIndexExists(int32_t index);
// The number of slots, empty ones included.
int32_t GetRoomCount();
// The room's name; "<undefined>" for a missing room.
const char* GetRoomName(int32_t index);
// The index of the first filled slot whose name is the text byte for byte;
// -1 when none.
int32_t FindRoomByName(const char* name);
// Appends the index of every filled slot, ascending.
void ListRoomIndices(std::vector<int32_t>* out);

// Sets the number of slots (surplus rooms deleted, new slots empty).
void SetRoomCount(int32_t count);
// Puts the room (owned from now on; may be null) and its name into the
// slot, deleting what it held; the slot must be below the count.
void SetRoomSlot(int32_t index, CRoom* room, const char* name);
// Appends a slot with the room (owned) and name; returns its index.
int32_t AppendRoom(CRoom* room, const char* name);

// Reads the room chunk (body: its body, a count and that many offsets into
// block, 0 for an empty slot): the table is sized to the count and every
// record is read into its slot with its name. False, with the error filled,
// when the chunk or a record is refused (the table then holds what was read).
bool LoadRoomChunk(GameDataCursor& body, GameDataCursor& block, const RoomLoadOptions& options,
                   RoomChunkError* error);

// The index of a new empty room "__newroom<index>" appended to the table.
int32_t RoomAdd();
// The index of a new room "__newroom<index>" copied from the source (with
// private copies of its record and creation list; no instances made); -1
// when the source is missing.
int32_t RoomDuplicate(int32_t source);
// Makes the target slot a new room copied from the source with the
// instances of its creation list made; the room it held stays in existence
// until FreeAllRooms (copies of it may still use its record). A target equal
// to the source leaves the room unchanged. False when either is missing.
bool RoomAssign(int32_t target, int32_t source);

// --- Room order

// Replaces the room order (the indices are not checked against the table).
void SetRoomOrder(const int32_t* indices, int32_t count);
int32_t GetRoomOrderCount();
// The first and last entry of the order; -1 when the order is empty.
int32_t GetFirstRoomIndex();
int32_t GetLastRoomIndex();
// The game can start: its room order names a first room that exists. Otherwise prints
// why the game ends (the launch then exits with status 1) and answers false.
bool CheckRoomOrder();
// The entry after (before) the room in the order; -1 when the order has
// fewer than two entries or the room has no successor (predecessor).
int32_t GetNextRoomIndex(int32_t index);
int32_t GetPreviousRoomIndex(int32_t index);

// --- Live rooms

// The live room of the index; null when none.
CRoom* GetLiveRoom(int32_t index);
// Puts the room (owned; may be null) into the live slot of the index,
// growing the table to hold it and deleting the room the slot held unless
// it is the same one. Returns false for a negative index.
bool SetLiveRoom(int32_t index, CRoom* room);
// Takes the room out of its live slot without deleting it (null when none).
CRoom* TakeLiveRoom(int32_t index);
int32_t GetLiveRoomCount();
// Sizes the live slots to the count (the game's start: one per room index);
// rooms in slots beyond it are deleted.
void SetLiveRoomCount(int32_t count);
// At the game's end: clears the running room and deletes every live room,
// kept persistent ones included; no slot remains.
void FreeLiveRooms();

// --- Counters of the game data's header

void SetLastInstanceId(int32_t id);
int32_t GetLastInstanceId();
void SetLastTileId(int32_t id);
int32_t GetLastTileId();

// --- Life cycle

// Empties the room table, the names and the order before a game's data is
// read (live rooms stay: they belong to the run), and puts the display
// settings of the room draw (port scale, GUI size and maximise) back to
// their defaults.
void ClearRoomTable();
// At shutdown: clears the running room, deletes every live room, then
// every room resource, the order and the names.
void FreeAllRooms();
extern const RunStateRow kRoomsRunState;
