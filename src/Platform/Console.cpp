#include "Platform/Console.h"

#include "Platform/MemoryManager.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

namespace {

TConsole g_debugConsole(true);
TConsole g_outputConsole(false);

std::atomic<IConsoleListener*> g_listener{nullptr};
// Live ConsoleBatchScopes: while above 0 a line is not flushed on its own.
std::atomic<int32_t> g_batchDepth{0};
std::atomic<bool> g_outputDebugString{false};

// The output file names are set from the command line at start-up; the lock
// only keeps a line's copy of the name consistent if one changes later.
std::mutex g_fileNameLock;
std::string g_fileName[2]; // [0] -output, [1] -debugoutput
// Whether each name is set, so that a line with no file to go to takes no lock.
std::atomic<bool> g_hasFileName[2] = {false, false};

constexpr size_t kLineCapacity = 4096;

// Copies text (length bytes) to standard output, collapsing "\r\n" and
// "\n\r" into "\n"; text without a carriage return goes out as it is.
void WriteNormalised(const char* text, size_t length) {
    char out[kLineCapacity];
    const char* from = text;
    size_t n = length;
    if (std::memchr(text, '\r', length) != nullptr) {
        n = 0;
        for (const char* p = text; *p != '\0'; ++p) {
            char c = *p;
            if ((c == '\r' && p[1] == '\n') || (c == '\n' && p[1] == '\r')) {
                c = '\n';
                ++p;
            }
            out[n++] = c;
        }
        from = out;
    }
    std::fwrite(from, 1, n, stdout);
    if (g_batchDepth.load(std::memory_order_relaxed) == 0) std::fflush(stdout);
}

} // namespace

tagIConsole* DebugConsole = &g_debugConsole;
tagIConsole* OutputConsole = &g_outputConsole;

ConsoleBatchScope::ConsoleBatchScope() {
    g_batchDepth.fetch_add(1, std::memory_order_relaxed);
}

ConsoleBatchScope::~ConsoleBatchScope() {
    if (g_batchDepth.fetch_sub(1, std::memory_order_relaxed) == 1) std::fflush(stdout);
}

IConsoleListener* SetConsoleListener(IConsoleListener* listener) {
    return g_listener.exchange(listener);
}

void SetOutputDebugString(bool on) {
    g_outputDebugString.store(on);
}
bool GetOutputDebugString() {
    return g_outputDebugString.load();
}

void OutputDebugStringA(const char* text) {
    if (text == nullptr) return;
    // Lines a batch holds back come first, as they would without it.
    if (g_batchDepth.load(std::memory_order_relaxed) > 0) std::fflush(stdout);
    std::fputs(text, stderr);
    std::fflush(stderr);
}

void SetConsoleOutputFile(bool debugFile, const char* path) {
    std::lock_guard<std::mutex> hold(g_fileNameLock);
    g_fileName[debugFile ? 1 : 0] = path != nullptr ? path : "";
    g_hasFileName[debugFile ? 1 : 0].store(path != nullptr && *path != '\0');
}

int32_t TConsole::Output(const char* format, ...) {
    char text[kLineCapacity];
    if (format == nullptr) return std::snprintf(text, sizeof(text), "\n");

    va_list args;
    va_start(args, format);
    // A line formatted by the caller ("%s" of a text that fits) is used in
    // place; anything else is formatted into the line buffer.
    const char* line = nullptr;
    int32_t length = -1;
    if (format[0] == '%' && format[1] == 's' && format[2] == '\0') {
        const char* given = va_arg(args, const char*);
        const size_t size = given != nullptr ? std::strlen(given) : 0;
        if (size < sizeof(text)) {
            line = given;
            length = static_cast<int32_t>(size);
        }
    }
    va_end(args);
    if (line == nullptr) {
        va_start(args, format);
        length = std::vsnprintf(text, sizeof(text), format, args);
        va_end(args);
        if (length < 0) return length;
        line = text;
    }
    Emit(line, static_cast<size_t>(length) < sizeof(text) ? static_cast<size_t>(length) : std::strlen(line));
    return length;
}

void TConsole::Emit(const char* text, size_t length) {
    if (IConsoleListener* listener = g_listener.load()) listener->Line(text);
    if (g_outputDebugString.load()) OutputDebugStringA(text);

    if (g_hasFileName[m_debugFile ? 1 : 0].load()) {
        // Copied into a fixed buffer: a line (the out-of-memory report among
        // them) is written without allocating.
        char fileName[4096];
        {
            std::lock_guard<std::mutex> hold(g_fileNameLock);
            const std::string& name = g_fileName[m_debugFile ? 1 : 0];
            const size_t n = std::min(name.size(), sizeof(fileName) - 1);
            std::memcpy(fileName, name.data(), n);
            fileName[n] = '\0';
        }
        if (fileName[0] != '\0') {
            if (FILE* file = std::fopen(fileName, "a+")) {
                std::fprintf(file, "%s", text);
                std::fclose(file);
            }
        }
    }

    WriteNormalised(text, length);
}

TErrStreamConsole::TErrStreamConsole()
    : m_capacity(kInitialCapacity), m_length(0), m_text(static_cast<char*>(MEMORY_ALLOC(kInitialCapacity))) {
    m_text[0] = '\0';
}

TErrStreamConsole::~TErrStreamConsole() {
    MEMORY_FREE(m_text);
}

const char* TErrStreamConsole::Append(const char* format, va_list args) {
    // Each thread formats into its own scratch buffer, so error builders on
    // different threads cannot mix their text.
    static thread_local char scratch[16384];
    int length = std::vsnprintf(scratch, sizeof(scratch), format, args);
    if (length < 0) return m_text + m_length;
    if (static_cast<size_t>(length) >= sizeof(scratch)) length = sizeof(scratch) - 1;

    uint32_t added = static_cast<uint32_t>(length);
    if (m_length + added + 2 >= m_capacity) {
        char* grown = static_cast<char*>(MEMORY_REALLOC(m_text, m_capacity + added + 1024));
        // Out of memory: the text so far stays, this part is left out.
        if (grown == nullptr) return m_text + m_length;
        m_text = grown;
        m_capacity += added + 1024;
    }
    char* start = m_text + m_length;
    std::memcpy(start, scratch, added + 1);
    m_length += added;
    return start;
}

const char* TErrStreamConsole::Printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const char* text = Append(format, args);
    va_end(args);
    return text;
}

int32_t TErrStreamConsole::Output(const char* format, ...) {
    va_list args;
    va_start(args, format);
    uint32_t before = m_length;
    Append(format, args);
    va_end(args);
    return static_cast<int32_t>(m_length - before);
}
