// The live-entry counts of resource tables that the debug resource report
// shows, for the tables whose areas are not built yet.
//
// This is a table that those areas add rows to: each installs the counter of
// its table (at start-up, Run/Backends). A table without a counter has
// nothing live (highest live index -1) and its recorded slot count: the
// particle tables' from the reference services, 0 for the others. Tables
// that exist already are counted by their own areas (CountBuffers,
// Surface_CountLive, the data-structure counts, the sprite table's
// CountSprites). Main thread only.
#pragma once

#include "Sprites/SpriteMain.h"

#include <cstdint>

enum class ResourceTable : int32_t {
    MPGrid,
    AudioEmitter,
    ParticleSystem,
    ParticleType,
    ParticleEmitter,
    TimeSource,
    Path,
    Font,
    Room,
    TimeLine,
};
inline constexpr int32_t kResourceTableCount = static_cast<int32_t>(ResourceTable::TimeLine) + 1;

// The number of live entries, with the highest live index (-1 when none) and
// the table's slot count as outs (either may be null).
using ResourceCounter = int32_t (*)(int32_t* highestIndex, int32_t* slotCount);
// Installs the counter of a table; null goes back to the null count.
void SetResourceCounter(ResourceTable table, ResourceCounter counter);
int32_t CountResource(ResourceTable table, int32_t* highestIndex, int32_t* slotCount);

// The report's names for the counts.
inline int32_t MPGrid_CountLive(int32_t* highestIndex, int32_t* slotCount) {
    return CountResource(ResourceTable::MPGrid, highestIndex, slotCount);
}
inline int32_t AudioEmitter_CountLive(int32_t* highestIndex, int32_t* slotCount) {
    return CountResource(ResourceTable::AudioEmitter, highestIndex, slotCount);
}
inline int32_t ParticleSystem_CountLive(int32_t* highestIndex, int32_t* slotCount) {
    return CountResource(ResourceTable::ParticleSystem, highestIndex, slotCount);
}
inline int32_t ParticleType_CountLive(int32_t* highestIndex, int32_t* slotCount) {
    return CountResource(ResourceTable::ParticleType, highestIndex, slotCount);
}
inline int32_t ParticleEmitter_CountLive() {
    return CountResource(ResourceTable::ParticleEmitter, nullptr, nullptr);
}
inline int32_t TimeSource_CountLive() {
    return CountResource(ResourceTable::TimeSource, nullptr, nullptr);
}
inline int32_t Sprite_CountLive() {
    return CountSprites();
}
inline int32_t Path_CountLive() {
    return CountResource(ResourceTable::Path, nullptr, nullptr);
}
inline int32_t Font_CountLive() {
    return CountResource(ResourceTable::Font, nullptr, nullptr);
}
inline int32_t Room_CountLive() {
    return CountResource(ResourceTable::Room, nullptr, nullptr);
}
inline int32_t TimeLine_CountLive() {
    return CountResource(ResourceTable::TimeLine, nullptr, nullptr);
}
