// The call instruction where assembled programs cannot reach: the self and
// other of method calls by receiver kind, bound arguments from a slot
// struct, extension calls, the debugger-aware loop, the headless native
// stack-overflow error and debug_get_callstack over trace frames with lines.
#include "Core/Internal/VMCall.h"
#include "../Platform/TimeSourceSupport.h"
#include "Core/Code.h"
#include "Core/Exception.h"
#include "Core/Function.h"
#include "Core/Internal/Breakpoint.h"
#include "Core/Internal/MessagePump.h"
#include "Core/Internal/VMExec.h"
#include "Core/Main.h"
#include "Core/Method.h"
#include "Core/RuntimeOptions.h"
#include "Core/ScriptMain.h"
#include "Core/Text.h"
#include "DebuggerListenerSupport.h"
#include "MessagePumpSupport.h"
#include "Objects/Instance.h"
#include "Objects/ObjectMain.h"
#include "Platform/Clock.h"
#include "Platform/MainThread.h"
#include "RuntimeTestSupport.h"
#include "SourceLinesSupport.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace runtime_test;

// Runs small hand-assembled bytecode programs and has the callees record what reached them. A feed
// built-in pushes queued values as operands, a call word consumes them, and a recording built-in
// notes self, other, code and arguments in g_seen, which the test then compares with a table. The
// fixture owns the code and the shared state, so a test must queue the feed before a run and clear
// g_seen between runs. Later tests reuse the same pieces for the debugger loop, native stack
// overflow and the callstack listing.
constexpr uint32_t CallValueWord(uint32_t argc) {
    return 0x99050000u | argc;
}

using Code = CodeWords;

// Goes through the runtime's own formatting, so an undefined value compares as "undefined". A
// buffer without text gives "", because a std::string must not be built from a null pointer.
std::string TextOf(const RValue* value) {
    CFormatBuffer text(64);
    text.Append(value);
    return text.Text() != nullptr ? text.Text() : "";
}

// What a callee saw.
struct Seen {
    // The defaults (null and -1) differ from what a recorded call stores, so a field a callee
    // leaves alone stays recognisable; F_SeeNative leaves code null.
    CInstance* self = nullptr;
    CInstance* other = nullptr;
    const CCode* code = nullptr; // the running code (bytecode callees)
    int argc = -1;
    std::vector<std::string> args;
};
// One entry per callee run. Tests clear it before a call and require exactly one entry after it,
// which catches a callee that ran twice as well as one that never ran.
std::vector<Seen> g_seen;

// Values the feed built-in pushes, one per call, in order.
std::vector<const RValue*> g_feed;
// Has to go back to 0 whenever g_feed is refilled or replayed.
size_t g_feedNext = 0;

// The queue holds plain pointers, so the queued values must outlive the run. at() throws when the
// code pushes more values than were queued, instead of reading past the end.
void F_Feed(RValue& result, CInstance*, CInstance*, int, RValue*) {
    CopyRValue(&result, g_feed.at(g_feedNext++));
}

// A bytecode callee: records the run's self, other and argument frame.
void F_SeeFrame(RValue& result, CInstance*, CInstance*, int, RValue*) {
    // The built-in's own parameters are ignored on purpose: it is called with no arguments from
    // inside the script under test, and the frame of interest is that script's, reached through
    // the globals of the current run.
    Seen seen;
    seen.self = g_pCurrentExec->pSelf;
    seen.other = g_pCurrentExec->pOther;
    seen.code = g_pCurrentExec->pCode;
    seen.argc = g_CurrentArgCount;
    // Arguments are stored as text, so the record stays readable after the frame and its values
    // are gone.
    for (int i = 0; i < g_CurrentArgCount; ++i)
        seen.args.push_back(TextOf(&g_pCurrentArgs[i]));
    g_seen.push_back(seen);
    // The calling script returns this 7 with ret.v, which lets a test see that the value travelled
    // back through the call.
    result.kind = VALUE_REAL;
    result.val = 7;
}

// A native callee with "length" 3: reads three arguments whatever it gets.
void F_SeeNative(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    Seen seen;
    seen.self = self;
    seen.other = other;
    seen.argc = argc;
    // Reads three slots even when argc is smaller, which relies on the call filling the slots up
    // to the count of 3 this built-in is registered with. Called with just "a", it records argc 1
    // and the texts a, undefined, undefined.
    for (int i = 0; i < 3; ++i)
        seen.args.push_back(TextOf(&args[i]));
    g_seen.push_back(seen);
    result.kind = VALUE_REAL;
    result.val = 8;
}

// Must be set before F_Recurse first runs. The code belongs to the fixture, which deletes it in
// TearDown.
CCode* g_recurseCode = nullptr;
int32_t g_recurseDepth = 0;

// Starts a nested run of g_recurseCode, which calls this again.
void F_Recurse(RValue& result, CInstance* self, CInstance* other, int, RValue*) {
    // Counted before the nested run, so the call whose run raises the error is included. Nothing
    // here ends the recursion; only the exception from the stack check does.
    ++g_recurseDepth;
    VMExecuteScript(g_recurseCode, self, other, &result, nullptr, 0, nullptr);
}

// What the latest extension call received; the -1 defaults show that no call arrived.
struct ExtensionCall {
    int32_t index = -1;
    int argc = -1;
    std::string arg0;
    CInstance* self = nullptr;
};
ExtensionCall g_extensionCall;

// Stands in for the extension layer: it records the call and answers with a string, so that both
// directions of the hook can be checked.
class FakeExtensions final : public IExtensionFunctions {
public:
    int32_t FindByName(const char*) override { return -1; }
    void Call(CInstance* self, CInstance*, int32_t index, int argc, RValue* args, RValue& result) override {
        // args is read only when argc is above 0, since a call without arguments need not supply
        // an array.
        g_extensionCall = {index, argc, argc > 0 ? TextOf(&args[0]) : "", self};
        CreateStringValue(&result, "from extension");
    }
};

// Shared fixture: it registers the recording built-ins, provides a caller's self and other, and
// owns every code object made through MakeCode.
class VMCallTest : public testing::Test, protected TestValues {
protected:
    void SetUp() override {
        // Comes first because RootedStruct below adds to the root container that this call
        // installs.
        BeginRuntimeTest();
        ForgetScripts();
        // TestBuiltinId hands back the existing entry when name and routine match, so running
        // SetUp for each test does not register the built-ins again.
        m_feed = TestBuiltinId("vmcall_feed", F_Feed, 0);
        m_seeFrame = TestBuiltinId("vmcall_see_frame", F_SeeFrame, 0);
        m_seeNative = TestBuiltinId("vmcall_see_native", F_SeeNative, 3);
        m_recurse = TestBuiltinId("vmcall_recurse", F_Recurse, 0);
        g_seen.clear();
        g_feed.clear();
        g_feedNext = 0;
        // Two separate plain structs play the caller's self and other. Being distinct objects,
        // they make a swapped pair visible in the comparisons.
        m_self = AsInstance(RootedStruct());
        m_other = AsInstance(RootedStruct());
        // Instance ids start from the same number in each test; the counter's former value is put
        // back in TearDown.
        m_savedNextInstanceId = NextInstanceId;
        NextInstanceId = kFirstInstanceId;
    }
    void TearDown() override {
        // Holds for tests that raise errors too: an exception leaving a run must still unwind the
        // current run and the native depth.
        EXPECT_EQ(g_pCurrentExec, nullptr);
        EXPECT_EQ(g_VMNativeDepth, 0);
        // Values are released while the runtime is still set up, before the instances, scripts and
        // global roots they may refer to are taken down.
        m_values.clear();
        DestroyAllInstances();
        FreeObjectTable();
        NextInstanceId = m_savedNextInstanceId;
        // The script table goes before the code objects, because its scripts hold pointers to
        // them.
        ForgetScripts();
        for (CCode* code : m_codes)
            delete code;
        // Repeated here because a failed ASSERT leaves a test before its own reset of the option.
        g_MethodOtherIsCaller = true;
        EndRuntimeTest();
    }

    // Wraps raw instruction words in a code object that the fixture deletes in TearDown. The name
    // is kept as a pointer, so it must outlive the code; string literals do. It matters to tests
    // that step by function name or read the overflow message.
    CCode* MakeCode(const Code& body, int32_t arguments = 0, const char* name = "gml_vm_call_test") {
        CCode* code = new CCode(0x7FFFFFF0, 0);
        const std::vector<uint32_t>& words = body.Words();
        auto* buffer = new VMBuffer();
        // m_size counts only the instructions, while the buffer gets four bytes more. Three calls
        // and a ret are 7 words: size 28, allocation 32.
        buffer->m_size = static_cast<int32_t>(words.size() * 4);
        buffer->m_pCode = static_cast<uint8_t*>(MEMORY_ALLOC(words.size() * 4 + 4));
        std::memcpy(buffer->m_pCode, words.data(), words.size() * 4);
        code->m_pVM = buffer;
        code->m_argumentCount = arguments;
        code->m_pName = name;
        m_codes.push_back(code);
        return code;
    }
    // Returns a function id, not a table index: the script at index 0 gets kFunctionIdScriptBase
    // itself. All these scripts share one name, so they are told apart by id or by code, not by
    // name lookup.
    int32_t MakeScript(CCode* code) {
        CScript* script = new CScript("vm_call_script", Script_Count());
        script->m_pCode = code;
        return kFunctionIdScriptBase + Script_Add(script);
    }
    // method(bound, function id) as the built-in makes it.
    RValue* MethodOf(int32_t functionId, VVObjectBase* bound) {
        RValue args[2];
        // An undefined first argument makes the method unbound; an object makes it bound to that
        // object.
        args[0].kind = VALUE_UNDEFINED;
        if (bound != nullptr) {
            args[0].kind = VALUE_OBJECT;
            args[0].pObject = bound;
        }
        args[1].kind = VALUE_REAL;
        args[1].val = functionId;
        RValue* method = Undefined();
        F_Method(*method, m_self, m_other, 2, args);
        EXPECT_EQ(method->kind, uint32_t(VALUE_OBJECT));
        // Rooted so that a collection during the test cannot free the method object.
        AddToRootContainer(method->pObject);
        return method;
    }
    // Code that pushes the arguments (the last first), the receiver and the
    // callee, calls the value and returns the result; run with m_self and
    // m_other.
    RValueHolder* CallValue(const RValue* callee, const RValue* receiver, std::vector<const RValue*> args) {
        // Builds a new site for each call, so nothing a site remembers about its last method
        // carries over. Use MakeCallSite with RunCallSite to test what is remembered.
        return RunCallSite(MakeCallSite(args.size()), callee, receiver, args);
    }
    // Code of one call site that calls a value with argc arguments (the
    // feed gives them, the receiver and the callee) and returns its result.
    CCode* MakeCallSite(size_t argc) {
        Code code;
        // The two extra feeds push the receiver and the callee. With argc 1 the code is three feed
        // calls, the word 0x99050001 and ret.v, 8 words in all.
        for (size_t i = 0; i < argc + 2; ++i)
            code.Call(m_feed);
        code.Word(CallValueWord(static_cast<uint32_t>(argc))).Word(kRetV);
        return MakeCode(code);
    }
    // Runs a call site's code (the same code again: the same site).
    RValueHolder* RunCallSite(CCode* site, const RValue* callee, const RValue* receiver,
                              std::vector<const RValue*> args) {
        g_feed.clear();
        g_feedNext = 0;
        // Queued in push order, last argument first. Arguments {a, b} are fed as b, a, receiver,
        // callee, which leaves the callee on top of the stack.
        for (auto it = args.rbegin(); it != args.rend(); ++it)
            g_feed.push_back(*it);
        g_feed.push_back(receiver);
        g_feed.push_back(callee);
        // The deque keeps earlier results in place when it grows, so returned pointers stay valid
        // for the rest of the test.
        RValueHolder* result = &m_results.emplace_back();
        VMExecuteScript(site, m_self, m_other, result, nullptr, 0, nullptr);
        return result;
    }

    int32_t m_feed = -1, m_seeFrame = -1, m_seeNative = -1, m_recurse = -1;
    CInstance* m_self = nullptr;
    CInstance* m_other = nullptr;
    int32_t m_savedNextInstanceId = 0;
    // Owning list: each entry is deleted in TearDown, after the script table is emptied.
    std::vector<CCode*> m_codes;
    std::deque<RValueHolder> m_results;
};

// Checks each pairing of callee kind (script or native, bound or unbound) with the receiver kinds
// that matter to it.
TEST_F(VMCallTest, MethodCallsChooseSelfAndOtherByReceiver) {
    const int32_t scriptId = MakeScript(MakeCode(Code().Call(m_seeFrame).Word(kRetV)));
    VVObjectBase* bound = RootedStruct();
    VVObjectBase* receiverObject = RootedStruct();
    CreateObjectResource(1, "oCallTest", -1);
    CInstance* instance = CreateInstance(1);
    // Creating the instance advanced the counter, so the id just given out is one below it.
    const int32_t instanceId = NextInstanceId - 1;

    const RValue* scriptBound = MethodOf(scriptId, bound);
    const RValue* scriptUnbound = MethodOf(scriptId, nullptr);
    const RValue* nativeBound = MethodOf(m_seeNative, bound);
    const RValue* nativeUnbound = MethodOf(m_seeNative, nullptr);

    const RValue* structReceiver = Struct(receiverObject);
    const RValue* numberReceiver = Real(-1);
    // Ref packs the type into the upper 32 bits and the id into the lower 32. The two references
    // share the type and differ only in whether an instance has the id.
    const RValue* instanceReceiver = Ref(0x1000003, instanceId);
    const RValue* missingReceiver = Ref(0x1000003, 12345);
    const RValue* textReceiver = Str("text");

    // Short names keep the table readable: the caller's self and other, the bound object, the
    // receiver struct and the created instance.
    CInstance* const S = m_self;
    CInstance* const O = m_other;
    CInstance* const B = AsInstance(bound);
    CInstance* const R = AsInstance(receiverObject);
    CInstance* const I = instance;
    struct Case {
        const char* label;
        const RValue* method;
        const RValue* receiver;
        bool otherIsCaller;
        CInstance* self;
        CInstance* other;
    };
    // A bound method runs on its bound object whatever the receiver. For scripts with the option
    // on, other is then the receiver's object, or the caller's self when a number or missing
    // instance names none. Unbound methods run on the receiver, with the caller's self as other.
    // Text separates the kinds: an unbound script gets a null self, an unbound native keeps the
    // caller's own pair. With the option off, a script's other is the caller's other.
    const Case cases[] = {
        {"script bound, struct", scriptBound, structReceiver, true, B, R},
        {"script bound, number", scriptBound, numberReceiver, true, B, S},
        {"script bound, instance", scriptBound, instanceReceiver, true, B, I},
        {"script bound, no instance", scriptBound, missingReceiver, true, B, S},
        {"script bound, text", scriptBound, textReceiver, true, B, O},
        {"script bound, option off", scriptBound, structReceiver, false, B, O},
        {"script unbound, struct", scriptUnbound, structReceiver, true, R, S},
        {"script unbound, number", scriptUnbound, numberReceiver, true, S, S},
        {"script unbound, instance", scriptUnbound, instanceReceiver, true, I, S},
        {"script unbound, no instance", scriptUnbound, missingReceiver, true, S, S},
        {"script unbound, text", scriptUnbound, textReceiver, true, nullptr, S},
        {"script unbound, option off", scriptUnbound, structReceiver, false, R, O},
        {"native bound, struct", nativeBound, structReceiver, true, B, S},
        {"native bound, text", nativeBound, textReceiver, true, B, S},
        {"native unbound, struct", nativeUnbound, structReceiver, true, R, S},
        {"native unbound, instance", nativeUnbound, instanceReceiver, true, I, S},
        {"native unbound, number", nativeUnbound, numberReceiver, true, S, S},
        {"native unbound, text", nativeUnbound, textReceiver, true, S, O},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        g_seen.clear();
        g_MethodOtherIsCaller = c.otherIsCaller;
        RValueHolder* result = CallValue(c.method, c.receiver, {});
        // Stops the test here when nothing was recorded, since the next lines index g_seen[0].
        ASSERT_EQ(g_seen.size(), 1u);
        EXPECT_EQ(g_seen[0].self, c.self);
        EXPECT_EQ(g_seen[0].other, c.other);
        EXPECT_EQ(result->kind, uint32_t(VALUE_REAL)) << "the call's value replaces callee and receiver";
    }
    g_MethodOtherIsCaller = true;
    // Kept out of the table because it raises: an unbound script with this receiver falls back to
    // the caller's self, but an unbound native reports the missing instance.
    EXPECT_EQ(RaisedBy([&] { CallValue(nativeUnbound, missingReceiver, {}); }),
              "Unable to get object for index 12345\n");
}

TEST_F(VMCallTest, DeletingTheScriptsForgetsTheirCachedMethods) {
    // A number naming a script is called through a cached unbound method;
    // a program loaded after the scripts went must not reach the old one.
    const int32_t first = MakeScript(MakeCode(Code().Word(kRetV)));
    RValueHolder before;
    // Fills the cache: a null bound object asks for the unbound method of the id.
    MakeMethodFromFunctionId(before, first, nullptr);
    ASSERT_EQ(before.kind, uint32_t(VALUE_OBJECT));
    EXPECT_EQ(static_cast<CScriptRef*>(before.pObject)->m_pScript,
              Script_GetScript(first - kFunctionIdScriptBase));
    // Calls Script_Free alone rather than ForgetScripts, because freeing the scripts must by
    // itself be enough to drop the cached methods.
    Script_Free();
    const int32_t second = MakeScript(MakeCode(Code().Word(kRetV)));
    // Without the same id the second lookup could not hit a stale entry, and the test would prove
    // nothing.
    ASSERT_EQ(second, first) << "the new script takes the freed id";
    RValueHolder after;
    MakeMethodFromFunctionId(after, second, nullptr);
    ASSERT_EQ(after.kind, uint32_t(VALUE_OBJECT));
    EXPECT_EQ(static_cast<CScriptRef*>(after.pObject)->m_pScript,
              Script_GetScript(second - kFunctionIdScriptBase));
}

// Final arguments are the bound ones, then the call's own, then undefined up to "length".
TEST_F(VMCallTest, BoundArgumentsGoFirstAndLengthPadsWithUndefined) {
    const int32_t scriptId = MakeScript(MakeCode(Code().Call(m_seeFrame).Word(kRetV)));
    // Allocated with two slots, which is where the call takes bound arguments from; the struct
    // below has a named property instead.
    VVObjectBase* values = VVObjectBase::Alloc(2, VALUE_UNDEFINED, OBJECT_KIND_STRUCT, true);
    CreateStringValue(&values->m_slots[0], "b0");
    CreateStringValue(&values->m_slots[1], "b1");
    AddToRootContainer(values);
    // A struct without a slot array has no bound arguments to give.
    VVObjectBase* mapStruct = RootedStruct();
    mapStruct->AddReal("x", 1, PROPERTY_DEFAULT);

    RValue* withBound = MethodOf(scriptId, RootedStruct());
    withBound->pObject->AddObject("[[BoundArgs]]", values, 0);
    RValue* withLength = MethodOf(scriptId, RootedStruct());
    withLength->pObject->AddReal("length", 3, PROPERTY_DEFAULT);
    RValue* withBoth = MethodOf(scriptId, RootedStruct());
    withBoth->pObject->AddObject("[[BoundArgs]]", values, 0);
    withBoth->pObject->AddReal("length", 4, PROPERTY_DEFAULT);
    RValue* withMapStruct = MethodOf(scriptId, RootedStruct());
    withMapStruct->pObject->AddObject("[[BoundArgs]]", mapStruct, 0);
    RValue* native = MethodOf(m_seeNative, RootedStruct());
    native->pObject->AddObject("[[BoundArgs]]", values, 0);

    const RValue* receiver = Real(-1);
    const RValue* a = Str("a");
    struct Case {
        const char* label;
        const RValue* method;
        int argc;
        std::vector<std::string> args;
    };
    // With both properties set, 2 bound arguments and 1 passed make 3, and a length of 4 adds one
    // undefined. The padding counts in a script's argc.
    const Case cases[] = {
        {"bound arguments first", withBound, 3, {"b0", "b1", "a"}},
        {"padded up to length", withLength, 3, {"a", "undefined", "undefined"}},
        {"bound, then padded", withBoth, 4, {"b0", "b1", "a", "undefined"}},
        {"no slot array", withMapStruct, 1, {"a"}},
        // The routine gets the count; it may read up to its "length" (3).
        {"native routine", native, 3, {"b0", "b1", "a"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        g_seen.clear();
        CallValue(c.method, receiver, {a});
        ASSERT_EQ(g_seen.size(), 1u);
        EXPECT_EQ(g_seen[0].argc, c.argc);
        EXPECT_EQ(g_seen[0].args, c.args);
    }

    // A native routine with fewer arguments than its length reads undefined.
    g_seen.clear();
    // Unlike a script's, a native routine's argc leaves the padding out: it stays 1 while the
    // three slots are readable.
    CallValue(MethodOf(m_seeNative, nullptr), receiver, {a});
    ASSERT_EQ(g_seen.size(), 1u);
    EXPECT_EQ(g_seen[0].argc, 1);
    EXPECT_EQ(g_seen[0].args, (std::vector<std::string>{"a", "undefined", "undefined"}));
}

TEST_F(VMCallTest, ACallSiteFindsItsMethodAgainWhenWhatItKeptChanges) {
    // One call site run again and again: what it keeps of the method it
    // called last (the code, the declared length along the prototype) must
    // give way to another method, a method of another script, a "length" of
    // the method's own and a "length" that its prototype gains or changes.
    CCode* first = MakeCode(Code().Call(m_seeFrame).Word(kRetV), 0, "gml_vm_call_first");
    CCode* second = MakeCode(Code().Call(m_seeFrame).Word(kRetV), 0, "gml_vm_call_second");
    // The single site that all the steps share; a new one per step would have nothing to forget.
    CCode* site = MakeCallSite(1);
    const int32_t firstId = MakeScript(first);
    const int32_t secondId = MakeScript(second);
    const RValue* firstMethod = MethodOf(firstId, nullptr);
    const RValue* otherFirstMethod = MethodOf(firstId, RootedStruct());
    const RValue* secondMethod = MethodOf(secondId, nullptr);
    // (Unbound methods of one id are one object: this one is bound.)
    RValue* ownLength = MethodOf(firstId, RootedStruct());
    ownLength->pObject->AddReal("length", 4, PROPERTY_DEFAULT);
    // Methods of both scripts see this prototype, so a length set on it also affects secondMethod,
    // as a later step checks.
    VVObjectBase* prototype = firstMethod->pObject->m_prototype;
    ASSERT_NE(prototype, nullptr);
    // The first steps expect argc 1, which would be wrong if the prototype already declared a
    // length.
    ASSERT_EQ(prototype->FindProperty("length"), nullptr);
    // Covers two ways a length can change: the first use adds the property, a later one writes
    // into the existing cell without adding anything. The kind is set as well, since a cell may
    // have been left unset.
    auto setPrototypeLength = [&](double length) {
        if (RValue* cell = prototype->FindProperty("length")) {
            cell->kind = VALUE_REAL;
            cell->val = length;
            return;
        }
        prototype->AddReal("length", length, PROPERTY_DEFAULT);
    };

    const RValue* receiver = Real(-1);
    const RValue* a = Str("a");
    struct Step {
        const char* label;
        const RValue* method;
        std::function<void()> before;
        const CCode* code;
        int argc;
    };
    // The order matters, as each step starts from what the previous one left. The one passed
    // argument is padded to 4 by the method's own length, back to 1 without it, to 3 and then 2 by
    // the prototype's, and to 1 again once that cell is unset.
    const Step steps[] = {
        {"first call", firstMethod, nullptr, first, 1},
        {"the same method", firstMethod, nullptr, first, 1},
        {"another method of the same script", otherFirstMethod, nullptr, first, 1},
        {"a method of another script", secondMethod, nullptr, second, 1},
        {"a number naming a script", Real(firstId), nullptr, first, 1},
        {"a length of its own", ownLength, nullptr, first, 4},
        {"back to the first", firstMethod, nullptr, first, 1},
        {"the prototype gains a length", firstMethod, [&] { setPrototypeLength(3); }, first, 3},
        {"again", firstMethod, nullptr, first, 3},
        {"the prototype's length changes", firstMethod, [&] { setPrototypeLength(2); }, first, 2},
        {"another script under it", secondMethod, nullptr, second, 2},
        {"the prototype's length goes", secondMethod,
         [&] { prototype->FindProperty("length")->kind = VALUE_UNSET; }, second, 1},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.label);
        // Steps given nullptr hold an empty std::function, which tests false here; calling it
        // would throw.
        if (step.before) step.before();
        g_seen.clear();
        RValueHolder* result = RunCallSite(site, step.method, receiver, {a});
        ASSERT_EQ(g_seen.size(), 1u);
        EXPECT_EQ(g_seen[0].code, step.code);
        EXPECT_EQ(g_seen[0].argc, step.argc);
        ASSERT_GE(g_seen[0].args.size(), 1u);
        EXPECT_EQ(g_seen[0].args[0], "a");
        EXPECT_EQ(result->kind, uint32_t(VALUE_REAL));
    }
}

TEST_F(VMCallTest, ExtensionFunctionsGoThroughTheHook) {
    const RValue* text = Str("x");
    g_feed = {text};
    // The installed hook is process-wide, so it is remembered and put back after the test's own.
    IExtensionFunctions* saved = &GetExtensionFunctions();
    // Without extension functions the call gives undefined.
    SetExtensionFunctions(nullptr);
    RValueHolder none;
    VMExecuteScript(MakeCode(Code().Call(m_feed).Call(kFunctionIdExtensionBase + 2, 1).Word(kRetV)), m_self,
                    m_other, &none, nullptr, 0, nullptr);
    EXPECT_EQ(none.kind, uint32_t(VALUE_UNDEFINED));

    FakeExtensions extensions;
    SetExtensionFunctions(&extensions);
    // Rewinds the feed so that the second program pushes the same text again.
    g_feedNext = 0;
    RValueHolder result;
    VMExecuteScript(MakeCode(Code().Call(m_feed).Call(kFunctionIdExtensionBase + 2, 1).Word(kRetV)), m_self,
                    m_other, &result, nullptr, 0, nullptr);
    // Put back before the checks, so the hook no longer points at the local object when the test
    // ends.
    SetExtensionFunctions(saved);
    // The id was kFunctionIdExtensionBase + 2, and the hook receives the number with the base
    // taken off.
    EXPECT_EQ(g_extensionCall.index, 2);
    EXPECT_EQ(g_extensionCall.argc, 1);
    EXPECT_EQ(g_extensionCall.arg0, "x");
    EXPECT_EQ(g_extensionCall.self, m_self);
    EXPECT_EQ(TextOf(&result), "from extension");
}

// ---------------------------------------------------------------------------
// The debugger-aware loop.

int64_t g_fakeNow = 0;
// Time stands still unless a test moves g_fakeNow, which makes the polling interval exact.
int64_t FakeClock() {
    return g_fakeNow;
}
int32_t g_polls = 0;
void CountPoll() {
    ++g_polls;
}
// Each line lookup leaves its position here, so the list shows how far the loop kept checking
// before it broke.
std::vector<int32_t> g_linePositions;
// Line 1 for the first instruction (position 0), line 2 after it.
int32_t LineOfPosition(int32_t position) {
    g_linePositions.push_back(position);
    return position < 8 ? 1 : 2;
}
int32_t g_conditions = 0;
// Counts evaluations and returns 0, a condition that does not hold.
double CountCondition(int32_t, uint8_t*) {
    ++g_conditions;
    return 0.0;
}

// Runs the same kind of programs with the debugger server flag set; the listener and source lines
// are members, so they are installed before SetUp and outlast TearDown.
class VMDebuggerLoopTest : public VMCallTest {
protected:
    void SetUp() override {
        // Has to come first: the code built below needs the id of m_seeFrame, which the base
        // registers.
        VMCallTest::SetUp();
        g_VMDebuggerServer = true;
        VM_ResetState();
        g_polls = 0;
        g_linePositions.clear();
        // Three calls of the recording built-in (positions 0, 8, 16) and ret (24);
        // line 1 is the first call.
        m_code = MakeCode(Code().Call(m_seeFrame).Call(m_seeFrame).Call(m_seeFrame).Word(kRetV));
    }
    void TearDown() override {
        g_VMDebuggerServer = false;
        VM_ResetState();
        // The poll counter and the clock source are globals that a test here may have changed.
        g_DebuggerPollCounter = 0;
        Timing_SetSource(nullptr);
        VMCallTest::TearDown();
    }
    void Run() {
        RValueHolder result;
        VMExecuteScript(m_code, m_self, m_other, &result, nullptr, 0, nullptr);
        // The 7 comes from the last recording call through ret.v.
        EXPECT_EQ(result.val, 7.0);
        EXPECT_EQ(g_seen.size(), 3u) << "every instruction ran once, a break included";
        // Cleared so that a test can call Run several times and still find three records each
        // time.
        g_seen.clear();
    }
    CCode* m_code = nullptr;
    ScopedDebuggerListener m_listener{CountPoll};
    TestSourceLines m_lines{LineOfPosition};
};

TEST_F(VMDebuggerLoopTest, ABreakRequestIsTakenOnceAndTheInstructionStillRuns) {
    // Sets a request and a stepping mode together, to show that one break consumes both.
    g_VMStepping.breakRequested = true;
    g_VMStepping.mode = 1;
    Run();
    EXPECT_FALSE(g_VMStepping.breakRequested);
    EXPECT_EQ(g_VMStepping.mode, -1) << "breaking ends stepping";
}

TEST_F(VMDebuggerLoopTest, SteppingBreaksWhenTheLineChanges) {
    struct Case {
        const char* label;
        int32_t mode;
        int32_t depth;
        const char* functionName;
        std::vector<int32_t> positions; // looked up until the break
        int32_t modeAfter;
    };
    const char* name = m_code->m_pName;
    const Case cases[] = {
        {"step into: the next line", 0, 0, name, {0, 8}, -1},
        {"step over at a deeper level: no break", 1, 0, name, {0, 8, 16, 24}, 1},
        {"step over at this level", 1, 1, name, {0, 8}, -1},
        {"step out in the same function: no break", 2, 1, name, {0, 8, 16, 24}, 2},
        {"step out into another function", 2, 1, "elsewhere", {0}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        g_linePositions.clear();
        g_VMStepping = VMDebuggerStepping();
        g_VMStepping.mode = c.mode;
        g_VMStepping.depth = c.depth;
        g_VMStepping.functionName = c.functionName;
        g_VMStepping.line = 1;
        Run();
        EXPECT_EQ(g_linePositions, c.positions);
        EXPECT_EQ(g_VMStepping.mode, c.modeAfter);
    }
}

TEST_F(VMDebuggerLoopTest, TheLinkIsPolledAtMostEvery20001InstructionsAndHalfSecond) {
    Timing_SetSource(TimeSourceOf<&FakeClock>());
    g_fakeNow = 0;
    g_VMDebuggerAttached = true;
    g_VMLastDebuggerPoll = 0;
    g_fakeNow = 600000;
    // The count is already at its limit, so the first of the four instructions polls and resets
    // it; the other three bring it to 3.
    g_DebuggerPollCounter = kVMDebuggerPollInstructions;
    Run();
    EXPECT_EQ(g_polls, 1);
    EXPECT_EQ(g_DebuggerPollCounter, 3) << "the count starts again after a poll";

    // Enough instructions, too little time.
    g_fakeNow = 900000;
    g_DebuggerPollCounter = kVMDebuggerPollInstructions;
    Run();
    EXPECT_EQ(g_polls, 1);
    // Enough time, too few instructions.
    g_fakeNow = 2000000;
    g_DebuggerPollCounter = 0;
    Run();
    EXPECT_EQ(g_polls, 1);
    // Not attached: no polls at all.
    g_VMDebuggerAttached = false;
    g_DebuggerPollCounter = kVMDebuggerPollInstructions;
    Run();
    EXPECT_EQ(g_polls, 1);
}

TEST_F(VMDebuggerLoopTest, BreakpointWordsTakeEffect) {
    // Replaces the fixture's listener for this test, adding the condition callback.
    ScopedDebuggerListener conditions(CountPoll, CountCondition);
    g_conditions = 0;
    ClearBreakpointTable();
    uint8_t condition[4] = {};
    // Byte 8 is the first word of the second call.
    auto* second = reinterpret_cast<uint32_t*>(m_code->m_pVM->m_pCode + 8);
    AddBreakpointSlot(second, 4, condition);
    ArmBreakpointWords();
    EXPECT_EQ(*second, kBreakpointWord);
    // Run still demands three records, so the instruction under the breakpoint word must execute
    // although its word was overwritten.
    Run();
    EXPECT_EQ(g_conditions, 1);
    // The original words go back before the slot and table are cleared.
    RestoreBreakpointWords();
    RemoveBreakpointSlot(second);
    ClearBreakpointTable();
}

// ---------------------------------------------------------------------------
// Native stack overflow.

// Runs body on a thread of its own with a stack of the given size, marked as
// the main thread.
void RunOnStack(size_t bytes, const std::function<void()>& body) {
    // Carries the body through the single void pointer a thread entry accepts. It can live on this
    // stack because the thread is joined before the function returns. The body must catch its own
    // exceptions, since one leaving the thread's entry function would end the process.
    struct Job {
        const std::function<void()>* body;
        static void* Run(void* argument) {
            MarkMainThread();
            (*static_cast<Job*>(argument)->body)();
            return nullptr;
        }
    } job{&body};
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, bytes), 0);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attributes, &Job::Run, &job), 0);
    // Waiting here also makes it valid for the body to write to the caller's locals.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
    // The new thread had taken the main-thread mark; this returns it to the caller.
    MarkMainThread();
}

TEST_F(VMCallTest, HeadlessNativeStackOverflowRaisesARuntimeError) {
    // Each level is one bytecode run plus one native F_Recurse call, so the native stack grows
    // until the check raises. The name given here reappears in the message.
    g_recurseCode = MakeCode(Code().Call(m_recurse).Word(kRetV), 0, "gml_Script_deep");
    g_recurseDepth = 0;
    const bool savedHeadless = g_Headless;
    g_Headless = true;
    std::string message;
    std::string output;
    RunOnStack(2u << 20, [&] {
        testing::internal::CaptureStdout();
        // The error is caught on the small thread itself, and the captured output is collected
        // after it.
        message = RaisedBy([&] {
            RValueHolder result;
            VMExecuteScript(g_recurseCode, m_self, m_other, &result, nullptr, 0, nullptr);
        });
        output = testing::internal::GetCapturedStdout();
    });
    g_Headless = savedHeadless;
    EXPECT_EQ(message, "Stack overflow detected - gml_Script_deep");
    EXPECT_NE(output.find("Stack Overflow detected!!! exiting...\n"), std::string::npos);
    // On a 2 MiB stack, more than 50 levels means that a level uses under about 42,000 bytes on
    // average.
    EXPECT_GT(g_recurseDepth, 50) << "the limit leaves most of the stack to the runs";
    // Unwinding through all the levels must leave neither native depth nor trace frames behind.
    EXPECT_EQ(g_VMNativeDepth, 0);
    EXPECT_EQ(g_ScriptTraceHead, nullptr);
}

TEST_F(VMCallTest, TheStackLimitLeavesRoomForManyNestedRuns) {
    EXPECT_FALSE(VMNativeStackLow());
    // A thread's stack keeps a quarter, at most the fixed reserve, unused.
    bool lowNearTheTop = true;
    // With a 1 MiB stack a quarter is 256 KiB, so a thread that has barely started must not count
    // as low. The flag starts as true, so the check also fails if the body never runs.
    RunOnStack(1u << 20, [&] { lowNearTheTop = VMNativeStackLow(); });
    EXPECT_FALSE(lowNearTheTop);
}

// ---------------------------------------------------------------------------
// The message pump hook.

TEST(MessagePumpTest, ProcessMessagesRunsTheInstalledPumpOnly) {
    // Four calls are made, and only the two in the middle have a pump installed. The calls before
    // and after must simply return, and the count of 2 shows they did not reach the pump.
    SetMessagePump(nullptr);
    ProcessMessages();
    CountingMessagePump pump;
    ProcessMessages();
    ProcessMessages();
    SetMessagePump(nullptr);
    ProcessMessages();
    EXPECT_EQ(pump.pumps, 2);
}

// ---------------------------------------------------------------------------
// debug_get_callstack.

TEST_F(VMCallTest, CallstackListsTheTraceFramesInnermostFirst) {
    // Sized in advance because the trace list links the frames by address; growing the vector
    // would move them.
    std::vector<ScriptTraceFrame> frames(150);
    ScriptTraceFrame* const savedHead = g_ScriptTraceHead;
    // The last frame pushed is the innermost. It alone has a line, 41, which is listed as 42; the
    // -1 of the others leaves the name without a line.
    for (size_t i = 0; i < frames.size(); ++i)
        PushScriptTraceFrame(&frames[i], i == frames.size() - 1 ? "gml_Script_inner" : "gml_Script_outer",
                             i == frames.size() - 1 ? 41 : -1);
    struct Case {
        const char* label;
        std::vector<const RValue*> args;
        int32_t length;
    };
    // The length is the number of listed frames plus one closing 0: 100 + 1 by default, 150 + 1
    // when 500 are asked for, and just the 0 for a depth of zero or less.
    const Case cases[] = {
        {"no argument: 100 frames", {}, 101},
        {"depth 0", {Real(0)}, 1},
        {"depth above the frame count", {Real(500)}, 151},
        {"negative depth", {Real(-3)}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Bitwise copies that are not released here, as the fixture's values keep the ownership.
        std::vector<RValue> args;
        for (const RValue* arg : c.args)
            args.push_back(*arg);
        RValueHolder result;
        result.kind = VALUE_UNDEFINED;
        F_DebugGetCallstack(result, m_self, m_other, static_cast<int>(args.size()),
                            args.empty() ? nullptr : args.data());
        ASSERT_EQ(result.kind, uint32_t(VALUE_ARRAY));
        ASSERT_EQ(result.pArray->length, c.length);
        const RValue& last = result.pArray->items[c.length - 1];
        EXPECT_EQ(last.kind, uint32_t(VALUE_REAL));
        EXPECT_EQ(last.val, 0.0);
        // The shorter results hold no frames to compare.
        if (c.length > 2) {
            EXPECT_EQ(TextOf(&result.pArray->items[0]), "gml_Script_inner:42");
            EXPECT_EQ(TextOf(&result.pArray->items[1]), "gml_Script_outer");
        }
    }
    // The head still points into the local vector and has to leave it before the frames are
    // destroyed.
    g_ScriptTraceHead = savedHead;
}

} // namespace
