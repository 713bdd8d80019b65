/*
 * Turns assembler source into a Program, and packs a Program into a flat byte stream and back. Run
 * reads the source twice: first for the script names, then line by line through Line, which opens
 * bodies, records labels or passes the tokens to Pseudo and Instruction. Instruction appends whole
 * 32-bit words to the body opened last, asks the Resolver for ids and leaves a Fixup for names it
 * looked up. Jumps and label positions wait in pending lists until FinishBody patches them, which
 * has to happen before the next body is opened. Serialize and Deserialize mirror one another field
 * by field, so a change to one needs the same change in the other.
 */
#include "QxAsm.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>

namespace qxasm {

namespace {

// Type codes of the suffixes.
std::optional<int> TypeCode(const std::string& suffix) {
    // The codes must fit in four bits, because Instruction puts the first suffix at bits 16 to 19
    // and the second at bits 20 to 23 of the word.
    static const std::map<std::string, int> kTypes = {
        {"d", 0}, {"f", 1},  {"i", 2}, {"l", 3}, {"b", 4},  {"v", 5},
        {"s", 6}, {"ds", 7}, {"~", 8}, {"u", 9}, {"e", 15},
    };
    auto it = kTypes.find(suffix);
    // Also reached for the empty suffix of "push.", so a trailing dot is reported as an unknown
    // type instead of being taken as no suffix.
    if (it == kTypes.end()) return std::nullopt;
    return it->second;
}

// Operand bytes by first type (bit 30 set).
constexpr int kOperandLength[16] = {8, 4, 4, 8, 4, 4, 4, 4, 0, 0, 0, 0, 0, 0, 0, 0};

// Selects the case in Instruction that checks the operands and lays out the words. Mnemonics that
// share a layout share a form; dup and dupswap share opcode 0x86 but need two forms, as they fill
// the 16-bit field differently.
enum class Form {
    Push,      // typed push with an operand
    PushVar,   // push of a variable (pushl, pushg, pushb): operand is a reference
    NoOperand, // pushv, popv: scope in the field
    Short,     // pushi: 16-bit field
    Pop,       // pop with a reference operand
    Plain,     // types only (binary ops, neg, not, conv, popz, ret, exit)
    Dup,
    DupSwap,
    Set,
    Branch,
    PushEnv,
    PopEnv,
    Call,
    CallV,
    Break,
};

// The opcode becomes the top byte of the instruction word, so its bit 6 lands in bit 30, the mark
// for operand bytes: 0xC0 has it, 0x84 does not.
struct Mnemonic {
    uint8_t opcode;
    Form form;
};

// Keyed by the text before the first dot, so "push.v" and "push.d" both find "push". A new entry
// also needs a form that Instruction handles.
const std::map<std::string, Mnemonic>& Mnemonics() {
    static const std::map<std::string, Mnemonic> kTable = {
        {"push", {0xC0, Form::Push}},       {"pushl", {0xC1, Form::PushVar}},
        {"pushg", {0xC2, Form::PushVar}},   {"pushb", {0xC3, Form::PushVar}},
        {"pushv", {0x80, Form::NoOperand}}, {"pushi", {0x84, Form::Short}},
        {"pop", {0x45, Form::Pop}},         {"popv", {0x05, Form::NoOperand}},
        {"dup", {0x86, Form::Dup}},         {"dupswap", {0x86, Form::DupSwap}},
        {"conv", {0x07, Form::Plain}},      {"mul", {0x08, Form::Plain}},
        {"div", {0x09, Form::Plain}},       {"rem", {0x0A, Form::Plain}},
        {"mod", {0x0B, Form::Plain}},       {"add", {0x0C, Form::Plain}},
        {"sub", {0x0D, Form::Plain}},       {"and", {0x0E, Form::Plain}},
        {"or", {0x0F, Form::Plain}},        {"xor", {0x10, Form::Plain}},
        {"neg", {0x11, Form::Plain}},       {"not", {0x12, Form::Plain}},
        {"shl", {0x13, Form::Plain}},       {"shr", {0x14, Form::Plain}},
        {"set", {0x15, Form::Set}},         {"b", {0xB6, Form::Branch}},
        {"bt", {0xB7, Form::Branch}},       {"bf", {0xB8, Form::Branch}},
        {"call", {0xD9, Form::Call}},       {"callv", {0x99, Form::CallV}},
        {"pushenv", {0xBA, Form::PushEnv}}, {"popenv", {0xBB, Form::PopEnv}},
        {"ret", {0x9C, Form::Plain}},       {"exit", {0x9D, Form::Plain}},
        {"popz", {0x9E, Form::Plain}},      {"break", {0xFF, Form::Break}},
    };
    return kTable;
}

const std::map<std::string, int32_t>& ScopeKeywords() {
    static const std::map<std::string, int32_t> kScopes = {
        {"self", kScopeSelf},   {"other", kScopeOther},   {"all", kScopeAll},
        {"noone", kScopeNoone}, {"global", kScopeGlobal}, {"builtin", kScopeBuiltin},
        {"local", kScopeLocal}, {"static", kScopeStatic}, {"arg", -13},
        {"args", kScopeArg},    {"stack", kScopeStack},
    };
    return kScopes;
}

// Instruction shifts these numbers left by 8, so "ge" becomes 0x500 in the field of a set.
const std::map<std::string, int> kComparisons = {{"lt", 1}, {"le", 2}, {"eq", 3},
                                                 {"ne", 4}, {"ge", 5}, {"gt", 6}};

// Splits a line into tokens; a quoted string stays one token (with quotes).
std::vector<std::string> Tokenize(const std::string& line, int lineNumber) {
    std::vector<std::string> tokens;
    size_t i = 0;
    while (i < line.size()) {
        const char c = line[i];
        // Quoted strings are consumed whole further down, so a semicolon inside one does not start
        // a comment.
        if (c == ';') break;
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
            continue;
        }
        // A quote opens a string only at the start of a token; in the middle of a word it is an
        // ordinary character. The token ends at the closing quote even when no space follows.
        if (c == '"') {
            size_t j = i + 1;
            while (j < line.size() && line[j] != '"') {
                if (line[j] == '\\' && j + 1 < line.size()) ++j;
                ++j;
            }
            if (j >= line.size()) throw AssemblyError(lineNumber, "unterminated string");
            tokens.push_back(line.substr(i, j - i + 1));
            i = j + 1;
            continue;
        }
        size_t j = i;
        // Runs at least once, as the character at i is neither a space nor a semicolon. No token
        // is therefore empty, and callers may use front(), back() and [0] freely.
        while (j < line.size() && !std::isspace(static_cast<unsigned char>(line[j])) && line[j] != ';')
            ++j;
        tokens.push_back(line.substr(i, j - i));
        i = j;
    }
    return tokens;
}

std::string Unquote(const std::string& token, int line) {
    if (token.size() < 2 || token.front() != '"' || token.back() != '"')
        throw AssemblyError(line, "expected a quoted string, found '" + token + "'");
    std::string out;
    for (size_t i = 1; i + 1 < token.size(); ++i) {
        char c = token[i];
        // The bound keeps the closing quote from being taken as the escaped character.
        if (c == '\\' && i + 2 < token.size()) {
            const char e = token[++i];
            switch (e) {
            case 'n':
                c = '\n';
                break;
            case 't':
                c = '\t';
                break;
            case 'r':
                c = '\r';
                break;
            case '0':
                c = '\0';
                break;
            default:
                c = e;
                break;
            }
        }
        out.push_back(c);
    }
    return out;
}

// Base 0 lets the prefix choose the notation: "0x10" is 16 and "010" is octal 8. The whole text
// must be used up, so "12x" is an error. Callers that need 32 or 16 bits cut the result
// themselves.
int64_t ParseInteger(const std::string& text, int line) {
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 0);
    if (text.empty() || end == text.c_str() || *end != '\0' || errno == ERANGE) {
        // Large unsigned literals (0xFFFFFFFF ...) are accepted as their bits.
        errno = 0;
        // Reached for values from 2^63 to 2^64 - 1 too: 0xFFFFFFFFFFFFFFFF overflows strtoll and
        // comes back from here as -1. The test for '-' is needed because strtoull accepts a minus
        // sign and negates, which would turn a too small negative number into a positive one.
        const unsigned long long bits = std::strtoull(text.c_str(), &end, 0);
        if (text.empty() || *end != '\0' || errno == ERANGE || text[0] == '-')
            throw AssemblyError(line, "expected an integer, found '" + text + "'");
        return static_cast<int64_t>(bits);
    }
    return value;
}

// The rest of the text must be empty after the number. The range is not checked, so 1e999 gives
// infinity.
double ParseReal(const std::string& text, int line) {
    if (text == "nan") return std::strtod("nan", nullptr);
    if (text == "inf") return std::strtod("inf", nullptr);
    if (text == "-inf") return -std::strtod("inf", nullptr);
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0') throw AssemblyError(line, "expected a number, found '" + text + "'");
    return value;
}

// Lowest byte first, so the opcode is the fourth byte of an instruction: 0xC0060000 is stored as
// 00 00 06 C0.
void Append32(std::vector<uint8_t>& code, uint32_t word) {
    for (int i = 0; i < 4; ++i)
        code.push_back(static_cast<uint8_t>(word >> (8 * i)));
}

void Append64(std::vector<uint8_t>& code, uint64_t word) {
    Append32(code, static_cast<uint32_t>(word));
    Append32(code, static_cast<uint32_t>(word >> 32));
}

// Overwrites bytes that already exist; offset + 4 must not pass the end of the code.
void Patch32(std::vector<uint8_t>& code, size_t offset, uint32_t word) {
    for (int i = 0; i < 4; ++i)
        code[offset + static_cast<size_t>(i)] = static_cast<uint8_t>(word >> (8 * i));
}

// A jump whose distance is still unknown, because its label may come later in the body. The line
// is kept so that an unknown label is reported where it was used.
struct PendingBranch {
    size_t offset; // of the instruction word
    std::string label;
    int line;
};

// A push of a label's byte position ("push.i @label", "push.d @label").
struct PendingPosition {
    // Four zero bytes, or eight when real is set, are already reserved here for FinishBody to
    // fill.
    size_t offset; // of the operand
    std::string label;
    int line;
    bool real;
};

class Assembler {
public:
    // The resolver is held by reference and must outlive the assembler.
    Assembler(Resolver& resolver) : m_resolver(resolver) {}

    // Good for one call per Assembler: the script names stay in m_scripts afterwards and the
    // program is moved out.
    Program Run(const std::string& text) {
        std::vector<std::string> lines;
        {
            std::istringstream in(text);
            std::string line;
            while (std::getline(in, line))
                lines.push_back(line);
        }
        // First pass: the script names, so calls can name scripts defined later.
        int32_t scriptCount = 0;
        // Numbers the scripts in source order. The second pass adds one body per .script line in
        // the same order, so the number stored here is also the index into bodies.
        for (size_t i = 0; i < lines.size(); ++i) {
            std::vector<std::string> tokens = Tokenize(lines[i], static_cast<int>(i + 1));
            if (!tokens.empty() && tokens[0] == ".script") {
                if (tokens.size() < 2) throw AssemblyError(static_cast<int>(i + 1), ".script needs a name");
                if (m_scripts.count(tokens[1]) != 0)
                    throw AssemblyError(static_cast<int>(i + 1), "script '" + tokens[1] + "' defined twice");
                m_scripts[tokens[1]] = scriptCount++;
            }
        }
        for (size_t i = 0; i < lines.size(); ++i)
            Line(Tokenize(lines[i], static_cast<int>(i + 1)), static_cast<int>(i + 1));
        // The last body has no following .script line to close it, so its jumps are patched here.
        FinishBody();
        if (m_program.bodies.empty()) throw AssemblyError(static_cast<int>(lines.size()), "no .script body");
        return std::move(m_program);
    }

private:
    // The reference points into the bodies vector and holds until the next .script line adds a
    // body.
    Body& Current(int line) {
        if (!m_open) throw AssemblyError(line, "instruction outside a .script body");
        return m_program.bodies.back();
    }

    // Fills in what had to wait for the labels and closes the body. It works on bodies.back(), so
    // it must run before another body is pushed; with no open body it does nothing.
    void FinishBody() {
        if (!m_open) return;
        Body& body = m_program.bodies.back();
        for (const PendingBranch& branch : m_branches) {
            auto it = m_labels.find(branch.label);
            if (it == m_labels.end())
                throw AssemblyError(branch.line, "unknown label '" + branch.label + "'");
            // Distances count words from the branch instruction itself, not from the one after it.
            // A branch at byte 8 to a label at byte 20 gives (20 - 8) / 4 = 3; to a label at byte
            // 0 it gives -2. The division leaves no remainder because instructions are whole
            // words.
            const int64_t words =
                (static_cast<int64_t>(it->second) - static_cast<int64_t>(branch.offset)) / 4;
            // The distance is a signed 23-bit number, from -4194304 to 4194303.
            if (words < -(1 << 22) || words >= (1 << 22)) throw AssemblyError(branch.line, "branch too far");
            uint32_t word = 0;
            for (int i = 0; i < 4; ++i)
                word |= static_cast<uint32_t>(body.code[branch.offset + static_cast<size_t>(i)]) << (8 * i);
            // The mask keeps bit 23 and the opcode as Instruction wrote them: -2 becomes 0x7FFFFE,
            // while the struct mark of pushenv in bit 23 survives.
            word |= static_cast<uint32_t>(words) & 0x7FFFFFu;
            Patch32(body.code, branch.offset, word);
        }
        for (const PendingPosition& position : m_positions) {
            auto it = m_labels.find(position.label);
            if (it == m_labels.end())
                throw AssemblyError(position.line, "unknown label '" + position.label + "'");
            // Positions are byte offsets from the start of the body, not word distances. For label
            // position 16, push.i gets the integer 16 and push.d the bits of 16.0, low word first.
            if (position.real) {
                const double d = static_cast<double>(it->second);
                uint64_t bits;
                std::memcpy(&bits, &d, 8);
                Patch32(body.code, position.offset, static_cast<uint32_t>(bits));
                Patch32(body.code, position.offset + 4, static_cast<uint32_t>(bits >> 32));
            } else {
                Patch32(body.code, position.offset, static_cast<uint32_t>(it->second));
            }
        }
        // Labels belong to one body: clearing them lets the next body use the same names and keeps
        // its jumps from reaching back into this one.
        m_positions.clear();
        m_branches.clear();
        m_labels.clear();
        m_open = false;
    }

    // Order matters: .script first, then labels, then the shorthands, and what is left must be a
    // real instruction.
    void Line(const std::vector<std::string>& tokens, int line) {
        if (tokens.empty()) return;
        const std::string& head = tokens[0];
        if (head == ".script") {
            // Patches the previous body while it is still the last one in the list.
            FinishBody();
            Body body;
            // The first pass has already refused a .script line without a name, so tokens[1]
            // exists.
            body.name = tokens[1];
            for (size_t i = 2; i < tokens.size(); ++i) {
                const std::string& option = tokens[i];
                if (option == "ctor") {
                    body.constructor = true;
                } else if (option.rfind("args=", 0) == 0) {
                    body.args = static_cast<int32_t>(ParseInteger(option.substr(5), line));
                } else if (option.rfind("locals=", 0) == 0) {
                    body.locals = static_cast<int32_t>(ParseInteger(option.substr(7), line));
                } else if (option.rfind("flags=", 0) == 0) {
                    body.flags = static_cast<int32_t>(ParseInteger(option.substr(6), line));
                } else {
                    throw AssemblyError(line, "unknown .script option '" + option + "'");
                }
            }
            // The limits are the widths in the code record that InstallImage writes: 13 bits for
            // args, which share a 16-bit word with the flags, and 16 bits for locals.
            if (body.args < 0 || body.args > 0x1FFF) throw AssemblyError(line, "args out of range");
            if (body.locals < 0 || body.locals > 0xFFFF) throw AssemblyError(line, "locals out of range");
            m_program.bodies.push_back(std::move(body));
            m_open = true;
            return;
        }
        // A label must stand alone on its line; "loop: b loop" falls through and fails as an
        // unknown instruction.
        if (head.back() == ':' && tokens.size() == 1) {
            const std::string label = head.substr(0, head.size() - 1);
            Body& body = Current(line);
            if (m_labels.count(label) != 0) throw AssemblyError(line, "label '" + label + "' defined twice");
            // The offset of whatever is assembled next. A label after the last instruction is
            // allowed and equals the size of the code.
            m_labels[label] = body.code.size();
            return;
        }
        if (Pseudo(tokens, line)) return;
        Instruction(tokens, line);
    }

    // The test shorthands: "callc f a b ..." pushes the literal or variable
    // arguments (last first, each converted to a variable value) and calls
    // f; "callp" also prints the result, "callx" prints it with its kind and
    // exact digits; "print" and "printx" print (and pop) the top value.
    bool Pseudo(const std::vector<std::string>& tokens, int line) {
        const std::string& head = tokens[0];
        if (head == "print" || head == "printx") {
            if (tokens.size() != 1) throw AssemblyError(line, head + " takes no operand");
            Print(head == "printx", line);
            return true;
        }
        if (head != "callc" && head != "callp" && head != "callx") return false;
        if (tokens.size() < 2) throw AssemblyError(line, head + " needs a function");
        // Pushes backwards so the first argument ends up on top: "callc f 1 2" gives push 2, push
        // 1, call f with count 2. Without arguments i starts at 1 and the loop does not run.
        for (size_t i = tokens.size() - 1; i >= 2; --i)
            PushArgument(tokens[i], line);
        Instruction({"call.i", tokens[1], std::to_string(tokens.size() - 2)}, line);
        if (head != "callc") Print(head == "callx", line);
        return true;
    }

    // The value on top of the stack becomes the argument of the next call, and with exact set the
    // text from qxasm_exact takes its place. The final popz drops the result of
    // show_debug_message, so the stack ends one value lower.
    void Print(bool exact, int line) {
        if (exact) Instruction({"call.i", "qxasm_exact", "1"}, line);
        Instruction({"call.i", "show_debug_message", "1"}, line);
        Instruction({"popz.v"}, line);
    }

    // One argument of callc: "text", i:N (int32), l:N (int64), b:N (bool),
    // undefined, scope.name (a variable read), or a number (nan, inf, -inf).
    void PushArgument(const std::string& token, int line) {
        // Both instructions go through Instruction like source lines, so "i:@label" and "@label"
        // work as arguments too. The conv turns the typed value into a variable value.
        auto typed = [&](const char* type, const std::string& value) {
            Instruction({std::string("push.") + type, value}, line);
            Instruction({std::string("conv.") + type + ".v"}, line);
        };
        if (token.front() == '"') {
            typed("s", token);
        } else if (token.rfind("i:", 0) == 0) {
            typed("i", token.substr(2));
        } else if (token.rfind("l:", 0) == 0) {
            typed("l", token.substr(2));
        } else if (token.rfind("b:", 0) == 0) {
            typed("b", token.substr(2));
        } else if (token == "undefined") {
            Instruction({"call.i", "qxasm_undefined", "0"}, line);
        } else if (std::isalpha(static_cast<unsigned char>(token.front())) &&
                   token.find('.') != std::string::npos && token != "nan" && token != "inf") {
            // No conv here, as the value is already of type v. The token must start with a letter,
            // which keeps 1.5 a number but also means a numeric scope cannot be written here.
            Instruction({"push.v", token}, line);
        } else {
            typed("d", token);
        }
    }

    // Reads "field=N" from the end of the operands.
    static uint32_t TakeField(std::vector<std::string>& operands, int line) {
        // Removes the operand it reads, so the operand counts checked later do not include it. It
        // must be the last one on the line.
        if (!operands.empty() && operands.back().rfind("field=", 0) == 0) {
            const int64_t value = ParseInteger(operands.back().substr(6), line);
            operands.pop_back();
            return static_cast<uint32_t>(value) & 0xFFFFu;
        }
        return 0;
    }

    static void Expect(const std::vector<std::string>& operands, size_t count, int line, const char* what) {
        if (operands.size() != count) throw AssemblyError(line, std::string("expected ") + what);
    }

    // Keywords win; other text must be an integer, so "-5.x" and "100001.x" are valid references.
    int32_t Scope(const std::string& text, int line) const {
        auto it = ScopeKeywords().find(text);
        if (it != ScopeKeywords().end()) return it->second;
        return static_cast<int32_t>(ParseInteger(text, line));
    }

    // Encodes a variable reference word; records the name's fixup.
    uint32_t Reference(const std::string& text, Body& body, size_t operandOffset, int line) {
        // Parses from the right, "scope.name[]+write+grow": modifiers first, then the brackets,
        // then the split at the first dot. The name may therefore contain further dots.
        std::string ref = text;
        bool write = false;
        bool grow = false;
        for (;;) {
            const size_t plus = ref.rfind('+');
            if (plus == std::string::npos || plus == 0) break;
            const std::string modifier = ref.substr(plus + 1);
            if (modifier == "write") {
                write = true;
            } else if (modifier == "grow") {
                grow = true;
            } else {
                // An unknown modifier is not an error here: it stays part of the name and is
                // looked up with it.
                break;
            }
            ref = ref.substr(0, plus);
        }
        bool index = false;
        if (ref.size() >= 2 && ref.compare(ref.size() - 2, 2, "[]") == 0) {
            index = true;
            ref = ref.substr(0, ref.size() - 2);
        }
        const size_t dot = ref.find('.', ref[0] == '-' ? 1 : 0);
        if (dot == std::string::npos || dot == 0 || dot + 1 >= ref.size())
            throw AssemblyError(line, "expected scope.name, found '" + text + "'");
        const int32_t scope = Scope(ref.substr(0, dot), line);
        const std::string name = ref.substr(dot + 1);
        int32_t slot;
        // "#12" gives slot 12 directly, without asking the resolver and without leaving a fixup.
        if (name[0] == '#') {
            slot = static_cast<int32_t>(ParseInteger(name.substr(1), line));
        } else {
            // The resolver sees the stack scope as self, while the fixup keeps the scope as it was
            // written.
            slot = m_resolver.Variable(name, scope == kScopeStack ? kScopeSelf : scope);
            body.variables.push_back({static_cast<int32_t>(operandOffset), name, scope});
        }
        // The slot has to stay below bit 28, where the flags begin. A negative answer from the
        // resolver ends here as well.
        if (slot < 0 || slot > 0x7FFFFFF)
            throw AssemblyError(line, "variable id out of range for '" + name + "'");
        // By example: self.x sets bits 29 and 31, self.x[] only bit 29, self.x[]+write bits 28 and
        // 29, self.x[]+grow bits 28, 29 and 31. With scope stack bit 29 stays clear.
        uint32_t word = static_cast<uint32_t>(slot);
        if (write || grow) word |= 1u << 28;
        // A nested write always pops an index; bits 28 and 31 together ask
        // for growth.
        if (grow || (!index && !write)) word |= 1u << 31;
        if (scope != kScopeStack) word |= 1u << 29;
        return word;
    }

    // The 16-bit scope field of a reference: instance ids from 100000 use bit 30.
    static uint32_t ScopeField(int32_t scope, uint32_t* reference) {
        // Goes with Reference, which leaves bit 29 clear for the stack scope.
        if (scope == kScopeStack) return 0;
        // Instance 100007 is stored as 7 with bit 30 set in the reference; without that bit it
        // could not be told from scope 7.
        if (scope >= 100000) {
            *reference |= 1u << 30;
            scope -= 100000;
        }
        return static_cast<uint32_t>(scope) & 0xFFFFu;
    }

    // Call it after Reference has accepted the same text, since it does not check that there is a
    // dot.
    int32_t ReferenceScope(const std::string& text, int line) const {
        const size_t dot = text.find('.', text[0] == '-' ? 1 : 0);
        return Scope(text.substr(0, dot), line);
    }

    // Assembles one instruction at the end of the open body. The name is split at its dots:
    // "conv.d.v" has opcode 0x07, first type 0 and second type 5, which gives the word 0x07500000.
    void Instruction(const std::vector<std::string>& tokens, int line) {
        Body& body = Current(line);
        std::vector<std::string> parts;
        {
            std::string mnemonic = tokens[0];
            size_t start = 0;
            while (true) {
                const size_t dot = mnemonic.find('.', start);
                parts.push_back(
                    mnemonic.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
                if (dot == std::string::npos) break;
                start = dot + 1;
            }
        }
        auto found = Mnemonics().find(parts[0]);
        if (found == Mnemonics().end()) throw AssemblyError(line, "unknown instruction '" + parts[0] + "'");
        const Mnemonic mnemonic = found->second;
        if (parts.size() > 3) throw AssemblyError(line, "too many type suffixes");
        // A missing suffix counts as type 0 unless the form sets its own default below.
        int types[2] = {0, 0};
        for (size_t i = 1; i < parts.size(); ++i) {
            std::optional<int> code = TypeCode(parts[i]);
            if (!code) throw AssemblyError(line, "unknown type suffix '." + parts[i] + "'");
            types[i - 1] = *code;
        }
        std::vector<std::string> operands(tokens.begin() + 1, tokens.end());
        uint32_t field = TakeField(operands, line);
        // Start of this instruction. Fixups use at + 4, the operand word after it, and pending
        // branches use at itself.
        const size_t at = body.code.size();
        // Reads types and field when it is called, so a case that sets a default type must do so
        // before calling it. An explicit field=N is OR-ed into the low bits, not put in their
        // place.
        auto word = [&](uint32_t low) {
            return (static_cast<uint32_t>(mnemonic.opcode) << 24) | (static_cast<uint32_t>(types[1]) << 20) |
                   (static_cast<uint32_t>(types[0]) << 16) | ((low | field) & 0xFFFFu);
        };
        switch (mnemonic.form) {
        case Form::Push: {
            if (parts.size() != 2) throw AssemblyError(line, "push needs one type suffix");
            Expect(operands, 1, line, "one operand");
            const std::string& value = operands[0];
            if (types[0] == 15) {
                Append32(body.code, word(static_cast<uint32_t>(ParseInteger(value, line)) & 0xFFFFu));
                // 0xC0 carries bit 30: type .e has no operand bytes.
                return;
            }
            // Reference must run first: ScopeField may still set bit 30 in its result, and the
            // instruction word with the scope field goes before the reference.
            if (types[0] == 5) {
                uint32_t reference = Reference(value, body, at + 4, line);
                const uint32_t scopeField = ScopeField(ReferenceScope(value, line), &reference);
                Append32(body.code, word(scopeField));
                Append32(body.code, reference);
                return;
            }
            Append32(body.code, word(0));
            // Tested before the number parsers, which would refuse the '@'. Only d and i can hold
            // a position; the reserved bytes stay zero until FinishBody.
            if (value.size() > 1 && value[0] == '@' && (types[0] == 0 || types[0] == 2)) {
                m_positions.push_back({body.code.size(), value.substr(1), line, types[0] == 0});
                body.code.resize(body.code.size() + (types[0] == 0 ? 8 : 4));
                return;
            }
            switch (types[0]) {
            case 0: {
                const double d = ParseReal(value, line);
                uint64_t bits;
                std::memcpy(&bits, &d, 8);
                Append64(body.code, bits);
                break;
            }
            case 1: {
                const float f = static_cast<float>(ParseReal(value, line));
                uint32_t bits;
                std::memcpy(&bits, &f, 4);
                Append32(body.code, bits);
                break;
            }
            case 2:
            case 4:
                Append32(body.code, static_cast<uint32_t>(ParseInteger(value, line)));
                break;
            case 3:
                Append64(body.code, static_cast<uint64_t>(ParseInteger(value, line)));
                break;
            // The operand is an index into the program's string list, not the text.
            case 6:
            case 7:
                Append32(body.code, static_cast<uint32_t>(String(Unquote(value, line))));
                break;
            default:
                throw AssemblyError(line, "push cannot take this type");
            }
            return;
        }
        case Form::Pop:
            if (types[0] == 15) {
                // The swap form: everything is in the field.
                Expect(operands, 0, line, "no operand (the swap form takes field=N)");
                // For example "pop.e.v field=5" becomes 0x455F0005. TakeField has already removed
                // the field, so no operands may be left.
                Append32(body.code, word(0));
                return;
            }
            [[fallthrough]];
        case Form::PushVar: {
            Expect(operands, 1, line, "one variable reference");
            uint32_t reference = Reference(operands[0], body, at + 4, line);
            const uint32_t scopeField = ScopeField(ReferenceScope(operands[0], line), &reference);
            Append32(body.code, word(scopeField));
            Append32(body.code, reference);
            return;
        }
        case Form::NoOperand: {
            Expect(operands, 1, line, "a scope");
            uint32_t unused = 0;
            Append32(body.code, word(ScopeField(Scope(operands[0], line), &unused)));
            return;
        }
        case Form::Short:
            Expect(operands, 1, line, "one value");
            // A bare pushi means pushi.e: "pushi 5" gives 0x840F0005 and "pushi -1" puts 0xFFFF in
            // the field.
            if (parts.size() == 1) types[0] = 15;
            Append32(body.code, word(static_cast<uint32_t>(ParseInteger(operands[0], line)) & 0xFFFFu));
            return;
        case Form::Plain:
            Expect(operands, 0, line, "no operand");
            Append32(body.code, word(0));
            if (((mnemonic.opcode >> 6) & 1) != 0)
                body.code.resize(body.code.size() + kOperandLength[types[0]]);
            return;
        case Form::Dup:
            Expect(operands, 1, line, "a count");
            // Fifteen bits at most, because bit 15 set would make this a dupswap.
            Append32(body.code, word(static_cast<uint32_t>(ParseInteger(operands[0], line)) & 0x7FFFu));
            return;
        case Form::DupSwap: {
            Expect(operands, 2, line, "two counts");
            const uint32_t n = static_cast<uint32_t>(ParseInteger(operands[0], line)) & 0x7FFu;
            const uint32_t m = static_cast<uint32_t>(ParseInteger(operands[1], line)) & 0xFu;
            // Bit 15 marks the swap, n takes bits 0 to 10 and m bits 11 to 14: "dupswap 4 5" gives
            // the field 0xA804.
            Append32(body.code, word(0x8000u | n | (m << 11)));
            return;
        }
        case Form::Set: {
            Expect(operands, 1, line, "a comparison (lt le eq ne ge gt)");
            auto kind = kComparisons.find(operands[0]);
            if (kind == kComparisons.end())
                throw AssemblyError(line, "unknown comparison '" + operands[0] + "'");
            Append32(body.code, word(static_cast<uint32_t>(kind->second) << 8));
            return;
        }
        case Form::Branch:
        case Form::PushEnv:
        case Form::PopEnv: {
            // The distance reaches up into the bits where other instructions keep their types, so
            // a suffix would corrupt it.
            if (parts.size() != 1) throw AssemblyError(line, "branches take no type suffix");
            uint32_t extra = 0;
            if (mnemonic.form == Form::PopEnv && operands.size() == 1 && operands[0] == "exit") {
                // A fixed word without a label: nothing is added to m_branches, so FinishBody does
                // not touch it.
                Append32(body.code, 0xBBF00000u);
                return;
            }
            if (mnemonic.form == Form::PushEnv && operands.size() == 2 && operands[1] == "struct") {
                // The first bit above the 23-bit distance, so patching the label leaves it alone.
                extra = 1u << 23;
                operands.pop_back();
            }
            Expect(operands, 1, line, "a label");
            Append32(body.code, (static_cast<uint32_t>(mnemonic.opcode) << 24) | extra);
            m_branches.push_back({at, operands[0], line});
            return;
        }
        case Form::Call: {
            Expect(operands, 2, line, "a function and an argument count");
            if (parts.size() == 1) types[0] = 2;
            const int64_t argc = ParseInteger(operands[1], line);
            if (argc < 0 || argc > 0xFFFF) throw AssemblyError(line, "argument count out of range");
            const std::string& target = operands[0];
            int32_t id;
            // A numeric target is written as the id as it stands, without a lookup, a fixup or the
            // check for negative ids.
            if (!target.empty() &&
                (std::isdigit(static_cast<unsigned char>(target[0])) || target[0] == '-')) {
                id = static_cast<int32_t>(ParseInteger(target, line));
            } else {
                // Scripts of this source come before the resolver's functions, so a body named
                // like a built-in hides it. The first pass makes this work for scripts defined
                // further down.
                auto script = m_scripts.find(target);
                id = script != m_scripts.end() ? m_resolver.Script(script->second)
                                               : m_resolver.Function(target);
                if (id < 0) throw AssemblyError(line, "unknown function '" + target + "'");
                body.functions.push_back({static_cast<int32_t>(at + 4), target, 0});
            }
            Append32(body.code, word(static_cast<uint32_t>(argc)));
            Append32(body.code, static_cast<uint32_t>(id));
            return;
        }
        case Form::CallV: {
            Expect(operands, 1, line, "an argument count");
            // The default type is v: "callv 2" gives 0x99050002.
            if (parts.size() == 1) types[0] = 5;
            Append32(body.code, word(static_cast<uint32_t>(ParseInteger(operands[0], line)) & 0xFFFFu));
            return;
        }
        case Form::Break: {
            if (parts.size() == 1) types[0] = 15;
            if (operands.empty()) throw AssemblyError(line, "break needs a sub-operation");
            Append32(body.code, word(static_cast<uint32_t>(ParseInteger(operands[0], line)) & 0xFFFFu));
            // The type decides whether an operand follows. Without a suffix it is e and the
            // sub-operation stands alone; "break.i -11 5" gives 0xFF02FFF5 followed by the word 5.
            const int length = kOperandLength[types[0]];
            if (length == 0) {
                Expect(operands, 1, line, "no operand for this type");
            } else {
                Expect(operands, 2, line, "an operand");
                const int64_t value = ParseInteger(operands[1], line);
                if (length == 4)
                    Append32(body.code, static_cast<uint32_t>(value));
                else
                    Append64(body.code, static_cast<uint64_t>(value));
            }
            return;
        }
        }
    }

    // Equal texts share one entry. Indexes follow first use and must not change later, because
    // they are already written into the code.
    int32_t String(const std::string& text) {
        auto it = m_stringIndex.find(text);
        if (it != m_stringIndex.end()) return it->second;
        const int32_t index = static_cast<int32_t>(m_program.strings.size());
        m_program.strings.push_back(text);
        m_stringIndex[text] = index;
        return index;
    }

    Resolver& m_resolver;
    Program m_program;
    // True from a .script line until FinishBody; while it is set, bodies.back() is the body being
    // filled.
    bool m_open = false;
    std::map<std::string, int32_t> m_scripts;
    std::map<std::string, size_t> m_labels;
    // Mirrors m_program.strings, from text to index; String updates both together.
    std::map<std::string, int32_t> m_stringIndex;
    std::vector<PendingBranch> m_branches;
    std::vector<PendingPosition> m_positions;
};

// Length word, then the bytes, with no terminator or padding, so what follows may start at any
// offset.
void PutString(std::vector<uint8_t>& out, const std::string& text) {
    Append32(out, static_cast<uint32_t>(text.size()));
    out.insert(out.end(), text.begin(), text.end());
}

// Keeps a reference, so the bytes must outlive the reader. Each read checks the remaining length
// before moving on, and failures throw std::runtime_error.
class Reader {
public:
    explicit Reader(const std::vector<uint8_t>& bytes) : m_bytes(bytes) {}
    uint32_t U32() {
        if (m_bytes.size() - m_at < 4 || m_at > m_bytes.size()) throw std::runtime_error("truncated program");
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i)
            value |= static_cast<uint32_t>(m_bytes[m_at + static_cast<size_t>(i)]) << (8 * i);
        m_at += 4;
        return value;
    }
    std::string Text() {
        const uint32_t length = U32();
        if (length > m_bytes.size() - m_at) throw std::runtime_error("truncated program");
        std::string text(m_bytes.begin() + static_cast<std::ptrdiff_t>(m_at),
                         m_bytes.begin() + static_cast<std::ptrdiff_t>(m_at + length));
        m_at += length;
        return text;
    }
    // A count that cannot exceed what is left (each item takes at least min bytes).
    uint32_t Count(size_t minimum) {
        const uint32_t count = U32();
        if (minimum != 0 && count > (m_bytes.size() - m_at) / minimum)
            throw std::runtime_error("truncated program");
        return count;
    }
    bool AtEnd() const { return m_at == m_bytes.size(); }

private:
    const std::vector<uint8_t>& m_bytes;
    size_t m_at = 0;
};

void PutFixups(std::vector<uint8_t>& out, const std::vector<Fixup>& fixups) {
    Append32(out, static_cast<uint32_t>(fixups.size()));
    for (const Fixup& fixup : fixups) {
        Append32(out, static_cast<uint32_t>(fixup.offset));
        Append32(out, static_cast<uint32_t>(fixup.scope));
        PutString(out, fixup.name);
    }
}

std::vector<Fixup> GetFixups(Reader& in) {
    // Twelve bytes is a fixup with an empty name: offset, scope and name length.
    std::vector<Fixup> fixups(in.Count(12));
    for (Fixup& fixup : fixups) {
        fixup.offset = static_cast<int32_t>(in.U32());
        fixup.scope = static_cast<int32_t>(in.U32());
        fixup.name = in.Text();
    }
    return fixups;
}

} // namespace

// Uses a new Assembler for each call, so no labels, scripts or strings carry over. Errors in the
// source leave as AssemblyError with their line.
Program Assemble(const std::string& text, Resolver& resolver) {
    Assembler assembler(resolver);
    return assembler.Run(text);
}

std::vector<uint8_t> Serialize(const Program& program) {
    std::vector<uint8_t> out = {'Q', 'X', 'A', 'B'};
    // The format version, which Deserialize compares with 1; a change of layout needs a new number
    // in both places.
    Append32(out, 1);
    Append32(out, static_cast<uint32_t>(program.bodies.size()));
    for (const Body& body : program.bodies) {
        PutString(out, body.name);
        Append32(out, static_cast<uint32_t>(body.args));
        Append32(out, static_cast<uint32_t>(body.locals));
        Append32(out, static_cast<uint32_t>(body.flags));
        Append32(out, body.constructor ? 1u : 0u);
        Append32(out, static_cast<uint32_t>(body.code.size()));
        out.insert(out.end(), body.code.begin(), body.code.end());
        PutFixups(out, body.variables);
        PutFixups(out, body.functions);
    }
    Append32(out, static_cast<uint32_t>(program.strings.size()));
    for (const std::string& text : program.strings)
        PutString(out, text);
    return out;
}

Program Deserialize(const std::vector<uint8_t>& bytes) {
    if (bytes.size() < 8 || std::memcmp(bytes.data(), "QXAB", 4) != 0)
        throw std::runtime_error("not an assembled program");
    // Drops the four magic bytes. The copy must stay alive as long as the reader that refers to
    // it.
    std::vector<uint8_t> rest(bytes.begin() + 4, bytes.end());
    Reader in(rest);
    if (in.U32() != 1) throw std::runtime_error("unsupported program version");
    Program program;
    program.bodies.resize(in.Count(24));
    for (Body& body : program.bodies) {
        body.name = in.Text();
        body.args = static_cast<int32_t>(in.U32());
        body.locals = static_cast<int32_t>(in.U32());
        body.flags = static_cast<int32_t>(in.U32());
        body.constructor = in.U32() != 0;
        const uint32_t size = in.Count(1);
        // The loop below reads whole words: a size of 6 would take 8 bytes and shift everything
        // after it.
        if (size % 4 != 0) throw std::runtime_error("code size is not a whole number of words");
        body.code.resize(size);
        for (uint32_t i = 0; i < size; i += 4) {
            const uint32_t w = in.U32();
            for (int k = 0; k < 4 && i + static_cast<uint32_t>(k) < size; ++k)
                body.code[i + static_cast<uint32_t>(k)] = static_cast<uint8_t>(w >> (8 * k));
        }
        body.variables = GetFixups(in);
        body.functions = GetFixups(in);
    }
    program.strings.resize(in.Count(4));
    for (std::string& text : program.strings)
        text = in.Text();
    // Bytes left over mean that the counts and the data disagree, so the program is refused
    // instead of being returned in part.
    if (!in.AtEnd()) throw std::runtime_error("trailing bytes after the program");
    return program;
}

} // namespace qxasm
