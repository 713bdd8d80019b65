#include "Files/Function/Function_Zip.h"

#include "Files/Buffer/BufferTable.h"
#include "Files/Code/Code_Conversion.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Main.h"
#include "Files/IO/ZipArchive.h"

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

// Unpacking in the background ends in an asynchronous save/load event, which
// needs the asynchronous request list; until it is there no request is made
// and the answer is the refusal.
void F_ZipUnzipAsync(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetReal(result, -1.0);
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

// The save itself runs in the background and ends in an asynchronous
// save/load event, which needs the asynchronous request list; until it is
// there the arguments are checked and no save is queued (-1).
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
}

namespace {

constexpr BuiltinRow kZipRows[] = {
    {"zip_unzip", F_ZipUnzip, 2},    {"zip_unzip_async", F_ZipUnzipAsync, 2},
    {"zip_create", F_ZipCreate, -1}, {"zip_add_file", F_ZipAddFile, 3},
    {"zip_save", F_ZipSave, 2},
};

} // namespace

constexpr BuiltinRows kZipBuiltins{kZipRows};
