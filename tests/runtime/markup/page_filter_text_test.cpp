// The page filters' text rules with the two servers' parameters: which words an
// include needs, how "event://" is found, the largest message number, and the
// limit on the calls one page's includes make.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "runtime/markup/page_filter_text.h"

namespace {

using namespace page_filter;

// Cuts each unit down to one char, so it suits only the ASCII texts used here. It lets a failed
// comparison print readable text.
std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

TEST(PageFilterText, IncludeWordsAreRequiredOrOptionalAsTheServerSays) {
    const struct {
        std::u16string text;
        bool required_finds;
        bool optional_finds;
        std::u16string value;
    } cases[] = {
        {u"<!--#exec cgi='v'-->", true, true, u"v"},
        {u"<!--#cgi='v'-->", false, true, u"v"},
        {u"<!--#exec = v -->", false, true, u"v"},
        {u"<!--#='v'-->", false, true, u"v"},
        {u"<!--#echo var='v'-->", false, false, u""},
        {u"<!--#EXEC\tCGI = \"v\"-->", true, true, u"v"},
    };
    for (const auto& c : cases) {
        // The trace names the include text, since the same assertions run for every row.
        SCOPED_TRACE(Narrow(c.text));
        Include found;
        EXPECT_EQ(FindInclude(c.text, IncludeWords::Required, found), c.required_finds);
        // A second, fresh Include keeps anything the Required search stored from passing for a
        // result of the Optional one.
        Include optional;
        ASSERT_EQ(FindInclude(c.text, IncludeWords::Optional, optional), c.optional_finds);
        if (c.optional_finds) {
            EXPECT_EQ(Narrow(optional.value), Narrow(c.value));
        }
    }
}

TEST(PageFilterText, TheEventSchemeIsFoundExactlyOrInAnyCase) {
    EXPECT_EQ(EventTextAt(u"event://a/b", SchemeCase::Exact), 8u);
    EXPECT_EQ(EventTextAt(u"x?EVENT://a", SchemeCase::Exact), std::u16string::npos);
    EXPECT_EQ(EventTextAt(u"x?EVENT://a", SchemeCase::AnyCase), 10u);
    EXPECT_EQ(EventTextAt(u"/cgi-bin/p", SchemeCase::AnyCase), std::u16string::npos);
}

TEST(PageFilterText, MessageNumbersStopAtTheLargestTheServerReads) {
    std::vector<long> asked;
    const auto lookup = [&](long number, std::u16string& text) {
        asked.push_back(number);
        text.assign(1, u'm');
        return true;
    };
    // 99999999999 is above the limit passed in, so the lookup gets the limit itself. "@007" is
    // read as the number 7, and each reference becomes a single 'm'.
    EXPECT_EQ(Narrow(ReplaceMessageReferences(u"@99999999999@007", 2147483647L, lookup)), "mm");
    // 23 digits overflow even a 64-bit long, so the number has to stop at LONG_MAX instead of
    // wrapping.
    EXPECT_EQ(Narrow(ReplaceMessageReferences(u"@99999999999999999999999", LONG_MAX, lookup)), "m");
    EXPECT_EQ(asked, (std::vector<long>{2147483647L, 7, LONG_MAX}));
}

TEST(PageFilterText, IncludesNestAndPastTheLimitGoWithoutACall) {
    unsigned expanded = 0, befores = 0, afters = 0, limits = 0;
    IncludeCalls calls;
    calls.expand = [&](const Include& include) -> std::optional<std::u16string> {
        if (include.value == u"skip") return std::nullopt;  // no call: removed, not counted
        ++expanded;
        // The text for "loop" holds the same include again, so expansion has to search its own
        // output, and only the call limit ends it.
        return include.value == u"loop" ? u"L<!--#exec cgi='loop'-->" : u"[" + include.value + u"]";
    };
    calls.before = [&](std::u16string&) { ++befores; };
    calls.after = [&](std::u16string&) { ++afters; };
    calls.limit_reached = [&] { ++limits; };
    std::u16string text = u"a<!--#exec cgi='x'-->b<!--#exec cgi='skip'-->c<!--#exec cgi='loop'-->d";
    ExpandIncludes(text, IncludeWords::Required, calls);
    // 'x' uses one call and "loop" the remaining kIncludeCallLimit - 1, each leaving one 'L'. The
    // include inside the last of them is past the limit and disappears, as "skip" does.
    EXPECT_EQ(Narrow(text), "a[x]bc" + std::string(kIncludeCallLimit - 1, 'L') + "d");
    EXPECT_EQ(expanded, kIncludeCallLimit);
    EXPECT_EQ(limits, 1u) << "said once";
    EXPECT_EQ(befores, afters);
    EXPECT_EQ(befores, kIncludeCallLimit + 2) << "every include, the skipped and the one past the limit too";

    std::u16string open = u"a<!--#exec cgi='x'--><!--#exec cgi='y'";
    // The first text used up the limit, yet 'x' is expanded here, so the count starts anew with
    // each ExpandIncludes call.
    ExpandIncludes(open, IncludeWords::Required, calls);
    EXPECT_EQ(Narrow(open), "a[x]<!--#exec cgi='y'") << "an include without its end stays";
}

}  // namespace
