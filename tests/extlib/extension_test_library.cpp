// An extension package's library: plain exports of numbers and texts, a
// function taking script values (found under its mangled name), the
// routines a package runs at game start and end, and the initialiser that
// receives the runner interface table, through which the other functions
// reach the runner. Built twice: with EXTENSION_C_INITIALISER the
// initialiser is an extern "C" export, otherwise a C++ one.
#include "Extensions/RunnerInterface.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

VVRunnerInterface g_runner;
size_t g_size = 0;

void Keep(const VVRunnerInterface* table, size_t size) {
    g_size = size;
    if (size == sizeof g_runner) std::memcpy(&g_runner, table, size);
    g_runner.printOutput("initialised with %zu bytes\n", size);
}

} // namespace

#ifdef EXTENSION_C_INITIALISER
extern "C" void VVExtensionInitialise(const VVRunnerInterface* table, size_t size) {
    Keep(table, size);
}
#else
void VVExtensionInitialise(const VVRunnerInterface* table, unsigned long size) {
    Keep(table, size);
}
#endif

// A function of script values: "argc:<count> first:<first argument>".
void ext_values(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    char text[64];
    std::snprintf(text, sizeof text, "argc:%d first:%g", argc, argc > 0 ? g_runner.argReal(args, 0) : -1.0);
    g_runner.valueSetText(&result, text);
}

// A struct of script values: {x: the first argument, name: "ext"}, and its
// member names counted through the table.
void ext_struct(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    g_runner.structCreate(&result);
    g_runner.structAddReal(&result, "x", g_runner.argReal(args, 0));
    g_runner.structAddText(&result, "name", "ext");
    const char* names[4] = {};
    int count = 1;
    const int total = g_runner.structMemberNames(&result, names, &count);
    g_runner.printOutput("members:%d stored:%d kind:%s\n", total, count, g_runner.valueKindName(&result));
}

extern "C" {

double ext_add(double a, double b) {
    return a + b;
}

const char* ext_greet(const char* name, double times) {
    static char buffer[128];
    std::snprintf(buffer, sizeof buffer, "hello %s x%g", name != nullptr ? name : "(null)", times);
    return buffer;
}

double ext_sum5(double a, double b, double c, double d, double e) {
    return a + 2 * b + 3 * c + 4 * d + 5 * e;
}

const char* ext_null_text() {
    return nullptr;
}

// What the runner answers through the interface table.
const char* ext_interface() {
    static std::string text;
    int add = -1;
    const bool found = g_runner.functionFindId("ext_add", &add);
    char* copy = g_runner.copyText("copied");
    void* mutex = g_runner.mutexCreate("ext lock");
    g_runner.mutexLock(mutex);
    g_runner.mutexUnlock(mutex);
    g_runner.mutexDestroy(mutex);
    struct PackageList {
        unsigned long long head;
        unsigned long long count;
        const void* const* packages;
    };
    const auto* list = static_cast<const PackageList*>(g_runner.packageList);
    char buffer[256];
    std::snprintf(buffer, sizeof buffer,
                  "version:%s title:%s half:%g packages:%llu/%d add:%d/%d copy:%s mutex:%d",
                  g_runner.packageVersion("pkg"), g_runner.optionText("pkg", "title"),
                  g_runner.optionReal("pkg", "half"), list->count, list->packages[0] == nullptr ? 0 : 1,
                  found ? 1 : 0, add, copy, mutex != nullptr ? 1 : 0);
    g_runner.release(copy);
    text = buffer;
    return text.c_str();
}

double ext_start() {
    g_runner.printOutput("ext_start ran\n");
    return 1;
}

double ext_stop() {
    g_runner.printOutput("ext_stop ran\n");
    return 1;
}
}

// The options file's pre-graphics hook: runs before the game file is read,
// so it reaches nothing of the runner.
extern "C" void PreGraphicsInitialisation(const char* argument) {
    std::printf("pre-graphics hook: %s\n", argument != nullptr ? argument : "(null)");
    std::fflush(stdout);
}
