// Runtime error reports: building the error text from a message, the place
// it happened (the event and object, the timeline moment, the room creation
// code or the shader being compiled), the code position and the script call
// stack; and throwing it as a script exception or reporting it (the error
// dialog, the log, the last error text and, when fatal, the end of the game).
//
// What the report says about the place comes from the areas above the
// script runtime through IErrorReportContext; the program's top installs it
// at start-up. Main thread only.
#pragma once

#include "Platform/RunStateRow.h"

#include <cstdint>
#include <string>

// Where a report happened, as the areas above the script runtime know it.
class IErrorReportContext {
public:
    virtual ~IErrorReportContext() = default;
    // The event running now: its type (-1 none, -2 a room's creation code,
    // 100000 a timeline moment), subtype (a moment's time step), object (a
    // moment's timeline index) and the index of its running action.
    virtual void GetEvent(int32_t* type, int32_t* subtype, int32_t* object, int32_t* actionIndex) = 0;
    // The display name of an event.
    virtual const char* GetEventName(int32_t type, int32_t subtype) = 0;
    // The names of an object, a timeline and the running room ("" for none).
    virtual const char* GetObjectName(int32_t index) = 0;
    virtual const char* GetTimeLineName(int32_t index) = 0;
    virtual const char* GetRoomName() = 0;
    // Clears the whole input state (keys, buttons, pending input).
    virtual void ClearInput() = 0;
};
// The installed context; a null one (no event, no names) while none is.
IErrorReportContext& GetErrorReportContext();
// Installs a context (not owned; it must outlive its use); null goes back to
// the null one.
void SetErrorReportContext(IErrorReportContext* context);

// The shader being compiled, set by the graphics area for the duration of a
// compilation: its name (null while none is compiled) and whether the
// fragment stage is.
extern const char* g_pShaderCompileName;
extern bool g_ShaderCompileFragment;

// Builds the full error text (the place, the message and the code position)
// and, unless noThrow is set, throws it as a VVQXLException holding the
// exception struct (with the script call stack). With noThrow the text is
// reported through ShowUncaughtError (abort = fatal). Off the main thread
// nothing script-visible is built: the message is logged and thrown as a
// string value.
void BuildAndRaiseError(const char* message, bool fatal, bool noThrow);
// Reports a finished text. Nothing while a fatal report has ended the game.
// The game ends when abort is set or option bit 21 is; unless -headless or
// -noerrors, the error dialog shows the text first (with an Ignore choice
// when the game need not end, and Ignore keeps it running); a text that no
// dialog showed on a display is written to standard error. Then the input
// state is cleared, the text kept as the last error text and logged as
// "ERROR!!! :: %s\n" (unless the unhandled-exception handler runs). An
// ending report sets the room change request to the fatal end and posts the
// quit message.
void ShowUncaughtError(const char* text, bool abort);
// The error dialog's text: a rule of 43 underscores between CR-LF pairs,
// then the text with every tab as seven blanks and every line end (CR, LF,
// or a CR-LF or LF-CR pair) as CR-LF.
std::string FormatErrorDialogText(const char* text);
// Shows the text in the error dialog (the record below keeps it); true when
// the user chose to end the game.
bool ShowErrorDialog(const char* text, bool canIgnore);
// The error dialog record: the dialog text last shown and its ignore choice.
struct ErrorDialogRecord {
    std::string text;
    bool canIgnore = false;
};
extern ErrorDialogRecord g_ErrorDialog;
// The last error text reported ("" before the first).
const char* GetLastErrorText();
// Replaces the last error text with a copy of text.
void SetLastErrorText(const char* text);
// Set when a report has been made since the last clear.
extern uint8_t g_ErrorOccurred;
// Set when a fatal report has ended the game.
extern uint8_t g_ErrorEnding;
// The exit code the runner ends with.
extern int32_t g_RunnerExitCode;

// Ends the process after an error nothing carries on from (an uncaught
// exception, a fatal interpreter error, a broken invariant): the installed
// hook first ends the run as the end of a game does (its shutdown and the
// run-state reset), so that nothing static that outlives the run reaches a
// service that is gone; then the process exits with the code. An error
// raised while the hook runs exits at once, without static destructors.
// Without a hook (tests of the core) the process exits at once.
[[noreturn]] void ExitAfterError(int32_t code);
void SetErrorExitHook(void (*hook)(void* context), void* context);
// The error reports' part of the run state (Run/RunState.h): no last error
// text, no report made, the game not ended by one, no dialog text. The exit
// code stays: it is the process's.
void ErrorReport_ResetState();
extern const RunStateRow kErrorReportsRunState;
