// Loading a 34 MB game data file against reading the same file.
//
// The file is made once by the game data builder from a generated manifest:
// 6,000 code entries of bytecode (2,000 of them scripts) that read and write
// 3,000 variables and call scripts and built-ins, 40,000 strings, options,
// languages, the global and game-end lists, features, 500 objects in parent
// chains of four whose 4,000 events run the other code entries, three rooms,
// 40 tile sets, two texture groups and 1,100 texture page entries, and small placeholder chunks of the
// assets not read yet; the texture pages (19 of them, their blobs of no image kind the renderer knows) and
// the audio chunk, which the loader passes over for now, are appended after the string chunk as large
// blobs (where such a file keeps them).
//
// RunnerLoad: LoadGameFile (the routine the runner's start-up calls: the
// file, the pre-pass and the main pass with every fix-up) then FreeGameData.
// ReadFile: a read() loop into one reused 128 KiB buffer, as `cat file >
// /dev/null` does. Both count the bytes they saw; the counts must match the
// file's size. The page cache is warm: the file was just written and read.
#include "DataWin.h"

#include "Files/Code/Code_RuntimeOptions.h"
#include "Files/Code/GC.h"
#include "Files/Code/GameData.h"
#include "Files/Graphics/Graphics_TextureSlots.h"
#include "Files/Object/Object_Main.h"
#include "Files/Run/GameFile.h"
#include "Platform/Console.h"
#include "Platform/MainThread.h"
#include "Platform/MemoryManager.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int kScripts = 2000;
constexpr int kTilesets = 40;
constexpr int kEvents = 4000;
// Objects, each with kEventsPerObject of the event code entries.
constexpr int kEventsPerObject = 8;
constexpr int kObjects = kEvents / kEventsPerObject;
constexpr int kInstanceVariables = 2500;
constexpr int kGlobalVariables = 500;
constexpr int kStringConstants = 8000;
constexpr int kExtraStrings = 32000;
constexpr uint32_t kTextureBytes = 19u << 20;
constexpr uint32_t kTexturePages = 19;
constexpr int kPageEntries = 1100;
constexpr uint32_t kAudioBytes = 7u << 20;

const char* const kBuiltins[] = {"show_debug_message",
                                 "abs",
                                 "sqrt",
                                 "floor",
                                 "max",
                                 "min",
                                 "string_length",
                                 "string_upper",
                                 "array_length",
                                 "is_string",
                                 "point_distance",
                                 "irandom",
                                 "real",
                                 "string",
                                 "ds_map_create",
                                 "ds_list_add",
                                 "variable_struct_get"};

class Random {
public:
    uint32_t Next() {
        m_state ^= m_state << 13;
        m_state ^= m_state >> 7;
        m_state ^= m_state << 17;
        return static_cast<uint32_t>(m_state >> 16);
    }
    uint32_t Below(uint32_t n) { return Next() % n; }

private:
    uint64_t m_state = 0x9E3779B97F4A7C15ull;
};

// A JSON string literal of the text.
std::string Quote(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '\n')
            out += "\\n";
        else if (c == '"' || c == '\\')
            out += std::string("\\") + c;
        else
            out += c;
    }
    return out + "\"";
}

std::string Variable(Random& random) {
    const uint32_t pick = random.Below(20);
    if (pick < 3) return "global.g_" + std::to_string(random.Below(kGlobalVariables));
    if (pick == 3) return "builtin.argument" + std::to_string(random.Below(4));
    return "self.v_" + std::to_string(random.Below(kInstanceVariables));
}

std::string CodeName(int i) {
    return i < kScripts ? "scr_" + std::to_string(i)
                        : "ev_obj_" + std::to_string((i - kScripts) / 8) + "_" + std::to_string(i % 8);
}

const char* Builtin(Random& random) {
    return kBuiltins[random.Below(std::size(kBuiltins))];
}

std::string Small(Random& random, uint32_t below) {
    return std::to_string(random.Below(below));
}

// One code body of 8 to 28 statements, each in the instruction sequence a
// compiler gives it: constants pushed short and converted before calls,
// comparisons and branches, built-in and script calls, loops. About one
// instruction in three names a variable or function (a reference every 17
// bytes of bytecode or so), as in compiled game code; every variable read or
// write, call and string constant below is one such reference or none.
void WriteBody(std::string& text, int index, Random& random) {
    text += ".script " + CodeName(index) + " args=1 locals=2\n";
    const int statements = 8 + static_cast<int>(random.Below(21));
    for (int s = 0; s < statements; ++s) {
        const std::string skip = "skip" + std::to_string(s);
        switch (random.Below(14)) {
        case 0:
        case 1: // if (a <= k) b = k2;
            text += "  push.v " + Variable(random) + "\n  pushi.e " + Small(random, 100) +
                    "\n  set.v.i le\n  bf " + skip + "\n  pushi.e " + Small(random, 10) + "\n  pop.v.i " +
                    Variable(random) + "\n" + skip + ":\n";
            break;
        case 2:
        case 3: // a = a - k;
            text += "  push.v " + Variable(random) + "\n  pushi.e " + Small(random, 16) +
                    "\n  sub.i.v\n  pop.v.v " + Variable(random) + "\n";
            break;
        case 4:
        case 5: // f("text", k, k2);
            text += "  push.s \"text constant " + Small(random, kStringConstants) +
                    "\"\n  conv.s.v\n  pushi.e " + Small(random, 480) + "\n  conv.i.v\n  pushi.e " +
                    Small(random, 640) + "\n  conv.i.v\n  call.i " + Builtin(random) + " 3\n  popz.v\n";
            break;
        case 6: // for (i = 0; i < n; i += 1) t += i * 2;
        {
            const std::string i = Variable(random);
            const std::string t = Variable(random);
            const std::string loop = "loop" + std::to_string(s);
            text += "  pushi.e 0\n  pop.v.i " + i + "\n" + loop + ":\n  push.v " + i + "\n  pushi.e " +
                    Small(random, 20) + "\n  set.v.i lt\n  bf " + skip + "\n  push.v " + t + "\n  push.v " +
                    i + "\n  pushi.e 2\n  mul.i.v\n  add.v.v\n  pop.v.v " + t + "\n  push.v " + i +
                    "\n  pushi.e 1\n  add.i.v\n  pop.v.v " + i + "\n  b " + loop + "\n" + skip + ":\n";
            break;
        }
        case 7:
        case 8: // a = f(a + 0.5, k);
        {
            const std::string a = Variable(random);
            text += "  pushi.e " + Small(random, 64) + "\n  conv.i.v\n  push.v " + a +
                    "\n  push.d 0.5\n  add.d.v\n  call.i " + Builtin(random) + " 2\n  pop.v.v " + a + "\n";
            break;
        }
        case 9:
        case 10: // if (f(k)) a -= 4;
        {
            const std::string a = Variable(random);
            text += "  pushi.e " + Small(random, 256) + "\n  conv.i.v\n  call.i " + Builtin(random) +
                    " 1\n  conv.v.b\n  bf " + skip + "\n  push.v " + a +
                    "\n  pushi.e 4\n  sub.i.v\n  pop.v.v " + a + "\n" + skip + ":\n";
            break;
        }
        case 11: // a = scr(b, k);
            text += "  pushi.e " + Small(random, 8) + "\n  conv.i.v\n  push.v " + Variable(random) +
                    "\n  call.i scr_" + Small(random, kScripts) + " 2\n  pop.v.v " + Variable(random) + "\n";
            break;
        default: // f(a, 0, b, c, 1, 1, 0, 16777215, 1);
            text +=
                "  pushi.e 1\n  conv.i.v\n  push.i 16777215\n  conv.i.v\n  pushi.e 0\n  conv.i.v\n  pushi.e "
                "1\n  conv.i.v\n  pushi.e 1\n  conv.i.v\n  push.v " +
                Variable(random) + "\n  push.v " + Variable(random) + "\n  pushi.e 0\n  conv.i.v\n  push.v " +
                Variable(random) + "\n  call.i " + Builtin(random) + " 9\n  popz.v\n";
            break;
        }
    }
    // Every script is called from somewhere.
    text += "  push.v " + Variable(random) + "\n  call.i scr_" + std::to_string((index * 7 + 3) % kScripts) +
            " 1\n  popz.v\n  push.v builtin.argument0\n  ret.v\n";
}

// A placeholder chunk of the manifest: a body of pseudo-random bytes.
std::string HexChunk(const char* tag, uint32_t bytes, Random& random) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes * 2);
    for (uint32_t i = 0; i < bytes; ++i) {
        const uint32_t b = random.Below(256);
        hex += kDigits[b >> 4];
        hex += kDigits[b & 15];
    }
    return std::string("{\"tag\": \"") + tag + "\", \"hex\": \"" + hex + "\"}";
}

std::string Manifest() {
    Random random;
    std::string code;
    for (int i = 0; i < kScripts + kEvents; ++i)
        WriteBody(code, i, random);

    std::string m =
        "{\"version\": 15, \"header\": {\"project\": \"LoadBench\", \"display_name\": \"Load Bench\", "
        "\"room_order\": [0, 1, 2], \"game_speed\": 60},\n";
    m +=
        "\"options\": {\"flags\": \"0x210\", \"constants\": {\"@@SleepMargin\": \"4\", \"level\": \"1\"}},\n";
    m += "\"languages\": {\"entries\": [\"greeting\", \"farewell\"], \"languages\": [{\"name\": \"English\", "
         "\"region\": \"en\", \"strings\": [\"Hello\", \"Bye\"]}]},\n";
    m += "\"extra_chunks\": [";
    const char* const placeholders[] = {"SOND", "AGRP", "SPRT", "PATH", "SHDR",
                                        "FONT", "TMLN", "SEQN", "PSYS"};
    for (size_t i = 0; i < std::size(placeholders); ++i)
        m += std::string(i != 0 ? ", " : "") + HexChunk(placeholders[i], 24u << 10, random);
    // The tile sets and the rooms of the room order are read now: real
    // entries, not placeholders.
    // The texture groups and page entries too: the pages' chunk, appended
    // after the file is built, rewrites the entries.
    m += "],\n\"texture_groups\": [{\"name\": \"Default\", \"textures\": [";
    for (uint32_t i = 0; i < kTexturePages; ++i)
        m += std::string(i != 0 ? ", " : "") + std::to_string(i);
    m += "]}, {\"name\": \"__VV__runner\"}],\n\"page_entries\": [";
    for (int i = 0; i < kPageEntries; ++i)
        m += std::string(i != 0 ? ", " : "") + "{\"x\": " + std::to_string(i % 64 * 32) +
             ", \"y\": " + std::to_string(i / 64 * 32) +
             ", \"width\": 32, \"height\": 32, \"crop_width\": 32, " +
             "\"crop_height\": 32, \"original_width\": 32, \"original_height\": 32, \"texture\": " +
             std::to_string(static_cast<uint32_t>(i) % kTexturePages) + "}";
    m += "],\n\"rooms\": [{\"name\": \"rm_0\"}, {\"name\": \"rm_1\"}, {\"name\": \"rm_2\"}";
    m += "],\n\"tilesets\": [";
    for (int i = 0; i < kTilesets; ++i)
        m += std::string(i != 0 ? ", " : "") + "{\"name\": \"ts_" + std::to_string(i) +
             "\", \"tile_width\": 16, \"tile_height\": 16, \"columns\": 8, "
             "\"frames\": [[0], [1], [2], [3], [4], [5], [6], [7]]}";
    m += "],\n\"code\": [{\"asm\": " + Quote(code) + "}],\n\"scripts\": [";
    for (int i = 0; i < kScripts; ++i)
        m += std::string(i != 0 ? ", " : "") + "{\"name\": \"scr_" + std::to_string(i) +
             "\", \"code\": \"scr_" + std::to_string(i) + "\"}";
    m += "],\n\"objects\": [";
    // Event k of object n runs "ev_obj_n_k": create, step, draw, alarm 0,
    // destroy, user event 0, a collision with another object, end step.
    const int eventKinds[kEventsPerObject][2] = {{0, 0}, {3, 0},  {8, 0},  {2, 0},
                                                 {1, 0}, {7, 10}, {4, -1}, {3, 2}};
    for (int n = 0; n < kObjects; ++n) {
        m += std::string(n != 0 ? ", " : "") + "{\"name\": \"obj_" + std::to_string(n) +
             "\", \"sprite\": " + std::to_string(n % 50) +
             ", \"parent\": " + std::to_string(n % 4 != 0 ? n - 1 : -1) + ", \"events\": [";
        for (int k = 0; k < kEventsPerObject; ++k) {
            const int number = eventKinds[k][1] >= 0 ? eventKinds[k][1] : (n * 7 + 3) % kObjects;
            m += std::string(k != 0 ? ", " : "") + "{\"type\": " + std::to_string(eventKinds[k][0]) +
                 ", \"number\": " + std::to_string(number) + ", \"code\": \"" +
                 CodeName(kScripts + n * kEventsPerObject + k) + "\"}";
        }
        m += "]}";
    }
    m += "],\n\"globals\": [\"scr_0\", \"scr_1\"], \"game_end\": [\"scr_2\"], \"features\": [\"alpha\", "
         "\"beta\"],\n";
    m += "\"strings\": [";
    for (int i = 0; i < kExtraStrings; ++i)
        m += std::string(i != 0 ? ", " : "") + "\"resource or dialogue text number " + std::to_string(i) +
             "\"";
    m += "]}";
    return m;
}

// A chunk of pseudo-random bytes appended to the built file.
void AppendChunk(std::vector<uint8_t>& file, const char* tag, uint32_t length, Random& random) {
    file.insert(file.end(), tag, tag + 4);
    for (int i = 0; i < 4; ++i)
        file.push_back(static_cast<uint8_t>(length >> (8 * i)));
    const size_t start = file.size();
    file.resize(start + length);
    for (uint32_t at = 0; at + 4 <= length; at += 4) {
        const uint32_t word = random.Next();
        std::memcpy(file.data() + start + at, &word, 4);
    }
}

// The texture pages: a chunk of `length` bytes whose kTexturePages entries
// point at blobs of pseudo-random bytes that fill it.
void AppendTexturePages(std::vector<uint8_t>& file, uint32_t length, Random& random) {
    const uint32_t body = static_cast<uint32_t>(file.size()) + 8;
    AppendChunk(file, "TXTR", length, random);
    const auto put = [&](uint32_t at, uint32_t value) { std::memcpy(file.data() + at, &value, 4); };
    constexpr uint32_t kEntryBytes = 28;
    const uint32_t entries = body + 4 + 4 * kTexturePages;
    const uint32_t blobs = entries + kEntryBytes * kTexturePages;
    const uint32_t blobBytes = (body + length - blobs) / kTexturePages;
    put(body, kTexturePages);
    for (uint32_t i = 0; i < kTexturePages; ++i) {
        const uint32_t entry = entries + kEntryBytes * i;
        put(body + 4 + 4 * i, entry);
        const uint32_t fields[7] = {0, 0, blobBytes, 2048, 2048, 0, blobs + blobBytes * i};
        for (uint32_t f = 0; f < 7; ++f)
            put(entry + 4 * f, fields[f]);
    }
}

struct BenchFile {
    std::string path;
    size_t size = 0;
    std::string error;
};

// Builds the file once (a few seconds), the first time a row needs it.
const BenchFile& File() {
    static BenchFile file = [] {
        BenchFile made;
        try {
            std::vector<uint8_t> bytes = datawin::Build(Manifest(), "");
            Random random;
            AppendTexturePages(bytes, kTextureBytes, random);
            AppendChunk(bytes, "AUDO", kAudioBytes, random);
            const uint32_t form = static_cast<uint32_t>(bytes.size() - 8);
            std::memcpy(bytes.data() + 4, &form, 4);
            made.path = (std::filesystem::temp_directory_path() /
                         ("bench_gamedata_" + std::to_string(getpid()) + ".win"))
                            .string();
            std::ofstream out(made.path, std::ios::binary);
            out.write(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<std::streamsize>(bytes.size()));
            out.close();
            if (!out) made.error = "cannot write " + made.path;
            made.size = bytes.size();
            static char removeAtExit[4096];
            std::snprintf(removeAtExit, sizeof removeAtExit, "%s", made.path.c_str());
            std::atexit([] { std::remove(removeAtExit); });
        } catch (const std::exception& error) {
            made.error = error.what();
        }
        return made;
    }();
    return file;
}

// The read side: the bytes of the file through a reused buffer.
size_t ReadWholeFileThroughBuffer(const char* path, std::vector<uint8_t>& buffer) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    size_t total = 0;
    for (;;) {
        const ssize_t n = read(fd, buffer.data(), buffer.size());
        if (n <= 0) break;
        total += static_cast<size_t>(n);
    }
    close(fd);
    return total;
}

void ReadFile(benchmark::State& state) {
    const BenchFile& file = File();
    if (!file.error.empty()) {
        state.SkipWithError(file.error.c_str());
        return;
    }
    std::vector<uint8_t> buffer(128u << 10);
    ReadWholeFileThroughBuffer(file.path.c_str(), buffer); // warm
    size_t seen = 0;
    for (auto _ : state) {
        seen = ReadWholeFileThroughBuffer(file.path.c_str(), buffer);
        benchmark::DoNotOptimize(seen);
        benchmark::DoNotOptimize(buffer.data());
        if (seen != file.size) break;
    }
    if (seen != file.size) state.SkipWithError("the read saw another byte count than the file's size");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.size));
}

void RunnerLoad(benchmark::State& state) {
    const BenchFile& file = File();
    if (!file.error.empty()) {
        state.SkipWithError(file.error.c_str());
        return;
    }
    MemoryManager_InitLock();
    MarkMainThread();
    g_CompiledCode = false;
    g_GC.threadMode = false;
    g_GC.requestedThreadMode = false;
    // The load's log lines go to the debug log, which the runner discards
    // without -debugoutput; here they would mix with the report.
    static DummyConsole quiet;
    tagIConsole* const debug = DebugConsole;
    tagIConsole* const output = OutputConsole;
    DebugConsole = &quiet;
    OutputConsole = &quiet;

    // One load outside the timing: warms the file's pages and checks the
    // tables against what the builder wrote.
    bool ok = LoadGameFile(file.path.c_str()) && GameData_Size() == file.size &&
              GameData_CodeEntryCount() == kScripts + kEvents && GameData_StringCount() >= kExtraStrings &&
              GetObjectCount() == kObjects + 1 &&
              GetTextureSlotCount() == static_cast<int32_t>(kTexturePages) &&
              GetPageEntryCount() == kPageEntries;
    FreeGameData();
    size_t seen = 0;
    if (ok) {
        for (auto _ : state) {
            ok = LoadGameFile(file.path.c_str());
            seen = GameData_Size();
            benchmark::DoNotOptimize(seen);
            FreeGameData();
            if (!ok || seen != file.size) break;
        }
    }
    DebugConsole = debug;
    OutputConsole = output;
    if (!ok)
        state.SkipWithError("the game data file did not load");
    else if (seen != file.size)
        state.SkipWithError("the load saw another byte count than the file's size");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.size));
}

// The main pass over a file of nothing but empty chunks, every one of which
// is logged on the debug console: ChunkLog runs it with the real console,
// its standard output sent to a temporary file (as a runner's output goes to
// a file or a pipe); ChunkWalk runs it with a console that discards the
// lines, so the ratio is what the logging adds to the walk. Both must walk
// the same file and load it.
constexpr uint32_t kEmptyChunks = 2u << 20;

std::vector<uint8_t>& EmptyChunkFile() {
    static std::vector<uint8_t> file = [] {
        std::vector<uint8_t> made(8 + size_t{kEmptyChunks} * 8, 0);
        const uint32_t formLength = static_cast<uint32_t>(made.size() - 8);
        std::memcpy(made.data(), "FORM", 4);
        std::memcpy(made.data() + 4, &formLength, 4);
        for (uint32_t i = 0; i < kEmptyChunks; ++i)
            std::memcpy(made.data() + 8 + size_t{i} * 8, "NONE", 4);
        return made;
    }();
    return file;
}

void WalkEmptyChunks(benchmark::State& state, bool logged) {
    MemoryManager_InitLock();
    MarkMainThread();
    g_CompiledCode = false;
    g_GC.threadMode = false;
    g_GC.requestedThreadMode = false;
    std::vector<uint8_t>& file = EmptyChunkFile();
    static DummyConsole quiet;
    tagIConsole* const debug = DebugConsole;
    tagIConsole* const output = OutputConsole;
    if (!logged) DebugConsole = OutputConsole = &quiet;
    const std::string logPath = std::filesystem::temp_directory_path() / "bench_chunk_log.txt";
    std::fflush(stdout);
    const int savedStdout = dup(STDOUT_FILENO);
    bool ok = true;
    for (auto _ : state) {
        const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        dup2(log, STDOUT_FILENO);
        close(log);
        ok = LoadGameChunks(file.data(), file.size()) && ok;
        std::fflush(stdout);
        benchmark::DoNotOptimize(ok);
    }
    dup2(savedStdout, STDOUT_FILENO);
    close(savedStdout);
    std::error_code ignored;
    const auto logged_bytes = std::filesystem::file_size(logPath, ignored);
    std::filesystem::remove(logPath, ignored);
    DebugConsole = debug;
    OutputConsole = output;
    if (!ok)
        state.SkipWithError("the file of empty chunks did not load");
    else if (logged && logged_bytes < uint64_t{kEmptyChunks} * 30)
        state.SkipWithError("the chunks were not logged");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kEmptyChunks);
}

const bool g_registered = [] {
    benchmark::RegisterBenchmark("GameDataChunkLog/ChunkLog/2M",
                                 [](benchmark::State& state) { WalkEmptyChunks(state, true); })
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("GameDataChunkLog/ChunkWalk/2M",
                                 [](benchmark::State& state) { WalkEmptyChunks(state, false); })
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("GameDataLoad/RunnerLoad/34MB", RunnerLoad)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("GameDataLoad/ReadFile/34MB", ReadFile)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    return true;
}();

} // namespace
