#include "Run/FileSystemBuiltins.h"

#include "Base/TextUtils.h"
#include "Core/Conversion.h"
#include "Core/Error.h"
#include "Core/Main.h"
#include "Run/CommandLine.h"
#include "Storage/Folders.h"
#include "Storage/GameBundle.h"
#include "Storage/GameFiles.h"
#include "Storage/SaveArea.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>
#include <vector>

namespace {

bool IsSeparator(char c) {
    return c == '/' || c == '\\';
}

// The text of an argument, or null when it was not given (undefined).
const char* ArgTextOrNull(const RValue* args, int n) {
    if ((args[n].kind & KIND_MASK) == VALUE_UNDEFINED) return nullptr;
    return GetArgString(args, n);
}

void SetBool(RValue& result, bool value) {
    result.ReleaseIfCounted();
    result.flags = 0;
    result.InitBool(value ? 1 : 0);
}

void SetText(RValue& result, const std::string& text) {
    SetStringValue(&result, text.c_str());
}

// The attribute bits of an entry found by stat under the given name.
int32_t AttributesOf(const struct stat& info, const char* name) {
    int32_t bits = kFileAttributeSystem;
    if (S_ISDIR(info.st_mode))
        bits = kFileAttributeDirectory;
    else if (S_ISREG(info.st_mode))
        bits = kFileAttributeArchive;
    if ((info.st_mode & S_IWUSR) == 0) bits |= kFileAttributeReadOnly;
    if (name[0] == '.') bits |= kFileAttributeHidden;
    return bits & kFileAttributeMask;
}

// The attributes of a resolved path, -1 when it names nothing.
int32_t PathAttributes(const std::string& path) {
    struct stat info;
    if (path.empty() || stat(path.c_str(), &info) != 0) return -1;
    const size_t slash = path.find_last_of('/');
    return AttributesOf(info, path.c_str() + (slash == std::string::npos ? 0 : slash + 1));
}

// The path of a name that exists as a file: the save area's, else the
// bundle's; "" when it is in neither.
std::string ResolveExistingFile(const char* name) {
    if (SaveAreaFileExists(name)) return SaveAreaPathOf(name);
    if (BundleFileExists(name)) return BundlePathOf(name);
    return std::string();
}

// The directory listing of file_find_first and file_find_next.
struct FileFindList {
    bool active = false;
    std::vector<std::string> names;
    std::unordered_set<std::string> seen; // only while the list is filled
    size_t index = 0;

    void Clear() {
        active = false;
        names.clear();
        seen.clear();
        index = 0;
    }
    // Keeps a name once; "." and ".." never.
    void Add(const char* name) {
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return;
        if (seen.insert(name).second) names.emplace_back(name);
    }
};

FileFindList g_fileFind;

// True when an entry with these attributes is listed for the attributes a
// script asked for: folders only when it asks for them (16); other entries
// when it asks for 0 or exactly 16, or for one of their attributes.
bool IsListed(int32_t entry, int32_t wanted) {
    if ((entry & kFileAttributeDirectory) != 0) return (wanted & kFileAttributeDirectory) != 0;
    return wanted == 0 || wanted == kFileAttributeDirectory || (entry & wanted & kFileAttributeMask) != 0;
}

// The last component of a resolved mask (a shell wildcard pattern); "" for
// a mask without one.
std::string PatternOf(const std::string& mask) {
    const size_t slash = mask.find_last_of('/');
    return slash == std::string::npos ? std::string() : mask.substr(slash + 1);
}

// Lists the entries of the open folder (the descriptor is taken over) whose
// names match the pattern, in byte order.
void ScanFolder(int folder, const std::string& pattern, int32_t wanted, FileFindList* list) {
    if (folder < 0) return;
    DIR* dir = fdopendir(folder);
    if (dir == nullptr) {
        close(folder);
        return;
    }
    std::vector<std::string> found;
    while (const dirent* entry = readdir(dir)) {
        if (fnmatch(pattern.c_str(), entry->d_name, 0) != 0) continue;
        struct stat info;
        // A link is what it leads to; a broken one is the link itself.
        if (fstatat(dirfd(dir), entry->d_name, &info, 0) != 0 &&
            fstatat(dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (IsListed(AttributesOf(info, entry->d_name), wanted)) found.emplace_back(entry->d_name);
    }
    closedir(dir);
    std::sort(found.begin(), found.end());
    for (const std::string& name : found)
        list->Add(name.c_str());
}

// The save area's entries that match the mask: its folder is reached from
// the save folder down without following a link, as every file built-in
// reaches a file, so a link inside the save area lists nothing outside it.
void ScanSaveArea(const char* mask, int32_t wanted, FileFindList* list) {
    const std::string pattern = PatternOf(SaveAreaPathOf(mask));
    if (!pattern.empty()) ScanFolder(OpenSaveAreaFolderOf(mask), pattern, wanted, list);
}

// The bundle's entries that match the mask (the resolved path's folder).
void ScanBundle(const std::string& mask, int32_t wanted, FileFindList* list) {
    const size_t slash = mask.find_last_of('/');
    if (mask.empty() || slash == std::string::npos) return; // resolved paths are absolute
    const std::string folder = slash == 0 ? std::string("/") : mask.substr(0, slash);
    ScanFolder(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), PatternOf(mask), wanted, list);
}

void F_DirectoryExists(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const char* name = GetArgString(args, 0);
    if (DirectoryExistsUTF8(SaveAreaPathOf(name).c_str())) {
        SetBool(result, true);
        return;
    }
    const std::string bundle = BundlePathOf(name);
    SetBool(result, !bundle.empty() && DirectoryExistsUTF8(bundle.c_str()));
}

void F_DirectoryCreate(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const std::string path = ResolveGameFile(GetArgString(args, 0), GameFileAccess::Write);
    SetBool(result, !path.empty() && CreateDirectoryRecursive(path.c_str()));
}

void F_DirectoryDestroy(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const std::string path = ResolveGameFile(GetArgString(args, 0), GameFileAccess::Write);
    if (!path.empty()) DeleteDirectoryRecursive(path.c_str());
    SetUndefined(result);
}

void F_FileFindFirst(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    g_fileFind.Clear();
    const char* mask = GetArgString(args, 0);
    const int32_t wanted = GetArgInt32(args, 1);
    // The save area first: a name in both places is listed once.
    ScanSaveArea(mask, wanted, &g_fileFind);
    ScanBundle(BundlePathOf(mask), wanted, &g_fileFind);
    g_fileFind.seen.clear();
    if (g_fileFind.names.empty()) {
        SetText(result, std::string());
        return;
    }
    g_fileFind.active = true;
    SetText(result, g_fileFind.names[0]);
}

void F_FileFindNext(RValue& result, CInstance*, CInstance*, int, RValue*) {
    if (!g_fileFind.active) {
        SetText(result, std::string());
        return;
    }
    if (g_fileFind.index < g_fileFind.names.size()) ++g_fileFind.index;
    SetText(result,
            g_fileFind.index < g_fileFind.names.size() ? g_fileFind.names[g_fileFind.index] : std::string());
}

void F_FileFindClose(RValue& result, CInstance*, CInstance*, int, RValue*) {
    g_fileFind.Clear();
    SetUndefined(result);
}

void F_FileAttributes(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetReal(result, GetArgInt32(args, 1) & GetFileAttributesUTF8(GetArgString(args, 0)));
}

void F_FilenameName(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetText(result, GetFileName(ArgTextOrNull(args, 0)));
}

// The path argument of filename_path and filename_dir; null, with the
// built-in's error raised, when it was not given. The result starts empty.
const char* RequiredPath(RValue& result, const RValue* args, const char* builtin) {
    SetText(result, std::string());
    const char* path = ArgTextOrNull(args, 0);
    if (path == nullptr) RaiseRuntimeError("null string passed to %s", builtin);
    return path;
}

// The text before the path's last separator (with it when keepSeparator is
// set); for a name without one, the folder of the file it resolves to (the
// save area's, else the bundle's). "" when there is neither.
std::string FolderOf(const char* path, bool keepSeparator) {
    std::string folder = GetFilePath(path, keepSeparator);
    if (!folder.empty()) return folder;
    const std::string resolved = ResolveExistingFile(path);
    return resolved.empty() ? std::string() : GetFilePath(resolved.c_str(), false);
}

void F_FilenamePath(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const char* path = RequiredPath(result, args, "filename_path");
    if (path == nullptr || path[0] == '\0') return;
    std::string folder = FolderOf(path, true);
    if (!folder.empty() && !IsSeparator(folder.back())) folder += '\\';
    SetText(result, folder);
}

void F_FilenameDir(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const char* path = RequiredPath(result, args, "filename_dir");
    if (path == nullptr) return;
    std::string folder = FolderOf(path, false);
    if (folder.size() > 1 && IsSeparator(folder.back())) folder.pop_back();
    SetText(result, folder);
}

void F_FilenameDrive(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetText(result, GetFileDrive(ArgTextOrNull(args, 0)));
}

void F_FilenameExt(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetText(result, GetFileExtension(ArgTextOrNull(args, 0)));
}

void F_FilenameChangeExt(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetText(result, ChangeFileExtension(ArgTextOrNull(args, 0), ArgTextOrNull(args, 1)));
}

void F_ParameterCount(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetReal(result, GetParameterCount());
}

void F_ParameterString(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const char* parameter = GetParameterString(GetArgInt32(args, 0));
    SetStringValue(&result, parameter != nullptr ? parameter : "");
}

void F_EnvironmentGetVariable(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const char* name = ArgTextOrNull(args, 0);
    const char* value = name != nullptr ? std::getenv(name) : nullptr;
    SetStringValue(&result, value != nullptr ? value : "");
}

constexpr BuiltinRow kFileSystemRows[] = {
    {"directory_exists", F_DirectoryExists, 1},
    {"directory_create", F_DirectoryCreate, 1},
    {"directory_destroy", F_DirectoryDestroy, 1},
    {"file_find_first", F_FileFindFirst, 2},
    {"file_find_next", F_FileFindNext, 0},
    {"file_find_close", F_FileFindClose, 0},
    {"file_attributes", F_FileAttributes, 2},
    {"filename_name", F_FilenameName, 1},
    {"filename_path", F_FilenamePath, 1},
    {"filename_dir", F_FilenameDir, 1},
    {"filename_drive", F_FilenameDrive, 1},
    {"filename_ext", F_FilenameExt, 1},
    {"filename_change_ext", F_FilenameChangeExt, 2},
    {"parameter_count", F_ParameterCount, 0},
    {"parameter_string", F_ParameterString, 1},
    {"environment_get_variable", F_EnvironmentGetVariable, 1},
};

} // namespace

constexpr BuiltinRows kFileSystemBuiltins{kFileSystemRows};

int32_t GetFileAttributesUTF8(const char* fileName) {
    int32_t bits = PathAttributes(SaveAreaPathOf(fileName));
    if (bits < 0) bits = PathAttributes(BundlePathOf(fileName));
    return bits < 0 ? 0 : bits;
}

std::string GetFileName(const char* path) {
    if (path == nullptr) return std::string();
    const char* start = path;
    for (const char* p = path; *p != '\0'; ++p)
        if (IsSeparator(*p)) start = p + 1;
    return std::string(start);
}

std::string GetFileExtension(const char* path) {
    const char* dot = path != nullptr ? std::strrchr(path, '.') : nullptr;
    return dot != nullptr ? std::string(dot) : std::string();
}

std::string GetFileDrive(const char* path) {
    if (path == nullptr) return std::string();
    const char letter = path[0];
    const bool isLetter = (letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z');
    return isLetter && path[1] == ':' ? std::string(path, 2) : std::string();
}

std::string ChangeFileExtension(const char* path, const char* extension) {
    if (path == nullptr) return std::string();
    if (extension == nullptr) extension = "";
    if (const char* dot = std::strrchr(path, '.'))
        return std::string(path, static_cast<size_t>(dot - path)) + extension;
    std::string changed(path);
    if (extension[0] != '\0' && extension[0] != '.') changed += '.';
    return changed + extension;
}

void FileFind_ResetState() {
    g_fileFind.Clear();
}

const RunStateRow kFileListingRunState{"file listing", nullptr, &FileFind_ResetState};
