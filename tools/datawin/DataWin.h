// The game data file builder and lister.
//
// Build: a manifest (JSON text, see README.md) becomes a game data file with
// the header, options, languages, scripts, code entries assembled from
// bytecode text, the variable and function references with their occurrence
// chains, and the string table. Dump: the chunks of a file with their offsets
// and lengths and the decoded content of every chunk the builder writes, as
// JSON text.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace datawin {

class BuildError : public std::runtime_error {
public:
    explicit BuildError(const std::string& message) : std::runtime_error(message) {}
};

// Builds the file from the manifest text. Relative file names in the
// manifest (".qxa" code files) are read from baseDir. Throws BuildError.
std::vector<uint8_t> Build(const std::string& manifest, const std::string& baseDir);

// The game data file and the files that go beside it (the audio group
// files), by name, and the debug-information file (empty when the manifest
// has no "debug_info"), which goes beside it as <game file stem>.vvdebug.
struct BuildOutput {
    std::vector<uint8_t> file;
    std::vector<std::pair<std::string, std::vector<uint8_t>>> sideFiles;
    std::vector<uint8_t> debugFile;
};
BuildOutput BuildWithSideFiles(const std::string& manifest, const std::string& baseDir);

// A vector sprite block (kind 1, or the kind-3 picture with svg) from its
// JSON form (VectorBlock.cpp): the bytes of a .vvs file or of a sprite
// record's vector data. Throws BuildError.
std::vector<uint8_t> VectorBlockFromJson(const std::string& json, bool svg);

// The chunk list and decoded content as JSON text. A malformed file gives as
// much as could be read and an "error" member; never reads outside the bytes.
std::string Dump(const std::vector<uint8_t>& file);
// The same for a debug-information file: the size check, the chunks and the
// line tables, source texts and instance names they hold.
std::string DumpDebugFile(const std::vector<uint8_t>& file);

} // namespace datawin
