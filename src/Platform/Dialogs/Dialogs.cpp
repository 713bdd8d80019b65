/*
 * Puts dialogs to the user through whichever back end is installed in one shared slot. Callers
 * take the current back end from the slot and hand it a request; the answer starts out as
 * cancelled, and a back end changes it only when it has a real reply. The scripted back end loads
 * its lines up front and spends them one by one, so its replies depend on the order in which
 * dialogs are asked.
 */
#include "Platform/Dialogs/Dialogs.h"

#include "Platform/Console.h"
#include "Platform/PluginSlot.h"
#include "Platform/Window/PlatformWindow.h"

#include "Libraries/Sdl/SdlApi.h"

#include <fstream>
#include <vector>

namespace {

const char* KindName(DialogKind kind) {
    switch (kind) {
    case DialogKind::kInputQuery:
        return "input query";
    case DialogKind::kQuestion:
        return "question";
    case DialogKind::kMessage:
        return "message";
    case DialogKind::kLogin:
        return "login";
    case DialogKind::kOpenFile:
        return "open file";
    case DialogKind::kSaveFile:
        return "save file";
    }
    // Reached only by a value outside the enumerators, since the switch returns for all six.
    return "dialog";
}

class NullDialogs final : public IDialogs {
public:
    DialogAnswer Ask(const DialogRequest& request) override {
        DialogAnswer answer;
        LogUnattendedDialog(request, answer);
        return answer;
    }
};

PluginSlot<IDialogs, &GetNullDialogs> g_slot;

class ScriptedDialogs final : public IDialogs {
public:
    explicit ScriptedDialogs(std::vector<std::string> lines) : m_lines(std::move(lines)) {}

    DialogAnswer Ask(const DialogRequest& request) override {
        DialogAnswer answer;
        if (m_next < m_lines.size()) {
            // The position moves on before the line is looked at, so "cancel" uses up a line too.
            // A blank line also counts: it answers a text query with OK and empty text.
            const std::string& line = m_lines[m_next++];
            if (line != "cancel") Answer(request.kind, line, &answer);
        }
        LogUnattendedDialog(request, answer);
        return answer;
    }

private:
    static void Answer(DialogKind kind, const std::string& line, DialogAnswer* answer) {
        switch (kind) {
        case DialogKind::kQuestion:
            // The match is exact, so "Yes" or "yes " means No.
            answer->ok = line == "yes";
            break;
        case DialogKind::kMessage:
            answer->ok = true;
            break;
        case DialogKind::kLogin: {
            const size_t hash = line.find('#');
            answer->ok = true;
            // "ann#p#1" gives user name "ann" and password "p#1". Without a '#', find returns
            // npos, the whole line becomes the name and the password stays empty.
            answer->text = line.substr(0, hash);
            if (hash != std::string::npos) answer->password = line.substr(hash + 1);
            break;
        }
        case DialogKind::kInputQuery:
        case DialogKind::kOpenFile:
        case DialogKind::kSaveFile:
            answer->ok = true;
            answer->text = line;
            break;
        }
    }

    std::vector<std::string> m_lines;
    size_t m_next = 0;
};

class SdlDialogs final : public IDialogs {
public:
    DialogAnswer Ask(const DialogRequest& request) override {
        DialogAnswer answer;
        SDL_Window* window = PlatformWindow_Handle();
        if (request.kind == DialogKind::kMessage) {
            // SDL returns 0 on success, so a box that could not be shown is logged and reported as
            // cancelled.
            answer.ok = Sdl().SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_INFORMATION, request.caption.c_str(),
                                                       request.message.c_str(), window) == 0;
            if (!answer.ok) LogUnattendedDialog(request, answer);
            return answer;
        }
        if (request.kind == DialogKind::kQuestion) {
            const SDL_MessageBoxButtonData buttons[] = {
                {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, 1, "Yes"},
                {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, 0, "No"},
            };
            const SDL_MessageBoxData data = {SDL_MESSAGEBOX_INFORMATION,
                                             window,
                                             request.caption.c_str(),
                                             request.message.c_str(),
                                             2,
                                             buttons,
                                             nullptr};
            int pressed = 0;
            if (Sdl().SDL_ShowMessageBox(&data, &pressed) != 0) {
                LogUnattendedDialog(request, answer);
                return answer;
            }
            // Only the id of the Yes button counts as consent; any other value is No.
            answer.ok = pressed == 1;
            return answer;
        }
        LogUnattendedDialog(request, answer);
        return answer;
    }
};

} // namespace

IDialogs& GetDialogs() {
    return g_slot.Get();
}

void SetDialogs(IDialogs* dialogs) {
    g_slot.Set(dialogs);
}

IDialogs& GetNullDialogs() {
    // Created on the first call and never deleted, so the reference stays valid even while other
    // static objects are destroyed at exit.
    static NullDialogs* const dialogs = new NullDialogs();
    return *dialogs;
}

IDialogs& GetSdlDialogs() {
    static SdlDialogs* const dialogs = new SdlDialogs();
    return *dialogs;
}

// The error text is written only when the file cannot be opened; the caller then gets null. The
// new object is not kept here, so its lifetime is up to the caller.
IDialogs* MakeScriptedDialogs(const char* answerFile, std::string* error) {
    std::vector<std::string> lines;
    if (answerFile != nullptr && answerFile[0] != '\0') {
        std::ifstream in(answerFile, std::ios::binary);
        if (!in) {
            *error = std::string("cannot read the dialog answer file ") + answerFile;
            return nullptr;
        }
        std::string line;
        while (std::getline(in, line)) {
            // Binary mode keeps the carriage return of a CRLF file; left in place, "yes\r" would
            // be read as No.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            lines.push_back(line);
        }
    }
    return new ScriptedDialogs(std::move(lines));
}

void LogUnattendedDialog(const DialogRequest& request, const DialogAnswer& answer) {
    // The message is passed as an argument, not as the format, so percent signs in it print
    // unchanged.
    OutputConsole->Output("Dialog (%s) \"%s\" answered %s\n", KindName(request.kind), request.message.c_str(),
                          answer.ok ? "OK" : "as cancelled");
}
