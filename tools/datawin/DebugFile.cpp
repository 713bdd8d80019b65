// The debug-information file beside a game data file: its writer (from the
// manifest's "debug_info") and its dumper.
//
// Layout: u32 0, u32 file size - 8, then chunks {tag, u32 body size, body}:
//   DBGI  u32 n, n record numbers (one per code index), u32 m, m record
//         offsets, then the records: u32 w and w words of {code offset,
//         source position} pairs;
//   SCPT  u32 count, per code index the offset of a word holding the
//         offset of the source text (0: none), then those words and texts;
//   INST  u32 count, per instance the offset of a word holding the offset
//         of its creation code's name, then the words and names.
// Every offset is from the start of the file.
#include "BuildContext.h"
#include "DumpContext.h"

#include "GameData/GameFileTags.h"

namespace datawin {

namespace {

// A table of texts: count, per entry the offset of a word that holds the
// text's offset (0 for a null entry), then the words and the texts.
void WriteTextTable(Writer& out, const std::vector<const char*>& texts) {
    out.U32(static_cast<uint32_t>(texts.size()));
    const uint32_t table = out.Size();
    out.Zeros(static_cast<uint32_t>(texts.size()) * 4);
    for (size_t i = 0; i < texts.size(); ++i) {
        if (texts[i] == nullptr) continue;
        const uint32_t holder = out.Size();
        out.Patch32(table + static_cast<uint32_t>(i) * 4, holder);
        out.U32(holder + 4);
        out.Bytes(std::vector<uint8_t>(texts[i], texts[i] + std::strlen(texts[i]) + 1));
        out.Align4();
    }
}

template <typename Body>
void Chunk(Writer& out, uint32_t tag, Body body) {
    out.U32(tag);
    const uint32_t length = out.Size();
    out.U32(0);
    body();
    out.Patch32(length, out.Size() - length - 4);
}

} // namespace

std::vector<uint8_t> WriteDebugFile(json_object* manifest) {
    json_object* info = Member(manifest, "debug_info");
    if (info == nullptr) return {};
    if (!json_object_is_type(info, json_type_object)) Fail("\"debug_info\" must be an object");
    json_object* code = Member(info, "code");
    json_object* instances = Member(info, "instances");
    const size_t codeCount = ArrayLength(code, "code");
    const size_t instanceCount = ArrayLength(instances, "instances");

    Writer out;
    out.U32(0);
    out.U32(0);
    Chunk(out, chunktag::kDBGI, [&] {
        // One record per code entry that has "lines"; the others get record
        // number -1.
        std::vector<json_object*> records;
        std::vector<int32_t> numbers;
        for (size_t i = 0; i < codeCount; ++i) {
            json_object* lines = Member(json_object_array_get_idx(code, i), "lines");
            numbers.push_back(lines != nullptr ? static_cast<int32_t>(records.size()) : -1);
            if (lines != nullptr) records.push_back(lines);
        }
        out.U32(static_cast<uint32_t>(numbers.size()));
        for (int32_t number : numbers)
            out.U32(static_cast<uint32_t>(number));
        out.U32(static_cast<uint32_t>(records.size()));
        const uint32_t offsets = out.Size();
        out.Zeros(static_cast<uint32_t>(records.size()) * 4);
        for (size_t r = 0; r < records.size(); ++r) {
            out.Patch32(offsets + static_cast<uint32_t>(r) * 4, out.Size());
            const size_t pairs = ArrayLength(records[r], "lines");
            out.U32(static_cast<uint32_t>(pairs * 2));
            for (size_t p = 0; p < pairs; ++p) {
                json_object* pair = json_object_array_get_idx(records[r], p);
                if (ArrayLength(pair, "lines") != 2)
                    Fail("each of \"lines\" must be [code offset, source position]");
                out.U32(static_cast<uint32_t>(Integer(json_object_array_get_idx(pair, 0), "lines")));
                out.U32(static_cast<uint32_t>(Integer(json_object_array_get_idx(pair, 1), "lines")));
            }
        }
    });
    std::vector<std::string> sources(codeCount);
    std::vector<const char*> sourceTexts(codeCount, nullptr);
    for (size_t i = 0; i < codeCount; ++i) {
        json_object* entry = json_object_array_get_idx(code, i);
        if (entry != nullptr && !json_object_is_type(entry, json_type_object))
            Fail("each of \"code\" must be an object or null");
        if (json_object* source = Member(entry, "source")) {
            sources[i] = Text(source, "source");
            sourceTexts[i] = sources[i].c_str();
        }
    }
    Chunk(out, chunktag::kSCPT, [&] { WriteTextTable(out, sourceTexts); });
    std::vector<std::string> names(instanceCount);
    std::vector<const char*> nameTexts(instanceCount, nullptr);
    for (size_t i = 0; i < instanceCount; ++i) {
        json_object* name = json_object_array_get_idx(instances, i);
        if (name == nullptr) continue;
        names[i] = Text(name, "instances");
        nameTexts[i] = names[i].c_str();
    }
    Chunk(out, chunktag::kINST, [&] { WriteTextTable(out, nameTexts); });
    // A size word of the manifest's choosing makes a file the runner must
    // leave unused.
    out.Patch32(4, static_cast<uint32_t>(IntegerOr(info, "size_word", out.Size() - 8)));
    return std::move(out.Data());
}

std::string DumpDebugFile(const std::vector<uint8_t>& file) {
    Reader r(file);
    json_object* root = json_object_new_object();
    Add(root, "size", Int(static_cast<int64_t>(file.size())));
    try {
        const uint32_t sizeWord = r.U32(4);
        Add(root, "size_word", Int(sizeWord));
        Add(root, "size_matches", json_object_new_boolean(uint64_t{sizeWord} + 8 == file.size()));
        json_object* chunks = json_object_new_array();
        Add(root, "chunks", chunks);
        for (uint64_t at = 8; at < file.size();) {
            const uint32_t tag = r.U32(at);
            const uint32_t length = r.U32(at + 4);
            const uint64_t body = at + 8;
            if (!r.Has(body, length)) throw std::out_of_range("chunk past the end of the file");
            char name[5] = {};
            std::memcpy(name, file.data() + at, 4);
            for (int i = 0; i < 4; ++i)
                if (name[i] < 0x20 || name[i] >= 0x7F) name[i] = '?';
            json_object* chunk = json_object_new_object();
            json_object_array_add(chunks, chunk);
            Add(chunk, "tag", json_object_new_string(name));
            Add(chunk, "length", Int(length));
            at = body + length;
            if (length == 0) continue;
            json_object* content = json_object_new_array();
            Add(chunk, "content", content);
            if (tag == chunktag::kDBGI) {
                const uint32_t n = CountedTable(r, body, length);
                const uint64_t second = body + 4 + uint64_t{n} * 4;
                const uint32_t m = r.U32(second);
                for (uint32_t i = 0; i < n; ++i) {
                    const int32_t number = r.S32(body + 4 + uint64_t{i} * 4);
                    json_object* entry = json_object_new_object();
                    json_object_array_add(content, entry);
                    Add(entry, "record", Int(number));
                    if (number < 0 || static_cast<uint32_t>(number) >= m) continue;
                    const uint32_t offset = r.U32(second + 4 + uint64_t(number) * 4);
                    if (offset == 0) continue;
                    const uint32_t words = r.U32(offset);
                    json_object* lines = json_object_new_array();
                    Add(entry, "lines", lines);
                    for (uint32_t w = 0; w + 1 < words; w += 2) {
                        json_object* pair = json_object_new_array();
                        json_object_array_add(pair, Int(r.U32(offset + 4 + uint64_t{w} * 4)));
                        json_object_array_add(pair, Int(r.U32(offset + 8 + uint64_t{w} * 4)));
                        json_object_array_add(lines, pair);
                    }
                }
            } else if (tag == chunktag::kSCPT || tag == chunktag::kINST) {
                const uint32_t count = CountedTable(r, body, length);
                for (uint32_t i = 0; i < count; ++i) {
                    const uint32_t holder = r.U32(body + 4 + uint64_t{i} * 4);
                    json_object_array_add(content, holder != 0 ? r.Text(r.U32(holder)) : nullptr);
                }
            }
        }
    } catch (const std::out_of_range& error) {
        Add(root, "error", json_object_new_string(error.what()));
    }
    std::string text =
        json_object_to_json_string_ext(root, JSON_C_TO_STRING_PRETTY | JSON_C_TO_STRING_NOSLASHESCAPE);
    json_object_put(root);
    return text + "\n";
}

} // namespace datawin
