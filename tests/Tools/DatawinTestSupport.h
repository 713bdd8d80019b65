// What the builder's tests share: JSON values that free themselves and the
// listed content of one chunk of a built file.
#pragma once

#include "DataWin.h"

#include <json-c/json.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace datawin_test {

struct JsonRelease {
    void operator()(json_object* object) const { json_object_put(object); }
};
using Json = std::unique_ptr<json_object, JsonRelease>;

// The "content" the lister gives for the first chunk with the tag; null when
// there is none.
inline Json ListedContent(const std::vector<uint8_t>& file, const char* tag) {
    Json root(json_tokener_parse(datawin::Dump(file).c_str()));
    json_object* chunks = nullptr;
    json_object_object_get_ex(root.get(), "chunks", &chunks);
    for (size_t i = 0; i < json_object_array_length(chunks); ++i) {
        json_object* chunk = json_object_array_get_idx(chunks, i);
        json_object* name = nullptr;
        json_object* content = nullptr;
        if (json_object_object_get_ex(chunk, "tag", &name) &&
            std::string(json_object_get_string(name)) == tag &&
            json_object_object_get_ex(chunk, "content", &content))
            return Json(json_object_get(content));
    }
    return nullptr;
}

} // namespace datawin_test
