/*
 * Supplies a physics back end that hands out null for every world and fixture, so a caller has to
 * check each pointer it gets.
 */
#include "Objects/PhysicsNull.h"

namespace {

class NullPhysicsServices final : public IPhysicsServices {
public:
    CPhysicsWorld* GetRoomWorld() override { return nullptr; }
    CPhysicsFixture* CreateFixture() override { return nullptr; }
    // Nothing to free, as CreateFixture above gives only null.
    void DeleteFixture(CPhysicsFixture*) override {}
    CPhysicsWorld* CreateWorld(float, int32_t, float, float) override { return nullptr; }
    CPhysicsWorld* CopyWorld(const CPhysicsWorld&) override { return nullptr; }
};

} // namespace

IPhysicsServices& GetNullPhysicsServices() {
    // Never destroyed: callers may still reach it while the process ends.
    static NullPhysicsServices* const services = new NullPhysicsServices();
    return *services;
}
