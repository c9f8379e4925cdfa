// Message catalogues loaded by scripts run by the real rez: from text, from files
// reached through the host's file loading service, and from the application's own
// package. Files in other encodings are made by iconv at test time; the scripts
// print the UTF-16 code units they got, so the comparison does not depend on the
// console's code page.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "process/child_run.h"
#include "process/whole_file.h"
#include "rez_package/package_run.h"

namespace {

// Scripts load message catalogues in a child rez process and print what they find, and the tests
// compare the whole output. Expect() puts the prologue before a script, runs it through the
// fixture's PackageRun and checks exit status and text. Most tests join many cases into one script
// and one expected string, so the order of the cases is also the order of the output lines.
// Catalogue files are written into the run's directory, or embedded in the package, before
// Expect() starts the process. Iconv() makes the files in other encodings.
rez_test::PackageTools Tools() { return {REZ_BINARY, RADIZ_WRITER}; }

// Every test gets its own instance, and with it its own run_; files written by one test are not
// relied on by another.
class MessagesScript : public ::testing::Test {
protected:
    MessagesScript() : run_(Tools(), {BASICS_PLUGIN, MESSAGES_PLUGIN}) {}

    // Runs the script after the prologue; standard output is compared whole.
    void Expect(const std::string& script, const std::string& expected, rez_test::ChildOptions options = {}) {
        // Adds the script to any failure message, as one helper serves every test.
        SCOPED_TRACE(script);
        // A failed ASSERT leaves only this helper, not the calling test, which goes on with its
        // next statement.
        ASSERT_TRUE(run_.ready());
        const rez_test::ChildResult outcome = run_.Run(kPrologue + script + "\n", "", options);
        ASSERT_TRUE(outcome.started);
        ASSERT_FALSE(outcome.timed_out);
        EXPECT_EQ(outcome.exit_status, 0) << outcome.err;
        EXPECT_EQ(outcome.out, expected) << outcome.err;
    }

    // The bytes of a UTF-8 text in another encoding, made by iconv.
    std::string Iconv(const std::string& utf8, const std::string& encoding) {
        // The same file is overwritten on each call, which works because iconv has finished before
        // the function returns.
        const std::string source = run_.File("iconv.in");
        rez_test::WriteWholeFile(source, utf8);
        rez_test::ChildOptions options;
        // Two minutes, set explicitly for the external program.
        options.timeout_ms = 120000;
        const rez_test::ChildResult converted =
            rez_test::RunChild({"iconv", "-f", "UTF-8", "-t", encoding, source}, options);
        // ASSERT cannot be used in a function that returns a string, so a failed conversion is
        // reported and whatever iconv wrote is still returned.
        EXPECT_EQ(converted.exit_status, 0) << converted.err;
        return converted.out;
    }

    // out() prints its arguments separated by blanks and ends the line after the last one. units()
    // shows a string as hexadecimal UTF-16 code units, so U+00E4 U+00DF prints as [e4 df] and
    // blanks or folded white space become visible.
    static constexpr const char* kPrologue =
        "var Console = include('Console');\n"
        "var Messages = include('Messages');\n"
        "function out() { for (var i = 0; i < arguments.length; i++) Console.print(arguments[i], i + 1 < "
        "arguments.length ? ' ' : '\\n'); }\n"
        "function units(s) { var r = []; for (var i = 0; i < s.length; i++) r.push(s.charCodeAt(i).toString(16)); "
        "return '[' + r.join(' ') + ']'; }\n";

    // Owns the directory that File() and directory() refer to, and carries whatever Embed() adds
    // to the package.
    rez_test::PackageRun run_;
};

// Catalogue text inside a script string: quotes and line ends escaped.
std::string Quoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        // A quote would end the literal and a backslash would start an escape, so each gets a
        // backslash in front: it's becomes 'it\'s'.
        if (c == '\'' || c == '\\') quoted += '\\';
        // A raw line break is not allowed inside a single-quoted script string, so it is written
        // as the two characters \n, which the script engine turns back into one.
        if (c == '\n') {
            quoted += "\\n";
            continue;
        }
        quoted += c;
    }
    return quoted + "'";
}

// Fixes how forgiving the parser is. Stray text makes loadText return false and stops the reading
// there, but messages already read stay: with text between two messages, the first is found and
// the second is not. Nested markup yields only the text before the first inner tag, so a message
// that starts with a tag is empty.
TEST_F(MessagesScript, CataloguesFromText) {
    const struct {
        const char* name;
        const char* catalogue;
        // Runs inside the function built below, where m and loaded are local variables.
        const char* script;  // m: the loaded object, loaded: what loadText said
        // Has to end with a newline, since the expectations are joined without a separator.
        const char* expected;
    } cases[] = {
        {"the example", "<messages><AUTO1>Save</AUTO1><AUTO2>Cancel &amp; close</AUTO2></messages>",
         "out(loaded, m.getString('AUTO1'), m.getString('AUTO2'))", "true Save Cancel & close\n"},
        {"nested in other markup", "<html><body><div><Messages><a>one</a></Messages></div></body></html>",
         "out(loaded, m.getString('a'))", "true one\n"},
        {"ids are case-sensitive", "<messages><AUTO7>seven</AUTO7></messages>",
         "out(m.getString('AUTO7'), '[' + m.getString('auto7') + ']', m.getString('auto7', 'dflt'))",
         "seven [] dflt\n"},
        {"a later id wins", "<messages><x>first</x><x>second</x></messages>", "out(loaded, m.getString('x'))",
         "true second\n"},
        {"text before the first message", "<messages>stray<a>1</a></messages>",
         "out(loaded, '[' + m.getString('a') + ']')", "false []\n"},
        {"text between messages", "<messages><a>1</a> stray <b>2</b></messages>",
         "out(loaded, m.getString('a'), '[' + m.getString('b') + ']')", "false 1 []\n"},
        {"white space between the tags", "<messages>\n  <a>1</a>\n\t<b>2</b>\n</messages>",
         "out(loaded, m.getString('a'), m.getString('b'))", "true 1 2\n"},
        // The markup parser folds white space in CDATA as in text; markup and entities stay.
        {"CDATA stays raw", "<messages><c><![CDATA[a  <b> &amp; ]]></c></messages>",
         "out(loaded, units(m.getString('c')))", "true [61 20 3c 62 3e 20 26 61 6d 70 3b]\n"},
        {"entities decoded, blanks folded", "<messages><e>  x &lt;&#65;&#66;  \n y &eacute; </e></messages>",
         "out(units(m.getString('e')))", "[78 20 3c 41 42 20 79 20 e9]\n"},
        {"a tag first and an empty message", "<messages><m1><b>bold</b> after</m1><m2></m2><m3/></messages>",
         "out(loaded, '[' + m.getString('m1') + m.getString('m2') + m.getString('m3') + ']')", "true []\n"},
        {"only the first text counts", "<messages><t>before<br>after</t></messages>", "out(m.getString('t'))",
         "before\n"},
        {"attributes are ignored", "<messages lang=de><a id=1 x='y'>v</a></messages>", "out(m.getString('a'))",
         "v\n"},
        {"no messages tag", "<html><body>nothing</body></html>", "out(loaded)", "false\n"},
        {"a catalogue without messages", "<messages></messages>", "out(loaded)", "true\n"},
        {"only the first messages tag", "<messages><a>1</a></messages><messages><b>2</b></messages>",
         "out(m.getString('a'), '[' + m.getString('b') + ']')", "1 []\n"},
    };
    // One run: each case in a function of its own, one line of output each.
    std::string script;
    std::string expected;
    for (const auto& c : cases) {
        // The function scope gives every case a fresh Messages object, so no id carries over from
        // an earlier catalogue. Quoted() is needed because the catalogues contain quotes and line
        // breaks.
        script += std::string("(function () { var m = new Messages(); var loaded = m.loadText(") + Quoted(c.catalogue) +
                  ");\n" + c.script + "; })();\n";
        expected += c.expected;
    }
    Expect(script, expected);
}

// A single string argument is read as catalogue text if it contains "<messages" in lower case, and
// otherwise as a path. The upper-case example therefore loads nothing through the constructor,
// while loadText accepts the same string. With two arguments the constructor loads nothing, and
// the loaders return false unless given exactly one string.
TEST_F(MessagesScript, ConstructorAndArguments) {
    const struct {
        const char* name;
        // Each script declares its own m, unlike the scripts of the previous test, because the
        // constructor call is itself under test.
        const char* script;
        const char* expected;
    } cases[] = {
        {"no argument: empty", "var m = new Messages(); out('[' + m.getString('x') + ']', m.getString('x', 'd'))",
         "[] d\n"},
        {"text with <messages is read as text",
         "var m = new Messages('<html><messages><k>v</k></messages></html>'); out(m.getString('k'))", "v\n"},
        {"upper-case tag is taken as a path",
         "var t = '<MESSAGES><k>v</k></MESSAGES>'; var m = new Messages(t); out('[' + m.getString('k') + ']', "
         "m.loadText(t), m.getString('k'))",
         "[] true v\n"},
        {"two arguments load nothing",
         "var m = new Messages('<messages><k>v</k></messages>', 'x'); out('[' + m.getString('k') + ']')", "[]\n"},
        {"a non-string id gives the default",
         "var m = new Messages('<messages><k>v</k></messages>'); out(m.getString(7, 'd'), "
         "'[' + m.getString() + ']', m.getString('k', 5))",
         "d [] v\n"},
        {"a non-string default is no default",
         "var m = new Messages(); out('[' + m.getString('x', 5) + ']')", "[]\n"},
        {"loaders refuse other arguments",
         "var m = new Messages(); out(m.loadText(), m.loadText(5), m.loadText('<messages/>', 1), m.loadFile(), "
         "m.loadFile(null))",
         "false false false false false\n"},
        {"catalogues add up and replace",
         "var m = new Messages('<messages><a>1</a><b>2</b></messages>'); "
         "m.loadText('<messages><a>one</a></messages>'); out(m.getString('a'), m.getString('b'))",
         "one 2\n"},
    };
    std::string script;
    std::string expected;
    for (const auto& c : cases) {
        // Wrapped in a function so that the repeated declarations of m stay separate.
        script += std::string("(function () { ") + c.script + "; })();\n";
        expected += c.expected;
    }
    Expect(script, expected);
}

TEST_F(MessagesScript, FilesInEveryEncoding) {
    // Latin small a with diaeresis, sharp s, a Katakana letter and an ideograph:
    // each must arrive as the same UTF-16 units, whatever the file's encoding.
    const std::string western = "<messages><w>\xC3\xA4\xC3\x9F</w></messages>";
    // The Katakana letter U+30A2 followed by the ideograph U+65E5, which units() prints as [30a2
    // 65e5].
    const std::string japanese = "<messages><j>\xE3\x82\xA2\xE6\x97\xA5</j></messages>";
    // The byte order mark in UTF-8. iconv adds no mark of its own for UTF-16LE or UTF-16BE, so
    // converting this prefix along with the text gives FF FE or FE FF at the start of the file.
    const std::string bom = "\xEF\xBB\xBF";
    // This file has no byte order mark; the charset in the meta tag is what names its encoding.
    // The tag is plain ASCII and so survives the conversion unchanged.
    const std::string latin_declared =
        "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=ISO-8859-1\"></head><body>" +
        western + "</body></html>";
    const std::string sjis_declared =
        "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=Shift_JIS\"></head><body>" +
        japanese + "</body></html>";
    rez_test::WriteWholeFile(run_.File("le.xml"), Iconv(bom + western, "UTF-16LE"));
    rez_test::WriteWholeFile(run_.File("be.xml"), Iconv(bom + japanese, "UTF-16BE"));
    rez_test::WriteWholeFile(run_.File("latin1.xml"), Iconv(latin_declared, "ISO-8859-1"));
    // The declared charset and the target given to iconv have to name the same encoding, or the
    // file would contradict itself.
    rez_test::WriteWholeFile(run_.File("sjis.xml"), Iconv(sjis_declared, "SHIFT_JIS"));
    // Neither a mark nor a declaration here, so this covers the case where nothing in the file
    // names the encoding.
    rez_test::WriteWholeFile(run_.File("utf8.xml"), "<messages><w>\xC3\xA4\xC3\x9F</w><j>\xE3\x82\xA2\xE6\x97\xA5</j></messages>");
    rez_test::WriteWholeFile(run_.File("utf8bom.xml"), bom + japanese);
    // Absolute paths, so the result does not depend on the directory the child process starts in.
    const std::string d = run_.directory() + "/";
    // Catalogues add up within one object, so m is replaced before an id is loaded again. Without
    // that, the w left by le.xml would hide a failure to read latin1.xml.
    Expect("var m = new Messages();\n"
           "out(m.loadFile('" + d + "le.xml'), units(m.getString('w')));\n"
           "out(m.loadFile('" + d + "be.xml'), units(m.getString('j')));\n"
           "m = new Messages();\n"
           "out(m.loadFile('" + d + "latin1.xml'), units(m.getString('w')));\n"
           "out(m.loadFile('" + d + "sjis.xml'), units(m.getString('j')));\n"
           "m = new Messages();\n"
           "out(m.loadFile('" + d + "utf8.xml'), units(m.getString('w')), units(m.getString('j')));\n"
           "m = new Messages('" + d + "utf8bom.xml'); out(units(m.getString('j')));",
           "true [e4 df]\ntrue [30a2 65e5]\ntrue [e4 df]\ntrue [30a2 65e5]\ntrue [e4 df] [30a2 65e5]\n[30a2 65e5]\n",
           {.extra_environment = {"LANG=en_US.UTF-8", "LC_ALL="}});
}

// The same catalogue is reached through different spellings of its path, then through the
// package's virtual file system. Failed loads must return false and leave the object empty.
TEST_F(MessagesScript, PathsGoThroughTheFileLoadingService) {
    // Has to succeed before the catalogue can be written into the directory.
    ASSERT_EQ(::mkdir(run_.File("cats").c_str(), 0755), 0);
    rez_test::WriteWholeFile(run_.File("cats/c.xml"), "<messages><id>found</id></messages>");
    // Embedded before the run, with a text different from the one on disk, so the output shows
    // which source was read.
    run_.Embed("packaged.xml", "<messages><id>packaged</id></messages>");
    const std::string d = run_.directory();
    const struct {
        const char* name;
        // Holds the path as the script should see it, as Quoted() doubles each backslash again.
        // The backslash case therefore passes two backslashes in a row.
        std::string path;
        // The failing cases end in a blank, because out() prints a separator before the empty
        // string that getString returns.
        const char* expected;
    } cases[] = {
        {"relative to the process's directory", "cats/c.xml", "true found"},
        {"$(VAR)", "$(CATALOGUES)/c.xml", "true found"},
        {"%VAR%", "%CATALOGUES%/c.xml", "true found"},
        {"backslashes", "cats\\\\c.xml", "true found"},
        {"file:// with an absolute path", "file://" + d + "/cats/c.xml", "true found"},
        {"FILE:/// in capitals", "FILE://" + d + "/cats/c.xml", "true found"},
        {"a missing file", "cats/none.xml", "false "},
        {"a directory", "cats", "false "},
        {"an unknown scheme", "http://localhost/c.xml", "false "},
    };
    std::string script;
    std::string expected;
    for (const auto& c : cases) {
        // A new object for each path, so an id found earlier cannot make a failed load look
        // successful.
        script += "m = new Messages(); out(m.loadFile(" + Quoted(c.path) + "), m.getString('id'));\n";
        expected += std::string(c.expected) + "\n";
    }
    rez_test::ChildOptions options;
    // The relative paths above resolve only from this directory, and the two variable forms only
    // with CATALOGUES set.
    options.working_directory = d;
    options.extra_environment = {"CATALOGUES=" + d + "/cats"};
    // The application's own package, by its global name and relative to a virtual
    // current directory; a file it does not hold.
    script += "var root = 'vfs://' + CurrentWorkspace.vfs.getDirEntries('vfs://').filter(function (n) { return "
              "/^App[0-9]+$/.test(n); })[0];\n"
              "var packaged = root + '/packaged.xml';\n"
              "out(packaged.replace(/[0-9]+/, 'N'));\n"
              "m = new Messages(packaged); out(m.getString('id'));\n"
              "m = new Messages(); m.currentDirectory = packaged.replace('packaged.xml', '');\n"
              "out(m.loadFile('packaged.xml'), m.getString('id'));\n"
              "out(m.loadFile(root + '/none.xml'));\n";
    // The script replaces the digits in the package's global name with N, so App12 and App3 give
    // the same line. The lines that follow cover loading by the constructor, loading relative to
    // currentDirectory, and a file the package lacks.
    expected += "vfs://AppN/packaged.xml\npackaged\ntrue packaged\nfalse\n";
    // m is declared once up front, as the joined lines only assign to it.
    Expect("var m;\n" + script, expected, options);
}

// Checks that a large catalogue loads completely and that each id still leads to its own text.
TEST_F(MessagesScript, LoadsTenThousandMessages) {
    std::string catalogue = "<messages>\n";
    for (int index = 0; index < 10000; ++index)
        catalogue += "<AUTO" + std::to_string(index) + ">text number " + std::to_string(index) + "</AUTO" +
                     std::to_string(index) + ">\n";
    catalogue += "</messages>\n";
    rez_test::WriteWholeFile(run_.File("big.xml"), catalogue);
    // Samples the first, a middle and the last id, then compares all 10000 and counts the
    // differences. The count keeps the output short, and 0 means that every text matched.
    Expect("var m = new Messages(); out(m.loadFile('" + run_.directory() +
               "/big.xml'), m.getString('AUTO0'), m.getString('AUTO4711'), m.getString('AUTO9999'));"
               "var missing = 0; for (var i = 0; i < 10000; i++) if (m.getString('AUTO' + i) != 'text number ' + i) "
               "missing++; out(missing);",
           "true text number 0 text number 4711 text number 9999\n0\n");
}

}  // namespace
