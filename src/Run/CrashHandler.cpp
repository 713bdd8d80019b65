/*
 * Catches fatal signals, reports them on stderr with the script call stack, writes a dump file and
 * ends the process with status 1. What the handler needs is prepared beforehand:
 * CrashHandler_SetSaveFolder copies the dump folder into a fixed buffer, and CrashHandler_Install
 * loads the unwinder, registers an alternate stack and hooks the signals. Both read g_CommandLine,
 * so they belong after the command line is parsed, and the folder must be set before a fault can
 * use it. After a fault, text goes out through SafeText and plain system calls. AssertionHandler
 * is a separate way out that writes one line and no dump.
 */
#include "Run/CrashHandler.h"

#include "Core/Code.h"
#include "Core/Internal/VMExec.h"
#include "Core/Main.h"
#include "Run/CommandLine.h"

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
// Copied from the options at install time, so the handler does not read them after a fault.
bool g_fullDump = false;
// The dump folder, prepared before any fault (read by the handler).
char g_dumpFolder[kPathSize] = "";

// Text built in a small buffer on the stack and written to its descriptor
// with write(2) whenever the buffer fills and at Flush: no formatting
// routine of the C library runs after a fault, and the handler's stack use
// stays small (a sanitizer's signal stack is a few pages).
class SafeText {
public:
    // The descriptor is not owned, and there is no flush on destruction: text still buffered is
    // lost unless the chain ends in Flush.
    explicit SafeText(int fd) : m_fd(fd) {}
    SafeText& Add(const char* text) {
        if (text == nullptr) text = "(null)";
        while (*text != '\0')
            Put(*text++);
        return *this;
    }
    SafeText& Decimal(int64_t value) {
        uint64_t magnitude = static_cast<uint64_t>(value);
        if (value < 0) {
            Put('-');
            // Negates in unsigned arithmetic, so the smallest int64_t, which has no positive
            // counterpart, still prints correctly.
            magnitude = ~magnitude + 1;
        }
        char digits[24];
        int n = 0;
        // Digits come out lowest first and are then written backwards. The body runs at least
        // once, so 0 prints as one digit.
        do {
            digits[n++] = static_cast<char>('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude != 0);
        while (n > 0)
            Put(digits[--n]);
        return *this;
    }
    // Lower-case hexadecimal, at least `width` digits.
    SafeText& Hex(uint64_t value, int width) {
        // Sixteen digits hold any 64-bit value, and the loop stops there even for a larger width.
        // Signal 11 with width 8 prints as 0000000b.
        char digits[16];
        int n = 0;
        do {
            digits[n++] = "0123456789abcdef"[value & 15];
            value >>= 4;
        } while ((value != 0 || n < width) && n < 16);
        while (n > 0)
            Put(digits[--n]);
        return *this;
    }
    SafeText& Pointer(const void* address) {
        Add("0x");
        return Hex(reinterpret_cast<uintptr_t>(address), 1);
    }
    // Writes what is buffered; false when any write of the text failed.
    bool Flush() {
        size_t done = 0;
        while (done < m_length && m_ok) {
            // One write may take only part of the buffer, so the loop goes on from done. An
            // interrupted call is repeated; a result of 0 counts as a failure, or the loop might
            // never end.
            const ssize_t n = write(m_fd, m_buffer + done, m_length - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0)
                m_ok = false;
            else
                done += static_cast<size_t>(n);
        }
        // Emptied even after a failure, so that Put has room again. m_ok stays false, later
        // flushes write nothing, and the last one still reports the failure.
        m_length = 0;
        return m_ok;
    }

private:
    void Put(char c) {
        if (m_length == sizeof m_buffer) Flush();
        m_buffer[m_length++] = c;
    }

    int m_fd;
    bool m_ok = true;
    size_t m_length = 0;
    char m_buffer[256];
};

void Print(const char* text) {
    SafeText(STDERR_FILENO).Add(text).Flush();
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
    const int in = open(path, O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    char buffer[1024];
    bool ok = true;
    // Reads until the end of the file, because /proc entries do not tell their size in advance.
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

// Creates the folders of a file's path (existing ones are fine): each
// prefix up to a '/' in turn, cut off in place and put back.
void MakeFolders(char* path) {
    // Starts after the first character, so the leading '/' of an absolute path is not cut down to
    // an empty name. For /a/b/x.dmp it makes /a and /a/b; the file name has no '/' after it and is
    // left alone.
    for (char* at = path + 1; *at != '\0'; ++at) {
        if (*at != '/') continue;
        *at = '\0';
        // The result is not checked: an existing folder is the usual case, and a real failure
        // shows when the file is opened.
        mkdir(path, 0777);
        *at = '/';
    }
}

void WriteRegisters(SafeText& text, const void* context) {
#if defined(__x86_64__)
    // For a handler installed with SA_SIGINFO the third argument points to a ucontext_t, which
    // holds the registers as they were at the fault.
    const auto* uc = static_cast<const ucontext_t*>(context);
    static constexpr struct {
        const char* name;
        int index;
    } kRegisters[] = {{"rip", REG_RIP}, {"rsp", REG_RSP}, {"rbp", REG_RBP}, {"rax", REG_RAX},
                      {"rbx", REG_RBX}, {"rcx", REG_RCX}, {"rdx", REG_RDX}, {"rsi", REG_RSI},
                      {"rdi", REG_RDI}, {"r8", REG_R8},   {"r9", REG_R9},   {"r10", REG_R10},
                      {"r11", REG_R11}, {"r12", REG_R12}, {"r13", REG_R13}, {"r14", REG_R14},
                      {"r15", REG_R15}, {"efl", REG_EFL}};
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
    SafeText(STDERR_FILENO).Add("minidump - ").Add(uuid).Add("\n").Flush();

    char path[kPathSize];
    // No system call has failed at this point, so errno says nothing and the message names
    // ENAMETOOLONG itself.
    if (!CrashDumpPath(g_dumpFolder, uuid, path, sizeof path)) {
        SafeText(STDERR_FILENO)
            .Add("CreateFile ")
            .Add(g_dumpFolder)
            .Add(" failed. Error: ")
            .Decimal(ENAMETOOLONG)
            .Add(" \n")
            .Flush();
        return;
    }
    MakeFolders(path);
    // Mode 0600 lets only the file's owner read and write it.
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        SafeText(STDERR_FILENO)
            .Add("CreateFile ")
            .Add(path)
            .Add(" failed. Error: ")
            .Decimal(errno)
            .Add(" \n")
            .Flush();
        return;
    }

    // Stays true only while every checked section was written. In the lines below the write stands
    // left of && ok, so a failed section does not keep the later ones from being tried.
    bool ok = true;
    {
        SafeText head(fd);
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
        ok = head.Flush();
    }
    if (g_fullDump && context != nullptr) {
        SafeText registers(fd);
        registers.Add("\nregisters:\n");
        WriteRegisters(registers, context);
        ok = registers.Flush() && ok;
    }
    // Flushed before the frames are listed: backtrace_symbols_fd writes straight to fd, and text
    // still in the buffer would land after them.
    ok = SafeText(fd).Add("\nbacktrace:\n").Flush() && ok;
    void* frames[kMaxBacktrace];
    const int count = backtrace(frames, kMaxBacktrace);
    // This variant writes to the descriptor without calling malloc, whose heap may be damaged or
    // locked when the fault comes.
    backtrace_symbols_fd(frames, count, fd);
    ok = SafeText(fd).Add("\nmemory map:\n").Flush() && ok;
    ok = CopyFile("/proc/self/maps", fd) && ok;
    if (g_fullDump) {
        ok = SafeText(fd).Add("\nstatus:\n").Flush() && ok;
        ok = CopyFile("/proc/self/status", fd) && ok;
    }
    if (ok)
        Print("Minidump created.\n");
    else
        SafeText(STDERR_FILENO).Add("MiniDumpWriteDump failed. Error: ").Decimal(errno).Add(" \n").Flush();
    SafeText(STDERR_FILENO).Add("Minidump filepath is ").Add(path).Add(".\n").Flush();
    close(fd);
}

// The script stack and the failing function go to stderr before the dump is started, so they are
// already out if making the dump faults again.
void UnhandledExceptionHandler(int signal, siginfo_t* info, void* context) {
    Print("\n");
    Print("Exception detected during headless!\n");
    Print("QXL stack frame is!\n");
    // The script call stack, innermost first, as debug_get_callstack lists it.
    int32_t listed = 0;
    // The limit also ends the walk when damaged memory has turned the chain into a loop.
    for (const ScriptTraceFrame* frame = GetScriptTraceChain(); frame != nullptr && listed < kMaxScriptFrames;
         frame = frame->previous, ++listed) {
        SafeText line(STDERR_FILENO);
        line.Add(frame->name != nullptr ? frame->name : "");
        // Lines are stored from 0 and shown from 1: a stored 11 prints as :12, and a negative one
        // prints no number. The sum is made in 64 bits so that the largest int32_t does not
        // overflow.
        if (frame->line >= 0) line.Add(":").Decimal(int64_t(frame->line) + 1);
        line.Add("\n").Flush();
    }
    const VMExec* exec = g_pCurrentExec;
    // Each pointer is checked, since a fault can also come while no script code is running.
    if (exec != nullptr && exec->pCode != nullptr && exec->pCode->m_pName != nullptr) {
        Print("Failing function is\n");
        SafeText(STDERR_FILENO).Add(exec->pCode->m_pName).Add("\n").Flush();
    }
    CreateMiniDump(info, context);
    // The fault as the runtime error the report logs; the process ends here.
    SafeText(STDERR_FILENO)
        .Add("ERROR!!! :: Exception happened code=")
        .Hex(static_cast<uint32_t>(signal), 8)
        .Add(" address=")
        .Pointer(info != nullptr ? info->si_addr : nullptr)
        .Add("\n")
        .Flush();
    // _exit skips the exit handlers and static destructors, which would run on state the fault may
    // have broken.
    _exit(1);
}

} // namespace

// Builds folder/uuid.dmp without allocating, since the handler calls it. When the result does not
// fit it returns false and leaves out untouched.
bool CrashDumpPath(const char* folder, const char* uuid, char* out, size_t size) {
    const size_t length = std::strlen(folder);
    const bool separator = length > 0 && (folder[length - 1] == '/' || folder[length - 1] == '\\');
    // Counts the name, the .dmp ending and the terminator: the folder dumps with a 36-character
    // uuid needs 5 + 1 + 36 + 4 + 1 = 47 bytes.
    const size_t need = length + (separator ? 0 : 1) + std::strlen(uuid) + 4 + 1;
    if (need > size) return false;
    std::memcpy(out, folder, length);
    size_t at = length;
    if (!separator) out[at++] = '/';
    std::memcpy(out + at, uuid, std::strlen(uuid));
    at += std::strlen(uuid);
    // Five bytes, so the terminator is copied along with the ending.
    std::memcpy(out + at, ".dmp", 5);
    return true;
}

void MakeDumpUuid(char out[37]) {
    uint8_t bytes[16] = {};
    // GRND_NONBLOCK makes the call fail at once instead of waiting when the kernel's random source
    // is not ready.
    ssize_t got = getrandom(bytes, sizeof bytes, GRND_NONBLOCK);
    if (got != static_cast<ssize_t>(sizeof bytes)) {
        // No entropy yet: the time and the process still make the name unique.
        const uint64_t mix = static_cast<uint64_t>(getpid()) * 0x9E3779B97F4A7C15ull ^
                             static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&got));
        std::memcpy(bytes, &mix, sizeof mix);
    }
    // Only the upper bits are replaced and the rest stay random: 0xAB becomes 0x4B here, and 0xFF
    // becomes 0xBF in the next line.
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40); // version 4
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80); // the standard variant
    static constexpr char kHex[] = "0123456789abcdef";
    int at = 0;
    for (int i = 0; i < 16; ++i) {
        // Dashes before bytes 4, 6, 8 and 10 give groups of 8, 4, 4, 4 and 12 digits: 36
        // characters, and the terminator makes 37.
        if (i == 4 || i == 6 || i == 8 || i == 10) out[at++] = '-';
        out[at++] = kHex[bytes[i] >> 4];
        out[at++] = kHex[bytes[i] & 15];
    }
    out[at] = '\0';
}

void CrashHandler_SetSaveFolder(const std::string& saveFolder) {
    // -minidumpdir wins over the save folder. When both are empty the dump goes to the working
    // directory.
    const std::string& folder = g_CommandLine.minidumpDir.empty() ? saveFolder : g_CommandLine.minidumpDir;
    std::snprintf(g_dumpFolder, sizeof g_dumpFolder, "%s", folder.empty() ? "." : folder.c_str());
}

void CrashHandler_Install() {
    if (g_installed) return;
    // Without one of these options the signals keep their default action. g_installed stays false
    // then, so a later call can still install.
    if (!g_CommandLine.headless && !g_CommandLine.minidump && !g_CommandLine.fullMinidump) return;
    g_fullDump = g_CommandLine.fullMinidump;
    // The first backtrace loads the unwinder, which may allocate: done here,
    // not after a fault.
    void* frames[4];
    backtrace(frames, 4);
    stack_t stack{};
    stack.ss_sp = g_alternateStack;
    stack.ss_size = sizeof g_alternateStack;
    // A fault caused by an exhausted stack leaves no room for a handler on that stack. The
    // alternate one is registered for the calling thread only.
    sigaltstack(&stack, nullptr);
    struct sigaction action {};
    action.sa_sigaction = &UnhandledExceptionHandler;
    // SA_ONSTACK selects the alternate stack, and SA_RESETHAND restores the default action on
    // entry, so a second fault of the same kind ends the process instead of entering the handler
    // again.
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
    // _exit does not flush stdio, so the message is pushed out first.
    std::fflush(stderr);
    _exit(1);
}
