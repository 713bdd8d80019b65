/*
 * Keeps the game's extension packages and the native libraries behind them, and turns calls by
 * function id into calls of library exports. Extension_Load reads the EXTN chunk into g_packages;
 * Extension_LoadLibraries then opens the libraries, binds their functions into g_functions and
 * records the entry for each id. A call goes from the id through g_idEntry to
 * Extension_CallDllFunction, which passes script values directly or converts them to numbers and
 * texts. The option and version queries read the same g_packages. Extension_LoadLibraries sizes
 * the id tables, so it has to follow Extension_Load before a loaded function can be called by id.
 */
#include "Extensions/Extensions.h"

#include "Base/WallpaperMode.h"
#include "Extensions/NativeCalls.h"
#include "Extensions/RunnerInterface.h"

#include "Core/Codec.h"
#include "Core/Conversion.h"
#include "Core/Error.h"
#include "Core/ErrorReport.h"
#include "Core/Main.h"
#include "Core/Method.h"
#include "Core/ScriptMain.h"
#include "Core/Text.h"
#include "Core/ValueArray.h"
#include "Data/DSCInterface.h"
#include "Data/DSMap.h"
#include "Events/AsyncRequests.h"
#include "Objects/Instance.h"
#include "Objects/ObjectMain.h"
#include "Platform/Console.h"
#include "Platform/WindowServices.h"
#include "Storage/ReadableFile.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

// While this is true, Extension_CallDllFunction leaves plain exports uncalled and their result at
// 0. Exports that take script values are still called.
bool g_ExtensionNativeCallsStopped = false;

namespace {

// ---- The game bundle ------------------------------------------------------------------------

// The name with '\' read as '/', or false when it may not be loaded: empty,
// absolute, or with a ".." component.
bool NormaliseLibraryName(const char* name, std::string* out) {
    if (name == nullptr || name[0] == '\0') return false;
    std::string text(name);
    for (char& c : text)
        if (c == '\\') c = '/';
    // Backslashes are already converted here, so "\lib.so" is refused as absolute just like
    // "/lib.so".
    if (text[0] == '/') return false;
    size_t start = 0;
    // Walks the components between slashes. "a/../b.so" fails at its second component, while
    // "..x/b.so" passes because only a component of exactly two dots counts. The <= lets an empty
    // component after a final slash go through the loop and end it.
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

constexpr int32_t kStoredArgumentTypes = 16;
// Extension_LoadLibraries skips packages in this folder: their libraries are not opened and their
// function ids do not size the id tables. Their options, versions and file routines are still
// looked up like those of other packages.
constexpr const char* kMakerFolder = "VurnGames";

// A function as the chunk describes it: name is what scripts look up, externalName is the export
// searched for in the library. id indexes g_idEntry and g_idBinding.
struct ExtensionFunction {
    std::string name;
    std::string externalName;
    int32_t id = 0;
    int32_t callType = 0;
    int32_t argumentCount = -1;
    // Type 1 is a text; any other value is bound as a number. The default 2 therefore makes a
    // number of each place past the listed arguments.
    int32_t argumentTypes[kStoredArgumentTypes] = {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2};
    // 1 for an export that returns a text; anything else is bound as returning a number.
    int32_t resultType = 2;
};

// A library or script file of a package. The initialiser and finaliser are names of routines,
// empty for none; each is looked up first as a script and then as a function of the package.
struct ExtensionFile {
    std::string name;
    std::string finaliser;
    std::string initialiser;
    int32_t kind = 0;
    std::vector<ExtensionFunction> functions;
};

struct ExtensionOption {
    std::string name;
    std::string value; // base64, as stored
    // Chooses how DecodeOptionValue reads the text: 0 a truth value, 1 a number, 2 a text. Any
    // other kind, such as this default, reads as undefined.
    int32_t kind = -1;
};

// One slot of the package list. An empty slot stays in the list, so that a package's index equals
// its position in the chunk.
struct ExtensionPackage {
    bool present = false; // false: an empty slot
    std::string folder;
    std::string name;
    std::string version;
    std::string fourth;
    std::vector<ExtensionFile> files;
    std::vector<ExtensionOption> options;

    // Searches in file order, then function order, and the first match wins. The pointer leads
    // into this package's own vectors, so it must not be kept across a change of the package list.
    const ExtensionFunction* FindFunction(const char* wanted) const {
        for (const ExtensionFile& file : files)
            for (const ExtensionFunction& function : file.functions)
                if (function.name == wanted) return &function;
        return nullptr;
    }
    const ExtensionOption* FindOption(const char* wanted) const {
        for (const ExtensionOption& option : options)
            if (option.name == wanted) return &option;
        return nullptr;
    }
};

// The position in this vector is the package index that the queries take. g_packagePointers holds
// addresses of these elements, so growth or replacement of the vector leaves those stale until
// RefreshPackageList runs.
std::vector<ExtensionPackage> g_packages;

// The package list as libraries reach it through the interface table: a
// head that stays zero, the slot count and the array of package pointers
// (null for an empty slot). Rebuilt whenever the list changes.
struct PackageListRecord {
    uint64_t head = 0;
    uint64_t count = 0;
    const void* const* packages = nullptr;
};
PackageListRecord g_packageList;
std::vector<const void*> g_packagePointers;

void RefreshPackageList() {
    g_packagePointers.clear();
    for (const ExtensionPackage& package : g_packages)
        g_packagePointers.push_back(package.present ? &package : nullptr);
    // Count and array address are taken after the last push_back, because growth may move the
    // array.
    g_packageList.count = g_packagePointers.size();
    g_packageList.packages = g_packagePointers.data();
}

// Whether the game header's information flags have bit 0x10000 set, as
// libraries ask through the interface table.
constexpr uint32_t kHeaderFlagForLibraries = 0x10000;
bool g_headerFlag = false;

// Texts handed out by the by-name option queries, kept until the reset.
std::set<std::string> g_keptTexts;

// Nodes of a std::set do not move when others are added, so a returned pointer stays good until
// the set is cleared. Equal texts share one copy, and null is kept as an empty text.
const char* KeepText(const char* text) {
    return g_keptTexts.insert(text != nullptr ? text : "").first->c_str();
}

// Per function id: its entry in the library function table (-1 none) and
// its binding (-1 none, 0 a library function).
int32_t g_highestId = 0;
// Both tables hold g_highestId + 1 slots, here one for the starting value 0. An id checked to lie
// between 0 and g_highestId can therefore index them directly.
std::vector<int32_t> g_idEntry(1, -1);
std::vector<int32_t> g_idBinding(1, -1);

// An index out of range and an empty slot both give null. The -1 of a failed Extension_FindPackage
// can thus be passed straight to the queries, which answer undefined.
const ExtensionPackage* PackageAt(int32_t index) {
    if (index < 0 || index >= static_cast<int32_t>(g_packages.size())) return nullptr;
    const ExtensionPackage& package = g_packages[static_cast<size_t>(index)];
    return package.present ? &package : nullptr;
}

void SetRealValue(RValue* out, double value, uint32_t kind) {
    // The old value has to let go of its counted payload before the number overwrites it.
    out->ReleaseIfCounted();
    out->val = value;
    out->flags = 0;
    out->kind = kind;
}

// An option's value, decoded from its base64 text anew on each query.
void DecodeOptionValue(const ExtensionOption& option, RValue* out) {
    if (option.kind < 0 || option.kind > 2) {
        SetUndefined(*out);
        return;
    }
    // Zero-filled: the fill ends the decoded text.
    std::vector<char> decoded(option.value.size() * 3 / 4 + 4, '\0');
    // Base64 turns four characters into three bytes. For 8 characters the buffer has 8 * 3 / 4 + 4
    // = 10 bytes and the text at most 6, so zeros remain to end it.
    Base64DecodeBuffer(option.value.c_str(), decoded.size(), decoded.data(), true);
    const char* text = decoded.data();
    switch (option.kind) {
    case 0:
        // Only the exact text "True" is true; "true" or "1" gives 0.
        SetRealValue(out, std::strcmp(text, "True") == 0 ? 1.0 : 0.0, VALUE_BOOL);
        break;
    case 1:
        // Goes through float precision: "0.1" comes back as about 0.100000001. Text that does not
        // begin with a number gives 0.
        SetRealValue(out, static_cast<double>(std::strtof(text, nullptr)), VALUE_REAL);
        break;
    default:
        SetStringValue(out, text);
        break;
    }
}

// ---- The EXTN chunk -------------------------------------------------------------------------

// Reads of the chunk's records through file offsets. Every read is checked
// against the file; a text offset of 0 is no text, and a record offset the
// format requires fails the read when it is 0.
class ExtensionReader {
public:
    explicit ExtensionReader(GameDataCursor block) : m_block(block) {}
    // Combines the cursor's own state with this reader's. m_ok is never set back to true, so one
    // failed count or required offset fails the whole chunk, and callers may test after several
    // reads.
    bool Ok() const { return m_ok && m_block.Ok(); }

    std::string Text(uint32_t recordAt, uint32_t field) {
        // The field position is added in 64 bits. In 32 bits, 0xFFFFFFFC + 8 would wrap to 4 and
        // read a wrong but existing place.
        const char* text = m_block.Text(m_block.U32(uint64_t{recordAt} + field));
        return text != nullptr ? text : "";
    }
    int32_t S32(uint64_t at) { return m_block.S32(at); }
    uint32_t U32(uint64_t at) { return m_block.U32(at); }
    // A count read at `at`, refused when its offsets cannot fit in the file.
    uint32_t Count(uint64_t at) {
        // Negative counts are treated as 0. Larger ones need four bytes per entry in the file
        // before any caller sizes a vector by them. The product is made in 64 bits, since
        // 0x40000000 * 4 would be 0 in 32.
        const int32_t count = m_block.S32(at);
        if (count <= 0) return 0;
        if (!m_block.Has(at + 4, uint64_t(count) * 4)) {
            m_ok = false;
            return 0;
        }
        return static_cast<uint32_t>(count);
    }
    // Returns the 0 offset even as it marks the failure, so data read through it is worthless
    // until Ok() is checked. Extension_Load drops all packages in that case.
    uint32_t Required(uint64_t at) {
        const uint32_t offset = m_block.U32(at);
        if (offset == 0) m_ok = false;
        return offset;
    }

private:
    GameDataCursor m_block;
    bool m_ok = true;
};

// The record is a row of 4-byte fields: name, id, call type, result type, external name and
// argument count, with the argument types from byte 24 on.
void ReadFunction(ExtensionReader& r, uint32_t at, ExtensionFunction* function) {
    function->name = r.Text(at, 0);
    function->id = r.S32(uint64_t{at} + 4);
    function->callType = r.S32(uint64_t{at} + 8);
    function->resultType = r.S32(uint64_t{at} + 12);
    function->externalName = r.Text(at, 16);
    const uint32_t count = r.Count(uint64_t{at} + 20);
    // The full count is kept although at most 16 types are stored. A function with 20 arguments
    // still says 20, which lets Extension_BindFunction measure the real number against its limits.
    function->argumentCount = static_cast<int32_t>(count);
    for (uint32_t i = 0; i < count && i < kStoredArgumentTypes; ++i)
        function->argumentTypes[i] = r.S32(uint64_t{at} + 24 + uint64_t{i} * 4);
}

void ReadFile(ExtensionReader& r, uint32_t at, ExtensionFile* file) {
    file->name = r.Text(at, 0);
    // The finaliser's offset comes before the initialiser's in the record.
    file->finaliser = r.Text(at, 4);
    file->initialiser = r.Text(at, 8);
    file->kind = r.S32(uint64_t{at} + 12);
    const uint32_t count = r.Count(uint64_t{at} + 16);
    file->functions.resize(count);
    // A function offset of 0 fails the chunk, unlike a file or option offset of 0, which only
    // leaves a default entry.
    for (uint32_t k = 0; k < count && r.Ok(); ++k)
        ReadFunction(r, r.Required(uint64_t{at} + 20 + uint64_t{k} * 4), &file->functions[k]);
}

void ReadPackage(ExtensionReader& r, uint32_t at, ExtensionPackage* package) {
    package->folder = r.Text(at, 0);
    package->name = r.Text(at, 4);
    package->version = r.Text(at, 8);
    package->fourth = r.Text(at, 12);
    // Both tables must be present even when a package has no files or options; such a table holds
    // a count of 0.
    const uint32_t filesAt = r.Required(uint64_t{at} + 16);
    const uint32_t optionsAt = r.Required(uint64_t{at} + 20);
    // Stops before the counts would be read through an offset of 0.
    if (!r.Ok()) return;
    const uint32_t fileCount = r.Count(filesAt);
    package->files.resize(fileCount);
    for (uint32_t j = 0; j < fileCount && r.Ok(); ++j) {
        const uint32_t fileAt = r.U32(uint64_t{filesAt} + 4 + uint64_t{j} * 4);
        // A file offset of 0 leaves a file without name or functions in its place.
        // Extension_LoadLibraries passes over it because of the empty name.
        if (fileAt != 0) ReadFile(r, fileAt, &package->files[j]);
    }
    const uint32_t optionCount = r.Count(optionsAt);
    package->options.resize(optionCount);
    for (uint32_t k = 0; k < optionCount && r.Ok(); ++k) {
        const uint32_t optionAt = r.U32(uint64_t{optionsAt} + 4 + uint64_t{k} * 4);
        // The skipped option keeps its place with an empty name and kind -1, so it still counts in
        // the option queries and its kind decodes as undefined.
        if (optionAt == 0) continue;
        ExtensionOption& option = package->options[k];
        option.name = r.Text(optionAt, 0);
        option.value = r.Text(optionAt, 4);
        option.kind = r.S32(uint64_t{optionAt} + 8);
    }
}

// The libraries are opened only after the whole chunk has been read. A malformed record is thus
// reported before any code of an extension library has run.
bool ReadExtensionChunk(const GameFileLoad& load, GameDataCursor& body) {
    g_headerFlag = (load.facts.header.infoFlags & kHeaderFlagForLibraries) != 0;
    if (!Extension_Load(load.Block(), body)) return gamefile::Malformed("EXTN", "record past the file");
    Extension_LoadLibraries();
    return true;
}

// ---- Library functions ----------------------------------------------------------------------

// An export taking script values: (result, self, other, argc, args).
using ValueFunction = void (*)(RValue&, CInstance*, CInstance*, int, RValue*);
using RegisterCallbacksFunction = void (*)(void*, void*, void*, void*);
using InitialiseFunction = void (*)(const VVRunnerInterface* table, size_t size);
// The export a pre-graphics hook calls: its one argument text.
using EntryFunction = void (*)(const char*);

// A plain export takes C numbers and texts and needs converted arguments; a value export takes the
// script values themselves, with self, other and an argument count.
enum BindingKind : int32_t { kPlainExport = 0, kValueExport = 2 };

// An entry's position in g_functions is the function id scripts hold. Extension_FreeDll therefore
// keeps the entry and only clears its handle, so that the other ids do not shift and a call
// through the old id gives 0.
struct BoundFunction {
    std::string library;    // the resolved path
    void* handle = nullptr; // null once the library is freed
    std::string name;
    void* address = nullptr;
    int32_t binding = kPlainExport;
    int32_t argumentCount = 0;
    int32_t kinds[kDllMaxArguments] = {};
    bool stringResult = false;
};

// Open libraries by resolved path.
std::map<std::string, void*> g_libraries;
// The path a library name's resolved path opened when that was another
// name's (a fallback); freeing the name frees what it opened.
std::map<std::string, std::string> g_openedAs;
std::vector<BoundFunction> g_functions;

// The names tried for a library name, after the name itself, with the stem
// (the name up to its last '.').
constexpr const char* kLibraryNamePatterns[] = {"%s.so", "lib%s.so", "%s_x64.so", "lib%s_x64.so",
                                                "%s_arm64.so"};

// The last failed library's path and the explanation found for it.
std::string g_inspectedPath;
std::string g_inspectedText;

// An open library of that path, or the library opened now; remember enters
// it among the libraries that bound functions share (and that are closed
// when freed), otherwise it stays open for the rest of the process.
void* OpenResolved(const std::string& path, bool remember) {
    auto found = g_libraries.find(path);
    if (found != g_libraries.end()) return found->second;
    // RTLD_NOW makes unresolved symbols fail here instead of at a later call. RTLD_LOCAL keeps one
    // library's symbols out of the lookup of others, so two extensions may export the same name.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle != nullptr && remember) g_libraries[path] = handle;
    return handle;
}

// The file is inspected again only when the path differs from that of the last failure. Repeated
// attempts at the same library reuse the stored explanation but still print a line each.
void ReportLoadFailure(const std::string& path, const char* reason) {
    if (path != g_inspectedPath) {
        g_inspectedPath = path;
        g_inspectedText = Extension_InspectLibraryFile(path.c_str());
    }
    OutputConsole->Output("dlopen(\"%s\") failed (\"%s\")%s%s\n", path.c_str(),
                          reason != nullptr && reason[0] != '\0' ? reason : "?",
                          g_inspectedText.empty() ? "" : ". ", g_inspectedText.c_str());
}

// Writes the binding only when an address is found, so the caller's starting value survives a
// failed search. The plain name is tried first and wins when a library exports both forms.
void* FindExport(void* handle, const std::string& name, int32_t* binding) {
    if (handle == nullptr || name.empty()) return nullptr;
    void* address = dlsym(handle, name.c_str());
    if (address != nullptr) {
        *binding = kPlainExport;
        return address;
    }
    // A C++ function of this runner's value signature, under its mangled name.
    const std::string mangled = "_Z" + std::to_string(name.size()) + name + "R6RValueP9CInstanceS2_iPS_";
    // For "foo" the name is "_Z3foo" followed by the encoded parameters (RValue&, CInstance*,
    // CInstance*, int, RValue*). Only a function outside any namespace with exactly that signature
    // matches.
    address = dlsym(handle, mangled.c_str());
    if (address != nullptr) *binding = kValueExport;
    return address;
}

void ReportMissingExport(const char* library, const char* name, int32_t count, const int32_t* kinds) {
    std::string list;
    for (int32_t i = 0; i < count && kinds != nullptr; ++i) {
        if (i > 0) list += ", ";
        list += std::to_string(kinds[i]);
    }
    OutputConsole->Output("Could not find function \"%s\" in \"%s\" with argument types [%s].\n", name,
                          library, list.c_str());
}

void SetNumberZero(RValue& result) {
    SetRealValue(&result, 0.0, VALUE_REAL);
}

// The initialiser names a library may export, tried in order.
constexpr const char* kInitialiserNames[] = {"_Z21VVExtensionInitialisePK17VVRunnerInterfacem",
                                             "VVExtensionInitialise"};

bool IsScriptFile(const std::string& name) {
    const size_t dot = name.rfind('.');
    // Case matters and only the three characters after the last dot are compared. "init.qxl" and a
    // name with no dot count as scripts; "init.so" and "init.QXL" are opened as libraries.
    return dot == std::string::npos || name.compare(dot + 1, 3, "qxl") == 0;
}

// Runs one initialisation or finalisation routine of a package's file.
bool RunPackageRoutine(const ExtensionPackage& package, const std::string& routine, const char* missing) {
    // A temporary instance outside any room serves as self and other; the
    // collector frees it.
    auto* instance = new CInstance(0.0f, 0.0f, 0, GetInternalObjectIndex(), false);
    instance->m_pObject = nullptr;
    RValue values[16] = {};
    ScriptArgumentBlock block{values};
    RValueHolder result;
    // A script of that name takes precedence over a library function of the package.
    const int32_t script = Script_FindIndexByName(("qxl_Script_" + routine).c_str());
    if (script >= 0) {
        // Script ids are 100000 + slot, so a slot is turned into its id here: 7 becomes 100007,
        // while 100007 stays as it is.
        const int32_t id = script < 100000 ? script + 100000 : script;
        if (!Script_PerformWithArgBlock(id, instance, instance, 0, &result, &block)) {
            RaiseRuntimeErrorText(GetLastErrorText());
            return false;
        }
        return true;
    }
    // Only this package's own functions are searched, so a routine of the same name in another
    // package does not count.
    const ExtensionFunction* function = package.FindFunction(routine.c_str());
    if (function == nullptr) {
        RaiseRuntimeError(missing, routine.c_str());
        return false;
    }
    // The range check is needed because packages that Extension_LoadLibraries skips may have ids
    // above g_highestId. A function that is listed but not bound is not called, and the routine
    // still counts as run.
    if (function->id >= 0 && function->id <= g_highestId &&
        g_idBinding[static_cast<size_t>(function->id)] == 0)
        Extension_CallDllFunction(instance, instance, g_idEntry[static_cast<size_t>(function->id)], 0,
                                  nullptr, result);
    return true;
}

} // namespace

// Leaves *path untouched whenever it returns false. Without a bundle directory no library can be
// resolved at all.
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
        // A folder keeps its name too: it does not load, so the other names
        // are tried and the report says what it is.
        struct stat info {};
        // lstat looks at the link itself and not at its target. A dangling link or one that leads
        // out of the bundle is therefore found here and refused, instead of passing as a missing
        // file.
        if (lstat(named.c_str(), &info) == 0 && !S_ISDIR(info.st_mode)) return false;
        real = named;
    }
    *path = std::move(real);
    return true;
}

// ---- Packages -------------------------------------------------------------------------------

bool Extension_Load(GameDataCursor block, GameDataCursor body) {
    g_packages.clear();
    const uint32_t count = body.U32(0);
    // The count sizes g_packages below, so the chunk must first prove long enough for that many
    // offsets.
    if (!body.Ok() || !body.Has(4, uint64_t{count} * 4)) return false;
    ExtensionReader reader(block);
    g_packages.resize(count);
    for (uint32_t i = 0; i < count && reader.Ok(); ++i) {
        const uint32_t at = body.U32(4 + uint64_t{i} * 4);
        // An offset of 0 is an empty slot: present stays false and the packages after it keep
        // their indexes.
        if (at == 0) continue;
        g_packages[i].present = true;
        ReadPackage(reader, at, &g_packages[i]);
    }
    // A chunk that fails part way leaves no packages, not the ones read so far.
    if (!reader.Ok()) g_packages.clear();
    RefreshPackageList();
    return reader.Ok();
}

// Works in two passes, because the id tables need the highest id before an entry can be stored.
// Ids 3, 7 and 12 give tables of 13 slots, with -1 in those no function claims.
void Extension_LoadLibraries() {
    g_highestId = 0;
    for (const ExtensionPackage& package : g_packages) {
        if (!package.present || package.folder == kMakerFolder) continue;
        for (const ExtensionFile& file : package.files)
            for (const ExtensionFunction& function : file.functions)
                if (function.id > g_highestId) g_highestId = function.id;
    }
    g_idEntry.assign(static_cast<size_t>(g_highestId) + 1, -1);
    g_idBinding.assign(static_cast<size_t>(g_highestId) + 1, -1);
    for (const ExtensionPackage& package : g_packages) {
        if (!package.present || package.folder == kMakerFolder) continue;
        for (const ExtensionFile& file : package.files) {
            if (file.name.empty() || IsScriptFile(file.name)) continue;
            std::string path;
            // The handle may be null. The functions are still entered below, with entry -1 and
            // binding 0, so that calling one gives the number 0 instead of being answered as an
            // unknown function.
            void* handle = Extension_LoadLibrary(file.name.c_str(), &path);
            for (const ExtensionFunction& function : file.functions) {
                int32_t flags[kStoredArgumentTypes + 1] = {};
                for (int32_t l = 0; l < kStoredArgumentTypes; ++l)
                    flags[l] = function.argumentTypes[l] == 1 ? 1 : 0;
                const int32_t entry =
                    Extension_BindFunction(handle, path.c_str(), function.externalName.c_str(),
                                           function.argumentCount, flags, function.resultType == 1);
                // A negative id has no place in the tables. The function is bound, but cannot be
                // reached by id.
                if (function.id < 0) continue;
                g_idEntry[static_cast<size_t>(function.id)] = entry;
                g_idBinding[static_cast<size_t>(function.id)] = 0;
            }
            if (handle == nullptr) continue;
            // Only the first initialiser name found is called, and only after all functions of
            // this file have been bound.
            for (const char* name : kInitialiserNames) {
                void* address = dlsym(handle, name);
                if (address == nullptr) continue;
                // Kept for the call only: a library keeps its own copy.
                VVRunnerInterface table;
                FillRunnerInterface(&table);
                // The size goes along with the table, so that the library can tell how many bytes
                // it may copy.
                reinterpret_cast<InitialiseFunction>(address)(&table, sizeof table);
                break;
            }
        }
    }
}

namespace {

// Runs the routine each file names through `routine` (skipped when empty),
// in package and file order; false at the first that is missing or fails.
bool RunFileRoutines(std::string ExtensionFile::*routine, const char* missing) {
    for (const ExtensionPackage& package : g_packages) {
        if (!package.present) continue;
        for (const ExtensionFile& file : package.files)
            if (!(file.*routine).empty() && !RunPackageRoutine(package, file.*routine, missing)) return false;
    }
    return true;
}

} // namespace

bool Extension_Initialize() {
    return RunFileRoutines(&ExtensionFile::initialiser, "Could not locate initialization function %s");
}

// Finalisers run in the same package and file order as the initialisers, not in reverse, and the
// first failure stops the rest.
bool Extension_Finalize() {
    return RunFileRoutines(&ExtensionFile::finaliser, "Could not locate finalization function %s");
}

int32_t Extension_FindFunctionId(const char* name) {
    if (name == nullptr) return -1;
    for (const ExtensionPackage& package : g_packages) {
        if (!package.present) continue;
        const ExtensionFunction* function = package.FindFunction(name);
        // Within a package only the first function of that name is considered. When its id is
        // negative, the search goes on with the next package.
        if (function != nullptr && function->id >= 0) return function->id;
    }
    return -1;
}

// False means that no library function has this id, and the result is left untouched. True means
// the id is known, even if its library did not load; the result is then 0.
bool Extension_CallFunction(CInstance* self, CInstance* other, int32_t id, int32_t argc, RValue* args,
                            RValue& result) {
    if (id < 0 || id > g_highestId || g_idBinding[static_cast<size_t>(id)] != 0) return false;
    Extension_CallDllFunction(self, other, g_idEntry[static_cast<size_t>(id)], argc, args, result);
    return true;
}

namespace {

// Adapts the id functions to the interface that the runtime calls through. The success flag is
// dropped here, so an unknown index leaves the result as it was.
class ExtensionTableFunctions final : public IExtensionFunctions {
public:
    int32_t FindByName(const char* name) override { return Extension_FindFunctionId(name); }
    void Call(CInstance* self, CInstance* other, int32_t index, int argc, RValue* args,
              RValue& result) override {
        Extension_CallFunction(self, other, index, argc, args, result);
    }
};

} // namespace

IExtensionFunctions& GetExtensionTableFunctions() {
    static ExtensionTableFunctions functions;
    return functions;
}

// Returns the package's index. Adding "A", "B" and "A" again gives 0, 1 and 0: the second "A"
// takes over the slot and the files and options of the first are gone.
int32_t Extension_AddPackage(const char* name, const char* version) {
    const std::string key = name != nullptr ? name : "";
    ExtensionPackage package;
    package.present = true;
    package.name = key;
    package.version = version != nullptr ? version : "";
    for (size_t i = 0; i < g_packages.size(); ++i) {
        if (g_packages[i].present && g_packages[i].name == key) {
            g_packages[i] = std::move(package);
            RefreshPackageList();
            return static_cast<int32_t>(i);
        }
    }
    g_packages.push_back(std::move(package));
    RefreshPackageList();
    return static_cast<int32_t>(g_packages.size() - 1);
}

void Extension_AddOption(int32_t package, const char* name, const char* base64Value, int32_t kind) {
    if (PackageAt(package) == nullptr) return;
    // No refresh of the package pointers is needed: the package itself stays in place and only its
    // option vector grows. A repeated name is stored too, but lookups find the first.
    g_packages[static_cast<size_t>(package)].options.push_back(
        ExtensionOption{name != nullptr ? name : "", base64Value != nullptr ? base64Value : "", kind});
}

// The id tables shrink to one unbound slot, so even id 0 reaches no function. Open libraries and
// bound functions are left alone; Extension_FreeAllDlls handles those.
void Extension_ClearPackages() {
    g_packages.clear();
    RefreshPackageList();
    g_highestId = 0;
    g_idEntry.assign(1, -1);
    g_idBinding.assign(1, -1);
}

int32_t Extension_FindPackage(const char* name) {
    if (name == nullptr) return -1;
    for (size_t i = 0; i < g_packages.size(); ++i)
        if (g_packages[i].present && g_packages[i].name == name) return static_cast<int32_t>(i);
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

void Extension_GetOptions(int32_t package, RValue* out) {
    const ExtensionPackage* record = PackageAt(package);
    if (record == nullptr) {
        SetUndefined(*out);
        return;
    }
    out->ReleaseIfCounted();
    CreateStructValue(out);
    SetPlainStructPrototype(out);
    if (out->pObject == nullptr) return;
    for (const ExtensionOption& option : record->options) {
        RValueHolder value;
        // Looked up by name again: of two options of one name, both
        // properties take the first one's value.
        DecodeOptionValue(*record->FindOption(option.name.c_str()), &value);
        out->pObject->AddValue(option.name.c_str(), &value, 0);
    }
}

void Extension_GetOptionCount(int32_t package, RValue* out) {
    const ExtensionPackage* record = PackageAt(package);
    if (record == nullptr) {
        SetUndefined(*out);
        return;
    }
    SetRealValue(out, static_cast<double>(record->options.size()), VALUE_REAL);
}

void Extension_GetOptionNames(int32_t package, RValue* out) {
    const ExtensionPackage* record = PackageAt(package);
    if (record == nullptr) {
        SetUndefined(*out);
        return;
    }
    out->ReleaseIfCounted();
    out->pArray = CreateArray();
    out->flags = 0;
    out->kind = VALUE_ARRAY;
    ArrayOwnerScope noOwner(nullptr);
    // Stored order is kept and repeated names are listed again, so the array is as long as
    // Extension_GetOptionCount says.
    for (size_t i = 0; i < record->options.size(); ++i) {
        RValueHolder name;
        CreateStringValue(&name, record->options[i].name.c_str());
        SetArrayElement(out, &name, nullptr, static_cast<int>(i));
    }
}

// An unknown package, a null option name and an unknown option all answer undefined.
void Extension_GetOptionValue(int32_t package, const char* option, RValue* out) {
    const ExtensionPackage* record = PackageAt(package);
    const ExtensionOption* entry =
        record != nullptr && option != nullptr ? record->FindOption(option) : nullptr;
    if (entry == nullptr) {
        SetUndefined(*out);
        return;
    }
    DecodeOptionValue(*entry, out);
}

void ExtensionOptionValueByName(RValue* out, const char* package, const char* option) {
    Extension_GetOptionValue(Extension_FindPackage(package), option, out);
}

const char* ExtensionVersionText(const char* package) {
    RValueHolder version;
    Extension_GetVersion(Extension_FindPackage(package), &version);
    if ((version.kind & KIND_MASK) != VALUE_STRING) return nullptr;
    // The text belongs to the local value, which ends with this function, so the caller gets the
    // kept copy. Null is returned only when the package is unknown.
    return KeepText(RValueGetCString(&version));
}

double ExtensionOptionReal(const char* package, const char* option) {
    RValueHolder value;
    ExtensionOptionValueByName(&value, package, option);
    switch (value.kind & KIND_MASK) {
    case VALUE_REAL:
    case VALUE_BOOL:
    case VALUE_INT32:
    case VALUE_INT64:
        return RValueToReal(&value);
    // Texts are not parsed: an option of kind 2 holding "12" gives 0, while one of kind 1 gives
    // 12. A missing option also gives 0.
    default:
        return 0.0;
    }
}

const char* ExtensionOptionText(const char* package, const char* option) {
    RValueHolder value;
    ExtensionOptionValueByName(&value, package, option);
    // Null tells a missing option apart from one whose text is empty.
    if ((value.kind & KIND_MASK) == VALUE_UNDEFINED) return nullptr;
    if ((value.kind & KIND_MASK) == VALUE_STRING) return KeepText(RValueGetCString(&value));
    // Truth values and numbers are formatted, so a library can read every option kind as text.
    CFormatBuffer text(16);
    text.Append(&value);
    return KeepText(text.Text());
}

// The record's address stays the same for the whole run, but its count and array pointer change
// when the list is rebuilt. Readers have to go through the record each time.
const void* Extension_PackageListRecord() {
    return &g_packageList;
}

bool Extension_HeaderFlag() {
    return g_headerFlag;
}

// ---- Library functions ----------------------------------------------------------------------

namespace {

// Extension_LoadLibrary, with the choice of OpenResolved.
void* LoadLibraryWithFallbacks(const char* library, std::string* path, bool remember) {
    // Cleared first, so that a refusal leaves an empty path instead of an earlier one.
    path->clear();
    if (WallpaperMode) {
        OutputConsole->Output("Unable to load DLL %s in Live Wallpaper\n", library != nullptr ? library : "");
        return nullptr;
    }
    std::string name;
    if (!NormaliseLibraryName(library, &name) || !ResolveBundleLibraryPath(name.c_str(), path)) {
        DebugConsole->Output("Library %s refused: only libraries inside the game bundle can be loaded\n",
                             library != nullptr ? library : "");
        return nullptr;
    }
    // Clears any older error, so that the text read after the open belongs to this attempt.
    dlerror();
    void* handle = OpenResolved(*path, remember);
    std::string reason;
    if (handle == nullptr) {
        // Read before the fallback names are tried, since their failures would replace the
        // message. The final report thus gives the first path together with its own reason.
        const char* error = dlerror();
        reason = error != nullptr ? error : "";
    }
    const size_t dot = name.rfind('.');
    // For "foo.dll" the stem is "foo", and "foo.so", "libfoo.so", "foo_x64.so", "libfoo_x64.so"
    // and "foo_arm64.so" are tried in turn. A name without a dot gets no fallbacks.
    if (handle == nullptr && dot != std::string::npos) {
        const std::string stem = name.substr(0, dot);
        for (const char* pattern : kLibraryNamePatterns) {
            char candidate[1024];
            std::snprintf(candidate, sizeof candidate, pattern, stem.c_str());
            std::string other;
            if (!ResolveBundleLibraryPath(candidate, &other)) continue;
            handle = OpenResolved(other, remember);
            if (handle != nullptr) {
                // *path keeps the name that was asked for, so functions are filed under it. This
                // entry lets Extension_FreeDll find the library that was really opened.
                if (remember) g_openedAs[*path] = other;
                break;
            }
        }
    }
    if (handle == nullptr) ReportLoadFailure(*path, reason.c_str());
    return handle;
}

// A function of script values called as a library entry: the argument text
// becomes its one string argument.
void CallValueEntry(void* address, const char* argument) {
    RValueHolder result;
    RValueHolder text;
    CreateStringValue(&text, argument != nullptr ? argument : "");
    reinterpret_cast<ValueFunction>(address)(result, nullptr, nullptr, 1, &text);
}

} // namespace

void* Extension_LoadLibrary(const char* library, std::string* path) {
    return LoadLibraryWithFallbacks(library, path, true);
}

// Gives 0 once the export has been called and -1 when the library or export is not found; what the
// export itself does is not reported. A library first opened here stays out of g_libraries, so
// Extension_FreeAllDlls does not close it.
int32_t Extension_CallLibraryEntry(const char* library, const char* exportName, const char* argument) {
    std::string path;
    void* handle = LoadLibraryWithFallbacks(library, &path, false);
    if (handle == nullptr) return -1;
    int32_t binding = kPlainExport;
    void* address = FindExport(handle, exportName != nullptr ? exportName : "", &binding);
    if (address == nullptr) {
        // Kind 1 stands for the single text argument in the report.
        const int32_t textArgument = 1;
        ReportMissingExport(path.c_str(), exportName != nullptr ? exportName : "", 1, &textArgument);
        return -1;
    }
    if (binding == kValueExport)
        CallValueEntry(address, argument);
    else
        reinterpret_cast<EntryFunction>(address)(argument != nullptr ? argument : "");
    return 0;
}

// Takes file names separated by '|' and uses the first that is a regular file in the bundle. For
// "a.so|b.so" with only b.so there, b.so is used.
void Extension_RunPreGraphicsHook(const char* files, const char* exportName, const char* argument) {
    const std::string list = files != nullptr ? files : "";
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find('|', start);
        if (end == std::string::npos) end = list.size();
        const std::string name = list.substr(start, end - start);
        start = end + 1;
        if (name.empty()) continue;
        std::string path;
        struct stat info {};
        // The stat is needed because ResolveBundleLibraryPath also accepts names of missing files
        // and folders.
        if (!ResolveBundleLibraryPath(name.c_str(), &path) || stat(path.c_str(), &info) != 0 ||
            !S_ISREG(info.st_mode))
            continue;
        Extension_CallLibraryEntry(name.c_str(), exportName, argument);
        // The search ends here whatever the call returned: a file that is there but fails to load
        // does not lead on to the next name.
        return;
    }
    DebugConsole->Output("Failed to initialized extension, tried files: %s.\n", list.c_str());
}

// Returns the function's id, or -1 when it cannot be bound. A pair of library path and function
// name has one entry; binding it again gives the same id and replaces the argument count, kinds
// and result type.
int32_t Extension_BindFunction(void* handle, const char* libraryPath, const char* function,
                               int32_t argumentCount, const int32_t* argumentKinds, bool stringResult) {
    if (handle == nullptr || function == nullptr) return -1;
    const std::string path = libraryPath != nullptr ? libraryPath : "";
    int32_t index = -1;
    for (size_t i = 0; i < g_functions.size(); ++i)
        if (g_functions[i].library == path && g_functions[i].name == function)
            index = static_cast<int32_t>(i);
    if (index < 0) {
        int32_t binding = kPlainExport;
        void* address = FindExport(handle, function, &binding);
        // The limits concern arguments passed natively, so value exports are exempt. An export
        // that was not found is checked as well, which reports a bad signature before the missing
        // name.
        if (address == nullptr || binding != kValueExport) {
            if (argumentCount > kDllMaxArguments) {
                DebugConsole->Output(
                    "ERROR :: Extension function %s has too many parameters (limit 16) - has %d\n", function,
                    argumentCount);
                return -1;
            }
            bool texts = false;
            for (int32_t i = 0; i < argumentCount && argumentKinds != nullptr; ++i)
                texts = texts || argumentKinds[i] == 1;
            // Long argument lists have to be all numbers: six numbers pass, but six arguments with
            // one text among them are refused.
            if (argumentCount > kDllMaxStringArguments && texts) {
                DebugConsole->Output("ERROR :: Extension function %s has more than 4 parameters and they are "
                                     "not all numbers\n",
                                     function);
                return -1;
            }
        }
        if (address == nullptr) {
            if (argumentKinds != nullptr)
                ReportMissingExport(path.c_str(), function, argumentCount, argumentKinds);
            return -1;
        }
        BoundFunction bound;
        bound.library = path;
        bound.handle = handle;
        bound.name = function;
        bound.address = address;
        bound.binding = binding;
        g_functions.push_back(std::move(bound));
        index = static_cast<int32_t>(g_functions.size() - 1);
    }
    // Taken only after the push_back above, which may move the entries.
    BoundFunction& bound = g_functions[static_cast<size_t>(index)];
    bound.argumentCount = argumentCount;
    // Places past the argument count are set to 0, so binding again with fewer arguments leaves no
    // old text marks behind.
    for (int32_t i = 0; i < kDllMaxArguments; ++i)
        bound.kinds[i] = i < argumentCount && argumentKinds != nullptr && argumentKinds[i] == 1 ? 1 : 0;
    bound.stringResult = stringResult;
    // A callback registration export of four pointers receives the runner's
    // asynchronous-event and map entry points.
    if (std::strstr(function, "RegisterCallbacks") != nullptr && bound.binding == kPlainExport &&
        argumentCount == 4 && bound.address != nullptr) {
        // The name only has to contain "RegisterCallbacks", so a prefixed export matches too. The
        // call is made while binding, before the caller has the function's id.
        reinterpret_cast<RegisterCallbacksFunction>(bound.address)(
            reinterpret_cast<void*>(&CreateAsyncEvent), reinterpret_cast<void*>(&CreateDsMapFromPairs),
            reinterpret_cast<void*>(&DsMapAddRealUnchecked),
            reinterpret_cast<void*>(&DsMapAddStringUnchecked));
    }
    return index;
}

// Loads and binds in one step for a function defined at run time. A bad argument count is refused
// before the library is opened, and null argumentKinds makes every argument a number.
int32_t Extension_DefineDllFunction(const char* library, const char* function, int32_t callType,
                                    int32_t argumentCount, const uint8_t* argumentKinds, bool stringResult) {
    (void)callType; // one calling convention on this platform
    if (argumentCount < 0 || argumentCount > kDllMaxArguments) return -1;
    int32_t kinds[kDllMaxArguments] = {};
    for (int32_t i = 0; i < argumentCount; ++i)
        kinds[i] = argumentKinds != nullptr && argumentKinds[i] == 1 ? 1 : 0;
    std::string path;
    void* handle = Extension_LoadLibrary(library, &path);
    return Extension_BindFunction(handle, path.c_str(), function, argumentCount, kinds, stringResult);
}

void Extension_CallDllFunction(CInstance* self, CInstance* other, int32_t id, int32_t argc, RValue* args,
                               RValue& result) {
    // Set first, so that each early return below leaves the number 0, even for a function declared
    // to return a text.
    SetNumberZero(result);
    if (id < 0 || id >= static_cast<int32_t>(g_functions.size())) return;
    const BoundFunction& bound = g_functions[static_cast<size_t>(id)];
    // A cleared handle means the library was freed; the stored address must not be used any more.
    if (bound.handle == nullptr || bound.address == nullptr) return;
    // Value exports get the arguments as they are and whatever count the script passed, so the
    // count check below does not apply to them.
    if (bound.binding == kValueExport) {
        reinterpret_cast<ValueFunction>(bound.address)(result, self, other, argc, args);
        return;
    }
    // A plain export has a fixed parameter list, so a call with too few or too many arguments is
    // dropped.
    if (argc != bound.argumentCount || (args == nullptr && argc > 0)) return;
    if (g_ExtensionNativeCallsStopped) return;
    double numbers[kDllMaxArguments] = {};
    const char* texts[kDllMaxArguments] = {};
    // Bit i is set when argument i is a text: kinds 1, 0, 1 give 1 + 4 = 5. Each argument fills
    // its place in either texts or numbers, and the other array keeps null or 0 there.
    uint32_t textMask = 0;
    for (int32_t i = 0; i < argc; ++i) {
        const RValue& arg = args[i];
        const uint32_t kind = arg.kind & KIND_MASK;
        if (bound.kinds[i] == 1) {
            textMask |= 1u << i;
            // A raw pointer is passed on unchanged in a text place, which is how a window handle
            // reaches a library. A value that is neither pointer nor string leaves the text null.
            if (arg.kind == VALUE_PTR)
                texts[i] = static_cast<const char*>(arg.ptr);
            else if (kind == VALUE_STRING)
                texts[i] = RValueGetCString(&arg);
        } else if (kind == VALUE_REAL || kind == VALUE_INT32 || kind == VALUE_INT64 || kind == VALUE_BOOL ||
                   kind == VALUE_REF) {
            // Kinds not listed above are passed as 0.
            numbers[i] = GetArgReal(args, i);
        }
    }
    NativeResult native;
    if (!CallNativeExport(bound.address, argc, textMask, bound.stringResult, numbers, texts, &native)) return;
    // A null text from the library becomes an empty string.
    if (bound.stringResult)
        SetStringValue(&result, native.text != nullptr ? native.text : "");
    else
        SetRealValue(&result, native.number, VALUE_REAL);
}

void Extension_FreeDll(const char* library) {
    std::string path;
    std::string name;
    if (!NormaliseLibraryName(library, &name) || !ResolveBundleLibraryPath(name.c_str(), &path)) return;
    const auto alias = g_openedAs.find(path);
    // Made as a copy, because the alias entry it may come from is erased at the end. If "foo.dll"
    // had opened libfoo.so, this is the path of libfoo.so.
    const std::string opened = alias != g_openedAs.end() ? alias->second : path;
    auto found = g_libraries.find(opened);
    if (found == g_libraries.end()) return;
    // Every function of the library lets go of it, whatever name bound it:
    // none may call into code that is no longer mapped.
    void* handle = found->second;
    for (BoundFunction& bound : g_functions)
        if (bound.handle == handle) bound.handle = nullptr;
    dlclose(handle);
    g_libraries.erase(found);
    // Other names that had fallen back to the same library are forgotten too, since what they
    // point to is closed.
    std::erase_if(g_openedAs, [&](const auto& entry) { return entry.second == opened; });
}

// Unlike Extension_FreeDll this also drops the entries, so function ids handed out before are no
// longer valid and later binds count from 0 again.
void Extension_FreeAllDlls() {
    for (auto& [name, handle] : g_libraries)
        dlclose(handle);
    g_libraries.clear();
    g_openedAs.clear();
    g_functions.clear();
}

// ---- Load failure diagnosis -----------------------------------------------------------------

const char* MachineTypeName(uint16_t machine) {
    // These are the machine numbers of the ELF header.
    switch (machine) {
    case 3:
        return "x86/I386";
    case 62:
        return "x86-64/AMD64";
    case 183:
        return "AArch64";
    default:
        return "Unknown";
    }
}

// Goes from coarse checks to fine ones and returns the first problem found. An empty text means
// the header fits this machine, so the cause lies elsewhere, for example in a missing dependency,
// and the loader's own reason has to explain it.
std::string Extension_InspectLibraryFile(const char* path) {
    struct stat info {};
    if (stat(path, &info) != 0) return "File doesn't exist.";
    if (S_ISDIR(info.st_mode)) return "Path points to a directory, not a file.";
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path, "rb"), &std::fclose);
    if (file == nullptr) return "Couldn't open the file for inspection.";
    if (info.st_size == 0) return "The file is empty.";
    // 64 bytes is the size of a 64-bit ELF header alone, so a real library has to be longer.
    if (info.st_size <= 64) return "The file is too small to be a valid library.";
    // Twenty bytes reach just far enough: the signature is in bytes 0 to 3, the class in byte 4
    // and the machine in bytes 18 and 19.
    uint8_t head[20] = {};
    if (std::fread(head, 1, sizeof head, file.get()) != sizeof head)
        return "Couldn't check the ELF signature for the file.";
    if (!(head[0] == 0x7F && head[1] == 'E' && head[2] == 'L' && head[3] == 'F')) {
        char text[160];
        // Put together with the first byte highest, so the number reads like the file: the bytes
        // 7F 45 4C 46 would show as 0x7f454c46.
        const uint32_t magic = static_cast<uint32_t>(head[0]) << 24 | static_cast<uint32_t>(head[1]) << 16 |
                               static_cast<uint32_t>(head[2]) << 8 | head[3];
        const char* hint = "";
        if (head[0] == 'M' && head[1] == 'Z')
            hint = " Looks like a Windows binary (DLL).";
        else if (magic == 0xCEFAEDFE || magic == 0xCFFAEDFE || magic == 0xCAFEBABE)
            hint = " Looks like a Mac binary (DyLib).";
        std::snprintf(text, sizeof text,
                      "The file is not a valid library (expected a 0x7f454c46 signature, got 0x%08x).%s",
                      magic, hint);
        return text;
    }
    // Class 2 is 64-bit; a 32-bit library has class 1.
    if (head[4] != 2) return "The file is not a 64-bit library (ELF class " + std::to_string(head[4]) + ").";
    // Read low byte first: 3E 00 gives 62 and B7 00 gives 183.
    const uint16_t machine = static_cast<uint16_t>(head[18] | head[19] << 8);
#if defined(__x86_64__)
    constexpr uint16_t kOwnMachine = 62;
#elif defined(__aarch64__)
    constexpr uint16_t kOwnMachine = 183;
#else
    // On other processors no known machine number equals 0, so a library for any of the three
    // named types is reported as a mismatch.
    constexpr uint16_t kOwnMachine = 0;
#endif
    if (machine == kOwnMachine) return "";
    const bool known = machine == 3 || machine == 62 || machine == 183;
    char text[200];
    std::snprintf(text, sizeof text, "%s mismatch - library is type %u (%s), game is type %u (%s).",
                  known ? "Machine type" : "Possible machine type", machine, MachineTypeName(machine),
                  kOwnMachine, MachineTypeName(kOwnMachine));
    return text;
}

// Runs no finalisers. Extension_Finalize needs the packages and open libraries, so it has to be
// called before this.
void Extension_ResetState() {
    Extension_ClearPackages();
    Extension_FreeAllDlls();
    g_inspectedPath.clear();
    g_inspectedText.clear();
    // Pointers given out by ExtensionVersionText and ExtensionOptionText end here.
    g_keptTexts.clear();
    g_headerFlag = false;
    SetGameBundleDirectory(nullptr);
}

const RunStateRow kExtensionsRunState{"extensions", nullptr, &Extension_ResetState};

const ChunkRow kExtensionsChunk{chunktag::kEXTN, &ReadExtensionChunk, nullptr};

// The result is a raw pointer value, which Extension_CallDllFunction hands unchanged to a library
// parameter declared as text.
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

// ---------------------------------------------------------------------------
// Registration rows.

namespace {

constexpr BuiltinRow kWindowRows[] = {
    {"window_handle", F_WindowHandle, 0},
    {"window_device", F_WindowDevice, 0},
};

} // namespace

constexpr BuiltinRows kWindowBuiltins{kWindowRows};
