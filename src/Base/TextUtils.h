// Small text helpers shared by several subsystems: the folder part of a path
// and the stub that answers "not available". (The CSV reader is the data
// structures' Data/DSCsv.h; the string hash and NextPowerOfTwo are the
// platform's, Platform/Hash.h.) They keep no state.
#pragma once

#include <string>

// The path up to its last '/' or '\' (whichever comes last), with that
// separator when keepSeparator is set. "" for a null path, a path without a
// separator, or when the part before the separator is empty and it is not kept.
std::string GetFilePath(const char* path, bool keepSeparator);

// Always false: stands for "not available" where a routine slot wants one.
bool ReturnFalse();
