#include "Library/ZipBuiltins.h"

#include "Base/BufferTable.h"
#include "Base/IBuffer.h"
#include "Base/IJobManager.h"
#include "Core/Conversion.h"
#include "Core/Error.h"
#include "Core/Main.h"
#include "Core/VVObjectKinds.h"
#include "Data/DSMap.h"
#include "Events/AsyncRequests.h"
#include "Library/BufferAsync.h"
#include "Storage/GameFiles.h"
#include "Storage/SaveArea.h"
#include "Storage/ZipArchive.h"

#include <atomic>

namespace {

bool IsStringArg(const RValue* args, int n) {
    return (args[n].kind & KIND_MASK) == VALUE_STRING;
}

VVZipFile* ZipArg(const RValue* args, int n) {
    if ((args[n].kind & KIND_MASK) != VALUE_OBJECT || args[n].pObject == nullptr ||
        args[n].pObject->m_kind != kObjectKindZipFile)
        return nullptr;
    return static_cast<VVZipFile*>(args[n].pObject);
}

void DeleteHeldBuffer(int32_t& index) {
    if (index >= 0) DeleteBufferByIndex(index);
    index = -1;
}

// The asynchronous save/load event (an Other event).
constexpr int32_t kAsyncSaveLoadSubtype = 72;

// The save/load event's map of a finished zip request: "id" and "status"
// (0 done, -1 failed); the subtype to raise.
int32_t ZipEventMap(int32_t id, bool ok, int32_t* mapIndex) {
    const DsMapPair pairs[] = {{"id", static_cast<double>(id), nullptr},
                               {"status", ok ? 0.0 : -1.0, nullptr}};
    *mapIndex = CreateDsMapFromPairs(2, pairs);
    return kAsyncSaveLoadSubtype;
}

// Runs a job on a job-manager worker, or at once on this thread when no
// manager takes it.
void RunZipJob(JobRoutine routine, void* job) {
    if (GetJobManager().AddJob(routine, job, -1, nullptr, 0, false) < 0) routine(job);
}

// The work a worker does for a zip request. The worker touches only its
// job: the main thread fills the job before queueing it and reads it again
// once the worker has completed the job's open request (the request list's
// lock orders the two). Console lines are kept for the main thread.
// Once started, a job is owned by its request and by the worker: whichever
// lets go last deletes it, so a request dropped by a restart while its
// worker still runs leaves the worker a live job.
struct ZipJob {
    virtual ~ZipJob() = default;
    int32_t id = -1;        // the id the game was given
    int32_t requestId = -1; // the open request the worker completes
    std::vector<std::string> lines;
    bool ok = true;
    std::atomic<int32_t> owners{1};
};

void LetGoOfJob(ZipJob* job) {
    if (job->owners.fetch_sub(1, std::memory_order_acq_rel) == 1) delete job;
}

// The worker's last step: the request may now give its result.
void FinishJobOnWorker(ZipJob* job) {
    CompleteAsyncRequest(job->requestId);
    LetGoOfJob(job);
}

using NamedBytes = std::vector<std::pair<std::string, std::vector<uint8_t>>>;

struct UnzipJob : ZipJob {
    std::string archive;
    std::string folder; // resolved in the save area ("" when refused)
    std::vector<uint8_t> bytes;
    NamedBytes files; // full paths and contents to write
};

struct ZipBuildJob : ZipJob {
    VVZipFile* zip = nullptr; // held by the root container; the worker leaves it alone
    std::string outputPath;
    NamedBytes sources; // names inside the archive and contents
    std::vector<uint8_t> archive;
};

void PrintJobLines(const ZipJob& job) {
    for (const std::string& line : job.lines)
        ConsolePrintf("%s", line.c_str());
}

// Lists an open request for the job (its result is the event; the request
// deletes the job), then hands the job to a worker, which completes it.
template <class Job>
void StartZipJob(Job* job, int32_t (*result)(int32_t, void*, int32_t*), JobRoutine routine) {
    AsyncRequestCallbacks callbacks;
    callbacks.result = result;
    callbacks.release = [](void* user) { LetGoOfJob(static_cast<Job*>(user)); };
    job->owners.store(2, std::memory_order_relaxed);
    job->requestId = OpenAsyncRequest(callbacks, job);
    RunZipJob(routine, job);
}

// The used bytes of a loaded buffer, which is then deleted.
std::vector<uint8_t> TakeBufferBytes(int32_t& index) {
    std::vector<uint8_t> bytes;
    if (const IBuffer* buffer = GetBufferByIndex(index))
        bytes.assign(buffer->GetData(), buffer->GetData() + buffer->GetUsedSize());
    DeleteHeldBuffer(index);
    return bytes;
}

// A grow buffer for a file to load.
int32_t LoadTargetBuffer() {
    return CreateBuffer(1, BUFFER_KIND_GROW, 1);
}

// --- zip_unzip_async ----------------------------------------------------

// Keeps what the unpacking reads, for the main thread to write.
class KeepingSink final : public UnzipSink {
public:
    explicit KeepingSink(UnzipJob& job) : m_job(job) {}
    bool Write(const char* path, const uint8_t* data, int64_t size) override {
        m_job.files.emplace_back(path, std::vector<uint8_t>(data, data + size));
        return true;
    }
    void Log(const char* text) override { m_job.lines.emplace_back(text); }

private:
    UnzipJob& m_job;
};

// Worker: unpacks the archive's bytes into the job's files.
void ExtractZipJob(void* user) {
    auto* job = static_cast<UnzipJob*>(user);
    bool complete = false;
    if (!job->folder.empty()) {
        KeepingSink sink(*job);
        UnzipMemory(job->bytes.data(), static_cast<int64_t>(job->bytes.size()), job->archive.c_str(),
                    job->folder, sink, &complete);
    }
    job->ok = complete;
    job->bytes = {};
    FinishJobOnWorker(job);
}

// Main thread: writes what the worker unpacked (nothing, for an archive
// without files to write); the event.
int32_t UnzipFinished(int32_t, void* user, int32_t* mapIndex) {
    auto* job = static_cast<UnzipJob*>(user);
    PrintJobLines(*job);
    for (const auto& [path, data] : job->files) {
        if (WriteSaveAreaFile(path.c_str(), data.data(), static_cast<int64_t>(data.size()))) continue;
        ConsolePrintf("Couldn't write file: %s\n", path.c_str());
        job->ok = false;
    }
    return ZipEventMap(job->id, job->ok, mapIndex);
}

// Main thread: the archive is loaded (or not); a worker unpacks it.
int32_t UnzipArchiveLoaded(AsyncSaveLoadRequest& request, int32_t* mapIndex) {
    ReleaseAsyncLoadBuffers(request);
    auto* job = static_cast<UnzipJob*>(request.userValue);
    int32_t buffer = request.items.front().buffer;
    if (request.resultStatus == 0 || GetBufferByIndex(buffer) == nullptr) {
        if (request.resultStatus == 0)
            ConsolePrintf("Couldn't load zip file: %s\n", job->archive.c_str());
        else
            ConsolePrintf("Couldn't load zip file: %s, as buffer %d no longer exists\n", job->archive.c_str(),
                          buffer);
        DeleteHeldBuffer(buffer);
        const int32_t subtype = ZipEventMap(job->id, false, mapIndex);
        delete job;
        return subtype;
    }
    job->bytes = TakeBufferBytes(buffer);
    StartZipJob(job, &UnzipFinished, &ExtractZipJob);
    return -1;
}

// --- zip_save -------------------------------------------------------------

// Worker: builds the archive from the loaded sources.
void BuildZipJob(void* user) {
    auto* job = static_cast<ZipBuildJob*>(user);
    std::vector<ZipBuildEntry> entries;
    entries.reserve(job->sources.size());
    for (const auto& [name, data] : job->sources)
        entries.push_back(ZipBuildEntry{name.c_str(), data.data(), static_cast<int64_t>(data.size())});
    if (!BuildZipArchive(entries.data(), static_cast<int32_t>(entries.size()), &job->archive)) {
        job->lines.push_back("Couldn't finish creation of zip: " + job->outputPath + "\n");
        job->ok = false;
    }
    job->sources = {};
    FinishJobOnWorker(job);
}

// Ends a save: the zip is idle again and may be collected once unheld.
void EndZipSave(VVZipFile* zip, bool ok) {
    for (VVZipFile::Entry& entry : zip->entries)
        DeleteHeldBuffer(entry.buffer);
    zip->status = ok ? 0 : -1;
    zip->saving = false;
    RemoveFromRootContainer(zip);
}

// Main thread: writes the built archive; the event.
int32_t ZipBuilt(int32_t, void* user, int32_t* mapIndex) {
    auto* job = static_cast<ZipBuildJob*>(user);
    PrintJobLines(*job);
    if (job->ok && !WriteSaveAreaFile(job->outputPath.c_str(), job->archive.data(),
                                      static_cast<int64_t>(job->archive.size()))) {
        ConsolePrintf("Couldn't write file: %s\n", job->outputPath.c_str());
        job->ok = false;
    }
    EndZipSave(job->zip, job->ok);
    return ZipEventMap(job->id, job->ok, mapIndex);
}

// Main thread, once per entry: its source is loaded (or not). The last one
// hands the sources to a worker, or ends a save that failed.
int32_t ZipSourceLoaded(AsyncSaveLoadRequest& request, int32_t* mapIndex) {
    ReleaseAsyncLoadBuffers(request);
    auto* zip = static_cast<VVZipFile*>(request.userValue);
    const AsyncSaveLoadItem& item = request.items.front();
    if (request.resultStatus == 0) {
        ConsolePrintf("Couldn't load file: %s to add to zip: %s\n", item.fileName.c_str(),
                      zip->outputPath.c_str());
        zip->status = -1;
    } else if (GetBufferByIndex(item.buffer) == nullptr) {
        ConsolePrintf("Couldn't load file: %s, as buffer %d no longer exists\n", item.fileName.c_str(),
                      item.buffer);
        zip->status = -1;
    }
    if (--zip->pendingLoads > 0) return -1;
    if (zip->status != 0) {
        EndZipSave(zip, false);
        return ZipEventMap(zip->requestId, false, mapIndex);
    }
    auto* job = new ZipBuildJob();
    job->id = zip->requestId;
    job->zip = zip;
    job->outputPath = zip->outputPath;
    for (VVZipFile::Entry& entry : zip->entries)
        job->sources.emplace_back(entry.name, TakeBufferBytes(entry.buffer));
    StartZipJob(job, &ZipBuilt, &BuildZipJob);
    return -1;
}

} // namespace

VVZipFile::VVZipFile() : VVObjectBase(0, VALUE_UNSET) {
    RegisterWithCollector();
    m_kind = kObjectKindZipFile;
}

VVZipFile::~VVZipFile() {
    for (Entry& entry : entries)
        DeleteHeldBuffer(entry.buffer);
    DeleteHeldBuffer(outputBuffer);
    DeleteHeldBuffer(scratchBuffer);
}

void VVZipFile::Free(bool flag) {
    FreeProperties(flag, nullptr);
    delete this;
}

void VVZipFile::FreeOnThread(bool flag, GCDeferralList* list) {
    FreeProperties(flag, list);
    delete this;
}

void F_ZipUnzip(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const std::string archive = GetArgString(args, 0);
    const std::string folder = GetArgString(args, 1);
    SetReal(result, static_cast<double>(UnzipToDirectory(archive.c_str(), folder.c_str())));
}

// The archive is loaded in the next asynchronous-event phase, unpacked on a
// worker, and its files are written in a later phase, which sends the event.
void F_ZipUnzipAsync(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetReal(result, -1.0);
    if (IsInBufferGroup()) {
        RaiseRuntimeError("zip_unzip_async() not supported within "
                          "buffer_async_group_begin()/buffer_async_group_end() block");
        return;
    }
    auto* job = new UnzipJob();
    job->archive = GetArgString(args, 0);
    job->folder = SaveAreaPathOf(GetArgString(args, 1));
    int32_t buffer = LoadTargetBuffer();
    job->id = QueueAsyncBufferLoad(buffer, job->archive.c_str(), 0, -1, &UnzipArchiveLoaded, nullptr, job,
                                   false, "");
    if (job->id < 0) {
        DeleteHeldBuffer(buffer);
        delete job;
        return;
    }
    SetReal(result, static_cast<double>(job->id));
}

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
    result.kind = VALUE_OBJECT;
    result.flags = 0;
    result.pObject = new VVZipFile();
}

void F_ZipAddFile(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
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
    if (zip->saving) {
        RaiseRuntimeError(
            "zip_add_file() - can't add new file as specified zip file is currently being saved");
        return;
    }
    VVZipFile::Entry entry;
    entry.name = RValueGetCString(&args[1]);
    entry.source = RValueGetCString(&args[2]);
    zip->entries.push_back(std::move(entry));
    SetReal(result, 0.0);
}

// Each entry's source is loaded in the next asynchronous-event phase, the
// archive is built on a worker and written in a later phase, which sends
// the event. A zip without entries is not saved (-1, no event).
void F_ZipSave(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetReal(result, -1.0);
    if (IsInBufferGroup()) {
        RaiseRuntimeError(
            "zip_save() not supported within buffer_async_group_begin()/buffer_async_group_end() block");
        return;
    }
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
    zip->outputPath = RValueGetCString(&args[1]);
    zip->saving = true;
    zip->status = 0;
    zip->requestId = -1;
    zip->pendingLoads = 0;
    // The zip lives until its event, held by the game or not.
    AddToRootContainer(zip);
    for (VVZipFile::Entry& entry : zip->entries) {
        DeleteHeldBuffer(entry.buffer);
        entry.buffer = LoadTargetBuffer();
        const int32_t id = QueueAsyncBufferLoad(entry.buffer, entry.source.c_str(), 0, -1, &ZipSourceLoaded,
                                                nullptr, zip, false, "");
        if (id < 0) {
            DeleteHeldBuffer(entry.buffer);
            continue;
        }
        if (zip->requestId < 0) zip->requestId = id;
        ++zip->pendingLoads;
    }
    if (zip->pendingLoads == 0) {
        EndZipSave(zip, false);
        return;
    }
    SetReal(result, static_cast<double>(zip->requestId));
}

namespace {

constexpr BuiltinRow kZipRows[] = {
    {"zip_unzip", F_ZipUnzip, 2},    {"zip_unzip_async", F_ZipUnzipAsync, 2},
    {"zip_create", F_ZipCreate, -1}, {"zip_add_file", F_ZipAddFile, 3},
    {"zip_save", F_ZipSave, 2},
};

} // namespace

constexpr BuiltinRows kZipBuiltins{kZipRows};
