// The runner interface table's entries: thin adapters from the C-style
// signatures of RunnerInterface.h to the runner's own operations.
#include "Extensions/RunnerInterface.h"

#include "Base/ArrayMakers.h"
#include "Base/BufferTable.h"
#include "Base/IBuffer.h"
#include "Core/Codec.h"
#include "Core/Conversion.h"
#include "Core/Error.h"
#include "Core/Function.h"
#include "Core/Method.h"
#include "Core/RValue.h"
#include "Core/ScriptMain.h"
#include "Core/VVObject.h"
#include "Core/ValueArray.h"
#include "Core/Variable.h"
#include "Data/DSCInterface.h"
#include "Data/DSHandles.h"
#include "Data/DSMap.h"
#include "Events/AsyncRequests.h"
#include "Extensions/Extensions.h"
#include "Net/HttpClient.h"
#include "Objects/Instance.h"
#include "Platform/Clock.h"
#include "Platform/Console.h"
#include "Platform/MessageBox.h"
#include "Platform/Mutex.h"
#include "Sprites/SpriteClass.h"
#include "Sprites/SpriteCopy.h"
#include "Sprites/SpriteLoad.h"
#include "Sprites/SpriteMain.h"
#include "Storage/AllowList.h"
#include "Storage/Folders.h"
#include "Storage/GameBundle.h"
#include "Storage/SaveArea.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// The size holds only with eight-byte pointers and exactly 100 fields. It checks the struct alone:
// an initialiser list that is too short in FillRunnerInterface would still compile and leave the
// last entries null.
static_assert(sizeof(VVRunnerInterface) == 800, "the runner interface table is 100 pointers");

namespace {

// ---- Console, messages and errors -----------------------------------------------------------

void PrintDebug(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The text is formatted into a fixed buffer, so a message longer than 1023 bytes is cut there;
// PrintOutput has no such limit.
void PrintDebug(const char* format, ...) {
    char text[1024];
    va_list list;
    va_start(list, format);
    std::vsnprintf(text, sizeof text, format, list);
    va_end(list);
    // The finished text goes through "%s" because a percent sign in it would otherwise be read as
    // a new conversion.
    DebugConsole->Output("%s", text);
}

void PrintOutput(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Formats twice: the first pass only measures, the second writes into a block of exactly that
// length plus the terminator, so long output is printed whole.
void PrintOutput(const char* format, ...) {
    va_list list;
    va_start(list, format);
    // The measuring pass uses up its argument list, so it gets a copy and the original stays
    // unread for the second pass.
    va_list copy;
    va_copy(copy, list);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    // A negative length means that formatting failed; nothing is printed then, but the list is
    // still ended below.
    if (length >= 0) {
        auto* text = static_cast<char*>(RuntimeAlloc(static_cast<size_t>(length) + 1));
        std::vsnprintf(text, static_cast<size_t>(length) + 1, format, list);
        OutputConsole->Output("%s", text);
        RuntimeFree(text);
    }
    va_end(list);
}

void RaiseError(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Cuts the message at 1023 bytes as PrintDebug does, then passes on the finished text, since a
// variadic argument list cannot be forwarded as it stands.
void RaiseError(const char* format, ...) {
    char text[1024];
    va_list list;
    va_start(list, format);
    std::vsnprintf(text, sizeof text, format, list);
    va_end(list);
    RaiseRuntimeErrorText(text);
}

// ---- Arguments and values -------------------------------------------------------------------

double ArgReal(const RValue* args, int n) {
    return GetArgReal(args, n);
}
int32_t ArgInt32(const RValue* args, int n) {
    return GetArgInt32(args, n);
}
bool ValueBool(const RValue* value) {
    return RValueToBool(value);
}
double ValueReal(const RValue* value) {
    // Masking removes the flag bits before the kind is compared. A real is read directly and other
    // kinds go through the conversion; value must not be null.
    return (value->kind & KIND_MASK) == VALUE_REAL ? value->val : RValueToReal(value);
}
int64_t ValueInt64(const RValue* value) {
    return RValueToInt64(value);
}
int32_t ValueInt32(const RValue* value) {
    return RValueToInt32(value);
}
void ValueSetAt(RValue* variable, const RValue* value, CInstance* self, int index) {
    SetValueAtIndex(variable, value, self, index);
}
void ValueGetAt(RValue* out, RValue* variable, CInstance* self, int index, bool write, bool grow) {
    GetValueAtIndex(out, variable, self, index, write, grow);
}
void ValueAssign(RValue* destination, const RValue* source) {
    // Without this test, assigning a value to itself would release its contents before they are
    // copied.
    if (destination == source) return;
    // The old contents are released before they are overwritten, so destination must already hold
    // a valid value; uninitialised memory would be read as one.
    destination->ReleaseIfCounted();
    CopyRValue(destination, source);
}
int ValueKind(const RValue* value) {
    return static_cast<int>(value->kind & KIND_MASK);
}
void ValueClear(RValue* value) {
    // The release comes first because it needs the old kind and pointer, which the next lines
    // wipe.
    value->ReleaseIfCounted();
    value->v64 = 0;
    value->flags = 0;
    value->kind = VALUE_UNDEFINED;
}
void ValueNumberArray(RValue* out, int count, const double* values) {
    // A negative count or a null array gives an array of length 0 instead of reading through
    // values.
    CreateRealArray(*out, count > 0 && values != nullptr ? count : 0, values);
}
const char* ValueKindName(const RValue* value) {
    return GetKindName(value);
}
int32_t ArrayLength(const RValue* value) {
    return GetArrayLength(*value);
}

// ---- Scripts and functions ------------------------------------------------------------------

int ScriptFindId(const char* name) {
    return Script_FindId(name);
}
bool ScriptRun(int id, CInstance* self, CInstance* other, int argc, RValue* result, RValue* args) {
    return Script_Perform(id, self, other, argc, result, args);
}
bool FunctionFindId(const char* name, int* id) {
    // Starting at -1 means that a lookup that stores nothing reports -1. The id is written on
    // failure too, so the caller should test the returned bool.
    int32_t found = -1;
    const bool ok = FindFunctionId(name, &found);
    if (id != nullptr) *id = found;
    return ok;
}

// ---- HTTP -----------------------------------------------------------------------------------

// Hands the finished request to the library's completion, queues the event
// it asks for, then runs its clean-up.
HttpResponseCallback LibraryCompletion(VVHttpCompletion completion, VVHttpCleanup cleanup, void* userData) {
    // The callback outlives the call that made it, so it captures the three pointers by value.
    // userData itself is not copied: the library must keep it alive until its clean-up runs.
    return [completion, cleanup, userData](const HttpResponse& response) {
        // The record borrows the body and URL from response, so a completion that wants to keep
        // them must copy them before it returns. Its status is 0 for a complete response and -1
        // otherwise, apart from the HTTP status code.
        VVHttpResult result{response.id,
                            response.complete ? 0 : -1,
                            response.httpStatus,
                            reinterpret_cast<const uint8_t*>(response.body.data()),
                            static_cast<int64_t>(response.body.size()),
                            response.url.c_str(),
                            userData};
        // The map starts at -1, so a completion that returns an event type but stores no map
        // queues no event.
        int32_t map = -1;
        const int eventType = completion != nullptr ? completion(&result, nullptr, &map) : 0;
        if (eventType > 0 && map >= 0) CreateAsyncEvent(map, eventType);
        // Clean-up runs last because it may free userData, which the completion reads. It also
        // runs when there is no completion or no event was asked for.
        if (cleanup != nullptr) cleanup(userData);
    };
}

// The shared end of the three HTTP entries: they fill in what differs, and the timeout and
// callback are added here before the parameters are moved into the request.
void StartLibraryRequest(HttpRequestParams params, VVHttpCompletion completion, VVHttpCleanup cleanup,
                         void* userData) {
    params.connectTimeoutMs = GetHttpConnectTimeout();
    params.onResponse = LibraryCompletion(completion, cleanup, userData);
    StartHttpRequest(std::move(params));
}

void HttpGetEntry(const char* url, VVHttpCompletion completion, VVHttpCleanup cleanup, void* userData) {
    HttpRequestParams params;
    // A std::string must not be assigned a null pointer, so a null URL becomes an empty one; the
    // other entries treat their texts alike.
    params.url = url != nullptr ? url : "";
    StartLibraryRequest(std::move(params), completion, cleanup, userData);
}

void HttpPostEntry(const char* url, const char* body, VVHttpCompletion completion, VVHttpCleanup cleanup,
                   void* userData) {
    HttpRequestParams params;
    params.url = url != nullptr ? url : "";
    params.kind = HttpMethodKind::Post;
    params.body = body != nullptr ? body : "";
    // Set even for a null or empty body, so that a post counts as having one; HttpRequestEntry
    // sets it only when there are bytes to send.
    params.hasBody = true;
    StartLibraryRequest(std::move(params), completion, cleanup, userData);
}

void HttpRequestEntry(const char* url, const char* method, const char* headers, const void* body,
                      VVHttpCompletion completion, VVHttpCleanup cleanup, void* userData, int bodyLength) {
    HttpRequestParams params;
    params.url = url != nullptr ? url : "";
    params.kind = HttpMethodKind::General;
    params.method = method != nullptr ? method : "GET";
    params.headerLines = headers != nullptr ? headers : "";
    if (body != nullptr && bodyLength > 0) {
        // The explicit length keeps zero bytes in the body, whereas HttpPostEntry's text ends at
        // its first zero.
        params.body.assign(static_cast<const char*>(body), static_cast<size_t>(bodyLength));
        params.hasBody = true;
    }
    StartLibraryRequest(std::move(params), completion, cleanup, userData);
}

// ---- Sprites from downloads -----------------------------------------------------------------

// The request record of spriteAddSlot: {sprite index, frame count, x origin,
// y origin, option bits}. Option bit 0 removes the background colour, bit 1
// smooths its edges.
struct SpriteRequestRecord {
    int32_t sprite;
    int32_t frames;
    int32_t xOrigin;
    int32_t yOrigin;
    int32_t options;
};
static_assert(sizeof(SpriteRequestRecord) == 20);

// Creates the empty sprite before any download, so the caller has its index at once. The returned
// record is meant as the request's userData: SpriteDownloadDone reads it and SpriteDownloadCleanup
// frees it.
void* SpriteAddSlot(int* spriteOut, int xOrigin, int yOrigin, int frames, int options) {
    const int32_t index = AddEmptySprite();
    if (spriteOut != nullptr) *spriteOut = index;
    // The block must come from RuntimeAlloc, because the clean-up hands it to RuntimeFree.
    auto* record = static_cast<SpriteRequestRecord*>(RuntimeAlloc(sizeof(SpriteRequestRecord)));
    *record = SpriteRequestRecord{index, frames, xOrigin, yOrigin, options};
    return record;
}

int SpriteDownloadDone(const VVHttpResult* request, void*, int32_t*) {
    const auto* record = static_cast<const SpriteRequestRecord*>(request->userData);
    // The record holds an index, not a sprite pointer, because the sprite may be gone by the time
    // the download ends; the result is then dropped without a message.
    CSprite* sprite = record != nullptr ? LookupSprite(record->sprite) : nullptr;
    if (sprite == nullptr) return 0;
    SpriteStripOptions options;
    options.frames = record->frames;
    options.xorigin = record->xOrigin;
    options.yorigin = record->yOrigin;
    // Options 3 gives transparent and smooth with keepColours off; options 2 gives smooth alone,
    // with keepColours on.
    options.transparent = (record->options & 1) != 0;
    options.smooth = (record->options & 2) != 0;
    options.keepColours = !options.transparent;
    // The tests run from left to right, so the decoder sees only a complete, non-empty body. The
    // upper limit keeps the narrowing to int32_t from changing the length.
    const bool decoded =
        request->status == 0 && request->length > 0 && request->length <= INT32_MAX &&
        LoadSpriteFromImageData(*sprite, request->data, static_cast<int32_t>(request->length), options);
    if (!decoded) DebugConsole->Output("Failed to decode data in Sprite_Add %s\n", request->url);
    // Returning 0 makes LibraryCompletion queue no event, whether or not the image was decoded.
    return 0;
}

void SpriteDownloadCleanup(void* userData) {
    RuntimeFree(userData);
}

// ---- Time and locks -------------------------------------------------------------------------

void* MutexCreate(const char* name) {
    // If memory for the mutex runs out the library gets null, which the lock, unlock and destroy
    // entries accept as doing nothing.
    return new (std::nothrow) CNamedMutex(name != nullptr ? name : "");
}
void MutexDestroy(void* mutex) {
    // The cast back is needed for the destructor to run; deleting through a void pointer is
    // undefined.
    delete static_cast<CNamedMutex*>(mutex);
}
void MutexLock(void* mutex) {
    if (mutex != nullptr) static_cast<CNamedMutex*>(mutex)->Lock();
}
void MutexUnlock(void* mutex) {
    if (mutex != nullptr) static_cast<CNamedMutex*>(mutex)->Unlock();
}

// ---- Events, maps, lists and buffers --------------------------------------------------------

void AsyncEvent(int map, int eventType) {
    CreateAsyncEvent(map, eventType);
}
void AsyncEventWithBuffer(int map, int buffer, int eventType) {
    CreateAsyncEventWithBuffer(map, buffer, eventType);
}

// After count come three arguments per pair: key, number, text. A count of 2 thus reads six. The
// number must be passed as a double, since an integer there would be misread, and a count of 0 or
// less reads nothing.
int MapCreate(int count, ...) {
    std::vector<DsMapPair> pairs(count > 0 ? static_cast<size_t>(count) : 0);
    va_list list;
    va_start(list, count);
    for (DsMapPair& pair : pairs) {
        // Separate statements fix the reading order, which must match the order in which the
        // caller passed the three.
        pair.key = va_arg(list, const char*);
        pair.number = va_arg(list, double);
        pair.text = va_arg(list, const char*);
    }
    va_end(list);
    return CreateDsMapFromPairs(static_cast<int32_t>(pairs.size()), pairs.data());
}
void MapAddReal(int map, const char* key, double value) {
    DsMapAddRealUnchecked(map, key, value);
}
void MapAddText(int map, const char* key, const char* value) {
    DsMapAddStringUnchecked(map, key, value);
}
bool MapAddInt64(int map, const char* key, int64_t value) {
    return DsMapAddInt64Unchecked(map, key, value);
}
void MapAddBool(int map, const char* key, bool value) {
    DsMutexScope lock;
    DsMapAddBool(map, key, value);
}
void MapAddValue(int map, const char* key, const RValue* value) {
    // The lock is taken before the map is looked up and held through the add, so that no other
    // thread using this lock can remove the map in between.
    DsMutexScope lock;
    if (key == nullptr || value == nullptr || GetDsMapByIndex(map) == nullptr) return;
    DsMapAddValueCopy(map, key, value);
}
void MapDestroy(int map) {
    DsMutexScope lock;
    DestroyDsMapByIndex(map);
}
void MapAddList(int map, const char* key, int list) {
    DsMapAddList(map, key, list);
}
void MapClear(int map) {
    DsMapClear(map);
}
int ListCreate() {
    return DsListCreate();
}
void ListAddMap(int list, int map) {
    DsListAddMap(list, map);
}
void ListClear(int list) {
    DsListClear(list);
}
void ListAddInt64(int list, int64_t value) {
    DsListAddInt64(list, value);
}

// On return the block belongs to the caller, who frees it with the table's RuntimeFree. Both
// outputs are written even on failure, starting from null and 0, so the bool tells whether they
// count.
bool BufferCopyOut(int buffer, void** data, int* size) {
    void* block = nullptr;
    int32_t length = 0;
    const bool ok = ExtensionBufferGetContent(buffer, &block, &length);
    // With nowhere to store the block, it is freed here, as nobody else holds it; a caller can
    // thus ask for the size alone.
    if (data != nullptr)
        *data = block;
    else
        RuntimeFree(block);
    if (size != nullptr) *size = length;
    return ok;
}
int BufferCopyIn(int buffer, int offset, const void* data, int size, bool grow, bool wrap) {
    return ExtensionBufferWriteContent(buffer, offset, data, size, grow, wrap);
}
int BufferCreate(int size, int type, int alignment) {
    return CreateBuffer(size, type, alignment);
}
IBuffer* BufferFromIndex(int buffer) {
    return GetBufferByIndex(buffer);
}
int32_t BufferPosition(IBuffer* buffer) {
    return buffer != nullptr ? buffer->GetPosition() : 0;
}
void* BufferData(IBuffer* buffer) {
    return buffer != nullptr ? buffer->GetData() : nullptr;
}

// ---- Files ----------------------------------------------------------------------------------

bool BundlePath(char* out, int size, const char* name) {
    // Success takes both a 0 result and a non-empty path, and the null test stands before out[0]
    // is read. SavePath follows the same rule.
    return GetBundlePath(out, size, name) == 0 && out != nullptr && out[0] != '\0';
}
bool SavePath(char* out, int size, const char* name) {
    return GetSaveAreaPath(out, size, name) == 0 && out != nullptr && out[0] != '\0';
}
bool Base64Encode(const void* data, size_t length, char* out, size_t outSize) {
    // Asks for 4 bytes per started group of 3 plus 4 more, which covers the terminator: 10 bytes
    // make 4 groups and need outSize 20, though 17 are written. Sizes below 4 are refused first
    // because 0 - 1 would wrap to a huge unsigned number and pass.
    if (outSize < 4 || outSize / 4 - 1 < (length + 2) / 3) return false;
    Base64EncodeBuffer(data, length, out, outSize);
    return true;
}

// The bundle's reads consult the read list, the save area's writes the
// write list.
bool AllowDirectory(AllowListKind list, const char* path) {
    // The path is added only when the list does not cover it yet, so repeated calls do not add it
    // again. The result is true either way and does not tell whether anything was added.
    if (!IsInAllowedDirectory(list, path)) AddAllowedPath(list, path, true);
    return true;
}
bool AllowFile(AllowListKind list, const char* path) {
    // As for directories, but the path itself is looked up and the last argument, false, enters it
    // as a single file.
    if (!IsPathAllowed(list, path)) AddAllowedPath(list, path, false);
    return true;
}
bool BundleAllowDirectory(const char* path) {
    return AllowDirectory(AllowListKind::Read, path);
}
bool BundleAllowFile(const char* path) {
    return AllowFile(AllowListKind::Read, path);
}
bool SaveAllowDirectory(const char* path) {
    return AllowDirectory(AllowListKind::Write, path);
}
bool SaveAllowFile(const char* path) {
    return AllowFile(AllowListKind::Write, path);
}
bool InAllowedBundleFolder(const char* path) {
    return IsInAllowedDirectory(AllowListKind::Read, path);
}
bool SaveFileAllowed(const char* path) {
    return IsPathAllowed(AllowListKind::Write, path);
}
bool BundleAllow(const char* path, bool isDirectory) {
    // Adds the path without first asking whether the list covers it, unlike the two entries above.
    AddAllowedPath(AllowListKind::Read, path, isDirectory);
    return true;
}
bool DirectoryExists(const char* path) {
    // Null is answered here and never reaches the file system call.
    return path != nullptr && DirectoryExistsUTF8(path);
}
const char* SaveDirectory() {
    return GetSaveDirectory().c_str();
}

// ---- Structs --------------------------------------------------------------------------------

VVObjectBase* StructOf(const RValue* value) {
    return value != nullptr && (value->kind & KIND_MASK) == VALUE_OBJECT ? value->pObject : nullptr;
}

void StructCreate(RValue* out) {
    // The struct must exist in out before it can be given its prototype.
    CreateStructValue(out);
    SetPlainStructPrototype(out);
}
void StructAddBool(RValue* object, const char* name, bool value) {
    if (VVObjectBase* target = StructOf(object)) target->AddBool(name, value ? 1 : 0, 0);
}
void StructAddReal(RValue* object, const char* name, double value) {
    if (VVObjectBase* target = StructOf(object)) target->AddReal(name, value, 0);
}
void StructAddInt(RValue* object, const char* name, int32_t value) {
    if (VVObjectBase* target = StructOf(object)) target->AddInt(name, value, 0);
}
void StructAddInt64(RValue* object, const char* name, int64_t value) {
    if (VVObjectBase* target = StructOf(object)) target->AddInt64(name, value, 0);
}
void StructAddValue(RValue* object, const char* name, const RValue* value) {
    if (VVObjectBase* target = StructOf(object)) target->AddValue(name, value, 0);
}
void StructAddText(RValue* object, const char* name, const char* value) {
    if (VVObjectBase* target = StructOf(object)) target->AddString(name, value, 0);
}
RValue* StructFindMember(RValue* object, const char* name) {
    VVObjectBase* target = StructOf(object);
    // A null name is caught before the lookup. A null result can therefore mean no struct, no name
    // or no such member.
    return target != nullptr && name != nullptr ? target->FindProperty(name) : nullptr;
}
// Stores up to *count names (the capacity; 0 when count is null), writes the
// number stored back and answers the struct's property count.
int StructMemberNames(RValue* object, const char** names, int* count) {
    // With capacity 2 and five properties, two names are stored, *count becomes 2 and the result
    // is 5. A first call with null names learns the total but sets *count to 0, so the caller must
    // set the capacity again before the second call.
    const int capacity = count != nullptr && names != nullptr ? *count : 0;
    VVObjectBase* target = StructOf(object);
    // A struct may have no property map at all; that counts as zero properties.
    if (target == nullptr || target->m_propertyMap == nullptr) {
        if (count != nullptr) *count = 0;
        return 0;
    }
    int stored = 0;
    // Names come in the map's own order. Once the capacity is reached, the remaining entries are
    // passed over without a write.
    for (const PropertyMap::Entry& entry : *target->m_propertyMap)
        if (stored < capacity) names[stored++] = GetVariableSlotName(entry.key);
    if (count != nullptr) *count = stored;
    return static_cast<int>(target->m_propertyMap->GetCount());
}
// Returns a pointer into args, not a copy, so it lasts only as long as the arguments do. n counts
// from 0 and is not checked against the argument count.
RValue* ArgStruct(RValue* args, int n) {
    RValue* arg = &args[n];
    if ((arg->kind & KIND_MASK) == VALUE_OBJECT) return arg;
    // No built-in may be running when a library calls this, hence the fallback name below. The
    // message counts arguments from 1, so n = 0 is reported as argument 1.
    const char* function = CurrentBuiltinName();
    RaiseRuntimeError("%s argument %d incorrect type (%s) expecting a struct (object)",
                      function != nullptr ? function : "Unknown Function", n + 1, GetKindName(arg));
    return nullptr;
}

} // namespace

// Initialisers match the fields by position, so their order must follow RunnerInterface.h.
// Swapping two of the same signature, such as MutexLock and MutexUnlock, would still compile.
// StructAddInt fills two places, and dropping either would shift the entries after it.
// Extension_PackageListRecord and AsyncRequestCounterAddress are called here, and their results,
// not their own addresses, go into the table.
void FillRunnerInterface(VVRunnerInterface* table) {
    *table = VVRunnerInterface{
        &PrintDebug,
        &PrintOutput,
        &ShowMessageBoxUtf8,
        &RaiseError,
        &RuntimeAlloc,
        &RuntimeRealloc,
        &RuntimeFree,
        &DuplicateString,
        &GetArgBool,
        &GetArgFloat,
        &ArgReal,
        &ArgInt32,
        &GetArgUInt32,
        &GetArgInt64,
        &GetArgPointer,
        &GetArgPointerOrNumber,
        &GetArgString,
        &ValueBool,
        &ValueReal,
        &RValueToPtr,
        &ValueInt64,
        &ValueInt32,
        &HashValueForExtension,
        &ValueSetAt,
        &ValueGetAt,
        &ValueAssign,
        &ValueKind,
        &ValueClear,
        &SetStringValue,
        &ValueNumberArray,
        &ScriptFindId,
        &ScriptRun,
        &FunctionFindId,
        &HttpGetEntry,
        &HttpPostEntry,
        &HttpRequestEntry,
        &SpriteDownloadDone,
        &SpriteDownloadCleanup,
        &SpriteAddSlot,
        &Timing_Time,
        &Timing_SleepThunk,
        &MutexCreate,
        &MutexDestroy,
        &MutexLock,
        &MutexUnlock,
        &AsyncEvent,
        &AsyncEventWithBuffer,
        &MapCreate,
        &MapAddReal,
        &MapAddText,
        &MapAddInt64,
        &BufferCopyOut,
        &BufferCopyIn,
        &BufferCreate,
        Extension_PackageListRecord(),
        AsyncRequestCounterAddress(),
        &ListCreate,
        &MapAddList,
        &ListAddMap,
        &MapClear,
        &ListClear,
        &BundleFileExists,
        &BundlePath,
        &SaveAreaFileExists,
        &SavePath,
        &Base64Encode,
        &ListAddInt64,
        &BundleAllowDirectory,
        &BundleAllowFile,
        &SaveAllowDirectory,
        &SaveAllowFile,
        &ValueKindName,
        &MapAddBool,
        &MapAddValue,
        &MapDestroy,
        &StructCreate,
        &StructAddBool,
        &StructAddReal,
        &StructAddInt,
        &StructAddValue,
        &StructAddText,
        &InAllowedBundleFolder,
        &SaveFileAllowed,
        &BundleAllow,
        &DirectoryExists,
        &BufferFromIndex,
        &BufferPosition,
        &BufferData,
        &SaveDirectory,
        &StructAddInt,
        &StructAddInt64,
        &StructFindMember,
        &StructMemberNames,
        &ArgStruct,
        &ExtensionOptionValueByName,
        &ExtensionOptionText,
        &ExtensionOptionReal,
        &Extension_HeaderFlag,
        &ArrayLength,
        &ExtensionVersionText,
    };
}
