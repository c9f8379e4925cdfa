/*
 * Checks how a LOCALE gets its name, code set and code page, how it is copied, made the default
 * and destroyed, and how it converts text in both directions. The default is state shared between
 * the tests, so the fixture resets it after each one. Start-up results depend on the environment,
 * so the last tests run a separate probe program under a chosen environment and compare the lines
 * it prints.
 */
#include "runtime/text/locales.h"

#include <gtest/gtest.h>
#include <langinfo.h>
#include <unicode/ucnv.h>

#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/text/code_page_table.h"
#include "runtime/text/sstring.h"
#include "runtime/text/unicode_conversion.h"
#include "process/child_run.h"

namespace {

std::string Name(const LOCALE* locale) {
    char buffer[LOCALE_NAME_BUFFER];
    Locale_ToString(locale, buffer);
    return buffer;
}

std::string Codeset(const char* name) {
    char buffer[LOCALE_CODESET_BUFFER];
    Locale_GetDefaultCodeset(name, buffer);
    return buffer;
}

class Locales : public ::testing::Test {
protected:
    // Null brings back the system LOCALE. TearDown also runs after a failed assertion, so one
    // test's default does not carry over into the next.
    void TearDown() override { Locale_SetDefault(nullptr); }
};

TEST_F(Locales, CreateMakesNamesCanonical) {
    // A code set name becomes a locale name, as "cp932" gives "ja_JP". Letter case does not
    // matter, so "EN_us" gives "en_US"; null gives "en_US" as well, and a name such as "de_AT" is
    // kept.
    const struct { const char* given; const char* held; } cases[] = {
        {nullptr, "en_US"},     {"iso-8859-1", "en_US"}, {"ISO8859-1", "en_US"},
        {"euc-kr", "ko_KR"},    {"gb2312", "zh_CN"},     {"SHIFT_JIS", "ja_JP"},
        {"ksc_5601", "ko_KR"},  {"BIG5", "zh_TW"},       {"big5", "zh_TW"},
        {"EN_us", "en_US"},     {"de_AT", "de_AT"},      {"cp932", "ja_JP"},
        {"GBK", "zh_CN"},       {"cp850", "en_US"},      {"fr_FR", "fr_FR"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given != nullptr ? c.given : "(null)");
        LOCALE* locale = Locale_Create(c.given);
        ASSERT_NE(locale, nullptr);
        EXPECT_EQ(Name(locale), c.held);
        Locale_Destroy(locale);
    }
    const std::string long_name(40, 'x');
    LOCALE* truncated = Locale_Create(long_name.c_str());
    // A long name is cut to 31 characters without an error, so names that differ only after that
    // point end up the same.
    EXPECT_EQ(Name(truncated), std::string(31, 'x'));
    Locale_Destroy(truncated);
}

TEST_F(Locales, CodesetComesFromTheTableElseFromLibc) {
    const struct { const char* name; const char* codeset; } cases[] = {
        {"en_US", "cp850"},   {"pt_BR", "cp850"}, {"ja_JP", "cp932"}, {"ko_KR", "ksc_5601"},
        {"KO_kr", "ksc_5601"}, {"zh_CN", "GBK"},   {"zh_TW", "BIG5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Codeset(c.name), c.codeset);
    }
    // The table has no row for sv_SE, so the expected value comes from libc, cut at the first
    // colon. Without a colon find returns npos and substr keeps the whole name; an empty name
    // falls back to cp850.
    std::string libc = nl_langinfo(CODESET);
    libc = libc.substr(0, libc.find(':'));
    EXPECT_EQ(Codeset("sv_SE"), libc.empty() ? "cp850" : libc);

    LOCALE* korean = Locale_Create("ko_KR");
    char buffer[LOCALE_CODESET_BUFFER];
    Locale_GetDefaultCodeset(korean, buffer);
    EXPECT_STREQ(buffer, "ksc_5601");
    Locale_Destroy(korean);
}

TEST_F(Locales, EveryTableCodesetOpensInIcu) {
    for (const CodePageRow& row : CodePageRows()) {
        SCOPED_TRACE(row.codeset);
        UErrorCode status = U_ZERO_ERROR;
        // On failure ucnv_open returns null, which ucnv_close accepts, so the loop goes on and
        // reports every row that ICU does not know.
        UConverter* converter = ucnv_open(row.codeset, &status);
        EXPECT_TRUE(U_SUCCESS(status));
        ucnv_close(converter);
    }
}

TEST_F(Locales, CodepageOfLanguage) {
    // The code page number is a separate answer from the default code set: en_US gives 1252 here
    // but "cp850" there. For Chinese the region decides, with 936 for zh_CN and 950 for zh_TW, and
    // 0 stands for no known code page.
    const struct { const char* name; int codepage; } cases[] = {
        {"pt_BR", 1252}, {"en_US", 1252}, {"de_AT", 1252}, {"ja_JP", 932}, {"ko_KR", 949},
        {"zh_CN", 936},  {"zh_TW", 950},  {"zh_HK", 0},    {"ru_RU", 0},   {"sv_SE", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LOCALE* locale = Locale_Create(c.name);
        EXPECT_EQ(Locale_GetCodepage(locale), c.codepage);
        Locale_Destroy(locale);
    }
}

TEST_F(Locales, SystemLocaleIsSharedAndNeverFreed) {
    LOCALE* system = Locale_GetFromSystem();
    ASSERT_NE(system, nullptr);
    // Copying the system LOCALE returns the same pointer, and destroying it below has no effect.
    // Callers can therefore pair each copy with a destroy without asking which kind they hold.
    EXPECT_EQ(Locale_Copy(system), system);
    const std::string name = Name(system);
    Locale_Destroy(system);
    EXPECT_EQ(Name(Locale_GetFromSystem()), name);
    EXPECT_EQ(Locale_GetDefault(), system);

    LOCALE* other = Locale_Create("ja_JP");
    LOCALE* copy = Locale_Copy(other);
    EXPECT_NE(copy, other);
    EXPECT_EQ(Name(copy), "ja_JP");
    Locale_Destroy(copy);
    Locale_Destroy(other);
}

// What a LOCALE does to text: its name, code set, code page, and both
// conversion directions, through the C functions and through a string.
struct Behaviour {
    std::string name;
    std::string codeset;
    int codepage;
    std::vector<unsigned short> units;
    std::vector<unsigned char> bytes;
    std::string string_bytes;
    std::vector<unsigned short> string_units;
    // The defaulted comparison covers every member, so a field added later is compared without
    // further work.
    bool operator==(const Behaviour&) const = default;
};

Behaviour BehaviourOf(const LOCALE* locale, const std::string& eight_bit, const std::u16string& text) {
    Behaviour result;
    result.name = Name(locale);
    char codeset[LOCALE_CODESET_BUFFER];
    Locale_GetDefaultCodeset(locale, codeset);
    result.codeset = codeset;
    result.codepage = Locale_GetCodepage(locale);

    // Six bytes of input give a buffer of 28 units, all preset to 0xAAAA. The whole buffer is
    // compared, so two conversions that write different numbers of units differ even where their
    // text agrees.
    result.units.assign(eight_bit.size() * 4 + 4, 0xAAAA);
    AnsiToUnicode(result.units.data(), reinterpret_cast<const unsigned char*>(eight_bit.c_str()),
                  static_cast<unsigned int>(result.units.size()), locale);
    const auto* wide = reinterpret_cast<const unsigned short*>(text.c_str());
    result.bytes.assign(text.size() * 4 + 4, 0xAA);
    UnicodeToAnsi(result.bytes.data(), wide, static_cast<unsigned int>(result.bytes.size()), locale);

    sstring string;
    // The LOCALE has to be set before the assignments, because the string converts with the one it
    // holds. The cast is there only because setLocale takes a pointer to non-const.
    string.setLocale(const_cast<LOCALE*>(locale));
    string = wide;
    result.string_bytes = string.getAnsi();
    // Assigning 8-bit text tests the other direction. The units are taken by length, so a zero
    // among them would not cut the result short.
    string = eight_bit.c_str();
    result.string_units.assign(string.getUnicode(), string.getUnicode() + string.getLength());
    return result;
}

TEST_F(Locales, CopyConvertsExactlyAsTheOriginal) {
    // Each pair: the name a LOCALE is made from, and 8-bit text in its code page.
    const struct { const char* made_from; std::string eight_bit; } cases[] = {
        {"ja_JP", "\x93\xfa\x96\x7b\x8c\xea abc"},
        {"SHIFT_JIS", "\x83\x65\x83\x58\x83\x67"},
        {"euc-kr", "\xc7\xd1\xb1\xdb"},
        {"big5", "\xa4\xa4\xa4\xe5"},
        {"gb2312", "\xd6\xd0\xce\xc4"},
        {"de_DE", "Gr\x81\xe1" "e"},
        {"de_AT", "plain ascii"},  // outside the table: the process's own code set
        {"qq_ZZ", "\xff\xfe unknown"},
    };
    // Code pages such as cp850 lack some of these characters, so the comparison also covers how a
    // copy handles text it cannot represent.
    const std::u16string text = u"Grüße 日本語 한국 中文 ¤";
    // Stays the default while the copies are made, so no record is the default
    // by chance of its name.
    LOCALE* unrelated = Locale_Create("pt_BR");
    Locale_SetDefault(unrelated);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.made_from);
        LOCALE* original = Locale_Create(c.made_from);
        ASSERT_NE(original, nullptr);
        LOCALE* copy = Locale_Copy(original);
        ASSERT_NE(copy, nullptr);
        EXPECT_NE(copy, original);
        // The original's results are recorded while it still exists; the copy is measured only
        // after the original is destroyed.
        const Behaviour expected = BehaviourOf(original, c.eight_bit, text);
        // The copy owns its record: it behaves the same once the original is gone.
        Locale_Destroy(original);
        EXPECT_EQ(BehaviourOf(copy, c.eight_bit, text), expected);
        Locale_Destroy(copy);
    }
    // The default is reset before its record is destroyed, so it does not point at freed memory in
    // between.
    Locale_SetDefault(nullptr);
    Locale_Destroy(unrelated);
}

TEST_F(Locales, CopyOfTheDefaultIsNotTheDefault) {
    LOCALE* korean = Locale_Create("ko_KR");
    Locale_SetDefault(korean);
    // The copy has the same name as the default, so destroying it shows that the default is
    // recognised by its record and not by its name.
    LOCALE* copy = Locale_Copy(korean);
    EXPECT_NE(copy, korean);
    Locale_Destroy(copy);
    EXPECT_EQ(Locale_GetDefault(), korean);  // only destroying the default itself resets it
    Locale_SetDefault(nullptr);
    Locale_Destroy(korean);
}

TEST_F(Locales, DestroyingTheDefaultFallsBackToTheSystemLocale) {
    LOCALE* japanese = Locale_Create("ja_JP");
    Locale_SetDefault(japanese);
    EXPECT_EQ(Locale_GetDefault(), japanese);
    Locale_Destroy(japanese);
    EXPECT_EQ(Locale_GetDefault(), Locale_GetFromSystem());
}

TEST_F(Locales, UnknownNameStillBecomesTheDefault) {
    LOCALE* odd = Locale_Create("qq_ZZ");
    // A null result means that libc refused the name, not that the call had no effect: the default
    // changes all the same.
    EXPECT_EQ(Locale_SetDefault(odd), nullptr);  // libc does not know it
    EXPECT_EQ(Locale_GetDefault(), odd);
    Locale_SetDefault(nullptr);
    EXPECT_EQ(Locale_GetDefault(), Locale_GetFromSystem());
    Locale_Destroy(odd);
}

// Runs the probe under an environment and returns its key=value lines.
std::map<std::string, std::string> Probe(const std::string& lc_all) {
    rez_test::ChildOptions options;
    // LC_ALL takes precedence over LANG and the other locale variables; both get the same value
    // here, so the result does not depend on which one is read.
    options.environment = {"LC_ALL=" + lc_all, "LANG=" + lc_all, "PATH=/usr/bin:/bin"};
    const rez_test::ChildResult probe = rez_test::RunChild({LOCALE_PROBE_PATH}, options);
    EXPECT_EQ(probe.exit_status, 0) << probe.err;
    std::map<std::string, std::string> values;
    std::istringstream lines(probe.out);
    for (std::string line; std::getline(lines, line);) {
        const auto equals = line.find('=');
        // Splits at the first equals sign, so a value may contain more of them. Lines without one
        // are skipped, and a key the probe did not print later reads as an empty string.
        if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return values;
}

TEST(LocaleStartUp, Utf8EnvironmentConvertsWithUtf8) {
    auto values = Probe("en_US.UTF-8");
    EXPECT_EQ(values["system"], "en_US");
    EXPECT_EQ(values["codeset"], "UTF-8");
    EXPECT_EQ(values["byname"], "cp850");  // the name alone still follows the table
    // Two plain letters, 47 72, then c3bc for U+00FC, c39f for U+00DF, 65 20 for "e" and the
    // space, and e697a5 for U+65E5.
    EXPECT_EQ(values["ansi"], "4772c3bcc39f6520e697a5");
}

TEST(LocaleStartUp, SingleByteEnvironmentFollowsTheTable) {
    // ISO-8859-1 would encode the two German letters as fc and df. The expected 81 and e1 are
    // their cp850 bytes, so the table wins over the environment's own code set.
    auto values = Probe("de_DE.ISO-8859-1");
    EXPECT_EQ(values["system"], "de_DE");
    EXPECT_EQ(values["codeset"], "cp850");
    // cp850 has no U+65E5: ICU's substitute byte 0x7f stands in for it.
    EXPECT_EQ(values["ansi"], "477281e165207f");
}

TEST(LocaleStartUp, RejectedEnvironmentGivesEnUs) {
    // libc has no such locale, and the ".UTF-8" ending does not survive either: both the name and
    // the code set are those of en_US.
    auto values = Probe("xx_YY.UTF-8");
    EXPECT_EQ(values["system"], "en_US");
    EXPECT_EQ(values["codeset"], "cp850");
}

}  // namespace
