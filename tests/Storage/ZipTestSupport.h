// Reads an archive back with libzip: the name and the bytes of every entry.
#pragma once

#include <zip.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zip_test {

// Names and contents of every entry of an archive held in memory, as libzip reads them.
inline std::vector<std::pair<std::string, std::string>> ListArchive(const std::vector<uint8_t>& bytes) {
    std::vector<std::pair<std::string, std::string>> listed;
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
    zip_error_fini(&error);
    if (archive == nullptr) {
        zip_source_free(source);
        return listed;
    }
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        zip_stat_t stat;
        zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat);
        std::string data(stat.size, '\0');
        zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
        if (file != nullptr) {
            zip_fread(file, data.data(), data.size());
            zip_fclose(file);
        }
        listed.emplace_back(stat.name, data);
    }
    zip_discard(archive);
    return listed;
}

} // namespace zip_test
