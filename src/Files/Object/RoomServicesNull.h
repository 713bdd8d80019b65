// The null back end of the room services (Files/Object/RoomServices.h): Run_Room points at a
// placeholder record (never dereferenced) while set-up code has switched the
// room on, persistent when set-up code says so; the active list is a singly
// linked list through CInstance::m_pNextActive with a tail pointer. The
// placeholder has no views or cameras. Main thread only.
#pragma once

#include "Files/Object/RoomServices.h"

// The null back end (what GetRoomServices gives while none is installed).
IRoomServices& GetNullRoomServices();
