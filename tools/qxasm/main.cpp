// qxasm: assembles the bytecode text form, and runs it in a bare runtime.
//
//   qxasm build FILE.qxa -o FILE.bin
//   qxasm run FILE.qxa
#include "BareRuntime.h"
#include "QxAsm.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace {

// Returns the exit status as well as printing, so main can end with `return Usage()`; unreadable
// input, a failed write and an assembly error also give 2.
int Usage() {
    std::fprintf(stderr, "usage: qxasm build FILE.qxa -o FILE.bin\n       qxasm run FILE.qxa\n");
    return 2;
}

bool ReadText(const char* path, std::string* text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream buffer;
    // An empty file inserts no characters, which sets failbit on `buffer` alone, so the result is
    // still true with an empty text.
    buffer << in.rdbuf();
    *text = buffer.str();
    return true;
}

// Assigns build-time ids in order of first use; the loader re-resolves the
// names from the fixup tables.
class BuildResolver : public qxasm::Resolver {
public:
    // The scope is ignored, so self.x and global.x share one id.
    int32_t Variable(const std::string& name, int32_t) override { return Index(m_variables, name); }
    // Never gives the -1 for unknown names: a new name simply gets the next id.
    int32_t Function(const std::string& name) override { return Index(m_functions, name); }

private:
    // An id is the name's position in the list, and names are only appended, so ids handed out
    // stay valid: x, y, x gives 0, 1, 0.
    static int32_t Index(std::vector<std::string>& names, const std::string& name) {
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i] == name) return static_cast<int32_t>(i);
        names.push_back(name);
        return static_cast<int32_t>(names.size() - 1);
    }
    std::vector<std::string> m_variables;
    std::vector<std::string> m_functions;
};

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) return Usage();
    const bool build = std::strcmp(argv[1], "build") == 0;
    const bool run = std::strcmp(argv[1], "run") == 0;
    if (!build && !run) return Usage();
    const char* output = nullptr;
    if (build) {
        if (argc != 5 || std::strcmp(argv[3], "-o") != 0) return Usage();
        output = argv[4];
    } else if (argc != 3) {
        return Usage();
    }
    std::string text;
    if (!ReadText(argv[2], &text)) {
        std::fprintf(stderr, "qxasm: cannot read %s\n", argv[2]);
        return 2;
    }
    try {
        if (build) {
            BuildResolver resolver;
            // Assembly finishes before the output is opened with trunc, so a faulty source leaves
            // an earlier output file untouched.
            const std::vector<uint8_t> bytes = qxasm::Serialize(qxasm::Assemble(text, resolver));
            std::ofstream out(output, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<std::streamsize>(bytes.size()));
            // Closing flushes buffered bytes, so the one test below covers failures to open, write
            // and flush.
            out.close();
            if (!out) {
                std::fprintf(stderr, "qxasm: cannot write %s\n", output);
                return 2;
            }
            return 0;
        }
        qxasm::InitBareRuntime();
        qxasm::RuntimeResolver resolver;
        const qxasm::Program program = qxasm::Assemble(text, resolver);
        return qxasm::RunProgram(program);
    } catch (const qxasm::AssemblyError& error) {
        std::fprintf(stderr, "%s: %s\n", argv[2], error.what());
        return 2;
    }
}
