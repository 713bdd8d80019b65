// The code chunk (CODE): a counted table of entry records {name, bytecode
// length, ...}. Current layout (format version 15 and above): locals, args
// and flags, then a relative offset of the bytecode, which follows all the
// records. Old layout: the bytecode follows each record, in the old opcode
// numbering that the loader converts back.
#include "ChunkRows.h"

#include <algorithm>
#include <cstdio>

namespace datawin {

namespace {

// Old-layout opcode (low five bits of the top byte) for each current one,
// -1 when the old layout has none; the comparison 21 is written per kind.
constexpr uint8_t kOldOpcodeMap[32] = {0,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19,
                                       20, 21, 21, 21, 21, 21, 21, 22, 23, 24, 25, 26, 27, 28, 29, 31};

// Byte size of the operand after an instruction word, by its four-bit type: 8 for types 0 and 3, 4
// for 1, 2, 4, 5 and 6, and 0 for the rest. ToOldBytecode steps by it, so a wrong size would make
// it convert operand bytes as instructions.
int OperandSize(uint32_t type) {
    if (type == 0 || type == 3) return 8;
    if (type >= 1 && type <= 6) return 4;
    return 0;
}

// Rewrites current bytecode in the old opcode numbering, which the loader
// converts back.
std::vector<uint8_t> ToOldBytecode(const qxasm::Body& body, int32_t version) {
    int32_t inverse[32];
    // The map is indexed by old opcode, so it is inverted here; current opcodes it does not yield
    // stay -1 and are refused below. Counting down lets the lowest old opcode win where several
    // share a value: 21 sits at 17 to 22, so its inverse is 17.
    std::fill(std::begin(inverse), std::end(inverse), -1);
    for (int32_t old = 31; old >= 0; --old)
        inverse[kOldOpcodeMap[old]] = old;
    std::vector<uint8_t> code = body.code;
    auto read = [&](size_t at) {
        uint32_t w = 0;
        for (int i = 0; i < 4; ++i)
            w |= static_cast<uint32_t>(code[at + static_cast<size_t>(i)]) << (8 * i);
        return w;
    };
    for (size_t at = 0; at + 4 <= code.size();) {
        const uint32_t word = read(at);
        const uint32_t opcode = (word >> 24) & 0x1F;
        int32_t old = inverse[opcode];
        // The old layout has one opcode per comparison kind, so the kind in bits 8 to 15 picks it:
        // kind 3 gives 16 + 3 = 19. The top three bits must be clear.
        if (opcode == 21) {
            const uint32_t kind = (word >> 8) & 0xFF;
            if (kind < 1 || kind > 6 || (word >> 29) != 0)
                Fail(body.name + ": comparison at byte " + std::to_string(at) + " has no old form");
            old = static_cast<int32_t>(16 + kind);
        }
        if (old < 0)
            Fail(body.name + ": the instruction at byte " + std::to_string(at) + " (opcode 0x" +
                 [&] {
                     char hex[8];
                     std::snprintf(hex, sizeof hex, "%02X", word >> 24);
                     return std::string(hex);
                 }() +
                 ") has no form in format version " + std::to_string(version));
        // Only the low five bits of the top byte change, and the code keeps its size. WriteCode
        // relies on that, as it writes the length from the unconverted body.
        const uint32_t converted = (word & ~0x1F000000u) | (static_cast<uint32_t>(old) << 24);
        for (int i = 0; i < 4; ++i)
            code[at + static_cast<size_t>(i)] = static_cast<uint8_t>(converted >> (8 * i));
        at += 4;
        // Bit 30 marks an operand after the word; it is stepped over and stays as it was.
        if ((word & 0x40000000u) != 0) at += static_cast<size_t>(OperandSize((word >> 16) & 0xF));
    }
    return code;
}

void WriteCode(BuildContext& b) {
    if (b.code.empty()) return;
    Writer& out = b.out;
    const bool current = b.Current();
    const uint32_t lengthAt = out.BeginChunk(chunktag::kCODE);
    out.U32(static_cast<uint32_t>(b.code.size()));
    const uint32_t table = out.Size();
    out.Zeros(static_cast<uint32_t>(b.code.size() * 4));
    std::vector<uint32_t> streamFields(b.code.size());
    for (size_t i = 0; i < b.code.size(); ++i) {
        CodeEntry& entry = b.code[i];
        out.Patch32(table + static_cast<uint32_t>(i * 4), out.Size());
        out.Ref(b.strings.Add(entry.name));
        // An entry without a body still gets a record, with length 0, so the table keeps one slot
        // per entry.
        const uint32_t length = entry.body != nullptr ? static_cast<uint32_t>(entry.body->code.size()) : 0;
        out.U32(length);
        if (current) {
            const int32_t args = entry.body != nullptr ? entry.body->args : 0;
            const int32_t flags = entry.body != nullptr ? entry.body->flags : 0;
            out.U16(static_cast<uint16_t>(entry.body != nullptr ? entry.body->locals : 0));
            // The argument count takes the low 13 bits and the flags the top three: 2 arguments
            // with flags 1 give 0x2002.
            out.U16(static_cast<uint16_t>((args & 0x1FFF) | (flags << 13)));
            streamFields[i] = out.Size();
            out.U32(0);
            out.U32(0);
        } else if (entry.body != nullptr) {
            // This is 8 bytes into the record, right after name and length, where DumpCode expects
            // old bytecode.
            entry.codeOffset = out.Size();
            out.Bytes(ToOldBytecode(*entry.body, b.version));
            out.Align4();
        }
    }
    if (current) {
        for (size_t i = 0; i < b.code.size(); ++i) {
            CodeEntry& entry = b.code[i];
            if (entry.body == nullptr) continue;
            entry.codeOffset = out.Size();
            // The offset counts from its own field, not from the record. With a single entry the
            // field is at byte 12 and the record ends at byte 20, so 8 is stored.
            out.Patch32(streamFields[i], entry.codeOffset - streamFields[i]);
            out.Bytes(entry.body->code);
            out.Align4();
        }
    }
    out.EndChunk(lengthAt);
}

json_object* DumpCode(DumpChunk& c) {
    Reader& r = c.r;
    Owned owned(json_object_new_object());
    json_object* list = json_object_new_array();
    // Attached before the reads below, so that a throw frees the list along with its owner.
    Add(owned.get(), "entries", list);
    const uint32_t count = CountedTable(r, c.body, c.length);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t entry = r.U32(c.body + 4 + uint64_t{i} * 4);
        json_object* item = json_object_new_object();
        json_object_array_add(list, item);
        Add(item, "name", r.Text(r.U32(entry)));
        const uint32_t size = r.U32(uint64_t{entry} + 4);
        Add(item, "length", Int(size));
        if (c.Current()) {
            const uint16_t word = r.U16(uint64_t{entry} + 10);
            Add(item, "locals", Int(r.U16(uint64_t{entry} + 8)));
            Add(item, "args", Int(word & 0x1FFF));
            Add(item, "flags", Int(word >> 13));
            // Adds the field's own position, 12 bytes into the record, back to the signed relative
            // offset, which gives the absolute file position.
            Add(item, "bytecode", Int(static_cast<int64_t>(entry) + 12 + r.S32(uint64_t{entry} + 12)));
        } else {
            Add(item, "bytecode", Int(static_cast<int64_t>(entry) + 8));
        }
    }
    return owned.release();
}

} // namespace

const ChunkRow kCodeRow{chunktag::kCODE, &WriteCode, &DumpCode};

} // namespace datawin
