/*
 * Implements the built-in routines that scripts reach by registered name to build objects, arrays
 * and accessors, to run constructors and type tests, and to link static structs. Each routine
 * reads its arguments from an array, of which it may have received fewer than it wants, and gives
 * its answer, if it has one, through the result reference. Construction stores the new object in
 * the result first and then runs the constructor with that object as self. Two pieces of state
 * reach beyond a single call: the static struct kept with a script and its code entry, and the
 * slot list handed to the next struct literal. RegisterCompilerSupportFunctions has to run before
 * any of the names can be found.
 */
#include "Core/Internal/CompilerSupport.h"

#include "Core/Code.h"
#include "Core/Conversion.h"
#include "Core/Error.h"
#include "Core/Exception.h"
#include "Core/Function.h"
#include "Core/GC.h"
#include "Core/Instance.h"
#include "Core/Internal/VMExec.h"
#include "Core/Main.h"
#include "Core/Method.h"
#include "Core/Prototype.h"
#include "Core/ScriptMain.h"
#include "Core/VVObjectKinds.h"
#include "Core/ValueArray.h"
#include "Core/Variable.h"
#include "Platform/Console.h"

#include <cstring>
#include <vector>

namespace {

constexpr const char* kNoConstructor = "Trying to find a constructor which does not exist";
constexpr const char* kNotAFunction = "Trying to construct something that isn't a function";

// The kind is masked because it can carry bits outside KIND_MASK. A struct value with a null
// object pointer also passes, so callers that follow the pointer must test it themselves, as
// IsMethodValue does.
bool IsStructValue(const RValue* value) {
    return (value->kind & KIND_MASK) == VALUE_OBJECT;
}

bool IsMethodValue(const RValue* value) {
    return IsStructValue(value) && value->pObject != nullptr &&
           value->pObject->m_kind == OBJECT_KIND_SCRIPTREF;
}

// Releases the result and makes it a struct value of the object.
void SetStructResult(RValue& result, VVObjectBase* object) {
    // The old value is released before its fields are overwritten, since afterwards nothing would
    // remember what it held. A null object is allowed and gives a struct value that points at
    // nothing.
    result.ReleaseIfCounted();
    result.pObject = object;
    result.flags = 0;
    result.kind = VALUE_OBJECT;
}

// Argument n when the call has it, else null (the registered count of the
// variadic routines is 0, so nothing pads their argument arrays).
const RValue* ArgumentOrNull(int argc, const RValue* args, int n) {
    return n < argc ? &args[n] : nullptr;
}

// The argument array of a one-argument routine: the call's own, or one
// undefined value when the call passed none.
RValue* OneArgument(int argc, RValue* args, RValue* missing) {
    if (argc > 0) return args;
    missing->v64 = 0;
    missing->flags = 0;
    missing->kind = VALUE_UNDEFINED;
    return missing;
}

// Undefined is not counted here: an argument that is present and holds undefined passes on to the
// later type checks.
bool IsMissingOrUnset(const RValue* value) {
    return value == nullptr || value->kind == VALUE_UNSET;
}

// The static struct of the code the interpreter is running, made when
// missing (named after the function) and kept with its script and code
// entry; null outside the interpreter.
VVObjectBase* RunningStaticStruct() {
    VMExec* exec = g_pCurrentExec;
    if (exec == nullptr || exec->pCode == nullptr) return nullptr;
    CCode* code = exec->pCode;
    CScript* script = Script_FindByCodeId(code->m_index);
    // The script's struct wins over the code entry's, and a new one is made only when neither has
    // any.
    VVObjectBase* staticStruct = script != nullptr ? script->m_pStaticStruct : nullptr;
    if (staticStruct == nullptr) staticStruct = code->m_pStaticStruct;
    if (staticStruct == nullptr) {
        staticStruct = CreatePrototypeStruct();
        // The script's name is preferred to the code's own; with neither, the class stays as
        // CreatePrototypeStruct left it.
        const char* name = script != nullptr ? script->m_pName : code->m_pName;
        if (name != nullptr) staticStruct->m_class = name;
    }
    // Written back even when nothing was made, so a struct found on one side only is shared with
    // the other and later calls get the same one from either.
    if (script != nullptr) script->m_pStaticStruct = staticStruct;
    code->m_pStaticStruct = staticStruct;
    return staticStruct;
}

// Every prototype change in these routines goes through here, so that the store and the write
// barrier stay together; without the barrier the collector would not be told of the new reference.
void SetPrototype(VVObjectBase* object, VVObjectBase* prototype) {
    object->m_prototype = prototype;
    GCWriteBarrier(object, prototype);
}

// The target of a `new` with a script index: the global object's property
// named like the script (without "qxl_Script_"), made from the script's
// method when absent. Null when the index names no script.
const RValue* FindConstructorByScriptIndex(int32_t index) {
    // Only full function ids are accepted: kFunctionIdScriptBase + 5 asks for script 5, while a
    // plain 5 is refused. F_CopyStatic, in contrast, takes both forms.
    if (index < kFunctionIdScriptBase || Script_GetScript(index - kFunctionIdScriptBase) == nullptr ||
        g_pGlobalObject == nullptr)
        return nullptr;
    const char* name = Script_GetName(index);
    RValue* property = g_pGlobalObject->FindProperty(name);
    // A property that exists but is unset counts as absent, so the method is made and stored under
    // the name again.
    if (property != nullptr && property->kind != VALUE_UNSET) return property;
    RValueHolder method;
    method.kind = VALUE_UNDEFINED;
    MakeMethodFromFunctionId(method, index, nullptr);
    return g_pGlobalObject->AddValue(name, &method, 0);
}

void SetBoolResult(RValue& result, bool value) {
    result.ReleaseIfCounted();
    result.val = value ? 1.0 : 0.0;
    result.flags = 0;
    result.kind = VALUE_BOOL;
}

} // namespace

// ---------------------------------------------------------------------------
// Objects and arrays.

void F_NewQXLObject(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    (void)other;
    // The object goes into the result before the target is checked, so a failed check below that
    // returns leaves a plain object with its initial prototype there.
    result.ReleaseIfCounted();
    CreateObjectValue(&result);
    VVObjectBase* object = result.pObject;

    const RValue* first = ArgumentOrNull(argc, args, 0);
    const RValue* target = nullptr;
    if (first != nullptr && IsStructValue(first))
        target = first;
    else if (IsMissingOrUnset(first))
        ThrowReferenceError(kNoConstructor);
    else
        target = FindConstructorByScriptIndex(GetArgInt32(args, 0));

    // This catches three cases with one message: an index that names no script, a struct value
    // with a null pointer, and an object that is not a method.
    if (target == nullptr || !IsMethodValue(target)) {
        RaiseRuntimeError("%s", kNotAFunction);
        return;
    }
    CScriptRef* function = static_cast<CScriptRef*>(target->pObject);
    if ((function->m_flags & OBJECT_FLAG_CONSTRUCTOR) == 0) {
        RaiseRuntimeError("target function for 'new' must be a constructor");
        return;
    }
    // A function without a static struct keeps the "Object" prototype.
    if (function->m_staticStruct != nullptr) SetPrototype(object, function->m_staticStruct);
    if (function->m_pScript != nullptr && function->m_pScript->m_pName != nullptr) {
        object->m_class = function->m_pScript->m_pName;
        if (object->m_prototype != nullptr) object->m_prototype->m_class = function->m_pScript->m_pName;
    }

    // Inside the constructor self is the new object, and other is the object the method is bound
    // to, or the caller's self when it is not bound to a struct.
    CInstance* callOther = (function->m_boundSelf.kind & KIND_MASK) == VALUE_OBJECT
                               ? AsInstance(function->m_boundSelf.pObject)
                               : self;
    // Argument 0 is the target and is not passed on: with argc 3 the constructor gets 2 arguments
    // starting at args[1], with argc 1 it gets none and a null array.
    const int count = argc > 1 ? argc - 1 : 0;
    RValue* rest = count > 0 ? args + 1 : nullptr;
    // What the constructor returns lands here and is dropped, so a return statement in it cannot
    // replace the new object.
    RValueHolder returned;
    returned.kind = VALUE_UNDEFINED;
    NewCallScope newCall;
    // A compiled function takes an array of pointers to the caller's own argument values, while
    // the other path takes a contiguous array of values from the copies. The pointer vector and
    // the copies both have to outlive their call.
    if (function->m_compiledFunction != nullptr) {
        std::vector<RValue*> pointers(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i)
            pointers[static_cast<size_t>(i)] = &rest[i];
        function->m_compiledFunction(AsInstance(object), callOther, returned, count,
                                     count > 0 ? pointers.data() : nullptr);
    } else {
        ArgumentValueCopies copies(count, rest);
        CallFunctionObject(AsInstance(object), callOther, returned, function, count, copies.Values());
    }
}

void F_NewQXLArray(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    (void)other;
    result.ReleaseIfCounted();
    // CreateArray counts the one value that holds the new array.
    result.pArray = CreateArray();
    result.flags = 0;
    result.kind = VALUE_ARRAY;
    // Both scopes last until the routine returns and so cover every element write. The loop runs
    // from the last argument down: three arguments are written at indices 2, 1, 0, so the first
    // write already reaches the highest index. Without arguments the array stays empty.
    ArrayOwnerScope noOwner(nullptr);
    GCRootScope protect(AsObject(self));
    for (int i = argc - 1; i >= 0; --i)
        SetArrayElement(&result, &args[i], AsObject(self), i);
}

void F_This(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    (void)other;
    (void)argc;
    (void)args;
    SetStructResult(result, AsObject(self));
}

void F_Other(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    (void)self;
    (void)argc;
    (void)args;
    SetStructResult(result, AsObject(other));
}

void F_Global(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    (void)self;
    (void)other;
    (void)argc;
    (void)args;
    SetStructResult(result, g_pGlobalObject);
}

void F_GlobalScope(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    (void)self;
    (void)other;
    (void)argc;
    (void)args;
    SetStructResult(result, g_pGlobalScope);
}

void F_Null(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    (void)self;
    (void)other;
    (void)argc;
    (void)args;
    result.ReleaseIfCounted();
    result.v64 = 0;
    result.flags = 0;
    result.kind = VALUE_NULL;
}

// Unlike F_Null this gives a struct value, only with a null pointer, and the routines here tell
// the two apart: as the right side of F_InstanceOf a null object answers false, while a null value
// raises an error.
void F_NullObject(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    (void)self;
    (void)other;
    (void)argc;
    (void)args;
    SetStructResult(result, nullptr);
}

void F_GetInstance(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    RValue missing;
    args = OneArgument(argc, args, &missing);
    // Only the first instance the iterator yields is used. When there is none the result is a null
    // value, not a null object.
    CInstanceIterator iterator;
    iterator.Begin(GetArgInt32(args, 0), self, other, false);
    CInstance* instance = iterator.Current();
    if (instance != nullptr) {
        SetStructResult(result, AsObject(instance));
        return;
    }
    result.ReleaseIfCounted();
    result.v64 = 0;
    result.flags = 0;
    result.kind = VALUE_NULL;
}

namespace {

// The slots SetStructLiteralSlots handed over for the next struct.
constexpr int32_t kMostLiteralSlots = 8;
// A borrowed pointer: only the address is kept, so the array behind it must stay valid until
// F_NewObject has copied it or null has been set.
const int32_t* g_literalSlots = nullptr;
int32_t g_literalFields = 0;

} // namespace

// The name is looked up on each call, so a call made before registration gives -1 without spoiling
// later ones. The text must match the row in RegisterCompilerSupportFunctions.
int32_t NewObjectFunctionId() {
    int32_t id = -1;
    return FindFunctionId("@@NewObject@@", &id) ? id : -1;
}

// Nothing is checked here; F_NewObject compares the count with its own arguments when it takes the
// slots.
void SetStructLiteralSlots(const int32_t* slots, int32_t fields) {
    g_literalSlots = slots;
    g_literalFields = fields;
}

void F_NewObject(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    (void)self;
    (void)other;
    // The slots found for these names by the literal's site, copied before
    // anything (a collection that runs other code) could hand over others.
    int32_t given[kMostLiteralSlots];
    // With argc 6 there are three pairs, so only a list of 3 slots is used. A struct of nine pairs
    // exceeds the local array and has its names looked up one by one.
    const bool haveSlots =
        g_literalSlots != nullptr && g_literalFields == argc / 2 && g_literalFields <= kMostLiteralSlots;
    if (haveSlots) std::memcpy(given, g_literalSlots, static_cast<size_t>(g_literalFields) * sizeof(int32_t));
    // Cleared even when the list did not fit, so that it cannot be applied to a later struct with
    // other names. The count may stay, because the pointer is tested first.
    g_literalSlots = nullptr;
    result.ReleaseIfCounted();
    CreateObjectValue(&result);
    VVObjectBase* object = result.pObject;
    // Arguments come in (name, value) pairs; a last name without a value is
    // ignored.
    for (int i = 0; i + 1 < argc; i += 2) {
        // Arguments i and i + 1 form pair i / 2, so the name at index 4 uses given[2]. If two
        // pairs share a slot, the later value replaces the earlier one.
        const int32_t slot = haveSlots ? given[i / 2] : FindOrAddVariableSlot(GetArgString(args, i));
        RValue* cell = object->GetOrCreateSlot(slot);
        if (cell == nullptr) continue;
        {
            GCRootScope protect(object);
            cell->AssignFrom(args[i + 1]);
        }
        // Set after the assignment, so the property ends up with the default flags whatever the
        // assignment left in the cell.
        cell->flags = PROPERTY_DEFAULT;
    }
}

void F_NewProperty(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    (void)self;
    (void)other;
    VVObjectBase* accessor = VVObjectBase::Alloc(2, VALUE_UNSET, OBJECT_KIND_ACCESSOR, false);
    // Getter at slot id 0 from argument 1, setter at slot id 1 from argument 0;
    // an argument that holds no object leaves its side unset.
    const RValue* sides[2] = {ArgumentOrNull(argc, args, 1), ArgumentOrNull(argc, args, 0)};
    // With a single argument only the setter at slot 1 is filled, because the getter is read from
    // argument 1.
    for (int slot = 0; slot < 2; ++slot) {
        const RValue* side = sides[slot];
        if (side == nullptr || !IsStructValue(side) || side->pObject == nullptr) continue;
        RValue* cell = accessor->GetOrCreateSlot(slot);
        // The cell is written field by field, with the accessor kind in place of the argument's
        // struct kind, so the write barrier has to be called by hand afterwards.
        cell->pObject = side->pObject;
        cell->flags = 0;
        cell->kind = VALUE_ACCESSOR;
        GCWriteBarrier(accessor, side->pObject);
    }
    SetStructResult(result, accessor);
}

void F_New(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    (void)self;
    const RValue* target = ArgumentOrNull(argc, args, 0);
    // An unset target is a reference error, but a missing argument falls through to the runtime
    // error below. F_NewQXLObject treats both as reference errors.
    if (target != nullptr && target->kind == VALUE_UNSET) ThrowReferenceError(kNoConstructor);
    if (target == nullptr || !IsStructValue(target)) {
        RaiseRuntimeError("Trying to construct something which isn't an object");
        return;
    }
    if (!IsMethodValue(target)) {
        RaiseRuntimeError("%s", kNotAFunction);
        return;
    }
    CScriptRef* function = static_cast<CScriptRef*>(target->pObject);
    if (function->m_construct == nullptr) {
        RaiseRuntimeError("Trying to construct something that does not have a constructor");
        return;
    }
    // The function is kept as a root during its construct hook, which receives it as well as the
    // arguments after the target: argc 3 passes 2, starting at args[1].
    GCRootScope protect(function);
    function->m_construct(result, function, other, argc - 1, argc > 1 ? args + 1 : nullptr);
}

// ---------------------------------------------------------------------------
// Operators.

void F_InstanceOf(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    (void)self;
    (void)other;
    // The operands arrive in reverse: argument 0 is the right side and argument 1 the left. The
    // left one is checked first, so its error is the one reported when both are missing.
    const RValue* right = ArgumentOrNull(argc, args, 0);
    RValue* left = argc > 1 ? &args[1] : nullptr;
    if (IsMissingOrUnset(left)) ThrowReferenceError("lhs of instanceof does not exist");
    if (IsMissingOrUnset(right)) {
        RaiseRuntimeError("rhs of instanceof does not exist");
        return;
    }
    if (!IsStructValue(right)) {
        RaiseRuntimeError("Trying to look for instances of something which isn't an object");
        return;
    }
    if (right->pObject == nullptr) {
        SetBoolResult(result, false);
        return;
    }
    if (right->pObject->m_kind != OBJECT_KIND_SCRIPTREF) {
        RaiseRuntimeError("Trying to find instances of something which isn't a function (2)");
        return;
    }
    CScriptRef* function = static_cast<CScriptRef*>(right->pObject);
    if (function->m_hasInstance == nullptr) {
        RaiseRuntimeError("Trying to find instances of something which isn't a function (1)");
        return;
    }
    // The hook has three answers: 1 for an instance, 2 for a left side that is not an object,
    // which becomes an error, and anything else for false.
    const int found = function->m_hasInstance(function, left);
    if (found == 2) {
        RaiseRuntimeError("Left-hand side of instanceof is not an object");
        return;
    }
    SetBoolResult(result, found == 1);
}

void F_TypeOf(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    RValue missing;
    args = OneArgument(argc, args, &missing);
    (void)self;
    (void)other;
    TypeOfText(&result, &args[0]);
}

void F_Delete(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    (void)self;
    (void)other;
    // The value is emptied in place in the caller's argument array. Its kind becomes undefined so
    // that a later release of the arguments does not release the same value twice.
    if (argc > 0) {
        args[0].Release();
        args[0].v64 = 0;
        args[0].kind = VALUE_UNDEFINED;
    }
    SetUndefined(result);
}

// ---------------------------------------------------------------------------
// Static structs of interpreted code.

void F_CopyStatic(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    RValue missing;
    args = OneArgument(argc, args, &missing);
    (void)result;
    (void)self;
    (void)other;
    // The running code's struct is fetched, and if need be made, before the parent is looked up,
    // so it exists afterwards even when the index leads to no parent.
    VVObjectBase* running = RunningStaticStruct();
    if (running == nullptr) return;
    int32_t index = GetArgInt32(args, 0);
    // Accepts a script number as well as a full id: 5 becomes kFunctionIdScriptBase + 5, and an id
    // already at or above the base is left alone.
    if (index < kFunctionIdScriptBase) index += kFunctionIdScriptBase;
    VVObjectBase* parent = GetScriptStaticStruct(index);
    if (parent == nullptr) return;
    // No values are copied; the parent's struct becomes the prototype of the running one.
    SetPrototype(running, parent);
}

void F_SetStatic(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    (void)result;
    (void)other;
    (void)argc;
    (void)args;
    if (self == nullptr) return;
    VVObjectBase* running = RunningStaticStruct();
    if (running == nullptr) return;
    // Together with F_CopyStatic this forms the chain from the instance to the running code's
    // static struct and on to the parent's.
    SetPrototype(AsObject(self), running);
}

// ---------------------------------------------------------------------------
// Test and print built-ins.

void F_Print(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    RValue missing;
    args = OneArgument(argc, args, &missing);
    (void)result;
    (void)self;
    (void)other;
    // The text is passed as an argument and not as the format, so percent signs in it are printed
    // as they are. No newline is added.
    DebugConsole->Output("%s", GetArgString(args, 0));
}

void F_TestFail(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    RValue missing;
    args = OneArgument(argc, args, &missing);
    (void)result;
    (void)self;
    (void)other;
    RaiseRuntimeErrorText(GetArgString(args, 0));
}

// ---------------------------------------------------------------------------

void RegisterCompilerSupportFunctions() {
    // The number in each row is the registered argument count. A routine that reads a varying
    // number of arguments has 0 there and must go by argc, as F_NewObject and F_NewProperty do.
    // The four failure names share one routine and behave alike.
    static constexpr BuiltinFunctionEntry kRows[] = {
        {"@@NewQXLObject@@", F_NewQXLObject, 0},
        {"@@NewQXLArray@@", F_NewQXLArray, 0},
        {"@@This@@", F_This, 0},
        {"@@Other@@", F_Other, 0},
        {"@@Global@@", F_Global, 0},
        {"@@GlobalScope@@", F_GlobalScope, 0},
        {"@@Null@@", F_Null, 0},
        {"@@NullObject@@", F_NullObject, 0},
        {"@@GetInstance@@", F_GetInstance, 1},
        {"@@NewObject@@", F_NewObject, 0},
        {"@@NewProperty@@", F_NewProperty, 0},
        {"@@new@@", F_New, 1},
        {"@@instanceof@@", F_InstanceOf, 2},
        {"@@typeof@@", F_TypeOf, 1},
        {"@@delete@@", F_Delete, 1},
        {"@@CopyStatic@@", F_CopyStatic, 1},
        {"@@SetStatic@@", F_SetStatic, 1},
        {"@@try_hook@@", F_TryHook, 2},
        {"@@try_unhook@@", F_TryUnhook, 0},
        {"@@throw@@", F_Throw, 1},
        {"@@finish_catch@@", F_FinishCatch, 0},
        {"@@finish_finally@@", F_FinishFinally, 0},
        {"exception_unhandled_handler", F_ExceptionUnhandledHandler, 1},
        {"$PRINT", F_Print, 1},
        {"$FAIL", F_TestFail, 1},
        {"$ERROR", F_TestFail, 1},
        {"ERROR", F_TestFail, 1},
        {"testFailed", F_TestFail, 1},
    };
    for (const BuiltinFunctionEntry& row : kRows)
        RegisterBuiltinFunction(row.name, row.routine, row.argumentCount, 1);
}
