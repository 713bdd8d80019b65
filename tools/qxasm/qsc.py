#!/usr/bin/env python3
"""A small compiler from script source to the assembler's text form.

It turns programs written the way game code is written (functions,
constructors, structs, arrays, method values, try/catch) into the
instruction sequences a script compiler emits for them, so that programs of
ordinary game code can be run by `qxasm run` and timed by the benchmarks
without writing their assembly by hand.

Source form (C-like):

    function main() {
        var s = 0;
        for (var i = 0; i < 10; i++) { s += i * 0.5; }
        return s;
    }
    function Vec(_x, _y) constructor { x = _x; y = _y;
        len = function() { return sqrt(x * x + y * y); } }

- `var` declares a local of the function; parameters are the arguments.
- A bare name is, in turn: a local, a parameter, a function of the file (as
  a value: its script id), else a variable of self. `global.name` is a global.
- `f(...)` calls a function of the file or a built-in; a local or parameter
  holding a function value is called as a value. `e.m(...)` calls the
  method value e.m with e as its receiver.
- `{a: 1, b: f}` is a struct literal (a function literal in it becomes a
  method bound to the new struct); `[1, 2]` an array literal; `function (...)
  {...}` a function value; `new Ctor(...)` constructs.
- `try {...} catch (e) {...}`, `throw e;`, `if`, `while`, `for`, `do {...}
  until (c);`, `repeat (n)`, `break`, `continue`, `return`, `? :`, `&&`,
  `||` (short-circuit), `+= -= *= /=`, `++`/`--` as statements.
- `%` is mod, `div` integer division, `&`, `|`, `^`, `<<`, `>>` on integers.

Usage: qsc.py SOURCE [-o OUT.qxa]; with no -o the assembly goes to stdout.
"""

import re
import sys

KEYWORDS = {
    "function", "var", "if", "else", "while", "for", "do", "until", "repeat", "return", "break", "continue",
    "try", "catch", "throw", "new", "constructor", "true", "false", "undefined", "global", "self", "div",
    "static",
}


class CompileError(Exception):
    pass


# ---------------------------------------------------------------------------
# Tokens.

TOKEN = re.compile(
    r"""
    (?P<space>\s+|//[^\n]*|/\*.*?\*/)
  | (?P<number>0x[0-9a-fA-F]+|\d+\.\d*(?:[eE][-+]?\d+)?|\d+[eE][-+]?\d+|\.\d+(?:[eE][-+]?\d+)?|\d+)
  | (?P<string>"(?:[^"\\\n]|\\.)*")
  | (?P<name>[A-Za-z_][A-Za-z_0-9]*)
  | (?P<op>\+\+|--|\+=|-=|\*=|/=|==|!=|<=|>=|&&|\|\||<<|>>|[-+*/%<>=!&|^~?:;,.(){}\[\]])
    """,
    re.VERBOSE | re.DOTALL,
)


def unescape(text):
    escapes = {"n": "\n", "t": "\t", '"': '"', "\\": "\\"}
    return re.sub(r"\\(.)", lambda m: escapes.get(m.group(1), m.group(1)), text)


class Token:
    def __init__(self, kind, text, line):
        self.kind = kind
        self.text = text
        self.line = line

    def __repr__(self):
        return f"{self.kind}:{self.text}"


def tokenize(source):
    tokens = []
    pos = 0
    line = 1
    while pos < len(source):
        match = TOKEN.match(source, pos)
        if not match:
            raise CompileError(f"line {line}: unexpected character {source[pos]!r}")
        kind = match.lastgroup
        text = match.group(kind)
        if kind != "space":
            if kind == "name" and text in KEYWORDS:
                kind = "keyword"
            tokens.append(Token(kind, text, line))
        line += text.count("\n")
        pos = match.end()
    tokens.append(Token("end", "", line))
    return tokens


# ---------------------------------------------------------------------------
# Syntax tree: tuples (kind, ...), with the line kept on statements.


class Function:
    def __init__(self, name, params, body, constructor=False):
        self.name = name
        self.params = params
        self.body = body
        self.constructor = constructor
        self.index = -1


class Parser:
    def __init__(self, tokens):
        self.tokens = tokens
        self.at = 0
        self.functions = []
        self.lambdas = 0

    def peek(self, offset=0):
        return self.tokens[self.at + offset]

    def next(self):
        token = self.tokens[self.at]
        self.at += 1
        return token

    def accept(self, text):
        if self.peek().text == text and self.peek().kind in ("op", "keyword"):
            return self.next()
        return None

    def expect(self, text):
        token = self.next()
        if token.text != text or token.kind not in ("op", "keyword"):
            raise CompileError(f"line {token.line}: expected {text!r}, found {token.text!r}")
        return token

    def name(self):
        token = self.next()
        if token.kind != "name":
            raise CompileError(f"line {token.line}: expected a name, found {token.text!r}")
        return token.text

    def program(self):
        while self.peek().kind != "end":
            self.expect("function")
            name = self.name()
            self.function_rest(name)
        return self.functions

    def function_rest(self, name):
        self.expect("(")
        params = []
        if not self.accept(")"):
            while True:
                params.append(self.name())
                if self.accept(")"):
                    break
                self.expect(",")
        constructor = bool(self.accept("constructor"))
        function = Function(name, params, None, constructor)
        # Declared before its body, so that functions keep source order and
        # function literals follow the function they are written in.
        self.functions.append(function)
        function.body = self.block()
        return function

    def block(self):
        self.expect("{")
        statements = []
        while not self.accept("}"):
            statements.append(self.statement())
        return ("block", statements)

    def statement(self):
        token = self.peek()
        line = token.line
        if token.text == "{" and token.kind == "op":
            return self.block()
        if token.kind == "keyword":
            word = token.text
            if word == "var":
                statement = self.var_declaration()
                self.expect(";")
                return statement
            if word == "if":
                self.next()
                self.expect("(")
                condition = self.expression()
                self.expect(")")
                then = self.statement()
                otherwise = self.statement() if self.accept("else") else None
                return ("if", line, condition, then, otherwise)
            if word == "while":
                self.next()
                self.expect("(")
                condition = self.expression()
                self.expect(")")
                return ("while", line, condition, self.statement())
            if word == "do":
                self.next()
                body = self.statement()
                self.expect("until")
                self.expect("(")
                condition = self.expression()
                self.expect(")")
                self.expect(";")
                return ("do", line, body, condition)
            if word == "repeat":
                self.next()
                self.expect("(")
                count = self.expression()
                self.expect(")")
                return ("repeat", line, count, self.statement())
            if word == "for":
                self.next()
                self.expect("(")
                init = None if self.peek().text == ";" else self.simple()
                self.expect(";")
                condition = None if self.peek().text == ";" else self.expression()
                self.expect(";")
                step = None if self.peek().text == ")" else self.simple()
                self.expect(")")
                return ("for", line, init, condition, step, self.statement())
            if word == "return":
                self.next()
                value = None if self.peek().text == ";" else self.expression()
                self.expect(";")
                return ("return", line, value)
            if word in ("break", "continue"):
                self.next()
                self.expect(";")
                return (word, line)
            if word == "throw":
                self.next()
                value = self.expression()
                self.expect(";")
                return ("throw", line, value)
            if word == "static":
                self.next()
                name = self.name()
                self.expect("=")
                value = self.expression()
                self.expect(";")
                return ("static", line, name, value)
            if word == "try":
                self.next()
                body = self.block()
                self.expect("catch")
                self.expect("(")
                name = self.name()
                self.expect(")")
                return ("try", line, body, name, self.block())
        statement = self.simple()
        self.expect(";")
        return statement

    def var_declaration(self):
        line = self.expect("var").line
        items = []
        while True:
            name = self.name()
            value = self.expression() if self.accept("=") else None
            items.append((name, value))
            if not self.accept(","):
                break
        return ("var", line, items)

    def simple(self):
        line = self.peek().line
        if self.peek().text == "var":
            return self.var_declaration()
        target = self.expression()
        for op in ("=", "+=", "-=", "*=", "/="):
            if self.accept(op):
                return ("assign", line, op, target, self.expression())
        if self.accept("++"):
            return ("assign", line, "+=", target, ("int", 1))
        if self.accept("--"):
            return ("assign", line, "-=", target, ("int", 1))
        return ("expr", line, target)

    # Expressions, lowest precedence first.
    BINARY = [
        ["||"],
        ["&&"],
        ["|"],
        ["^"],
        ["&"],
        ["==", "!="],
        ["<", "<=", ">", ">="],
        ["<<", ">>"],
        ["+", "-"],
        ["*", "/", "%", "div"],
    ]

    def expression(self):
        condition = self.binary(0)
        if self.accept("?"):
            then = self.expression()
            self.expect(":")
            return ("ternary", condition, then, self.expression())
        return condition

    def binary(self, level):
        if level == len(self.BINARY):
            return self.unary()
        left = self.binary(level + 1)
        while self.peek().text in self.BINARY[level] and self.peek().kind in ("op", "keyword"):
            op = self.next().text
            right = self.binary(level + 1)
            left = ("binary", op, left, right)
        return left

    def unary(self):
        if self.accept("-"):
            operand = self.unary()
            if operand[0] in ("int", "real"):
                return (operand[0], -operand[1])
            return ("unary", "-", operand)
        if self.accept("!"):
            return ("unary", "!", self.unary())
        if self.accept("~"):
            return ("unary", "~", self.unary())
        return self.postfix(self.primary())

    def arguments(self):
        self.expect("(")
        values = []
        if not self.accept(")"):
            while True:
                values.append(self.expression())
                if self.accept(")"):
                    break
                self.expect(",")
        return values

    def postfix(self, node):
        while True:
            if self.accept("."):
                field = self.name()
                if self.peek().text == "(":
                    node = ("method_call", node, field, self.arguments())
                else:
                    node = ("field", node, field)
            elif self.accept("["):
                index = self.expression()
                self.expect("]")
                node = ("index", node, index)
            elif self.peek().text == "(" and node[0] in ("local_or_self", ):
                node = ("call", node[1], self.arguments())
            else:
                return node

    def primary(self):
        token = self.next()
        if token.kind == "number":
            text = token.text
            if text.startswith("0x"):
                return ("int", int(text, 16))
            if re.fullmatch(r"\d+", text):
                return ("int", int(text))
            return ("real", float(text))
        if token.kind == "string":
            return ("string", unescape(token.text[1:-1]))
        if token.kind == "name":
            return ("local_or_self", token.text)
        if token.text == "(":
            value = self.expression()
            self.expect(")")
            return value
        if token.text == "true":
            return ("int", 1)
        if token.text == "false":
            return ("int", 0)
        if token.text == "undefined":
            return ("undefined",)
        if token.text == "global":
            self.expect(".")
            return ("global", self.name())
        if token.text == "self":
            if self.peek().text == "." and self.peek(2).text != "(":
                self.next()
                return ("selfvar", self.name())
            return ("self",)
        if token.text == "new":
            name = self.name()
            return ("new", name, self.arguments())
        if token.text == "function":
            self.lambdas += 1
            function = self.function_rest(f"__fn{self.lambdas}")
            return ("lambda", function)
        if token.text == "{":
            fields = []
            if not self.accept("}"):
                while True:
                    field = self.name()
                    self.expect(":")
                    fields.append((field, self.expression()))
                    if self.accept("}"):
                        break
                    self.expect(",")
            return ("struct", fields)
        if token.text == "[":
            values = []
            if not self.accept("]"):
                while True:
                    values.append(self.expression())
                    if self.accept("]"):
                        break
                    self.expect(",")
            return ("array", values)
        raise CompileError(f"line {token.line}: unexpected {token.text!r}")


# ---------------------------------------------------------------------------
# Code generation. Every expression leaves one stack entry and reports its
# type: "i" (32-bit integer), "d" (double), "s" (string), "b" (boolean) or
# "v" (a whole value). Binary instructions name the top entry's type first.

COMPARE = {"<": "lt", "<=": "le", ">": "gt", ">=": "ge", "==": "eq", "!=": "ne"}
ARITH = {"+": "add", "-": "sub", "*": "mul", "/": "div", "%": "mod", "div": "rem", "&": "and", "|": "or",
         "^": "xor", "<<": "shl", ">>": "shr"}


def quote(text):
    out = text.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n").replace("\t", "\\t")
    return f'"{out}"'


def real_text(value):
    text = repr(float(value))
    return text


class Generator:
    def __init__(self, functions):
        self.functions = functions
        self.by_name = {}
        for index, function in enumerate(functions):
            function.index = index
            self.by_name[function.name] = function
        self.out = []

    def emit(self, text):
        self.out.append("  " + text)

    def label(self):
        self.labels += 1
        return f"L{self.labels}"

    def place(self, label):
        self.out.append(f"{label}:")

    def compile(self):
        for function in self.functions:
            self.function(function)
        return "\n".join(self.out) + "\n"

    # -- functions

    def function(self, function):
        self.current = function
        self.locals = []
        self.labels = 0
        self.loops = []
        self.temps = 0
        self.tries = 0
        self.collect_locals(function.body)
        header = f".script {function.name}"
        if function.params:
            header += f" args={len(function.params)}"
        body_start = len(self.out)
        self.out.append(header)
        statics = [node for node in function.body[1] if node[0] == "static"]
        if statics:
            if not function.constructor:
                raise CompileError(f"static in {function.name}, which is not a constructor")
            # The constructor's static struct becomes the new struct's
            # prototype; its members are made on the first construction.
            done = self.label()
            self.emit("call.i @@SetStatic@@ 0")
            self.emit("popz.v")
            self.emit("break.e -6")
            self.emit(f"bt {done}")
            for _, _, name, value in statics:
                if value[0] == "lambda":
                    self.push_script(value[1])
                    self.emit("push.v builtin.undefined")
                    self.emit("call.i method 2")
                    self.emit(f"pop.v.v static.{name}")
                else:
                    self.emit(f"pop.v.{self.expression(value)} static.{name}")
            self.emit("break.e -7")
            self.place(done)
        self.statement(("block", [node for node in function.body[1] if node[0] != "static"]))
        if function.constructor:
            self.emit("ret.e")
        elif not self.out[-1].strip().startswith("ret"):
            self.emit("ret.e")
        if self.locals:
            self.out[body_start] = header + f" locals={len(self.locals)}"
        if function.constructor:
            self.out[body_start] += " ctor"

    def collect_locals(self, node):
        if isinstance(node, tuple):
            if node[0] == "var":
                for name, _ in node[2]:
                    if name not in self.locals:
                        self.locals.append(name)
            if node[0] == "try" and node[3] not in self.locals:
                self.locals.append(node[3])
            if node[0] == "lambda":
                return
            for child in node[1:]:
                self.collect_locals(child)
        elif isinstance(node, list):
            for child in node:
                self.collect_locals(child)

    def temp(self):
        self.temps += 1
        name = f"__t{self.temps}"
        self.locals.append(name)
        return name

    # -- statements

    def statement(self, node):
        kind = node[0]
        if kind == "block":
            for child in node[1]:
                self.statement(child)
        elif kind == "var":
            for name, value in node[2]:
                if value is not None:
                    self.store(("local_or_self", name), value)
        elif kind == "assign":
            _, _, op, target, value = node
            if op == "=":
                self.store(target, value)
            else:
                self.compound(target, op[0], value)
        elif kind == "expr":
            expression = node[2]
            if expression[0] not in ("call", "method_call", "new"):
                raise CompileError(f"line {node[1]}: an expression statement must be a call")
            self.to_value(self.expression(expression))
            self.emit("popz.v")
        elif kind == "if":
            _, _, condition, then, otherwise = node
            skip = self.label()
            self.branch_false(condition, skip)
            self.statement(then)
            if otherwise is not None:
                end = self.label()
                self.emit(f"b {end}")
                self.place(skip)
                self.statement(otherwise)
                self.place(end)
            else:
                self.place(skip)
        elif kind == "while":
            top, end = self.label(), self.label()
            self.place(top)
            self.branch_false(node[2], end)
            self.loops.append((end, top, self.tries))
            self.statement(node[3])
            self.loops.pop()
            self.emit(f"b {top}")
            self.place(end)
        elif kind == "do":
            top, test, end = self.label(), self.label(), self.label()
            self.place(top)
            self.loops.append((end, test, self.tries))
            self.statement(node[2])
            self.loops.pop()
            self.place(test)
            self.branch_false(node[3], top)
            self.place(end)
        elif kind == "repeat":
            counter = self.temp()
            top, end = self.label(), self.label()
            self.to_value(self.expression(node[2]))
            self.emit(f"pop.v.v local.{counter}")
            self.place(top)
            self.emit(f"pushl.v local.{counter}")
            self.emit("pushi.e 0")
            self.emit("set.i.v gt")
            self.emit(f"bf {end}")
            self.loops.append((end, None, self.tries))
            self.statement(node[3])
            self.loops.pop()
            self.emit(f"pushl.v local.{counter}")
            self.emit("pushi.e 1")
            self.emit("sub.i.v")
            self.emit(f"pop.v.v local.{counter}")
            self.emit(f"b {top}")
            self.place(end)
        elif kind == "for":
            _, _, init, condition, step, body = node
            if init is not None:
                self.statement(init)
            top, cont, end = self.label(), self.label(), self.label()
            self.place(top)
            if condition is not None:
                self.branch_false(condition, end)
            self.loops.append((end, cont, self.tries))
            self.statement(body)
            self.loops.pop()
            self.place(cont)
            if step is not None:
                self.statement(step)
            self.emit(f"b {top}")
            self.place(end)
        elif kind == "break":
            if not self.loops:
                raise CompileError(f"line {node[1]}: break outside a loop")
            self.leave_tries(self.loops[-1][2])
            self.emit(f"b {self.loops[-1][0]}")
        elif kind == "continue":
            if not self.loops or self.loops[-1][1] is None:
                raise CompileError(f"line {node[1]}: continue outside a loop")
            self.leave_tries(self.loops[-1][2])
            self.emit(f"b {self.loops[-1][1]}")
        elif kind == "return":
            if node[2] is not None:
                self.to_value(self.expression(node[2]))
            self.leave_tries(0)
            self.emit("ret.e" if node[2] is None else "ret.v")
        elif kind == "throw":
            self.to_value(self.expression(node[2]))
            self.emit("call.i @@throw@@ 1")
            self.emit("popz.v")
        elif kind == "try":
            _, _, body, name, handler = node
            catch, end = self.label(), self.label()
            self.emit("push.d -1")
            self.emit("conv.d.v")
            self.emit(f"push.d @{catch}")
            self.emit("conv.d.v")
            self.emit("call.i @@try_hook@@ 2")
            self.emit("popz.v")
            self.tries += 1
            self.statement(body)
            self.tries -= 1
            self.emit("call.i @@try_unhook@@ 0")
            self.emit("popz.v")
            self.emit(f"b {end}")
            self.place(catch)
            self.emit("call.i @@try_unhook@@ 0")
            self.emit("popz.v")
            self.emit(f"pop.v.v local.{name}")
            self.statement(handler)
            self.emit("call.i @@finish_catch@@ 0")
            self.emit("popz.v")
            self.place(end)
        else:
            raise CompileError(f"unknown statement {kind}")

    def leave_tries(self, depth):
        """A jump out of try blocks down to `depth` takes their records off
        first."""
        for _ in range(self.tries - depth):
            self.emit("call.i @@try_unhook@@ 0")
            self.emit("popz.v")

    # -- names

    def resolve(self, name):
        """('local', name) | ('arg', n) | ('script', function) | ('self', name)"""
        if name in self.locals:
            return ("local", name)
        if name in self.current.params:
            return ("arg", self.current.params.index(name))
        if name in self.by_name:
            return ("script", self.by_name[name])
        return ("self", name)

    def variable_text(self, node):
        """The scope.name text of a simple variable, None for other targets."""
        if node[0] == "local_or_self":
            where = self.resolve(node[1])
            if where[0] == "local":
                return f"local.{node[1]}"
            if where[0] == "arg":
                return f"args.argument{where[1]}"
            if where[0] == "self":
                return f"self.{node[1]}"
            raise CompileError(f"cannot assign to the function {node[1]}")
        if node[0] == "global":
            return f"global.{node[1]}"
        if node[0] == "selfvar":
            return f"self.{node[1]}"
        return None

    def push_variable(self, text):
        if text.startswith("local.") and "[" not in text and "+" not in text:
            self.emit(f"pushl.v {text}")
        else:
            self.emit(f"push.v {text}")

    # -- stores

    def store(self, target, value):
        """target = value."""
        text = self.variable_text(target)
        if text is not None:
            kind = self.expression(value)
            self.emit(f"pop.v.{kind} {text}")
            return
        if target[0] == "field":
            self.to_value(self.expression(value))
            self.to_value(self.expression(target[1]))
            self.emit(f"pop.v.v -9.{target[2]}")
            return
        if target[0] == "index":
            container, index = target[1], target[2]
            self.to_value(self.expression(value))
            self.index_store_reference(container, index)
            return
        raise CompileError(f"cannot assign to {target[0]}")

    def index_store_reference(self, container, index):
        """Pushes what a store into container[index] takes (the value is
        already below) and stores."""
        text = self.variable_text(container)
        if text is not None:
            self.to_int(self.expression(index))
            self.emit(f"pop.v.v {text}[]")
            return
        if container[0] == "field":
            self.to_value(self.expression(container[1]))
            self.to_int(self.expression(index))
            self.emit(f"pop.v.v -9.{container[2]}[]")
            return
        if container[0] == "index":
            # A nested store (a[i][j] = v): the inner element as a
            # reference, the index, and the store into the referenced array.
            self.write_reference(container)
            self.to_int(self.expression(index))
            self.emit("break.e -3")
            return
        raise CompileError("stores into elements take a variable, a field or an element as the array")

    def write_reference(self, node):
        """Pushes a reference to the element node (an index node) for a
        nested store, making arrays on the way where there are none."""
        container, index = node[1], node[2]
        text = self.variable_text(container)
        if text is not None:
            self.to_int(self.expression(index))
            self.push_variable(f"{text}+write")
            return
        if container[0] == "field":
            self.to_value(self.expression(container[1]))
            self.to_int(self.expression(index))
            self.emit(f"push.v -9.{container[2]}+write")
            return
        if container[0] == "index":
            self.write_reference(container)
            self.to_int(self.expression(index))
            self.emit("break.e -4")
            return
        raise CompileError("nested stores take a variable, a field or an element as the array")

    def compound(self, target, op, value):
        """target op= value."""
        text = self.variable_text(target)
        if text is not None:
            self.push_variable(text)
            right = self.expression(value)
            self.emit(f"{ARITH[op]}.{right}.v")
            self.emit(f"pop.v.v {text}")
            return
        if target[0] == "field":
            holder = target[1]
            if self.variable_text(holder) is None:
                temp = self.temp()
                self.to_value(self.expression(holder))
                self.emit(f"pop.v.v local.{temp}")
                holder = ("local_or_self", temp)
            self.to_value(self.expression(("field", holder, target[2])))
            right = self.expression(value)
            self.emit(f"{ARITH[op]}.{right}.v")
            self.to_value(self.expression(holder))
            self.emit(f"pop.v.v -9.{target[2]}")
            return
        if target[0] == "index":
            container, index = target[1], target[2]
            if not self.pure(target):
                raise CompileError("compound stores into elements take targets without calls")
            self.to_value(self.expression(target))
            right = self.expression(value)
            self.emit(f"{ARITH[op]}.{right}.v")
            self.index_store_reference(container, index)
            return
        raise CompileError(f"cannot assign to {target[0]}")

    def pure(self, node):
        """True when evaluating node twice is the same as once (no calls)."""
        if isinstance(node, tuple):
            if node[0] in ("call", "method_call", "new", "lambda", "struct", "array"):
                return False
            return all(self.pure(child) for child in node[1:])
        return True

    # -- conditions

    def branch_false(self, node, label):
        """Jumps to label when node is false."""
        if node[0] == "binary" and node[1] == "&&":
            self.branch_false(node[2], label)
            self.branch_false(node[3], label)
            return
        if node[0] == "binary" and node[1] == "||":
            taken = self.label()
            self.branch_true(node[2], taken)
            self.branch_false(node[3], label)
            self.place(taken)
            return
        if node[0] == "unary" and node[1] == "!":
            self.branch_true(node[2], label)
            return
        self.condition(node)
        self.emit(f"bf {label}")

    def branch_true(self, node, label):
        if node[0] == "binary" and node[1] == "||":
            self.branch_true(node[2], label)
            self.branch_true(node[3], label)
            return
        if node[0] == "binary" and node[1] == "&&":
            skip = self.label()
            self.branch_false(node[2], skip)
            self.branch_true(node[3], label)
            self.place(skip)
            return
        if node[0] == "unary" and node[1] == "!":
            self.branch_false(node[2], label)
            return
        self.condition(node)
        self.emit(f"bt {label}")

    def condition(self, node):
        """Leaves a boolean entry."""
        kind = self.expression(node)
        if kind != "b":
            self.emit(f"conv.{kind}.b")

    # -- expressions

    def to_value(self, kind):
        if kind != "v":
            self.emit(f"conv.{kind}.v")

    def to_int(self, kind):
        if kind != "i":
            self.emit(f"conv.{kind}.i")

    def push_int(self, value):
        if -32768 <= value <= 32767:
            self.emit(f"pushi.e {value}")
            return "i"
        if -(2**31) <= value < 2**31:
            self.emit(f"push.i {value}")
            return "i"
        self.emit(f"push.d {real_text(value)}")
        return "d"

    def push_script(self, function):
        self.emit(f"push.d {100000 + function.index}")
        self.emit("conv.d.v")

    def expression(self, node):
        kind = node[0]
        if kind == "int":
            return self.push_int(node[1])
        if kind == "real":
            self.emit(f"push.d {real_text(node[1])}")
            return "d"
        if kind == "string":
            self.emit(f"push.s {quote(node[1])}")
            return "s"
        if kind == "undefined":
            self.emit("push.v builtin.undefined")
            return "v"
        if kind == "self":
            self.emit("call.i @@This@@ 0")
            return "v"
        if kind == "local_or_self":
            where = self.resolve(node[1])
            if where[0] == "script":
                self.push_script(where[1])
                return "v"
            self.push_variable(self.variable_text(node))
            return "v"
        if kind in ("global", "selfvar"):
            self.push_variable(self.variable_text(node))
            return "v"
        if kind == "field":
            self.to_value(self.expression(node[1]))
            self.emit(f"push.v -9.{node[2]}")
            return "v"
        if kind == "index":
            container, index = node[1], node[2]
            text = self.variable_text(container)
            if text is not None:
                self.to_int(self.expression(index))
                self.push_variable(f"{text}[]")
                return "v"
            if container[0] == "field":
                self.to_value(self.expression(container[1]))
                self.to_int(self.expression(index))
                self.emit(f"push.v -9.{container[2]}[]")
                return "v"
            # The element of an array that is itself a value (a[i][j]).
            self.to_value(self.expression(container))
            self.to_int(self.expression(index))
            self.emit("break.e -2")
            return "v"
        if kind == "binary":
            return self.binary(node)
        if kind == "unary":
            op, operand = node[1], node[2]
            if op == "!":
                self.condition(operand)
                self.emit("not.b")
                return "b"
            operand_kind = self.expression(operand)
            self.emit(f"{'neg' if op == '-' else 'not'}.{operand_kind}")
            return operand_kind
        if kind == "ternary":
            otherwise, end = self.label(), self.label()
            self.branch_false(node[1], otherwise)
            self.to_value(self.expression(node[2]))
            self.emit(f"b {end}")
            self.place(otherwise)
            self.to_value(self.expression(node[3]))
            self.place(end)
            return "v"
        if kind == "call":
            name, arguments = node[1], node[2]
            where = self.resolve(name)
            for argument in reversed(arguments):
                self.to_value(self.expression(argument))
            if where[0] in ("local", "arg"):
                # A function value: the receiver is self.
                self.emit("push.d -1")
                self.emit("conv.d.v")
                self.push_variable(self.variable_text(("local_or_self", name)))
                self.emit(f"callv.v {len(arguments)}")
            else:
                self.emit(f"call.i {name} {len(arguments)}")
            return "v"
        if kind == "method_call":
            receiver, name, arguments = node[1], node[2], node[3]
            for argument in reversed(arguments):
                self.to_value(self.expression(argument))
            if receiver[0] == "self":
                self.emit("call.i @@This@@ 0")
                self.emit(f"push.v self.{name}")
            else:
                self.to_value(self.expression(receiver))
                self.emit("dup.v 0")
                self.emit(f"push.v -9.{name}")
            self.emit(f"callv.v {len(arguments)}")
            return "v"
        if kind == "new":
            name, arguments = node[1], node[2]
            if name not in self.by_name or not self.by_name[name].constructor:
                raise CompileError(f"new of {name}, which is not a constructor of the file")
            for argument in reversed(arguments):
                self.to_value(self.expression(argument))
            self.push_script(self.by_name[name])
            self.emit(f"call.i @@NewQXLObject@@ {len(arguments) + 1}")
            return "v"
        if kind == "lambda":
            # A function value bound to self (undefined self: unbound).
            self.push_script(node[1])
            self.emit("push.d -1")
            self.emit("conv.d.v")
            self.emit("call.i method 2")
            return "v"
        if kind == "struct":
            fields = node[1]
            plain = [(name, value) for name, value in fields if value[0] != "lambda"]
            methods = [(name, value) for name, value in fields if value[0] == "lambda"]
            for name, value in reversed(plain):
                self.to_value(self.expression(value))
                self.emit(f"push.s {quote(name)}")
                self.emit("conv.s.v")
            self.emit(f"call.i @@NewObject@@ {2 * len(plain)}")
            if methods:
                temp = self.temp()
                self.emit(f"pop.v.v local.{temp}")
                for name, value in methods:
                    self.push_script(value[1])
                    self.emit(f"pushl.v local.{temp}")
                    self.emit("call.i method 2")
                    self.emit(f"pushl.v local.{temp}")
                    self.emit(f"pop.v.v -9.{name}")
                self.emit(f"pushl.v local.{temp}")
            return "v"
        if kind == "array":
            for value in reversed(node[1]):
                self.to_value(self.expression(value))
            self.emit(f"call.i @@NewQXLArray@@ {len(node[1])}")
            return "v"
        raise CompileError(f"unknown expression {kind}")

    def binary(self, node):
        op, left, right = node[1], node[2], node[3]
        if op in ("&&", "||"):
            false, end = self.label(), self.label()
            if op == "&&":
                self.branch_false(node, false)
                self.emit("pushi.e 1")
            else:
                self.branch_false(node, false)
                self.emit("pushi.e 1")
            self.emit(f"b {end}")
            self.place(false)
            self.emit("pushi.e 0")
            self.place(end)
            return "i"
        # Constant folding of two numbers, as a compiler does.
        if left[0] in ("int", "real") and right[0] in ("int", "real") and op in ("+", "-", "*", "/"):
            fold = {"+": lambda a, b: a + b, "-": lambda a, b: a - b, "*": lambda a, b: a * b,
                    "/": lambda a, b: a / b}
            value = fold[op](left[1], right[1])
            return self.expression(("int" if isinstance(value, int) else "real", value))
        left_kind = self.expression(left)
        if left_kind == "b":
            self.emit("conv.b.v")
            left_kind = "v"
        right_kind = self.expression(right)
        if right_kind == "b":
            self.emit("conv.b.v")
            right_kind = "v"
        if op in COMPARE:
            self.emit(f"set.{right_kind}.{left_kind} {COMPARE[op]}")
            return "b"
        self.emit(f"{ARITH[op]}.{right_kind}.{left_kind}")
        if "v" in (left_kind, right_kind):
            return "v"
        if "s" in (left_kind, right_kind):
            return "s"
        if "d" in (left_kind, right_kind):
            return "d"
        return "i"


def compile_source(source):
    functions = Parser(tokenize(source)).program()
    # The program runs its first body: main goes first.
    main = [function for function in functions if function.name == "main"]
    if len(main) != 1:
        raise CompileError("a program has one function main")
    functions.remove(main[0])
    functions.insert(0, main[0])
    return Generator(functions).compile()


# Comment lines of the source that are the test expectations of the
# assembled-program checker (";>" lines and their kin) keep that meaning.
EXPECTATIONS = ("//>", "//!", "//exit", "//timeout")


def listing_header(source):
    """The source as comments of the assembly, so the assembly reads with it."""
    lines = []
    for line in source.rstrip("\n").split("\n"):
        stripped = line.strip()
        if stripped.startswith(EXPECTATIONS):
            lines.append(";" + stripped[2:])
        else:
            lines.append(f"; {line}".rstrip())
    return "".join(line + "\n" for line in lines)


def main(argv):
    out = None
    paths = []
    i = 0
    while i < len(argv):
        if argv[i] == "-o":
            out = argv[i + 1]
            i += 2
        else:
            paths.append(argv[i])
            i += 1
    if len(paths) != 1:
        sys.stderr.write("usage: qsc.py SOURCE [-o OUT.qxa]\n")
        return 2
    with open(paths[0], encoding="utf-8") as f:
        source = f.read()
    try:
        text = compile_source(source)
    except CompileError as error:
        sys.stderr.write(f"{paths[0]}: {error}\n")
        return 1
    text = listing_header(source) + text
    if out is None:
        sys.stdout.write(text)
    else:
        with open(out, "w", encoding="utf-8") as f:
            f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
