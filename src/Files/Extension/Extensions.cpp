/*
 * Keeps extension packages with their options, and lets scripts call functions of native libraries
 * that lie inside the game bundle. Packages live in g_packages and are addressed by index.
 * Extension_DefineDllFunction normalises the library name, resolves it within the bundle, opens it
 * through the g_libraries cache and appends the found address to g_functions, whose index is the
 * id that Extension_CallDllFunction takes. Freeing one library clears the addresses bound to it
 * but keeps the ids in place, while freeing all of them empties both tables. The window and
 * clipboard built-ins at the end only forward to GetWindowServices and share none of this state.
 */
#include "Files/Extension/Extensions.h"

#include "Files/Code/Code_Conversion.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/ValueArray.h"
#include "Files/IO/ReadableFile.h"
#include "Platform/Console.h"
#include "Platform/WindowServices.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstring>
#include <map>
#include <memory>
#include <utility>
#include <vector>

bool WallpaperMode = false;

namespace {

// ---- The game bundle ------------------------------------------------------------------------

// The name with '\' read as '/', or false when it may not be loaded: empty,
// absolute, or with a ".." component.
bool NormaliseLibraryName(const char* name, std::string* out) {
    if (name == nullptr || name[0] == '\0') return false;
    std::string text(name);
    // Done before the checks, so that "\lib.so" counts as absolute and "a\..\b.so" as having a
    // ".." component.
    for (char& c : text)
        if (c == '\\') c = '/';
    if (text[0] == '/') return false;
    size_t start = 0;
    // Walks the components between slashes. Only a component that is exactly ".." is refused:
    // "a/../b.so" fails, "a..b/c.so" passes. *out is written only on success.
    while (start <= text.size()) {
        size_t end = text.find('/', start);
        if (end == std::string::npos) end = text.size();
        if (text.compare(start, end - start, "..") == 0 && end - start == 2) return false;
        start = end + 1;
    }
    *out = std::move(text);
    return true;
}

// ---- Packages -------------------------------------------------------------------------------

struct ExtensionOption {
    enum Kind { kReal, kBool, kText } kind;
    std::string name;
    // Holds the number of a kReal option and 1.0 or 0.0 for a kBool one; a kText option uses text
    // instead.
    double real = 0.0;
    std::string text;
};

struct ExtensionPackage {
    std::string name;
    std::string version;
    std::vector<ExtensionOption> options;
};

// The position in this list is the package number handed to callers, so entries are replaced in
// place and not removed one by one.
std::vector<ExtensionPackage> g_packages;

// Null for an index out of range. The pointer leads into g_packages and must not be kept across
// Extension_AddPackage, which may move the elements.
ExtensionPackage* PackageAt(int32_t index) {
    if (index < 0 || index >= static_cast<int32_t>(g_packages.size())) return nullptr;
    return &g_packages[static_cast<size_t>(index)];
}

// An option name is unique within its package: a second one of the same name takes over the first
// one's place, so the order seen by Extension_GetOptionNames does not change. An unknown package
// is ignored.
void AddOption(int32_t package, ExtensionOption option) {
    ExtensionPackage* record = PackageAt(package);
    if (record == nullptr) return;
    for (ExtensionOption& existing : record->options) {
        if (existing.name == option.name) {
            existing = std::move(option);
            return;
        }
    }
    record->options.push_back(std::move(option));
}

void SetOptionValue(const ExtensionOption& option, RValue* out) {
    switch (option.kind) {
    case ExtensionOption::kReal:
        // The old value must be released before val is overwritten, because the reference it may
        // hold would be lost with it.
        out->ReleaseIfCounted();
        out->val = option.real;
        out->flags = 0;
        out->kind = VALUE_REAL;
        break;
    case ExtensionOption::kBool:
        out->ReleaseIfCounted();
        out->val = option.real;
        out->flags = 0;
        out->kind = VALUE_BOOL;
        break;
    case ExtensionOption::kText:
        SetStringValue(out, option.text.c_str());
        break;
    }
}

// ---- Library functions ----------------------------------------------------------------------

#if defined(__x86_64__) || defined(__aarch64__)
// Text and real arguments travel in separate register files (and, past the
// eighth real, on the stack in order), so every declared signature is called
// as four texts followed by sixteen reals, each class in its declared order:
// unused registers and trailing stack slots are ignored by the callee.
constexpr bool kLibraryCallsSupported = true;
#else
constexpr bool kLibraryCallsSupported = false;
#endif

// Four texts and sixteen reals, the same count and order as in both calls of
// Extension_CallDllFunction; a change here has to be made there as well.
#define DLL_ARGUMENTS                                                                                        \
    const char*, const char*, const char*, const char*, double, double, double, double, double, double,      \
        double, double, double, double, double, double, double, double, double, double
using RealResultFunction = double (*)(DLL_ARGUMENTS);
using TextResultFunction = const char* (*)(DLL_ARGUMENTS);
#undef DLL_ARGUMENTS

struct LoadedLibrary {
    void* handle = nullptr;
};

// What a call needs once the library is open. A kind of 1 marks a text argument and 0 a real one,
// in the order the function declares them.
struct BoundFunction {
    std::string library; // normalised name
    void* address = nullptr;
    int32_t argumentCount = 0;
    uint8_t kinds[kDllMaxArguments] = {};
    bool stringResult = false;
};

// Keyed by the normalised name, so "sub\a.so" and "sub/a.so" share one entry and one handle.
std::map<std::string, LoadedLibrary> g_libraries;
// The index is the function id given to scripts, so an entry stays in its place when its library
// is freed.
std::vector<BoundFunction> g_functions;

// Opens a library at most once while it stays in g_libraries, which matches the single dlclose on
// freeing. A failed load is not remembered, so the next definition tries again.
void* OpenLibrary(const std::string& name) {
    auto found = g_libraries.find(name);
    if (found != g_libraries.end()) return found->second.handle;
    std::string path;
    if (!ResolveBundleLibraryPath(name.c_str(), &path)) return nullptr;
    // RTLD_NOW makes a library with unresolved symbols fail here instead of in the middle of a
    // later call; RTLD_LOCAL keeps its symbols from being used to resolve those of other
    // libraries.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = dlerror();
        DebugConsole->Output("Unable to load library %s: %s\n", path.c_str(),
                             reason != nullptr ? reason : "");
        return nullptr;
    }
    g_libraries[name].handle = handle;
    return handle;
}

} // namespace

bool ResolveBundleLibraryPath(const char* name, std::string* path) {
    const std::string bundle = GetGameBundleDirectory();
    if (bundle.empty()) return false;
    std::string relative;
    if (!NormaliseLibraryName(name, &relative)) return false;
    const std::string named = bundle + "/" + relative;
    // Through its real path, so that no link leads out of the bundle. A name
    // that is there but is no regular file inside the bundle is refused; a
    // missing one keeps its name, so that the load reports it.
    std::string real = RegularFileInsideFolder(bundle, relative);
    if (real.empty()) {
        struct stat info {};
        // lstat looks at the name itself and does not follow it, so a link whose target is missing
        // also counts as being there and is refused.
        if (lstat(named.c_str(), &info) == 0) return false;
        real = named;
    }
    *path = std::move(real);
    return true;
}

// A package added again under the same name keeps its number but starts afresh, with the new
// version and no options. A null name is stored as "".
int32_t Extension_AddPackage(const char* name, const char* version) {
    const std::string key = name != nullptr ? name : "";
    for (size_t i = 0; i < g_packages.size(); ++i) {
        if (g_packages[i].name == key) {
            g_packages[i] = ExtensionPackage{key, version != nullptr ? version : "", {}};
            return static_cast<int32_t>(i);
        }
    }
    g_packages.push_back(ExtensionPackage{key, version != nullptr ? version : "", {}});
    return static_cast<int32_t>(g_packages.size() - 1);
}

void Extension_AddOptionReal(int32_t package, const char* name, double value) {
    ExtensionOption option{ExtensionOption::kReal, name != nullptr ? name : "", value, {}};
    AddOption(package, std::move(option));
}

void Extension_AddOptionBool(int32_t package, const char* name, bool value) {
    // The bool is kept as 1.0 or 0.0 in the field shared with reals; the kind makes SetOptionValue
    // return it as a bool.
    ExtensionOption option{ExtensionOption::kBool, name != nullptr ? name : "", value ? 1.0 : 0.0, {}};
    AddOption(package, std::move(option));
}

void Extension_AddOptionText(int32_t package, const char* name, const char* value) {
    ExtensionOption option{ExtensionOption::kText, name != nullptr ? name : "", 0.0,
                           value != nullptr ? value : ""};
    AddOption(package, std::move(option));
}

// Numbers handed out earlier become invalid, and the next package added gets 0 again.
void Extension_ClearPackages() {
    g_packages.clear();
}

int32_t Extension_FindPackage(const char* name) {
    if (name == nullptr) return -1;
    for (size_t i = 0; i < g_packages.size(); ++i)
        if (g_packages[i].name == name) return static_cast<int32_t>(i);
    return -1;
}

void Extension_GetVersion(int32_t package, RValue* out) {
    const ExtensionPackage* record = PackageAt(package);
    if (record == nullptr) {
        SetUndefined(*out);
        return;
    }
    SetStringValue(out, record->version.c_str());
}

// The struct is created before the package is looked up, so an unknown package gives an empty
// struct and not undefined.
void Extension_GetOptions(int32_t package, RValue* out) {
    out->ReleaseIfCounted();
    CreateStructValue(out);
    SetPlainStructPrototype(out);
    const ExtensionPackage* record = PackageAt(package);
    if (record == nullptr || out->pObject == nullptr) return;
    for (const ExtensionOption& option : record->options) {
        RValueHolder value;
        SetOptionValue(option, &value);
        out->pObject->AddValue(option.name.c_str(), &value, 0);
    }
}

void Extension_GetOptionCount(int32_t package, RValue* out) {
    const ExtensionPackage* record = PackageAt(package);
    out->ReleaseIfCounted();
    out->val = record != nullptr ? static_cast<double>(record->options.size()) : 0.0;
    out->flags = 0;
    out->kind = VALUE_REAL;
}

// The names come in the order the options were first added. An unknown package gives an empty
// array.
void Extension_GetOptionNames(int32_t package, RValue* out) {
    out->ReleaseIfCounted();
    out->pArray = CreateArray();
    out->flags = 0;
    out->kind = VALUE_ARRAY;
    const ExtensionPackage* record = PackageAt(package);
    if (record == nullptr) return;
    ArrayOwnerScope noOwner(nullptr);
    for (size_t i = 0; i < record->options.size(); ++i) {
        RValueHolder name;
        CreateStringValue(&name, record->options[i].name.c_str());
        SetArrayElement(out, &name, nullptr, static_cast<int>(i));
    }
}

// Undefined stands for an unknown package, a null name and a name that is not among the options
// alike.
void Extension_GetOptionValue(int32_t package, const char* option, RValue* out) {
    const ExtensionPackage* record = PackageAt(package);
    if (record != nullptr && option != nullptr) {
        for (const ExtensionOption& entry : record->options) {
            if (entry.name == option) {
                SetOptionValue(entry, out);
                return;
            }
        }
    }
    SetUndefined(*out);
}

// Returns the id for Extension_CallDllFunction, or -1 when the signature, the library or the
// symbol is not accepted. Defining the same function twice gives two ids that work independently.
// A library opened here stays open even when the symbol is not found.
int32_t Extension_DefineDllFunction(const char* library, const char* function, int32_t callType,
                                    int32_t argumentCount, const uint8_t* argumentKinds, bool stringResult) {
    (void)callType; // one calling convention on this platform
    if (!kLibraryCallsSupported || function == nullptr) return -1;
    if (argumentCount < 0 || argumentCount > kDllMaxArguments) return -1;
    int32_t texts = 0;
    for (int32_t i = 0; i < argumentCount; ++i)
        if (argumentKinds != nullptr && argumentKinds[i] == 1) ++texts;
    // The limit is on the whole argument count, not on the texts: one text among more than
    // kDllMaxStringArguments arguments is already refused. It also keeps the text arrays of the
    // call within their bounds.
    if (texts > 0 && argumentCount > kDllMaxStringArguments) return -1;

    std::string name;
    if (!NormaliseLibraryName(library, &name) || GetGameBundleDirectory()[0] == '\0') {
        DebugConsole->Output("Library %s refused: only libraries inside the game bundle can be loaded\n",
                             library != nullptr ? library : "");
        return -1;
    }
    void* handle = OpenLibrary(name);
    if (handle == nullptr) return -1;
    dlerror();
    void* address = dlsym(handle, function);
    if (address == nullptr) return -1;

    BoundFunction bound;
    bound.library = name;
    bound.address = address;
    bound.argumentCount = argumentCount;
    // Null argumentKinds makes every argument a real, and so does any kind other than 1.
    for (int32_t i = 0; i < argumentCount; ++i)
        bound.kinds[i] = argumentKinds != nullptr && argumentKinds[i] == 1 ? 1 : 0;
    bound.stringResult = stringResult;
    g_functions.push_back(bound);
    return static_cast<int32_t>(g_functions.size() - 1);
}

// Sorts the arguments by kind into texts and reals, each in declared order, and passes all twenty
// slots. For a function declared as (text, real, text, real), arguments "a", 1, "b", 2 become
// texts "a", "b" and reals 1, 2.
void Extension_CallDllFunction(CInstance* self, CInstance* other, int32_t id, int32_t argc, RValue* args,
                               RValue& result) {
    (void)self;
    (void)other;
    const BoundFunction* bound = id >= 0 && id < static_cast<int32_t>(g_functions.size())
                                     ? &g_functions[static_cast<size_t>(id)]
                                     : nullptr;
    // Reached for an id out of range and for a function whose library has been freed; both give
    // the real -1.
    if (bound == nullptr || bound->address == nullptr) {
        result.ReleaseIfCounted();
        result.val = -1.0;
        result.flags = 0;
        result.kind = VALUE_REAL;
        return;
    }
    // Texts are copied: a converted argument's text lives in the nursery,
    // and the callee may hold on to it for the duration of the call only.
    std::string texts[kDllMaxStringArguments];
    // Slots the function does not use still point to an empty text and are never null.
    const char* textArgs[kDllMaxStringArguments] = {"", "", "", ""};
    double reals[kDllMaxArguments] = {};
    int32_t textCount = 0;
    int32_t realCount = 0;
    // Runs over the declared count, not argc: missing arguments become "" or 0, and surplus ones
    // are ignored.
    for (int32_t i = 0; i < bound->argumentCount; ++i) {
        const bool given = args != nullptr && i < argc;
        if (bound->kinds[i] == 1) {
            texts[textCount] = given ? GetArgString(args, i) : "";
            // Taken after the assignment, which may reallocate the string; the pointer then holds
            // until this function returns.
            textArgs[textCount] = texts[textCount].c_str();
            ++textCount;
        } else {
            reals[realCount++] = given ? GetArgReal(args, i) : 0.0;
        }
    }
    // Bound function addresses are kept as data pointers (dlsym's result).
    if (bound->stringResult) {
        TextResultFunction call = reinterpret_cast<TextResultFunction>(bound->address);
        const char* text = call(textArgs[0], textArgs[1], textArgs[2], textArgs[3], reals[0], reals[1],
                                reals[2], reals[3], reals[4], reals[5], reals[6], reals[7], reals[8],
                                reals[9], reals[10], reals[11], reals[12], reals[13], reals[14], reals[15]);
        // A null text from the library gives an empty string.
        SetStringValue(&result, text != nullptr ? text : "");
    } else {
        RealResultFunction call = reinterpret_cast<RealResultFunction>(bound->address);
        const double value = call(textArgs[0], textArgs[1], textArgs[2], textArgs[3], reals[0], reals[1],
                                  reals[2], reals[3], reals[4], reals[5], reals[6], reals[7], reals[8],
                                  reals[9], reals[10], reals[11], reals[12], reals[13], reals[14], reals[15]);
        result.ReleaseIfCounted();
        result.val = value;
        result.flags = 0;
        result.kind = VALUE_REAL;
    }
}

// Takes the name in the same spellings as the definition. An unknown or refused name does nothing.
void Extension_FreeDll(const char* library) {
    std::string name;
    if (!NormaliseLibraryName(library, &name)) return;
    auto found = g_libraries.find(name);
    if (found == g_libraries.end()) return;
    // Clearing the address lets later calls with these ids return -1 instead of jumping into
    // unmapped code. The ids are not revived when the library is loaded again; a new definition
    // gives a new id.
    for (BoundFunction& bound : g_functions)
        if (bound.library == name) bound.address = nullptr;
    dlclose(found->second.handle);
    g_libraries.erase(found);
}

// Unlike Extension_FreeDll this also drops the function entries, so ids start at 0 again and an
// old id may come to name another function.
void Extension_FreeAllDlls() {
    for (auto& [name, library] : g_libraries)
        dlclose(library.handle);
    g_libraries.clear();
    g_functions.clear();
}

void Extension_ResetState() {
    Extension_ClearPackages();
    Extension_FreeAllDlls();
    SetGameBundleDirectory(nullptr);
}

void F_WindowHandle(RValue& result, CInstance*, CInstance*, int, RValue*) {
    result.ReleaseIfCounted();
    result.ptr = GetWindowServices().NativeHandle();
    result.flags = 0;
    result.kind = VALUE_PTR;
}

void F_WindowDevice(RValue& result, CInstance*, CInstance*, int, RValue*) {
    result.ReleaseIfCounted();
    result.ptr = GetWindowServices().GraphicsDevice();
    result.flags = 0;
    result.kind = VALUE_PTR;
}

// The answer is a real, 1 or 0, and not a VALUE_BOOL.
void F_ClipboardHasText(RValue& result, CInstance*, CInstance*, int, RValue*) {
    result.ReleaseIfCounted();
    result.val = GetWindowServices().ClipboardHasText() ? 1.0 : 0.0;
    result.flags = 0;
    result.kind = VALUE_REAL;
}

// Without an argument the clipboard is left as it is. The result is not written in either case.
void F_ClipboardSetText(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 1 || args == nullptr) return;
    GetWindowServices().SetClipboardText(GetArgString(args, 0));
}

void F_ClipboardGetText(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetStringValue(&result, GetWindowServices().ClipboardText());
}

// ---------------------------------------------------------------------------
// Registration rows.

namespace {

// Each row pairs a script name with its handler; the last number agrees with the arguments the
// handler reads.
constexpr BuiltinRow kWindowRows[] = {
    {"window_handle", F_WindowHandle, 0},
    {"window_device", F_WindowDevice, 0},
};

constexpr BuiltinRow kClipboardRows[] = {
    {"clipboard_has_text", F_ClipboardHasText, 0},
    {"clipboard_set_text", F_ClipboardSetText, 1},
    {"clipboard_get_text", F_ClipboardGetText, 0},
};

} // namespace

constexpr BuiltinRows kWindowBuiltins{kWindowRows};
constexpr BuiltinRows kClipboardBuiltins{kClipboardRows};
