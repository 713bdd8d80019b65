// How the game's compiled functions reach the runtime: arguments, variables
// of self, of the global struct and of other objects, array elements and
// built-ins, each through the id the runner wrote into the name's record.
// Every operation raises the runtime's own error where the runtime would.
#pragma once

#include "Core/CompiledGame.h"
#include "Core/RValue.h"
#include "Core/VVObject.h"

#include "Core/Main.h"

#include <initializer_list>

namespace game {

// Argument i of a script call, or one shared undefined value past argc.
const RValue& Arg(int argc, RValue** args, int i);

// Variables. A variable that was never set reads as undefined.
void GetSelf(CInstance* self, const NameRef& ref, RValue& out);
void SetSelf(CInstance* self, const NameRef& ref, const RValue& value);
void GetGlobal(const NameRef& ref, RValue& out);
void SetGlobal(const NameRef& ref, const RValue& value);
// A built-in variable of self (object_index, room_width ...).
void GetBuiltin(CInstance* self, const NameRef& ref, RValue& out);
void SetBuiltin(CInstance* self, const NameRef& ref, const RValue& value);
// A variable of the first instance of an object (an object index target).
void GetOfObject(int32_t objectIndex, const NameRef& ref, RValue& out);
// Assigns a variable of every instance of an object (none: nothing).
void SetOfObject(int32_t objectIndex, const NameRef& ref, const RValue& value);

// A static variable of a script (script: the script's function record),
// kept in the script's static struct, which is made on first use. A static
// never set reads as undefined.
void GetStatic(const NameRef& script, const NameRef& ref, RValue& out);
void SetStatic(const NameRef& script, const NameRef& ref, const RValue& value);
// The same reads taken as numbers (the runtime's conversion and its errors)
// or as conditions.
double NumberOfSelf(CInstance* self, const NameRef& ref);
double NumberOfBuiltin(CInstance* self, const NameRef& ref);
double NumberOfGlobal(const NameRef& ref);
double NumberOfObject(int32_t objectIndex, const NameRef& ref);
bool TrueOfSelf(CInstance* self, const NameRef& ref);
bool TrueOfGlobal(const NameRef& ref);
bool TrueOfObject(int32_t objectIndex, const NameRef& ref);

// instance_exists of a target (an instance, or an object by index).
bool InstanceExists(CInstance* self, CInstance* other, const RValue& target);
bool InstanceExists(CInstance* self, CInstance* other, int32_t objectIndex);

// The instance a value names: an instance (id or reference), or the first
// instance of an object; the runtime's missing-instance error when none.
CInstance* InstanceOf(const RValue& target);

// The number of elements of an array value; 0 for any other value.
int32_t ArrayLength(const RValue& value);

// array[index] with the runtime's index and not-an-array errors; the index
// is truncated as the runtime truncates subscripts.
void Element(RValue& out, RValue& array, CInstance* self, double index);

// Calls the built-in of the record with the arguments, into out.
void CallBuiltin(CInstance* self, CInstance* other, RValue& out, const NameRef& builtin,
                 std::initializer_list<const RValue*> args);

// Calls the built-in of that name. The game reaches a few built-ins through
// the runtime's own entry points rather than through its built-in records
// (room_goto_next, window_set_caption); this is that way in.
void CallBuiltinNamed(CInstance* self, CInstance* other, RValue& out, const char* name,
                      std::initializer_list<const RValue*> args);
// The same with the result left unused.
void CallBuiltinNamed(CInstance* self, CInstance* other, const char* name,
                      std::initializer_list<const RValue*> args);

// Calls the game's script of that function-table symbol (qxl_Script_...)
// when it has a body; otherwise out stays undefined. The game's scripts of
// files not built into the module yet are reached this way.
void CallScript(CInstance* self, CInstance* other, RValue& out, const char* symbol,
                std::initializer_list<const RValue*> args);

// Calls a script of the module directly (no lookup by name), into out.
void CallScript(ScriptFunction script, CInstance* self, CInstance* other, RValue& out,
                std::initializer_list<const RValue*> args);
// The same with number arguments: the result left unused, or taken as a
// condition.
void RunScript(ScriptFunction script, CInstance* self, CInstance* other,
               std::initializer_list<double> numbers);
bool ScriptIsTrue(ScriptFunction script, CInstance* self, CInstance* other,
                  std::initializer_list<double> numbers);

// A built-in array variable's element of self (view_camera[0] ...).
void GetBuiltinElement(CInstance* self, const NameRef& ref, int32_t index, RValue& out);
void SetBuiltinElement(CInstance* self, const NameRef& ref, int32_t index, const RValue& value);

// with (target) { body }: runs body with self switched to each instance the
// target designates and other to the caller's self; both are back when the
// block ends.
template <class Body>
void With(CInstance*& self, CInstance*& other, const RValue& target, Body body) {
    WithIterator iterator;
    if (WithIteratorBegin(&iterator, &self, &other, &target) > 0) {
        do {
            body();
        } while (WithIteratorNext(&iterator, &self));
    }
    WithIteratorEnd(&iterator, &self, &other);
}

// a mod b as the runtime computes it (the sign follows a; b 0 raises
// "unable to mod by 0").
double Mod(double a, double b);
// The runtime's comparison of two numbers with its epsilon: -1, 0 or 1.
int Compare(double a, double b);
// The same for any two values: -1, 0, 1, or -2 when they cannot be ordered.
int CompareValue(const RValue& a, const RValue& b);
// A value as a condition: a number is true above 0.5.
bool IsTrue(const RValue& value);
double Real(const RValue& value);

// a < b, a > b, a <= b, a >= b and a = b through that comparison (in their
// own namespace, for the files that take them in).
namespace compare {
inline bool Lt(double a, double b) {
    return Compare(a, b) < 0;
}
inline bool Gt(double a, double b) {
    return Compare(a, b) > 0;
}
inline bool Le(double a, double b) {
    return Compare(a, b) <= 0;
}
inline bool Ge(double a, double b) {
    return Compare(a, b) >= 0;
}
inline bool Eq(double a, double b) {
    return Compare(a, b) == 0;
}
// -1, 0 or 1.
inline double Sign(double value) {
    return value > 0 ? 1 : value < 0 ? -1 : 0;
}
} // namespace compare

// The variables of one instance (self of an event or script) as numbers
// and conditions.
class InstanceVars {
public:
    InstanceVars(CInstance* self, CInstance* other) : m_self(self), m_other(other) {}

    double operator[](const NameRef& name) const { return NumberOfSelf(m_self, name); }
    bool Is(const NameRef& name) const { return TrueOfSelf(m_self, name); }
    void Set(const NameRef& name, double value) const;
    void Flag(const NameRef& name, bool value) const;
    void Add(const NameRef& name, double amount) const { Set(name, (*this)[name] + amount); }
    void Copy(const NameRef& to, const NameRef& from) const;

    CInstance* self() const { return m_self; }
    CInstance* other() const { return m_other; }

private:
    CInstance* m_self;
    CInstance* m_other;
};

// The group body of a script file: each script of the file (the entries
// that follow the group body in the function table) is stored in the global
// variable of its name as a method value bound to the global struct.
void PublishFileScripts(const char* groupBody);

// Values.
RValue Bool(bool value);

// Results.
void ReturnReal(RValue& result, double value);
void ReturnBool(RValue& result, bool value);

} // namespace game
