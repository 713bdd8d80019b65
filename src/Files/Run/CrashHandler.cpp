/*
 * Turns a fatal signal into a report on stderr and a dump file, then ends the process. Start-up
 * sets the dump folder and installs the handler; both leave their results in globals, because the
 * handler prepares as little as it can after a fault. The handler prints the script call stack and
 * the failing function first, then writes the dump, so the script information is out even if
 * dumping goes wrong. Output goes through a fixed stack buffer and write(2). A separate assertion
 * routine reports through stdio and exits the same way.
 */
#include "Files/Run/CrashHandler.h"

#include "Files/Code/Code_Code.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Run/CommandLine.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

namespace {

// The signals a fault arrives as.
constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
// The call stack lists at most this many script frames (as debug_get_callstack does).
constexpr int32_t kMaxScriptFrames = 100;
constexpr int kMaxBacktrace = 64;
constexpr size_t kPathSize = 4096;

// The alternate stack: large enough for the backtrace walk of a sanitizer build.
alignas(16) char g_alternateStack[256 * 1024];
bool g_installed = false;
bool g_fullDump = false;
// The dump folder, prepared before any fault (read by the handler).
char g_dumpFolder[kPathSize] = "";

// A line built in a buffer on the stack and written with write(2): no
// formatting routine of the C library runs after a fault.
class SafeText {
public:
    // Text past the 1024 bytes of the buffer is dropped silently, so long output has to be split
    // over several objects, as the dump does with its sections.
    SafeText& Add(const char* text) {
        if (text == nullptr) text = "(null)";
        while (*text != '\0' && m_length < sizeof(m_buffer))
            m_buffer[m_length++] = *text++;
        return *this;
    }
    SafeText& Decimal(int64_t value) {
        if (value < 0) {
            Add("-");
            value = -value;
        }
        // Digits come out lowest first and are copied back in reverse: 305 is stored as 5, 0, 3.
        // An int64_t has at most 19 digits, so 24 places are enough, and the do loop still gives
        // one digit for 0.
        char digits[24];
        int n = 0;
        do {
            digits[n++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0 && n < 23);
        while (n > 0 && m_length < sizeof(m_buffer))
            m_buffer[m_length++] = digits[--n];
        return *this;
    }
    // Lower-case hexadecimal, at least `width` digits.
    SafeText& Hex(uint64_t value, int width) {
        char digits[17];
        int n = 0;
        // Zeros are added until the width is reached: 11 with width 8 gives 0000000b. Sixteen
        // digits hold any 64-bit value, so a larger width has no effect.
        do {
            digits[n++] = "0123456789abcdef"[value & 15];
            value >>= 4;
        } while ((value != 0 || n < width) && n < 16);
        while (n > 0 && m_length < sizeof(m_buffer))
            m_buffer[m_length++] = digits[--n];
        return *this;
    }
    SafeText& Pointer(const void* address) {
        Add("0x");
        return Hex(reinterpret_cast<uintptr_t>(address), 1);
    }
    // Writes the text to fd; false when a write failed.
    bool WriteTo(int fd) const {
        size_t done = 0;
        // write may take only part of the text or be interrupted by a signal; the loop goes on
        // from the first byte not yet written.
        while (done < m_length) {
            const ssize_t n = write(fd, m_buffer + done, m_length - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }

private:
    char m_buffer[1024];
    size_t m_length = 0;
};

void Print(const char* text) {
    SafeText().Add(text).WriteTo(STDERR_FILENO);
}

const char* SignalName(int signal) {
    switch (signal) {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGBUS:
        return "SIGBUS";
    case SIGILL:
        return "SIGILL";
    case SIGFPE:
        return "SIGFPE";
    case SIGABRT:
        return "SIGABRT";
    default:
        return "signal";
    }
}

// Copies a file of the process (a /proc entry) into fd.
bool CopyFile(const char* path, int fd) {
    // The file is read until read returns 0 and not by its size, since /proc entries report a size
    // of 0. A short write continues from where it stopped, and a failed one closes the input
    // before returning.
    const int in = open(path, O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    char buffer[4096];
    bool ok = true;
    while (true) {
        const ssize_t n = read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        ssize_t done = 0;
        while (done < n) {
            const ssize_t w = write(fd, buffer + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                close(in);
                return false;
            }
            done += w;
        }
    }
    close(in);
    return ok;
}

// Creates the folder and the folders above it (existing ones are fine).
void MakeFolders(const char* folder) {
    char path[kPathSize];
    size_t length = 0;
    while (folder[length] != '\0' && length + 1 < sizeof path) {
        path[length] = folder[length];
        ++length;
    }
    path[length] = '\0';
    // Each prefix is cut off in place with a terminator, made, and then restored: "/a/b" makes
    // "/a", then "/a/b". Starting at 1 keeps a leading slash from giving an empty path. The
    // results of mkdir are ignored; a folder that could not be made shows up when the dump file is
    // opened.
    for (size_t i = 1; i <= length; ++i) {
        if (i == length || path[i] == '/') {
            const char saved = path[i];
            path[i] = '\0';
            mkdir(path, 0777);
            path[i] = saved;
        }
    }
}

void WriteRegisters(SafeText& text, const void* context) {
#if defined(__x86_64__)
    const auto* uc = static_cast<const ucontext_t*>(context);
    static constexpr struct {
        const char* name;
        int index;
    } kRegisters[] = {{"rip", REG_RIP}, {"rsp", REG_RSP}, {"rbp", REG_RBP}, {"rax", REG_RAX},
                      {"rbx", REG_RBX}, {"rcx", REG_RCX}, {"rdx", REG_RDX}, {"rsi", REG_RSI},
                      {"rdi", REG_RDI}, {"r8", REG_R8},   {"r9", REG_R9},   {"r10", REG_R10},
                      {"r11", REG_R11}, {"r12", REG_R12}, {"r13", REG_R13}, {"r14", REG_R14},
                      {"r15", REG_R15}, {"efl", REG_EFL}};
    // Each row takes at most 25 bytes, so the 18 registers need about 450 and fit one SafeText
    // together with the heading.
    for (const auto& reg : kRegisters)
        text.Add(reg.name)
            .Add(" = 0x")
            .Hex(static_cast<uint64_t>(uc->uc_mcontext.gregs[reg.index]), 16)
            .Add("\n");
#else
    (void)context;
    text.Add("(not available)\n");
#endif
}

// Writes one dump file for the fault (info and context null when none).
void CreateMiniDump(const siginfo_t* info, const void* context) {
    char uuid[37];
    MakeDumpUuid(uuid);
    Print("CreateMiniDump called...\n");
    SafeText().Add("minidump - ").Add(uuid).Add("\n").WriteTo(STDERR_FILENO);

    char path[kPathSize];
    // The path is checked before anything is created, so a folder name too long for the buffer
    // leaves no folders or file behind.
    if (!CrashDumpPath(g_dumpFolder, uuid, path, sizeof path)) {
        SafeText()
            .Add("CreateFile ")
            .Add(g_dumpFolder)
            .Add(" failed. Error: ")
            .Decimal(ENAMETOOLONG)
            .Add(" \n")
            .WriteTo(STDERR_FILENO);
        return;
    }
    MakeFolders(g_dumpFolder);
    // Mode 0600 lets only the owner read the dump, which holds addresses and the process's memory
    // map.
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        SafeText()
            .Add("CreateFile ")
            .Add(path)
            .Add(" failed. Error: ")
            .Decimal(errno)
            .Add(" \n")
            .WriteTo(STDERR_FILENO);
        return;
    }

    bool ok = true;
    {
        SafeText head;
        head.Add("Crash dump ").Add(uuid).Add("\n");
        head.Add("kind: ").Add(g_fullDump ? "full" : "small").Add("\n");
        head.Add("process: ")
            .Decimal(getpid())
            .Add("\nthread: ")
            .Decimal(static_cast<int64_t>(syscall(SYS_gettid)));
        head.Add("\n");
        if (info != nullptr) {
            head.Add("signal: ").Decimal(info->si_signo).Add(" (").Add(SignalName(info->si_signo)).Add(")\n");
            head.Add("code: ").Decimal(info->si_code).Add("\naddress: ").Pointer(info->si_addr).Add("\n");
        }
        ok = head.WriteTo(fd);
    }
    if (g_fullDump && context != nullptr) {
        SafeText registers;
        registers.Add("\nregisters:\n");
        WriteRegisters(registers, context);
        // The write stands before "&& ok" here and below, so each later section is still attempted
        // after an earlier one failed and ok remembers the failure.
        ok = registers.WriteTo(fd) && ok;
    }
    ok = SafeText().Add("\nbacktrace:\n").WriteTo(fd) && ok;
    void* frames[kMaxBacktrace];
    const int count = backtrace(frames, kMaxBacktrace);
    // The variant that writes to a descriptor is used because backtrace_symbols would allocate its
    // result with malloc. It returns nothing, so its failures do not reach ok.
    backtrace_symbols_fd(frames, count, fd);
    ok = SafeText().Add("\nmemory map:\n").WriteTo(fd) && ok;
    ok = CopyFile("/proc/self/maps", fd) && ok;
    if (g_fullDump) {
        ok = SafeText().Add("\nstatus:\n").WriteTo(fd) && ok;
        ok = CopyFile("/proc/self/status", fd) && ok;
    }
    if (ok)
        Print("Minidump created.\n");
    else
        SafeText().Add("MiniDumpWriteDump failed. Error: ").Decimal(errno).Add(" \n").WriteTo(STDERR_FILENO);
    SafeText().Add("Minidump filepath is ").Add(path).Add(".\n").WriteTo(STDERR_FILENO);
    close(fd);
}

// Runs on the alternate stack where one is registered for the thread. It does not return: going
// back would repeat the faulting instruction.
void UnhandledExceptionHandler(int signal, siginfo_t* info, void* context) {
    Print("\n");
    Print("Exception detected during headless!\n");
    Print("QXL stack frame is!\n");
    // The script call stack, innermost first, as debug_get_callstack lists it.
    int32_t listed = 0;
    for (const ScriptTraceFrame* frame = GetScriptTraceChain(); frame != nullptr && listed < kMaxScriptFrames;
         frame = frame->previous, ++listed) {
        SafeText line;
        line.Add(frame->name != nullptr ? frame->name : "");
        // Stored lines count from 0 and are printed from 1; a negative line means none is printed.
        // Widening before the addition keeps the largest int32_t from overflowing.
        if (frame->line >= 0) line.Add(":").Decimal(int64_t(frame->line) + 1);
        line.Add("\n").WriteTo(STDERR_FILENO);
    }
    const VMExec* exec = g_pCurrentExec;
    if (exec != nullptr && exec->pCode != nullptr && exec->pCode->m_pName != nullptr) {
        Print("Failing function is\n");
        SafeText().Add(exec->pCode->m_pName).Add("\n").WriteTo(STDERR_FILENO);
    }
    CreateMiniDump(info, context);
    // The fault as the runtime error the report logs; the process ends here.
    SafeText()
        .Add("ERROR!!! :: Exception happened code=")
        .Hex(static_cast<uint32_t>(signal), 8)
        .Add(" address=")
        .Pointer(info != nullptr ? info->si_addr : nullptr)
        .Add("\n")
        .WriteTo(STDERR_FILENO);
    // _exit skips exit handlers, static destructors and stdio flushing, which could touch state
    // the fault left broken.
    _exit(1);
}

} // namespace

bool CrashDumpPath(const char* folder, const char* uuid, char* out, size_t size) {
    const size_t length = std::strlen(folder);
    const bool separator = length > 0 && (folder[length - 1] == '/' || folder[length - 1] == '\\');
    // The sum is folder, optional separator, id, ".dmp" and the terminator. "/tmp" with a
    // 36-character id needs 4 + 1 + 36 + 4 + 1 = 46 bytes, and "/tmp/" needs the same.
    const size_t need = length + (separator ? 0 : 1) + std::strlen(uuid) + 4 + 1;
    if (need > size) return false;
    std::memcpy(out, folder, length);
    size_t at = length;
    if (!separator) out[at++] = '/';
    std::memcpy(out + at, uuid, std::strlen(uuid));
    at += std::strlen(uuid);
    // Five bytes are copied so that the terminator comes along with the extension.
    std::memcpy(out + at, ".dmp", 5);
    return true;
}

void MakeDumpUuid(char out[37]) {
    uint8_t bytes[16] = {};
    // GRND_NONBLOCK makes the call return at once instead of waiting for the entropy pool, which
    // matters inside a fault handler.
    ssize_t got = getrandom(bytes, sizeof bytes, GRND_NONBLOCK);
    if (got != static_cast<ssize_t>(sizeof bytes)) {
        // No entropy yet: the time and the process still make the name unique.
        const uint64_t mix = static_cast<uint64_t>(getpid()) * 0x9E3779B97F4A7C15ull ^
                             static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&got));
        std::memcpy(bytes, &mix, sizeof mix);
    }
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40); // version 4
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80); // the standard variant
    static constexpr char kHex[] = "0123456789abcdef";
    int at = 0;
    for (int i = 0; i < 16; ++i) {
        // Dashes before bytes 4, 6, 8 and 10 give groups of 8, 4, 4, 4 and 12 digits: 36
        // characters, and the terminator fills the 37th.
        if (i == 4 || i == 6 || i == 8 || i == 10) out[at++] = '-';
        out[at++] = kHex[bytes[i] >> 4];
        out[at++] = kHex[bytes[i] & 15];
    }
    out[at] = '\0';
}

void CrashHandler_SetSaveFolder(const std::string& saveFolder) {
    // A dump folder from the command line wins over the save folder; if both are empty the current
    // directory is used.
    const std::string& folder = g_CommandLine.minidumpDir.empty() ? saveFolder : g_CommandLine.minidumpDir;
    std::snprintf(g_dumpFolder, sizeof g_dumpFolder, "%s", folder.empty() ? "." : folder.c_str());
}

bool CrashHandler_Installed() {
    return g_installed;
}

void CrashHandler_Install() {
    if (g_installed) return;
    // Without one of these switches nothing is installed and g_installed stays false, so a later
    // call can still install.
    if (!g_CommandLine.headless && !g_CommandLine.minidump && !g_CommandLine.fullMinidump) return;
    g_fullDump = g_CommandLine.fullMinidump;
    // The first backtrace loads the unwinder, which may allocate: done here,
    // not after a fault.
    void* frames[4];
    backtrace(frames, 4);
    stack_t stack{};
    stack.ss_sp = g_alternateStack;
    stack.ss_size = sizeof g_alternateStack;
    // A stack overflow leaves no room on the normal stack for a handler, hence the separate one.
    // sigaltstack registers it for the calling thread only.
    sigaltstack(&stack, nullptr);
    struct sigaction action {};
    action.sa_sigaction = &UnhandledExceptionHandler;
    // SA_RESETHAND restores the default action on entry, so a second fault of the same signal
    // inside the handler ends the process instead of looping.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (int signal : kFaultSignals)
        sigaction(signal, &action, nullptr);
    g_installed = true;
}

void AssertionHandler(int32_t kind, const char* file, int32_t line, const char* module) {
    std::fprintf(stderr, "Error type %d at %s line %d in %s", kind, file != nullptr ? file : "", line,
                 module != nullptr ? module : "");
    std::fputc('\n', stderr);
    // _exit does not flush stdio, so the message is flushed first.
    std::fflush(stderr);
    _exit(1);
}
