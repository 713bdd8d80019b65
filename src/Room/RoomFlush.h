// The phase flush: the changes that instance, layer and particle operations
// deferred during a phase of the step take effect at its end, in this
// order: activation changes move instances between the running room's
// lists, changes of object move instances between object lists, depth and
// layer changes move instances onto their layers, particle systems whose
// depth changed move to their layers; then the audio sub-tick. Every list
// is empty afterwards.
//
// The room area's interface for the step and the room changes. Main thread
// only.
#pragma once

void UpdateActiveLists();
