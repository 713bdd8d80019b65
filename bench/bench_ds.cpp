// ds_map set/find/walk and ds_list add/get called through the built-ins by
// the bytecode interpreter, against Lua 5.4 tables doing the same work: a map
// of n number keys set and then read back, the same map walked with
// find-first/next (pairs in Lua) adding up its values, a list of n numbers
// appended and then read back, n maps created and then destroyed (tables
// made and dropped in Lua). The programs are bench/ds/<name>.qxa and <name>.lua, step
// for step alike; NCOUNT in the assembly text and the Lua global N are the
// size.
//
// The Lua programs run in child processes kept for the run, each timing a
// run of its program when asked, just before each run of ours, so that both
// sides meet the same load; their samples are replayed as manual times. Both sides are
// timed by process CPU time, and the peer must return what our side returns.
#include "ScriptPeers.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using namespace bench_peers;

constexpr int kSamples = 10;

struct Program {
    const char* family;
    const char* name;
    int sizes[2];
};
const Program kPrograms[] = {
    {"DsMap", "map", {1000, 100000}},
    {"DsMapIterate", "iterate", {1000, 100000}},
    {"DsList", "list", {1000, 1000000}},
    {"DsMapCreate", "create", {1000, 100000}},
};

std::string ProgramPath(const std::string& name, const char* extension) {
    return std::string(BENCH_INTERP_DIR) + "/../ds/" + name + extension;
}

// The program with NCOUNT replaced by the size.
std::string SizedProgram(const std::string& name, int size) {
    std::string text = ReadFile(ProgramPath(name, ".qxa"));
    const std::string count = std::to_string(size);
    for (size_t at = text.find("NCOUNT"); at != std::string::npos; at = text.find("NCOUNT", at))
        text.replace(at, 6, count);
    return text;
}

// Sets the Lua program's size.
std::string Prelude(int size) {
    std::string prelude = "N = ";
    prelude.append(std::to_string(size));
    return prelude;
}

PeerProcess& LuaPeer(const std::string& name, int size) {
    return LuaFilePeer("lua5.4", ProgramPath(name, ".lua"), Prelude(size));
}

void RegisterAll() {
    for (const Program& program : kPrograms) {
        for (int size : program.sizes) {
            const std::string name = program.name;
            const std::string tail = std::string("/").append(std::to_string(size));
            RegisterManual(std::string(program.family) + "/VMRun" + tail, [name,
                                                                           size](benchmark::State& state) {
                RunAssembledProgram(state, SizedProgram(name, size), {&LuaPeer(name, size)});
            })->Iterations(kSamples);
            RegisterManual(std::string(program.family) + "/Lua54" + tail, [name,
                                                                           size](benchmark::State& state) {
                ReplayPeer(state, LuaPeer(name, size), AssembledProgramResult(SizedProgram(name, size)),
                           "lua5.4 did not run (install the lua5.4 package)");
            })->Iterations(kSamples);
        }
    }
}

const bool g_registered = (RegisterAll(), true);

} // namespace
