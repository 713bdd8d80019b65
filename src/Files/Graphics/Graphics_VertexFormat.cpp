/*
 * Builds vertex layouts element by element and keeps the finished ones in a hash table by id. A
 * format goes from CreateVertexFormat through AddVertexFormatElement to EndVertexFormat;
 * FindVertexFormat can see it only after that last step, when the table owns it. Lookups share a
 * one-entry cache, which ending a format and freeing them all must keep in step.
 */
#include "Files/Graphics/Graphics_VertexFormat.h"

#include "Files/Graphics/Graphics_Batch.h"
#include "Platform/Hash.h"

namespace {

struct FormatTable {
    CChainedHash table;
    int32_t counter = 0;
    VertexFormat* cached = nullptr;
    int32_t cachedId = -1;
    bool ready = false;
};

FormatTable& Formats() {
    static FormatTable formats;
    if (!formats.ready) {
        formats.table.Init(128);
        formats.ready = true;
    }
    return formats;
}

// What a format owns; the table frees the record itself.
void FreeFormatContents(void* value) {
    VertexFormat* format = static_cast<VertexFormat*>(value);
    MEMORY_FREE(format->elements);
    MEMORY_FREE(format->inputElements);
}

} // namespace

uint32_t ElementTypeSize(uint32_t type) {
    static constexpr uint32_t kSizes[7] = {0, 4, 8, 12, 16, 4, 4};
    return type < 7 ? kSizes[type] : 0;
}

VertexFormat* FindVertexFormat(int32_t id) {
    FormatTable& formats = Formats();
    if (id == formats.cachedId) return formats.cached;
    formats.cached = static_cast<VertexFormat*>(formats.table.Find(id));
    formats.cachedId = id;
    return formats.cached;
}

VertexFormat* CreateVertexFormat() {
    return new VertexFormat();
}

void AddVertexFormatElement(VertexFormat* format, uint32_t type, uint32_t usage, uint32_t bit) {
    const int32_t n = format->elementCount;
    MEMORY_GROW_OR_EXIT(format->elements, (n + 1) * sizeof(VertexFormatElement));
    // The old stride is the new element's offset. Adding float3, colour and float2 gives offsets
    // 0, 12 and 16 and a stride of 24.
    const uint32_t offset = format->stride;
    format->elements[n] = {offset, type, usage, bit};
    format->elementCount = n + 1;
    format->elementMask |= bit;
    format->stride = offset + ElementTypeSize(type);
    // The remainder keeps the shift below 32, so usage 33 would share the bit of usage 1.
    format->usageMask |= 1u << (usage % 32);
}

int32_t EndVertexFormat(VertexFormat* format) {
    FormatTable& formats = Formats();
    format->id = formats.counter++ | kCustomVertexFormatBit;
    formats.table.Insert(format->id, format);
    // An id looked up before its format existed is cached as null; without this, later lookups
    // would keep answering null.
    if (formats.cachedId == format->id) formats.cached = format;
    BuildInputElements(format);
    return format->id;
}

void FreeAllVertexFormats() {
    FlushBatch();
    FormatTable& formats = Formats();
    formats.table.Clear(3, &FreeFormatContents);
    // The cached pointer would otherwise outlive its record. The counter is not reset, so new
    // formats do not take up the old ids again.
    formats.cached = nullptr;
    formats.cachedId = -1;
}
