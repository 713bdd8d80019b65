// Source lines from the debug-information file: a code object's line table
// (pairs {code offset, source position} in ascending code offset) and its
// source text give the source line and text of an instruction; the loaded
// file is sent whole to the debugger on request.
//
// Source positions count Unicode code points (UTF-8) from the start of the
// text. A text's line index is built on first use and kept until the debug
// file is released (DebugInfo_ResetState).
//
// Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One line-table pair.
struct DebugLinePair {
    uint32_t codeOffset;
    uint32_t sourcePosition;
};

// The last pair whose code offset is at or below the offset (the pairs are
// walked in order up to the first larger one); null when there are no pairs
// or the first is already larger. byteSize is the table's size in bytes.
const DebugLinePair* DebugInfo_FindLineEntry(const uint8_t* table, int32_t byteSize, int32_t codeOffset);
// The line number (from 1, as the text's "#line" directives renumber it) of
// the pair's source position; -1 for a null pair or text or a position at or
// past the end of the text. When fileName is given and the line lies under a
// "#line" directive, it receives the directive's file name.
int32_t DebugInfo_GetSourceLocation(const DebugLinePair* pair, const char* source, std::string* fileName);
// The text of the source line that holds the pair's position, cut at 255
// bytes, in a buffer the next call overwrites; "<unknown source line>" for a
// null pair or text.
const char* DebugInfo_GetSourceLineText(const DebugLinePair* pair, const char* source);

// The loaded debug-information file as it was read (not copied; null: none).
void DebugInfo_SetFile(const uint8_t* data, size_t size);
// The debugger's reply carrying the file: u32 0xBE11C0DE, u32 total size,
// then the file's bytes; without a file the tag, 12 and a u32 0.
void Debug_SendVVDebug(std::vector<uint8_t>& out);

// Forgets the cached line indices and the file (the debug file's release and
// the run state's reset).
void DebugInfo_ResetState();
