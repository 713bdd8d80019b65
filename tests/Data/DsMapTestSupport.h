// Reading a ds_map's values back in tests.
#pragma once

#include "Core/Conversion.h"
#include "Core/RValue.h"
#include "Data/DSMap.h"

namespace ds_test {

// The number under a string key of the map with that index; -99 when the
// map or the key is missing.
inline double MapNumber(int32_t map, const char* key) {
    CDS_Map* values = GetDsMapByIndex(map);
    if (values == nullptr) return -99;
    RValue name{};
    CreateStringValue(&name, key);
    const DsMapEntry* entry = values->FindEntry(&name);
    name.ReleaseIfCounted();
    return entry != nullptr ? RValueToReal(&entry->value) : -99;
}

} // namespace ds_test
