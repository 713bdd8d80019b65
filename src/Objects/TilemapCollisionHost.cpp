#include "Objects/TilemapCollisionHost.h"

#include "Platform/PluginSlot.h"

namespace {

// The null host, served while none is installed: no tilemap, no hit.
class NullTilemapCollisionHost final : public ITilemapCollisionHost {
public:
    bool CollisionRect(float, float, float, float, const RValue&, CDS_List*, bool) override { return false; }
    bool CollisionEllipse(float, float, float, float, const RValue&, CDS_List*, bool) override {
        return false;
    }
    bool CollisionLine(float, float, float, float, const RValue&, CDS_List*, bool) override { return false; }
    bool PointPlace(float, float, const RValue&, CDS_List*) override { return false; }
    bool InstancePlace(CInstance*, float, float, const RValue&, CDS_List*, bool) override { return false; }
    bool Position(const RValue&, float*, float*) override { return false; }
};

ITilemapCollisionHost& NullHost() {
    static constinit NullTilemapCollisionHost host;
    return host;
}

// Constant-initialised, so a host installed while other files' code loads
// finds it ready.
constinit PluginSlot<ITilemapCollisionHost, &NullHost> g_host;

} // namespace

ITilemapCollisionHost& GetTilemapCollisionHost() {
    return g_host.Get();
}

void SetTilemapCollisionHost(ITilemapCollisionHost* host) {
    g_host.Set(host);
}
