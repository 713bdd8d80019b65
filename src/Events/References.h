// What the owners of the resources that reference values name tell the
// runtime about them: asset names, data-structure existence, time sources,
// and the sizes of the particle tables. The reference checks (the
// ReferenceExists family, the JSON writer's asset names) ask these.
//
// This is the object area's interface. The asset, particle, data-structure
// and time-source modules implement IReferenceServices; until one is
// installed (at start-up, Run/Backends), the null back end of
// ReferencesNull.h serves: nothing exists but the particle slots a test
// counts. Other tables' sizes are
// their own areas' (Base/BufferTable.h, Graphics/Surfaces.h,
// Base/DebugServices.h).
// Main thread only.
#pragma once

#include "Core/VVObject.h"

#include <cstdint>

class IReferenceServices {
public:
    virtual ~IReferenceServices() = default;

    // The name of the asset of that kind (0 object, 1 sprite ... 13 tileset)
    // and index; null when there is none.
    virtual const char* AssetName(int32_t index, int32_t kind) = 0;
    // The asset whose name is the text exactly, the kinds tried in
    // kAssetLookupOrder (the first hit wins): its index, with kind set; -1
    // (kind untouched) when none. Script indices are script ids (100000 +
    // slot).
    virtual int32_t FindAsset(const char* name, int32_t* kind) = 0;
    // Whether a reference of that type and index names a live data
    // structure of the kind number (1 map, 2 list, 3 stack, 4 queue, 5 grid,
    // 6 priority), as ds_exists answers for a reference.
    virtual bool DataStructureExists(int32_t typeId, int32_t index, int32_t kind) = 0;
    // Whether a time source with that index exists.
    virtual bool TimeSourceExists(int32_t index) = 0;
    // Slots of the particle-system and particle-type tables.
    virtual int32_t ParticleSystemSlots() = 0;
    virtual int32_t ParticleTypeSlots() = 0;
};

// The asset kinds in the order a lookup by name tries them: objects first,
// so a name shared by an object and a sprite names the object. Kind 12
// (tile maps) has no table and is never found.
inline constexpr int32_t kAssetLookupOrder[] = {0, 1, 2, 13, 4, 6, 7, 5, 3, 8, 9, 10, 11};

// One link of the chain the areas' services form (Run/Backends stacks
// them): each question the link's area does not answer goes on to the
// services after it, so an area's link overrides only what its tables
// answer.
class ReferenceServicesLink : public IReferenceServices {
public:
    explicit ReferenceServicesLink(IReferenceServices& next) : m_next(&next) {}

    const char* AssetName(int32_t index, int32_t kind) override;
    int32_t FindAsset(const char* name, int32_t* kind) override;
    bool DataStructureExists(int32_t typeId, int32_t index, int32_t kind) override;
    bool TimeSourceExists(int32_t index) override;
    int32_t ParticleSystemSlots() override;
    int32_t ParticleTypeSlots() override;

    // The services after this link (not owned).
    void SetNext(IReferenceServices& next) { m_next = &next; }

private:
    IReferenceServices* m_next;
};

// The installed back end; the null back end while none is installed.
IReferenceServices& GetReferenceServices();
// Installs a back end (not owned; it must outlive its use); null goes back
// to the null back end.
void SetReferenceServices(IReferenceServices* services);

inline const char* Asset_GetName(int32_t index, int32_t kind) {
    return GetReferenceServices().AssetName(index, kind);
}
inline int32_t FindAssetByName(const char* name, int32_t* kind) {
    return GetReferenceServices().FindAsset(name, kind);
}
inline bool TimeSource_Exists(int32_t index) {
    return GetReferenceServices().TimeSourceExists(index);
}
inline int32_t ParticleSystem_Count() {
    return GetReferenceServices().ParticleSystemSlots();
}
inline int32_t ParticleType_Count() {
    return GetReferenceServices().ParticleTypeSlots();
}
