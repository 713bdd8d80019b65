// Every built-in of fixed argument count, called from assembled bytecode with
// each count from none up to its registered one, while recognisable values
// lie on the interpreter stack just below the arguments: no routine reads
// those values, and the positions it may read past the call's own arguments
// hold undefined. Each call runs in the pre-decoded loop and in the
// debugger-aware loop.
//
// The routine of the built-in under test is swapped for a probe that checks
// the padding, hides the values below the arguments from the routine (the
// sanitizer build poisons them, so a read is reported at once) and then runs
// the real routine. Results are checked for the planted text in every build.
//
// Built-ins touch files, the clock and the window: the run gets a temporary
// home, data, config and cache folder and works inside it.
#include "BareRuntime.h"
#include "QxAsm.h"

#include "Core/Code.h"
#include "Core/Entries.h"
#include "Core/Exception.h"
#include "Core/Function.h"
#include "Core/GC.h"
#include "Core/Internal/VMExec.h"
#include "Core/Text.h"
#include "Core/VVObject.h"
#include "Graphics/GraphicsTextureSlots.h"
#include "Text/FontMain.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr int kPlanted = 4;
constexpr const char* kPlantedText = "planted-below";

// Built-ins this table does not call, each with the reason: one that ends
// the process or waits for a person belongs here. None of those registered
// today does either.
const std::set<std::string>& Skipped() {
    static const std::set<std::string> names = {};
    return names;
}

struct Probe {
    BuiltinRoutine real = nullptr;
    int32_t reads = 0;
    int calls = 0;
    bool paddingWrong = false;
};
Probe g_probe;

// Keeps the planted entries poisoned while the real routine runs.
class HiddenBelow {
public:
    HiddenBelow(RValue* from, int count)
        : m_from(from), m_bytes(sizeof(RValue) * static_cast<size_t>(count)) {
#if defined(__SANITIZE_ADDRESS__)
        __asan_poison_memory_region(m_from, m_bytes);
#endif
    }
    ~HiddenBelow() {
#if defined(__SANITIZE_ADDRESS__)
        __asan_unpoison_memory_region(m_from, m_bytes);
#endif
    }
    HiddenBelow(const HiddenBelow&) = delete;
    HiddenBelow& operator=(const HiddenBelow&) = delete;

private:
    // Read only by the address sanitizer's calls.
    [[maybe_unused]] RValue* m_from;
    [[maybe_unused]] size_t m_bytes;
};

void F_Probe(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    ++g_probe.calls;
    for (int i = argc; i < g_probe.reads; ++i)
        if ((args[i].kind & KIND_MASK) != VALUE_UNDEFINED) g_probe.paddingWrong = true;
    const int given = argc > g_probe.reads ? argc : g_probe.reads;
    HiddenBelow hidden(args + given, kPlanted);
    g_probe.real(result, self, other, argc, args);
}

// The program: the planted values, then the call with argc zeros (the
// first argument on top), the result kept in a global, the planted values
// popped again.
std::string ProgramFor(const char* name, int argc) {
    std::string text = ".script main\n";
    for (int i = 0; i < kPlanted; ++i) {
        text += "  push.s \"" + std::string(kPlantedText) + " " + std::to_string(i) + "\"\n";
        text += "  conv.s.v\n";
    }
    text += "  callc ";
    text += name;
    for (int i = 0; i < argc; ++i)
        text += " 0";
    text += "\n  pop.v.v global.tfa_result\n";
    for (int i = 0; i < kPlanted; ++i)
        text += "  popz.v\n";
    text += "  push.d 1\n  conv.d.v\n  ret.v\n";
    return text;
}

std::string TextOf(const RValue* value) {
    if (value == nullptr || (value->kind & KIND_MASK) == VALUE_UNSET) return "";
    CFormatBuffer text(256);
    text.Append(value);
    return text.Text() != nullptr ? text.Text() : "";
}

// Runs one call; false (with a message) when the routine saw the planted
// values or the padding was wrong.
bool CallsCleanly(BuiltinFunctionEntry* entry, int argc, bool debugger) {
    qxasm::RuntimeResolver resolver;
    const qxasm::Program program = qxasm::Assemble(ProgramFor(entry->name, argc), resolver);
    CCode* code = qxasm::LoadProgram(program);
    g_probe.real = entry->routine;
    g_probe.reads = entry->argumentCount;
    g_probe.calls = 0;
    g_probe.paddingWrong = false;
    entry->routine = F_Probe;
    g_VMDebuggerServer = debugger;
    CInstance* global = AsInstance(g_pGlobalObject);
    RValueHolder result;
    std::string raised;
    try {
        ExecuteCode(global, global, code, &result, 0);
    } catch (const VVQXLException& error) {
        raised = error.what();
    }
    g_VMDebuggerServer = false;
    entry->routine = g_probe.real;
    g_ExceptionPending = 0;
    const RValue* stored = g_pGlobalObject->FindProperty("tfa_result");
    const std::string seen = TextOf(stored) + "\n" + raised;
    qxasm::UnloadProgram();

    const char* loop = debugger ? "debugger-aware loop" : "pre-decoded loop";
    bool clean = true;
    if (g_probe.calls != 1) {
        std::printf("%s with %d argument(s), %s: routine ran %d times\n", entry->name, argc, loop,
                    g_probe.calls);
        clean = false;
    }
    if (g_probe.paddingWrong) {
        std::printf("%s with %d argument(s), %s: a position past the arguments was not undefined\n",
                    entry->name, argc, loop);
        clean = false;
    }
    std::string lower = seen;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.find(kPlantedText) != std::string::npos) {
        std::printf("%s with %d argument(s), %s: the result or error shows a value below the arguments: %s\n",
                    entry->name, argc, loop, seen.c_str());
        clean = false;
    }
    return clean;
}

bool MakeTemporaryHome(std::string* made) {
    char folder[] = "/tmp/too-few-arguments-XXXXXX";
    if (mkdtemp(folder) == nullptr) return false;
    const std::string root = folder;
    *made = root;
    for (const char* sub : {"/data", "/config", "/cache"}) {
        const std::string path = root + sub;
        if (mkdir(path.c_str(), 0700) != 0) return false;
    }
    setenv("HOME", root.c_str(), 1);
    setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (root + "/cache").c_str(), 1);
    setenv("TMPDIR", root.c_str(), 1);
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    return chdir(root.c_str()) == 0;
}

} // namespace

int main(int argc, char** argv) {
    std::string home;
    if (!MakeTemporaryHome(&home)) {
        std::printf("cannot make a temporary home\n");
        return 1;
    }
    // An optional name runs that built-in alone.
    const char* only = argc > 1 ? argv[1] : nullptr;
    qxasm::InitBareRuntime();
    int cases = 0;
    int faults = 0;
    const int32_t count = GetBuiltinFunctionCount();
    for (int32_t id = 0; id < count; ++id) {
        BuiltinFunctionEntry* entry = GetBuiltinEntryById(id);
        if (entry->argumentCount < 1 || entry->routine == nullptr) continue;
        if (only != nullptr && std::strcmp(entry->name, only) != 0) continue;
        if (Skipped().count(entry->name) != 0) continue;
        // Up to the registered count itself: no routine reads past it
        // unless it checks the count.
        for (int given = 0; given <= entry->argumentCount; ++given) {
            for (const bool debugger : {false, true}) {
                ++cases;
                if (!CallsCleanly(entry, given, debugger)) ++faults;
            }
        }
    }
    std::printf("%d calls, %d faults\n", cases, faults);
    // What the runner frees at shutdown: the built-in font that text
    // measuring made on first need, and the texture slots.
    Fonts_ResetState();
    TextureSlots_ResetState();
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    return faults == 0 && cases > 0 ? 0 : 1;
}
