// The object model: pools, property storage and lookup, typed setters, weak
// references, class prototypes and the root container.
#include "Core/VVObject.h"
#include "Core/Error.h"
#include "Core/Exception.h"
#include "Core/GC.h"
#include "Core/Internal/GCThread.h"
#include "Core/Prototype.h"
#include "Core/VVObjectKinds.h"
#include "Core/ValueArray.h"
#include "Core/Variable.h"
#include "Platform/MainThread.h"

#include "RuntimeTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The process's main thread runs the tests.
[[maybe_unused]] const bool kMainThreadMarked = (MarkMainThread(), true);

// A name no earlier test (or repetition) has given a slot id.
std::string FreshName(const char* base) {
    // The counter belongs to the process and is shared by all base names, so a repeated run in the
    // same process goes on counting instead of starting again. If the first two calls pass
    // "lockedInt" and "home", they return "lockedInt1" and "home2". Tests that expect
    // FindVariableSlot to answer -1 depend on this, because a name that has a slot id would make
    // them fail.
    static int counter = 0;
    return std::string(base) + std::to_string(++counter);
}

// Each test body runs between BeginRuntimeTest and EndRuntimeTest.
class VVObjectTest : public ::testing::Test {
protected:
    void SetUp() override { runtime_test::BeginRuntimeTest(); }
    void TearDown() override { runtime_test::EndRuntimeTest(); }

    // Alloc leaves m_prototype null, so the shared struct prototype is attached in a second step.
    // Tests that look at a bare object, or that bind a prototype of their own, call Alloc directly
    // instead.
    static VVObjectBase* NewStruct() {
        VVObjectBase* object = VVObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
        SetPlainStructPrototype(object);
        return object;
    }
};

// Freeing a and then b leaves b at the head of the pool, so the next two allocations of the same
// kind must return b first and a second.
TEST_F(VVObjectTest, PooledStructsAreReusedLastFreedFirst) {
    VVObjectBase* a = NewStruct();
    VVObjectBase* b = NewStruct();
    GCFreeObject(a, false);
    GCFreeObject(b, false);
    EXPECT_EQ(GetObjectPoolHead(OBJECT_KIND_STRUCT), b);

    // Alloc is used here rather than NewStruct, because NewStruct would set m_prototype and hide
    // whether the reused object came back with it cleared.
    VVObjectBase* first = VVObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    VVObjectBase* second = VVObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    EXPECT_EQ(first, b);
    EXPECT_EQ(second, a);
    // A reused object is registered again, fresh.
    EXPECT_GE(first->m_registryIndex, 0);
    EXPECT_EQ(first->m_prototype, nullptr);
    EXPECT_EQ(first->m_flags, OBJECT_FLAG_EXTENSIBLE);
    // m_registryIndex must be the position of the object's own entry, so the index and the
    // registry table are checked against each other.
    EXPECT_EQ(g_GCRegistry.m_entries[first->m_registryIndex], first);
}

TEST_F(VVObjectTest, GetVarRefReadsThePrototypeCellGetOwnVarRefMakesAnOwnOne) {
    VVObjectBase* prototype = NewStruct();
    prototype->AddReal("sharedValue", 5.0, PROPERTY_DEFAULT);
    VVObjectBase* object = NewStruct();
    // This replaces the shared struct prototype set by NewStruct, so a lookup that misses in the
    // object goes on to the one holding sharedValue.
    object->m_prototype = prototype;
    const int slot = FindVariableSlot("sharedValue");
    // AddReal gave the name its slot id, so the plain find succeeds here without registering
    // anything.
    ASSERT_GE(slot, kFirstUserVariableSlot);

    RValue* viaChain = object->GetVarRef(slot);
    EXPECT_EQ(viaChain, prototype->FindSlot(slot));
    viaChain->val = 9.0; // a write through it changes the prototype
    EXPECT_EQ(prototype->FindSlot(slot)->val, 9.0);
    EXPECT_EQ(object->FindSlot(slot), nullptr);

    // GetOwnVarRef does not stop at the prototype's cell. It makes a cell in the object itself,
    // which starts with the object's default kind and not with the 9.0 stored in the prototype. A
    // caller that wants to write to one object must use this call, since a write through GetVarRef
    // can reach each object sharing the prototype.
    RValue* own = object->GetOwnVarRef(slot);
    EXPECT_NE(own, viaChain);
    EXPECT_EQ(own->kind, VALUE_UNSET);
    EXPECT_EQ(object->FindSlot(slot), own);
}

// When the lookup finds no cell, GetVarRef makes one in the object instead of returning null. The
// cell stays unset, and HasProperty does not count an unset cell, so FindSlot finds it while
// HasProperty still answers false.
TEST_F(VVObjectTest, GetVarRefOfAnUnknownNameMakesAnUnsetOwnCell) {
    VVObjectBase* object = NewStruct();
    const int slot = FindOrAddVariableSlot("neverAssignedAnywhere");
    RValue* cell = object->GetVarRef(slot);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->kind, VALUE_UNSET);
    EXPECT_EQ(object->FindSlot(slot), cell);
    EXPECT_FALSE(object->HasProperty("neverAssignedAnywhere"));
}

TEST_F(VVObjectTest, DefaultKindIsGivenToCellsALookupCreates) {
    // The second argument of Alloc is the kind given to cells that a lookup creates. With
    // VALUE_UNDEFINED here the new cell is undefined, where the VALUE_UNSET used by NewStruct
    // would make it unset.
    VVObjectBase* object = VVObjectBase::Alloc(0, VALUE_UNDEFINED, OBJECT_KIND_STRUCT, false);
    RValue* cell = object->GetOwnVarRef(FindOrAddVariableSlot("defaulted"));
    EXPECT_EQ(cell->kind, VALUE_UNDEFINED);
    EXPECT_EQ(cell->v64, 0);
}

// Looking up an unknown name must not register it, or mere reads would fill the name table. The
// order of the steps matters: the -1 has to be seen before FindOrCreateProperty, which does
// register the name.
TEST_F(VVObjectTest, FindPropertyNeverGivesANameASlotId) {
    VVObjectBase* object = NewStruct();
    const std::string name = FreshName("nameSeenOnlyByFind");
    EXPECT_EQ(object->FindProperty(name.c_str()), nullptr);
    EXPECT_EQ(FindVariableSlot(name.c_str()), -1);
    RValue* cell = object->FindOrCreateProperty(name.c_str());
    ASSERT_NE(cell, nullptr);
    EXPECT_GE(FindVariableSlot(name.c_str()), kFirstUserVariableSlot);
    EXPECT_EQ(object->FindProperty(name.c_str()), cell);
}

TEST_F(VVObjectTest, TypedSettersStoreKindValueAndAttributes) {
    VVObjectBase* object = NewStruct();
    int marker = 0;
    struct Case {
        const char* name;
        // Lambdas without captures convert to this one function pointer type, so setters with
        // different value types fit in one table. The void* argument is needed just by the setPtr
        // row, which stores the address of marker.
        RValue* (*set)(VVObjectBase*, void*);
        uint32_t kind;
        double real;  // checked for numeric kinds
        int64_t bits; // checked for the others
    };
    const Case cases[] = {
        {"setInt", [](VVObjectBase* o, void*) { return o->AddInt("setInt", -7, 1); }, VALUE_REAL, -7.0, 0},
        {"setReal", [](VVObjectBase* o, void*) { return o->AddReal("setReal", 2.5, 1); }, VALUE_REAL, 2.5, 0},
        {"setBool", [](VVObjectBase* o, void*) { return o->AddBool("setBool", 1, 1); }, VALUE_BOOL, 1.0, 0},
        // The low byte of the argument becomes the double: 2 stays 2.0.
        {"setBoolTwo", [](VVObjectBase* o, void*) { return o->AddBool("setBoolTwo", 2, 1); }, VALUE_BOOL, 2.0,
         0},
        {"setBoolLowByte", [](VVObjectBase* o, void*) { return o->AddBool("setBoolLowByte", 0x101, 1); },
         VALUE_BOOL, 1.0, 0},
        {"setInt64", [](VVObjectBase* o, void*) { return o->AddInt64("setInt64", int64_t{1} << 40, 1); },
         VALUE_INT64, 0, int64_t{1} << 40},
        {"setRef",
         [](VVObjectBase* o, void*) { return o->AddRef("setRef", (int64_t{0x2000001} << 32) | 3, 1); },
         VALUE_REF, 0, (int64_t{0x2000001} << 32) | 3},
        {"setPtr", [](VVObjectBase* o, void* p) { return o->AddPointer("setPtr", p, 1); }, VALUE_PTR, 0, 0},
    };
    // All rows write to the same object under different names, so a setter also has to work when
    // the object already holds the earlier properties.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RValue* cell = c.set(object, &marker);
        ASSERT_NE(cell, nullptr);
        EXPECT_EQ(cell, object->FindProperty(c.name));
        EXPECT_EQ(cell->kind, c.kind);
        EXPECT_EQ(cell->flags, 1u);
        // The kind decides which field is compared. AddInt stores a VALUE_REAL, so its -7 is
        // checked as the double -7.0, while AddInt64 keeps the integer and 1 << 40 is checked
        // through v64.
        if (c.kind == VALUE_REAL || c.kind == VALUE_BOOL)
            EXPECT_EQ(cell->val, c.real);
        else if (c.kind == VALUE_PTR)
            EXPECT_EQ(cell->ptr, &marker);
        else
            EXPECT_EQ(cell->v64, c.bits);
    }

    // Strings are checked apart from the table because they are compared by content and not by a
    // number or an address.
    RValue* text = object->AddString("setString", "hello", 6);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->kind, VALUE_STRING);
    EXPECT_EQ(text->flags, 6u);
    EXPECT_STREQ(RValueGetCString(text), "hello");
    // Overwriting a string releases it; the cell keeps the new value.
    ASSERT_EQ(object->AddInt("setString", 3, 7), text);
    // The overwrite reused the same cell, so the pointer taken when the string was added now shows
    // the new kind.
    EXPECT_EQ(text->kind, VALUE_REAL);
}

// On an object that may not be extended, each setter returns null for a new name and adds no cell.
TEST_F(VVObjectTest, TypedSettersOnANonExtensibleObjectChangeNothing) {
    VVObjectBase* object = NewStruct();
    object->m_flags &= ~OBJECT_FLAG_EXTENSIBLE;
    // The name has to be fresh, because the check at the end expects it to have no slot id. That
    // check shows that a refused AddInt does not register the name either.
    const std::string lockedInt = FreshName("lockedInt");
    EXPECT_EQ(object->AddInt(lockedInt.c_str(), 1, 7), nullptr);
    EXPECT_EQ(object->AddReal("lockedReal", 1.0, 7), nullptr);
    EXPECT_EQ(object->AddBool("lockedBool", 1, 7), nullptr);
    EXPECT_EQ(object->AddString("lockedString", "x", 7), nullptr);
    EXPECT_EQ(object->AddObject("lockedObject", object, 7), nullptr);
    RValue number;
    number.val = 1.0;
    number.kind = VALUE_REAL;
    EXPECT_EQ(object->AddValue("lockedValue", &number, 7), nullptr);
    // The slot id is made by the test itself before the setter runs, so this name is registered
    // even though the property is refused.
    EXPECT_EQ(object->AddRealBySlot(FindOrAddVariableSlot("lockedBySlot"), 1.0, 7), nullptr);
    // (A reused struct may keep its empty map.)
    EXPECT_TRUE(object->m_propertyMap == nullptr || object->m_propertyMap->GetCount() == 0);
    EXPECT_EQ(FindVariableSlot(lockedInt.c_str()), -1);
}

// AddValue copies the value into the cell but shares the string buffer. The count of 2 stands for
// the holder text and the new cell. The attributes come from the argument, so the source's flags
// of 0 are replaced by 5.
TEST_F(VVObjectTest, AddValueSharesAStringAndOverwritesTheAttributes) {
    VVObjectBase* object = NewStruct();
    RValueHolder text;
    SetStringValue(&text, "shared");
    text.flags = 0;
    RValue* cell = object->AddValue("copied", &text, 5);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->pString, text.pString);
    EXPECT_EQ(text.pString->refCount.load(), 2);
    EXPECT_EQ(cell->flags, 5u);
    // Whatever AddValue protects from the collector while it works must be given up again by the
    // time it returns, so the root depth is back at 0.
    EXPECT_EQ(GCGetRootDepth(), 0);
}

// Released cells go on a free list that is used from its newest end: after releasing a and then b,
// the allocations return b and then a.
TEST_F(VVObjectTest, ValueCellsAreReusedLastInFirstOut) {
    RValue* a = AllocValueSlot();
    RValue* b = AllocValueSlot();
    const uint64_t freeBefore = GetValueSlotPoolFreeBytes();
    ReleaseValueSlot(a, nullptr);
    ReleaseValueSlot(b, nullptr);
    // The free byte count has to rise by exactly the size of two cells, which shows that both went
    // to the pool.
    EXPECT_EQ(GetValueSlotPoolFreeBytes(), freeBefore + 2 * sizeof(RValue));
    EXPECT_EQ(AllocValueSlot(), b);
    EXPECT_EQ(AllocValueSlot(), a);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 16, 0u);
    // Both cells were taken again by the checks above, so they are handed back once more.
    ReleaseValueSlot(a, nullptr);
    ReleaseValueSlot(b, nullptr);
}

// GetValueObject compares the whole kind field and does not mask it. With bit 31 added to
// VALUE_OBJECT it returns null, although pObject still points to the struct. Strings and undefined
// values give null as well.
TEST_F(VVObjectTest, GetValueObjectOfValueKinds) {
    VVObjectBase* object = NewStruct();
    RValue value;
    value.pObject = object;
    value.kind = VALUE_OBJECT;
    EXPECT_EQ(GetValueObject(&value), object);
    value.kind = VALUE_OBJECT | 0x80000000u; // marks above the kind number match no kind
    EXPECT_EQ(GetValueObject(&value), nullptr);
    RValueHolder text;
    SetStringValue(&text, "not an object");
    EXPECT_EQ(GetValueObject(&text), nullptr);
    RValue undefinedValue;
    undefinedValue.kind = VALUE_UNDEFINED;
    EXPECT_EQ(GetValueObject(&undefinedValue), nullptr);
}

// The prototype is compared by address, so the two structs must point to one object and not to
// equal copies. The object and its prototype carry different class names: "Object" on the struct,
// "___struct___" on the prototype.
TEST_F(VVObjectTest, PlainStructsShareTheStructPrototype) {
    VVObjectBase* a = NewStruct();
    VVObjectBase* b = NewStruct();
    ASSERT_NE(a->m_prototype, nullptr);
    EXPECT_EQ(a->m_prototype, b->m_prototype);
    EXPECT_STREQ(a->m_class, "Object");
    EXPECT_STREQ(a->m_prototype->m_class, "___struct___");
    EXPECT_EQ(a->m_prototype->m_kind, OBJECT_KIND_PROTOTYPE);
    RValue* toString = a->m_prototype->FindProperty("toString");
    ASSERT_NE(toString, nullptr);
    EXPECT_EQ(toString->flags, 6u);
    EXPECT_TRUE(JS_IsCallable(toString));
    // SetPlainStructPrototype also has to leave the object with the standard property hooks, which
    // are compared here as function addresses.
    EXPECT_EQ(a->m_getOwnProperty, GetOwnPropertyByName);
    EXPECT_EQ(a->m_defineOwnProperty, DefineOwnProperty);
    EXPECT_EQ(a->m_deleteProperty, DeleteOwnProperty);
}

TEST_F(VVObjectTest, MethodObjectsShareTheMethodPrototype) {
    // Both objects wrap the same native routine and differ just in their name, so the shared
    // prototype cannot come from sharing one function object.
    CScriptRef* f = CreateNativeFunctionObject(MethodToText, 0, "first");
    CScriptRef* g = CreateNativeFunctionObject(MethodToText, 0, "second");
    ASSERT_NE(f->m_prototype, nullptr);
    EXPECT_EQ(f->m_prototype, g->m_prototype);
    EXPECT_STREQ(f->m_prototype->m_class, "[[Method]]");
    EXPECT_EQ(f->m_kind, OBJECT_KIND_SCRIPTREF);
    EXPECT_EQ(f->m_scope.kind, VALUE_UNSET);
    EXPECT_EQ(f->m_boundSelf.kind, VALUE_UNSET);

    RValue method;
    method.pObject = f;
    method.kind = VALUE_OBJECT;
    RValueHolder text;
    // The routine is called directly with the function object as its self. MethodToText builds its
    // text from the name given at creation, so "first" becomes "function first".
    f->m_nativeRoutine(text, AsInstance(f), nullptr, 0, nullptr);
    EXPECT_STREQ(RValueGetCString(&text), "function first");
}

TEST_F(VVObjectTest, WeakRefSetTargetToTheSameTargetKeepsTheList) {
    VVObjectBase* target = NewStruct();
    CWeakRef* weak = new CWeakRef();
    // Linking takes two calls: SetTarget stores the pointer in the reference, and AddWeakRef
    // enters the reference in the target's list. The count becomes 1 after the second call.
    weak->SetTarget(target);
    target->AddWeakRef(weak);
    ASSERT_EQ(target->m_weakRefCount, 1u);
    // No AddWeakRef follows this call. If SetTarget first took the reference out of the list, as
    // it does for a different target, the count would fall to 0 and the target would lose track of
    // the reference.
    weak->SetTarget(target);
    EXPECT_EQ(target->m_weakRefCount, 1u);
    EXPECT_EQ(target->m_weakRefs[0], weak);

    // A new target takes the reference out of the old target's list.
    VVObjectBase* other = NewStruct();
    // SetTarget clears the entry in the old target's list, but the entry in the new target's list
    // still has to be made by AddWeakRef.
    weak->SetTarget(other);
    other->AddWeakRef(weak);
    EXPECT_EQ(target->m_weakRefCount, 0u);
    EXPECT_EQ(weak->m_pTarget, other);
}

TEST_F(VVObjectTest, WeakRefRefReadsTheTargetAndRejectsAnIndex) {
    VVObjectBase* target = NewStruct();
    CWeakRef* weak = new CWeakRef();
    weak->SetTarget(target);
    target->AddWeakRef(weak);
    EXPECT_STREQ(weak->m_class, "WeakRef");

    // GetVarRef on this slot answers with the current target as an object value. FindSlot, used
    // further down, gives the cell stored in the object itself.
    RValue* ref = weak->GetVarRef(GetWeakRefSlotId());
    ASSERT_NE(ref, nullptr);
    EXPECT_EQ(ref->kind, VALUE_OBJECT);
    EXPECT_EQ(ref->pObject, target);

    RValue* cell = weak->FindSlot(GetWeakRefSlotId());
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->flags, 0u);
    RValue out;
    try {
        // Index 3 on a cell that is not an array must raise. If the call returns, FAIL ends the
        // test with a message instead of passing silently.
        GetValueAtIndex(&out, cell, weak, 3, false, false);
        FAIL() << "indexing ref did not raise";
    } catch (const VVQXLException& error) {
        // The message is searched for a part of its text and not compared whole, so other text
        // around it does not matter.
        EXPECT_NE(std::string(error.what()).find("trying to index a property which is not an array"),
                  std::string::npos)
            << error.what();
    }

    // Clearing the target also takes the reference out of the target's list, and a later read of
    // the slot gives undefined instead of the old object.
    weak->SetTarget(nullptr);
    EXPECT_EQ(target->m_weakRefCount, 0u);
    ref = weak->GetVarRef(GetWeakRefSlotId());
    EXPECT_EQ(ref->kind, VALUE_UNDEFINED);
}

// A getter in the form the property table expects. The result may already hold a counted value, so
// that is released before the fields are overwritten; otherwise its reference would never be given
// back.
void ReadSeven(RValue& result, CInstance*, CInstance*, int, RValue*) {
    result.ReleaseIfCounted();
    result.val = 7.0;
    result.kind = VALUE_REAL;
}

TEST_F(VVObjectTest, BindClassPrototypeMakesOneSharedPrototype) {
    static const ClassPropertyEntry kTable[] = {{"boundSeven", ReadSeven, nullptr}};
    // The null cache means that no prototype has been made yet. The first BindClassPrototype fills
    // it and the second finds it filled, so a and b end up with the same prototype.
    VVObjectBase* cache = nullptr;
    VVObjectBase* a = VVObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    VVObjectBase* b = VVObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    a->BindClassPrototype(&cache, "Widget", "WidgetPrototype", kTable, 1);
    b->BindClassPrototype(&cache, "Widget", "WidgetPrototype", kTable, 1);
    ASSERT_NE(cache, nullptr);
    EXPECT_EQ(a->m_prototype, cache);
    EXPECT_EQ(b->m_prototype, cache);
    EXPECT_STREQ(a->m_class, "Widget");
    EXPECT_STREQ(cache->m_class, "WidgetPrototype");
    EXPECT_EQ(cache->m_kind, OBJECT_KIND_PROTOTYPE);
    // The new prototype continues the chain at the general object prototype. It is also a member
    // of the root container, which the next check looks up.
    EXPECT_EQ(cache->m_prototype, GetObjectPrototype());
    EXPECT_TRUE(g_pRootContainer->m_pMembers->Find(cache) != nullptr);

    // Reading the property through an object calls the getter.
    RValue* value = a->GetVarRef(FindVariableSlot("boundSeven"));
    // The getter ran on behalf of a, so the caller sees the plain number 7.0 and not the property
    // object that the prototype stores.
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->kind, VALUE_REAL);
    EXPECT_EQ(value->val, 7.0);
    // The prototype's own cell holds the property object.
    RValue* holder = cache->FindProperty("boundSeven");
    ASSERT_NE(holder, nullptr);
    EXPECT_EQ(holder->kind, VALUE_OBJECT);
    EXPECT_EQ(holder->pObject->m_kind, OBJECT_KIND_PROPERTY);
    EXPECT_STREQ(holder->pObject->m_class, "Property");
}

TEST_F(VVObjectTest, RootContainerShrinksWhenSparse) {
    NewStruct(); // the shared prototypes join the real root container first
    // The global container is swapped for an empty one so that the member counts and capacities
    // below depend on this test alone.
    GCObjectContainer* saved = g_pRootContainer;
    GCObjectContainer* container = new GCObjectContainer();
    g_pRootContainer = container;
    VVObjectBase* members[21];
    for (VVObjectBase*& member : members) {
        member = NewStruct();
        AddToRootContainer(member);
    }
    // The capacities checked below follow from this starting size of 64 buckets.
    ASSERT_EQ(container->m_pMembers->GetCapacity(), 64);
    for (int i = 0; i < 5; ++i)
        RemoveFromRootContainer(members[i]);
    EXPECT_EQ(container->m_pMembers->GetCount(), 16);
    EXPECT_EQ(container->m_pMembers->GetCapacity(), 64); // 4 x 16 is not below 64
    // The sixth removal leaves 15 members, and 4 x 15 = 60 is below 64, so this is the removal
    // that shrinks the map.
    RemoveFromRootContainer(members[5]);
    EXPECT_EQ(container->m_pMembers->GetCount(), 15);
    EXPECT_EQ(container->m_pMembers->GetCapacity(), 32); // (int)(15 x 1.6666666) = 24 -> 32
    // Shrinking moves the members into a smaller table, so the 15 that remain are looked up again
    // to show that none was lost.
    for (int i = 6; i < 21; ++i)
        EXPECT_TRUE(container->m_pMembers->Find(members[i]) != nullptr);
    for (int i = 6; i < 21; ++i)
        RemoveFromRootContainer(members[i]);
    EXPECT_EQ(container->m_pMembers->GetCount(), 0);
    EXPECT_EQ(container->m_pMembers->GetCapacity(), 8); // never below 8
    // Later tests use the real container, so the saved pointer has to be put back.
    g_pRootContainer = saved;
}

// With a null g_pRootContainer, adding and removing both return without effect. The last check
// looks in the saved container to show that the object did not get there by another way.
TEST_F(VVObjectTest, RootContainerWithoutAContainerDoesNothing) {
    GCObjectContainer* saved = g_pRootContainer;
    g_pRootContainer = nullptr;
    VVObjectBase* object = NewStruct();
    AddToRootContainer(object);
    RemoveFromRootContainer(object);
    g_pRootContainer = saved;
    EXPECT_TRUE(saved->m_pMembers->Find(object) == nullptr);
}

// The constructor makes the array along with its holder, and the two point at each other. The
// array starts without an item block, so a null items goes with a length of 0.
TEST_F(VVObjectTest, ArrayHolderOwnsAZeroedArrayPointingBack) {
    GCArrayThing* holder = new GCArrayThing();
    ASSERT_NE(holder->m_pArray, nullptr);
    EXPECT_EQ(holder->m_pArray->holder, holder);
    EXPECT_EQ(holder->m_pArray->items, nullptr);
    EXPECT_EQ(holder->m_pArray->length, 0);
    EXPECT_EQ(holder->m_kind, OBJECT_KIND_ARRAY);
    EXPECT_GE(holder->m_registryIndex, 0);
}

// ---------------------------------------------------------------------------
// A plain struct's own property store: its first five properties live in the
// object, later ones in the value-cell pool, and the map behaves as any
// property map all along.

// Fresh slot ids whose home buckets in an 8-bucket map (identity hash: id + 1)
// are the given ones.
std::vector<int32_t> SlotsAtHomes(const std::vector<int>& homes) {
    std::vector<int32_t> slots;
    for (int home : homes) {
        // Ids are drawn until one falls on the wanted bucket. Slot 10 has home 3, since (10 + 1) &
        // 7 is 3, and slot 15 has home 0. Ids that miss stay registered and are simply not used.
        for (;;) {
            const int32_t slot = FindOrAddVariableSlot(FreshName("home").c_str());
            if (((slot + 1) & 7) == home) {
                slots.push_back(slot);
                break;
            }
        }
    }
    return slots;
}

// The keys come out in the map's own iteration order, so comparing two lists also compares how the
// maps are laid out.
std::vector<int32_t> KeysInOrder(const PropertyMap& map) {
    std::vector<int32_t> keys;
    for (const PropertyMap::Entry& entry : map)
        keys.push_back(entry.key);
    return keys;
}

// A struct whose first `count` slots hold their index.
VVObjectBase* StructWithNumbers(const std::vector<int32_t>& slots, size_t count) {
    // This repeats the two steps of NewStruct, which is a protected member of the fixture and
    // cannot be called from a free function.
    VVObjectBase* object = VVObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    SetPlainStructPrototype(object);
    // The value of each property is its index, so a cell that ends up under the wrong key shows a
    // wrong number. The count must not be larger than the number of slots.
    for (size_t i = 0; i < count; ++i)
        object->AddRealBySlot(slots[i], static_cast<double>(i), PROPERTY_DEFAULT);
    return object;
}

struct HomeCase {
    const char* name;
    std::vector<int> homes;
};

// Each row has more than five properties, so each one leaves the object's own store. The rows
// differ in how the keys collide: mostly spread out, all at bucket 3, or crowded around buckets 7
// and 0 so that probing has to wrap.
const HomeCase kHomeCases[] = {
    {"distinct homes", {1, 2, 3, 4, 5, 6, 7, 0, 1, 2}},
    {"one home", {3, 3, 3, 3, 3, 3, 3, 3}},
    {"runs wrapping past the last bucket", {7, 7, 6, 0, 7, 1, 6, 5, 7}},
};

TEST_F(VVObjectTest, GrowingPastTheOwnStoreKeepsEveryPropertyItsOrderAndItsCell) {
    for (const HomeCase& c : kHomeCases) {
        SCOPED_TRACE(c.name);
        const std::vector<int32_t> slots = SlotsAtHomes(c.homes);
        VVObjectBase* object = NewStruct();
        // The same insertions into a map of its own give the order to expect.
        PropertyMap reference;
        // The reference map starts with 8 buckets like the object's own map. A different start
        // would give other growth points and another order.
        reference.Init(8);
        std::vector<RValue*> cells;
        for (size_t i = 0; i < slots.size(); ++i) {
            SCOPED_TRACE(i);
            RValue* cell = object->AddRealBySlot(slots[i], static_cast<double>(i), PROPERTY_DEFAULT);
            ASSERT_NE(cell, nullptr);
            cells.push_back(cell);
            reference.Insert(slots[i], cell);
            // After each insertion the earlier properties are checked again, because code may hold
            // an RValue* across later additions. Growing the map may move its entries but not the
            // cells they point to.
            for (size_t k = 0; k <= i; ++k) {
                EXPECT_EQ(object->FindSlot(slots[k]), cells[k]) << "property " << k << " moved";
                EXPECT_EQ(cells[k]->val, static_cast<double>(k));
            }
            ASSERT_NE(object->m_propertyMap, nullptr);
            EXPECT_EQ(KeysInOrder(*object->m_propertyMap), KeysInOrder(reference));
            EXPECT_EQ(object->m_propertyMap->GetCapacity(), reference.GetCapacity());
            EXPECT_EQ(object->m_propertyMap->GetCount(), reference.GetCount());
        }
    }
}

TEST_F(VVObjectTest, ARemovedPropertyGivesItsCellBackAndTheNextPropertyTakesIt) {
    // The cell removed is one of the object's own (in the record, or, for
    // the fourth and fifth properties, in its extension) or, once the map
    // grew, one of the pool's (the seventh of seven).
    struct Case {
        const char* name;
        size_t properties;
        // The index counts from zero, so 3 and 4 are the fourth and fifth properties, and 6 is the
        // seventh, whose cell comes from the pool.
        size_t removed;
    } cases[] = {{"own cell", 3, 1},
                 {"own cell in the record's last line", 5, 2},
                 {"own cell in the extension", 5, 3},
                 {"last own cell", 5, 4},
                 {"pool cell", 7, 6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Eight slots are made, but a case uses at most the first seven. The last one, at home 0,
        // is kept for the property added after the removal.
        const std::vector<int32_t> slots = SlotsAtHomes({1, 2, 3, 4, 5, 6, 7, 0});
        VVObjectBase* object = StructWithNumbers(slots, c.properties);
        // As struct_remove does: out of the map, undefined, back to the pool.
        RValue* cell = object->FindSlot(slots[c.removed]);
        ASSERT_NE(cell, nullptr);
        ReleaseValueSlot(AllocValueSlot(), nullptr); // the pool's free list holds a cell
        const int64_t freeBefore = GetValueSlotMainFreeCount();
        object->m_propertyMap->Delete(slots[c.removed]);
        cell->kind = VALUE_UNDEFINED;
        ReleaseValueSlot(cell, nullptr);
        // The free count rises by one in each case, so it also counts a cell that went back to its
        // object and not to the pool.
        EXPECT_EQ(GetValueSlotMainFreeCount(), freeBefore + 1);
        EXPECT_EQ(object->FindSlot(slots[c.removed]), nullptr);
        // Indexes 0 to 4 are the five cells kept with the object. For these an allocation from the
        // pool must return some other cell.
        if (c.removed < 5) {
            // An own cell went back to its object, not to the pool (the
            // cell on its free list comes and goes back).
            RValue* pooled = AllocValueSlot();
            EXPECT_NE(pooled, cell);
            ReleaseValueSlot(pooled, nullptr);
        }

        // The next property must take the cell just given back, from the object or from the pool,
        // which brings the free count to where it was before the removal.
        RValue* added = object->AddRealBySlot(slots[7], 70.0, PROPERTY_DEFAULT);
        EXPECT_EQ(added, cell);
        EXPECT_EQ(GetValueSlotMainFreeCount(), freeBefore);
        for (size_t i = 0; i < c.properties; ++i) {
            if (i != c.removed) {
                EXPECT_EQ(object->FindSlot(slots[i])->val, static_cast<double>(i));
            }
        }
        EXPECT_EQ(object->FindSlot(slots[7])->val, 70.0);
    }
}

// Two properties stay within the map's first buckets and seven make it grow. Each size is freed
// with and without the flag, and the reused object has to look the same in all four cases.
TEST_F(VVObjectTest, AReusedStructStartsWithAnEmptyMapOfEightBuckets) {
    struct Case {
        const char* name;
        size_t properties;
        bool keepSmallMaps; // the flag the collector frees with
    } cases[] = {{"own buckets, kept", 2, true},
                 {"own buckets, freed", 2, false},
                 {"grown map, kept", 7, true},
                 {"grown map, freed", 7, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<int32_t> slots = SlotsAtHomes({1, 2, 3, 4, 5, 6, 7, 0});
        VVObjectBase* object = StructWithNumbers(slots, c.properties);
        const int64_t freeBefore = GetValueSlotMainFreeCount();
        GCFreeObject(object, c.keepSmallMaps);
        // Freeing the struct gives back a cell for each property, so the count rises by 2 or by 7.
        EXPECT_EQ(GetValueSlotMainFreeCount(), freeBefore + static_cast<int64_t>(c.properties));

        VVObjectBase* again = VVObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
        ASSERT_EQ(again, object);
        for (size_t i = 0; i < c.properties; ++i)
            EXPECT_EQ(again->FindSlot(slots[i]), nullptr);
        // slots[7] was not among the slots filled before, so the single key found below can only
        // come from this store.
        RValue* cell = again->AddRealBySlot(slots[7], 1.0, PROPERTY_DEFAULT);
        ASSERT_NE(cell, nullptr);
        EXPECT_EQ(again->m_propertyMap->GetCapacity(), 8);
        EXPECT_EQ(again->m_propertyMap->GetCount(), 1);
        EXPECT_EQ(KeysInOrder(*again->m_propertyMap), std::vector<int32_t>{slots[7]});
    }
}

// The text has the form of /proc/buddyinfo, where the columns count free blocks of order 0 to 10.
// With 4 KiB pages an order 9 block is 2 MiB and an order 10 block holds two of those. The first
// case therefore gives 7 + 1489 + 865 = 2361. Columns missing from a line add nothing: ten columns
// ending in 7 give 7, and three columns give 0.
TEST(ObjectSlabTest, FreeHugePageBlocksAreCountedFromTheKernelsBuddyList) {
    struct Case {
        const char* name;
        const char* text;
        int64_t blocks;
    } cases[] = {
        {"orders 9 and 10 of every zone",
         "Node 0, zone      DMA      0      0      0      0      0      0      0      0      1      1      3 "
         "\n"
         "Node 0, zone    DMA32    154     48     31     30     31     26     25     20     16     17    736 "
         "\n"
         "Node 0, zone   Normal  18847 106845 124022  53317  18882   4593   2435    859    314    167    349 "
         "\n",
         (1 + 2 * 3) + (17 + 2 * 736) + (167 + 2 * 349)},
        {"no block of 2 MiB", "Node 0, zone   Normal  5 4 3 2 1 0 0 0 0 0 0\n", 0},
        {"a line cut short", "Node 0, zone   Normal  5 4 3 2 1 0 0 0 0 7", 7},
        {"a line without all orders",
         "Node 0, zone   Normal  5 4 3\nNode 0, zone Movable 0 0 0 0 0 0 0 0 0 2 1\n", 4},
        {"text that is no buddy list", "zone\nzonexyz\nNode 0, zone Normal  a b c\n\n", 0},
        {"empty", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CountFreeHugePageBlocks(c.text), c.blocks);
    }
}

} // namespace
