// Built-in variables, slot tables, variable access by object, target and
// global index, the managed-object checks and the saved globals.
#include "Core/Variable.h"
#include "Base/IBuffer.h"
#include "Core/Exception.h"
#include "Core/Function.h"
#include "Core/GC.h"
#include "Core/Prototype.h"
#include "Core/VVObject.h"
#include "Core/VVObjectKinds.h"
#include "Core/ValueArray.h"
#include "Core/ValueStream.h"
#include "Objects/Instance.h"
#include "Platform/MainThread.h"

#include "Objects/ObjectMain.h"
#include "Objects/RoomServices.h"
#include "RuntimeTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Runs MarkMainThread during static initialisation, before gtest's main starts a test. The comma
// expression turns the call into the initialiser of a bool, and the bool's value is of no use,
// hence maybe_unused.
[[maybe_unused]] const bool kMainThreadMarked = (MarkMainThread(), true);

using runtime_test::RaisedBy;

RValue Number(double value) {
    RValue result;
    result.val = value;
    result.kind = VALUE_REAL;
    return result;
}

// Stores the bare pointer and does nothing to keep the object alive. The tests therefore put their
// objects into the root container as well, mostly through NewStruct.
RValue ObjectValue(VVObjectBase* object) {
    RValue result;
    result.pObject = object;
    result.kind = VALUE_OBJECT;
    return result;
}

// Packs a fixed tag into the high 32 bits and the id into the low 32. Id 5 gives
// 0x0400000100000005. The id is cast to uint32_t before the OR, because a negative id would
// otherwise be sign-extended and overwrite the tag.
RValue InstanceRef(int32_t id) {
    RValue result;
    result.v64 = static_cast<int64_t>((uint64_t{0x4000001u} << 32) | static_cast<uint32_t>(id));
    result.kind = VALUE_REF;
    return result;
}

// Built-in variables of the tests: "speed" keeps the last value set per
// call, "identity" reads the instance id and cannot be set.
double g_speed = 0.0;
// Ignores the instance and the array index, so all instances share the one g_speed. That lets a
// test see a dispatched write just by looking at the global.
bool GetSpeed(CInstance*, int32_t, RValue* out) {
    out->val = g_speed;
    out->kind = VALUE_REAL;
    return true;
}
bool SetSpeed(CInstance*, int32_t, const RValue* value) {
    g_speed = value->val;
    return true;
}
// The id goes out as a real, which is why the tests compare out.val with m_id. Without an instance
// the answer is -1, still reported as a successful read.
bool GetIdentity(CInstance* self, int32_t, RValue* out) {
    out->val = self != nullptr ? self->m_id : -1;
    out->kind = VALUE_REAL;
    return true;
}
// Answers false and leaves its out argument alone. It serves the registrations where only the
// name, the index or the count matters.
bool GetNothing(CInstance*, int32_t, RValue*) {
    return false;
}

// What a property getter saw while it ran.
struct PropertyCall {
    VVObjectBase* owner = nullptr;
    VVObjectBase* accessed = nullptr;
    CInstance* self = nullptr;
    double stored = 0.0;
    int calls = 0;
};
// Filled by RecordingGetter and RecordingSetter and emptied in SetUp. It has to be global because
// the property routines get no context argument through which a test could hand them a place to
// record.
PropertyCall g_property;

// Copies CurrentArrayOwner and g_pVariableAccessObject while the getter is running, since the read
// puts both back before it returns and a test could not see them afterwards. The fixed 42.0 shows
// that the getter's result reached the caller.
void RecordingGetter(RValue& result, CInstance* self, CInstance*, int, RValue*) {
    g_property.owner = CurrentArrayOwner;
    g_property.accessed = g_pVariableAccessObject;
    g_property.self = self;
    ++g_property.calls;
    result.val = 42.0;
    result.kind = VALUE_REAL;
}
// Takes the assigned value from args[0] and reads it as a real without looking at its kind, so
// tests have to assign numbers to the property.
void RecordingSetter(RValue&, CInstance* self, CInstance*, int, RValue* args) {
    g_property.self = self;
    g_property.stored = args[0].val;
    ++g_property.calls;
}

// Matters through its address: the tests wrap it in a function object and compare m_nativeRoutine
// with it, or ask for the kind name of the wrapper.
void TestBuiltinFunction(RValue& result, CInstance*, CInstance*, int, RValue*) {
    result = Number(7.0);
}

// Gives each test the same small world: three built-ins at indices 0 to 2, three object resources,
// a current room and two user slots. SetUp and TearDown also reset the runtime's globals that the
// tests change, because those outlive a single test.
class VariableTest : public ::testing::Test {
protected:
    // oChild has oParent as its parent, so target 3 also reaches instances of object 4. oLonely,
    // object 5, stands outside that tree and shows that a search or write does not spill over.
    static constexpr int32_t kParent = 3;
    static constexpr int32_t kChild = 4;
    static constexpr int32_t kLonely = 5;

    void SetUp() override {
        runtime_test::BeginRuntimeTest(8);

        // The registry is emptied first so that the three names get the indices 0, 1 and 2 in
        // order of registration. The tests use those bare numbers as slot ids, so adding or
        // reordering a registration here changes what they address.
        ClearBuiltinVariables();
        RegisterBuiltinVariable("vt_speed", GetSpeed, SetSpeed);
        RegisterBuiltinVariable("vt_identity", GetIdentity, nullptr);
        // Fixes the instance built-in count at the two names registered so far. vt_globalOnly
        // comes after this call on purpose: its index 2 is a registered built-in that instances do
        // not dispatch to. Moving the call would change that boundary.
        MarkInstanceBuiltinVariables();
        RegisterBuiltinVariable("vt_globalOnly", GetNothing, nullptr);

        CreateObjectResource(kParent, "oParent", -1);
        CreateObjectResource(kChild, "oChild", kParent);
        CreateObjectResource(kLonely, "oLonely", -1);
        // Reads of kTargetAll need a current room; without one they fail silently, as
        // TargetReadFailuresAreReported checks.
        Room_SetCurrent(true);

        // Finds or adds the names, since the slot tables are not emptied between tests. The ids
        // are therefore not known constants, and tests that check messages print m_slot and
        // m_other into the expected text.
        m_slot = FindOrAddVariableSlot("vt_value");
        m_other = FindOrAddVariableSlot("vt_otherValue");
        g_ArrayIndexError.failed = 0;
        g_VariableInstanceNotFound = false;
        g_property = PropertyCall();
        g_speed = 0.0;
    }

    void TearDown() override {
        // Instances go before the object table because each one refers to its object resource
        // through m_pObject.
        DestroyAllInstances();
        FreeObjectTable();
        Room_SetCurrent(false);
        FreeBuiltinVariables();
        // These globals are set inside single tests and restored here, so the next test starts
        // clean even when a failed ASSERT leaves a test body early.
        g_RollbackManagedChecks = false;
        g_RollbackReadOnlyCount = 0;
        g_RollbackReasonText = "No error";
        g_pInterpreterSelf = nullptr;
        g_pRunningCodeStaticStruct = nullptr;
        runtime_test::EndRuntimeTest();
    }

    // Allocates a struct, links the plain struct prototype and roots the object so that the
    // collector keeps it; callers do not free it. Because the prototype is set, a missing variable
    // does not fall back to the running code's static struct. Tests of that fallback allocate a
    // bare object themselves.
    static VVObjectBase* NewStruct() {
        VVObjectBase* object = VVObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
        SetPlainStructPrototype(object);
        AddToRootContainer(object);
        return object;
    }

    // An instance of the object appended to the room's active list.
    static CInstance* Spawn(int32_t objectIndex) {
        // CreateInstance alone puts the instance on its object's list but not on the room's, so
        // such an instance is found by object index and not by kTargetAll. Tests that need this
        // difference call CreateInstance directly instead of Spawn.
        CInstance* instance = CreateInstance(objectIndex);
        Room_AddActive(instance);
        return instance;
    }

    // Uses the full object write path, so on an instance the slots 0 and 1 go to the built-in
    // setters and make no property. A failed ASSERT here ends only Put; the calling test goes on.
    static void Put(VVObjectBase* object, int32_t slot, double value) {
        RValue number = Number(value);
        ASSERT_TRUE(SetObjectVariable(object, slot, kArrayNoIndex, &number));
    }

    // Turns a failed read into -12345.0, so one EXPECT_EQ can check both outcomes. Values stored
    // by the tests must stay clear of that number.
    static double Read(VVObjectBase* object, int32_t slot) {
        RValueHolder out;
        if (!GetObjectVariable(object, slot, kArrayNoIndex, &out, false, false)) return -12345.0;
        return out.val;
    }

    int32_t m_slot = -1;
    int32_t m_other = -1;
};

// ---- Built-in variables ------------------------------------------------------------

TEST_F(VariableTest, BuiltinRegistryLookupsAndDispatch) {
    EXPECT_EQ(FindBuiltinVariable("vt_speed"), 0);
    EXPECT_EQ(FindBuiltinVariable("vt_identity"), 1);
    EXPECT_EQ(FindBuiltinVariable("vt_globalOnly"), 2);
    EXPECT_EQ(FindBuiltinVariable("vt_absent"), -1);
    EXPECT_EQ(FindBuiltinVariable(nullptr), -1);
    // Two, not three, because vt_globalOnly was registered after MarkInstanceBuiltinVariables.
    EXPECT_EQ(g_InstanceBuiltinVariableCount, 2);
    // Whether a built-in can be set follows from the setter given at registration: SetSpeed for
    // index 0, nullptr for index 1.
    EXPECT_TRUE(g_BuiltinVariables[0].canSet);
    EXPECT_FALSE(g_BuiltinVariables[1].canSet);

    EXPECT_STREQ(GetBuiltinVariableName(1), "vt_identity");
    EXPECT_STREQ(GetBuiltinVariableName(-1), "<unknown built-in variable>");
    // The count is the first index past the end, so this and the -1 above test both sides of the
    // valid range.
    EXPECT_STREQ(GetBuiltinVariableName(g_BuiltinVariableCount), "<unknown built-in variable>");
    // Ids below 100000 name built-ins.
    EXPECT_STREQ(GetVariableSlotName(0), "vt_speed");
    // 9999 lies in the built-in id range but has no registration, so the text is the built-in one.
    // An unknown id in the user range gives "<unknown variable>" instead.
    EXPECT_STREQ(GetVariableSlotName(9999), "<unknown built-in variable>");
    // A registered name resolves to its index for every lookup.
    EXPECT_EQ(FindVariableSlot("vt_speed"), 0);
    // FindOrAddVariableSlot looks at the built-ins before adding, so a built-in name keeps its
    // index 1 and gets no user slot.
    EXPECT_EQ(FindOrAddVariableSlot("vt_identity"), 1);

    CInstance* instance = Spawn(kLonely);
    RValueHolder out;
    // Starts out as a string so that the later kind checks prove something: a real shows the
    // getter replaced it, and unset shows the failed read cleared it.
    SetStringValue(&out, "replaced");
    EXPECT_TRUE(GetBuiltinVariable(instance, 1, kArrayNoIndex, &out));
    EXPECT_EQ(out.kind, VALUE_REAL);
    EXPECT_EQ(out.val, instance->m_id);
    // An unregistered index: out unset, false.
    SetStringValue(&out, "replaced");
    EXPECT_FALSE(GetBuiltinVariable(instance, 3, kArrayNoIndex, &out));
    EXPECT_EQ(out.kind, VALUE_UNSET);

    RValue value = Number(3.5);
    EXPECT_TRUE(SetBuiltinVariable(instance, 0, kArrayNoIndex, &value));
    EXPECT_EQ(g_speed, 3.5);
    EXPECT_FALSE(SetBuiltinVariable(instance, 1, kArrayNoIndex, &value)); // read-only
    EXPECT_FALSE(SetBuiltinVariable(instance, -1, kArrayNoIndex, &value));
    // Index 3 is one past the three registered built-ins, so with the -1 above both ends of the
    // range are refused without a raise.
    EXPECT_FALSE(SetBuiltinVariable(instance, 3, kArrayNoIndex, &value));
}

// Fills the registry to its limit of 500, then checks that one more name is reported on stderr,
// leaves the count alone and cannot be found. Clearing afterwards must make index 0 available
// again.
TEST_F(VariableTest, TheFiveHundredFirstRegistrationIsRefused) {
    char name[32];
    while (g_BuiltinVariableCount < kMaxBuiltinVariables) {
        // The number in the name is the count before the registration and so equals the index the
        // name gets. The fixture holds 0 to 2, so filling runs from vt_fill3 to vt_fill499.
        std::snprintf(name, sizeof(name), "vt_fill%d", g_BuiltinVariableCount);
        RegisterBuiltinVariable(name, GetNothing, nullptr);
    }
    EXPECT_EQ(FindBuiltinVariable("vt_fill499"), 499);
    ::testing::internal::CaptureStderr();
    RegisterBuiltinVariable("vt_oneTooMany", GetNothing, nullptr);
    const std::string shown = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(shown.find("INTERNAL ERROR: Adding too many variables"), std::string::npos) << shown;
    EXPECT_EQ(g_BuiltinVariableCount, kMaxBuiltinVariables);
    EXPECT_EQ(FindBuiltinVariable("vt_oneTooMany"), -1);

    // A new round frees the old names and starts from index 0.
    ClearBuiltinVariables();
    EXPECT_EQ(g_BuiltinVariableCount, 0);
    EXPECT_EQ(FindBuiltinVariable("vt_fill0"), -1);
    RegisterBuiltinVariable("vt_again", GetNothing, nullptr);
    EXPECT_EQ(FindBuiltinVariable("vt_again"), 0);
}

// ---- Slot tables ---------------------------------------------------------------------

// Resetting the name tables would invalidate slot ids that other code keeps,
// so these checks run in a child process.
void CheckFreshSlotTables() {
    InitVariableTables(2, 0);
    // The capacities given to InitVariableTables are room, not entries: with room for two globals
    // the count is still 0.
    EXPECT_EQ(GetGlobalVariableCount(), 0);
    EXPECT_EQ(AddGlobalVariableName("score"), 0);
    EXPECT_EQ(AddGlobalVariableName("lives"), 1);
    EXPECT_EQ(AddGlobalVariableName("level"), 2); // grows past the given capacity
    EXPECT_EQ(GetGlobalVariableCount(), 3);
    EXPECT_STREQ(GetGlobalVariableName(2), "level");
    // A global index past the end gives nullptr, while GetVariableSlotName gives a placeholder
    // text. Callers of the global lookup have to handle the null.
    EXPECT_EQ(GetGlobalVariableName(3), nullptr);

    // The slot-name table starts empty and grows 1, 2, 4, 7, 11 ... as it
    // fills: ids are consecutive and every name stays readable.
    for (int i = 0; i < 12; ++i) {
        const std::string name = "fresh" + std::to_string(i);
        // Twelve names go through every growth step listed above and force one more beyond 11. The
        // names are read back only after the loop, so a growth that lost or moved earlier entries
        // would show.
        EXPECT_EQ(FindOrAddVariableSlot(name.c_str()), kFirstUserVariableSlot + i);
    }
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(GetVariableSlotName(kFirstUserVariableSlot + i), "fresh" + std::to_string(i));
    EXPECT_EQ(FindOrAddVariableSlot("fresh3"), kFirstUserVariableSlot + 3);

    // ResolveVariableId: global index, then the map, then built-ins, then a new slot.
    EXPECT_EQ(ResolveVariableId("lives"), 1);
    EXPECT_EQ(ResolveVariableId("fresh5"), kFirstUserVariableSlot + 5);
    // The answer 1 equals the one for "lives" above, but here it is a built-in index and there a
    // global index. The number alone does not say which table it came from.
    EXPECT_EQ(ResolveVariableId("vt_identity"), 1);
    // A name known nowhere is added. fresh0 to fresh11 hold the offsets 0 to 11, so the next free
    // id is offset 12.
    EXPECT_EQ(ResolveVariableId("brandNew"), kFirstUserVariableSlot + 12);
    EXPECT_STREQ(GetVariableSlotName(kFirstUserVariableSlot + 12), "brandNew");

    // Names entered with a fixed id; the name of an id beyond the table is
    // found in the map.
    EnterVariableName("fixedName", kFirstUserVariableSlot + 5000);
    EXPECT_EQ(FindVariableSlot("fixedName"), kFirstUserVariableSlot + 5000);
    EXPECT_STREQ(GetVariableSlotName(kFirstUserVariableSlot + 5000), "fixedName");
    EXPECT_STREQ(GetVariableSlotName(kFirstUserVariableSlot + 5001), "<unknown variable>");
    // A negative id is kept in the map as given, but FindVariableSlot reports the name as absent.
    // FindOrAddVariableSlot still returns the -7 instead of making a new slot, so its result is
    // not certain to be 0 or more.
    EnterVariableName("negativeName", -7);
    EXPECT_EQ(FindVariableSlotInMap("negativeName"), -7);
    EXPECT_EQ(FindVariableSlot("negativeName"), -1); // only ids of 0 or more count
    EXPECT_EQ(FindOrAddVariableSlot("negativeName"), -7);

    // The debugger's lookup: built-ins always, the map for scope kinds 0, 1, 2, 4.
    struct DebuggerCase {
        const char* name;
        int32_t scope;
        int32_t expected;
    };
    const DebuggerCase cases[] = {
        {"vt_speed", 3, 0},
        {"fresh2", 0, kFirstUserVariableSlot + 2},
        {"fresh2", 1, kFirstUserVariableSlot + 2},
        {"fresh2", 2, kFirstUserVariableSlot + 2},
        {"fresh2", 4, kFirstUserVariableSlot + 2},
        {"fresh2", 3, -1},
        {"fresh2", 5, -1},
        {"missing", 0, -1},
    };
    // The scope limits only the map: vt_speed is found with scope 3, while fresh2 is not found
    // with 3 or 5. A name found nowhere gives -1 even with an accepted scope.
    for (const DebuggerCase& c : cases)
        EXPECT_EQ(FindVariableIdForDebugger(c.name, c.scope), c.expected) << c.name << " scope " << c.scope;

    // The old layout names slots from the legacy list.
    g_VariableNewLayout = false;
    // The legacy list counts from kFirstUserVariableSlot by itself, so oldA gets the id that
    // fresh0 has in the new layout. Which name an id stands for depends on g_VariableNewLayout at
    // the moment of the lookup.
    EXPECT_EQ(FindOrAddLegacyVariable("oldA"), kFirstUserVariableSlot);
    EXPECT_EQ(FindOrAddLegacyVariable("oldB"), kFirstUserVariableSlot + 1);
    EXPECT_EQ(FindOrAddLegacyVariable("oldA"), kFirstUserVariableSlot);
    EXPECT_EQ(FindOrAddLegacyVariable("vt_speed"), 0);
    EXPECT_STREQ(GetVariableSlotName(kFirstUserVariableSlot + 1), "oldB");
    // Offset 2 is fresh2 in the slot-name table, but the legacy list holds only two names. The
    // unknown text shows that the old layout does not fall through to the new table.
    EXPECT_STREQ(GetVariableSlotName(kFirstUserVariableSlot + 2), "<unknown variable>");
    // Has to be restored before the re-initialisation checks below, which look names up in the
    // slot-name table.
    g_VariableNewLayout = true;

    // Re-initialising empties both tables and the map.
    InitVariableTables(0, 4);
    EXPECT_EQ(GetGlobalVariableCount(), 0);
    EXPECT_EQ(FindVariableSlot("fresh1"), -1);
    EXPECT_EQ(FindVariableSlot("fixedName"), -1);
    // The tables were set up again with room for four slot names, but an id whose entry has not
    // been filled still counts as unknown.
    EXPECT_STREQ(GetVariableSlotName(kFirstUserVariableSlot), "<unknown variable>");
    EXPECT_EQ(FindOrAddVariableSlot("afterReset"), kFirstUserVariableSlot);
}

TEST_F(VariableTest, SlotTablesFromAFreshStart) {
    // The block runs in a child process, so replacing the tables cannot disturb this process.
    // Failures recorded in the child do not reach the parent; they are turned into exit code 1,
    // which the expected code 0 then catches. The empty pattern accepts whatever the child wrote
    // to stderr, and _Exit ends it without running static destructors.
    EXPECT_EXIT(
        {
            CheckFreshSlotTables();
            if (::testing::Test::HasFailure()) std::fprintf(stderr, "slot table checks failed\n");
            std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

// The run-state reset gives the tables of a fresh start back: the checks of
// a fresh start pass again after the tables were filled and reset, and the
// built-in variables stay.
TEST_F(VariableTest, ResetGivesTheTablesOfAFreshStart) {
    // Fills the tables, then gives each run-state global a value other than its default, so that
    // every check after Variable_ResetState shows a real change. Running CheckFreshSlotTables a
    // second time is the strongest check: its exact ids and counts hold only if nothing is left
    // over. It also needs vt_speed and vt_identity at 0 and 1, so the built-ins must survive the
    // reset.
    EXPECT_EXIT(
        {
            CheckFreshSlotTables();
            ::testing::internal::CaptureStdout();
            Variable_Global_Init();
            ::testing::internal::GetCapturedStdout();
            g_VariableNewLayout = false;
            g_MaxVariableCount = 12;
            g_RollbackManagedChecks = true;
            g_RollbackReadOnlyCount = 3;
            g_RollbackReasonText = "reason";
            g_VariableInstanceNotFound = true;
            VVObjectBase* object = NewStruct();
            g_pVariableAccessObject = object;
            g_pRunningCodeStaticStruct = object;

            Variable_ResetState();
            EXPECT_TRUE(g_VariableNewLayout);
            EXPECT_EQ(g_MaxVariableCount, 0);
            EXPECT_EQ(g_LegacyGlobalBytes, nullptr);
            EXPECT_EQ(g_LegacyGlobalByteCount, 0);
            EXPECT_FALSE(g_RollbackManagedChecks);
            EXPECT_EQ(g_RollbackReadOnlyCount, 0);
            EXPECT_STREQ(g_RollbackReasonText, "No error");
            EXPECT_FALSE(g_VariableInstanceNotFound);
            EXPECT_EQ(g_pVariableAccessObject, nullptr);
            EXPECT_EQ(g_pRunningCodeStaticStruct, nullptr);
            EXPECT_EQ(GetGlobalVariableCount(), 0);
            EXPECT_EQ(FindVariableSlotInMap("fresh1"), -1);
            EXPECT_EQ(FindVariableSlot("vt_speed"), 0);
            EXPECT_STREQ(GetBuiltinVariableName(1), "vt_identity");
            CheckFreshSlotTables();
            if (::testing::Test::HasFailure()) std::fprintf(stderr, "reset checks failed\n");
            std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

// Slot ids the runtime keeps from the tables are looked up again after the
// variables' and the collector's resets: a second game gives names other ids.
TEST_F(VariableTest, CachedSlotIdsFollowTheTablesAfterTheReset) {
    // firstGameOnly takes an id before "@@Dispose@@" in the first game only, which shifts the
    // later ids. Without it both games would give equal ids and a stale cached id would pass
    // unnoticed. Both resets are called each time, one for the tables and one for the ids the
    // collector caches. "ref" enters the tables through GetWeakRefSlotId, hence the -1 before that
    // call in the second game.
    EXPECT_EXIT(
        {
            // The first game, from a fresh runtime.
            Variable_ResetState();
            GCResetRunState();
            FindOrAddVariableSlot("firstGameOnly");
            const int32_t firstDispose = FindOrAddVariableSlot("@@Dispose@@");
            EXPECT_EQ(GCGetDisposeSlotId(), firstDispose);
            const int32_t firstRef = GetWeakRefSlotId();
            EXPECT_EQ(FindVariableSlot("ref"), firstRef);

            Variable_ResetState();
            GCResetRunState();
            EXPECT_EQ(FindVariableSlot("ref"), -1);
            const int32_t dispose = FindOrAddVariableSlot("@@Dispose@@");
            EXPECT_NE(dispose, firstDispose);
            EXPECT_EQ(GCGetDisposeSlotId(), dispose);
            const int32_t ref = GetWeakRefSlotId();
            EXPECT_EQ(FindVariableSlot("ref"), ref);
            EXPECT_NE(ref, firstRef);
            if (::testing::Test::HasFailure()) std::fprintf(stderr, "cached id checks failed\n");
            std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(VariableTest, SlotsAreSharedAndStable) {
    const int32_t id = FindOrAddVariableSlot("vt_sharedName");
    EXPECT_GE(id, kFirstUserVariableSlot);
    EXPECT_EQ(FindOrAddVariableSlot("vt_sharedName"), id);
    // The same id must come back from the adding lookup, the plain lookup and the map, and the
    // name must come back from the id.
    EXPECT_EQ(FindVariableSlot("vt_sharedName"), id);
    EXPECT_EQ(FindVariableSlotInMap("vt_sharedName"), id);
    EXPECT_STREQ(GetVariableSlotName(id), "vt_sharedName");
    EXPECT_EQ(FindVariableSlot("vt_neverAdded"), -1);
    EXPECT_EQ(FindVariableSlotInMap("vt_speed"), -1); // built-ins are not in the map
    EXPECT_STREQ(GetVariableSlotName(kFirstUserVariableSlot + 9000000), "<unknown variable>");
}

TEST_F(VariableTest, LegacyGlobalByteTable) {
    ::testing::internal::CaptureStdout();
    // Output is captured around the call only to keep what it prints out of the test log; the text
    // is not examined.
    Variable_Global_Init();
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(g_LegacyGlobalByteCount, 10000);
    // The table is indexed by slot id minus kFirstUserVariableSlot, so byte 7 belongs to id
    // kFirstUserVariableSlot + 7.
    g_LegacyGlobalBytes[7] = 1;
    EXPECT_EQ(GetLegacyGlobalByte(kFirstUserVariableSlot + 7), 1);
    EXPECT_EQ(GetLegacyGlobalByte(kFirstUserVariableSlot + 8), 0);
    EXPECT_EQ(GetLegacyGlobalByte(kFirstUserVariableSlot - 1), 0);
    // Offsets run from 0 to 9999, so 10000 is the first one past the end. It reads as 0, like the
    // id just below the range.
    EXPECT_EQ(GetLegacyGlobalByte(kFirstUserVariableSlot + 10000), 0);
    // Subtracting kFirstUserVariableSlot from INT32_MIN does not fit in 32 bits, so the range test
    // has to cope with this id before any offset is used.
    EXPECT_EQ(GetLegacyGlobalByte(INT32_MIN), 0);
    FreeBuiltinVariables(); // frees the table too
    EXPECT_EQ(g_LegacyGlobalByteCount, 0);
    // With the table freed and the count at 0, an id that was valid a moment ago reads as 0
    // instead of reaching into released memory.
    EXPECT_EQ(GetLegacyGlobalByte(kFirstUserVariableSlot + 7), 0);
}

// ---- Object variables ----------------------------------------------------------------

TEST_F(VariableTest, ObjectReadsFollowOwnPropertiesThenPrototypes) {
    VVObjectBase* base = NewStruct();
    VVObjectBase* derived = NewStruct();
    // Replaces the plain struct prototype that NewStruct linked, so the lookup now runs from
    // derived to base and on to base's own prototype.
    derived->m_prototype = base;
    Put(base, m_slot, 1.0);
    EXPECT_EQ(Read(derived, m_slot), 1.0); // inherited
    Put(derived, m_slot, 2.0);
    EXPECT_EQ(Read(derived, m_slot), 2.0); // own wins
    EXPECT_EQ(Read(base, m_slot), 1.0);

    // Missing: false and out unset.
    RValueHolder out;
    SetStringValue(&out, "old");
    EXPECT_FALSE(GetObjectVariable(derived, m_other, kArrayNoIndex, &out, false, false));
    EXPECT_EQ(out.kind, VALUE_UNSET);

    // Without a prototype the running code's static struct is searched.
    VVObjectBase* bare = VVObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    // Rooted by hand because NewStruct would have given it a prototype, and then the static struct
    // would not be searched.
    AddToRootContainer(bare);
    VVObjectBase* statics = NewStruct();
    Put(statics, m_other, 9.0);
    EXPECT_EQ(Read(bare, m_other), -12345.0);
    g_pRunningCodeStaticStruct = statics;
    EXPECT_EQ(Read(bare, m_other), 9.0);
}

// A read for write has to leave something to write to: asking for index 2 of a missing variable
// creates the array and returns a pointer to the element, not its value.
TEST_F(VariableTest, ObjectReadForWriteCreatesAnArray) {
    VVObjectBase* object = NewStruct();
    RValueHolder out;
    ASSERT_TRUE(GetObjectVariable(object, m_slot, 2, &out, true, true));
    ASSERT_EQ(out.kind, VALUE_PTR);
    RValue* cell = object->FindSlot(m_slot);
    ASSERT_NE(cell, nullptr);
    ASSERT_EQ(cell->kind, VALUE_ARRAY);
    // Index 2 needs the elements 0 to 2, so the new array has length 3.
    EXPECT_EQ(cell->pArray->length, 3);
    EXPECT_EQ(out.ptr, &cell->pArray->items[2]);

    // Reading past the end fails and records the index error.
    EXPECT_FALSE(GetObjectVariable(object, m_slot, 5, &out, false, false));
    // The failed read leaves the wanted index and the actual length in g_ArrayIndexError, from
    // which the target read path can build its "Variable Index [5] out of range [3]" kind of
    // report. No raise happens at this level.
    EXPECT_EQ(g_ArrayIndexError.index, 5);
    EXPECT_EQ(g_ArrayIndexError.length, 3);
}

TEST_F(VariableTest, PropertyReadsRunWithTheHolderAsArrayOwner) {
    VVObjectBase* prototype = NewStruct();
    VVObjectBase* object = NewStruct();
    object->m_prototype = prototype;
    VVObjectBase* property = CreatePropertyObject(nullptr, RecordingGetter, RecordingSetter);
    // The property object is placed directly in the prototype's cell. object itself has no such
    // slot, so the read below must find the property through the prototype.
    RValue* cell = prototype->GetOrCreateSlot(m_slot);
    *cell = ObjectValue(property);

    // A made-up address that equals no real object. It is good only for comparing: the read must
    // put exactly this value back, and it must not be dereferenced.
    VVObjectBase* ownerBefore = reinterpret_cast<VVObjectBase*>(0x1000);
    CurrentArrayOwner = ownerBefore;
    RValueHolder out;
    EXPECT_TRUE(GetObjectVariable(object, m_slot, kArrayNoIndex, &out, false, false));
    EXPECT_EQ(out.val, 42.0);
    // The three recorded pointers differ in meaning. The array owner is the struct that holds the
    // property, here the prototype, while the accessed object and self are the struct the read
    // started from.
    EXPECT_EQ(g_property.owner, prototype);
    EXPECT_EQ(g_property.accessed, object);
    EXPECT_EQ(g_property.self, AsInstance(object));
    EXPECT_EQ(CurrentArrayOwner, ownerBefore);
    EXPECT_EQ(g_pVariableAccessObject, nullptr);
    // TearDown does not reset CurrentArrayOwner, so the made-up address has to be removed here
    // before later code takes it for an object.
    CurrentArrayOwner = nullptr;

    // Assigning the slot runs the prototype's setter instead of making an own slot.
    RValue value = Number(5.0);
    EXPECT_TRUE(SetObjectVariable(object, m_slot, kArrayNoIndex, &value));
    EXPECT_EQ(g_property.stored, 5.0);
    EXPECT_EQ(g_property.self, AsInstance(object));
    // The assignment went to the setter found on the prototype, so no own slot may appear that
    // would hide the property from later reads.
    EXPECT_EQ(object->FindSlot(m_slot), nullptr);
}

TEST_F(VariableTest, InstanceBuiltinsDispatchOnlyForInstances) {
    CInstance* instance = Spawn(kLonely);
    VVObjectBase* object = NewStruct();

    RValueHolder out;
    EXPECT_TRUE(GetObjectVariable(instance, 1, kArrayNoIndex, &out, false, false));
    EXPECT_EQ(out.val, instance->m_id);
    Put(instance, 0, 8.0);
    EXPECT_EQ(g_speed, 8.0);
    // The write ended in SetSpeed, so the instance must not also hold a property under slot 0.
    EXPECT_EQ(instance->FindSlot(0), nullptr);

    // A struct keeps slot 0 as an ordinary property.
    Put(object, 0, 6.0);
    EXPECT_EQ(g_speed, 8.0);
    EXPECT_EQ(Read(object, 0), 6.0);
    // A built-in beyond the instance count is not an instance variable.
    Put(instance, 2, 4.0);
    // Index 2 is a registered built-in but not below the instance count of 2, so it is stored as a
    // plain property. Had the read gone to GetNothing, it would have failed and Read would give
    // -12345.0.
    EXPECT_EQ(Read(instance, 2), 4.0);

    RValue value = Number(1.0);
    EXPECT_EQ(RaisedBy([&] { SetObjectVariable(instance, 1, kArrayNoIndex, &value); }),
              "unable to set built in variable vt_identity\n");
}

TEST_F(VariableTest, ManagedObjectChecks) {
    CObjectResource* managed = CreateObjectResource(7, "oManaged", -1);
    // Set before target is spawned, so every instance of object 7 belongs to a managed object from
    // its creation. managedOther gets the instance flag on top, which makes it a reference that
    // may be stored.
    managed->m_flags |= OBJECT_RESOURCE_FLAG_MANAGED;
    CInstance* target = Spawn(7);
    CInstance* unmanagedOther = Spawn(kLonely);
    CInstance* managedOther = Spawn(7);
    managedOther->m_flags |= INSTANCE_FLAG_MANAGED;
    CInstance* plain = Spawn(kLonely);
    const std::string slotName = GetVariableSlotName(m_slot);

    struct Case {
        bool checks;
        int32_t readOnly;
        int32_t reference; // 0: a number is written
        bool onManaged;
        std::string error;
    };
    // A refusal needs the checks switched on and a holder whose object is managed. Then a nonzero
    // read-only count refuses even a number, and with a count of 0 only a reference to an
    // unmanaged instance is refused. "No error" at the end of the first message is the default
    // g_RollbackReasonText, added as the reason.
    const Case cases[] = {
        {false, 1, 0, true, ""},
        {true, 1, 0, true,
         "Writing to variable '" + slotName + "' in managed object 'oManaged' which is read-only. No error"},
        {true, 0, unmanagedOther->m_id, true,
         "Writing reference to unmanaged object 'oLonely' to variable '" + slotName +
             "' in managed object 'oManaged'."},
        {true, 0, managedOther->m_id, true, ""},
        {true, 0, 0, true, ""},
        {true, 1, 0, false, ""}, // an instance of an unmanaged object
    };
    for (const Case& c : cases) {
        g_RollbackManagedChecks = c.checks;
        g_RollbackReadOnlyCount = c.readOnly;
        CInstance* written = c.onManaged ? target : plain;
        // Writes -1.0 directly into the cell, past the checks. Each case thus starts from the same
        // value, and a refused write can be recognised because the -1.0 is still there.
        written->GetOrCreateSlot(m_slot)->AssignFrom(Number(-1.0));
        RValue value = c.reference != 0 ? InstanceRef(c.reference) : Number(3.0);
        EXPECT_EQ(RaisedBy([&] { SetObjectVariable(written, m_slot, kArrayNoIndex, &value); }), c.error);
        const RValue* cell = written->FindSlot(m_slot);
        if (c.error.empty())
            EXPECT_EQ(cell->kind, value.kind);
        else
            EXPECT_EQ(cell->val, -1.0); // refused writes change nothing
    }
    // The checks are still on from the last case. The count and the reason set here also stay in
    // force for the target write below, which must go through all the same.
    g_RollbackReadOnlyCount = 1;
    g_RollbackReasonText = "Managed object can't be changed during the draw event";
    RValue value = Number(3.0);
    EXPECT_NE(RaisedBy([&] {
                  SetObjectVariable(target, m_slot, kArrayNoIndex, &value);
              }).find("read-only. Managed object can't be changed during the draw event"),
              std::string::npos);
    // The target write path does not check.
    RValue targetNumber = Number(target->m_id);
    EXPECT_EQ(RaisedBy([&] { SetTargetVariable(&targetNumber, m_slot, kArrayNoIndex, &value); }), "");
    EXPECT_EQ(target->FindSlot(m_slot)->val, 3.0);
}

// ---- Target reads ----------------------------------------------------------------------

TEST_F(VariableTest, TargetReadsByNumber) {
    CInstance* parentA = Spawn(kParent);
    CInstance* child = Spawn(kChild);
    CInstance* gone = Spawn(kLonely);
    Put(parentA, m_slot, 10.0);
    Put(child, m_slot, 20.0);
    Put(gone, m_slot, 30.0);
    // Set after the value was stored, so gone really holds 30.0. A read that ignored the flag
    // would return it and fail the comparison.
    gone->m_flags |= INSTANCE_FLAG_DESTROYED;
    Put(g_pGlobalObject, m_slot, 50.0);

    struct Case {
        int32_t target;
        bool result;
        double value; // -1: out left as it was
        uint32_t kind;
    };
    // A target without a live instance still gives true and leaves out as it was, so the result
    // alone does not tell a caller that something was read. kTargetNoone differs: it writes
    // undefined. For kTargetAll the answer is 10.0 because parentA was spawned first.
    const Case cases[] = {
        {kParent, true, 10.0, VALUE_REAL},
        {kChild, true, 20.0, VALUE_REAL},
        {kLonely, true, -1, VALUE_STRING}, // only a destroyed instance: out untouched
        {99, true, -1, VALUE_STRING},      // no such object
        {child->m_id, true, 20.0, VALUE_REAL},
        {gone->m_id, true, -1, VALUE_STRING}, // destroyed
        {4000000, true, -1, VALUE_STRING},    // unknown id
        {kTargetGlobal, true, 50.0, VALUE_REAL},
        {kTargetNoone, true, 0.0, VALUE_UNDEFINED},
        {kTargetAll, true, 10.0, VALUE_REAL}, // the room's first live instance
    };
    for (const Case& c : cases) {
        RValueHolder out;
        // The string marks an out that was not written: VALUE_STRING in the table means the read
        // left it alone.
        SetStringValue(&out, "untouched");
        RValue target = Number(c.target);
        std::string error = RaisedBy([&] {
            EXPECT_EQ(GetTargetVariable(&target, m_slot, kArrayNoIndex, &out, false, false), c.result)
                << c.target;
        });
        EXPECT_EQ(error, "") << c.target;
        EXPECT_EQ(out.kind, c.kind) << c.target;
        if (c.value >= 0 && c.kind == VALUE_REAL) {
            EXPECT_EQ(out.val, c.value) << c.target;
        }
    }

    // The other kinds give the target number too.
    RValue asInt32;
    asInt32.v32 = kChild;
    asInt32.kind = VALUE_INT32;
    // The int32 target above names object index 4 and this one an instance id. Both lead to the
    // same child, so both reads give 20.0.
    RValue asRef = InstanceRef(child->m_id);
    for (const RValue* target : {static_cast<const RValue*>(&asInt32), static_cast<const RValue*>(&asRef)}) {
        RValueHolder out;
        EXPECT_TRUE(GetTargetVariable(target, m_slot, kArrayNoIndex, &out, false, false));
        EXPECT_EQ(out.val, 20.0);
    }
}

TEST_F(VariableTest, TargetReadFailuresAreReported) {
    VVObjectBase* object = NewStruct();
    CInstance* instance = Spawn(kLonely);
    ValueArray* array = CreateArray();
    // Builds an array of exactly two elements by hand, so index 2 and above are out of range. Both
    // the instance and the struct get it, to compare their reports.
    array->items = static_cast<RValue*>(MEMORY_ALLOC_ZERO(2 * sizeof(RValue)));
    array->length = 2;
    RValue arrayValue;
    arrayValue.pArray = array;
    arrayValue.kind = VALUE_ARRAY;
    SetObjectVariable(instance, m_slot, kArrayNoIndex, &arrayValue);
    SetObjectVariable(object, m_slot, kArrayNoIndex, &arrayValue);

    char missingText[128];
    // The expected text is formatted with the same %p, since the spelling of a pointer differs
    // between platforms.
    std::snprintf(missingText, sizeof(missingText), "Unable to get variable %s from object %p\n",
                  GetVariableSlotName(m_other), static_cast<void*>(object));
    const std::string s = std::to_string(m_slot);
    const std::string o = std::to_string(m_other);
    struct Case {
        RValue target;
        int32_t slot;
        int32_t index;
        std::string error;
    };
    // A struct target has no id, so its index error shows -1 in the place where an instance shows
    // its id. The -2147483648 in the reports is kArrayNoIndex printed as a number. A missing
    // variable gives a different text for an object target than for a numeric one.
    const Case cases[] = {
        {ObjectValue(object), m_other, kArrayNoIndex, missingText},
        {ObjectValue(object), m_slot, 5, "Variable Index [5] out of range [2] - -1." + s + "(" + s + ",5)"},
        {ObjectValue(instance), m_slot, 3,
         "Variable Index [3] out of range [2] - " + std::to_string(instance->m_id) + "." + s + "(" + s +
             ",3)"},
        {Number(instance->m_id), m_other, kArrayNoIndex,
         "Variable Get " + std::to_string(instance->m_id) + " (" + o + ", -2147483648)"},
        {Number(instance->m_id), m_slot, 4,
         "Variable Index [4] out of range [2] - " + std::to_string(instance->m_id) + "." + s + "(" + s +
             ",4)"},
        {Number(kTargetSelf), m_slot, 0, "Variable Get -1 (" + s + ", 0)"},
        {Number(-9), m_slot, 0, "Variable Get -9 (" + s + ", 0)"},
    };
    for (const Case& c : cases) {
        RValueHolder out;
        bool result = true;
        EXPECT_EQ(
            RaisedBy([&] { result = GetTargetVariable(&c.target, c.slot, c.index, &out, false, false); }),
            c.error);
    }

    // For -1 the report shows the interpreter's self.
    g_pInterpreterSelf = instance;
    RValue self = Number(kTargetSelf);
    RValueHolder out;
    // Only the report uses g_pInterpreterSelf. The instance does hold m_slot with an element 0,
    // yet the read still fails: resolving -1 to an instance is left to GetTargetVariableOrSelf.
    EXPECT_EQ(RaisedBy([&] { GetTargetVariable(&self, m_slot, 0, &out, false, false); }),
              "Variable Get " + std::to_string(instance->m_id) + " (" + s + ", 0)");

    // All: no room is a silent failure; a room without a live instance is reported.
    RValue all = Number(kTargetAll);
    // The instance stays on the room's active list but no longer counts as live, which gives a
    // room with nothing to read from.
    instance->m_flags |= INSTANCE_FLAG_DEACTIVATED;
    EXPECT_EQ(RaisedBy([&] { GetTargetVariable(&all, m_slot, kArrayNoIndex, &out, false, false); }),
              "Variable Get -3 (" + s + ", -2147483648)");
    Room_SetCurrent(false);
    // Starts as true so that the false checked below can only come from the call. The return value
    // is the sole sign of this failure, as nothing is raised.
    bool result = true;
    EXPECT_EQ(RaisedBy([&] { result = GetTargetVariable(&all, m_slot, kArrayNoIndex, &out, false, false); }),
              "");
    EXPECT_FALSE(result);
}

// Unlike GetTargetVariable, this path takes self and other as arguments and resolves -1 and the
// other target to them. Targets such as an object index still go through the search.
TEST_F(VariableTest, TargetOrSelfReads) {
    CInstance* self = Spawn(kLonely);
    CInstance* other = Spawn(kParent);
    Put(self, m_slot, 1.0);
    Put(other, m_slot, 2.0);
    VVObjectBase* object = NewStruct();

    struct Case {
        RValue target;
        double value;
    };
    const Case cases[] = {{Number(kTargetSelf), 1.0}, {Number(kTargetOther), 2.0}, {Number(kParent), 2.0}};
    for (const Case& c : cases) {
        RValueHolder out;
        EXPECT_TRUE(GetTargetVariableOrSelf(&c.target, m_slot, kArrayNoIndex, &out, self, other));
        EXPECT_EQ(out.val, c.value);
    }

    // A struct's missing variable is left unset without a report.
    RValueHolder out;
    RValue structTarget = ObjectValue(object);
    EXPECT_EQ(
        RaisedBy([&] { GetTargetVariableOrSelf(&structTarget, m_slot, kArrayNoIndex, &out, self, other); }),
        "");
    EXPECT_EQ(out.kind, VALUE_UNSET);
    // A string target does nothing.
    RValueHolder text;
    // The text is a number on purpose: "7" is not converted into a target. The call reports
    // success and out keeps its string.
    SetStringValue(&text, "7");
    SetStringValue(&out, "kept");
    EXPECT_TRUE(GetTargetVariableOrSelf(&text, m_slot, kArrayNoIndex, &out, self, other));
    EXPECT_EQ(out.kind, VALUE_STRING);

    // Numeric failures go through the report.
    RValue noObject = Number(kChild);
    EXPECT_EQ(RaisedBy([&] { GetTargetVariableOrSelf(&noObject, m_slot, kArrayNoIndex, &out, self, other); }),
              "Unable to find any instance for object index '4' name 'oChild'");
    // The report shows the id of the self passed in, with the slot and the array index 1, although
    // g_pInterpreterSelf is not set in this test.
    RValue selfTarget = Number(kTargetSelf);
    EXPECT_EQ(RaisedBy([&] { GetTargetVariableOrSelf(&selfTarget, m_other, 1, &out, self, other); }),
              "Variable Get " + std::to_string(self->m_id) + " (" + std::to_string(m_other) + ", 1)");
}

// Places one instance in each spot a search can look: the object's list, the pending array and the
// activation-change array. Distinct values 1.0 to 3.0 show which of them answered.
TEST_F(VariableTest, ObjectSearchOrderAndResolveTargetInstance) {
    CInstance* listed = Spawn(kChild);
    CInstance* pending = CreateInstance(kLonely);
    CInstance* changed = CreateInstance(kChild);
    // Only the arrays hold these for the lookups below.
    pending->m_pObject->RemoveInstance(pending);
    // CreateInstance put both on their object's list, so they are taken off before going into the
    // arrays. Otherwise the list would answer first and the arrays would go untested.
    changed->m_pObject->RemoveInstance(changed);
    AppendInstanceUnique(&PendingInstanceArray, pending);
    AppendInstanceUnique(&ActivationChangeArray, changed);
    Put(listed, m_slot, 1.0);
    Put(pending, m_slot, 2.0);
    Put(changed, m_slot, 3.0);

    RValueHolder out;
    ASSERT_TRUE(ReadTargetVariable(kParent, m_slot, kArrayNoIndex, &out, false, false));
    EXPECT_EQ(out.val, 1.0); // the object's list first (a descendant counts)
    ASSERT_TRUE(ReadTargetVariable(kLonely, m_slot, kArrayNoIndex, &out, false, false));
    EXPECT_EQ(out.val, 2.0); // then the pending array
    // An instance waiting for destruction is passed over, which leaves changed as the only match:
    // it is an oChild and so counts for kParent.
    listed->m_flags |= INSTANCE_FLAG_DESTROY_PENDING;
    ASSERT_TRUE(ReadTargetVariable(kParent, m_slot, kArrayNoIndex, &out, false, false));
    EXPECT_EQ(out.val, 3.0); // then the activation-change array
    // A plain assignment rather than an OR, so the destroy-pending flag is dropped again.
    listed->m_flags = INSTANCE_FLAG_ACTIVE;

    // The resolver prefers the arrays' matches over the list's first instance.
    EXPECT_EQ(ResolveTargetInstance(kParent), changed);
    EXPECT_EQ(ResolveTargetInstance(listed->m_id), listed);
    listed->m_flags |= INSTANCE_FLAG_DESTROYED;
    EXPECT_EQ(ResolveTargetInstance(listed->m_id), listed); // by id whatever the flags
    // Object 77 has no resource, so the message has "(null)" for the name. An object that exists
    // without a usable instance is reported with its name.
    EXPECT_EQ(RaisedBy([] { ResolveTargetInstance(77); }),
              "Unable to find any instance for object index '77' name '(null)'");
    EXPECT_EQ(RaisedBy([] { ResolveTargetInstance(kLonely); }),
              "Unable to find any instance for object index '5' name 'oLonely'");

    // Failures set the instance-not-found flag; each search clears it first.
    EXPECT_FALSE(ReadTargetVariable(77, m_slot, kArrayNoIndex, &out, false, false));
    EXPECT_TRUE(g_VariableInstanceNotFound);
    // Sets the flag again before the successful read that follows, so the final check proves that
    // the search itself cleared it.
    EXPECT_FALSE(ReadTargetVariable(kTargetNoone, m_slot, kArrayNoIndex, &out, false, false));
    EXPECT_TRUE(ReadTargetVariable(kLonely, m_slot, kArrayNoIndex, &out, false, false));
    EXPECT_FALSE(g_VariableInstanceNotFound);
}

// ---- Target writes ----------------------------------------------------------------------

TEST_F(VariableTest, SetTargetVariableWritesEveryDesignatedInstance) {
    CInstance* a = Spawn(kParent);
    CInstance* b = Spawn(kChild);
    CInstance* c = Spawn(kLonely);
    // Stays on the object's and the room's lists with only the destroyed flag set, so the writes
    // must check the flag, not just walk the lists.
    CInstance* dead = Spawn(kParent);
    dead->m_flags |= INSTANCE_FLAG_DESTROYED;
    CInstance* pending = CreateInstance(kLonely);
    pending->m_pObject->RemoveInstance(pending);
    AppendInstanceUnique(&PendingInstanceArray, pending);
    CInstance* changed = CreateInstance(kLonely);
    changed->m_pObject->RemoveInstance(changed);
    AppendInstanceUnique(&ActivationChangeArray, changed);

    // Compares presence, kind and value. A slot that was not written may be missing, so the
    // pointer is tested before it is used.
    auto has = [this](CInstance* instance, double value) {
        const RValue* cell = instance->FindSlot(m_slot);
        return cell != nullptr && cell->kind == VALUE_REAL && cell->val == value;
    };
    RValue value = Number(1.0);
    RValue target = Number(kParent);
    EXPECT_TRUE(SetTargetVariable(&target, m_slot, kArrayNoIndex, &value));
    EXPECT_TRUE(has(a, 1.0) && has(b, 1.0));
    EXPECT_FALSE(has(c, 1.0) || has(dead, 1.0));

    // Every round writes a new number, so a value left by an earlier round cannot pass for a fresh
    // write.
    value = Number(2.0);
    target = Number(kLonely);
    EXPECT_TRUE(SetTargetVariable(&target, m_slot, kArrayNoIndex, &value));
    EXPECT_TRUE(has(c, 2.0) && has(pending, 2.0));
    EXPECT_FALSE(has(changed, 2.0)); // the activation-change array is not visited

    value = Number(3.0);
    target = Number(kTargetAll);
    EXPECT_TRUE(SetTargetVariable(&target, m_slot, kArrayNoIndex, &value));
    EXPECT_TRUE(has(a, 3.0) && has(b, 3.0) && has(c, 3.0));
    EXPECT_FALSE(has(dead, 3.0));

    value = Number(4.0);
    target = Number(b->m_id);
    EXPECT_TRUE(SetTargetVariable(&target, m_slot, kArrayNoIndex, &value));
    // An instance id reaches that one instance: b moves on to 4.0 while a keeps the 3.0 of the
    // previous round.
    EXPECT_TRUE(has(b, 4.0) && has(a, 3.0));

    // Built-in ids are plain slots on this path.
    target = Number(a->m_id);
    // Slot 1 is the read-only vt_identity, which SetObjectVariable refuses on an instance. Here
    // the write succeeds and makes an own property, because a numeric target writes the slot
    // without asking the built-ins.
    EXPECT_TRUE(SetTargetVariable(&target, 1, kArrayNoIndex, &value));
    EXPECT_NE(a->FindSlot(1), nullptr);

    target = Number(-9);
    EXPECT_FALSE(SetTargetVariable(&target, m_slot, kArrayNoIndex, &value));
    target = Number(kTargetGlobal);
    // The global object can be read through kTargetGlobal but not written this way; the call only
    // answers false and raises nothing.
    EXPECT_FALSE(SetTargetVariable(&target, m_slot, kArrayNoIndex, &value));

    // A struct target is an object write.
    VVObjectBase* object = NewStruct();
    RValue structTarget = ObjectValue(object);
    EXPECT_TRUE(SetTargetVariable(&structTarget, m_slot, kArrayNoIndex, &value));
    EXPECT_EQ(Read(object, m_slot), 4.0);
}

// With an empty room SetTargetVariable reports success in silence, while StoreTargetVariable
// raises because it wrote nothing. The message has no name part, since -3 is not an object index.
TEST_F(VariableTest, AllWithNoInstancesDiffersBetweenTheTwoWritePaths) {
    RValue value = Number(1.0);
    RValue all = Number(kTargetAll);
    EXPECT_EQ(RaisedBy([&] { EXPECT_TRUE(SetTargetVariable(&all, m_slot, kArrayNoIndex, &value)); }), "");
    EXPECT_EQ(RaisedBy([&] { StoreTargetVariable(kTargetAll, m_slot, kArrayNoIndex, &value); }),
              "Unable to find any instance for object index '-3'");
}

TEST_F(VariableTest, StoreTargetVariableReportsWhenNothingWasWritten) {
    CInstance* changed = CreateInstance(kLonely);
    changed->m_pObject->RemoveInstance(changed);
    AppendInstanceUnique(&ActivationChangeArray, changed);
    RValue value = Number(6.0);

    EXPECT_TRUE(StoreTargetVariable(kLonely, m_slot, kArrayNoIndex, &value));
    EXPECT_EQ(changed->FindSlot(m_slot)->val, 6.0); // both arrays are visited here
    EXPECT_TRUE(StoreTargetVariable(changed->m_id, m_other, kArrayNoIndex, &value));
    EXPECT_EQ(changed->FindSlot(m_other)->val, 6.0);

    struct Case {
        int32_t target;
        std::string error;
    };
    // The raise depends on the target's range. Object indices are reported with a name, or
    // "(null)" without a resource, an unknown instance id is reported without one, and -9 and
    // noone are ignored in silence.
    const Case cases[] = {
        {kParent, "Unable to find any instance for object index '3' name 'oParent'"},
        {88, "Unable to find any instance for object index '88' name '(null)'"},
        {4000000, "Unable to find any instance for object index '4000000'"},
        {-9, ""},
        {kTargetNoone, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RaisedBy([&] { StoreTargetVariable(c.target, m_slot, kArrayNoIndex, &value); }), c.error)
            << c.target;
    // Through SetObjectVariable: a read-only built-in is reported.
    EXPECT_EQ(RaisedBy([&] { StoreTargetVariable(kLonely, 1, kArrayNoIndex, &value); }),
              "unable to set built in variable vt_identity\n");
}

// ---- Globals -----------------------------------------------------------------------------

TEST_F(VariableTest, GlobalVariablesByIndex) {
    // Global names from earlier tests may still be in the table, so the test works relative to the
    // present count instead of assuming index 0.
    const int32_t first = GetGlobalVariableCount();
    AddGlobalVariableName("vt_globalA");
    AddGlobalVariableName("vt_globalFunction");
    RegisterBuiltinFunction("vt_globalFunction", TestBuiltinFunction, 0);

    RValue value = Number(5.0);
    SetGlobalVariable(first, kArrayNoIndex, &value);
    RValue* cell = g_pGlobalObject->FindSlot(first);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->flags, PROPERTY_DEFAULT); // was unset
    // Changed away from the default so that the second write can show it replaces only the value.
    // A write to an existing global must not touch its flags.
    cell->flags = PROPERTY_ENUMERABLE;
    value = Number(6.0);
    SetGlobalVariable(first, kArrayNoIndex, &value);
    EXPECT_EQ(cell->flags, PROPERTY_ENUMERABLE); // kept
    RValueHolder out;
    EXPECT_TRUE(GetGlobalVariable(first, kArrayNoIndex, &out, false, false));
    EXPECT_EQ(out.val, 6.0);

    // For write: the slot becomes an array and out a pointer to the element.
    EXPECT_TRUE(GetGlobalVariable(first, 1, &out, true, true));
    EXPECT_EQ(out.kind, VALUE_PTR);
    EXPECT_EQ(cell->kind, VALUE_ARRAY);
    // Index 1 needs the elements 0 and 1. The number 6.0 that was in the slot has given way to the
    // array.
    EXPECT_EQ(cell->pArray->length, 2);
    EXPECT_EQ(g_pVariableAccessObject, nullptr);

    // An unset global named like a function reads as a method of it.
    EXPECT_TRUE(GetGlobalVariable(first + 1, kArrayNoIndex, &out, false, false));
    // This global was never assigned. Its name matches the registered function, so the read gives
    // a script reference to that function instead of failing.
    ASSERT_EQ(out.kind, VALUE_OBJECT);
    ASSERT_EQ(out.pObject->m_kind, OBJECT_KIND_SCRIPTREF);
    EXPECT_EQ(static_cast<CScriptRef*>(out.pObject)->m_nativeRoutine, TestBuiltinFunction);

    // A global object without slots has no globals.
    VVObjectBase* saved = g_pGlobalObject;
    g_pGlobalObject = NewStruct();
    EXPECT_FALSE(GetGlobalVariable(first, kArrayNoIndex, &out, false, false));
    SetGlobalVariable(first, kArrayNoIndex, &value);
    EXPECT_EQ(g_pGlobalObject->FindSlot(first), nullptr);
    // The swapped-in struct must not stay the global object for later tests. The checks before
    // this line are EXPECTs, which do not leave the test early, so the restore is sure to be
    // reached.
    g_pGlobalObject = saved;
}

TEST_F(VariableTest, ObjectKindNames) {
    CInstance* instance = Spawn(kChild);
    CInstance* nameless = CreateInstance(99); // no object record
    VVObjectBase* plain = NewStruct();
    VVObjectBase* scripted = NewStruct();
    scripted->m_class = "qxl_Script_Enemy";
    VVObjectBase* anonymous = NewStruct();
    // Taking off the "qxl_Script_" prefix leaves "___struct___12", the form of a nameless struct,
    // so the name is "struct". "qxl_Script_Enemy" gives "Enemy" the same way.
    anonymous->m_class = "qxl_Script____struct___12";
    VVObjectBase* bare = NewStruct();
    bare->m_class = "___struct___3";
    VVObjectBase* accessor = VVObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_ACCESSOR, false);
    AddToRootContainer(accessor);
    CScriptRef* function = CreateNativeFunctionObject(TestBuiltinFunction, 0, "f");
    AddToRootContainer(function);

    struct Case {
        VVObjectBase* self;
        int32_t target;
        const char* name;
        bool notFound;
    };
    // With self given and target -1 the name comes from self, otherwise from the instance the
    // target leads to. That is why kParent gives "oChild": the only instance found is of the child
    // object. nameless sets the not-found flag although the instance exists, because object 99 has
    // no resource.
    const Case cases[] = {
        {instance, kTargetSelf, "oChild", false},     {nullptr, kParent, "oChild", false},
        {nullptr, instance->m_id, "oChild", false},   {plain, kTargetSelf, "Object", false},
        {scripted, kTargetSelf, "Enemy", false},      {anonymous, kTargetSelf, "struct", false},
        {bare, kTargetSelf, "struct", false},         {accessor, kTargetSelf, "accessor", false},
        {function, kTargetSelf, "function", false},   {nameless, kTargetSelf, "<unknown_object>", true},
        {nullptr, kLonely, "<unknown_object>", true}, {nullptr, kTargetNoone, "<unknown_object>", true},
    };
    for (const Case& c : cases) {
        // Cleared for each case, so that a failure in one case cannot count as the result of the
        // next.
        g_VariableInstanceNotFound = false;
        EXPECT_STREQ(ObjectKindName(AsInstance(c.self), nullptr, c.target), c.name) << c.name;
        EXPECT_EQ(g_VariableInstanceNotFound, c.notFound) << c.name;
    }
}

// ---- Save games ------------------------------------------------------------------------------

// Makes the written bytes the whole buffer (as a save read back from a file)
// and moves to the start.
void Rewind(IBuffer* buffer) {
    // Cutting the buffer to the bytes written makes its end the end of the piece, so a load that
    // asks for more fails instead of reading unused capacity. The size has to be taken before the
    // position goes back to the start.
    buffer->Resize(buffer->GetUsedSize());
    buffer->Seek(0, 0);
}

// Saves three sorts of state, the declared globals, the legacy bytes and a property that is no
// declared global, then overwrites them and loads. Each overwrite differs from the saved value, so
// a part the load skipped would show.
TEST_F(VariableTest, SavedGlobalsRoundTrip) {
    const int32_t first = GetGlobalVariableCount();
    AddGlobalVariableName("vt_savedNumber");
    AddGlobalVariableName("vt_savedText");
    ::testing::internal::CaptureStdout();
    Variable_Global_Init();
    ::testing::internal::GetCapturedStdout();
    g_LegacyGlobalBytes[3] = 1;

    RValue number = Number(2.5);
    SetGlobalVariable(first, kArrayNoIndex, &number);
    RValueHolder text;
    SetStringValue(&text, "hello");
    SetGlobalVariable(first + 1, kArrayNoIndex, &text);
    const int32_t other = FindOrAddVariableSlot("vt_savedOther");
    RValue other7 = Number(7.0);
    g_pGlobalObject->GetOrCreateSlot(other)->AssignFrom(other7);
    g_pGlobalObject->FindSlot(other)->flags = PROPERTY_ENUMERABLE;

    IBuffer buffer;
    SaveGlobalVariables(&buffer);

    // Change everything, then load the piece back.
    RValue zero = Number(0.0);
    for (int32_t i = first; i < first + 2; ++i)
        SetGlobalVariable(i, kArrayNoIndex, &zero);
    g_pGlobalObject->FindSlot(other)->AssignFrom(zero);
    g_pGlobalObject->FindSlot(other)->flags = PROPERTY_ENUMERABLE;
    g_LegacyGlobalBytes[3] = 0;
    // Byte 4 was 0 when saved. Setting it checks that the load also clears bytes and does not
    // merely set those that were saved as 1.
    g_LegacyGlobalBytes[4] = 1;
    Rewind(&buffer);
    EXPECT_TRUE(LoadGlobalVariables(&buffer));

    RValueHolder out;
    ASSERT_TRUE(GetGlobalVariable(first, kArrayNoIndex, &out, false, false));
    EXPECT_EQ(out.val, 2.5);
    ASSERT_TRUE(GetGlobalVariable(first + 1, kArrayNoIndex, &out, false, false));
    EXPECT_STREQ(RValueGetCString(&out), "hello");
    EXPECT_EQ(g_pGlobalObject->FindSlot(other)->val, 7.0);
    EXPECT_EQ(g_pGlobalObject->FindSlot(other)->flags, PROPERTY_ENUMERABLE); // flags kept
    EXPECT_EQ(g_LegacyGlobalByteCount, 10000);
    EXPECT_EQ(g_LegacyGlobalBytes[3], 1);
    EXPECT_EQ(g_LegacyGlobalBytes[4], 0);
    // The root container is not replaced by the struct record, which carries no object.
    const RValue* container = g_pGlobalObject->FindSlot(FindVariableSlot("@@ObjectContainer@@"));
    ASSERT_NE(container, nullptr);
    EXPECT_EQ(container->pObject, g_pRootContainer);
}

// A hand-made piece: the declared globals, the legacy bytes, the map pairs.
void WriteNumber(IBuffer* buffer, int32_t number) {
    RValue value;
    value.v32 = number;
    value.kind = VALUE_INT32;
    buffer->Write(BUFFER_S32, &value);
}

// Separates two kinds of refusal: a count that differs from the running game raises "Save game
// format has changed", while a piece that is cut short or has an impossible length makes the load
// return false without a raise.
TEST_F(VariableTest, LoadRefusesADifferentGlobalCountAndBadPieces) {
    const int32_t globals = GetGlobalVariableCount();
    {
        IBuffer buffer;
        WriteNumber(&buffer, globals + 1);
        Rewind(&buffer);
        bool result = true;
        EXPECT_EQ(RaisedBy([&] { result = LoadGlobalVariables(&buffer); }), "Save game format has changed");
        EXPECT_TRUE(result); // unchanged: the raise did not return
    }
    {
        // Legacy bytes: any positive number reads as 1, others as 0. The map
        // count differs from the global object's: reported, and the load
        // ends there with nothing changed.
        IBuffer buffer;
        WriteNumber(&buffer, globals);
        RValue unset;
        // One value per declared global, because the reader takes as many as the count says before
        // it gets to the legacy bytes.
        for (int32_t i = 0; i < globals; ++i)
            WriteRValueToBuffer(&unset, &buffer);
        // Announces three legacy bytes, and the next numbers 1, 7 and -2 read back as 1, 1 and 0.
        // The 0 after them is the map count, which cannot match since the global object holds at
        // least its root container.
        WriteNumber(&buffer, 3);
        WriteNumber(&buffer, 1);
        WriteNumber(&buffer, 7);
        WriteNumber(&buffer, -2);
        WriteNumber(&buffer, 0);
        Rewind(&buffer);
        // Reading fills this struct before anything is applied to the runtime. The legacy bytes
        // can thus be examined here even though the map count raised afterwards.
        SavedGlobalVariables read;
        EXPECT_EQ(RaisedBy([&] { ReadGlobalVariables(&buffer, &read); }), "Save game format has changed");
        EXPECT_EQ(read.legacyBytes, (std::vector<uint8_t>{1, 1, 0}));
        const int32_t legacyBefore = g_LegacyGlobalByteCount;
        Rewind(&buffer);
        EXPECT_EQ(RaisedBy([&] { LoadGlobalVariables(&buffer); }), "Save game format has changed");
        // The piece offered three legacy bytes, and they must not have replaced the table, because
        // the raise came before anything was applied.
        EXPECT_EQ(g_LegacyGlobalByteCount, legacyBefore);
    }
    struct BadCase {
        const char* what;
        int32_t legacyCount;
        int32_t mapCount; // -1: the piece ends before it
    };
    // The real count gets the last case past the format check, so that the missing pairs are what
    // makes the load fail.
    const int32_t mapCount = g_pGlobalObject->m_propertyMap->GetCount();
    const BadCase cases[] = {
        {"legacy count beyond the bytes left", 1000000, -1},
        {"negative legacy count", -1, -1},
        {"piece ends before the map count", 0, -1},
        {"map pairs missing", 0, mapCount},
    };
    for (const BadCase& c : cases) {
        IBuffer buffer;
        WriteNumber(&buffer, globals);
        RValue unset;
        for (int32_t i = 0; i < globals; ++i)
            WriteRValueToBuffer(&unset, &buffer);
        WriteNumber(&buffer, c.legacyCount);
        // Leaving the number out ends the piece right after the legacy count. For the count of
        // 1000000 no bytes follow at all, so the length has to be checked against what is left in
        // the buffer.
        if (c.mapCount >= 0) WriteNumber(&buffer, c.mapCount);
        Rewind(&buffer);
        bool result = true;
        EXPECT_EQ(RaisedBy([&] { result = LoadGlobalVariables(&buffer); }), "") << c.what;
        EXPECT_FALSE(result) << c.what;
    }
    IBuffer empty;
    // Not even the global count can be read from an empty buffer, and that too is a plain false.
    EXPECT_FALSE(LoadGlobalVariables(&empty));
}

} // namespace
