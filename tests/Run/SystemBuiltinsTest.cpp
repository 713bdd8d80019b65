// The operating-system and service built-ins without a window: the pause
// event seen by os_is_paused for exactly one frame, the network answer's
// kind and its refused arguments, the cloud saves' argument checks and ids
// (no request is taken), the analytics pairs, the clipboard's real answer,
// the system values, the info map, the 16-bit units the unicode digests
// hash, the string and file digests (the save area's copy first) and base64.
#include "Run/SystemBuiltins.h"
#include "../Core/RuntimeTestSupport.h"
#include "../Storage/ScratchGameAreas.h"
#include "Run/ServiceBuiltins.h"

#include "Base/Digest.h"
#include "Data/DSHandles.h"
#include "Data/DSMap.h"
#include "Data/DSSecureSave.h"
#include "Events/AsyncRequests.h"
#include "Extensions/Extensions.h"
#include "Graphics/GraphicsDevice.h"
#include "Graphics/GraphicsWindow.h"
#include "Input/ClipboardBuiltins.h"
#include "Platform/System/OsServices.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace runtime_test;

// Calls script built-ins by name and checks the kind, value or raised message each gives. The
// fixture installs an empty registry and registers three row tables in it, and one test adds the
// info map's rows itself. Call leaves its answer in the one shared m_result, so an answer must be
// read before the next Call. Raised makes the same call but gives back the error's text. Pause
// tests request an event and then step it by hand, while the digest tests compare with Md5Of and
// Sha1Of or with fixed hex.
class VurnPlatformTest : public testing::Test, protected TestValues {
protected:
    // The runtime comes up first, then the empty registry, and the rows go in last, so the names a
    // test calls come from the tables listed here.
    void SetUp() override {
        BeginRuntimeTest();
        m_registry.Install();
        RegisterBuiltinRows(kVurnPlatformBuiltins);
        RegisterBuiltinRows(kVurnDigestBuiltins);
        RegisterBuiltinRows(kClipboardBuiltins);
    }
    // Takes the fixture down while the runtime still runs: the last answer may hold a counted
    // string, which has to be released before EndRuntimeTest.
    void TearDown() override {
        m_registry.Remove();
        m_result.ReleaseIfCounted();
        EndRuntimeTest();
    }
    // Releases the previous answer and marks the slot undefined before calling, so a built-in that
    // writes no result cannot pass on the value of an earlier call. A reference kept from one call
    // must not be read after the next.
    RValue& Call(const char* name, const std::vector<RValue*>& args = {}) {
        m_result.ReleaseIfCounted();
        m_result.kind = VALUE_UNDEFINED;
        return CallBuiltin(m_result, name, std::span<RValue* const>(args.data(), args.size()));
    }
    // Gives the message of the error the call raises, or an empty text when it raises none, so a
    // test can also use it to show that arguments are accepted.
    std::string Raised(const char* name, const std::vector<RValue*>& args) {
        return RaisedBy([&] { Call(name, args); });
    }

    EmptyBuiltinRegistry m_registry;
    // Owns at most one counted value at a time: Call releases it before reuse and TearDown
    // releases the last one.
    RValue m_result{};
};

// A request alone changes nothing a script can see; UpdatePauseEvent turns it into the paused
// state. An update with a request pending answers 1, and the next update without one answers 0.
TEST_F(VurnPlatformTest, APauseEventIsSeenForTheOneFrameAfterIt) {
    EXPECT_EQ(Call("os_is_paused").val, 0);
    RequestPauseEvent();
    EXPECT_EQ(Call("os_is_paused").val, 0);
    UpdatePauseEvent();
    EXPECT_EQ(Call("os_is_paused").val, 1);
    // A second request while paused keeps it for one more frame.
    RequestPauseEvent();
    UpdatePauseEvent();
    EXPECT_EQ(Call("os_is_paused").val, 1);
    UpdatePauseEvent();
    EXPECT_EQ(Call("os_is_paused").val, 0);
}

// Deactivations in two frames running keep the pause for two frames: two
// "registered" lines, then one "unregistered".
TEST_F(VurnPlatformTest, EachPauseUpdatePrintsWhatItChanged) {
    // Has to exist before the first update, because the final comparison expects the whole output
    // from the first line on.
    CaptureConsole console;
    const std::string registered = "Pause event has been registered for this frame\n";
    const std::string unregistered = "Pause event has been unregistered\n";
    RequestPauseEvent();
    UpdatePauseEvent();
    RequestPauseEvent();
    UpdatePauseEvent();
    EXPECT_EQ(Call("os_is_paused").val, 1);
    UpdatePauseEvent();
    EXPECT_EQ(Call("os_is_paused").val, 0);
    UpdatePauseEvent(); // idle: nothing to say
    // Four updates give three lines. The exact comparison also shows that the os_is_paused calls
    // in between print nothing.
    EXPECT_EQ(console.text, registered + registered + unregistered);
}

TEST_F(VurnPlatformTest, TheNetworkAnswerIsABoolAndOnlyAttempts0To3AreTaken) {
    // Just the kind is checked, since the value depends on the network of the machine running the
    // test.
    EXPECT_EQ(Call("os_is_network_connected").kind, VALUE_BOOL);
    for (const double attempt : {0.0, 1.0, 2.0, 3.0})
        EXPECT_EQ(Call("os_is_network_connected", {Real(attempt)}).kind, VALUE_BOOL) << attempt;
    // The whole numbers just outside the accepted range at either end. The message shows the
    // number without decimals, so -1.0 is looked for as "(-1)".
    for (const double attempt : {-1.0, 4.0}) {
        const std::string raised = Raised("os_is_network_connected", {Real(attempt)});
        EXPECT_NE(
            raised.find("unsupported attempt_connection parameter (" + std::to_string(int(attempt)) + ")"),
            std::string::npos)
            << raised;
    }
}

TEST_F(VurnPlatformTest, CloudSavesCheckTheirArgumentsAndAnswerTheNextIdWithoutTakingIt) {
    EXPECT_NE(Raised("cloud_string_save", {Str("text")}).find("Illegal argument count"), std::string::npos);
    EXPECT_NE(Raised("cloud_string_save", {Real(1), Real(2)}).find("Illegal argument type"),
              std::string::npos);
    EXPECT_NE(Raised("cloud_file_save", {Real(1), Real(2)}).find("Illegal argument type"), std::string::npos);
    // Peeked before the accepted calls and compared again at the end: three calls answer this same
    // id, so none of them may have advanced the counter.
    const int32_t next = PeekNextAsyncRequestId();
    // One string of the two is enough.
    EXPECT_EQ(Call("cloud_string_save", {Real(1), Str("description")}).val, next);
    EXPECT_EQ(Call("cloud_string_save", {Str("text"), Str("description")}).val, next);
    EXPECT_EQ(Call("cloud_synchronise").val, next);
    // A file that is nowhere answers 0.
    EXPECT_EQ(Call("cloud_file_save", {Str("no such file.sav"), Str("d")}).val, 0);
    EXPECT_EQ(PeekNextAsyncRequestId(), next);
}

TEST_F(VurnPlatformTest, AnalyticsPairsAreStringKeysWithRealValues) {
    const std::string malformed = "malformed analytics parameter must be string, number pair";
    // After the event name the arguments are read in pairs. Here "k" and 1 form one pair, and the
    // last string, which has no partner, raises no error.
    EXPECT_EQ(Raised("analytics_event_ext", {Str("e"), Str("k"), Real(1), Str("trailing")}), "");
    EXPECT_NE(Raised("analytics_event_ext", {Str("e"), Real(1), Real(2)}).find(malformed), std::string::npos);
    EXPECT_NE(Raised("analytics_event_ext", {Str("e"), Str("k"), Str("v")}).find(malformed),
              std::string::npos);
    // Built by hand to get the int32 kind: 3 is a number, yet the pair is refused because its
    // value is not of the real kind.
    RValue whole{};
    whole.kind = VALUE_INT32;
    whole.v32 = 3;
    EXPECT_NE(Raised("analytics_event_ext", {Str("e"), Str("k"), &whole}).find(malformed), std::string::npos);
}

TEST_F(VurnPlatformTest, TheClipboardAnswersARealWhetherItHoldsText) {
    Call("clipboard_set_text", {Str("copied")});
    // Kind and value are both read here, before the clipboard_get_text call below reuses the slot
    // this refers to.
    const RValue& has = Call("clipboard_has_text");
    EXPECT_EQ(has.kind, VALUE_REAL);
    EXPECT_EQ(has.val, 1);
    EXPECT_STREQ(RValueGetCString(&Call("clipboard_get_text")), "copied");
    // An empty text only empties the clipboard.
    Call("clipboard_set_text", {Str("")});
    EXPECT_EQ(Call("clipboard_has_text").val, 0);
}

// Uses the engine's own MD5 code, so a comparison with it shows which bytes were hashed, not that
// the algorithm is right. The fixed digests in the text digest test cover the algorithm.
std::string Md5Of(const std::vector<uint8_t>& bytes) {
    MD5Context context;
    MD5Init(&context);
    MD5Update(&context, bytes.data(), static_cast<uint32_t>(bytes.size()));
    MD5Final(&context);
    // 32 hex digits and the terminating zero.
    char text[33];
    MD5DigestText(&context, text);
    return text;
}

TEST_F(VurnPlatformTest, UnicodeDigestsHashLowThenHighUnitsLittleEndian) {
    // The units are the exact bytes expected to reach the hash. The UTF-8 bytes C3 A9 decode to
    // U+00E9 and so become E9 00. For U+1F600 a surrogate pair would have given 3D D8 00 DE
    // instead.
    const struct {
        const char* text;
        std::vector<uint8_t> units;
    } cases[] = {
        {"", {}},
        {"ab", {'a', 0, 'b', 0}},
        {"\xc3\xa9", {0xE9, 0}},
        // U+1F600: its low 16 bits, then its high bits; no surrogate pair.
        {"\xf0\x9f\x98\x80", {0x00, 0xF6, 0x01, 0x00}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(std::string(RValueGetCString(&Call("md5_string_unicode", {Str(c.text)}))), Md5Of(c.units))
            << c.text;
}

// The read-only system values, read through their rows as the variable
// table does.
TEST_F(VurnPlatformTest, TheSystemValuesAreRealsOfThisPlatform) {
    // Two different sizes, so a swapped width and height would show.
    GraphicsDevice().windowWidth = 800;
    GraphicsDevice().windowHeight = 450;
    const struct {
        const char* name;
        double value;
    } expected[] = {
        {"os_type", 0},     {"os_device", -1},      {"os_version", GetOSVersion()},
        {"os_browser", -1}, {"browser_width", 800}, {"browser_height", 450},
    };
    // The loop indexes both tables with the same i, so the sizes must agree before it starts. The
    // order counts too: a row added or moved in the engine's table needs the same change here.
    ASSERT_EQ(kOsBuiltinVariableRows.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        const BuiltinVariableRow& row = kOsBuiltinVariableRows[i];
        SCOPED_TRACE(row.name);
        EXPECT_STREQ(row.name, expected[i].name);
        EXPECT_EQ(row.setter, nullptr) << "read-only";
        RValue value{};
        ASSERT_TRUE(row.getter(nullptr, 0, &value));
        EXPECT_EQ(value.kind, VALUE_REAL);
        EXPECT_EQ(value.val, expected[i].value);
    }
    // The device is shared by the tests, so the made-up window size is cleared again.
    GraphicsDevice().windowWidth = 0;
    GraphicsDevice().windowHeight = 0;
    EXPECT_STREQ(RValueGetCString(&Call("url_get_domain", {Str("https://example.org/x")})), "localhost");
    EXPECT_EQ(Call("os_check_permission", {Str("camera")}).val, 0);
}

// Takes a string with its own length rather than a C string, so the bytes may contain zeros, as
// the sha1_string_unicode check needs.
std::string Sha1Of(const std::string& bytes) {
    SHA1Context context;
    SHA1Reset(&context);
    SHA1Input(&context, reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
    SHA1Result(&context);
    char text[41];
    SHA1DigestText(&context, text);
    return text;
}

TEST_F(VurnPlatformTest, TheInfoMapShowsTheMachineOnlyAsADigest) {
    RegisterBuiltinRows(kVurnPlatformInfoBuiltins);
    const RValue& info = Call("os_get_info");
    ASSERT_EQ(info.kind, VALUE_REF);
    // The reference carries its type id in the upper 32 bits. The cast to unsigned comes before
    // the shift so that no sign bit is drawn in.
    EXPECT_EQ(static_cast<int32_t>(static_cast<uint64_t>(info.v64) >> 32), kDsMapTypeId);
    const int32_t index = RefIndex(&info);
    CDS_Map* map = GetDsMapByIndex(index);
    ASSERT_NE(map, nullptr);
    // Answers a pointer into the map's own entry, or null when the key is absent. It stays usable
    // only while the map exists, which is why the map is destroyed last.
    const auto find = [&](const char* key) -> const RValue* {
        RValueHolder text;
        CreateStringValue(&text, key);
        const DsMapEntry* entry = map->FindEntry(&text);
        return entry != nullptr ? &entry->value : nullptr;
    };
    // Only the presence of these keys is checked, as their values differ from one machine to
    // another.
    for (const char* key :
         {"video_adapter_description", "video_adapter_vendorid", "video_adapter_deviceid",
          "video_adapter_subsysid", "video_adapter_revision", "video_adapter_dedicatedvideomemory",
          "video_adapter_dedicatedsystemmemory", "video_adapter_sharedsystemmemory", "video_d3d11_device",
          "video_d3d11_context", "video_d3d11_swapchain"})
        EXPECT_NE(find(key), nullptr) << key;
    const RValue* is64bit = find("is64bit");
    ASSERT_NE(is64bit, nullptr);
    EXPECT_EQ(is64bit->val, 1);

    // The callee allocates the text and the caller frees it with MEMORY_FREE, so it is copied into
    // raw first.
    char* identifier = nullptr;
    GetMachineIdentifier(&identifier);
    ASSERT_NE(identifier, nullptr);
    const std::string raw = identifier;
    MEMORY_FREE(identifier);
    const RValue* udid = find("udid");
    ASSERT_NE(udid, nullptr);
    const std::string shown = RValueGetCString(udid);
    // Without a machine identifier the marker text is shown as it is, not hashed. Otherwise udid
    // must be the SHA-1 of the raw identifier, and the raw text itself must not appear.
    if (raw == kMachineIdentifierUnsupported) {
        EXPECT_EQ(shown, kMachineIdentifierUnsupported);
    } else {
        EXPECT_EQ(shown, Sha1Of(raw));
        EXPECT_NE(shown, raw);
    }
    DestroyDsMapByIndex(index);
}

TEST_F(VurnPlatformTest, TextDigestsHashTheUtf8BytesAsLowerCaseHex) {
    // The 56-byte text makes SHA-1 spill its padding: 56 bytes, the 0x80 byte and the 8-byte
    // length come to 65, one more than a 64-byte block holds.
    const struct {
        const char* name;
        const char* text;
        const char* digest;
    } cases[] = {
        {"md5_string_utf8", "", "d41d8cd98f00b204e9800998ecf8427e"},
        {"md5_string_utf8", "abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"sha1_string_utf8", "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"sha1_string_utf8", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"sha1_string_utf8", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(RValueGetCString(&Call(c.name, {Str(c.text)})), c.digest) << c.name << " " << c.text;
    // A character beyond ASCII is its UTF-8 bytes, not a 16-bit unit.
    EXPECT_EQ(std::string(RValueGetCString(&Call("md5_string_utf8", {Str("\xc3\xa9")}))),
              Md5Of({0xC3, 0xA9}));
    // The length 4 is given explicitly, because a string built from the bare literal would end at
    // the first zero byte.
    EXPECT_EQ(std::string(RValueGetCString(&Call("sha1_string_unicode", {Str("ab")}))),
              Sha1Of(std::string("a\0b\0", 4)));
}

TEST_F(VurnPlatformTest, FileDigestsPreferTheSaveAreasCopyAndReadLongFilesWhole) {
    ScratchGameAreas areas("vurn-digests");
    std::string longText;
    // The numbers never repeat, so a block dropped or read twice would change the digest. The text
    // ends with "1221," at exactly 5000 bytes.
    for (int i = 0; longText.size() < 5000; ++i)
        longText += std::to_string(i) + ",";
    // Each stream is a temporary that closes at the end of its statement, so the files are
    // complete before a digest is asked for. Binary mode keeps the bytes unchanged.
    std::ofstream(areas.Bundle() / "both.txt", std::ios::binary) << "bundle";
    std::ofstream(areas.Save() / "both.txt", std::ios::binary) << "saved copy";
    std::ofstream(areas.Bundle() / "long.txt", std::ios::binary) << longText;
    std::ofstream(areas.Save() / "empty.txt", std::ios::binary);
    const std::vector<uint8_t> longBytes(longText.begin(), longText.end());
    // An empty file and a missing one must stay apart: the first has the digest of zero bytes, the
    // second answers an empty text.
    const struct {
        const char* file;
        std::string md5, sha1;
    } cases[] = {
        {"both.txt", Md5Of({'s', 'a', 'v', 'e', 'd', ' ', 'c', 'o', 'p', 'y'}), Sha1Of("saved copy")},
        {"long.txt", Md5Of(longBytes), Sha1Of(longText)},
        {"empty.txt", "d41d8cd98f00b204e9800998ecf8427e", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        // Nowhere: a string without text.
        {"nowhere.txt", "", ""},
    };
    // A string without text reads as "".
    const auto text = [](const RValue& value) {
        const char* chars = RValueGetCString(&value);
        return std::string(chars != nullptr ? chars : "");
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const RValue& md5 = Call("md5_file", {Str(c.file)});
        // Checked for the missing file too, which must still answer the string kind and not stay
        // undefined.
        EXPECT_EQ(md5.kind & KIND_MASK, VALUE_STRING);
        EXPECT_EQ(text(md5), c.md5);
        const RValue& sha1 = Call("sha1_file", {Str(c.file)});
        EXPECT_EQ(sha1.kind & KIND_MASK, VALUE_STRING);
        EXPECT_EQ(text(sha1), c.sha1);
    }
}

TEST_F(VurnPlatformTest, Base64RoundTripsAndDecodingStopsAtAZeroOrAForeignCharacter) {
    // Lengths 0 to 6 go through each padding case twice or more: a remainder of one byte ends in
    // "==", two bytes in "=", and whole groups of three have no padding.
    const struct {
        const char* text;
        const char* encoded;
    } vectors[] = {{"", ""},
                   {"f", "Zg=="},
                   {"fo", "Zm8="},
                   {"foo", "Zm9v"},
                   {"foob", "Zm9vYg=="},
                   {"fooba", "Zm9vYmE="},
                   {"foobar", "Zm9vYmFy"}};
    for (const auto& v : vectors) {
        EXPECT_STREQ(RValueGetCString(&Call("base64_encode", {Str(v.text)})), v.encoded) << v.text;
        EXPECT_STREQ(RValueGetCString(&Call("base64_decode", {Str(v.encoded)})), v.text) << v.encoded;
    }
    // "h", a zero byte, "i": cut at the zero byte.
    EXPECT_STREQ(RValueGetCString(&Call("base64_decode", {Str("aABp")})), "h");
    // "aGk=" is "hi" with one padding character; the foreign characters behind it end the decoding
    // without spoiling what was already decoded.
    EXPECT_STREQ(RValueGetCString(&Call("base64_decode", {Str("aGk=!!")})), "hi");
    // With the foreign character in front, decoding stops before the first byte, and the valid
    // text behind it is not picked up.
    EXPECT_STREQ(RValueGetCString(&Call("base64_decode", {Str("!aGk=")})), "");
}

} // namespace
