// The room module's back end of the room services (Files/Object/RoomServices.h): the running
// room is the record Run_Room points at, made by room start
// (Room_Start.h); while no room runs, a standby room holds the active list
// that set-up code fills, and switching the room on without one makes the
// standby room the running room. Main thread only.
#pragma once

#include "Files/Object/RoomServices.h"

// The room module's services (installed at start-up, Files/Run/Backends).
IRoomServices& GetRoomModuleServices();
