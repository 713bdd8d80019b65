/*
 * Holds the slot through which physics services are reached, with the null back end as its
 * fallback.
 */
#include "Files/Physics/Physics.h"

#include "Files/Physics/PhysicsNull.h"
#include "Platform/BackendSlot.h"

namespace {

BackendSlot<IPhysicsServices, &GetNullPhysicsServices> g_physicsServices;

} // namespace

IPhysicsServices& GetPhysicsServices() {
    return g_physicsServices.Get();
}

void SetPhysicsServices(IPhysicsServices* services) {
    g_physicsServices.Set(services);
}
