// Work split into chunks, run by the job manager's workers and the calling
// thread together (Base/IJobManager.h). The base services' interface
// for passes whose chunks are independent: each chunk must write only what no
// other chunk reads or writes.
//
// The caller takes chunks too, so a pass never waits on a worker that is busy
// elsewhere for more than the chunk that worker has started; with no job
// manager installed the caller runs every chunk itself. A chunk's routine
// must not throw and must not raise script errors (it may run on a worker).
#pragma once

#include <cstdint>

using ChunkRoutine = void (*)(void* context, int32_t chunk);

// Runs routine(context, c) once for each c in 0 .. chunks - 1 and returns
// when all have run; what the chunks wrote is then visible to the caller.
void RunChunksOnWorkers(int32_t chunks, ChunkRoutine routine, void* context);
