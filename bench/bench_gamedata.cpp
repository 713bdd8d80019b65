// Loading a game data file against reading the chunks the loader parses,
// at three sizes (8, 34 and 134 MB).
//
// Each file is made once by the game data builder from a generated manifest
// whose every chunk is one the loader reads, written valid: code entries of
// bytecode (a third of them scripts) that read and write 3,000 variables and
// call scripts and built-ins, strings, options, languages, the global and
// game-end lists, features, objects in parent chains of four whose eight
// events each run the other code entries, sprites of four 32 x 32 frames
// with a collision mask per frame, shaders with their GLSL texts, tile sets,
// three rooms of instances and a tile map layer each, a texture page with
// its texture groups, and its page entries. The counts grow with the size.
//
// RunnerLoad: LoadGameFile (the routine the runner's start-up calls: the
// file, the pre-pass and the main pass with every fix-up); FreeGameData
// after each load is not timed.
// ReadChunks: the chunks the loader parses (those whose row has a reader),
// each read by pread() into one reused 128 KiB buffer, as the least any
// loader of those chunks does. Both count the bytes they saw; the counts
// must match the file's size and the parsed chunks' bytes. The page cache is
// warm: the file was just written and read.
#include "DataWin.h"

#include "Core/GC.h"
#include "Core/Internal/LoadedGameData.h"
#include "Core/RuntimeOptions.h"
#include "GameData/GameFileChunk.h"
#include "Graphics/GraphicsShader.h"
#include "Graphics/GraphicsTextureSlots.h"
#include "Objects/ObjectMain.h"
#include "Platform/Console.h"
#include "Platform/MainThread.h"
#include "Platform/MemoryManager.h"
#include "Room/RoomTable.h"
#include "Run/GameFile.h"
#include "Sprites/SpriteMain.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdlib.h> // mkdtemp
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr int kTilesets = 40;
// Objects, each with kEventsPerObject of the event code entries.
constexpr int kEventsPerObject = 8;
constexpr int kInstanceVariables = 2500;
constexpr int kGlobalVariables = 500;
constexpr int kStringConstants = 8000;
constexpr int kSpriteFrames = 4;
constexpr int kRooms = 3;

// The counts of one file: `units` times those of the 8 MB file.
struct Counts {
    explicit Counts(int units)
        : scripts(2000 * units), events(4000 * units), objects(events / kEventsPerObject),
          strings(32000 * units), sprites(250 * units), shaders(40 * units), instances(1500 * units),
          tileRows(48 * units) {}
    int scripts, events, objects, strings, sprites, shaders;
    int instances; // per room
    int tileRows;  // of each room's 128-column tile map
    int Code() const { return scripts + events; }
    int PageEntries() const { return sprites * kSpriteFrames; }
};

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

std::string CodeName(const Counts& n, int i) {
    return i < n.scripts ? "scr_" + std::to_string(i)
                         : "ev_obj_" + std::to_string((i - n.scripts) / kEventsPerObject) + "_" +
                               std::to_string((i - n.scripts) % kEventsPerObject);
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
void WriteBody(std::string& text, const Counts& n, int index, Random& random) {
    text += ".script " + CodeName(n, index) + " args=1 locals=2\n";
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
                    "\n  call.i scr_" + Small(random, static_cast<uint32_t>(n.scripts)) + " 2\n  pop.v.v " +
                    Variable(random) + "\n";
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
    text += "  push.v " + Variable(random) + "\n  call.i scr_" + std::to_string((index * 7 + 3) % n.scripts) +
            " 1\n  popz.v\n  push.v builtin.argument0\n  ret.v\n";
}

// A row of hex text of a collision mask: 32 pixels, about half of them solid.
std::string MaskRow(Random& random) {
    char text[16];
    std::snprintf(text, sizeof text, "%08x", random.Next() | random.Next() << 16);
    return text;
}

// The shaders' two GLSL texts, written beside the manifest.
const char kVertexShader[] = R"(#version 330 core
in vec3 in_Position;
in vec4 in_Colour;
in vec2 in_TextureCoord;
uniform mat4 u_worldViewProjection;
out vec2 v_texcoord;
out vec4 v_colour;
void main() {
    gl_Position = u_worldViewProjection * vec4(in_Position, 1.0);
    v_colour = in_Colour;
    v_texcoord = in_TextureCoord;
}
)";
const char kFragmentShader[] = R"(#version 330 core
in vec2 v_texcoord;
in vec4 v_colour;
uniform sampler2D gm_BaseTexture;
uniform float u_strength;
out vec4 colour;
void main() {
    vec4 base = texture(gm_BaseTexture, v_texcoord) * v_colour;
    float grey = dot(base.rgb, vec3(0.299, 0.587, 0.114));
    colour = vec4(mix(base.rgb, vec3(grey), u_strength), base.a);
}
)";

std::string Manifest(const Counts& n) {
    Random random;
    std::string code;
    for (int i = 0; i < n.Code(); ++i)
        WriteBody(code, n, i, random);

    std::string m =
        "{\"version\": 15, \"header\": {\"project\": \"LoadBench\", \"display_name\": \"Load Bench\", "
        "\"room_order\": [0, 1, 2], \"game_speed\": 60, \"last_instance_id\": " +
        std::to_string(100000 + kRooms * n.instances) + "},\n";
    m +=
        "\"options\": {\"flags\": \"0x210\", \"constants\": {\"@@SleepMargin\": \"4\", \"level\": \"1\"}},\n";
    m += "\"languages\": {\"entries\": [\"greeting\", \"farewell\"], \"languages\": [{\"name\": \"English\", "
         "\"region\": \"en\", \"strings\": [\"Hello\", \"Bye\"]}]},\n";
    // One 64 x 64 page holds the four 32 x 32 frames every sprite shares the
    // regions of; each frame has its own page entry.
    m += "\"textures\": [{\"pixels\": {\"fill\": \"0xFF8040C0\"}, \"width\": 64, \"height\": 64, "
         "\"format\": \"raw\"}],\n";
    m += "\"texture_groups\": [{\"name\": \"Default\", \"textures\": [0]}, {\"name\": \"__VV__runner\"}],\n";
    m += "\"page_entries\": [";
    for (int i = 0; i < n.PageEntries(); ++i)
        m += std::string(i != 0 ? ", " : "") + "{\"x\": " + std::to_string(i % 2 * 32) +
             ", \"y\": " + std::to_string(i / 2 % 2 * 32) +
             ", \"width\": 32, \"height\": 32, \"crop_width\": 32, \"crop_height\": 32, "
             "\"original_width\": 32, \"original_height\": 32, \"texture\": 0}";
    m += "],\n\"sprites\": [";
    for (int s = 0; s < n.sprites; ++s) {
        m += std::string(s != 0 ? ", " : "") + "{\"name\": \"spr_" + std::to_string(s) +
             "\", \"width\": 32, \"height\": 32, \"bbox\": {\"left\": 0, \"top\": 0, \"right\": 31, "
             "\"bottom\": 31}, \"collision_kind\": 1, \"origin\": [16, 16], \"frames\": [";
        for (int f = 0; f < kSpriteFrames; ++f)
            m += std::string(f != 0 ? ", " : "") + std::to_string(s * kSpriteFrames + f);
        m += "], \"masks\": [";
        for (int f = 0; f < kSpriteFrames; ++f) {
            m += std::string(f != 0 ? ", [" : "[");
            for (int row = 0; row < 32; ++row)
                m += std::string(row != 0 ? ", \"" : "\"") + MaskRow(random) + "\"";
            m += "]";
        }
        m += "]}";
    }
    m += "],\n\"shaders\": [";
    for (int i = 0; i < n.shaders; ++i)
        m +=
            std::string(i != 0 ? ", " : "") + "{\"name\": \"sh_" + std::to_string(i) +
            "\", \"vertex\": \"shader.vsh\", \"fragment\": \"shader.fsh\", \"attributes\": [\"in_Position\", "
            "\"in_Colour\", \"in_TextureCoord\"]}";
    m += "],\n\"tilesets\": [";
    for (int i = 0; i < kTilesets; ++i)
        m += std::string(i != 0 ? ", " : "") + "{\"name\": \"ts_" + std::to_string(i) +
             "\", \"tile_width\": 16, \"tile_height\": 16, \"columns\": 8, "
             "\"frames\": [[0], [1], [2], [3], [4], [5], [6], [7]]}";
    m += "],\n\"rooms\": [";
    int id = 100001;
    for (int r = 0; r < kRooms; ++r) {
        std::string instances;
        std::string ids;
        for (int i = 0; i < n.instances; ++i, ++id) {
            instances += std::string(i != 0 ? ", " : "") + "{\"x\": " + Small(random, 4096) +
                         ", \"y\": " + Small(random, 4096) +
                         ", \"object\": " + Small(random, static_cast<uint32_t>(n.objects)) +
                         ", \"id\": " + std::to_string(id) + "}";
            ids += std::string(i != 0 ? ", " : "") + std::to_string(id);
        }
        std::string cells;
        for (int c = 0; c < 128 * n.tileRows; ++c)
            cells += std::string(c != 0 ? ", " : "") + Small(random, 8);
        m += std::string(r != 0 ? ", " : "") + "{\"name\": \"rm_" + std::to_string(r) +
             "\", \"width\": 4096, \"height\": 4096, \"instances\": [" + instances +
             "], \"layers\": [{\"name\": \"Instances\", \"id\": 1, \"type\": 2, \"instances\": [" + ids +
             "]}, {\"name\": \"Tiles\", \"id\": 2, \"type\": 4, \"depth\": 100, \"tilemap\": {\"tileset\": " +
             std::to_string(r) + ", \"width\": 128, \"height\": " + std::to_string(n.tileRows) +
             ", \"cells\": [" + cells + "]}}]}";
    }
    m += "],\n\"code\": [{\"asm\": " + Quote(code) + "}],\n\"scripts\": [";
    for (int i = 0; i < n.scripts; ++i)
        m += std::string(i != 0 ? ", " : "") + "{\"name\": \"scr_" + std::to_string(i) +
             "\", \"code\": \"scr_" + std::to_string(i) + "\"}";
    m += "],\n\"objects\": [";
    // Event k of object o runs "ev_obj_o_k": create, step, draw, alarm 0,
    // destroy, user event 0, a collision with another object, end step.
    const int eventKinds[kEventsPerObject][2] = {{0, 0}, {3, 0},  {8, 0},  {2, 0},
                                                 {1, 0}, {7, 10}, {4, -1}, {3, 2}};
    for (int o = 0; o < n.objects; ++o) {
        m += std::string(o != 0 ? ", " : "") + "{\"name\": \"obj_" + std::to_string(o) +
             "\", \"sprite\": " + std::to_string(o % n.sprites) +
             ", \"parent\": " + std::to_string(o % 4 != 0 ? o - 1 : -1) + ", \"events\": [";
        for (int k = 0; k < kEventsPerObject; ++k) {
            const int number = eventKinds[k][1] >= 0 ? eventKinds[k][1] : (o * 7 + 3) % n.objects;
            m += std::string(k != 0 ? ", " : "") + "{\"type\": " + std::to_string(eventKinds[k][0]) +
                 ", \"number\": " + std::to_string(number) + ", \"code\": \"" +
                 CodeName(n, n.scripts + o * kEventsPerObject + k) + "\"}";
        }
        m += "]}";
    }
    m += "],\n\"globals\": [\"scr_0\", \"scr_1\"], \"game_end\": [\"scr_2\"], \"features\": [\"alpha\", "
         "\"beta\"],\n";
    m += "\"strings\": [";
    for (int i = 0; i < n.strings; ++i)
        m += std::string(i != 0 ? ", " : "") + "\"resource or dialogue text number " + std::to_string(i) +
             "\"";
    m += "]}";
    return m;
}

// The bytes of the chunks the loader parses (their headers too): those
// whose row has a reader. The rest it passes over.
bool Parsed(uint32_t tag) {
    const ChunkRow* row = FindChunkRow(tag);
    return row != nullptr && (row->prePass != nullptr || row->mainPass != nullptr);
}

uint64_t ParsedBytes(const std::vector<uint8_t>& file) {
    uint64_t total = 0;
    for (size_t at = 8; at + 8 <= file.size();) {
        uint32_t tag = 0;
        uint32_t length = 0;
        std::memcpy(&tag, file.data() + at, 4);
        std::memcpy(&length, file.data() + at + 4, 4);
        if (Parsed(tag)) total += 8 + uint64_t{length};
        at += 8 + size_t{length};
    }
    return total;
}

struct BenchFile {
    std::string path;
    size_t size = 0;
    uint64_t parsed = 0;
    Counts counts{1};
    std::string error;
};

// A folder of its own for the manifest's files and the game files, removed
// at exit.
const std::string& TempFolder() {
    static const std::string folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "bench_gamedata-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) return std::string();
        static char removeAtExit[4096];
        std::snprintf(removeAtExit, sizeof removeAtExit, "%s", pattern.c_str());
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(removeAtExit, ignored);
        });
        return pattern;
    }();
    return folder;
}

void WriteText(const std::string& path, const char* text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// Builds the file of `units` once, the first time a row needs it.
const BenchFile& File(int units) {
    static std::map<int, BenchFile> files;
    auto found = files.find(units);
    if (found != files.end()) return found->second;
    BenchFile made;
    made.counts = Counts(units);
    try {
        const std::string& folder = TempFolder();
        if (folder.empty()) throw std::runtime_error("no temporary folder");
        WriteText(folder + "/shader.vsh", kVertexShader);
        WriteText(folder + "/shader.fsh", kFragmentShader);
        const std::vector<uint8_t> bytes = datawin::Build(Manifest(made.counts), folder);
        made.path = folder + "/load" + std::to_string(units) + ".win";
        std::ofstream out(made.path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        out.close();
        if (!out) made.error = "cannot write " + made.path;
        made.size = bytes.size();
        made.parsed = ParsedBytes(bytes);
    } catch (const std::exception& error) {
        made.error = error.what();
    }
    return files.emplace(units, std::move(made)).first->second;
}

// The read side: the parsed chunks' bytes through a reused buffer.
uint64_t ReadParsedChunks(const char* path, std::vector<uint8_t>& buffer) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    uint64_t total = 0;
    uint8_t header[8];
    for (off_t at = 8; pread(fd, header, 8, at) == 8;) {
        uint32_t tag = 0;
        uint32_t length = 0;
        std::memcpy(&tag, header, 4);
        std::memcpy(&length, header + 4, 4);
        if (Parsed(tag)) {
            total += 8;
            for (uint32_t done = 0; done < length;) {
                const size_t want = std::min<size_t>(buffer.size(), length - done);
                const ssize_t got = pread(fd, buffer.data(), want, at + 8 + done);
                if (got <= 0) break;
                done += static_cast<uint32_t>(got);
                total += static_cast<uint64_t>(got);
            }
        }
        at += 8 + off_t{length};
    }
    close(fd);
    return total;
}

void ReadChunks(benchmark::State& state, int units) {
    const BenchFile& file = File(units);
    if (!file.error.empty()) {
        state.SkipWithError(file.error.c_str());
        return;
    }
    std::vector<uint8_t> buffer(128u << 10);
    ReadParsedChunks(file.path.c_str(), buffer); // warm
    uint64_t seen = 0;
    for (auto _ : state) {
        seen = ReadParsedChunks(file.path.c_str(), buffer);
        benchmark::DoNotOptimize(seen);
        benchmark::DoNotOptimize(buffer.data());
        if (seen != file.parsed) break;
    }
    if (seen != file.parsed) state.SkipWithError("the read saw another byte count than the parsed chunks'");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.parsed));
    state.SetLabel("goal >= 0.50x (the load within 2x the read)");
}

void RunnerLoad(benchmark::State& state, int units) {
    const BenchFile& file = File(units);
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
    const Counts& n = file.counts;
    bool ok = LoadGameFile(file.path.c_str()) && GameData_Size() == file.size &&
              GameData_CodeEntryCount() == n.Code() && GameData_StringCount() >= n.strings &&
              GetObjectCount() == n.objects + 1 && sprite_table::g_spriteCount == n.sprites &&
              GetShaderCount() == n.shaders && GetRoomCount() == kRooms && GetTextureSlotCount() == 1 &&
              GetPageEntryCount() == n.PageEntries();
    FreeGameData();
    size_t seen = 0;
    if (ok) {
        for (auto _ : state) {
            ok = LoadGameFile(file.path.c_str());
            seen = GameData_Size();
            benchmark::DoNotOptimize(seen);
            // The tables are freed outside the timing: the row is the load.
            state.PauseTiming();
            FreeGameData();
            state.ResumeTiming();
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
    state.counters["parsed_share"] = static_cast<double>(file.parsed) / static_cast<double>(file.size);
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
    // The files of 8, 34 and 134 MB.
    const struct {
        const char* size;
        int units;
    } sizes[] = {{"8MB", 1}, {"34MB", 4}, {"134MB", 16}};
    for (const auto& file : sizes) {
        const char* size = file.size;
        const int units = file.units;
        benchmark::RegisterBenchmark((std::string("GameDataLoad/RunnerLoad/") + size).c_str(),
                                     [units](benchmark::State& state) { RunnerLoad(state, units); })
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("GameDataLoad/ReadChunks/") + size).c_str(),
                                     [units](benchmark::State& state) { ReadChunks(state, units); })
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    }
    return true;
}();

} // namespace
