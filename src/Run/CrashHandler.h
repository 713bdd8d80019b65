// The crash handler: what a hardware or system fault (an access fault, a
// bus error, an illegal instruction, an arithmetic fault, an abort) prints
// and writes before the process ends with exit code 1.
//
// It is installed for unattended runs and on request (-headless, -minidump,
// -fullminidump). On a fault it prints the script call stack and the failing
// function, writes a text dump "<uuid>.dmp" (signal, address, backtrace and
// memory map; -fullminidump adds the faulting thread's registers and the
// process status) into the dump folder (-minidumpdir, else the save folder),
// logs the fault as a runtime error and exits. No dump holds the game's
// memory.
//
// Invariant: everything the handler does after a fault is async-signal-safe:
// it writes with write(2) from buffers on its own stack or prepared before
// the fault (the dump folder), takes no lock and allocates nothing. It runs
// on an alternate signal stack, so a native stack overflow is reported too.
#pragma once

#include <cstdint>
#include <string>

// Installs the handler when -headless, -minidump or -fullminidump was given
// (once per process; later calls only refresh the dump folder).
void CrashHandler_Install();
// The folder dumps go into: the -minidumpdir value, else this save folder
// (called again once the game's save folder is known).
void CrashHandler_SetSaveFolder(const std::string& saveFolder);
// The dump's path: folder + uuid + ".dmp" when the folder ends in a
// separator ('/' or '\'), else folder + "/" + uuid + ".dmp". At most size
// bytes with the terminator; false when it does not fit.
bool CrashDumpPath(const char* folder, const char* uuid, char* out, size_t size);
// A fresh random (version 4) UUID in its 36-character text form.
void MakeDumpUuid(char out[37]);

// The run-time check report: prints "Error type %d at %s line %d in %s" and
// ends the process with exit code 1.
[[noreturn]] void AssertionHandler(int32_t kind, const char* file, int32_t line, const char* module);
