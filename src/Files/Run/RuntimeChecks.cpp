#include "Files/Run/RuntimeChecks.h"

#include "Files/DS/DS_Grid.h"
#include "Files/DS/Function_DS_Grid.h"
#include "Files/Function/Function_Vertex.h"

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
