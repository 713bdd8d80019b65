/*
 * Holds the debug state as process-wide globals and answers the resource and memory queries.
 * Console messages pass through one first-in, first-out queue: formatting appends at the back,
 * taking removes from the front, and the size limit is applied on entry. The table counts share
 * one helper that reports no live entries, while the instance count and the memory figure are
 * worked out afresh on each call.
 */
#include "Files/Run/RunDebugServices.h"

#include "Files/Object/Instance.h"
#include "Files/Run/ReferenceServices.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <utility>

uint32_t g_DebugOverlayState = 0;
uint32_t g_DebugOverlayOpenWindows = 0;
float g_DebugOverlayScale = kOverlayDefaultScale;
float g_DebugOverlayOpacity = kOverlayDefaultOpacity;

bool g_GameQuiet = false;
bool g_VMTraceSwitch = false;
bool g_BreakOnError = false;

namespace {

struct DebugConsoleMessage {
    int32_t kind;
    std::string text;
};
std::deque<DebugConsoleMessage> g_debugConsoleQueue;

} // namespace

void ResetDebugOverlay() {
    g_DebugOverlayState = 0;
    g_DebugOverlayOpenWindows = 0;
    g_DebugOverlayScale = kOverlayDefaultScale;
    g_DebugOverlayOpacity = kOverlayDefaultOpacity;
}

void DebugConsole_Output(int32_t kind, const char* format, ...) {
    if (format == nullptr) return;
    // Tested before any formatting, so a full queue costs little. The newest message is the one
    // lost: with 4096 waiting, the next is dropped and the older ones stay in order.
    if (static_cast<int32_t>(g_debugConsoleQueue.size()) >= kDebugConsoleMaxMessages) return;
    char text[kDebugConsoleMaxText + 1];
    va_list args;
    va_start(args, format);
    // vsnprintf returns the length the whole text would have had, so a cut message is no failure:
    // 600 characters return 600 and leave the first 512 plus the terminator in the buffer. Only a
    // negative result, a formatting error, discards the message.
    const int length = std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    if (length < 0) return;
    g_debugConsoleQueue.push_back(DebugConsoleMessage{kind, text});
}

int32_t DebugConsole_PendingCount() {
    return static_cast<int32_t>(g_debugConsoleQueue.size());
}

bool DebugConsole_TakeMessage(int32_t* kind, std::string* text) {
    if (g_debugConsoleQueue.empty()) return false;
    // Moved out before pop_front destroys the element. The message is consumed even when both out
    // pointers are null.
    DebugConsoleMessage message = std::move(g_debugConsoleQueue.front());
    g_debugConsoleQueue.pop_front();
    if (kind != nullptr) *kind = message.kind;
    if (text != nullptr) *text = std::move(message.text);
    return true;
}

void DebugConsole_Clear() {
    g_debugConsoleQueue.clear();
}

namespace {

// A table that does not exist yet: nothing live, its recorded slot count.
int32_t NoLiveEntries(int32_t* highestIndex, int32_t* slotCount, int32_t slots) {
    if (highestIndex != nullptr) *highestIndex = -1;
    if (slotCount != nullptr) *slotCount = slots;
    return 0;
}

} // namespace

// With BufferTableSize at 8 this returns 0, sets the highest index to -1 and the slot count to 8;
// either pointer may be null.
int32_t CountBuffers(int32_t* highestIndex, int32_t* slotCount) {
    return NoLiveEntries(highestIndex, slotCount, BufferTableSize);
}
int32_t MPGrid_CountLive(int32_t* highestIndex, int32_t* slotCount) {
    return NoLiveEntries(highestIndex, slotCount, 0);
}
int32_t Audio_EngineGetNumEmitters(int32_t* highestIndex, int32_t* slotCount) {
    return NoLiveEntries(highestIndex, slotCount, 0);
}
int32_t ParticleSystem_CountLive(int32_t* highestIndex, int32_t* slotCount) {
    return NoLiveEntries(highestIndex, slotCount, g_ParticleSystemSlots);
}
int32_t ParticleType_CountLive(int32_t* highestIndex, int32_t* slotCount) {
    return NoLiveEntries(highestIndex, slotCount, g_ParticleTypeSlots);
}
int32_t Surface_CountLive() {
    return 0;
}
int32_t ParticleEmitter_CountLive() {
    return 0;
}
int32_t TimeSource_CountLive() {
    return 0;
}
int32_t Sprite_CountLive() {
    return 0;
}
int32_t Path_CountLive() {
    return 0;
}
int32_t Font_CountLive() {
    return 0;
}
int32_t Room_CountLive() {
    return 0;
}
int32_t TimeLine_CountLive() {
    return 0;
}

int32_t Room_GetInstanceCount() {
    if (!Room_IsCurrent()) return 0;
    int32_t count = 0;
    // Walks the whole list on each call, so the cost grows with the number of active instances.
    for (const CInstance* instance = Room_GetFirstActive(); instance != nullptr;
         instance = instance->m_pNextActive)
        ++count;
    return count;
}

int64_t GetProcessPrivateBytes() {
    // The resident anonymous pages (heap, stacks, private mappings): the
    // nearest figure Linux keeps to a process's private bytes.
    std::FILE* file = std::fopen("/proc/self/status", "r");
    if (file == nullptr) return -1;
    char line[256];
    // Stays -1 if no line matches, which keeps a missing entry apart from a real figure of 0.
    int64_t kilobytes = -1;
    while (std::fgets(line, sizeof(line), file) != nullptr) {
        long long value = 0;
        // The blank in the format matches any run of spaces or tabs, and the result is 1 only when
        // a number was read. A line giving 2048 kB yields 2048, returned below as 2,097,152 bytes.
        if (std::sscanf(line, "RssAnon: %lld kB", &value) == 1) {
            kilobytes = value;
            break;
        }
    }
    std::fclose(file);
    return kilobytes < 0 ? -1 : kilobytes * 1024;
}
