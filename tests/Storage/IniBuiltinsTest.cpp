// The ini_* built-ins on a file made from a text: reads with defaults,
// writes of strings and numbers, deletes, the text ini_close returns, and
// the errors of every built-in while no file is open.
#include "Storage/IniBuiltins.h"
#include "../Core/RuntimeTestSupport.h"
#include "Run/InitFunctions.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace runtime_test;

// Runs the ini_* built-ins by name and compares what they return as text. Call turns string,
// number and undefined results alike into a std::string, so one kind of check fits them all. The
// built-ins share one current file: ini_open_from_string sets it, reads and edits work on it, and
// ini_close gives it up, so the order of calls inside a test matters. Resetting that state before
// and after each test keeps a file left open from reaching the next one.
class IniBuiltinsTest : public testing::Test, protected TestValues {
protected:
    void SetUp() override {
        BeginRuntimeTest();
        m_registry.Install();
        InitFileFunctions();
        Ini_ResetState();
    }
    void TearDown() override {
        Ini_ResetState();
        m_values.clear();
        m_registry.Remove();
        EndRuntimeTest();
    }

    // The result's text (strings) or number, with the error raised if any.
    std::string Call(const char* name, std::initializer_list<RValue*> args, std::string* raised = nullptr) {
        RValueHolder result;
        // A caller that passes no place for the error gets a failed check if one is raised; a
        // caller that passes raised must look at the text itself.
        const std::string error = RaisedBy([&] { CallBuiltin(result, name, args); });
        if (raised != nullptr)
            *raised = error;
        else
            EXPECT_EQ(error, "") << name;
        if ((result.kind & KIND_MASK) == VALUE_STRING) return RValueGetCString(&result);
        if ((result.kind & KIND_MASK) == VALUE_UNDEFINED) return "undefined";
        char text[64];
        // %g drops trailing zeros, so 7.0 comes back as "7" and 2.5 as "2.5".
        std::snprintf(text, sizeof text, "%g", RValueToReal(&result));
        return text;
    }

    EmptyBuiltinRegistry m_registry;
};

TEST_F(IniBuiltinsTest, ReadWriteAndCloseFromString) {
    Call("ini_open_from_string", {Str("[s]\nname = box ; note\nn=2.5xyz\nz=none\n")});
    EXPECT_EQ(Call("ini_read_string", {Str("s"), Str("name"), Str("d")}), "box");
    // The default is a number here; Call gives "5" whether the built-in returns it as a number or
    // as a string.
    EXPECT_EQ(Call("ini_read_string", {Str("s"), Str("missing"), Real(5)}), "5");
    EXPECT_EQ(Call("ini_read_real", {Str("s"), Str("n"), Real(7)}), "2.5");
    // The default is for a missing key only: z exists but its text "none" has no leading number,
    // so the result is 0 and not 7.
    EXPECT_EQ(Call("ini_read_real", {Str("s"), Str("z"), Real(7)}), "0");
    EXPECT_EQ(Call("ini_read_real", {Str("s"), Str("missing"), Real(7)}), "7");
    EXPECT_EQ(Call("ini_key_exists", {Str("s"), Str("name")}), "1");
    EXPECT_EQ(Call("ini_key_exists", {Str("S"), Str("name")}), "0");
    EXPECT_EQ(Call("ini_section_exists", {Str("s")}), "1");
    Call("ini_write_real", {Str("t"), Str("r"), Real(1.5)});
    Call("ini_write_string", {Str("t"), Str("q"), Str("say \"hi\"")});
    Call("ini_write_string", {Str("t"), Str("i"), Real(3)});
    // A real is stored as text with six decimals, while ini_write_string keeps the number 3 as "3"
    // in the closing text below.
    EXPECT_EQ(Call("ini_read_string", {Str("t"), Str("r"), Str("")}), "1.500000");
    Call("ini_key_delete", {Str("s"), Str("z")});
    // Deleting a section that does not exist raises no error, or this Call would fail.
    Call("ini_section_delete", {Str("nothing")});
    // Reading n as 2.5 left its stored text whole, z is gone, and q is put in single quotes
    // because its value holds double ones.
    EXPECT_EQ(
        Call("ini_close", {}),
        "[s]\r\nname=\"box\"\r\nn=\"2.5xyz\"\r\n[t]\r\nr=\"1.500000\"\r\nq='say \"hi\"'\r\ni=\"3\"\r\n");
    EXPECT_EQ(GetCurrentIniFile(), nullptr);
    EXPECT_EQ(Call("ini_close", {}), "");
}

// A new file from a text replaces the current one; a missing text is empty.
TEST_F(IniBuiltinsTest, OpenFromStringReplacesTheCurrentFile) {
    Call("ini_open_from_string", {Str("[a]\nk=1\n")});
    Call("ini_open_from_string", {Undefined()});
    // A "0" instead of an error shows that a file is still open, though it has no sections.
    EXPECT_EQ(Call("ini_section_exists", {Str("a")}), "0");
    EXPECT_EQ(Call("ini_close", {}), "");
}

TEST_F(IniBuiltinsTest, ErrorsWithoutAFile) {
    const struct {
        const char* name;
        int count;
        const char* message;
    } cases[] = {
        {"ini_read_string", 3, "Trying to read from undefined INI file"},
        {"ini_read_real", 3, "Trying to read from undefined INI file"},
        {"ini_key_exists", 2, "Trying to read from undefined INI file"},
        {"ini_section_exists", 1, "Trying to read from undefined INI file"},
        {"ini_write_string", 3, "Trying to write to undefined INI file"},
        {"ini_write_real", 3, "Trying to write to undefined INI file"},
        {"ini_key_delete", 2, "Trying to change undefined INI file"},
        {"ini_section_delete", 1, "Trying to change undefined INI file"},
    };
    for (const auto& c : cases) {
        std::vector<RValue*> args;
        // Each argument is the same string, even where a number would be usual, so the check for
        // an open file has to come before any complaint about argument types.
        for (int i = 0; i < c.count; ++i)
            args.push_back(Str("x"));
        RValueHolder result;
        const std::string raised = RaisedBy([&] { CallBuiltin(result, c.name, args); });
        EXPECT_NE(raised.find(c.message), std::string::npos) << c.name << ": " << raised;
    }
    // The refused writes must not have made a current file along the way.
    EXPECT_EQ(GetCurrentIniFile(), nullptr);
}

} // namespace
