/*
 * Unpacks zip archives into a folder and builds new ones from files a script lists. A script makes
 * a VVZipFile, adds entries that hold just a name and a source path, then saves it; the sources
 * are read at save time, not when they are added. Saving and event-reporting unpacking draw ids
 * from one counter, and the id a script gets back is the one in the event's map.
 */
#include "Files/Function/Function_Zip.h"

#include "Files/Buffer/BufferTable.h"
#include "Files/Code/Code_Conversion.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Main.h"
#include "Files/DS/DS_Map.h"
#include "Files/IO/GameFiles.h"
#include "Files/IO/SaveArea.h"
#include "Files/IO/ZipArchive.h"
#include "Files/Object/Events.h"

namespace {

bool IsStringArg(const RValue* args, int n) {
    return (args[n].kind & KIND_MASK) == VALUE_STRING;
}

// Checks the value kind, then the pointer, then m_kind, because the downcast is valid only for an
// object that carries the zip kind. Null tells the caller to raise its own error.
VVZipFile* ZipArg(const RValue* args, int n) {
    if ((args[n].kind & KIND_MASK) != VALUE_OBJECT || args[n].pObject == nullptr ||
        args[n].pObject->m_kind != kObjectKindZipFile)
        return nullptr;
    return static_cast<VVZipFile*>(args[n].pObject);
}

// The asynchronous save/load event (an Other event).
constexpr int32_t kAsyncSaveLoadSubtype = 72;

// Shared by zip_unzip_async and zip_save. A request that fails still uses up its id.
int32_t s_nextRequestId = 0;

// Queues the save/load event of a finished request: a map of "id" and
// "status" (0 done, -1 failed).
void SendZipEvent(int32_t id, bool ok) {
    const DsMapPair pairs[] = {{"id", static_cast<double>(id), nullptr},
                               {"status", ok ? 0.0 : -1.0, nullptr}};
    CreateAsyncEvent(CreateDsMapFromPairs(2, pairs), kAsyncSaveLoadSubtype);
}

// Reads every entry's source, builds the archive and writes it to the output
// path; false (nothing written) when a source is missing or a step fails.
bool WriteZipArchive(const VVZipFile& zip) {
    // blocks and entries run parallel to zip.entries. blocks holds the loaded file memory until
    // the end of the function, and the build entries merely point into it and into the zip's
    // strings.
    std::vector<uint8_t*> blocks(zip.entries.size(), nullptr);
    std::vector<ZipBuildEntry> entries(zip.entries.size());
    bool ok = true;
    for (size_t i = 0; i < zip.entries.size(); ++i) {
        const VVZipFile::Entry& entry = zip.entries[i];
        int32_t size = 0;
        blocks[i] = LoadSaveAreaOrBundleFile(entry.source.c_str(), &size);
        if (blocks[i] == nullptr) {
            ConsolePrintf("Couldn't load file: %s to add to zip: %s\n", entry.source.c_str(),
                          zip.outputPath.c_str());
            // The loop goes on after a failed load, so each missing source gets its own message;
            // ok then keeps the archive from being built.
            ok = false;
        }
        entries[i] = {entry.name.c_str(), blocks[i], size};
    }
    std::vector<uint8_t> archive;
    if (ok && !BuildZipArchive(entries.data(), static_cast<int32_t>(entries.size()), &archive)) {
        ConsolePrintf("Couldn't finish creation of zip: %s\n", zip.outputPath.c_str());
        ok = false;
    }
    if (ok &&
        !WriteSaveAreaFile(zip.outputPath.c_str(), archive.data(), static_cast<int64_t>(archive.size()))) {
        ConsolePrintf("Couldn't write file: %s\n", zip.outputPath.c_str());
        ok = false;
    }
    // Reached on success and failure alike, which is why the steps above clear ok instead of
    // returning early: a return there would leak the loaded files.
    for (uint8_t* block : blocks)
        MEMORY_FREE(block);
    return ok;
}

// A negative index means no buffer is held. Setting -1 afterwards makes a second call on the same
// field do nothing.
void DeleteHeldBuffer(int32_t& index) {
    if (index >= 0) DeleteBufferByIndex(index);
    index = -1;
}

} // namespace

VVZipFile::VVZipFile() : VVObjectBase(0, VALUE_UNSET) {
    RegisterWithCollector();
    // ZipArg recognises zip objects by this tag; without it every zip built-in would refuse the
    // object.
    m_kind = kObjectKindZipFile;
}

// The zip owns the buffers named by its entries and by its own two index fields, so they go with
// it.
VVZipFile::~VVZipFile() {
    for (Entry& entry : entries)
        DeleteHeldBuffer(entry.buffer);
    DeleteHeldBuffer(outputBuffer);
    DeleteHeldBuffer(scratchBuffer);
}

// The properties are released while the object still exists. It then deletes itself, so the caller
// must not touch it after this call.
void VVZipFile::Free(bool flag) {
    FreeProperties(flag, nullptr);
    delete this;
}

// Same order as Free, but the deferral list is handed on to FreeProperties.
void VVZipFile::FreeOnThread(bool flag, GCDeferralList* list) {
    FreeProperties(flag, list);
    delete this;
}

void F_ZipUnzip(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const std::string archive = GetArgString(args, 0);
    const std::string folder = GetArgString(args, 1);
    SetReal(result, static_cast<double>(UnzipToDirectory(archive.c_str(), folder.c_str())));
}

// The unpacking is done before the built-in returns: the save area is the
// main thread's. Its event follows in the next asynchronous event phase.
void F_ZipUnzipAsync(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const std::string archive = GetArgString(args, 0);
    const std::string folder = GetArgString(args, 1);
    const int32_t id = s_nextRequestId++;
    bool complete = false;
    // The event's status comes from complete; the return value, which zip_unzip gives to the
    // script, is not used here.
    UnzipToDirectory(archive.c_str(), folder.c_str(), &complete);
    SendZipEvent(id, complete);
    SetReal(result, static_cast<double>(id));
}

// The level argument is optional. A level of 12 prints the message, and the zip object is still
// made.
void F_ZipCreate(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetReal(result, -1.0);
    if (argc > 0) {
        const int32_t level = GetArgInt32(args, 0);
        // The level is only checked: archives get libzip's default compression.
        if (level < 0 || level > 9)
            ConsolePrintf(
                "zip_create() - compression level must be between 0 and 9 but specified value was %d - "
                "reverting to default\n",
                level);
    }
    // The result holds a plain number since the SetReal above, so its fields can be overwritten
    // without a release.
    result.kind = VALUE_OBJECT;
    result.flags = 0;
    result.pObject = new VVZipFile();
}

void F_ZipAddFile(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // -1 stays the result on each error return below; 0 is set only once the entry has been added.
    SetReal(result, -1.0);
    if (argc < 3) {
        RaiseRuntimeError("zip_add_file() - wrong number of arguments passed to function");
        return;
    }
    VVZipFile* zip = ZipArg(args, 0);
    if (zip == nullptr) {
        RaiseRuntimeError("zip_add_file() - first argument should be zip file object");
        return;
    }
    if (!IsStringArg(args, 1)) {
        RaiseRuntimeError(
            "zip_add_file() - second argument should be path to destination location in zip file");
        return;
    }
    if (!IsStringArg(args, 2)) {
        RaiseRuntimeError("zip_add_file() - third argument should be path to source file");
        return;
    }
    // Adding to entries while WriteZipArchive walks them could move the storage under its
    // references.
    if (zip->saving) {
        RaiseRuntimeError(
            "zip_add_file() - can't add new file as specified zip file is currently being saved");
        return;
    }
    VVZipFile::Entry entry;
    // Just the two paths are stored. Whether the source exists shows when zip_save loads it.
    entry.name = RValueGetCString(&args[1]);
    entry.source = RValueGetCString(&args[2]);
    zip->entries.push_back(std::move(entry));
    SetReal(result, 0.0);
}

// The archive is read, built and written before the built-in returns (the
// save area is the main thread's); its event follows in the next
// asynchronous event phase. A zip without entries is not saved (-1).
void F_ZipSave(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetReal(result, -1.0);
    if (argc != 2) {
        RaiseRuntimeError("zip_save() - wrong number of arguments passed to function");
        return;
    }
    VVZipFile* zip = ZipArg(args, 0);
    if (zip == nullptr) {
        RaiseRuntimeError("zip_save() - first argument should be zip file object");
        return;
    }
    if (!IsStringArg(args, 1)) {
        RaiseRuntimeError("zip_save() - second argument should be output path");
        return;
    }
    if (zip->saving) {
        RaiseRuntimeError(
            "zip_save() - can't trigger save as a save of the specified zip file is currently in progress");
        return;
    }
    if (zip->entries.empty()) return;
    // Must be set before WriteZipArchive, which takes the output path from the zip and not from
    // the arguments.
    zip->outputPath = RValueGetCString(&args[1]);
    zip->requestId = s_nextRequestId++;
    zip->saving = true;
    const bool ok = WriteZipArchive(*zip);
    zip->status = ok ? 0 : -1;
    zip->saving = false;
    // A failed write still sends its event, with status -1, and returns the request id. The result
    // -1 is left for rejected calls and empty zips.
    SendZipEvent(zip->requestId, ok);
    SetReal(result, static_cast<double>(zip->requestId));
}

namespace {

// zip_create has -1 where the others give a fixed count, since its level may be left out.
constexpr BuiltinRow kZipRows[] = {
    {"zip_unzip", F_ZipUnzip, 2},    {"zip_unzip_async", F_ZipUnzipAsync, 2},
    {"zip_create", F_ZipCreate, -1}, {"zip_add_file", F_ZipAddFile, 3},
    {"zip_save", F_ZipSave, 2},
};

} // namespace

constexpr BuiltinRows kZipBuiltins{kZipRows};
