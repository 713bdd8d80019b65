// Figures the operating system keeps about this process's memory.
#pragma once

#include <cstdint>

// The process's private bytes (resident anonymous memory: heap, stacks,
// private mappings); -1 when the figure cannot be read.
int64_t GetProcessPrivateBytes();
