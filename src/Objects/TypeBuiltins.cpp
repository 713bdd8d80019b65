/*
 * Answers questions about script values (kind, class name, liveness), turns reference text back
 * into references, and builds, unpacks and calls method values. The routines read arguments
 * through Arg or after checking argc themselves, and many return early without writing, which
 * leaves the caller's result as it came. The anonymous helpers carry the shared steps:
 * GetScriptRefOf and ScriptOfMethod lead from a value to the script behind it, and FirstInstanceOf
 * from a target id to an instance. ReferenceExists serves both handle_parse and the JSON host,
 * which is installed during static initialization. The row tables at the end tie script names to
 * routines and argument counts.
 */
#include "Objects/TypeBuiltins.h"

#include "Base/BufferTable.h"
#include "Base/DebugServices.h"
#include "Core/Code.h"
#include "Core/Conversion.h"
#include "Core/Error.h"
#include "Core/Function.h"
#include "Core/GC.h"
#include "Core/Main.h"
#include "Core/Method.h"
#include "Core/Prototype.h"
#include "Core/ScriptMain.h"
#include "Core/Text.h"
#include "Core/VVObjectKinds.h"
#include "Core/ValueArray.h"
#include "Data/DSJSONReferences.h"
#include "Events/References.h"
#include "Graphics/GraphicsVertexFormat.h"
#include "Graphics/Surfaces.h"
#include "Objects/Instance.h"
#include "Platform/Hash.h"
#include "Platform/MemoryManager.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <new>
#include <string>
#include <vector>

namespace {

// The target id that designates no instance: method(-16, f) is unbound.
constexpr int32_t kNoInstanceTarget = -16;
// The low 24 bits of a function id hold the function number; ReferenceExists uses the same mask to
// strip the type byte from an asset type id.
constexpr int32_t kFunctionIdLowMask = 0xFFFFFF;
// The bit just above the low mask. F_IsInstanceof looks at it only after the low bits turned out
// not to name a built-in.
constexpr int32_t kFunctionIdForeignBit = 0x1000000;

// Arguments past the count read as undefined, so a routine never reads past
// the arguments it was given.
const RValue* Arg(int argc, RValue* args, int n) {
    // Built once, on the first call, and shared by later ones. It is const because a write through
    // it would change what other missing arguments read as.
    static const RValue kUndefined = [] {
        RValue value;
        value.kind = VALUE_UNDEFINED;
        return value;
    }();
    return n < argc && args != nullptr ? &args[n] : &kUndefined;
}

// The kind without the bits outside KIND_MASK. Compare value->kind directly only where such extra
// bits must make the test fail.
uint32_t KindOf(const RValue* value) {
    return value->kind & KIND_MASK;
}

// Drops whatever counted value the result held before overwriting it; without the release that
// count would be lost.
void SetBool(RValue& result, bool b) {
    result.ReleaseIfCounted();
    result.flags = 0;
    result.InitBool(b ? 1 : 0);
}

// The flags word is the caller's choice: F_Method passes 1 for a built-in's function object, the
// other callers here pass 0. The old value is released first, as in SetBool.
void SetObject(RValue& result, VVObjectBase* object, uint32_t flags) {
    result.ReleaseIfCounted();
    result.pObject = object;
    result.flags = flags;
    result.kind = VALUE_OBJECT;
}

// The function or method object a value holds, null for anything else.
CScriptRef* GetScriptRefOf(const RValue* value) {
    // The object's own kind must be checked before the cast, since VALUE_OBJECT also covers
    // structs, instances, accessors and weak references.
    if (KindOf(value) != VALUE_OBJECT || value->pObject == nullptr ||
        value->pObject->m_kind != OBJECT_KIND_SCRIPTREF)
        return nullptr;
    return static_cast<CScriptRef*>(value->pObject);
}

// The script a method object runs: its script record, else the script whose
// compiled function it calls.
CScript* ScriptOfMethod(const CScriptRef* method) {
    // The script record wins when both fields are set. A function object that only has a native
    // routine gives null, which callers take to mean a built-in.
    if (method->m_pScript != nullptr) return method->m_pScript;
    if (method->m_compiledFunction != nullptr) return Script_FindByFunction(method->m_compiledFunction);
    return nullptr;
}

// Reads a value as a real while runtime errors only set the pending flag; both
// flags of that mode are put back afterwards, so a value that cannot be
// converted reads as 0 without a message.
double ReadRealQuietly(const RValue* value) {
    // The member initializers save both flags before the constructor body changes the handler
    // flag. The destructor runs after the return value has been computed, so an error pending from
    // before the call survives and one raised by the conversion does not.
    struct QuietErrors {
        uint8_t handler = g_InUnhandledExceptionHandler;
        uint8_t pending = g_PendingRuntimeError;
        QuietErrors() { g_InUnhandledExceptionHandler = 1; }
        ~QuietErrors() {
            g_InUnhandledExceptionHandler = handler;
            g_PendingRuntimeError = pending;
        }
    } quiet;
    return GetArgReal(value, 0);
}

// The first instance a target id designates (deactivated ones excluded).
VVObjectBase* FirstInstanceOf(int32_t target, CInstance* self, CInstance* other) {
    CInstanceIterator iterator;
    iterator.Begin(target, self, other, false);
    return AsObject(iterator.Current());
}

// The data-structure kind number of ds_exists for a data-structure reference
// type; 0 for any other.
int32_t DsKindOfRefType(int32_t typeId) {
    // The kind numbers do not follow the order of the type bits (0x2000001 gives 2 while 0x2000002
    // gives 1), so they have to be listed and cannot be computed from the id.
    switch (typeId) {
    case 0x2000001:
        return 2;
    case 0x2000002:
        return 1;
    case 0x2000004:
        return 5;
    case 0x2000008:
        return 4;
    case 0x2000010:
        return 3;
    case 0x2000020:
        return 6;
    default:
        return 0;
    }
}

// An unlisted type id is still passed on, with kind 0; the decision is left to the reference
// services.
bool DataStructureExists(int32_t typeId, int32_t index) {
    return GetReferenceServices().DataStructureExists(typeId, index, DsKindOfRefType(typeId));
}

// The class name instanceof reports for a plain struct's name: without the
// compiled-script prefix, "struct" for the plain-struct prototype.
const char* InstanceofName(const char* name) {
    // For example "qxl_Script_Foo" becomes "Foo". The result points into the given text, so it
    // lives only as long as that text does.
    if (std::strncmp(name, "qxl_Script", 10) == 0) {
        // The prefix is "qxl_Script_"; a name of exactly those ten characters
        // has nothing after them.
        name += name[10] != '\0' ? 11 : 10;
    }
    // Tested after the prefix is gone, so "qxl_Script____struct___5" is first cut to
    // "___struct___5" and then reported as "struct".
    if (std::strncmp(name, "___struct___", 12) == 0) return "struct";
    return name;
}

// Reads the index of a reference text: decimal digits after optional blanks
// and sign, as atoi does. False for a negative value or one beyond int32.
bool ReadReferenceIndex(const char* text, int32_t* index) {
    // strtoll sets errno on overflow but does not clear it on success, so a stale ERANGE would
    // otherwise reject a good number.
    errno = 0;
    const long long value = std::strtoll(text, nullptr, 10);
    // The three tests cover different cases: ERANGE a number too long for long long, the others
    // one that was read but does not fit. 3000000000 reads without error and fails the INT32_MAX
    // test.
    if (errno == ERANGE || value < 0 || value > INT32_MAX) return false;
    *index = static_cast<int32_t>(value);
    // Text without digits reads as 0 and text after the digits is ignored, so "12abc" gives 12.
    return true;
}

} // namespace

// ---------------------------------------------------------------------------
// Type predicates.

#define TYPE_KIND_WORD_PREDICATE(routine, kindWord)                                                          \
    void routine(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {                \
        (void)self;                                                                                          \
        (void)other;                                                                                         \
        SetBool(result, Arg(argc, args, 0)->kind == (kindWord));                                             \
    }

// These predicates compare the whole kind word, not KindOf, so a value with bits set outside the
// mask matches none of them. A missing argument reads as undefined, which makes is_undefined true
// and the others false.
TYPE_KIND_WORD_PREDICATE(F_IsReal, VALUE_REAL)
TYPE_KIND_WORD_PREDICATE(F_IsString, VALUE_STRING)
TYPE_KIND_WORD_PREDICATE(F_IsArray, VALUE_ARRAY)
TYPE_KIND_WORD_PREDICATE(F_IsPtr, VALUE_PTR)
TYPE_KIND_WORD_PREDICATE(F_IsUndefined, VALUE_UNDEFINED)
TYPE_KIND_WORD_PREDICATE(F_IsInt32, VALUE_INT32)
TYPE_KIND_WORD_PREDICATE(F_IsInt64, VALUE_INT64)
TYPE_KIND_WORD_PREDICATE(F_IsBool, VALUE_BOOL)

#undef TYPE_KIND_WORD_PREDICATE

void F_IsNumeric(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    (void)self;
    (void)other;
    // Masked, unlike the single-kind predicates above. References count as numeric, but strings do
    // not, even when their text is a number.
    const uint32_t kind = KindOf(Arg(argc, args, 0));
    SetBool(result, kind == VALUE_REAL || kind == VALUE_INT32 || kind == VALUE_INT64 || kind == VALUE_BOOL ||
                        kind == VALUE_REF);
}

// True for a value of reference kind whether or not the resource it names exists; ReferenceExists
// answers that other question.
void F_IsHandle(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    (void)self;
    (void)other;
    SetBool(result, KindOf(Arg(argc, args, 0)) == VALUE_REF);
}

// Anything held as a non-null object passes except an instance, so methods, weak references and
// accessors count as structs too.
void F_IsStruct(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    (void)self;
    (void)other;
    const RValue* value = Arg(argc, args, 0);
    SetBool(result, value->kind == VALUE_OBJECT && value->pObject != nullptr &&
                        value->pObject->m_kind != OBJECT_KIND_INSTANCE);
}

// The kind test comes first, so a plain number is not a method even if it is a valid function id;
// F_IsCallable leaves that decision to IsCallableValue.
void F_IsMethod(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    (void)self;
    (void)other;
    const RValue* value = Arg(argc, args, 0);
    SetBool(result, value->kind == VALUE_OBJECT && JS_IsCallable(value));
}

// The prototype layer's callable test is the one is_callable answers.
void F_IsCallable(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    (void)self;
    (void)other;
    SetBool(result, IsCallableValue(Arg(argc, args, 0)));
}

// Decides by kind before any conversion. A string counts as NaN when it has no text or does not
// parse as a real, and arrays, undefined and objects count as NaN outright. Only the remaining
// kinds are converted and tested, quietly, so asking does not raise an error. A missing argument
// is undefined and so gives true.
void F_IsNaN(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    (void)self;
    (void)other;
    const RValue* value = Arg(argc, args, 0);
    bool nan;
    switch (KindOf(value)) {
    case VALUE_STRING: {
        const char* text = value->pString != nullptr ? value->pString->text : nullptr;
        // Only a place for ParseRealString to write to; whether the parse succeeded decides, not
        // the number.
        double parsed;
        nan = text == nullptr || !ParseRealString(text, &parsed);
        break;
    }
    case VALUE_ARRAY:
    case VALUE_UNDEFINED:
    case VALUE_OBJECT:
        nan = true;
        break;
    default:
        nan = std::isnan(ReadRealQuietly(value));
        break;
    }
    SetBool(result, nan);
}

// Infinity of either sign gives true. Values that cannot be converted read as 0 and so give false.
void F_IsInfinity(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    (void)self;
    (void)other;
    SetBool(result, std::isinf(ReadRealQuietly(Arg(argc, args, 0))));
}

// ---------------------------------------------------------------------------
// typeof, instanceof, is_instanceof.

void F_Typeof(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    (void)self;
    (void)other;
    const RValue* value = Arg(argc, args, 0);
    // Unset differs from undefined: a missing argument arrives here as undefined and gets a kind
    // name, while an unset value is an error.
    if (KindOf(value) == VALUE_UNSET) {
        RaiseRuntimeError("typeof : argument is unset");
        return;
    }
    SetStringValue(&result, GetKindName(value));
}

// Gives the name of an object's class, or a fixed word for the object kinds that have none. A
// value that is not an object leaves the result unwritten and raises no error.
void F_Instanceof(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    (void)self;
    (void)other;
    if (argc != 1) {
        RaiseRuntimeError("too many arguments to instanceof");
        return;
    }
    const RValue* value = Arg(argc, args, 0);
    if (KindOf(value) != VALUE_OBJECT || value->pObject == nullptr) return;
    VVObjectBase* object = value->pObject;
    const char* name = nullptr;
    switch (object->m_kind) {
    case OBJECT_KIND_STRUCT:
        // The object's own class is used only when it has no prototype. A prototype without a
        // class name does not fall back to it; the name stays null and is settled by the next
        // test.
        name = object->m_prototype != nullptr ? object->m_prototype->m_class : object->m_class;
        if (name == nullptr)
            name = object == g_pGlobalObject ? "global" : "<unknown>";
        else
            name = InstanceofName(name);
        break;
    case OBJECT_KIND_INSTANCE:
        name = "instance";
        break;
    case OBJECT_KIND_ACCESSOR:
        name = "accessor";
        break;
    case OBJECT_KIND_SCRIPTREF:
        name = "function";
        break;
    case OBJECT_KIND_WEAKREF:
        name = "weakref";
        break;
    // Other object kinds have no name to report and leave the result unwritten.
    default:
        return;
    }
    SetStringValue(&result, name);
}

// Works in two steps: the second argument is turned into a name, then the value is matched against
// that name by string comparison. Two constructors with the same name are therefore not told
// apart.
void F_IsInstanceof(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    (void)self;
    (void)other;
    // Written first so that the early returns below answer false instead of leaving the result
    // undefined.
    SetBool(result, false);
    const RValue* value = Arg(argc, args, 0);
    const RValue* constructor = Arg(argc, args, 1);

    const char* name = nullptr;
    if (KindOf(constructor) == VALUE_OBJECT) {
        // A function object made from a built-in has no script and answers false here; a built-in
        // can only be named by its id, in the other branch.
        CScriptRef* method = GetScriptRefOf(constructor);
        CScript* script = method != nullptr ? ScriptOfMethod(method) : nullptr;
        if (script == nullptr) return;
        name = script->m_pName;
    } else {
        const int32_t id = GetArgInt32(constructor, 0);
        if (id == -1) return;
        // Masking first means an id such as 0x1000005 has the low part 5 and names built-in 5 if
        // that many are registered. The foreign bit matters only for numbers past the built-ins,
        // and the masked value is never negative, so it is a valid table index once below the
        // count.
        const int32_t low = id & kFunctionIdLowMask;
        if (low < GetBuiltinFunctionCount()) {
            name = g_BuiltinFunctions[low].name;
        } else {
            if ((id & kFunctionIdForeignBit) != 0) return;
            CScript* script = ScriptOfFunctionId(id);
            if (script == nullptr) return;
            name = script->m_pName;
        }
    }
    if (name == nullptr) return;

    // Checked only after the name is known; both failures give the same false.
    if (KindOf(value) != VALUE_OBJECT || value->pObject == nullptr) return;
    VVObjectBase* object = value->pObject;
    bool match = false;
    switch (object->m_kind) {
    case OBJECT_KIND_STRUCT:
        // The walk starts at the prototype, not at the object's own class, and goes up the chain,
        // so a struct also matches the constructors its prototype inherits from. Class names are
        // compared raw, without the prefix stripping of InstanceofName, because script names are
        // used raw as well.
        for (VVObjectBase* prototype = object->m_prototype; prototype != nullptr && !match;
             prototype = prototype->m_prototype)
            match = prototype->m_class != nullptr && std::strcmp(prototype->m_class, name) == 0;
        break;
    case OBJECT_KIND_INSTANCE: {
        // Only the name of the instance's own object resource is compared. An instance without a
        // resource, or whose resource has no name, does not match.
        const CObjectResource* resource = static_cast<CInstance*>(object)->m_pObject;
        match =
            resource != nullptr && resource->m_pName != nullptr && std::strcmp(resource->m_pName, name) == 0;
        break;
    }
    // The remaining kinds match the same fixed words that F_Instanceof reports for them.
    case OBJECT_KIND_ACCESSOR:
        match = std::strcmp(name, "accessor") == 0;
        break;
    case OBJECT_KIND_SCRIPTREF:
        match = std::strcmp(name, "function") == 0;
        break;
    case OBJECT_KIND_WEAKREF:
        match = std::strcmp(name, "weakref") == 0;
        break;
    default:
        break;
    }
    SetBool(result, match);
}

// ---------------------------------------------------------------------------
// handle_parse and ReferenceExists.

void F_HandleParse(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    (void)self;
    (void)other;
    // The expected form is "ref <type> <index>". In "ref T 12" the second blank is at position 5,
    // so the type name is the one character from position 4 and the index is read from position 6
    // on. Any failure returns with the result unwritten.
    const char* text = GetArgString(Arg(argc, args, 0), 0);
    if (text == nullptr || std::strncmp(text, "ref ", 4) != 0) return;
    const std::string copy(text);
    const size_t blank = copy.find(' ', 4);
    if (blank == std::string::npos) return;
    const std::string typeName = copy.substr(4, blank - 4);
    // An unknown type name or a negative index names nothing.
    const int32_t typeId = FindRefTypeByName(typeName.c_str());
    // The -1 has to be caught here: ReferenceExists answers true for type ids it does not list, so
    // it would not reject an unknown name.
    if (typeId == -1) return;
    int32_t index;
    if (!ReadReferenceIndex(copy.c_str() + blank + 1, &index)) return;
    // A well-formed reference is still refused when ReferenceExists says no, so the caller gets
    // undefined and not a reference.
    if (!ReferenceExists(typeId, index)) return;
    SetReference(result, typeId, index);
}

// The top byte of the type id picks the family: 1 for assets, with the asset kind in the low 24
// bits, 2 for data structures, 4 and 8 for types told apart by the full id. For example 0x2000008
// shifts down to 2 and is looked up as data-structure kind 4. The cast to unsigned makes the shift
// bring in zeros.
bool ReferenceExists(int32_t typeId, int32_t index) {
    switch (static_cast<uint32_t>(typeId) >> 24) {
    case 0x01:
        return Asset_GetName(index, typeId & kFunctionIdLowMask) != nullptr;
    case 0x02:
        return DataStructureExists(typeId, index);
    case 0x04:
    case 0x08:
        switch (typeId) {
        case 0x4000001:
            // This and the other counter cases compare the index with an upper bound only.
            // Negative indices must be turned away beforehand, as ReadReferenceIndex does for
            // handle_parse.
            return index < NextInstanceId;
        case 0x4000002:
            return index < DebugRefCount;
        case 0x4000004:
            return index < ParticleSystem_Count();
        case 0x4000010:
            return index < ParticleType_Count();
        case 0x8000001:
            return index < BufferTableSize;
        case 0x8000002:
            return index < g_VertexBufferCount;
        case 0x8000003:
            // Format ids carry bit 24 over the count of formats made; a
            // plain index is compared with the count as it is.
            return (index >= kCustomVertexFormatBit ? index - kCustomVertexFormatBit : index) <
                   VertexFormatCount;
        case 0x8000004:
            return index < NextSurfaceId;
        // A real look-up, unlike the counter comparisons around it.
        case 0x8000005:
            return TimeSource_Exists(index);
        default:
            return true;
        }
    // Families without a test of their own count as existing; a new type that can be checked needs
    // a case above.
    default:
        return true;
    }
}

namespace {

// The JSON reader and writer's view of the resource tables: asset names from
// the reference services, existence from ReferenceExists.
class TypeJSONReferenceHost final : public IJSONReferenceHost {
public:
    const char* AssetName(int32_t index, int32_t kind) override { return Asset_GetName(index, kind); }
    int32_t FindAsset(const char* name, int32_t* kind) override { return FindAssetByName(name, kind); }
    // The :: is needed: inside the class the plain name means this member, which would call itself
    // without end.
    bool ReferenceExists(int32_t typeId, int32_t index) override { return ::ReferenceExists(typeId, index); }
};

// Installed when this code is loaded: every program with the type built-ins
// has it, start-up or not.
TypeJSONReferenceHost g_typeJSONReferenceHost;
// The comma expression makes the call run as part of initializing the bool, whose value is of no
// interest. The host is defined just above in the same source, so it is constructed before its
// address is handed out.
[[maybe_unused]] const bool g_typeJSONReferenceHostInstalled =
    (SetJSONReferenceHost(&g_typeJSONReferenceHost), true);

} // namespace

// ---------------------------------------------------------------------------
// Methods.

int32_t GetMethodFunctionId(const RValue* method) {
    // Searches the tables backwards from what the method calls to the id it is registered under.
    // Both searches run from the highest index down, so when several entries match, the last one
    // gives the id.
    const CScriptRef* function = GetScriptRefOf(method);
    if (function == nullptr) return -1;
    if (function->m_pScript != nullptr || function->m_compiledFunction != nullptr) {
        for (int32_t i = Script_Count() - 1; i >= 0; --i) {
            CScript* script = Script_GetScript(i);
            if (script == nullptr) continue;
            // A script that has code must be the very record the method holds. One without code is
            // recognised by its compiled function, and the null test keeps a method without such a
            // function from matching a script that has none either.
            const bool match = script->GetCode() != nullptr
                                   ? script == function->m_pScript
                                   : function->m_compiledFunction != nullptr &&
                                         script->GetFunction() == function->m_compiledFunction;
            if (match) return kFunctionIdScriptBase + i;
        }
        // A method with a script or compiled function ends here and is not looked for among the
        // built-ins.
        return -1;
    }
    if (function->m_nativeRoutine == nullptr) return -1;
    // The id of a built-in is its position in the table, so a routine registered under two names
    // gives the later one.
    for (int32_t i = GetBuiltinFunctionCount() - 1; i >= 0; --i)
        if (g_BuiltinFunctions[i].routine == function->m_nativeRoutine) return i;
    return -1;
}

// Resolves the first argument to the object to bind, then builds the method from the second, which
// may be a function object or a function id.
void F_Method(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    const RValue* selfArg = Arg(argc, args, 0);
    const RValue* function = Arg(argc, args, 1);

    VVObjectBase* boundSelf = nullptr;
    const uint32_t selfKind = KindOf(selfArg);
    // An object is bound directly, undefined binds nothing, and other kinds are read as a target
    // id for which the first instance is taken.
    if (selfKind == VALUE_OBJECT) {
        boundSelf = selfArg->pObject;
    } else if (selfKind != VALUE_UNDEFINED) {
        // Arg already points at the wanted argument, so the index passed along is 0.
        const int32_t target = GetArgInt32(selfArg, 0);
        boundSelf = FirstInstanceOf(target, self, other);
        // Only -16 may find nothing and still go on with a null self; any other id without an
        // instance is an error.
        if (boundSelf == nullptr && target != kNoInstanceTarget) {
            RaiseRuntimeError("Unable to find instance for id %d", target);
            return;
        }
    }

    if (KindOf(function) == VALUE_OBJECT) {
        CScriptRef* method = GetScriptRefOf(function);
        if (method == nullptr) return;
        CScript* script = ScriptOfMethod(method);
        if (script == nullptr) {
            // A function object made from a built-in is returned as it is.
            SetObject(result, method, 1);
            return;
        }
        // The new method is made from the script and boundSelf alone; the self the given method
        // was bound to is not read.
        MakeScriptMethod(result, script, boundSelf);
        return;
    }

    MakeMethodFromFunctionId(result, GetArgInt32(function, 0), boundSelf);
}

// Takes the method, then optionally an array of arguments, an offset into it and a count, and
// passes the chosen elements on. A negative count walks the array backwards from the offset.
void F_MethodCall(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    if (argc < 1 || args == nullptr) {
        RaiseRuntimeError("method_call : wrong number of arguments");
        return;
    }
    std::vector<RValue*> pointers;
    // The callee receives pointers to these holders, not to the array's own items. They must stay
    // alive until CallMethodValue returns.
    std::deque<RValueHolder> copies;
    if (argc >= 2) {
        if (args[1].kind != VALUE_ARRAY) {
            RaiseRuntimeError("method_call : argument 1 must be an array");
            return;
        }
        const ValueArray* array = args[1].pArray;
        const int64_t n = array != nullptr ? array->length : 0;
        // Without an offset or count the whole array is passed. The sums below are done in 64
        // bits, so start + count cannot overflow even for extreme 32-bit arguments.
        const int64_t offset = argc > 2 ? GetArgInt32(args, 2) : 0;
        const int64_t count = argc > 3 ? GetArgInt32(args, 3) : n;
        // A negative offset counts from the end: with 5 elements, -2 starts at 3. An offset of -8
        // gives -3, which stays negative; its positions before 0 are stepped over in the copy
        // loop.
        int64_t start = offset < 0 ? offset + n : offset;
        if (start > n) start = n;
        int64_t first;
        int64_t passed;
        int64_t step;
        if (count >= 0) {
            first = start;
            // Cut off at the end of the array: with 5 elements, start 3 and count 4, only 2 are
            // passed.
            passed = start + count > n ? n - start : count;
            step = 1;
        } else {
            first = start;
            // From start 3, a count of -2 passes elements 3 and 2. A count of -10 would run past
            // the beginning, so it is cut to start + 1, which is 4 elements, 3 down to 0.
            passed = start + count >= 0 ? -count : start + 1;
            step = -1;
        }
        // Positions outside the array (a start before the first element, or
        // at the end going backwards) are skipped.
        for (int64_t i = 0, at = first; i < passed; ++i, at += step)
            if (at >= 0 && at < n) copies.emplace_back(array->items[at]);
        // Pointers are collected only after the last copy has been added, so nothing is added to
        // the container once its elements are pointed at.
        pointers.reserve(copies.size());
        for (RValueHolder& copy : copies)
            pointers.push_back(&copy);
    }
    CallMethodValue(self, other, result, static_cast<int>(pointers.size()), &args[0],
                    pointers.empty() ? nullptr : pointers.data());
}

void F_MethodGetIndex(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    (void)self;
    (void)other;
    const RValue* value = Arg(argc, args, 0);
    if (!JS_IsCallable(value)) return;
    // Built-in ids are wrapped in the script reference type as well, so the type alone does not
    // tell a script from a built-in.
    SetReference(result, kRefTypeScript, GetMethodFunctionId(value));
}

void F_MethodGetSelf(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    (void)self;
    (void)other;
    const RValue* value = Arg(argc, args, 0);
    if (!JS_IsCallable(value)) return;
    const CScriptRef* method = GetScriptRefOf(value);
    // A method bound to nothing leaves the result unwritten.
    if (method == nullptr || KindOf(&method->m_boundSelf) != VALUE_OBJECT ||
        method->m_boundSelf.pObject == nullptr)
        return;
    // A bound instance is handed out as a reference by id, any other object as the object itself.
    VVObjectBase* bound = method->m_boundSelf.pObject;
    if (bound->m_kind == OBJECT_KIND_INSTANCE)
        SetReference(result, kRefTypeInstance, static_cast<CInstance*>(bound)->m_id);
    else
        SetObject(result, bound, 0);
}

// ---------------------------------------------------------------------------
// Weak references.

void F_WeakRefCreate(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    if (argc != 1 || args == nullptr) {
        RaiseRuntimeError("incorrect number of arguments to weak_ref_create");
        return;
    }
    VVObjectBase* target = nullptr;
    // An object is taken as it is; any other value is read as a target id, and the first instance
    // it designates becomes the target.
    if (KindOf(&args[0]) == VALUE_OBJECT && args[0].pObject != nullptr)
        target = args[0].pObject;
    else
        target = FirstInstanceOf(GetArgInt32(args, 0), self, other);
    if (target == nullptr) {
        RaiseRuntimeError("invalid argument passed to weak_ref_create");
        return;
    }
    CWeakRef* weakRef = new CWeakRef();
    // The link is made in both directions: the weak reference points at its target, and the target
    // is told of the weak reference. The alive tests look only at the weak reference's side.
    weakRef->SetTarget(target);
    target->AddWeakRef(weakRef);
    SetObject(result, weakRef, 0);
}

// Has three outcomes: true or false for a weak reference, and an unwritten result for anything
// else, so a wrong argument can be told from a dead target.
void F_WeakRefAlive(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    (void)self;
    (void)other;
    const RValue* value = Arg(argc, args, 0);
    if (KindOf(value) != VALUE_OBJECT || value->pObject == nullptr ||
        value->pObject->m_kind != OBJECT_KIND_WEAKREF)
        return;
    SetBool(result, static_cast<CWeakRef*>(value->pObject)->m_pTarget != nullptr);
}

void F_WeakRefAnyAlive(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    (void)self;
    (void)other;
    if (argc < 1 || argc > 3 || args == nullptr) {
        RaiseRuntimeError("incorrect number of arguments to weak_ref_any_alive");
        return;
    }
    if (KindOf(&args[0]) != VALUE_ARRAY) {
        RaiseRuntimeError("first argument to weak_ref_any_alive is not an array");
        return;
    }
    const ValueArray* array = args[0].pArray;
    if (array == nullptr || array->items == nullptr) {
        RaiseRuntimeError("array passed to weak_ref_any_alive is invalid");
        return;
    }
    const int64_t n = array->length;
    int64_t offset = argc > 1 ? GetArgInt32(args, 1) : 0;
    int64_t count = argc > 2 ? GetArgInt32(args, 2) : n;
    int64_t start = offset;
    // A negative offset does not count from the end as in F_MethodCall; it starts at 0 and
    // shortens the range. Offset -2 with count 5 examines the first 3 elements, and a defaulted
    // count is shortened the same way.
    if (offset < 0) {
        count += offset;
        start = 0;
    }
    if (start >= n) return;
    // Limits the range to the array: with 5 elements, start 3 and count 4, 2 are examined.
    const int64_t examined = start + count < n ? count : n - start;
    if (examined <= 0) return;

    // Written only once the range is known to hold an element, so an empty array or range leaves
    // the result unwritten instead of false.
    SetBool(result, false);
    for (int64_t i = start; i < start + examined; ++i) {
        const RValue& element = array->items[i];
        if (KindOf(&element) != VALUE_OBJECT || element.pObject == nullptr ||
            element.pObject->m_kind != OBJECT_KIND_WEAKREF) {
            result.kind = VALUE_UNDEFINED;
            continue;
        }
        if (static_cast<CWeakRef*>(element.pObject)->m_pTarget != nullptr) result.val = 1.0;
    }
}

// ---------------------------------------------------------------------------
// Registration rows.

namespace {

// Name, routine and argument count, with -1 where the number varies and the routine checks it
// itself. Built-in ids are positions in the function table, so adding or moving a row can shift
// the ids after it.
constexpr BuiltinRow kTypeRows[] = {
    {"is_bool", F_IsBool, 1},
    {"is_real", F_IsReal, 1},
    {"is_numeric", F_IsNumeric, 1},
    {"is_string", F_IsString, 1},
    {"is_array", F_IsArray, 1},
    {"is_undefined", F_IsUndefined, 1},
    {"is_int32", F_IsInt32, 1},
    {"is_int64", F_IsInt64, 1},
    {"is_ptr", F_IsPtr, 1},
    {"is_struct", F_IsStruct, 1},
    {"is_callable", F_IsCallable, 1},
    {"is_handle", F_IsHandle, 1},
    {"method", F_Method, 2},
    {"method_get_index", F_MethodGetIndex, 1},
    {"method_get_self", F_MethodGetSelf, 1},
    {"method_call", F_MethodCall, -1},
    {"is_method", F_IsMethod, 1},
    {"is_nan", F_IsNaN, 1},
    {"is_infinity", F_IsInfinity, 1},
    {"typeof", F_Typeof, 1},
    {"instanceof", F_Instanceof, 1},
    {"is_instanceof", F_IsInstanceof, 2},
};

constexpr BuiltinRow kHandleParseRows[] = {
    {"handle_parse", F_HandleParse, 1},
};

// weak_ref_any_alive is registered with -1 because it accepts one to three arguments.
constexpr BuiltinRow kWeakRefRows[] = {
    {"weak_ref_create", F_WeakRefCreate, 1},
    {"weak_ref_alive", F_WeakRefAlive, 1},
    {"weak_ref_any_alive", F_WeakRefAnyAlive, -1},
};

} // namespace

// A constexpr object at namespace scope would normally be private to this source; the extern
// declarations in the included header give these three external linkage.
constexpr BuiltinRows kTypeBuiltins{kTypeRows};
constexpr BuiltinRows kHandleParseBuiltins{kHandleParseRows};
constexpr BuiltinRows kWeakRefBuiltins{kWeakRefRows};
