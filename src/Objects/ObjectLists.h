// The per-event object lists: for each event type and number, the indices
// of the objects whose event map holds that event (own or inherited), in
// ascending object index; and the collision pairs, the unordered pairs of
// objects joined by a collision event (larger index in the high 32 bits).
// Built once the object table is complete, read by the event passes and
// the collision pass, freed at shutdown. Main thread only.
#pragma once

#include <cstdint>

inline constexpr int32_t kObjectEventListTypes = 15;
inline constexpr int32_t kObjectEventListNumbers = 256;

// One cell: count entries of items (capacity kept beside it).
struct ObjectEventList {
    int32_t count;
    int32_t capacity;
    int32_t* items;
};

// Raised by every change of an object's instance lists (a node appended,
// removed or cleared): a walk that recorded the order of those lists knows
// it still holds while the count is the one it recorded under.
extern uint64_t g_ObjectListVersion;

// Cells of types and numbers that are not built have count 0.
extern ObjectEventList g_ObjectEventLists[kObjectEventListTypes][kObjectEventListNumbers];

// Builds every list: Create, Destroy and Pre-Create (number 0), Alarm up to
// number 12, Step up to 16, Draw up to 77, Keyboard, Mouse, Other, Key
// Press, Key Release and Gesture up to 128 (higher numbers, keys 129 to
// 255 included, are never listed; Collision and Clean Up get no lists);
// then CreateColPairs with the header's feature bits.
void BuildObjectEventLists(uint64_t featureBits);
// Empties the 256 cells of the type and lists, for every number from 0 to
// highest, the objects whose event has code (Alarm events also without).
void BuildEventObjectList(int32_t type, int32_t highest);
// Marks the objects of collision events (flag 0x8, the owner and the other
// object) and, in pair mode (feature bit 57, a managed object or an object
// that uses physics), fills the pair set; prints its console line.
void CreateColPairs(uint64_t featureBits);
// Frees every cell's array and empties the pair set.
void FreeObjectEventLists();

// The pair set: its size, and whether it holds the key (larger object index
// << 32 | smaller).
int32_t CollisionPairCount();
bool CollisionPairSetHas(uint64_t key);
