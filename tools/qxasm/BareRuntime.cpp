#include "BareRuntime.h"

#include <cstdio>

namespace qxasm {

int32_t RuntimeResolver::Variable(const std::string&, int32_t) {
    return 0;
}
int32_t RuntimeResolver::Function(const std::string&) {
    return -1;
}
int32_t RuntimeResolver::Script(int32_t n) {
    return 100000 + n;
}
void InitBareRuntime() {}
int RunProgram(const Program&) {
    std::fprintf(stderr, "qxasm: run is not available yet\n");
    return 1;
}

} // namespace qxasm
