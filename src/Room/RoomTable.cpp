#include "Room/RoomTable.h"

#include "Core/RunState.h"
#include "Objects/Instance.h"
#include "Room/CameraManager.h"
#include "Room/RoomDrawState.h"
#include "Room/RoomMain.h"

#include "Platform/Console.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace {

// One slot of the room table: the room (null for an empty slot) and its name.
struct RoomSlot {
    std::unique_ptr<CRoom> room;
    std::string name;
};

std::vector<RoomSlot> g_rooms;
std::vector<int32_t> g_roomOrder;
std::vector<std::unique_ptr<CRoom>> g_liveRooms;
// Rooms replaced by RoomAssign, kept until shutdown.
std::vector<std::unique_ptr<CRoom>> g_retiredRooms;
int32_t g_lastTileId = 0;

bool InTable(int32_t index) {
    return index >= 0 && static_cast<size_t>(index) < g_rooms.size();
}

// The name of a room added at the index.
std::string NewRoomName(size_t index) {
    char name[128];
    std::snprintf(name, sizeof name, "__newroom%zu", index);
    return name;
}

// Appends the room under the name a new room of its index gets.
int32_t AppendNewRoom(std::unique_ptr<CRoom> room) {
    room->name = NewRoomName(g_rooms.size());
    const std::string name = room->name;
    return AppendRoom(room.release(), name.c_str());
}

} // namespace

CRoom* GetRoomByIndex(int32_t index) {
    return InTable(index) ? g_rooms[static_cast<size_t>(index)].room.get() : nullptr;
}

bool RoomIndexExists(int32_t index) {
    return GetRoomByIndex(index) != nullptr;
}

int32_t GetRoomCount() {
    return static_cast<int32_t>(g_rooms.size());
}

const char* GetRoomName(int32_t index) {
    if (!RoomIndexExists(index)) return kUndefinedRoomName;
    return g_rooms[static_cast<size_t>(index)].name.c_str();
}

int32_t FindRoomByName(const char* name) {
    if (name == nullptr) return -1;
    for (size_t i = 0; i < g_rooms.size(); ++i)
        if (g_rooms[i].room != nullptr && std::strcmp(g_rooms[i].name.c_str(), name) == 0)
            return static_cast<int32_t>(i);
    return -1;
}

void ListRoomIndices(std::vector<int32_t>* out) {
    for (size_t i = 0; i < g_rooms.size(); ++i)
        if (g_rooms[i].room != nullptr) out->push_back(static_cast<int32_t>(i));
}

void SetRoomCount(int32_t count) {
    g_rooms.resize(count > 0 ? static_cast<size_t>(count) : 0);
}

void SetRoomSlot(int32_t index, CRoom* room, const char* name) {
    if (!InTable(index)) {
        delete room;
        return;
    }
    RoomSlot& slot = g_rooms[static_cast<size_t>(index)];
    slot.room.reset(room);
    slot.name = name != nullptr ? name : "";
}

int32_t AppendRoom(CRoom* room, const char* name) {
    g_rooms.push_back(RoomSlot{std::unique_ptr<CRoom>(room), name != nullptr ? name : ""});
    return static_cast<int32_t>(g_rooms.size() - 1);
}

int32_t RoomAdd() {
    auto room = std::make_unique<CRoom>();
    room->InitBlankEntry();
    return AppendNewRoom(std::move(room));
}

namespace {

// The cameras a room resource's copy got belong to the resource, not to the
// running room: they stay when that room ends.
void KeepViewCameras(const CRoom& room) {
    for (const CRoomView& view : room.views)
        if (CCamera* camera = GetCameraManager().FindCamera(view.cameraId)) camera->roomOwned = false;
}

} // namespace

int32_t RoomDuplicate(int32_t source) {
    CRoom* original = GetRoomByIndex(source);
    if (original == nullptr) return -1;
    auto room = std::make_unique<CRoom>();
    room->ownsSourceEntry = true;
    // The copy without instances: settings, views, physics, code, layers.
    room->AssignFrom(original, false, false);
    KeepViewCameras(*room);
    return AppendNewRoom(std::move(room));
}

bool RoomAssign(int32_t target, int32_t source) {
    CRoom* original = GetRoomByIndex(source);
    if (original == nullptr || !RoomIndexExists(target)) return false;
    if (target == source) return true;
    auto room = std::make_unique<CRoom>();
    // The copy with the instances of its creation list.
    room->AssignFrom(original, false, true);
    KeepViewCameras(*room);
    RoomSlot& slot = g_rooms[static_cast<size_t>(target)];
    room->name = slot.name;
    g_retiredRooms.push_back(std::move(slot.room));
    slot.room = std::move(room);
    return true;
}

void SetRoomOrder(const int32_t* indices, int32_t count) {
    g_roomOrder.assign(indices, indices + (count > 0 ? count : 0));
}

int32_t GetRoomOrderCount() {
    return static_cast<int32_t>(g_roomOrder.size());
}

bool CheckRoomOrder() {
    if (g_roomOrder.empty()) {
        OutputConsole->Output("The game has no room to start in: its room order is empty\n");
        return false;
    }
    // A first room the table does not hold would leave the frames without
    // a room for ever.
    if (RoomIndexExists(g_roomOrder.front())) return true;
    OutputConsole->Output("The game has no room to start in: its room order starts with room %d, which does "
                          "not exist\n",
                          g_roomOrder.front());
    return false;
}

int32_t GetFirstRoomIndex() {
    return g_roomOrder.empty() ? -1 : g_roomOrder.front();
}

int32_t GetLastRoomIndex() {
    return g_roomOrder.empty() ? -1 : g_roomOrder.back();
}

// With a room listed twice, next answers the successor of the later
// occurrence and previous the predecessor of the earlier one.
int32_t GetNextRoomIndex(int32_t index) {
    for (size_t i = g_roomOrder.size(); i-- > 1;)
        if (g_roomOrder[i - 1] == index) return g_roomOrder[i];
    return -1;
}

int32_t GetPreviousRoomIndex(int32_t index) {
    for (size_t i = 1; i < g_roomOrder.size(); ++i)
        if (g_roomOrder[i] == index) return g_roomOrder[i - 1];
    return -1;
}

CRoom* GetLiveRoom(int32_t index) {
    if (index < 0 || static_cast<size_t>(index) >= g_liveRooms.size()) return nullptr;
    return g_liveRooms[static_cast<size_t>(index)].get();
}

bool SetLiveRoom(int32_t index, CRoom* room) {
    if (index < 0) return false;
    if (static_cast<size_t>(index) >= g_liveRooms.size()) g_liveRooms.resize(static_cast<size_t>(index) + 1);
    std::unique_ptr<CRoom>& slot = g_liveRooms[static_cast<size_t>(index)];
    if (slot.get() != room) slot.reset(room);
    return true;
}

CRoom* TakeLiveRoom(int32_t index) {
    if (index < 0 || static_cast<size_t>(index) >= g_liveRooms.size()) return nullptr;
    return g_liveRooms[static_cast<size_t>(index)].release();
}

int32_t GetLiveRoomCount() {
    return static_cast<int32_t>(g_liveRooms.size());
}

void SetLastInstanceId(int32_t id) {
    // Wraps rather than overflows for the largest id.
    NextInstanceId = static_cast<int32_t>(static_cast<uint32_t>(id) + 1u);
}

int32_t GetLastInstanceId() {
    return static_cast<int32_t>(static_cast<uint32_t>(NextInstanceId) - 1u);
}

void SetLastTileId(int32_t id) {
    g_lastTileId = id;
}

int32_t GetLastTileId() {
    return g_lastTileId;
}

void SetLiveRoomCount(int32_t count) {
    g_liveRooms.resize(static_cast<size_t>(count > 0 ? count : 0));
}

void FreeLiveRooms() {
    Run_Room = nullptr;
    g_liveRooms.clear();
}

void ClearRoomTable() {
    g_rooms.clear();
    g_roomOrder.clear();
    RoomDrawState_ResetDisplaySettings();
}

void FreeAllRooms() {
    FreeLiveRooms();
    g_rooms.clear();
    g_retiredRooms.clear();
    g_roomOrder.clear();
}

namespace {

// At the process entry: no kept persistent room, and the room table, its
// names and its room order empty.
void StartRoomTable() {
    SetLiveRoomCount(0);
    ClearRoomTable();
}

} // namespace

const RunStateRow kRoomsRunState{"rooms", &StartRoomTable, &FreeAllRooms};
