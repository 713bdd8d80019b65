// The time sources through their built-ins, with the step's pass driven
// directly: each Step() is one frame whose step ran (the frame's real time
// reaches roots 0 and 2, the step's frame delta root 1), FrameWithoutStep()
// one whose step did not.
#include "Time/TimeSource.h"
#include "../Core/RuntimeTestSupport.h"

#include "Core/Function.h"
#include "Objects/EventPasses.h"
#include "Time/TimeBuiltins.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <string>
#include <vector>

namespace {

using namespace runtime_test;

// Every call of a recording callback: its tag and its arguments as numbers.
struct Call {
    // 1 for MethodA, 2 for MethodB, 3 for BuiltinC; the tests compare sequences of these to check
    // which callback ran and in what order.
    int tag;
    std::vector<double> args;
};
// Calls in the order they ran, across all sources of a test. SetUp empties it, and a test may
// clear it halfway to look at later calls alone.
std::vector<Call> g_calls;
// Microseconds that StepDelta reports. Step() writes it before each pass, so a value left by an
// earlier test is not read.
int64_t g_stepDelta = 0;
// A built-in the callbacks can run on a call (tests set it).
void (*g_onCall)(int tag) = nullptr;

// Shared body of the three callbacks. It leaves the result as it came and hands it back, so
// callbacks add nothing beyond the record and the optional hook.
RValue& RecordCall(int tag, RValue& result, int argc, RValue** args) {
    Call call{tag, {}};
    // An array argument is recorded as its first element.
    for (int i = 0; i < argc; ++i) {
        const RValue* arg = args[i];
        // Reads items[0] without a length check, so an array passed to a recording callback must
        // have at least one element.
        if ((arg->kind & KIND_MASK) == VALUE_ARRAY) arg = &arg->pArray->items[0];
        call.args.push_back(RValueToReal(arg));
    }
    // Recorded before the hook runs, so the call counts even when the hook destroys the source
    // that made it.
    g_calls.push_back(call);
    if (g_onCall != nullptr) g_onCall(tag);
    return result;
}
RValue& MethodA(CInstance*, CInstance*, RValue& result, int argc, RValue** args) {
    return RecordCall(1, result, argc, args);
}
RValue& MethodB(CInstance*, CInstance*, RValue& result, int argc, RValue** args) {
    return RecordCall(2, result, argc, args);
}
// The built-in callback (a function id).
void BuiltinC(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    // A built-in gets its arguments as one contiguous array of values, a method as an array of
    // pointers. Building the pointers here lets both kinds share RecordCall.
    std::vector<RValue*> pointers;
    for (int i = 0; i < argc; ++i)
        pointers.push_back(&args[i]);
    // A throwaway result to satisfy RecordCall; the built-in's own result parameter is left
    // untouched.
    RValue result;
    RecordCall(3, result, argc, pointers.data());
}

// A time_source reference to the index.
RValue SourceValue(int32_t index) {
    RValue value;
    // The reference type goes in the upper 32 bits and the index in the lower 32, so RefIndex can
    // take the index back out. The index passes through uint32_t first: a negative one such as -1
    // would otherwise be sign-extended and overwrite the type bits.
    value.v64 =
        static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(kTimeSourceRefType)) << 32) |
                             static_cast<uint32_t>(index));
    value.flags = 0;
    value.kind = VALUE_REF;
    return value;
}

// The frame delta reader installed by SetUp. Its context pointer is unused because the value lives
// in a global.
int64_t StepDelta(void*) {
    return g_stepDelta;
}

// The order of the calls without their arguments, so that a test can compare it with a plain list
// such as {1, 1, 2}.
std::vector<int> Tags() {
    std::vector<int> tags;
    for (const Call& call : g_calls)
        tags.push_back(call.tag);
    return tags;
}

class TimeSourceTest : public testing::Test, protected TestValues {
protected:
    void SetUp() override {
        // The runtime comes up first, and the registry is installed before any row is registered.
        // The id kept in m_builtinC belongs to this registration, so it is taken anew for each
        // test.
        BeginRuntimeTest();
        ForgetMethodCache();
        m_registry.Install();
        RegisterBuiltinRows(kTimeBuiltins);
        m_builtinC = RegisterBuiltinFunction("test_callback", BuiltinC, -1);
        TimeSource_ResetState();
        TimeSource_SetFrameDeltaReader(&StepDelta, nullptr);
        g_calls.clear();
        g_onCall = nullptr;
    }
    void TearDown() override {
        // The sources go while the registry and the runtime are still up, because they hold
        // callbacks and argument arrays. The values the test itself holds are dropped next, and
        // the runtime ends last.
        TimeSource_ClearAll();
        TimeSource_ResetState();
        TimeSource_SetFrameDeltaReader(nullptr, nullptr);
        g_onCall = nullptr;
        m_results.clear();
        m_values.clear();
        m_registry.Remove();
        ForgetMethodCache();
        EndRuntimeTest();
    }

    // One frame of micros whose step ran.
    void Step(int64_t micros = 16667) {
        // Both clocks must be fed before HandleTimeSources(), which runs the pass that consumes
        // them; a delta set afterwards would count one step late.
        TimeSource_AddFrameTime(micros);
        g_stepDelta = micros;
        HandleTimeSources();
    }
    // The time is added without a pass, so no callback can run here. It waits for the next Step():
    // 700000 here and 300000 there make one full second for the global source.
    void FrameWithoutStep(int64_t micros) { TimeSource_AddFrameTime(micros); }

    // Calls a built-in; its result as a number (NaN for undefined).
    RValueHolder& Call(const char* name, std::initializer_list<RValue*> args) {
        // Results live in a deque because growing it at the end leaves references to earlier
        // elements valid; CallLaterRunsOnceOrUntilCancelled holds two of them at once.
        RValueHolder& result = m_results.emplace_back();
        // Set beforehand so that a built-in which writes no result reads as undefined and not as
        // leftover data.
        result.kind = VALUE_UNDEFINED;
        CallBuiltin(result, name, args);
        return result;
    }
    double Number(const char* name, std::initializer_list<RValue*> args) {
        RValue& result = Call(name, args);
        return (result.kind & KIND_MASK) == VALUE_UNDEFINED ? -999.0 : RValueToReal(&result);
    }
    // A new source under the parent; its index.
    int32_t Create(int32_t parent, double period, int32_t units, RValue* callback,
                   std::initializer_list<RValue*> rest = {}) {
        // Argument order of time_source_create: parent, period, units, callback, and then from
        // rest the optional argument array, repetitions and expiry type. To give a later one, a
        // test must fill in those before it, hence the many empty Array() values.
        std::vector<RValue*> args = {Real(parent), Real(period), Real(units), callback};
        args.insert(args.end(), rest.begin(), rest.end());
        RValueHolder& result = m_results.emplace_back();
        result.kind = VALUE_UNDEFINED;
        CallBuiltin(result, "time_source_create", args);
        EXPECT_EQ(result.kind & KIND_MASK, VALUE_REF);
        // Checks the upper half of the reference here, since the index returned below no longer
        // carries the type.
        EXPECT_EQ(static_cast<int32_t>(static_cast<uint64_t>(result.v64) >> 32), kTimeSourceRefType);
        return RefIndex(&result);
    }
    // The pointer refers to an element of m_values and is good until that is cleared, which
    // TearDown does and one test does midway.
    RValue* Source(int32_t index) { return &m_values.emplace_back(SourceValue(index)); }
    RValue* A() { return Method(&MethodA, nullptr); }
    RValue* B() { return Method(&MethodB, nullptr); }
    // The callback is passed as a plain number, the function id from registration, where A() and
    // B() pass method values.
    RValue* C() { return Real(m_builtinC); }

    EmptyBuiltinRegistry m_registry;
    std::deque<RValueHolder> m_results;
    int32_t m_builtinC = -1;
};

// What Number() returns for an undefined result. It is an ordinary number, so EXPECT_EQ can match
// it; NaN compares unequal even to itself.
constexpr double kUndefined = -999.0;

TEST_F(TimeSourceTest, AFrameSourceRunsItsRepetitionsInConsecutiveStepsAndAgainAfterAStart) {
    const int32_t s = Create(1, 1, kTimeSourceFrames, A(), {Array(), Real(3)});
    Step();
    EXPECT_TRUE(g_calls.empty()) << "a new source waits for its start";
    Call("time_source_start", {Source(s)});
    for (int step = 1; step <= 4; ++step) {
        Step();
        // With a period of one frame and 3 repetitions the count goes 1, 2, 3 and stays at 3 in
        // the fourth step, which shows that the source has stopped by itself.
        EXPECT_EQ(g_calls.size(), static_cast<size_t>(std::min(step, 3))) << step;
    }
    EXPECT_EQ(Number("time_source_get_state", {Source(s)}), kTimeSourceStopped);
    EXPECT_EQ(Number("time_source_get_reps_remaining", {Source(s)}), 0);
    EXPECT_EQ(Number("time_source_get_reps_completed", {Source(s)}), 3);
    EXPECT_EQ(Number("time_source_get_time_remaining", {Source(s)}), 0);
    Call("time_source_start", {Source(s)});
    for (int step = 0; step < 4; ++step)
        Step();
    // The second start gives a fresh set of 3 repetitions, and the fourth step again adds nothing:
    // 3 + 3 = 6.
    EXPECT_EQ(g_calls.size(), 6u);
    EXPECT_EQ(Number("time_source_get_reps_completed", {Source(s)}), 6)
        << "a start keeps the completed count";
}

TEST_F(TimeSourceTest, ASecondsSourceCountsRealTimeAndFiresEarlyWhenThatIsNearer) {
    // Period 0.5 s, endless, nearest expiry, under the global source.
    const int32_t s =
        Create(0, 0.5, kTimeSourceSeconds, A(), {Array(), Real(-1), Real(kTimeSourceExpireNearest)});
    Call("time_source_start", {Source(s)});
    // 0.4 s: 0.1 s left, firing at the next 0.4 s tick would be 0.3 s late.
    Step(400000);
    ASSERT_EQ(g_calls.size(), 1u);
    // The 0.1 s not yet elapsed is added to the next period, 0.1 + 0.5 = 0.6. Without that carry
    // each early firing would shift all later ones.
    EXPECT_DOUBLE_EQ(Number("time_source_get_time_remaining", {Source(s)}), 0.6) << "it fired 0.1 s early";
    // 0.2 s: 0.4 s left, the next tick would be 0.2 s early: wait.
    Step(200000);
    EXPECT_EQ(g_calls.size(), 1u);
    // Two periods take one second in all.
    Step(400000);
    EXPECT_EQ(g_calls.size(), 2u);
    EXPECT_DOUBLE_EQ(Number("time_source_get_time_remaining", {Source(s)}), 0.5);

    // Expiry after never fires early.
    Call("time_source_stop", {Source(s)});
    // Same period and same first step as above, so the expiry type makes the difference: with 0.1
    // s left after 0.4 s this one waits. The first source was stopped so that its tag does not mix
    // into the list.
    const int32_t late =
        Create(0, 0.5, kTimeSourceSeconds, B(), {Array(), Real(1), Real(kTimeSourceExpireAfter)});
    Call("time_source_start", {Source(late)});
    Step(400000);
    EXPECT_EQ(Tags(), (std::vector<int>{1, 1}));
    Step(100000);
    EXPECT_EQ(Tags(), (std::vector<int>{1, 1, 2}));
}

TEST_F(TimeSourceTest, TheGlobalSourceCountsFramesWithoutAStepAndTheGameSourceDoesNot) {
    const int32_t global = Create(0, 1, kTimeSourceSeconds, A());
    const int32_t game = Create(1, 1, kTimeSourceSeconds, B());
    Call("time_source_start", {Source(global)});
    Call("time_source_start", {Source(game)});
    FrameWithoutStep(700000);
    Step(300000);
    // The global source has counted 0.7 + 0.3 = 1 s and fires, while the game source has seen just
    // the 0.3 s of the frame that stepped. The next 0.7 s completes its second.
    EXPECT_EQ(Tags(), (std::vector<int>{1}));
    Step(700000);
    EXPECT_EQ(Tags(), (std::vector<int>{1, 2}));
}

TEST_F(TimeSourceTest, CallbacksRunWithTheGlobalObjectAndTheArgumentsGivenAtCreation) {
    RValue* args = Array();
    SetArrayElement(args, Real(7), nullptr, 0);
    SetArrayElement(args, Real(8), nullptr, 1);
    // The elements of the array become separate arguments, so the callback gets 7 and 8 and not
    // one array. Using C() also covers the path for function ids.
    const int32_t s = Create(1, 1, kTimeSourceFrames, C(), {args});
    // Changing the array afterwards does not change what the callback gets.
    SetArrayElement(args, Real(9), nullptr, 0);
    Call("time_source_start", {Source(s)});
    Step();
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].tag, 3);
    EXPECT_EQ(g_calls[0].args, (std::vector<double>{7, 8}));
}

TEST_F(TimeSourceTest, AMethodCallbackAndItsArgumentsSurviveACollection) {
    RValue method;
    method.kind = VALUE_UNDEFINED;
    MakeMethodValue(&method, &MethodA, nullptr); // rooted only by the source
    RValue* args = Array();
    RValue* inner = Array();
    SetArrayElement(inner, Real(5), nullptr, 0);
    // The inner array is a single element of the argument list, so it reaches the callback as an
    // array, which RecordCall records as its first element, 5.
    SetArrayElement(args, inner, nullptr, 0);
    const int32_t s = Create(1, 1, kTimeSourceFrames, &method, {args});
    // Drops the test's own hold on both arrays, leaving the source to keep them alive. Neither
    // args nor inner may be used after this.
    m_values.clear();
    // A weak reference observes the method without keeping it alive; its target turns null once
    // the method has been collected.
    CWeakRef* watch = WatchObject(method.pObject);
    GCCollectAll();
    EXPECT_NE(watch->m_pTarget, nullptr);
    Call("time_source_start", {Source(s)});
    Step();
    ASSERT_EQ(Tags(), (std::vector<int>{1}));
    EXPECT_EQ(g_calls[0].args, (std::vector<double>{5})) << "the nested array is kept too";
    // Once the source goes, its keeper lets the method go.
    Call("time_source_destroy", {Source(s)});
    GCCollectAll();
    EXPECT_EQ(watch->m_pTarget, nullptr);
}

TEST_F(TimeSourceTest, CallLaterRunsOnceOrUntilCancelled) {
    RValueHolder& once = Call("call_later", {Real(1), Real(kTimeSourceFrames), A()});
    ASSERT_EQ(once.kind & KIND_MASK, VALUE_REF);
    // The index is copied out now because the one-shot call is gone after the first step, and the
    // late cancel below still needs it.
    const int32_t onceIndex = RefIndex(&once);
    EXPECT_FALSE(TimeSource_IsMapped(onceIndex)) << "delayed calls are not in the index map";
    EXPECT_EQ(TimeSource_Count(), 1);
    RValueHolder& loop = Call("call_later", {Real(1), Real(kTimeSourceFrames), B(), Bool(1)});
    const int32_t loopIndex = RefIndex(&loop);
    Step();
    EXPECT_EQ(Tags(), (std::vector<int>{1, 2}));
    EXPECT_EQ(TimeSource_Count(), 1) << "the one-shot call is deleted in the pass that ran it";
    Step();
    Step();
    // The looping call has run in each of the three steps, while the one-shot call adds nothing
    // after the first.
    EXPECT_EQ(Tags(), (std::vector<int>{1, 2, 2, 2}));
    Call("call_cancel", {Source(loopIndex)});
    Step();
    EXPECT_EQ(g_calls.size(), 4u);
    EXPECT_EQ(TimeSource_Count(), 0);

    CaptureConsole console;
    // Cancelling a delayed call that has already run is reported like an unknown index; it does
    // not raise an error.
    Call("call_cancel", {Source(onceIndex)});
    EXPECT_EQ(console.text, "Error: Index " + std::to_string(onceIndex) +
                                " does not correspond to an existing time source\n");
    EXPECT_EQ(Number("time_source_get_state", {Source(loopIndex)}), kUndefined);
}

TEST_F(TimeSourceTest, MisuseAndRefusedConfigurationsAnswerWithTheirMessages) {
    struct Row {
        const char* name;
        std::vector<RValue*> args;
        const char* console; // the debug console line
    };
    // Misuse of an existing or unknown source prints a line and carries on, unlike the refused
    // configurations further down, which raise. Index 42 appears both as a reference and as a
    // plain number, since both are accepted. The last row shows that reading the state of a
    // built-in source is not misuse.
    const std::vector<Row> rows = {
        {"time_source_start",
         {Source(42)},
         "Error: Index 42 does not correspond to an existing time source\n"},
        {"time_source_get_period",
         {Real(42)},
         "Error: Index 42 does not correspond to an existing time source\n"},
        {"time_source_destroy", {Source(0)}, "Error: Cannot destroy a built-in time source\n"},
        {"time_source_destroy", {Source(1)}, "Error: Cannot destroy a built-in time source\n"},
        {"time_source_start",
         {Source(0)},
         "Error: Cannot change the state of a stateless built-in time source\n"},
        {"time_source_stop", {Source(1)}, "Error: Cannot stop a built-in time source\n"},
        {"time_source_reset", {Source(1)}, "Error: Cannot reset a built-in time source\n"},
        {"time_source_get_state", {Source(0)}, ""},
    };
    for (const Row& row : rows) {
        // A new capture for each row, so that its text holds the output of that one call.
        CaptureConsole console;
        RValueHolder result;
        result.kind = VALUE_UNDEFINED;
        CallBuiltin(result, row.name, row.args);
        EXPECT_EQ(console.text, row.console) << row.name;
    }

    struct Refused {
        std::vector<RValue*> args;
        const char* error;
    };
    // Each row breaks one argument and keeps those before it valid, so the expected check is the
    // one that raises. The repetition values 0 and -2 lie on either side of -1, the endless count,
    // so a simple lower bound would not satisfy both rows and the tests that use -1.
    const std::vector<Refused> refused = {
        {{Real(1), Real(1), Real(2), A()}, "Illegal time source unit type: 2"},
        {{Real(1), Real(1), Real(1), Str("f")}, "Time source callback must be a method or function"},
        {{Real(1), Real(1), Real(1), A(), Real(3)}, "Time source callback arguments must be an array"},
        {{Real(1), Real(1), Real(1), A(), Array(), Real(0)}, "Illegal time source repetition value: 0"},
        {{Real(1), Real(1), Real(1), A(), Array(), Real(-2)}, "Illegal time source repetition value: -2"},
        {{Real(1), Real(1), Real(1), A(), Array(), Real(1), Real(2)}, "Illegal time source expiry type: 2"},
        {{Real(1), Real(1), Real(1)}, "time_source_create: 4-7 arguments are required"},
    };
    for (const Refused& row : refused) {
        RValueHolder result;
        result.kind = VALUE_UNDEFINED;
        // Searches for the text inside the raised message, which may hold more than the part
        // listed in the row.
        EXPECT_NE(RaisedBy([&] { CallBuiltin(result, "time_source_create", row.args); }).find(row.error),
                  std::string::npos)
            << row.error;
    }
    EXPECT_EQ(TimeSource_Count(), 0) << "a refused source is not kept";

    // A parent with children cannot be destroyed on its own.
    const int32_t parent = Create(1, 1, kTimeSourceFrames, A());
    Create(parent, 1, kTimeSourceFrames, A());
    CaptureConsole console;
    Call("time_source_destroy", {Source(parent)});
    EXPECT_EQ(console.text, "Error: Cannot destroy the time source (index " + std::to_string(parent) +
                                ") until its children have been destroyed\n");
    // The second argument extends the destroy to the descendants, so parent and child both go and
    // the count falls to 0.
    Call("time_source_destroy", {Source(parent), Bool(1)});
    EXPECT_EQ(TimeSource_Count(), 0);
}

TEST_F(TimeSourceTest, FramePeriodsAreClippedAndTruncatedWithAWarning) {
    struct Row {
        double period;
        int32_t units;
        double stored;
        const char* warning;
    };
    // Frame periods are cut to whole numbers with a minimum of 1: 2.5 becomes 2, and 0.5 becomes
    // 1, not 0. Seconds have a floor of one microsecond and a ceiling of 2^63 - 1024 microseconds,
    // the largest double below 2^63, about 9.2e12 s. Reaching the ceiling prints nothing, while
    // the floor warns.
    const Row rows[] = {
        {0, kTimeSourceFrames, 1,
         "Warning: Frame-based time source period was too low and will be clipped (min: 1).\n"},
        // Below 1 and not whole: both warnings.
        {0.5, kTimeSourceFrames, 1,
         "Warning: Frame-based time source period was too low and will be clipped (min: 1).\n"
         "Warning: Non-integral period for a frame-based time source will be converted to an integer.\n"},
        {2.5, kTimeSourceFrames, 2,
         "Warning: Non-integral period for a frame-based time source will be converted to an integer.\n"},
        {3, kTimeSourceFrames, 3, ""},
        {0.0000001, kTimeSourceSeconds, 0.000001,
         "Warning: Second-based time source period was too low and will be clipped (min: 1e-6).\n"},
        {1e300, kTimeSourceSeconds, static_cast<double>(0x7ffffffffffffc00) / 1000000.0, ""},
    };
    for (const Row& row : rows) {
        CaptureConsole console;
        const int32_t s = Create(1, row.period, row.units, A());
        EXPECT_EQ(console.text, row.warning) << row.period;
        EXPECT_DOUBLE_EQ(Number("time_source_get_period", {Source(s)}), row.stored) << row.period;
        EXPECT_EQ(Number("time_source_get_units", {Source(s)}), row.units);
    }
}

TEST_F(TimeSourceTest, StatesFollowStartPauseResumeStopResetAndReconfigure) {
    const int32_t parent = Create(1, 2, kTimeSourceFrames, A(), {Array(), Real(-1)});
    const int32_t child = Create(parent, 1, kTimeSourceFrames, B(), {Array(), Real(-1)});
    auto state = [&](int32_t s) { return Number("time_source_get_state", {Source(s)}); };
    EXPECT_EQ(state(parent), kTimeSourceInactive);
    Call("time_source_start", {Source(parent)});
    EXPECT_EQ(state(child), kTimeSourceActive) << "starting a source starts its descendants";
    Step();
    Step();
    // The child has a period of 1 and fires in both steps; the parent has a period of 2 and joins
    // in the second. There the parent's callback comes before its child's.
    EXPECT_EQ(Tags(), (std::vector<int>{2, 1, 2}));
    EXPECT_EQ(Number("time_source_get_parent", {Source(child)}), parent);
    RValueHolder& children = Call("time_source_get_children", {Source(parent)});
    ASSERT_EQ(children.kind & KIND_MASK, VALUE_ARRAY);
    ASSERT_EQ(children.pArray->length, 1);
    EXPECT_EQ(RValueToReal(&children.pArray->items[0]), child);

    // Pausing the game source pauses everything under it; nothing counts.
    Call("time_source_pause", {Source(1)});
    EXPECT_EQ(state(1), kTimeSourcePaused);
    EXPECT_EQ(state(parent), kTimeSourcePaused);
    EXPECT_EQ(state(child), kTimeSourcePaused);
    Step();
    Step();
    EXPECT_EQ(g_calls.size(), 3u);
    Call("time_source_resume", {Source(1)});
    EXPECT_EQ(state(child), kTimeSourceActive);
    Step();
    // One more call, from the child. The parent has counted one frame of its second period and
    // needs another.
    EXPECT_EQ(g_calls.size(), 4u);

    // Stop: the subtree stops with nothing elapsed.
    Call("time_source_stop", {Source(parent)});
    EXPECT_EQ(state(parent), kTimeSourceStopped);
    EXPECT_EQ(state(child), kTimeSourceStopped);
    // The frame already counted is discarded, so the full period of 2 remains.
    EXPECT_EQ(Number("time_source_get_time_remaining", {Source(parent)}), 2);
    Step();
    EXPECT_EQ(g_calls.size(), 4u);

    // Reset: inactive, counts back to their start.
    Call("time_source_reset", {Source(parent)});
    EXPECT_EQ(state(parent), kTimeSourceInactive);
    EXPECT_EQ(state(child), kTimeSourceInactive);
    // The parent had completed one run before this, so 0 shows that a reset clears the count which
    // a start keeps.
    EXPECT_EQ(Number("time_source_get_reps_completed", {Source(parent)}), 0);

    // Reconfigure: new period, units and callback; inactive until started.
    Call("time_source_reconfigure",
         {Source(parent), Real(0.25), Real(kTimeSourceSeconds), C(), Array(), Real(2)});
    EXPECT_EQ(Number("time_source_get_units", {Source(parent)}), kTimeSourceSeconds);
    EXPECT_EQ(Number("time_source_get_reps_remaining", {Source(parent)}), 2);
    Call("time_source_start", {Source(parent)});
    // Removes the four calls from the earlier phases, so the list below holds the calls of this
    // last step alone.
    g_calls.clear();
    Step(250000);
    // The 250000 microseconds are exactly the new 0.25 s period of the parent, and the same step
    // is one frame for the child, which the parent's start also started. The parent again comes
    // first.
    EXPECT_EQ(Tags(), (std::vector<int>{3, 2}));
}

TEST_F(TimeSourceTest, ASourceDestroyedInItsOwnCallbackGoesAfterTheCallbackReturns) {
    // g_onCall is a plain function pointer, so the lambda assigned to it cannot capture anything;
    // the index has to reach it through a static.
    static int32_t s_index = -1;
    s_index = Create(1, 1, kTimeSourceFrames, A(), {Array(), Real(-1)});
    g_onCall = [](int) {
        RValueHolder result;
        result.kind = VALUE_UNDEFINED;
        // Built by hand because the fixture's Source() needs this, which the captureless lambda
        // does not have.
        RValue source = SourceValue(s_index);
        CallBuiltin(result, "time_source_destroy", {&source});
        EXPECT_NE(TimeSource_Root(1)->FindRunningCallback(), nullptr) << "still there while it runs";
    };
    Call("time_source_start", {Source(s_index)});
    Step();
    EXPECT_EQ(g_calls.size(), 1u);
    // Once Step() returns the source is gone from both its parent's children and the index map,
    // although it was endless and had more runs to come.
    EXPECT_TRUE(TimeSource_Root(1)->m_children.empty());
    EXPECT_FALSE(TimeSource_IsMapped(s_index));
}

TEST_F(TimeSourceTest, TheIndexMapAnswersTheGlobalAndGameSourcesOnly) {
    // The range covers a negative index, the unmapped root 2, and 3 and 4, which no source has
    // taken yet.
    for (int32_t index = -1; index <= 4; ++index)
        EXPECT_EQ(TimeSource_IsMapped(index), index == 0 || index == 1) << index;
    EXPECT_EQ(TimeSource_Count(), 0);
    EXPECT_EQ(Number("time_source_exists", {Real(1)}), 1);
    EXPECT_EQ(Number("time_source_exists", {Real(2)}), 0);
    EXPECT_EQ(Number("time_source_exists", {Undefined()}), 0);
    EXPECT_EQ(Number("time_source_get_state", {Source(1)}), kTimeSourceActive);
    // A new source takes the next index, from 3 on.
    EXPECT_EQ(Create(0, 1, kTimeSourceFrames, A()), 3);
    EXPECT_EQ(Create(1, 1, kTimeSourceFrames, A()), 4);
    Call("call_later", {Real(1), Real(kTimeSourceFrames), A()});
    int32_t highest = 0;
    int32_t slots = 0;
    // The three are the sources created above, with indices 3, 4 and 5; the built-in ones are not
    // counted. The highest index belongs to the delayed call.
    EXPECT_EQ(TimeSource_CountTable(&highest, &slots), 3);
    EXPECT_EQ(highest, 5);
    // Game end frees the global source's children only.
    TimeSource_FreeGlobalChildren();
    EXPECT_FALSE(TimeSource_IsMapped(3));
    EXPECT_TRUE(TimeSource_IsMapped(4));
}

TEST_F(TimeSourceTest, BeatConversions) {
    // Both conversions divide 60 by their argument: 60 / 120 = 0.5 and 60 / 0.5 = 120.
    EXPECT_EQ(Number("time_bpm_to_seconds", {Real(120)}), 0.5);
    EXPECT_EQ(Number("time_seconds_to_bpm", {Real(0.5)}), 120);
    // Zero and negative input give HUGE_VAL, so -1 does not turn into -60 seconds.
    EXPECT_EQ(Number("time_seconds_to_bpm", {Real(0)}), HUGE_VAL);
    EXPECT_EQ(Number("time_bpm_to_seconds", {Real(-1)}), HUGE_VAL);
}

} // namespace
