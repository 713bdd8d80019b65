// A running room for the instance tests: one empty room entered the way a
// room change enters it, and the teardown that leaves no room, instances or
// objects behind.
#pragma once

#include "Core/Entries.h"
#include "Core/RunState.h"
#include "Objects/CollisionTrees.h"
#include "Objects/Instance.h"
#include "Objects/InstanceCommands.h"
#include "Objects/InstanceLists.h"
#include "Objects/ObjectMain.h"
#include "Room/RoomInstances.h"
#include "Room/RoomMain.h"
#include "Room/RoomServices.h"
#include "Room/RoomStart.h"
#include "Room/RoomTable.h"
#include "Sprites/SpriteMain.h"

#include <cstdint>
#include <memory>

namespace room_test {

// Room 0, "rm_0", without instances, made current; entryBytes (16 bytes)
// stand for its source entry and must outlive the room.
inline void BeginEmptyRoom(uint8_t* entryBytes) {
    SetRoomCount(1);
    auto* room = new CRoom();
    room->name = "rm_0";
    room->sourceEntry = entryBytes;
    room->creationList = std::make_shared<RoomCreationList>();
    SetRoomSlot(0, room, room->name.c_str());
    BeginRoom(0, true);
}

// Frees the rooms, the instances, the lists, the sprites, the objects and
// the code entries, and forgets the room change.
inline void EndRooms() {
    Room_ResetTransitionState();
    FreeAllRooms();
    DestroyAllInstances();
    InstanceLists_ResetState();
    InitSprites();
    FreeObjectTable();
    FreeCodeEntries();
    RoomChangeRequest = kRoomChangeNone;
    Room_ResetRemovalState();
}

// The start of a test whose instances collide: an empty object table, the
// room services and the collision module with empty trees (the null
// collision back end instead when withTrees is false).
inline void BeginCollisionTest(bool withTrees = true) {
    InitObjectTable();
    SetRoomServices(&GetRoomModuleServices());
    if (withTrees) SetCollisionTrees(&GetCollisionTreeModule());
    GetCollisionTrees().Reset();
}

// EndRooms, then the collision trees and the room services go.
inline void EndCollisionTest() {
    EndRooms();
    CollisionTrees_ResetState();
    SetCollisionTrees(nullptr);
    SetRoomServices(nullptr);
}

// An instance of the object at (x, y) at depth 0 in the current room.
inline CInstance* MakeInstance(int32_t object, float x, float y) {
    return CreateInstanceAtDepth(object, x, y, 0, nullptr, nullptr);
}

inline int32_t InstanceIdOf(const CInstance* instance) {
    return AsInstanceCore(instance)->m_id;
}

} // namespace room_test
