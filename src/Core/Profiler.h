// The frame profiler, the script core's interface to it for every area: how
// long each frame spends in named engine zones, in code objects and in
// built-in functions, kept as a call tree (a scope opened inside another
// becomes a child node of that scope's node).
//
// Callers open and close scopes only while g_ProfilerOn (the active flag) is
// set, and every Pop closes the most recent Push of the same frame; the
// ProfilerZone guard below does both. The frame function begins and ends the
// profiled frame. The tree feeds the text report of -profiledump and the
// sample block of the debugger's status replies.
//
// What must hold: the stack and the node table only grow, so Push and Pop
// allocate nothing in the steady state; the time spent inside Push is kept
// in the overhead and left out of every enclosing scope and of the frame
// total. The open-scope stack is bounded: a Push past the bound is refused
// and so is the Pop that closes it, so a runaway recursion costs no memory.
//
// Main thread only.
#pragma once

#include "Core/RuntimeOptions.h"
#include "Platform/RunStateRow.h"

#include <cstdint>
#include <string>
#include <vector>

// Scope kinds.
inline constexpr int32_t kProfileBuiltin = 0; // id: index in the built-in table
inline constexpr int32_t kProfileCode = 1;    // id: code index of a code object
inline constexpr int32_t kProfileZone = 6;    // id: one of the zones below

// Engine zones (the names the report prints between brackets).
enum ProfileZoneId : int32_t {
    kZoneHandleCollision = 0,
    kZoneCollisionInstance = 1,
    kZoneComputeBoundingBox = 2,
    kZonePreciseCollision = 3,
    kZoneHandleStep = 4,
    kZoneHandleInstanceMovement = 5,
    kZonePhysicsWorldUpdate = 6,
    kZoneUpdateActiveLists = 7,
    kZoneHandleAlarm = 8,
    kZoneHandleMouse = 9,
    kZoneHandleOther = 10,
    kZoneParticleSystemUpdateAll = 11,
    kZoneDrawRoom = 12,
    kZoneDrawTheRoom = 13,
    kZoneGraphicsFlush = 14,
    kZoneSpriteDraw = 15,
    kZoneSpriteDrawSimple = 16,
    kZoneSoundTick = 17,
    kZoneProcessMessages = 18,
    kZoneMainloopProcess = 19,
    kZoneRoomSpeedSync = 20,
    kZoneDoAStep = 21,
    kZoneRoundTrip = 22,
    kZoneProfileCode = 23,
    kZoneTickDebugger = 24,
    kZoneStartFrame = 25,
    kZoneEndFrame = 26,
    kProfileZoneCount = 27,
};
// The zone's name; null for an id outside the table.
const char* ProfileZoneName(int32_t zone);

// The most scopes open at once; a deeper Push is refused.
inline constexpr int32_t kProfilerMaxOpenScopes = 4096;

class CProfiler {
public:
    struct Node {
        uint32_t key; // kind in bits 28-31, id in bits 0-27
        uint64_t calls;
        uint64_t time; // microseconds over the closed scopes
        int32_t firstChild;
        int32_t nextSibling;
    };

    // Starts the profiler. dumpPath is the -profiledump file as it is to be
    // opened (resolved by the caller) or null; interval its period in
    // seconds (0: written only at exit); gamePath heads the report.
    void Init(const char* dumpPath, int32_t interval, const char* gamePath);
    void Shutdown();

    void Push(int32_t kind, int32_t id);
    void Pop();
    // Pop for a guard that opened its scope at the given depth: scopes left
    // open above it (a script frame an exception unwound) are closed first.
    void PopZone(int32_t depth);
    // The scope of a bytecode script entered in the interpreter's own loop,
    // tied to the context and its call depth (the frame's, once entered),
    // and closed when that frame returns: LeaveScript is given the context's
    // call depth after the return.
    void EnterScript(const void* context, int32_t depth, int32_t codeIndex);
    void LeaveScript(const void* context, int32_t depth);
    void BeginFrameZone();
    void EndFrameZone();
    void BeginFrame();
    void EndFrame();

    void SetEnabled(bool on);
    void SetDebuggerPaused(bool paused);

    // Appends the sample block (little-endian) and resets the measurements;
    // inside a frame or with no measured frame only an s32 0.
    void WriteSamples(std::vector<uint8_t>& out);
    // Writes the text report to the dump path.
    void DumpToFile();
    void DumpAtExit();

    bool Initialised() const { return m_initialised; }
    bool Enabled() const { return m_enabled; }
    int32_t FrameCount() const { return m_frameCount; }
    int32_t OpenScopes() const { return static_cast<int32_t>(m_stack.size()); }
    const std::vector<Node>& Nodes() const { return m_nodes; }
    const std::string& DumpPath() const { return m_dumpPath; }

private:
    struct Scope {
        int32_t kind;
        int32_t id;
        int32_t node;
        uint64_t start;
    };
    struct ScriptScope {
        const void* context;
        int32_t depth;
        int32_t openScopes; // the stack's size before the script's scope
    };

    int32_t FindOrAddChild(int32_t kind, int32_t id);
    void OpenScope(int32_t kind, int32_t id, uint64_t t0);
    void CloseScope(uint64_t t);
    void CloseAbove(int32_t openScopes);
    void ResetTree();
    void BuildCodeNames();
    std::string NameOf(uint32_t key) const;

    int64_t m_overhead = 0;
    std::vector<Scope> m_stack;
    std::vector<ScriptScope> m_scripts;
    int32_t m_refused = 0; // pushes past the bound whose pops are still due
    std::vector<Node> m_nodes;
    bool m_initialised = false;
    bool m_enabled = false;
    bool m_debuggerPaused = false;
    bool m_insideFrame = false;
    bool m_dumpOn = false;
    std::string m_dumpPath;
    std::string m_gamePath;
    uint64_t m_lastDumpTime = 0;
    std::vector<const char*> m_codeNames;
    bool m_codeNamesBuilt = false;
    int32_t m_interval = 0;
    int32_t m_frameCount = 0;
    uint64_t m_frameStart = 0;
    uint64_t m_frameTotal = 0;
    uint64_t m_frameGapTotal = 0;
    uint64_t m_stepStart = 0;
    uint64_t m_stepTotal = 0;
    uint64_t m_lastStepTime = 0;
    int32_t m_currentNode = 0;
};

// The one profiler.
extern CProfiler g_Profiler;
// The overhead of the previous profiled frame in microseconds, which the
// frame pacing leaves out of its budget while profiling is active.
extern int64_t g_ProfilerPreviousOverhead;

// Forgets the profiler (the run state's reset).
void Profiler_ResetState();
extern const RunStateRow kProfilerRunState;

// A scope for the lifetime of the guard, opened only while profiling is
// active and closed only while it still is.
class ProfilerZone {
public:
    ProfilerZone(int32_t kind, int32_t id) : m_open(g_ProfilerOn) {
        if (m_open) [[unlikely]] {
            m_depth = g_Profiler.OpenScopes();
            g_Profiler.Push(kind, id);
        }
    }
    explicit ProfilerZone(ProfileZoneId zone) : ProfilerZone(kProfileZone, zone) {}
    ~ProfilerZone() {
        if (m_open && g_ProfilerOn) [[unlikely]]
            g_Profiler.PopZone(m_depth);
    }
    ProfilerZone(const ProfilerZone&) = delete;
    ProfilerZone& operator=(const ProfilerZone&) = delete;

private:
    bool m_open;
    int32_t m_depth = 0;
};
