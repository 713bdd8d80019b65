/*
 * Holds the installed reference services in one plugin slot, with the null services as its
 * fallback, and lets a chain link pass each question on to the next link.
 */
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

// m_next is used unchecked: the constructor and SetNext both take references. The chain has to end
// in services that answer by themselves, as the null ones do.
const char* ReferenceServicesLink::AssetName(int32_t index, int32_t kind) {
    return m_next->AssetName(index, kind);
}

int32_t ReferenceServicesLink::FindAsset(const char* name, int32_t* kind) {
    return m_next->FindAsset(name, kind);
}

bool ReferenceServicesLink::DataStructureExists(int32_t typeId, int32_t index, int32_t kind) {
    return m_next->DataStructureExists(typeId, index, kind);
}

bool ReferenceServicesLink::TimeSourceExists(int32_t index) {
    return m_next->TimeSourceExists(index);
}

int32_t ReferenceServicesLink::ParticleSystemSlots() {
    return m_next->ParticleSystemSlots();
}

int32_t ReferenceServicesLink::ParticleTypeSlots() {
    return m_next->ParticleTypeSlots();
}
