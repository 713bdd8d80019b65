// Program entry of the runner: everything happens in the restart loop.
#include "Run/Start.h"

int main(int argc, char** argv) {
    return RunnerEntry(argc, argv);
}
