/*
 * Turns INI text into a map of sections and back. Text from a named file or a caller's string goes
 * through LoadFromText, where an IniReader hands over headers and keys in turn; lookups and
 * changes then work on the map alone, and Save has BuildText lay it out again. The map sorts by
 * name, so sections and keys carry running numbers that bring back their order. A dirty flag, set
 * by writes and by deletions that removed something, decides whether Save touches the save area.
 */
#include "Storage/IniFile.h"

#include "Platform/Console.h"
#include "Storage/GameFiles.h"
#include "Storage/SaveArea.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Comment marks count as blanks so that SkipBlanks enters its loop on them and steps over the rest
// of the line.
bool IsBlank(char c) {
    return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '#' || c == ';';
}

bool IsLineEnd(char c) {
    return c == '\r' || c == '\n';
}

// Reads the text left to right; every scan stays below length.
class IniReader {
public:
    IniReader(const char* text, size_t length) : m_text(text), m_length(length) {}

    size_t Position() const { return m_pos; }
    void SetPosition(size_t pos) { m_pos = pos; }
    bool AtEnd() const { return m_pos >= m_length; }
    char Peek() const { return m_text[m_pos]; }

    // Steps over blanks and comments; true when a line end was crossed (a
    // comment counts as one).
    bool SkipBlanks() {
        bool crossed = false;
        while (m_pos < m_length && IsBlank(m_text[m_pos])) {
            const char c = m_text[m_pos];
            if (c == '#' || c == ';') {
                while (m_pos < m_length && !IsLineEnd(m_text[m_pos]))
                    ++m_pos;
                if (m_pos < m_length && m_text[m_pos] == '\r') ++m_pos;
                if (m_pos < m_length && m_text[m_pos] == '\n') ++m_pos;
                crossed = true;
            } else {
                if (c == '\n') crossed = true;
                ++m_pos;
            }
        }
        return crossed;
    }

    // The next "[name]"; false (at the end) when there is none.
    bool ReadHeader(std::string* name) {
        // Comments are passed first so that a '[' inside one just before the header is not taken
        // for it.
        SkipBlanks();
        const size_t open = Find('[', m_pos);
        if (open == m_length) return Stop();
        const size_t close = Find(']', open + 1);
        if (close == m_length) return Stop();
        name->assign(m_text + open + 1, close - open - 1);
        m_pos = close + 1;
        return true;
    }

    enum class KeyRead { None, Dropped, Read };

    // The next key line. None at the end or at a '['; Dropped for a key with
    // an empty value.
    KeyRead ReadKey(std::string* key, std::string* value) {
        // For "a = 5 ; note" the key is cut back to "a", the value scan runs from the 5 to the ';'
        // and is cut back to "5"; the next call's SkipBlanks then steps over the comment.
        SkipBlanks();
        if (AtEnd() || Peek() == '[') return KeyRead::None;
        const size_t equals = Find('=', m_pos);
        if (equals == m_length) {
            m_pos = m_length;
            return KeyRead::None;
        }
        size_t keyEnd = equals;
        while (keyEnd > m_pos && IsBlank(m_text[keyEnd - 1]))
            --keyEnd;
        key->assign(m_text + m_pos, keyEnd - m_pos);
        // SkipBlanks may run past the line end from here: after "a=" on one line and "b=2" on the
        // next, the position is already at the b, and the next call reads that key whole.
        m_pos = equals + 1;
        // An empty value: the line (or the text) ends before it starts.
        if (SkipBlanks() || AtEnd()) return KeyRead::Dropped;
        const char first = Peek();
        // A quoted value keeps blanks and comment marks, ends at the same mark or at the line end,
        // and may be empty: a="" is Read, not Dropped.
        if (first == '"' || first == '\'') {
            const size_t start = m_pos + 1;
            size_t end = start;
            while (end < m_length && m_text[end] != first && !IsLineEnd(m_text[end]))
                ++end;
            value->assign(m_text + start, end - start);
            m_pos = end;
            // What follows the closing mark on the line is thrown away, or it would be taken for
            // the next key.
            if (end < m_length && m_text[end] == first)
                while (m_pos < m_length && !IsLineEnd(m_text[m_pos]))
                    ++m_pos;
            return KeyRead::Read;
        }
        size_t end = m_pos;
        while (end < m_length && !IsLineEnd(m_text[end]) && m_text[end] != '#' && m_text[end] != ';')
            ++end;
        size_t valueEnd = end;
        while (valueEnd > m_pos && (m_text[valueEnd - 1] == ' ' || m_text[valueEnd - 1] == '\t'))
            --valueEnd;
        value->assign(m_text + m_pos, valueEnd - m_pos);
        m_pos = end;
        return KeyRead::Read;
    }

private:
    // Gives m_length when c is not found; from may equal the length, as after a '[' in the last
    // byte.
    size_t Find(char c, size_t from) const {
        const void* at = from < m_length ? std::memchr(m_text + from, c, m_length - from) : nullptr;
        return at != nullptr ? static_cast<size_t>(static_cast<const char*>(at) - m_text) : m_length;
    }
    bool Stop() {
        m_pos = m_length;
        return false;
    }

    const char* m_text;
    size_t m_length;
    size_t m_pos = 0;
};

// True when value, written unquoted, reads back as itself.
bool ReadsBackPlain(const std::string& value) {
    // The tests mirror ReadKey: an empty value would be dropped, leading blanks skipped, a leading
    // quote mark taken as an opening one, trailing spaces and tabs trimmed, and a line end or
    // comment mark would cut the value short.
    if (value.empty() || IsBlank(value.front()) || value.front() == '"' || value.front() == '\'')
        return false;
    if (value.back() == ' ' || value.back() == '\t') return false;
    return value.find_first_of("\r\n#;") == std::string::npos;
}

// Picks a quote mark the value does not hold. The text say "hi" goes between single quotes; it's
// "x" holds both marks but passes ReadsBackPlain, so it goes out bare. An empty value becomes "",
// which ReadKey keeps.
void AppendValue(std::string* out, const std::string& value) {
    char quote = '"';
    if (value.find('"') != std::string::npos) {
        if (value.find('\'') == std::string::npos) {
            quote = '\'';
        } else if (ReadsBackPlain(value)) {
            out->append(value);
            return;
        }
    }
    out->push_back(quote);
    out->append(value);
    out->push_back(quote);
}

} // namespace

// A null name leaves the file unnamed, so Save never writes it.
IniFile::IniFile(const char* name, bool loadNow)
    : m_name(name != nullptr ? name : ""), m_named(name != nullptr) {
    if (!loadNow || !m_named) return;
    int32_t size = 0;
    uint8_t* text = LoadSaveAreaOrBundleFile(m_name.c_str(), &size);
    if (text == nullptr) return;
    LoadFromText(reinterpret_cast<const char*>(text), static_cast<size_t>(size));
    MEMORY_FREE(text);
}

void IniFile::LoadFromString(const char* text) {
    if (text != nullptr) LoadFromText(text, std::strlen(text));
}

// Adds to the sections already held: a header whose name exists, from this text or an earlier
// load, has its keys dropped. The dirty flag is not set, so a file that was only read is not
// written back.
void IniFile::LoadFromText(const char* text, size_t length) {
    IniReader reader(text, length);
    // The byte-order mark is no blank, so without this step a first line such as "; [old]" would
    // not be skipped as a comment and "old" would be read as a header.
    if (length > 2 && static_cast<uint8_t>(text[0]) == 0xEF && static_cast<uint8_t>(text[1]) == 0xBB &&
        static_cast<uint8_t>(text[2]) == 0xBF)
        reader.SetPosition(3);
    std::string name;
    std::string key;
    std::string value;
    if (!reader.ReadHeader(&name)) return;
    // Null while the keys under a repeated header are being dropped.
    Section* current = nullptr;
    const auto header = [&]() {
        const int32_t id = m_nextSectionId++;
        const auto [at, added] = m_sections.try_emplace(name);
        current = added ? &at->second : nullptr;
        if (added) at->second.id = id;
    };
    header();
    while (!reader.AtEnd()) {
        const size_t before = reader.Position();
        const IniReader::KeyRead read = reader.ReadKey(&key, &value);
        if (read == IniReader::KeyRead::Read) {
            if (current != nullptr) {
                // A duplicate uses up a number too, but try_emplace leaves the first entry alone:
                // a=1, b=2, a=3 keeps a=1 with order 0 and b=2 with order 1.
                const int32_t order = current->nextKeyOrder++;
                const auto [at, added] = current->keys.try_emplace(key);
                if (added) at->second = Key{value, order};
            }
        } else if (read == IniReader::KeyRead::None) {
            // ReadKey stopped at a '[' or at the end; only a complete header lets the loop go on.
            if (reader.AtEnd() || reader.Peek() != '[' || !reader.ReadHeader(&name)) break;
            header();
        } else if (reader.Position() == before) {
            break;
        }
    }
}

const IniFile::Section* IniFile::FindSection(const char* section) const {
    if (section == nullptr) return nullptr;
    const auto at = m_sections.find(section);
    return at != m_sections.end() ? &at->second : nullptr;
}

// The pointer belongs to the stored string and holds until that key is written again or removed,
// or the file object goes.
const char* IniFile::ReadString(const char* section, const char* key) const {
    const Section* found = FindSection(section);
    if (found == nullptr || key == nullptr) return nullptr;
    const auto at = found->keys.find(key);
    return at != found->keys.end() ? at->second.value.c_str() : nullptr;
}

IniFile::Section& IniFile::AddSection(const std::string& name) {
    const auto [at, added] = m_sections.try_emplace(name);
    if (added) at->second.id = m_nextSectionId++;
    return at->second;
}

bool IniFile::WriteString(const char* section, const char* key, const char* value) {
    // Set before the command test, so that a flush finds the file changed and a named file is
    // written even when no value was stored since the last save.
    m_dirty = true;
    if (section != nullptr && std::strcmp(section, "SYSTEM_COMMAND") == 0) {
        if (key != nullptr && value != nullptr && std::strcmp(key, "INI_FILE_FLUSH") == 0 &&
            std::strcmp(value, "NOW") == 0)
            Save();
        return true;
    }
    if (section == nullptr || key == nullptr) return false;
    Section& target = AddSection(section);
    // An existing key keeps its order number, so overwriting it does not move its line.
    const auto [at, added] = target.keys.try_emplace(key);
    if (added) at->second.order = target.nextKeyOrder++;
    at->second.value = value != nullptr ? value : "";
    return true;
}

// A section that loses its last key stays and is still written as a bare header.
bool IniFile::DeleteKey(const char* section, const char* key) {
    if (section == nullptr || key == nullptr) return false;
    const auto at = m_sections.find(section);
    if (at == m_sections.end() || at->second.keys.erase(key) == 0) return false;
    m_dirty = true;
    return true;
}

// Writing to the section again later creates it with a new id, at the end of the text.
bool IniFile::DeleteSection(const char* section) {
    if (section == nullptr || m_sections.erase(section) == 0) return false;
    m_dirty = true;
    return true;
}

std::string IniFile::BuildText() const {
    std::vector<std::pair<const std::string*, const Section*>> sections;
    sections.reserve(m_sections.size());
    for (const auto& [name, section] : m_sections)
        sections.emplace_back(&name, &section);
    std::sort(sections.begin(), sections.end(),
              [](const auto& a, const auto& b) { return a.second->id < b.second->id; });
    std::string out;
    std::vector<std::pair<const std::string*, const Key*>> keys;
    for (const auto& [name, section] : sections) {
        out.push_back('[');
        out.append(*name);
        out.append("]\r\n");
        keys.clear();
        for (const auto& [key, record] : section->keys)
            keys.emplace_back(&key, &record);
        std::sort(keys.begin(), keys.end(),
                  [](const auto& a, const auto& b) { return a.second->order < b.second->order; });
        for (const auto& [key, record] : keys) {
            out.append(*key);
            out.push_back('=');
            AppendValue(&out, record->value);
            out.append("\r\n");
        }
    }
    return out;
}

std::string IniFile::Save() {
    std::string text = BuildText();
    if (m_dirty && m_named) {
        if (!WriteSaveAreaFile(m_name.c_str(), text.data(), static_cast<int64_t>(text.size())))
            OutputConsole->Output("ERROR!!! :: Failed to write INI file: %s\n", m_name.c_str());
        m_dirty = false;
    }
    return text;
}
