// Reading a CSV file into a new ds_grid of strings (the reader behind
// load_csv). This is the data structures' interface for it.
//
// The text is read up to its length or its first NUL. Rows end at CR, LF or
// CR LF outside quotes; empty lines make no rows. Cells are split at commas
// outside quotes. A double quote outside quotes opens a quoted part (the
// quote is dropped); inside one, two double quotes give one and a single one
// closes it; commas and line breaks inside are kept. The grid is as wide as
// the first row has cells; a later row's cells beyond that width are
// dropped, and cells a shorter row lacks keep the grid's default value.
//
// What must always hold: every read stays inside the text given (the text is
// zero-terminated one byte past its length), and a text that cannot be
// parsed (a quoted part that is never closed, or more cells than a grid can
// hold) makes no grid and prints one line saying why. Main thread only.
#pragma once

#include <cstdint>

class CDS_Grid;

// Counts the rows of the text (length bytes or up to its first NUL).
int32_t CountCsvRows(const char* text, int32_t length);
// Ends every row of the text with a NUL (each CR and LF outside quotes is
// overwritten) and returns an owned array (memory manager) of the rowCount
// row starts; null for an empty text or a row count of 0 or less. The text
// must be zero-terminated at text[length].
char** SplitCsvRows(char* text, int32_t rowCount, int32_t length);
// Sets cell (column, row) of the grid to a new string of the text; nothing
// for a null grid or text or a cell outside the grid.
void SetGridCellFromText(CDS_Grid* grid, int32_t column, int32_t row, const char* text);

// A new ds_grid from CSV text (length bytes, changed in place, with
// text[length] == 0); its index, or -1. name labels the refusal line.
int32_t CsvTextToDsGrid(char* text, int32_t length, const char* name);
// Reads the file from the save area when it is there, else from the game
// bundle, into a new ds_grid; its index, or -1 when the file is in neither
// place, cannot be read or is refused.
int32_t LoadCsvToDsGrid(const char* fileName);
