/*
 * Sets the C library's locale by category and ties the physics cleanup to the runtime's hook.
 */
#include "Files/Run/RunServices.h"

#include "Files/Code/VVObjectKinds.h"
#include "Files/Object/Instance.h"

#include <clocale>
#include <ctime>

void SetRunnerLocales() {
    // A failed setlocale returns null and changes nothing, so the second spelling can still be
    // tried.
    if (setlocale(LC_CTYPE, "C.UTF-8") == nullptr) setlocale(LC_CTYPE, "C.utf8");
    setlocale(LC_NUMERIC, "C");
    setlocale(LC_TIME, "");
    tzset(); // the zone rules of TZ, read once for the calendar functions
}

void Run_InstallRuntimeHooks() {
    SetInstanceLeavesRootHook(&Instance_DestroyPhysicsBody);
}

void Instance_DestroyPhysicsBody(VVObjectBase* instance) {
    // The kind is checked before the downcast; other objects are ignored.
    if (instance != nullptr && instance->m_kind == OBJECT_KIND_INSTANCE)
        AsInstance(instance)->DestroyPhysicsBody();
}
