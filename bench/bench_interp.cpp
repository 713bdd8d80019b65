// The bytecode interpreter against the Lua 5.4 interpreter and LuaJIT's
// interpreter (JIT off) on the same programs: recursive fib(27), a loop of
// ten million additions, string building, an array filled and summed,
// struct field reads and writes, and calls of one-argument built-ins. The
// programs are bench/interp/<name>.qxa and <name>.lua, written step for step
// alike.
//
// Further programs: integer mod, div and bit operations on whole numbers, a
// text appended to in a loop with its length read, a word count in a ds_map
// over a ds_list, struct literals in a loop, and an array of structs.
//
// The Lua programs run in child processes kept for the run, each timing a
// run of its program when asked, just before each run of ours, so that both
// sides meet the same load; their samples are replayed as manual times. Both sides are
// timed by process CPU time, and every peer row checks that the peer
// returned the same value as our side.
#include "ScriptPeers.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

using namespace bench_peers;

constexpr int kSamples = 10;
const char* const kPrograms[] = {"fib",        "loop",      "strings", "array",     "fields",    "calls",
                                 "intmath",    "strbuild",  "dscount", "structlit", "structarr", "methods",
                                 "funcvalues", "callbacks", "sort",    "trycatch",  "with"};

std::string ProgramPath(const std::string& name, const char* extension) {
    return std::string(BENCH_INTERP_DIR) + "/" + name + extension;
}

struct Peer {
    const char* impl;
    const char* interpreter;
    const char* missing;
};
const Peer kPeers[] = {
    {"Lua54", "lua5.4", "lua5.4 did not run (install the lua5.4 package)"},
    {"LuaJIT_joff", "luajit -joff", "luajit did not run (install the luajit package)"},
};

PeerProcess& PeerFor(const Peer& peer, const std::string& name) {
    return LuaFilePeer(peer.interpreter, ProgramPath(name, ".lua"));
}

void RegisterAll() {
    for (const char* program : kPrograms) {
        const std::string name = program;
        RegisterManual("Interp/VMRun/" + name, [name](benchmark::State& state) {
            std::vector<PeerProcess*> peers;
            for (const Peer& peer : kPeers)
                peers.push_back(&PeerFor(peer, name));
            RunAssembledProgram(state, ReadFile(ProgramPath(name, ".qxa")), peers);
        })->Iterations(kSamples);
        for (const Peer& peer : kPeers) {
            RegisterManual(std::string("Interp/") + peer.impl + "/" + name, [name,
                                                                             peer](benchmark::State& state) {
                ReplayPeer(state, PeerFor(peer, name),
                           AssembledProgramResult(ReadFile(ProgramPath(name, ".qxa"))), peer.missing);
            })->Iterations(kSamples);
        }
    }
}

const bool g_registered = (RegisterAll(), true);

} // namespace
