// The bytecode assembler: turns the text form of interpreter code into
// instruction streams.
//
// Text form, one item a line; ';' starts a comment:
//
//   .script main args=0 locals=2 [flags=N] [ctor]   starts a code body
//   loop:                                          a label (branch target)
//   push.d 2.5        push.i 7    push.l 9000000000    push.b 1    push.f 0.5
//   push.s "text"     strings go to the string table ("\n", "\t", "\"", "\\")
//   push.e 5          the signed 16-bit field, no operand word
//   push.i @label     a label's byte position (also push.d), e.g. for the
//                     catch and finally positions of "@@try_hook@@"
//   pushi.e 5         the short push (16-bit field)
//   push.v self.x     variable read: scope.name, see below
//   pushl.v local.x   pushg.v global.x   pushb.v builtin.x
//   pop.v.v self.x    pop.v.i self.x     (first type, then second type)
//   popv.v self       popz.v             dup.v 0     dupswap.v N M
//   add.v.v  sub.i.i  mul  div  rem  mod  and  or  xor  shl  shr   (binary)
//   neg.v  not.i  conv.i.v  set.v.v eq|ne|lt|le|gt|ge
//   b label  bt label  bf label  pushenv label [struct]  popenv label | popenv exit
//   call.i name argc  (built-in, script of this file, or a number)  callv.v argc
//   ret.v  ret.e  exit.e  break.e -5   break.i -11 16777221
//   any instruction may end with field=N (ORed into the low 16 bits)
//
// Test shorthands (expanded into the instructions above):
//   callc f a b ...   pushes the arguments, last first, and calls f; each is
//                     "text", i:N, l:N, b:N (push.i/.l/.b, then conv to .v),
//                     undefined,
//                     scope.name (a variable read) or a number (nan, inf, -inf)
//   callp f a b ...   callc, then prints the result with show_debug_message
//   callx f a b ...   callc, then prints the result's kind and exact text
//                     (the bare runtime's qxasm_exact: `number 0.1`,
//                     `string "a b"`, `int64 -3`, `bool true` ...)
//   print  printx     print and pop the value on top of the stack
//
// Variable references are scope.name with an optional "[]" (an array index
// is popped) and the modifiers +write (nested write; implies "[]") and +grow
// (nested write that grows; implies "[]"). Scopes: self other all noone global builtin
// local static arg args stack (scope popped from the stack) or a number
// (an object index, or an instance id from 100000). The name may be #N for
// a raw slot id.
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace qxasm {

// Resolves the names of a program to ids. Scripts of the program itself are
// known to the assembler; everything else comes from the resolver.
class Resolver {
public:
    virtual ~Resolver() = default;
    // The slot id of a variable used with the given scope number.
    virtual int32_t Variable(const std::string& name, int32_t scope) = 0;
    // The function id of a built-in or outside script; -1 when unknown.
    virtual int32_t Function(const std::string& name) = 0;
    // The function id of the program's script number n.
    virtual int32_t Script(int32_t n) { return 100000 + n; }
};

// Where a name was written into an operand word, for loaders that re-resolve
// names against their own tables.
struct Fixup {
    int32_t offset; // byte offset of the operand word in the body's code
    std::string name;
    int32_t scope; // variables: the scope number; functions: 0
};

struct Body {
    std::string name;
    int32_t args = 0;
    int32_t locals = 0;
    int32_t flags = 0;
    bool constructor = false;
    std::vector<uint8_t> code;
    std::vector<Fixup> variables;
    std::vector<Fixup> functions;
};

struct Program {
    std::vector<Body> bodies;
    std::vector<std::string> strings;
};

class AssemblyError : public std::runtime_error {
public:
    AssemblyError(int line, const std::string& message)
        : std::runtime_error("line " + std::to_string(line) + ": " + message), m_line(line) {}
    int Line() const { return m_line; }

private:
    int m_line;
};

// Assembles the text; throws AssemblyError with the line of the fault.
Program Assemble(const std::string& text, Resolver& resolver);

// The binary form that the game data builder embeds: "QXAB", version 1, the
// bodies with their code and fixups, the string table (little-endian, counted
// strings).
std::vector<uint8_t> Serialize(const Program& program);
Program Deserialize(const std::vector<uint8_t>& bytes);

// Scope numbers of the scope keywords.
inline constexpr int32_t kScopeSelf = -1;
inline constexpr int32_t kScopeOther = -2;
inline constexpr int32_t kScopeAll = -3;
inline constexpr int32_t kScopeNoone = -4;
inline constexpr int32_t kScopeGlobal = -5;
inline constexpr int32_t kScopeBuiltin = -6;
inline constexpr int32_t kScopeLocal = -7;
inline constexpr int32_t kScopeStatic = -16;
inline constexpr int32_t kScopeArg = -15;
inline constexpr int32_t kScopeStack = 0x7FFFFFFF; // popped from the stack

} // namespace qxasm
