// The zip built-ins: zip_unzip, zip_unzip_async, zip_create, zip_add_file and
// zip_save, and the script-side archive object they share. Main thread only;
// the asynchronous ones unpack and build their archives on job-manager
// workers.
#pragma once

#include "Core/Function.h"
#include "Core/RValue.h"
#include "Core/VVObject.h"

#include <string>
#include <vector>

inline constexpr int32_t kObjectKindZipFile = 28;

// An archive being put together by zip_add_file: the entries to add, each a
// name inside the archive and the source file it is read from when saved.
class VVZipFile : public VVObjectBase {
public:
    struct Entry {
        std::string name;
        std::string source;
        int32_t buffer = -1; // the loaded source while a save runs
    };

    // Registered with the collector; no entries, not saving.
    VVZipFile();
    ~VVZipFile() override;

    void Free(bool flag) override;
    void FreeOnThread(bool flag, GCDeferralList* list) override;

    int32_t requestId = -1;
    bool saving = false;
    int32_t pendingLoads = 0; // source loads of a running save still to come
    std::string outputPath;
    int32_t outputBuffer = -1;
    int32_t scratchBuffer = -1;
    int32_t status = 0;
    std::vector<Entry> entries;
};

void F_ZipUnzip(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ZipUnzipAsync(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ZipCreate(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ZipAddFile(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ZipSave(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);

// zip_unzip, zip_unzip_async, zip_create, zip_add_file, zip_save (5 rows).
extern const BuiltinRows kZipBuiltins;
