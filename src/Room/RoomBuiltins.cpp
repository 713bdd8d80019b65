// The room change requests, the room control built-ins and instance_id_get.
#include "Room/RoomBuiltins.h"

#include "Core/Conversion.h"
#include "Core/Error.h"
#include "Core/Main.h"
#include "Core/RunState.h"
#include "Objects/Instance.h"
#include "Objects/InstanceVariables.h"
#include "Platform/Console.h"
#include "Room/RoomMain.h"
#include "Room/RoomStart.h"
#include "Room/RoomTable.h"

namespace {

// What instance_id_get answers past the list: no instance.
constexpr int32_t kNoInstance = -4;

bool EndPending() {
    return RoomChangeRequest == kRoomChangeEndGame || RoomChangeRequest == kRoomChangeFatalEnd;
}

// The request becomes the end after an error before the error is raised, so
// that a caught error still ends the game.
void FailRequest(const char* message) {
    RoomChangeRequest = kRoomChangeFatalEnd;
    RaiseRuntimeError("%s", message);
}

// The neighbour of the current room in the room order; from the end room
// of that direction, the end after an error with the message.
void RoomGotoNeighbour(int32_t endRoom, int32_t (*neighbour)(int32_t), const char* message) {
    const int32_t current = Room_CurrentIndex();
    if (current == endRoom) {
        FailRequest(message);
        return;
    }
    RoomGoto(neighbour(current));
}

// room_next and room_previous: the neighbour of the room argument in the
// room order as a room reference; the number -1 for an empty slot and for
// the end room of that direction.
void RoomNeighbourResult(RValue& result, const RValue* args, int32_t (*endRoom)(),
                         int32_t (*neighbour)(int32_t)) {
    const int32_t room = GetArgRefIndex(args, 0, kRefTypeRoom, GetRoomCount(), nullptr, false, false);
    if (!RoomIndexExists(room) || room == endRoom()) {
        SetReal(result, -1.0);
        return;
    }
    SetReference(result, kRefTypeRoom, neighbour(room));
}

void F_RoomGoto(RValue&, CInstance*, CInstance*, int, RValue* args) {
    RoomGoto(static_cast<int32_t>(GetArgRefValue(args, 0, kRefTypeRoom, false)));
}

void F_RoomGotoPrevious(RValue&, CInstance*, CInstance*, int, RValue*) {
    RoomGotoPrevious();
}

void F_RoomGotoNext(RValue&, CInstance*, CInstance*, int, RValue*) {
    RoomGotoNext();
}

void F_RoomRestart(RValue&, CInstance*, CInstance*, int, RValue*) {
    RoomGoto(Room_CurrentIndex());
}

constexpr BuiltinRow kInstanceIdRows[] = {
    {"instance_id_get", F_InstanceIdGet, 1},
};

constexpr BuiltinRow kRoomControlRows[] = {
    {"room_goto", F_RoomGoto, 1},          {"room_goto_previous", F_RoomGotoPrevious, 0},
    {"room_goto_next", F_RoomGotoNext, 0}, {"room_previous", F_RoomPrevious, 1},
    {"room_next", F_RoomNext, 1},          {"room_restart", F_RoomRestart, 0},
};

} // namespace

const BuiltinRows kInstanceIdBuiltins{kInstanceIdRows};
const BuiltinRows kRoomControlBuiltins{kRoomControlRows};

void F_RoomNext(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    RoomNeighbourResult(result, args, &GetLastRoomIndex, &GetNextRoomIndex);
}

void F_RoomPrevious(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    RoomNeighbourResult(result, args, &GetFirstRoomIndex, &GetPreviousRoomIndex);
}

void RoomGoto(int32_t index) {
    if (EndPending()) {
        DebugConsole->Output("Unable to change room when exiting the game\n");
        return;
    }
    RoomChangeRequest = index;
    if (!RoomIndexExists(index)) {
        RoomChangeRequest = kRoomChangeFatalEnd;
        RaiseRuntimeError("Unexisting room number: %d", index);
    }
}

void RoomGotoNext() {
    RoomGotoNeighbour(GetLastRoomIndex(), &GetNextRoomIndex, "Moving to next room after the last room.");
}

void RoomGotoPrevious() {
    RoomGotoNeighbour(GetFirstRoomIndex(), &GetPreviousRoomIndex,
                      "Moving to previous room before the first room.");
}

void CallRoomGotoNext() {
    RoomGotoNext();
}

int32_t GetActiveInstanceId(int32_t index) {
    const CRoom* room = Run_Room;
    if (room == nullptr || index < 0 || index >= room->activeCount) return kNoInstance;
    CInstance* instance = room->firstActive;
    for (int32_t i = 0; i < index && instance != nullptr; ++i)
        instance = instance->m_pNextActive;
    return instance != nullptr ? instance->m_id : kNoInstance;
}

void F_InstanceIdGet(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetVariableNumber(&result, GetActiveInstanceId(GetArgInt32(args, 0)));
}
