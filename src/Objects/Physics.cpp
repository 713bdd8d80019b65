/*
 * Holds the slot through which the physics back end is read and replaced; both functions share it.
 */
#include "Objects/Physics.h"

#include "Objects/PhysicsNull.h"
#include "Platform/PluginSlot.h"

namespace {

PluginSlot<IPhysicsServices, &GetNullPhysicsServices> g_physicsServices;

} // namespace

IPhysicsServices& GetPhysicsServices() {
    return g_physicsServices.Get();
}

void SetPhysicsServices(IPhysicsServices* services) {
    g_physicsServices.Set(services);
}
