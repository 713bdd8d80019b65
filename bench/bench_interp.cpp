// The bytecode interpreter against the Lua 5.4 interpreter and LuaJIT's
// interpreter (JIT off) on the same programs: recursive fib(27), a loop of
// ten million additions, string building, an array filled and summed, and
// struct field reads and writes. The programs are bench/interp/<name>.qxa and
// <name>.lua, written step for step alike.
//
// The Lua programs run in a child process that times each run itself and
// reports the samples; they are replayed as manual times. Both sides are
// timed by process CPU time, and every peer row checks that the peer
// returned the same value as our side.
#include "ScriptPeers.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using namespace bench_peers;

constexpr int kSamples = 5;
const char* const kPrograms[] = {"fib", "loop", "strings", "array", "fields"};

std::string ProgramPath(const std::string& name, const char* extension) {
    return std::string(BENCH_INTERP_DIR) + "/" + name + extension;
}

void RegisterAll() {
    for (const char* program : kPrograms) {
        const std::string name = program;
        RegisterManual("Interp/VMRun/" + name, [name](benchmark::State& state) {
            const std::string text = ReadFile(ProgramPath(name, ".qxa"));
            RunAssembledProgram(state, text);
        });
        struct Peer {
            const char* impl;
            const char* interpreter;
            const char* missing;
        };
        for (const Peer& peer :
             {Peer{"Lua54", "lua5.4", "lua5.4 did not run (install the lua5.4 package)"},
              Peer{"LuaJIT_joff", "luajit -joff", "luajit did not run (install the luajit package)"}}) {
            RegisterManual(
                std::string("Interp/") + peer.impl + "/" + name, [name, peer](benchmark::State& state) {
                    ReplayPeer(state, LuaFileRun(peer.interpreter, ProgramPath(name, ".lua"), kSamples),
                               AssembledProgramResult(ReadFile(ProgramPath(name, ".qxa"))), peer.missing);
                });
        }
    }
}

const bool g_registered = (RegisterAll(), true);

} // namespace
