// The room module's back end of the room services (Objects/RoomServices.h): the running
// room is the record Run_Room points at, made by room start
// (RoomStart.h); while no room runs, a standby room holds the active list
// that set-up code fills, and switching the room on without one makes the
// standby room the running room. Main thread only.
#pragma once

#include "Objects/RoomServices.h"

// The room module's services (installed at start-up, Run/Backends).
IRoomServices& GetRoomModuleServices();
