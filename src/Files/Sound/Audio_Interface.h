// The runner's side of the audio library: the module's switches and the one
// place where the library's status codes are reported.
//
// Main thread only.
#pragma once

#include <cstdint>

// -noaudio: the module stays dormant for the whole run. Set from the command
// line before the game data is read.
void Audio_SetNoAudio(bool noAudio);
bool Audio_NoAudio();
// Set once the library has started, cleared when it stops.
void Audio_SetInitialised(bool initialised);
bool Audio_IsInitialised();
// Whether codes 4, 5 and 7 raise a runtime error instead of printing.
void Audio_SetThrowOnError(bool throwOnError);
bool Audio_ThrowOnError();

// The guard of a wrapper named name: false, silently under -noaudio and with
// "Warning: Prevented call into an uninitialised vval from <name>" before the
// library has started.
bool Audio_Guard(const char* name);

// Reports a library status code: 0 and 8 silently; 1, 2, 3 and 6 as
// "Error: <last error>" on the console; 4, 5 and 7 the same, or as a runtime
// error with the throw-on-error switch; any other code as the unknown-error
// text. Returns the code.
int32_t ReportAudioStatus(int32_t code);
