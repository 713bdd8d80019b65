#include "Run/ServiceBuiltins.h"

#include "Base/Digest.h"
#include "Base/UTF8.h"
#include "Core/Codec.h"
#include "Core/Conversion.h"
#include "Core/Error.h"
#include "Core/Main.h"
#include "Events/AsyncRequests.h"
#include "Platform/Console.h"
#include "Storage/GameBundle.h"
#include "Storage/SaveArea.h"

#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

bool IsString(const RValue* args, int n) {
    return (args[n].kind & KIND_MASK) == VALUE_STRING;
}

// One MD5 run behind the interface the digest templates need: construct, Feed as often as needed,
// Finish once. The 33 characters hold 16 digest bytes as two hex digits each, plus the ending
// zero.
struct Md5 {
    MD5Context context;
    Md5() { MD5Init(&context); }
    void Feed(const uint8_t* bytes, uint32_t count) { MD5Update(&context, bytes, count); }
    void Finish(RValue& result) {
        MD5Final(&context);
        char text[33];
        MD5DigestText(&context, text);
        SetStringValue(&result, text);
    }
};

// Has the same interface as Md5, so the templates take either. A SHA-1 digest has 20 bytes, hence
// 40 hex digits and the ending zero: 41 characters.
struct Sha1 {
    SHA1Context context;
    Sha1() { SHA1Reset(&context); }
    void Feed(const uint8_t* bytes, uint32_t count) { SHA1Input(&context, bytes, count); }
    void Finish(RValue& result) {
        SHA1Result(&context);
        char text[41];
        SHA1DigestText(&context, text);
        SetStringValue(&result, text);
    }
};

// The text's 16-bit units, little-endian: each code point's low 16 bits, and
// for a code point above U+FFFF its high bits as a second unit.
std::vector<uint8_t> UnicodeUnits(const char* text) {
    std::vector<uint8_t> bytes;
    const char* cursor = text;
    while (*cursor != 0) {
        const uint32_t code = UTF8GetChar(&cursor);
        // U+20AC gives one unit and the bytes AC 20. U+1F600 gives the units F600 and 0001, so the
        // bytes 00 F6 01 00; the second unit is the plain high half, not a UTF-16 surrogate.
        const uint32_t units[2] = {code & 0xFFFF, code >> 16};
        for (int i = 0; i < (code > 0xFFFF ? 2 : 1); ++i) {
            bytes.push_back(static_cast<uint8_t>(units[i] & 0xFF));
            bytes.push_back(static_cast<uint8_t>(units[i] >> 8));
        }
    }
    return bytes;
}

// Digests the bytes of the text without its ending zero. Empty text feeds nothing and yields the
// digest of empty input.
template <typename Digest>
void F_DigestUtf8(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const char* text = GetArgString(args, 0);
    Digest digest;
    digest.Feed(reinterpret_cast<const uint8_t*>(text), static_cast<uint32_t>(std::strlen(text)));
    digest.Finish(result);
}

template <typename Digest>
void F_DigestUnicode(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const std::vector<uint8_t> units = UnicodeUnits(GetArgString(args, 0));
    Digest digest;
    digest.Feed(units.data(), static_cast<uint32_t>(units.size()));
    digest.Finish(result);
}

// The file's digest, the save area's copy first, then the bundle's; a string
// without text when neither opens.
template <typename Digest>
void F_DigestFile(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const char* name = GetArgString(args, 0);
    uint64_t size = 0;
    int fd = OpenSaveAreaFileForReading(name, &size);
    if (fd < 0) fd = OpenBundleFileForReading(name, &size);
    if (fd < 0) {
        SetStringValue(&result, nullptr);
        return;
    }
    Digest digest;
    uint8_t piece[2048];
    ssize_t got = 0;
    // The file passes through one 2048-byte piece, whatever its size. When reads fill the piece,
    // 5000 bytes are fed as 2048, 2048 and 904, with size going from 5000 to 2952, 904 and 0.
    while (size > 0 && (got = read(fd, piece, sizeof piece)) > 0) {
        digest.Feed(piece, static_cast<uint32_t>(got));
        // size is unsigned, so the step is capped at what is left; a read that returned more would
        // otherwise wrap it to a huge number and keep the loop going.
        size -= static_cast<uint64_t>(got) < size ? static_cast<uint64_t>(got) : size;
    }
    close(fd);
    digest.Finish(result);
}

void F_Base64Encode(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const char* text = GetArgString(args, 0);
    const uint64_t length = std::strlen(text);
    std::string encoded(Base64EncodedLength(length) + 1, '\0');
    Base64EncodeBuffer(text, length, encoded.data(), encoded.size());
    SetStringValue(&result, encoded.c_str());
}

// The decoded bytes up to the first zero byte (decoding stops at "=" or at a
// character outside the alphabet).
void F_Base64Decode(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const char* text = GetArgString(args, 0);
    // Four base64 characters give at most three bytes, and four spare bytes leave room for an
    // ending zero: 8 characters get 24 / 4 + 4 = 10 bytes, of which decoding fills at most 6 with
    // data.
    std::string decoded((3 * std::strlen(text)) / 4 + 4, '\0');
    Base64DecodeBuffer(text, decoded.size(), decoded.data(), true);
    SetStringValue(&result, decoded.c_str());
}

// No analytics service here: the event goes nowhere; the result is left alone.
void F_AnalyticsEvent(RValue&, CInstance*, CInstance*, int, RValue*) {}

// (event name, key, value, ...): every key a string and every value a real,
// else an error; a trailing key without a value is not read.
void F_AnalyticsEventExt(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    bool malformed = false;
    // Argument 0 is the event name, so the pairs start at 1. With argc 4 the pair at 1 and 2 is
    // checked and the lone key at 3 is passed over, as 3 + 1 is not below 4.
    for (int i = 1; i + 1 < argc; i += 2)
        if (!IsString(args, i) || (args[i + 1].kind & KIND_MASK) != VALUE_REAL) malformed = true;
    if (malformed) RaiseRuntimeError("malformed analytics parameter must be string, number pair");
}

// The argument checks of both cloud saves: two arguments, one at least a
// string.
void CheckCloudArguments(int argc, RValue* args) {
    if (argc != 2) RaiseRuntimeError("Illegal argument count");
    if (!IsString(args, 0) && !IsString(args, 1)) RaiseRuntimeError("Illegal argument type");
}

// No cloud service here, so no request starts: the answer is the id the next
// request will get, and no event follows.
void F_CloudFileSave(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetReal(result, 0);
    CheckCloudArguments(argc, args);
    const char* name = GetArgString(args, 0);
    if (!SaveAreaFileExists(name) && !BundleFileExists(name)) {
        OutputConsole->Output("ERROR!!! :: Failed to open file: %s\n", name);
        return;
    }
    // Peeking takes no id, so calls in a row give the same number until some request starts. A
    // file found in neither place leaves the 0 set above.
    SetReal(result, PeekNextAsyncRequestId());
}

void F_CloudStringSave(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetReal(result, 0);
    CheckCloudArguments(argc, args);
    SetReal(result, PeekNextAsyncRequestId());
}

void F_CloudSynchronise(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetReal(result, PeekNextAsyncRequestId());
}

void F_ExtensionStubString(RValue& result, CInstance*, CInstance*, int, RValue*) {
    // The former value is released before the slot is set up anew, then the flags are cleared so
    // that none of its bits remain.
    result.ReleaseIfCounted();
    InitConstantString(&result, "");
    result.flags = 0;
}

// No store here; the result is left alone.
void F_ShopLeaveRating(RValue&, CInstance*, CInstance*, int, RValue*) {}

// The services and devices this platform lacks.
void F_NotHere(RValue& result, CInstance*, CInstance*, int, RValue*) {
    // The arguments are not looked at, so values of any kind are accepted, and a script gets the
    // same 0 whether it asked for a count, an id or a yes or no.
    SetReal(result, 0);
}

// Each row holds the script name, the routine and the argument count. A count of -1 marks a
// varying number, as for F_AnalyticsEventExt, which walks its pairs by argc.
constexpr BuiltinRow kDigestRows[] = {
    {"md5_string_utf8", F_DigestUtf8<Md5>, 1},
    {"md5_string_unicode", F_DigestUnicode<Md5>, 1},
    {"md5_file", F_DigestFile<Md5>, 1},
    {"sha1_string_utf8", F_DigestUtf8<Sha1>, 1},
    {"sha1_string_unicode", F_DigestUnicode<Sha1>, 1},
    {"sha1_file", F_DigestFile<Sha1>, 1},
    {"base64_encode", F_Base64Encode, 1},
    {"base64_decode", F_Base64Decode, 1},
    {"analytics_event", F_AnalyticsEvent, 1},
    {"analytics_event_ext", F_AnalyticsEventExt, -1},
    {"cloud_file_save", F_CloudFileSave, 2},
    {"cloud_string_save", F_CloudStringSave, 2},
    {"cloud_synchronise", F_CloudSynchronise, 0},
};

constexpr BuiltinRow kStandInRows[] = {
    {"extension_stubfunc_string", F_ExtensionStubString, 0},
    {"shop_leave_rating", F_ShopLeaveRating, 4},
    {"push_local_notification", F_NotHere, 4},
    {"push_get_first_local_notification", F_NotHere, 1},
    {"push_get_next_local_notification", F_NotHere, 1},
    {"push_cancel_local_notification", F_NotHere, 1},
    {"push_get_application_badge_number", F_NotHere, 0},
    {"push_set_application_badge_number", F_NotHere, 1},
    {"achievement_available", F_NotHere, 0},
    {"achievement_post_score", F_NotHere, 2},
    {"achievement_post", F_NotHere, 2},
    {"achievement_increment", F_NotHere, 2},
    {"achievement_event", F_NotHere, 1},
    {"achievement_login", F_NotHere, 0},
    {"achievement_logout", F_NotHere, 0},
    {"achievement_reset", F_NotHere, 0},
    {"achievement_show_achievements", F_NotHere, 0},
    {"achievement_show", F_NotHere, 2},
    {"achievement_show_leaderboards", F_NotHere, 0},
    {"achievement_load_friends", F_NotHere, 0},
    {"achievement_load_leaderboard", F_NotHere, 4},
    {"achievement_get_pic", F_NotHere, 1},
    {"achievement_get_info", F_NotHere, 1},
    {"achievement_load_progress", F_NotHere, 0},
    {"achievement_send_challenge", F_NotHere, 5},
    {"achievement_get_challenges", F_NotHere, 0},
    {"achievement_show_challenge_notifications", F_NotHere, 3},
    {"achievement_login_status", F_NotHere, 0},
    {"clickable_add", F_NotHere, 6},
    {"clickable_add_ext", F_NotHere, 8},
    {"clickable_change", F_NotHere, 4},
    {"clickable_change_ext", F_NotHere, 5},
    {"clickable_delete", F_NotHere, 1},
    {"clickable_exists", F_NotHere, 1},
    {"clickable_set_style", F_NotHere, 2},
    {"winphone_tile_title", F_NotHere, 1},
    {"winphone_tile_count", F_NotHere, 1},
    {"winphone_tile_back_title", F_NotHere, 1},
    {"winphone_tile_back_content", F_NotHere, 1},
    {"winphone_tile_back_content_wide", F_NotHere, 1},
    {"winphone_tile_front_image", F_NotHere, 1},
    {"winphone_tile_front_image_small", F_NotHere, 1},
    {"winphone_tile_front_image_wide", F_NotHere, 1},
    {"winphone_tile_back_image", F_NotHere, 1},
    {"winphone_tile_back_image_wide", F_NotHere, 1},
    {"winphone_tile_background_color", F_NotHere, 1},
    {"winphone_tile_background_colour", F_NotHere, 1},
    {"winphone_tile_icon_image", F_NotHere, 1},
    {"winphone_tile_small_icon_image", F_NotHere, 1},
    {"winphone_tile_wide_content", F_NotHere, 2},
    {"winphone_tile_cycle_images", F_NotHere, -1},
    {"winphone_tile_small_background_image", F_NotHere, 1},
    {"extension_stubfunc_real", F_NotHere, 0},
    {"zrc_rewarded_ad", F_NotHere, 6},
    {"zrc_file_sync", F_NotHere, -1},
};

} // namespace

// The tables and routines above are local to this file; these two objects are how other code gets
// at them.
const BuiltinRows kVurnDigestBuiltins{kDigestRows};
const BuiltinRows kVurnStandInBuiltins{kStandInRows};
