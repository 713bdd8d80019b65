// The dialogs the runner puts to the user: message boxes, yes/no questions,
// text and login queries and the open and save file pickers. The interface
// the interaction built-ins call through; the launch installs a back end.
//
// Back ends: the null one answers every dialog as cancelled; the SDL one
// shows message and question boxes on a real display; the scripted one
// takes its answers from a text file, one line per dialog, in the order the
// dialogs are asked (see DialogAnswerFile below) and answers as cancelled
// once the lines run out. No back end ever waits for a user when there is no
// display. Main thread only.
#pragma once

#include <string>

enum class DialogKind {
    kInputQuery = 0,
    kQuestion = 1,
    kMessage = 2,
    kLogin = 3,
    kOpenFile = 4,
    kSaveFile = 5
};

struct DialogRequest {
    DialogKind kind = DialogKind::kMessage;
    std::string caption;
    std::string message;     // the prompt; the file picker's title
    std::string defaultText; // the query's default text; the login's user name; the picker's file name
    std::string password;    // the login's password; the picker's filter
    std::string folder;      // the picker's initial folder
};

struct DialogAnswer {
    bool ok = false;      // OK, Yes or a file chosen
    std::string text;     // the text typed, the user name or the path chosen
    std::string password; // the login's password
};

class IDialogs {
public:
    virtual ~IDialogs() = default;
    // Shows the dialog until it is answered and gives the answer.
    virtual DialogAnswer Ask(const DialogRequest& request) = 0;
};

IDialogs& GetDialogs();
// Not owned; null goes back to the null back end.
void SetDialogs(IDialogs* dialogs);

// The null back end: every dialog cancelled at once, and a console line
// saying so.
IDialogs& GetNullDialogs();

// The scripted back end over the lines of an answer file; each line answers
// the next dialog: the line "cancel" cancels it (No for a question); a
// question takes "yes" as Yes and any other line as No; a message takes any
// line as OK; a text query takes the line as the text typed; a login takes
// "name#password" (the text up to the first '#' is the user name); a file
// picker takes the line as the path chosen. Without a file, or once its
// lines run out, dialogs are cancelled as the null back end does. False
// (and no back end made) when the file cannot be read.
IDialogs* MakeScriptedDialogs(const char* answerFile, std::string* error);

// The SDL back end: message boxes for messages and questions; text queries,
// logins and file pickers have no SDL form and are cancelled with a console
// line.
IDialogs& GetSdlDialogs();

// A line on the output console for a dialog answered without a user.
void LogUnattendedDialog(const DialogRequest& request, const DialogAnswer& answer);
