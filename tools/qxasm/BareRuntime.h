// A bare runtime for running assembled code: the variable tables, the global
// object and root container, every registered built-in, and the program's
// bodies entered as scripts with bytecode code objects.
#pragma once

#include "QxAsm.h"

#include <string>

class CCode;

namespace qxasm {

// Resolves names against the runtime's tables (built-ins, variable slots).
class RuntimeResolver : public Resolver {
public:
    int32_t Variable(const std::string& name, int32_t scope) override;
    int32_t Function(const std::string& name) override;
    int32_t Script(int32_t n) override;
};

// Sets up the runtime (once per process).
void InitBareRuntime();
// Enters the program's bodies as scripts with bytecode code objects over a
// game data image of their own; returns the code object of body 0. One
// program is loaded at a time.
CCode* LoadProgram(const Program& program);
// Frees the loaded program's scripts, code objects and image.
void UnloadProgram();
// Runs body 0 of the program as a global script: prints the value it returns
// (undefined when it ends without one) and gives 0. An uncaught exception is
// reported with the program still loaded, through the unhandled-exception
// handler when one is set (its result is the exit code), else as its error
// text with exit code 1; the report ends the process.
int RunProgram(const Program& program);

} // namespace qxasm
