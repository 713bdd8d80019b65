// Lists the chunks of a game data file and decodes every chunk whose row has
// a dumper (ChunkRows.h). Every read is checked against the file: a
// malformed file gives an "error" member where the reading stopped.
#include "ChunkRows.h"

namespace datawin {

std::string Dump(const std::vector<uint8_t>& file) {
    Reader r(file);
    json_object* root = json_object_new_object();
    Add(root, "size", Int(static_cast<int64_t>(file.size())));
    json_object* chunks = json_object_new_array();
    try {
        const uint32_t formLength = r.U32(4);
        Add(root, "form_length", Int(formLength));
        Add(root, "chunks", chunks);
        // The format version selects the layouts of the code chunks.
        int32_t version = 0;
        for (uint64_t at = 8; at + 8 <= file.size();) {
            const uint32_t tag = r.U32(at);
            if (tag == chunktag::kGEN8 || tag == chunktag::kGEN7 || tag == chunktag::kGENL) {
                version = r.U8(at + 9);
                break;
            }
            at += 8 + uint64_t{r.U32(at + 4)};
        }
        for (uint64_t at = 8; at < file.size();) {
            if (!r.Has(at, 8)) throw std::out_of_range("chunk header past the end of the file");
            const uint32_t tagWord = r.U32(at);
            char tag[5] = {};
            std::memcpy(tag, file.data() + at, 4);
            for (char& c : tag)
                if (c != 0 && (c < 0x20 || c >= 0x7F)) c = '?';
            const uint32_t length = r.U32(at + 4);
            json_object* chunk = json_object_new_object();
            json_object_array_add(chunks, chunk);
            Add(chunk, "tag", json_object_new_string(tag));
            Add(chunk, "offset", Int(static_cast<int64_t>(at)));
            Add(chunk, "length", Int(length));
            const uint64_t body = at + 8;
            if (!r.Has(body, length))
                throw std::out_of_range(std::string("chunk ") + tag + " past the end of the file");
            at = body + length;
            if (length == 0) continue;
            if (const ChunkRow* row = FindDumpRow(tagWord)) {
                DumpChunk c{r, body, length, version};
                Add(chunk, "content", row->dump(c));
            }
        }
    } catch (const std::out_of_range& error) {
        if (json_object_object_get_ex(root, "chunks", nullptr) == 0) Add(root, "chunks", chunks);
        Add(root, "error", json_object_new_string(error.what()));
    }
    std::string text =
        json_object_to_json_string_ext(root, JSON_C_TO_STRING_PRETTY | JSON_C_TO_STRING_NOSLASHESCAPE);
    json_object_put(root);
    return text + "\n";
}

} // namespace datawin
