// datawin build MANIFEST.json -o data.win   writes a game data file (and its
//                                           audio group files beside it)
// datawin dump data.win                     lists its chunks as JSON (a file
//                                           named .vvdebug as a debug file)
#include "DataWin.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace {

// Command-line front end that reads one input file whole, passes it to the datawin library and
// writes out what comes back. For a build, main receives the game file, the side files and the
// debug file in memory and writes them in that order, so a BuildError leaves none of them written
// by main. A dump goes to standard output. Usage gives exit code 2 for a malformed command line,
// while reported read, build and write failures give 1.
int Usage() {
    std::fprintf(stderr, "usage: datawin build MANIFEST.json -o data.win\n       datawin dump data.win\n");
    return 2;
}

// An empty file still counts as read: inserting its empty buffer marks the string stream as
// failed, not the file stream, and the text is empty.
bool ReadAll(const char* path, std::string* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream text;
    text << in.rdbuf();
    *out = text.str();
    return true;
}

// Reports the failure itself, so callers just return 1. A file that could not be opened is caught
// by the same test, since its stream is already failed.
bool WriteAll(const char* path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) std::fprintf(stderr, "datawin: cannot write %s\n", path);
    return static_cast<bool>(out);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) return Usage();
    const std::string command = argv[1];
    if (command == "build") {
        if (argc != 5 || std::strcmp(argv[3], "-o") != 0) return Usage();
        std::string manifest;
        if (!ReadAll(argv[2], &manifest)) {
            std::fprintf(stderr, "datawin: cannot read %s\n", argv[2]);
            return 1;
        }
        const std::string path = argv[2];
        const size_t slash = path.find_last_of('/');
        // Paths in the manifest are taken from its own directory: "a/b/m.json" gives "a/b", a bare
        // "m.json" gives ".".
        const std::string baseDir = slash == std::string::npos ? "." : path.substr(0, slash);
        try {
            const datawin::BuildOutput built = datawin::BuildWithSideFiles(manifest, baseDir);
            // The first failed write ends the build with 1; files written before it stay on disk.
            if (!WriteAll(argv[4], built.file)) return 1;
            // The audio group files go beside the game file.
            const std::string output = argv[4];
            const size_t outSlash = output.find_last_of('/');
            // The slash is kept so that a name can be appended directly; an empty outDir leaves
            // the files in the working directory.
            const std::string outDir = outSlash == std::string::npos ? "" : output.substr(0, outSlash + 1);
            for (const auto& [name, bytes] : built.sideFiles)
                if (!WriteAll((outDir + name).c_str(), bytes)) return 1;
            // The debug file: the game file's name up to its last "." (in its
            // last component), then ".vvdebug".
            if (!built.debugFile.empty()) {
                const size_t dot = output.find_last_of('.');
                // A dot in a directory name is no extension: "out.d/game" becomes
                // "out.d/game.vvdebug", while "out/data.win" becomes "out/data.vvdebug".
                const bool hasDot =
                    dot != std::string::npos && (outSlash == std::string::npos || dot > outSlash);
                const std::string debugName = (hasDot ? output.substr(0, dot) : output) + ".vvdebug";
                if (!WriteAll(debugName.c_str(), built.debugFile)) return 1;
            }
        } catch (const datawin::BuildError& error) {
            std::fprintf(stderr, "datawin: %s: %s\n", argv[2], error.what());
            return 1;
        }
        return 0;
    }
    if (command == "dump") {
        if (argc != 3) return Usage();
        std::string bytes;
        if (!ReadAll(argv[2], &bytes)) {
            std::fprintf(stderr, "datawin: cannot read %s\n", argv[2]);
            return 1;
        }
        const std::string name = argv[2];
        // The suffix is 8 characters long; the size test keeps compare's start position in range,
        // and an argument that is just ".vvdebug" is dumped as a game file.
        const bool debugFile = name.size() > 8 && name.compare(name.size() - 8, 8, ".vvdebug") == 0;
        const std::vector<uint8_t> file(bytes.begin(), bytes.end());
        const std::string text = debugFile ? datawin::DumpDebugFile(file) : datawin::Dump(file);
        std::fputs(text.c_str(), stdout);
        return 0;
    }
    return Usage();
}
