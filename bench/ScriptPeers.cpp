#include "ScriptPeers.h"

#include "BareRuntime.h"
#include "QxAsm.h"

#include "Files/Code/Code_Entries.h"
#include "Files/Code/GC.h"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace bench_peers {

std::map<std::string, std::vector<double>> PeerSamples(const std::string& command) {
    std::map<std::string, std::vector<double>> samples;
    FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) return samples;
    char line[256];
    while (std::fgets(line, sizeof(line), pipe) != nullptr) {
        char tag[64];
        double seconds = 0.0;
        if (std::sscanf(line, "%63s %lf", tag, &seconds) == 2) samples[tag].push_back(seconds);
    }
    if (pclose(pipe) != 0) samples.clear();
    return samples;
}

const std::vector<double>& LuaFileSamples(const std::string& interpreter, const std::string& path,
                                          int samples, const std::string& prelude) {
    static std::map<std::string, std::vector<double>> cache;
    const std::string script =
        prelude + " local f = assert(loadfile('" + path + "')) for s = 1, " + std::to_string(samples) +
        " do local t0 = os.clock() f() print(string.format('t %.9f', os.clock() - t0)) end";
    const std::string command = interpreter + " -e \"" + script + "\"";
    auto it = cache.find(command);
    if (it == cache.end()) it = cache.emplace(command, PeerSamples(command)["t"]).first;
    return it->second;
}

void ReplaySamples(benchmark::State& state, const std::vector<double>& samples, const char* missing) {
    if (samples.empty()) {
        state.SkipWithError(missing);
        return;
    }
    size_t next = 0;
    for (auto _ : state) {
        state.SetIterationTime(samples[next % samples.size()]);
        ++next;
    }
}

void RunAssembledProgram(benchmark::State& state, const std::string& text) {
    qxasm::InitBareRuntime();
    qxasm::RuntimeResolver resolver;
    CCode* code = nullptr;
    try {
        code = qxasm::LoadProgram(qxasm::Assemble(text, resolver));
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
        return;
    }
    CInstance* global = AsInstance(g_pGlobalObject);
    for (auto _ : state) {
        RValueHolder result;
        ExecuteCode(global, global, code, &result, 0);
        benchmark::DoNotOptimize(result.val);
    }
    qxasm::UnloadProgram();
    GCCollectAll();
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace bench_peers
