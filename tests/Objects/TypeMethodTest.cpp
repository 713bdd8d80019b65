// method, method_call, method_get_index, method_get_self, GetMethodFunctionId
// and the weak-reference built-ins.
#include "TypeTestSupport.h"

#include "Core/Code.h"
#include "Core/Prototype.h"
#include "Core/VVObjectKinds.h"
#include "Objects/ObjectMain.h"

#include <string>
#include <vector>

namespace {

using namespace type_test;

// The arguments the last call of the recording script received.
std::vector<double> g_received;
// -1 means that the script has not run, which is different from 0, a call without arguments.
int g_receivedCount = -1;

// Clears the record first, so it holds the last call alone, and reads each argument as a number.
// The fixed result of 42 lets a test see that the script's return value reaches its caller.
RValue& RecordingScript(CInstance*, CInstance*, RValue& result, int argc, RValue** args) {
    g_receivedCount = argc;
    g_received.clear();
    for (int i = 0; i < argc; ++i)
        g_received.push_back(args[i]->val);
    result.val = 42.0;
    result.kind = VALUE_REAL;
    return result;
}

// Leaves the result as it is. It serves where a script is needed that has another function than
// RecordingScript, since ids are searched for by function.
RValue& OtherScript(CInstance*, CInstance*, RValue& result, int, RValue**) {
    return result;
}

// Not registered as a built-in, so a search for the id of this routine finds nothing.
void NoopBuiltin(RValue&, CInstance*, CInstance*, int, RValue*) {}

// The helpers turn values that are not methods, or not bound, into null, so that a single check
// covers the kind of the value and the pointer.
class TypeMethodTest : public TypeBuiltinsTest {
protected:
    static CScriptRef* MethodOf(const RValue& value) {
        if (value.kind != VALUE_OBJECT || value.pObject == nullptr ||
            value.pObject->m_kind != OBJECT_KIND_SCRIPTREF)
            return nullptr;
        return static_cast<CScriptRef*>(value.pObject);
    }
    // Null when the bound self is not an object, which is how an unbound method shows here.
    static VVObjectBase* BoundSelf(const CScriptRef* method) {
        return method->m_boundSelf.kind == VALUE_OBJECT ? method->m_boundSelf.pObject : nullptr;
    }
    // A weak reference to the object, kept alive by the root container.
    RValue* RootedWeakRef(VVObjectBase* target) {
        RValue* weak = &Call("weak_ref_create", {Struct(target)});
        // The root keeps the weak reference itself alive, not its target, so a test can see the
        // target go in a collection.
        AddToRootContainer(weak->pObject);
        return weak;
    }
};

// ---------------------------------------------------------------------------
// method

TEST_F(TypeMethodTest, UnboundMethodsFromIdsAreCachedAndBoundOnesAreNew) {
    // Script ids are 100000 plus the script's index; built-in functions use their own smaller
    // numbers. The loop runs the same checks on one id of each sort.
    const int32_t script = 100000 + AddCompiledScript("qxl_Script_run", RecordingScript);
    const int32_t builtin = IdOf("is_real");
    for (int32_t id : {builtin, script}) {
        const RValue& first = Call("method", {Undefined(), Real(id)});
        // The same id given as another number type must still find the cached object.
        const RValue& second = Call("method", {Undefined(), Int32(id)});
        ASSERT_NE(MethodOf(first), nullptr) << id;
        EXPECT_EQ(first.pObject, second.pObject) << id;
        if (id == builtin) {
            EXPECT_EQ(first.flags, 1u);
        }
        EXPECT_EQ(BoundSelf(MethodOf(first)), nullptr) << id;
        // -16 designates no instance: the same unbound method, no message.
        EXPECT_EQ(Call("method", {Real(-16), Real(id)}).pObject, first.pObject) << id;

        VVObjectBase* self = PlainStruct();
        const RValue& bound1 = Call("method", {Struct(self), Real(id)});
        // The self and the id are the same as before, and yet the object is new: bound methods do
        // not go through the cache. The unbound one is a third object and stays unbound.
        const RValue& bound2 = Call("method", {Struct(self), Real(id)});
        ASSERT_NE(MethodOf(bound1), nullptr) << id;
        EXPECT_NE(bound1.pObject, bound2.pObject) << id;
        EXPECT_NE(bound1.pObject, first.pObject) << id;
        EXPECT_EQ(BoundSelf(MethodOf(bound1)), self) << id;
        EXPECT_EQ(MethodOf(bound1)->m_boundSelf.flags, 0u) << id;
    }
    // Built-ins become native function objects with their routine.
    EXPECT_EQ(MethodOf(Call("method", {Undefined(), Real(builtin)}))->m_nativeRoutine, F_IsReal);
}

TEST_F(TypeMethodTest, MethodOfAScript) {
    const int32_t plain = AddCompiledScript("qxl_Script_plain", RecordingScript);
    // The top bit marks the script as a constructor and shows up later as a flag on its method.
    // The cast is needed because 0x80000000 does not fit a signed 32-bit number.
    const int32_t ctor = AddCompiledScript("qxl_Script_Vec2", OtherScript, static_cast<int32_t>(0x80000000u));
    const RValue& made = Call("method", {Undefined(), Real(100000 + plain)});
    CScriptRef* method = MethodOf(made);
    ASSERT_NE(method, nullptr);
    CScript* record = Script_GetScript(plain);
    EXPECT_STREQ(method->m_class, "method");
    EXPECT_STREQ(method->m_name, "qxl_Script_plain");
    EXPECT_EQ(method->m_prototype, GetMethodPrototype());
    // A compiled script's method holds the function and no script pointer. For a bytecode script
    // it is the other way round.
    EXPECT_EQ(method->m_compiledFunction, RecordingScript);
    EXPECT_EQ(method->m_pScript, nullptr);
    EXPECT_EQ(method->m_flags & OBJECT_FLAG_CONSTRUCTOR, 0u);
    // The static struct is made once, named after the script and kept by it.
    ASSERT_NE(method->m_staticStruct, nullptr);
    EXPECT_EQ(record->m_pStaticStruct, method->m_staticStruct);
    EXPECT_STREQ(method->m_staticStruct->m_class, "qxl_Script_plain");
    const RValue& bound = Call("method", {Struct(PlainStruct()), Real(100000 + plain)});
    // The bound method is a new object, but methods of one script share one static struct.
    EXPECT_EQ(MethodOf(bound)->m_staticStruct, method->m_staticStruct);

    const RValue& constructor = Call("method", {Undefined(), Real(100000 + ctor)});
    EXPECT_NE(MethodOf(constructor)->m_flags & OBJECT_FLAG_CONSTRUCTOR, 0u);
}

TEST_F(TypeMethodTest, MethodOfABytecodeScriptByCodeId) {
    // Takes index 0, so the script under test does not get the first script id.
    AddCompiledScript("qxl_Script_filler", OtherScript);
    // Code ids below the built-in count name built-ins, so this one lies above.
    CCode* code = new CCode(50, 0);
    VVObjectBase* codeStatics = NewStruct();
    code->m_pStaticStruct = codeStatics;
    // The script is given the index it is about to take, which is the number of scripts so far.
    CScript* script = new CScript("qxl_Script_byte", Script_Count());
    script->m_pCode = code;
    const int32_t index = Script_Add(script);

    // 50 is a code id and has no 100000 added. The script is found through the code object it
    // carries.
    const RValue& made = Call("method", {Undefined(), Real(50)});
    CScriptRef* method = MethodOf(made);
    ASSERT_NE(method, nullptr);
    EXPECT_EQ(method->m_pScript, script);
    EXPECT_EQ(method->m_compiledFunction, nullptr);
    // The code object's static struct serves and is stored in the script.
    EXPECT_EQ(method->m_staticStruct, codeStatics);
    EXPECT_EQ(script->m_pStaticStruct, codeStatics);
    // Methods found by code id are cached like the others when they are unbound.
    EXPECT_EQ(Call("method", {Undefined(), Real(50)}).pObject, made.pObject);
    // The answer is the id of the script, here 100001, and not the code id the method was made
    // from.
    EXPECT_EQ(GetMethodFunctionId(&made), 100000 + index);
    delete code;
}

TEST_F(TypeMethodTest, MethodOfAMethodValue) {
    AddCompiledScript("qxl_Script_run", RecordingScript);
    RValue* unbound = &Call("method", {Undefined(), Real(100000)});
    VVObjectBase* self = PlainStruct();

    // A script's method is remade (bound to the new self), never cached.
    const RValue& rebound = Call("method", {Struct(self), unbound});
    ASSERT_NE(MethodOf(rebound), nullptr);
    EXPECT_NE(rebound.pObject, unbound->pObject);
    EXPECT_EQ(BoundSelf(MethodOf(rebound)), self);
    // Making it from the id with no self would give the cached object. Making it from a method
    // value gives a new one even without a self.
    EXPECT_NE(Call("method", {Undefined(), unbound}).pObject, unbound->pObject);

    // A function object of a built-in comes back unchanged and unbound.
    CScriptRef* native = CreateFunctionObject(NoopBuiltin, 0, false);
    // The self is ignored here: the function object is returned as it is, and the check after it
    // shows that it was not bound.
    const RValue& same = Call("method", {Struct(self), Struct(native)});
    EXPECT_EQ(same.pObject, native);
    EXPECT_EQ(same.flags, 1u);
    EXPECT_EQ(BoundSelf(native), nullptr);

    // Other structs give nothing.
    EXPECT_EQ(Call("method", {Undefined(), Struct(PlainStruct())}).kind, VALUE_UNDEFINED);
}

TEST_F(TypeMethodTest, MethodSelfFromAnInstanceId) {
    CreateObjectResource(1, "oThing", -1);
    CInstance* instance = CreateInstance(1);
    const int32_t builtin = IdOf("is_real");
    // The instance can be named by its own id or by the index of its object; both lead to the same
    // instance.
    for (RValue* target : {Real(instance->m_id), Real(1)}) {
        const RValue& bound = Call("method", {target, Real(builtin)});
        ASSERT_NE(MethodOf(bound), nullptr);
        EXPECT_EQ(BoundSelf(MethodOf(bound)), AsObject(instance));
        // For an instance the self comes back as a reference with the instance's id, whereas a
        // struct comes back as the object itself.
        EXPECT_TRUE(IsReference(Call("method_get_self", {const_cast<RValue*>(&bound)}), kRefTypeInstance,
                                instance->m_id));
    }
    // 123456 names neither an instance nor an object, and this raises an error where -16 did not.
    EXPECT_EQ(RaisedBy([&] {
                  Call("method", {Real(123456), Real(builtin)});
              }),
              "Unable to find instance for id 123456");
}

TEST_F(TypeMethodTest, IdsThatNameNothingGiveNoMethod) {
    AddCompiledScript("qxl_Script_run", RecordingScript);
    // With one script, 100000 is the only script id in use: 99999 lies just below it and 100001
    // just above. Ids that name nothing give undefined and no message.
    for (RValue* id : {Real(-1), Real(99999), Real(100001), Real(0x1000000 + 100000), Real(-2)})
        EXPECT_EQ(Call("method", {Undefined(), id}).kind, VALUE_UNDEFINED) << id->val;
}

// ---------------------------------------------------------------------------
// method_call

TEST_F(TypeMethodTest, MethodCallPassesTheRange) {
    AddCompiledScript("qxl_Script_run", RecordingScript);
    RValue* method = &Call("method", {Undefined(), Real(100000)});
    RValue* array = ArrayOf({Real(1), Real(2), Real(3)});
    struct Row {
        const char* label;
        std::vector<RValue*> extra; // after the method
        std::vector<double> passed;
    };
    // The rows give an offset and then a count. A negative offset counts from the end, so -1 on
    // three elements is index 2, and a count of -2 walks down from there and passes 3, then 2.
    // Ranges that leave the array are cut: -5 alone passes only the first element, and 5 with -2
    // only the last.
    const std::vector<Row> rows = {
        {"method alone", {}, {}},
        {"whole array", {array}, {1, 2, 3}},
        {"from 1", {array, Real(1)}, {2, 3}},
        {"from 1, count 5", {array, Real(1), Real(5)}, {2, 3}},
        {"from -1 backwards 2", {array, Real(-1), Real(-2)}, {3, 2}},
        {"from 0 backwards 1", {array, Real(0), Real(-1)}, {1}},
        {"from 2 backwards past the start", {array, Real(2), Real(-5)}, {3, 2, 1}},
        {"from 0 count 0", {array, Real(0), Real(0)}, {}},
        {"from the end", {array, Real(3)}, {}},
        {"past the end", {array, Real(7)}, {}},
        {"before the start", {array, Real(-5)}, {1}},
        {"past the end backwards", {array, Real(5), Real(-2)}, {3}},
        {"empty array", {Array()}, {}},
    };
    for (const Row& row : rows) {
        // Set back for each row, because a method that was not called would otherwise be hidden by
        // the count from the row before. An empty range must still call it, with 0 arguments.
        g_receivedCount = -1;
        RValue& result = m_results.emplace_back();
        // The number of arguments differs from row to row, so they are gathered in a vector with
        // the method in front.
        std::vector<RValue*> args = {method};
        args.insert(args.end(), row.extra.begin(), row.extra.end());
        CallBuiltin(result, "method_call", args);
        EXPECT_EQ(g_receivedCount, static_cast<int>(row.passed.size())) << row.label;
        EXPECT_EQ(g_received, row.passed) << row.label;
        EXPECT_EQ(result.kind, VALUE_REAL) << row.label;
        // The script's own return value has to come through method_call unchanged.
        EXPECT_EQ(result.val, 42.0) << row.label;
    }
}

TEST_F(TypeMethodTest, MethodCallErrors) {
    AddCompiledScript("qxl_Script_run", RecordingScript);
    RValue* method = &Call("method", {Undefined(), Real(100000)});
    EXPECT_EQ(RaisedBy([&] { Call("method_call", {}); }), "method_call : wrong number of arguments");
    EXPECT_EQ(RaisedBy([&] {
                  // Arguments are numbered from 0 in the message: the method is argument 0, and
                  // the number in the array's place is argument 1.
                  Call("method_call", {method, Real(5)});
              }),
              "method_call : argument 1 must be an array");
}

// ---------------------------------------------------------------------------
// method_get_index, method_get_self, GetMethodFunctionId

TEST_F(TypeMethodTest, MethodGetIndex) {
    // Four scripts take the indexes 0 to 3, so the next one is script 4 with the id 100004.
    for (int i = 0; i < 4; ++i)
        AddCompiledScript("qxl_Script_filler", OtherScript);
    AddCompiledScript("qxl_Script_four", RecordingScript);
    RValue* ofScript4 = &Call("method", {Undefined(), Real(100004)});
    EXPECT_TRUE(IsReference(Call("method_get_index", {ofScript4}), kRefTypeScript, 100004));

    const int32_t builtin = IdOf("typeof");
    RValue* ofBuiltin = &Call("method", {Undefined(), Real(builtin)});
    // A built-in is reported with the same kind of reference as a script, and its own id tells
    // them apart.
    EXPECT_TRUE(IsReference(Call("method_get_index", {ofBuiltin}), kRefTypeScript, builtin));

    // Nothing matches a routine that is not registered.
    RValue* unknown = Struct(CreateFunctionObject(NoopBuiltin, 0, false));
    const RValue& none = Call("method_get_index", {unknown});
    EXPECT_EQ(none.kind, VALUE_REF);
    // The lower half of the reference is -1 when no id was found. The result is still a reference
    // and not undefined.
    EXPECT_EQ(static_cast<uint32_t>(none.v64), 0xFFFFFFFFu);

    EXPECT_EQ(Call("method_get_index", {Real(3)}).kind, VALUE_UNDEFINED);
    EXPECT_EQ(Call("method_get_index", {Struct(PlainStruct())}).kind, VALUE_UNDEFINED);
    // An array raises an error, where a number or a plain struct just gives undefined.
    EXPECT_EQ(RaisedBy([&] { Call("method_get_index", {Array()}); }), "unhandled type for JS_IsCallable 2");
}

// Scripts 1 and 3 share one function. The id is found by comparing functions from the end, so a
// method made from 100001 answers 100003.
TEST_F(TypeMethodTest, GetMethodFunctionIdSearchesFromTheLastScript) {
    AddCompiledScript("qxl_Script_a", OtherScript);
    AddCompiledScript("qxl_Script_shared", RecordingScript);
    AddCompiledScript("qxl_Script_b", OtherScript);
    AddCompiledScript("qxl_Script_shared_again", RecordingScript);
    RValue* method = &Call("method", {Undefined(), Real(100001)});
    EXPECT_EQ(GetMethodFunctionId(method), 100003);
    // A number is not a method, so even a valid script id gives -1.
    EXPECT_EQ(GetMethodFunctionId(Real(100001)), -1);
}

TEST_F(TypeMethodTest, MethodGetSelf) {
    const int32_t builtin = IdOf("is_real");
    VVObjectBase* self = PlainStruct();
    RValue* bound = &Call("method", {Struct(self), Real(builtin)});
    const RValue& got = Call("method_get_self", {bound});
    EXPECT_EQ(got.kind, VALUE_OBJECT);
    EXPECT_EQ(got.pObject, self);
    // An unbound method has no self to give, and the answer is the same as for a value that is not
    // a method.
    EXPECT_EQ(Call("method_get_self", {&Call("method", {Undefined(), Real(builtin)})}).kind, VALUE_UNDEFINED);
    EXPECT_EQ(Call("method_get_self", {Real(builtin)}).kind, VALUE_UNDEFINED);
    // This kind of value raises an error instead of giving undefined as a number does.
    EXPECT_EQ(RaisedBy([&] { Call("method_get_self", {Make(VALUE_VEC3, 0)}); }),
              "unhandled type for JS_IsCallable 4");
}

// ---------------------------------------------------------------------------
// Weak references

TEST_F(TypeMethodTest, WeakRefCreate) {
    VVObjectBase* target = PlainStruct();
    const RValue& weak = Call("weak_ref_create", {Struct(target)});
    ASSERT_EQ(weak.kind, VALUE_OBJECT);
    ASSERT_EQ(weak.pObject->m_kind, OBJECT_KIND_WEAKREF);
    EXPECT_EQ(static_cast<CWeakRef*>(weak.pObject)->m_pTarget, target);
    // The link goes both ways: the target also lists the references pointing at it.
    ASSERT_EQ(target->m_weakRefCount, 1u);
    EXPECT_EQ(target->m_weakRefs[0], weak.pObject);

    CreateObjectResource(1, "oThing", -1);
    CInstance* instance = CreateInstance(1);
    // An instance id is accepted in place of a struct and leads to the instance's object.
    const RValue& toInstance = Call("weak_ref_create", {Real(instance->m_id)});
    EXPECT_EQ(static_cast<CWeakRef*>(toInstance.pObject)->m_pTarget, AsObject(instance));
    // Instances leave without the collector here; let go of the reference first.
    instance->ClearWeakRefs();

    RValue* plain = Struct(target);
    EXPECT_EQ(RaisedBy([&] { Call("weak_ref_create", {}); }),
              "incorrect number of arguments to weak_ref_create");
    // Exactly one argument is accepted; none and two raise the same error.
    EXPECT_EQ(RaisedBy([&] {
                  Call("weak_ref_create", {plain, plain});
              }),
              "incorrect number of arguments to weak_ref_create");
    // A number is allowed only if it names an instance.
    EXPECT_EQ(RaisedBy([&] { Call("weak_ref_create", {Real(123456)}); }),
              "invalid argument passed to weak_ref_create");
}

TEST_F(TypeMethodTest, WeakRefsAfterACollection) {
    VVObjectBase* live = PlainStruct();
    // Rooted, so that this target survives the collection below.
    AddToRootContainer(live);
    RValue* toLive = RootedWeakRef(live);
    // Nothing but the weak reference points at this struct, and a weak reference does not keep its
    // target alive.
    RValue* toDead = RootedWeakRef(PlainStruct());
    RValue* five = Real(5);
    struct Row {
        const char* label;
        std::vector<RValue*> elements;
        std::vector<RValue*> range; // offset, count
        int expected;               // 0 false, 1 true, -1 undefined
    };
    // One element in the range that is not a weak reference makes the answer undefined, even after
    // a live one. An offset of -1 is not counted from the end as in method_call: on two elements
    // the range begins before the array and covers only the first. A count of 9 is cut at the end,
    // and a range that covers nothing gives undefined.
    const std::vector<Row> rows = {
        {"dead, live", {toDead, toLive}, {}, 1},
        {"dead, dead", {toDead, toDead}, {}, 0},
        {"live, 5", {toLive, five}, {}, -1},
        {"5, live", {five, toLive}, {}, -1},
        {"offset -1 sees only the first (dead)", {toDead, toLive}, {Real(-1)}, 0},
        {"offset -1 sees only the first (live)", {toLive, toDead}, {Real(-1)}, 1},
        {"offset 1", {five, toLive}, {Real(1)}, 1},
        {"count 1", {toLive, five}, {Real(0), Real(1)}, 1},
        {"count past the end", {toDead, toLive}, {Real(1), Real(9)}, 1},
        {"count 0", {toLive}, {Real(0), Real(0)}, -1},
        {"offset at the end", {toLive, toLive}, {Real(2)}, -1},
        {"offset before the start", {toLive, toLive}, {Real(-2)}, -1},
    };
    std::vector<RValue*> arrays;
    for (const Row& row : rows) {
        RValue* array = Array();
        // The arrays are filled before the collection and read after it, so they have to be rooted
        // as well.
        AddToRootContainer(array->pArray->holder);
        int index = 0;
        for (RValue* element : row.elements)
            SetArrayElement(array, element, nullptr, index++);
        arrays.push_back(array);
    }

    // From here on toDead has lost its target and toLive has not. The checks below depend on that.
    GCCollectAll();

    EXPECT_TRUE(IsBool(Call("weak_ref_alive", {toLive}), true));
    EXPECT_TRUE(IsBool(Call("weak_ref_alive", {toDead}), false));
    EXPECT_EQ(Call("weak_ref_alive", {five}).kind, VALUE_UNDEFINED);
    // A live struct that is not a weak reference is not "alive" in this sense: the answer is
    // undefined, not true.
    EXPECT_EQ(Call("weak_ref_alive", {Struct(live)}).kind, VALUE_UNDEFINED);

    // The arrays stand in the same order as the rows, so one index serves for both.
    for (size_t r = 0; r < rows.size(); ++r) {
        RValue& result = m_results.emplace_back();
        std::vector<RValue*> args = {arrays[r]};
        args.insert(args.end(), rows[r].range.begin(), rows[r].range.end());
        CallBuiltin(result, "weak_ref_any_alive", args);
        if (rows[r].expected < 0)
            EXPECT_EQ(result.kind, VALUE_UNDEFINED) << rows[r].label;
        else
            EXPECT_TRUE(IsBool(result, rows[r].expected == 1)) << rows[r].label;
    }
}

TEST_F(TypeMethodTest, WeakRefAnyAliveErrors) {
    // An array without elements is an error, unlike an empty range of a filled array, which gives
    // undefined.
    RValue* empty = Array();
    RValue* array = ArrayOf({Real(1)});
    RValue* zero = Real(0);
    EXPECT_EQ(RaisedBy([&] { Call("weak_ref_any_alive", {empty}); }),
              "array passed to weak_ref_any_alive is invalid");
    EXPECT_EQ(RaisedBy([&] { Call("weak_ref_any_alive", {zero}); }),
              "first argument to weak_ref_any_alive is not an array");
    EXPECT_EQ(RaisedBy([&] { Call("weak_ref_any_alive", {}); }),
              "incorrect number of arguments to weak_ref_any_alive");
    EXPECT_EQ(RaisedBy([&] {
                  // Array, offset and count are the most it takes, so a fourth argument is
                  // refused.
                  Call("weak_ref_any_alive", {array, zero, zero, zero});
              }),
              "incorrect number of arguments to weak_ref_any_alive");
}

} // namespace
