// One INI file held in memory: sections of key/value texts, parsed from the
// file's text, answering lookups, taking changes and written back whole. The
// ini_* built-ins (Storage/IniBuiltins.h) work on one such file at a
// time, and the start-up reads options.ini with it (Run/OptionsIni.h);
// this is their interface to it.
//
// Reading rules: everything before the first "[name]" header is ignored; a
// header repeated later adds nothing (its keys are read and dropped); inside
// a section the first value of a key wins; "#" and ";" start comments; a
// key whose value is empty is dropped; values may be quoted with " or '.
// Names are exact (byte-wise, case matters).
//
// Writing: sections in the order they were first seen or created, keys in
// the order they were read or created, "[name]" CR LF then key="value" CR LF
// each. A value holding '"' is written between single quotes instead, and a
// value holding both quote marks unquoted when it reads back that way, so
// values round-trip.
//
// Main thread only.
#pragma once

#include "Platform/MemoryManager.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

class IniFile : public MemoryManaged {
public:
    struct Key {
        std::string value;
        int32_t order = 0;
    };
    struct Section {
        int32_t id = 0;
        int32_t nextKeyOrder = 0;
        std::map<std::string, Key> keys;
    };

    // An empty, unnamed file.
    IniFile() = default;
    // A named file; with loadNow its text is read (the save area first, then
    // the bundle) and parsed. A name found nowhere gives an empty file.
    IniFile(const char* name, bool loadNow);
    IniFile(const IniFile&) = delete;
    IniFile& operator=(const IniFile&) = delete;

    // Parses text (null reads as empty) into the file.
    void LoadFromString(const char* text);
    void LoadFromText(const char* text, size_t length);

    // The value or null.
    const char* ReadString(const char* section, const char* key) const;
    const Section* FindSection(const char* section) const;
    // Stores value (null stores "") under section/key. The section
    // "SYSTEM_COMMAND" stores nothing; its key "INI_FILE_FLUSH" with value
    // "NOW" saves the file at once. False for a null section or key.
    bool WriteString(const char* section, const char* key, const char* value);
    bool DeleteKey(const char* section, const char* key);
    bool DeleteSection(const char* section);

    // The file's text; when changed and named it is written to the save area
    // (a failed write is reported on the output console) and the file counts
    // as unchanged again.
    std::string Save();
    // The text Save writes, without writing it.
    std::string BuildText() const;

    // Every section by name.
    const std::map<std::string, Section>& Sections() const { return m_sections; }
    bool IsDirty() const { return m_dirty; }
    bool IsNamed() const { return m_named; }
    const std::string& Name() const { return m_name; }

private:
    Section& AddSection(const std::string& name);

    std::string m_name;
    bool m_named = false;
    bool m_dirty = false;
    int32_t m_nextSectionId = 0;
    std::map<std::string, Section> m_sections;
};
