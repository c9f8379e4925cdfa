// The header checksum and the checksum helpers, checked against md5sum and
// against packages made by the independent writer.

#include "admin/platform/package/radiz_checksum.h"

#include "package_fixture.h"
#include "runtime/core/deru_error.h"

namespace radiz_test {
namespace {

// Gives an independent MD5 to compare with. md5sum prints 32 hex digits followed by the file name,
// hence the cut, and it prints lower case, while the checksums under test use upper case. Each
// call overwrites the same input file.
std::string Md5sumOf(TempDir& dir, const std::string& bytes) {
    const std::string path = dir.File("md5-input");
    WriteWholeFile(path, bytes);
    const ProgramResult result = RunProgram({"md5sum", path});
    std::string digest = result.standard_output.substr(0, 32);
    for (char& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return digest;
}

// Widens each character to two bytes, low byte first, so "A" becomes 41 00. This is right only for
// ASCII input.
std::string Utf16LittleEndian(const std::string& ascii) {
    std::string bytes;
    for (const char c : ascii) {
        bytes += c;
        bytes += '\0';
    }
    return bytes;
}

using RadizChecksumTest = PackageTest;

TEST_F(RadizChecksumTest, HeaderChecksumHashesUtf16LittleEndianText) {
    // Without tags the hashed text is just the opening "START:" and the closing "::END::" put
    // together.
    EXPECT_EQ(ToStd(CSumMsstring({})), Md5sumOf(dir_, Utf16LittleEndian("START:::END::")));
    // TYPE is given first but COMPONENTID must be hashed first: names are sorted, and each name is
    // followed directly by its value.
    const RadizHeaderMap header = {{sstring("TYPE"), sstring("object")}, {sstring("COMPONENTID"), sstring("abc")}};
    EXPECT_EQ(ToStd(CSumMsstring(header)), Md5sumOf(dir_, Utf16LittleEndian("START:COMPONENTIDabcTYPEobject::END::")));

    // The swapped variant hashes the same text with the high byte first, so each zero goes before
    // its character.
    std::string big_endian;
    for (const char c : std::string("START:COMPONENTIDabcTYPEobject::END::")) {
        big_endian += '\0';
        big_endian += c;
    }
    EXPECT_EQ(ToStd(CSumMsstringWithEndianSwap(header)), Md5sumOf(dir_, big_endian));
    // CSumBytes hashes the bytes as given, without widening them to 16 bits.
    EXPECT_EQ(ToStd(CSumBytes(reinterpret_cast<const unsigned char*>("abc"), 3)), "900150983CD24FB0D6963F7D28E17F72");
}

TEST_F(RadizChecksumTest, HeaderNamesSortByCodeUnits) {
    // "Ab" < "a" < "aB" < "ab" < "abc" in UTF-16 code unit order.
    const RadizHeaderMap header = {{sstring("ab"), sstring("3")}, {sstring("abc"), sstring("4")},
                                   {sstring("a"), sstring("1")}, {sstring("Ab"), sstring("0")},
                                   {sstring("aB"), sstring("2")}};
    EXPECT_EQ(ToStd(CSumMsstring(header)), Md5sumOf(dir_, Utf16LittleEndian("START:Ab0a1aB2ab3abc4::END::")));
}

TEST_F(RadizChecksumTest, EndianSwaps) {
    EXPECT_EQ(endianSwap16(0x0102), 0x0201);
    EXPECT_EQ(endianSwap32(0x01020304u), 0x04030201u);
}

// The writer computes the checksum on its own; the reader must agree, and
// must notice every change to the header tags.
TEST_F(RadizChecksumTest, WriterChecksumsOpenAndTamperingIsCaught) {
    WriterOptions options;
    options.files = {{"f", "data"}};
    options.extra_arguments = {"--header", "DESCRIPTION=  two  words  ", "--header", "NOTE=x"};
    const std::string text = ReadWholeFile(WritePackage(options));
    EXPECT_NO_THROW(RADIZ{sstring(WriteText(text, "good.radiz").c_str())});

    // Opens a changed copy of the package and returns the error raised, if there was one. Reading
    // the header is enough to raise it; no entry is requested.
    const auto opened = [&](const std::string& changed) {
        return ErrorOf([&] { RADIZ reader{sstring(WriteText(changed, "changed.radiz").c_str())}; });
    };
    // ErrorOf reports a code of -1 with an empty text when nothing is thrown, so that pair stands
    // for a package that opened.
    const std::pair<int, std::string> mismatch{0, "Header Checksum mismatch"};
    const std::pair<int, std::string> opens{-1, ""};

    std::string added = text;
    // The tag has no value, yet its name alone enters the hashed text.
    added.insert(added.find("</HEADER>"), "<EXTRA></EXTRA>");
    EXPECT_EQ(opened(added), mismatch) << "an unknown, empty tag counts too";

    std::string changed_value = text;
    changed_value.replace(changed_value.find("<NOTE>x"), 7, "<NOTE>y");
    EXPECT_EQ(opened(changed_value), mismatch);

    std::string reordered = text;
    // The line is 17 characters long with its indent and line end. It is cut out whole and put
    // back ahead of COMPONENTID; sorting by name makes the checksum come out the same.
    const std::size_t note = reordered.find("  <NOTE>x</NOTE>\n");
    reordered.erase(note, 17);
    reordered.insert(reordered.find("  <COMPONENTID>"), "  <NOTE>x</NOTE>\n");
    EXPECT_EQ(opened(reordered), opens) << "tag order does not matter";

    std::string respaced = text;
    // Both spellings are runs of white space between the same two words, and the checksum must
    // treat them alike.
    respaced.replace(respaced.find("two  words"), 10, "two \n\t words");
    EXPECT_EQ(opened(respaced), opens) << "blanks are taken as the markup delivers them";

    // Skips the six characters of CSUM=" to reach the first of the 32 digits. The header's
    // checksum is the first one in the text.
    const std::size_t csum = text.find("CSUM=\"") + 6;
    std::string lower = text;
    for (std::size_t i = csum; i < csum + 32; ++i) lower[i] = static_cast<char>(std::tolower(lower[i]));
    EXPECT_EQ(opened(lower), mismatch) << "lower-case digits do not match";

    std::string empty = text;
    empty.replace(csum, 32, "");
    // The same NOTE change that was refused above is accepted once the checksum is blank.
    std::string tampered_without = empty;
    tampered_without.replace(tampered_without.find("<NOTE>x"), 7, "<NOTE>y");
    EXPECT_EQ(opened(tampered_without), opens) << "an empty CSUM checks nothing";
}

}  // namespace
}  // namespace radiz_test
