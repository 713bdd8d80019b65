#include "Data/DSSecureSave.h"

#include "Base/BufferTable.h"
#include "Base/Digest.h"
#include "Base/IBuffer.h"
#include "Core/Codec.h"
#include "Core/Conversion.h"
#include "Core/Error.h"
#include "Data/DSHandles.h"
#include "Data/DSJSON.h"
#include "Platform/MemoryManager.h"
#include "Storage/SaveArea.h"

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
constexpr int32_t kOddPositionMix = 0x5D;
constexpr int32_t kEvenPositionMix = 0x2B;

// Non-negative remainder: a byte above 0x7F reads as a negative value.
int32_t PositiveModulo(int32_t value, int32_t modulus) {
    const int32_t r = value % modulus;
    return r < 0 ? r + modulus : r;
}

void Sha1Of(const char* text, size_t lengthWithTerminator, uint32_t digest[5]) {
    SHA1Context context;
    SHA1Reset(&context);
    SHA1Input(&context, reinterpret_cast<const uint8_t*>(text), static_cast<uint32_t>(lengthWithTerminator));
    SHA1Result(&context);
    for (int i = 0; i < 5; ++i)
        digest[i] = context.messageDigest[i];
}

} // namespace

// ---------------------------------------------------------------------------
// Machine identifier.

void SetMachineIdentifierPath(const char* path) {
    g_MachineIdentifierPath = path != nullptr ? path : kMachineIdentifierDefaultPath;
}

void SecureSave_ResetState() {
    SetMachineIdentifierPath(nullptr);
}

const RunStateRow kSecureSaveRunState{"secure save", nullptr, &SecureSave_ResetState};

void GetMachineIdentifier(char** text) {
    std::string line;
    if (FILE* file = fopen(g_MachineIdentifierPath.c_str(), "rb")) {
        char chunk[256];
        size_t got = 0;
        while (line.size() < kMachineIdentifierMaxBytes && (got = fread(chunk, 1, sizeof chunk, file)) > 0)
            line.append(chunk, got);
        fclose(file);
        if (line.size() > kMachineIdentifierMaxBytes) line.resize(kMachineIdentifierMaxBytes);
        const size_t end = line.find_first_of(std::string("\n\0", 2));
        if (end != std::string::npos) line.resize(end);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.pop_back();
    }
    if (line.empty()) line = kMachineIdentifierUnsupported;
    *text = DuplicateString(line.c_str());
}

// ---------------------------------------------------------------------------
// Save signature.

char* BuildSaveSignature() {
    char* identifier = nullptr;
    GetMachineIdentifier(&identifier);
    const std::string id(identifier);
    MEMORY_FREE(identifier);
    const int32_t length = static_cast<int32_t>(id.size());

    const int32_t p = PositiveModulo(static_cast<int8_t>(id[kPositionSource % length]), length);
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
    for (int i = 0; i < 5; ++i)
        snprintf(signature + 16 * i, 17, "%08x%08x", first[i], second[i]);
    signature[kSaveSignatureLength] = '\0';
    return signature;
}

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
// Built-ins.

namespace {

// The path buffer of the load form.
constexpr int32_t kSavePathSize = 1024;

void SetReal(RValue& result, double d) {
    result.ReleaseIfCounted();
    result.flags = 0;
    result.val = d;
    result.kind = VALUE_REAL;
}

// The map handle argument, checked against the map table: its index, or -1
// when the check failed and runtime errors return instead of throwing.
int32_t CheckedMapIndex(const RValue* args, int n) {
    DsMutexScope lock;
    const int32_t index = GetArgRefIndex(args, n, kDsMapTypeId, g_DsMapTable.count,
                                         reinterpret_cast<void* const*>(g_DsMapTable.slots), false, false);
    return g_DsMapTable.Exists(index) ? index : -1;
}

// The secure save text of the map: signature then base64 of the JSON text and
// its zero byte, itself terminated (the terminator is not part of the text).
struct SecureText {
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
    const uint64_t bytes = strlen(source) + 1;
    const uint64_t encoded = Base64EncodedLength(bytes);
    out->length = kSaveSignatureLength + encoded;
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
    if (totalSize < kSaveSignatureLength) return false;
    char stored[kSaveSignatureLength];
    if (readBytes(stored, kSaveSignatureLength) != kSaveSignatureLength) return false;
    if (!CheckSaveSignature(stored)) return false;

    const int64_t restSize = totalSize - kSaveSignatureLength;
    std::unique_ptr<char[]> rest(new char[static_cast<size_t>(restSize) + 1]);
    const int64_t got = readBytes(rest.get(), restSize);
    rest[static_cast<size_t>(got > 0 ? got : 0)] = '\0';

    const uint64_t capacity = static_cast<uint64_t>(3 * (totalSize - 79)) / 4 + 4;
    std::unique_ptr<char[]> decoded(new char[capacity]);
    Base64DecodeBuffer(rest.get(), capacity, decoded.get(), true);
    rest.reset();
    *mapIndex = JSONTextToDsMap(decoded.get(), -1);
    return true;
}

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
    SetReal(result, static_cast<double>(BufferWriteByIndex(bufferIndex, BUFFER_TEXT, &value)));
}

void F_DsMapSecureLoad(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetReal(result, -1.0);
    const char* fileName = GetArgString(args, 0);
    char path[kSavePathSize];
    GetSaveAreaPath(path, kSavePathSize, fileName);
    if (path[0] == '\0') return;
    uint64_t size = 0;
    const int fd = OpenSaveAreaFileForReading(fileName, &size);
    if (fd < 0) return;
    std::unique_ptr<FILE, FileCloser> file(fdopen(fd, "rb"));
    if (file == nullptr) {
        close(fd);
        return;
    }
    // Sizes past the 32-bit range are not a save this program wrote.
    if (size > INT32_MAX) return;
    auto readBytes = [&](char* destination, int64_t count) -> int64_t {
        return static_cast<int64_t>(fread(destination, 1, static_cast<size_t>(count), file.get()));
    };
    int32_t mapIndex = -1;
    if (!LoadSecureText(static_cast<int64_t>(size), readBytes, &mapIndex)) return;
    file.reset();
    SetDsHandleValue(&result, kDsMapTypeId, mapIndex);
}

void F_DsMapSecureLoadBuffer(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetReal(result, -1.0);
    const int64_t reference = GetArgRefChecked(args, 0, kRefTypeBuffer, nullptr, false, false);
    IBuffer* buffer = GetBufferByIndex(static_cast<int32_t>(reference));
    if (buffer == nullptr) return;
    auto readBytes = [&](char* destination, int64_t count) -> int64_t {
        return buffer->ReadRaw(destination, 1, static_cast<int32_t>(count));
    };
    int32_t mapIndex = -1;
    if (!LoadSecureText(buffer->GetSize(), readBytes, &mapIndex)) return;
    SetDsHandleValue(&result, kDsMapTypeId, mapIndex);
}
