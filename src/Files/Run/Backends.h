// The one place where the runner picks the back end of every subsystem that
// sits behind an interface: surfaces, sprites, precise collision, reference
// services, the debugger link, the objects' event tables, the room, the
// window, and the resource counts of tables not built yet. Subsystems that are not built yet run on their
// null back ends; when one lands, its line in InstallBackends installs the real back end (or keeps the null
// one when the real one cannot start), and nothing else changes.
#pragma once

// Installs every subsystem's back end; start-up calls it once, before the
// first game runs.
void InstallBackends();
