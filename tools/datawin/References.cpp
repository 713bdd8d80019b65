// The indices of a manifest that name entries of its tables: each given as a
// number must name an entry that is there (not past the end, not a null
// slot), so that a built file does not point at nothing by mistake. A fault
// names its JSON path.
#include "BuildContext.h"

#include <cstring>

namespace datawin {

namespace {

// Where indices stand ("[]" is every element of a list) and the table they
// name ("code" is the code entries, names or indices). noneAllowed: -1 means
// none there.
struct Reference {
    const char* path;
    const char* table;
    bool noneAllowed;
};

const Reference kReferences[] = {
    {"header.room_order[]", "rooms", false},
    {"scripts[].code", "code", true},
    {"globals[]", "code", false},
    {"game_end[]", "code", false},
    {"objects[].sprite", "sprites", true},
    {"objects[].mask", "sprites", true},
    {"objects[].parent", "objects", true},
    {"objects[].events[].code", "code", true},
    {"rooms[].creation_code", "code", true},
    {"rooms[].instances[].object", "objects", false},
    {"rooms[].instances[].creation_code", "code", true},
    {"rooms[].instances[].pre_create_code", "code", true},
    {"rooms[].layers[].background.sprite", "sprites", true},
    {"rooms[].layers[].assets.sprites[].sprite", "sprites", true},
    {"rooms[].layers[].tilemap.tileset", "tilesets", true},
    {"tilesets[].mask_sprite", "sprites", true},
    {"tilesets[].page", "page_entries", false},
    {"tilesets[].page.texture", "textures", true},
    {"page_entries[].texture", "textures", true},
    {"sprites[].frames[]", "page_entries", false},
    {"embedded_images[].page", "page_entries", false},
    {"texture_groups[].textures[]", "textures", false},
    {"texture_groups[].sprites[]", "sprites", false},
    {"texture_groups[].tilesets[]", "tilesets", false},
};

// The member without logging it as read by a writer.
json_object* Get(json_object* object, const std::string& key) {
    json_object* value = nullptr;
    if (object == nullptr || !json_object_is_type(object, json_type_object)) return nullptr;
    return json_object_object_get_ex(object, key.c_str(), &value) ? value : nullptr;
}

std::vector<std::string> Steps(const char* path) {
    std::vector<std::string> steps;
    std::string step;
    for (const char* p = path; *p != '\0'; ++p) {
        if (*p == '.' || *p == '[') {
            if (!step.empty()) steps.push_back(step);
            step.clear();
            if (*p == '[') {
                steps.emplace_back("[]");
                ++p; // the ']'
            }
            continue;
        }
        step += *p;
    }
    if (!step.empty()) steps.push_back(step);
    return steps;
}

// Calls found (value, JSON path) for every value the steps reach.
template <typename Found>
void Walk(json_object* value, const std::vector<std::string>& steps, size_t at, const std::string& path,
          Found& found) {
    if (value == nullptr || json_object_is_type(value, json_type_null)) return;
    if (at == steps.size()) {
        found(value, path);
        return;
    }
    if (steps[at] == "[]") {
        if (!json_object_is_type(value, json_type_array)) return; // the writer says what is wrong
        for (size_t i = 0; i < json_object_array_length(value); ++i)
            Walk(json_object_array_get_idx(value, i), steps, at + 1, path + "[" + std::to_string(i) + "]",
                 found);
        return;
    }
    Walk(Get(value, steps[at]), steps, at + 1, path.empty() ? steps[at] : path + "." + steps[at], found);
}

// Whether entry index of the manifest's table is there.
bool HasEntry(json_object* manifest, const char* table, int64_t index) {
    json_object* list = Get(manifest, table);
    if (list == nullptr || !json_object_is_type(list, json_type_array) || index < 0 ||
        static_cast<uint64_t>(index) >= json_object_array_length(list))
        return false;
    json_object* entry = json_object_array_get_idx(list, static_cast<size_t>(index));
    return entry != nullptr && !json_object_is_type(entry, json_type_null);
}

void CheckReference(const BuildContext& b, const Reference& ref, json_object* value,
                    const std::string& path) {
    const bool code = std::strcmp(ref.table, "code") == 0;
    if (code && json_object_is_type(value, json_type_string) && !NumberText(value)) {
        b.CodeIndex(value, path.c_str());
        return;
    }
    // An object stands for an entry written in place (a tile set's page); an
    // index given as a text is written as stored (a flagged index, or one
    // that must name nothing, for a file that tests a reader).
    if (json_object_is_type(value, json_type_object) || json_object_is_type(value, json_type_string)) return;
    const int64_t index = Integer(value, path.c_str());
    if (ref.noneAllowed && index == -1) return;
    const bool there = code ? index >= 0 && static_cast<uint64_t>(index) < b.code.size()
                            : HasEntry(b.manifest, ref.table, index);
    if (!there)
        Fail(path + ": " + (code ? std::string("no code entry ") : "no entry ") + std::to_string(index) +
             (code ? std::string() : std::string(" in \"") + ref.table + "\""));
}

// The ids a room's instance layers list are ids of the room's instances.
void CheckLayerInstances(json_object* manifest) {
    json_object* rooms = Get(manifest, "rooms");
    if (rooms == nullptr || !json_object_is_type(rooms, json_type_array)) return;
    for (size_t r = 0; r < json_object_array_length(rooms); ++r) {
        json_object* room = json_object_array_get_idx(rooms, r);
        std::set<int64_t> ids;
        const std::string at = "rooms[" + std::to_string(r) + "]";
        auto keep = [&](json_object* instance, const std::string& path) {
            json_object* id = Get(instance, "id");
            ids.insert(id != nullptr ? Integer(id, (path + ".id").c_str()) : 0);
        };
        Walk(room, Steps("instances[]"), 0, at, keep);
        auto check = [&](json_object* id, const std::string& path) {
            if (json_object_is_type(id, json_type_string)) return; // written as stored
            if (ids.count(Integer(id, path.c_str())) == 0)
                Fail(path + ": no instance with id " + std::to_string(Integer(id, path.c_str())) + " in " +
                     at);
        };
        Walk(room, Steps("layers[].instances[]"), 0, at, check);
    }
}

} // namespace

void CheckReferences(const BuildContext& b) {
    for (const Reference& ref : kReferences) {
        auto check = [&](json_object* value, const std::string& path) {
            CheckReference(b, ref, value, path);
        };
        Walk(b.manifest, Steps(ref.path), 0, "", check);
    }
    CheckLayerInstances(b.manifest);
}

} // namespace datawin
