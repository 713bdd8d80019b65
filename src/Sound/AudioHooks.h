// The runner's platform services for the audio library.
#pragma once

// Hands the library the runner's memory, file, logging, lock and thread
// hooks, each refusal reported. Locks the library made before keep the hooks
// they were made with, and blocks it allocated before are freed by the
// memory manager, which hands foreign blocks to the general heap.
void Audio_SetPlatformHooks();
