// The one place where the runner picks the back end of every subsystem that
// sits behind an interface: surfaces, sprites, precise collision, reference
// services, the debugger link, the objects' event tables, the room, the
// window, and the resource counts of tables not built yet. Subsystems that are not built yet run on their
// null back ends; when one lands, its line in InstallBackends installs the real back end (or keeps the null
// one when the real one cannot start), and nothing else changes.
#pragma once

#include <cstdint>
#include <string>

// Installs every subsystem's back end; start-up calls it once, before the
// first game runs.
void InstallBackends();
// Puts every subsystem back on the back end it has before InstallBackends
// (the null ones), for a host that runs a game inside a longer process and
// must leave none of the runner's choices behind; after the run's shutdown.
void RemoveBackends();

// Opens the game window (w x h, the header's window size) and, when it
// opens, installs the window layer's back ends: the window services, the
// message pump and the quit that ends the main loop. Without video the null
// window back ends stay. False when no window could be made.
struct MainWindowOptions;
bool InstallWindowBackends(int32_t w, int32_t h, const MainWindowOptions& options);
// Closes the window and goes back to the null window back ends.
void RemoveWindowBackends();

// Makes the graphics device on the game window's GL context and installs it;
// false (with the reason in *error) when it cannot be made: graphics cannot
// start (also without a window); the null device stays then.
bool InstallGraphicsBackends(std::string* error);
// Releases the device and goes back to the null device; before the window
// closes (RemoveWindowBackends), since the device draws on its context.
void RemoveGraphicsBackends();

// Makes the job manager with its workers for this machine and installs it
// (each run of the launch makes a new one).
void InstallJobManager();
// Joins the job manager's workers and goes back to the manager that does
// nothing.
void RemoveJobManager();

// The dialogs' back end: SDL message boxes on a real display; without one,
// with -headless or with an answer file (-dialoganswers), the scripted back
// end, which answers from the file or cancels, never waiting. A file that
// cannot be read leaves every dialog cancelled (and says so).
void InstallDialogBackend(bool headless, const char* answerFile);
