// The object side of the prototype layer: shared prototypes, function
// objects, property attributes, accessors, calls, the arguments and array
// element stores, default struct text, instanceof, error values and JSON.
#include "Core/Prototype.h"
#include "Core/Exception.h"
#include "Core/GC.h"
#include "Core/Internal/VMExec.h"
#include "Core/ScriptMain.h"
#include "Core/Text.h"
#include "Core/VVObjectKinds.h"
#include "Core/Variable.h"
#include "Data/DSJSON.h"

#include "RuntimeTestSupport.h"

#include <gtest/gtest.h>

#include <json-c/json.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using runtime_test::RaisedBy;

// The fallbacks come back as marker text instead of crashing, so a failed EXPECT_EQ shows whether
// a property was missing or had another kind. The null test has to stay first, because the next
// line reads through the pointer, and KIND_MASK keeps extra bits in kind from hiding a string.
std::string Text(const RValue* value) {
    if (value == nullptr) return "<missing>";
    if ((value->kind & KIND_MASK) != VALUE_STRING) return "<not a string>";
    const char* text = RValueGetCString(value);
    return text != nullptr ? text : "<no text>";
}

// What the recording routines saw.
struct CallRecord {
    int calls = 0;
    CInstance* self = nullptr;
    CInstance* other = nullptr;
    // Minus one is a count that no call passes, so a record that was never filled cannot be taken
    // for a call with zero arguments.
    int argc = -1;
    std::vector<uint32_t> kinds;
    std::vector<double> numbers;
};
CallRecord g_record;
// How many arguments the recording routines read when fewer are passed: the
// count the function under test declares.
int g_readable = 0;

// Both recording routines end up here, so the native and compiled call forms are judged by the
// same record. The vectors are replaced on each call and only calls adds up.
void Record(CInstance* self, CInstance* other, int argc, RValue* const* args) {
    ++g_record.calls;
    g_record.self = self;
    g_record.other = other;
    g_record.argc = argc;
    g_record.kinds.clear();
    g_record.numbers.clear();
    // Reads the larger of argc and g_readable, so args must hold that many entries. With argc 1
    // and g_readable 3 it reads args[0] to args[2], which is how a test sees the padding that argc
    // itself does not count.
    for (int i = 0; i < (argc > g_readable ? argc : g_readable); ++i) {
        g_record.kinds.push_back(args[i]->kind & KIND_MASK);
        // The number is copied whatever the kind is, so a test should look at numbers[i] only
        // where kinds[i] is a number.
        g_record.numbers.push_back(args[i]->val);
    }
}

// The native form gets its arguments as one contiguous array, while Record wants an array of
// pointers. The pointers are built to the same larger count that Record will read, or it would run
// past the vector.
void RecordingRoutine(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    std::vector<RValue*> pointers;
    for (int i = 0; i < (argc > g_readable ? argc : g_readable); ++i)
        pointers.push_back(&args[i]);
    Record(self, other, argc, pointers.data());
    // The old value has to be released before kind is overwritten, since the new kind no longer
    // tells that there was something counted to let go.
    result.ReleaseIfCounted();
    result.val = 5;
    result.kind = VALUE_REAL;
}

// The compiled form takes pointers to the arguments and also returns the result by reference. Its
// 6 against the native routine's 5 lets a test tell from the result alone which of the two ran.
RValue& RecordingCompiled(CInstance* self, CInstance* other, RValue& result, int argc, RValue** args) {
    Record(self, other, argc, args);
    result.ReleaseIfCounted();
    result.val = 6;
    result.kind = VALUE_REAL;
    return result;
}

// Leaves result alone and only raises the global flag, so the caller can learn of the exception
// only by looking at g_ExceptionPending after the routine returns.
void SetPending(RValue&, CInstance*, CInstance*, int, RValue*) {
    g_ExceptionPending = 1;
}

// A native getter/setter pair over the number "backing" of self.
void BackingGetter(RValue& result, CInstance* self, CInstance*, int, RValue*) {
    const RValue* backing = AsObject(self)->FindProperty("backing");
    result.ReleaseIfCounted();
    // Minus one marks a self without "backing". No test stores that number, so a getter run with
    // the wrong struct as self shows up at once.
    result.val = backing != nullptr ? backing->val : -1;
    result.kind = VALUE_REAL;
}
void BackingSetter(RValue&, CInstance* self, CInstance*, int argc, RValue* args) {
    if (argc > 0) AsObject(self)->AddReal("backing", args[0].val, PROPERTY_DEFAULT);
}

// A property object's getter: the text "got".
void TextGetter(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetStringValue(&result, "got");
}

// The [[Call_Cpp_Builtin]] form: (self, index, value).
double g_cppValue = 0;
// Ignores self and index and gives a fixed 77, so the number proves that this pointer was called
// and not one of the native getters.
bool CppGetter(CInstance*, int32_t, RValue* out) {
    out->ReleaseIfCounted();
    out->val = 77;
    out->kind = VALUE_REAL;
    return true;
}
// The value goes to a global because the test has no other way to see what the setter was handed.
bool CppSetter(CInstance*, int32_t, const RValue* value) {
    g_cppValue = value->val;
    return true;
}

// An interpreter handler that records the argument frame of the run.
struct FrameRecord {
    int32_t argCount = -1;
    std::vector<uint32_t> kinds;
    VVObjectBase* locals = nullptr;
    CInstance* self = nullptr;
};
FrameRecord g_frame;

// Runs in the middle of a script call and copies the count and kinds out of the interpreter's
// globals, because the frame is only valid while the instruction runs. It returns the stack
// pointer it was given, so to the interpreter it pushes and pops nothing.
uint8_t* RecordFrame(uint32_t, uint8_t* stack, uint8_t*, VMExec* exec) {
    g_frame.argCount = g_CurrentArgCount;
    g_frame.kinds.clear();
    for (int32_t i = 0; i < g_CurrentArgCount; ++i)
        g_frame.kinds.push_back(g_pCurrentArgs[i].kind & KIND_MASK);
    // Only the address is kept, not a reference. The object behind it may be gone once the call
    // returns, so a test may read through it only where the locals are known to survive.
    g_frame.locals = exec->pLocals;
    g_frame.self = exec->pSelf;
    return stack;
}

class PrototypeTest : public ::testing::Test, protected runtime_test::TestValues {
protected:
    void SetUp() override {
        runtime_test::BeginRuntimeTest();
        // The record and g_readable are globals shared by the tests. A g_readable of 3 left over
        // from an earlier test would make Record read three entries for a function that declares
        // none.
        g_record = CallRecord();
        g_readable = 0;
    }
    void TearDown() override {
        // The values held by the fixture are dropped first, while the runtime that
        // BeginRuntimeTest set up is still there; EndRuntimeTest has to stay last.
        m_values.clear();
        runtime_test::EndRuntimeTest();
    }

    // A new plain struct (prototype "Object").
    VVObjectBase* Object() {
        // The struct is created into a value from Make and only the bare pointer is handed out, so
        // a test can set fields on it directly and wrap it again with Struct where a value is
        // needed.
        RValue* value = Make(VALUE_UNDEFINED, 0);
        CreateObjectValue(value);
        return value->pObject;
    }
    RValue* MethodValue(CScriptRef* function) { return Struct(function); }
    // An accessor (object kind 2) with native getter and setter objects.
    RValue* Accessor(BuiltinRoutine getter, BuiltinRoutine setter) {
        VVObjectBase* accessor = VVObjectBase::Alloc(2, VALUE_UNSET, OBJECT_KIND_ACCESSOR, false);
        // Slot 0 takes the getter and slot 1 the setter. A null routine returns before the slot is
        // created, so Accessor(BackingGetter, nullptr) has no setter cell at all, which is how the
        // tests make a read-only property.
        auto put = [accessor](int slotId, BuiltinRoutine routine) {
            if (routine == nullptr) return;
            RValue* cell = accessor->GetOrCreateSlot(slotId);
            cell->pObject = CreateFunctionObject(routine, 0, false);
            cell->flags = 0;
            cell->kind = VALUE_ACCESSOR;
        };
        put(0, getter);
        put(1, setter);
        return Struct(accessor);
    }
    // Calls DefaultStructText directly, while Formatted goes through CFormatBuffer. Tests that
    // check both show that the two routes agree, or that a rule holds on the formatter's route.
    static std::string StructText(VVObjectBase* object) {
        RValueHolder text;
        DefaultStructText(&text, object);
        return Text(&text);
    }
    // The text of a value as the formatter prints it (structs through toString).
    static std::string Formatted(const RValue* value) {
        CFormatBuffer text;
        text.Append(value);
        return text.Text();
    }
};

TEST_F(PrototypeTest, SharedObjectPrototypeAndPlainStructs) {
    VVObjectBase* prototype = GetObjectPrototype();
    EXPECT_EQ(prototype, g_pObjectPrototype);
    EXPECT_EQ(prototype->m_kind, OBJECT_KIND_PROTOTYPE);
    EXPECT_STREQ(prototype->m_class, "Object");
    // A null prototype ends the chain, so every lookup that climbs from a plain struct stops here.
    EXPECT_EQ(prototype->m_prototype, nullptr);
    EXPECT_TRUE(prototype->IsExtensible());
    EXPECT_EQ(prototype->m_getOwnProperty, GetOwnPropertyByName);
    EXPECT_EQ(prototype->m_deleteProperty, DeleteOwnProperty);
    EXPECT_EQ(prototype->m_defineOwnProperty, DefineOwnProperty);
    const RValue* toString = prototype->FindProperty("toString");
    ASSERT_TRUE(toString != nullptr && JS_IsCallable(toString));
    // Writable and configurable but not enumerable. The JSON test relies on the same property
    // staying out of the output although each plain struct inherits it.
    EXPECT_EQ(toString->flags, PROPERTY_WRITABLE | PROPERTY_CONFIGURABLE);
    CScriptRef* function = static_cast<CScriptRef*>(toString->pObject);
    EXPECT_EQ(function->m_nativeRoutine, DefaultStructToText);
    EXPECT_EQ(function->m_hasInstance, InstanceOfCheck);
    const RValue* length = function->FindProperty("length");
    ASSERT_NE(length, nullptr);
    EXPECT_EQ(length->val, 0);
    // No attribute bit is set, so a function's length can be neither rewritten, listed nor
    // deleted.
    EXPECT_EQ(length->flags, 0u);
    // A second request must give the same object. If it made a new one, structs created before and
    // after would have different prototypes.
    EXPECT_EQ(GetObjectPrototype(), prototype);

    VVObjectBase* object = Object();
    EXPECT_EQ(object->m_prototype, prototype);
    EXPECT_STREQ(object->m_class, "Object");
    EXPECT_EQ(object->m_getOwnProperty, GetOwnPropertyByName);
    EXPECT_EQ(object->m_defineOwnProperty, DefineOwnProperty);
    EXPECT_EQ(object->m_deleteProperty, DeleteOwnProperty);
}

TEST_F(PrototypeTest, FunctionObjects) {
    CScriptRef* plain = CreateFunctionObject(RecordingRoutine, 2, false);
    EXPECT_STREQ(plain->m_class, "Function");
    EXPECT_EQ(plain->m_kind, OBJECT_KIND_SCRIPTREF);
    EXPECT_EQ(plain->m_nativeRoutine, RecordingRoutine);
    EXPECT_EQ(plain->m_hasInstance, InstanceOfCheck);
    // The last argument of CreateFunctionObject decides this: false leaves m_construct null, true
    // fills it, as the constructor below shows.
    EXPECT_EQ(plain->m_construct, nullptr);
    EXPECT_EQ(plain->m_getOwnProperty, GetOwnPropertyByName);
    EXPECT_EQ(plain->FindProperty("length")->val, 2);

    // With the "Function" prototype made, functions take it.
    VVObjectBase* functionPrototype = Object();
    // Set only around the one creation and cleared before the first check that follows, so a
    // failing ASSERT cannot leave the global pointing at this test's struct.
    g_pFunctionPrototype = functionPrototype;
    CScriptRef* constructor = CreateFunctionObject(RecordingRoutine, 0, true);
    g_pFunctionPrototype = nullptr;
    EXPECT_EQ(constructor->m_prototype, functionPrototype);
    ASSERT_NE(constructor->m_construct, nullptr);
    RValueHolder made;
    made.kind = VALUE_UNDEFINED;
    // Called the way a constructor would be, with the function itself and no arguments. The result
    // must match what Object() gives: class "Object" and the shared prototype.
    constructor->m_construct(made, constructor, nullptr, 0, nullptr);
    ASSERT_EQ(made.kind, uint32_t(VALUE_OBJECT));
    EXPECT_STREQ(made.pObject->m_class, "Object");
    EXPECT_EQ(made.pObject->m_prototype, GetObjectPrototype());
}

TEST_F(PrototypeTest, DefaultStructText) {
    VVObjectBase* empty = Object();
    // An empty struct keeps both inner spaces, one from each brace.
    EXPECT_EQ(StructText(empty), "{  }");

    VVObjectBase* one = Object();
    one->AddReal("a", 1, PROPERTY_DEFAULT);
    EXPECT_EQ(StructText(one), "{ a : 1 }");
    // Hidden names, the static-initialised marker and unset cells are skipped.
    one->AddReal("@@hidden@@", 2, PROPERTY_DEFAULT);
    one->AddRealBySlot(99999, 3, PROPERTY_DEFAULT);
    one->GetOrCreateSlot(FindOrAddVariableSlot("never_set"));
    EXPECT_EQ(StructText(one), "{ a : 1 }");

    struct Row {
        const char* name;
        RValue* value;
        const char* text;
    };
    VVObjectBase* inner = Object();
    inner->AddString("x", "s", PROPERTY_DEFAULT);
    // Each row puts one value in a fresh struct. Strings are quoted, a nested struct is written in
    // place, and 2.5 prints as 2.50 while the whole number 1 above prints without decimals.
    const Row rows[] = {
        {"u", Undefined(), "{ u : undefined }"},
        {"s", Str("hi"), "{ s : \"hi\" }"},
        {"n", Real(2.5), "{ n : 2.50 }"},
        {"inner", Struct(inner), "{ inner : { x : \"s\" } }"},
    };
    for (const Row& row : rows) {
        VVObjectBase* object = Object();
        object->AddValue(row.name, row.value, PROPERTY_DEFAULT);
        EXPECT_EQ(StructText(object), row.text);
    }

    // A struct that holds itself, formatted as a value.
    VVObjectBase* loop = Object();
    loop->AddObject("self", loop, PROPERTY_DEFAULT);
    EXPECT_EQ(Formatted(Struct(loop)), "{ self : \"Warning: recursive struct found\" }");
    // The count of visited objects has to be back at zero, so that nothing of this run carries
    // over into the next formatting.
    EXPECT_EQ(GetVisitedObjectCount(), 0);

    // Property objects of the prototype chain follow the own properties; the
    // getter runs with the struct as self.
    VVObjectBase* prototype = Object();
    prototype->AddObject("p", CreatePropertyObject(nullptr, TextGetter, nullptr), PROPERTY_DEFAULT);
    prototype->AddReal("plain", 4, PROPERTY_DEFAULT);
    VVObjectBase* derived = Object();
    derived->m_prototype = prototype;
    derived->AddReal("a", 1, PROPERTY_DEFAULT);
    // The struct's own "a" comes first, then "p" with the getter's text, which is not quoted the
    // way an own string is. The number "plain" stays out, because from the prototype only property
    // objects are printed.
    EXPECT_EQ(StructText(derived), "{ a : 1, p : got }");
    EXPECT_EQ(Formatted(Struct(derived)), "{ a : 1, p : got }");
}

TEST_F(PrototypeTest, DeleteRespectsConfigurable) {
    VVObjectBase* object = Object();
    // Writable but not configurable: the value could still be changed, yet the property cannot be
    // removed. That keeps the two attributes apart in this test.
    object->AddReal("fixed", 1, PROPERTY_WRITABLE | PROPERTY_ENUMERABLE);
    object->AddReal("loose", 2, PROPERTY_DEFAULT);
    RValueHolder out;
    // The last argument is the strict flag. Without it the refusal is only reported, as a bool 0
    // in out; with it the same refusal raises.
    DeleteOwnProperty(object, &out, "fixed", false);
    EXPECT_EQ(out.kind, uint32_t(VALUE_BOOL));
    EXPECT_EQ(out.val, 0);
    EXPECT_EQ(object->FindProperty("fixed")->val, 1);
    EXPECT_EQ(RaisedBy([&] { DeleteOwnProperty(object, &out, "fixed", true); }),
              "Trying to delete a non-configurable variable in a strict mode script.");
    EXPECT_EQ(object->FindProperty("fixed")->val, 1);

    DeleteOwnProperty(object, &out, "loose", true);
    EXPECT_EQ(out.val, 1);
    EXPECT_FALSE(object->HasProperty("loose"));
    // Deleting a name that does not exist counts as success, even in strict mode.
    DeleteOwnProperty(object, &out, "never_defined_anywhere", true);
    EXPECT_EQ(out.val, 1);
}

TEST_F(PrototypeTest, DefineAttributeRules) {
    // Two separate accessor objects are needed: one is the property already in place, the other is
    // the new definition. With a single object the case of two different accessors at the end
    // could not arise.
    VVObjectBase* accessorObject = Accessor(BackingGetter, nullptr)->pObject;
    VVObjectBase* otherAccessor = Accessor(BackingGetter, nullptr)->pObject;
    enum Current { NONE, DATA, ACCESSOR };
    struct Row {
        const char* what;
        Current current;
        // The numbers in the rows are sums of attribute bits: 1 is enumerable, 2 configurable and
        // 4 writable, so 6 means writable and configurable but not enumerable.
        uint32_t currentAttributes;
        bool newAccessor;
        double newNumber;
        uint32_t newAttributes;
        bool strict;
        // 1 means the definition was accepted, 0 that it was refused quietly, and 2 that it was
        // refused with the strict flag set.
        int code;
        uint32_t storedAttributes; // when the code is 1
    };
    // Two rows show how attributes combine when the kind of property changes. Data with 6
    // redefined as an accessor with 7 stores 6, since the bit that was clear stays clear. An
    // accessor with 3 redefined as data with 7 stores 7, so nothing is masked in that direction.
    const Row rows[] = {
        {"new property", NONE, 0, false, 2, 5, false, 1, 5},
        {"same value and attributes", DATA, 0, false, 1, 0, true, 1, 0},
        {"frozen, other value", DATA, 0, false, 2, 0, false, 0, 0},
        {"frozen, other value, strict", DATA, 0, false, 2, 0, true, 2, 0},
        {"non-configurable made configurable", DATA, 0, false, 1, 2, true, 2, 0},
        {"non-configurable changes enumerable", DATA, 1, false, 1, 0, true, 2, 0},
        {"frozen made writable", DATA, 0, false, 1, 4, true, 2, 0},
        {"writable non-configurable", DATA, 4, false, 2, 4, true, 1, 4},
        {"writable drops writable", DATA, 4, false, 2, 0, true, 1, 0},
        {"configurable takes anything", DATA, 7, false, 2, 1, true, 1, 1},
        {"data to accessor, non-configurable", DATA, 4, true, 0, 7, true, 2, 0},
        {"data to accessor keeps clear bits clear", DATA, 6, true, 0, 7, true, 1, 6},
        {"accessor to data", ACCESSOR, 3, false, 2, 7, true, 1, 7},
    };
    for (const Row& row : rows) {
        // A fresh struct for each row, so that an accepted definition cannot change the starting
        // attributes of the next one.
        VVObjectBase* object = Object();
        if (row.current == DATA) object->AddReal("p", 1, row.currentAttributes);
        if (row.current == ACCESSOR) object->AddObject("p", accessorObject, row.currentAttributes);
        RValueHolder value;
        if (row.newAccessor) {
            value.pObject = otherAccessor;
            value.kind = VALUE_OBJECT;
        } else {
            value.val = row.newNumber;
            value.kind = VALUE_REAL;
        }
        // The wanted attributes travel in the flags of the value itself; DefineOwnProperty has no
        // separate parameter for them.
        value.flags = row.newAttributes;
        EXPECT_EQ(DefineOwnProperty(object, "p", &value, row.strict), row.code) << row.what;
        const RValue* stored = object->FindProperty("p");
        if (row.code == 1) {
            ASSERT_NE(stored, nullptr) << row.what;
            EXPECT_EQ(stored->flags, row.storedAttributes) << row.what;
            EXPECT_EQ(stored->kind, row.newAccessor ? uint32_t(VALUE_OBJECT) : uint32_t(VALUE_REAL))
                << row.what;
        } else if (row.current == DATA) {
            // A refused definition must not be half applied: the number stays 1 whether the code
            // was 0 or 2.
            EXPECT_EQ(stored->val, 1) << row.what;
        }
    }

    // Not extensible: no new property.
    VVObjectBase* sealed = Object();
    // Clears only the extensible bit and leaves the other object flags as they were.
    sealed->m_flags &= ~OBJECT_FLAG_EXTENSIBLE;
    RValueHolder value;
    value.val = 1;
    value.kind = VALUE_REAL;
    EXPECT_EQ(DefineOwnProperty(sealed, "p", &value, false), 0);
    EXPECT_EQ(DefineOwnProperty(sealed, "p", &value, true), 2);
    EXPECT_FALSE(sealed->HasProperty("p"));
    // Two different accessors.
    VVObjectBase* both = Object();
    both->AddObject("p", accessorObject, PROPERTY_DEFAULT);
    RValueHolder accessor;
    accessor.pObject = otherAccessor;
    accessor.kind = VALUE_OBJECT;
    accessor.flags = PROPERTY_DEFAULT;
    // This raises although strict is false, unlike the other refusals, which give a code.
    EXPECT_EQ(RaisedBy([&] { DefineOwnProperty(both, "p", &accessor, false); }),
              "these are both accessors i guess??");
}

TEST_F(PrototypeTest, SameValue) {
    VVObjectBase* a = Object();
    VVObjectBase* b = Object();
    struct Row {
        RValue* left;
        RValue* right;
        bool same;
    };
    // Kind and content both have to match, so Real(1) and Int32(1) differ. For null the payload is
    // ignored, while a Ref compares both of its numbers. Structs and arrays compare by identity,
    // so two new arrays differ, and an unset value is not even the same as another unset one.
    const Row rows[] = {
        {Real(1), Real(1), true},         {Real(1), Int32(1), false},
        {Int32(3), Int32(3), true},       {Int64(7), Int64(8), false},
        {Str("ab"), Str("ab"), true},     {Str("ab"), Str("abc"), false},
        {Undefined(), Undefined(), true}, {Make(VALUE_NULL, 0), Make(VALUE_NULL, 1), true},
        {Struct(a), Struct(a), true},     {Struct(a), Struct(b), false},
        {Ref(1, 4), Ref(2, 4), false},    {Ref(1, 4), Ref(1, 4), true},
        {Array(), Array(), false},        {Unset(), Unset(), false},
    };
    for (size_t i = 0; i < std::size(rows); ++i)
        EXPECT_EQ(SameValue(rows[i].left, rows[i].right), rows[i].same) << "row " << i;
}

TEST_F(PrototypeTest, AccessorsAndPropertyObjects) {
    VVObjectBase* self = Object();
    self->AddReal("backing", 3, PROPERTY_DEFAULT);
    RValue* accessor = Accessor(BackingGetter, BackingSetter);
    RValueHolder out;
    // The getter reads "backing" from the struct passed as self, not from the accessor, so the 3
    // shows that self was handed through.
    GetAccessorValue(AsInstance(self), &out, accessor);
    EXPECT_EQ(out.val, 3);
    RValue* eight = Real(8);
    SetAccessorValue(AsInstance(self), eight, accessor);
    EXPECT_EQ(self->FindProperty("backing")->val, 8);

    // Without a getter a read is undefined; without a setter a write does nothing.
    RValue* writeOnly = Accessor(nullptr, nullptr);
    RValueHolder none;
    // Starts out as a number so that the check below proves the read wrote undefined, and did not
    // merely leave the holder untouched.
    none.kind = VALUE_REAL;
    GetAccessorValue(AsInstance(self), &none, writeOnly);
    EXPECT_EQ(none.kind, uint32_t(VALUE_UNDEFINED));
    SetAccessorValue(AsInstance(self), Real(1), writeOnly);
    EXPECT_EQ(self->FindProperty("backing")->val, 8);

    // A method that carries a C++ built-in pair.
    VVObjectBase* cppAccessor = VVObjectBase::Alloc(2, VALUE_UNSET, OBJECT_KIND_ACCESSOR, false);
    CScriptRef* getter = CreateFunctionObject(nullptr, 0, false);
    // The function object has no native routine, so 77 and 12 can come only through the pointer
    // stored under this name. The cast to void* drops the type, so the stored function must have
    // exactly the signature of CppGetter, or of CppSetter for the setter.
    getter->AddPointer("[[Call_Cpp_Builtin]]", reinterpret_cast<void*>(CppGetter), 0);
    CScriptRef* setter = CreateFunctionObject(nullptr, 0, false);
    setter->AddPointer("[[Call_Cpp_Builtin]]", reinterpret_cast<void*>(CppSetter), 0);
    cppAccessor->GetOrCreateSlot(0)->pObject = getter;
    cppAccessor->GetOrCreateSlot(0)->kind = VALUE_ACCESSOR;
    cppAccessor->GetOrCreateSlot(1)->pObject = setter;
    cppAccessor->GetOrCreateSlot(1)->kind = VALUE_ACCESSOR;
    RValueHolder cpp;
    GetAccessorValue(AsInstance(self), &cpp, Struct(cppAccessor));
    EXPECT_EQ(cpp.val, 77);
    SetAccessorValue(AsInstance(self), Real(12), Struct(cppAccessor));
    EXPECT_EQ(g_cppValue, 12);

    // Reads along the chain go through the accessor; writes reach its setter.
    VVObjectBase* prototype = Object();
    prototype->AddValue("value", accessor, PROPERTY_DEFAULT);
    VVObjectBase* derived = Object();
    derived->m_prototype = prototype;
    // The accessor sits on the prototype but must run with the struct the read started from. That
    // gives 21; run on the prototype, which has no "backing", the getter would return -1.
    derived->AddReal("backing", 21, PROPERTY_DEFAULT);
    RValueHolder read;
    GetPropertyValue(derived, &read, "value");
    EXPECT_EQ(read.val, 21);
    EXPECT_TRUE(CanPut(derived, "value"));
    PutValue(derived, Real(30), "value", true);
    EXPECT_EQ(derived->FindProperty("backing")->val, 30);
    // The write must go to the setter and not create an own "value" that would hide the accessor.
    // A cell that exists but is unset is accepted as well, because it holds no property.
    EXPECT_FALSE(derived->FindProperty("value") != nullptr &&
                 derived->FindProperty("value")->kind != VALUE_UNSET);

    // An own accessor without a setter refuses writes; strict mode raises.
    VVObjectBase* readOnly = Object();
    readOnly->AddValue("value", Accessor(BackingGetter, nullptr), PROPERTY_DEFAULT);
    EXPECT_FALSE(CanPut(readOnly, "value"));
    EXPECT_EQ(RaisedBy([&] { PutValue(readOnly, Real(1), "value", true); }), "NoMessage");
    // An empty text from RaisedBy means that nothing was raised: without strict the refused write
    // is simply dropped.
    EXPECT_EQ(RaisedBy([&] { PutValue(readOnly, Real(1), "value", false); }), "");

    // A property object is read through its getter by the value reader.
    VVObjectBase* holder = Object();
    holder->AddObject("p", CreatePropertyObject(holder, TextGetter, nullptr), PROPERTY_DEFAULT);
    RValueHolder viaGetter;
    // FindProperty gives the property object itself; it is GetValueAtIndex that runs the getter
    // and hands back the text.
    GetValueAtIndex(&viaGetter, holder->FindProperty("p"), holder, kArrayNoIndex, false, false);
    EXPECT_EQ(Text(&viaGetter), "got");
}

TEST_F(PrototypeTest, PutValueAttributesAndChainLookups) {
    VVObjectBase* prototype = Object();
    // Configurable but not writable, and only on the prototype. It still blocks a write through
    // the derived struct, so CanPut has to look along the chain and not just at own properties.
    prototype->AddReal("frozen", 1, PROPERTY_CONFIGURABLE);
    prototype->AddReal("open", 1, PROPERTY_DEFAULT);
    VVObjectBase* object = Object();
    object->m_prototype = prototype;
    EXPECT_FALSE(CanPut(object, "frozen"));
    EXPECT_TRUE(CanPut(object, "open"));
    EXPECT_TRUE(CanPut(object, "fresh"));
    EXPECT_EQ(RaisedBy([&] { PutValue(object, Real(2), "frozen", true); }), "NoMessage");

    PutValue(object, Real(2), "fresh", true);
    ASSERT_NE(object->FindProperty("fresh"), nullptr);
    // A property that a write creates gets the default attributes, whereas "kept" below, which
    // already exists, keeps the attributes it was defined with.
    EXPECT_EQ(object->FindProperty("fresh")->flags, PROPERTY_DEFAULT);
    object->AddReal("kept", 1, PROPERTY_WRITABLE);
    PutValue(object, Real(3), "kept", true);
    EXPECT_EQ(object->FindProperty("kept")->val, 3);
    EXPECT_EQ(object->FindProperty("kept")->flags, PROPERTY_WRITABLE);

    object->m_flags &= ~OBJECT_FLAG_EXTENSIBLE;
    EXPECT_FALSE(CanPut(object, "another"));

    RValue found;
    GetPropertyFromPrototypeChain(object, &found, "open");
    EXPECT_EQ(found.val, 1);
    // "open" is plain data and has no getter, so the result is unset. found still held 1 from the
    // lookup before, which shows that the call overwrote it.
    CallPropertyGetter(object, &found, "open");
    EXPECT_EQ(found.kind, uint32_t(VALUE_UNSET));
    EXPECT_TRUE(HasPropertyInPrototypeChain(object, "open"));
    EXPECT_TRUE(HasPropertyInPrototypeChain(object, "kept"));
    EXPECT_FALSE(HasPropertyInPrototypeChain(object, "nowhere_at_all"));
}

TEST_F(PrototypeTest, CallsPadArgumentsUpToTheDeclaredCount) {
    CScriptRef* native = CreateFunctionObject(RecordingRoutine, 3, false);
    CScriptRef* compiled = CreateFunctionObject(nullptr, 3, false);
    compiled->m_compiledFunction = RecordingCompiled;
    VVObjectBase* self = Object();
    VVObjectBase* other = Object();
    RValue* one = Real(4);
    // Matches the count of 3 that both functions declare, so Record also reads the two entries
    // beyond the single argument passed.
    g_readable = 3;
    for (CScriptRef* function : {native, compiled}) {
        RValueHolder result;
        EXPECT_EQ(CallFunctionObject(AsInstance(self), AsInstance(other), result, function, 1, one), 0);
        // argc stays at what the caller passed. A native or compiled routine can therefore tell a
        // missing argument from one passed as undefined, although it can read all three entries.
        EXPECT_EQ(g_record.argc, 1);
        ASSERT_EQ(g_record.kinds.size(), 3u);
        EXPECT_EQ(g_record.kinds[0], uint32_t(VALUE_REAL));
        EXPECT_EQ(g_record.numbers[0], 4);
        EXPECT_EQ(g_record.kinds[1], uint32_t(VALUE_UNDEFINED));
        EXPECT_EQ(g_record.kinds[2], uint32_t(VALUE_UNDEFINED));
        EXPECT_EQ(g_record.self, AsInstance(self));
        EXPECT_EQ(g_record.other, AsInstance(other));
        EXPECT_EQ(result.val, function == native ? 5 : 6);
    }
    // More arguments than declared pass as they are.
    RValue four[4];
    for (int i = 0; i < 4; ++i) {
        four[i].val = i;
        four[i].kind = VALUE_REAL;
    }
    RValueHolder result;
    // Four arguments to a function that declares three: the count is not cut, and the fourth
    // number, 3, still arrives.
    CallFunctionObject(AsInstance(self), AsInstance(other), result, native, 4, four);
    EXPECT_EQ(g_record.argc, 4);
    EXPECT_EQ(g_record.numbers[3], 3);

    // A script exception unwinding out of the call.
    CScriptRef* throwing = CreateFunctionObject(SetPending, 0, false);
    // 2 reports the pending exception, against 0 for a call that returned normally. A null
    // argument pointer is fine here, because nothing is passed and nothing declared.
    EXPECT_EQ(CallFunctionObject(AsInstance(self), AsInstance(other), result, throwing, 0, nullptr), 2);
}

TEST_F(PrototypeTest, InterpretedFunctionsRunWithPaddedArgumentsAndLocals) {
    // A two-word body: a recording instruction (handler 7), then exit.
    constexpr int kHandler = 7;
    // The handler table is global, so the entry is saved here and put back after the loop;
    // otherwise later scripts that use handler 7 would run the recorder.
    const VMHandler saved = g_VMHandlers[kHandler];
    g_VMHandlers[kHandler] = RecordFrame;
    struct Row {
        int32_t kindBits;
        bool localsFreed;
    };
    for (const Row row : {Row{0, true}, Row{1, false}, Row{2, false}}) {
        CCode* code = new CCode(0x7FFFFFF, 0);
        code->m_pVM = new VMBuffer();
        auto* words = static_cast<uint32_t*>(MEMORY_ALLOC(2 * sizeof(uint32_t)));
        // The handler number is the top byte of the word: 0x07000000 shifted right by 24 bits is
        // 7, the same as kHandler. The two have to be changed together.
        words[0] = 0x07000000u;
        words[1] = 0x9D000000u;
        code->m_pVM->m_pCode = reinterpret_cast<uint8_t*>(words);
        // The size is in bytes: two words of four bytes each.
        code->m_pVM->m_size = 8;
        code->m_localsCount = 2;
        code->m_kindBits = row.kindBits;
        // The script lives on the stack of this loop pass and the function only points to it, so
        // the function must not be called again after the pass ends.
        CScript script("qxl_Script_padded", 0);
        script.m_pCode = code;
        CScriptRef* function = CreateFunctionObject(nullptr, 3, false);
        function->m_pScript = &script;
        VVObjectBase* scope = Object();
        function->m_scope.pObject = scope;
        function->m_scope.kind = VALUE_OBJECT;
        VVObjectBase* self = Object();

        g_frame = FrameRecord();
        RValueHolder result;
        result.kind = VALUE_UNDEFINED;
        // Counted after the function, the scope and self exist, so the difference below covers
        // only objects that the call itself made and left alive.
        const int32_t liveBefore = g_GCRegistry.m_liveCount;
        EXPECT_EQ(CallFunctionObject(AsInstance(self), AsInstance(self), result, function, 1, Real(4)), 0);
        // Unlike argc in the native call, the interpreter's count does include the padding: one
        // argument passed and three declared give 3.
        EXPECT_EQ(g_frame.argCount, 3);
        EXPECT_EQ(g_frame.kinds, (std::vector<uint32_t>{VALUE_REAL, VALUE_UNDEFINED, VALUE_UNDEFINED}));
        EXPECT_EQ(g_frame.self, AsInstance(self));
        ASSERT_NE(g_frame.locals, nullptr);
        // The locals object goes at once unless the code keeps it or uses the
        // arguments object (which is made as well then).
        const int32_t made = (row.kindBits & 1) != 0 ? 3 : 1;
        // With bit 1 set three objects remain, which fits the locals, the arguments object and its
        // separate element store. With only bit 2 set just the locals remain, and with no bits
        // nothing does.
        EXPECT_EQ(g_GCRegistry.m_liveCount - liveBefore, row.localsFreed ? 0 : made) << row.kindBits;
        if (!row.localsFreed) {
            EXPECT_STREQ(g_frame.locals->m_class, "Locals");
            // The locals object links to the function's scope through m_pPrevPool.
            EXPECT_EQ(g_frame.locals->m_pPrevPool, scope);
        }
        delete code;
    }
    g_VMHandlers[kHandler] = saved;
}

TEST_F(PrototypeTest, InvokeChoosesSelfAndOther) {
    VVObjectBase* self = Object();
    VVObjectBase* other = Object();
    VVObjectBase* bound = Object();
    RValue* unboundMethod = MethodValue(CreateFunctionObject(RecordingRoutine, 0, false));
    CScriptRef* boundFunction = CreateFunctionObject(RecordingRoutine, 0, false);
    boundFunction->m_boundSelf.pObject = bound;
    boundFunction->m_boundSelf.kind = VALUE_OBJECT;
    RValue* boundMethod = MethodValue(boundFunction);

    struct Row {
        bool from;
        RValue* method;
        VVObjectBase* self;
        VVObjectBase* other;
    };
    // InvokeMethod passes self for both roles and does not use other for the call, while
    // InvokeMethodFrom hands other on. A bound function replaces self with its bound struct, and
    // the caller's self then becomes other in both forms.
    const Row rows[] = {
        {false, unboundMethod, self, self},
        {false, boundMethod, bound, self},
        {true, unboundMethod, self, other},
        {true, boundMethod, bound, self},
    };
    for (const Row& row : rows) {
        RValueHolder result;
        const int code =
            row.from ? InvokeMethodFrom(AsInstance(self), AsInstance(other), result, row.method, 0, nullptr)
                     : InvokeMethod(self, other, row.method, 0, nullptr);
        EXPECT_EQ(code, 0);
        EXPECT_EQ(g_record.self, AsInstance(row.self));
        EXPECT_EQ(g_record.other, AsInstance(row.other));
    }
    RValueHolder result;
    // Something that cannot be called gives 1 and does not raise, be it a number or, on the next
    // line, a struct that is no function.
    EXPECT_EQ(InvokeMethod(self, other, Real(1), 0, nullptr), 1);
    EXPECT_EQ(InvokeMethodFrom(AsInstance(self), AsInstance(other), result, Struct(self), 0, nullptr), 1);
}

TEST_F(PrototypeTest, InstanceOfAlongTheChain) {
    VVObjectBase* base = Object();
    VVObjectBase* middle = Object();
    middle->m_prototype = base;
    VVObjectBase* instance = Object();
    instance->m_prototype = middle;
    CScriptRef* ofBase = CreateFunctionObject(RecordingRoutine, 0, false);
    // Slot 0 of a function holds the prototype that instanceof looks for. The link is set by hand
    // here; noLink goes without it.
    RValue* link = ofBase->GetOrCreateSlot(0);
    link->pObject = base;
    link->kind = VALUE_OBJECT;
    CScriptRef* noLink = CreateFunctionObject(RecordingRoutine, 0, false);

    // The search goes from instance to middle to base, so the match is found on the second step.
    EXPECT_EQ(InstanceOfCheck(ofBase, Struct(instance)), 1);
    EXPECT_EQ(InstanceOfCheck(ofBase, Struct(middle)), 1);
    EXPECT_EQ(InstanceOfCheck(ofBase, Struct(base)), 0); // the chain starts at the prototype
    EXPECT_EQ(InstanceOfCheck(ofBase, Struct(Object())), 0);
    EXPECT_EQ(InstanceOfCheck(ofBase, Real(1)), 0);
    // 2 is kept apart from 0: the function has no prototype to compare with, so the question has
    // no answer, which is not the same as a plain no.
    EXPECT_EQ(InstanceOfCheck(noLink, Struct(instance)), 2);
}

TEST_F(PrototypeTest, ErrorValues) {
    VVObjectBase* prototype = Object();
    RValueHolder error;
    CreateErrorValue("TypeError", prototype, &error, 1, Str("boom"));
    ASSERT_EQ(error.kind, uint32_t(VALUE_OBJECT));
    VVObjectBase* object = error.pObject;
    EXPECT_STREQ(object->m_class, "Error");
    EXPECT_EQ(object->m_prototype, prototype);
    struct Row {
        const char* name;
        const char* text;
    };
    for (const Row& row : {Row{"message", "boom"}, Row{"name", "TypeError"}, Row{"callstack", ""}}) {
        const RValue* property = object->FindProperty(row.name);
        ASSERT_NE(property, nullptr) << row.name;
        EXPECT_EQ(Text(property), row.text);
        // The three texts are fixed: with no attribute bits they can be neither rewritten, listed
        // nor deleted.
        EXPECT_EQ(property->flags, 0u);
    }
    const RValue* link = object->FindSlot(0);
    ASSERT_TRUE(link != nullptr && link->kind == VALUE_OBJECT);
    EXPECT_EQ(link->flags, PROPERTY_WRITABLE | PROPERTY_CONFIGURABLE);
    EXPECT_EQ(link->pObject->m_prototype, GetObjectPrototype());
    const RValue* constructor = link->pObject->FindProperty("constructor");
    ASSERT_NE(constructor, nullptr);
    // The linked object's "constructor" points back at the error, so the two form a cycle that
    // code walking these objects has to allow for.
    EXPECT_EQ(constructor->pObject, object);
    EXPECT_EQ(constructor->flags, PROPERTY_WRITABLE | PROPERTY_CONFIGURABLE);

    RValueHolder empty;
    CreateErrorValue("Error", nullptr, &empty, 0, nullptr);
    EXPECT_EQ(Text(empty.pObject->FindProperty("message")), "");
    // A null prototype is stored as given and not replaced by the shared one. With no arguments
    // the message is empty text, not a missing property.
    EXPECT_EQ(empty.pObject->m_prototype, nullptr);

    // A reference error leaves as a script exception holding the error value.
    bool caught = false;
    try {
        ThrowReferenceError("no such thing");
    } catch (const VVQXLException& thrown) {
        caught = true;
        EXPECT_STREQ(thrown.what(), "no such thing");
        ASSERT_EQ(thrown.value.kind, uint32_t(VALUE_OBJECT));
        EXPECT_EQ(Text(thrown.value.pObject->FindProperty("name")), "ReferenceError");
        EXPECT_EQ(thrown.value.pObject->m_prototype, nullptr);
    }
    EXPECT_TRUE(caught);
    EXPECT_EQ(g_ExceptionPending, 0);
    // The global exception value outlives the test, so it is released and then set to undefined,
    // in that order. The throw itself must not have raised g_ExceptionPending, as the line before
    // checks.
    g_CurrentException.ReleaseIfCounted();
    g_CurrentException.kind = VALUE_UNDEFINED;
}

TEST_F(PrototypeTest, ArgumentsObject) {
    CScriptRef* function = CreateFunctionObject(RecordingRoutine, 3, false);
    RValue args[2];
    args[0].val = 10;
    args[0].kind = VALUE_REAL;
    CreateStringValue(&args[1], "second");
    RValueHolder arguments;
    CreateArgumentsObject(&arguments, function, 2, args, false);
    // The caller's string is released at once, yet element "1" is still read as "second" further
    // down. The arguments object therefore has to hold the text on its own account.
    args[1].ReleaseIfCounted();
    VVObjectBase* object = arguments.pObject;
    EXPECT_STREQ(object->m_class, "Arguments");
    EXPECT_EQ(object->m_getOwnProperty, ArgumentsGet);
    EXPECT_EQ(object->FindProperty("length")->val, 2);
    EXPECT_EQ(object->FindProperty("length")->flags, PROPERTY_WRITABLE | PROPERTY_CONFIGURABLE);
    const RValue* callee = object->FindProperty("callee");
    ASSERT_NE(callee, nullptr);
    EXPECT_EQ(callee->pObject, function);
    EXPECT_EQ(callee->flags, PROPERTY_WRITABLE | PROPERTY_CONFIGURABLE);
    VVObjectBase* store = object->FindSlot(1)->pObject;
    // Two arguments were passed but three are declared, so the store has three slots and the last
    // is undefined, while "length" stays at the 2 that were passed.
    ASSERT_EQ(store->m_slotCount, 3u);
    EXPECT_EQ(store->m_slots[2].kind, uint32_t(VALUE_UNDEFINED));
    EXPECT_EQ(store->m_slots[0].flags, PROPERTY_DEFAULT);

    RValue element;
    ArgumentsGet(object, &element, "1");
    EXPECT_EQ(Text(&element), "second");
    ArgumentsGet(object, &element, "length");
    EXPECT_EQ(element.val, 2);
    ArgumentsGet(object, &element, "7");
    // An index past the store gives unset, which differs from the undefined of a declared argument
    // that was not passed.
    EXPECT_EQ(element.kind, uint32_t(VALUE_UNSET));

    // Digit writes go to the element store, also over an undefined element.
    PutValue(object, Real(99), "2", true);
    EXPECT_EQ(store->m_slots[2].val, 99);
    EXPECT_EQ(ArgumentsPut(object, "0", Real(1), false), 1);
    EXPECT_EQ(store->m_slots[0].val, 1);

    RValueHolder out;
    DeleteOwnProperty(object, &out, "1", true);
    EXPECT_EQ(out.val, 1);
    // A delete empties the slot but does not shrink the store, so the other elements keep their
    // index.
    EXPECT_EQ(store->m_slots[1].kind, uint32_t(VALUE_UNDEFINED));
    DeleteOwnProperty(object, &out, "3", true);
    // The store has slots 0 to 2, so index 3 is outside it and the result is 0, without raising
    // even in strict mode. A missing name on a plain struct gives 1 instead.
    EXPECT_EQ(out.val, 0);

    RValueHolder noCallee;
    CreateArgumentsObject(&noCallee, function, 0, nullptr, true);
    EXPECT_FALSE(noCallee.pObject->HasProperty("callee"));
    // The store is sized by the declared count even when no argument is passed at all.
    EXPECT_EQ(noCallee.pObject->FindSlot(1)->pObject->m_slotCount, 3u);
}

TEST_F(PrototypeTest, ArrayElementStore) {
    VVObjectBase* array = Object();
    // The class name is set by hand on an ordinary struct, and the digit names used below then
    // reach the element store instead of becoming named properties.
    array->m_class = "Array";
    // Writing index 3 into an empty array makes 3 + 1 = 4 slots and fills 0 to 2 with undefined,
    // so that no slot is left unset.
    ArraySetElement(array, 3, Str("x"));
    VVObjectBase* store = array->FindSlot(1)->pObject;
    ASSERT_EQ(store->m_slotCount, 4u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(store->m_slots[i].kind, uint32_t(VALUE_UNDEFINED));
    EXPECT_EQ(Text(&store->m_slots[3]), "x");
    EXPECT_EQ(store->m_slots[3].flags, PROPERTY_WRITABLE | PROPERTY_CONFIGURABLE);
    ArraySetElement(array, 1, Real(5));
    EXPECT_EQ(store->m_slotCount, 4u);
    PutValue(array, Real(7), "6", false);
    // Index 6 grows the store from 4 to 7 slots. The store object stays the same, but its slots
    // may move when the capacity grows, so elements are read through store->m_slots each time.
    EXPECT_EQ(store->m_slotCount, 7u);
    EXPECT_GE(store->m_capacity, 7u);
    EXPECT_EQ(store->m_slots[6].val, 7);

    struct Row {
        RValue* name;
        uint32_t kind;
        double number;
    };
    // The store now has seven slots. Index 4 is a gap inside it, 7 is the first index past the
    // end, and -1 and undefined are no index at all. All four read as undefined, and the call
    // still returns true because the value is an array.
    const Row rows[] = {
        {Int32(1), VALUE_REAL, 5},      {Real(6), VALUE_REAL, 7},        {Int32(4), VALUE_UNDEFINED, 0},
        {Int32(7), VALUE_UNDEFINED, 0}, {Int32(-1), VALUE_UNDEFINED, 0}, {Undefined(), VALUE_UNDEFINED, 0},
    };
    for (const Row& row : rows) {
        RValueHolder out;
        EXPECT_TRUE(ArrayLikeGet(Struct(array), row.name, &out));
        EXPECT_EQ(out.kind, row.kind);
        if (row.kind == VALUE_REAL) {
            EXPECT_EQ(out.val, row.number);
        }
    }
    VVObjectBase* plain = Object();
    plain->AddReal("k", 3, PROPERTY_DEFAULT);
    RValueHolder out;
    EXPECT_TRUE(ArrayLikeGet(Struct(plain), Str("k"), &out));
    EXPECT_EQ(out.val, 3);
    // For a plain struct the return value tells whether the name was found, unlike the array case
    // above, where a missing element still gives true.
    EXPECT_FALSE(ArrayLikeGet(Struct(plain), Str("missing_key"), &out));
    EXPECT_FALSE(ArrayLikeGet(Real(1), Str("k"), &out));

    RValueHolder deleted;
    DeleteOwnProperty(array, &deleted, "3", false);
    EXPECT_EQ(deleted.val, 1);
    EXPECT_EQ(store->m_slots[3].kind, uint32_t(VALUE_UNDEFINED));
}

TEST_F(PrototypeTest, StructToJSON) {
    VVObjectBase* prototype = Object();
    prototype->AddReal("a", 9, PROPERTY_DEFAULT);
    prototype->AddString("inherited", "yes", PROPERTY_DEFAULT);
    VVObjectBase* object = Object();
    object->m_prototype = prototype;
    // The prototype holds an "a" of 9, and the struct's own 1.5 has to win; "inherited" exists
    // only on the prototype and is still written.
    object->AddReal("a", 1.5, PROPERTY_DEFAULT);
    object->AddString("s", "text", PROPERTY_DEFAULT);
    object->AddBool("b", 1, PROPERTY_DEFAULT);
    // One shifted left by 40 is 1099511627776. The expected text ends in ".0", so the integer is
    // written as a floating-point number, which holds this value exactly.
    object->AddInt64("big", int64_t{1} << 40, PROPERTY_DEFAULT);
    object->AddValue("u", Undefined(), PROPERTY_DEFAULT);
    object->AddObject("m", CreateFunctionObject(RecordingRoutine, 0, false), PROPERTY_DEFAULT);
    object->AddRealBySlot(99999, 1, PROPERTY_DEFAULT);
    RValue* array = Array();
    for (int i = 0; i < 2; ++i) {
        RValue* slot = GetArrayElementForWrite(array, i);
        slot->val = i + 1;
        slot->kind = VALUE_REAL;
    }
    object->AddValue("list", array, PROPERTY_DEFAULT);
    VVObjectBase* nested = Object();
    nested->AddString("x", "y", PROPERTY_DEFAULT);
    object->AddObject("nested", nested, PROPERTY_DEFAULT);
    object->AddObject("p", CreatePropertyObject(nullptr, TextGetter, nullptr), PROPERTY_DEFAULT);

    json_object* json = StructToJSONObject(object, ValueToJSONObject);
    ASSERT_NE(json, nullptr);
    auto field = [json](const char* key) -> std::string {
        json_object* value = nullptr;
        // json-c reports a JSON null as a null pointer with a true result, so only the return
        // value tells a null field from an absent one. The object found is borrowed and must not
        // be released here.
        if (!json_object_object_get_ex(json, key, &value)) return "<absent>";
        return json_object_to_json_string_ext(value, JSON_C_TO_STRING_PLAIN);
    };
    EXPECT_EQ(field("a"), "1.5");
    EXPECT_EQ(field("s"), "\"text\"");
    EXPECT_EQ(field("b"), "true");
    EXPECT_EQ(field("big"), "1099511627776.0");
    EXPECT_EQ(field("u"), "null");
    EXPECT_EQ(field("m"), "<absent>");
    EXPECT_EQ(field("list"), "[1.0,2.0]");
    EXPECT_EQ(field("nested"), "{\"x\":\"y\"}");
    EXPECT_EQ(field("p"), "\"got\"");
    EXPECT_EQ(field("inherited"), "\"yes\"");
    EXPECT_EQ(field("toString"), "<absent>");
    // Nine fields: a, s, b, big, u, list, nested, p and inherited. The function "m", the marker in
    // slot 99999 and the inherited toString are left out, and "a" counts once.
    EXPECT_EQ(json_object_object_length(json), 9);
    // Drops the only reference, which frees the whole tree, so field must not be used after this.
    json_object_put(json);

    // A struct that holds itself ends in a bounded nesting.
    VVObjectBase* loop = Object();
    loop->AddObject("self", loop, PROPERTY_DEFAULT);
    json_object* bounded = StructToJSONObject(loop, ValueToJSONObject);
    // Coming back at all is the point: without a bound the struct's reference to itself would make
    // the conversion recurse until the stack ran out.
    ASSERT_NE(bounded, nullptr);
    json_object_put(bounded);
}

} // namespace
