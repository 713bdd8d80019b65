// The extension chunk (EXTN): a count of package slots and their record
// offsets (a null package leaves its slot 0). A package names its folder,
// name, version and a fourth text, then points at its file list and option
// list; a file names itself, its finalisation and initialisation routines,
// its kind and its functions (name, id, calling convention, result type,
// external name, argument types); an option is a name, its value as base64
// text (the manifest gives the plain text) and its kind. Every offset is a
// file offset.
#include "ChunkRows.h"

namespace datawin {

namespace {

std::string Base64(const std::string& text) {
    static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < text.size(); i += 3) {
        uint32_t group = static_cast<uint8_t>(text[i]) << 16;
        if (i + 1 < text.size()) group |= static_cast<uint8_t>(text[i + 1]) << 8;
        if (i + 2 < text.size()) group |= static_cast<uint8_t>(text[i + 2]);
        out += kDigits[(group >> 18) & 63];
        out += kDigits[(group >> 12) & 63];
        out += i + 1 < text.size() ? kDigits[(group >> 6) & 63] : '=';
        out += i + 2 < text.size() ? kDigits[group & 63] : '=';
    }
    return out;
}

// A list of records: the count, then one offset per record, each patched
// with the file offset at which write(record) starts (a null record leaves
// 0).
template <typename WriteRecord>
void WriteList(Writer& out, json_object* list, const char* what, WriteRecord write) {
    const size_t count = list != nullptr ? ArrayLength(list, what) : 0;
    out.U32(static_cast<uint32_t>(count));
    const uint32_t offsetsAt = out.Size();
    out.Zeros(static_cast<uint32_t>(count * 4));
    for (size_t i = 0; i < count; ++i) {
        json_object* record = json_object_array_get_idx(list, i);
        if (record == nullptr || json_object_is_type(record, json_type_null)) continue;
        out.Patch32(offsetsAt + static_cast<uint32_t>(i * 4), out.Size());
        write(record);
    }
}

void WriteFunction(BuildContext& b, json_object* function) {
    Writer& out = b.out;
    out.Ref(b.Str(function, "name"));
    out.U32(static_cast<uint32_t>(IntegerOr(function, "id", 0)));
    out.U32(static_cast<uint32_t>(IntegerOr(function, "call_type", 0)));
    out.U32(static_cast<uint32_t>(IntegerOr(function, "result", 2)));
    out.Ref(b.Str(function, "external"));
    json_object* args = Member(function, "args");
    const size_t count = args != nullptr ? ArrayLength(args, "args") : 0;
    out.U32(static_cast<uint32_t>(count));
    for (size_t i = 0; i < count; ++i)
        out.U32(static_cast<uint32_t>(Integer(json_object_array_get_idx(args, i), "args")));
}

void WriteFile(BuildContext& b, json_object* file) {
    Writer& out = b.out;
    out.Ref(b.Str(file, "name"));
    out.Ref(b.Str(file, "final"));
    out.Ref(b.Str(file, "init"));
    out.U32(static_cast<uint32_t>(IntegerOr(file, "kind", 1)));
    WriteList(out, Member(file, "functions"), "functions",
              [&](json_object* function) { WriteFunction(b, function); });
}

void WriteOption(BuildContext& b, json_object* option) {
    Writer& out = b.out;
    out.Ref(b.Str(option, "name"));
    json_object* value = Member(option, "value");
    out.Ref(value != nullptr ? b.strings.Add(Base64(Text(value, "value"))) : -1);
    out.U32(static_cast<uint32_t>(IntegerOr(option, "kind", 2)));
}

void WritePackage(BuildContext& b, json_object* package) {
    Writer& out = b.out;
    out.Ref(b.Str(package, "folder"));
    out.Ref(b.Str(package, "name"));
    out.Ref(b.Str(package, "version"));
    out.Ref(b.Str(package, "fourth"));
    const uint32_t listsAt = out.Size();
    out.Zeros(8);
    out.Patch32(listsAt, out.Size());
    WriteList(out, Member(package, "files"), "files", [&](json_object* file) { WriteFile(b, file); });
    out.Patch32(listsAt + 4, out.Size());
    WriteList(out, Member(package, "options"), "options",
              [&](json_object* option) { WriteOption(b, option); });
}

void WriteExtensions(BuildContext& b) {
    json_object* packages = Member(b.manifest, "extensions");
    if (packages == nullptr) return;
    const uint32_t lengthAt = b.out.BeginChunk(chunktag::kEXTN);
    WriteList(b.out, packages, "extensions", [&](json_object* package) { WritePackage(b, package); });
    b.out.EndChunk(lengthAt);
}

} // namespace

const ChunkRow kExtensionsRow{chunktag::kEXTN, &WriteExtensions, nullptr};

} // namespace datawin
