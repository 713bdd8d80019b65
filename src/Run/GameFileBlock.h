// A file's bytes as one writable block that lives until it is released: the
// game data file and its debug-information file are read this way.
//
// A regular file is mapped (private and writable: bytes the loader rewrites,
// such as the code words of the fix-ups, become private copies of their
// pages; the file is never changed). Its size is taken once when it is
// opened and the mapping covers exactly that many bytes. While the block is
// mapped, bytes that another process writes into the file show through in the
// pages the runner has not copied; if another process truncates the file,
// touching such a page past its new end raises SIGBUS, which ends the process
// as a crash. A range made private when the file is opened (the code chunk)
// is a copy and no longer follows the file. Replacing the file (writing a new
// one and renaming it over the old name) is safe: the mapping keeps the old
// file.
//
// A regular file whose mapping fails or that is empty is read into a heap
// block. Anything that is not a regular file (a folder, a FIFO, a pipe, a
// device) is refused without being read: it is opened without waiting, so a
// FIFO never holds the runner, and a device never feeds it without end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct GameFileBlock {
    uint8_t* data = nullptr;
    size_t size = 0;
    // Nonzero when data is a file mapping of that many bytes (page-rounded
    // by the system); zero for a heap block.
    size_t mappedLength = 0;
};

// Finds, in a mapped file's bytes, the range the loader will rewrite; false
// when there is none worth preparing.
using WrittenRangeFinder = bool (*)(const uint8_t* data, size_t size, uint64_t* offset, uint64_t* length);

// Opens and reads (or maps) the whole file. False when it cannot: the reason
// goes to *error, which stays empty when the file could not be opened at all
// (missing, not permitted). An empty file gives a block of size 0. The block
// holds the size the file had when it was opened.
//
// With a finder, the range it names in a mapped file is made a private copy
// at once, by one read of the file into fresh memory on huge pages where the
// system gives them, instead of one page copy per first write: the rewrites
// of a large code chunk then cost no page faults.
bool OpenGameFileBlock(const char* path, GameFileBlock* out, std::string* error,
                       WrittenRangeFinder finder = nullptr);

// Unmaps or frees the block and empties the record. Safe on an empty record.
void ReleaseGameFileBlock(GameFileBlock* block);
