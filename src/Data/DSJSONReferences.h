// What the JSON reader and writer ask about the resources reference values
// name: asset names both ways, and whether a reference names a live resource.
//
// The type area, which knows every resource table, implements this and
// installs it when its code is loaded, so every program that has the type
// built-ins has it from its first line on, start-up or not. Until then a null
// host answers: no assets, nothing exists. Main thread only.
#pragma once

#include <cstdint>

class IJSONReferenceHost {
public:
    constexpr IJSONReferenceHost() = default;
    virtual ~IJSONReferenceHost() = default;

    // The name of the asset of that kind and index; null when there is none.
    virtual const char* AssetName(int32_t index, int32_t kind) = 0;
    // The asset whose name is the text exactly: its index, with kind set; -1
    // (kind untouched) when none.
    virtual int32_t FindAsset(const char* name, int32_t* kind) = 0;
    // Does a reference of that type id and index name a live resource?
    virtual bool ReferenceExists(int32_t typeId, int32_t index) = 0;
};

// The installed host; the null host while none is installed.
IJSONReferenceHost& GetJSONReferenceHost();
// Installs a host (not owned; it must outlive its use); null goes back to
// the null host.
void SetJSONReferenceHost(IJSONReferenceHost* host);
