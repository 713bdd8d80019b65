// The bounding box of an instance.
//
// This header is the object area's interface for the collision structures
// and built-ins of other areas. Main thread only.
#pragma once

class CInstance;

// Recomputes the instance's box and clears its dirty flag; with updateTree
// the collision tree re-indexes the box.
void Compute_BoundingBox(CInstance* instance, bool updateTree);
