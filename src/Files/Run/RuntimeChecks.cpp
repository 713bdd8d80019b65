#include "Files/Run/RuntimeChecks.h"

#include "Files/DS/Function_DS_Grid.h"

namespace {

bool g_runtimeChecks = true;

} // namespace

bool GetRuntimeChecks() {
    return g_runtimeChecks;
}

void SetRuntimeChecks(bool checks) {
    g_runtimeChecks = checks;
    // Re-points "ds_grid_set" and "ds_grid_get" and sets the grid's flag.
    SelectDsGridBoundsChecks(checks);
}

void RuntimeChecks_ResetState() {
    SetRuntimeChecks(true);
}
