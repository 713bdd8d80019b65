// The live-wallpaper host link and its configuration built-ins against a
// host played by the test on 127.0.0.1 (a port chosen free), with the
// runtime's clock replaced so that the keep-alive's ten seconds pass at once.
#include "Wallpaper/LiveWallpaper.h"
#include "../Platform/TimeSourceSupport.h"
#include "Base/WallpaperMode.h"
#include "Core/VVObject.h"
#include "Core/ValueArray.h"
#include "Core/Variable.h"
#include "Extensions/Extensions.h"
#include "Net/NetSocket.h"
#include "Net/NetworkBuiltins.h"
#include "Net/SocketTable.h"
#include "Platform/Clock.h"
#include "Platform/MainThread.h"
#include "Wallpaper/NetworkManager.h"

#include "../Core/RuntimeTestSupport.h"
#include "../Run/MiscTestSupport.h"

#include <arpa/inet.h>
#include <json-c/json.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The comma expression is there for its side effect: MarkMainThread runs while the namespace's
// variables are initialised, ahead of the tests, and the constant only gives the call a place to
// stand.
const bool g_markedMain = (MarkMainThread(), true);

using misc_test::ConsoleCapture;
using runtime_test::RaisedBy;

// Time in microseconds as the runtime sees it. It moves only when a test writes it, so no
// keep-alive falls due by itself, however long the socket polls take.
int64_t g_now = 0;
int64_t FakeClock() {
    return g_now;
}

// Puts a message in the link's wire form: four length bytes, lowest first, then the text. The
// length counts the text alone, so 16 characters give 10 00 00 00 and 20 bytes in all.
std::string Framed(const std::string& text) {
    std::string out(4, '\0');
    const auto n = static_cast<uint32_t>(text.size());
    for (int i = 0; i < 4; ++i)
        out[static_cast<size_t>(i)] = static_cast<char>(n >> (8 * i));
    return out + text;
}

// Plays the host end of the link in the same thread as the runner's end. SetUp lets the manager
// connect to a local listener; a test then writes to m_host, calls Process so that the manager
// reads it, and looks at the built-in variables or at the bytes that came back.
class LiveWallpaperTest : public testing::Test, protected runtime_test::TestValues {
protected:
    void SetUp() override {
        runtime_test::BeginRuntimeTest();
        m_registry.Install();
        LiveWallpaper_RegisterFunctions();
        RegisterNetworkFunctions();
        // The lookup is negative only while the variable is unknown, so later tests in the same
        // process do not register the variables a second time. The functions go into the registry
        // installed afresh above and are registered for each test.
        if (FindBuiltinVariable("wallpaper_config") < 0) LiveWallpaper_RegisterVariables();
        LiveWallpaper_ResetState();
        g_now = 0;
        // The clock is replaced before the manager is created, so that the ten seconds are counted
        // from 0 and not from the real time.
        Timing_SetSource(TimeSourceOf<&FakeClock>());
        WallpaperMode = true;
        m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(listen(m_listener, 1), 0);
        socklen_t length = sizeof address;
        // The address was bound with port 0, which lets the system choose. The chosen number has
        // to be read back and handed over before the manager is created, because creating it is
        // what starts the connection.
        getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        NetworkManager_SetPort(ntohs(address.sin_port));
        m_manager = NetworkManager_Create();
        ASSERT_NE(m_manager, nullptr);
        // Waiting at most two seconds here makes a manager that never connects fail the test;
        // accept4 alone would block for good.
        pollfd entry{m_listener, POLLIN, 0};
        ASSERT_GT(poll(&entry, 1, 2000), 0);
        m_host = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        ASSERT_GE(m_host, 0);
    }
    void TearDown() override {
        // The manager goes first, while the clock and the mode it ran under are still in place.
        // The port, mode and clock are shared by the whole process and must be put back for other
        // tests.
        NetworkManager_Destroy();
        NetworkManager_SetPort(kWallpaperHostPort);
        LiveWallpaper_ResetState();
        WallpaperMode = false;
        Timing_SetSource(nullptr);
        // TearDown also runs when an assertion stopped SetUp early, and then no host connection
        // was accepted.
        if (m_host >= 0) close(m_host);
        close(m_listener);
        m_values.clear();
        m_registry.Remove();
        runtime_test::EndRuntimeTest();
    }

    // Bytes the runner sent to the host, until count arrived or a while passed.
    std::string HostReceives(size_t count) {
        // With nothing to read, 100 polls of 10 ms make this last about a second, so a check that
        // nothing was sent costs that much real time. The result is shorter than count on a
        // timeout or a closed link.
        std::string got;
        for (int i = 0; i < 100 && got.size() < count; ++i) {
            pollfd entry{m_host, POLLIN, 0};
            if (poll(&entry, 1, 10) <= 0) continue;
            char buffer[4096];
            // Never asks for more than is still missing, so the start of a following message stays
            // in the socket for the next call.
            const ssize_t n = recv(m_host, buffer, std::min(sizeof buffer, count - got.size()), 0);
            if (n <= 0) break;
            got.append(buffer, static_cast<size_t>(n));
        }
        return got;
    }
    // The next whole message from the runner (its JSON text).
    std::string NextMessage() {
        // The prefix is read first to learn how much text follows, so the stream must stand at the
        // start of a message: a ping left unread would be returned in place of the one wanted. A
        // missing prefix gives an empty text.
        const std::string head = HostReceives(4);
        if (head.size() < 4) return "";
        uint32_t length = 0;
        std::memcpy(&length, head.data(), 4);
        return HostReceives(length);
    }
    static std::string TypeOf(const std::string& text) {
        json_object* tree = json_tokener_parse(text.c_str());
        json_object* type = nullptr;
        // The string belongs to the tree, so it is copied into result before the tree is released.
        // Text that does not parse, or has no type, gives an empty result.
        std::string result = tree != nullptr && json_object_object_get_ex(tree, "type", &type)
                                 ? json_object_get_string(type)
                                 : "";
        json_object_put(tree);
        return result;
    }
    void HostSends(const std::string& bytes) {
        ASSERT_EQ(send(m_host, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
        // Loopback delivers at once; give it a moment to be readable.
        pollfd entry{m_manager->socket != nullptr ? m_manager->socket->handle : -1, POLLIN, 0};
        // Without a socket the descriptor is -1, which poll passes over, and the call merely waits
        // its 200 ms.
        poll(&entry, 1, 200);
    }
    RValue& Call(const char* name, std::initializer_list<RValue*> args) {
        return runtime_test::CallBuiltin(m_result, name, args);
    }
    // wallpaper_config (or the subscription data): the struct, or null.
    VVObjectBase* Variable(const char* name) {
        // The value of the previous read is released before the holder is used again. Tests look
        // the variable up anew after each Process, since a message can change which struct it
        // holds.
        m_read.ReleaseIfCounted();
        m_read = RValue();
        if (!GetBuiltinVariable(nullptr, FindBuiltinVariable(name), kArrayNoIndex, &m_read)) return nullptr;
        return (m_read.kind & KIND_MASK) == VALUE_OBJECT ? m_read.pObject : nullptr;
    }
    // A null object, a missing member and a value that is not a real all give -999, so callers can
    // compare without checking for null first.
    static double Number(VVObjectBase* object, const char* name) {
        const RValue* value = object != nullptr ? object->FindProperty(name) : nullptr;
        return value != nullptr && (value->kind & KIND_MASK) == VALUE_REAL ? value->val : -999;
    }
    RValue* Obj(std::initializer_list<std::pair<const char*, RValue*>> members) {
        VVObjectBase* object = RootedStruct();
        for (const auto& [name, value] : members)
            object->AddValue(name, value, PROPERTY_DEFAULT);
        return Struct(object);
    }
    RValue* Arr(std::initializer_list<RValue*> items) {
        RValue* array = Array();
        ResizeArray(array->pArray, static_cast<int>(items.size()));
        int i = 0;
        for (RValue* item : items)
            array->pArray->items[i++].AssignFrom(*item);
        return array;
    }
    // The definition: a section A with B = 5, a flag that is true, an item
    // without a name.
    RValue* Definition() {
        RValue* b = Obj({{"name", Str("B")}, {"value", Real(5)}});
        // The section becomes a nested struct: the whole definition yields A holding B = 5, and
        // flag beside it. The item without a name adds no member.
        RValue* a = Obj({{"type", Str("section")}, {"name", Str("A")}, {"children", Arr({b})}});
        RValue* flag = Obj({{"name", Str("flag")}, {"value", Bool(true)}});
        RValue* nameless = Obj({{"value", Real(3)}});
        return Arr({a, flag, nameless});
    }
    // Runs the keep-alive pass after the retry interval and takes the ping.
    void PassTheRetryInterval() {
        // Adds to the clock, so it can be called repeatedly. The ping stays unread in the host's
        // socket: callers take its 20 bytes themselves, after any messages sent ahead of it.
        g_now += kWallpaperRetryMicros;
        m_manager->Process();
    }

    runtime_test::EmptyBuiltinRegistry m_registry;
    RValueHolder m_result;
    RValueHolder m_read;
    int m_listener = -1;
    int m_host = -1;
    // Comes from NetworkManager_Create and is given up through NetworkManager_Destroy, so the
    // fixture does not delete it.
    NetworkManager* m_manager = nullptr;
};

TEST_F(LiveWallpaperTest, PingAfterTenSecondsExactly) {
    m_manager->Process();
    EXPECT_TRUE(HostReceives(1).empty());
    // One microsecond short of the interval must still be silent; the interval itself, below, is
    // already enough.
    g_now = kWallpaperRetryMicros - 1;
    m_manager->Process();
    EXPECT_TRUE(HostReceives(1).empty());
    g_now = kWallpaperRetryMicros;
    m_manager->Process();
    const std::string ping = HostReceives(20);
    // The length 4 is spelled out because the prefix holds zero bytes, at which a plain C string
    // would end. 0x10 is 16, the number of characters in the ping's text.
    EXPECT_EQ(ping, std::string("\x10\x00\x00\x00", 4) + "{\"type\": \"ping\"}");
}

TEST_F(LiveWallpaperTest, SetConfigBuildsTheStructAndSendsDefinitionThenConfig) {
    PassTheRetryInterval();
    HostReceives(20);
    Call("wallpaper_set_config", {Definition()});
    const std::string definition = NextMessage();
    EXPECT_EQ(TypeOf(definition), "config_definition");
    EXPECT_NE(definition.find("\"section\""), std::string::npos);
    const std::string config = NextMessage();
    EXPECT_EQ(TypeOf(config), "config");
    VVObjectBase* current = Variable("wallpaper_config");
    ASSERT_NE(current, nullptr);
    const RValue* a = current->FindProperty("A");
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(a->kind & KIND_MASK, VALUE_OBJECT);
    EXPECT_EQ(Number(a->pObject, "B"), 5.0);
    // Number accepts reals only, so the true flag has to read back as the real 1.
    EXPECT_EQ(Number(current, "flag"), 1.0);
    EXPECT_EQ(current->FindProperty("value"), nullptr);
}

TEST_F(LiveWallpaperTest, OutsideWallpaperModeNothingIsSent) {
    WallpaperMode = false;
    Call("wallpaper_set_config", {Definition()});
    EXPECT_NE(Variable("wallpaper_config"), nullptr);
    EXPECT_TRUE(HostReceives(1).empty());
    // And the subscriptions do nothing at all, not even check their argument.
    EXPECT_EQ(RaisedBy([&] { Call("wallpaper_set_subscriptions", {Real(3)}); }), "");
    EXPECT_EQ(Variable("wallpaper_subscription_data"), nullptr);
}

TEST_F(LiveWallpaperTest, DefinitionErrors) {
    struct Case {
        RValue* definition;
        const char* error;
    };
    const Case cases[] = {
        {Real(1), "Error in LiveWallpaper config definition. Expected array."},
        {Arr({Real(1)}), "Array members should be objects."},
        {Arr({Obj({{"type", Str("section")}, {"name", Str("S")}, {"children", Real(2)}})}),
         "Expected array in children property in section."},
        {Arr({Obj({{"name", Str("u")}, {"value", Undefined()}})}), "Unsupported value of property 'u'"},
    };
    for (const Case& c : cases) {
        // Compares by substring, as the raised text may hold more than the message itself.
        const std::string raised = RaisedBy([&] { Call("wallpaper_set_config", {c.definition}); });
        EXPECT_NE(raised.find(c.error), std::string::npos) << raised;
    }
    // Checked after all the cases: even the last one, which fails on a member's value, leaves no
    // half-built config behind.
    EXPECT_EQ(Variable("wallpaper_config"), nullptr);
}

TEST_F(LiveWallpaperTest, TwoMessagesInOneSegmentAndASplitMessage) {
    // Both calls come before the first keep-alive pass. Their messages are then read in call
    // order, definition, config and subscriptions, with the ping last.
    Call("wallpaper_set_config", {Definition()});
    Call("wallpaper_set_subscriptions", {Arr({Str("weather")})});
    PassTheRetryInterval();
    NextMessage();
    NextMessage();
    const std::string subscriptions = NextMessage();
    EXPECT_EQ(TypeOf(subscriptions), "subscriptions");
    EXPECT_NE(subscriptions.find("\"win_runner\""), std::string::npos);
    HostReceives(20);
    VVObjectBase* data = Variable("wallpaper_subscription_data");
    ASSERT_NE(data, nullptr);
    // A struct without a property map counts as empty too.
    EXPECT_EQ(data->m_propertyMap != nullptr ? data->m_propertyMap->GetCount() : 0, 0);

    HostSends(Framed(R"({"type": "config_update", "value": {"x": 3}})") +
              Framed(R"({"type": "subscription_data", "value": {"t": 21}})"));
    m_manager->Process();
    EXPECT_EQ(Number(Variable("wallpaper_config"), "x"), 3.0);
    EXPECT_EQ(Number(Variable("wallpaper_subscription_data"), "t"), 21.0);

    const std::string split = Framed(R"({"type": "config_update", "value": {"x": 4}})");
    // Nine bytes are the four of the prefix and the first five of the text, so the length is known
    // but the message is incomplete. Process must keep the part and leave x at 3 until the rest
    // arrives.
    HostSends(split.substr(0, 9));
    m_manager->Process();
    EXPECT_EQ(Number(Variable("wallpaper_config"), "x"), 3.0);
    HostSends(split.substr(9));
    m_manager->Process();
    EXPECT_EQ(Number(Variable("wallpaper_config"), "x"), 4.0);
}

TEST_F(LiveWallpaperTest, ResetAndConnectedMessages) {
    Call("wallpaper_set_config", {Definition()});
    PassTheRetryInterval();
    NextMessage();
    NextMessage();
    HostReceives(20);
    // One Process handles both messages in order, so the reset has to remove the x just set and
    // bring back A from the definition.
    HostSends(Framed(R"({"type": "config_update", "value": {"x": 3}})") +
              Framed(R"({"type": "config_reset"})"));
    m_manager->Process();
    VVObjectBase* reset = Variable("wallpaper_config");
    ASSERT_NE(reset, nullptr);
    EXPECT_EQ(reset->FindProperty("x"), nullptr);
    EXPECT_NE(reset->FindProperty("A"), nullptr);
    EXPECT_EQ(TypeOf(NextMessage()), "config");

    HostSends(Framed(R"({"type": "connected"})"));
    m_manager->Process();
    EXPECT_EQ(TypeOf(NextMessage()), "config_definition");
    EXPECT_EQ(TypeOf(NextMessage()), "config");
}

TEST_F(LiveWallpaperTest, UpdateThatIsNoObjectRaisesItsError) {
    Call("wallpaper_set_config", {Definition()});
    // Hands the text straight to the manager, without prefix or socket. An array is valid JSON, so
    // the error raised is about the kind of value.
    const std::string raised =
        RaisedBy([&] { m_manager->HandleMessage(R"({"type": "config_update", "value": [1, 2]})"); });
    EXPECT_NE(raised.find("Error in LiveWallpaper config update. Expected object as argument."),
              std::string::npos);
}

TEST_F(LiveWallpaperTest, MalformedMessagesAreLoggedAndIgnored) {
    ConsoleCapture console;
    Call("wallpaper_set_config", {Definition()});
    PassTheRetryInterval();
    // Text that is not JSON, then JSON that is not an object, then a good update: x reaches 8 only
    // if each bad message is skipped by its length and reading goes on.
    HostSends(Framed("{not json") + Framed("[1, 2]") +
              Framed(R"({"type": "config_update", "value": {"x": 8}})"));
    EXPECT_EQ(RaisedBy([&] { m_manager->Process(); }), "");
    EXPECT_NE(console.Joined().find("JSON parse error of packet.\n"), std::string::npos);
    EXPECT_NE(console.Joined().find("Unsupported structure of packet.\n"), std::string::npos);
    EXPECT_EQ(Number(Variable("wallpaper_config"), "x"), 8.0);
}

TEST_F(LiveWallpaperTest, NegativeLengthDropsTheLink) {
    PassTheRetryInterval();
    ASSERT_NE(m_manager->socket, nullptr);
    // Four 0xff bytes are -1 when read as a signed 32-bit length.
    HostSends(std::string("\xff\xff\xff\xff", 4));
    m_manager->Process();
    EXPECT_EQ(m_manager->socket, nullptr);
}

TEST_F(LiveWallpaperTest, SendRefusesWhatDoesNotFitTheBuffer) {
    PassTheRetryInterval();
    HostReceives(20);
    const std::string large(static_cast<size_t>(kWallpaperBufferSize), 'x');
    EXPECT_EQ(m_manager->Send(large.data(), static_cast<int32_t>(large.size())), -1);
    const std::string fits(static_cast<size_t>(kWallpaperBufferSize - 3), 'y');
    // The result counts the prefix as well: kWallpaperBufferSize - 3 characters and 4 length bytes
    // make kWallpaperBufferSize + 1.
    EXPECT_EQ(m_manager->Send(fits.data(), static_cast<int32_t>(fits.size())), kWallpaperBufferSize + 1);
}

TEST_F(LiveWallpaperTest, SocketsAreRefusedInAWallpaper) {
    // The refusal rests on WallpaperMode, which SetUp turned on.
    const std::string raised = RaisedBy([&] { Call("network_create_socket", {Real(0)}); });
    EXPECT_NE(raised.find("Error :: network_create_socket invalid in a Live Wallpaper\n"), std::string::npos);
}

} // namespace
