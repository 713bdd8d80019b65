// Debug output, the debug overlay switches, debug_event, the collector
// controls and the game speed.
#include "Core/GC.h"
#include "Core/Internal/GCThread.h"
#include "Core/Internal/VMExec.h"
#include "Core/RunState.h"
#include "Core/Variable.h"
#include "Data/DSHandles.h"
#include "MiscTestSupport.h"
#include "Objects/Instance.h"
#include "Objects/ObjectMain.h"
#include "Objects/RoomServices.h"
#include "Run/MiscBuiltins.h"
#include "Sprites/SpriteClass.h"
#include "Sprites/SpriteMain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace runtime_test;
using misc_test::Args;
using misc_test::Call;
using misc_test::ConsoleCapture;
using misc_test::TakeDebuggerMessages;

// The argument values in m_values are dropped while the runtime still runs, so TearDown undoes
// SetUp in reverse: values, debug state, runtime.
class MiscDebugTest : public testing::Test, protected TestValues {
protected:
    void SetUp() override {
        BeginRuntimeTest();
        Debug_ResetState();
    }
    void TearDown() override {
        m_values.clear();
        Debug_ResetState();
        EndRuntimeTest();
    }

    // A text of n bytes whose bytes tell their position.
    static std::string Pattern(size_t n) {
        std::string text(n, ' ');
        // The text repeats after 26 bytes, and 1,023 = 39 * 26 + 9, so the second piece starts
        // with another letter than the first. Pieces that are doubled or swapped therefore show
        // when they are joined.
        for (size_t i = 0; i < n; ++i)
            text[i] = static_cast<char>('a' + i % 26);
        return text;
    }

    // The property of a struct result, null when absent.
    static RValue* Property(RValue& result, const char* name) {
        if ((result.kind & KIND_MASK) != VALUE_OBJECT || result.pObject == nullptr) return nullptr;
        return result.pObject->FindProperty(name);
    }
    static double RealProperty(RValue& result, const char* name) {
        RValue* value = Property(result, name);
        // NAN stands for a missing or non-number property. It compares unequal to every number, so
        // EXPECT_EQ on it fails instead of passing by chance with a default of 0.
        return value != nullptr && (value->kind & KIND_MASK) == VALUE_REAL ? value->val : NAN;
    }
    // The names of a struct's properties by the order of their slot ids,
    // which follows the order in which the names were first used.
    static std::vector<std::string> NamesInSlotOrder(RValue& result) {
        // Pairs sort by their first member, the slot id, so the walking order of the property map
        // does not matter. The map is read without a null check: the result must be a struct that
        // has one.
        std::vector<std::pair<int32_t, std::string>> entries;
        for (PropertyMap::Entry& entry : *result.pObject->m_propertyMap)
            entries.emplace_back(entry.key, GetVariableSlotName(entry.key));
        std::sort(entries.begin(), entries.end());
        std::vector<std::string> names;
        for (auto& entry : entries)
            names.push_back(entry.second);
        return names;
    }
};

// Texts longer than 1,024 bytes go out as 1,023-byte pieces, then the rest
// with the line feed; the debugger gets the message once, cut to 512.
TEST_F(MiscDebugTest, ShowDebugMessageSplitsLongTexts) {
    struct Case {
        size_t length;
        std::vector<size_t> pieces; // lengths of the console writes, the last with its "\n"
    };
    // At 1,024 bytes the text goes out whole, 1,025 with the line feed. At 1,025 the first 1,023
    // are split off and 2 remain, 3 with the line feed. Once splitting has begun, a rest of 1,024
    // is split again: 2,047 gives 1,023, 1,023 and 1 + 1, while 2,046 ends after two writes.
    const Case cases[] = {
        {0, {1}},
        {1024, {1025}},
        {1025, {1023, 3}},
        {2046, {1023, 1024}},
        {2047, {1023, 1023, 2}},
        {3000, {1023, 1023, 955}},
    };
    for (const Case& c : cases) {
        const std::string text = Pattern(c.length);
        RValueHolder result;
        Args args{Str(text.c_str())};
        std::vector<std::string> lines;
        {
            ConsoleCapture capture;
            Call(result, F_ShowDebugMessage, args);
            lines = capture.Get();
        }
        ASSERT_EQ(lines.size(), c.pieces.size()) << c.length;
        std::string joined;
        for (size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i].size(), c.pieces[i]) << c.length << " piece " << i;
            joined += lines[i];
        }
        EXPECT_EQ(joined, text + "\n") << c.length;
        const std::vector<std::string> queued = TakeDebuggerMessages();
        ASSERT_EQ(queued.size(), 1u);
        // An empty text still queues one message, the bare prefix. substr accepts a text shorter
        // than 512 and then returns the whole of it.
        EXPECT_EQ(queued[0], "1:" + text.substr(0, 512));
    }
}

TEST_F(MiscDebugTest, ShowDebugMessageFormatsAndConvertsValues) {
    struct Case {
        std::vector<RValue*> args;
        const char* expected;
    };
    // Placeholders pick values by index: {1} gives y before {0} gives x, and {2} stays as written
    // because there are only two values.
    const Case cases[] = {
        {{Str("{0} and {1}"), Real(1), Str("b")}, "1 and b\n"},
        {{Str("{1}{0}{2}"), Str("x"), Str("y")}, "yx{2}\n"},
        {{Str("{0} alone")}, "{0} alone\n"}, // one argument: no formatting
        {{Real(7)}, "7\n"},
        {{Real(7), Str("ignored")}, "7\n"}, // a non-string first argument is the value
        {{Undefined()}, "undefined\n"},
        {{}, "undefined\n"},
    };
    for (const Case& c : cases) {
        RValueHolder result;
        std::vector<RValue> packed;
        // The routine reads its arguments as one array, so the values are copied into a vector
        // that is reserved up front and does not move them. The copies are released by hand after
        // the call.
        packed.reserve(c.args.size());
        for (RValue* value : c.args)
            packed.push_back(*value);
        ConsoleCapture capture;
        F_ShowDebugMessage(result, nullptr, nullptr, static_cast<int>(packed.size()),
                           packed.empty() ? nullptr : packed.data());
        EXPECT_EQ(capture.Joined(), c.expected);
        for (RValue& value : packed)
            value.ReleaseIfCounted();
    }
}

TEST_F(MiscDebugTest, QuietGamesQueueNothingForTheDebugger) {
    // Quiet mode silences the debugger queue only: the console line still appears.
    g_GameQuiet = true;
    RValueHolder result;
    Args args{Str("hello")};
    ConsoleCapture capture;
    Call(result, F_ShowDebugMessage, args);
    EXPECT_EQ(capture.Joined(), "hello\n");
    EXPECT_EQ(DebugConsole_PendingCount(), 0);
}

TEST_F(MiscDebugTest, ShowDebugMessageExt) {
    RValue* array = Array();
    // The array holds "one" and 2, so {1}-{0} reads it backwards; code that ignored the indices
    // would give "one-2".
    RValue* elements[] = {Str("one"), Real(2)};
    for (int i = 0; i < 2; ++i)
        SetArrayElement(array, elements[i], nullptr, i);
    {
        RValueHolder result;
        Args args{Str("{1}-{0}"), array};
        ConsoleCapture capture;
        Call(result, F_ShowDebugMessageExt, args);
        EXPECT_EQ(capture.Joined(), "2-one\n");
    }
    struct ErrorCase {
        RValue* format;
        RValue* values;
        const char* message;
    };
    const ErrorCase errors[] = {
        {Real(1), array, "show_debug_message_ext :: argument 0 is not a string"},
        {Str("{0}"), Str("x"), "show_debug_message_ext :: argument 1 is not an array"},
    };
    for (const ErrorCase& e : errors) {
        RValueHolder result;
        Args args{e.format, e.values};
        EXPECT_NE(RaisedBy([&] { Call(result, F_ShowDebugMessageExt, args); }).find(e.message),
                  std::string::npos)
            << e.message;
    }
}

TEST_F(MiscDebugTest, OverlaySwitches) {
    RValueHolder result;
    {
        // An undefined second argument turns the frame-time window on. The scale of 10 is limited
        // to 4, and the missing opacity becomes 0.8.
        Args args{Bool(1), Undefined(), Real(10)};
        Call(result, F_ShowDebugOverlay, args);
    }
    EXPECT_EQ(g_DebugOverlayState, kOverlayOpenBit | kOverlayFrameTimeBit);
    EXPECT_EQ(g_DebugOverlayOpenWindows, kOverlayOpenBit | kOverlayFrameTimeBit);
    EXPECT_FLOAT_EQ(g_DebugOverlayScale, 4.0f);
    EXPECT_FLOAT_EQ(g_DebugOverlayOpacity, 0.8f);
    {
        Args none{};
        Call(result, F_IsDebugOverlayOpen, none);
        EXPECT_EQ(result.kind, static_cast<uint32_t>(VALUE_BOOL));
        EXPECT_EQ(result.val, 1.0);
    }
    {
        // Closing keeps the open-window mask; a false second argument drops
        // the frame-time window from it; scale and opacity are limited.
        Args args{Bool(0), Bool(0), Real(0.1), Real(-3)};
        Call(result, F_ShowDebugOverlay, args);
    }
    // State and window mask part here. The state loses the open bit but keeps the frame-time bit
    // from the first call; the mask does the opposite. The scale 0.1 rises to 0.5 and the opacity
    // -3 to 0.
    EXPECT_EQ(g_DebugOverlayState, kOverlayFrameTimeBit);
    EXPECT_EQ(g_DebugOverlayOpenWindows, kOverlayOpenBit);
    EXPECT_FLOAT_EQ(g_DebugOverlayScale, 0.5f);
    EXPECT_FLOAT_EQ(g_DebugOverlayOpacity, 0.0f);
    {
        // Builds on the state left by the calls above. Turning the log on sets the open bit as
        // well as the log bit; turning it off clears both, so the overlay reads as closed although
        // the frame-time bit is still set.
        Args on{Bool(1)};
        Call(result, F_ShowDebugLog, on);
        EXPECT_EQ(g_DebugOverlayState, kOverlayOpenBit | kOverlayFrameTimeBit | kOverlayLogBit);
        Args off{Bool(0)};
        Call(result, F_ShowDebugLog, off);
        EXPECT_EQ(g_DebugOverlayState, kOverlayFrameTimeBit);
        Args none{};
        Call(result, F_IsDebugOverlayOpen, none);
        EXPECT_EQ(result.val, 0.0);
    }
}

// Options match by their first n characters and set the runner switches;
// every call queues the option text for the debugger.
TEST_F(MiscDebugTest, DebugEventSwitches) {
    // These switches are globals of the whole process and are put back by hand. The loop uses
    // EXPECT, which carries on after a failure, so the restoring lines at the end are still
    // reached.
    const bool savedTrace = g_VMTraceSwitch;
    const bool savedBadRefs = g_VMIgnoreUnresolved;
    const bool savedThreadMode = g_GC.requestedThreadMode;
    const bool savedOutput = GetOutputDebugString();
    const bool savedBreak = g_BreakOnError;
    struct Case {
        const char* option;
        // Lambdas without captures convert to this plain function pointer, which works because the
        // switches are globals. The value is read after the call, not when the table is built.
        bool (*read)();
        bool expected;
    };
    // Where a switch has two settings, the rows ask for both in turn, so one that already had the
    // first value still has to change. VMTraceOnAndMore is accepted because only the leading
    // characters count, and MultithreadGCOf shows that the last letter of Off is not needed.
    const Case cases[] = {
        {"VMTraceOn", [] { return g_VMTraceSwitch; }, true},
        {"VMTraceOff", [] { return g_VMTraceSwitch; }, false},
        {"VMTraceOnAndMore", [] { return g_VMTraceSwitch; }, true},
        {"VMBadRefsIgnore", [] { return g_VMIgnoreUnresolved; }, true},
        {"VMBadRefsCrash", [] { return g_VMIgnoreUnresolved; }, false},
        {"MultithreadGCOn", [] { return g_GC.requestedThreadMode; }, true},
        {"MultithreadGCOf", [] { return g_GC.requestedThreadMode; }, false},
        {"OutputDebugOn", [] { return GetOutputDebugString(); }, true},
        {"OutputDebugOff", [] { return GetOutputDebugString(); }, false},
        {"BreakOnError", [] { return g_BreakOnError; }, true},
    };
    for (const Case& c : cases) {
        RValueHolder result;
        Args args{Str(c.option)};
        Call(result, F_DebugEvent, args);
        EXPECT_EQ(c.read(), c.expected) << c.option;
        EXPECT_EQ(result.kind, static_cast<uint32_t>(VALUE_OBJECT)) << c.option;
        EXPECT_EQ(TakeDebuggerMessages(), std::vector<std::string>{std::string("1:") + c.option});
    }
    g_VMTraceSwitch = savedTrace;
    g_VMIgnoreUnresolved = savedBadRefs;
    g_GC.requestedThreadMode = savedThreadMode;
    SetOutputDebugString(savedOutput);
    g_BreakOnError = savedBreak;
}

TEST_F(MiscDebugTest, DebugEventResults) {
    {
        // Unknown options (and a prefix too short to match) give an empty struct.
        for (const char* option : {"NoSuchOption", "DumpM", "VMTrace", ""}) {
            RValueHolder result;
            Args args{Str(option)};
            ConsoleCapture capture;
            Call(result, F_DebugEvent, args);
            ASSERT_EQ(result.kind, static_cast<uint32_t>(VALUE_OBJECT)) << option;
            // An empty struct may have no property map at all, so null is accepted before the
            // count is read.
            EXPECT_TRUE(result.pObject->m_propertyMap == nullptr ||
                        result.pObject->m_propertyMap->GetCount() == 0)
                << option;
            EXPECT_TRUE(capture.Get().empty()) << option;
        }
    }
    {
        // "DumpMe" is DumpMemory: the non-zero figures as int64 values.
        RValueHolder result;
        Args args{Str("DumpMe"), Bool(1)};
        ConsoleCapture capture;
        Call(result, F_DebugEvent, args);
        RValue* used = Property(result, "totalUsed");
        ASSERT_NE(used, nullptr);
        EXPECT_EQ(used->kind & KIND_MASK, static_cast<uint32_t>(VALUE_INT64));
        EXPECT_GT(used->v64, 0);
        EXPECT_TRUE(capture.Get().empty()); // quiet
    }
    {
        RValueHolder result;
        Args args{Str("GetUsedMem")};
        Call(result, F_DebugEvent, args);
        RValue* used = Property(result, "usedMem");
        ASSERT_NE(used, nullptr);
        EXPECT_EQ(used->kind & KIND_MASK, static_cast<uint32_t>(VALUE_INT64));
        EXPECT_GT(used->v64, 0);
    }
}

TEST_F(MiscDebugTest, DebugEventResourceCounts) {
    const int32_t list = AllocDsListIndex();
    const std::vector<std::string> kinds = {"list",       "map",    "queue",   "grid", "priority",
                                            "stack",      "mpGrid", "buffer",  "",     "audioEmitter",
                                            "partSystem", "",       "partType"};
    std::vector<std::string> expectedNames;
    for (const std::string& kind : kinds) {
        if (kind.empty()) {
            // Kinds come with three names each, except two that have a single count. The first of
            // these follows eight full kinds, 8 * 3 = 24 names, and stands for surfaces; the
            // second follows 24 + 1 + 6 = 31 names and stands for particle emitters.
            expectedNames.push_back(expectedNames.size() == 24 ? "surfaceCount" : "partEmitterCount");
            continue;
        }
        for (const char* suffix : {"Count", "MaxIndex", "ArrayAllocatedSize"})
            expectedNames.push_back(kind + suffix);
    }
    for (const char* single :
         {"timeSourceCount", "spriteCount", "pathCount", "fontCount", "roomCount", "timelineCount"})
        expectedNames.push_back(single);

    // Quiet with exactly two arguments; a third argument makes the second not count.
    {
        RValueHolder result;
        Args args{Str("ResourceCounts"), Bool(1)};
        ConsoleCapture capture;
        Call(result, F_DebugEvent, args);
        EXPECT_TRUE(capture.Get().empty());
        // The comparison relies on the names being used for the first time in the order the
        // routine adds them, since NamesInSlotOrder sorts by slot id.
        EXPECT_EQ(NamesInSlotOrder(result), expectedNames);
        int32_t highest = -1, slots = 0;
        // Nothing creates or destroys a list between the built-in's call and this count, so both
        // see the same lists.
        const int32_t lists = CountLiveDsLists(&highest, &slots);
        EXPECT_EQ(RealProperty(result, "listCount"), lists);
        EXPECT_EQ(RealProperty(result, "listMaxIndex"), highest);
        EXPECT_EQ(RealProperty(result, "listArrayAllocatedSize"), slots);
        EXPECT_EQ(RealProperty(result, "mpGridMaxIndex"), -1.0);
        EXPECT_EQ(Property(result, "instanceCount"), nullptr); // no room
    }
    {
        // A current room adds the instance count. It is unset again right after the call, because
        // a failed ASSERT below would leave the test before a later reset.
        Room_SetCurrent(true);
        RValueHolder result;
        Args args{Str("ResourceCounts"), Bool(1), Undefined()};
        ConsoleCapture capture;
        Call(result, F_DebugEvent, args);
        Room_SetCurrent(false);
        const std::vector<std::string>& lines = capture.Get();
        // One heading, 11 kinds with three figures, 2 lines for surfaces and particle emitters, 6
        // single counts and the instances: 1 + 11 + 2 + 6 + 1 = 21. Here the two lone counts
        // follow the particle types, while in the struct they stand between the other kinds.
        ASSERT_EQ(lines.size(), 21u);
        EXPECT_EQ(lines[0], "Resource Counts\n");
        EXPECT_EQ(lines[1].rfind("DS Lists: ", 0), 0u);
        EXPECT_EQ(lines[11], "Particle Types : 0 (Max Index -1 Allocated Size 0)\n");
        EXPECT_EQ(lines[12], "Surfaces: 0\n");
        EXPECT_EQ(lines[13], "Particle Emitters: 0\n");
        EXPECT_EQ(lines[19], "Timelines: 0\n");
        EXPECT_EQ(lines[20], "Instances: 0\n");
        EXPECT_EQ(RealProperty(result, "instanceCount"), 0.0);
    }
    {
        // The sprite table's occupied slots: an empty slot between two sprites.
        Sprite_SetEntry(0, new CSprite(), "spr_a");
        Sprite_SetEntry(2, new CSprite(), "spr_b");
        RValueHolder result;
        Args args{Str("ResourceCounts"), Bool(0)};
        ConsoleCapture capture;
        Call(result, F_DebugEvent, args);
        InitSprites();
        // Slots 0 and 2 are taken, so a count by highest index would give 3.
        EXPECT_EQ(RealProperty(result, "spriteCount"), 2.0);
        const std::vector<std::string>& lines = capture.Get();
        EXPECT_NE(std::find(lines.begin(), lines.end(), "Sprites: 2\n"), lines.end());
    }
    DestroyDsList(list);
}

TEST_F(MiscDebugTest, DebugEventDumpInstances) {
    CreateObjectResource(0, "obj_player", -1);
    Room_SetCurrent(true);
    CInstance* first = CreateInstance(0);
    // Made directly with a null object, so the dump has no name to print and writes the
    // unknown-type line, which ends in a space.
    CInstance* second = new CInstance(NextInstanceId++, nullptr);
    Room_AddActive(first);
    Room_AddActive(second);
    RValueHolder result;
    Args args{Str("DumpInstances")};
    ConsoleCapture capture;
    Call(result, F_DebugEvent, args);
    EXPECT_EQ(capture.Get(),
              (std::vector<std::string>{"Instance 0 of type obj_player\n", "Instance 1 of unknown type \n"}));
    // This instance was made with new, outside CreateInstance, and is deleted here before
    // DestroyAllInstances runs. The object table goes after the instances made from it.
    delete second;
    DestroyAllInstances();
    FreeObjectTable();
    Room_SetCurrent(false);
}

TEST_F(MiscDebugTest, DebugEventCrashNowEndsTheProcess) {
    // This style starts the test program again for the child instead of only forking, which
    // matters in a process that may have other threads. The crash happens in the child, so this
    // process goes on.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            RValueHolder result;
            Args args{Str("CrashNow")};
            Call(result, F_DebugEvent, args);
        },
        "");
}

TEST_F(MiscDebugTest, GcControls) {
    const bool savedAutomatic = g_GC.automatic;
    const int64_t savedBudget = GCGetTargetFrameTime();
    RValueHolder result;
    {
        Args off{Bool(0)};
        Call(result, F_GcEnable, off);
        Args none{};
        Call(result, F_GcIsEnabled, none);
        EXPECT_EQ(result.kind, static_cast<uint32_t>(VALUE_REAL));
        EXPECT_EQ(result.val, 0.0);
        Args on{Bool(1)};
        Call(result, F_GcEnable, on);
        Call(result, F_GcIsEnabled, none);
        EXPECT_EQ(result.val, 1.0);
    }
    {
        // A negative time is limited to 0. The getter returns an int64, so the figure is in v64
        // and not in val.
        Args negative{Real(-5)};
        Call(result, F_GcTargetFrameTime, negative);
        Args none{};
        Call(result, F_GcGetTargetFrameTime, none);
        EXPECT_EQ(result.kind, static_cast<uint32_t>(VALUE_INT64));
        EXPECT_EQ(result.v64, 0);
        // 5,000,000,000 is above the 32-bit limit of 4,294,967,295, so it survives only if setter
        // and getter both keep 64 bits.
        Args big{Int64(5000000000LL)};
        Call(result, F_GcTargetFrameTime, big);
        Call(result, F_GcGetTargetFrameTime, none);
        EXPECT_EQ(result.v64, 5000000000LL);
    }
    {
        // Cleared first, so the values below can only come from the call. The call just files a
        // request with target 3: the flag is still set afterwards. Clearing it again keeps a later
        // collection step from acting on it.
        g_GC.collectRequested = false;
        g_GC.nextTarget = 0;
        Args none{};
        Call(result, F_GcCollect, none);
        EXPECT_TRUE(g_GC.collectRequested);
        EXPECT_EQ(g_GC.nextTarget, 3);
        g_GC.collectRequested = false;
        g_GC.nextTarget = 0;
    }
    GCSetAutomatic(savedAutomatic);
    GCSetTargetFrameTime(savedBudget);
}

// The eight fields in order, the figures of the last collected generation,
// and the registry's objects by generation.
TEST_F(MiscDebugTest, GcGetStats) {
    for (int i = 0; i < 10; ++i)
        NewStruct(); // unreachable
    GCCollect(0);
    // The figures come from the last finished collection; these two conditions make
    // g_GCGenerations[0] the right place to compare with.
    ASSERT_TRUE(g_GC.finished);
    ASSERT_EQ(g_GC.lastCollectedTarget, 0);
    RValueHolder result;
    Args none{};
    Call(result, F_GcGetStats, none);
    ASSERT_EQ(result.kind, static_cast<uint32_t>(VALUE_OBJECT));
    EXPECT_EQ(NamesInSlotOrder(result),
              (std::vector<std::string>{"objects_touched", "objects_collected", "traversal_time",
                                        "collection_time", "gc_frame", "generation_collected",
                                        "num_generations", "num_objects_in_generation"}));
    EXPECT_EQ(RealProperty(result, "objects_touched"), g_GCGenerations[0].m_marked);
    EXPECT_EQ(RealProperty(result, "objects_collected"), g_GCGenerations[0].m_freed);
    // At least 10 and not exactly 10, since other unreachable objects may be freed in the same
    // run.
    EXPECT_GE(RealProperty(result, "objects_collected"), 10.0);
    EXPECT_EQ(RealProperty(result, "traversal_time"), static_cast<double>(g_GCGenerations[0].m_time));
    // The time is reported as its low 32 bits, so the expected value is cut the same way.
    EXPECT_EQ(RealProperty(result, "collection_time"), static_cast<uint32_t>(GCGetCollectionTime()));
    EXPECT_EQ(RealProperty(result, "gc_frame"), g_GC.collectionCounter);
    EXPECT_EQ(RealProperty(result, "generation_collected"), 0.0);
    EXPECT_EQ(RealProperty(result, "num_generations"), 5.0);
    RValue* perGeneration = Property(result, "num_objects_in_generation");
    ASSERT_NE(perGeneration, nullptr);
    ASSERT_EQ(perGeneration->kind & KIND_MASK, static_cast<uint32_t>(VALUE_ARRAY));
    ASSERT_EQ(perGeneration->pArray->length, 5);
    double total = 0.0;
    for (int g = 0; g < 5; ++g)
        total += perGeneration->pArray->items[g].val;
    // Counted after the stats struct was made; the array's holder may have
    // joined the registry since.
    EXPECT_LE(total, static_cast<double>(g_GCRegistry.m_liveCount));
    // Together the two bounds allow the total to equal the live count or to be one short of it.
    EXPECT_GE(total + 1.0, static_cast<double>(g_GCRegistry.m_liveCount));

    // Without a finished collection the generation figures are 0.
    g_GC.finished = false;
    RValueHolder unfinished;
    Call(unfinished, F_GcGetStats, none);
    EXPECT_EQ(RealProperty(unfinished, "objects_touched"), 0.0);
    EXPECT_EQ(RealProperty(unfinished, "objects_collected"), 0.0);
    EXPECT_EQ(RealProperty(unfinished, "traversal_time"), 0.0);
}

TEST_F(MiscDebugTest, GameSpeed) {
    struct Case {
        double value;
        int32_t type;
        double fps; // after the call; NAN: unchanged
    };
    // The rows share one clock and run in order, so the 30 expected for type 2 is what the row
    // before it left. Type 0 takes frames per second, type 1 microseconds per frame: 1,000,000 /
    // 16,666 is about 60.0024. A value of 0 with type 1 gives 0 and no division by zero.
    const Case cases[] = {
        {60, 0, 60.0},  {16666, 1, 1000000.0 / 16666.0}, // about 60.0024
        {0, 1, 0.0},    {30, 0, 30.0},
        {500, 2, 30.0}, // other types change nothing
        {0, 7, 0.0},    // 0 sets 0 whatever the type
    };
    for (const Case& c : cases) {
        RValueHolder result;
        Args args{Real(c.value), Real(c.type)};
        Call(result, F_GameSetSpeed, args);
        EXPECT_DOUBLE_EQ(g_GameClock.GetSetFPS(), c.fps) << c.value << " type " << c.type;
    }
    EXPECT_NEAR(1000000.0 / 16666.0, 60.0024, 1e-4);

    RValueHolder result;
    // The 0 here is the type, frames per second. The last row of the table left the speed at 0.
    Args none{Real(0)};
    Call(result, F_GameGetSpeed, none); // no positive speed set
    EXPECT_EQ(result.val, 0.0);
    Args sixty{Real(60), Real(0)};
    Call(result, F_GameSetSpeed, sixty);
    Args fps{Real(0)};
    Call(result, F_GameGetSpeed, fps);
    EXPECT_DOUBLE_EQ(result.val, 60.0);
    // Type 1 turns the rate round: 60 per second is about 16,666.67 microseconds per frame.
    Args micros{Real(1)};
    Call(result, F_GameGetSpeed, micros);
    EXPECT_DOUBLE_EQ(result.val, 1000000.0 / 60.0);

    // A refused speed must leave the clock alone; the check after it finds the 60 set above.
    Args backwards{Real(-1), Real(0)};
    EXPECT_NE(RaisedBy([&] {
                  Call(result, F_GameSetSpeed, backwards);
              }).find("game_set_speed() - game time can't run backwards"),
              std::string::npos);
    EXPECT_DOUBLE_EQ(g_GameClock.GetSetFPS(), 60.0);
    // The clock is global, so the speed is taken off again for the tests that follow.
    g_GameClock.SetFPS(0.0);
}

} // namespace
