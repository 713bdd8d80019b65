/*
 * Keeps console messages in one bounded first-in, first-out queue inside a single process-wide
 * link object. Messages arrive through the link's Send or straight through the enqueue function,
 * and both end in the same deque. The free functions count, take and clear messages on that
 * object, so they work whichever link is installed.
 */
#include "Base/DebugServicesNull.h"

#include <deque>
#include <utility>

namespace {

struct DebugConsoleMessage {
    int32_t kind;
    std::string text;
};

class NullDebuggerLink final : public IDebuggerLink {
public:
    void Send(int32_t kind, const char* text) override { DebugConsole_Enqueue(kind, text); }
    // Nothing connects, so nothing is waited for or served.
    bool WaitingForConnection() override { return false; }
    void Poll() override {}
    void OnGameRestart() override {}
    bool HoldsGame() override { return false; }
    void AfterRoomChange() override {}
    void BeginModal() override {}
    void EndModal() override {}

    std::deque<DebugConsoleMessage> m_queue;
    // Taking messages leaves this set; DebugConsole_Clear is what resets it.
    bool m_overflow = false;
};

NullDebuggerLink& NullLink() {
    // Never destroyed: instances and values may still reach it while the
    // process ends.
    static NullDebuggerLink* const link = new NullDebuggerLink();
    return *link;
}

} // namespace

IDebuggerLink& GetNullDebuggerLink() {
    return NullLink();
}

void DebugConsole_Enqueue(int32_t kind, const char* text) {
    NullDebuggerLink& link = NullLink();
    // The newest message is the one dropped: with 4096 waiting, the 4097th is not stored and the
    // older ones keep their order.
    if (static_cast<int32_t>(link.m_queue.size()) >= kDebugConsoleMaxMessages) {
        link.m_overflow = true;
        return;
    }
    link.m_queue.push_back(DebugConsoleMessage{kind, text != nullptr ? text : ""});
}

bool DebugConsole_Overflowed() {
    return NullLink().m_overflow;
}

int32_t DebugConsole_PendingCount() {
    return static_cast<int32_t>(NullLink().m_queue.size());
}

bool DebugConsole_TakeMessage(int32_t* kind, std::string* text) {
    std::deque<DebugConsoleMessage>& queue = NullLink().m_queue;
    if (queue.empty()) return false;
    // Moved out before pop_front destroys the element. Either output pointer may be null; the
    // message is consumed all the same.
    DebugConsoleMessage message = std::move(queue.front());
    queue.pop_front();
    if (kind != nullptr) *kind = message.kind;
    if (text != nullptr) *text = std::move(message.text);
    return true;
}

void DebugConsole_Clear() {
    NullLink().m_queue.clear();
    NullLink().m_overflow = false;
}
