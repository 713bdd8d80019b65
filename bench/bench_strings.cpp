// Characters read by position: string_ord_at over every character of a
// text in order, for an ASCII text and for a UTF-8 text of two- and
// three-byte characters among ASCII ones, of 10,000 and 100,000
// characters. There is no peer: the counter ns_per_char is the time of one
// read, which stays flat from size to size while a read in order costs one
// character (constant for ASCII text, from the string's cached place for
// other text) rather than a walk from the start.
#include "BareRuntime.h"
#include "ScriptPeers.h"

#include "Core/RValue.h"
#include "Library/StringBuiltins.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using namespace bench_peers;

const int kSizes[] = {10000, 100000};

// n characters: all ASCII, or every third one a two- or three-byte one.
std::string Text(int n, bool ascii) {
    static const char kTwo[] = "\xC3\xA9";
    static const char kThree[] = "\xE2\x86\x92";
    std::string text;
    for (int i = 0; i < n; ++i) {
        if (ascii || i % 3 != 0)
            text.push_back(static_cast<char>('a' + i % 26));
        else if (i % 2 == 0)
            text.append(kTwo, sizeof kTwo - 1);
        else
            text.append(kThree, sizeof kThree - 1);
    }
    return text;
}

void ReadInOrder(benchmark::State& state, int n, bool ascii) {
    qxasm::InitBareRuntime();
    RValue args[2];
    CreateStringValue(&args[0], Text(n, ascii).c_str());
    args[1] = MakeRealValue(0);
    double sum = 0;
    double seconds = 0;
    for (auto _ : state) {
        const double start = ProcessCpuSeconds();
        for (int i = 1; i <= n; ++i) {
            args[1].val = i;
            RValue result = MakeRealValue(0);
            F_StringOrdAt(result, nullptr, nullptr, 2, args);
            sum += result.val;
        }
        const double taken = ProcessCpuSeconds() - start;
        state.SetIterationTime(taken);
        seconds += taken;
    }
    benchmark::DoNotOptimize(sum);
    args[0].Release();
    state.counters["ns_per_char"] =
        seconds * 1e9 / (static_cast<double>(n) * static_cast<double>(state.iterations()));
}

void RegisterAll() {
    for (const int n : kSizes) {
        RegisterManual("StringByPosition/Ascii/" + std::to_string(n), [n](benchmark::State& state) {
            ReadInOrder(state, n, true);
        })->Iterations(5);
        RegisterManual("StringByPosition/Utf8/" + std::to_string(n), [n](benchmark::State& state) {
            ReadInOrder(state, n, false);
        })->Iterations(5);
    }
}

const bool g_registered = (RegisterAll(), true);

} // namespace
