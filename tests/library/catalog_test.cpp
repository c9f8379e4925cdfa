// Message catalogues from real genrb bundles, at the fixed catalogue
// directory inside a private mount namespace.

#include <gtest/gtest.h>
#include <unicode/uloc.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "catalogs/private_catalog_root.h"
#include "library/nls/catalog.h"
#include "library/text/strings.h"
#include "runtime/text/locales.h"

namespace {

// Writes small message bundles into a private catalogue root and checks what lookups return from
// them. One group of tests holds a ResBundle directly, from load through extraction to destroy;
// the other goes through nlsGetString and nlsLoadResources, which find catalogues by index in the
// global ResBundleData table. That table keeps use counts and failed loads between calls, so the
// order of loads, lookups and frees within a test matters.
class Catalogs : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = rez_test::EnterPrivateCatalogRoot();
        UErrorCode status = U_ZERO_ERROR;
        // Pins ICU's default locale, so that a lookup falling back to it does not depend on the
        // machine's settings.
        uloc_setDefault("en_US", &status);
    }
    void Write(const std::string &name, const std::string &locale, const std::string &body) {
        rez_test::WriteCatalogBundle(root_, name, locale, body);
    }
    std::string root_;
};

const char kKovproxy[] = R"(
    1:array { "one", "two", "three" }
    2:string { "alone" }
    7:array { "caf\u00e9" }
    force_encoding:string { "ISO-8859-1" }
)";

TEST_F(Catalogs, ArraysSingleStringsAndMissingMessages) {
    Write("kovproxy", "en", kKovproxy);
    ResBundle *catalog = ResBundle_LoadSpecific("en", root_.c_str(), "kovproxy");
    ASSERT_NE(catalog, nullptr);
    // Messages count from 1: in set 1, numbers 1 to 3 exist while 0 and 4 fall outside. A lone
    // string behaves like an array of one, so 2/1 is found and 2/2 is not. Set 9 is absent, and a
    // negative set must be refused like a missing one.
    const struct {
        int set, number;
        const char *want;  // null: missing
    } cases[] = {
        {1, 1, "one"}, {1, 3, "three"}, {1, 0, nullptr}, {1, 4, nullptr}, {2, 1, "alone"},
        {2, 2, nullptr}, {2, 0, nullptr}, {9, 1, nullptr}, {-1, 1, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.set) + "/" + std::to_string(c.number));
        const char *text = ResBundle_Extract(catalog, c.set, c.number);
        if (c.want == nullptr)
            EXPECT_EQ(text, nullptr);
        else
            EXPECT_STREQ(text, c.want);
    }
    EXPECT_STREQ(ResBundle_ExtractWithDefault(catalog, 1, 9, "fallback"), "fallback");
    const UChar *unicode = ResBundle_ExtractUnicode(catalog, 7, 1);
    ASSERT_NE(unicode, nullptr);
    // Index 3 follows c, a and f. The Unicode form is the character itself, untouched by the
    // forced ISO-8859-1.
    EXPECT_EQ(unicode[3], 0xE9);
    // Compares the returned elements, not their texts, so a second conversion into a new element
    // would fail here.
    EXPECT_EQ(ResBundle_ExtractHashElement(catalog, 1, 1), ResBundle_ExtractHashElement(catalog, 1, 1))
        << "a message is converted once";
    ResBundle_Destroy(catalog);
}

TEST_F(Catalogs, ForcedEncodingDecidesTheBytesWhateverTheLocale) {
    Write("kovproxy", "en", kKovproxy);
    Write("kovhtc", "en", R"(7:array { "caf\u00e9" } force_encoding:string { "UTF-8" })");
    // Only the en bundles exist, so a ja_JP request must be served from them, and the forced
    // encoding must win over the code page of the locale asked for.
    ResBundle *latin = ResBundle_LoadSpecific("ja_JP", root_.c_str(), "kovproxy");
    ResBundle *utf8 = ResBundle_LoadSpecific("ja_JP", root_.c_str(), "kovhtc");
    ASSERT_NE(latin, nullptr);
    ASSERT_NE(utf8, nullptr);
    EXPECT_STREQ(latin->codepage, "ISO-8859-1");
    // The same character takes one byte, E9, in ISO-8859-1 and two, C3 A9, in UTF-8.
    EXPECT_STREQ(ResBundle_Extract(latin, 7, 1), "caf\xE9");
    EXPECT_STREQ(ResBundle_Extract(utf8, 7, 1), "caf\xC3\xA9");
    ResBundle_Destroy(latin);
    ResBundle_Destroy(utf8);
}

TEST_F(Catalogs, WithoutForcedEncodingTheLocalesCodePageIsUsed) {
    Write("config", "de", R"(1:array { "gr\u00fc\u00df" })");
    ResBundle *catalog = ResBundle_LoadSpecific("de_DE", root_.c_str(), "config");
    ASSERT_NE(catalog, nullptr);
    char codeset[LOCALE_CODESET_BUFFER];
    // The expected bytes are computed with the code page found for de_DE instead of being written
    // out, so the test holds whichever code page that is.
    Locale_GetDefaultCodeset("de_DE", codeset);
    EXPECT_STREQ(catalog->codepage, codeset);
    UErrorCode status = U_ZERO_ERROR;
    UConverter *converter = ucnv_open(codeset, &status);
    ASSERT_TRUE(U_SUCCESS(status));
    const UChar text[] = {'g', 'r', 0xFC, 0xDF, 0};
    char want[32];
    // Length 4 leaves out the closing zero of the source; the converter ends the output itself, as
    // the 32 bytes leave room for it.
    ucnv_fromUChars(converter, want, sizeof want, text, 4, &status);
    ucnv_close(converter);
    EXPECT_STREQ(ResBundle_Extract(catalog, 1, 1), want);
    ResBundle_Destroy(catalog);
}

TEST_F(Catalogs, TwoLocalesOfOneBundleKeepSeparateCaches) {
    Write("HTMLForm", "en", R"(3:array { "Submit" })");
    Write("HTMLForm", "de", R"(3:array { "Senden" })");
    ResBundle *english = ResBundle_LoadSpecific("en", root_.c_str(), "HTMLForm");
    ResBundle *german = ResBundle_LoadSpecific("de", root_.c_str(), "HTMLForm");
    EXPECT_STREQ(ResBundle_Extract(english, 3, 1), "Submit");
    EXPECT_STREQ(ResBundle_Extract(german, 3, 1), "Senden");
    // Asked again after the German lookup: a cache shared by both locales under the same set and
    // number could now answer "Senden".
    EXPECT_STREQ(ResBundle_Extract(english, 3, 1), "Submit");
    ResBundle_Destroy(english);
    ResBundle_Destroy(german);
}

TEST_F(Catalogs, TableIndexDefaultsAndAFailedLoadIsNotRetried) {
    EXPECT_STREQ(nlsGetString(7, 1, 1, "seven"), "seven");
    EXPECT_STREQ(nlsGetString(-1, 1, 1, "negative"), "negative");
    EXPECT_STREQ(nlsGetString(1, 1, 1, "no bundle yet"), "no bundle yet");
    // The lookup above tried to load catalogue 1, config, and the failure was recorded in the
    // table.
    EXPECT_EQ(ResBundleData[1].failed_loads, 1);
    Write("config", "en", R"(1:array { "now there" })");
    // The bundle exists by now, but the recorded failure still stands, so the caller gets the
    // default. An explicit load is turned down as well, and the count staying at 1 shows that no
    // second attempt was made.
    EXPECT_STREQ(nlsGetString(1, 1, 1, "no bundle yet"), "no bundle yet");
    EXPECT_EQ(nlsLoadResources(1, "en"), 0);
    EXPECT_EQ(ResBundleData[1].failed_loads, 1);
}

TEST_F(Catalogs, PrimedCataloguesAndUseCounts) {
    // The key "name" is not a number, so priming must pass over it.
    Write("kovhtc", "en", R"(1:array { "a", "b" } 2:string { "c" } name:string { "not a set" })");
    Write("kovlr", "en", R"(4:array { "d" })");
    Write("kovproxy", "en", kKovproxy);
    ASSERT_EQ(nlsLoadResources(5, nullptr), 1);
    ASSERT_EQ(nlsLoadResources(6, "en"), 1);
    ASSERT_EQ(nlsLoadResources(4, "en"), 1);
    // Loading catalogues 5 and 6 converts their messages at once, while catalogue 4 leaves each
    // one to its first lookup.
    EXPECT_EQ(ResBundleData[5].catalog->primed, 1);
    EXPECT_EQ(ResBundleData[6].catalog->primed, 1);
    EXPECT_EQ(ResBundleData[4].catalog->primed, 0);
    int entries = 0;
    StrongHashEnum *enumeration = StrongHash_StartEnum(ResBundleData[5].catalog->entries);
    while (StrongHash_EnumNext(enumeration) != nullptr) ++entries;
    StrongHash_FinishEnum(enumeration);
    // Two messages from set 1 and one from set 2; the entry under "name" is not counted.
    EXPECT_EQ(entries, 3) << "every message converted at once";
    EXPECT_STREQ(nlsGetString(5, 2, 1, "x"), "c");
    EXPECT_STREQ(nlsGetString(5, 1, 0, "zero"), "zero");
    EXPECT_STREQ(nlsGetString(6, 4, 1, "x"), "d");

    // A repeated load only raises the use count to 2. The first free brings it back to 1 and keeps
    // the catalogue; the second drops the last use and clears the table's pointer.
    EXPECT_EQ(nlsLoadResources(5, nullptr), 1);
    EXPECT_EQ(ResBundleData[5].uses, 2);
    nlsFreeResources(5);
    EXPECT_NE(ResBundleData[5].catalog, nullptr);
    nlsFreeResources(5);
    EXPECT_EQ(ResBundleData[5].catalog, nullptr);
    nlsFreeResources(6);
    nlsFreeResources(4);
}

TEST_F(Catalogs, PrettyPrintTakesItsSeparatorAndMinusFromCatalogueFour) {
    std::string set_one = "1:array {";
    // A message's number is its place in the array, so 982 fillers must come before the separator
    // at 983 and the minus sign at 984.
    for (int message = 1; message <= 984; ++message) {
        const char *text = message == 983 ? "." : message == 984 ? "~" : "m";
        set_one += std::string(message > 1 ? ", " : " ") + "\"" + text + "\"";
    }
    set_one += " }";
    Write("kovproxy", "en", set_one);
    char buffer[64];
    // Digits are grouped in threes from the right, so 1234567 becomes 1.234.567 with the
    // catalogue's minus in front.
    EXPECT_STREQ(PrettyPrintInt(-1234567, buffer), "~1.234.567");
    EXPECT_STREQ(PrettyPrintInt(1000, buffer), "1.000");
}

TEST_F(Catalogs, ManyThreadsLookUpAnUnprimedCatalogue) {
    std::string body = "1:array {";
    for (int message = 1; message <= 200; ++message) body += " \"text " + std::to_string(message) + "\",";
    // Closes the list without a trailing comma. This is message 201, which the threads never ask
    // for.
    body += " \"last\" }";
    Write("htmlprox", "en", body);
    // Loaded directly and not primed, so the threads convert messages while others read them;
    // later rounds meet messages already converted.
    ResBundle *catalog = ResBundle_LoadSpecific("en", root_.c_str(), "htmlprox");
    ASSERT_NE(catalog, nullptr);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 5; ++round)
                for (int message = 1; message <= 200; ++message) {
                    // Gives 1 to 200 in an order that differs by thread: for thread 0, message 1
                    // asks for 8 and message 200 for 1. Each round covers every number once.
                    const int number = (message * 7 + t) % 200 + 1;
                    const char *text = ResBundle_Extract(catalog, 1, number);
                    if (text == nullptr || std::string(text) != "text " + std::to_string(number)) wrong.fetch_add(1);
                }
        });
    for (std::thread &thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
    // The threads use this handle, so it may go only after all of them are joined.
    ResBundle_Destroy(catalog);
}

TEST(CataloguesMissing, NoDirectoryGivesTheDefaultOnceTried) {
    // No namespace here: the machine has no catalogue directory.
    EXPECT_EQ(ResBundle_LoadSpecific("en", "/nonexistent/catalogues", "kovproxy"), nullptr);
    EXPECT_EQ(ResBundle_LoadSpecific("en", "", "kovproxy"), nullptr);
    EXPECT_STREQ(nlsGetString(4, 1, 942, "default"), "default");
    EXPECT_EQ(ResBundleData[4].failed_loads, 1);
    EXPECT_STREQ(nlsGetString(4, 1, 942, "default"), "default");
    // The second lookup answers from the recorded failure and does not try the directory again.
    EXPECT_EQ(ResBundleData[4].failed_loads, 1);
}

}  // namespace
