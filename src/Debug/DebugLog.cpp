// The log window: the console's lines, bounded in size, and the command line
// below them with its history and completion popup.
#include <imgui.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "Base/DebugServices.h"
#include "Core/Function.h"
#include "Core/GameData.h"
#include "Core/Variable.h"
#include "Debug/DebugOverlay.h"
#include "Debug/DebugOverlayWindows.h"
#include "Objects/ObjectMain.h"
#include "Platform/Console.h"
#include "Platform/Mutex.h"

namespace {

// The log text and its lock; console lines arrive from any thread.
struct LogText {
    // Every reader and writer of text in this file holds this mutex, either through LogLock or,
    // around a command in Draw, by a direct Lock and Unlock.
    CNamedMutex lock{"g_ImGuiTextMutex"};
    std::string text;
};
// The object is built on the first call, and C++ makes that initialisation thread-safe, so two
// threads logging their first line together still share one mutex and one string.
LogText& Log() {
    static LogText log;
    return log;
}

// Scope guard for the log mutex. Draw releases the mutex by hand while its guard is alive, and has
// to take it again before the scope ends so that the destructor's Unlock stays balanced.
class LogLock {
public:
    LogLock() { Log().lock.Lock(); }
    ~LogLock() { Log().lock.Unlock(); }
    LogLock(const LogLock&) = delete;
    LogLock& operator=(const LogLock&) = delete;
};

// The set is spelled out rather than taken from the C library, so the locale plays no part and a
// negative char, such as a UTF-8 byte, simply matches nothing.
bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Case-sensitive substring test. An empty word matches every name that is not null.
bool ContainsWord(const char* name, const char* word) {
    return name != nullptr && std::strstr(name, word) != nullptr;
}

} // namespace

// ---------------------------------------------------------------------------
// The log text.

void DebugLog_Append(const char* text) {
    if (text == nullptr) return;
    LogLock hold;
    std::string& log = Log().text;
    log.append(text);
    // A text of exactly kDebugLogLimit characters is kept whole.
    if (log.size() <= static_cast<size_t>(kDebugLogLimit)) return;
    const size_t excess = log.size() - static_cast<size_t>(kDebugLogLimit);
    // The cut point: right after the first line break (CR, LF, CR LF or LF
    // CR) that ends beyond the first `excess` characters.
    size_t i = 0;
    // With 10250 characters excess is 10. A break ending at 10 is passed over, and one ending at
    // 15 removes 15 characters and leaves 10235. If no break ends past excess, nothing is erased
    // and the next append scans again.
    while (i < log.size()) {
        const char c = log[i];
        if (c == '\r' || c == '\n') {
            size_t after = i + 1;
            // Two different break characters in a row count as one break, so a cut never splits CR
            // LF. Two equal ones are two breaks, the second ending an empty line.
            if (after < log.size() && (log[after] == '\r' || log[after] == '\n') && log[after] != c) ++after;
            if (after > excess) {
                log.erase(0, after);
                return;
            }
            i = after;
        } else {
            ++i;
        }
    }
}

std::string DebugLog_Text() {
    // The result is copied before the guard's destructor runs, so an append from another thread
    // cannot change the string during the copy.
    LogLock hold;
    return Log().text;
}

void DebugLog_Clear() {
    LogLock hold;
    // The temporary takes over the old buffer and frees it at the end of the statement, whereas
    // clear() would normally keep the capacity.
    std::string().swap(Log().text);
}

// ---------------------------------------------------------------------------
// Tokens and completion.

int32_t DebugConsole_Tokenize(char* line, std::vector<char*>* tokens) {
    // The tokens are pointers into line, so the caller's buffer must be writable and outlive them.
    // For example, foo "a b" c gives three tokens, the second still carrying its quotes.
    tokens->clear();
    if (line == nullptr) return 0;
    char* p = line;
    while (*p != '\0') {
        while (*p != '\0' && IsSpace(*p))
            ++p;
        if (*p == '\0') break;
        char* start = p;
        bool quoted = false;
        while (*p != '\0' && (quoted || !IsSpace(*p))) {
            // A quote switches the state anywhere in a token, so ab"c d" is one token, and an
            // unclosed quote runs to the end of the line.
            if (*p == '"') quoted = !quoted;
            ++p;
        }
        tokens->push_back(start);
        // The terminator replaces the white space that ended the token. At the end of the line p
        // stays on the existing terminator, which stops the outer loop.
        if (*p != '\0') *p++ = '\0';
    }
    return static_cast<int32_t>(tokens->size());
}

// The list holds pointers to the names, not copies, so it is usable only as long as the tables it
// was gathered from keep those strings in place.
std::vector<const char*> DebugConsole_FindCandidates(const char* word) {
    std::vector<const char*> list;
    if (word == nullptr) return list;
    for (int32_t i = 0; i < g_BuiltinFunctionCount; ++i) {
        const char* name = g_BuiltinFunctions[i].name;
        // Functions with '@' as first or second character are not offered. Testing name[0] first
        // keeps an empty name from being read past its terminator.
        if (name == nullptr || name[0] == '@' || (name[0] != '\0' && name[1] == '@')) continue;
        if (ContainsWord(name, word)) list.push_back(name);
    }
    for (int32_t i = 0; i < g_BuiltinVariableCount; ++i)
        if (ContainsWord(g_BuiltinVariables[i].name, word)) list.push_back(g_BuiltinVariables[i].name);
    const int32_t objects = GetObjectCount();
    for (int32_t i = 0; i < objects; ++i)
        if (const char* name = GetObjectName(i); ContainsWord(name, word)) list.push_back(name);
    const int32_t strings = GameData_StringCount();
    for (int32_t i = 0; i < strings; ++i) {
        const char* text = GameData_GetString(i);
        // ContainsWord also rejects null, so it has to run before strpbrk. Strings with a space, a
        // line break or '@' are dropped.
        if (!ContainsWord(text, word) || std::strpbrk(text, " \r\n@") != nullptr) continue;
        // Compared by content, since the same text can sit at another address. Only game strings
        // are checked this way, against everything gathered so far.
        const bool known = std::any_of(list.begin(), list.end(),
                                       [text](const char* c) { return std::strcmp(c, text) == 0; });
        if (!known) list.push_back(text);
    }
    const size_t length = std::strlen(word);
    // For the word "draw", "draw_text" comes before the shorter "redraw", because beginning with
    // the word outranks length.
    std::sort(list.begin(), list.end(), [word, length](const char* a, const char* b) {
        const bool aStarts = std::strncmp(a, word, length) == 0;
        const bool bStarts = std::strncmp(b, word, length) == 0;
        if (aStarts != bStarts) return aStarts;
        const size_t la = std::strlen(a);
        const size_t lb = std::strlen(b);
        if (la != lb) return la < lb;
        return std::strcmp(a, b) < 0;
    });
    return list;
}

// ---------------------------------------------------------------------------
// The window.

QXLogWindow::QXLogWindow() : QXDebugWindowBase("Log", kOverlayLogBit) {}

QXLogWindow::~QXLogWindow() = default;

// Only text to the left of the cursor counts. For "ab cd" with the cursor at 5 the scan stops at 3
// and the result is 2; for "ab" with the cursor at 2 it is 0.
int32_t QXLogWindow::WordStart(const char* text, int32_t cursor) {
    int32_t start = cursor;
    while (start > 0 && !IsSpace(text[start - 1]))
        --start;
    // The white space before the word belongs to it.
    return start > 0 ? start - 1 : 0;
}

void QXLogWindow::Complete(const char* text, int32_t cursor) {
    const int32_t start = WordStart(text, cursor);
    const int32_t length = cursor - start;
    if (length < 2 || length == lastCompletedLength) return;
    lastCompletedLength = length;
    const std::string word(text + start, static_cast<size_t>(length));
    candidates = DebugConsole_FindCandidates(word.c_str());
    // Without a match popupOpen keeps its value, so a closed popup stays closed.
    if (!candidates.empty()) {
        popupOpen = true;
        highlighted = 0;
        reclaimFocus = true;
    }
}

// ImGui calls this from inside InputText, so it runs during Draw with the log mutex held and must
// not append to the log.
int QXLogWindow::Callback(ImGuiInputTextCallbackData* data) {
    switch (data->EventFlag) {
    case ImGuiInputTextFlags_CallbackCompletion:
        Complete(data->Buf, data->CursorPos);
        break;
    case ImGuiInputTextFlags_CallbackHistory: {
        const bool up = data->EventKey == ImGuiKey_UpArrow;
        if (popupOpen) {
            const auto count = static_cast<int32_t>(candidates.size());
            // Both directions wrap: with 5 candidates, up from 0 goes to 4 and down from 4 goes to
            // 0. An empty list leaves the highlight alone.
            if (count > 0)
                highlighted = up ? (highlighted <= 0 ? count - 1 : highlighted - 1)
                                 : (highlighted >= count - 1 ? 0 : highlighted + 1);
            scrollToHighlight = true;
            break;
        }
        const auto count = static_cast<int32_t>(history.size());
        if (count == 0) break;
        // The first press of either arrow picks the newest entry. With 3 entries, repeated up
        // gives 2, 1, 0 and then 2 again.
        if (historyCursor < 0)
            historyCursor = count - 1;
        else if (up)
            historyCursor = historyCursor == 0 ? count - 1 : historyCursor - 1;
        else
            historyCursor = historyCursor == count - 1 ? 0 : historyCursor + 1;
        // While the field is active ImGui edits its own copy of the text, so changes go through
        // these calls, which also keep its length and cursor right.
        data->DeleteChars(0, data->BufTextLen);
        data->InsertChars(0, history[static_cast<size_t>(historyCursor)].c_str());
        break;
    }
    case ImGuiInputTextFlags_CallbackAlways:
        if (!popupOpen) break;
        // No candidate has been picked yet, so the list is searched again to follow what is being
        // typed. Resetting the remembered length lets Complete run even when the length is
        // unchanged.
        if (chosen < 0) {
            lastCompletedLength = -1;
            Complete(data->Buf, data->CursorPos);
            break;
        }
        // The index was set outside this callback, by Enter or a click, so it is checked against
        // the present list before use.
        if (chosen < static_cast<int32_t>(candidates.size())) {
            const int32_t start = WordStart(data->Buf, data->CursorPos);
            data->DeleteChars(start, data->CursorPos - start);
            data->InsertChars(start, candidates[static_cast<size_t>(chosen)]);
        }
        popupOpen = false;
        chosen = -1;
        highlighted = -1;
        break;
    default:
        break;
    }
    return 0;
}

void QXLogWindow::Draw() {
    ImGui::SetNextWindowSize(ImVec2(500.0f, 400.0f), ImGuiCond_FirstUseEver);
    const bool shown = ImGui::Begin("console", &open);
    bool drawn = false;
    if (shown && !ImGui::IsWindowCollapsed()) {
        drawn = true;
        // Held for the rest of the block, because the text is drawn straight from the shared
        // string and the Clear button changes it.
        LogLock hold;
        const ImGuiStyle& style = ImGui::GetStyle();
        const float footer = style.ItemSpacing.y + ImGui::GetFrameHeightWithSpacing();
        // A negative height means the remaining space less that amount, which keeps one row free
        // for the separator and the command line.
        ImGui::BeginChild("scrolling", ImVec2(0.0f, -footer), false, ImGuiWindowFlags_HorizontalScrollbar);
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0f, 1.0f));
        const std::string& text = Log().text;
        // Drawn as a plain range, so percent signs in the log are not taken as format codes.
        ImGui::TextUnformatted(text.data(), text.data() + text.size());
        ImGui::PopStyleVar();
        if (scrollToBottom) ImGui::SetScrollHereY(1.0f);
        ImGui::EndChild();
        ImGui::Separator();
        if (ImGui::IsWindowAppearing() || reclaimFocus) {
            // Applies to the next item submitted, so it must come before InputText.
            ImGui::SetKeyboardFocusHere();
            reclaimFocus = false;
        }
        ImGui::PushItemWidth(-(style.ItemSpacing.x * 12.0f));
        ImGuiInputTextFlags flags = ImGuiInputTextFlags_EnterReturnsTrue |
                                    ImGuiInputTextFlags_CallbackCompletion |
                                    ImGuiInputTextFlags_CallbackHistory | ImGuiInputTextFlags_CallbackAlways;
        if (popupOpen) flags |= ImGuiInputTextFlags_AlwaysOverwrite;
        const bool entered = ImGui::InputText(
            "##Console", inputLine, sizeof inputLine, flags,
            [](ImGuiInputTextCallbackData* data) {
                // ImGui takes a plain function pointer, so the lambda captures nothing and finds
                // the window through UserData, the `this` passed as last argument.
                return static_cast<QXLogWindow*>(data->UserData)->Callback(data);
            },
            this);
        if (entered) {
            if (popupOpen) {
                // Enter only records the choice here; Callback puts it into the field the next
                // time it runs.
                chosen = highlighted;
            } else {
                scrollToBottom = true;
                std::string line = inputLine;
                std::vector<char*> tokens;
                // The tokenizer writes terminators into its input, so it gets a copy and line
                // stays whole for the history and the echo.
                std::vector<char> buffer(line.begin(), line.end());
                buffer.push_back('\0');
                const int32_t count = DebugConsole_Tokenize(buffer.data(), &tokens);
                if (count >= 1) {
                    history.push_back(line);
                    // Output reaches DebugLog_Append through the console listener, and that takes
                    // this same mutex, as may other threads that print while the command runs. It
                    // must be locked again afterwards for the code below and for the guard's
                    // destructor.
                    Log().lock.Unlock();
                    DebugConsole->Output(">%s\n", line.c_str());
                    DebugOverlay_RunCommand(count, tokens.data());
                    Log().lock.Lock();
                }
                inputLine[0] = '\0';
                reclaimFocus = true;
                historyCursor = -1;
                popupOpen = false;
                highlighted = -1;
            }
        }
        // The offset -1 means the item just submitted, the input field. It has to be active for
        // Callback to run and insert the chosen candidate.
        if (chosen >= 0) ImGui::SetKeyboardFocusHere(-1);
        // These calls describe the last submitted item, so they must stay ahead of the buttons.
        // The popup below is placed from the stored values.
        fieldLeft = ImGui::GetItemRectMin().x;
        fieldBottom = ImGui::GetItemRectMax().y;
        fieldWidth = ImGui::GetItemRectSize().x;
        // Returns the keyboard to the command line when nothing else is active. The frame of a
        // mouse click is left out so that this does not compete with the item being clicked.
        if (ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows) && !ImGui::IsAnyItemActive() &&
            !ImGui::IsMouseClicked(0)) {
            if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape))) {
                popupOpen = false;
                chosen = -1;
                highlighted = -1;
                inputLine[0] = '\0';
            }
            ImGui::SetKeyboardFocusHere(-1);
        }
        ImGui::PopItemWidth();
        ImGui::SameLine();
        // The mutex is already held, so the string is emptied directly instead of through
        // DebugLog_Clear, which would lock it again.
        if (ImGui::Button("Clear")) std::string().swap(Log().text);
        ImGui::SameLine();
        if (ImGui::Button("Copy")) ImGui::LogToClipboard();
    }
    // This and the focus query ask about the current window, so both must come before End.
    StoreCollapsed();
    windowFocused = ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows);
    // ImGui wants End after every Begin, whatever Begin returned, so it stands outside the
    // condition.
    ImGui::End();

    // The popup is a window of its own, opened after the console's End. Without a drawn console
    // there would be no field position from this frame.
    if (popupOpen && drawn) {
        ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
        ImGui::SetNextWindowPos(ImVec2(fieldLeft, fieldBottom));
        ImGui::SetNextWindowSize(ImVec2(fieldWidth - 60.0f, ImGui::GetFrameHeightWithSpacing() * 4.0f));
        constexpr ImGuiWindowFlags kPopupFlags = 0x30907;
        ImGui::Begin("input_popup", nullptr, kPopupFlags);
        ImGui::PushAllowKeyboardFocus(false);
        for (int32_t i = 0; i < static_cast<int32_t>(candidates.size()); ++i) {
            // Equal names can occur in the list, and the index keeps their ImGui identifiers
            // apart.
            ImGui::PushID(i);
            const bool isHighlighted = i == highlighted;
            if (isHighlighted) ImGui::PushStyleColor(ImGuiCol_Border, ImVec4(1.0f, 0.0f, 0.0f, 1.0f));
            if (ImGui::Selectable(candidates[static_cast<size_t>(i)], isHighlighted)) chosen = i;
            if (isHighlighted) {
                ImGui::PopStyleColor();
                // Scrolls once for each arrow key press, leaving the list free to be scrolled by
                // mouse otherwise.
                if (scrollToHighlight) {
                    ImGui::SetScrollHereY(0.5f);
                    scrollToHighlight = false;
                }
            }
            ImGui::PopID();
        }
        ImGui::PopAllowKeyboardFocus();
        const bool popupFocused = ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows);
        ImGui::End();
        ImGui::PopStyleVar();
        // Focus in the popup itself must not close it, or a click on a candidate could be lost
        // before Callback applies it.
        if (!windowFocused && !popupFocused) popupOpen = false;
    }
}
