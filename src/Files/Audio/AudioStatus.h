// How the runner reports the audio library's status codes: 0 and 8 are
// silent; 1, 2, 3 and 6 print "Error: " and the library's last-error text;
// 4, 5 and 7 do the same, or raise it as a runtime error while the
// throw-on-error flag is set; any other code is reported as an unknown
// library error the same way. Main thread only.
#pragma once

#include <cstdint>

// Returns the code unchanged.
int32_t ReportAudioStatus(int32_t code);
void SetAudioThrowOnError(bool on);
bool GetAudioThrowOnError();
// Whether the library has been started (its bus manager exists).
bool AudioLibraryIsUp();
