// The game's runner with a probe for end-to-end tests: after every frame it
// prints what the environment variable GAME_PROBE names, one line an item,
//
//   probe <frame> <item> <value>
//
// where an item is one of
//   global.NAME  a global variable of the game;
//   N.NAME       a variable (or built-in variable) of the first instance of
//                object N;
//   NAME         a built-in variable (room, instance_count ...);
//   call.NAME, call.NAME(a,b)
//                the result of the built-in NAME called without arguments
//                (window_get_width, window_get_caption ...) or with numbers;
//   instances    every instance of the room in instance order, each
//                object(x,y,depth), separated by spaces;
//   N:NAME(a,b)  runs the game's script NAME with the first instance of
//                object N as self (and other) and the numbers as
//                arguments, printing its result (each frame the item is
//                read, so tests of a call run one frame), or <no script>
//                when there is no such script or no such instance;
//   N.NAME=V, global.NAME=V, N.NAME[i]=V
//                assigns the number V (or the bool, for "true" and
//                "false", or the string between single quotes, for
//                'text'), or element i of the array, and prints it;
//   typeof:ITEM  the runtime's typeof() of the item's value ("bool",
//                "number" ...).
//   screen:FILE  saves the picture of the frame (screen_save) as FILE;
//   debugscreen  the text of the HUD controller's debug screen (object 25
//                as self), line feeds written as \n and tabs as \t;
//   @F:ITEM      the item on frame F only; frame 0 is before the first
//                step (the start room's instances are made by then);
//   @F+:ITEM     the item before the step that follows frame F, once the
//                room change frame F asked for (room_restart ...) is done.
// Items are separated by ';'. Values print as the runtime's string() of
// them, reals at full precision. With GAME_PROBE_FRAMES=N the game ends (game_end(0)) after frame N.
//
// The items count frames, not time, so the game runs unpaced: a frame starts
// as soon as the last one is done. GAME_PROBE_PACED=1 keeps the game's own
// pace (for what follows the clock, such as sound played out in real time).
//
// The probe sits between the frames: it installs itself as the frame
// callback, and its callback takes itself out, runs the normal frame body
// and puts itself back.
#include "Core/Exception.h"
#include "Core/Function.h"
#include "Core/GC.h"
#include "Core/Instance.h"
#include "Core/Variable.h"
#include "Game/DebugScreen.h"
#include "Game/GameCode.h"
#include "Game/GameTables.h"
#include "Run/Frame.h"
#include "Run/Start.h"
#include "Run/Step.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int32_t kNoArrayIndex = static_cast<int32_t>(0x80000000u);
constexpr int32_t kAllInstances = -3;

std::vector<std::string> g_items;
long g_lastFrame = -1;
// Whether the game keeps its own pace between frames (GAME_PROBE_PACED=1).
bool g_paced = false;
long g_frame = 0;

std::string Show(const RValue& value) {
    // Numbers whole (string() rounds them to two decimals).
    if ((value.kind & KIND_MASK) == VALUE_REAL) {
        char text[32];
        std::snprintf(text, sizeof text, "%.17g", value.val);
        return text;
    }
    RValueHolder text;
    game::CallBuiltinNamed(nullptr, nullptr, text, "string", {&value});
    return text.kind == VALUE_STRING && text.pString->text != nullptr ? text.pString->text : "?";
}

// The slot id of a game variable name (the game's records first).
int32_t VariableId(const std::string& name) {
    for (NameRef** at = game::g_variableNames; *at != nullptr; ++at)
        if (name == (*at)->name) return (*at)->id;
    return FindVariableSlot(name.c_str());
}

CInstance* FirstOf(int32_t target) {
    CInstanceIterator iterator;
    iterator.Begin(target, nullptr, nullptr, false);
    return iterator.Current();
}

// name of self: a built-in variable when there is one of that name.
void ReadOf(CInstance* self, const std::string& name, RValue& out) {
    const int32_t builtin = FindBuiltinVariable(name.c_str());
    if (builtin >= 0) {
        GetBuiltinVariable(self, builtin, kNoArrayIndex, &out);
        return;
    }
    if (self != nullptr)
        GetObjectVariable(AsObject(self), VariableId(name), kNoArrayIndex, &out, false, false);
}

std::string Instances() {
    std::string line;
    CInstanceIterator iterator;
    for (iterator.Begin(kAllInstances, nullptr, nullptr, false); CInstance* instance = iterator.Current();
         iterator.Next()) {
        // object(x,y,depth)
        std::string entry;
        const char* separator = "";
        for (const char* name : {"object_index", "x", "y", "depth"}) {
            RValueHolder value;
            ReadOf(instance, name, value);
            entry.append(separator).append(Show(value));
            separator = std::strcmp(name, "object_index") == 0 ? "(" : ",";
        }
        line.append(line.empty() ? "" : " ").append(entry).append(")");
    }
    return line;
}

// The numbers of "a,b,...".
std::vector<RValue> Numbers(const std::string& list) {
    std::vector<RValue> values;
    for (size_t at = 0; at < list.size();) {
        size_t end = list.find(',', at);
        if (end == std::string::npos) end = list.size();
        values.push_back(MakeRealValue(std::atof(list.substr(at, end - at).c_str())));
        at = end + 1;
    }
    return values;
}

// A built-in by name with numbers as its arguments.
void CallWithNumbers(const std::string& name, const std::vector<RValue>& values, RValue& out) {
    int32_t id = -1;
    if (!FindFunctionId(name.c_str(), &id)) return;
    std::vector<RValue*> args;
    for (const RValue& value : values)
        args.push_back(const_cast<RValue*>(&value));
    CallBuiltinByIndex(nullptr, nullptr, out, static_cast<int>(args.size()), id, args.data());
}

void ReadValue(const std::string& item, RValue& value) {
    const size_t dot = item.find('.');
    if (dot == std::string::npos) {
        ReadOf(FirstOf(kAllInstances), item, value);
        return;
    }
    const std::string scope = item.substr(0, dot);
    const std::string name = item.substr(dot + 1);
    if (scope == "global")
        GetObjectVariable(g_pGlobalObject, VariableId(name), kNoArrayIndex, &value, false, false);
    else if (scope == "call" && name.back() == ')' && name.find('(') != std::string::npos)
        CallWithNumbers(name.substr(0, name.find('(')),
                        Numbers(name.substr(name.find('(') + 1, name.size() - name.find('(') - 2)), value);
    else if (scope == "call")
        game::CallBuiltinNamed(nullptr, nullptr, value, name.c_str(), {});
    else if (CInstance* instance = FirstOf(std::atoi(scope.c_str())); instance != nullptr)
        ReadOf(instance, name, value);
}

// "N:NAME(a,b,...)": false when the item is no call.
bool RunScript(const std::string& item, RValue& result) {
    const size_t colon = item.find(':');
    const size_t open = item.find('(');
    if (colon == std::string::npos || open == std::string::npos || open < colon || item.back() != ')')
        return false;
    CInstance* self = FirstOf(std::atoi(item.substr(0, colon).c_str()));
    if (self == nullptr) return false;
    const std::string symbol = "qxl_Script_" + item.substr(colon + 1, open - colon - 1);
    std::vector<RValue> values = Numbers(item.substr(open + 1, item.size() - open - 2));
    std::vector<RValue*> args;
    for (RValue& value : values)
        args.push_back(&value);
    for (const CompiledFunction& function : game::g_functions) {
        if (symbol != function.name || !function.body) continue;
        // A script error ends the game through the runtime's report, as one
        // escaping an event does.
        try {
            function.body.AsScript()(self, self, result, static_cast<int>(args.size()), args.data());
        } catch (const VVQXLException& exception) {
            std::fflush(stdout);
            ReportUnhandledException(exception);
        }
        return true;
    }
    return false;
}

// "N.NAME=V" or "global.NAME=V": false when the item is no assignment.
bool Assign(const std::string& item) {
    const size_t equals = item.find('=');
    const size_t dot = item.find('.');
    if (equals == std::string::npos || dot == std::string::npos || dot > equals) return false;
    const std::string scope = item.substr(0, dot);
    std::string name = item.substr(dot + 1, equals - dot - 1);
    int32_t index = kNoArrayIndex;
    if (const size_t open = name.find('['); open != std::string::npos) {
        index = std::atoi(name.c_str() + open + 1);
        name.resize(open);
    }
    const std::string text = item.substr(equals + 1);
    RValueHolder value;
    value.AssignFrom(MakeRealValue(std::atof(text.c_str())));
    if (text == "true" || text == "false") value.AssignFrom(game::Bool(text == "true"));
    if (text.size() >= 2 && text.front() == '\'' && text.back() == '\'')
        CreateStringValue(&value, text.substr(1, text.size() - 2).c_str());
    if (scope == "global") {
        SetObjectVariable(g_pGlobalObject, VariableId(name), index, &value);
        return true;
    }
    CInstance* instance = FirstOf(std::atoi(scope.c_str()));
    if (instance == nullptr) return true;
    const int32_t builtin = FindBuiltinVariable(name.c_str());
    if (builtin >= 0)
        SetBuiltinVariable(instance, builtin, index, &value);
    else
        SetObjectVariable(AsObject(instance), VariableId(name), index, &value);
    return true;
}

// The debug screen's text on one line.
std::string DebugScreen() {
    constexpr int32_t kHudObject = 25;
    CInstance* hud = FirstOf(kHudObject);
    if (hud == nullptr) return "<no instance>";
    std::string line;
    for (char c : game::DebugScreenText(hud, hud))
        line += c == '\n' ? "\\n" : c == '\t' ? "\\t" : std::string(1, c);
    return line;
}

std::string Read(const std::string& item) {
    if (item == "instances") return Instances();
    if (item == "debugscreen") return DebugScreen();
    if (item.rfind("screen:", 0) == 0) {
        RValueHolder file;
        CreateStringValue(&file, item.c_str() + 7);
        RValueHolder saved;
        game::CallBuiltinNamed(nullptr, nullptr, saved, "screen_save", {&file});
        return Show(saved);
    }
    if (Assign(item)) return item.substr(item.find('=') + 1);
    if (item.find(':') != std::string::npos && item.rfind("typeof:", 0) != 0) {
        RValueHolder result;
        return RunScript(item, result) ? Show(result) : "<no script>";
    }
    static constexpr char kTypeOf[] = "typeof:";
    const bool typeOf = item.rfind(kTypeOf, 0) == 0;
    RValueHolder value;
    ReadValue(typeOf ? item.substr(sizeof kTypeOf - 1) : item, value);
    // A variable never set reads as undefined.
    if ((value.kind & KIND_MASK) == VALUE_UNSET) value.kind = VALUE_UNDEFINED;
    if (!typeOf) return Show(value);
    RValueHolder kind;
    game::CallBuiltinNamed(nullptr, nullptr, kind, "typeof", {&value});
    return Show(kind);
}

// Prints the items of the frame. After its step: those marked for it and
// the unmarked ones. Before the next step (once a room change the frame
// asked for is done): those marked for it with a '+'; on frame 0, before
// the first step, also those marked for it without.
void PrintItems(bool beforeNextStep) {
    for (const std::string& item : g_items) {
        std::string read = item;
        if (item[0] == '@') {
            const size_t colon = item.find(':');
            if (colon == std::string::npos) continue;
            char* end = nullptr;
            const long frame = std::strtol(item.c_str() + 1, &end, 10);
            const bool plus = *end == '+';
            if (frame != g_frame || (plus != beforeNextStep && !(beforeNextStep && frame == 0))) continue;
            read = item.substr(colon + 1);
        } else if (beforeNextStep) {
            continue;
        }
        std::printf("probe %ld %s %s\n", g_frame, read.c_str(), Read(read).c_str());
    }
    std::fflush(stdout);
}

void ProbeFrame(void*) {
    // Before this frame's step: the wait before the next frame follows it.
    GetFrameTiming().frameLimiter = g_paced;
    PrintItems(true);
    SetFrameCallback(nullptr);
    DoAStep();
    SetFrameCallback(ProbeFrame);
    ++g_frame;
    PrintItems(false);
    if (g_lastFrame >= 0 && g_frame >= g_lastFrame) {
        RValueHolder ignored;
        const RValue code = MakeRealValue(0);
        game::CallBuiltinNamed(nullptr, nullptr, ignored, "game_end", {&code});
        g_lastFrame = -1;
    }
}

} // namespace

int main(int argc, char** argv) {
    if (const char* items = std::getenv("GAME_PROBE")) {
        std::string rest = items;
        for (size_t at; (at = rest.find(';')) != std::string::npos; rest.erase(0, at + 1))
            if (at > 0) g_items.push_back(rest.substr(0, at));
        if (!rest.empty()) g_items.push_back(rest);
    }
    if (const char* frames = std::getenv("GAME_PROBE_FRAMES")) g_lastFrame = std::atol(frames);
    if (const char* paced = std::getenv("GAME_PROBE_PACED")) g_paced = std::strcmp(paced, "1") == 0;
    SetFrameCallback(ProbeFrame);
    return RunnerEntry(argc, argv);
}
