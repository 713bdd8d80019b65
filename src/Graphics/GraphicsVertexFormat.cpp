/*
 * Keeps vertex formats in a hash table keyed by id, with the last lookup remembered beside it. One
 * format at a time is put together: the build calls start it, append elements and hand it to
 * EndVertexFormat, which assigns the id and enters it in the table. Until then the table does not
 * know the format being built, so the reset frees it separately. Calls that drop formats flush the
 * batch first and clear a remembered pointer to them, since that pointer owns nothing.
 */
#include "Graphics/GraphicsVertexFormat.h"

#include "Graphics/GraphicsBatch.h"
#include "Platform/Hash.h"

#include <utility>

namespace {

struct FormatTable {
    CChainedHash table;
    // The answer for cachedId. Null is a remembered answer too: it means the table had no such id
    // at the last lookup.
    VertexFormat* cached = nullptr;
    int32_t cachedId = -1;
    bool ready = false;
    // The format under construction and the bit its next element gets (1
    // after the start, doubled per element: 0 once 32 elements are in).
    VertexFormat* building = nullptr;
    uint32_t nextBit = 0;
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

void FreeFormat(VertexFormat* format) {
    FreeFormatContents(format);
    delete format;
}

} // namespace

int32_t VertexFormatCount = 0;

uint32_t ElementTypeSize(uint32_t type) {
    static constexpr uint32_t kSizes[7] = {0, 4, 8, 12, 16, 4, 4};
    return type < 7 ? kSizes[type] : 0;
}

uint32_t ElementComponentCount(uint32_t type) {
    static constexpr uint32_t kComponents[7] = {0, 1, 2, 3, 4, 1, 1};
    return type < 7 ? kComponents[type] : 0;
}

uint32_t ElementComponentSize(uint32_t type) {
    return type >= 1 && type < 7 ? 4 : 0;
}

const char* VertexUsageSemanticName(uint32_t usage) {
    static constexpr const char* kNames[15] = {"INVALID",     "POSITION",     "COLOR", "NORMAL",  "TEXCOORD",
                                               "BLENDWEIGHT", "BLENDINDICES", "PSIZE", "TANGENT", "BINORMAL",
                                               "TESSFACTOR",  "POSITIONT",    "FOG",   "DEPTH",   "SAMPLE"};
    return usage < 15 ? kNames[usage] : kNames[0];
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
    // The old stride is the new offset. Adding Float3, Colour and Float2 gives offsets 0, 12 and
    // 16 and a final stride of 24.
    const uint32_t offset = format->stride;
    format->elements[n] = {offset, type, usage, bit};
    format->elementCount = n + 1;
    format->elementMask |= bit;
    format->stride = offset + ElementTypeSize(type);
    format->usageMask |= 1u << (usage % 32);
}

int32_t EndVertexFormat(VertexFormat* format) {
    FormatTable& formats = Formats();
    // The first id is 0x1000000 and the next 0x1000001. Freeing formats leaves the counter alone;
    // VertexFormats_ResetState sets it back to 0, after which ids repeat.
    format->id = VertexFormatCount++ | kCustomVertexFormatBit;
    formats.table.Insert(format->id, format);
    // An earlier lookup of this id may have been remembered as null; without this line
    // FindVertexFormat would go on answering null for it.
    if (formats.cachedId == format->id) formats.cached = format;
    BuildInputElements(format);
    return format->id;
}

void DeleteVertexFormat(int32_t id) {
    FlushBatch();
    FormatTable& formats = Formats();
    VertexFormat* format = static_cast<VertexFormat*>(formats.table.Find(id));
    if (format == nullptr) return;
    // The remembered pointer must go before the record is freed, or the next lookup of this id
    // would hand out freed memory.
    if (formats.cached == format) {
        formats.cached = nullptr;
        formats.cachedId = -1;
    }
    formats.table.Delete(id);
    FreeFormat(format);
}

void FreeAllVertexFormats() {
    FlushBatch();
    FormatTable& formats = Formats();
    formats.table.Clear(3, &FreeFormatContents);
    formats.cached = nullptr;
    formats.cachedId = -1;
}

bool VertexFormatsEqual(const VertexFormat* a, const VertexFormat* b) {
    if (a->elementCount != b->elementCount) return false;
    for (int32_t i = 0; i < a->elementCount; ++i) {
        const VertexFormatElement& x = a->elements[i];
        const VertexFormatElement& y = b->elements[i];
        if (x.offset != y.offset || x.type != y.type || x.usage != y.usage || x.bit != y.bit) return false;
    }
    return true;
}

void ByteSwapVertexData(const VertexFormat* format, uint8_t* data, int32_t count, int32_t offset,
                        int32_t dataSize, bool wrap) {
    const uint32_t stride = format->stride;
    if (stride == 0 || data == nullptr || count <= 0) return;
    if (wrap && dataSize <= 0) return;
    int64_t start = offset;
    if (wrap) {
        // The remainder keeps the sign of the offset, so a negative start is moved up: with a size
        // of 100, -8 becomes 92.
        start %= dataSize;
        if (start < 0) start += dataSize;
    } else if (dataSize >= 0) {
        if (start < 0) return;
        // Whole vertices that fit: size 100, start 10 and stride 24 leave 90 bytes, so at most 3
        // are swapped. A negative dataSize skips this cut, and the caller must then vouch for the
        // range.
        const int64_t fit = start < dataSize ? (dataSize - start) / stride : 0;
        if (count > fit) count = static_cast<int32_t>(fit);
    }
    for (int64_t v = 0; v < count; ++v) {
        const int64_t vertex = start + v * stride;
        for (int32_t e = 0; e < format->elementCount; ++e) {
            const VertexFormatElement& element = format->elements[e];
            const uint32_t components = ElementComponentCount(element.type);
            for (uint32_t c = 0; c < components; ++c) {
                int64_t at = vertex + element.offset + 4 * c;
                if (!wrap) {
                    uint8_t* p = data + at;
                    std::swap(p[0], p[3]);
                    std::swap(p[1], p[2]);
                    continue;
                }
                // Each byte wraps by itself, as a component may straddle the end: at 98 of 100
                // bytes its positions are 98, 99, 0 and 1.
                int64_t pos[4];
                for (int k = 0; k < 4; ++k)
                    pos[k] = (at + k) % dataSize;
                std::swap(data[pos[0]], data[pos[3]]);
                std::swap(data[pos[1]], data[pos[2]]);
            }
        }
    }
}

bool BeginBuildingVertexFormat() {
    FormatTable& formats = Formats();
    if (formats.building != nullptr) return false;
    formats.building = CreateVertexFormat();
    formats.nextBit = 1;
    return true;
}

VertexElementAdd AddBuildingVertexElement(uint32_t type, uint32_t usage) {
    FormatTable& formats = Formats();
    if (formats.building == nullptr) return VertexElementAdd::NotStarted;
    if (formats.nextBit == 0) return VertexElementAdd::TooMany;
    AddVertexFormatElement(formats.building, type, usage, formats.nextBit);
    // The 32nd element takes bit 0x80000000 and the shift then leaves 0, which makes the next call
    // answer TooMany.
    formats.nextBit <<= 1;
    return VertexElementAdd::Added;
}

int32_t EndBuildingVertexFormat() {
    FormatTable& formats = Formats();
    VertexFormat* format = formats.building;
    if (format == nullptr) return -1;
    formats.building = nullptr;
    formats.nextBit = 0;
    return EndVertexFormat(format);
}

void VertexFormats_ResetState() {
    FreeAllVertexFormats();
    FormatTable& formats = Formats();
    if (formats.building != nullptr) FreeFormat(formats.building);
    formats.building = nullptr;
    formats.nextBit = 0;
    VertexFormatCount = 0;
}

const RunStateRow kVertexFormatsRunState{"vertex formats", nullptr, &VertexFormats_ResetState};
