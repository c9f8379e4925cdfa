// Opening packages: every structural rule with its message, in the order the
// reader checks them.

#include <cerrno>

#include "package_fixture.h"
#include "runtime/core/deru_error.h"

namespace radiz_test {
namespace {

// The declared size is 5 because the encoded data in kHelloData stands for the five bytes "hello",
// which ToleratedLayouts reads back. The declaration and the data are tied together by the NAME
// attribute, so both constants must change together.
const std::string kHelloDecl = R"(<FILEDECL NAME="hello" SIZE="5"/>)";
const std::string kHelloData = R"(<FILE NAME="hello">aGVsbG8=</FILE>)";
// The code declaration carries no name. A package may hold one such tag at most, as the case with
// two of them shows, so code data needs nothing but its tag to find it.
const std::string kCodeDecl = R"(<CODE SCRIPT="ecma" SIZE="5"/>)";
const std::string kCodeData = R"(<CODE>aGVsbG8=</CODE>)";

// Starts from a valid set of header tags and swaps one whole element, opening tag to closing tag,
// for the replacement, so a case differs from a good header in one place. An empty replacement
// removes the element. The tag must be present in ValidHeaderTags, because a failed find gives
// npos and replace then throws std::out_of_range.
std::string HeaderWith(const std::string& replaced_tag, const std::string& replacement) {
    std::string tags = ValidHeaderTags();
    const std::string open = "<" + replaced_tag + ">";
    const std::size_t start = tags.find(open);
    // The added 3 covers the "</" and ">" around the name. For TYPE the closing tag is 4 + 3 = 7
    // characters, so the end falls just past it and no stray markup is left behind.
    const std::size_t end = tags.find("</" + replaced_tag + ">") + replaced_tag.size() + 3;
    return tags.replace(start, end - start, replacement);
}

using RadizOpenTest = PackageTest;

// Each text breaks one rule and must fail with exactly one message. The rows run from the root tag
// through the sections, the header tags and the manifest entries to the file data, and a new row
// belongs at the stage where its rule is checked. Text that is faulty in two places would test
// whichever rule comes first.
TEST_F(RadizOpenTest, StructuralFaultsGiveTheirMessages) {
    const struct {
        const char* name;
        // HandPackage takes the manifest entries, then the file data, then optionally the header
        // tags. Header cases can leave the first two empty because the header is checked before
        // them. In the case of the swallowed siblings the FILEDECL lacks its closing slash, so the
        // PROPERTY after it becomes its content.
        std::string text;
        // Versions 0.10 and 0.5 are both too old, while ToleratedLayouts accepts 0.6. So 0.10
        // ranks below 0.6, which a comparison of the parts as whole numbers, 10 against 6, would
        // not give. In the last row missing files are gathered into one message, a line each:
        // Alpha comes before zeta although zeta is declared first, and hello is absent because its
        // data is there.
        std::string message;
    } cases[] = {
        {"plain text", "just some words\n", "Child not tag when looking for: RADIZ"},
        {"xml declaration first", "<?xml version=\"1.0\"?>\n" + HandPackage(kHelloDecl, kHelloData),
         "Child tag not default when looking for: RADIZ"},
        {"other root", "<PACKAGE></PACKAGE>", "Child found tag: PACKAGE instead of RADIZ"},
        {"lower-case root", "<radiz></radiz>", "Child found tag: radiz instead of RADIZ"},
        {"empty document", "", "Invalid child when looking for: RADIZ"},
        {"nothing inside", "<RADIZ></RADIZ>", "Invalid child when looking for: HEADER"},
        {"manifest first", "<RADIZ><MANIFEST></MANIFEST></RADIZ>", "Child found tag: MANIFEST instead of HEADER"},
        {"no filedata", "<RADIZ><HEADER>" + ValidHeaderTags() + "</HEADER><MANIFEST></MANIFEST></RADIZ>",
         "Invalid child when looking for: FILEDATA"},
        {"text for manifest", "<RADIZ><HEADER>" + ValidHeaderTags() + "</HEADER>words</RADIZ>",
         "Child not tag when looking for: MANIFEST"},
        {"duplicate header attribute",
         "<RADIZ><HEADER A=1 A=2>" + ValidHeaderTags() + "</HEADER><MANIFEST/><FILEDATA/></RADIZ>",
         "Duplicate attribute tag: A"},
        {"duplicate header tag", HandPackage("", "", ValidHeaderTags() + "<TYPE>object</TYPE>"),
         "duplicate tag: TYPE"},
        {"tag inside a header tag", HandPackage("", "", ValidHeaderTags() + "<NOTE><B>x</B></NOTE>"),
         "misformatted tag: NOTE"},
        {"lower-case enforce flag", HandPackage("", "", HeaderWith("ENFORCEVERSION", "<ENFORCEVERSION>true</ENFORCEVERSION>")),
         "invalid ENFORCEVERSION tag"},
        {"no release flag", HandPackage("", "", HeaderWith("RELEASE", "")), "invalid RELEASE tag"},
        {"other encoding", HandPackage("", "", HeaderWith("DATAENCODING", "<DATAENCODING>hex</DATAENCODING>")),
         "base64 is the only encoding supported (not: hex)"},
        {"earlier format", HandPackage("", "", HeaderWith("COMPILERVERSION", "<COMPILER>cc 1</COMPILER>")),
         "Old radiz format no longer supported."},
        {"no compiler version", HandPackage("", "", HeaderWith("COMPILERVERSION", "")),
         "Format error: No compiler version specified!"},
        {"version 0.10", HandPackage("", "", HeaderWith("COMPILERVERSION", "<COMPILERVERSION>0.10</COMPILERVERSION>")),
         "Code is from too old of a compiler to load."},
        {"version 0.5", HandPackage("", "", HeaderWith("COMPILERVERSION", "<COMPILERVERSION>0.5</COMPILERVERSION>")),
         "Code is from too old of a compiler to load."},
        {"library type", HandPackage("", "", HeaderWith("TYPE", "<TYPE>library</TYPE>")),
         "only object files are currently supported."},
        {"empty component name", HandPackage("", "", HeaderWith("COMPONENTID", "<COMPONENTID> </COMPONENTID>")),
         "Invalid component name: "},
        {"file declaration swallows its siblings",
         HandPackage(R"(<FILEDECL NAME="a" SIZE="1"><PROPERTY METHOD>run</PROPERTY>)", ""),
         "File tag should have no content!"},
        {"file without name", HandPackage(R"(<FILEDECL SIZE="5"/>)", ""), "FILE tag missing NAME attribute"},
        {"file without size", HandPackage(R"(<FILEDECL NAME="a"/>)", ""), "FILE tag missing SIZE attribute"},
        {"duplicate attribute in a file", HandPackage(R"(<FILEDECL NAME="a" SIZE="1" SIZE="2"/>)", ""),
         "Duplicate attribute tag: SIZE"},
        {"file declared twice", HandPackage(kHelloDecl + kHelloDecl, kHelloData), "Duplicate file found: hello"},
        {"code with content", HandPackage(R"(<CODE SCRIPT="ecma" SIZE="5">x</CODE>)", kCodeData),
         "CODE tag should have no content!"},
        {"second code", HandPackage(kCodeDecl + kCodeDecl, kCodeData), "Only one CODE tag allowed per RADIZ file!"},
        {"code without size", HandPackage(R"(<CODE SCRIPT="ecma"/>)", kCodeData), "CODE tag missing SIZE attribute"},
        {"code without script", HandPackage(R"(<CODE SIZE="5"/>)", kCodeData), "CODE tag missing SCRIPT attribute"},
        {"other script", HandPackage(R"(<CODE SCRIPT="perl" SIZE="5"/>)", kCodeData), "Unsupported script: perl"},
        {"property without name", HandPackage("<PROPERTY METHOD></PROPERTY>", ""), "No name given for property!"},
        {"property named by a tag", HandPackage("<PROPERTY METHOD><B>run</B></PROPERTY>", ""),
         "Name for property shouldn't have tags!"},
        {"earlier manifest", HandPackage(kHelloDecl + "<EXPORTMETHOD>run</EXPORTMETHOD>", kHelloData),
         "Old .radiz file not supported"},
        {"code data without content", HandPackage(kCodeDecl, "<CODE></CODE>"), "No contents for CODE!"},
        {"code data holding a tag", HandPackage(kCodeDecl, "<CODE><B>x</B></CODE>"),
         "Found TAG instead of data for CODE"},
        {"file data without name", HandPackage(kHelloDecl, "<FILE>aGVsbG8=</FILE>"), "Missing FILE'S NAME attribute"},
        {"file data without content", HandPackage(kHelloDecl, R"(<FILE NAME="hello"></FILE>)"),
         "No Contents for FILE hello"},
        {"file data holding a tag", HandPackage(kHelloDecl, R"(<FILE NAME="hello"><B>x</B></FILE>)"),
         "Found tag instead of data for FILE hello"},
        {"undeclared file data", HandPackage(kHelloDecl, kHelloData + R"(<FILE NAME="other">aGVsbG8=</FILE>)"),
         "FILE other was not in MANIFEST!"},
        {"two files without data",
         HandPackage(R"(<FILEDECL NAME="zeta" SIZE="1"/><FILEDECL NAME="Alpha" SIZE="1"/>)" + kHelloDecl, kHelloData),
         "Missing contents for file: Alpha\nMissing contents for file: zeta\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = WriteText(c.text);
        // Constructing the reader is enough to raise the error, so structure is checked on opening
        // and not on first use of an entry. The pair is the error code and its text. Structural
        // faults carry code 0, which sets them apart from the file and markup errors further down.
        EXPECT_EQ(ErrorOf([&] { RADIZ reader{sstring(path.c_str())}; }), std::make_pair(0, c.message));
    }
}

// Loose text beside the tags of these two sections gives code 22 and no text. That differs from
// words standing in place of the whole MANIFEST, which give a message and code 0, and from words
// inside FILEDATA, which ToleratedLayouts accepts.
TEST_F(RadizOpenTest, TextAmongHeaderOrManifestTagsIsAWrongSectionKind) {
    // The first text puts the stray words after complete header tags and the second after a
    // complete file declaration, so nothing but the words can be the cause.
    for (const std::string& text : {HandPackage("", "", ValidHeaderTags() + " stray words "),
                                    HandPackage(kHelloDecl + " stray ", kHelloData)}) {
        const std::string path = WriteText(text);
        EXPECT_EQ(ErrorOf([&] { RADIZ reader{sstring(path.c_str())}; }), std::make_pair(22, std::string()));
    }
}

// Two kinds of failure outside the package rules: a file that cannot be opened keeps the system's
// error number and has no text, while broken markup names the file in its text and uses the code
// for a line number.
TEST_F(RadizOpenTest, FileAndMarkupErrorsAreWrapped) {
    const std::string missing = dir_.File("missing.radiz");
    EXPECT_EQ(ErrorOf([&] { RADIZ reader{sstring(missing.c_str())}; }), std::make_pair(ENOENT, std::string()));

    // The text stops inside a tag on its third line, so the markup itself is at fault before any
    // header rule can apply. The file gets its own name here because the expected message contains
    // the path.
    const std::string broken = WriteText("<RADIZ>\n<HEADER>\n<TYPE", "broken.radiz");
    const auto [code, text] = ErrorOf([&] { RADIZ reader{sstring(broken.c_str())}; });
    EXPECT_EQ(text, "Error reading file " + broken);
    EXPECT_GT(code, 0) << "the line of the fault";
}

// The text stream recognises the byte order; the checksum and the entries do
// not depend on how the package text was stored.
TEST_F(RadizOpenTest, OpensPackagesStoredAsUtf16) {
    WriterOptions options;
    options.script = "var answer = 42;";
    options.files = {{"notes", "plain notes"}};
    // The note holds an ampersand and angle brackets, which have a meaning in markup. Reading it
    // back unchanged shows that they survive both the writing and the change of encoding.
    options.extra_arguments = {"--pack", "--header", "NOTE=a & b <c>"};
    const std::string utf8 = WritePackage(options);
    for (const char* encoding : {"UTF-16", "UTF-16BE"}) {
        SCOPED_TRACE(encoding);
        const std::string converted = dir_.File(std::string("converted-") + encoding);
        // iconv's UTF-16 writes a byte-order mark; UTF-16BE does not, so add one.
        const ProgramResult result = RunProgram({"iconv", "-f", "UTF-8", "-t", encoding, utf8});
        // Stopping here keeps a failed conversion from being reported as a fault of the reader,
        // which would otherwise be given empty or partial text.
        ASSERT_EQ(result.exit_status, 0) << result.standard_error;
        // The bytes FE FF are the big-endian byte-order mark. Neither is zero, so a plain literal
        // can hold them, whereas the converted text has a zero byte in each ASCII character and
        // must stay in a std::string.
        WriteWholeFile(converted, std::string(encoding) == "UTF-16BE" ? "\xFE\xFF" + result.standard_output
                                                                     : result.standard_output);
        RADIZ reader{sstring(converted.c_str())};
        EXPECT_EQ(ToStd(reader.MetaData().at(sstring("NOTE"))), "a & b <c>");
        EXPECT_EQ(CodeBytes(reader), "var answer = 42;");
        EXPECT_EQ(FileBytes(reader, sstring("notes")), "plain notes");
    }
}

// The constructor has to turn the path back before opening it. On a POSIX system a backslash is an
// ordinary character in a file name, so the changed path would otherwise name a file that does not
// exist.
TEST_F(RadizOpenTest, BackslashesInThePathBecomeSlashes) {
    const std::string path = WriteText(HandPackage(kHelloDecl, kHelloData));
    std::string with_backslashes = path;
    for (char& c : with_backslashes) {
        if (c == '/') c = '\\';
    }
    RADIZ reader{sstring(with_backslashes.c_str())};
    EXPECT_EQ(ToStd(reader.ComponentID()), "Hand");
}

// The counterpart of the fault table: each layout must open, still give the contents of hello and
// report no code. A stricter reader would fail here first.
TEST_F(RadizOpenTest, ToleratedLayouts) {
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"comments and blanks before the root", "<!-- made by hand -->\n  \n" + HandPackage(kHelloDecl, kHelloData)},
        {"children after FILEDATA are not looked at",
         "<RADIZ><HEADER>" + ValidHeaderTags() + "</HEADER><MANIFEST>" + kHelloDecl + "</MANIFEST><FILEDATA>" +
             kHelloData + "</FILEDATA><JUNK><MORE/></JUNK>text</RADIZ>"},
        {"unknown manifest and filedata tags, text in FILEDATA",
         HandPackage(kHelloDecl + "<NOTE>x</NOTE>", "words " + kHelloData + "<EXTRA>y</EXTRA>")},
        {"code data without declaration is ignored", HandPackage(kHelloDecl, kCodeData + kHelloData)},
        {"header versions 0.6 and 10", HandPackage(kHelloDecl, kHelloData,
                                                   HeaderWith("COMPILERVERSION", "<COMPILERVERSION>0.6</COMPILERVERSION>"))},
        {"compiler ignored beside a version", HandPackage(kHelloDecl, kHelloData, ValidHeaderTags() + "<COMPILER>cc</COMPILER>")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = WriteText(c.text);
        RADIZ reader{sstring(path.c_str())};
        VFS_FileInfo info;
        EXPECT_EQ(FileBytes(reader, sstring("hello")), "hello");
        // This matters most for the row with code data but no CODE declaration. The data alone
        // must not make code appear, so the manifest decides whether a package has any.
        EXPECT_EQ(reader.GetCode(), nullptr);
    }
    // Version 10 is opened with an empty manifest and no file data, so it cannot share the loop
    // above, which expects hello. Only the version check is of interest.
    const std::string ten = WriteText(HandPackage("", "", HeaderWith("COMPILERVERSION", "<COMPILERVERSION>10</COMPILERVERSION>")));
    EXPECT_NO_THROW(RADIZ{sstring(ten.c_str())});
}

}  // namespace
}  // namespace radiz_test
