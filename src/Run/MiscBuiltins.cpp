/*
 * Implements script built-ins for events, native library calls, debug output and the debug
 * overlay, alarms, the garbage collector, game speed and extension queries. A built-in gets the
 * result slot, self, other and the arguments; it converts the arguments with the GetArg helpers,
 * tests what it needs, then calls the engine module that does the work or changes a global switch.
 * After raising an error the code returns explicitly, so nothing here relies on the raise leaving
 * the function. Debug messages of the show_debug_message family all end in WriteDebugText, and the
 * structs that debug_event and gc_get_stats answer start in NewPlainStruct. The row tables at the
 * end tie each script name to its function and argument count, and the functions rely on those
 * counts when they index args.
 */
#include "Run/MiscBuiltins.h"

#include "Base/BufferTable.h"
#include "Base/DebugServices.h"
#include "Base/UTF8.h"
#include "Base/WallpaperMode.h"
#include "Core/Conversion.h"
#include "Core/Error.h"
#include "Core/Function.h"
#include "Core/GC.h"
#include "Core/Main.h"
#include "Core/Method.h"
#include "Core/RunState.h"
#include "Core/Text.h"
#include "Core/ValueArray.h"
#include "Core/Variable.h"
#include "Data/DSHandles.h"
#include "Events/AsyncRequests.h"
#include "Extensions/Extensions.h"
#include "Graphics/GIFBuiltins.h"
#include "Graphics/Surfaces.h"
#include "Library/DateBuiltins.h"
#include "Objects/Events.h"
#include "Objects/Instance.h"
#include "Objects/ObjectMain.h"
#include "Objects/RoomServices.h"
#include "Objects/VariableBuiltins.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Platform/ProcessMemory.h"
#include "Room/ResourceCounts.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <string_view>

namespace {

// ---- Small helpers ----------------------------------------------------------------------------

void SetBool(RValue& result, bool value) {
    // The old value is released before the fields are overwritten; in the other order the
    // reference it holds could no longer be given up.
    result.ReleaseIfCounted();
    result.val = value ? 1.0 : 0.0;
    result.flags = 0;
    result.kind = VALUE_BOOL;
}

// Only the bits under KIND_MASK name the kind, so the raw kind must be masked before it is
// compared.
bool IsUndefined(const RValue* value) {
    return (value->kind & KIND_MASK) == VALUE_UNDEFINED;
}

// Argument n was passed and is not undefined.
bool Given(int argc, const RValue* args, int n) {
    // The order of the tests matters: args[n] may be read only once args and argc have shown that
    // it exists.
    return args != nullptr && argc > n && !IsUndefined(&args[n]);
}

// Self is an instance (the built-ins that read instance fields refuse any
// other object).
CInstance* SelfInstance(CInstance* self) {
    // The null test comes first because AsObject(self) is dereferenced for its kind. Callers get
    // null for a struct as well as for no self, and treat both alike.
    return self != nullptr && AsObject(self)->m_kind == OBJECT_KIND_INSTANCE ? self : nullptr;
}

// A new plain struct in result.
VVObjectBase* NewPlainStruct(RValue& result) {
    // The struct belongs to result; the returned pointer is only a way to fill it and is good no
    // longer than result holds it. F_GcGetStats gives up when it is null.
    result.ReleaseIfCounted();
    CreateStructValue(&result);
    SetPlainStructPrototype(&result);
    return result.pObject;
}

// ---- Debug messages ---------------------------------------------------------------------------

constexpr size_t kDebugMessageWhole = 1024;
// One less than the whole, so that a piece and its terminator together fill a buffer of 1024
// bytes.
constexpr size_t kDebugMessagePiece = 1023;

// The output console takes a text longer than kDebugMessageWhole bytes in
// pieces of kDebugMessagePiece bytes and the rest with the line feed.
void WriteDebugText(const char* text) {
    const size_t length = std::strlen(text);
    if (length > kDebugMessageWhole) {
        // Subtracting 1 keeps the rest between 1 and 1023 bytes, so the line feed never goes out
        // with an empty text. 1025 bytes give 1024 / 1023 = 1 piece and a rest of 2; 2046 bytes
        // give 1 piece and a rest of 1023; 2047 bytes give 2 pieces and a rest of 1.
        const size_t pieces = (length - 1) / kDebugMessagePiece;
        char piece[kDebugMessagePiece + 1];
        for (size_t i = 0; i < pieces; ++i) {
            std::memcpy(piece, text + i * kDebugMessagePiece, kDebugMessagePiece);
            piece[kDebugMessagePiece] = '\0';
            // The text travels as an argument of "%s", never as the format, so percent signs in a
            // script's message are printed as they are.
            OutputConsole->Output("%s", piece);
        }
        OutputConsole->Output("%s\n", text + pieces * kDebugMessagePiece);
    } else {
        OutputConsole->Output("%s\n", text);
    }
    // The debug console gets the text in one call, without the split and without a line feed, and
    // gets nothing while g_GameQuiet is set.
    if (!g_GameQuiet) DebugConsole_Output(1, "%s", text);
}

// FormatPlaceholders of the format with the texts of count values, written
// as a debug message.
void WriteFormattedMessage(const char* format, const RValue* values, int32_t count) {
    // Two parallel arrays: texts owns the converted strings and pointers holds their C strings for
    // FormatPlaceholders. With a count of zero both stay null, which delete[] accepts.
    std::string* texts = count > 0 ? new std::string[static_cast<size_t>(count)] : nullptr;
    const char** pointers = count > 0 ? new const char*[static_cast<size_t>(count)] : nullptr;
    // Frees both arrays on each way out, including the early return for a null message and an
    // exception thrown while a value is converted.
    struct Cleanup {
        std::string* texts;
        const char** pointers;
        ~Cleanup() {
            delete[] texts;
            delete[] pointers;
        }
    } cleanup{texts, pointers};
    for (int32_t i = 0; i < count; ++i) {
        texts[i] = GetArgString(values, i);
        // The pointer stays good because texts is never resized and the string is not touched
        // again before the arrays are deleted.
        pointers[i] = texts[i].c_str();
    }
    char* message = FormatPlaceholders(format, pointers, count);
    // Without a message nothing is written, not even an empty line.
    if (message == nullptr) return;
    struct Release {
        char* block;
        // The message block comes from the memory manager, so it must go back through
        // MemoryManager::Free and not through delete. The guard runs after WriteDebugText is done
        // with the text.
        ~Release() { MemoryManager::Free(block); }
    } release{message};
    WriteDebugText(message);
}

// ---- External calls ---------------------------------------------------------------------------

// False (after raising the message) in live-wallpaper mode.
bool ExternalAllowed(const char* name) {
    // Raising the message does not by itself stop the built-in, so the caller has to return when
    // the answer is false.
    RefuseInLiveWallpaper(name);
    return !WallpaperMode;
}

// ---- debug_event ------------------------------------------------------------------------------

enum class DebugOption {
    kDumpMemory,
    kCrashNow,
    kZrCallback,
    kGlDebug,
    kVMTraceOn,
    kVMTraceOff,
    kVMBadRefsIgnore,
    kVMBadRefsCrash,
    kMultithreadGCOn,
    kMultithreadGCOff,
    kOutputDebugOn,
    kOutputDebugOff,
    kBreakOnError,
    kResourceCounts,
    kDumpInstances,
    kGetUsedMem,
    // No row matched. debug_event then does nothing but answer its empty struct, the same as for
    // kZrCallback and kGlDebug.
    kNone,
};

// One option of debug_event. Only the first prefix characters of name are compared, so name may be
// longer than what a script has to write.
struct DebugOptionRow {
    const char* name;
    size_t prefix; // characters that must match
    DebugOption option;
};

// The prefix must be long enough to tell the rows apart. "DumpMemory" needs just "DumpMe", while
// the two MultithreadGC rows differ first at character 15 ("n" against "f"), so neither can use
// fewer. A new row whose prefix begins another row's text would make the order of the table
// matter.
constexpr DebugOptionRow kDebugOptions[] = {
    {"DumpMemory", 6, DebugOption::kDumpMemory},
    {"CrashNow", 8, DebugOption::kCrashNow},
    {"zr_callback", 11, DebugOption::kZrCallback},
    {"glDebug", 7, DebugOption::kGlDebug},
    {"VMTraceOn", 9, DebugOption::kVMTraceOn},
    {"VMTraceOff", 10, DebugOption::kVMTraceOff},
    {"VMBadRefsIgnore", 15, DebugOption::kVMBadRefsIgnore},
    {"VMBadRefsCrash", 14, DebugOption::kVMBadRefsCrash},
    {"MultithreadGCOn", 15, DebugOption::kMultithreadGCOn},
    {"MultithreadGCOff", 15, DebugOption::kMultithreadGCOff},
    {"OutputDebugOn", 13, DebugOption::kOutputDebugOn},
    {"OutputDebugOff", 14, DebugOption::kOutputDebugOff},
    {"BreakOnError", 12, DebugOption::kBreakOnError},
    {"ResourceCounts", 14, DebugOption::kResourceCounts},
    {"DumpInstances", 10, DebugOption::kDumpInstances},
    {"GetUsedMem", 10, DebugOption::kGetUsedMem},
};

// The comparison is case-sensitive and ignores what follows the prefix: "CrashNow2" matches
// CrashNow. A text shorter than the prefix does not match, since strncmp meets its terminator
// first; "Dump" therefore gives kNone.
DebugOption MatchDebugOption(const char* text) {
    for (const DebugOptionRow& row : kDebugOptions)
        if (std::strncmp(text, row.name, row.prefix) == 0) return row.option;
    return DebugOption::kNone;
}

// The callback F_DebugEvent hands to MemoryManager::ReportStats. The context is the result struct
// passed along with it, so the cast is right only for that pairing.
int AddMemoryCounter(void* context, const char* key, int64_t value) {
    AddMemoryCounterToStruct(static_cast<VVObjectBase*>(context), key, value);
    return 0;
}

// One kind with three figures: "<prefix>Count", "<prefix>MaxIndex" and
// "<prefix>ArrayAllocatedSize", and its report line.
struct CountedKind {
    // Goes in front of the three property names: "list" gives "listCount", "listMaxIndex" and
    // "listArrayAllocatedSize".
    const char* prefix;
    // A printf format that must take exactly three int32 figures in the order live count, highest
    // index, slot count. The compiler's format warnings are switched off around the tables, so a
    // mismatch would go unreported.
    const char* line;
    // Returns the live count and passes the other two figures out through its pointers.
    int32_t (*count)(int32_t* highestIndex, int32_t* slotCount);
};

// Counts one kind once and uses the same figures for the struct and for the report line. The quiet
// flag drops only the line; the properties are added either way.
void AddCountedKind(VVObjectBase* target, const CountedKind& kind, bool quiet) {
    // The start values are what gets reported if the counter leaves an output alone: no highest
    // index (-1) and no slots.
    int32_t highest = -1;
    int32_t slots = 0;
    const int32_t live = kind.count(&highest, &slots);
    const std::string prefix = kind.prefix;
    target->AddReal((prefix + "Count").c_str(), static_cast<double>(live), 0);
    target->AddReal((prefix + "MaxIndex").c_str(), static_cast<double>(highest), 0);
    target->AddReal((prefix + "ArrayAllocatedSize").c_str(), static_cast<double>(slots), 0);
    if (!quiet) DebugConsole->Output(kind.line, live, highest, slots);
}

// A kind with one figure. Here name is the full property name, not a prefix, and line is a format
// with a single int32.
struct SingleCount {
    const char* name;
    const char* line;
    int32_t (*count)();
};

void AddSingleCount(VVObjectBase* target, const SingleCount& single, bool quiet) {
    const int32_t value = single.count();
    target->AddReal(single.name, static_cast<double>(value), 0);
    if (!quiet) DebugConsole->Output(single.line, value);
}

// Report lines are printf formats of three (or one) int32 figures.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"

void ReportResourceCounts(VVObjectBase* target, bool quiet) {
    if (!quiet) DebugConsole->Output("Resource Counts\n");
    // The tables are static and constant, so they are set up once and not on each call.
    static const CountedKind kFirstKinds[] = {
        {"list", "DS Lists: %d (Max Index %d Allocated Size %d)\n", CountLiveDsLists},
        {"map", "DS Maps: %d (Max Index %d Allocated Size %d)\n", CountLiveDsMaps},
        {"queue", "DS Queues: %d (Max Index %d Allocated Size %d)\n", CountLiveDsQueues},
        {"grid", "DS Grids: %d (Max Index %d Allocated Size %d)\n", CountLiveDsGrids},
        {"priority", "DS Priority: %d (Max Index %d Allocated Size %d)\n", CountLiveDsPriorities},
        {"stack", "DS Stacks: %d (Max Index %d Allocated Size %d)\n", CountLiveDsStacks},
        {"mpGrid", "MPGrids : %d (Max Index %d Allocated Size %d)\n", MPGrid_CountLive},
        {"buffer", "Buffers : %d (Max Index %d Allocated Size %d)\n", CountBuffers},
    };
    // Audio, particle systems and particle types stand outside kFirstKinds because the surface and
    // emitter counts have to be added between them to keep the property order.
    static const CountedKind kAudio = {
        "audioEmitter", "Audio Emitters : %d (Max Index %d Allocated Size %d)\n", AudioEmitter_CountLive};
    static const CountedKind kPartSystem = {
        "partSystem", "Particle Systems : %d (Max Index %d Allocated Size %d)\n", ParticleSystem_CountLive};
    static const CountedKind kPartType = {
        "partType", "Particle Types : %d (Max Index %d Allocated Size %d)\n", ParticleType_CountLive};
    static const SingleCount kLastCounts[] = {
        {"timeSourceCount", "Time Sources: %d\n", TimeSource_CountLive},
        {"spriteCount", "Sprites: %d\n", Sprite_CountLive},
        {"pathCount", "Paths: %d\n", Path_CountLive},
        {"fontCount", "Fonts: %d\n", Font_CountLive},
        {"roomCount", "Rooms: %d\n", Room_CountLive},
        {"timelineCount", "Timelines: %d\n", TimeLine_CountLive},
    };

    // The properties follow the order of the kinds; the report prints every
    // kind with three figures first, then the single counts.
    for (const CountedKind& kind : kFirstKinds)
        AddCountedKind(target, kind, quiet);
    // Surfaces are counted and added here for their place in the struct, but printed further down.
    // The figure is kept in a local so that both show the same number.
    const int32_t surfaces = Surface_CountLive();
    target->AddReal("surfaceCount", static_cast<double>(surfaces), 0);
    AddCountedKind(target, kAudio, quiet);
    AddCountedKind(target, kPartSystem, quiet);
    const int32_t emitters = ParticleEmitter_CountLive();
    target->AddReal("partEmitterCount", static_cast<double>(emitters), 0);
    AddCountedKind(target, kPartType, quiet);
    if (!quiet) {
        DebugConsole->Output("Surfaces: %d\n", surfaces);
        DebugConsole->Output("Particle Emitters: %d\n", emitters);
    }
    for (const SingleCount& single : kLastCounts)
        AddSingleCount(target, single, quiet);
    // Without a current room there is nothing to count, and the struct then has no instanceCount
    // property at all rather than a zero.
    if (Room_IsCurrent()) {
        const int32_t instances = Room_GetInstanceCount();
        target->AddReal("instanceCount", static_cast<double>(instances), 0);
        if (!quiet) DebugConsole->Output("Instances: %d\n", instances);
    }
}

#pragma GCC diagnostic pop

// The dump adds nothing to the result struct and consists of report lines alone, so with quiet set
// there is no work left to do.
void DumpInstances(bool quiet) {
    if (quiet || !Room_IsCurrent()) return;
    int32_t counter = 0;
    // The number printed is the position in the room's active list, counted from 0, not an
    // instance id. It advances for instances without an object too.
    for (const CInstance* instance = Room_GetFirstActive(); instance != nullptr;
         instance = instance->m_pNextActive, ++counter) {
        if (instance->m_pObject != nullptr) {
            // A null name is replaced by an empty text, since passing null to "%s" is undefined.
            const char* name = instance->m_pObject->m_pName;
            DebugConsole->Output("Instance %d of type %s\n", counter, name != nullptr ? name : "");
        } else {
            DebugConsole->Output("Instance %d of unknown type \n", counter);
        }
    }
}

// Must stay noreturn: its case in F_DebugEvent has no break and would otherwise run on into the
// next case.
[[noreturn]] void CrashNow() {
    // An access fault, delivered as the signal the crash handler catches;
    // abort in case a handler returns.
    std::fflush(stdout);
    // The flush has to come before this line, because a process ended by a signal does not write
    // out its stdio buffers and the last log lines would be lost.
    std::raise(SIGSEGV);
    std::abort();
}

// ---- Events -----------------------------------------------------------------------------------

constexpr char kNonInstanceEventMessage[] = "Attempt to dispatch event on non-instance object";

// event_perform and event_user run self's own event. A self that is not an
// instance (a struct, inside with over one) has no events: it is refused
// with the error event_perform_object raises for it.
void PerformOwnEvent(CInstance* self, CInstance* other, int32_t type, int32_t subtype) {
    // Only a self that exists and is not an instance is refused here; a null self passes on to
    // PerformEventOn.
    if (self != nullptr && !IsInstanceObject(self)) {
        RaiseRuntimeErrorText(kNonInstanceEventMessage);
        return;
    }
    PerformEventOn(self, other, type, subtype);
}

// ---- Extension queries ------------------------------------------------------------------------

// The package named by the single argument, after the argument count check.
bool ExtensionArgument(int argc, RValue* args, int expected, const char* message, int32_t* package) {
    // The count must match exactly. On a mismatch *package keeps the caller's value, and callers
    // return with their result untouched.
    if (argc != expected || args == nullptr) {
        RaiseRuntimeErrorText(message);
        return false;
    }
    *package = Extension_FindPackage(GetArgString(args, 0));
    // True says only that the argument was there. Whether a package of that name was found is told
    // by *package, which F_ExtensionExists reads as found when it is zero or more.
    return true;
}

} // namespace

// ---------------------------------------------------------------------------
// Events.

void Instance_CallInheritedEvent(CInstance* instance, CInstance* other) {
    // The search starts from the object whose event is running, not from the instance's own
    // object. Starting from the instance, a parent's event that itself calls event_inherited would
    // find the same parent again instead of going one level further up.
    const CObjectResource* object = FindObjectByIndex(CurrentEventObject);
    if (object == nullptr) {
        RaiseRuntimeErrorText(kNonInstanceEventMessage);
        return;
    }
    PerformEvent(instance, other, object->m_parentIndex, CurrentEventType, CurrentEventSubtype);
}

void F_EventInherited(RValue&, CInstance* self, CInstance* other, int, RValue*) {
    Instance_CallInheritedEvent(self, other);
}

void F_EventPerform(RValue&, CInstance* self, CInstance* other, int, RValue* args) {
    const int32_t type = GetArgInt32(args, 0);
    const int32_t subtype = GetArgInt32(args, 1);
    PerformOwnEvent(self, other, type, subtype);
}

// The script passes the event type first and the map second, while CreateAsyncEvent takes the map
// first; the swap in the call is intended.
void F_EventPerformAsync(RValue&, CInstance*, CInstance*, int, RValue* args) {
    const int32_t type = GetArgInt32(args, 0);
    const int32_t map = GetArgInt32(args, 1);
    CreateAsyncEvent(map, type);
}

void F_EventUser(RValue&, CInstance* self, CInstance* other, int, RValue* args) {
    // The subtype wraps as a 32-bit word: a number past the user events
    // names a subtype no object has.
    const uint32_t n = static_cast<uint32_t>(GetArgInt32(args, 0));
    // The sum is done in unsigned arithmetic because signed overflow is undefined in C++. An
    // argument of 0 gives kEventSubtypeUserBase itself, 1 the subtype after it.
    PerformOwnEvent(self, other, kEventTypeOther, static_cast<int32_t>(n + kEventSubtypeUserBase));
}

// Here the script names the object whose event is wanted, so the call goes straight to
// PerformEvent and not through PerformOwnEvent and its test of self.
void F_EventPerformObject(RValue&, CInstance* self, CInstance* other, int, RValue* args) {
    const int32_t object = GetArgInt32(args, 0);
    const int32_t type = GetArgInt32(args, 1);
    const int32_t subtype = GetArgInt32(args, 2);
    PerformEvent(self, other, object, type, subtype);
}

// ---------------------------------------------------------------------------
// External calls.

void F_ExternalDefine(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // Set before the first test, so that each early return below answers -1 without setting it
    // again.
    SetReal(result, -1.0);
    if (!ExternalAllowed("external_define")) return;
    // The arguments before the kinds: library, function, call type, result kind and the number n
    // of parameters. The n parameter kinds follow from index 5.
    constexpr int kFixed = 5;
    if (argc < kFixed || args == nullptr) {
        RaiseRuntimeError("Wrong number of arguments to external_define()");
        return;
    }
    const int32_t n = GetArgInt32(args, 4);
    // Added as 64-bit numbers, so a huge n cannot overflow. Seven arguments need an n of exactly
    // 2. Since argc is at least 5 here, a match also proves that n is not negative, which the
    // loops and the array below count on.
    if (static_cast<int64_t>(argc) != static_cast<int64_t>(n) + kFixed) {
        RaiseRuntimeError("Wrong number of arguments to external_define()");
        return;
    }
    // This test must stay ahead of the loop that fills kinds, which has room for kDllMaxArguments
    // entries and no more.
    if (n > kDllMaxArguments) {
        RaiseRuntimeError("DLL functions can have at most 16 arguments");
        return;
    }
    uint8_t kinds[kDllMaxArguments] = {};
    for (int32_t i = 0; i < n; ++i)
        kinds[i] = GetArgInt32(args, kFixed + i) == 1 ? 1 : 0;
    // Up to kDllMaxStringArguments parameters may mix the kinds freely. Beyond that each kind has
    // to be 0, and the definition is refused before a library or function is looked up.
    if (n > kDllMaxStringArguments) {
        for (int32_t i = 0; i < n; ++i) {
            if (GetArgInt32(args, kFixed + i) != 0) {
                RaiseRuntimeError("DLL functions with more than 4 arguments cannot have string arguments");
                return;
            }
        }
    }
    const std::string library = GetArgString(args, 0);
    const std::string function = GetArgString(args, 1);
    const int32_t callType = GetArgInt32(args, 2);
    const bool stringResult = GetArgInt32(args, 3) == 1;
    const int32_t id =
        Extension_DefineDllFunction(library.c_str(), function.c_str(), callType, n, kinds, stringResult);
    // The failure leaves the -1 set at the top as the answer, after the error is raised.
    if (id == -1) {
        RaiseRuntimeError("Error defining an external function.");
        return;
    }
    SetReal(result, static_cast<double>(id));
}

void F_ExternalCall(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    if (!ExternalAllowed("external_call")) return;
    // A missing argument becomes -1 and takes the same way out as a negative id, such as the -1 of
    // a failed external_define.
    const int32_t id = argc > 0 && args != nullptr ? GetArgInt32(args, 0) : -1;
    if (id < 0) {
        SetReal(result, -1.0);
        return;
    }
    // An id of zero or more proves that argc is at least 1 and args is not null, so skipping the
    // id with args + 1 and argc - 1 is sound even when no parameters follow.
    Extension_CallDllFunction(self, other, id, argc - 1, args + 1, result);
}

// Takes the library's name, not the id that external_define answered.
void F_ExternalFree(RValue&, CInstance*, CInstance*, int, RValue* args) {
    if (!ExternalAllowed("external_free")) return;
    Extension_FreeDll(GetArgString(args, 0));
}

// ---------------------------------------------------------------------------
// Debug output and overlay.

void WriteDebugMessage(const RValue* value) {
    // A string is written directly from its own text; other kinds are first turned into text by a
    // CFormatBuffer. Both ways replace a null text by an empty one, because WriteDebugText
    // measures it with strlen.
    if ((value->kind & KIND_MASK) == VALUE_STRING) {
        const char* text = RValueGetCString(value);
        WriteDebugText(text != nullptr ? text : "");
        return;
    }
    CFormatBuffer text(256);
    text.Append(value);
    WriteDebugText(text.Text() != nullptr ? text.Text() : "");
}

void F_ShowDebugMessage(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 1 || args == nullptr) {
        // A call without arguments prints what an undefined value prints, instead of reading args.
        RValue undefined;
        undefined.kind = VALUE_UNDEFINED;
        WriteDebugMessage(&undefined);
        return;
    }
    // The first string is a format only when values follow it. Alone it is written as it stands,
    // so placeholder-like text in it is kept. When the first argument is not a string, further
    // arguments are ignored.
    if ((args[0].kind & KIND_MASK) == VALUE_STRING && argc > 1) {
        const char* format = RValueGetCString(&args[0]);
        WriteFormattedMessage(format != nullptr ? format : "", args + 1, argc - 1);
        return;
    }
    WriteDebugMessage(&args[0]);
}

// Registered with two arguments, so both may be read without looking at argc.
void F_ShowDebugMessageExt(RValue&, CInstance*, CInstance*, int, RValue* args) {
    if ((args[0].kind & KIND_MASK) != VALUE_STRING) {
        RaiseRuntimeError("show_debug_message_ext :: argument 0 is not a string");
        return;
    }
    if ((args[1].kind & KIND_MASK) != VALUE_ARRAY) {
        RaiseRuntimeError("show_debug_message_ext :: argument 1 is not an array");
        return;
    }
    const ValueArray* array = args[1].pArray;
    // A missing or empty array counts as zero values. That is no error: the format still goes
    // through FormatPlaceholders and is written.
    const int32_t count = array != nullptr && array->items != nullptr ? array->length : 0;
    const char* format = RValueGetCString(&args[0]);
    WriteFormattedMessage(format != nullptr ? format : "", count > 0 ? array->items : nullptr, count);
}

void F_ShowDebugOverlay(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    // Registered for any number of arguments, so nothing pads a missing one.
    if (argc < 1 || args == nullptr) return;
    if (GetArgBool(args, 0)) {
        // Opening sets the open and frame-time bits in both words. Closing clears only the open
        // bit of the state, so the other state bits and the window bits survive until the overlay
        // is opened again.
        g_DebugOverlayState |= kOverlayOpenBit | kOverlayFrameTimeBit;
        g_DebugOverlayOpenWindows |= kOverlayOpenBit | kOverlayFrameTimeBit;
    } else {
        g_DebugOverlayState &= ~kOverlayOpenBit;
    }
    // The optional arguments are applied whether the overlay was just opened or closed, and an
    // undefined one leaves its setting as it was. A script can thus skip one:
    // show_debug_overlay(true, undefined, 2) changes the scale but not the window choice.
    if (Given(argc, args, 1)) {
        if (GetArgBool(args, 1))
            g_DebugOverlayOpenWindows |= kOverlayOpenBit | kOverlayFrameTimeBit;
        else
            g_DebugOverlayOpenWindows &= ~kOverlayFrameTimeBit;
    }
    if (Given(argc, args, 2)) {
        const double scale = GetArgReal(args, 2);
        // The scale is held between 0.5 and 4: 0.1 becomes 0.5 and 10 becomes 4.
        g_DebugOverlayScale = static_cast<float>(scale < 0.5 ? 0.5 : (scale > 4.0 ? 4.0 : scale));
    }
    if (Given(argc, args, 3)) {
        const double opacity = GetArgReal(args, 3);
        // The opacity is held between 0 and 1 in the same way.
        g_DebugOverlayOpacity = static_cast<float>(opacity < 0.0 ? 0.0 : (opacity > 1.0 ? 1.0 : opacity));
    }
}

void F_IsDebugOverlayOpen(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetBool(result, (g_DebugOverlayState & kOverlayOpenBit) != 0);
}

void F_ShowDebugLog(RValue&, CInstance*, CInstance*, int, RValue* args) {
    // The log shares the open bit with the whole overlay. Turning the log off therefore also
    // closes an overlay that show_debug_overlay opened, and is_debug_overlay_open answers false
    // afterwards.
    if (GetArgBool(args, 0))
        g_DebugOverlayState |= kOverlayOpenBit | kOverlayLogBit;
    else
        g_DebugOverlayState &= ~(kOverlayOpenBit | kOverlayLogBit);
}

void F_DebugEvent(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // Made before the option is looked at, so an unknown option and the plain switches also answer
    // a struct, an empty one.
    VVObjectBase* target = NewPlainStruct(result);
    const std::string option = argc > 0 && args != nullptr ? GetArgString(args, 0) : "";
    // The quiet flag is read only when exactly two arguments were passed; with any other number
    // the reports are printed.
    const bool quiet = argc == 2 && GetArgBool(args, 1);
    switch (MatchDebugOption(option.c_str())) {
    case DebugOption::kDumpMemory:
        MemoryManager::ReportStats(AddMemoryCounter, target, quiet);
        break;
    case DebugOption::kCrashNow:
        CrashNow();
    case DebugOption::kZrCallback:
    case DebugOption::kGlDebug:
    case DebugOption::kNone:
        break;
    case DebugOption::kVMTraceOn:
        g_VMTraceSwitch = true;
        break;
    case DebugOption::kVMTraceOff:
        g_VMTraceSwitch = false;
        break;
    case DebugOption::kVMBadRefsIgnore:
        g_VMIgnoreUnresolved = true;
        break;
    case DebugOption::kVMBadRefsCrash:
        g_VMIgnoreUnresolved = false;
        break;
    case DebugOption::kMultithreadGCOn:
        GCSetRequestedThreadMode(true);
        break;
    case DebugOption::kMultithreadGCOff:
        GCSetRequestedThreadMode(false);
        break;
    case DebugOption::kOutputDebugOn:
        SetOutputDebugString(true);
        break;
    case DebugOption::kOutputDebugOff:
        SetOutputDebugString(false);
        break;
    case DebugOption::kBreakOnError:
        g_BreakOnError = true;
        break;
    case DebugOption::kResourceCounts:
        if (target != nullptr) ReportResourceCounts(target, quiet);
        break;
    case DebugOption::kDumpInstances:
        DumpInstances(quiet);
        break;
    case DebugOption::kGetUsedMem: {
        const int64_t bytes = GetProcessPrivateBytes();
        if (target == nullptr) break;
        // The count is stored as an int64 because a double is not exact past 2^53. A negative
        // count is reported as the real -1.
        if (bytes >= 0)
            target->AddInt64("usedMem", bytes, 0);
        else
            target->AddReal("usedMem", -1.0, 0);
        break;
    }
    }
    // The option's text is echoed after its work is done and for unknown options too. This depends
    // on g_GameQuiet alone, not on the quiet argument.
    if (!g_GameQuiet) DebugConsole_Output(1, "%s", option.c_str());
}

// ---------------------------------------------------------------------------
// Alarms.

void F_AlarmSet(RValue&, CInstance* self, CInstance*, int, RValue* args) {
    const int32_t index = GetArgInt32(args, 0);
    const int32_t steps = GetArgInt32(args, 1);
    // With a self that is not an instance the call does nothing and raises no error.
    if (CInstance* instance = SelfInstance(self)) instance->SetAlarm(index, steps);
}

void F_AlarmGet(RValue& result, CInstance* self, CInstance*, int, RValue* args) {
    const int32_t index = GetArgInt32(args, 0);
    const CInstance* instance = SelfInstance(self);
    // A self that is not an instance has no alarms and answers -1.
    SetReal(result, instance != nullptr ? static_cast<double>(instance->GetAlarm(index)) : -1.0);
}

// ---------------------------------------------------------------------------
// Collector.

void F_GcCollect(RValue&, CInstance*, CInstance*, int, RValue*) {
    GCRequestCollection();
}

void F_GcEnable(RValue&, CInstance*, CInstance*, int, RValue* args) {
    GCSetAutomatic(GetArgBool(args, 0));
}

void F_GcIsEnabled(RValue& result, CInstance*, CInstance*, int, RValue*) {
    // Answers the real 1 or 0, not a bool value as is_debug_overlay_open does.
    SetReal(result, g_GC.automatic ? 1.0 : 0.0);
}

void F_GcGetStats(RValue& result, CInstance*, CInstance*, int, RValue*) {
    VVObjectBase* stats = NewPlainStruct(result);
    if (stats == nullptr) return;
    const int32_t target = g_GC.lastCollectedTarget;
    // The target is used as an index into g_GCGenerations, so its range must be tested first.
    // While it is out of range or g_GC.finished is not set, the three figures taken from the
    // generation are reported as 0.
    const bool known = target >= 0 && target < kGCGenerationCount && g_GC.finished;
    const GCGeneration* generation = known ? &g_GCGenerations[target] : nullptr;
    stats->AddReal("objects_touched", generation != nullptr ? static_cast<double>(generation->m_marked) : 0.0,
                   0);
    stats->AddReal("objects_collected",
                   generation != nullptr ? static_cast<double>(generation->m_freed) : 0.0, 0);
    stats->AddReal("traversal_time", generation != nullptr ? static_cast<double>(generation->m_time) : 0.0,
                   0);
    // The time is cut to its low 32 bits and read as unsigned, so it is never reported as
    // negative.
    stats->AddReal("collection_time", static_cast<double>(static_cast<uint32_t>(GCGetCollectionTime())), 0);
    stats->AddReal("gc_frame", static_cast<double>(g_GC.collectionCounter), 0);
    // Reported as stored, even when it is out of range and the generation's figures above were
    // left at 0.
    stats->AddReal("generation_collected", static_cast<double>(target), 0);
    stats->AddReal("num_generations", static_cast<double>(kGCGenerationCount), 0);

    double counts[kGCGenerationCount] = {};
    int32_t seen = 0;
    // The walk ends as soon as all live objects were seen, which spares the empty tail: with 1000
    // slots and two live objects in slots 0 and 5 it stops after slot 5. Empty slots must not add
    // to seen, or it would stop too early.
    for (int32_t i = 0; i < g_GCRegistry.m_capacity && seen < g_GCRegistry.m_liveCount; ++i) {
        if (g_GCRegistry.m_entries[i] == nullptr) continue;
        ++seen;
        const uint8_t g = g_GCRegistry.m_generations[i];
        // Keeps a generation number outside the table from writing past counts. Such an object is
        // left out, so the counts can add up to less than the live count.
        if (g < kGCGenerationCount) counts[g] += 1.0;
    }
    RValueHolder array;
    array.pArray = CreateArray();
    array.flags = 0;
    array.kind = VALUE_ARRAY;
    {
        ArrayOwnerScope noOwner(nullptr);
        // Goes from the highest index down: the first write already needs the full length, and the
        // later ones fall inside it.
        for (int32_t g = kGCGenerationCount - 1; g >= 0; --g) {
            RValue count;
            count.val = counts[g];
            count.flags = 0;
            count.kind = VALUE_REAL;
            SetArrayElement(&array, &count, nullptr, g);
        }
    }
    stats->AddValue("num_objects_in_generation", &array, 0);
}

void F_GcTargetFrameTime(RValue&, CInstance*, CInstance*, int, RValue* args) {
    GCSetTargetFrameTime(GetArgInt64(args, 0));
}

void F_GcGetTargetFrameTime(RValue& result, CInstance*, CInstance*, int, RValue*) {
    result.AssignInt64(GCGetTargetFrameTime());
}

// ---------------------------------------------------------------------------
// Game speed.

void F_GameSetSpeed(RValue&, CInstance*, CInstance*, int, RValue* args) {
    const double value = GetArgReal(args, 0);
    const int32_t type = GetArgInt32(args, 1);
    if (value < 0.0) {
        RaiseRuntimeError("game_set_speed() - game time can't run backwards");
        return;
    }
    // Zero is handled before the unit is looked at, since 1000000 / 0 has no use as a frame rate.
    // It sets a rate of 0 whatever the type is.
    if (value == 0.0) {
        g_GameClock.SetFPS(0.0);
    } else if (type == 0) {
        g_GameClock.SetFPS(value);
    } else if (type == 1) {
        // Type 1 gives the speed as microseconds per frame: 20000 becomes 1000000 / 20000 = 50
        // frames per second. A type other than 0 or 1 changes nothing.
        g_GameClock.SetFPS(1000000.0 / value);
    }
}

void F_GameGetSpeed(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const int32_t type = GetArgInt32(args, 0);
    // A set speed of 0 answers 0 in either unit and never reaches the division. Written as a
    // negated comparison, the test also catches a NaN.
    if (!(g_GameClock.GetSetFPS() > 0.0)) {
        SetReal(result, 0.0);
        return;
    }
    const double fps = g_GameClock.GetFPS();
    // Type 0 answers frames per second, and any other type microseconds per frame: at 50 frames
    // per second that is 20000.
    SetReal(result, type == 0 ? fps : 1000000.0 / fps);
}

// ---------------------------------------------------------------------------
// Extension queries.

void F_ExtensionExists(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    int32_t package = -1;
    if (!ExtensionArgument(argc, args, 1, "extension_exists() - requires one argument to be passed in",
                           &package))
        return;
    SetReal(result, package >= 0 ? 1.0 : 0.0);
}

void F_ExtensionGetVersion(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    int32_t package = -1;
    if (!ExtensionArgument(argc, args, 1, "extension_get_version() - requires one argument to be passed in",
                           &package))
        return;
    // An unknown package answers undefined here. The option queries below make no such test and
    // pass the negative index on.
    if (package < 0) {
        SetUndefined(result);
        return;
    }
    Extension_GetVersion(package, &result);
}

void F_ExtensionGetOptions(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    int32_t package = -1;
    if (!ExtensionArgument(argc, args, 1, "extension_get_options() - requires one argument to be passed in",
                           &package))
        return;
    Extension_GetOptions(package, &result);
}

void F_ExtensionGetOptionCount(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    int32_t package = -1;
    if (!ExtensionArgument(argc, args, 1,
                           "extension_get_option_count() - requires one argument to be passed in", &package))
        return;
    Extension_GetOptionCount(package, &result);
}

void F_ExtensionGetOptionNames(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    int32_t package = -1;
    if (!ExtensionArgument(argc, args, 1,
                           "extension_get_option_names() - requires one argument to be passed in", &package))
        return;
    Extension_GetOptionNames(package, &result);
}

void F_ExtensionGetOptionValue(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    int32_t package = -1;
    if (!ExtensionArgument(argc, args, 2,
                           "extension_get_option_value() - requires two arguments to be passed in", &package))
        return;
    // The option's name is the second argument. It may be read because ExtensionArgument has
    // confirmed that exactly two were passed.
    Extension_GetOptionValue(package, GetArgString(args, 1), &result);
}

// ---------------------------------------------------------------------------
// Registration rows.

namespace {

// Each row is the script name, the function and its argument count. Functions with a fixed count
// index args without testing argc, so lowering a count here would let them read a missing
// argument.
constexpr BuiltinRow kEventRows[] = {
    {"event_inherited", F_EventInherited, 0},          {"event_perform", F_EventPerform, 2},
    {"event_perform_async", F_EventPerformAsync, 2},   {"event_user", F_EventUser, 1},
    {"event_perform_object", F_EventPerformObject, 3},
};

// A count of -1 stands for any number of arguments. Such functions have to test argc and args
// themselves, as F_ExternalDefine and F_ExternalCall do.
constexpr BuiltinRow kExternalRows[] = {
    {"external_define", F_ExternalDefine, -1},
    {"external_call", F_ExternalCall, -1},
    {"external_free", F_ExternalFree, 1},
};

constexpr BuiltinRow kDebugRows[] = {
    {"show_debug_message", F_ShowDebugMessage, -1},  {"show_debug_message_ext", F_ShowDebugMessageExt, 2},
    {"show_debug_overlay", F_ShowDebugOverlay, -1},  {"is_debug_overlay_open", F_IsDebugOverlayOpen, 0},
    {"show_debug_log", F_ShowDebugLog, 1},           {"debug_event", F_DebugEvent, -1},
    {"debug_get_callstack", F_DebugGetCallstack, 0},
};

constexpr BuiltinRow kAlarmRows[] = {
    {"alarm_set", F_AlarmSet, 2},
    {"alarm_get", F_AlarmGet, 1},
};

constexpr BuiltinRow kCollectorRows[] = {
    {"gc_collect", F_GcCollect, 0},
    {"gc_enable", F_GcEnable, 1},
    {"gc_is_enabled", F_GcIsEnabled, 0},
    {"gc_get_stats", F_GcGetStats, 0},
    {"gc_target_frame_time", F_GcTargetFrameTime, 1},
    {"gc_get_target_frame_time", F_GcGetTargetFrameTime, 1},
};

constexpr BuiltinRow kGameSpeedRows[] = {
    {"game_set_speed", F_GameSetSpeed, 2},
    {"game_get_speed", F_GameGetSpeed, 2},
};

// These counts are repeated as the expected count in each function's ExtensionArgument call; the
// two must be changed together, or the call is refused with an error.
constexpr BuiltinRow kExtensionRows[] = {
    {"extension_exists", F_ExtensionExists, 1},
    {"extension_get_version", F_ExtensionGetVersion, 1},
    {"extension_get_options", F_ExtensionGetOptions, 1},
    {"extension_get_option_count", F_ExtensionGetOptionCount, 1},
    {"extension_get_option_names", F_ExtensionGetOptionNames, 1},
    {"extension_get_option_value", F_ExtensionGetOptionValue, 2},
};

} // namespace

// The tables themselves stay local to the unnamed namespace, and each group is offered as one
// BuiltinRows. A row added to an existing table needs no change here.
constexpr BuiltinRows kEventBuiltins{kEventRows};
constexpr BuiltinRows kExternalBuiltins{kExternalRows};
constexpr BuiltinRows kDebugBuiltins{kDebugRows};
constexpr BuiltinRows kAlarmBuiltins{kAlarmRows};
constexpr BuiltinRows kCollectorBuiltins{kCollectorRows};
constexpr BuiltinRows kGameSpeedBuiltins{kGameSpeedRows};
constexpr BuiltinRows kExtensionBuiltins{kExtensionRows};
