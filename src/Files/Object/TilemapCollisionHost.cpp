#include "Files/Object/TilemapCollisionHost.h"

namespace {

constinit ITilemapCollisionHost g_nullHost;
constinit ITilemapCollisionHost* g_host = &g_nullHost;

} // namespace

ITilemapCollisionHost& GetTilemapCollisionHost() {
    return *g_host;
}

void SetTilemapCollisionHost(ITilemapCollisionHost* host) {
    g_host = host != nullptr ? host : &g_nullHost;
}
