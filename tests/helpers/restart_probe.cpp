// A pre-graphics hook library (options.ini PreGraphicsInitFile) that the
// restart test loads into the runner: it runs inside each game of a
// same-process restart, before that game's data is read.
//
//   argument "change": changes what a game can change (globals, data
//                      structures, the generator, the time zone, the
//                      parser settings, the unhandled-exception handler,
//                      the extension packages, a queued asynchronous event,
//                      event handlers, the last error, the debug overlay and
//                      console, a GIF recording, a buffer, the reference
//                      counts, the
//                      interpreter's debugger state and breakpoints, the
//                      secure save's identifier file, the legacy variable
//                      names and byte table, the rollback checks, the game
//                      speed) and prints what it did;
//   argument "switches": turns the interpreter trace off (debug_event) and
//                      prints it;
//   argument "report": prints the state every area is in.
//
// The runner it is loaded into exports its symbols (runner_exports), so the
// library calls the runtime directly and the built-ins through the registry.
#include "Base/BufferTable.h"
#include "Base/DebugServices.h"
#include "Base/DebugServicesNull.h"
#include "Core/ErrorReport.h"
#include "Core/Exception.h"
#include "Core/Function.h"
#include "Core/GC.h"
#include "Core/Internal/Breakpoint.h"
#include "Core/Internal/VMExec.h"
#include "Core/RValue.h"
#include "Core/Variable.h"
#include "Data/DSContainers.h"
#include "Data/DSHandles.h"
#include "Data/DSJSON.h"
#include "Data/DSSecureSave.h"
#include "Events/AsyncRequests.h"
#include "Events/ReferencesNull.h"
#include "Extensions/Extensions.h"
#include "Graphics/GIFBuiltins.h"
#include "Graphics/GraphicsWindow.h"
#include "Library/DateBuiltins.h"
#include "Objects/Events.h"
#include "Platform/MemoryManager.h"
#include "Run/GameFile.h"
#include "Run/InitFunctions.h"
#include "Run/Language.h"
#include "Run/OptionsIni.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

RValue Real(double d) {
    RValue value;
    value.val = d;
    value.flags = 0;
    value.kind = VALUE_REAL;
    return value;
}

RValue Text(const char* text) {
    RValue value;
    value.v64 = 0;
    value.flags = 0;
    value.kind = VALUE_UNDEFINED;
    CreateStringValue(&value, text);
    return value;
}

// Calls the built-in of that name; *out (released first) is its result.
// Prints and leaves *out undefined when no built-in has the name.
void CallInto(RValue* out, const char* name, std::initializer_list<RValue> args) {
    out->ReleaseIfCounted();
    out->kind = VALUE_UNDEFINED;
    int32_t id = -1;
    if (!FindFunctionId(name, &id)) {
        std::printf("probe: no built-in %s\n", name);
        return;
    }
    std::vector<RValue> values(args);
    std::vector<RValue*> pointers;
    for (RValue& value : values)
        pointers.push_back(&value);
    CallBuiltinByIndex(nullptr, nullptr, *out, static_cast<int>(pointers.size()), id,
                       pointers.empty() ? nullptr : pointers.data());
    for (RValue& value : values)
        value.ReleaseIfCounted();
}

// A built-in whose result is a number; -1 for any other result.
double Call(const char* name, std::initializer_list<RValue> args) {
    RValueHolder result;
    CallInto(&result, name, args);
    const uint32_t kind = result.kind & KIND_MASK;
    return kind == VALUE_REAL || kind == VALUE_BOOL ? result.val : -1;
}

// A file whose first line is known, read as the machine identifier.
constexpr const char* kProbeIdentifierPath = "/proc/sys/kernel/ostype";
constexpr const char* kProbeIdentifier = "Linux";

// The instruction word a breakpoint of the first game is set on.
uint32_t g_probeWord = 0;

bool ReadsProbeIdentifier() {
    char* identifier = nullptr;
    GetMachineIdentifier(&identifier);
    const bool same = std::strcmp(identifier, kProbeIdentifier) == 0;
    MEMORY_FREE(identifier);
    return same;
}

// What the first game leaves behind in the event, error, debug, recording,
// reference, interpreter and secure-save areas.
void ChangeMore() {
    RValueHolder asyncMap;
    CallInto(&asyncMap, "ds_map_create", {});
    CreateAsyncEvent(static_cast<int32_t>(asyncMap.val), 70);
    CurrentEventType = kEventTypeOther;
    CurrentEventSubtype = kEventSubtypeUserBase;
    CurrentEventObject = 0;
    EventNestingDepth = 2;
    ShowUncaughtError("probe error", false);
    g_DebugOverlayState = 1u << 30;
    g_DebugOverlayOpenWindows = 2;
    DebugRefCount = 3;
    g_GameQuiet = true;
    g_BreakOnError = true;
    DebugConsole_Output(1, "probe message");
    const double gif = Call("gif_open", {Real(8), Real(8)});
    CreateBuffer(16, 1, 1);
    g_ParticleSystemSlots = 5;
    g_ParticleTypeSlots = 6;
    g_VMDebuggerAttached = true;
    g_VMStepping.mode = 1;
    g_VMIgnoreUnresolved = true;
    g_VMUncaughtPosition = 12;
    AddBreakpointSlot(&g_probeWord, 0, nullptr);
    g_BreakpointsSuspended = 1;
    SetMachineIdentifierPath(kProbeIdentifierPath);
    // What the game data's variable chunk does not replace.
    const int32_t legacy = FindOrAddLegacyVariable("probe_legacy");
    Variable_Global_Init();
    g_LegacyGlobalBytes[3] = 1;
    g_RollbackManagedChecks = true;
    g_RollbackReadOnlyCount = 2;
    g_RollbackReasonText = "probe reason";
    std::printf(
        "probe: changed events=%d error=%s console=%d gif=%g buffers=%d breakpoints=%d identifier=%s\n",
        AsyncEvent_PendingCount(), GetLastErrorText(), DebugConsole_PendingCount(), gif,
        CountBuffers(nullptr, nullptr), CountBreakpointSlots(),
        ReadsProbeIdentifier() ? "probe file" : "default");
    Call("game_set_speed", {Real(45), Real(0)});
    std::printf("probe: changed legacy variable=%d legacy bytes=%d rollback checks=%d speed=%g\n", legacy,
                g_LegacyGlobalByteCount, g_RollbackManagedChecks ? 1 : 0, Call("game_get_speed", {Real(0)}));
}

void Change() {
    MakeGlobalObject();
    Call("variable_global_set", {Text("probe_score"), Real(42)});
    RValueHolder map;
    CallInto(&map, "ds_map_create", {});
    Call("ds_map_add", {map, Text("key"), Text("value")});
    Call("ds_map_create", {});
    Call("ds_list_create", {});
    Call("ds_grid_create", {Real(2), Real(2)});
    Call("ds_set_precision", {Real(0.5)});
    Call("random_set_seed", {Real(1234)});
    Call("date_set_timezone", {Real(1)});
    g_JSONStrictEndCheck = false;
    g_JSONMarkerDecodingOff = true;
    g_UnhandledExceptionHandler = Real(7);
    Extension_AddPackage("ProbePackage", "1.0");
    std::printf("probe: changed global=%g maps=%d seed=%g timezone=%g packages=%d\n",
                Call("variable_global_get", {Text("probe_score")}), CountLiveDsMaps(nullptr, nullptr),
                Call("random_get_seed", {}), Call("date_get_timezone", {}),
                Extension_FindPackage("ProbePackage") >= 0 ? 1 : 0);
    ChangeMore();
}

// The variable tables before the game data is read: the names a game gave
// slots, the legacy list (read as the old layout reads slot names), the
// legacy byte table, the rollback checks and the built-in variables.
void ReportVariables() {
    const bool newLayout = g_VariableNewLayout;
    g_VariableNewLayout = false;
    const std::string legacyName = GetVariableSlotName(kFirstUserVariableSlot);
    g_VariableNewLayout = true;
    const std::string slotName = GetVariableSlotName(kFirstUserVariableSlot);
    g_VariableNewLayout = newLayout;
    std::printf(
        "probe: variables layout new=%d globals=%d first game's name=%d probe name=%d first slot='%s' "
        "first legacy='%s' legacy bytes=%d\n",
        newLayout ? 1 : 0, GetGlobalVariableCount(), FindVariableSlotInMap("first_only_score"),
        FindVariableSlotInMap("probe_score"), slotName.c_str(), legacyName.c_str(), g_LegacyGlobalByteCount);
    std::printf("probe: rollback checks=%d read only=%d reason='%s' built-in argument=%d\n",
                g_RollbackManagedChecks ? 1 : 0, g_RollbackReadOnlyCount, g_RollbackReasonText,
                FindBuiltinVariable("argument"));
}

void Report() {
    int32_t highest = 0;
    int32_t slots = 0;
    std::printf("probe: global object=%s\n", g_pGlobalObject == nullptr ? "none" : "made");
    const int32_t maps = CountLiveDsMaps(&highest, &slots);
    std::printf("probe: ds maps live=%d slots=%d\n", maps, slots);
    const int32_t lists = CountLiveDsLists(&highest, &slots);
    std::printf("probe: ds lists live=%d slots=%d\n", lists, slots);
    const int32_t grids = CountLiveDsGrids(&highest, &slots);
    std::printf("probe: ds grids live=%d slots=%d\n", grids, slots);
    std::printf("probe: ds precision=%g\n", DsPrecision);
    std::printf("probe: random seed=%g first draws=%g,%g\n", Call("random_get_seed", {}),
                Call("irandom", {Real(1000000)}), Call("irandom", {Real(1000000)}));
    std::printf("probe: timezone=%g\n", Call("date_get_timezone", {}));
    std::printf("probe: json strict=%d markers off=%d\n", g_JSONStrictEndCheck ? 1 : 0,
                g_JSONMarkerDecodingOff ? 1 : 0);
    std::printf("probe: unhandled handler kind=%u\n", g_UnhandledExceptionHandler.kind & KIND_MASK);
    std::printf("probe: options cursor=%d altenter=%d pauseinactive=%d window=%08X constants=%d reads=%d "
                "landscape=%d version=%d hooks=%d\n",
                g_OptionShowCursor ? 1 : 0, g_OptionAltEnter ? 1 : 0, g_OptionPauseInactive ? 1 : 0,
                Window_GetColourWord(), static_cast<int32_t>(GetOptionConstants().size()), OPTN_LoadCount(),
                g_OrientLandscape ? 1 : 0, g_GameVersionMajor,
                static_cast<int32_t>(GetPreGraphicsHooks().size()));
    const LanguageTable& languages = GetLanguageTable();
    std::printf("probe: languages count=%d entries=%d current=%d\n", languages.languageCount,
                languages.entryCount, languages.currentLanguage);
    std::printf("probe: packages=%d\n", Extension_FindPackage("ProbePackage") >= 0 ? 1 : 0);
    std::printf("probe: events pending=%d depth=%d current=%d,%d,%d\n", AsyncEvent_PendingCount(),
                EventNestingDepth, CurrentEventObject, CurrentEventType, CurrentEventSubtype);
    std::printf("probe: error occurred=%d ending=%d last='%s'\n", g_ErrorOccurred, g_ErrorEnding,
                GetLastErrorText());
    std::printf("probe: debug overlay=%u windows=%u refs=%d quiet=%d trace=%d break on error=%d console=%d\n",
                g_DebugOverlayState, g_DebugOverlayOpenWindows, DebugRefCount, g_GameQuiet ? 1 : 0,
                g_VMTraceSwitch ? 1 : 0, g_BreakOnError ? 1 : 0, DebugConsole_PendingCount());
    std::printf("probe: gif recorders=%d\n", GifRecorderSlotCount());
    int32_t bufferSlots = 0;
    const int32_t buffers = CountBuffers(nullptr, &bufferSlots);
    std::printf("probe: buffers live=%d slots=%d\n", buffers, bufferSlots);
    std::printf("probe: particle slots systems=%d types=%d\n", g_ParticleSystemSlots, g_ParticleTypeSlots);
    std::printf("probe: interpreter attached=%d stepping=%d ignore unresolved=%d uncaught=%d breakpoints=%d "
                "suspended=%d\n",
                g_VMDebuggerAttached ? 1 : 0, g_VMStepping.mode, g_VMIgnoreUnresolved ? 1 : 0,
                g_VMUncaughtPosition, CountBreakpointSlots(), g_BreakpointsSuspended);
    std::printf("probe: secure save identifier=%s\n", ReadsProbeIdentifier() ? "probe file" : "default");
    std::printf("probe: collector enabled=%d\n", GCIsEnabled() ? 1 : 0);
    ReportVariables();
    std::printf("probe: game speed=%g\n", Call("game_get_speed", {Real(0)}));
}

} // namespace

extern "C" void PreGraphicsInitialisation(const char* argument) {
    InitQXLFunctions();
    if (std::strcmp(argument, "change") == 0) {
        Change();
    } else if (std::strcmp(argument, "switches") == 0) {
        Call("debug_event", {Text("VMTraceOff")});
        std::printf("probe: changed vm trace=%d\n", g_VMTraceSwitch ? 1 : 0);
    } else {
        Report();
    }
    std::fflush(stdout);
}
