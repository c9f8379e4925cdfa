// Localize scripts run by the real rez: a change of the default locale made by the
// plug-in is seen by the host, so Console (another plug-in, printing through the
// host's console service) writes its text in the new code page. iconv gives the
// bytes to expect.
#include <gtest/gtest.h>

#include <string>

#include "process/child_run.h"
#include "process/whole_file.h"
#include "rez_package/package_run.h"

namespace {

// Each test runs scripts in a child rez process and compares standard output byte for byte. The
// prologue loads both plug-ins and defines out(), which prints its arguments separated by blanks
// and ended by a newline. Run() puts it before every script and fixes the locale environment, so
// that results do not depend on the machine. Iconv() supplies the bytes expected once setLocale
// has changed the code page.
const char* const kPrologue =
    "var Console = include('Console');\n"
    "var Localize = include('Localize');\n"
    "function out() { for (var i = 0; i < arguments.length; i++) Console.print(arguments[i], i + 1 < "
    "arguments.length ? ' ' : '\\n'); }\n";

// googletest builds a new fixture for each test, so run_ is shared by the runs within one test but
// not between tests.
class LocalizeScript : public ::testing::Test {
protected:
    LocalizeScript() : run_({REZ_BINARY, RADIZ_WRITER}, {BASICS_PLUGIN, LOCALIZE_PLUGIN}) {}

    rez_test::ChildResult Run(const std::string& script) {
        rez_test::ChildOptions options;
        // LC_ALL and LC_CTYPE would take precedence over LANG if they were set; empty values count
        // as unset, so LANG decides.
        options.extra_environment = {"LANG=en_US.UTF-8", "LC_ALL=", "LC_CTYPE="};
        return run_.Run(kPrologue + script + "\n", "", options);
    }

    std::string Iconv(const std::string& utf8, const std::string& encoding) {
        // The input goes through a file that each call overwrites, so only the latest text is kept
        // there.
        const std::string source = run_.File("iconv.in");
        rez_test::WriteWholeFile(source, utf8);
        rez_test::ChildOptions options;
        options.timeout_ms = 120000;
        const rez_test::ChildResult converted =
            rez_test::RunChild({"iconv", "-f", "UTF-8", "-t", encoding, source}, options);
        // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in
        // a function that returns a string.
        EXPECT_EQ(converted.exit_status, 0) << converted.err;
        return converted.out;
    }

    rez_test::PackageRun run_;
};

// Before any setLocale call both names come from LANG, and the ".UTF-8" suffix is not part of what
// they report.
TEST_F(LocalizeScript, StartsWithTheEnvironmentsLocale) {
    const rez_test::ChildResult outcome = Run("out(Localize.getLocale(), Localize.getSystemLocale());");
    ASSERT_TRUE(outcome.started);
    EXPECT_EQ(outcome.exit_status, 0) << outcome.err;
    EXPECT_EQ(outcome.out, "en_US en_US\n") << outcome.err;
}

TEST_F(LocalizeScript, ConsoleWritesInTheNewCodePage) {
    // U+00E4 U+00DF (a with diaeresis, sharp s); U+65E5 U+672C U+30A2 (two ideographs
    // and a Katakana letter).
    const std::string western = "\xC3\xA4\xC3\x9F";
    const std::string japanese = "\xE6\x97\xA5\xE6\x9C\xAC\xE3\x82\xA2";
    const struct {
        const char* requested;
        // May differ from the request: shift_jis is an encoding name and comes back as the locale
        // ja_JP, whereas de_DE.ISO-8859-1 is kept whole.
        const char* made;  // the name getLocale gives afterwards
        std::string utf8;
        const char* script_text;
        const char* encoding;  // iconv's name for what Console must write
    } cases[] = {
        {"de_DE", "de_DE", western, "\\u00e4\\u00df", "CP850"},
        {"de_DE.ISO-8859-1", "de_DE.ISO-8859-1", western, "\\u00e4\\u00df", "ISO-8859-1"},
        {"shift_jis", "ja_JP", japanese, "\\u65e5\\u672c\\u30a2", "CP932"},
        {"en_US", "en_US", western, "\\u00e4\\u00df", "CP850"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.requested);
        const std::string bytes = Iconv(c.utf8, c.encoding);
        // Stops here if iconv produced nothing, since the expectation below would otherwise be a
        // bare "[]".
        ASSERT_FALSE(bytes.empty());
        const rez_test::ChildResult outcome =
            Run(std::string("Console.print('[', '") + c.script_text + "', ']\\n');\n" +
                "out(Localize.setLocale('" + c.requested + "'));\n" +
                "Console.print('[', '" + c.script_text + "', ']\\n');\n" +
                "out(Localize.getLocale(), Localize.getSystemLocale());");
        ASSERT_TRUE(outcome.started);
        EXPECT_EQ(outcome.exit_status, 0) << outcome.err;
        // For de_DE the first line holds the UTF-8 bytes and the third the CP850 bytes 84 E1. The
        // system locale stays en_US throughout. Requesting en_US also moves the output to CP850,
        // although the process started under a UTF-8 LANG.
        EXPECT_EQ(outcome.out, "[" + c.utf8 + "]\ntrue\n[" + bytes + "]\n" + c.made + " en_US\n") << outcome.err;
    }
}

TEST_F(LocalizeScript, SetLocaleRefusals) {
    // 32 characters, one over the limit; substr(1) below drops one to give the longest accepted
    // name.
    const std::string long_name(32, 'x');
    const struct {
        const char* name;
        // A refusal returns false and leaves getLocale at en_US. The object is refused even though
        // its toString would give a valid name.
        std::string call;
        const char* expected;
    } cases[] = {
        {"a name the C library does not know", "Localize.setLocale('xx_YY')", "true xx_YY en_US\n"},
        {"no argument", "Localize.setLocale()", "false en_US en_US\n"},
        {"a number", "Localize.setLocale(850)", "false en_US en_US\n"},
        {"an object", "Localize.setLocale({toString: function () { return 'de_DE'; }})", "false en_US en_US\n"},
        {"a name over 31 bytes", "Localize.setLocale('" + long_name + "')", "false en_US en_US\n"},
        {"a name of 31 bytes", "Localize.setLocale('" + long_name.substr(1) + "')",
         "true xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx en_US\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const rez_test::ChildResult outcome =
            Run("out(" + c.call + ", Localize.getLocale(), Localize.getSystemLocale());");
        ASSERT_TRUE(outcome.started);
        EXPECT_EQ(outcome.exit_status, 0) << outcome.err;
        EXPECT_EQ(outcome.out, c.expected) << outcome.err;
    }
}

// All three changes happen in one process, so each must fully replace the one before. The encoding
// name big5 reads back as zh_TW, and the last line returns to the starting name.
TEST_F(LocalizeScript, LaterChangesReplaceEarlierOnes) {
    const rez_test::ChildResult outcome = Run(
        "out(Localize.setLocale('de_DE'), Localize.getLocale());"
        "out(Localize.setLocale('big5'), Localize.getLocale());"
        "out(Localize.setLocale('en_US'), Localize.getLocale(), Localize.getSystemLocale());");
    ASSERT_TRUE(outcome.started);
    EXPECT_EQ(outcome.exit_status, 0) << outcome.err;
    EXPECT_EQ(outcome.out, "true de_DE\ntrue zh_TW\ntrue en_US en_US\n") << outcome.err;
}

}  // namespace
