// Start-up services of the program's top: the process locales, and the
// wiring of the hooks that the script runtime declares to the areas that
// fill them.
#pragma once

class VVObjectBase;

// Character types UTF-8 ("C.UTF-8"), number format "C", time formatting
// the user's default; set once at start-up before any text is handled.
void SetRunnerLocales();

// Installs the areas' routines in the script runtime's hooks (start-up).
void Run_InstallRuntimeHooks();

// Destroys an instance's physics body and clears its pointer.
void Instance_DestroyPhysicsBody(VVObjectBase* instance);
