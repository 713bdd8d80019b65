// The script's numbered files: 31 text and 31 binary slots (numbers 1 to 31,
// separate tables) over whole-file handles, with the file_text_* and
// file_bin_* built-ins, and the whole-file built-ins file_exists,
// file_delete, file_rename and file_copy. Nothing reaches the disk before a
// slot is closed. Main thread only.
#pragma once

#include "Core/Function.h"

// Closes every binary slot still open as file_bin_close does (written back
// when writable) and clears it: at runner shutdown.
void CloseAllBinaryFiles();
// Empties both tables: open handles are dropped without being written back
// (start-up, and the text files left open at shutdown).
void ClearFileHandleTables();

// file_bin_open .. file_copy (25 rows).
extern const BuiltinRows kFileHandleBuiltins;
