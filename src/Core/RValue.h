// The script value: every variable, argument, result, array element, struct
// property and data-structure cell is an RValue.
//
// Strings are shared by reference count, arrays are shared with copy-on-write,
// structs and methods belong to the garbage collector; everything else is
// stored inline. The record is exactly 16 bytes: payload, flags, kind word.
//
// Copy, assignment and release test the kind against the masks inline, so
// numbers, int32 and bools never leave the inline code; only counted kinds
// (string, array, struct) and drops reported to the collector call out.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

struct ValueString;
struct ValueArray;
class VVObjectBase;

enum RValueKind : uint32_t {
    VALUE_REAL = 0,
    VALUE_STRING = 1,
    VALUE_ARRAY = 2,
    VALUE_PTR = 3,
    VALUE_VEC3 = 4,
    VALUE_UNDEFINED = 5,
    VALUE_OBJECT = 6,
    VALUE_INT32 = 7,
    VALUE_VEC4 = 8,
    VALUE_VEC44 = 9,
    VALUE_INT64 = 10,
    VALUE_ACCESSOR = 11,
    VALUE_NULL = 12,
    VALUE_BOOL = 13,
    VALUE_ITERATOR = 14,
    VALUE_REF = 15,
    VALUE_UNSET = 0xFFFFFF,
};

constexpr uint32_t KIND_MASK = 0xFFFFFF;
// Kind sets, tested as (1 << (kind & 31)) & mask.
constexpr uint32_t MASK_COUNTED = 0x46;    // string, array, struct: shared on copy, released on overwrite
constexpr uint32_t MASK_NUMERIC = 0x2481;  // number, int32, int64, bool
constexpr uint32_t MASK_GC_OBJECT = 0x844; // array, struct, accessor: drops are reported to the collector

// Flags bit of a pointer value (kind 3) that owns the pointed object.
constexpr uint32_t RVALUE_FLAG_OWNS_POINTER = 0x8;

inline bool KindInMask(uint32_t kindWord, uint32_t mask) {
    return ((1u << (kindWord & 31)) & mask) != 0;
}

// Out-of-line halves of the inline value operations (RValue.cpp).
struct RValue;
void RValue_ShareCounted(RValue* dst, const RValue* src);
void RValue_ReleaseString(RValue* value);
// True when each of the first `bytes` bytes is ASCII other than NUL (1-127):
// the text then has one character a byte.
bool IsPlainASCII(const char* text, size_t bytes);
// Appends bytes of text to the text of record, which the caller alone holds
// (count 1) and whose text it owns; the block grows by doubling, so a text
// built by appending is copied O(1) times a byte. asciiText tells whether the
// added bytes are all ASCII other than NUL. False, with nothing changed, when
// the record does not qualify or the text would pass the longest length.
bool AppendToUniqueString(ValueString* record, const char* text, uint32_t bytes, bool asciiText);
void RValue_ReleaseArray(RValue* value);
void RValue_AssignSlow(RValue* dst, const RValue* src);

struct RValue {
    union {
        double val;
        int32_t v32;
        int64_t v64;
        void* ptr;
        ValueString* pString;
        ValueArray* pArray;
        VVObjectBase* pObject;
    };
    uint32_t flags;
    uint32_t kind;

    // Unset with payload 0. The flags start at 0 so that no copy ever reads
    // an indeterminate word.
    RValue() noexcept : v64(0), flags(0), kind(VALUE_UNSET) {}
    // Shares a counted payload; the new value is treated as uninitialised.
    RValue(const RValue& other) : flags(other.flags), kind(other.kind) {
        if (KindInMask(other.kind, MASK_COUNTED))
            RValue_ShareCounted(this, &other);
        else
            v64 = other.v64;
    }
    RValue& operator=(const RValue& src) {
        AssignFrom(src);
        return *this;
    }
    // Values are released explicitly (ReleaseIfCounted, or RValueHolder).
    ~RValue() = default;

    // Assignment: the old payload is released, the new one shared, and an
    // array, struct or accessor overwritten by undefined is reported to the
    // collector.
    void AssignFrom(const RValue& src) {
        if (this == &src) return;
        if (((1u << (kind & 31)) & MASK_COUNTED) == 0 &&
            ((1u << (src.kind & 31)) & (MASK_COUNTED | (1u << VALUE_UNDEFINED))) == 0) {
            flags = src.flags;
            kind = src.kind;
            v64 = src.v64;
            return;
        }
        RValue_AssignSlow(this, &src);
    }

    // Kind 13 from the byte b (0 or 1) as a double; nothing released.
    void InitBool(uint8_t b) {
        val = static_cast<double>(b);
        kind = VALUE_BOOL;
    }
    // Releases, then kind 13 with 1.0 when b is non-zero, else 0.0.
    void AssignBool(uint8_t b) {
        ReleaseIfCounted();
        val = b != 0 ? 1.0 : 0.0;
        kind = VALUE_BOOL;
    }
    // Releases, then flags 0 and kind 10 holding n.
    void AssignInt64(int64_t n) {
        ReleaseIfCounted();
        v64 = n;
        flags = 0;
        kind = VALUE_INT64;
    }
    // Releases, then kind 0 (a number, not an int32) holding (double)n.
    void AssignInt(int64_t n) {
        ReleaseIfCounted();
        val = static_cast<double>(n);
        kind = VALUE_REAL;
    }
    // Kind 15 from an encoded asset handle: top byte the asset kind (14 is an
    // instance), low 24 bits the index. A counted old payload is released.
    void SetAssetRef(uint32_t encoded);
    // Releases, flags 0, then a string holding its own copy of the record's
    // text, so releasing this value never frees the text the record's holder
    // keeps. A null record gives the empty string.
    void AssignStringHeaderCopy(const ValueString* record);

    // Shares src's counted payload into this value's payload (the caller
    // copies the kind word and flags); other kinds copy the 8 bytes.
    void ShareContentFrom(const RValue* src) {
        if (KindInMask(src->kind, MASK_COUNTED))
            RValue_ShareCounted(this, src);
        else
            v64 = src->v64;
    }

    // Releases the payload of every kind, including an owned pointer (kind 3
    // with flags bit 3), whose object is deleted through its virtual
    // destructor. The kind word and flags are left unchanged.
    void Release();
    // Releases only counted kinds (string, array, struct): the usual form.
    void ReleaseIfCounted() {
        uint32_t bit = 1u << (kind & 31);
        if ((bit & MASK_COUNTED) == 0) return;
        if (bit == (1u << VALUE_STRING))
            RValue_ReleaseString(this);
        else if (bit == (1u << VALUE_ARRAY))
            RValue_ReleaseArray(this);
    }

    // Element slot of an array value for reading or writing, without copying
    // (ValueArray.cpp). Raises for a value that is not an array or an index
    // out of range.
    RValue* GetArrayElementRef(int index);

    // Plain copy or assignment, except when the variable holds a property
    // object, whose getter or setter is called with the index (ValueArray.cpp).
    static void ReadWithAccessor(RValue* out, RValue* source, VVObjectBase* self, int index);
    static void AssignWithAccessor(RValue* target, const RValue* source, VVObjectBase* self, int index);
};
static_assert(sizeof(RValue) == 16, "RValue must be 16 bytes");
static_assert(offsetof(RValue, flags) == 8 && offsetof(RValue, kind) == 12, "RValue field order");

// A value held by native code: released when the holder goes out of scope.
class RValueHolder : public RValue {
public:
    RValueHolder() = default;
    explicit RValueHolder(const RValue& value) : RValue(value) {}
    ~RValueHolder() { ReleaseIfCounted(); }
    RValueHolder(const RValueHolder&) = delete;
    RValueHolder& operator=(const RValueHolder&) = delete;
    RValueHolder& operator=(const RValue& src) {
        AssignFrom(src);
        return *this;
    }
};

// The record behind a string value.
struct ValueString {
    char* text; // NUL-terminated UTF-8, may be null
    std::atomic<int32_t> refCount;
    uint32_t length; // byte length in bits 0-30; bit 31: the text is not owned
    // Text bytes the owned block has room for (the NUL not counted); below
    // the length it is the length: a block made to measure.
    uint32_t capacity = 0;
    // Every byte of the text is ASCII other than NUL, so it has as many
    // characters as bytes. False when not known; set only where the record
    // is made or by its only holder.
    bool ascii = false;
    // A known place in the text, so that reading characters by position in
    // order costs one character each: the byte offset reached after passing
    // cachedCharacters code points from the start. The text only ever grows
    // at its end while the record lives (appends by its only holder), so the
    // pair stays true; Release resets it. Main thread only.
    uint32_t cachedCharacters = 0;
    uint32_t cachedBytes = 0;

    static constexpr uint32_t kNotOwned = 0x80000000u;
    uint32_t Length() const { return length & ~kNotOwned; }
    bool OwnsText() const { return (length & kNotOwned) == 0; }
    // Characters of the text when known in constant time (all ASCII), else -1.
    int32_t KnownCharacters() const {
        return ascii ? static_cast<int32_t>(text != nullptr ? Length() : 0) : -1;
    }

    // Frees the text when owned and clears the text pointer and length.
    void Release();
    // Release, then frees the record itself when bit 0 of flags is set.
    void Destroy(uint32_t flags);
};
static_assert(sizeof(ValueString) == 32, "ValueString layout");

// One row of the reference type table.
struct RefTypeEntry {
    const char* name;
    int32_t id;
};
inline constexpr int kRefTypeCount = 32;
extern const RefTypeEntry g_RefTypeTable[kRefTypeCount];

// The object of the script code now running (the writer recorded by arrays).
extern VVObjectBase* CurrentArrayOwner;
// While 0, array reference counts are not kept and arrays never copy on write.
extern uint8_t ArrayCopyOnWrite;

// Copies src into an uninitialised dst (kind word, flags, shared payload).
void CopyRValue(RValue* dst, const RValue* src);
// Shares src's counted payload into dst's payload (the caller copies the kind).
void CopyValueRef(RValue* dst, const RValue* src);

// A number value (kind 0, flags 0).
inline RValue MakeRealValue(double number) {
    RValue value;
    value.val = number;
    value.flags = 0;
    value.kind = VALUE_REAL;
    return value;
}

// Kind 1 over constant text, which is never copied or freed. Flags untouched.
void InitConstantString(RValue* value, const char* text);
// Releases, flags 0, then kind 1 with an owned copy of text (null text gives
// a record without text).
void SetStringValue(RValue* value, const char* text);
// As SetStringValue for an uninitialised value: nothing released, flags untouched.
void CreateStringValue(RValue* value, const char* text);
// A copy of text from the memory manager; null gives null.
char* DuplicateString(const char* text);

const char* GetKindName(const RValue* value);
// Type id of the first row named exactly name, -1 when none.
int32_t FindRefTypeByName(const char* name);
// Name of the first row with that id, "unknown" when none.
const char* GetRefTypeName(int32_t id);
// The text of a string value (null for a record without text); the shared
// empty text for every other value and for a string without a record.
const char* RValueGetCString(const RValue* value);
// The shared empty text (one zero byte).
const char* GetStaticZeroRecord();
// The first pointer-sized field of a record.
void* LoadFirstPointer(const void* record);

// The recursive "MemoryManagerMutex" taken around every string release. Made
// at start-up, or on first use when start-up has not made it yet.
void CreateMemoryManagerMutex();
void LockMemoryManagerMutex();
void UnlockMemoryManagerMutex();

// Thin wrappers over the memory manager used by value formatting.
void* RuntimeAlloc(size_t size);
void RuntimeFree(void* pointer);
void* RuntimeRealloc(void* pointer, size_t size);
void FreeMemoryBlock(void* pointer);

// A growable text buffer. Grows to 1.5 x its capacity, or to 1.5 x the needed
// size when that is larger. The text is always NUL-terminated once allocated.
struct CTextBuilder {
    char* data = nullptr;
    uint32_t capacity = 0;
    uint32_t length = 0;

    CTextBuilder() = default;
    ~CTextBuilder();
    CTextBuilder(const CTextBuilder&) = delete;
    CTextBuilder& operator=(const CTextBuilder&) = delete;

    // Makes room for needed bytes in total (the terminating zero included).
    void Reserve(uint32_t needed);
    void Append(const char* text, uint32_t count);
    void Append(const char* text);
    void Clear() {
        length = 0;
        if (data) data[0] = 0;
    }
};

// Reference type ids, the high 32 bits of a reference value: an asset
// reference is 0x1000000 plus the asset kind, an instance reference 0x4000001.
inline constexpr uint32_t kRefTypeObject = 0x1000000u;
inline constexpr uint32_t kRefTypeSprite = 0x1000001u;
inline constexpr uint32_t kRefTypeRoom = 0x1000003u;
inline constexpr uint32_t kRefTypePath = 0x1000004u;
inline constexpr uint32_t kRefTypeScript = 0x1000005u;
inline constexpr uint32_t kRefTypeFont = 0x1000006u;
inline constexpr uint32_t kRefTypeTilemap = 0x100000Cu;
inline constexpr uint32_t kRefTypeInstance = 0x4000001u;
inline constexpr uint32_t kRefTypeBuffer = 0x8000001u;
inline constexpr uint32_t kRefTypeVertexBuffer = 0x8000002u;
inline constexpr uint32_t kRefTypeVertexFormat = 0x8000003u;
inline constexpr uint32_t kRefTypeSurface = 0x8000004u;
inline constexpr uint32_t kRefTypeLayer = 0x8000006u;

// The "time_source" reference type.
inline constexpr int32_t kTimeSourceRefType = 0x8000005;

// Asset kinds (the low byte of an asset reference's type id).
enum AssetKind : int32_t {
    kAssetObject = 0,
    kAssetSprite = 1,
    kAssetSound = 2,
    kAssetRoom = 3,
    kAssetPath = 4,
    kAssetScript = 5,
    kAssetFont = 6,
    kAssetTimeline = 7,
    kAssetShader = 8,
    kAssetSequence = 9,
    kAssetAnimCurve = 10,
    kAssetParticleSystem = 11,
    kAssetTilemap = 12, // no table
    kAssetTileset = 13,
};

// The reference type id of the kind's assets.
inline constexpr uint32_t AssetRefType(int32_t kind) {
    return 0x1000000u + static_cast<uint32_t>(kind);
}

// The 64 bits of a reference value: the type id above the index.
inline int64_t ReferenceBits(uint32_t typeId, int32_t index) {
    return static_cast<int64_t>((static_cast<uint64_t>(typeId) << 32) | static_cast<uint32_t>(index));
}

// The type id of a reference value.
inline uint32_t ReferenceTypeOf(const RValue& value) {
    return static_cast<uint32_t>(static_cast<uint64_t>(value.v64) >> 32);
}
