// Start-up services of the program's top: the process locales, and the
// error report's context that the script runtime declares and the program's
// top fills.
#pragma once

// Character types UTF-8 ("C.UTF-8"), number format "C", time formatting
// the user's default; set once at start-up before any text is handled.
void SetRunnerLocales();

// Installs the program's error report context in the script runtime
// (start-up).
void Run_InstallRuntimeHooks();
