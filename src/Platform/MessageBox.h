// The plain message box: a text shown to the user. It goes to standard error
// until the window layer shows real ones.
#pragma once

void ShowMessageBoxUtf8(const char* text);
