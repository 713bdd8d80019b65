// The secure map save: the machine-bound signature, the save area and buffer
// table stand-ins, and the four built-ins' round trips and refusals.
#include "Data/DSSecureSave.h"
#include "Base/BufferTable.h"
#include "Base/IBuffer.h"
#include "Core/Codec.h"
#include "DSFunctionsTestSupport.h"
#include "Data/DSJSON.h"
#include "Platform/MemoryManager.h"
#include "Storage/SaveArea.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace ds_functions_test;

// A file that cannot be opened gives an empty string rather than an error, so a missing save shows
// up in the caller's size or content check. Binary mode keeps each byte as stored, which lets the
// tests look for zero bytes.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const fs::path& path, const std::string& bytes) {
    // The sandbox names its save folder without creating it, and an output stream does not create
    // folders. A test that writes there directly, as with list.sav, therefore needs the parents
    // made first.
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string Signature() {
    // The signature comes back as a block that the caller must release with MEMORY_FREE. It is
    // copied into a string first so that no test has to track the block.
    char* signature = BuildSaveSignature();
    std::string text(signature);
    MEMORY_FREE(signature);
    return text;
}

// A private folder with a machine identifier file and a save area; the
// identifier source and the save-area folder point into it while it lives.
class SecureSandbox {
public:
    SecureSandbox() {
        std::string pattern = (fs::path(testing::TempDir()) / "secure-save-XXXXXX").string();
        // mkdtemp replaces the X characters inside the pattern itself, which is why the pattern is
        // a writable string and not a literal.
        m_root = mkdtemp(pattern.data());
        m_saveArea = m_root / "save";
        SetMachineIdentity("0123456789abcdef0123456789abcdef\n");
        SetMachineIdentifierPath(IdentityPath().c_str());
        SetSaveAreaFolder(m_saveArea.c_str());
    }
    ~SecureSandbox() {
        // Both settings live outside this object. They are dropped before the folder is removed,
        // so neither still names a deleted path when the next test starts.
        SetMachineIdentifierPath(nullptr);
        SetSaveAreaFolder(nullptr);
        // The overload taking an error code does not report removal failures by throwing. An
        // exception leaving a destructor would end the whole test run.
        std::error_code ignored;
        fs::remove_all(m_root, ignored);
    }
    // A copy would remove the same folder a second time and clear the settings while the other
    // sandbox is still in use.
    SecureSandbox(const SecureSandbox&) = delete;
    SecureSandbox& operator=(const SecureSandbox&) = delete;

    // Rewrites just the identifier file and leaves the save area alone, so a test can turn into
    // another machine halfway through and still find its earlier saves.
    void SetMachineIdentity(const std::string& bytes) const { WriteFile(IdentityPath(), bytes); }
    fs::path IdentityPath() const { return m_root / "machine-id"; }
    const fs::path& Root() const { return m_root; }
    const fs::path& SaveArea() const { return m_saveArea; }

private:
    fs::path m_root;
    fs::path m_saveArea;
};

// ---------------------------------------------------------------------------
// Signature.

TEST(DSSecureSaveSignatureTest, DerivesFromTheMachineIdentifier) {
    SecureSandbox sandbox;
    // Pinned values: a save written by an earlier build must keep loading, so
    // the scheme (position source, mix values, digest interleave) is fixed.
    struct Case {
        const char* identityFile;
        const char* signature;
    };
    // The first two rows differ in a trailing space, a carriage return and a second line, yet
    // share one signature: what counts is the first line without its trailing white space. The
    // last two rows match because an empty first line falls back to the same text as the literal
    // "NOT SUPPORTED".
    const Case cases[] = {
        {"0123456789abcdef0123456789abcdef\n",
         "5b1d484c2d697ebe5602824759efe97ce20e5c1c672b5eeaae2a43f12b38de6101204890146a2bef"},
        {"0123456789abcdef0123456789abcdef \r\nsecond line",
         "5b1d484c2d697ebe5602824759efe97ce20e5c1c672b5eeaae2a43f12b38de6101204890146a2bef"},
        // Bytes above 0x7F read as negative values; the position stays inside.
        {"\xff\xfe\x80"
         "abc\xc3\xa9",
         "7090876e8a563fea1a1715674dc4cb13c7c9c1126ec43bff005fea39dfdfa0a638cc5efdf4a139ce"},
        {"NOT SUPPORTED", "422c6870379762022a55d6d9305d23c1935896f371810c95dafedf104aa26ad3e217355f2156a042"},
        // An empty identifier counts as none.
        {"\n", "422c6870379762022a55d6d9305d23c1935896f371810c95dafedf104aa26ad3e217355f2156a042"},
    };
    for (const Case& c : cases) {
        // The identifier path stays the same from row to row and just the contents change, so a
        // signature remembered from an earlier row would fail here.
        sandbox.SetMachineIdentity(c.identityFile);
        EXPECT_EQ(Signature(), c.signature) << c.identityFile;
    }

    // No identifier file at all: "NOT SUPPORTED".
    SetMachineIdentifierPath((sandbox.Root() / "missing").c_str());
    char* identifier = nullptr;
    GetMachineIdentifier(&identifier);
    EXPECT_STREQ(identifier, "NOT SUPPORTED");
    MEMORY_FREE(identifier);
    // Index 3 is the "NOT SUPPORTED" row. A row inserted before it moves the index and breaks this
    // check.
    EXPECT_EQ(Signature(), cases[3].signature);
}

TEST(DSSecureSaveSignatureTest, CheckAcceptsOnlyThisMachinesSignature) {
    SecureSandbox sandbox;
    std::string signature = Signature();
    EXPECT_TRUE(CheckSaveSignature(signature.c_str()));
    // The pinned signatures above are 80 characters long, so 0 and 79 are the first and last
    // positions. A check that stopped comparing early would miss the later ones.
    for (size_t position : {0u, 7u, 8u, 15u, 40u, 79u}) {
        std::string changed = signature;
        // A '0' becomes '1' and any other character becomes '0', so the text differs from the real
        // signature at exactly this position.
        changed[position] = changed[position] == '0' ? '1' : '0';
        EXPECT_FALSE(CheckSaveSignature(changed.c_str())) << position;
    }
    // The signature text is intact here and just the identifier file changed, so the refusal shows
    // that the check compares against the current machine.
    sandbox.SetMachineIdentity("another machine\n");
    EXPECT_FALSE(CheckSaveSignature(signature.c_str()));
}

// ---------------------------------------------------------------------------
// Save area.

TEST(DSSecureSaveAreaTest, ResolvesNamesInsideTheSaveAreaOnly) {
    SecureSandbox sandbox;
    const std::string area = GetSaveAreaFolder();
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    struct Case {
        std::string name;
        std::string path; // "" when the name has no save-area path
    };
    // Backslashes count as separators and "." parts vanish. A ".." may undo a folder named earlier
    // in the same name: "dir/../save.dat" goes down one level and back up. "dir/../../outside.dat"
    // goes one level further and is refused. An absolute name under the working directory has that
    // prefix swapped for the save area, and one already inside the area is kept.
    const Case cases[] = {
        {"save.dat", area + "/save.dat"},
        {"dir\\sub/./save.dat", area + "/dir/sub/save.dat"},
        {"dir/../save.dat", area + "/save.dat"},
        {"../outside.dat", ""},
        {"dir/../../outside.dat", ""},
        {std::string(cwd) + "/level/save.dat", area + "/level/save.dat"},
        {area + "/already/inside.dat", area + "/already/inside.dat"},
        {"/definitely-not-here/elsewhere.dat", ""},
        {"", ""},
        {".", ""},
    };
    // The buffer is shared by all rows, so a refused name must actively empty it. Otherwise
    // "../outside.dat" would still show the path from the row before.
    char out[1024];
    for (const Case& c : cases) {
        GetSaveAreaPath(out, sizeof out, c.name.c_str());
        EXPECT_EQ(std::string(out), c.path) << c.name;
    }
    // A path that does not fit is not cut short.
    GetSaveAreaPath(out, static_cast<int32_t>(area.size() + 4), "save.dat");
    // "/save.dat" adds 9 characters to the area path, but there is room for just 4 more,
    // terminator included. The result is an empty string, not a shorter path that would name
    // another file.
    EXPECT_STREQ(out, "");
}

TEST(DSSecureSaveAreaTest, WriteCreatesFoldersAndReportsFailure) {
    SecureSandbox sandbox;
    // The save folder itself does not exist yet, nor do a and a/b, so this write has to create
    // three levels.
    EXPECT_TRUE(WriteSaveAreaFile("a/b/c.dat", "xyz", 3));
    EXPECT_EQ(ReadFile(sandbox.SaveArea() / "a/b/c.dat"), "xyz");
    EXPECT_TRUE(WriteSaveAreaFile("a/b/c.dat", "q", 1)); // a new file replaces the old
    EXPECT_EQ(ReadFile(sandbox.SaveArea() / "a/b/c.dat"), "q");
    // A folder where the file should be, a file where a folder should be, and
    // a name outside the save area all fail.
    EXPECT_FALSE(WriteSaveAreaFile("a/b", "x", 1));
    EXPECT_FALSE(WriteSaveAreaFile("a/b/c.dat/d.dat", "x", 1));
    EXPECT_FALSE(WriteSaveAreaFile("../escape.dat", "x", 1));
    // The save area is the folder "save" directly under the root, so a name that climbed one level
    // would have landed here.
    EXPECT_FALSE(fs::exists(sandbox.Root() / "escape.dat"));
}

// ---------------------------------------------------------------------------
// Built-ins.

class DSSecureSaveTest : public DsBuiltinsTest {
protected:
    // Buffers sit in a table outside the fixture and some tests leave theirs behind, so the table
    // is emptied here, before the base fixture shuts down.
    void TearDown() override {
        DeleteAllBuffers();
        DsBuiltinsTest::TearDown();
    }

    // A map {"name": "hero", "level": 7, "items": [1, "two"], "pos": {"x": 0.5}}.
    RValue* FilledMap() {
        RValue* map = NewMap();
        Call("ds_map_add", {map, Str("name"), Str("hero")});
        Call("ds_map_add", {map, Str("level"), Real(7)});
        // The list and the inner map are attached with the add_list and add_map calls, which mark
        // them as nested containers. Their contents then go into the JSON text instead of a bare
        // reference number.
        RValue* items = NewList();
        Call("ds_list_add", {items, Real(1), Str("two")});
        Call("ds_map_add_list", {map, Str("items"), items});
        RValue* pos = NewMap();
        Call("ds_map_add", {pos, Str("x"), Real(0.5)});
        Call("ds_map_add_map", {map, Str("pos"), pos});
        return map;
    }

    // Checks a loaded map against FilledMap.
    void ExpectFilledMap(const RValue& loaded) {
        // An ASSERT in a helper leaves just the helper. The calling test carries on, which is
        // harmless where this check is its last step.
        ASSERT_EQ(loaded.kind, static_cast<uint32_t>(VALUE_REF));
        // The reference keeps its type in the upper 32 bits of v64 and its index in the lower 32.
        ASSERT_EQ(static_cast<int32_t>(loaded.v64 >> 32), kDsMapTypeId);
        RValue* map = Keep(loaded);
        EXPECT_EQ(Text(Call("ds_map_find_value", {map, Str("name")})), "hero");
        EXPECT_TRUE(IsReal(Call("ds_map_find_value", {map, Str("level")}), 7));
        EXPECT_TRUE(IsReal(Call("ds_map_size", {map}), 4));
        RValue* items = Keep(Call("ds_map_find_value", {map, Str("items")}));
        // A missing key comes back as undefined. Stopping here keeps that value from being used as
        // a list reference in the calls below.
        ASSERT_NE(items->kind, static_cast<uint32_t>(VALUE_UNDEFINED));
        EXPECT_TRUE(IsReal(Call("ds_list_size", {items}), 2));
        EXPECT_EQ(Text(Call("ds_list_find_value", {items, Real(1)})), "two");
        RValue* pos = Keep(Call("ds_map_find_value", {map, Str("pos")}));
        ASSERT_NE(pos->kind, static_cast<uint32_t>(VALUE_UNDEFINED));
        EXPECT_TRUE(IsReal(Call("ds_map_find_value", {pos, Str("x")}), 0.5));
    }

    // The map's JSON text as the writer gives it.
    static std::string JSONOf(const RValue* map) {
        char* text = nullptr;
        // The cast drops the type in the upper half of v64 and leaves the map index. The writer
        // hands over a block that is freed here once copied.
        DsMapToJSONString(static_cast<int32_t>(map->v64), &text);
        std::string json = text != nullptr ? text : "";
        if (text != nullptr) MEMORY_FREE(text);
        return json;
    }

    // Decodes the base64 part of a secure save text, keeping the zero bytes.
    static std::string DecodedPayload(const std::string& saved) {
        const std::string base64 = saved.substr(kSaveSignatureLength);
        // Base64 turns 4 characters into at most 3 bytes, so a buffer as long as the encoded text
        // is large enough.
        std::string decoded(base64.size(), '\0');
        const int64_t n = Base64DecodeBuffer(base64.c_str(), decoded.size(), decoded.data(), false);
        // The text is cut to the decoded byte count, not at the first zero, because the payload
        // itself ends in a zero byte that the tests compare.
        decoded.resize(static_cast<size_t>(n));
        return decoded;
    }

    // The load tests pass this reference form, while the save tests pass the bare index as a
    // number, so both ways of naming a buffer are exercised.
    RValue* Buffer(int32_t index) { return Ref(0x8000001, index); }

    // As a member, the sandbox is built before SetUp runs and destroyed after TearDown, so the
    // folder outlasts every step of a test.
    SecureSandbox m_sandbox;
};

TEST_F(DSSecureSaveTest, FileRoundTrip) {
    RValue* map = FilledMap();
    EXPECT_TRUE(IsReal(Call("ds_map_secure_save", {map, Str("slot/one.sav")}), 0));

    const std::string saved = ReadFile(m_sandbox.SaveArea() / "slot/one.sav");
    // This has to stop the test on a short or missing file: the substr at the signature length
    // inside DecodedPayload throws when the text is shorter than that.
    ASSERT_GT(saved.size(), static_cast<size_t>(kSaveSignatureLength));
    EXPECT_EQ(saved.substr(0, kSaveSignatureLength), Signature());
    EXPECT_EQ(saved.find('\0'), std::string::npos); // no terminator in the file
    // The payload is the writer's JSON text and its zero byte.
    EXPECT_EQ(DecodedPayload(saved), JSONOf(map) + std::string(1, '\0'));

    ExpectFilledMap(Call("ds_map_secure_load", {Str("slot/one.sav")}));
}

TEST_F(DSSecureSaveTest, EmptyMapSavesTheWritersText) {
    RValue* map = NewMap();
    Call("ds_map_secure_save", {map, Str("empty.sav")});
    // The expected text comes from the writer itself, so this test does not fix what an empty map
    // looks like, just that it is stored unchanged.
    const std::string json = JSONOf(map);
    ASSERT_FALSE(json.empty());
    EXPECT_EQ(DecodedPayload(ReadFile(m_sandbox.SaveArea() / "empty.sav")), json + std::string(1, '\0'));
    RValue* loaded = Keep(Call("ds_map_secure_load", {Str("empty.sav")}));
    ASSERT_EQ(loaded->kind, static_cast<uint32_t>(VALUE_REF));
    EXPECT_TRUE(IsReal(Call("ds_map_size", {loaded}), 0));
}

TEST_F(DSSecureSaveTest, BufferRoundTripAtTheSeekPosition) {
    RValue* map = FilledMap();
    // The 16 starting bytes cannot hold the signature, let alone the payload, so the save has to
    // make the buffer grow.
    const int32_t index = CreateBuffer(16, BUFFER_KIND_GROW, 1);
    IBuffer* buffer = GetBufferByIndex(index);
    buffer->Seek(0, 10);
    EXPECT_TRUE(IsReal(Call("ds_map_secure_save_buffer", {map, Real(index)}), 0));

    const std::string stored(reinterpret_cast<const char*>(buffer->GetData()),
                             static_cast<size_t>(buffer->GetUsedSize()));
    EXPECT_EQ(stored.substr(10, kSaveSignatureLength), Signature());
    EXPECT_EQ(buffer->GetPosition(), buffer->GetUsedSize()); // the text, no terminator

    // Read from where the text starts, the map comes back; from anywhere else
    // the signature does not match.
    EXPECT_TRUE(IsReal(Call("ds_map_secure_load_buffer", {Buffer(index)}), -1));
    // The save left the position at the end of the text, so it must be moved back to offset 10
    // where the signature begins.
    buffer->Seek(0, 10);
    ExpectFilledMap(Call("ds_map_secure_load_buffer", {Buffer(index)}));
}

TEST_F(DSSecureSaveTest, RefusedSavesLoadAsMinusOne) {
    RValue* map = FilledMap();
    Call("ds_map_secure_save", {map, Str("good.sav")});
    const std::string saved = ReadFile(m_sandbox.SaveArea() / "good.sav");

    struct Case {
        const char* what;
        std::string bytes;
    };
    std::string changedSignature = saved;
    changedSignature[33] = changedSignature[33] == 'a' ? 'b' : 'a';
    const Case cases[] = {
        {"changed signature character", changedSignature},
        {"short file", saved.substr(0, kSaveSignatureLength - 1)},
        {"empty file", ""},
    };
    for (const Case& c : cases) {
        WriteFile(m_sandbox.SaveArea() / "bad.sav", c.bytes);
        EXPECT_TRUE(IsReal(Call("ds_map_secure_load", {Str("bad.sav")}), -1)) << c.what;

        // The buffer is exactly as long as the row's bytes, which is 0 for the empty row. A loader
        // that read a full signature regardless would run off its end.
        const int32_t index = CreateBuffer(static_cast<int32_t>(c.bytes.size()), BUFFER_KIND_FIXED, 1);
        GetBufferByIndex(index)->WriteRaw(c.bytes.data(), 1, static_cast<int32_t>(c.bytes.size()));
        // Writing moves the position to the end. Without this step each row would be refused for
        // having nothing left to read, whatever its bytes were.
        GetBufferByIndex(index)->Seek(0, 0);
        EXPECT_TRUE(IsReal(Call("ds_map_secure_load_buffer", {Buffer(index)}), -1)) << c.what;
        DeleteBufferByIndex(index);
    }

    // A missing file, a name that leaves the save area and an index with no live buffer all give
    // the same -1 as a bad signature. None of them raises an error.
    EXPECT_TRUE(IsReal(Call("ds_map_secure_load", {Str("missing.sav")}), -1));
    EXPECT_TRUE(IsReal(Call("ds_map_secure_load", {Str("../good.sav")}), -1));
    EXPECT_TRUE(IsReal(Call("ds_map_secure_load_buffer", {Buffer(3)}), -1));

    // Written on another machine.
    m_sandbox.SetMachineIdentity("some other machine\n");
    // good.sav itself is unchanged since it was saved, so the refusal comes from the changed
    // identifier alone.
    EXPECT_TRUE(IsReal(Call("ds_map_secure_load", {Str("good.sav")}), -1));
}

TEST_F(DSSecureSaveTest, SignedTextThatIsNotAMapGivesMapReferenceMinusOne) {
    // The 6 bytes are the five characters of "[1,2]" and the zero byte that a real payload also
    // carries.
    std::string base64(Base64EncodedLength(6), '\0');
    Base64EncodeBuffer("[1,2]", 6, base64.data(), base64.size() + 1);
    // The signature is valid, so loading gets past that check and fails at the JSON step, where
    // the result is a map reference with index -1 and not the plain number -1.
    WriteFile(m_sandbox.SaveArea() / "list.sav", Signature() + base64);
    const RValue& loaded = Call("ds_map_secure_load", {Str("list.sav")});
    EXPECT_EQ(loaded.kind, static_cast<uint32_t>(VALUE_REF));
    EXPECT_EQ(loaded.v64, MakeDsHandle(kDsMapTypeId, -1));
}

TEST_F(DSSecureSaveTest, FailedWriteReportsFailure) {
    RValue* map = FilledMap();
    // A folder with the save's own name makes the write fail although the name resolves inside the
    // save area.
    fs::create_directories(m_sandbox.SaveArea() / "taken.sav");
    EXPECT_TRUE(IsReal(Call("ds_map_secure_save", {map, Str("taken.sav")}), -1));
    EXPECT_TRUE(IsReal(Call("ds_map_secure_save", {map, Str("../outside.sav")}), -1));
    EXPECT_FALSE(fs::exists(m_sandbox.Root() / "outside.sav"));

    // A fixed buffer too small for the text reports the write's failure.
    const int32_t index = CreateBuffer(40, BUFFER_KIND_FIXED, 1);
    // 40 bytes are fewer than the signature alone needs. The -2 sets a failed buffer write apart
    // from the -1 that a failed file save gives.
    EXPECT_TRUE(IsReal(Call("ds_map_secure_save_buffer", {map, Real(index)}), -2));
}

TEST_F(DSSecureSaveTest, MisuseMessages) {
    RValue* map = NewMap();
    EXPECT_NE(Raised("ds_map_secure_save", {Real(7), Str("x.sav")}).find("invalid reference to (ds_map)"),
              std::string::npos);
    EXPECT_NE(Raised("ds_map_secure_save_buffer", {Real(7), Real(0)}).find("invalid reference to (ds_map)"),
              std::string::npos);
    // The map is valid here, so the call gets as far as the buffer index, and the message names
    // the index it was given.
    EXPECT_NE(Raised("ds_map_secure_save_buffer", {map, Real(5)}).find("Illegal Buffer Index 5"),
              std::string::npos);
    EXPECT_FALSE(fs::exists(m_sandbox.SaveArea() / "x.sav"));
}

} // namespace
