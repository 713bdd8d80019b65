/*
 * Implements the out-of-line half of script values: sharing, releasing and overwriting payloads,
 * making string records, naming kinds and reference types, and growing text. Inline code in RValue
 * handles plain kinds itself and calls here for counted ones, where a string record is freed by
 * its last holder while arrays and structs are only counted or reported to the collector.
 * Assignment runs in a fixed order: hold the new payload, release the old one, then store. Sharing
 * and releasing arrays both consult ArrayCopyOnWrite and CurrentArrayOwner, so those globals
 * affect every array count kept here.
 */
#include "Core/RValue.h"

#include "Core/Error.h"
#include "Core/GC.h"
#include "Core/VVObject.h"
#include "Core/VVObjectKinds.h"
#include "Core/ValueArray.h"
#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"

#include <cstring>
#include <new>

// Stamped into an array's writer field when the array is shared or released while that field is
// still null; a writer already recorded is not replaced.
VVObjectBase* CurrentArrayOwner = nullptr;
uint8_t ArrayCopyOnWrite = 1;

// Both lookups walk this table from the top and compare every name until one matches. It must fill
// all kRefTypeCount rows, since a missing row would leave a null name for strcmp to read.
const RefTypeEntry g_RefTypeTable[kRefTypeCount] = {
    {"instance", 0x4000001},
    {"ds_list", 0x2000001},
    {"ds_map", 0x2000002},
    {"ds_grid", 0x2000004},
    {"ds_queue", 0x2000008},
    {"ds_stack", 0x2000010},
    {"ds_priority", 0x2000020},
    {"object", 0x1000000},
    {"sprite", 0x1000001},
    {"sound", 0x1000002},
    {"room", 0x1000003},
    {"path", 0x1000004},
    {"script", 0x1000005},
    {"font", 0x1000006},
    {"timeline", 0x1000007},
    {"shader", 0x1000008},
    {"sequence", 0x1000009},
    {"animcurve", 0x100000A},
    {"particle_system_resource", 0x100000B},
    {"dbgref", 0x4000002},
    {"particle_system_instance", 0x4000004},
    {"particle_emitter", 0x4000008},
    {"particle_type", 0x4000010},
    {"buffer", 0x8000001},
    {"vertex_buffer", 0x8000002},
    {"vertex_format", 0x8000003},
    {"surface", 0x8000004},
    {"time_source", 0x8000005},
    {"layer", 0x8000006},
    {"flexpanel", 0x8000007},
    {"tilemap", 0x100000C},
    {"tileset", 0x100000D},
};

namespace {

// Handed out as the empty text by several functions, so callers must neither free it nor write to
// it.
const char g_zeroRecord[1] = {0};

// Never destroyed: static destructors may still take it.
CNamedMutex& MemoryManagerMutex() {
    // A function-local static is constructed once even when several threads arrive together, so
    // whichever call comes first makes the mutex.
    static CNamedMutex* mutex = new CNamedMutex("MemoryManagerMutex");
    return *mutex;
}

// A new record with count 1 over text (owned unless lengthWord has bit 31).
ValueString* NewValueString(char* text, uint32_t lengthWord) {
    void* memory = MEMORY_ALLOC(sizeof(ValueString));
    ValueString* record = new (memory) ValueString;
    record->text = text;
    record->refCount.store(1, std::memory_order_relaxed);
    record->length = lengthWord;
    // Must follow the store to length, because Length() reads it. Null text counts as ASCII, which
    // lets KnownCharacters answer 0.
    record->ascii = text == nullptr || IsPlainASCII(text, record->Length());
    return record;
}

// The longest text a record can describe.
constexpr uint64_t kLongestText = 0x7FFFFFFEu;

// An owned record holding a copy of text; null text gives a record without text.
ValueString* NewOwnedCopy(const char* text) {
    if (text == nullptr) return NewValueString(nullptr, 0);
    size_t length = std::strlen(text);
    char* copy = static_cast<char*>(MEMORY_ALLOC(length + 1));
    std::memcpy(copy, text, length + 1);
    // Bit 31 is cleared because a set bit would mark the copy as not owned, and Release would then
    // never free it.
    return NewValueString(copy, static_cast<uint32_t>(length) & ~ValueString::kNotOwned);
}

// Only the low five bits choose the bit. VALUE_UNSET (0xFFFFFF) therefore lands on bit 31, which
// is in none of the kind masks, so an unset value is never shared or released.
uint32_t KindBit(uint32_t kindWord) {
    return 1u << (kindWord & 31);
}

} // namespace

// ---- Locks and memory -------------------------------------------------------

void CreateMemoryManagerMutex() {
    (void)MemoryManagerMutex();
}
void LockMemoryManagerMutex() {
    MemoryManagerMutex().Lock();
}
void UnlockMemoryManagerMutex() {
    MemoryManagerMutex().Unlock();
}

void* RuntimeAlloc(size_t size) {
    return MEMORY_ALLOC(size);
}
void RuntimeFree(void* pointer) {
    MEMORY_FREE(pointer);
}
void* RuntimeRealloc(void* pointer, size_t size) {
    return MEMORY_REALLOC(pointer, size);
}
void FreeMemoryBlock(void* pointer) {
    MEMORY_FREE(pointer);
}

// ---- Strings ------------------------------------------------------------------

void ValueString::Release() {
    // Ownership is stored in bit 31 of length, so this test has to come before length is cleared.
    if (text != nullptr && OwnsText()) MEMORY_FREE(text);
    text = nullptr;
    length = 0;
    capacity = 0;
    ascii = false;
    cachedCharacters = 0;
    cachedBytes = 0;
}

// Tests eight bytes at a time and the remainder singly: 19 bytes take two words and three single
// steps. Zero bytes give true.
bool IsPlainASCII(const char* text, size_t bytes) {
    constexpr uint64_t kLow = 0x0101010101010101u;
    constexpr uint64_t kHigh = 0x8080808080808080u;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    const unsigned char* end = p + bytes;
    while (end - p >= 8) {
        uint64_t word;
        // Copied rather than dereferenced because the text may start at any alignment. In the test
        // below, a byte 0x41 gives 0x40 & 0xBE & 0x80 = 0 and passes, while a byte 0x00 borrows to
        // 0xFF and leaves 0x80 set.
        std::memcpy(&word, p, sizeof word);
        // No top bit set and, with none set, no zero byte.
        if ((word & kHigh) != 0 || ((word - kLow) & ~word & kHigh) != 0) return false;
        p += 8;
    }
    for (; p < end; ++p)
        if (*p == 0 || *p >= 0x80) return false;
    return true;
}

bool AppendToUniqueString(ValueString* record, const char* text, uint32_t bytes, bool asciiText) {
    // A count of 1 is what allows changing the text in place: with a second holder, the append
    // would show up in that holder's value too.
    if (record == nullptr || record->text == nullptr || !record->OwnsText() ||
        record->refCount.load(std::memory_order_acquire) != 1)
        return false;
    const uint32_t length = record->Length();
    // Summed in 64 bits so that two large 32-bit lengths cannot wrap around and slip past the
    // limit.
    const uint64_t total = static_cast<uint64_t>(length) + bytes;
    if (total > kLongestText) return false;
    // A freshly made record has capacity 0 although its block holds exactly its text, so the
    // length stands in as the room.
    const uint32_t room = record->capacity > length ? record->capacity : length;
    if (total > room) {
        // Doubling, within the longest length.
        uint64_t grown = 2 * static_cast<uint64_t>(length);
        // With length 10, adding 3 bytes grows the room to 20; adding 50 needs 60, more than
        // double, so the room becomes exactly 60.
        if (grown < total) grown = total;
        if (grown > kLongestText) grown = kLongestText;
        // The added text may be a part of this very block.
        const auto old = reinterpret_cast<uintptr_t>(record->text);
        const auto at = reinterpret_cast<uintptr_t>(text);
        const bool inside = at >= old && at <= old + length;
        // Worked out before the reallocation, which may move the block and leave text pointing at
        // freed memory.
        const size_t offset = inside ? at - old : 0;
        record->text = static_cast<char*>(MEMORY_REALLOC(record->text, grown + 1));
        if (inside) text = record->text + offset;
        record->capacity = static_cast<uint32_t>(grown);
    }
    // The source may be this record's own text, so the ranges may overlap, which memmove allows.
    // Skipping zero bytes also permits a null text.
    if (bytes != 0) std::memmove(record->text + length, text, bytes);
    record->text[total] = 0;
    record->length = static_cast<uint32_t>(total);
    // One non-ASCII piece turns the flag off for good; later ASCII pieces cannot turn it back on.
    record->ascii = record->ascii && asciiText;
    return true;
}

void ValueString::Destroy(uint32_t destroyFlags) {
    Release();
    if (destroyFlags & 1) {
        // The record was built by placement new in memory manager storage, so it is destructed by
        // hand and its memory returned there instead of using delete.
        this->~ValueString();
        MEMORY_FREE(this);
    }
}

void RValue_ReleaseString(RValue* value) {
    ValueString* record = value->pString;
    // The count is atomic, so no lock is needed: the holder that takes it
    // to zero frees the record.
    if (record != nullptr && record->refCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
        record->Destroy(1);
    // The kind still says string, but with a null record a second release does nothing.
    value->pString = nullptr;
}

void InitConstantString(RValue* value, const char* text) {
    uint32_t length =
        text != nullptr ? (static_cast<uint32_t>(std::strlen(text)) | ValueString::kNotOwned) : 0;
    // The record keeps the caller's pointer, so the text must outlive every value sharing it.
    // Casting away const is harmless because bit 31 stops Release from freeing the text and
    // AppendToUniqueString from writing to it.
    value->pString = NewValueString(const_cast<char*>(text), length);
    value->kind = VALUE_STRING;
}

void CreateStringValue(RValue* value, const char* text) {
    value->pString = NewOwnedCopy(text);
    value->kind = VALUE_STRING;
}

void SetStringValue(RValue* value, const char* text) {
    // The copy is made first: text may be the value's own string.
    ValueString* record = NewOwnedCopy(text);
    value->ReleaseIfCounted();
    value->flags = 0;
    value->pString = record;
    value->kind = VALUE_STRING;
}

// A record that exists but has null text gives a record without text, whereas a missing record
// gives an owned empty string.
void RValue::AssignStringHeaderCopy(const ValueString* record) {
    // A missing record (no caption or error text yet) reads as the empty string.
    ValueString* copy = NewOwnedCopy(record != nullptr ? record->text : g_zeroRecord);
    ReleaseIfCounted();
    flags = 0;
    pString = copy;
    kind = VALUE_STRING;
}

char* DuplicateString(const char* text) {
    if (text == nullptr) return nullptr;
    size_t length = std::strlen(text);
    char* copy = static_cast<char*>(MEMORY_ALLOC(length + 1));
    std::memcpy(copy, text, length + 1);
    return copy;
}

const char* RValueGetCString(const RValue* value) {
    // The pointer still belongs to the record: it goes stale when the last holder releases it or
    // an append moves the block.
    if ((value->kind & KIND_MASK) == VALUE_STRING && value->pString != nullptr) return value->pString->text;
    return g_zeroRecord;
}

const char* GetStaticZeroRecord() {
    return g_zeroRecord;
}

void* LoadFirstPointer(const void* record) {
    void* first;
    // Copying the bytes puts no demand on the record's type or alignment; it only has to be at
    // least one pointer long.
    std::memcpy(&first, record, sizeof(first));
    return first;
}

// ---- Sharing, release, assignment --------------------------------------------

void RValue_ShareCounted(RValue* dst, const RValue* src) {
    // Sets the payload only; kind and flags are the caller's job. Whatever is neither string nor
    // array is treated as a struct, so src must be of a counted kind.
    uint32_t bit = KindBit(src->kind);
    if (bit == (1u << VALUE_STRING)) {
        ValueString* record = src->pString;
        dst->pString = record;
        // Relaxed order is enough because src already holds a count, so the record cannot
        // disappear during the increment.
        if (record != nullptr) record->refCount.fetch_add(1, std::memory_order_relaxed);
    } else if (bit == (1u << VALUE_ARRAY)) {
        ValueArray* array = src->pArray;
        dst->pArray = array;
        if (array != nullptr) {
            // RValue_ReleaseArray tests the same switch, so while it is off neither side touches
            // the count.
            if (ArrayCopyOnWrite) {
                ++array->refCount;
                if (array->writer == nullptr) array->writer = CurrentArrayOwner;
            }
            // Runs even when counts are off, since the collector has to learn of the new reference
            // either way. It is given the array's holder object, not the array.
            GCWriteBarrier(GetCurrentSelfObject(), array->holder);
        }
    } else {
        VVObjectBase* object = src->pObject;
        dst->pObject = object;
        if (object != nullptr) GCWriteBarrier(GetCurrentSelfObject(), object);
    }
}

void RValue_ReleaseArray(RValue* value) {
    ValueArray* array = value->pArray;
    if (ArrayCopyOnWrite && array != nullptr) {
        // Nothing is freed when the count reaches zero, and the value keeps its pointer. Releasing
        // the same value twice would count down twice, so the caller must overwrite it afterwards.
        --array->refCount;
        if (array->writer == nullptr) array->writer = CurrentArrayOwner;
    }
}

void RValue::Release() {
    uint32_t bit = KindBit(kind);
    if (bit == (1u << VALUE_STRING)) {
        RValue_ReleaseString(this);
    } else if (bit == (1u << VALUE_ARRAY)) {
        RValue_ReleaseArray(this);
    } else if ((kind & KIND_MASK) == VALUE_PTR && (flags & RVALUE_FLAG_OWNS_POINTER) && ptr != nullptr) {
        // Neither the pointer nor the owning flag is cleared, so the value must be overwritten
        // before it could be released again.
        delete static_cast<CInstanceBase*>(ptr);
    }
}

void CopyRValue(RValue* dst, const RValue* src) {
    // Nothing held by dst is released first; a counted payload already there would lose its
    // release.
    dst->flags = src->flags;
    dst->kind = src->kind;
    dst->ShareContentFrom(src);
}

void CopyValueRef(RValue* dst, const RValue* src) {
    dst->ShareContentFrom(src);
}

// Reached from AssignFrom when either side is counted or the new value is undefined;
// self-assignment has already been filtered out there.
void RValue_AssignSlow(RValue* dst, const RValue* src) {
    const uint32_t newBit = KindBit(src->kind);
    // The array being assigned keeps an extra count while dst is released, so
    // that releasing dst cannot drop it; likewise a string keeps its record.
    ValueArray* heldArray = newBit == (1u << VALUE_ARRAY) ? src->pArray : nullptr;
    ValueString* heldString = newBit == (1u << VALUE_STRING) ? src->pString : nullptr;
    // Raised here and lowered below whatever ArrayCopyOnWrite says, so the pair cancels out. If
    // both values share one array with count 2, it goes to 3, the release makes it 2, the drop 1,
    // and sharing restores 2.
    if (heldArray != nullptr) ++heldArray->refCount;
    if (heldString != nullptr) heldString->refCount.fetch_add(1, std::memory_order_relaxed);

    // Old kind and pointer are saved now because dst is overwritten before the drop is reported to
    // the collector.
    const uint32_t oldBit = KindBit(dst->kind);
    void* const oldPointer = dst->ptr;
    if (oldBit & MASK_COUNTED) dst->ReleaseIfCounted();
    if (heldArray != nullptr) --heldArray->refCount;

    dst->flags = src->flags;
    dst->kind = src->kind;
    // The count taken at the top becomes dst's own, so strings skip RValue_ShareCounted, which
    // would count a second time. A string without a record also ends here, with a null pointer.
    if (heldString != nullptr || newBit == (1u << VALUE_STRING)) {
        dst->pString = heldString; // already counted above
        return;
    }
    if (newBit & MASK_COUNTED) {
        RValue_ShareCounted(dst, src);
        return;
    }
    // Only overwriting with undefined reports the dropped object. For an array that object is its
    // holder; structs and accessors are reported directly.
    if ((src->kind & KIND_MASK) == VALUE_UNDEFINED && oldPointer != nullptr) {
        VVObjectBase* dropped = nullptr;
        if (oldBit == (1u << VALUE_ARRAY))
            dropped = static_cast<ValueArray*>(oldPointer)->holder;
        else if (oldBit & MASK_GC_OBJECT)
            dropped = static_cast<VVObjectBase*>(oldPointer);
        if (dropped != nullptr) NoteTouchedGeneration(dropped);
    }
    dst->v64 = src->v64;
}

void RValue::SetAssetRef(uint32_t encoded) {
    ReleaseIfCounted();
    // For example, 0x01000003 splits into kind 1 and index 3 and is stored as 0x0100000100000003,
    // a sprite reference. Kind 14 with index 5 becomes 0x0400000100000005, an instance. The flags
    // keep their old value.
    const uint32_t assetKind = encoded >> 24;
    const uint32_t index = encoded & 0xFFFFFF;
    const uint32_t typeId = assetKind == 14 ? 0x4000001u : (0x1000000u | assetKind);
    v64 = static_cast<int64_t>((static_cast<uint64_t>(typeId) << 32) | index);
    kind = VALUE_REF;
}

// ---- Names ---------------------------------------------------------------------

const char* GetKindName(const RValue* value) {
    // The top byte of the kind word is masked off first. An unset value matches no case and is
    // named "unknown".
    switch (value->kind & KIND_MASK) {
    case VALUE_REAL:
        return "number";
    case VALUE_STRING:
        return "string";
    case VALUE_ARRAY:
        return "array";
    case VALUE_PTR:
        return "ptr";
    case VALUE_VEC3:
        return "vec3";
    case VALUE_UNDEFINED:
        return "undefined";
    case VALUE_OBJECT:
        // A struct value without an object is named "struct" as well.
        return value->pObject != nullptr && value->pObject->m_kind == OBJECT_KIND_SCRIPTREF ? "method"
                                                                                            : "struct";
    case VALUE_INT32:
        return "int32";
    case VALUE_VEC4:
        return "vec4";
    case VALUE_VEC44:
        return "vec44";
    case VALUE_INT64:
        return "int64";
    case VALUE_ACCESSOR:
        return "accessor";
    case VALUE_NULL:
        return "null";
    case VALUE_BOOL:
        return "bool";
    case VALUE_ITERATOR:
        return "iterator";
    case VALUE_REF:
        return "ref";
    default:
        return "unknown";
    }
}

// The match is exact and case-sensitive. No row has the id -1, so that result always means not
// found.
int32_t FindRefTypeByName(const char* name) {
    if (name == nullptr) return -1;
    for (const RefTypeEntry& entry : g_RefTypeTable)
        if (std::strcmp(entry.name, name) == 0) return entry.id;
    return -1;
}

const char* GetRefTypeName(int32_t id) {
    for (const RefTypeEntry& entry : g_RefTypeTable)
        if (entry.id == id) return entry.name;
    return "unknown";
}

// ---- Text builder --------------------------------------------------------------

CTextBuilder::~CTextBuilder() {
    if (data != nullptr) RuntimeFree(data);
}

void CTextBuilder::Reserve(uint32_t needed) {
    // The null check makes even a first request for 0 bytes allocate, so the terminating zero has
    // a place.
    if (needed <= capacity && data != nullptr) return;
    uint64_t grown = static_cast<uint64_t>(capacity) * 3 / 2;
    // Starting empty, a need of 6 gives 9 bytes; a later need of 10 gives 15, as 1.5 times the old
    // capacity is only 13.
    uint64_t wanted = static_cast<uint64_t>(needed) * 3 / 2;
    uint64_t newCapacity = wanted > grown ? wanted : grown;
    if (newCapacity < needed) newCapacity = needed;
    if (newCapacity < 1) newCapacity = 1;
    // Only the spare room is cut here: needed is itself a 32-bit number, so the block still holds
    // it.
    if (newCapacity > UINT32_MAX) newCapacity = UINT32_MAX;
    // Allocate raises when memory runs out, so the old text is never lost.
    char* block = static_cast<char*>(MEMORY_ALLOC(newCapacity));
    if (data != nullptr) {
        std::memcpy(block, data, length);
        RuntimeFree(data);
    }
    // Only length bytes were copied, without the old terminator, so it is written afresh; for a
    // first block this makes the text empty.
    block[length] = 0;
    data = block;
    capacity = static_cast<uint32_t>(newCapacity);
}

void CTextBuilder::Append(const char* text, uint32_t count) {
    // Counts the terminating zero and adds in 64 bits, so an oversized total is caught before the
    // cast to 32 bits could shorten it.
    uint64_t needed = static_cast<uint64_t>(length) + count + 1;
    if (needed > UINT32_MAX)
        RaiseRuntimeError("Memory allocation failed: Attempting to allocate %llu bytes\n",
                          static_cast<unsigned long long>(needed));
    Reserve(static_cast<uint32_t>(needed));
    // text must not point into this builder's own buffer, because Reserve may just have freed the
    // block it lay in.
    std::memcpy(data + length, text, count);
    length += count;
    data[length] = 0;
}

void CTextBuilder::Append(const char* text) {
    // Null text appends nothing and allocates nothing, so data may still be null afterwards; an
    // empty string does allocate.
    if (text != nullptr) Append(text, static_cast<uint32_t>(std::strlen(text)));
}
