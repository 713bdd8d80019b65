// The queue of asynchronous dialogs (see DialogQueue.h). Requests are kept
// oldest first; only the oldest is ever asked, so the events come in the
// order of the requests, each with its own id.
#include "Input/DialogQueue.h"

#include "Data/DSMap.h"
#include "Events/AsyncRequests.h"

#include <cstdlib>
#include <deque>
#include <string>
#include <utility>

namespace {

// Holds dialogs that scripts ask for until the frame's asynchronous phase can show them.
// RequestDialogAsync stores a request under a fresh id, PumpDialogQueue takes one out, asks it and
// posts the map that MakeDialogAnswerMap builds from the answer. The queue is the only state
// shared between these calls. Passwords pass through it, so both the pump and the reset overwrite
// them with WipeText.
struct QueuedDialog {
    int32_t id;
    DialogRequest request;
};

// Built at first use and never deleted, so it is independent of the order in which static objects
// are made and destroyed.
std::deque<QueuedDialog>& Queue() {
    static std::deque<QueuedDialog>* const queue = new std::deque<QueuedDialog>();
    return *queue;
}

} // namespace

void WipeText(std::string& text) {
    // The volatile access keeps the compiler from dropping writes that nothing reads afterwards.
    // clear() must come last, because the loop takes its length from size().
    volatile char* bytes = text.data();
    for (size_t i = 0; i < text.size(); ++i)
        bytes[i] = 0;
    text.clear();
}

int32_t RequestDialogAsync(DialogRequest request) {
    const int32_t id = TakeAsyncRequestId();
    Queue().push_back(QueuedDialog{id, std::move(request)});
    return id;
}

int32_t MakeDialogAnswerMap(int32_t id, DialogKind kind, const DialogAnswer& answer) {
    const double number = static_cast<double>(id);
    switch (kind) {
    case DialogKind::kInputQuery: {
        // The conditional yields a temporary string whose life the reference extends, so
        // text.c_str() stays valid until the map is made. The answer "12abc" gives value 12, "abc"
        // gives 0, and Cancel gives an empty result with value 0.
        const std::string& text = answer.ok ? answer.text : std::string();
        const DsMapPair pairs[] = {{"id", number, nullptr},
                                   {"result", 0, text.c_str()},
                                   {"value", std::atof(text.c_str()), nullptr},
                                   {"status", answer.ok ? 1.0 : 0.0, nullptr}};
        return CreateDsMapFromPairs(4, pairs);
    }
    case DialogKind::kQuestion: {
        const DsMapPair pairs[] = {{"id", number, nullptr},
                                   {"result", 0, answer.ok ? "1" : ""},
                                   {"value", answer.ok ? 1.0 : 0.0, nullptr},
                                   {"status", answer.ok ? 1.0 : 0.0, nullptr}};
        return CreateDsMapFromPairs(4, pairs);
    }
    case DialogKind::kLogin: {
        // An empty name counts as Cancel and drops the password too. The name "Anna" gives status
        // 5, so an accepted login is at least 2.
        const bool named = answer.ok && !answer.text.empty();
        const DsMapPair pairs[] = {
            {"id", number, nullptr},
            {"username", 0, named ? answer.text.c_str() : ""},
            {"password", 0, named ? answer.password.c_str() : ""},
            {"status", named ? static_cast<double>(answer.text.size() + 1) : 0.0, nullptr}};
        return CreateDsMapFromPairs(4, pairs);
    }
    case DialogKind::kMessage:
    case DialogKind::kOpenFile:
    case DialogKind::kSaveFile:
        break;
    }
    const DsMapPair pairs[] = {{"id", number, nullptr}, {"status", 1, nullptr}};
    return CreateDsMapFromPairs(2, pairs);
}

void PumpDialogQueue() {
    std::deque<QueuedDialog>& queue = Queue();
    if (queue.empty()) return;
    // Taken out before the dialog is asked, so requests added while Ask runs cannot disturb this
    // entry.
    QueuedDialog dialog = std::move(queue.front());
    queue.pop_front();
    DialogAnswer answer = GetDialogs().Ask(dialog.request);
    CreateAsyncEvent(MakeDialogAnswerMap(dialog.id, dialog.request.kind, answer), kAsyncDialogEvent);
    // The login's password lives on only in the event's map.
    WipeText(answer.password);
    WipeText(dialog.request.password);
}

void DialogQueue_Reset() {
    for (QueuedDialog& dialog : Queue())
        WipeText(dialog.request.password);
    Queue().clear();
}

const RunStateRow kDialogQueueRunState{"dialog queue", nullptr, &DialogQueue_Reset};
