// The four-character tags of the game data file's chunks: the one tag table
// that the runner's chunk readers and the game data builder's writers and
// dumpers (tools/datawin) both name their rows by. Header only, with no
// dependency, so that the tool can include it without the runtime.
//
// A tag word is the tag's four characters in file order, read as a
// little-endian u32.
#pragma once

#include <cstdint>

namespace chunktag {

constexpr uint32_t Make(const char (&text)[5]) {
    return static_cast<uint32_t>(static_cast<uint8_t>(text[0])) |
           static_cast<uint32_t>(static_cast<uint8_t>(text[1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(text[2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(text[3])) << 24;
}

// Where the room order's count stands in the header chunk's body, by
// format version (the reader and the builder both place it here).
constexpr uint32_t RoomOrderOffset(int32_t v) {
    if (v < 8) return 44;
    if (v <= 9) return 100;
    if (v == 10) return 104;
    if (v == 11) return 112;
    if (v == 12) return 120;
    if (v == 13) return 124;
    return 128;
}

// The container.
inline constexpr uint32_t kFORM = Make("FORM");

// The header (GEN7 and GENL are read like GEN8).
inline constexpr uint32_t kGEN8 = Make("GEN8");
inline constexpr uint32_t kGEN7 = Make("GEN7");
inline constexpr uint32_t kGENL = Make("GENL");
inline constexpr uint32_t kOPTN = Make("OPTN");
inline constexpr uint32_t kLANG = Make("LANG");
inline constexpr uint32_t kEXTN = Make("EXTN");
inline constexpr uint32_t kSOND = Make("SOND");
inline constexpr uint32_t kAGRP = Make("AGRP");
inline constexpr uint32_t kSPRT = Make("SPRT");
inline constexpr uint32_t kBGND = Make("BGND");
inline constexpr uint32_t kPATH = Make("PATH");
inline constexpr uint32_t kSCPT = Make("SCPT");
inline constexpr uint32_t kGLOB = Make("GLOB");
inline constexpr uint32_t kSHDR = Make("SHDR");
inline constexpr uint32_t kFONT = Make("FONT");
inline constexpr uint32_t kTMLN = Make("TMLN");
inline constexpr uint32_t kOBJT = Make("OBJT");
inline constexpr uint32_t kROOM = Make("ROOM");
inline constexpr uint32_t kDAFL = Make("DAFL");
inline constexpr uint32_t kTPAG = Make("TPAG");
inline constexpr uint32_t kTXTR = Make("TXTR");
inline constexpr uint32_t kCODE = Make("CODE");
inline constexpr uint32_t kVARI = Make("VARI");
inline constexpr uint32_t kFUNC = Make("FUNC");
inline constexpr uint32_t kSTRG = Make("STRG");
inline constexpr uint32_t kAUDO = Make("AUDO");
inline constexpr uint32_t kEMBI = Make("EMBI");
inline constexpr uint32_t kTGIN = Make("TGIN");
inline constexpr uint32_t kTAGS = Make("TAGS");
inline constexpr uint32_t kSEQN = Make("SEQN");
inline constexpr uint32_t kACRV = Make("ACRV");
inline constexpr uint32_t kPSEM = Make("PSEM");
inline constexpr uint32_t kPSYS = Make("PSYS");
inline constexpr uint32_t kFEDS = Make("FEDS");
inline constexpr uint32_t kQXEN = Make("QXEN");
inline constexpr uint32_t kFEAT = Make("FEAT");
inline constexpr uint32_t kNINE = Make("NINE");
inline constexpr uint32_t kHELP = Make("HELP");
inline constexpr uint32_t kRASP = Make("RASP");
inline constexpr uint32_t kPSPS = Make("PSPS");
inline constexpr uint32_t kSTAT = Make("STAT");

// The chunks of the debug-information file.
inline constexpr uint32_t kDBGI = Make("DBGI");
inline constexpr uint32_t kINST = Make("INST");

} // namespace chunktag
