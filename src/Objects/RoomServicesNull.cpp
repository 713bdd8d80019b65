#include "Objects/RoomServicesNull.h"

IRoomServices& GetNullRoomServices() {
    // Never destroyed: instances and values may still reach it while the
    // process ends.
    static NullRoomServices* const services = new NullRoomServices();
    return *services;
}
