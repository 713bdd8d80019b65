// After the memory manager refuses a block, the out-of-memory error unwinds
// the interpreter's levels to the script try that catches it, releasing
// each level's stack temporaries on the way. Memory is short at that point,
// so the unwinding must not allocate through operator new: this process
// replaces the global operator new with one that fails from the refusal
// until the catch code runs, in each interpreter loop.
#include "BareRuntime.h"
#include "QxAsm.h"

#include "../Platform/MemoryListenersSupport.h"
#include "Core/Code.h"
#include "Core/Entries.h"
#include "Core/Exception.h"
#include "Core/Function.h"
#include "Core/GC.h"
#include "Core/Internal/VMExec.h"
#include "Core/RValue.h"
#include "Core/Text.h"
#include "Core/VVObject.h"
#include "Platform/MemoryManager.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

namespace {

// Set from the refused block until the catch code runs.
std::atomic<bool> g_memoryShort{false};
std::atomic<int> g_refusedNews{0};

void* Take(std::size_t size) {
    if (g_memoryShort.load(std::memory_order_relaxed)) {
        g_refusedNews.fetch_add(1, std::memory_order_relaxed);
        throw std::bad_alloc();
    }
    void* block = std::malloc(size != 0 ? size : 1);
    if (block == nullptr) throw std::bad_alloc();
    return block;
}

} // namespace

void* operator new(std::size_t size) {
    return Take(size);
}
void* operator new[](std::size_t size) {
    return Take(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return Take(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return Take(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void operator delete(void* block) noexcept {
    std::free(block);
}
void operator delete[](void* block) noexcept {
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    std::free(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
    std::free(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
    std::free(block);
}

namespace {

// Set by the program just before its array grows.
std::atomic<bool> g_armed{false};

// Once armed, refuses blocks of 256 KiB and more: the array's growth runs
// out of memory.
bool RefuseLargeBlocks(uint64_t size, bool) {
    if (!g_armed.load(std::memory_order_relaxed) || size < (uint64_t{1} << 18)) return false;
    g_memoryShort.store(true, std::memory_order_relaxed);
    return true;
}

void F_Arm(RValue& result, CInstance*, CInstance*, int, RValue*) {
    g_armed.store(true, std::memory_order_relaxed);
    result.kind = VALUE_UNDEFINED;
}

// The first thing the catch code does: memory is plentiful again.
void F_MemoryBack(RValue& result, CInstance*, CInstance*, int, RValue*) {
    g_armed.store(false, std::memory_order_relaxed);
    g_memoryShort.store(false, std::memory_order_relaxed);
    result.kind = VALUE_UNDEFINED;
}

// main calls fill, whose try catches what grow raises: grow keeps a string
// and a value on its stack below the array it grows, fill a string below the
// call, so both levels have temporaries to release.
const char* const kProgram = R"(
.script main
  call.i fill 0
  ret.v
.script fill locals=1
  push.d -1
  conv.d.v
  push.d @catch
  conv.d.v
  call.i @@try_hook@@ 2
  popz.v
  push.s "below the call in fill"
  conv.s.v
  call.i grow 0
  popz.v
  popz.v
  push.s "not caught"
  conv.s.v
  ret.v
catch:
  call.i oom_memory_back 0
  popz.v
  call.i @@try_unhook@@ 0
  popz.v
  push.i -9
  push.v stack.message
  call.i @@finish_catch@@ 0
  popz.v
  pop.v.v local.m
  push.s "caught: "
  conv.s.v
  callc string_copy local.m 1 24
  add.v.v
  ret.v
.script grow locals=2
  push.s "below the array in grow"
  conv.s.v
  push.d 7
  conv.d.v
  pushi.e 0
  pop.v.i local.i
  call.i oom_arm 0
  popz.v
more:
  pushl.v local.i
  pushl.v local.i
  conv.v.i
  pop.v.v local.a[]
  pushl.v local.i
  pushi.e 1
  add.i.v
  pop.v.v local.i
  b more
)";

std::string TextOf(const RValue& value) {
    CFormatBuffer text(256);
    text.Append(&value);
    return text.Text() != nullptr ? text.Text() : "";
}

// One run in one interpreter loop; false, with a message, when it did not
// end in the catch code or operator new was asked for memory meanwhile.
bool RunsClean(const qxasm::Program& program, bool debugger) {
    const char* loop = debugger ? "debugger-aware loop" : "pre-decoded loop";
    CCode* code = qxasm::LoadProgram(program);
    g_VMDebuggerServer = debugger;
    g_refusedNews = 0;
    MemoryManager_SetAllocationRefusal(RefusalOf<RefuseLargeBlocks>());
    CInstance* global = AsInstance(g_pGlobalObject);
    RValueHolder result;
    std::string failure;
    try {
        ExecuteCode(global, global, code, &result, 0);
    } catch (const VVQXLException& error) {
        g_armed = false;
        g_memoryShort = false;
        failure = std::string("uncaught: ") + error.what();
    } catch (const std::bad_alloc&) {
        g_armed = false;
        g_memoryShort = false;
        failure = "std::bad_alloc left the run";
    }
    MemoryManager_SetAllocationRefusal(nullptr);
    g_armed = false;
    g_memoryShort = false;
    g_VMDebuggerServer = false;
    g_ExceptionPending = 0;
    const std::string text = failure.empty() ? TextOf(result) : failure;
    qxasm::UnloadProgram();
    bool clean = true;
    if (text != "caught: Memory allocation failed") {
        std::printf("%s: the run gave \"%s\"\n", loop, text.c_str());
        clean = false;
    }
    if (g_refusedNews != 0) {
        std::printf("%s: operator new was asked for memory %d times while unwinding\n", loop,
                    g_refusedNews.load());
        clean = false;
    }
    return clean;
}

} // namespace

int main() {
    qxasm::InitBareRuntime();
    // The lock that string releases take, made at launch by the runner.
    CreateMemoryManagerMutex();
    RegisterBuiltinFunction("oom_memory_back", F_MemoryBack, 0);
    RegisterBuiltinFunction("oom_arm", F_Arm, 0);
    qxasm::RuntimeResolver resolver;
    const qxasm::Program program = qxasm::Assemble(kProgram, resolver);
    int faults = 0;
    for (const bool debugger : {false, true})
        if (!RunsClean(program, debugger)) ++faults;
    std::printf("%d faults\n", faults);
    return faults == 0 ? 0 : 1;
}
