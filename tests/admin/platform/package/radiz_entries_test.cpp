// Serving entries: round trips through the independent writer, decoding on
// first request, and faults that spoil only their own entry.

#include "admin/platform/encoders/base64.h"
#include "admin/platform/encoders/compress.h"
#include "admin/platform/encoders/encrypt.h"
#include "package_fixture.h"
#include "runtime/core/deru_error.h"

namespace radiz_test {
namespace {

// Returns "" if encoding fails. The encoder hands over a malloc'ed buffer, so it is copied and
// then freed here.
std::string Base64Of(const std::string& bytes) {
    unsigned char* text = nullptr;
    unsigned long length = 0;
    if (!Base64_Encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), &text, &length)) return "";
    std::string result(reinterpret_cast<char*>(text), length);
    std::free(text);
    return result;
}

// Covers the sizes and contents that packing and base64 may treat differently: nothing, one byte,
// 70000 random bytes, and about 80 KB of repetitive text. The seeds are fixed, so each run sees
// the same data.
std::vector<EmbeddedFile> SampleFiles() {
    std::string long_text;
    for (int i = 0; i < 3000; ++i) long_text += "line " + std::to_string(i) + " of a longer text\n";
    return {
        {"random.bin", RandomBytes(70000, 5)},
        {"empty", ""},
        {"one", "x"},
        {"Readme.txt", long_text},
        {"skewed.bin", RandomBytes(20000, 6, 3)},
    };
}

using RadizEntryTest = PackageTest;

// Every storage variant the writer offers must come back byte for byte, and
// `cmp` agrees with the bytes written out again.
TEST_F(RadizEntryTest, ServesEveryEntryByteIdenticalInEveryStorageForm) {
    // Width 0 writes the base64 text without line breaks. Width 3 breaks it inside its groups of
    // four characters, so the reader has to join lines before decoding.
    const std::vector<std::vector<std::string>> forms = {
        {}, {"--pack"}, {"--scramble"}, {"--pack", "--scramble"}, {"--line-width", "0"}, {"--line-width", "3", "--pack"},
    };
    const std::string script = "function main() { return 42; }\n";
    int round = 0;
    for (const auto& form : forms) {
        SCOPED_TRACE(::testing::PrintToString(form));
        WriterOptions options;
        options.script = script;
        options.files = SampleFiles();
        options.extra_arguments = form;
        // Each form gets a package name of its own, which keeps the files of earlier rounds in
        // place.
        const std::string path = WritePackage(options, "form" + std::to_string(round++) + ".radiz");
        RADIZ reader{sstring(path.c_str())};

        VFS_FileInfo info;
        const VFS_ContentType code = reader.GetCode(info);
        EXPECT_EQ(EntryBytes(code, info.size), script);
        // The zero stands one place beyond info.size and is not counted in it.
        EXPECT_EQ(code[info.size], 0) << "the script is usable as 8-bit text";
        for (const EmbeddedFile& file : options.files) {
            SCOPED_TRACE(file.name);
            const VFS_ContentType bytes = reader.FileContent(sstring(file.name.c_str()), info);
            // Stops at the first difference, so the copy written below for cmp is known to hold
            // the right bytes.
            ASSERT_EQ(EntryBytes(bytes, info.size), file.bytes);
            const std::string copy = dir_.File("copy");
            WriteWholeFile(copy, EntryBytes(bytes, info.size));
            const std::string original = dir_.File("original");
            WriteWholeFile(original, file.bytes);
            EXPECT_EQ(RunProgram({"cmp", original, copy}).exit_status, 0);
        }
    }
}

// Writer and packer are written apart; their packed data must agree bit for
// bit, or packages from one would not be readable by the other's partner.
TEST_F(RadizEntryTest, WriterAndPackerAgreeBitForBit) {
    // Lengths run from 1500 to 9000 bytes. Even seeds pass 5 and odd ones 256 as the last argument
    // of RandomBytes, so different kinds of data go through both packers.
    for (unsigned seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE(seed);
        const std::string bytes = RandomBytes(seed * 1500, seed, seed % 2 == 0 ? 5 : 256);
        WriterOptions options;
        options.files = {{"f", bytes}};
        // Line width 0 keeps the stored text in one piece, so that it can be compared directly
        // with the unbroken output of Base64Of.
        options.extra_arguments = {"--pack", "--line-width", "0"};
        const std::string written = ReadWholeFile(WritePackage(options, "seed" + std::to_string(seed) + ".radiz"));
        const std::string opening = "<FILE NAME=\"f\">\n";
        // The data lies between the line end after the opening tag and the line end before the
        // closing tag; neither belongs to it.
        const std::size_t start = written.find(opening) + opening.size();
        const std::string stored = written.substr(start, written.find("\n</FILE>") - start);

        unsigned char* packed = nullptr;
        unsigned long packed_length = 0;
        ASSERT_TRUE(Compress_Pack(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), &packed,
                                  &packed_length));
        const std::string ours = Base64Of(std::string(reinterpret_cast<char*>(packed), packed_length));
        // The packed buffer belongs to the caller and is released with free once it has been
        // copied into a string.
        std::free(packed);
        EXPECT_EQ(stored, ours);
    }
}

// Opens one package with many header tags, files and properties and checks what the reader reports
// without decoding any entry.
TEST_F(RadizEntryTest, ReportsHeaderManifestAndNames) {
    WriterOptions options;
    options.name = "Inventory";
    options.script = "x";
    options.files = {{"b", "1"}, {"B", "2"}, {"a", "3"}, {"ab", "4"}, {"Zed", "5"}};
    options.extra_arguments = {"--header", "DESCRIPTION=Keeps  the   stock  ", "--header", "CHECKSUM=abc",
                               "--header", "ENFORCEVERSION=TRUE", "--header", "OWNER=ops",
                               "--property", "count=VALUE,INSTANCE", "--property", "run=METHOD,INSTANCE",
                               "--property", "later=INSTANCE,METHOD", "--property", "init=METHOD=fast",
                               "--property", "bare="};
    RADIZ reader{sstring(WritePackage(options).c_str())};
    EXPECT_EQ(ToStd(reader.ComponentID()), "Inventory");
    EXPECT_EQ(ToStd(reader.Description()), "Keeps the stock") << "blanks as the markup delivers them";
    EXPECT_EQ(ToStd(reader.CheckSum()), "abc");
    EXPECT_EQ(ToStd(reader.FileKind()), "object");
    EXPECT_EQ(ToStd(reader.CompilerVersion()), "1.0");
    EXPECT_TRUE(reader.IsEnforceVersion());
    EXPECT_EQ(ToStd(reader.CodeType()), "ecma");
    EXPECT_EQ(ToStd(reader.MetaData().at(sstring("OWNER"))), "ops");
    // Nine are the six tags a valid package needs plus DESCRIPTION, CHECKSUM and OWNER.
    // ENFORCEVERSION is one of the six, so passing it sets its value and adds no tag.
    EXPECT_EQ(reader.MetaData().size(), 9u);

    const auto ToNames = [](const std::unique_ptr<RadizNameList>& list) {
        std::vector<std::string> names;
        for (const sstring& name : *list) names.push_back(ToStd(name));
        return names;
    };
    const std::vector<std::string> names = ToNames(reader.AllFileNames());
    // Names come back sorted by code unit and not in package order: capitals precede small
    // letters, so "Zed" stands before "a".
    EXPECT_EQ(names, (std::vector<std::string>{"B", "Zed", "a", "ab", "b"}));

    // "init" has the word METHOD=fast: only a bare first word METHOD exports.
    EXPECT_EQ(ToNames(reader.ExportedMethods()), (std::vector<std::string>{"run"}));
    // "count" is listed because its first word is VALUE. "later" starts with INSTANCE and "bare"
    // has no word at all, so neither list contains them.
    EXPECT_EQ(ToNames(reader.ExportedProperties()), (std::vector<std::string>{"count"}));

    const RadizPropertyList& properties = reader.ComponentData();
    ASSERT_EQ(properties.size(), 5u);
    // Unlike file names, properties keep the order of their declaration, so index 3 is the fourth
    // one given to the writer.
    EXPECT_EQ(ToStd(properties[3].first), "init");
    ASSERT_EQ(properties[3].second.size(), 1u);
    // Only the first equals sign separates the name from its words; the second one stays part of
    // the word.
    EXPECT_EQ(ToStd(properties[3].second[0]), "METHOD=fast");
    EXPECT_TRUE(properties[4].second.empty());
}

TEST_F(RadizEntryTest, DecodesOnceAndKeepsTheBytes) {
    WriterOptions options;
    options.files = {{"data", RandomBytes(5000, 9)}};
    options.extra_arguments = {"--pack"};
    RADIZ reader{sstring(WritePackage(options).c_str())};
    VFS_FileInfo info;
    // The size is available before anything is decoded, because it is taken from the declaration.
    EXPECT_TRUE(reader.FileInfo(sstring("data"), info));
    EXPECT_EQ(info.size, 5000);
    const VFS_ContentType first = reader.FileContent(sstring("data"));
    const VFS_ContentType second = reader.FileContent(sstring("data"), info);
    // Compares the pointers, not the contents: a second request must not decode again or move the
    // buffer.
    EXPECT_EQ(first, second) << "repeated requests return the same bytes";
    // One zero byte follows the 5000 bytes of an ordinary file too, as it does after the script.
    EXPECT_EQ(first[5000], 0);
    reader.FreeFileContent(first);
    // Content that was handed back can still be requested afterwards and is complete.
    EXPECT_EQ(FileBytes(reader, sstring("data")), options.files[0].bytes);

    // A missing name is an ordinary answer, nullptr or false, while a damaged entry throws.
    EXPECT_EQ(reader.FileContent(sstring("absent"), info), nullptr);
    EXPECT_EQ(reader.FileContent(sstring("DATA")), nullptr) << "names compare exactly";
    EXPECT_FALSE(reader.FileInfo(sstring("absent"), info));
    EXPECT_EQ(reader.GetCode(info), nullptr) << "no script declared";
    EXPECT_TRUE(!reader.CodeType());
}

TEST_F(RadizEntryTest, DamagedEntriesFailAloneAndOnEveryRequest) {
    const std::string hello = "aGVsbG8=";  // "hello"
    // The checksum in a declaration is the MD5 of the decoded bytes, in upper case, and not of the
    // base64 text.
    const std::string hello_csum = "5D41402ABC4B2A76B9719D911017C592";
    // Each row damages one thing about an entry that would otherwise decode to "hello". An empty
    // SIZE counts as a mismatch, not as a size left out. The rows with seven and three base64
    // characters fail because the length is no multiple of four.
    const struct {
        const char* name;
        std::string declaration;
        std::string data;
        std::string message;
    } cases[] = {
        {"wrong checksum", R"(SIZE="5" CSUM="00000000000000000000000000000000")", hello, "Checksum mismatch."},
        {"checksum in lower case", R"(SIZE="5" CSUM="5d41402abc4b2a76b9719d911017c592")", hello, "Checksum mismatch."},
        {"wrong size", R"(SIZE="6")", hello, "Size mismatch between RADIZ declaration and actual decoding"},
        {"negative size", R"(SIZE="-5")", hello, "Size mismatch between RADIZ declaration and actual decoding"},
        {"huge size", R"(SIZE="99999999999")", hello, "Size mismatch between RADIZ declaration and actual decoding"},
        {"empty size", R"(SIZE="")", hello, "Size mismatch between RADIZ declaration and actual decoding"},
        {"unknown encryption", R"(SIZE="5" ENCRYPTION="AES")", hello, "Unknown encryption type: AES"},
        {"unknown compression", R"(SIZE="5" COMPRESSION="2.0")", hello, "Unknown compression: 2.0"},
        {"not packed data", R"(SIZE="5" COMPRESSION="1.0")", hello, "Uncompression failed."},
        {"base64 not in fours", R"(SIZE="5")", "aGVsbG8", "Base64 decoding of data failed."},
        {"base64 checked before the kinds", R"(SIZE="5" ENCRYPTION="AES")", "aGV", "Base64 decoding of data failed."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The damaged entry is placed before an intact one in both the manifest and the data, so a
        // fault that spread to later entries would show in "good".
        const std::string text = HandPackage(R"(<FILEDECL NAME="bad" )" + c.declaration +
                                                 R"(/><FILEDECL NAME="good" SIZE="5" CSUM=")" + hello_csum + R"("/>)",
                                             R"(<FILE NAME="bad">)" + c.data + R"(</FILE><FILE NAME="good">)" + hello +
                                                 "</FILE>");
        // Opening must succeed in each case: faults in an entry come up only when that entry is
        // requested.
        RADIZ reader{sstring(WriteText(text).c_str())};
        // The second request must throw the same error, so a failed first attempt may not leave a
        // half-decoded entry that is then served.
        for (int attempt = 0; attempt < 2; ++attempt) {
            EXPECT_EQ(ErrorOf([&] { reader.FileContent(sstring("bad")); }), std::make_pair(0, c.message));
        }
        VFS_FileInfo info;
        EXPECT_EQ(FileBytes(reader, sstring("good")), "hello");
        EXPECT_TRUE(reader.FileInfo(sstring("bad"), info)) << "FileInfo decodes nothing and never fails";
    }
}

TEST_F(RadizEntryTest, FiledataAttributesOverrideTheDeclaration) {
    WriterOptions options;
    options.files = {{"data", "some data to pack, some data to pack"}};
    options.extra_arguments = {"--pack"};
    const std::string written = ReadWholeFile(WritePackage(options));
    // Move the packing kind and the size from the declaration to the data tag.
    std::string text = written;
    // The first match is the one in the manifest, which stands before the data section.
    const std::size_t declared = text.find(R"( COMPRESSION="1.0")");
    ASSERT_NE(declared, std::string::npos);
    text.erase(declared, std::string(R"( COMPRESSION="1.0")").size());
    const std::size_t size_at = text.find(R"(SIZE="36")");
    ASSERT_NE(size_at, std::string::npos);
    // The text is 36 bytes long (17 + 2 + 17), so a declared size of 7 would fail the size check
    // if the data tag did not override it.
    text.replace(size_at, 9, R"(SIZE="7")");
    const std::size_t data_tag = text.find(R"(<FILE NAME="data">)");
    // Replaces exactly the 18 characters of the plain opening tag with one that carries the true
    // size and the packing kind.
    text.replace(data_tag, 18, R"(<FILE NAME="data" SIZE="36" COMPRESSION="1.0">)");

    RADIZ reader{sstring(WriteText(text).c_str())};
    VFS_FileInfo info;
    ASSERT_TRUE(reader.FileInfo(sstring("data"), info));
    EXPECT_EQ(info.size, 7) << "before decoding, the declaration";
    // Decoding works only if both attributes of the data tag are used: the kind to unpack at all,
    // the size to pass the check.
    EXPECT_EQ(FileBytes(reader, sstring("data")), options.files[0].bytes);
    ASSERT_TRUE(reader.FileInfo(sstring("data"), info));
    EXPECT_EQ(info.size, 36) << "after decoding, the data tag's size";

    // An empty kind on the data tag leaves the declared one in force.
    std::string empty_kind = written;
    const std::size_t plain_tag = empty_kind.find(R"(<FILE NAME="data">)");
    // Starts again from the unchanged package, whose declaration still says COMPRESSION="1.0". If
    // the empty value won, the packed bytes would be served as they are.
    empty_kind.replace(plain_tag, 18, R"(<FILE NAME="data" COMPRESSION="">)");
    RADIZ second{sstring(WriteText(empty_kind, "second.radiz").c_str())};
    EXPECT_EQ(FileBytes(second, sstring("data")), options.files[0].bytes);

    // An attribute given twice on the data tag spoils the entry.
    std::string doubled = written;
    const std::size_t doubled_tag = doubled.find(R"(<FILE NAME="data">)");
    doubled.replace(doubled_tag, 18, R"(<FILE NAME="data" SIZE="1" SIZE="2">)");
    // The package opens in spite of the doubled attribute; the error is raised only when the entry
    // is requested.
    RADIZ third{sstring(WriteText(doubled, "third.radiz").c_str())};
    EXPECT_EQ(ErrorOf([&] { third.FileContent(sstring("data")); }), std::make_pair(0, std::string("Duplicate attribute tag: SIZE")));
}

TEST_F(RadizEntryTest, ScriptDeclaredWithoutDataCannotBeRead) {
    const std::string text = HandPackage(R"(<CODE SCRIPT="ecma" SIZE="5"/>)", "");
    // A declared script without data does not prevent opening, and its type is known from the
    // declaration alone.
    RADIZ reader{sstring(WriteText(text).c_str())};
    EXPECT_EQ(ToStd(reader.CodeType()), "ecma");
    // This differs from a package that declares no script, where GetCode returns nullptr and
    // throws nothing.
    EXPECT_EQ(ErrorOf([&] { reader.GetCode(); }),
              std::make_pair(0, std::string("Internal libehtml inconsistency, missing book mark")));
}

TEST_F(RadizEntryTest, LaterDataTagsWin) {
    // "b25l" decodes to "one" and "dHdv" to "two". Both are three bytes long, so the declared size
    // fits either of them and only the content shows which tag was used.
    const std::string text =
        HandPackage(R"(<CODE SCRIPT="ecma" SIZE="3"/><FILEDECL NAME="f" SIZE="3"/>)",
                    R"(<CODE>b25l</CODE><FILE NAME="f">b25l</FILE><CODE>dHdv</CODE><FILE NAME="f">dHdv</FILE>)");
    RADIZ reader{sstring(WriteText(text).c_str())};
    VFS_FileInfo info;
    EXPECT_EQ(CodeBytes(reader), "two");
    EXPECT_EQ(FileBytes(reader, sstring("f")), "two");
}

// The scrambler key is a setting: a deployment's own key reads its own
// packages, and the default key cannot.
TEST_F(RadizEntryTest, PackagesWrittenWithAnotherKeyNeedThatKey) {
    WriterOptions options;
    options.files = {{"data", "private settings"}};
    // No --scramble is given, yet the key still matters, because packed data is itself scrambled
    // with the generic key. The hex digits are the same five bytes as the key array below.
    options.extra_arguments = {"--pack", "--key", "0102030405"};
    const std::string path = WritePackage(options);
    {
        RADIZ reader{sstring(path.c_str())};
        // With the wrong key the package still opens, and the fault appears as failed unpacking,
        // not as a message about the key.
        EXPECT_EQ(ErrorOf([&] { reader.FileContent(sstring("data")); }), std::make_pair(0, std::string("Uncompression failed.")));
    }
    // The key is shared by the whole process, so it has to be reset however the test ends, or
    // later tests in the same process would read their packages with this one.
    struct DefaultKeyOnExit {
        ~DefaultKeyOnExit() { Encrypt_SetGenericKey(nullptr, 0); }
    } restore;
    const unsigned char key[5] = {1, 2, 3, 4, 5};
    Encrypt_SetGenericKey(key, sizeof key);
    // Uses a new reader for the same file, created after the key is set. It is destroyed before
    // the key is reset, since locals go in reverse order of declaration.
    RADIZ reader{sstring(path.c_str())};
    EXPECT_EQ(FileBytes(reader, sstring("data")), "private settings");
}

// A stored packed stream that claims four gigabytes is refused at once.
TEST_F(RadizEntryTest, ForgedPackedLengthIsRefused) {
    // Builds a packed stream by hand. The mark takes 9 bytes and 3 zeros pad it to 12; four
    // big-endian numbers of 4 bytes follow, up to offset 28. One table entry of 8 bytes ends at
    // 36, where the 16 bytes of stream begin.
    std::string packed = "ADCMPv1.0";
    packed += std::string(3, '\0');
    // The length is passed explicitly in these lines because most of the pieces contain zero
    // bytes, at which a plain C string would end. The value is 4294967280, or 2 to the power 32
    // less 16.
    packed += std::string("\xFF\xFF\xFF\xF0", 4);           // unpacked length
    packed += std::string("\0\0\0\x01", 4);                 // one symbol
    packed += std::string("\0\0\0\x1C", 4);                 // table at 28
    packed += std::string("\0\0\0\x24", 4);                 // stream at 36
    packed += std::string("\x41\0\0\0\xFF\xFF\xFF\xF0", 8);  // 'A' occurs that often
    packed += std::string(16, '\0');
    std::vector<unsigned char> scrambled(packed.begin(), packed.end());
    // Packed data is stored scrambled, so the forged stream must be scrambled too; otherwise it
    // would be refused before its lengths are looked at.
    Encrypt_Generic(scrambled.data(), scrambled.size());
    // As a 32-bit number, -16 has the same bits as the claimed length, so comparing the two sizes
    // would not expose the forgery. The refusal has to come from the unpacker.
    const std::string text = HandPackage(R"(<FILEDECL NAME="bomb" SIZE="-16" COMPRESSION="1.0"/>)",
                                         R"(<FILE NAME="bomb">)" +
                                             Base64Of(std::string(scrambled.begin(), scrambled.end())) + "</FILE>");
    RADIZ reader{sstring(WriteText(text).c_str())};
    EXPECT_EQ(ErrorOf([&] { reader.FileContent(sstring("bomb")); }), std::make_pair(0, std::string("Uncompression failed.")));
}

}  // namespace
}  // namespace radiz_test
