// The runner interface table: the 100 entry points back into the runner that
// an extension library's initialiser receives (800 bytes, one pointer each),
// with the types they pass. This header is also what an extension library
// includes: it needs nothing of the runner but these declarations.
//
// A library exports
//     void VVExtensionInitialise(const VVRunnerInterface* table, size_t size);
// (C++ linkage, or extern "C") and is called once while the game file loads,
// with size 800. The table lives only for that call: a library that wants
// to keep using the runner keeps its own copy.
//
// "args, n" is an array of argument values and a 0-based index into it;
// "map", "list" and "buffer" are ds_map, ds_list and buffer indices.
// Every entry runs on the main thread, except that the map, list and buffer
// entries take the locks of their data and may be called from a library's
// own threads.
#pragma once

#include <cstddef>
#include <cstdint>

struct RValue;
class CInstance;
class IBuffer;

// A finished HTTP request as a library's completion routine sees it (valid
// during the call).
struct VVHttpResult {
    int32_t id;          // the request id (also the "id" of its event)
    int32_t status;      // 0 done, -1 failed
    int32_t httpStatus;  // the response's status code
    const uint8_t* data; // the body's bytes
    int64_t length;      // their count
    const char* url;
    void* userData; // the pointer the request was started with
};
// Called on the main thread when the request ends: may fill a ds_map and
// write its index through mapOut; a positive answer queues an asynchronous
// event of that type with the map (0 queues nothing).
using VVHttpCompletion = int (*)(const VVHttpResult* request, void* unused, int32_t* mapOut);
// Called after the completion, once, with the request's user data.
using VVHttpCleanup = void (*)(void* userData);

struct VVRunnerInterface {
    // Console, messages and errors.
    void (*printDebug)(const char* format, ...);
    void (*printOutput)(const char* format, ...);
    void (*showMessage)(const char* text);
    void (*raiseError)(const char* format, ...);
    // Memory of the runner's allocator.
    void* (*alloc)(size_t size);
    void* (*resize)(void* block, size_t size);
    void (*release)(void* block);
    char* (*copyText)(const char* text);
    // Arguments.
    bool (*argBool)(const RValue* args, int n);
    float (*argFloat)(const RValue* args, int n);
    double (*argReal)(const RValue* args, int n);
    int32_t (*argInt32)(const RValue* args, int n);
    uint32_t (*argUInt32)(const RValue* args, int n);
    int64_t (*argInt64)(const RValue* args, int n);
    void* (*argPointer)(const RValue* args, int n);
    int64_t (*argPointerOrNumber)(const RValue* args, int n);
    const char* (*argText)(const RValue* args, int n);
    // Values.
    bool (*valueBool)(const RValue* value);
    double (*valueReal)(const RValue* value);
    void* (*valuePointer)(const RValue* value);
    int64_t (*valueInt64)(const RValue* value);
    int32_t (*valueInt32)(const RValue* value);
    uint32_t (*valueHash)(const RValue* value);
    void (*valueSetAt)(RValue* variable, const RValue* value, CInstance* self, int index);
    void (*valueGetAt)(RValue* out, RValue* variable, CInstance* self, int index, bool write, bool grow);
    void (*valueAssign)(RValue* destination, const RValue* source);
    int (*valueKind)(const RValue* value);
    void (*valueClear)(RValue* value);
    void (*valueSetText)(RValue* value, const char* text);
    void (*valueNumberArray)(RValue* out, int count, const double* values);
    // Scripts and functions.
    int (*scriptFindId)(const char* name);
    bool (*scriptRun)(int id, CInstance* self, CInstance* other, int argc, RValue* result, RValue* args);
    bool (*functionFindId)(const char* name, int* id);
    // HTTP requests (the runner's current connect time-out).
    void (*httpGet)(const char* url, VVHttpCompletion completion, VVHttpCleanup cleanup, void* userData);
    void (*httpPost)(const char* url, const char* body, VVHttpCompletion completion, VVHttpCleanup cleanup,
                     void* userData);
    void (*httpRequest)(const char* url, const char* method, const char* headers, const void* body,
                        VVHttpCompletion completion, VVHttpCleanup cleanup, void* userData, int bodyLength);
    // A sprite filled from a download: spriteAddSlot makes the empty sprite
    // and the request record to start httpGet with, spriteDownloadDone and
    // spriteDownloadCleanup are its completion and clean-up.
    VVHttpCompletion spriteDownloadDone;
    VVHttpCleanup spriteDownloadCleanup;
    void* (*spriteAddSlot)(int* spriteOut, int xOrigin, int yOrigin, int frames, int options);
    // Time.
    int64_t (*timeMicros)();
    void (*sleepMicros)(int64_t micros, bool precise);
    // Named locks.
    void* (*mutexCreate)(const char* name);
    void (*mutexDestroy)(void* mutex);
    void (*mutexLock)(void* mutex);
    void (*mutexUnlock)(void* mutex);
    // Asynchronous events, maps and buffers.
    void (*asyncEvent)(int map, int eventType);
    void (*asyncEventWithBuffer)(int map, int buffer, int eventType);
    int (*mapCreate)(int count, ...); // count triples: key, double, text or null
    void (*mapAddReal)(int map, const char* key, double value);
    void (*mapAddText)(int map, const char* key, const char* value);
    bool (*mapAddInt64)(int map, const char* key, int64_t value);
    bool (*bufferCopyOut)(int buffer, void** data, int* size);
    int (*bufferCopyIn)(int buffer, int offset, const void* data, int size, bool grow, bool wrap);
    int (*bufferCreate)(int size, int type, int alignment);
    // Data.
    const void* packageList;
    const int32_t* asyncRequestCounter;
    // Lists and maps.
    int (*listCreate)();
    void (*mapAddList)(int map, const char* key, int list);
    void (*listAddMap)(int list, int map);
    void (*mapClear)(int map);
    void (*listClear)(int list);
    // Files of the bundle and the save area.
    bool (*bundleFileExists)(const char* name);
    bool (*bundlePath)(char* out, int size, const char* name);
    bool (*saveFileExists)(const char* name);
    bool (*savePath)(char* out, int size, const char* name);
    bool (*base64Encode)(const void* data, size_t length, char* out, size_t outSize);
    void (*listAddInt64)(int list, int64_t value);
    bool (*bundleAllowDirectory)(const char* path);
    bool (*bundleAllowFile)(const char* path);
    bool (*saveAllowDirectory)(const char* path);
    bool (*saveAllowFile)(const char* path);
    const char* (*valueKindName)(const RValue* value);
    void (*mapAddBool)(int map, const char* key, bool value);
    void (*mapAddValue)(int map, const char* key, const RValue* value);
    void (*mapDestroy)(int map);
    // Structs.
    void (*structCreate)(RValue* out);
    void (*structAddBool)(RValue* object, const char* name, bool value);
    void (*structAddReal)(RValue* object, const char* name, double value);
    void (*structAddInt)(RValue* object, const char* name, int32_t value);
    void (*structAddValue)(RValue* object, const char* name, const RValue* value);
    void (*structAddText)(RValue* object, const char* name, const char* value);
    bool (*inAllowedBundleFolder)(const char* path);
    bool (*saveFileAllowed)(const char* path);
    bool (*bundleAllow)(const char* path, bool isDirectory);
    bool (*directoryExists)(const char* path);
    IBuffer* (*bufferFromIndex)(int buffer);
    int32_t (*bufferPosition)(IBuffer* buffer);
    void* (*bufferData)(IBuffer* buffer);
    const char* (*saveDirectory)();
    void (*structAddInteger)(RValue* object, const char* name, int32_t value);
    void (*structAddInt64)(RValue* object, const char* name, int64_t value);
    RValue* (*structFindMember)(RValue* object, const char* name);
    int (*structMemberNames)(RValue* object, const char** names, int* count);
    RValue* (*argStruct)(RValue* args, int n);
    // Package options and versions, by package name.
    void (*optionValue)(RValue* out, const char* package, const char* option);
    const char* (*optionText)(const char* package, const char* option);
    double (*optionReal)(const char* package, const char* option);
    bool (*headerFlag)();
    int32_t (*arrayLength)(const RValue* value);
    const char* (*packageVersion)(const char* package);
};
