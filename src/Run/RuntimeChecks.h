// The runtime-checks switch: whether the built-ins that exist in a checked
// and an unchecked form run their checked routines, and whether the checks
// that read the same flag (the grid's mixed-kind warnings) are on.
//
// On at start and after a restart. Main thread only, between built-in calls.
#pragma once

#include "Platform/RunStateRow.h"

// True while the checked routines are in place.
bool GetRuntimeChecks();
// Stores the flag and selects the checked (true) or unchecked (false)
// routines of every built-in that has both: ds_grid_set and ds_grid_get,
// the vertex writers, vertex_submit, vertex_submit_ext and vertex_freeze.
void SetRuntimeChecks(bool checks);
// Back to checks on (the run-state reset between games).
void RuntimeChecks_ResetState();
extern const RunStateRow kRuntimeChecksRunState;
