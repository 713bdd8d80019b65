// The compiler-support built-ins, called through the registry the way compiled
// and interpreted code calls them.
#include "Core/Internal/CompilerSupport.h"
#include "../Platform/ConsoleListenerSupport.h"
#include "Core/Code.h"
#include "Core/Function.h"
#include "Core/Internal/VMExec.h"
#include "Core/Main.h"
#include "Core/Method.h"
#include "Core/Prototype.h"
#include "Core/RuntimeOptions.h"
#include "Core/ScriptMain.h"
#include "Core/Variable.h"
#include "Objects/Instance.h"
#include "Objects/ObjectMain.h"
#include "Objects/RoomServices.h"
#include "Objects/TypeBuiltins.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "RuntimeTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// What the constructor saw.
struct ConstructorCall {
    // Counts the calls since SetUp, so a test can show that a failed `new` never reached the
    // constructor.
    int calls = 0;
    CInstance* self = nullptr;
    CInstance* other = nullptr;
    // Starts at -1, so a call without arguments, which records 0, differs from no call at all.
    // newCallCount starts at -1 for the same reason.
    int argc = -1;
    double firstArgument = 0.0;
    int32_t newCallCount = -1;
};
// Filled by qxl_Script_Vec and replaced with a fresh record in SetUp, so counts from one test
// don't reach the next.
ConstructorCall g_constructed;

// The constructor under test. It copies what it was given into g_constructed, because the tests
// can look only after the call has returned.
RValue& qxl_Script_Vec(CInstance* self, CInstance* other, RValue& result, int argc, RValue** args) {
    ScriptEntryScope scope(self, "qxl_Script_Vec", 1);
    SetUndefined(result);
    ++g_constructed.calls;
    g_constructed.self = self;
    g_constructed.other = other;
    g_constructed.argc = argc;
    // argc is checked first because one test calls `new` with nothing after the script id, and
    // then there is no args[0] to read.
    g_constructed.firstArgument = argc > 0 ? args[0]->val : 0.0;
    // Has to be read during the call: the counter is expected to be 1 while the constructor runs
    // and 0 again once `new` has returned.
    g_constructed.newCallCount = g_NewCallCount;
    // The return value of a constructor is ignored.
    SetStringValue(&result, "ignored");
    return result;
}

// The ordinary function of the pair: SetUp registers it with flags 0, and `new` on a method made
// from it is expected to be refused.
RValue& qxl_Script_helper(CInstance* self, CInstance* other, RValue& result, int argc, RValue** args) {
    (void)self;
    (void)other;
    (void)argc;
    (void)args;
    SetUndefined(result);
    return result;
}

// SetUp takes these entries by position, 0 for the constructor and 1 for the helper, so their
// order matters.
CompiledFunction g_functions[] = {
    {"qxl_Script_Vec", qxl_Script_Vec, nullptr},
    {"qxl_Script_helper", qxl_Script_helper, nullptr},
};

// What AnswerHasInstance returns. The tests use 0 for false, 1 for true and 2 for a left side that
// is not an object.
int g_hasInstanceAnswer = 0;
int AnswerHasInstance(CScriptRef* function, RValue* value) {
    (void)function;
    (void)value;
    return g_hasInstanceAnswer;
}

// CapturePrinted appends to this, so a test has to clear it before it starts listening.
std::string g_printed;
void CapturePrinted(const char* text) {
    g_printed += text;
}

// The message of the script error a call raises or throws, "" for none; a
// thrown error value (not an exception struct) is prefixed with its "name"
// and ": ".
std::string ThrownMessage(const std::function<void()>& call) {
    try {
        call();
    } catch (const VVQXLException& error) {
        const RValue& value = error.value;
        // The null check comes before anything looks inside the object. Exception structs skip
        // this branch and give their plain message.
        if ((value.kind & KIND_MASK) == VALUE_OBJECT && value.pObject != nullptr &&
            !IsExceptionStruct(&value)) {
            const RValue* name = value.pObject->FindProperty("name");
            // A thrown error whose name is "ReferenceError" gives "ReferenceError: " followed by
            // its message, which is how the expected texts in ErrorTable tell it from a plain
            // script error.
            if (name != nullptr) return std::string(RValueGetCString(name)) + ": " + error.what();
        }
        return error.what();
    }
    return "";
}

// Each test gets one compiled constructor, one compiled helper, one object with one instance, and
// two separate structs that serve as self and other. Built-ins are called by name through Call.
class CompilerSupportTest : public ::testing::Test, protected runtime_test::TestValues {
protected:
    void SetUp() override {
        runtime_test::BeginRuntimeTest(8);
        g_pGlobalScope = RootedStruct();
        runtime_test::ForgetScripts();
        int32_t id = -1;
        // Registers the built-ins only when the name is missing or leads to another routine, so
        // later tests reuse the first registration. The `||` keeps the id from being looked up
        // when the name was not found.
        if (!FindFunctionId("@@NewQXLObject@@", &id) || GetBuiltinEntryById(id)->routine != F_NewQXLObject)
            RegisterCompilerSupportFunctions();
        g_constructed = ConstructorCall();
        g_hasInstanceAnswer = 0;
        g_NewCallCount = 0;
        g_MethodOtherIsCaller = true;

        // INT32_MIN sets only the top bit of the flags. The scripts that tests construct with have
        // it, while the helper below gets 0.
        m_vecIndex = runtime_test::AddCompiledScript(&g_functions[0], INT32_MIN);
        m_helperIndex = runtime_test::AddCompiledScript(&g_functions[1], 0);
        // The object has index 0, which is the number the "@@GetInstance@@" rows pass. It must
        // exist before an instance of it is created.
        CreateObjectResource(0, "oPlayer", -1);
        m_instance = CreateInstance(0);
        // Self and other are different structs, so a built-in that mixed them up would fail the
        // pointer comparisons.
        m_self = RootedStruct();
        m_other = RootedStruct();
    }

    void TearDown() override {
        // Values are released while the objects they name still exist.
        m_values.clear();
        // One test points this at a VMExec on its own stack, which is gone by now. It is cleared
        // before the code objects are deleted.
        g_pCurrentExec = nullptr;
        // The fixture owns the code objects that AddBytecodeScript made; a script only points to
        // its own through m_pCode.
        for (CCode* code : m_codes)
            delete code;
        m_codes.clear();
        // Also covers a test that left early, before it could remove its listener.
        SetConsoleListener(nullptr);
        // Instances go first, while the table holding their object still exists.
        DestroyAllInstances();
        FreeObjectTable();
        runtime_test::ForgetScripts();
        runtime_test::EndRuntimeTest();
    }

    // A script whose code object holds bytecode that returns undefined.
    int32_t AddBytecodeScript(const char* name, int32_t flags) {
        // Ids start at 5000 and grow with m_codes: the first script of a test gets 5000, the
        // second 5001.
        CCode* code = new CCode(5000 + static_cast<int32_t>(m_codes.size()), 0);
        m_codes.push_back(code);
        code->m_pName = name;
        code->m_pVM = new VMBuffer();
        // Four bytes hold exactly the one instruction word copied in below, so size, allocation
        // and memcpy have to change together.
        code->m_pVM->m_size = 4;
        code->m_pVM->m_pCode = static_cast<uint8_t*>(MEMORY_ALLOC_ZERO(4));
        const uint32_t retUndefined = 0x9C0F0000u;
        std::memcpy(code->m_pVM->m_pCode, &retUndefined, sizeof(retUndefined));
        // The count is read before Script_Add runs, so it doesn't yet include this script.
        CScript* script = new CScript(name, Script_Count());
        script->m_pCode = code;
        script->m_flags = flags;
        // This is a bare script index. Tests add 100000 to turn it into the function id that `new`
        // takes.
        return Script_Add(script);
    }

    // Makes a function object around the built-in F_This. With `constructor` true it is something
    // "@@new@@" can construct; with false it is a plain function, used as getter or setter.
    RValue* NativeFunction(bool constructor) {
        CScriptRef* function = CreateFunctionObject(F_This, 0, constructor);
        // Rooted before it is wrapped, so the collector finds it through the root container.
        AddToRootContainer(function);
        return Struct(function);
    }

    // Calls the registered built-in by name with the arguments; the result
    // starts undefined.
    void Call(const char* name, const std::vector<RValue*>& arguments, RValue& result) {
        // The fixture's structs are passed where instances are expected, so m_self is the caller's
        // self and m_other the caller's other in each call made this way.
        runtime_test::CallBuiltin(result, name, arguments, AsInstance(m_self), AsInstance(m_other));
    }

    std::string CallMessage(const char* name, const std::vector<RValue*>& arguments) {
        return ThrownMessage([&] {
            RValueHolder result;
            Call(name, arguments, result);
        });
    }

    static bool IsStruct(const RValue& value, VVObjectBase* object) {
        return value.kind == VALUE_OBJECT && value.pObject == object;
    }

    std::vector<CCode*> m_codes;
    int32_t m_vecIndex = -1;
    int32_t m_helperIndex = -1;
    CInstance* m_instance = nullptr;
    VVObjectBase* m_self = nullptr;
    VVObjectBase* m_other = nullptr;
};

// Each row calls one built-in with arguments it must refuse and compares the whole message, so the
// order of the built-in's checks counts as well as the wording.
TEST_F(CompilerSupportTest, ErrorTable) {
    const std::string noConstructor = "ReferenceError: Trying to find a constructor which does not exist";
    const std::string notAFunction = "Trying to construct something that isn't a function";
    const std::string notAnObject = "Trying to construct something which isn't an object";
    RValue* plainStruct = Struct(RootedStruct());
    RValue* plainMethod = Method(qxl_Script_helper, nullptr);
    // Good enough for "@@NewQXLObject@@", as a later test shows, but "@@new@@" is expected to
    // refuse it for having no constructor. NativeFunction(true) makes one that it accepts.
    RValue* constructorMethod = Method(qxl_Script_Vec, nullptr);
    // The cast relies on Method giving a value whose object is a CScriptRef. The same object is
    // wrapped again below, now with a callback that answers.
    CScriptRef* answering = static_cast<CScriptRef*>(Method(qxl_Script_helper, nullptr)->pObject);
    answering->m_hasInstance = AnswerHasInstance;
    RValue* answeringValue = Struct(answering);
    // With 2 as the answer, the row using answeringValue expects the "Left-hand side" error
    // instead of true or false.
    g_hasInstanceAnswer = 2;

    struct Row {
        const char* name;
        std::vector<RValue*> arguments;
        std::string message;
    };
    // For instanceof the right side is argument 0 and the left side argument 1: {plainMethod,
    // Unset()} complains about lhs, {Unset(), Real(1)} about rhs. A missing argument and an unset
    // one also differ for "@@new@@": {} is "isn't an object", while {Unset()} is the
    // ReferenceError. The id 100000 + 999 has the form of a script id but names no script.
    const Row rows[] = {
        {"@@NewQXLObject@@", {}, noConstructor},
        {"@@NewQXLObject@@", {Unset()}, noConstructor},
        {"@@NewQXLObject@@", {Real(5)}, notAFunction},
        {"@@NewQXLObject@@", {Real(100000 + 999)}, notAFunction},
        {"@@NewQXLObject@@", {plainStruct}, notAFunction},
        {"@@NewQXLObject@@", {Struct(nullptr)}, notAFunction},
        {"@@NewQXLObject@@", {plainMethod}, "target function for 'new' must be a constructor"},
        {"@@new@@", {Unset()}, noConstructor},
        {"@@new@@", {}, notAnObject},
        {"@@new@@", {Real(3)}, notAnObject},
        {"@@new@@", {plainStruct}, notAFunction},
        {"@@new@@", {Struct(nullptr)}, notAFunction},
        {"@@new@@", {constructorMethod}, "Trying to construct something that does not have a constructor"},
        {"@@instanceof@@", {plainMethod, Unset()}, "ReferenceError: lhs of instanceof does not exist"},
        {"@@instanceof@@", {Unset(), Real(1)}, "rhs of instanceof does not exist"},
        {"@@instanceof@@",
         {Real(5), plainStruct},
         "Trying to look for instances of something which isn't an object"},
        {"@@instanceof@@",
         {plainStruct, plainStruct},
         "Trying to find instances of something which isn't a function (2)"},
        {"@@instanceof@@",
         {plainMethod, plainStruct},
         "Trying to find instances of something which isn't a function (1)"},
        {"@@instanceof@@", {answeringValue, plainStruct}, "Left-hand side of instanceof is not an object"},
        {"$FAIL", {Str("assertion one")}, "assertion one"},
        {"$ERROR", {Str("assertion two")}, "assertion two"},
        {"ERROR", {Str("assertion three")}, "assertion three"},
        {"testFailed", {Str("assertion four")}, "assertion four"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(CallMessage(row.name, row.arguments), row.message)
            << row.name << " with " << row.arguments.size() << " arguments";
    // Even the row that passes constructorMethod must fail before the constructor runs.
    EXPECT_EQ(g_constructed.calls, 0);
}

TEST_F(CompilerSupportTest, InstanceOfResults) {
    CScriptRef* answering = static_cast<CScriptRef*>(Method(qxl_Script_helper, nullptr)->pObject);
    answering->m_hasInstance = AnswerHasInstance;
    struct Row {
        RValue* right;
        int answer;
        double expected;
    };
    // A null right side gives false even though the callback would answer 1, so it must not be
    // taken for an error or a match. The other rows pass the callback's 0 and 1 through.
    const Row rows[] = {
        {Struct(nullptr), 1, 0.0},
        {Struct(answering), 0, 0.0},
        {Struct(answering), 1, 1.0},
    };
    for (const Row& row : rows) {
        // Set before each call, because the callback reads the global only while the built-in
        // runs.
        g_hasInstanceAnswer = row.answer;
        RValueHolder result;
        Call("@@instanceof@@", {row.right, Struct(RootedStruct())}, result);
        // The kind must be a boolean and not a number, although the answer is kept in val as 0.0
        // or 1.0.
        EXPECT_EQ(result.kind, static_cast<uint32_t>(VALUE_BOOL));
        EXPECT_EQ(result.val, row.expected) << "answer " << row.answer;
    }
}

TEST_F(CompilerSupportTest, NewWithAScriptIndexStoresTheMethodUnderTheShortName) {
    // A script's function id is 100000 plus its index, so index 0 would be 100000.
    const int32_t id = 100000 + m_vecIndex;
    RValueHolder first;
    // Argument 0 names the constructor and the rest are handed on: 3 and 4 arrive as argc 2 with
    // 3.0 first.
    Call("@@NewQXLObject@@", {Real(id), Real(3), Real(4)}, first);
    ASSERT_EQ(first.kind, static_cast<uint32_t>(VALUE_OBJECT));
    VVObjectBase* made = first.pObject;
    EXPECT_EQ(g_constructed.calls, 1);
    EXPECT_EQ(g_constructed.self, AsInstance(made));
    // The caller's self arrives as the constructor's other, so this is m_self and not m_other.
    // SetUp has set g_MethodOtherIsCaller to true.
    EXPECT_EQ(g_constructed.other, AsInstance(m_self));
    EXPECT_EQ(g_constructed.argc, 2);
    EXPECT_EQ(g_constructed.firstArgument, 3.0);
    EXPECT_EQ(g_constructed.newCallCount, 1);
    EXPECT_EQ(g_NewCallCount, 0);
    // All objects made from one script id share that script's static struct as prototype; the
    // second `new` below is checked against the same one.
    EXPECT_EQ(made->m_prototype, GetScriptStaticStruct(id));

    // The short name is the function name without its "qxl_Script_" prefix: "qxl_Script_Vec" is
    // stored as "Vec".
    RValue* stored = g_pGlobalObject->FindProperty("Vec");
    ASSERT_NE(stored, nullptr);
    ASSERT_EQ(stored->kind, static_cast<uint32_t>(VALUE_OBJECT));
    ASSERT_EQ(stored->pObject->m_kind, OBJECT_KIND_SCRIPTREF);
    EXPECT_EQ(stored->flags, 0u);

    // The second `new` takes what the global object holds under the name: a
    // method bound to another struct now, whose self becomes the other.
    VVObjectBase* binder = RootedStruct();
    RValueHolder bound;
    MakeMethodValue(&bound, qxl_Script_Vec, binder);
    // Replaces the method stored by the first `new`, so the next one with the same id finds this
    // one under the name.
    g_pGlobalObject->AddValue("Vec", &bound, 0);
    RValueHolder second;
    Call("@@NewQXLObject@@", {Real(id)}, second);
    EXPECT_EQ(g_constructed.calls, 2);
    // Both methods run the same C++ function, so only the other tells them apart: binder here
    // shows that the stored method was used and not a new one.
    EXPECT_EQ(g_constructed.other, AsInstance(binder));
    EXPECT_EQ(g_constructed.argc, 0);
    ASSERT_EQ(second.kind, static_cast<uint32_t>(VALUE_OBJECT));
    EXPECT_NE(second.pObject, made);
    EXPECT_EQ(second.pObject->m_prototype, made->m_prototype);
}

TEST_F(CompilerSupportTest, NewWithAMethodValueAndThroughTheConstructCallback) {
    RValueHolder made;
    // A method value can take the place of the script id. The 8 after it becomes the constructor's
    // first argument.
    Call("@@NewQXLObject@@", {Method(qxl_Script_Vec, nullptr), Real(8)}, made);
    ASSERT_EQ(made.kind, static_cast<uint32_t>(VALUE_OBJECT));
    EXPECT_EQ(g_constructed.calls, 1);
    EXPECT_EQ(g_constructed.firstArgument, 8.0);
    EXPECT_STREQ(made.pObject->m_class, "Object");

    RValueHolder constructed;
    Call("@@new@@", {NativeFunction(true), Real(1)}, constructed);
    ASSERT_EQ(constructed.kind, static_cast<uint32_t>(VALUE_OBJECT));
    // Needed besides the kind check, because a value of kind VALUE_OBJECT may hold a null pointer,
    // as "@@NullObject@@" does.
    ASSERT_NE(constructed.pObject, nullptr);
    EXPECT_EQ(constructed.pObject->m_prototype, GetObjectPrototype());
}

TEST_F(CompilerSupportTest, StructAndArrayLiterals) {
    RValueHolder object;
    // Arguments are read as name and value pairs. Five of them make alpha = 1 and beta = "two";
    // the fifth is a name without a value and must add no property.
    Call("@@NewObject@@", {Str("alpha"), Real(1), Str("beta"), Str("two"), Str("dangling")}, object);
    ASSERT_EQ(object.kind, static_cast<uint32_t>(VALUE_OBJECT));
    VVObjectBase* made = object.pObject;
    EXPECT_STREQ(made->m_class, "Object");
    EXPECT_EQ(made->m_prototype, GetObjectPrototype());
    const RValue* alpha = made->FindProperty("alpha");
    const RValue* beta = made->FindProperty("beta");
    ASSERT_NE(alpha, nullptr);
    ASSERT_NE(beta, nullptr);
    EXPECT_EQ(alpha->val, 1.0);
    EXPECT_EQ(alpha->flags, PROPERTY_DEFAULT);
    EXPECT_STREQ(RValueGetCString(beta), "two");
    EXPECT_EQ(beta->flags, PROPERTY_DEFAULT);
    EXPECT_FALSE(made->HasProperty("dangling"));

    RValueHolder array;
    Call("@@NewQXLArray@@", {Real(1), Str("two"), Real(3)}, array);
    ASSERT_EQ(array.kind, static_cast<uint32_t>(VALUE_ARRAY));
    ASSERT_NE(array.pArray, nullptr);
    ASSERT_EQ(array.pArray->length, 3);
    EXPECT_EQ(array.pArray->items[0].val, 1.0);
    EXPECT_STREQ(RValueGetCString(&array.pArray->items[1]), "two");
    EXPECT_EQ(array.pArray->items[2].val, 3.0);
    // The count is checked only under copy-on-write, where the result must be the array's single
    // holder.
    if (ArrayCopyOnWrite) {
        EXPECT_EQ(array.pArray->refCount, 1);
    }
    // Building the literal must not leave an array owner set for the code that runs next.
    EXPECT_EQ(CurrentArrayOwner, nullptr);

    RValueHolder empty;
    // No elements still gives a real array of length 0, not undefined.
    Call("@@NewQXLArray@@", {}, empty);
    ASSERT_EQ(empty.kind, static_cast<uint32_t>(VALUE_ARRAY));
    EXPECT_EQ(empty.pArray->length, 0);
}

TEST_F(CompilerSupportTest, AccessorLiteral) {
    RValue* setter = NativeFunction(false);
    RValue* getter = NativeFunction(false);
    RValueHolder accessor;
    // The setter is passed first and the getter second, but the cells are the other way round:
    // slot 0 holds the getter and slot 1 the setter. Two separate functions are used so that a
    // swap would show.
    Call("@@NewProperty@@", {setter, getter}, accessor);
    ASSERT_EQ(accessor.kind, static_cast<uint32_t>(VALUE_OBJECT));
    ASSERT_EQ(accessor.pObject->m_kind, OBJECT_KIND_ACCESSOR);
    const RValue* getterCell = accessor.pObject->FindSlot(0);
    const RValue* setterCell = accessor.pObject->FindSlot(1);
    ASSERT_NE(getterCell, nullptr);
    ASSERT_NE(setterCell, nullptr);
    EXPECT_EQ(getterCell->kind, static_cast<uint32_t>(VALUE_ACCESSOR));
    EXPECT_EQ(getterCell->pObject, getter->pObject);
    EXPECT_EQ(setterCell->kind, static_cast<uint32_t>(VALUE_ACCESSOR));
    EXPECT_EQ(setterCell->pObject, setter->pObject);

    // A getter-only accessor leaves the setter side unset.
    RValueHolder readOnly;
    Call("@@NewProperty@@", {Undefined(), getter}, readOnly);
    EXPECT_NE(readOnly.pObject->FindSlot(0), nullptr);
    // The missing side is a null cell pointer, not a cell that holds undefined.
    EXPECT_EQ(readOnly.pObject->FindSlot(1), nullptr);
}

TEST_F(CompilerSupportTest, ScopeAndConstantResults) {
    // The instance is made active in the current room before the "@@GetInstance@@" rows look for
    // it.
    Room_SetCurrent(true);
    Room_AddActive(m_instance);
    struct Row {
        const char* name;
        std::vector<RValue*> arguments;
        uint32_t kind;
        VVObjectBase* object;
    };
    // "@@NullObject@@" and "@@Null@@" differ in kind: the first is an object value with a null
    // pointer, the second a null value. For "@@GetInstance@@", 0 and -3 find the one instance,
    // while 7 and -4 give a null value.
    const Row rows[] = {
        {"@@This@@", {}, VALUE_OBJECT, m_self},
        {"@@Other@@", {}, VALUE_OBJECT, m_other},
        {"@@Global@@", {}, VALUE_OBJECT, g_pGlobalObject},
        {"@@GlobalScope@@", {}, VALUE_OBJECT, g_pGlobalScope},
        {"@@NullObject@@", {}, VALUE_OBJECT, nullptr},
        {"@@Null@@", {}, VALUE_NULL, nullptr},
        {"@@GetInstance@@", {Real(0)}, VALUE_OBJECT, m_instance},
        {"@@GetInstance@@", {Real(-3)}, VALUE_OBJECT, m_instance},
        {"@@GetInstance@@", {Real(7)}, VALUE_NULL, nullptr},
        {"@@GetInstance@@", {Real(-4)}, VALUE_NULL, nullptr},
    };
    for (const Row& row : rows) {
        RValueHolder result;
        Call(row.name, row.arguments, result);
        EXPECT_EQ(result.kind, row.kind) << row.name;
        // Compared for the null rows too, so the built-in has to clear the pointer and not just
        // set the kind.
        EXPECT_EQ(result.pObject, row.object) << row.name;
    }
    Room_SetCurrent(false);
}

TEST_F(CompilerSupportTest, TypeOfDeleteAndPrint) {
    struct Row {
        RValue* value;
        const char* text;
    };
    const Row rows[] = {
        {Array(), "[[unknown]]"},
        {Method(qxl_Script_helper, nullptr), "function"},
        {Real(1), "number"},
        {Str("s"), "string"},
    };
    for (const Row& row : rows) {
        RValueHolder result;
        Call("@@typeof@@", {row.value}, result);
        EXPECT_STREQ(RValueGetCString(&result), row.text);
    }

    // "@@delete@@" releases its argument in place.
    RValue text;
    CreateStringValue(&text, "to be deleted");
    RValue copy(text);
    // Taken after the copy was made, so it includes the copy's reference; a release must bring it
    // down by exactly one.
    const int32_t countBefore = text.pString->refCount.load();
    RValue* argv[1] = {&copy};
    int32_t deleteId = -1;
    ASSERT_TRUE(FindFunctionId("@@delete@@", &deleteId));
    RValueHolder result;
    // Starts as a string so that ending up undefined shows the routine wrote the result.
    SetStringValue(&result, "old");
    // Called directly with the address of `copy`, so the release can be seen on that very value.
    F_Delete(result, nullptr, nullptr, 1, *argv);
    EXPECT_EQ(copy.kind, static_cast<uint32_t>(VALUE_UNDEFINED));
    EXPECT_EQ(text.pString->refCount.load(), countBefore - 1);
    EXPECT_EQ(result.kind, static_cast<uint32_t>(VALUE_UNDEFINED));
    // `text` still holds its own reference and is released by hand; `copy` was emptied by the
    // call.
    text.ReleaseIfCounted();

    g_printed.clear();
    SetConsoleListener(ConsoleListenerOf<&CapturePrinted>());
    RValueHolder printed;
    Call("$PRINT", {Str("no line break")}, printed);
    SetConsoleListener(nullptr);
    EXPECT_EQ(g_printed, "no line break");
}

// No VMExec is current here, so neither built-in has a running function whose statics it could
// link, and self must keep its prototype.
TEST_F(CompilerSupportTest, StaticLinksDoNothingOutsideTheInterpreter) {
    VVObjectBase* prototypeBefore = m_self->m_prototype;
    RValueHolder result;
    Call("@@SetStatic@@", {Real(0)}, result);
    Call("@@CopyStatic@@", {Real(100000 + m_vecIndex)}, result);
    EXPECT_EQ(m_self->m_prototype, prototypeBefore);
}

TEST_F(CompilerSupportTest, NewOfAnInterpretedConstructorNamesTheObjectAndItsPrototype) {
    const int32_t index = AddBytecodeScript("scr_shape", INT32_MIN);
    RValueHolder made;
    Call("@@NewQXLObject@@", {Real(100000 + index)}, made);
    ASSERT_EQ(made.kind, static_cast<uint32_t>(VALUE_OBJECT));
    // An interpreted constructor gives its own name to the object and its prototype, unlike the
    // compiled one above, whose object stays "Object". The name has no prefix to drop, so the
    // global entry is "scr_shape" too.
    EXPECT_STREQ(made.pObject->m_class, "scr_shape");
    ASSERT_NE(made.pObject->m_prototype, nullptr);
    EXPECT_EQ(made.pObject->m_prototype, Script_GetScript(index)->m_pStaticStruct);
    EXPECT_STREQ(made.pObject->m_prototype->m_class, "scr_shape");
    EXPECT_NE(g_pGlobalObject->FindProperty("scr_shape"), nullptr);
    EXPECT_EQ(g_NewCallCount, 0);
}

TEST_F(CompilerSupportTest, StaticLinksOfTheRunningFunction) {
    const int32_t parent = AddBytecodeScript("scr_parent", INT32_MIN);
    const int32_t child = AddBytecodeScript("scr_child", INT32_MIN);
    CCode* childCode = Script_GetScript(child)->m_pCode;
    VMExec exec;
    // Zeroed as a whole, so each field the test doesn't set reads as zero or null.
    std::memset(&exec, 0, sizeof(exec));
    // The running function is known by its code object, which is how the built-ins below get from
    // the current run to scr_child.
    exec.pCode = childCode;
    g_pCurrentExec = &exec;

    // The parent may be given as a function id or as a bare script index, and both must lead to
    // the same static struct.
    RValue* indices[] = {Real(100000 + parent), Real(parent)};
    for (RValue* index : indices) {
        RValueHolder result;
        Call("@@CopyStatic@@", {index}, result);
        VVObjectBase* childStatic = Script_GetScript(child)->m_pStaticStruct;
        ASSERT_NE(childStatic, nullptr);
        EXPECT_STREQ(childStatic->m_class, "scr_child");
        // The script and its code object must name the same static struct, or the two ways to
        // reach it would disagree.
        EXPECT_EQ(childCode->m_pStaticStruct, childStatic);
        EXPECT_EQ(childStatic->m_prototype, GetScriptStaticStruct(100000 + parent));
    }
    // An index that names no script changes nothing.
    VVObjectBase* before = Script_GetScript(child)->m_pStaticStruct->m_prototype;
    RValueHolder result;
    // Index 4321 is far beyond the few scripts added here, so the link to the parent made in the
    // loop must survive.
    Call("@@CopyStatic@@", {Real(100000 + 4321)}, result);
    EXPECT_EQ(Script_GetScript(child)->m_pStaticStruct->m_prototype, before);

    Call("@@SetStatic@@", {Real(0)}, result);
    // This completes the chain: self leads to the child's statics, and those lead to the parent's.
    EXPECT_EQ(m_self->m_prototype, Script_GetScript(child)->m_pStaticStruct);
}

} // namespace
