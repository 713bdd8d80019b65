// Events and alarms against object records with event code, library calls
// restricted to the game bundle, extension queries and the clipboard.
#include "../Objects/EventCodeSupport.h"
#include "Base/WallpaperMode.h"
#include "Data/DSHandles.h"
#include "Data/DSMap.h"
#include "Events/AsyncRequests.h"
#include "Extensions/Extensions.h"
#include "Input/ClipboardBuiltins.h"
#include "MiscTestSupport.h"
#include "Objects/Events.h"
#include "Objects/Instance.h"
#include "Objects/ObjectMain.h"
#include "Objects/RoomServices.h"
#include "Run/MiscBuiltins.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace runtime_test;
using misc_test::Args;
using misc_test::Call;

// What the test handlers saw: "<tag>:<self id>:<object>/<type>/<subtype>".
std::vector<std::string> g_seen;

// The object recorded is CurrentEventObject, the one whose handler runs, and not the object of
// self. That is how an inherited call shows up as object 0 with the id of the child. A null self
// is written as -1.
void Record(const char* tag, CInstance* self) {
    g_seen.push_back(std::string(tag) + ":" + std::to_string(self != nullptr ? self->m_id : -1) + ":" +
                     std::to_string(CurrentEventObject) + "/" + std::to_string(CurrentEventType) + "/" +
                     std::to_string(CurrentEventSubtype));
}

void ParentCreate(CInstance* self, CInstance*) {
    Record("parent", self);
}

// The child's handler calls the inherited event, as compiled event code does.
void ChildCreate(CInstance* self, CInstance* other) {
    // Recorded on both sides of the inherited call, so the second entry tells whether the event
    // state was put back.
    Record("child", self);
    Instance_CallInheritedEvent(self, other);
    Record("child-after", self);
}

void UserThree(CInstance* self, CInstance*) {
    Record("user3", self);
}

void Recurse(CInstance* self, CInstance* other) {
    // Performs the same event again with no end of its own; the depth limit of PerformEvent is
    // what stops it.
    PerformEvent(self, other, self->GetObjectIndex(), 9, 9);
}

// Two objects, obj_child (1) with obj_parent (0) as its parent, and one active child instance.
// Event 0/0 has a handler on both, the user event 7/13 on the parent only, and 9/9 on the child
// only. The tests drive the event built-ins on that instance and compare g_seen with the handler
// calls they expect.
class MiscEventTest : public testing::Test, protected TestValues {
protected:
    void SetUp() override {
        BeginRuntimeTest();
        g_seen.clear();
        CObjectResource* parent = CreateObjectResource(0, "obj_parent", -1);
        CObjectResource* child = CreateObjectResource(1, "obj_child", 0);
        m_code.Give(parent, 0, 0, ParentCreate);
        m_code.Give(child, 0, 0, ChildCreate);
        m_code.Give(parent, 7, 13, UserThree);
        m_code.Give(child, 9, 9, Recurse);
        // Runs after the handlers are given and before an instance exists, so events are in place,
        // inherited ones included, when the first one is performed.
        PrepareObjectEvents();
        Room_SetCurrent(true);
        // Making the instance does not run its Create handler: the first test finds only the
        // entries of its own call in g_seen.
        m_child = CreateInstance(1);
        Room_AddActive(m_child);
    }
    void TearDown() override {
        // Values and event state go while the runtime is up, the instances before the object table
        // they were made from, and the runtime last.
        m_values.clear();
        Events_ResetState();
        DestroyAllInstances();
        FreeObjectTable();
        Room_SetCurrent(false);
        EndRuntimeTest();
    }

    std::string Id() const { return std::to_string(m_child->m_id); }

    event_test::EventCode m_code;
    CInstance* m_child = nullptr;
};

TEST_F(MiscEventTest, PerformRunsTheOwnEventAndInheritedRunsTheParents) {
    RValueHolder result;
    // The child's handler runs as object 1, the inherited call switches to object 0 with the same
    // self, and the last entry is object 1 again.
    Args args{Real(0), Real(0)};
    Call(result, F_EventPerform, args, m_child);
    EXPECT_EQ(g_seen, (std::vector<std::string>{"child:" + Id() + ":1/0/0", "parent:" + Id() + ":0/0/0",
                                                "child-after:" + Id() + ":1/0/0"}));
    // The state is back to "no event" afterwards.
    EXPECT_EQ(CurrentEventObject, -1);
}

TEST_F(MiscEventTest, UserEventsAndObjectEvents) {
    struct Case {
        BuiltinRoutine routine;
        std::vector<double> args;
        std::vector<std::string> seen;
    };
    // The user event number is offset by 10: 3 becomes subtype 13, and 4 becomes 14, which has no
    // handler and is passed over without an error.
    const Case cases[] = {
        // user event 3 is Other (7) subtype 13, found on the parent
        {F_EventUser, {3}, {"user3:" + Id() + ":0/7/13"}},
        {F_EventUser, {4}, {}},
        // the parent's handler runs directly on the child
        {F_EventPerformObject, {0, 0, 0}, {"parent:" + Id() + ":0/0/0"}},
        {F_EventPerformObject, {5, 0, 0}, {}}, // no such object
    };
    for (const Case& c : cases) {
        g_seen.clear();
        std::vector<RValue> packed;
        for (double value : c.args) {
            RValue v;
            v.val = value;
            v.kind = VALUE_REAL;
            packed.push_back(v);
        }
        RValueHolder result;
        c.routine(result, m_child, m_child, static_cast<int>(packed.size()), packed.data());
        EXPECT_EQ(g_seen, c.seen);
    }
}

TEST_F(MiscEventTest, InheritedOutsideAnEventAndRecursionLimit) {
    RValueHolder result;
    // Here self is an instance, but no event is running, so there is nothing to inherit from; the
    // error is the same one a non-instance self gets.
    Args none{};
    EXPECT_NE(RaisedBy([&] {
                  Call(result, F_EventInherited, none, m_child);
              }).find("Attempt to dispatch event on non-instance object"),
              std::string::npos);

    // Recurse calls PerformEvent from within itself until the depth limit raises the error. That
    // error leaves many nested calls at once, so the two checks below make sure that the event
    // state and the depth counter are unwound with them and the next event starts from zero.
    EXPECT_NE(RaisedBy([&] { PerformEvent(m_child, m_child, 1, 9, 9); })
                  .find("PerformEvent recursion depth failure - check for infinite loops, check objects for "
                        "parenting"),
              std::string::npos);
    EXPECT_EQ(CurrentEventObject, -1);
    EXPECT_EQ(EventNestingDepth, 0);
}

// A self that is not an instance (a struct, inside with over one) runs no
// event: every event built-in says so with its error; it has no alarms.
TEST_F(MiscEventTest, NonInstanceSelf) {
    VVObjectBase* plain = RootedStruct();
    RValueHolder result;
    Args perform{Real(0), Real(0)};
    Args user{Real(3)};
    Args object{Real(0), Real(0), Real(0)};
    struct Case {
        const char* name;
        BuiltinRoutine routine;
        Args* args;
    };
    const Case cases[] = {
        {"event_perform", F_EventPerform, &perform},
        {"event_user", F_EventUser, &user},
        {"event_perform_object", F_EventPerformObject, &object},
    };
    for (const Case& c : cases)
        EXPECT_NE(RaisedBy([&] {
                      Call(result, c.routine, *c.args, AsInstance(plain));
                  }).find("Attempt to dispatch event on non-instance object"),
                  std::string::npos)
            << c.name;
    EXPECT_TRUE(g_seen.empty());
    // Setting an alarm on a struct is ignored without an error, and reading it gives -1, the same
    // as an alarm that is not set.
    Args set{Real(0), Real(5)};
    Call(result, F_AlarmSet, set, AsInstance(plain));
    Args get{Real(0)};
    Call(result, F_AlarmGet, get, AsInstance(plain));
    EXPECT_EQ(result.val, -1.0);
}

TEST_F(MiscEventTest, Alarms) {
    struct Case {
        double index;
        double steps;
        double expected; // alarm_get(index) afterwards
    };
    // Index 11 is the last one accepted here; 12 and -1 are refused quietly and read back as -1.
    // The rows share one instance, so the loop after them can check that only alarms 0 and 11 have
    // changed.
    const Case cases[] = {
        {0, 30, 30}, {11, 5, 5}, {12, 7, -1}, {-1, 7, -1}, {3, -1, -1},
    };
    for (const Case& c : cases) {
        RValueHolder result;
        Args set{Real(c.index), Real(c.steps)};
        Call(result, F_AlarmSet, set, m_child);
        EXPECT_EQ(result.kind, static_cast<uint32_t>(VALUE_UNSET)) << c.index; // untouched
        Args get{Real(c.index)};
        Call(result, F_AlarmGet, get, m_child);
        EXPECT_EQ(result.kind, static_cast<uint32_t>(VALUE_REAL));
        EXPECT_EQ(result.val, c.expected) << c.index;
    }
    // Out-of-range indices changed nothing.
    for (int32_t i = 0; i < kInstanceAlarmCount; ++i)
        EXPECT_EQ(m_child->GetAlarm(i), i == 0 ? 30 : (i == 11 ? 5 : -1)) << i;
}

TEST_F(MiscEventTest, AsyncEventsQueueTheMapAndFreeItAfterDispatch) {
    const int32_t map = CreateDsMapFromPairs(0, nullptr);
    ASSERT_NE(GetDsMapByIndex(map), nullptr);
    RValueHolder result;
    Args args{Real(70), Real(map)};
    Call(result, F_EventPerformAsync, args);
    ASSERT_EQ(AsyncEvent_PendingCount(), 1);
    // Static, so the lambda can reach it without a capture; being static it also keeps its
    // contents, hence the clear.
    static std::vector<std::pair<int32_t, int32_t>> dispatched;
    dispatched.clear();
    DispatchAsyncEvents([](int32_t type, int32_t index) { dispatched.emplace_back(type, index); });
    EXPECT_EQ(dispatched, (std::vector<std::pair<int32_t, int32_t>>{{70, map}}));
    EXPECT_EQ(AsyncEvent_PendingCount(), 0);
    // The dispatch frees the map once the handler has had its index, so a script must not go on
    // using a map it passed to the event.
    EXPECT_EQ(GetDsMapByIndex(map), nullptr);
}

// ---------------------------------------------------------------------------
// Library calls.

class MiscExternalTest : public testing::Test, protected TestValues {
protected:
    void SetUp() override {
        BeginRuntimeTest();
        SetGameBundleDirectory(MISC_TEST_BUNDLE);
    }
    void TearDown() override {
        m_values.clear();
        // Libraries loaded by a test are freed here, so they do not carry over to the next one.
        // The bundle directory and WallpaperMode are globals and are reset for the same reason.
        Extension_FreeAllDlls();
        SetGameBundleDirectory("");
        WallpaperMode = false;
        EndRuntimeTest();
    }

    // external_define(library, name, 0, result type, n, kinds...) -> id.
    double Define(const char* library, const char* name, int resultType, std::vector<int> kinds,
                  std::string* error = nullptr) {
        // The count n comes from kinds, so the number of arguments fits: three kinds make 5 + 3 =
        // 8. Wrong counts are built by hand in ArgumentErrors.
        std::vector<RValue*> values = {Str(library), Str(name), Real(0), Real(resultType),
                                       Real(static_cast<double>(kinds.size()))};
        for (int kind : kinds)
            values.push_back(Real(kind));
        std::vector<RValue> packed;
        packed.reserve(values.size()); // no reallocation: the copies share counted payloads
        for (RValue* value : values)
            packed.push_back(*value);
        RValueHolder result;
        const std::string raised = RaisedBy([&] {
            F_ExternalDefine(result, nullptr, nullptr, static_cast<int>(packed.size()), packed.data());
        });
        for (RValue& value : packed)
            value.ReleaseIfCounted();
        if (error != nullptr) *error = raised;
        // -99 marks a result that is not a number, to keep it apart from the -1 of a refused
        // define.
        return (result.kind & KIND_MASK) == VALUE_REAL ? result.val : -99;
    }

    void CallId(RValueHolder& result, double id, std::vector<RValue*> arguments) {
        std::vector<RValue> packed;
        packed.reserve(arguments.size() + 1);
        // The id is the first argument, so the library function's own arguments start at the
        // second. An error is not caught here and passes on to the caller.
        packed.push_back(*Real(id));
        for (RValue* value : arguments)
            packed.push_back(*value);
        F_ExternalCall(result, nullptr, nullptr, static_cast<int>(packed.size()), packed.data());
        for (RValue& value : packed)
            value.ReleaseIfCounted();
    }
};

TEST_F(MiscExternalTest, CallsFunctionsOfALibraryInTheBundle) {
    // Kind 0 is a number and 1 a text, for the result type as for the parameters. Texts are
    // accepted here because these functions have at most four parameters; the one with 16 takes
    // numbers only.
    const double add = Define(MISC_TEST_LIBRARY, "misc_add3", 0, {0, 0, 0});
    const double mixed = Define(MISC_TEST_LIBRARY, "misc_mixed", 0, {0, 1, 0, 1});
    const double join = Define(MISC_TEST_LIBRARY, "misc_join", 1, {1, 0, 1});
    const double weighted = Define(MISC_TEST_LIBRARY, "misc_weighted16", 0, std::vector<int>(16, 0));
    const double null = Define(MISC_TEST_LIBRARY, "misc_null_text", 1, {});
    for (double id : {add, mixed, join, weighted, null})
        ASSERT_GE(id, 0);

    RValueHolder result;
    CallId(result, add, {Real(1), Real(2.5), Real(4)});
    EXPECT_EQ(result.val, 7.5);
    CallId(result, mixed, {Real(3), Str("four"), Real(5), Str("ab")});
    // The digits of 3452 are the arguments in order, with the texts by their length: 3, 4 for
    // "four", 5, 2 for "ab".
    EXPECT_EQ(result.val, 3452.0);
    CallId(result, join, {Str("a"), Real(2), Str("b")});
    ASSERT_EQ(result.kind & KIND_MASK, static_cast<uint32_t>(VALUE_STRING));
    EXPECT_STREQ(RValueGetCString(&result), "a|2|b");
    std::vector<RValue*> sixteen;
    for (int i = 1; i <= 16; ++i)
        sixteen.push_back(Real(i));
    CallId(result, weighted, sixteen);
    // Each value equals its position, so two arguments in each other's place would add 2 * i * j
    // instead of i * i + j * j and lower the sum.
    EXPECT_EQ(result.val, 1496.0); // sum of i * i
    CallId(result, null, {});
    EXPECT_STREQ(RValueGetCString(&result), "");

    // A call with another argument count than declared calls nothing and
    // gives the number 0; external_call refuses a negative id with -1.
    CallId(result, add, {Real(1)});
    EXPECT_EQ(result.val, 0.0);
    CallId(result, -1, {});
    EXPECT_EQ(result.val, -1.0);
    // A string passed to a number parameter arrives as 0, a number passed
    // to a text parameter as a null text (which the library reads as "").
    CallId(result, add, {Str("7"), Real(2), Real(3)});
    // 0 + 2 + 3: the text "7" is not converted.
    EXPECT_EQ(result.val, 5.0);

    // Freed libraries unbind their functions.
    RValueHolder ignored;
    Args freeArgs{Str(MISC_TEST_LIBRARY)};
    Call(ignored, F_ExternalFree, freeArgs);
    // The old id can still be passed after the library is gone, but its function is no longer
    // called, and the result is the number 0 as for a wrong argument count.
    CallId(result, add, {Real(1), Real(2), Real(3)});
    EXPECT_EQ(result.val, 0.0);
    EXPECT_EQ(result.kind & KIND_MASK, static_cast<uint32_t>(VALUE_REAL));
}

TEST_F(MiscExternalTest, RefusesLibrariesOutsideTheBundle) {
    // The first name points at the library that loads elsewhere by its name inside the bundle, so
    // it is the absolute form that is refused. The next two climb with .. and name the bundle
    // again; the third does so with backslashes, which therefore have to count as separators in
    // the check.
    const std::string absolute = std::string(MISC_TEST_BUNDLE) + "/" + MISC_TEST_LIBRARY;
    const std::string viaParent = std::string("../bundle/") + MISC_TEST_LIBRARY;
    const std::string backslashParent = std::string("lib\\..\\..\\bundle\\") + MISC_TEST_LIBRARY;
    for (const std::string& name : {absolute, viaParent, backslashParent, std::string("")}) {
        std::string error;
        EXPECT_EQ(Define(name.c_str(), "misc_add3", 0, {0, 0, 0}, &error), -1) << name;
        EXPECT_NE(error.find("Error defining an external function."), std::string::npos) << name;
    }
    // A backslash path inside the bundle is read with '/'.
    std::string backslash = MISC_TEST_LIBRARY;
    for (char& c : backslash)
        if (c == '/') c = '\\';
    EXPECT_GE(Define(backslash.c_str(), "misc_add3", 0, {0, 0, 0}), 0);
    // Without a bundle nothing loads.
    SetGameBundleDirectory("");
    EXPECT_EQ(Define("other.so", "misc_add3", 0, {0, 0, 0}), -1);
}

// Library names go through their real path: a link inside the bundle to a
// library inside it loads, one that leads out of the bundle is refused, and
// so is a FIFO (without waiting on it).
TEST_F(MiscExternalTest, LinksInTheBundleLoadOnlyWhenTheyStayInside) {
    namespace fs = std::filesystem;
    std::string pattern = (fs::path(testing::TempDir()) / "bundle-XXXXXX").string();
    const fs::path bundle = mkdtemp(pattern.data());
    const fs::path library = fs::path(MISC_TEST_BUNDLE) / MISC_TEST_LIBRARY;
    // The library is copied so that lib.so is a real file in the new bundle. outlink.so points
    // back at the source, a working library that lies outside this bundle.
    fs::copy_file(library, bundle / "lib.so");
    fs::create_symlink(bundle / "lib.so", bundle / "inlink.so");
    fs::create_symlink(library, bundle / "outlink.so");
    // A plain open of a FIFO for reading waits for a writer, and none comes here, so a loader that
    // opened it before looking at the file type would hang the test.
    ASSERT_EQ(mkfifo((bundle / "fifo.so").c_str(), 0600), 0);
    SetGameBundleDirectory(bundle.c_str());
    const struct {
        const char* name;
        bool defined;
    } cases[] = {{"lib.so", true}, {"inlink.so", true}, {"outlink.so", false}, {"fifo.so", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Define(c.name, "misc_add3", 0, {0, 0, 0}) >= 0, c.defined);
    }
    // The libraries are freed before their files are removed. The remove call takes an error code
    // so that a failure there does not throw.
    Extension_FreeAllDlls();
    std::error_code ignored;
    fs::remove_all(bundle, ignored);
}

TEST_F(MiscExternalTest, ArgumentErrors) {
    struct Case {
        std::vector<double> tail; // arguments after the library and function names
        const char* message;
    };
    // With the two names this makes 22 arguments = 5 + 17, so their number is right and only the
    // limit of 16 is broken.
    std::vector<double> sevenTeen = {0, 0, 17};
    for (int i = 0; i < 17; ++i)
        sevenTeen.push_back(0);
    // All rows name a function that does not exist. The first four still get their own messages,
    // so the arguments are checked before the lookup. In the third row n is 5 with five kinds, one
    // of them a text: the count is right and the text is what is refused.
    const Case cases[] = {
        {{0, 0, 1}, "Wrong number of arguments to external_define()"}, // n = 1 needs 6 arguments
        {{0, 0}, "Wrong number of arguments to external_define()"},    // fewer than 5
        {{0, 0, 5, 0, 0, 1, 0, 0}, "DLL functions with more than 4 arguments cannot have string arguments"},
        {sevenTeen, "DLL functions can have at most 16 arguments"},
        {{0, 0, 0}, "Error defining an external function."}, // no such function
    };
    for (const Case& c : cases) {
        std::vector<RValue> packed;
        packed.reserve(c.tail.size() + 2);
        packed.push_back(*Str(MISC_TEST_LIBRARY));
        packed.push_back(*Str("misc_missing"));
        for (double value : c.tail)
            packed.push_back(*Real(value));
        RValueHolder result;
        const std::string raised = RaisedBy([&] {
            F_ExternalDefine(result, nullptr, nullptr, static_cast<int>(packed.size()), packed.data());
        });
        EXPECT_NE(raised.find(c.message), std::string::npos) << c.message << " got " << raised;
        for (RValue& value : packed)
            value.ReleaseIfCounted();
    }
}

TEST_F(MiscExternalTest, LiveWallpaperRefusesEveryExternalCall) {
    // The mode is tested ahead of the arguments: id 0 was not defined and x.so was not loaded, yet
    // the message is the one about the wallpaper.
    WallpaperMode = true;
    std::string error;
    Define(MISC_TEST_LIBRARY, "misc_add3", 0, {0, 0, 0}, &error);
    EXPECT_NE(error.find("Error :: external_define invalid in a Live Wallpaper\n"), std::string::npos);
    RValueHolder result;
    Args callArgs{Real(0)};
    EXPECT_NE(RaisedBy([&] {
                  Call(result, F_ExternalCall, callArgs);
              }).find("Error :: external_call invalid in a Live Wallpaper\n"),
              std::string::npos);
    Args freeArgs{Str("x.so")};
    EXPECT_NE(RaisedBy([&] {
                  Call(result, F_ExternalFree, freeArgs);
              }).find("Error :: external_free invalid in a Live Wallpaper\n"),
              std::string::npos);
}

// ---------------------------------------------------------------------------
// Extension queries and the clipboard.

class MiscExtensionTest : public testing::Test, protected TestValues {
protected:
    void SetUp() override {
        BeginRuntimeTest();
        const int32_t package = Extension_AddPackage("steamy", "1.2.3");
        // Option values are stored as base64 text ("480", "True", "demo").
        Extension_AddOption(package, "appId", "NDgw", 1);
        // The last argument is the option's type: in the test below, 0 comes back as a bool and 1
        // as a number.
        Extension_AddOption(package, "debug", "VHJ1ZQ==", 0);
        Extension_AddOption(package, "name", "ZGVtbw==", 2);
    }
    void TearDown() override {
        m_values.clear();
        Extension_ClearPackages();
        EndRuntimeTest();
    }
};

TEST_F(MiscExtensionTest, Queries) {
    RValueHolder result;
    Args steamy{Str("steamy")};
    Args missing{Str("nothing")};
    Call(result, F_ExtensionExists, steamy);
    EXPECT_EQ(result.val, 1.0);
    Call(result, F_ExtensionExists, missing);
    EXPECT_EQ(result.val, 0.0);
    Call(result, F_ExtensionGetVersion, steamy);
    EXPECT_STREQ(RValueGetCString(&result), "1.2.3");
    // An unknown extension has no version: the built-in gives undefined, the helper
    // ExtensionVersionText a null pointer.
    Call(result, F_ExtensionGetVersion, missing);
    EXPECT_EQ(result.kind, static_cast<uint32_t>(VALUE_UNDEFINED));
    Call(result, F_ExtensionGetOptionCount, steamy);
    EXPECT_EQ(result.val, 3.0);
    Call(result, F_ExtensionGetOptionNames, steamy);
    ASSERT_EQ(result.kind & KIND_MASK, static_cast<uint32_t>(VALUE_ARRAY));
    ASSERT_EQ(result.pArray->length, 3);
    EXPECT_STREQ(RValueGetCString(&result.pArray->items[2]), "name");
    Call(result, F_ExtensionGetOptions, steamy);
    ASSERT_EQ(result.kind & KIND_MASK, static_cast<uint32_t>(VALUE_OBJECT));
    RValue* debug = result.pObject->FindProperty("debug");
    ASSERT_NE(debug, nullptr);
    EXPECT_EQ(debug->kind & KIND_MASK, static_cast<uint32_t>(VALUE_BOOL));
    Args option{Str("steamy"), Str("appId")};
    Call(result, F_ExtensionGetOptionValue, option);
    EXPECT_EQ(result.val, 480.0);

    // The runner-interface helpers; their texts outlive the call.
    EXPECT_STREQ(ExtensionVersionText("steamy"), "1.2.3");
    EXPECT_EQ(ExtensionVersionText("nothing"), nullptr);
    EXPECT_EQ(ExtensionOptionReal("steamy", "appId"), 480.0);
    // Kept across the later calls and compared again at the end, so a helper that reused one
    // buffer for its texts would be noticed.
    const char* name = ExtensionOptionText("steamy", "name");
    EXPECT_STREQ(name, "demo");
    EXPECT_STREQ(ExtensionOptionText("steamy", "appId"), "480");
    EXPECT_EQ(ExtensionOptionText("steamy", "none"), nullptr);
    EXPECT_STREQ(name, "demo");
}

TEST_F(MiscExtensionTest, ArgumentCountMessages) {
    struct Case {
        BuiltinRoutine routine;
        const char* message;
    };
    const Case cases[] = {
        {F_ExtensionExists, "extension_exists() - requires one argument to be passed in"},
        {F_ExtensionGetVersion, "extension_get_version() - requires one argument to be passed in"},
        {F_ExtensionGetOptions, "extension_get_options() - requires one argument to be passed in"},
        {F_ExtensionGetOptionCount, "extension_get_option_count() - requires one argument to be passed in"},
        {F_ExtensionGetOptionNames, "extension_get_option_names() - requires one argument to be passed in"},
        {F_ExtensionGetOptionValue, "extension_get_option_value() - requires two arguments to be passed in"},
    };
    for (const Case& c : cases) {
        RValueHolder result;
        // Three arguments are wrong for the built-ins that take one and for the one that takes
        // two, so the same list serves all rows.
        Args three{Str("steamy"), Str("a"), Str("b")};
        EXPECT_NE(RaisedBy([&] { Call(result, c.routine, three); }).find(c.message), std::string::npos)
            << c.message;
    }
}

TEST_F(MiscExtensionTest, Clipboard) {
    RValueHolder result;
    Args text{Str("copied")};
    Args none{};
    Call(result, F_ClipboardSetText, text);
    Call(result, F_ClipboardHasText, none);
    EXPECT_EQ(result.val, 1.0);
    Call(result, F_ClipboardGetText, none);
    EXPECT_STREQ(RValueGetCString(&result), "copied");
}

} // namespace
