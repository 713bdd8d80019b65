// The frame profiler (see Profiler.h): the call tree of scopes, the frame and
// step totals, the sample block and the text report.
//
// The tree is a table of nodes; node 0 is the root and the children of a
// node form a singly linked list in order of first appearance, so a scope
// opened under two parents is two nodes and one opened twice under one
// parent is one node with two calls. The report sums the nodes of each kind
// and id over all their places in the tree.
#include "Core/Profiler.h"

#include "Core/Code.h"
#include "Core/Function.h"
#include "Platform/Clock.h"
#include "Platform/Console.h"

#include <algorithm>
#if defined(__x86_64__)
#include <x86intrin.h>
#endif
#include <cstdio>
#include <cstring>

CProfiler g_Profiler;
int64_t g_ProfilerPreviousOverhead = 0;

namespace {

constexpr const char* kZoneNames[kProfileZoneCount] = {
    "HandleCollision",
    "Collision_Instance",
    "Compute_BoundingBox",
    "PreciseCollision",
    "HandleStep",
    "HandleInstanceMovement",
    "PhysicsWorldUpdate",
    "UpdateActiveLists",
    "HandleAlarm",
    "HandleMouse",
    "HandleOther",
    "ParticleSystem_UpdateAll",
    "DrawRoom",
    "DrawTheRoom",
    "GraphicsFlush",
    "SpriteDraw",
    "SpriteDrawSimple",
    "SoundTick",
    "ProcessMessages",
    "Mainloop_Process",
    "RoomSpeedSync",
    "DoAStep",
    "RoundTrip",
    "ProfileCode",
    "TickDebugger",
    "Start_Frame",
    "End_Frame",
};

// The platform names by operating-system type code; this runner runs on
// Linux.
constexpr const char* kPlatformNames[] = {
    "Win32", "MacOSX",         "PSP",         "iOS", "Android", "Symbian", "Linux", "WindowsPhone",
    "Tizen", "Windows8Native", "WiiU",        "3DS", "PSVita",  "BB10",    "PS4",   "XboxOne",
    "PS3",   "Xbox360",        "Windows UWP",
};
constexpr int32_t kRunnerOsType = 6;

const char* PlatformName(int32_t type) {
    return type >= 0 && type < static_cast<int32_t>(std::size(kPlatformNames)) ? kPlatformNames[type] : "?";
}

constexpr size_t kInitialNodes = 128;
constexpr size_t kInitialScopes = 10;
constexpr size_t kScopeGrowth = 10;

// The profiler's reading of the runner's microsecond clock. Reading the
// system clock costs more than a whole zone's own work, so on x86-64, while
// the system clock is installed, the processor's time-stamp counter stands in
// for it, scaled to the clock's microseconds: calibrated over 2 ms at the
// first profiled frame and again against the clock at every frame start
// (the only point where no scope is open, so every difference the profiler
// takes stays on one scale). A replaced clock (tests) is always read itself.
struct TickClock {
    bool started = false;
    bool on = false;
    uint64_t tick0 = 0;
    int64_t micro0 = 0;
    double microsPerTick = 0;
};
TickClock s_ticks;

#if defined(__x86_64__)
constexpr bool kHaveTicks = true;
uint64_t Ticks() {
    return __rdtsc();
}
#else
constexpr bool kHaveTicks = false;
uint64_t Ticks() {
    return 0;
}
#endif

// Rescales the counter against the clock over everything since the start.
void Recalibrate() {
    const int64_t micros = Timing_Time() - s_ticks.micro0;
    const uint64_t ticks = Ticks() - s_ticks.tick0;
    if (micros > 0 && ticks > 0)
        s_ticks.microsPerTick = static_cast<double>(micros) / static_cast<double>(ticks);
}

void StartTicks() {
    s_ticks = TickClock{};
    s_ticks.started = true;
    if (!kHaveTicks || !Timing_UsesSystemClock()) return;
    s_ticks.tick0 = Ticks();
    s_ticks.micro0 = Timing_Time();
    while (Timing_Time() - s_ticks.micro0 < 2000) {
    }
    Recalibrate();
    s_ticks.on = s_ticks.microsPerTick > 0;
}

uint64_t Now() {
    if (s_ticks.on) [[likely]]
        return static_cast<uint64_t>(s_ticks.micro0) +
               static_cast<uint64_t>(static_cast<double>(Ticks() - s_ticks.tick0) * s_ticks.microsPerTick);
    return static_cast<uint64_t>(Timing_Time());
}

uint32_t KeyOf(int32_t kind, int32_t id) {
    return (static_cast<uint32_t>(kind) << 28) | (static_cast<uint32_t>(id) & 0x0FFFFFFFu);
}

void PutU32(std::vector<uint8_t>& out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<uint8_t>(value >> shift));
}
void PutF32(std::vector<uint8_t>& out, float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    PutU32(out, bits);
}
float Millis(uint64_t micros) {
    return static_cast<float>(static_cast<double>(micros) / 1000.0);
}
// A quotient whose divisor may be zero (nothing measured): 0 then.
float Ratio(float value, float divisor) {
    return divisor != 0.0f ? value / divisor : 0.0f;
}

// One line of the report: at most 1,022 characters, then a newline.
template <typename... Args>
void WriteLine(FILE* file, const char* format, Args... args) {
    char line[1023];
    std::snprintf(line, sizeof line, format, args...);
    std::fputs(line, file);
    std::fputc('\n', file);
}

} // namespace

const char* ProfileZoneName(int32_t zone) {
    return zone >= 0 && zone < kProfileZoneCount ? kZoneNames[zone] : nullptr;
}

void CProfiler::ResetTree() {
    m_stack.clear();
    m_scripts.clear();
    m_refused = 0;
    m_nodes.clear();
    m_nodes.push_back(Node{0, 0, 0, -1, -1});
    m_currentNode = 0;
}

void CProfiler::Init(const char* dumpPath, int32_t interval, const char* gamePath) {
    *this = CProfiler{};
    m_initialised = true;
    m_dumpOn = dumpPath != nullptr;
    m_interval = interval;
    m_gamePath = gamePath != nullptr ? gamePath : "";
    m_stack.reserve(kInitialScopes);
    m_nodes.reserve(kInitialNodes);
    g_ProfilerOn = false;
    s_ticks = TickClock{};
    ResetTree();
    if (m_dumpOn) {
        m_enabled = true;
        m_dumpPath = dumpPath;
    }
}

void CProfiler::Shutdown() {
    if (!m_initialised) return;
    g_ProfilerOn = false;
    *this = CProfiler{};
    s_ticks = TickClock{};
}

int32_t CProfiler::FindOrAddChild(int32_t kind, int32_t id) {
    const uint32_t key = KeyOf(kind, id);
    int32_t last = -1;
    for (int32_t child = m_nodes[static_cast<size_t>(m_currentNode)].firstChild; child >= 0;
         child = m_nodes[static_cast<size_t>(child)].nextSibling) {
        if (m_nodes[static_cast<size_t>(child)].key == key) return child;
        last = child;
    }
    if (m_nodes.size() >= m_nodes.capacity() - 1) m_nodes.reserve(m_nodes.capacity() * 2);
    const auto added = static_cast<int32_t>(m_nodes.size());
    m_nodes.push_back(Node{key, 0, 0, -1, -1});
    if (last < 0)
        m_nodes[static_cast<size_t>(m_currentNode)].firstChild = added;
    else
        m_nodes[static_cast<size_t>(last)].nextSibling = added;
    return added;
}

void CProfiler::OpenScope(int32_t kind, int32_t id, uint64_t t0) {
    if (m_nodes.empty()) return; // not initialised
    if (m_stack.size() >= static_cast<size_t>(kProfilerMaxOpenScopes)) {
        ++m_refused;
        return;
    }
    const int32_t node = FindOrAddChild(kind, id);
    m_currentNode = node;
    if (m_stack.size() == m_stack.capacity()) m_stack.reserve(m_stack.capacity() + kScopeGrowth);
    m_stack.push_back(Scope{kind, id, node, t0 - static_cast<uint64_t>(m_overhead)});
}

void CProfiler::CloseScope(uint64_t t) {
    if (m_refused > 0) {
        --m_refused;
        return;
    }
    if (m_stack.empty()) return;
    const Scope top = m_stack.back();
    m_stack.pop_back();
    const auto elapsed = static_cast<uint32_t>(t - static_cast<uint64_t>(m_overhead) - top.start);
    Node& node = m_nodes[static_cast<size_t>(top.node)];
    node.calls += 1;
    node.time += elapsed;
    m_currentNode = m_stack.empty() ? 0 : m_stack.back().node;
}

void CProfiler::CloseAbove(int32_t openScopes) {
    if (m_refused > 0) return; // the pushes past the bound close first
    const uint64_t t = Now();
    while (static_cast<int32_t>(m_stack.size()) > openScopes)
        CloseScope(t);
    while (!m_scripts.empty() && m_scripts.back().openScopes >= openScopes)
        m_scripts.pop_back();
}

void CProfiler::PopZone(int32_t depth) {
    if (static_cast<int32_t>(m_stack.size()) > depth + 1) CloseAbove(depth + 1);
    Pop();
}

void CProfiler::EnterScript(const void* context, int32_t depth, int32_t codeIndex) {
    // At the bound the scope is not opened, and so nothing waits for the
    // frame's return.
    if (m_nodes.empty() || m_refused > 0 || m_stack.size() >= static_cast<size_t>(kProfilerMaxOpenScopes))
        return;
    m_scripts.push_back(ScriptScope{context, depth, static_cast<int32_t>(m_stack.size())});
    Push(kProfileCode, codeIndex);
}

void CProfiler::LeaveScript(const void* context, int32_t depth) {
    // Frames of the context deeper than the one it returns to, innermost
    // first; a frame an exception unwound without a return closes here too.
    int32_t openScopes = -1;
    while (!m_scripts.empty() && m_scripts.back().context == context && m_scripts.back().depth > depth) {
        openScopes = m_scripts.back().openScopes;
        m_scripts.pop_back();
    }
    if (openScopes >= 0) CloseAbove(openScopes);
}

void CProfiler::Push(int32_t kind, int32_t id) {
    const uint64_t t0 = Now();
    OpenScope(kind, id, t0);
    m_overhead += static_cast<int64_t>(Now() - t0);
}

void CProfiler::Pop() {
    CloseScope(Now());
}

void CProfiler::BeginFrameZone() {
    const uint64_t t0 = Now();
    m_stepStart = t0 - static_cast<uint64_t>(m_overhead);
    m_lastStepTime = 0;
    OpenScope(kProfileZone, kZoneDoAStep, t0);
    m_overhead += static_cast<int64_t>(Now() - t0);
}

void CProfiler::EndFrameZone() {
    CloseScope(Now());
    const uint64_t e = Now() - (static_cast<uint64_t>(m_overhead) + m_stepStart);
    m_stepTotal += e;
    m_lastStepTime = e;
}

void CProfiler::BeginFrame() {
    if (!m_enabled || m_debuggerPaused) {
        g_ProfilerOn = false;
        m_frameStart = 0;
        return;
    }
    g_ProfilerOn = true;
    g_ProfilerPreviousOverhead = m_overhead;
    m_insideFrame = true;
    m_overhead = 0;
    m_stack.clear();
    m_scripts.clear();
    m_refused = 0;
    m_currentNode = 0;
    if (!s_ticks.started) StartTicks();
    if (s_ticks.on && !Timing_UsesSystemClock()) s_ticks.on = false; // the clock was replaced
    if (s_ticks.on) Recalibrate();
    const uint64_t t = Now();
    // A rescale may move the clock back by a fraction of a microsecond.
    if (m_frameStart != 0 && t > m_frameStart) m_frameGapTotal += t - m_frameStart;
    m_frameStart = t;
}

void CProfiler::EndFrame() {
    m_insideFrame = false;
    if (!g_ProfilerOn) return;
    m_frameCount += 1;
    m_frameTotal += Now() - static_cast<uint64_t>(m_overhead) - m_frameStart;
    if (m_dumpOn && m_interval > 0) {
        const uint64_t now = Now();
        if (m_lastDumpTime == 0) m_lastDumpTime = now;
        if (static_cast<uint64_t>(m_interval) * 1000000u < now - m_lastDumpTime) {
            DumpToFile();
            m_lastDumpTime = Now();
        }
    }
}

void CProfiler::SetEnabled(bool on) {
    if (!m_initialised) return;
    m_enabled = on;
    if (!on) g_ProfilerOn = false;
}

void CProfiler::SetDebuggerPaused(bool paused) {
    m_debuggerPaused = paused;
    if (paused) g_ProfilerOn = false;
}

void CProfiler::WriteSamples(std::vector<uint8_t>& out) {
    if (m_insideFrame || m_frameCount == 0) {
        PutU32(out, 0);
        return;
    }
    PutU32(out, static_cast<uint32_t>(m_frameCount));
    PutF32(out, Millis(m_frameTotal));
    PutF32(out, Millis(m_stepTotal));
    PutF32(out, Millis(m_frameGapTotal));
    PutU32(out, static_cast<uint32_t>(m_nodes.size()));
    if (m_nodes.size() >= 2) {
        for (const Node& node : m_nodes) {
            PutU32(out, (node.key >> 28) * 100000u + (node.key & 0x0FFFFFFFu));
            PutU32(out, static_cast<uint32_t>(node.calls));
            PutU32(out, static_cast<uint32_t>(node.time));
            PutU32(out, static_cast<uint32_t>(node.firstChild));
            PutU32(out, static_cast<uint32_t>(node.nextSibling));
        }
    }
    PutU32(out, 0);
    m_frameCount = 0;
    m_frameTotal = 0;
    m_stepTotal = 0;
    m_frameGapTotal = 0;
    ResetTree();
}

void CProfiler::BuildCodeNames() {
    m_codeNamesBuilt = true;
    int32_t slots = 0;
    for (const CCode* code = g_pFirstCode; code != nullptr; code = code->m_pNext)
        slots = std::max(slots, code->m_index + 1);
    m_codeNames.assign(static_cast<size_t>(slots), nullptr);
    for (const CCode* code = g_pFirstCode; code != nullptr; code = code->m_pNext)
        if (code->m_index >= 0 && m_codeNames[static_cast<size_t>(code->m_index)] == nullptr)
            m_codeNames[static_cast<size_t>(code->m_index)] = code->m_pName;
}

std::string CProfiler::NameOf(uint32_t key) const {
    const auto kind = static_cast<int32_t>(key >> 28);
    const auto id = static_cast<int32_t>(key & 0x0FFFFFFFu);
    const char* name = nullptr;
    if (kind == kProfileBuiltin) {
        if (id < g_BuiltinFunctionCount) name = g_BuiltinFunctions[id].name;
    } else if (kind == kProfileCode) {
        if (static_cast<size_t>(id) < m_codeNames.size()) name = m_codeNames[static_cast<size_t>(id)];
    } else if (kind == kProfileZone) {
        if (const char* zone = ProfileZoneName(id)) return std::string("[") + zone + "]";
    }
    return name != nullptr ? name : "<?>";
}

void CProfiler::DumpToFile() {
    FILE* file = std::fopen(m_dumpPath.c_str(), "w");
    DebugConsole->Output("Dumping profile data to %s\n", m_dumpPath.c_str());
    if (file == nullptr) {
        DebugConsole->Output("...FAILED to open file\n");
        return;
    }
    if (!m_codeNamesBuilt) BuildCodeNames();

    struct Entry {
        uint32_t key;
        uint64_t calls;
        uint64_t time;
    };
    std::vector<Entry> entries;
    for (size_t i = 1; i < m_nodes.size(); ++i) {
        const Node& node = m_nodes[i];
        auto found =
            std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.key == node.key; });
        if (found == entries.end()) {
            entries.push_back(Entry{node.key, node.calls, node.time});
        } else {
            found->calls += node.calls;
            found->time += node.time;
        }
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.time > b.time; });

    const auto frames = static_cast<float>(m_frameCount);
    const float totalMs = Millis(m_frameTotal);
    WriteLine(file, "%s (%s)\n", m_gamePath.c_str(), PlatformName(kRunnerOsType));
    WriteLine(file, "%-30s %d", "Frame Count:", m_frameCount);
    WriteLine(file, "%-30s %d", "Frame total ms:", static_cast<int32_t>(totalMs));
    WriteLine(file, "%-30s %.2f", "Average frame time(ms):", static_cast<double>(Ratio(totalMs, frames)));
    WriteLine(file, "%-30s %.2f",
              "Average step time(ms):", static_cast<double>(Ratio(Millis(m_stepTotal), frames)));
    WriteLine(file, "%s", "");
    WriteLine(file, "%-50s %-12s %-12s %s", "CALL", "MS/FRAME", "MS/CALL", "CALLS/FRAME");
    for (const Entry& entry : entries) {
        const std::string name = NameOf(entry.key);
        const auto time = static_cast<float>(entry.time);
        const auto calls = static_cast<float>(entry.calls);
        WriteLine(file, "%-50.255s %-12.3f %-12.3f %.3f", name.c_str(),
                  static_cast<double>(Ratio(time, frames) * 0.001f),
                  static_cast<double>(Ratio(time, calls) * 0.001f),
                  static_cast<double>(Ratio(calls, frames)));
    }
    std::fclose(file);
}

void CProfiler::DumpAtExit() {
    if (m_initialised && m_dumpOn && !m_dumpPath.empty()) DumpToFile();
}

void Profiler_ResetState() {
    g_Profiler.Shutdown();
    g_ProfilerOn = false;
    g_ProfilerPreviousOverhead = 0;
}

const RunStateRow kProfilerRunState{"profiler", nullptr, &Profiler_ResetState};
