#include "Files/Object/RoomInstanceHost.h"

namespace {

constinit IRoomInstanceHost g_nullHost;
constinit IRoomInstanceHost* g_host = &g_nullHost;

} // namespace

IRoomInstanceHost& GetRoomInstanceHost() {
    return *g_host;
}

void SetRoomInstanceHost(IRoomInstanceHost* host) {
    g_host = host != nullptr ? host : &g_nullHost;
}
