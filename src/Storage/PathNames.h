// Lexical path names: the files area's shared helpers for turning a name
// into an absolute path without touching the file system ('\' read as '/',
// empty and "." components dropped, ".." removing the component before it).
// Used by the save area, the bundle and the allow lists so that they all
// agree on what a name means.
#pragma once

#include <string>
#include <vector>

// One of the user's base folders: the environment variable's value when it is
// an absolute path, else $HOME followed by underHome; "" when neither gives
// one.
std::string UserBaseFolder(const char* variable, const char* underHome);

// The process's current folder, "" when it cannot be read.
std::string CurrentFolder();

// Appends the components of path to parts, folding "." and "..". False when
// ".." would climb above the start of parts.
bool SplitPathParts(const std::string& path, std::vector<std::string>* parts);
// "/a/b" from {"a", "b"} starting at from; "" for no components.
std::string JoinPathParts(const std::vector<std::string>& parts, size_t from = 0);

// The components of name made absolute: a relative name is taken under base
// (itself absolute; the current folder when empty). ".." above the root
// stays at the root. False when no absolute form can be made.
bool AbsolutePathParts(const std::string& name, const std::string& base, std::vector<std::string>* parts);
// The same as one normalised path without a trailing '/' ("/" for the root);
// "" when it cannot be made.
std::string AbsolutePath(const std::string& name, const std::string& base = std::string());

// True, with the components after the folder in rest (when given), when
// parts lies in folder (an absolute normalised path) or is folder itself.
bool PartsInFolder(const std::vector<std::string>& parts, const std::string& folder,
                   std::vector<std::string>* rest = nullptr);
