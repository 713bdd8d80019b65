/*
 * Hands out the installed reference services, or the null ones while none is installed; setting
 * null brings those back.
 */
#include "Files/Object/References.h"

#include "Files/Object/ReferencesNull.h"

BuiltinRoutine g_DsExistsRoutine = nullptr;

namespace {

IReferenceServices* g_referenceServices = nullptr;

} // namespace

IReferenceServices& GetReferenceServices() {
    return g_referenceServices != nullptr ? *g_referenceServices : GetNullReferenceServices();
}

void SetReferenceServices(IReferenceServices* services) {
    g_referenceServices = services;
}
