// The plain message box and the error dialog: texts shown to the user.
//
// Neither ever waits without a display: unless SDL's video runs on a real
// display (not the offscreen or dummy driver), the text goes to standard
// error and the call returns at once. Main thread only.
#pragma once

// A top-most message box with the text, titled with the game window's
// caption.
void ShowMessageBoxUtf8(const char* text);

// A message that ends the start-up (no game file, bad game data, no window or
// graphics): a line on the output console and on standard error, where a user
// who started the runner from a shell or a launcher sees it.
void OutputStartupFailure(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The same for a message that the user is also shown in a message box when
// there is a display.
void ShowStartupFailureMessage(const char* text);

// The error dialog: the text with an OK button (end the game) and, when
// canIgnore, an Ignore button. True when OK was chosen. Without a display
// nothing is shown (the caller writes the text to standard error) and the
// answer is OK when there is no choice, Ignore otherwise: the error stays as
// fatal as it was raised.
bool ShowErrorCodeDialog(const char* text, bool canIgnore);

// Writes the text to standard error, with a line end when it has none.
void WriteMessageToStandardError(const char* text);

// SDL's video runs on a real display.
bool MessageBox_HasDisplay();
