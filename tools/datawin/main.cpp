// datawin build MANIFEST.json -o data.win   writes a game data file
// datawin dump data.win                     lists its chunks as JSON
#include "DataWin.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace {

int Usage() {
    std::fprintf(stderr, "usage: datawin build MANIFEST.json -o data.win\n       datawin dump data.win\n");
    return 2;
}

bool ReadAll(const char* path, std::string* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream text;
    text << in.rdbuf();
    *out = text.str();
    return true;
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
        const std::string baseDir = slash == std::string::npos ? "." : path.substr(0, slash);
        try {
            const std::vector<uint8_t> file = datawin::Build(manifest, baseDir);
            std::ofstream out(argv[4], std::ios::binary);
            out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
            if (!out) {
                std::fprintf(stderr, "datawin: cannot write %s\n", argv[4]);
                return 1;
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
        const std::string text = datawin::Dump(std::vector<uint8_t>(bytes.begin(), bytes.end()));
        std::fputs(text.c_str(), stdout);
        return 0;
    }
    return Usage();
}
