#include "Platform/Console.h"

#include "Platform/MemoryManager.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

namespace {

TConsole g_debugConsole(true);
TConsole g_outputConsole(false);

std::atomic<ConsoleListener> g_listener{nullptr};
std::atomic<bool> g_outputDebugString{false};

// The output file names are set from the command line at start-up; the lock
// only keeps a line's copy of the name consistent if one changes later.
std::mutex g_fileNameLock;
std::string g_fileName[2]; // [0] -output, [1] -debugoutput

constexpr size_t kLineCapacity = 4096;

// Copies text to standard output, collapsing "\r\n" and "\n\r" into "\n".
void WriteNormalised(const char* text) {
    char out[kLineCapacity];
    size_t n = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        char c = *p;
        if ((c == '\r' && p[1] == '\n') || (c == '\n' && p[1] == '\r')) {
            c = '\n';
            ++p;
        }
        out[n++] = c;
    }
    std::fwrite(out, 1, n, stdout);
    std::fflush(stdout);
}

} // namespace

tagIConsole* DebugConsole = &g_debugConsole;
tagIConsole* OutputConsole = &g_outputConsole;

void SetConsoleListener(ConsoleListener listener) {
    g_listener.store(listener);
}

void SetOutputDebugString(bool on) {
    g_outputDebugString.store(on);
}
bool GetOutputDebugString() {
    return g_outputDebugString.load();
}

void OutputDebugStringA(const char* text) {
    if (text == nullptr) return;
    std::fputs(text, stderr);
    std::fflush(stderr);
}

void SetConsoleOutputFile(bool debugFile, const char* path) {
    std::lock_guard<std::mutex> hold(g_fileNameLock);
    g_fileName[debugFile ? 1 : 0] = path != nullptr ? path : "";
}

int32_t TConsole::Output(const char* format, ...) {
    char text[kLineCapacity];
    if (format == nullptr) return std::snprintf(text, sizeof(text), "\n");

    va_list args;
    va_start(args, format);
    int32_t length = std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    if (length < 0) return length;

    if (ConsoleListener listener = g_listener.load()) listener(text);
    if (g_outputDebugString.load()) OutputDebugStringA(text);

    std::string fileName;
    {
        std::lock_guard<std::mutex> hold(g_fileNameLock);
        fileName = g_fileName[m_debugFile ? 1 : 0];
    }
    if (!fileName.empty()) {
        if (FILE* file = std::fopen(fileName.c_str(), "a+")) {
            std::fprintf(file, "%s", text);
            std::fclose(file);
        }
    }

    WriteNormalised(text);
    return length;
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
        m_capacity += added + 1024;
        m_text = static_cast<char*>(MEMORY_REALLOC(m_text, m_capacity));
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
