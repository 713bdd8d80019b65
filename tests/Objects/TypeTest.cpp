// The type predicates, typeof, instanceof, is_instanceof, handle_parse and
// ReferenceExists.
#include "TypeTestSupport.h"

#include "Core/Prototype.h"
#include "Core/VVObjectKinds.h"
#include "Objects/ObjectMain.h"

#include <cmath>
#include <limits>
#include <string>

namespace {

using namespace type_test;

// Registered under several script names. The tests check only the ids and names a script is found
// by, so the body just hands back the result it was given.
RValue& NoopScript(CInstance*, CInstance*, RValue& result, int, RValue**) {
    return result;
}

void NoopBuiltin(RValue&, CInstance*, CInstance*, int, RValue*) {}

class TypeTest : public TypeBuiltinsTest {
protected:
    CScriptRef* FunctionObject() { return CreateFunctionObject(NoopBuiltin, 0, false); }
    // Only the kind tag is overwritten. The object stays the plain struct NewStruct built, so it
    // suits code that branches on m_kind, not code that would cast to the type the kind implies.
    VVObjectBase* ObjectOfKind(int32_t kind) {
        VVObjectBase* object = NewStruct();
        object->m_kind = kind;
        return object;
    }
    // A value whose kind word carries a flag in its top byte.
    RValue* Flagged(RValue* value) {
        // The flag is set in place and the same pointer comes back, so pass a value made for this
        // call; one shared with an unflagged row would change there too.
        value->kind |= 0x80000000u;
        return value;
    }
    // The object index is fixed at 1, so a second call within one test would define the same index
    // again under another name.
    CInstance* NewInstance(const char* objectName) {
        CreateObjectResource(1, objectName, -1);
        return CreateInstance(1);
    }
};

// ---------------------------------------------------------------------------
// is_*

TEST_F(TypeTest, KindPredicates) {
    // The order here fixes the meaning of the digits in the rows below. A predicate added at the
    // end needs a digit in every row. With one missing, the loop would read the string's
    // terminating null and expect false.
    const char* predicates[] = {"is_real",      "is_string", "is_array",  "is_ptr",
                                "is_undefined", "is_int32",  "is_int64",  "is_bool",
                                "is_numeric",   "is_handle", "is_struct", "is_method"};
    VVObjectBase* accessor = ObjectOfKind(OBJECT_KIND_ACCESSOR);
    CInstance* instance = NewInstance("oThing");
    RValue* nullStruct = Struct(nullptr);
    RValue* flaggedStruct = Flagged(Struct(PlainStruct()));
    struct Row {
        const char* label;
        RValue* value;
        const char* expected; // one digit per predicate above
    };
    // Read each string by position. "100000001000" has ones at 0 and 8, so a real satisfies
    // is_real and is_numeric; "000000001100" has them at 8 and 9, so a reference counts as numeric
    // as well as a handle. The flagged rows show which predicates look past the top byte: a
    // flagged real is still numeric but no longer is_real, and a flagged struct satisfies none. An
    // instance is not a struct, although Struct() wraps it in the same way.
    const Row rows[] = {
        {"real", Real(1.5), "100000001000"},
        {"string", Str("x"), "010000000000"},
        {"array", Array(), "001000000000"},
        {"ptr", Ptr(0x10), "000100000000"},
        {"undefined", Undefined(), "000010000000"},
        {"int32", Int32(3), "000001001000"},
        {"int64", Int64(3), "000000101000"},
        {"bool", Bool(1), "000000011000"},
        {"ref", Ref(0x2000002, 1), "000000001100"},
        {"vec3", Make(VALUE_VEC3, 0), "000000000000"},
        {"struct", Struct(PlainStruct()), "000000000010"},
        {"method", Struct(FunctionObject()), "000000000011"},
        {"weakref", Struct(new CWeakRef()), "000000000010"},
        {"accessor object", Struct(accessor), "000000000010"},
        {"instance", Struct(instance), "000000000000"},
        {"struct without object", nullStruct, "000000000000"},
        {"flagged real", Flagged(Real(1)), "000000001000"},
        {"flagged array", Flagged(Array()), "000000000000"},
        {"flagged ref", Flagged(Ref(0x2000002, 1)), "000000001100"},
        {"flagged struct", flaggedStruct, "000000000000"},
    };
    for (const Row& row : rows)
        for (size_t p = 0; p < std::size(predicates); ++p)
            EXPECT_TRUE(IsBool(Call(predicates[p], {row.value}), row.expected[p] == '1'))
                << predicates[p] << " of " << row.label;
}

TEST_F(TypeTest, IsCallable) {
    // Taken from the live table so that the boundary rows follow it: count - 1 must be callable
    // and count must not, however many built-ins are registered.
    const int32_t count = g_BuiltinFunctionCount;
    // The one script of this test gets id 100000. The rows for 100000 (existing) and 100001
    // (missing) depend on no second script being added here.
    AddCompiledScript("qxl_Script_a", NoopScript);
    struct Row {
        const char* label;
        RValue* value;
        bool expected;
    };
    // Numbers of each kind go through the same two ranges: built-ins from 0 up to the count,
    // scripts from 100000. A script reference is judged by its index in those ranges, so index 0
    // passes as a built-in. A sprite reference with the same index 0 fails, so the reference type
    // matters, and the string "0" is not converted to a number.
    const Row rows[] = {
        {"function object", Struct(FunctionObject()), true},
        {"plain struct", Struct(PlainStruct()), false},
        {"first built-in", Real(0), true},
        {"last built-in as int32", Int32(count - 1), true},
        {"built-in as int64", Int64(2), true},
        {"built-in as bool", Bool(1), true},
        {"past the built-ins", Real(count), false},
        {"just below the scripts", Real(99999), false},
        {"existing script", Real(100000), true},
        {"missing script", Real(100001), false},
        {"negative", Real(-1), false},
        {"script reference", Ref(kRefTypeScript, 100000), true},
        {"script reference to a built-in", Ref(kRefTypeScript, 0), true},
        {"sprite reference", Ref(0x1000001, 0), false},
        {"numeric string", Str("0"), false},
        {"undefined", Undefined(), false},
        {"array", Array(), false},
    };
    for (const Row& row : rows)
        EXPECT_TRUE(IsBool(Call("is_callable", {row.value}), row.expected)) << row.label;
}

TEST_F(TypeTest, IsNaNAndIsInfinityNeverRaise) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Row {
        const char* label;
        RValue* value;
        bool nan;
        bool infinity;
    };
    // Anything that cannot be read as a number counts as NaN: "abc" does, while "12" converts and
    // does not. A pointer is neither NaN nor infinite. The flagged infinity is still recognised,
    // so the kind's top byte does not hide the number.
    const Row rows[] = {
        {"abc", Str("abc"), true, false},
        {"12", Str("12"), false, false},
        {"string without record", NoRecordString(), true, false},
        {"array", Array(), true, false},
        {"undefined", Undefined(), true, false},
        {"struct", Struct(PlainStruct()), true, false},
        {"pointer", Ptr(0x1234), false, false},
        {"NaN", Real(nan), true, false},
        {"number", Real(2.5), false, false},
        {"int32", Int32(7), false, false},
        {"infinity", Real(inf), false, true},
        {"minus infinity", Real(-inf), false, true},
        {"flagged infinity", Flagged(Real(inf)), false, true},
    };
    // Cleared first because each row later expects to find 0; a value left by earlier code would
    // fail the first row for the wrong reason.
    g_PendingRuntimeError = 0;
    for (const Row& row : rows) {
        // RaisedBy gives the text of the error raised by the call, so the empty string means that
        // none was. The answer is checked inside the lambda because the result is only at hand
        // there.
        EXPECT_EQ(RaisedBy([&] { EXPECT_TRUE(IsBool(Call("is_nan", {row.value}), row.nan)) << row.label; }),
                  "")
            << row.label;
        EXPECT_EQ(RaisedBy([&] {
                      EXPECT_TRUE(IsBool(Call("is_infinity", {row.value}), row.infinity)) << row.label;
                  }),
                  "")
            << row.label;
        // The quiet read puts both error flags back.
        EXPECT_EQ(g_InUnhandledExceptionHandler, 0) << row.label;
        EXPECT_EQ(g_PendingRuntimeError, 0) << row.label;
    }
}

// ---------------------------------------------------------------------------
// typeof

TEST_F(TypeTest, Typeof) {
    struct Row {
        RValue* value;
        const char* expected;
    };
    // The name follows from the kind, and the object is looked at only to tell a method from a
    // struct. A struct value without an object is therefore still "struct", although is_struct
    // says false for it. Kind 20 shows the fallback for a number that has no name.
    const Row rows[] = {
        {Real(1), "number"},
        {Str("s"), "string"},
        {Array(), "array"},
        {Ptr(1), "ptr"},
        {Make(VALUE_VEC3, 0), "vec3"},
        {Undefined(), "undefined"},
        {Struct(FunctionObject()), "method"},
        {Struct(PlainStruct()), "struct"},
        {Struct(nullptr), "struct"},
        {Int32(1), "int32"},
        {Make(VALUE_VEC4, 0), "vec4"},
        {Make(VALUE_VEC44, 0), "vec44"},
        {Int64(1), "int64"},
        {Make(VALUE_ACCESSOR, 0), "accessor"},
        {Make(VALUE_NULL, 0), "null"},
        {Bool(0), "bool"},
        {Make(VALUE_ITERATOR, 0), "iterator"},
        {Ref(0x8000001, 0), "ref"},
        {Make(20, 0), "unknown"},
    };
    for (const Row& row : rows) {
        const RValue& result = Call("typeof", {row.value});
        // Asserted before the text is read, so that a result of another kind ends the test instead
        // of being read as a string.
        ASSERT_EQ(result.kind, VALUE_STRING) << row.expected;
        EXPECT_STREQ(RValueGetCString(&result), row.expected);
    }
    EXPECT_EQ(RaisedBy([&] { Call("typeof", {Unset()}); }), "typeof : argument is unset");
}

// ---------------------------------------------------------------------------
// instanceof

TEST_F(TypeTest, Instanceof) {
    // These two differ from the prototype structs below: the name sits in the object's own
    // m_class. One has a name there, the other a null pointer, which must give "<unknown>".
    VVObjectBase* bare = NewStruct();
    bare->m_class = "Foo";
    VVObjectBase* nameless = NewStruct();
    nameless->m_class = nullptr;
    struct Row {
        const char* label;
        RValue* value;
        const char* expected; // null: undefined
    };
    // The name comes from the nearest prototype, with the script prefix and its underscore cut
    // off: "qxl_Script_Vec2" becomes "Vec2", and "qxl_Script" with nothing after it becomes an
    // empty string. In the two-prototype row "Thing" wins over "qxl_Script_Base" because it comes
    // first. Names without the prefix pass unchanged. Kinds such as instance or accessor answer
    // with a fixed word instead, so the instance of "oThing" does not give its object's name.
    const Row rows[] = {
        {"compiled script class", Struct(StructWithPrototypes({"qxl_Script_Vec2"})), "Vec2"},
        {"plain struct", Struct(PlainStruct()), "struct"},
        {"prefix alone", Struct(StructWithPrototypes({"qxl_Script"})), ""},
        {"other class", Struct(StructWithPrototypes({"Thing", "qxl_Script_Base"})), "Thing"},
        {"own class without prototype", Struct(bare), "Foo"},
        {"no name", Struct(nameless), "<unknown>"},
        {"global object", Struct(g_pGlobalObject), "global"},
        {"instance", Struct(NewInstance("oThing")), "instance"},
        {"accessor", Struct(ObjectOfKind(OBJECT_KIND_ACCESSOR)), "accessor"},
        {"function", Struct(FunctionObject()), "function"},
        {"weak reference", Struct(new CWeakRef()), "weakref"},
        {"property object", Struct(ObjectOfKind(OBJECT_KIND_PROPERTY)), nullptr},
        {"struct without object", Struct(nullptr), nullptr},
        {"number", Real(3), nullptr},
        {"string", Str("qxl_Script_Vec2"), nullptr},
    };
    for (const Row& row : rows) {
        const RValue& result = Call("instanceof", {row.value});
        // Undefined carries no text, so such a row ends here, before the string checks.
        if (row.expected == nullptr) {
            EXPECT_EQ(result.kind, VALUE_UNDEFINED) << row.label;
            continue;
        }
        ASSERT_EQ(result.kind, VALUE_STRING) << row.label;
        EXPECT_STREQ(RValueGetCString(&result), row.expected) << row.label;
    }
    RValue* plain = Struct(PlainStruct());
    // A second argument is refused with an error, not ignored.
    EXPECT_EQ(RaisedBy([&] { Call("instanceof", {plain, plain}); }), "too many arguments to instanceof");
}

TEST_F(TypeTest, IsInstanceof) {
    // The order of these three calls matters: script ids are 100000 plus the returned index, and
    // the row "instance of that object" names "oThing" by the literal id 100002, the third script.
    // A script added before it would shift that id.
    const int32_t vec2 = AddCompiledScript("qxl_Script_Vec2", NoopScript);
    const int32_t weak = AddCompiledScript("weakref", NoopScript);
    AddCompiledScript("oThing", NoopScript);
    const int32_t isRealId = IdOf("is_real");

    // The address of this result is kept while the loop below makes many more calls, so the
    // storage Call returns must stay valid and unchanged until the test ends.
    RValue* vec2Method = &Call("method", {Undefined(), Real(100000 + vec2)});
    ASSERT_EQ(vec2Method->kind, VALUE_OBJECT);
    RValue* builtinMethod = Struct(FunctionObject());

    // The wanted class is the second prototype, so a match proves that the search goes on past the
    // first one.
    RValue* derived = Struct(StructWithPrototypes({"qxl_Script_Derived", "qxl_Script_Vec2"}));
    VVObjectBase* ownClassOnly = NewStruct();
    ownClassOnly->m_class = "qxl_Script_Vec2";
    RValue* ownOnly = Struct(ownClassOnly);
    RValue* namedIsReal = Struct(StructWithPrototypes({"is_real"}));
    RValue* instance = Struct(NewInstance("oThing"));
    RValue* weakRef = Struct(new CWeakRef());

    struct Row {
        const char* label;
        RValue* value;
        RValue* constructor;
        bool expected;
    };
    // The constructor is resolved to a name, and that name is looked for along the value's
    // prototypes. This is why a struct whose prototype is merely called "is_real" matches the
    // built-in's id. An instance is matched by its object's name and a weak reference by
    // "weakref". Bit 24 is accepted on a built-in id only: 0x1000000 + 100000 + vec2 fails
    // although the same id without the bit succeeds.
    const Row rows[] = {
        {"prototype chain, method", derived, vec2Method, true},
        {"prototype chain, script id", derived, Real(100000 + vec2), true},
        {"prototype chain, int32 id", derived, Int32(100000 + vec2), true},
        {"own class is not compared", ownOnly, vec2Method, false},
        {"built-in name", namedIsReal, Real(isRealId), true},
        {"built-in with bit 24", namedIsReal, Real(0x1000000 + isRealId), true},
        {"script id with bit 24", derived, Real(0x1000000 + 100000 + vec2), false},
        {"minus one", derived, Real(-1), false},
        {"missing script", derived, Real(100000 + 50), false},
        {"function object without script", derived, builtinMethod, false},
        {"plain struct constructor", derived, Struct(PlainStruct()), false},
        {"instance of that object", instance, Real(100002), true},
        {"instance of another object", instance, Real(100000 + vec2), false},
        {"weak reference", weakRef, Real(100000 + weak), true},
        {"weak reference and another name", weakRef, Real(100000 + vec2), false},
        {"number", Real(5), Real(100000 + vec2), false},
    };
    for (const Row& row : rows)
        EXPECT_TRUE(IsBool(Call("is_instanceof", {row.value, row.constructor}), row.expected)) << row.label;
}

// ---------------------------------------------------------------------------
// handle_parse and ReferenceExists

// Data structures the tests pretend exist: map 3 and list 0.
int32_t g_dsKindAsked = -1;
// The kind is noted before the answer is worked out, so a lookup that fails still leaves it for
// the test to read.
bool DsExists(int32_t type, int32_t index, int32_t kind) {
    g_dsKindAsked = kind;
    return (type == 0x2000002 && index == 3 && kind == 1) || (type == 0x2000001 && index == 0 && kind == 2);
}

// A name stands for existence: sprite 2 has one and so exists, while null for another index or
// kind means there is no such asset.
const char* AssetName(int32_t index, int32_t kind) {
    return kind == 1 && index == 2 ? "spr_player" : nullptr;
}

bool TimeSourceExists(int32_t index) {
    return index == 1;
}

class ReferenceTest : public TypeTest {
protected:
    // The base set-up runs first, so nothing it does can overwrite these values. Each is an upper
    // limit: buffers 0 to 3 exist, instance 100004 is the last id given out, and surface 1 is the
    // last surface.
    void SetUp() override {
        TypeTest::SetUp();
        BufferTableSize = 4;
        NextInstanceId = 100005;
        NextSurfaceId = 2;
    }

    // As a member it is constructed with the fixture, before SetUp runs, and destroyed after
    // TearDown.
    TestReferenceServices m_references{AssetName, TimeSourceExists, DsExists};
};

TEST_F(ReferenceTest, HandleParse) {
    struct Row {
        const char* text;
        int32_t type; // 0: undefined
        int32_t index;
    };
    // A text must start with "ref", then give a known type name and an index, and the thing must
    // exist: "ref ds_map 4" is well formed but undefined, since only map 3 exists. Text after the
    // digits is ignored, so "3abc" reads as 3. In "ref  3" the second space leaves the type name
    // empty. Buffer -1 is undefined here although ReferenceExists accepts that index, so a
    // negative index is turned down separately.
    const Row rows[] = {
        {"ref ds_map 3", 0x2000002, 3},
        {"ref ds_map 3 trailing", 0x2000002, 3},
        {"ref ds_map 3abc", 0x2000002, 3},
        {"ref ds_map 4", 0, 0},
        {"ref ds_list 0", 0x2000001, 0},
        {"reference 3", 0, 0},
        {"ref ds_map", 0, 0},
        {"ref  3", 0, 0},
        {"ref nosuchtype 3", 0, 0},
        {"ref buffer -1", 0, 0},
        {"ref buffer 2", 0x8000001, 2},
        {"ref buffer 4", 0, 0},
        {"ref buffer 99999999999", 0, 0},
        {"ref instance 100004", 0x4000001, 100004},
        {"ref instance 100005", 0, 0},
        {"ref sprite 2", 0x1000001, 2},
        {"ref sprite 3", 0, 0},
        {"ref layer 7", 0x8000006, 7},
        {"ref time_source 1", 0x8000005, 1},
        {"ref time_source 0", 0, 0},
        {"ref surface 1", 0x8000004, 1},
        {"ref vertex_buffer 0", 0, 0},
    };
    for (const Row& row : rows) {
        const RValue& result = Call("handle_parse", {Str(row.text)});
        if (row.type == 0)
            EXPECT_EQ(result.kind, VALUE_UNDEFINED) << row.text;
        else
            EXPECT_TRUE(IsReference(result, row.type, row.index)) << row.text;
    }
}

TEST_F(ReferenceTest, ReferenceExists) {
    // With each of these counts at 1, index 0 is the only one in range and index 1 is the first
    // outside it.
    DebugRefCount = 1;
    g_ParticleSystemSlots = 1;
    g_ParticleTypeSlots = 1;
    g_VertexBufferCount = 1;
    VertexFormatCount = 1;
    struct Row {
        int32_t type;
        int32_t index;
        bool expected;
        int32_t dsKind; // the kind number ds_exists is asked for; -1 when not asked
    };
    // The data structure kinds do not follow the order of the type bits: 0x2000001 asks for kind
    // 2, 0x2000002 for 1 and 0x2000040 for 0, so they cannot be computed by shifting. For type
    // 0x8000003 bit 24 is not part of the index: 0x1000000 counts as 0 and exists, 0x1000001
    // counts as 1 and does not. Types that are not recognised, such as -1 and 0x10000000, answer
    // true.
    const Row rows[] = {
        {0x1000001, 2, true, -1},         {0x1000001, 3, false, -1},         {0x1000000, 2, false, -1},
        {0x2000002, 3, true, 1},          {0x2000001, 0, true, 2},           {0x2000004, 0, false, 5},
        {0x2000008, 0, false, 4},         {0x2000010, 0, false, 3},          {0x2000020, 0, false, 6},
        {0x2000040, 0, false, 0},         {0x4000001, 100004, true, -1},     {0x4000001, 100005, false, -1},
        {0x4000002, 0, true, -1},         {0x4000002, 1, false, -1},         {0x4000004, 0, true, -1},
        {0x4000004, 1, false, -1},        {0x4000010, 1, false, -1},         {0x4000008, 500, true, -1},
        {0x8000001, 3, true, -1},         {0x8000001, 4, false, -1},         {0x8000001, -1, true, -1},
        {0x8000002, 1, false, -1},        {0x8000003, 0, true, -1},          {0x8000004, 2, false, -1},
        {0x8000003, 0x1000000, true, -1}, {0x8000003, 0x1000001, false, -1}, {0x8000005, 1, true, -1},
        {0x8000005, 2, false, -1},        {0x8000007, 9, true, -1},          {-1, 5, true, -1},
        {0x10000000, 0, true, -1},
    };
    for (const Row& row : rows) {
        // Reset for each row; otherwise the kind asked for by an earlier row would look like a
        // question put by this one.
        g_dsKindAsked = -1;
        EXPECT_EQ(ReferenceExists(row.type, row.index), row.expected)
            << std::hex << row.type << " " << row.index;
        EXPECT_EQ(g_dsKindAsked, row.dsKind) << std::hex << row.type;
    }
}

// Built on TypeTest, not ReferenceTest, so the three lookup functions are not supplied. The tests
// above raise counts such as BufferTableSize, so index 0 is missing here only if those are back at
// zero when this test starts.
TEST_F(TypeTest, NothingExistsWithoutTheServices) {
    for (int32_t type : {0x1000001, 0x2000002, 0x4000002, 0x4000004, 0x4000010, 0x8000001, 0x8000002,
                         0x8000003, 0x8000004, 0x8000005})
        EXPECT_FALSE(ReferenceExists(type, 0)) << std::hex << type;
}

} // namespace
