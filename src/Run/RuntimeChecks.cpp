#include "Run/RuntimeChecks.h"

#include "Data/DSGrid.h"
#include "Data/DSGridBuiltins.h"
#include "Graphics/VertexBuiltins.h"

// The flag is the one the grid keeps and reads (its mixed-kind warnings);
// the selection below sets it.
bool GetRuntimeChecks() {
    return GetDsGridRuntimeChecks();
}

void SetRuntimeChecks(bool checks) {
    // Re-points "ds_grid_set" and "ds_grid_get" and sets the grid's flag,
    // then the vertex writers, submission and freezing.
    SelectDsGridBoundsChecks(checks);
    SelectVertexBuilderChecks(checks);
}

void RuntimeChecks_ResetState() {
    SetRuntimeChecks(true);
}

const RunStateRow kRuntimeChecksRunState{"runtime checks", nullptr, &RuntimeChecks_ResetState};
