/*
 * Saves a ds_map as text bound to the machine, in a file or a buffer, and loads it back. Saving
 * converts the map to JSON, encodes that as base64 and puts a signature in front; loading rebuilds
 * the signature and decodes the rest when the two agree. The signature depends on the machine
 * identifier alone, so the identifier must read the same at save and at load. File names are first
 * mapped into one save-area folder, which is worked out on first use. Buffers live in a growing
 * table of slots shared by the index-based functions and the built-ins.
 */
#include "Files/DS/DS_SecureSave.h"

#include "Files/Base/Digest.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Codec.h"
#include "Files/Code/Code_Conversion.h"
#include "Files/Code/Code_Error.h"
#include "Files/DS/DS_Handles.h"
#include "Files/Function/Function_JSON.h"
#include "Files/Run/ReferenceServices.h"
#include "Platform/MemoryManager.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// Machine identifier.

std::string g_MachineIdentifierPath = kMachineIdentifierDefaultPath;

// The identifier file is one short line; anything longer is cut here.
constexpr size_t kMachineIdentifierMaxBytes = 4096;

// ---------------------------------------------------------------------------
// Signature scheme. Any values work as long as save and load agree: the byte
// at kPositionSource picks the position whose byte is mixed into the code.

constexpr int32_t kPositionSource = 7;
// The parity of the chosen position selects the mask. Changing either mask, or the position
// source, makes the signatures in existing saves stop matching.
constexpr int32_t kOddPositionMix = 0x5D;
constexpr int32_t kEvenPositionMix = 0x2B;

// Non-negative remainder: a byte above 0x7F reads as a negative value.
int32_t PositiveModulo(int32_t value, int32_t modulus) {
    // C++ remainders take the sign of the dividend: byte 0xC3 reads as -61, and -61 % 10 is -1,
    // which becomes 9, a valid index.
    const int32_t r = value % modulus;
    return r < 0 ? r + modulus : r;
}

// The length includes the text's zero byte, so the digest differs from the SHA-1 of the bare text.
// Save and load both go through here and stay in step.
void Sha1Of(const char* text, size_t lengthWithTerminator, uint32_t digest[5]) {
    SHA1Context context;
    SHA1Reset(&context);
    SHA1Input(&context, reinterpret_cast<const uint8_t*>(text), static_cast<uint32_t>(lengthWithTerminator));
    SHA1Result(&context);
    for (int i = 0; i < 5; ++i)
        digest[i] = context.messageDigest[i];
}

// ---------------------------------------------------------------------------
// Save area.

constexpr const char* kDefaultSaveAreaName = "runner";

// Kept in the form AbsoluteFolder returns: absolute, normalised, with no trailing '/' except for
// the root itself.
std::string g_SaveAreaFolder; // "" until set or first asked for

std::string WorkingDirectory() {
    std::vector<char> buffer(1024);
    while (getcwd(buffer.data(), buffer.size()) == nullptr) {
        // ERANGE means the buffer was too small. It doubles from 1 KB and the last try is made
        // with 2 MB; another error gives up at once with an empty string.
        if (errno != ERANGE || buffer.size() > (1u << 20)) return std::string();
        buffer.resize(buffer.size() * 2);
    }
    return std::string(buffer.data());
}

// Lexical normalisation: '\' becomes '/', empty and "." components go, ".."
// removes the component before it. False when ".." would climb above the
// start. The components are appended to parts.
bool SplitPath(const std::string& path, std::vector<std::string>* parts) {
    std::string part;
    auto flush = [&]() {
        // Must be worked out before the pop below, which may empty parts and would then look like
        // a climb.
        const bool climbs = part == ".." && parts->empty();
        if (part == "..") {
            if (!climbs) parts->pop_back();
        } else if (!part.empty() && part != ".") {
            parts->push_back(part);
        }
        part.clear();
        return !climbs;
    };
    for (char c : path) {
        if (c == '/' || c == '\\') {
            if (!flush()) return false;
        } else {
            part.push_back(c);
        }
    }
    // The last component has no separator after it, so it is flushed here. "a/./b//../c" gives a,
    // c; "a/../../b" fails at the second "..".
    return flush();
}

std::string JoinPath(const std::vector<std::string>& parts, size_t from) {
    std::string out;
    for (size_t i = from; i < parts.size(); ++i) {
        out.push_back('/');
        out += parts[i];
    }
    return out;
}

// An absolute folder path: relative ones are taken under the working
// directory. Normalised, no trailing '/'; "" when it cannot be formed.
std::string AbsoluteFolder(const std::string& path) {
    // With working directory /home/u, "saves/" becomes /home/u/saves, and "../x" becomes /home/x.
    std::string full = path;
    if (full.empty() || full[0] != '/') {
        const std::string cwd = WorkingDirectory();
        if (cwd.empty()) return std::string();
        full = cwd + "/" + full;
    }
    std::vector<std::string> parts;
    if (!SplitPath(full, &parts)) return std::string();
    const std::string joined = JoinPath(parts, 0);
    // The root has no components and joins to an empty string, which callers would take for
    // failure, so it is spelled out.
    return joined.empty() ? std::string("/") : joined;
}

std::string DefaultSaveAreaFolder() {
    std::string dataHome;
    const char* xdg = getenv("XDG_DATA_HOME");
    if (xdg != nullptr && xdg[0] != '\0') {
        dataHome = xdg;
    } else {
        // Without HOME the path starts with ".", which AbsoluteFolder resolves against the working
        // directory.
        const char* home = getenv("HOME");
        dataHome = std::string(home != nullptr && home[0] != '\0' ? home : ".") + "/.local/share";
    }
    return AbsoluteFolder(dataHome + "/" + kDefaultSaveAreaName);
}

// True (with the remainder's components in rest) when parts starts with the
// components of folder.
bool StripFolder(const std::vector<std::string>& parts, const std::string& folder,
                 std::vector<std::string>* rest) {
    std::vector<std::string> prefix;
    if (!SplitPath(folder, &prefix) || prefix.size() > parts.size()) return false;
    // Comparing whole components keeps /a/bc from counting as inside /a/b, as a plain string
    // prefix test would.
    for (size_t i = 0; i < prefix.size(); ++i)
        if (parts[i] != prefix[i]) return false;
    rest->assign(parts.begin() + static_cast<std::ptrdiff_t>(prefix.size()), parts.end());
    return true;
}

// The save-area path of a name; "" when it has none.
std::string SaveAreaPathOf(const char* fileName) {
    // A relative name goes under the save folder. An absolute one must lie in the save folder or
    // the working directory, and its remainder is moved under the save folder: with working
    // directory /game and folder /data/runner, /game/s/a.dat gives /data/runner/s/a.dat. Other
    // absolute names, and names whose ".." climbs too far, have no path.
    if (fileName == nullptr || fileName[0] == '\0') return std::string();
    const std::string folder = GetSaveAreaFolder();
    if (folder.empty()) return std::string();
    const std::string name(fileName);
    std::vector<std::string> rest;
    if (name[0] == '/' || name[0] == '\\') {
        std::vector<std::string> parts;
        if (!SplitPath(name, &parts)) return std::string();
        std::vector<std::string> inside;
        if (StripFolder(parts, folder, &inside)) {
            rest = inside;
        } else {
            const std::string cwd = WorkingDirectory();
            if (cwd.empty() || !StripFolder(parts, cwd, &inside)) return std::string();
            rest = inside;
        }
    } else if (!SplitPath(name, &rest)) {
        return std::string();
    }
    // The name was the folder itself, such as ".", so there is no file to address.
    if (rest.empty()) return std::string();
    // The joined part starts with '/', so a root folder contributes nothing; otherwise the path
    // would begin with two slashes.
    return (folder == "/" ? std::string() : folder) + JoinPath(rest, 0);
}

// Creates every missing folder above the file path.
bool MakeParentFolders(const std::string& path) {
    // The search starts at 1 to skip the root. Each prefix that ends before a slash is created in
    // turn, parents first, and the file name after the last slash is left alone. For /a/b/c.dat
    // this makes /a, then /a/b.
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        const std::string folder = path.substr(0, slash);
        if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Buffer table.

IBuffer** g_BufferSlots = nullptr;
// Indexes 0 to count - 1 are valid to read, and a null slot is free. BufferTableSize is set to the
// same number whenever this changes.
int32_t g_BufferSlotCount = 0;

constexpr int32_t kBufferTableInitialSlots = 32;

} // namespace

// ---------------------------------------------------------------------------
// Machine identifier.

void SetMachineIdentifierPath(const char* path) {
    // The file is read again on each request, so a new path takes effect at the next signature.
    // Null restores the default.
    g_MachineIdentifierPath = path != nullptr ? path : kMachineIdentifierDefaultPath;
}

// Stores a fresh copy of the identifier in *text; the caller frees it with MEMORY_FREE.
void GetMachineIdentifier(char** text) {
    std::string line;
    if (FILE* file = fopen(g_MachineIdentifierPath.c_str(), "rb")) {
        char chunk[256];
        size_t got = 0;
        while (line.size() < kMachineIdentifierMaxBytes && (got = fread(chunk, 1, sizeof chunk, file)) > 0)
            line.append(chunk, got);
        fclose(file);
        if (line.size() > kMachineIdentifierMaxBytes) line.resize(kMachineIdentifierMaxBytes);
        // The explicit length 2 keeps the zero byte in the search set; built from the literal
        // alone, the string would end before it.
        const size_t end = line.find_first_of(std::string("\n\0", 2));
        if (end != std::string::npos) line.resize(end);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.pop_back();
    }
    // Covers a file that cannot be opened as well as a blank first line. BuildSaveSignature takes
    // remainders by the text's length, so an empty one must not get through.
    if (line.empty()) line = kMachineIdentifierUnsupported;
    *text = DuplicateString(line.c_str());
}

// ---------------------------------------------------------------------------
// Save signature.

char* BuildSaveSignature() {
    // Returns a zero-terminated text that the caller frees with MEMORY_FREE. A byte of the
    // identifier picks position p, the byte at p gives a short code, and the signature combines
    // the digest of the identifier with the code inserted at p and the digest of the code alone.
    char* identifier = nullptr;
    GetMachineIdentifier(&identifier);
    const std::string id(identifier);
    MEMORY_FREE(identifier);
    const int32_t length = static_cast<int32_t>(id.size());

    // For "abcdefghij", index 7 holds 'h' (104), so p is 4.
    const int32_t p = PositiveModulo(static_cast<int8_t>(id[kPositionSource % length]), length);
    // Continuing the example, 'e' is 0x65 and p is even: 0x65 ^ 0x2B is 78, the code is "078" and
    // the hashed text is "abcd078efghij". The int8_t cast fixes the sign of bytes above 0x7F
    // whatever the platform's char is.
    const int32_t mixed = static_cast<int8_t>(id[p]) ^ ((p & 1) != 0 ? kOddPositionMix : kEvenPositionMix);
    char code[16];
    snprintf(code, sizeof code, "%03d", mixed);

    const std::string combined =
        id.substr(0, static_cast<size_t>(p)) + code + id.substr(static_cast<size_t>(p));
    uint32_t first[5];
    uint32_t second[5];
    Sha1Of(combined.c_str(), combined.size() + 1, first);
    Sha1Of(code, strlen(code) + 1, second);

    char* signature = static_cast<char*>(MEMORY_ALLOC(kSaveSignatureLength + 1));
    // Interleaves the digests word by word, 8 hex digits from each. Each group's terminator is
    // overwritten by the next group, and the five groups fill 80 characters.
    for (int i = 0; i < 5; ++i)
        snprintf(signature + 16 * i, 17, "%08x%08x", first[i], second[i]);
    signature[kSaveSignatureLength] = '\0';
    return signature;
}

// Reads 80 characters and needs no terminator after them. The hex digits are compared as bytes, so
// upper-case ones do not match.
bool CheckSaveSignature(const char* characters) {
    char* signature = BuildSaveSignature();
    bool equal = true;
    for (int group = 0; group < 5; ++group)
        for (int half = 0; half < 2; ++half) {
            const int offset = 16 * group + 8 * half;
            if (memcmp(characters + offset, signature + offset, 8) != 0) equal = false;
        }
    MEMORY_FREE(signature);
    return equal;
}

// ---------------------------------------------------------------------------
// Save area.

void SetSaveAreaFolder(const char* path) {
    // Null or "" forgets the folder, and so does a path that cannot be formed; the next
    // GetSaveAreaFolder then chooses the default.
    g_SaveAreaFolder = path != nullptr && path[0] != '\0' ? AbsoluteFolder(path) : std::string();
}

// The pointer refers to the shared string, so copy the text if it must outlive a later
// SetSaveAreaFolder.
const char* GetSaveAreaFolder() {
    if (g_SaveAreaFolder.empty()) g_SaveAreaFolder = DefaultSaveAreaFolder();
    return g_SaveAreaFolder.c_str();
}

void GetSaveAreaPath(char* out, int32_t size, const char* fileName) {
    if (out == nullptr || size <= 0) return;
    const std::string path = SaveAreaPathOf(fileName);
    // A path that does not fit with its terminator gives "" rather than a cut path, which would
    // name another file.
    if (path.size() + 1 > static_cast<size_t>(size)) {
        out[0] = '\0';
        return;
    }
    memcpy(out, path.c_str(), path.size() + 1);
}

bool WriteSaveAreaFile(const char* fileName, const void* data, int64_t count) {
    const std::string path = SaveAreaPathOf(fileName);
    // The path and count are checked before any folder is created, so a refused call leaves the
    // disk untouched.
    if (path.empty() || count < 0 || !MakeParentFolders(path)) return false;
    FILE* file = fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    const size_t written = count > 0 ? fwrite(data, 1, static_cast<size_t>(count), file) : 0;
    // Buffered bytes may reach the file only at close, so a failed fclose counts as a failed
    // write. A count of 0 succeeds with an empty file.
    const bool closed = fclose(file) == 0;
    return closed && written == static_cast<size_t>(count);
}

// ---------------------------------------------------------------------------
// Buffer table.

int32_t CreateBuffer(int32_t size, int32_t kind, int32_t alignment) {
    // Takes the lowest free slot, so the index of a deleted buffer is handed out again.
    int32_t index = 0;
    while (index < g_BufferSlotCount && g_BufferSlots[index] != nullptr)
        ++index;
    if (index == g_BufferSlotCount) {
        // Grows 32, 64, 128 and so on. The slots may move, but indexes and the buffers they point
        // at stay the same.
        const int32_t grown = g_BufferSlotCount == 0 ? kBufferTableInitialSlots : g_BufferSlotCount * 2;
        g_BufferSlots = static_cast<IBuffer**>(
            MEMORY_REALLOC(g_BufferSlots, sizeof(IBuffer*) * static_cast<uint64_t>(grown)));
        // The added memory must be nulled, since a null slot is what marks an index as free.
        for (int32_t i = g_BufferSlotCount; i < grown; ++i)
            g_BufferSlots[i] = nullptr;
        g_BufferSlotCount = grown;
        BufferTableSize = grown;
    }
    g_BufferSlots[index] = new IBuffer(size, kind, alignment);
    return index;
}

IBuffer* GetBufferByIndex(int32_t index) {
    return index >= 0 && index < g_BufferSlotCount ? g_BufferSlots[index] : nullptr;
}

int32_t BufferWriteByIndex(int32_t index, int32_t type, const RValue* value) {
    IBuffer* buffer = GetBufferByIndex(index);
    if (buffer == nullptr) {
        RaiseRuntimeError("Illegal Buffer Index %d", index);
        return -1;
    }
    return buffer->Write(type, value);
}

bool DeleteBufferByIndex(int32_t index) {
    IBuffer* buffer = GetBufferByIndex(index);
    if (buffer == nullptr) return false;
    // Emptied before the delete, so the table never names a buffer that is being destroyed.
    g_BufferSlots[index] = nullptr;
    delete buffer;
    return true;
}

// Returns the table to its initial state: the next CreateBuffer allocates it afresh and gives
// index 0.
void DeleteAllBuffers() {
    for (int32_t i = 0; i < g_BufferSlotCount; ++i)
        delete g_BufferSlots[i];
    if (g_BufferSlots != nullptr) MEMORY_FREE(g_BufferSlots);
    g_BufferSlots = nullptr;
    g_BufferSlotCount = 0;
    BufferTableSize = 0;
}

// ---------------------------------------------------------------------------
// Built-ins.

namespace {

// The reference type id of buffers.
constexpr int32_t kBufferTypeId = 0x8000001;
// The path buffer of the load form.
constexpr int32_t kSavePathSize = 1024;

void SetReal(RValue& result, double d) {
    // The old value is released first, while its kind and payload still describe it.
    result.ReleaseIfCounted();
    result.flags = 0;
    result.val = d;
    result.kind = VALUE_REAL;
}

// The map handle argument, checked against the map table: its index, or -1
// when the check failed and runtime errors return instead of throwing.
int32_t CheckedMapIndex(const RValue* args, int n) {
    // Held for the lookup and the Exists test together, so both see the same table; released on
    // return.
    DsMutexScope lock;
    const int32_t index = GetArgRefIndex(args, n, kDsMapTypeId, g_DsMapTable.count,
                                         reinterpret_cast<void* const*>(g_DsMapTable.slots), false, false);
    return g_DsMapTable.Exists(index) ? index : -1;
}

// The secure save text of the map: signature then base64 of the JSON text and
// its zero byte, itself terminated (the terminator is not part of the text).
struct SecureText {
    // Freed by the destructor, so the text lasts as long as the SecureText of the built-in that
    // asked for it.
    char* text = nullptr;
    uint64_t length = 0;
    ~SecureText() {
        if (text != nullptr) MEMORY_FREE(text);
    }
};

struct MemoryFreer {
    void operator()(char* text) const { MEMORY_FREE(text); }
};

void BuildSecureText(int32_t mapIndex, SecureText* out) {
    char* converted = nullptr;
    DsMapToJSONString(mapIndex, &converted);
    const std::unique_ptr<char, MemoryFreer> json(converted);
    const char* source = json != nullptr ? json.get() : "{ }";
    // The zero byte is encoded too, so the decoded text carries its own terminator.
    const uint64_t bytes = strlen(source) + 1;
    const uint64_t encoded = Base64EncodedLength(bytes);
    out->length = kSaveSignatureLength + encoded;
    // Stored in out at once, so the destructor frees it even if a later step throws.
    out->text = static_cast<char*>(MEMORY_ALLOC(out->length + 1));
    const std::unique_ptr<char, MemoryFreer> signature(BuildSaveSignature());
    memcpy(out->text, signature.get(), kSaveSignatureLength);
    Base64EncodeBuffer(source, bytes, out->text + kSaveSignatureLength, encoded + 1);
}

// The steps shared by the file and buffer loads, once the total size is
// known: the stored signature, then the rest as base64 of JSON text.
// readBytes copies up to count bytes and returns how many it copied. The
// result is the new map's index (-1 when the JSON parse failed), or false
// (no map) when the signature is short or from another machine.
template <typename ReadBytes>
bool LoadSecureText(int64_t totalSize, ReadBytes readBytes, int32_t* mapIndex) {
    // Expects readBytes to continue where its previous call stopped: the signature first, then the
    // rest.
    if (totalSize < kSaveSignatureLength) return false;
    char stored[kSaveSignatureLength];
    if (readBytes(stored, kSaveSignatureLength) != kSaveSignatureLength) return false;
    if (!CheckSaveSignature(stored)) return false;

    const int64_t restSize = totalSize - kSaveSignatureLength;
    std::unique_ptr<char[]> rest(new char[static_cast<size_t>(restSize) + 1]);
    const int64_t got = readBytes(rest.get(), restSize);
    // Terminates at what was really read, so a short or failed read leaves a valid, possibly
    // empty, string.
    rest[static_cast<size_t>(got > 0 ? got : 0)] = '\0';

    // For a total of 88, 8 characters follow the signature and can hold 6 bytes; 3 * 9 / 4 + 4
    // gives 10, which leaves room to spare.
    const uint64_t capacity = static_cast<uint64_t>(3 * (totalSize - 79)) / 4 + 4;
    std::unique_ptr<char[]> decoded(new char[capacity]);
    Base64DecodeBuffer(rest.get(), capacity, decoded.get(), true);
    // The encoded copy is released before parsing to keep peak memory down.
    rest.reset();
    *mapIndex = JSONTextToDsMap(decoded.get(), -1);
    return true;
}

// unique_ptr does not call its deleter on a null pointer, so a failed fopen needs no special case.
struct FileCloser {
    void operator()(FILE* file) const { fclose(file); }
};

} // namespace

void F_DsMapSecureSave(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const int32_t mapIndex = CheckedMapIndex(args, 0);
    if (mapIndex < 0) return;
    const char* fileName = GetArgString(args, 1);
    SecureText text;
    BuildSecureText(mapIndex, &text);
    const bool written = WriteSaveAreaFile(fileName, text.text, static_cast<int64_t>(text.length));
    // The script sees 0 for success and -1 for failure.
    SetReal(result, written ? 0.0 : -1.0);
}

void F_DsMapSecureSaveBuffer(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const int32_t mapIndex = CheckedMapIndex(args, 0);
    if (mapIndex < 0) return;
    const int32_t bufferIndex = GetArgInt32(args, 1);
    SecureText text;
    BuildSecureText(mapIndex, &text);
    RValueHolder value;
    SetStringValue(&value, text.text);
    // Passes on whatever the buffer write returns, or -1 when there is no buffer at that index.
    SetReal(result, static_cast<double>(BufferWriteByIndex(bufferIndex, BUFFER_TEXT, &value)));
}

void F_DsMapSecureLoad(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    // Set before any check, so each early return below reports -1.
    SetReal(result, -1.0);
    const char* fileName = GetArgString(args, 0);
    char path[kSavePathSize];
    GetSaveAreaPath(path, kSavePathSize, fileName);
    // Empty for a name outside the save area and for a path of 1024 characters or more.
    if (path[0] == '\0') return;
    std::unique_ptr<FILE, FileCloser> file(fopen(path, "rb"));
    if (file == nullptr) return;
    struct stat info;
    // Asked of the open stream, so the size belongs to the file being read. Folders and devices
    // are turned away because their size says nothing about readable text.
    if (fstat(fileno(file.get()), &info) != 0 || !S_ISREG(info.st_mode)) return;
    // Sizes past the 32-bit range are not a save this program wrote.
    if (info.st_size > INT32_MAX) return;
    auto readBytes = [&](char* destination, int64_t count) -> int64_t {
        return static_cast<int64_t>(fread(destination, 1, static_cast<size_t>(count), file.get()));
    };
    int32_t mapIndex = -1;
    if (!LoadSecureText(static_cast<int64_t>(info.st_size), readBytes, &mapIndex)) return;
    // Closes the file before the result is stored, since nothing more is read.
    file.reset();
    SetDsHandleValue(&result, kDsMapTypeId, mapIndex);
}

void F_DsMapSecureLoadBuffer(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetReal(result, -1.0);
    const int64_t reference = GetArgRefChecked(args, 0, kBufferTypeId, nullptr, false, false);
    IBuffer* buffer = GetBufferByIndex(static_cast<int32_t>(reference));
    if (buffer == nullptr) return;
    auto readBytes = [&](char* destination, int64_t count) -> int64_t {
        return buffer->ReadRaw(destination, 1, static_cast<int32_t>(count));
    };
    int32_t mapIndex = -1;
    // The buffer's whole size is taken as the length of the save.
    if (!LoadSecureText(buffer->GetSize(), readBytes, &mapIndex)) return;
    SetDsHandleValue(&result, kDsMapTypeId, mapIndex);
}
