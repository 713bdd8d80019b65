// Runtime error reports: building the error text from a message and the
// script call stack, and throwing it as a script exception or reporting it.
#pragma once

#include <cstdint>

// Builds the full error text (message and call stack) and, unless noThrow is
// set, throws it as a VVQXLException holding the exception struct. With
// noThrow the text is reported through ShowUncaughtError (abort = fatal).
// Off the main thread nothing script-visible is built: the message is logged
// and thrown as a string value.
void BuildAndRaiseError(const char* message, bool fatal, bool noThrow);
// Reports a finished text: shown, kept as the last error text, logged as
// "ERROR!!! :: %s\n" (unless the unhandled-exception handler runs); with
// abort the game ends: later reports are ignored.
void ShowUncaughtError(const char* text, bool abort);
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
// The error reports' part of the run state (Run/RunState.h): no last error
// text, no report made, the game not ended by one. The exit code stays: it
// is the process's.
void ErrorReport_ResetState();
