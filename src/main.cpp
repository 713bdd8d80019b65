// Program entry of the runner.
//
// The game file is data.win beside the executable unless -game names another.
// A game file that cannot be read ends the process with exit code 1.
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

std::string ExecutableFolder() {
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (n <= 0) return ".";
    path[n] = '\0';
    std::string folder(path);
    size_t slash = folder.rfind('/');
    return slash == std::string::npos ? std::string(".") : folder.substr(0, slash);
}

} // namespace

int main(int argc, char** argv) {
    std::string gameFile = ExecutableFolder() + "/data.win";
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-game") == 0 && i + 1 < argc) gameFile = argv[++i];
    }

    FILE* file = std::fopen(gameFile.c_str(), "rb");
    if (file == nullptr) {
        std::fprintf(stderr, "Unable to find game!!: %s\n", gameFile.c_str());
        return 1;
    }
    std::fclose(file);
    std::fprintf(stderr, "Unable to run game: the game data reader is not built yet\n");
    return 1;
}
