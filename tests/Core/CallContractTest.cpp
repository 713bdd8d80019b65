// The calling contract of compiled script code, exercised by two functions
// written the way the game module's compiled scripts are: A calls B, B calls a
// built-in by registry index, and the built-in raises.
#include "Core/Error.h"
#include "Core/Exception.h"
#include "Core/Function.h"
#include "Core/Main.h"
#include "Core/ValueArray.h"
#include "Core/Variable.h"
#include "Objects/Instance.h"
#include "Objects/ObjectMain.h"
#include "Objects/RoomServices.h"
#include "Platform/MainThread.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Marks the main thread during initialization of the globals. The fixtures name the constant in
// SetUp only so that it counts as used.
const bool g_markedMain = (MarkMainThread(), true);

// -1 means not registered yet. The indices outlive a single test, so the fixture registers the
// built-ins the first time and reuses them afterwards.
int32_t g_raiseId = -1;
int32_t g_probeId = -1;

// What the built-in saw of the runtime state.
VVObjectBase* g_ownerInBuiltin = nullptr;
// A copy of the name and not a pointer to the frame, because the frame is gone once the error has
// unwound the script.
std::string g_headInBuiltin;
int g_lineInBuiltin = 0;

void F_ProbeAndRaise(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    (void)result;
    (void)self;
    (void)other;
    (void)argc;
    // The state is recorded before raising, as nothing after the raise runs and the scopes restore
    // it on the way out.
    g_ownerInBuiltin = CurrentArrayOwner;
    g_headInBuiltin = g_ScriptTraceHead != nullptr ? g_ScriptTraceHead->name : "";
    g_lineInBuiltin = g_ScriptTraceHead != nullptr ? g_ScriptTraceHead->line : 0;
    // The name is taken from CurrentBuiltinEntry, so the prefix "array_get_checked" in the message
    // also shows that the entry is set during the call. args[0] is read as a double, so the caller
    // has to pass a real.
    RaiseRuntimeError("%s: value %d is out of range", GetFunctionEntryName(CurrentBuiltinEntry),
                      static_cast<int>(args[0].val));
}

void F_Probe(RValue& result, CInstance*, CInstance*, int, RValue*) {
    g_ownerInBuiltin = CurrentArrayOwner;
    SetStringValue(&result, "ok");
}

// Compiled script B: one statement, a call of the raising built-in.
RValue& qxl_Script_scr_b(CInstance* self, CInstance* other, RValue& result, int argc, RValue** args) {
    (void)argc;
    (void)args;
    // Being a local, the scope takes its frame off and puts the array owner back in its
    // destructor, and so also when an exception passes through this function.
    ScriptEntryScope scope(self, "qxl_Script_scr_b", 10);
    // Gives result a defined value before anything can raise or return early.
    SetUndefined(result);
    // The line has to be set before the call: the stack trace uses the value current when the
    // error is raised, here 12 and not the 10 of the entry.
    scope.Line(12);
    RValue argument;
    argument.val = 42;
    argument.kind = VALUE_REAL;
    RValue* argv[1] = {&argument};
    // The holder releases whatever the built-in stored, also while the stack is unwound.
    RValueHolder temp;
    CallBuiltinByIndex(self, other, temp, 1, g_raiseId, argv);
    scope.Line(13);
    SetStringValue(&result, "not reached");
    return result;
}

// Compiled script A: calls B on line 3.
RValue& qxl_Script_scr_a(CInstance* self, CInstance* other, RValue& result, int argc, RValue** args) {
    (void)argc;
    (void)args;
    ScriptEntryScope scope(self, "qxl_Script_scr_a", 1);
    SetUndefined(result);
    scope.Line(3);
    RValueHolder bResult;
    // There is no handler here, so the exception passes through and only the destructors of
    // bResult and scope run.
    qxl_Script_scr_b(self, other, bResult, 0, nullptr);
    return result;
}

// Compiled script C: catches what B raises (a script try/catch), then calls
// a built-in that reports the array owner.
std::string g_caughtInC;
std::string g_headAfterCatch;
RValue& qxl_Script_scr_c(CInstance* self, CInstance* other, RValue& result, int argc, RValue** args) {
    (void)argc;
    (void)args;
    // The scope stands outside the try block, so C's frame is still there in the handler while B's
    // has already been removed.
    ScriptEntryScope scope(self, "qxl_Script_scr_c", 20);
    SetUndefined(result);
    scope.Line(21);
    try {
        RValueHolder bResult;
        qxl_Script_scr_b(self, other, bResult, 0, nullptr);
    } catch (VVQXLException& e) {
        scope.Line(23);
        g_caughtInC = e.what();
        // Read inside the handler: unwinding is complete by then, so the head must be C's frame
        // again.
        g_headAfterCatch = g_ScriptTraceHead->name;
    }
    RValueHolder temp;
    // The call after the catch lets F_Probe record the array owner that a later built-in would
    // see.
    CallBuiltinByIndex(self, other, temp, 0, g_probeId, nullptr);
    SetStringValue(&result, "c done");
    return result;
}

// Gives each test an array owner that differs from self, so that the owner set on entry and the
// owner restored on exit can be told apart, and puts the global runtime state back afterwards.
class CallContractTest : public testing::Test {
protected:
    void SetUp() override {
        (void)g_markedMain;
        // Both indices are set together, so one check covers the two.
        if (g_raiseId < 0) {
            g_raiseId = RegisterBuiltinFunction("array_get_checked", F_ProbeAndRaise, 1);
            g_probeId = RegisterBuiltinFunction("probe_owner", F_Probe, 0);
        }
        m_self = VVObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
        m_outerOwner = VVObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
        // The saving has to come before the assignment below, or TearDown would restore the test's
        // own object.
        m_savedOwner = CurrentArrayOwner;
        m_savedHead = g_ScriptTraceHead;
        CurrentArrayOwner = m_outerOwner;
    }
    void TearDown() override {
        // Restored here and not in the test bodies, because a failed ASSERT leaves a body early.
        CurrentArrayOwner = m_savedOwner;
        g_ScriptTraceHead = m_savedHead;
    }

    VVObjectBase* m_self = nullptr;
    VVObjectBase* m_outerOwner = nullptr;

private:
    VVObjectBase* m_savedOwner = nullptr;
    ScriptTraceFrame* m_savedHead = nullptr;
};

// Returns a marker text in place of a null pointer, so a missing property or a wrong kind shows up
// as a readable mismatch in EXPECT_EQ.
std::string StringProperty(VVObjectBase* object, const char* name) {
    const RValue* value = object->FindProperty(name);
    if (value == nullptr || (value->kind & KIND_MASK) != VALUE_STRING) return "<not a string>";
    const char* text = RValueGetCString(value);
    return text != nullptr ? text : "<no text>";
}

TEST_F(CallContractTest, ErrorInNestedScriptsUnwindsAndCarriesTheStruct) {
    // The frame of the event that runs script A.
    ScriptTraceScope event("qxl_Object_obj_enemy_Step_0", 7);
    CInstance* self = AsInstance(m_self);

    bool caught = false;
    RValue exception;
    try {
        RValueHolder result;
        qxl_Script_scr_a(self, nullptr, result, 0, nullptr);
    } catch (VVQXLException& e) {
        caught = true;
        // The exception object ends with the handler, so its value is copied out and examined
        // after the global state has been checked.
        exception = e.value;
        EXPECT_STREQ(e.what(), "array_get_checked: value 42 is out of range");
    }
    ASSERT_TRUE(caught);

    // Inside the built-in the innermost frame was B's, on its current line,
    // and the array owner was self.
    EXPECT_EQ(g_headInBuiltin, "qxl_Script_scr_b");
    // 12 is the line of the call; 10 would be the entry and 13 the statement after it.
    EXPECT_EQ(g_lineInBuiltin, 12);
    EXPECT_EQ(g_ownerInBuiltin, m_self);

    // Both frames are unwound: the head is the caller's caller, the array
    // owner and the current built-in are what they were before the call.
    EXPECT_EQ(g_ScriptTraceHead, event.Frame());
    EXPECT_EQ(CurrentArrayOwner, m_outerOwner);
    EXPECT_EQ(CurrentBuiltinEntry, nullptr);

    // The exception struct and its five fields.
    ASSERT_EQ(exception.kind, uint32_t(VALUE_OBJECT));
    ASSERT_TRUE(IsExceptionStruct(&exception));
    VVObjectBase* object = exception.pObject;
    EXPECT_STREQ(object->m_class, "VVQXLException");
    // The text is the same as what(). longMessage adds a newline, and script names the innermost
    // script frame, not the built-in that raised.
    EXPECT_EQ(StringProperty(object, "message"), "array_get_checked: value 42 is out of range");
    EXPECT_EQ(StringProperty(object, "longMessage"), "array_get_checked: value 42 is out of range\n");
    EXPECT_EQ(StringProperty(object, "script"), "qxl_Script_scr_b");
    const RValue* line = object->FindProperty("line");
    ASSERT_NE(line, nullptr);
    // The line is stored as a real like other script numbers, hence the comparison with 12.0.
    EXPECT_EQ(line->kind, uint32_t(VALUE_REAL));
    EXPECT_EQ(line->val, 12.0);

    const RValue* stack = object->FindProperty("stacktrace");
    ASSERT_NE(stack, nullptr);
    ASSERT_EQ(stack->kind & KIND_MASK, uint32_t(VALUE_ARRAY));
    // The trace runs from the innermost frame outwards, each entry as the name with its current
    // line in brackets.
    std::vector<std::string> frames;
    for (int i = 0; i < stack->pArray->length; ++i)
        frames.push_back(RValueGetCString(&stack->pArray->items[i]));
    const std::vector<std::string> expected = {"qxl_Script_scr_b (line 12)", "qxl_Script_scr_a (line 3)",
                                               "qxl_Object_obj_enemy_Step_0 (line 7)"};
    EXPECT_EQ(frames, expected);
    for (const char* name : {"message", "longMessage", "script", "line", "stacktrace"})
        EXPECT_EQ(object->FindProperty(name)->flags, 0u) << name;
}

TEST_F(CallContractTest, FramesWithoutLineAreListedByName) {
    // A built-in call frame of the interpreter carries line -1.
    ScriptTraceScope event("qxl_Object_obj_enemy_Create_0", 2);
    ScriptTraceScope builtinFrame("instance_create_depth", -1);
    std::vector<std::string> frames;
    try {
        RValueHolder result;
        // B runs here without a self, yet the outer array owner still has to be back afterwards.
        qxl_Script_scr_b(nullptr, nullptr, result, 0, nullptr);
    } catch (VVQXLException& e) {
        const RValue* stack = e.value.pObject->FindProperty("stacktrace");
        for (int i = 0; i < stack->pArray->length; ++i)
            frames.push_back(RValueGetCString(&stack->pArray->items[i]));
    }
    // The frame with line -1 is listed by its bare name. If nothing were raised, frames would stay
    // empty and the comparison would fail too.
    const std::vector<std::string> expected = {"qxl_Script_scr_b (line 12)", "instance_create_depth",
                                               "qxl_Object_obj_enemy_Create_0 (line 2)"};
    EXPECT_EQ(frames, expected);
    EXPECT_EQ(g_ScriptTraceHead, builtinFrame.Frame());
    EXPECT_EQ(CurrentArrayOwner, m_outerOwner);
}

TEST_F(CallContractTest, ScriptCatchResumesInTheCatchingFunction) {
    CInstance* self = AsInstance(m_self);
    // The text is a global, so one left by another test could otherwise pass for this one.
    g_caughtInC.clear();
    RValueHolder result;
    qxl_Script_scr_c(self, nullptr, result, 0, nullptr);
    EXPECT_EQ(g_caughtInC, "array_get_checked: value 42 is out of range");
    EXPECT_EQ(g_headAfterCatch, "qxl_Script_scr_c");
    // After the catch the owner is C's self again, for the next built-in call.
    EXPECT_EQ(g_ownerInBuiltin, m_self);
    EXPECT_STREQ(RValueGetCString(&result), "c done");
    // This test opens no event scope, so the chain is expected to be empty again once C's frame is
    // gone.
    EXPECT_EQ(g_ScriptTraceHead, nullptr);
    EXPECT_EQ(CurrentArrayOwner, m_outerOwner);
}

TEST_F(CallContractTest, ErrorWithoutScriptNamesUnknown) {
    // Empties the chain for the raise below; TearDown restores the saved head.
    g_ScriptTraceHead = nullptr;
    RValue exception;
    try {
        RaiseRuntimeErrorText("plain failure");
    } catch (VVQXLException& e) {
        exception = e.value;
    }
    ASSERT_TRUE(IsExceptionStruct(&exception));
    EXPECT_EQ(StringProperty(exception.pObject, "script"), "unknown");
    EXPECT_EQ(StringProperty(exception.pObject, "message"), "plain failure");
    // Without frames the field is still present, as an array of length 0.
    EXPECT_EQ(exception.pObject->FindProperty("stacktrace")->pArray->length, 0);
}

TEST_F(CallContractTest, LongMessagesAreCutAt1024Bytes) {
    const std::string longText(3000, 'x');
    std::string message;
    try {
        RaiseRuntimeError("%s", longText.c_str());
    } catch (VVQXLException& e) {
        message = e.what();
    }
    // One of the 1024 bytes is the terminating zero, so 1023 of the 3000 characters remain.
    EXPECT_EQ(message, std::string(1023, 'x'));
}

} // namespace

// ---------------------------------------------------------------------------
// With-blocks, argument copies and console output.

namespace {

// Objects 0 (parent), 1 (child of 0), 2 and 3 (no instances); the room's
// active list holds p1, c1, o1, c2, d1 in that order, d1 deactivated.
class WithBlockTest : public testing::Test {
protected:
    // The ids follow the order of creation, but the room gets o1 before c2. A walk by id and a
    // walk by the room's list therefore give different orders, and the expected visits can tell
    // them apart.
    void SetUp() override {
        (void)g_markedMain;
        CreateObjectResource(0, "obj_parent", -1);
        CreateObjectResource(1, "obj_child", 0);
        CreateObjectResource(2, "obj_other", -1);
        CreateObjectResource(3, "obj_empty", -1);
        p1 = CreateInstance(0, 100001);
        c1 = CreateInstance(1, 100002);
        c2 = CreateInstance(1, 100003);
        o1 = CreateInstance(2, 100004);
        d1 = CreateInstance(1, 100005);
        // The active flag stays set as well, so d1 has to be left out because of the deactivated
        // flag.
        d1->m_flags = INSTANCE_FLAG_ACTIVE | INSTANCE_FLAG_DEACTIVATED;
        Room_SetCurrent(true);
        for (CInstance* instance : {p1, c1, o1, c2, d1})
            Room_AddActive(instance);
        // Both are structs outside the room, so they are visited only when a target names them
        // directly and cannot be confused with an instance.
        m_self = AsInstance(VVObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false));
        m_other = AsInstance(VVObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false));
    }
    void TearDown() override {
        // Instances go before the table of the objects they belong to, the reverse of SetUp.
        DestroyAllInstances();
        FreeObjectTable();
        Room_SetCurrent(false);
    }

    // otherWasSelf starts as true because each visit is combined into it with &&. For a target
    // without visits it stays true and says nothing.
    struct Run {
        int count = 0;
        std::vector<CInstance*> visits;
        bool otherWasSelf = true;
        bool restored = false;
    };

    // Runs a with-block the way compiled code does and records the visits.
    Run RunWith(const RValue& target) {
        Run run;
        // The iterator changes self and other through the pointers, so it works on copies and the
        // members remain for comparison.
        CInstance* self = m_self;
        CInstance* other = m_other;
        WithIterator it;
        run.count = WithIteratorBegin(&it, &self, &other, &target);
        if (run.count > 0) {
            // Begin has already put the first target into self, so the body runs before the first
            // Next; a plain while loop would skip that target.
            do {
                run.visits.push_back(self);
                run.otherWasSelf = run.otherWasSelf && other == m_self;
            } while (WithIteratorNext(&it, &self));
            EXPECT_FALSE(WithIteratorNext(&it, &self)); // stays finished
        }
        // End is called for a count of 0 or -1 too, and in each case self, other and the list must
        // be as they were before.
        WithIteratorEnd(&it, &self, &other);
        run.restored = self == m_self && other == m_other && it.list == nullptr;
        return run;
    }

    CInstance* p1 = nullptr;
    CInstance* c1 = nullptr;
    CInstance* c2 = nullptr;
    CInstance* o1 = nullptr;
    CInstance* d1 = nullptr;
    CInstance* m_self = nullptr;
    CInstance* m_other = nullptr;
};

RValue NumberValue(double value) {
    RValue v;
    v.val = value;
    v.kind = VALUE_REAL;
    return v;
}

TEST_F(WithBlockTest, TargetsByNumber) {
    struct Case {
        double target;
        int count;
        std::vector<CInstance*> visits;
    };
    // Collections are visited from last to first. 1.7 is cut to 1 and gives c2 and c1; rounding it
    // to 2 would give o1. A target can also yield -1, which like 0 means that the body does not
    // run.
    const std::vector<Case> cases = {
        {-1, 1, {m_self}},
        {-6, 1, {m_self}},
        {-2, 1, {m_other}},
        {-3, 4, {c2, o1, c1, p1}}, // the room's list from its last active instance to its first
        {-4, -1, {}},
        {-5, -1, {}},
        {-7, -1, {}},
        {-8, 0, {}},
        {-9, 0, {}},
        {-100, 0, {}},
        {0, 3, {c2, c1, p1}}, // the object and its descendants
        {1, 2, {c2, c1}},
        {2, 1, {o1}},
        {3, 0, {}},         // an object without instances
        {77, 0, {}},        // no such object
        {100004, 1, {o1}},  // an instance id
        {100005, 0, {}},    // a deactivated instance
        {100999, 0, {}},    // no such instance
        {1.7, 2, {c2, c1}}, // converted to an integer
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        const Run run = RunWith(NumberValue(c.target));
        EXPECT_EQ(run.count, c.count);
        EXPECT_EQ(run.visits, c.visits);
        EXPECT_TRUE(run.otherWasSelf);
        EXPECT_TRUE(run.restored);
    }
}

TEST_F(WithBlockTest, TargetsByKind) {
    VVObjectBase* structObject = VVObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    RValue structValue;
    structValue.pObject = structObject;
    structValue.flags = 0;
    structValue.kind = VALUE_OBJECT;
    // A struct and an instance share the same value kind and differ only in the object pointed to;
    // either one is visited itself.
    RValue instanceValue = structValue;
    instanceValue.pObject = o1;
    RValue undefined;
    undefined.kind = VALUE_UNDEFINED;
    RValue int32Value;
    int32Value.v32 = -2;
    int32Value.kind = VALUE_INT32;
    RValue int64Value;
    int64Value.v64 = 100001;
    int64Value.kind = VALUE_INT64;
    RValue boolValue;
    boolValue.val = 1.0;
    boolValue.kind = VALUE_BOOL;
    RValueHolder text;
    // The text is converted to the number 2, an object index, so its only instance o1 is visited.
    // In the same way the bool 1.0 stands for object 1.
    SetStringValue(&text, "2");

    struct Case {
        const char* name;
        const RValue* target;
        int count;
        std::vector<CInstance*> visits;
    };
    const std::vector<Case> cases = {
        {"struct", &structValue, 1, {AsInstance(structObject)}},
        {"instance value", &instanceValue, 1, {o1}},
        {"undefined", &undefined, -1, {}},
        {"int32", &int32Value, 1, {m_other}},
        {"int64", &int64Value, 1, {p1}},
        {"bool", &boolValue, 2, {c2, c1}},
        {"string", &text, 1, {o1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Run run = RunWith(*c.target);
        EXPECT_EQ(run.count, c.count);
        EXPECT_EQ(run.visits, c.visits);
        EXPECT_TRUE(run.otherWasSelf);
        EXPECT_TRUE(run.restored);
    }

    RValueHolder array;
    array.pArray = CreateArray();
    array.flags = 0;
    array.kind = VALUE_ARRAY;
    CInstance* self = m_self;
    CInstance* other = m_other;
    // Stays empty if nothing is raised, so the comparison at the end also catches a missing error.
    // Arrays are tried outside the loop because RunWith has no handler.
    std::string message;
    try {
        WithIterator it;
        WithIteratorBegin(&it, &self, &other, &array);
    } catch (const VVQXLException& e) {
        message = e.what();
    }
    EXPECT_EQ(message, "invalid with reference");
}

TEST_F(WithBlockTest, ObjectTargetsIncludeThePendingArraysAndMoveRepeatsToTheEnd) {
    // n1 is only in the pending array; c1 is there too, and p1 in the
    // activation-change array: each repeat moves to the end of the collection.
    CInstance* n1 = new CInstance(100010, FindObjectByIndex(1));
    CInstance* foreign = new CInstance(100011, FindObjectByIndex(2));
    // c1 is already in the active list. Finding it again here must not add a second visit, only
    // change its place.
    AppendInstanceUnique(&PendingInstanceArray, c1);
    AppendInstanceUnique(&PendingInstanceArray, n1);
    // Belongs to object 2, so neither of the two runs below may visit it: the pending array is
    // filtered by object like the active list.
    AppendInstanceUnique(&PendingInstanceArray, foreign);
    AppendInstanceUnique(&ActivationChangeArray, p1);
    // Deactivated, so being in this array must not bring d1 into the collection.
    AppendInstanceUnique(&ActivationChangeArray, d1);

    // Collected: p1 c1 c2 | c1 moves, n1 | p1 moves  ->  c2 c1 n1 p1.
    const Run run = RunWith(NumberValue(0));
    EXPECT_EQ(run.count, 4);
    // The collection c2 c1 n1 p1 walked from its end.
    EXPECT_EQ(run.visits, (std::vector<CInstance*>{p1, n1, c1, c2}));
    EXPECT_TRUE(run.restored);

    const Run child = RunWith(NumberValue(1));
    // For object 1 the active list gives c1 c2, then c1 moves behind c2 and n1 follows. p1 is of
    // the parent object and stays out, so the walk is n1, c1, c2.
    EXPECT_EQ(child.visits, (std::vector<CInstance*>{n1, c1, c2}));
    delete n1;
    delete foreign;
}

TEST_F(WithBlockTest, ListIsFreedOnUnwinding) {
    CInstance* self = m_self;
    CInstance* other = m_other;
    int visits = 0;
    try {
        // Declared inside the try block, so the error destroys the iterator. WithIteratorEnd is
        // not reached on this path, which leaves the list to the iterator's own destruction.
        WithIterator it;
        const RValue target = NumberValue(-3);
        ASSERT_EQ(WithIteratorBegin(&it, &self, &other, &target), 4);
        EXPECT_NE(it.list, nullptr);
        do {
            // The first pass completes and the second raises, so the iteration is left with two of
            // its four targets not yet visited.
            if (++visits == 2) RaiseRuntimeErrorText("error in the body");
        } while (WithIteratorNext(&it, &self));
    } catch (const VVQXLException&) {
    }
    EXPECT_EQ(visits, 2);

    WithIterator it;
    const RValue target = NumberValue(0);
    WithIteratorBegin(&it, &self, &other, &target);
    WithIteratorFreeList(&it);
    EXPECT_EQ(it.list, nullptr);
    WithIteratorFreeList(&it); // nothing left to free
    // Object 0 has three targets and only the first was taken, yet without a list there is nothing
    // to move on to.
    EXPECT_FALSE(WithIteratorNext(&it, &self));
}

TEST_F(WithBlockTest, TargetVariableReadReportsTheMatchingError) {
    const int32_t hp = FindOrAddVariableSlot("hp");
    const int32_t list = FindOrAddVariableSlot("list");
    // The slot exists but no instance is given a value for it, which separates an unset variable
    // from a target that cannot be found.
    const int32_t missing = FindOrAddVariableSlot("never_set");
    RValue five = NumberValue(5);
    ASSERT_TRUE(SetObjectVariable(p1, hp, kArrayNoIndex, &five));
    RValueHolder array;
    array.pArray = CreateArray();
    array.flags = 0;
    array.kind = VALUE_ARRAY;
    ASSERT_TRUE(SetObjectVariable(p1, list, kArrayNoIndex, &array));
    // Two writes by index give the array a length of 2, the number in the range message for index
    // 5.
    for (int i = 0; i < 2; ++i) {
        RValue element = NumberValue(i);
        ASSERT_TRUE(SetObjectVariable(p1, list, i, &element));
    }

    struct Case {
        int32_t target;
        int32_t slot;
        int32_t index;
        std::string message; // "" when the read succeeds
    };
    // Slot numbers are handed out at run time and appear in the messages, so the expected texts
    // are put together from them.
    const std::string s = std::to_string(missing);
    const std::string l = std::to_string(list);
    // Object 3 exists without instances, so its name is printed; 77 is no object and gets
    // "<undefined>". 100005 gets past the search for an instance and fails only because d1 has no
    // hp.
    const std::vector<Case> cases = {
        {100001, hp, kArrayNoIndex, ""},
        {0, hp, kArrayNoIndex, ""}, // the object's first live instance
        {100001, list, 1, ""},
        {3, hp, kArrayNoIndex, "Unable to find any instance for object index '3' name 'obj_empty'"},
        {77, hp, kArrayNoIndex, "Unable to find any instance for object index '77' name '<undefined>'"},
        {100999, hp, kArrayNoIndex,
         "Unable to find any instance for object index '100999' name '<undefined>'"},
        // A deactivated instance is still found by its id.
        {100005, hp, kArrayNoIndex,
         "Variable Get 100005 (" + std::to_string(hp) + ", " + std::to_string(kArrayNoIndex) + ")"},
        {100001, list, 5, "Variable Index [5] out of range [2] - 100001." + l + "(" + l + ",5)"},
        {100001, missing, kArrayNoIndex,
         "Variable Get 100001 (" + s + ", " + std::to_string(kArrayNoIndex) + ")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        RValueHolder out;
        std::string message;
        bool read = false;
        try {
            read = ReportTargetVariableError(c.target, c.slot, c.index, &out);
        } catch (const VVQXLException& e) {
            message = e.what();
        }
        EXPECT_EQ(message, c.message);
        // A read either returns true without a message or raises, so the two results have to
        // agree.
        EXPECT_EQ(read, c.message.empty());
    }
    RValueHolder out;
    ASSERT_TRUE(ReportTargetVariableError(100001, hp, kArrayNoIndex, &out));
    EXPECT_EQ(out.val, 5.0);
}

TEST(ScriptArgsCopyTest, CopiesAndPadsTheArguments) {
    RValueHolder text;
    SetStringValue(&text, "shared");
    RValue number = NumberValue(5);
    RValue* args[] = {&text, &number};

    struct Case {
        int count;
        int minimum;
        int slots;
    };
    // The number of slots is the larger of count and minimum: 1 argument with a minimum of 3 gives
    // 3 slots, 2 with a minimum of 1 keep 2.
    for (const Case& c : {Case{1, 3, 3}, Case{2, 1, 2}, Case{2, 2, 2}, Case{0, 2, 2}}) {
        SCOPED_TRACE(std::to_string(c.count) + "/" + std::to_string(c.minimum));
        ScriptArgsCopy copy;
        copy.Init(c.count, c.minimum, args);
        ASSERT_EQ(copy.count, c.slots);
        // Table and values share one block: first the count pointers, then the values, with
        // table[i] pointing to value i. With 8-byte pointers and 3 slots the values start at byte
        // 24.
        RValue* slots = reinterpret_cast<RValue*>(copy.table + copy.count);
        for (int i = 0; i < c.slots; ++i) {
            EXPECT_EQ(copy.table[i], &slots[i]) << i;
            if (i >= c.count) {
                EXPECT_EQ(copy.table[i]->kind, uint32_t(VALUE_UNDEFINED)) << i;
            } else {
                EXPECT_EQ(copy.table[i]->kind, args[i]->kind) << i;
                EXPECT_NE(copy.table[i], args[i]) << i;
            }
        }
        if (c.count > 0) {
            // The copy shares the text; changing it leaves the argument alone.
            EXPECT_EQ(copy.table[0]->pString, text.pString);
            // Gives the copied slot a new string and must not write into the shared one, which the
            // argument still uses.
            SetStringValue(copy.table[0], "changed");
            EXPECT_STREQ(RValueGetCString(&text), "shared");
        }
        copy.Free();
        EXPECT_EQ(copy.table, nullptr);
        EXPECT_EQ(copy.count, 0);
    }
    // After four rounds of copying only text holds the string. A share that replacing or Free
    // failed to give back would leave the count above 1.
    EXPECT_EQ(text.pString->refCount.load(), 1);

    ScriptArgsCopy none;
    // With no arguments and no minimum there is nothing to allocate, so the table stays null and
    // the null argument list is not needed.
    none.Init(0, 0, nullptr);
    EXPECT_EQ(none.table, nullptr);
    EXPECT_EQ(none.count, 0);
}

TEST(ConsolePrintfTest, FormatsIntoOneKilobyte) {
    testing::internal::CaptureStdout();
    ConsolePrintf("value %d of %s\n", 3, "ten");
    ConsolePrintf("%s", std::string(2000, 'y').c_str());
    // Ends the capture before the checks, so their own output goes to the normal stream again.
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("value 3 of ten\n"), std::string::npos) << printed;
    // A run of 1023 is found and one of 1024 is not: the text was cut to one kilobyte less its
    // terminating zero.
    EXPECT_NE(printed.find(std::string(1023, 'y')), std::string::npos);
    EXPECT_EQ(printed.find(std::string(1024, 'y')), std::string::npos);
}

} // namespace
