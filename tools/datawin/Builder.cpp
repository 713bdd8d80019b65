// Writes a game data file from a manifest: the code items are assembled
// first, then every chunk row's writer appends its chunk in the order of the
// rows (ChunkList.cpp); the string chunk, written last, patches every string
// reference once it has placed the texts.
#include "ChunkRows.h"

#include <fstream>
#include <sstream>

namespace datawin {

int32_t BuildContext::Str(json_object* object, const char* key) {
    json_object* value = Member(object, key);
    return value != nullptr && !json_object_is_type(value, json_type_null) ? strings.Add(Text(value, key))
                                                                           : -1;
}

int32_t BuildContext::CodeIndex(json_object* value, const char* what) const {
    // A text is the name of an entry; a text that is a number is an index
    // written as stored (names of code never start with a digit or '-').
    if (json_object_is_type(value, json_type_string) && !NumberText(value)) {
        const std::string name = json_object_get_string(value);
        for (size_t i = 0; i < code.size(); ++i)
            if (code[i].name == name) return static_cast<int32_t>(i);
        Fail(std::string(what) + ": no code entry named \"" + name + "\"");
    }
    return static_cast<int32_t>(Integer(value, what));
}

namespace {

struct JsonDeleter {
    void operator()(json_object* object) const { json_object_put(object); }
};
using JsonPtr = std::unique_ptr<json_object, JsonDeleter>;

// Names resolve when the file is loaded; the assembler only needs ids that
// fit, and the occurrence chains replace them.
class PlaceholderResolver : public qxasm::Resolver {
public:
    int32_t Variable(const std::string&, int32_t) override { return 0; }
    int32_t Function(const std::string&) override { return 0; }
};

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) Fail("cannot read " + path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string Resolve(const std::string& baseDir, const std::string& name) {
    if (name.empty() || name[0] == '/' || baseDir.empty()) return name;
    return baseDir + "/" + name;
}

// Every code item: "qxa" (a file), "asm" (inline text) or "name" (an entry
// without bytecode). All bytecode text is assembled as one program, so the
// string constants share one table and calls reach every file.
void AssembleCode(BuildContext& b) {
    json_object* code = Member(b.manifest, "code");
    const size_t count = ArrayLength(code, "code");
    std::string all;
    struct Item {
        std::string name;
        size_t bodies = 0;
    };
    std::vector<Item> items;
    for (size_t i = 0; i < count; ++i) {
        json_object* item = json_object_array_get_idx(code, i);
        std::string text;
        std::string where;
        if (json_object* file = Member(item, "qxa")) {
            where = Text(file, "qxa");
            text = ReadFile(Resolve(b.baseDir, where));
        } else if (json_object* inlineText = Member(item, "asm")) {
            where = "code item " + std::to_string(i);
            text = Text(inlineText, "asm");
        } else if (json_object* name = Member(item, "name")) {
            items.push_back({Text(name, "name"), 0});
            continue;
        } else {
            Fail("code item " + std::to_string(i) + " needs \"qxa\", \"asm\" or \"name\"");
        }
        PlaceholderResolver resolver;
        try {
            items.push_back({"", qxasm::Assemble(text, resolver).bodies.size()});
        } catch (const qxasm::AssemblyError& error) {
            Fail(where + ": " + error.what());
        }
        all += text;
        all += "\n";
    }
    PlaceholderResolver resolver;
    try {
        if (!all.empty()) b.program = qxasm::Assemble(all, resolver);
    } catch (const qxasm::AssemblyError& error) {
        Fail(std::string("code: ") + error.what());
    }
    for (const std::string& text : b.program.strings)
        b.strings.Append(text);
    size_t next = 0;
    for (const Item& item : items) {
        if (item.bodies == 0 && !item.name.empty()) {
            b.code.push_back({item.name, nullptr, 0});
            continue;
        }
        for (size_t body = 0; body < item.bodies; ++body, ++next)
            b.code.push_back({b.program.bodies[next].name, &b.program.bodies[next], 0});
    }
}

} // namespace

std::string BuildContext::ReadManifestFile(const std::string& name) const {
    return ReadFile(Resolve(baseDir, name));
}

void KeyLog::Check(json_object* value, const std::string& path) const {
    if (json_object_is_type(value, json_type_array)) {
        for (size_t i = 0; i < json_object_array_length(value); ++i)
            Check(json_object_array_get_idx(value, i), path + "[" + std::to_string(i) + "]");
        return;
    }
    if (!json_object_is_type(value, json_type_object) || m_anyKeys.count(value) != 0) return;
    const auto read = m_read.find(value);
    const auto known = m_known.find(value);
    json_object_object_foreach(value, key, member) {
        const std::string at = path.empty() ? key : path + "." + key;
        if (known != m_known.end() && known->second.count(key) != 0) continue;
        if (read == m_read.end() || read->second.count(key) == 0) Fail(at + ": unknown key");
        Check(member, at);
    }
}

namespace {

// The line and column (from 1) of a byte offset of the text.
std::string Position(const std::string& text, size_t offset) {
    size_t line = 1;
    size_t column = 1;
    for (size_t i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

JsonPtr ParseManifest(const std::string& manifest) {
    json_tokener* tokener = json_tokener_new();
    // JSON as written down: no trailing commas, comments or single quotes.
    json_tokener_set_flags(tokener, JSON_TOKENER_STRICT);
    JsonPtr root(json_tokener_parse_ex(tokener, manifest.c_str(), static_cast<int>(manifest.size())));
    json_tokener_error error = json_tokener_get_error(tokener);
    size_t end = json_tokener_get_parse_end(tokener);
    json_tokener_free(tokener);
    // A text that stops inside a value is cut short.
    if (error == json_tokener_continue) {
        error = json_tokener_error_parse_eof;
        end = manifest.size();
    }
    if (root == nullptr || error != json_tokener_success)
        Fail(std::string("the manifest is not valid JSON at ") + Position(manifest, end) + ": " +
             json_tokener_error_desc(error));
    const size_t rest = manifest.find_first_not_of(" \t\r\n", end);
    if (rest != std::string::npos)
        Fail("the manifest is not valid JSON at " + Position(manifest, rest) +
             ": text after the manifest's object");
    if (!json_object_is_type(root.get(), json_type_object)) Fail("the manifest must be a JSON object");
    return root;
}

// Logs the keys the writers read while a build runs.
class KeyLogScope {
public:
    explicit KeyLogScope(KeyLog* log) { g_keyLog = log; }
    ~KeyLogScope() { g_keyLog = nullptr; }
    KeyLogScope(const KeyLogScope&) = delete;
    KeyLogScope& operator=(const KeyLogScope&) = delete;
};

} // namespace

BuildOutput BuildWithSideFiles(const std::string& manifest, const std::string& baseDir) {
    JsonPtr root = ParseManifest(manifest);
    KeyLog keys;
    const KeyLogScope logging(&keys);

    BuildContext b;
    b.manifest = root.get();
    b.baseDir = baseDir;
    b.version = static_cast<int32_t>(IntegerOr(b.manifest, "version", 15));
    if (b.version < 1 || b.version > 255) Fail("\"version\" must be 1 to 255");
    AssembleCode(b);
    CheckReferences(b);
    b.out.U32(chunktag::kFORM);
    b.out.U32(0);
    for (const ChunkRow& row : ChunkRows())
        if (row.write != nullptr) row.write(b);
    std::vector<uint8_t> debugFile = WriteDebugFile(b.manifest);
    keys.Check(b.manifest, "");
    b.out.Patch32(4, b.out.Size() - 8);
    return {std::move(b.out.Data()), std::move(b.sideFiles), std::move(debugFile)};
}

std::vector<uint8_t> Build(const std::string& manifest, const std::string& baseDir) {
    return BuildWithSideFiles(manifest, baseDir).file;
}

} // namespace datawin
