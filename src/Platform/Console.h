// The console family through which every log line of the runner goes.
//
// DebugConsole and OutputConsole each send a line to an optional listener, to
// the debug-string channel when that is switched on, appended to their output
// file when one is set, and to standard output.
#pragma once

#include <cstddef>
#include <cstdint>

struct tagIConsole {
    virtual ~tagIConsole() = default;
    virtual bool IsAvailable() = 0;
    virtual int32_t Output(const char* format, ...) __attribute__((format(printf, 2, 3))) = 0;
};

class TConsole : public tagIConsole {
public:
    explicit constexpr TConsole(bool debugFile) : m_debugFile(debugFile) {}
    bool IsAvailable() override { return true; }
    int32_t Output(const char* format, ...) override __attribute__((format(printf, 2, 3)));

private:
    // Sends a finished line (length bytes) to the listener, the channel, the
    // file and standard output.
    void Emit(const char* text, size_t length);
    bool m_debugFile;
};

// Discards everything it is given.
class DummyConsole : public tagIConsole {
public:
    bool IsAvailable() override { return true; }
    int32_t Output(const char*, ...) override { return 0; }
};

// Collects text in memory; error builders print a message and a call stack
// into one and take the text afterwards.
class TErrStreamConsole : public tagIConsole {
public:
    static constexpr uint32_t kInitialCapacity = 102400;
    TErrStreamConsole();
    ~TErrStreamConsole() override;
    TErrStreamConsole(const TErrStreamConsole&) = delete;
    TErrStreamConsole& operator=(const TErrStreamConsole&) = delete;

    bool IsAvailable() override { return true; }
    int32_t Output(const char* format, ...) override __attribute__((format(printf, 2, 3)));
    // Appends formatted text; returns a pointer to the text just appended.
    const char* Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    const char* GetText() const { return m_text; }
    uint32_t GetCapacity() const { return m_capacity; }

private:
    const char* Append(const char* format, __builtin_va_list args);
    uint32_t m_capacity;
    uint32_t m_length;
    char* m_text;
};

extern tagIConsole* DebugConsole;
extern tagIConsole* OutputConsole;

// Receives every console line (the debug overlay's log window installs one),
// on whichever thread printed it, before the line goes anywhere else.
class IConsoleListener {
public:
    virtual void Line(const char* text) = 0;

protected:
    ~IConsoleListener() = default;
};
// Installs the listener (not owned; it must stay alive while any thread may
// print, so it is usually static; null removes it); returns the one set before.
IConsoleListener* SetConsoleListener(IConsoleListener* listener);

// The debug-string channel (-outputdebugstring, debug_event "OutputDebugOn").
void SetOutputDebugString(bool on);
bool GetOutputDebugString();
// Writes a line to the platform's debug-string channel (standard error here).
void OutputDebugStringA(const char* text);

// Output files of the two consoles: -debugoutput for the debug console,
// -output for the output console. Null or empty switches the file off.
void SetConsoleOutputFile(bool debugFile, const char* path);

// While one is alive, console lines reach standard output through its
// buffer without a flush per line; the flush comes when the last one ends.
// For long runs of log lines, such as one per chunk of a game file, where a
// write per line would cost far more than the work being logged.
class ConsoleBatchScope {
public:
    ConsoleBatchScope();
    ~ConsoleBatchScope();
    ConsoleBatchScope(const ConsoleBatchScope&) = delete;
    ConsoleBatchScope& operator=(const ConsoleBatchScope&) = delete;
};
