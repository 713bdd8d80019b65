// The text form of every data structure: value records in the current, x02,
// x01 and legacy layouts, and the Read and Write members of the six
// containers.
//
// A text is the hex form of a little-endian stream whose first word names the
// container kind and layout version. Reading never trusts a count from the
// text: a count that the remaining data cannot hold (each value record takes
// at least four bytes) refuses the text before the container is touched, so
// nothing is allocated from an unchecked size and nothing is read past the
// data. Pointers are never restored, and nested-structure marks are never
// written.
#include "Core/Codec.h"
#include "Core/GC.h"
#include "Core/VVObjectKinds.h"
#include "Core/ValueArray.h"
#include "Data/DSContainers.h"
#include "Data/DSGrid.h"
#include "Data/DSMap.h"
#include "Data/DSStream.h"
#include "Platform/Console.h"

#include <cstring>

namespace {

void ReportUnsupportedRead(uint32_t kind) {
    DebugConsole->Output("Attempting to ReadValue for unsupported type %d\n", static_cast<int>(kind));
}

void SetUndefined(RValue* value) {
    value->ReleaseIfCounted();
    value->v64 = 0;
    value->flags = 0;
    value->kind = VALUE_UNDEFINED;
}

// Gives up on a malformed record: the value becomes undefined and every
// later read of the stream yields zeros.
bool FailRecord(RValue* out, CStream* stream) {
    SetUndefined(out);
    stream->SetPosition(stream->GetCapacity());
    return false;
}

// A count of records (or rows) that the rest of the stream can hold.
bool CountFits(const CStream* stream, int64_t count, DsValueLayout layout) {
    return count >= 0 && count <= stream->GetRemaining() / DsMinRecordSize(layout);
}

void ReadStringInto(RValue* out, CStream* stream) {
    char* text = nullptr;
    stream->ReadString(&text);
    SetStringValue(out, text != nullptr ? text : "");
    if (text != nullptr) MEMORY_FREE(text);
}

bool ReadValue(RValue* out, CStream* stream, DsValueLayout layout, int depth);

// Makes out a new array of n elements, each read by `readElement`, with the
// array's holder on the protection stack while it fills.
template <typename ReadElement>
bool ReadArray(RValue* out, int32_t n, int depth, ReadElement readElement) {
    ValueArray* array = CreateArray();
    out->pArray = array;
    out->flags = 0;
    out->kind = VALUE_ARRAY;
    if (n == 0) return true;
    GCRootScope protect(array->holder);
    array->items = static_cast<RValue*>(MEMORY_ALLOC_ZERO(static_cast<uint64_t>(n) * sizeof(RValue)));
    array->length = n;
    for (int32_t i = 0; i < n; ++i) {
        RValue* element = &array->items[i];
        const bool read = readElement(element, depth + 1);
        if ((element->kind & KIND_MASK) == VALUE_ARRAY && element->pArray != nullptr)
            GCWriteBarrier(array->holder, element->pArray->holder);
        if (!read) return false;
    }
    return true;
}

// A flat array of n records.
bool ReadFlat(RValue* out, CStream* stream, DsValueLayout layout, int32_t n, int depth) {
    return ReadArray(out, n, depth, [&](RValue* element, int elementDepth) {
        return ReadValue(element, stream, layout, elementDepth);
    });
}

// The rows form of x01 and x02 arrays: n rows, each an element count and
// that many records, as an array of n arrays.
bool ReadRows(RValue* out, CStream* stream, DsValueLayout layout, int32_t rows, int depth) {
    return ReadArray(out, rows, depth, [&](RValue* row, int rowDepth) {
        const int32_t m = stream->ReadInteger();
        if (rowDepth >= kMaxDsValueDepth || !CountFits(stream, m, layout)) return FailRecord(row, stream);
        return ReadFlat(row, stream, layout, m, rowDepth);
    });
}

bool ReadArrayRecord(RValue* out, CStream* stream, DsValueLayout layout, int depth) {
    const int32_t n = stream->ReadInteger();
    if (depth >= kMaxDsValueDepth || !CountFits(stream, n, layout)) return FailRecord(out, stream);
    bool read;
    if (layout == DS_LAYOUT_V1 || (layout == DS_LAYOUT_V2 && n != 1)) {
        read = ReadRows(out, stream, layout, n, depth);
    } else if (layout == DS_LAYOUT_V2) {
        // A single row is a flat array of its m elements.
        const int32_t m = stream->ReadInteger();
        if (!CountFits(stream, m, layout)) return FailRecord(out, stream);
        read = ReadFlat(out, stream, layout, m, depth);
    } else {
        read = ReadFlat(out, stream, layout, n, depth);
    }
    if (!read) return FailRecord(out, stream);
    return true;
}

// The double of a legacy record as an integer kind, clamped to its range.
int64_t ClampToInt64(double d, int64_t low, int64_t high) {
    if (!(d == d)) return 0;
    if (d <= static_cast<double>(low)) return low;
    if (d >= static_cast<double>(high)) return high;
    return static_cast<int64_t>(d);
}

// Legacy records carry a kind, a double and a text each: strings take the
// text, the number kinds the double, everything else is undefined.
void ReadLegacyValue(RValue* out, CStream* stream) {
    const uint32_t kind = static_cast<uint32_t>(stream->ReadInteger());
    const double number = stream->ReadReal();
    char* text = nullptr;
    stream->ReadString(&text);
    switch (kind) {
    case VALUE_REAL:
        out->val = number;
        out->kind = VALUE_REAL;
        break;
    case VALUE_STRING:
        SetStringValue(out, text != nullptr ? text : "");
        break;
    case VALUE_INT32:
        out->v64 = 0;
        out->v32 = static_cast<int32_t>(ClampToInt64(number, INT32_MIN, INT32_MAX));
        out->kind = VALUE_INT32;
        break;
    case VALUE_INT64:
        out->v64 = ClampToInt64(number, INT64_MIN, INT64_MAX);
        out->kind = VALUE_INT64;
        break;
    case VALUE_BOOL:
        out->val = number != 0.0 ? 1.0 : 0.0;
        out->kind = VALUE_BOOL;
        break;
    default:
        break;
    }
    if (text != nullptr) MEMORY_FREE(text);
}

bool ReadValue(RValue* out, CStream* stream, DsValueLayout layout, int depth) {
    SetUndefined(out);
    if (layout == DS_LAYOUT_LEGACY) {
        ReadLegacyValue(out, stream);
        return true;
    }
    const uint32_t kind = static_cast<uint32_t>(stream->ReadInteger());
    switch (kind) {
    case VALUE_REAL:
        out->val = stream->ReadReal();
        out->kind = VALUE_REAL;
        return true;
    case VALUE_STRING:
        ReadStringInto(out, stream);
        return true;
    case VALUE_ARRAY:
        return ReadArrayRecord(out, stream, layout, depth);
    default:
        break;
    }
    if (layout == DS_LAYOUT_V1) {
        // x01 records carry no payload beyond numbers, strings and arrays; the
        // kinds whose all-zero payload is a sound value keep their kind.
        switch (kind) {
        case VALUE_INT32:
        case VALUE_INT64:
        case VALUE_BOOL:
        case VALUE_NULL:
            out->kind = kind;
            break;
        default:
            break;
        }
        return true;
    }
    switch (kind) {
    case VALUE_PTR:
        // An address from a text is never a pointer here.
        stream->ReadInt64();
        return true;
    case VALUE_UNDEFINED:
        return true;
    case VALUE_INT32:
        out->v32 = stream->ReadInteger();
        out->kind = VALUE_INT32;
        return true;
    case VALUE_INT64:
        out->v64 = stream->ReadInt64();
        out->kind = VALUE_INT64;
        return true;
    case VALUE_BOOL:
        out->val = stream->ReadReal();
        out->kind = VALUE_BOOL;
        return true;
    case VALUE_REF:
        out->v64 = stream->ReadInt64();
        out->kind = VALUE_REF;
        return true;
    default:
        ReportUnsupportedRead(kind);
        return true;
    }
}

void WriteValue(CStream* stream, const RValue* value, int depth) {
    const uint32_t kind = value->kind & KIND_MASK;
    if (kind == VALUE_ARRAY && depth >= kMaxDsValueDepth) {
        // Too deep (or an array that holds itself): written as undefined.
        stream->WriteInteger(VALUE_UNDEFINED);
        return;
    }
    stream->WriteInteger(static_cast<int32_t>(kind));
    switch (kind) {
    case VALUE_REAL:
    case VALUE_BOOL:
        stream->WriteReal(value->val);
        return;
    case VALUE_STRING:
        stream->WriteString(RValueGetCString(value));
        return;
    case VALUE_ARRAY: {
        const ValueArray* array = value->pArray;
        const int32_t n = array != nullptr && array->items != nullptr ? array->length : 0;
        stream->WriteInteger(n);
        for (int32_t i = 0; i < n; ++i)
            WriteValue(stream, &array->items[i], depth + 1);
        return;
    }
    case VALUE_PTR:
        // The record keeps its size, but no address leaves the process.
        stream->WriteInt64(0);
        return;
    case VALUE_UNDEFINED:
        return;
    case VALUE_INT32:
        stream->WriteInteger(value->v32);
        return;
    case VALUE_INT64:
    case VALUE_REF:
        stream->WriteInt64(value->v64);
        return;
    default:
        DebugConsole->Output("Attempting to WriteValue for unsupported type %d\n",
                             static_cast<int>(value->kind));
        return;
    }
}

// Decodes the text and checks its marker; false when the marker is not one
// of the container's, else the layout of its records goes to *layout.
bool OpenText(CStream* stream, const char* text, int32_t markerBase, bool legacy, DsValueLayout* layout) {
    stream->ReadFromHexString(text);
    const int32_t version = DsMarkerVersion(stream->ReadInteger(), markerBase);
    if (version < 0) return false;
    *layout = legacy ? DS_LAYOUT_LEGACY : static_cast<DsValueLayout>(version);
    return true;
}

void FinishText(CStream* stream, char** text) {
    stream->WriteToHexString(text);
}

// Frees an item array and makes a zero-filled one of n slots (null for 0).
RValue* NewItems(RValue* old, int32_t n) {
    if (old != nullptr) MEMORY_FREE(old);
    if (n <= 0) return nullptr;
    return static_cast<RValue*>(MEMORY_ALLOC_ZERO(static_cast<uint64_t>(n) * sizeof(RValue)));
}

// Reads n records into items[0..n-1] by the store rule of the container.
bool ReadItems(CStream* stream, DsValueLayout layout, RValue* items, int32_t n, DS_GCProxy** proxy,
               int32_t dsType, void* ds) {
    bool sound = true;
    for (int32_t i = 0; i < n; ++i) {
        RValueHolder value;
        sound = ReadValue(&value, stream, layout, 0) && sound;
        DsStoreValue(proxy, dsType, ds, &items[i], &value);
    }
    return sound;
}

void WriteItems(CStream* stream, const RValue* items, int32_t n) {
    for (int32_t i = 0; i < n; ++i)
        WriteValue(stream, &items[i], 0);
}

// Lists and stacks: a count, then the items from item 0.
template <typename T>
void WriteCountedItems(const T& container, int32_t marker, char** text) {
    CStream stream(0);
    stream.WriteInteger(marker + kDsTextVersion);
    stream.WriteInteger(container.m_count);
    WriteItems(&stream, container.m_items, container.m_count);
    FinishText(&stream, text);
}

template <typename T>
bool ReadCountedItems(T& container, const char* text, bool legacy, int32_t marker, int32_t dsType) {
    CStream stream(0);
    DsValueLayout layout;
    if (!OpenText(&stream, text, marker, legacy, &layout)) return false;
    const int32_t count = stream.ReadInteger();
    if (!CountFits(&stream, count, layout)) return false;
    container.Clear();
    container.m_items = NewItems(container.m_items, count);
    container.m_capacity = count;
    container.m_count = count;
    return ReadItems(&stream, layout, container.m_items, count, &container.m_proxy, dsType, &container);
}

} // namespace

// ---------------------------------------------------------------------------
// Value records.

void WriteDsValue(CStream* stream, const RValue* value) {
    WriteValue(stream, value, 0);
}

bool ReadDsValue(RValue* out, CStream* stream, DsValueLayout layout) {
    return ReadValue(out, stream, layout, 0);
}

// ---------------------------------------------------------------------------
// Lists and stacks.

void CDS_List::Write(char** text) const {
    WriteCountedItems(*this, kDsListMarker, text);
}

bool CDS_List::Read(const char* text, bool legacy) {
    ZeroReserved();
    const bool sound = ReadCountedItems(*this, text, legacy, kDsListMarker, DS_KIND_LIST);
    m_reserved = m_capacity;
    m_zeroed = m_capacity;
    return sound;
}

void CDS_Stack::Write(char** text) const {
    WriteCountedItems(*this, kDsStackMarker, text);
}

bool CDS_Stack::Read(const char* text, bool legacy) {
    return ReadCountedItems(*this, text, legacy, kDsStackMarker, DS_KIND_STACK);
}

// ---------------------------------------------------------------------------
// Queues: tail, head, capacity, then every slot of the item array.

void CDS_Queue::Write(char** text) const {
    CStream stream(0);
    stream.WriteInteger(kDsQueueMarker + kDsTextVersion);
    stream.WriteInteger(m_tail);
    stream.WriteInteger(m_head);
    stream.WriteInteger(m_capacity);
    WriteItems(&stream, m_items, m_capacity);
    FinishText(&stream, text);
}

bool CDS_Queue::Read(const char* text, bool legacy) {
    CStream stream(0);
    DsValueLayout layout;
    if (!OpenText(&stream, text, kDsQueueMarker, legacy, &layout)) return false;
    const int32_t tail = stream.ReadInteger();
    const int32_t head = stream.ReadInteger();
    const int32_t capacity = stream.ReadInteger();
    // The queued range must lie inside the array the text holds.
    if (head < 0 || head > tail || tail > capacity) return false;
    if (!CountFits(&stream, capacity, layout)) return false;
    Clear();
    m_items = NewItems(m_items, capacity);
    m_capacity = capacity;
    m_tail = tail;
    m_head = head;
    return ReadItems(&stream, layout, m_items, capacity, &m_proxy, DS_KIND_QUEUE, this);
}

// ---------------------------------------------------------------------------
// Priority queues: the pair count, the priorities, then the values.

void CDS_Priority::Write(char** text) const {
    CStream stream(0);
    stream.WriteInteger(kDsPriorityMarker + kDsTextVersion);
    stream.WriteInteger(m_count);
    WriteItems(&stream, m_priorities, m_count);
    WriteItems(&stream, m_values, m_count);
    FinishText(&stream, text);
}

bool CDS_Priority::Read(const char* text, bool legacy) {
    CStream stream(0);
    DsValueLayout records;
    if (!OpenText(&stream, text, kDsPriorityMarker, legacy, &records)) return false;
    const int32_t count = stream.ReadInteger();
    if (!CountFits(&stream, static_cast<int64_t>(count) * 2, records)) return false;
    Clear();
    m_priorities = NewItems(m_priorities, count);
    m_priorityCapacity = count;
    m_values = NewItems(m_values, count);
    m_valueCapacity = count;
    m_count = count;
    const bool priorities =
        ReadItems(&stream, records, m_priorities, count, &m_proxy, DS_KIND_PRIORITY, this);
    const bool values = ReadItems(&stream, records, m_values, count, &m_proxy, DS_KIND_PRIORITY, this);
    return priorities && values;
}

// ---------------------------------------------------------------------------
// Grids: width, height, then the cells column by column.

void CDS_Grid::Write(char** text) const {
    CStream stream(0);
    stream.WriteInteger(kDsGridMarker + kDsTextVersion);
    const int32_t width = GetWidth();
    const int32_t height = GetHeight();
    stream.WriteInteger(width);
    stream.WriteInteger(height);
    // A grid without cells (one size 0) writes none, however long the other
    // side is.
    for (int32_t x = 0; height > 0 && x < width; ++x)
        for (int32_t y = 0; y < height; ++y)
            WriteValue(&stream, GetCell(x, y), 0);
    FinishText(&stream, text);
}

bool CDS_Grid::Read(const char* text, bool legacy) {
    CStream stream(0);
    DsValueLayout records;
    if (!OpenText(&stream, text, kDsGridMarker, legacy, &records)) return false;
    const int32_t width = stream.ReadInteger();
    const int32_t height = stream.ReadInteger();
    if (width < 0 || height < 0 || !DsGridSizeFits(width, height)) return false;
    if (!CountFits(&stream, static_cast<int64_t>(width) * height, records)) return false;
    if (!SetSize(width, height)) return false;
    bool sound = true;
    for (int32_t x = 0; height > 0 && x < width; ++x) {
        for (int32_t y = 0; y < height; ++y) {
            RValueHolder value;
            sound = ReadValue(&value, &stream, records, 0) && sound;
            SetCell(x, y, value);
        }
    }
    return sound;
}

// ---------------------------------------------------------------------------
// Maps: the entry count, then key and value records in iteration order; or
// the older "F:K:V," text.

void CDS_Map::Write(char** text) const {
    CStream stream(0);
    stream.WriteInteger(kDsMapMarker + kDsTextVersion);
    stream.WriteInteger(GetCount());
    ForEachEntry([&stream](const DsMapEntry* entry) {
        WriteValue(&stream, &entry->key, 0);
        WriteValue(&stream, &entry->value, 0);
    });
    FinishText(&stream, text);
}

namespace {

int OldTextDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return 0;
}

// One field of the older text: [begin, end) of hex digits.
void DecodeOldField(RValue* out, const char* begin, const char* end, bool isString) {
    const size_t digits = static_cast<size_t>(end - begin);
    if (isString) {
        const size_t count = digits / 2;
        char* textOut = static_cast<char*>(MEMORY_ALLOC(count + 1));
        for (size_t i = 0; i < count; ++i)
            textOut[i] =
                static_cast<char>((OldTextDigit(begin[2 * i]) << 4) | OldTextDigit(begin[2 * i + 1]));
        textOut[count] = '\0';
        SetStringValue(out, textOut);
        MEMORY_FREE(textOut);
        return;
    }
    // The double's bits from the most significant digit down; missing low
    // digits are 0 and digits beyond the sixteenth are ignored.
    uint64_t bits = 0;
    for (size_t i = 0; i < digits && i < 16; ++i)
        bits |= static_cast<uint64_t>(OldTextDigit(begin[i])) << (60 - 4 * i);
    out->ReleaseIfCounted();
    std::memcpy(&out->val, &bits, sizeof(bits));
    out->flags = 0;
    out->kind = VALUE_REAL;
}

const char* OldFieldEnd(const char* p) {
    while (*p != '\0' && *p != ':' && *p != ',')
        ++p;
    return p;
}

} // namespace

bool CDS_Map::Read(const char* text) {
    Clear();
    if (text == nullptr || text[0] == '\0' || text[1] == '\0') return false;
    if (text[1] == ':') {
        // Entries are appended as they come, without a duplicate test.
        const char* p = text;
        while (*p != '\0') {
            const char flagChar = *p++;
            const int flags = flagChar >= '0' && flagChar <= '9' ? (flagChar - '0') & 3 : 0;
            if (*p == ':') ++p;
            const char* keyBegin = p;
            p = OldFieldEnd(p);
            const char* keyEnd = p;
            if (*p == ':') ++p;
            const char* valueBegin = p;
            p = OldFieldEnd(p);
            const char* valueEnd = p;
            if (*p == ',' || *p == ':') ++p;
            RValueHolder key;
            RValueHolder value;
            DecodeOldField(&key, keyBegin, keyEnd, (flags & 1) != 0);
            DecodeOldField(&value, valueBegin, valueEnd, (flags & 2) != 0);
            AppendEntry(HashDsKey(&key), &key, &value);
        }
        return true;
    }
    CStream stream(0);
    DsValueLayout records;
    if (!OpenText(&stream, text, kDsMapMarker, false, &records)) return false;
    const int32_t count = stream.ReadInteger();
    if (!CountFits(&stream, static_cast<int64_t>(count) * 2, records)) return false;
    bool sound = true;
    for (int32_t i = 0; i < count; ++i) {
        RValueHolder key;
        RValueHolder value;
        sound = ReadValue(&key, &stream, records, 0) && sound;
        sound = ReadValue(&value, &stream, records, 0) && sound;
        Add(&key, &value);
    }
    return sound;
}
