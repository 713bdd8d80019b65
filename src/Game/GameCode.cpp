/*
 * Carries the game code's requests to the runtime: it turns names into the ids held in their
 * NameRef records, packs arguments into arrays and converts results. Reads go through one pattern:
 * the output is made undefined, the runtime fills it, and a failed read makes it undefined again;
 * the number and truth readers convert that result afterwards. Calls to built-ins meet in
 * CallById, while scripts are called through their function pointers. Since ids are taken from the
 * records at each use, the runner must have filled the records before any of this runs.
 * PublishFileScripts links the function table to the variable names by comparing text.
 */
#include "Game/GameCode.h"

#include "Core/Conversion.h"
#include "Core/Function.h"
#include "Core/GC.h"
#include "Core/Main.h"
#include "Core/Method.h"
#include "Core/Operators.h"
#include "Core/ValueArray.h"
#include "Core/Variable.h"
#include "Game/GameTables.h"

#include <cstring>

namespace game {

namespace {

// Passed as the index when the whole variable is meant; GetBuiltinElement and SetBuiltinElement
// pass a real index in its place.
constexpr int32_t kNoArrayIndex = static_cast<int32_t>(0x80000000u);
// The most arguments a built-in call of the game passes (the nine keys of
// the keyboard control array).
constexpr size_t kMaxBuiltinArguments = 9;

// What an argument the caller left out reads as.
const RValue g_undefined = [] {
    RValue value;
    value.kind = VALUE_UNDEFINED;
    return value;
}();

// The old content is released before the fields are overwritten; the other way round, a counted
// value would lose its pointer and never be released.
void MakeUndefined(RValue& out) {
    out.ReleaseIfCounted();
    out.v64 = 0;
    out.flags = 0;
    out.kind = VALUE_UNDEFINED;
}

// A null object and a failed read end the same way. The second MakeUndefined clears whatever the
// failed read may have left in out.
void ReadOrUndefined(VVObjectBase* object, const NameRef& ref, RValue& out) {
    MakeUndefined(out);
    if (object == nullptr || !GetObjectVariable(object, ref.id, kNoArrayIndex, &out, false, false))
        MakeUndefined(out);
}

// The arguments as the contiguous array calls take; returns their count.
int PackArguments(std::initializer_list<const RValue*> args, RValue* (&argv)[kMaxBuiltinArguments]) {
    // Arguments past the ninth are dropped, so the array cannot overflow and argc stays at most 9.
    // The pointers are passed on without copying, so the callers' values must outlive the call.
    int argc = 0;
    for (const RValue* arg : args)
        if (argc < static_cast<int>(kMaxBuiltinArguments)) argv[argc++] = const_cast<RValue*>(arg);
    return argc;
}

void CallById(CInstance* self, CInstance* other, RValue& out, int32_t id,
              std::initializer_list<const RValue*> args) {
    RValue* argv[kMaxBuiltinArguments] = {};
    const int argc = PackArguments(args, argv);
    CallBuiltinByIndex(self, other, out, argc, id, argv);
}

} // namespace

// A missing argument is covered in three forms: index past argc, no array, or a null slot. All
// return the shared constant, so the result must not be written to.
const RValue& Arg(int argc, RValue** args, int i) {
    return i < argc && args != nullptr && args[i] != nullptr ? *args[i] : g_undefined;
}

void GetSelf(CInstance* self, const NameRef& ref, RValue& out) {
    ReadOrUndefined(AsObject(self), ref, out);
}

void SetSelf(CInstance* self, const NameRef& ref, const RValue& value) {
    SetObjectVariable(AsObject(self), ref.id, kNoArrayIndex, &value);
}

void GetGlobal(const NameRef& ref, RValue& out) {
    ReadOrUndefined(g_pGlobalObject, ref, out);
}

void SetGlobal(const NameRef& ref, const RValue& value) {
    SetObjectVariable(g_pGlobalObject, ref.id, kNoArrayIndex, &value);
}

void GetBuiltin(CInstance* self, const NameRef& ref, RValue& out) {
    MakeUndefined(out);
    if (!GetBuiltinVariable(self, ref.id, kNoArrayIndex, &out)) MakeUndefined(out);
}

void SetBuiltin(CInstance* self, const NameRef& ref, const RValue& value) {
    SetBuiltinVariable(self, ref.id, kNoArrayIndex, &value);
}

void GetOfObject(int32_t objectIndex, const NameRef& ref, RValue& out) {
    MakeUndefined(out);
    // The read by number reports an object without instances ("Unable to
    // find any instance for object index ...").
    const RValue target = MakeRealValue(objectIndex);
    if (!GetTargetVariableOrSelf(&target, ref.id, kNoArrayIndex, &out, nullptr, nullptr)) MakeUndefined(out);
}

void SetOfObject(int32_t objectIndex, const NameRef& ref, const RValue& value) {
    const RValue target = MakeRealValue(objectIndex);
    SetTargetVariable(&target, ref.id, kNoArrayIndex, &value);
}

void GetStatic(const NameRef& script, const NameRef& ref, RValue& out) {
    ReadOrUndefined(GetScriptStaticStruct(script.id), ref, out);
}

void SetStatic(const NameRef& script, const NameRef& ref, const RValue& value) {
    // Without a static struct the assignment is dropped, just as GetStatic then reads undefined.
    if (VVObjectBase* statics = GetScriptStaticStruct(script.id))
        SetObjectVariable(statics, ref.id, kNoArrayIndex, &value);
}

namespace {

// A variable's value as a number or as a condition, read by `read`.
template <class Read>
double NumberRead(Read read) {
    // The holder owns what was read until the conversion is done, so a string or array read on the
    // way is released on return.
    RValueHolder value;
    read(value);
    return Real(value);
}

template <class Read>
bool TruthRead(Read read) {
    RValueHolder value;
    read(value);
    return IsTrue(value);
}

} // namespace

double NumberOfSelf(CInstance* self, const NameRef& ref) {
    return NumberRead([&](RValue& value) { GetSelf(self, ref, value); });
}

double NumberOfBuiltin(CInstance* self, const NameRef& ref) {
    return NumberRead([&](RValue& value) { GetBuiltin(self, ref, value); });
}

double NumberOfGlobal(const NameRef& ref) {
    return NumberRead([&](RValue& value) { GetGlobal(ref, value); });
}

double NumberOfObject(int32_t objectIndex, const NameRef& ref) {
    return NumberRead([&](RValue& value) { GetOfObject(objectIndex, ref, value); });
}

bool TrueOfSelf(CInstance* self, const NameRef& ref) {
    return TruthRead([&](RValue& value) { GetSelf(self, ref, value); });
}

bool TrueOfGlobal(const NameRef& ref) {
    return TruthRead([&](RValue& value) { GetGlobal(ref, value); });
}

bool TrueOfObject(int32_t objectIndex, const NameRef& ref) {
    return TruthRead([&](RValue& value) { GetOfObject(objectIndex, ref, value); });
}

void InstanceVars::Set(const NameRef& name, double value) const {
    SetSelf(m_self, name, MakeRealValue(value));
}

void InstanceVars::Flag(const NameRef& name, bool value) const {
    SetSelf(m_self, name, Bool(value));
}

// The value moves over without conversion, so strings, arrays and references survive, unlike
// through Set, which takes only a double.
void InstanceVars::Copy(const NameRef& to, const NameRef& from) const {
    RValueHolder value;
    GetSelf(m_self, from, value);
    SetSelf(m_self, to, value);
}

bool InstanceExists(CInstance* self, CInstance* other, const RValue& target) {
    RValueHolder exists;
    CallBuiltin(self, other, exists, fn_instance_exists, {&target});
    return IsTrue(exists);
}

bool InstanceExists(CInstance* self, CInstance* other, int32_t objectIndex) {
    return InstanceExists(self, other, MakeRealValue(objectIndex));
}

CInstance* InstanceOf(const RValue& target) {
    // A reference carries its number in the low 32 bits, read as signed: low bits FFFFFFFF give
    // -1. Any other kind is converted as an ordinary number.
    const int64_t number = (target.kind & KIND_MASK) == VALUE_REF
                               ? static_cast<int32_t>(static_cast<uint32_t>(target.v64))
                               : RValueToInt64(&target);
    return ResolveTargetInstance(number);
}

int32_t ArrayLength(const RValue& value) {
    if ((value.kind & KIND_MASK) != VALUE_ARRAY || value.pArray == nullptr) return 0;
    return value.pArray->length;
}

// The index loses its fraction towards zero, so 2.9 reads element 2.
void Element(RValue& out, RValue& array, CInstance* self, double index) {
    MakeUndefined(out);
    InterpreterReadArrayElement(&out, &array, AsObject(self), DoubleToInt32Truncate(index));
}

void CallBuiltin(CInstance* self, CInstance* other, RValue& out, const NameRef& builtin,
                 std::initializer_list<const RValue*> args) {
    CallById(self, other, out, builtin.id, args);
}

void CallBuiltinNamed(CInstance* self, CInstance* other, RValue& out, const char* name,
                      std::initializer_list<const RValue*> args) {
    int32_t id = -1;
    // An unknown name calls nothing and leaves out as the caller passed it.
    if (FindFunctionId(name, &id)) CallById(self, other, out, id, args);
}

void CallBuiltinNamed(CInstance* self, CInstance* other, const char* name,
                      std::initializer_list<const RValue*> args) {
    RValueHolder ignored;
    CallBuiltinNamed(self, other, ignored, name, args);
}

// Searches the function table from the start at each call and takes the first equal symbol. An
// unknown symbol and an entry without a body both leave out undefined.
void CallScript(CInstance* self, CInstance* other, RValue& out, const char* symbol,
                std::initializer_list<const RValue*> args) {
    MakeUndefined(out);
    for (const CompiledFunction& function : g_functions) {
        if (std::strcmp(function.name, symbol) != 0) continue;
        if (!function.body) return;
        RValue* argv[kMaxBuiltinArguments] = {};
        const int argc = PackArguments(args, argv);
        function.body.AsScript()(self, other, out, argc, argv);
        return;
    }
}

void CallScript(ScriptFunction script, CInstance* self, CInstance* other, RValue& out,
                std::initializer_list<const RValue*> args) {
    MakeUndefined(out);
    RValue* argv[kMaxBuiltinArguments] = {};
    const int argc = PackArguments(args, argv);
    script(self, other, out, argc, argv);
}

namespace {

// Number arguments as values and their pointers, for a direct script call.
struct NumberArguments {
    // argv points into this object's own values, so a copy would still point into the original.
    // RunScript and ScriptIsTrue therefore keep it as a local for the length of the call. Numbers
    // past the ninth are left out.
    explicit NumberArguments(std::initializer_list<double> numbers) {
        for (double number : numbers) {
            if (count == static_cast<int>(kMaxBuiltinArguments)) break;
            values[count] = MakeRealValue(number);
            argv[count] = &values[count];
            ++count;
        }
    }
    RValue values[kMaxBuiltinArguments] = {};
    RValue* argv[kMaxBuiltinArguments] = {};
    int count = 0;
};

} // namespace

void RunScript(ScriptFunction script, CInstance* self, CInstance* other,
               std::initializer_list<double> numbers) {
    NumberArguments arguments(numbers);
    RValueHolder ignored;
    script(self, other, ignored, arguments.count, arguments.argv);
}

bool ScriptIsTrue(ScriptFunction script, CInstance* self, CInstance* other,
                  std::initializer_list<double> numbers) {
    NumberArguments arguments(numbers);
    RValueHolder answer;
    script(self, other, answer, arguments.count, arguments.argv);
    return IsTrue(answer);
}

void GetBuiltinElement(CInstance* self, const NameRef& ref, int32_t index, RValue& out) {
    MakeUndefined(out);
    if (!GetBuiltinVariable(self, ref.id, index, &out)) MakeUndefined(out);
}

void SetBuiltinElement(CInstance* self, const NameRef& ref, int32_t index, const RValue& value) {
    SetBuiltinVariable(self, ref.id, index, &value);
}

// The runtime writes the remainder over its left operand, which is why lhs is not const. Mod(-7,
// 3) gives -1.
double Mod(double a, double b) {
    RValue lhs = MakeRealValue(a);
    const RValue rhs = MakeRealValue(b);
    RValue_ModValue(&lhs, &rhs);
    return lhs.val;
}

// Numbers closer together than the epsilon compare as equal, so the helpers in compare treat them
// as neither less nor greater.
int Compare(double a, double b) {
    const RValue lhs = MakeRealValue(a);
    const RValue rhs = MakeRealValue(b);
    return CompareValues(&lhs, &rhs, MathEpsilon, true);
}

int CompareValue(const RValue& a, const RValue& b) {
    return CompareValues(&a, &b, MathEpsilon, true);
}

bool IsTrue(const RValue& value) {
    return RValueToBool(&value);
}

double Real(const RValue& value) {
    return RValueToReal(&value);
}

// Finds the group body, then walks the entries behind it up to the first whose name lacks the
// script prefix. For qxl_GlobalScript_level_create that is one entry, qxl_Script_level_create,
// stored in the global level_create.
void PublishFileScripts(const char* groupBody) {
    static constexpr char kScriptPrefix[] = "qxl_Script_";
    static constexpr size_t kPrefixLength = sizeof kScriptPrefix - 1;
    int32_t entry = 0;
    while (entry < kFunctionCount && std::strcmp(g_functions[entry].name, groupBody) != 0)
        ++entry;
    // The step past the group body comes first. If the group was not found, entry is already
    // kFunctionCount and the loop does not run.
    for (++entry; entry < kFunctionCount; ++entry) {
        const CompiledFunction& function = g_functions[entry];
        if (std::strncmp(function.name, kScriptPrefix, kPrefixLength) != 0) break;
        // A script without a body is passed over, but the walk goes on to the scripts behind it.
        if (!function.body) continue;
        const char* script = function.name + kPrefixLength;
        for (NameRef** at = g_variableNames; *at != nullptr; ++at) {
            // The whole name has to match, case included. A script whose name has no variable
            // record is not published.
            if (std::strcmp((*at)->name, script) != 0) continue;
            RValueHolder method;
            MakeMethodValue(&method, function.body.AsScript(), g_pGlobalObject);
            SetGlobal(**at, method);
            break;
        }
    }
}

RValue Bool(bool value) {
    // Starting from a real 0 gives InitBool a fully set value to turn into a boolean.
    RValue result = MakeRealValue(0);
    result.InitBool(value ? 1 : 0);
    result.flags = 0;
    return result;
}

void ReturnReal(RValue& result, double value) {
    SetReal(result, value);
}

void ReturnBool(RValue& result, bool value) {
    // AssignBool is used here because result belongs to the caller and may already hold something,
    // while Bool fills a fresh value with InitBool.
    result.AssignBool(value ? 1 : 0);
    result.flags = 0;
}

} // namespace game
