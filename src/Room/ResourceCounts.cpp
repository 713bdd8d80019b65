/*
 * Sends each count to its table's installed function, or to a fallback that reports nothing live.
 */
#include "Room/ResourceCounts.h"

#include "Events/References.h"

namespace {

// Zeroed before dynamic initialisers run, so a counter installed by one of those is kept.
ResourceCounter g_counters[kResourceTableCount] = {};

// A table that does not exist yet: nothing live, its recorded slot count.
int32_t NullCount(ResourceTable table, int32_t* highestIndex, int32_t* slotCount) {
    int32_t slots = 0;
    if (table == ResourceTable::ParticleSystem) slots = ParticleSystem_Count();
    if (table == ResourceTable::ParticleType) slots = ParticleType_Count();
    if (highestIndex != nullptr) *highestIndex = -1;
    if (slotCount != nullptr) *slotCount = slots;
    return 0;
}

} // namespace

void SetResourceCounter(ResourceTable table, ResourceCounter counter) {
    g_counters[static_cast<int32_t>(table)] = counter;
}

int32_t CountResource(ResourceTable table, int32_t* highestIndex, int32_t* slotCount) {
    // The index is not range-checked: table must be a listed enumerator, 0 (MPGrid) to 9
    // (TimeLine).
    const ResourceCounter counter = g_counters[static_cast<int32_t>(table)];
    return counter != nullptr ? counter(highestIndex, slotCount) : NullCount(table, highestIndex, slotCount);
}
