#include "Events/References.h"

#include "Events/ReferencesNull.h"
#include "Platform/PluginSlot.h"

namespace {

PluginSlot<IReferenceServices, &GetNullReferenceServices> g_referenceServices;

} // namespace

IReferenceServices& GetReferenceServices() {
    return g_referenceServices.Get();
}

void SetReferenceServices(IReferenceServices* services) {
    g_referenceServices.Set(services);
}
