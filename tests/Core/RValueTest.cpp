/*
 * Exercises the tagged value type RValue and the helpers around it: shared string records, packed
 * asset references, kind and reference type names, the recursive memory lock, the growing text
 * builder and appending in place. Ownership is checked from outside, by comparing the number of
 * large memory blocks before and after an operation or by reading a record's refCount. A plain
 * RValue gives nothing back when it goes out of scope, so the tests release by hand in a
 * deliberate order; RValueHolder is used where the end of a scope should do it. Tests on the
 * fixture rely on its set-up having prepared the memory manager's lock and the main-thread mark.
 */
#include "Core/RValue.h"

#include "Core/GC.h"
#include "Core/VVObject.h"
#include "Core/VVObjectKinds.h"
#include "Platform/MainThread.h"
#include "Platform/MemoryManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Serves as a leak and copy detector: callers compare two readings, because the absolute count
// includes whatever else the process holds. The byte total is fetched only because the call fills
// both.
uint32_t LargeBlocks() {
    uint64_t bytes;
    uint32_t blocks;
    MemoryManager_GetLargeBlockStats(&bytes, &blocks);
    return blocks;
}

// The result holds no counted payload, so callers may drop or overwrite it without a release.
RValue Number(double d) {
    RValue v;
    v.val = d;
    v.kind = VALUE_REAL;
    return v;
}

// The set-up runs again before each TEST_F, so its calls must tolerate being repeated in one
// process.
class RValueTest : public testing::Test {
protected:
    void SetUp() override {
        MemoryManager_InitLock();
        MarkMainThread();
        // Pool pages for the records exist before any block count is taken.
        RValue warm;
        SetStringValue(&warm, "warm");
        warm.ReleaseIfCounted();
    }
};

TEST_F(RValueTest, DefaultValueIsUnsetAndNamedUnknown) {
    RValue v;
    EXPECT_EQ(v.kind, VALUE_UNSET);
    EXPECT_EQ(v.v64, 0);
    EXPECT_STREQ(GetKindName(&v), "unknown");
    // Releasing a value that holds nothing must leave both the kind and the payload as they were.
    v.ReleaseIfCounted();
    EXPECT_EQ(v.kind, VALUE_UNSET);
    EXPECT_EQ(v.v64, 0);
    EXPECT_FALSE(KindInMask(v.kind, MASK_COUNTED));
    EXPECT_FALSE(KindInMask(v.kind, MASK_NUMERIC));
    EXPECT_FALSE(KindInMask(v.kind, MASK_GC_OBJECT));
}

TEST_F(RValueTest, KindNamesAndMasks) {
    // VALUE_OBJECT has no row, because its name depends on the object it points to. Arrays are the
    // one kind here that is both counted and a collector object. The last two rows are numbers
    // outside the named kinds.
    struct Case {
        uint32_t kind;
        const char* name;
        bool counted, numeric, gcObject;
    } cases[] = {
        {VALUE_REAL, "number", false, true, false},       {VALUE_STRING, "string", true, false, false},
        {VALUE_ARRAY, "array", true, false, true},        {VALUE_PTR, "ptr", false, false, false},
        {VALUE_VEC3, "vec3", false, false, false},        {VALUE_UNDEFINED, "undefined", false, false, false},
        {VALUE_INT32, "int32", false, true, false},       {VALUE_VEC4, "vec4", false, false, false},
        {VALUE_VEC44, "vec44", false, false, false},      {VALUE_INT64, "int64", false, true, false},
        {VALUE_ACCESSOR, "accessor", false, false, true}, {VALUE_NULL, "null", false, false, false},
        {VALUE_BOOL, "bool", false, true, false},         {VALUE_ITERATOR, "iterator", false, false, false},
        {VALUE_REF, "ref", false, false, false},          {16, "unknown", false, false, false},
        {0x123456, "unknown", false, false, false},
    };
    for (const Case& c : cases) {
        RValue v;
        // Only the kind is set and the payload stays zero, so neither the name lookup nor the
        // masks may depend on a payload for these kinds.
        v.kind = c.kind;
        EXPECT_STREQ(GetKindName(&v), c.name) << c.kind;
        EXPECT_EQ(KindInMask(c.kind, MASK_COUNTED), c.counted) << c.kind;
        EXPECT_EQ(KindInMask(c.kind, MASK_NUMERIC), c.numeric) << c.kind;
        EXPECT_EQ(KindInMask(c.kind, MASK_GC_OBJECT), c.gcObject) << c.kind;
    }
    // Marks in the top byte are not part of the kind.
    RValue marked;
    marked.kind = 0x80000000u | VALUE_BOOL;
    EXPECT_STREQ(GetKindName(&marked), "bool");
    // A struct value without an object.
    RValue noObject;
    // The name of a struct value is normally chosen by looking at its object, so a null object
    // needs its own fallback.
    noObject.pObject = nullptr;
    noObject.kind = VALUE_OBJECT;
    EXPECT_STREQ(GetKindName(&noObject), "struct");
}

TEST_F(RValueTest, CopiedStringSharesOneTextFreedOnce) {
    const std::string text(1500, 'q'); // its copy is a large block in every build
    const uint32_t before = LargeBlocks();
    RValue a;
    SetStringValue(&a, text.c_str());
    // The string may cost more than one large block, so later checks compare with this measured
    // amount, not with 1.
    const uint32_t made = LargeBlocks() - before;
    // Stops the test here if the text was not counted as a large block, since the later
    // comparisons would then prove nothing.
    ASSERT_GE(made, 1u);
    EXPECT_EQ(a.pString->refCount.load(), 1);
    EXPECT_EQ(a.pString->Length(), 1500u);
    EXPECT_TRUE(a.pString->OwnsText());
    EXPECT_NE(a.pString->text, text.c_str());

    RValue b(a);
    RValue c;
    c = a;
    EXPECT_EQ(b.pString, a.pString);
    EXPECT_EQ(c.pString, a.pString);
    EXPECT_EQ(a.pString->refCount.load(), 3);
    EXPECT_EQ(LargeBlocks() - before, made); // nothing copied

    // The record's address is kept apart because releasing a clears a.pString. It stays valid
    // through the next two releases, which take the count from 3 to 1, as b still holds it.
    ValueString* record = a.pString;
    a.ReleaseIfCounted();
    EXPECT_EQ(a.pString, nullptr); // the payload is cleared on release
    EXPECT_EQ(a.kind, VALUE_STRING);
    c.ReleaseIfCounted();
    EXPECT_EQ(record->refCount.load(), 1);
    EXPECT_EQ(LargeBlocks() - before, made);
    EXPECT_EQ(std::string(RValueGetCString(&b)), text);
    // The last holder goes, so the record and its text are freed and the block count returns to
    // the starting value.
    b.ReleaseIfCounted();
    EXPECT_EQ(LargeBlocks(), before);
}

TEST_F(RValueTest, ConstantStringFreesOnlyItsRecord) {
    // A static text: freeing it would be caught by the sanitizers and would
    // corrupt the bytes below.
    static char constantText[] = "constant text";
    RValue v;
    v.flags = 5;
    InitConstantString(&v, constantText);
    EXPECT_EQ(v.kind, VALUE_STRING);
    EXPECT_EQ(v.flags, 5u); // untouched
    EXPECT_EQ(v.pString->text, constantText);
    // The top bit of the length field marks a text the record does not own. Length() strips it, so
    // code that reads the raw field would see a huge number instead of 13.
    EXPECT_EQ(v.pString->length, 13u | 0x80000000u);
    EXPECT_EQ(v.pString->Length(), 13u);
    EXPECT_FALSE(v.pString->OwnsText());
    RValue copy(v);
    copy.ReleaseIfCounted();
    v.ReleaseIfCounted();
    EXPECT_STREQ(constantText, "constant text");

    RValue empty;
    InitConstantString(&empty, nullptr);
    EXPECT_EQ(empty.pString->text, nullptr);
    // A null text gets a record too, but its length carries no ownership mark.
    EXPECT_EQ(empty.pString->length, 0u);
    empty.ReleaseIfCounted();
}

TEST_F(RValueTest, NullTextAndCStrings) {
    RValue v = Number(3);
    // A non-zero start makes the clearing visible: SetStringValue resets the flags, while
    // CreateStringValue below keeps the 9 it finds.
    v.flags = 7;
    SetStringValue(&v, nullptr);
    EXPECT_EQ(v.kind, VALUE_STRING);
    EXPECT_EQ(v.flags, 0u);
    ASSERT_NE(v.pString, nullptr);
    EXPECT_EQ(v.pString->text, nullptr);
    EXPECT_EQ(v.pString->refCount.load(), 1);
    EXPECT_EQ(v.pString->length, 0u);
    // A record with a null text yields a null pointer, unlike a value that is no string or has no
    // record: those yield the shared zero record, which reads as an empty string. Callers have to
    // expect both results.
    EXPECT_EQ(RValueGetCString(&v), nullptr);
    v.ReleaseIfCounted();

    RValue number = Number(1);
    EXPECT_EQ(RValueGetCString(&number), GetStaticZeroRecord());
    EXPECT_EQ(*GetStaticZeroRecord(), 0);
    RValue noRecord;
    noRecord.pString = nullptr;
    noRecord.kind = VALUE_STRING;
    EXPECT_EQ(RValueGetCString(&noRecord), GetStaticZeroRecord());
    noRecord.ReleaseIfCounted();

    RValue created;
    created.flags = 9;
    CreateStringValue(&created, "made");
    EXPECT_EQ(created.flags, 9u);
    EXPECT_STREQ(RValueGetCString(&created), "made");
    EXPECT_EQ(created.pString->Length(), 4u);
    // The new text may be the value's own: it is copied before the release.
    SetStringValue(&created, RValueGetCString(&created));
    EXPECT_STREQ(RValueGetCString(&created), "made");
    created.ReleaseIfCounted();
}

TEST_F(RValueTest, AssignStringHeaderCopyOwnsItsText) {
    static char caption[] = "window caption";
    RValue holder;
    InitConstantString(&holder, caption);
    RValue v = Number(2);
    v.flags = 3;
    // Unlike a plain assignment, which shares the record, this makes a second record with its own
    // text, even when the source text is constant. Releasing v therefore leaves the holder's count
    // at 1.
    v.AssignStringHeaderCopy(holder.pString);
    EXPECT_EQ(v.kind, VALUE_STRING);
    EXPECT_EQ(v.flags, 0u);
    EXPECT_NE(v.pString, holder.pString);
    EXPECT_NE(v.pString->text, caption);
    EXPECT_STREQ(v.pString->text, caption);
    EXPECT_TRUE(v.pString->OwnsText());
    EXPECT_EQ(v.pString->refCount.load(), 1);
    v.ReleaseIfCounted();
    EXPECT_EQ(holder.pString->refCount.load(), 1);
    EXPECT_STREQ(caption, "window caption");

    // No record yet: the empty string.
    v.AssignStringHeaderCopy(nullptr);
    EXPECT_EQ(v.kind, VALUE_STRING);
    EXPECT_STREQ(RValueGetCString(&v), "");
    // Its own record: copied before the old payload goes.
    v.AssignStringHeaderCopy(holder.pString);
    v.AssignStringHeaderCopy(v.pString);
    EXPECT_STREQ(RValueGetCString(&v), "window caption");
    v.ReleaseIfCounted();
    holder.ReleaseIfCounted();
}

TEST_F(RValueTest, BoolsAndInts) {
    RValue v;
    v.InitBool(1);
    EXPECT_EQ(v.kind, VALUE_BOOL);
    EXPECT_EQ(v.val, 1.0);
    // A string is put in first so that the assignment has a counted payload to replace.
    SetStringValue(&v, "gone");
    v.AssignBool(7);
    EXPECT_EQ(v.kind, VALUE_BOOL);
    // Any non-zero input is stored as exactly 1.0, here from 7. Booleans live in the
    // floating-point payload.
    EXPECT_EQ(v.val, 1.0);
    v.AssignBool(0);
    EXPECT_EQ(v.val, 0.0);
    SetStringValue(&v, "gone too");
    v.AssignInt(-12);
    // Integers assigned this way become ordinary numbers, not VALUE_INT32.
    EXPECT_EQ(v.kind, VALUE_REAL);
    EXPECT_EQ(v.val, -12.0);
}

TEST_F(RValueTest, SetAssetRef) {
    // The input has a type in its top byte and an index in the low 24 bits. The result has the
    // full type id in the upper 32 bits and the index in the lower 32. So type 3 with index
    // 0x123456 becomes 0x1000003 and 0x123456. Type 14 breaks the pattern of adding 0x1000000: it
    // maps to 0x4000001, the id named "instance" in the next test.
    struct Case {
        uint32_t encoded;
        int32_t typeId;
        int32_t index;
    } cases[] = {
        {(14u << 24) | 5, 0x4000001, 5},
        {(1u << 24) | 2, 0x1000001, 2},
        {0u, 0x1000000, 0},
        {(13u << 24) | 0xFFFFFF, 0x100000D, 0xFFFFFF},
        {(3u << 24) | 0x123456, 0x1000003, 0x123456},
    };
    for (const Case& c : cases) {
        RValue v;
        SetStringValue(&v, "released first");
        v.SetAssetRef(c.encoded);
        EXPECT_EQ(v.kind, VALUE_REF) << c.encoded;
        EXPECT_EQ(static_cast<int32_t>(v.v64 >> 32), c.typeId) << c.encoded;
        EXPECT_EQ(static_cast<int32_t>(v.v64 & 0xFFFFFFFF), c.index) << c.encoded;
    }
}

TEST_F(RValueTest, RefTypeNames) {
    struct Case {
        const char* name;
        int32_t id;
    } found[] = {
        {"ds_map", 0x2000002},
        {"instance", 0x4000001},
        {"object", 0x1000000},
        {"tileset", 0x100000D},
        {"flexpanel", 0x8000007},
        {"dbgref", 0x4000002},
        {"particle_system_resource", 0x100000B},
    };
    for (const Case& c : found) {
        EXPECT_EQ(FindRefTypeByName(c.name), c.id) << c.name;
        EXPECT_STREQ(GetRefTypeName(c.id), c.name) << c.name;
    }
    // Only an exact match counts: other case, a shortened name or a trailing space all fail.
    // "unknown" is what the reverse lookup answers for a missing id, yet it is not itself a name
    // that can be found.
    for (const char* missing : {"DS_MAP", "ds_ma", "ds_map ", "", "unknown"})
        EXPECT_EQ(FindRefTypeByName(missing), -1) << missing;
    EXPECT_EQ(FindRefTypeByName(nullptr), -1);
    for (int32_t id : {0x1234, 0, -1, 0x2000003, 0x100000E})
        EXPECT_STREQ(GetRefTypeName(id), "unknown") << id;
    // Every row round-trips.
    for (const RefTypeEntry& entry : g_RefTypeTable) {
        // This holds only while names and ids are both unique in the table; two rows sharing
        // either one could not both come back unchanged.
        EXPECT_EQ(FindRefTypeByName(entry.name), entry.id) << entry.name;
        EXPECT_STREQ(GetRefTypeName(entry.id), entry.name);
    }
}

TEST_F(RValueTest, AssignmentCopiesKindFlagsAndPayload) {
    RValue a;
    SetStringValue(&a, "left");
    RValue b;
    SetStringValue(&b, "right");
    b.flags = 6;
    ValueString* right = b.pString;

    a = b; // old string released, new one shared, flags follow
    EXPECT_EQ(a.pString, right);
    EXPECT_EQ(a.flags, 6u);
    EXPECT_EQ(right->refCount.load(), 2);
    RValue& same = a;
    a = same; // self-assignment changes nothing
    EXPECT_EQ(right->refCount.load(), 2);

    RValue n = Number(4.5);
    n.flags = 1;
    a = n; // string over-written by a number
    EXPECT_EQ(a.kind, VALUE_REAL);
    EXPECT_EQ(a.val, 4.5);
    EXPECT_EQ(a.flags, 1u);
    // Overwriting the string with a number gave back a's hold, leaving b as the sole holder.
    EXPECT_EQ(right->refCount.load(), 1);

    RValue i;
    i.v64 = 0;
    i.v32 = -9;
    i.kind = VALUE_INT32;
    a = i;
    EXPECT_EQ(a.kind, VALUE_INT32);
    EXPECT_EQ(a.v32, -9);

    // A bit-for-bit copy that took no reference, assigned over the only
    // holder of the record: the record must survive.
    RValue alias;
    std::memcpy(static_cast<void*>(&alias), &b, sizeof(RValue));
    // Dropping b's hold before taking the new one would move the count from 1 to 0 and free the
    // very record being assigned. Only b is released afterwards, because alias never had a hold of
    // its own.
    b = alias;
    EXPECT_EQ(right->refCount.load(), 1);
    EXPECT_STREQ(RValueGetCString(&b), "right");
    b.ReleaseIfCounted();
}

TEST_F(RValueTest, HolderReleasesAtScopeEnd) {
    const std::string text(2000, 'h');
    const uint32_t before = LargeBlocks();
    {
        RValueHolder held;
        SetStringValue(&held, text.c_str());
        EXPECT_GT(LargeBlocks(), before);
        // The second holder takes its own reference, so both destructors must run before the text
        // is freed.
        RValueHolder second(static_cast<const RValue&>(held)); // an explicit copy of the value
        EXPECT_EQ(held.pString->refCount.load(), 2);
    }
    EXPECT_EQ(LargeBlocks(), before);
}

TEST_F(RValueTest, StringCountsAreSafeAcrossThreads) {
    RValue shared;
    SetStringValue(&shared, "shared between threads");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&shared] {
            for (int i = 0; i < 20000; ++i) {
                // With four threads this makes 80,000 pairs of increment and decrement on one
                // count; a count that was not atomic could lose some. The value outside keeps its
                // hold throughout, so no thread ever brings the count to zero.
                RValue copy(shared);
                copy.ReleaseIfCounted();
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(shared.pString->refCount.load(), 1);
    shared.ReleaseIfCounted();
}

TEST_F(RValueTest, MemoryManagerMutexIsRecursive) {
    CreateMemoryManagerMutex();
    LockMemoryManagerMutex();
    LockMemoryManagerMutex();
    // Making and releasing a string while this thread holds the lock twice must not block.
    RValue v;
    SetStringValue(&v, "released under the held lock");
    v.ReleaseIfCounted();

    // Another thread waits until both holds are given back. The pauses only
    // give the contender time to reach the lock; a slow machine can make the
    // check weaker, never fail it wrongly.
    std::atomic<bool> waiting{false};
    std::atomic<bool> acquired{false};
    std::thread contender([&] {
        // Set before the lock is requested, so the main thread knows the contender is running
        // before it starts its pause.
        waiting = true;
        LockMemoryManagerMutex();
        acquired = true;
        UnlockMemoryManagerMutex();
    });
    while (!waiting)
        std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(acquired);
    UnlockMemoryManagerMutex();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(acquired); // still held once
    UnlockMemoryManagerMutex();
    // The join has to follow the second unlock: the contender ends only after getting the lock, so
    // joining earlier would hang.
    contender.join();
    EXPECT_TRUE(acquired);
}

TEST_F(RValueTest, SmallHelpers) {
    EXPECT_EQ(DuplicateString(nullptr), nullptr);
    char* copy = DuplicateString("dup");
    EXPECT_STREQ(copy, "dup");
    FreeMemoryBlock(copy);

    struct Record {
        void* first;
        int second;
    } record = {&record, 3};
    // The record's first member holds the record's own address, so reading the pointer stored
    // there gives back the address passed in.
    EXPECT_EQ(LoadFirstPointer(&record), &record);

    void* block = RuntimeAlloc(40);
    std::memset(block, 0xAB, 40);
    // The result replaces the old pointer because growing may move the block. Byte 39, the last of
    // the original 40, shows that the whole content came along.
    block = RuntimeRealloc(block, 400);
    EXPECT_EQ(static_cast<unsigned char*>(block)[39], 0xAB);
    RuntimeFree(block);
}

TEST_F(RValueTest, TextBuilderGrowth) {
    CTextBuilder builder;
    struct Step {
        uint32_t needed;
        uint32_t capacity; // 1.5 x capacity, or 1.5 x needed when larger
    } steps[] = {{10, 15}, {15, 15}, {16, 24}, {30, 45}, {46, 69}, {200, 300}};
    // All steps run on one builder, so each starts from the capacity the previous one left. A need
    // of 15 fits in 15 and changes nothing. A need of 16 does not: 1.5 times the capacity is 22
    // and 1.5 times the need is 24, so 24 is taken.
    for (const Step& s : steps) {
        builder.Reserve(s.needed);
        EXPECT_EQ(builder.capacity, s.capacity) << s.needed;
    }
    builder.Clear();
    builder.Append("abc");
    // The explicit length takes only "de" from the text, and the null text after it adds nothing,
    // which gives 5 bytes in all.
    builder.Append("defgh", 2);
    builder.Append(nullptr);
    EXPECT_EQ(builder.length, 5u);
    EXPECT_STREQ(builder.data, "abcde");
    std::string longer(1000, 'x');
    builder.Append(longer.c_str());
    EXPECT_EQ(builder.length, 1005u);
    EXPECT_EQ(std::string(builder.data), "abcde" + longer);
    // The capacity has to cover the 1,005 characters and the terminating zero.
    EXPECT_GE(builder.capacity, 1006u);
}

TEST_F(RValueTest, StructValuesNamedByObjectKind) {
    struct Case {
        int objectKind;
        const char* name;
    } cases[] = {{OBJECT_KIND_SCRIPTREF, "method"},
                 {OBJECT_KIND_STRUCT, "struct"},
                 {OBJECT_KIND_PROPERTY, "struct"},
                 {OBJECT_KIND_PROTOTYPE, "struct"}};
    for (const Case& c : cases) {
        RValue v;
        if (c.objectKind == OBJECT_KIND_SCRIPTREF)
            v.pObject = new CScriptRef(0, VALUE_UNSET);
        else
            v.pObject = VVObjectBase::Alloc(0, VALUE_UNSET, c.objectKind, false);
        v.kind = VALUE_OBJECT;
        // The name comes from the kind of the object behind the value: of these four, only a
        // script reference is called "method".
        EXPECT_STREQ(GetKindName(&v), c.name) << c.objectKind;
    }
}

// Counts its destructions; stands for a native object a pointer value owns.
class OwnedThing : public CInstanceBase {
public:
    // The counter belongs to the caller and must outlive the object, so that it can still be read
    // after the deletion.
    explicit OwnedThing(int* destroyed) : m_destroyed(destroyed) {}
    ~OwnedThing() override { ++*m_destroyed; }
    RValue* GetVarRef(int) override { return nullptr; }
    RValue* GetOwnVarRef(int) override { return nullptr; }

private:
    int* m_destroyed;
};

TEST_F(RValueTest, ReleaseDeletesOnlyOwnedPointers) {
    struct Case {
        uint32_t flags;
        bool full; // Release rather than ReleaseIfCounted
        int destroyed;
    } cases[] = {{RVALUE_FLAG_OWNS_POINTER, true, 1}, {0, true, 0}, {RVALUE_FLAG_OWNS_POINTER, false, 0}};
    // Deletion needs both the ownership flag and the full Release. ReleaseIfCounted leaves the
    // object alone even with the flag set, as pointers are not a counted kind.
    for (const Case& c : cases) {
        int destroyed = 0;
        OwnedThing* thing = new OwnedThing(&destroyed);
        RValue v;
        v.ptr = thing;
        v.flags = c.flags;
        v.kind = VALUE_PTR;
        if (c.full)
            v.Release();
        else
            v.ReleaseIfCounted();
        EXPECT_EQ(destroyed, c.destroyed) << c.flags << c.full;
        // Where the value did not delete the object, the test still owns it.
        if (destroyed == 0) delete thing;
    }
    RValue nullPointer;
    nullPointer.ptr = nullptr;
    nullPointer.flags = RVALUE_FLAG_OWNS_POINTER;
    nullPointer.kind = VALUE_PTR;
    // The ownership flag with a null pointer must be harmless.
    nullPointer.Release();
}

// Appending in place: only to a text that one holder owns alone; the block
// grows by doubling; the added text may be the record's own; the ASCII mark
// follows what was added.
TEST_F(RValueTest, AppendingInPlaceTakesOnlyAUniquelyHeldOwnedText) {
    RValueHolder value;
    CreateStringValue(&value, "ab");
    ValueString* record = value.pString;
    // For a text known to be ASCII, the number of characters equals the number of bytes.
    EXPECT_EQ(record->KnownCharacters(), 2);

    ASSERT_TRUE(AppendToUniqueString(record, "cd", 2, true));
    EXPECT_STREQ(record->text, "abcd");
    EXPECT_EQ(record->Length(), 4u);
    EXPECT_EQ(record->KnownCharacters(), 4);
    const uint32_t room = record->capacity;
    EXPECT_GE(room, 4u);

    // Its own text, across a growth of the block.
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(AppendToUniqueString(record, record->text, record->Length(), true));
    // Four doublings take 4 bytes to 64. Each time the source lies inside the block being
    // extended, so growth must not lose those bytes before they are copied.
    EXPECT_EQ(record->Length(), 64u);
    std::string expected;
    for (int i = 0; i < 16; ++i)
        expected += "abcd";
    EXPECT_EQ(std::string(record->text), expected);

    ASSERT_TRUE(AppendToUniqueString(record, "\xC3\xA9", 2, false));
    // The two added bytes encode a single UTF-8 character, so bytes and characters no longer
    // agree. The character count becomes unknown, while Length() goes on counting bytes, 66 here.
    EXPECT_EQ(record->KnownCharacters(), -1);
    EXPECT_EQ(record->Length(), 66u);

    // A second holder: nothing changes.
    RValueHolder copy;
    CopyRValue(&copy, &value);
    // Both values share the record, so an append in place would also change the text seen through
    // the other one. The refusal leaves it to the caller to build a new string.
    EXPECT_FALSE(AppendToUniqueString(record, "x", 1, true));
    EXPECT_EQ(record->Length(), 66u);

    // A text the record does not own.
    RValueHolder constant;
    InitConstantString(&constant, "fixed");
    EXPECT_EQ(constant.pString->KnownCharacters(), 5);
    // The record has a single holder, but its text is not its own, so the append is refused as
    // well.
    EXPECT_FALSE(AppendToUniqueString(constant.pString, "x", 1, true));
    EXPECT_STREQ(constant.pString->text, "fixed");
}

TEST(IsPlainASCII, AcceptsOnlyBytesOneTo127) {
    const std::string longText(37, 'a');
    EXPECT_TRUE(IsPlainASCII(longText.data(), longText.size()));
    EXPECT_TRUE(IsPlainASCII("", 0));
    // The positions try the edges of eight-byte groups: the first and last byte of the first
    // group, the start of the second, the middle of a later one, and the very last byte. With 37
    // bytes, that last one lies in the five left over after four full groups.
    for (size_t at : {size_t{0}, size_t{7}, size_t{8}, size_t{20}, size_t{36}}) {
        std::string text = longText;
        text[at] = '\x80';
        EXPECT_FALSE(IsPlainASCII(text.data(), text.size())) << at;
        // A zero byte inside the given length is rejected rather than taken as the end of the
        // text, while 0x7F below is the highest value accepted.
        text[at] = '\0';
        EXPECT_FALSE(IsPlainASCII(text.data(), text.size())) << at;
        text[at] = '\x7F';
        EXPECT_TRUE(IsPlainASCII(text.data(), text.size())) << at;
    }
}

} // namespace
