/*
 * Implements the prototype-based object model of the script runtime: creating objects, functions
 * and errors, reading and writing properties, calling function objects, and converting values to
 * primitives, numbers and text. A property read walks the prototype chain through get callbacks. A
 * write first asks whether it is allowed, then goes to a setter, an element store or a define
 * callback. Calls are prepared in ScriptFunctionCall, which pads the arguments and picks the
 * interpreted, native or compiled body. The object prototype, the function prototype and the slot
 * id of "length" are shared globals, the first and last filled in on demand. Call results report a
 * script exception through g_ExceptionPending.
 */
#include "Core/Prototype.h"

#include "Core/Code.h"
#include "Core/Conversion.h"
#include "Core/Error.h"
#include "Core/Exception.h"
#include "Core/Function.h"
#include "Core/GC.h"
#include "Core/Instance.h"
#include "Core/Internal/VMExec.h"
#include "Core/Method.h"
#include "Core/ScriptMain.h"
#include "Core/Text.h"
#include "Core/VVObjectKinds.h"
#include "Core/ValueArray.h"
#include "Core/Variable.h"
#include "Platform/MemoryManager.h"

#include <json-c/json.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

VVObjectBase* g_pObjectPrototype = nullptr;
VVObjectBase* g_pFunctionPrototype = nullptr;
VVObjectBase* g_pGlobalScope = nullptr;
int32_t g_LengthSlotId = -1;
uint32_t g_DeclaredLengthGeneration = 0;

namespace {

// The slot id of the static-initialised marker of static structs.
constexpr int32_t kStaticInitialisedSlotId = 99999;
// Nesting limit of the value-to-JSON conversion.

uint32_t KindOf(const RValue* value) {
    // The kind field can carry bits outside KIND_MASK, so comparisons of kinds go through this
    // mask instead of reading the field directly.
    return value->kind & KIND_MASK;
}

// Overwrites the cell without releasing what it held. Use it on fresh cells or after
// ReleaseIfCounted, otherwise a counted string or object loses its reference. SetUndefined follows
// the same rule.
void SetUnset(RValue* out) {
    out->v64 = 0;
    out->flags = 0;
    out->kind = VALUE_UNSET;
}

// Undefined is a value a property can hold, whereas unset marks a cell as absent. Prototype
// lookups continue past unset and stop at undefined, so the two must not be swapped.
void SetUndefined(RValue* out) {
    out->v64 = 0;
    out->flags = 0;
    out->kind = VALUE_UNDEFINED;
}

// Releases out, then stores a number.
void AssignNumber(RValue* out, double value) {
    // The number arrives by value, so out may be the very cell it was read from. The release needs
    // out to hold an initialised value already.
    out->ReleaseIfCounted();
    out->val = value;
    out->flags = 0;
    out->kind = VALUE_REAL;
}

// Booleans keep their truth value as 1.0 or 0.0 in the floating-point field, which is why NumberOf
// and ToNumber can read them like reals.
void AssignBoolOut(RValue* out, bool value) {
    out->ReleaseIfCounted();
    out->flags = 0;
    out->val = value ? 1.0 : 0.0;
    out->kind = VALUE_BOOL;
}

// Guards the pObject reads in the kind tests below: an object value may carry a null pointer, and
// this returns false for it.
bool IsStructWithObject(const RValue* value) {
    return KindOf(value) == VALUE_OBJECT && value->pObject != nullptr;
}

bool IsMethodValue(const RValue* value) {
    return IsStructWithObject(value) && value->pObject->m_kind == OBJECT_KIND_SCRIPTREF;
}

bool IsAccessorValue(const RValue* value) {
    return IsStructWithObject(value) && value->pObject->m_kind == OBJECT_KIND_ACCESSOR;
}

bool IsPropertyObjectValue(const RValue* value) {
    return IsStructWithObject(value) && value->pObject->m_kind == OBJECT_KIND_PROPERTY;
}

// Neither unset nor undefined.
bool IsSetValue(const RValue* value) {
    const uint32_t kind = KindOf(value);
    return kind != VALUE_UNSET && kind != VALUE_UNDEFINED;
}

// Compares the class text and not its address, so equal names held in different string literals
// match. A null object or an object without a class gives false.
bool ClassIs(const VVObjectBase* object, const char* name) {
    return object != nullptr && object->m_class != nullptr && std::strcmp(object->m_class, name) == 0;
}

bool IsArrayOrArguments(const VVObjectBase* object) {
    return ClassIs(object, "Array") || ClassIs(object, "Arguments");
}

// The object's own cell of a slot id without creating it: the slot array
// when the object has one, else the property map.
RValue* OwnCell(const VVObjectBase* object, int32_t slotId) {
    if (object == nullptr || slotId < 0) return nullptr;
    // An object with a slot array is looked up there alone, with no fallback to the property map.
    // For a count of 4, ids 0 to 3 give a cell and id 4 gives null.
    if (object->m_slots != nullptr)
        return static_cast<uint32_t>(slotId) < object->m_slotCount ? &object->m_slots[slotId] : nullptr;
    return object->FindSlot(slotId);
}

// Stores a pointer value at a slot id.
void StorePointer(VVObjectBase* object, int slotId, void* pointer) {
    // May create the cell, so the null test covers a failed creation. The old content is released
    // before the pointer replaces it, and the pointer itself is stored as plain data without a
    // reference.
    RValue* cell = object->GetOrCreateSlot(slotId);
    if (cell == nullptr) return;
    cell->ReleaseIfCounted();
    cell->ptr = pointer;
    cell->kind = VALUE_PTR;
    cell->flags = 0;
}

// The element store of an "Array" or "Arguments" struct (slot id 1).
VVObjectBase* ElementStore(const VVObjectBase* object) {
    const RValue* cell = OwnCell(object, 1);
    return cell != nullptr && IsStructWithObject(cell) ? cell->pObject : nullptr;
}

// A name made only of decimal digits, read as an index; false for other
// names and for indices beyond the int32 range.
bool ParseDigitName(const char* name, int32_t* index) {
    // The empty name is refused here, since the loop below would otherwise accept it as index 0.
    if (name == nullptr || name[0] == 0) return false;
    int64_t value = 0;
    for (const char* p = name; *p != 0; ++p) {
        if (*p < '0' || *p > '9') return false;
        value = value * 10 + (*p - '0');
        // Checking after each digit keeps the 64-bit value from overflowing on long names.
        // "2147483647" passes, "2147483648" fails at its last digit, and leading zeros are
        // accepted, so "007" gives 7. The index is written only on success.
        if (value > INT32_MAX) return false;
    }
    *index = static_cast<int32_t>(value);
    return true;
}

// Finds the callback on the object or its closest prototype that has one. Callers still pass the
// original object to it, so an inherited callback looks up the properties of the object asked
// about.
GetPropertyCallback NearestGetCallback(VVObjectBase* object) {
    for (VVObjectBase* from = object; from != nullptr; from = from->m_prototype)
        if (from->m_getOwnProperty != nullptr) return from->m_getOwnProperty;
    return nullptr;
}

DefinePropertyCallback NearestDefineCallback(VVObjectBase* object) {
    for (VVObjectBase* from = object; from != nullptr; from = from->m_prototype)
        if (from->m_defineOwnProperty != nullptr) return from->m_defineOwnProperty;
    // Unlike the get lookup this does not return null: an object without a define callback along
    // its chain gets the ordinary define routine.
    return DefineOwnProperty;
}

int32_t GetLengthSlotId() {
    // The id is looked up on first use and cached. The negative start value means not yet known,
    // as slot ids are not negative.
    if (g_LengthSlotId < 0) g_LengthSlotId = FindOrAddVariableSlot("length");
    return g_LengthSlotId;
}

// Reads a number without conversion: strings, objects, null, undefined and unset give 0 and no
// script code runs. ToNumber is the converting counterpart.
double NumberOf(const RValue* value) {
    switch (KindOf(value)) {
    case VALUE_REAL:
    case VALUE_BOOL:
        return value->val;
    case VALUE_INT32:
        return static_cast<double>(value->v32);
    case VALUE_INT64:
        return static_cast<double>(value->v64);
    default:
        return 0.0;
    }
}

// The declared argument count of a function object: its "length" by the
// cached slot id, on the object or along its prototypes.
int32_t DeclaredArgumentCount(const VVObjectBase* function) {
    const int32_t slotId = GetLengthSlotId();
    for (const VVObjectBase* from = function; from != nullptr; from = from->m_prototype) {
        const RValue* cell = OwnCell(from, slotId);
        // An unset cell counts as absent, so the search goes on to the prototype. An undefined
        // cell ends the search and gives 0 through NumberOf.
        if (cell == nullptr || KindOf(cell) == VALUE_UNSET) continue;
        const double length = NumberOf(cell);
        // The negated comparison also catches NaN, for which a plain test for zero or less would
        // be false.
        if (!(length > 0.0)) return 0;
        // The limit is applied before the cast, because converting an out-of-range double to int32
        // is undefined. It also bounds the padding made from this count: a length of 2.9 gives 2,
        // and 5000000 gives 1048576.
        return length >= 1048576.0 ? 1048576 : static_cast<int32_t>(length);
    }
    return 0;
}

// Argument pointers for a compiled function.
class ArgumentPointers {
public:
    ArgumentPointers(int argc, RValue* args) {
        if (argc <= 0) return;
        // Up to 16 pointers fit in the inline array. A call with 17 takes a heap block, which the
        // destructor frees.
        m_pointers = argc <= kInline
                         ? m_inline
                         : static_cast<RValue**>(MEMORY_ALLOC(sizeof(RValue*) * static_cast<uint64_t>(argc)));
        for (int i = 0; i < argc; ++i)
            m_pointers[i] = &args[i];
    }
    ~ArgumentPointers() {
        if (m_pointers != nullptr && m_pointers != m_inline) MEMORY_FREE(m_pointers);
    }
    // Copying is disabled because m_pointers may point into the object's own inline array or own a
    // heap block. A copy would refer to the wrong array or free the block twice.
    ArgumentPointers(const ArgumentPointers&) = delete;
    ArgumentPointers& operator=(const ArgumentPointers&) = delete;

    // With no arguments m_pointers stays null, and the inline array of null pointers is returned
    // so that the callee still gets a valid array address.
    RValue** Get() { return m_pointers != nullptr ? m_pointers : m_inline; }

private:
    static constexpr int kInline = 16;
    RValue* m_inline[kInline] = {};
    RValue** m_pointers = nullptr;
};

// Runs an interpreted function: locals, padding, arguments object, then the
// interpreter. The locals go at once unless the code keeps them.
void RunInterpretedFunction(CInstance* self, CInstance* other, RValue& result, CScriptRef* function, int argc,
                            RValue* args) {
    ScriptFunctionCall(self, other, function).Call(result, argc, args);
}

// Calls a routine of one of the accessor kinds with self as self and other;
// argc is 0 for a read and 1 for a write.
void CallAccessorMethod(CInstance* self, RValue& out, CScriptRef* method, int argc, RValue* args) {
    // The bodies are tried in a fixed order: script code, native routine, compiled function, then
    // a builtin stored as a pointer property. The first one present runs and the others are
    // ignored.
    if (method->m_pScript != nullptr && method->m_pScript->GetCode() != nullptr) {
        RunInterpretedFunction(self, self, out, method, argc, args);
        return;
    }
    if (method->m_nativeRoutine != nullptr) {
        GCRootScope protect(AsObject(self));
        method->m_nativeRoutine(out, self, self, argc, args);
        return;
    }
    if (method->m_compiledFunction != nullptr) {
        GCRootScope protect(AsObject(self));
        ArgumentPointers pointers(argc, args);
        method->m_compiledFunction(self, self, out, argc, pointers.Get());
        return;
    }
    const RValue* builtin = method->FindProperty("[[Call_Cpp_Builtin]]");
    // A method with none of the four bodies ends here without touching out, so callers set out to
    // a defined value beforehand.
    if (builtin == nullptr || KindOf(builtin) != VALUE_PTR || builtin->ptr == nullptr) return;
    GCRootScope protect(AsObject(self));
    // The same stored pointer is cast to a getter or a setter depending on argc. The caller must
    // therefore pass 0 only with a method from the getter slot and 1 only with one from the setter
    // slot.
    if (argc == 0)
        reinterpret_cast<BuiltinVariableGetter>(builtin->ptr)(self, 0, &out);
    else
        reinterpret_cast<BuiltinVariableSetter>(builtin->ptr)(self, 0, args);
}

// The getter (slot id 0) or setter (slot id 1) of an accessor value; null
// when it is unset or holds no method object. *unset tells the two apart.
CScriptRef* AccessorMethod(const RValue* accessor, int32_t slotId, bool* unset) {
    *unset = false;
    // A value that is not an accessor returns null with *unset false, the same answer as for a
    // slot holding something that is not a method.
    if (!IsAccessorValue(accessor)) return nullptr;
    const RValue* cell = OwnCell(accessor->pObject, slotId);
    if (cell == nullptr || KindOf(cell) == VALUE_UNSET) {
        *unset = true;
        return nullptr;
    }
    const uint32_t kind = KindOf(cell);
    if ((kind != VALUE_OBJECT && kind != VALUE_ACCESSOR) || cell->pObject == nullptr) return nullptr;
    if (cell->pObject->m_kind != OBJECT_KIND_SCRIPTREF) return nullptr;
    return static_cast<CScriptRef*>(cell->pObject);
}

// The construct callback of constructor-capable native functions.
void ConstructObjectValue(RValue& result, CScriptRef* function, CInstance* other, int argc, RValue* args) {
    (void)function;
    (void)other;
    (void)argc;
    (void)args;
    // Takes no part in argument handling: the construct step replaces the result with a fresh,
    // empty object that has the standard object prototype.
    result.ReleaseIfCounted();
    CreateObjectValue(&result);
}

// ---- Number text ------------------------------------------------------------

// The shortest digits that read back as the value (positive, finite, not
// zero) and the decimal exponent e with value = 0.d1...dn x 10^e.
int ShortestDigits(double value, char* digits, int* exponent) {
    // Worked example: 1234.5 is written as 1.2345e+03. The loop collects the digits 12345 and
    // skips the point, the power is 3, and the exponent returned is 4, since 1234.5 equals 0.12345
    // x 10^4.
    char text[64];
    const std::to_chars_result result =
        std::to_chars(text, text + sizeof(text), value, std::chars_format::scientific);
    int count = 0;
    const char* p = text;
    for (; p < result.ptr && *p != 'e'; ++p)
        if (*p >= '0' && *p <= '9') digits[count++] = *p;
    int power = 0;
    if (p < result.ptr && *p == 'e') {
        ++p;
        const bool negative = *p == '-';
        if (*p == '-' || *p == '+') ++p;
        // The exponent is read by hand because to_chars does not terminate its output with a zero
        // byte; result.ptr marks the end.
        for (; p < result.ptr; ++p)
            power = power * 10 + (*p - '0');
        if (negative) power = -power;
    }
    // Trailing zeros of the mantissa are not digits of the shortest form.
    while (count > 1 && digits[count - 1] == '0')
        --count;
    digits[count] = 0;
    *exponent = power + 1;
    return count;
}

// The text of a number into buffer (256 bytes).
void NumberText(double value, char* buffer, size_t size) {
    if (std::isnan(value)) {
        std::snprintf(buffer, size, "NaN");
        return;
    }
    if (std::isinf(value)) {
        std::snprintf(buffer, size, "%s", value < 0 ? "-Infinity" : "Infinity");
        return;
    }
    // Negative zero compares equal to 0.0 as well and so prints as "0" without a sign. Zero must
    // be handled before ShortestDigits, whose digit form needs a non-zero value.
    if (value == 0.0) {
        std::snprintf(buffer, size, "0");
        return;
    }
    char digits[32];
    int e = 0;
    const int n = ShortestDigits(std::fabs(value), digits, &e);
    std::string text;
    if (value < 0) text += '-';
    // Chooses exponent form for very small and very large values. 1e-7 has e = -6 and prints as
    // 1e-7, while 1e-6 has e = -5 and prints as 0.000001. 1e21 has one digit and e = 22, above 21,
    // and prints as 1e+21, while 1e20 prints in full.
    if (e < -5 || e > n + 20) {
        text += digits[0];
        if (n > 1) {
            text += '.';
            text.append(digits + 1, static_cast<size_t>(n - 1));
        }
        text += 'e';
        text += e - 1 >= 0 ? '+' : '-';
        // The printed form has one digit before the point and not zero digits, so its exponent is
        // e - 1. The sign was already added, hence the magnitude is written in both cases.
        text += std::to_string(e - 1 >= 0 ? e - 1 : 1 - e);
    } else if (e >= 1) {
        // The point falls at or after the last digit, so the gap is filled with zeros: 1200 has
        // digits 12 and e = 4, which appends two zeros.
        if (e >= n) {
            text.append(digits, static_cast<size_t>(n));
            text.append(static_cast<size_t>(e - n), '0');
        } else {
            // The point falls inside the digits: for 1234.5, with e = 4, the first four digits are
            // followed by the point and the remaining 5.
            text.append(digits, static_cast<size_t>(e));
            text += '.';
            text.append(digits + e, static_cast<size_t>(n - e));
        }
    } else {
        // Here e is zero or negative and -e counts the zeros after the point. For 0.05 the digits
        // are 5 and e = -1, giving "0.", one zero and 5.
        text += "0.";
        text.append(static_cast<size_t>(-e), '0');
        text.append(digits, static_cast<size_t>(n));
    }
    std::snprintf(buffer, size, "%s", text.c_str());
}

// ---- Struct text --------------------------------------------------------------

// A property value formatted as FormatRValue does one nesting level deeper
// than quoted is false: strings in quotes. Deeper levels of arrays and
// structs count their own nesting.
void AppendPropertyValue(CFormatBuffer* text, const RValue* value, bool quoted) {
    if (KindOf(value) == VALUE_STRING && quoted) {
        const char* content = value->pString != nullptr ? value->pString->text : nullptr;
        // A string without text adds nothing, not even the quotes. Text is otherwise copied
        // between the quotes as it stands, with no escaping.
        if (content == nullptr) return;
        text->Append("\"");
        text->Append(content);
        text->Append("\"");
        return;
    }
    text->Append(value);
}

// Names starting with two at signs are left out of struct text. Other routines, such as the JSON
// conversion below, do not apply this test.
bool IsHiddenName(const char* name) {
    return name != nullptr && name[0] == '@' && name[1] == '@';
}

} // namespace

// With enough arguments the caller's array is used directly and nothing is copied. Otherwise a
// copy is made: with argc 1 and declared 3, cell 0 is copied, cells 1 and 2 become undefined, and
// Count gives 3.
PaddedArguments::PaddedArguments(int argc, RValue* args, int32_t declared) : m_args(args), m_count(argc) {
    if (declared <= argc) return;
    m_copy = static_cast<RValue*>(MEMORY_ALLOC(sizeof(RValue) * static_cast<uint64_t>(declared)));
    for (int i = 0; i < declared; ++i) {
        // The new memory holds no values yet, so each cell is filled by an operation that
        // overwrites it and not by one that releases old content first.
        if (i < argc)
            CopyRValue(&m_copy[i], &args[i]);
        else
            SetUndefined(&m_copy[i]);
    }
    m_args = m_copy;
    m_count = declared;
}

PaddedArguments::~PaddedArguments() {
    // Only the padded copy is owned here. When m_copy is null the arguments belong to the caller
    // and must not be released. Otherwise m_count equals the declared count, so each copied cell
    // is covered.
    if (m_copy == nullptr) return;
    for (int i = 0; i < m_count; ++i)
        m_copy[i].ReleaseIfCounted();
    MEMORY_FREE(m_copy);
}

// ---------------------------------------------------------------------------
// Creating objects.

VVObjectBase* CreateObjectPrototypes() {
    VVObjectBase* prototype = VVObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_PROTOTYPE, false);
    prototype->m_class = "Object";
    prototype->m_prototype = nullptr;
    prototype->m_flags |= OBJECT_FLAG_EXTENSIBLE;
    SetStandardCallbacks(prototype);
    // Set before the function object is made: making one may ask for it.
    g_pObjectPrototype = prototype;
    // Registered as a root because the global pointer is otherwise the sole holder of the
    // prototype when it is made.
    AddToRootContainer(prototype);
    CScriptRef* toString = CreateNativeFunctionObject(DefaultStructToText, 0, "toString");
    prototype->AddObject("toString", toString, PROPERTY_WRITABLE | PROPERTY_CONFIGURABLE);
    return prototype;
}

// Makes the prototype on first use, so object creation does not depend on an earlier setup step.
VVObjectBase* GetObjectPrototype() {
    if (g_pObjectPrototype != nullptr) return g_pObjectPrototype;
    return CreateObjectPrototypes();
}

void CreateObjectValue(RValue* out) {
    // Fetched before out is filled: the first call builds the prototype and its "toString"
    // function, and that work is finished before the new object exists.
    VVObjectBase* prototype = GetObjectPrototype();
    CreateStructValue(out);
    VVObjectBase* object = out->pObject;
    if (object == nullptr) return;
    object->m_prototype = prototype;
    // The barrier follows the pointer store to tell the collector about the new reference. Keep
    // the pair together wherever m_prototype is changed.
    GCWriteBarrier(object, prototype);
    object->m_flags |= OBJECT_FLAG_EXTENSIBLE;
    SetStandardCallbacks(object);
    object->m_class = "Object";
}

CScriptRef* CreateFunctionObject(BuiltinRoutine routine, int32_t argumentCount, bool constructor) {
    RValue value;
    CreateScriptRefValue(&value);
    CScriptRef* function = static_cast<CScriptRef*>(value.pObject);
    // Until the script preparation step has made the "Function" prototype,
    // the function keeps the method prototype it was born with.
    if (g_pFunctionPrototype != nullptr) {
        function->m_prototype = g_pFunctionPrototype;
        GCWriteBarrier(function, g_pFunctionPrototype);
    }
    function->m_flags |= OBJECT_FLAG_EXTENSIBLE;
    function->m_class = "Function";
    SetStandardCallbacks(function);
    function->m_nativeRoutine = routine;
    function->m_hasInstance = InstanceOfCheck;
    if (constructor) function->m_construct = ConstructObjectValue;
    // The attributes are 0, so "length" is neither writable, enumerable nor configurable.
    // DeclaredArgumentCount reads this value later to decide how far a call is padded.
    function->AddReal("length", static_cast<double>(argumentCount), 0);
    return function;
}

CScriptRef* CreateNativeFunctionObject(BuiltinRoutine routine, int32_t argumentCount, const char* name) {
    CScriptRef* function = CreateFunctionObject(routine, argumentCount, false);
    // Stores the pointer and not a copy of the text, so the name must live as long as the
    // function. MethodToText prints it.
    function->m_name = name;
    return function;
}

// Builds a property from three raw pointers in fixed slots: target in 0, getter in 1, setter in 2.
// This layout differs from accessor values, which keep their getter in slot 0 and setter in slot
// 1.
VVObjectBase* CreatePropertyObject(VVObjectBase* target, PropertyRoutine getter, PropertyRoutine setter) {
    VVObjectBase* property = VVObjectBase::Alloc(3, VALUE_UNSET, OBJECT_KIND_PROPERTY, false);
    property->m_prototype = nullptr;
    property->m_flags |= OBJECT_FLAG_EXTENSIBLE;
    property->m_class = "Property";
    SetStandardCallbacks(property);
    StorePointer(property, 0, target);
    StorePointer(property, 1, reinterpret_cast<void*>(getter));
    StorePointer(property, 2, reinterpret_cast<void*>(setter));
    return property;
}

void CreateErrorValue(const char* errorName, VVObjectBase* prototype, RValue* out, int argc, RValue* args) {
    // The message falls back to an empty text when there are no arguments, so "message" is present
    // on each error built here.
    const char* message = argc > 0 && args != nullptr ? GetArgString(args, 0) : "";
    CreateObjectValue(out);
    VVObjectBase* error = out->pObject;
    if (error == nullptr) return;
    GCRootScope protect(error);
    // Replaces the standard object prototype set by CreateObjectValue. A null prototype is
    // allowed, as ThrowReferenceError passes one, and then there is nothing to report to the
    // barrier.
    error->m_prototype = prototype;
    if (prototype != nullptr) GCWriteBarrier(error, prototype);
    error->m_class = "Error";
    error->AddString("message", message, 0);
    error->AddString("name", errorName, 0);
    error->AddString("callstack", "", 0);

    // The link object gives the error a "constructor" that refers back to the error itself, and it
    // goes into slot id 0 below. The two objects thus refer to each other.
    VVObjectBase* link = VVObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    link->AddObject("constructor", error, PROPERTY_WRITABLE | PROPERTY_CONFIGURABLE);
    VVObjectBase* objectPrototype = GetObjectPrototype();
    link->m_prototype = objectPrototype;
    GCWriteBarrier(link, objectPrototype);
    RValue* cell = error->GetOrCreateSlot(0);
    if (cell != nullptr) {
        cell->ReleaseIfCounted();
        cell->pObject = link;
        cell->flags = PROPERTY_WRITABLE | PROPERTY_CONFIGURABLE;
        cell->kind = VALUE_OBJECT;
        GCWriteBarrier(error, link);
    }
}

void ThrowReferenceError(const char* message) {
    RValue argument;
    CreateStringValue(&argument, message);
    RValueHolder error;
    CreateErrorValue("ReferenceError", nullptr, &error, 1, &argument);
    // The error has been built from the message by now, so the temporary string reference can be
    // dropped. It must not be released earlier, because CreateErrorValue reads the text from it.
    argument.ReleaseIfCounted();
    g_CurrentException.AssignFrom(error);
    // The error leaves the native frames as a script exception; an
    // interpreter loop that catches it hands it to the nearest script try.
    g_ExceptionPending = 0;
    RValue thrown;
    thrown.flags = error.flags;
    thrown.kind = error.kind;
    // The thrown value gets its own reference, because the holder named error gives up its own
    // while the stack unwinds.
    CopyValueRef(&thrown, &error);
    throw VVQXLException(thrown);
}

// ---------------------------------------------------------------------------
// Property callbacks.

int DefineOwnProperty(VVObjectBase* object, const char* name, RValue* value, bool strict) {
    const int rejected = 2 * static_cast<int>(strict);
    if (object == nullptr || value == nullptr || name == nullptr) return rejected;
    RValue current;
    CallPropertyGetter(object, &current, name);
    // Unset and undefined are both treated as no existing property. Then only the object's
    // extensibility matters, and the attributes are taken from the new value as given.
    if (!IsSetValue(&current)) {
        if (!object->IsExtensible()) return rejected;
        RValue* cell = object->GetOrCreateSlot(FindOrAddVariableSlot(name));
        if (cell == nullptr) return rejected;
        GCRootScope protect(object);
        cell->AssignFrom(*value);
        cell->flags = value->flags;
        return 1;
    }
    const uint32_t currentAttributes = current.flags & PROPERTY_DEFAULT;
    uint32_t newFlags = value->flags;
    const bool differs = !SameValue(&current, value);
    // Defining the same value with the same attributes succeeds without a write. This comes before
    // the configurable tests, so repeating an identical definition works even on a property that
    // is locked.
    if (KindOf(value) == VALUE_UNSET || (!differs && (newFlags & PROPERTY_DEFAULT) == currentAttributes))
        return 1;
    const bool currentConfigurable = (currentAttributes & PROPERTY_CONFIGURABLE) != 0;
    if (!currentConfigurable) {
        // A non-configurable property cannot be made configurable again, nor can its enumerable
        // attribute change in either direction.
        if ((newFlags & PROPERTY_CONFIGURABLE) != 0) return rejected;
        if (((newFlags ^ currentAttributes) & PROPERTY_ENUMERABLE) != 0) return rejected;
    }
    const bool currentAccessor = IsAccessorValue(&current);
    const bool newAccessor = IsAccessorValue(value);
    if (currentAccessor && newAccessor) {
        RaiseRuntimeError("these are both accessors i guess??");
        return rejected;
    }
    if (currentAccessor != newAccessor) {
        if (!currentConfigurable) return rejected;
        // When a property switches between plain value and accessor, the new one cannot gain
        // attributes the old one lacked. If the old one was configurable but not enumerable, an
        // enumerable bit in the new flags is dropped.
        newFlags &= ~((PROPERTY_ENUMERABLE | PROPERTY_CONFIGURABLE) & ~currentAttributes);
    } else if (!currentConfigurable && (currentAttributes & PROPERTY_WRITABLE) == 0) {
        // A property that is neither configurable nor writable keeps its value and cannot become
        // writable. One that is non-configurable but still writable skips this branch and may take
        // a new value.
        if ((newFlags & PROPERTY_WRITABLE) != 0 || differs) return rejected;
    }
    const int32_t slotId = FindVariableSlot(name);
    if (slotId < 0) {
        RValue* cell = object->AddValue(name, value, newFlags);
        return cell != nullptr ? 1 : rejected;
    }
    RValue* cell = object->GetOrCreateSlot(slotId);
    if (cell == nullptr) return rejected;
    {
        GCRootScope protect(object);
        cell->AssignFrom(*value);
    }
    // Written after the assignment so that the attributes worked out above are what remains,
    // whatever the assignment did to the flags.
    cell->flags = newFlags;
    return 1;
}

void DeleteOwnProperty(VVObjectBase* object, RValue* out, const char* name, bool strict) {
    bool deleted = true;
    bool nonConfigurable = false;
    int32_t index = 0;
    // Elements are handled apart from named properties because they live in the element store.
    // Deleting one leaves an undefined cell and does not move later elements or shorten the store.
    if (object != nullptr && IsArrayOrArguments(object) && ParseDigitName(name, &index)) {
        VVObjectBase* store = ElementStore(object);
        RValue* element = store != nullptr && store->m_slots != nullptr ? OwnCell(store, index) : nullptr;
        // An index outside the store reports false, whereas a missing named property below reports
        // true.
        deleted = element != nullptr;
        if (deleted) {
            element->ReleaseIfCounted();
            SetUndefined(element);
        }
    } else if (object != nullptr && name != nullptr) {
        RValue* cell = OwnCell(object, FindVariableSlot(name));
        if (cell != nullptr && KindOf(cell) != VALUE_UNSET) {
            if ((cell->flags & PROPERTY_CONFIGURABLE) == 0) {
                deleted = false;
                nonConfigurable = true;
            } else {
                cell->ReleaseIfCounted();
                SetUnset(cell);
            }
        }
    }
    // The answer is stored before the strict-mode error is raised, so out already holds it if
    // raising leaves the function.
    if (out != nullptr) AssignBoolOut(out, deleted);
    if (nonConfigurable && strict)
        RaiseRuntimeError("Trying to delete a non-configurable variable in a strict mode script.");
}

// Looks at one object and not at its chain. The out cell is overwritten without a release, and it
// stays unset when the object is null, has no callback or lacks the property.
void CallPropertyGetter(VVObjectBase* object, RValue* out, const char* name) {
    SetUnset(out);
    GetPropertyCallback callback = NearestGetCallback(object);
    if (callback != nullptr) callback(object, out, name);
}

void GetPropertyFromPrototypeChain(VVObjectBase* object, RValue* out, const char* name) {
    SetUnset(out);
    for (VVObjectBase* current = object; current != nullptr; current = current->m_prototype) {
        GetPropertyCallback callback = NearestGetCallback(current);
        // NearestGetCallback has already searched upward from here, so if it finds none then no
        // object further up has one either and the walk can end.
        if (callback == nullptr) return;
        callback(current, out, name);
        // Undefined ends the walk, so an object can hide an inherited property by holding
        // undefined under the same name.
        if (KindOf(out) != VALUE_UNSET) return;
    }
}

void GetPropertyValue(VVObjectBase* object, RValue* out, const char* name) {
    RValue found;
    GetPropertyFromPrototypeChain(object, &found, name);
    if (IsAccessorValue(&found)) {
        // GetAccessorValue releases out before writing and leaves it alone when the getter is not
        // a method, so out needs a defined value first. The getter runs with the original object
        // as self, even if the accessor was found on a prototype.
        SetUndefined(out);
        GetAccessorValue(AsInstance(object), out, &found);
        return;
    }
    CopyRValue(out, &found);
}

// Returns true when out was written. Arrays always answer, with undefined for a missing element,
// while other objects return false for an absent property and leave out as it was.
bool ArrayLikeGet(const RValue* object, const RValue* name, RValue* out) {
    if (!IsStructWithObject(object)) return false;
    VVObjectBase* target = object->pObject;
    if (ClassIs(target, "Array")) {
        VVObjectBase* store = ElementStore(target);
        if (KindOf(name) != VALUE_UNDEFINED && store != nullptr) {
            const int32_t index = RValueToInt32(name);
            const RValue* element = index >= 0 ? OwnCell(store, index) : nullptr;
            if (element != nullptr) {
                out->AssignFrom(*element);
                return true;
            }
        }
        // Past the end, a negative index and an undefined name read undefined.
        out->ReleaseIfCounted();
        SetUndefined(out);
        return true;
    }
    // Holds the key text when the name is not a string. It must outlive the lookup below, because
    // key points into it.
    RValueHolder text;
    SetUndefined(&text);
    const char* key = nullptr;
    if (KindOf(name) == VALUE_STRING) {
        key = RValueGetCString(name);
    } else {
        if (ToText(&text, name) != 0) return false;
        key = RValueGetCString(&text);
    }
    if (key == nullptr) return false;
    const RValue* property = target->FindProperty(key);
    if (property == nullptr || KindOf(property) == VALUE_UNSET) return false;
    out->AssignFrom(*property);
    return true;
}

bool HasPropertyInPrototypeChain(VVObjectBase* object, const char* name) {
    if (object == nullptr) return false;
    RValue found;
    CallPropertyGetter(object, &found, name);
    // Undefined counts as present here, in contrast to CanPut and DefineOwnProperty, which treat
    // it as missing.
    if (KindOf(&found) != VALUE_UNSET) return true;
    if (object->m_prototype == nullptr) return false;
    GetPropertyFromPrototypeChain(object->m_prototype, &found, name);
    return KindOf(&found) != VALUE_UNSET;
}

// Accepts method objects and nothing else; numeric function ids are the concern of
// IsCallableValue. Primitives and unset give false, and other kinds raise an error.
bool JS_IsCallable(const RValue* value) {
    const uint32_t kind = KindOf(value);
    if (kind == VALUE_OBJECT)
        return value->pObject != nullptr && value->pObject->m_kind == OBJECT_KIND_SCRIPTREF;
    if (!IsPrimitiveKind(kind) && kind != VALUE_UNSET)
        RaiseRuntimeError("unhandled type for JS_IsCallable %d", static_cast<int>(kind));
    return false;
}

bool IsMethodObject(const VVObjectBase* object) {
    return object != nullptr && object->m_kind == OBJECT_KIND_SCRIPTREF;
}

bool IsCallableValue(const RValue* value) {
    int32_t index = 0;
    switch (KindOf(value)) {
    case VALUE_OBJECT:
        return IsMethodValue(value);
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL:
        index = RValueToInt32(value);
        break;
    case VALUE_REF:
        // A reference holds its type in the upper 32 bits and the index in the lower 32.
        // References of another type are refused before the index is looked at.
        if (static_cast<uint32_t>(static_cast<uint64_t>(value->v64) >> 32) != kRefTypeScript) return false;
        index = LowWord(value->v64);
        break;
    default:
        return false;
    }
    // Two separate id ranges count as functions: builtins from 0 up to their count, and scripts
    // from kFunctionIdScriptBase on. Ids between the ranges fail, and a script id must also name
    // an existing script.
    if (index >= 0 && index < GetBuiltinFunctionCount()) return true;
    return index >= kFunctionIdScriptBase && Script_Exists(index);
}

bool CanPut(VVObjectBase* object, const char* name) {
    if (object == nullptr) return false;
    RValue current;
    CallPropertyGetter(object, &current, name);
    if (!IsSetValue(&current)) {
        if (object->m_prototype != nullptr) {
            RValue inherited;
            GetPropertyFromPrototypeChain(object->m_prototype, &inherited, name);
            // A plain value on a prototype decides for the object: if it is read-only, the object
            // cannot get a property of that name by assignment.
            if (IsSetValue(&inherited) && !IsAccessorValue(&inherited))
                return (inherited.flags & PROPERTY_WRITABLE) != 0;
        }
        return object->IsExtensible();
    }
    if (IsAccessorValue(&current)) {
        const RValue* setter = OwnCell(current.pObject, 1);
        // An accessor can be written to only if its setter slot, id 1, is filled; its writable
        // attribute is not consulted.
        return setter != nullptr && KindOf(setter) != VALUE_UNSET;
    }
    return (current.flags & PROPERTY_WRITABLE) != 0;
}

// Assignment in order: permission, setter, element, ordinary property. The order matters, because
// a setter found on the chain must run in place of storing a value that would hide it.
void PutValue(VVObjectBase* object, RValue* value, const char* name, bool strict) {
    if (object == nullptr || value == nullptr) return;
    if (!CanPut(object, name)) {
        if (strict) RaiseRuntimeError("NoMessage");
        return;
    }
    RValue found;
    GetPropertyFromPrototypeChain(object, &found, name);
    if (IsAccessorValue(&found)) {
        SetAccessorValue(AsInstance(object), value, &found);
        return;
    }
    // Elements of arrays and arguments live in the element store whether or
    // not the element exists yet.
    int32_t index = 0;
    if (ParseDigitName(name, &index)) {
        if (ClassIs(object, "Array")) {
            ArraySetElement(object, index, value);
            return;
        }
        if (ClassIs(object, "Arguments")) {
            ArgumentsPut(object, name, value, strict);
            return;
        }
    }
    RValue current;
    CallPropertyGetter(object, &current, name);
    RValue defined;
    // A raw copy lets the flags change without touching the caller's value. It takes no reference,
    // so it must not be released here; the define routine takes its own when it stores the value.
    std::memcpy(static_cast<void*>(&defined), value, sizeof(RValue));
    // An existing property keeps its attributes. In DefineOwnProperty the attribute comparison
    // then finds no change and only the value can differ.
    defined.flags = IsSetValue(&current) ? current.flags : PROPERTY_DEFAULT;
    NearestDefineCallback(object)(object, name, &defined, strict);
}

bool SameValue(const RValue* a, const RValue* b) {
    const uint32_t kind = KindOf(a);
    // Values of different kinds are not the same even if their numbers match: a real 1 and an
    // int32 1 give false.
    if (kind != KindOf(b) || kind > VALUE_REF) return false;
    switch (kind) {
    case VALUE_REAL:
        return a->val == b->val;
    case VALUE_INT32:
        return a->v32 == b->v32;
    case VALUE_INT64:
        return static_cast<double>(a->v64) == static_cast<double>(b->v64);
    case VALUE_REF:
        return a->v64 == b->v64;
    case VALUE_STRING: {
        // A string without text compares equal to an empty one.
        const char* left = a->pString != nullptr && a->pString->text != nullptr ? a->pString->text : "";
        const char* right = b->pString != nullptr && b->pString->text != nullptr ? b->pString->text : "";
        return std::strcmp(left, right) == 0;
    }
    case VALUE_UNDEFINED:
    case VALUE_NULL:
        return true;
    case VALUE_OBJECT:
        return a->pObject == b->pObject;
    default:
        return false;
    }
}

void ArraySetElement(VVObjectBase* array, int32_t index, const RValue* value) {
    if (array == nullptr || index < 0 || value == nullptr) return;
    VVObjectBase* store = ElementStore(array);
    // An array gets its element store on the first write. The store is linked into slot id 1,
    // where ElementStore looks for it.
    if (store == nullptr) {
        store = VVObjectBase::Alloc(0, VALUE_UNDEFINED, OBJECT_KIND_STRUCT, true);
        RValue* cell = array->GetOrCreateSlot(1);
        if (cell == nullptr) return;
        cell->ReleaseIfCounted();
        cell->pObject = store;
        cell->flags = 0;
        cell->kind = VALUE_OBJECT;
        GCWriteBarrier(array, store);
    }
    // Computed unsigned, because the largest int32 index plus one would overflow a signed integer.
    const uint32_t wanted = static_cast<uint32_t>(index) + 1;
    if (store->m_slots == nullptr || wanted > store->m_capacity) {
        const uint32_t oldCapacity = store->m_slots != nullptr ? store->m_capacity : 0;
        // Grows by half so that appending one by one does not reallocate each time. With capacity
        // 8, index 8 needs 9 and gets 12, while index 20 needs 21, more than 12, and gets exactly
        // 21.
        uint64_t capacity = uint64_t{oldCapacity} * 3 / 2;
        if (capacity < wanted) capacity = wanted;
        if (!MEMORY_GROW(store->m_slots, capacity * static_cast<uint64_t>(sizeof(RValue)))) return;
        // The grown cells hold arbitrary bytes until given a kind, and the gap loop below reads
        // that kind. Cells past m_slotCount stay unset until they are used.
        for (uint64_t i = oldCapacity; i < capacity; ++i)
            SetUnset(&store->m_slots[i]);
        store->m_capacity = static_cast<uint32_t>(capacity);
    }
    if (wanted > store->m_slotCount) {
        // Fills the gap left by writing past the end: with 2 elements and index 5, cells 2, 3 and
        // 4 become undefined and the count becomes 6. The loop must run before the count is
        // raised.
        for (uint32_t i = store->m_slotCount; i < static_cast<uint32_t>(index); ++i)
            if (KindOf(&store->m_slots[i]) == VALUE_UNSET) SetUndefined(&store->m_slots[i]);
        store->m_slotCount = wanted;
    }
    // Taken after any growth, since growing can move the slot array and would leave an earlier
    // pointer dangling.
    RValue* element = &store->m_slots[index];
    {
        GCRootScope protect(store);
        element->AssignFrom(*value);
    }
    element->flags = PROPERTY_WRITABLE | PROPERTY_CONFIGURABLE;
}

// ---------------------------------------------------------------------------
// Calls.

int InvokeMethod(VVObjectBase* self, VVObjectBase* other, const RValue* method, int argc, RValue* args) {
    (void)other;
    if (method == nullptr || !IsMethodValue(method)) return 1;
    CScriptRef* function = static_cast<CScriptRef*>(method->pObject);
    // A bound self replaces the self passed in, which the callee then sees as other.
    VVObjectBase* callSelf =
        IsStructWithObject(&function->m_boundSelf) ? function->m_boundSelf.pObject : self;
    RValueHolder result;
    SetUndefined(&result);
    return CallFunctionObject(AsInstance(callSelf), AsInstance(self), result, function, argc, args);
}

int InvokeMethodFrom(CInstance* self, CInstance* other, RValue& result, const RValue* method, int argc,
                     RValue* args) {
    if (method == nullptr || !IsMethodValue(method)) return 1;
    return ScriptFunctionCall::ForMethod(self, other, method).Call(result, argc, args);
}

// Gathers what stays the same between calls, so one instance can be called repeatedly. The values
// are read once: changing the function's length, script or scope afterwards does not affect an
// instance already made.
ScriptFunctionCall::ScriptFunctionCall(CInstance* self, CInstance* other, CScriptRef* function)
    : m_self(self), m_other(other), m_function(function) {
    // A null function is accepted, and Call then runs nothing and leaves the result alone.
    // ForMethod relies on this for values that are not methods.
    if (function == nullptr) return;
    m_declared = DeclaredArgumentCount(function);
    if (function->m_pScript != nullptr && function->m_pScript->GetCode() != nullptr) {
        CCode* code = function->m_pScript->GetCode();
        m_code = code;
        m_localsCount = code->m_localsCount;
        // The code's own count is preferred, and that of its VM object is used when the code gives
        // none.
        if (m_localsCount <= 0 && code->m_pVM != nullptr) m_localsCount = code->m_pVM->m_localsCount;
        // The arguments object lives in the locals object (slot id 0).
        m_usesArguments = (code->m_kindBits & 1) != 0;
        if (m_usesArguments && m_localsCount < 1) m_localsCount = 1;
        m_keepsLocals = (code->m_kindBits & 2) != 0;
        m_scope = IsStructWithObject(&function->m_scope) ? function->m_scope.pObject : nullptr;
    }
}

int ScriptFunctionCall::Call(RValue& result, int argc, RValue* args) const {
    CScriptRef* const function = m_function;
    if (function != nullptr) {
        if (argc < 0) argc = 0;
        if (m_code != nullptr) {
            RunInterpreted(result, argc, args);
        } else if (function->m_nativeRoutine != nullptr || function->m_compiledFunction != nullptr) {
            // Routines may read as many arguments as they declare: the array
            // is padded with undefined up to that count, as registry calls
            // are, and the routine still receives the caller's count.
            PaddedArguments padded(argc, args, m_declared);
            RValue none;
            SetUndefined(&none);
            // Gives routines a readable cell even when no arguments were passed or declared, so
            // argv is not null.
            RValue* argv = padded.Args() != nullptr ? padded.Args() : &none;
            GCRootScope protect(AsObject(m_self));
            if (function->m_nativeRoutine != nullptr) {
                function->m_nativeRoutine(result, m_self, m_other, argc, argv);
            } else {
                // Pointers are made for the padded count while the function is told the original
                // argc. With 1 argument and 3 declared, it gets argc 1 but three valid pointers.
                ArgumentPointers pointers(padded.Count(), argv);
                function->m_compiledFunction(m_self, m_other, result, argc, pointers.Get());
            }
        }
    }
    // Also reports an exception that was pending before the call, since the flag is not cleared
    // here.
    return g_ExceptionPending != 0 ? 2 : 0;
}

void ScriptFunctionCall::RunInterpreted(RValue& result, int argc, RValue* args) const {
    VVObjectBase* locals = CreateLocalsObject(m_localsCount);
    // Links the new locals to the scope stored on the function, which lets the body reach the
    // variables of the place it was made in.
    if (locals != nullptr && m_scope != nullptr) locals->m_pPrevPool = m_scope;
    PaddedArguments padded(argc, args, m_declared);
    RValueHolder argumentsObject;
    if (m_usesArguments)
        CreateArgumentsObject(&argumentsObject, m_function, padded.Count(), padded.Args(), false);
    {
        // The arguments object stays protected for the call.
        VVObjectBase* arguments = IsStructWithObject(&argumentsObject) ? argumentsObject.pObject : nullptr;
        GCRootScope protectArguments(arguments);
        VMExecuteScript(m_code, m_self, m_other, &result, locals, padded.Count(), padded.Args(), arguments);
    }
    // Locals are freed at once only if nothing can still need them. Code that keeps its locals or
    // uses the arguments object leaves them to the collector.
    if (locals != nullptr && !m_keepsLocals && !m_usesArguments) {
        // The collector must drop its record before the object is freed, otherwise it would keep
        // an entry for memory that is gone.
        GCForgetObject(locals);
        GCFreeObject(locals, true);
    }
}

ScriptFunctionCall ScriptFunctionCall::ForMethod(CInstance* self, CInstance* other, const RValue* method) {
    if (method == nullptr || !IsMethodValue(method)) return ScriptFunctionCall(self, other, nullptr);
    CScriptRef* function = static_cast<CScriptRef*>(method->pObject);
    // For a bound method the stored object becomes self and the caller's self becomes other; the
    // caller's other is not passed on.
    if (IsStructWithObject(&function->m_boundSelf))
        return ScriptFunctionCall(AsInstance(function->m_boundSelf.pObject), self, function);
    return ScriptFunctionCall(self, other, function);
}

int CallFunctionObject(CInstance* self, CInstance* other, RValue& result, CScriptRef* function, int argc,
                       RValue* args) {
    return ScriptFunctionCall(self, other, function).Call(result, argc, args);
}

void GetAccessorValue(CInstance* self, RValue* out, const RValue* accessor) {
    bool unset = false;
    CScriptRef* getter = AccessorMethod(accessor, 0, &unset);
    if (unset) {
        out->ReleaseIfCounted();
        SetUndefined(out);
        return;
    }
    // The getter slot holds something that is not a method, so out keeps what it had. An empty
    // slot was answered with undefined above.
    if (getter == nullptr) return;
    RValue none;
    SetUndefined(&none);
    CallAccessorMethod(self, *out, getter, 0, &none);
}

void SetAccessorValue(CInstance* self, const RValue* value, const RValue* accessor) {
    bool unset = false;
    CScriptRef* setter = AccessorMethod(accessor, 1, &unset);
    // Without a usable setter the write is dropped silently. PutValue has already refused empty
    // setter slots through CanPut.
    if (setter == nullptr) return;
    RValueHolder argument;
    SetUndefined(&argument);
    // The setter gets its own counted copy, so the argument stays alive during the call even if
    // the script replaces the original. What the setter returns goes to scratch and is discarded.
    argument.AssignFrom(*value);
    RValueHolder scratch;
    SetUndefined(&scratch);
    CallAccessorMethod(self, scratch, setter, 1, &argument);
}

void CreateArgumentsObject(RValue* out, CScriptRef* function, int argc, RValue* args, bool noCallee) {
    CreateObjectValue(out);
    VVObjectBase* arguments = out->pObject;
    if (arguments == nullptr) return;
    GCRootScope protect(arguments);
    arguments->m_flags |= OBJECT_FLAG_EXTENSIBLE;
    // Indexed reads must go to the element store, so the standard get callback is replaced right
    // after creation.
    arguments->m_getOwnProperty = ArgumentsGet;
    arguments->m_class = "Arguments";
    if (argc < 0) argc = 0;
    arguments->AddReal("length", static_cast<double>(argc), PROPERTY_WRITABLE | PROPERTY_CONFIGURABLE);

    int32_t declared = 0;
    if (function != nullptr) {
        RValue length;
        // Reads the count through the get callbacks and along the chain, then limits it as
        // DeclaredArgumentCount does, again before the cast to int32.
        GetPropertyFromPrototypeChain(function, &length, "length");
        const double count = NumberOf(&length);
        declared = count > 0.0 ? (count >= 1048576.0 ? 1048576 : static_cast<int32_t>(count)) : 0;
    }
    // The store covers the larger of the two counts. With 3 declared and argc 1 there are three
    // cells, where cell 0 holds the argument, cells 1 and 2 read undefined, and "length" is 1.
    const uint32_t size = static_cast<uint32_t>(declared > argc ? declared : argc);
    VVObjectBase* store = VVObjectBase::Alloc(size, VALUE_UNDEFINED, OBJECT_KIND_STRUCT, true);
    // A recycled or zero-filled slot array holds no defined values yet.
    for (uint32_t i = 0; i < size; ++i)
        SetUndefined(&store->m_slots[i]);
    RValue* cell = arguments->GetOrCreateSlot(1);
    if (cell != nullptr) {
        cell->ReleaseIfCounted();
        cell->pObject = store;
        cell->flags = 0;
        cell->kind = VALUE_OBJECT;
        GCWriteBarrier(arguments, store);
    }
    {
        GCRootScope protectStore(store);
        for (int i = argc - 1; i >= 0; --i) {
            store->m_slots[i].AssignFrom(args[i]);
            store->m_slots[i].flags = PROPERTY_DEFAULT;
        }
    }
    if (!noCallee && function != nullptr) {
        RValue callee;
        callee.pObject = function;
        callee.flags = PROPERTY_WRITABLE | PROPERTY_CONFIGURABLE;
        callee.kind = VALUE_OBJECT;
        NearestDefineCallback(arguments)(arguments, "callee", &callee, false);
    }
}

// Digit names are looked up in the element store first. An index past its end falls through to an
// ordinary own property of that name.
void ArgumentsGet(VVObjectBase* object, RValue* out, const char* name) {
    int32_t index = 0;
    if (ParseDigitName(name, &index)) {
        VVObjectBase* store = ElementStore(object);
        const RValue* element =
            store != nullptr && store->m_slots != nullptr ? OwnCell(store, index) : nullptr;
        if (element != nullptr) {
            // A raw copy that takes no reference: out borrows the element's content and must not
            // be released by the caller.
            std::memcpy(static_cast<void*>(out), element, sizeof(RValue));
            return;
        }
    }
    GetOwnPropertyByName(object, out, name);
}

int ArgumentsPut(VVObjectBase* object, const char* name, RValue* value, bool strict) {
    int32_t index = 0;
    if (object != nullptr && value != nullptr && ParseDigitName(name, &index)) {
        VVObjectBase* store = ElementStore(object);
        RValue* element = store != nullptr && store->m_slots != nullptr ? OwnCell(store, index) : nullptr;
        if (element != nullptr) {
            // Saved because the assignment may replace the flags; an element keeps its attributes
            // when its value changes.
            const uint32_t attributes = element->flags;
            {
                GCRootScope protect(store);
                element->AssignFrom(*value);
            }
            element->flags = attributes;
            return 1;
        }
    }
    DefinePropertyCallback define = NearestDefineCallback(object);
    // If this routine is itself installed as the define callback, the lookup finds it again.
    // Switching to DefineOwnProperty prevents endless recursion.
    if (define == ArgumentsPut) define = DefineOwnProperty;
    return define(object, name, value, strict);
}

// ---------------------------------------------------------------------------
// Conversions and text.

bool IsPrimitiveKind(uint32_t kind) {
    switch (kind) {
    case VALUE_REAL:
    case VALUE_STRING:
    case VALUE_UNDEFINED:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_NULL:
    case VALUE_BOOL:
    case VALUE_REF:
        return true;
    default:
        return false;
    }
}

// Primitives are handed over as they are, and objects go through their conversion methods. Returns
// 0 with a primitive in out, 1 when none could be had and 2 when a script exception is pending.
int F_JS_ToPrimitive(RValue* out, const RValue* value, int hint) {
    const uint32_t kind = KindOf(value);
    if (IsPrimitiveKind(kind)) {
        out->AssignFrom(*value);
        return 0;
    }
    if (kind == VALUE_OBJECT) return ToPrimitiveObject(value->pObject, out, hint);
    RaiseRuntimeError("unhandled type for F_JS_ToPrimitive (%d)", static_cast<int>(kind));
    return 1;
}

namespace {

// Calls the object's method of that name without arguments. 0 when it is a
// method that returned a primitive (in out), 1 when not, 2 when a script
// exception is unwinding.
int CallPrimitiveMethod(VVObjectBase* object, const char* name, RValue* out) {
    if (object == nullptr) return 1;
    RValue found;
    GetPropertyFromPrototypeChain(object, &found, name);
    RValueHolder read;
    SetUndefined(&read);
    if (IsAccessorValue(&found))
        GetAccessorValue(AsInstance(object), &read, &found);
    else
        read.AssignFrom(found);
    if (!JS_IsCallable(&read)) return 1;
    RValueHolder result;
    SetUndefined(&result);
    if (InvokeMethodFrom(AsInstance(object), AsInstance(object), result, &read, 0, nullptr) == 2) return 2;
    // An object returned by the method does not count as a conversion; the caller then tries the
    // next name or its fallback.
    if (!IsPrimitiveKind(KindOf(&result))) return 1;
    out->AssignFrom(result);
    return 0;
}

} // namespace

int ToPrimitiveObject(VVObjectBase* object, RValue* out, int hint) {
    // Hint 1 asks for text first. Hints 0, 7 and 10 go for the number, and with other hints only
    // objects of class "Date" prefer text. ToNumber passes 0 and ToText passes 1.
    const bool stringFirst = hint == 1 || (hint != 0 && hint != 7 && hint != 10 && ClassIs(object, "Date"));
    if (stringFirst) {
        for (const char* name : {"toString", "valueOf"}) {
            const int code = CallPrimitiveMethod(object, name, out);
            // Both success and a pending exception end the loop. Only code 1 moves on from
            // "toString" to "valueOf".
            if (code != 1) return code;
        }
        return 1;
    }
    const int code = CallPrimitiveMethod(object, "valueOf", out);
    if (code == 2) return 2;
    // In the number order "toString" is not tried: an object without a usable "valueOf" becomes
    // NaN and the conversion still succeeds.
    if (code == 1) AssignNumber(out, std::nan(""));
    return 0;
}

int ToNumber(RValue* out, const RValue* value, bool forceInt64) {
    switch (KindOf(value)) {
    case VALUE_REAL:
    case VALUE_BOOL:
        AssignNumber(out, value->val);
        return 0;
    case VALUE_INT32:
    case VALUE_REF:
        // An int32 and a reference both keep their number in the low 32 bits, so a reference
        // converts to its index without its type.
        AssignNumber(out, static_cast<double>(LowWord(value->v64)));
        return 0;
    case VALUE_INT64:
        AssignNumber(out, static_cast<double>(value->v64));
        return 0;
    case VALUE_NULL:
    case VALUE_UNDEFINED:
        AssignNumber(out, 0.0);
        return 0;
    case VALUE_STRING:
        TextToNumber(out, value->pString != nullptr ? value->pString->text : nullptr, forceInt64);
        return 0;
    case VALUE_OBJECT: {
        VVObjectBase* object = value->pObject;
        // Instances convert to their id directly, without a call to "valueOf".
        if (object != nullptr && object->m_kind == OBJECT_KIND_INSTANCE) {
            AssignNumber(out, static_cast<double>(static_cast<CInstanceCore*>(object)->m_id));
            return 0;
        }
        RValueHolder primitive;
        SetUndefined(&primitive);
        const int code = F_JS_ToPrimitive(&primitive, value, 0);
        if (code != 0) return code;
        // Recurses one level at most, because F_JS_ToPrimitive reports 0 only with a primitive in
        // the holder.
        return ToNumber(out, &primitive, forceInt64);
    }
    default:
        return 0;
    }
}

// Returns 0 with a string in out, or the non-zero code of a failed object conversion, in which
// case out is left as it was.
int ToText(RValue* out, const RValue* value) {
    char buffer[256];
    switch (KindOf(value)) {
    case VALUE_REAL:
        NumberText(value->val, buffer, sizeof(buffer));
        break;
    case VALUE_INT32:
    case VALUE_REF:
        NumberText(static_cast<double>(LowWord(value->v64)), buffer, sizeof(buffer));
        break;
    case VALUE_INT64:
        NumberText(static_cast<double>(value->v64), buffer, sizeof(buffer));
        break;
    case VALUE_STRING:
        out->AssignFrom(*value);
        return 0;
    case VALUE_UNDEFINED:
        std::snprintf(buffer, sizeof(buffer), "undefined");
        break;
    case VALUE_NULL:
        std::snprintf(buffer, sizeof(buffer), "null");
        break;
    case VALUE_BOOL:
        std::snprintf(buffer, sizeof(buffer), "%s", value->val != 0.0 ? "true" : "false");
        break;
    case VALUE_OBJECT: {
        RValueHolder primitive;
        SetUndefined(&primitive);
        const int code = F_JS_ToPrimitive(&primitive, value, 1);
        // A failed conversion must stop here, since the holder would still be undefined and the
        // result would read as the text "undefined".
        if (code != 0) return code;
        return ToText(out, &primitive);
    }
    default:
        std::snprintf(buffer, sizeof(buffer), "[[unknown]]");
        break;
    }
    SetStringValue(out, buffer);
    return 0;
}

void TypeOfText(RValue* out, const RValue* value) {
    const char* text = "[[unknown]]";
    switch (KindOf(value)) {
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_REF:
        text = "number";
        break;
    case VALUE_STRING:
        text = "string";
        break;
    case VALUE_UNDEFINED:
    // An absent property reads as "undefined" here, whereas ToText gives the unknown marker for an
    // unset value.
    case VALUE_UNSET:
        text = "undefined";
        break;
    case VALUE_OBJECT:
        text = IsMethodValue(value) ? "function" : "object";
        break;
    // Null answers "object", as typeof does in JavaScript.
    case VALUE_NULL:
        text = "object";
        break;
    case VALUE_BOOL:
        text = "boolean";
        break;
    default:
        break;
    }
    SetStringValue(out, text);
}

// Builds text such as { a : "x", b : undefined } from the object's own property map, then adds
// property objects found on its prototypes. Other inherited values are not listed.
void DefaultStructText(RValue* result, VVObjectBase* object) {
    CFormatBuffer text(256);
    text.Append("{ ");
    bool first = true;
    auto separator = [&text, &first]() {
        if (!first) text.Append(", ");
        first = false;
    };
    if (object != nullptr && object->m_propertyMap != nullptr) {
        GCRootScope protect(object);
        for (PropertyMap::Entry& entry : *object->m_propertyMap) {
            RValue* cell = entry.value;
            if (KindOf(cell) == VALUE_UNSET || entry.key == kStaticInitialisedSlotId) continue;
            const char* name = GetVariableSlotName(entry.key);
            if (IsHiddenName(name)) continue;
            separator();
            text.Append(name);
            text.Append(" : ");
            if (KindOf(cell) == VALUE_UNDEFINED) {
                text.Append("undefined");
            } else if (IsStructWithObject(cell) && IsVisitedObject(cell->pObject)) {
                text.Append("\"Warning: recursive struct found\"");
            } else {
                RValueHolder read;
                SetUndefined(&read);
                GetValueAtIndex(&read, cell, object, kArrayNoIndex, false, false);
                AppendPropertyValue(&text, &read, true);
            }
        }
    }
    // Strings read through prototype properties get quotes only when this text is nested in
    // another one, while strings from the object's own map are quoted at any depth.
    const bool quoted = GetFormatDepth() > 0;
    for (VVObjectBase* prototype = object != nullptr ? object->m_prototype : nullptr; prototype != nullptr;
         prototype = prototype->m_prototype) {
        if (prototype->m_propertyMap == nullptr) continue;
        for (PropertyMap::Entry& entry : *prototype->m_propertyMap) {
            RValue* cell = entry.value;
            if (!IsPropertyObjectValue(cell)) continue;
            const char* name = GetVariableSlotName(entry.key);
            if (IsHiddenName(name)) continue;
            separator();
            text.Append(name);
            text.Append(" : ");
            if (IsVisitedObject(cell->pObject)) {
                text.Append("\"Warning: recursive struct found\"");
                continue;
            }
            RValueHolder read;
            SetUndefined(&read);
            // The original object is passed along with the prototype's cell, so the property is
            // read for the object being printed and not for the prototype that holds it.
            GetValueAtIndex(&read, cell, object, kArrayNoIndex, false, false);
            AppendPropertyValue(&text, &read, quoted);
        }
    }
    text.Append(" }");
    SetStringValue(result, text.Text());
}

// Returns 1 when the object in the function's slot id 0 is on the value's prototype chain, 0 when
// it is not, and 2 when the function has no such object. The search starts at the value's
// prototype, so that object is not an instance of its own function.
int InstanceOfCheck(CScriptRef* function, RValue* value) {
    if (value == nullptr || KindOf(value) != VALUE_OBJECT) return 0;
    const RValue* link = OwnCell(function, 0);
    if (link == nullptr || !IsStructWithObject(link)) return 2;
    if (value->pObject == nullptr) return 0;
    for (const VVObjectBase* prototype = value->pObject->m_prototype; prototype != nullptr;
         prototype = prototype->m_prototype)
        if (prototype == link->pObject) return 1;
    return 0;
}

JSONTreeOwner::~JSONTreeOwner() {
    // Drops the reference of a tree that was not released. This frees the partly built JSON when
    // building it ends early.
    if (m_tree != nullptr) json_object_put(m_tree);
}

// The caller owns the returned tree. With a null object or writer it gets an empty JSON object.
json_object* StructToJSONObject(VVObjectBase* object, JSONValueWriter write) {
    json_object* result = json_object_new_object();
    if (object == nullptr || result == nullptr || write == nullptr) return result;
    // Reading a value can run script code and leave by an exception, so the owner holds the tree
    // until Release hands it over at the end.
    JSONTreeOwner owner(result);
    GCRootScope protect(object);
    for (VVObjectBase* from = object; from != nullptr; from = from->m_prototype) {
        if (from->m_propertyMap == nullptr) continue;
        for (PropertyMap::Entry& entry : *from->m_propertyMap) {
            RValue* cell = entry.value;
            if (KindOf(cell) == VALUE_UNSET || IsMethodValue(cell) || entry.key == kStaticInitialisedSlotId)
                continue;
            const char* name = GetVariableSlotName(entry.key);
            // The walk goes from the object to its prototypes, so the first entry for a name wins.
            // If the object and its prototype both have "x", the object's value is written and the
            // inherited one is skipped.
            if (name == nullptr || json_object_object_get_ex(result, name, nullptr)) continue;
            RValueHolder read;
            SetUndefined(&read);
            GetValueAtIndex(&read, cell, object, kArrayNoIndex, false, false);
            // json_object_object_add takes over the reference returned by the writer, so the new
            // value must not be put here.
            json_object_object_add(result, name, write(name, &read));
        }
    }
    return owner.Release();
}

// ---------------------------------------------------------------------------
// Text routines.

void DefaultStructToText(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    (void)other;
    (void)argc;
    (void)args;
    // This is the "toString" placed on the object prototype, so it formats whichever object the
    // method was called on. Arguments are ignored.
    DefaultStructText(&result, AsObject(self));
}

void MethodToText(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    (void)other;
    (void)argc;
    (void)args;
    VVObjectBase* object = AsObject(self);
    const char* name = nullptr;
    if (object != nullptr && object->m_kind == OBJECT_KIND_SCRIPTREF)
        name = static_cast<CScriptRef*>(object)->m_name;
    // "function", then a blank and the name when the method has one.
    char text[256];
    if (name != nullptr && name[0] != '\0')
        std::snprintf(text, sizeof(text), "function %s", name);
    else
        std::snprintf(text, sizeof(text), "function");
    SetStringValue(&result, text);
}
