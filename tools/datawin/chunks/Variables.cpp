// The variables chunk (VARI): one record per variable name and scope with
// the first of its occurrences in the bytecode; each occurrence's word holds
// the distance to the next one, and the loader follows that chain and writes
// the resolved id instead. Written after the code chunk, whose writer placed
// the bytecode.
#include "ChunkRows.h"

namespace datawin {

namespace {

// Links the uses of each variable into a chain inside the bytecode already in the output, then
// writes the VARI records that point at the chains' heads; DumpVariables lists those records. The
// writer first groups the fixups of the code entries by name and scope, then patches the bytecode
// words, and lastly writes the records in the groups' order. It needs the final code offsets, so
// it has to run after the code is placed. The current format has a three-word header and 20-byte
// records, the older one bare 12-byte records.
void WriteVariables(BuildContext& b) {
    if (b.code.empty()) return;
    Writer& out = b.out;
    const bool current = b.Current();
    OccurrenceGroups groups;
    for (const CodeEntry& entry : b.code) {
        if (entry.body == nullptr) continue;
        for (const qxasm::Fixup& fixup : entry.body->variables) {
            // Stack scope is filed under self, so a name used both ways shares one record and one
            // chain.
            const int32_t type = fixup.scope == qxasm::kScopeStack ? qxasm::kScopeSelf : fixup.scope;
            // An occurrence is noted 4 bytes before the word to patch: code at 1000 with a fixup
            // at 8 gives 1004, and the loop below adds the 4 back to reach 1008. The records store
            // the 1004 form.
            groups.Add(fixup.name, type, entry.codeOffset + static_cast<uint32_t>(fixup.offset) - 4);
        }
    }
    const std::vector<Occurrences>& variables = groups.Groups();
    for (const Occurrences& o : variables) {
        for (size_t i = 0; i < o.at.size(); ++i) {
            const uint32_t word = o.at[i] + 4;
            const uint32_t old = out.Read32(word);
            if (!current && (old & 0x10000000u) != 0)
                Fail("variable " + o.name +
                     ": nested writes (+write, +grow) have no form in format version " +
                     std::to_string(b.version));
            // Occurrences at 1004 and 1040 give the first a distance of 36; the last one gets 0.
            // The subtraction is unsigned, so the occurrences have to be in ascending order.
            const uint32_t distance = i + 1 < o.at.size() ? o.at[i + 1] - o.at[i] : 0;
            if (distance > 0x07FFFFFFu) Fail("variable " + o.name + ": occurrences too far apart");
            // The top five bits belong to the instruction and are kept, the low 27 take the
            // distance: 0xA0000000 with 36 becomes 0xA0000024.
            out.Patch32(word, (old & 0xF8000000u) | distance);
        }
    }
    const uint32_t lengthAt = out.BeginChunk(chunktag::kVARI);
    if (current) {
        int32_t globals = 0;
        int32_t instances = 0;
        for (const Occurrences& o : variables)
            (o.instanceType == qxasm::kScopeGlobal ? globals : instances) += 1;
        out.U32(static_cast<uint32_t>(globals));
        out.U32(static_cast<uint32_t>(instances));
        out.U32(0);
        for (size_t i = 0; i < variables.size(); ++i) {
            const Occurrences& o = variables[i];
            out.Ref(b.strings.Add(o.name));
            out.U32(static_cast<uint32_t>(o.instanceType));
            // The id is the record's index among all the groups, built-in ones included, so the
            // ids of the others can have gaps.
            out.U32(
                static_cast<uint32_t>(o.instanceType == qxasm::kScopeBuiltin ? -6 : static_cast<int32_t>(i)));
            out.U32(static_cast<uint32_t>(o.at.size()));
            out.U32(o.at.front());
        }
    } else {
        for (const Occurrences& o : variables) {
            out.Ref(b.strings.Add(o.name));
            out.U32(static_cast<uint32_t>(o.at.size()));
            out.U32(o.at.front());
        }
        // A body under 32 bytes is not read: fill it with records of no
        // occurrences.
        const std::string filler = variables.empty() ? std::string("") : variables.back().name;
        // The 4 is the length word itself. One variable gives a 12-byte body, so two fillers bring
        // it to 36; with no variables the body stays empty.
        while (!variables.empty() && out.Size() - lengthAt - 4 < 32) {
            out.Ref(b.strings.Add(filler));
            out.U32(0);
            out.U32(0);
        }
    }
    out.EndChunk(lengthAt);
}

json_object* DumpVariables(DumpChunk& c) {
    Reader& r = c.r;
    const uint64_t b = c.body;
    const bool current = c.Current();
    Owned owned(json_object_new_object());
    json_object* out = owned.get();
    json_object* list = json_object_new_array();
    uint64_t at = b;
    if (current) {
        Add(out, "globals", Int(r.S32(b)));
        Add(out, "instances", Int(r.S32(b + 4)));
        Add(out, "flags", Int(r.U32(b + 8)));
        at += 12;
    }
    Add(out, "variables", list);
    const uint64_t record = current ? 20 : 12;
    // No record count is stored, so records are read until the body has no room for a whole one;
    // leftover bytes are ignored.
    for (; at + record <= b + c.length; at += record) {
        json_object* item = json_object_new_object();
        json_object_array_add(list, item);
        Add(item, "name", r.Text(r.U32(at)));
        if (current) {
            Add(item, "instance_type", Int(r.S32(at + 4)));
            Add(item, "id", Int(r.S32(at + 8)));
        }
        // The count and first offset end both record forms, so they are addressed from the
        // record's end: bytes 12 and 16 of 20, or 4 and 8 of 12.
        Add(item, "occurrences", Int(r.S32(at + record - 8)));
        Add(item, "first", Int(r.U32(at + record - 4)));
    }
    return owned.release();
}

} // namespace

const ChunkRow kVariablesRow{chunktag::kVARI, &WriteVariables, &DumpVariables};

} // namespace datawin
