// The operating-system and service built-ins without a window: the pause
// event seen by os_is_paused for exactly one frame, the network answer's
// kind and its refused arguments, the cloud saves' argument checks and ids
// (no request is taken), the analytics pairs, and the 16-bit units the
// unicode digests hash.
#include "../Code/RuntimeTestSupport.h"
#include "Files/Function/Vurn_Platform.h"
#include "Files/Function/Vurn_Services.h"

#include "Files/Base/Digest.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Object/Events.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace runtime_test;

// Call and Raised share the one m_result, so the reference that Call returns is overwritten by the
// next Call; read .val or .kind at once, or copy it.
class VurnPlatformTest : public testing::Test, protected TestValues {
protected:
    void SetUp() override {
        BeginRuntimeTest();
        m_registry.Install();
        RegisterBuiltinRows(kVurnPlatformBuiltins);
        RegisterBuiltinRows(kVurnDigestBuiltins);
    }
    void TearDown() override {
        m_registry.Remove();
        m_result.ReleaseIfCounted();
        EndRuntimeTest();
    }
    // The former answer is released and the kind set to undefined before each call, so a built-in
    // that writes no result does not show the answer before it.
    RValue& Call(const char* name, const std::vector<RValue*>& args = {}) {
        m_result.ReleaseIfCounted();
        m_result.kind = VALUE_UNDEFINED;
        return CallBuiltin(m_result, name, std::span<RValue* const>(args.data(), args.size()));
    }
    // Gives the text of the runtime error the call raised, or an empty string when it raised none,
    // which is how the analytics test recognises an accepted call.
    std::string Raised(const char* name, const std::vector<RValue*>& args) {
        return RaisedBy([&] { Call(name, args); });
    }

    EmptyBuiltinRegistry m_registry;
    RValue m_result{};
};

// A request alone changes nothing that os_is_paused can see; the next UpdatePauseEvent turns it
// into the paused state, and an update without a new request clears that state.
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

TEST_F(VurnPlatformTest, TheNetworkAnswerIsABoolAndOnlyAttempts0To3AreTaken) {
    EXPECT_EQ(Call("os_is_network_connected").kind, VALUE_BOOL);
    for (const double attempt : {0.0, 1.0, 2.0, 3.0})
        EXPECT_EQ(Call("os_is_network_connected", {Real(attempt)}).kind, VALUE_BOOL) << attempt;
    // The nearest whole numbers outside the range, one at each end. The message shows the argument
    // without decimals, hence the int cast: std::to_string(-1.0) would give -1.000000.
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
    // Peeking reads the next id without using it up, so the three calls that follow must all
    // answer this same number.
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
    // The event name comes first and the pairs after it; a key left over without a value raises no
    // error.
    EXPECT_EQ(Raised("analytics_event_ext", {Str("e"), Str("k"), Real(1), Str("trailing")}), "");
    EXPECT_NE(Raised("analytics_event_ext", {Str("e"), Real(1), Real(2)}).find(malformed), std::string::npos);
    EXPECT_NE(Raised("analytics_event_ext", {Str("e"), Str("k"), Str("v")}).find(malformed),
              std::string::npos);
    // A VALUE_INT32 is refused although it is a number: the value of a pair has to be of the real
    // kind.
    RValue whole{};
    whole.kind = VALUE_INT32;
    whole.v32 = 3;
    EXPECT_NE(Raised("analytics_event_ext", {Str("e"), Str("k"), &whole}).find(malformed), std::string::npos);
}

std::string Md5Of(const std::vector<uint8_t>& bytes) {
    MD5Context context;
    MD5Init(&context);
    MD5Update(&context, bytes.data(), static_cast<uint32_t>(bytes.size()));
    MD5Final(&context);
    char text[33];
    MD5DigestText(&context, text);
    return text;
}

// A code point is split by value: 0x1F600 gives the units 0xF600 and 0x0001, so the bytes 00 F6 01
// 00, where UTF-16 would give 3D D8 00 DE. One that fits 16 bits gives a single unit, and an empty
// text hashes no bytes, not even a terminator.
TEST_F(VurnPlatformTest, UnicodeDigestsHashLowThenHighUnitsLittleEndian) {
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

} // namespace
