// Wildcard templates, address ranges, the rule tree, the one-wildcard match
// and the binary tree.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "library/rules/btree.h"
#include "library/rules/pattern.h"
#include "library_support.h"

namespace {

using weblib_test::ThreadRecord;

// unique_ptr does not call its deleter for a null pointer, so a case without a replacement never
// gets to HTPattern_free.
struct PatternDeleter {
    void operator()(HTPattern *pattern) const { HTPattern_free(pattern); }
};
using PatternPtr = std::unique_ptr<HTPattern, PatternDeleter>;

// Makes null comparable and printable. A real result reading "(null)" would look the same, so no
// case should expect that text.
std::string text_or_null(const char *text) { return text != nullptr ? text : "(null)"; }

TEST(Pattern, MatchesCapturesAndReplacements) {
    ThreadRecord thread;
    // Wildcards take as little as the rest allows: a*b*c on aXbYbZc captures X, then YbZ, as the c
    // must end the text. Two stars in a row act as one, and a backslash makes a star literal. A
    // last wildcard does not take text starting with /~, or with ~ just after a slash. So *a* on
    // a/~ja cannot stop at the first a, which would leave /~ja; it goes on to the second and
    // captures a/~j and an empty string.
    const struct {
        const char *pattern;
        const char *replacement;
        const char *text;
        int exact;
        const char *want;
    } cases[] = {
        {"/a/*/c", "/x/*", "/a/b/c", 1, "/x/b"},
        {"/a/*/c", nullptr, "/a/b/c", 1, "/a/b/c"},
        {"*", nullptr, "/~joe/x", 1, nullptr},
        {"/~*", "*", "/~joe/x", 1, "joe/x"},
        {"/*", nullptr, "/~joe", 1, nullptr},
        {"file:/~*", "*", "file:/~ann/a", 1, "ann/a"},
        {"a*b*c", "[*][*]", "aXbYbZc", 1, "[X][YbZ]"},
        {"/A/*", "*", "/a/b", 0, "b"},
        {"/A/*", "*", "/a/b", 1, nullptr},
        {"/doc", nullptr, "/doc", 1, "/doc"},
        {"/doc", nullptr, "/docs", 1, nullptr},
        {"x**y", "*", "xQy", 1, "Q"},
        {"\\*lit*", "*", "*litZ", 1, "Z"},
        {"a*", "*-*", "abc", 1, "bc-"},
        {"*a*", "[*][*]", "a/~ja", 1, "[a/~j][]"},
        {"*a*b", "[*][*]", "xaYaZb", 1, "[x][YaZ]"},
        {"*a*b", "[*][*]", "xaYaZbQ", 1, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.text);
        PatternPtr pattern(HTPattern_new(c.pattern));
        PatternPtr replacement(c.replacement != nullptr ? HTPattern_new(c.replacement) : nullptr);
        EXPECT_EQ(text_or_null(HTPattern_match(pattern.get(), replacement.get(), c.text, c.exact, thread.get())),
                  text_or_null(c.want));
    }
    // An empty template gives no pattern, so callers must expect null from HTPattern_new.
    // HTPattern_match treats a null pattern as no match.
    EXPECT_EQ(HTPattern_new(""), nullptr);
    EXPECT_EQ(HTPattern_match(nullptr, nullptr, "x", 1, thread.get()), nullptr);
}

// Templates of many wildcards that almost match: each answer comes in polynomial
// time (a search that tried every way to place the wildcards would not end).
TEST(Pattern, ManyWildcardsThatAlmostMatch) {
    ThreadRecord thread;
    std::string stars_a, stars_user;
    for (int i = 0; i < 25; ++i) stars_a += "*a", stars_user += "*/~";
    const std::string many_a(200, 'a');
    std::string many_user;
    for (int i = 0; i < 100; ++i) many_user += "/~";
    // In the first row the text has no b, so the template fails only at its end, after 25
    // wildcards have been placed among 200 letters. The rows that do match keep a matcher from
    // passing by simply giving up early.
    const struct {
        std::string pattern;
        std::string text;
        bool matches;
    } cases[] = {
        {stars_a + "*b", many_a, false},
        {stars_a + "*b", many_a + "b", true},
        {stars_a + "*", many_a, true},
        {stars_user + "*x", many_user, false},
        {stars_user + "x", many_user + "x", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pattern.substr(0, 12) + "... ~ " + c.text.substr(0, 12) + "...");
        PatternPtr pattern(HTPattern_new(c.pattern.c_str()));
        EXPECT_EQ(HTPattern_match(pattern.get(), nullptr, c.text.c_str(), 1, thread.get()) != nullptr, c.matches);
        // The texts hold no percent signs, so decoding changes nothing and both matchers must give
        // the same answer.
        EXPECT_EQ(HTPattern_url_matchEx(pattern.get(), nullptr, c.text.c_str(), 1, thread.get()) != nullptr,
                  c.matches);
        thread.NextRequest();
    }
}

TEST(Pattern, UrlMatchingDecodesEscapes) {
    ThreadRecord thread;
    const struct {
        const char *pattern;
        const char *url;
        int exact;
        const char *want;
    } cases[] = {
        {"/a b", "/a%20b", 1, "/a%20b"},
        {"/a b", "/a%2", 1, nullptr},
        {"/x/*", "/x/%41", 1, "%41"},
        {"/*/z", "/%7e/z", 1, "%7e"},
        {"/AB", "/%61b", 0, "/%61b"},
        {"/AB", "/%61b", 1, nullptr},
        {"/a*b", "/a", 1, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.url);
        PatternPtr pattern(HTPattern_new(c.pattern));
        PatternPtr star(HTPattern_new("*"));
        // The star replacement is passed just for templates with a wildcard, so those rows show
        // the raw capture and the others the whole URL.
        const char *got = HTPattern_url_matchEx(pattern.get(), std::string(c.pattern).find('*') != std::string::npos
                                                                   ? star.get() : nullptr,
                                                c.url, c.exact, thread.get());
        EXPECT_EQ(text_or_null(got), text_or_null(c.want));
    }
}

TEST(Pattern, StringitizeAndFirstWildcard) {
    // first_wild_offset counts in the text, not in the template: it is where the first wildcard's
    // capture begins. For *.gif on x.gif that is 0. The string need not equal the template: a**
    // comes back as a*, and a lone backslash at the end comes back as a newline.
    const struct {
        const char *pattern;
        const char *text;
        const char *string;
        int first_wild_offset;  // -1: null
    } cases[] = {
        {"/a/*/c", "/a/b/c", "/a/*/c", 3},
        {"*.gif", "x.gif", "*.gif", 0},
        {"abc", "abc", "abc", -1},
        {"a**", "ab", "a*", 1},
        {"tail\\", "tail\n", "tail\n", -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pattern);
        PatternPtr pattern(HTPattern_new(c.pattern));
        char *text = HTPattern_stringitize(pattern.get());
        EXPECT_STREQ(text, c.string);
        // The string belongs to the caller and is released with free, separately from the pattern.
        std::free(text);
        const char *wild = HTPattern_firstWild(pattern.get(), c.text);
        EXPECT_EQ(wild == nullptr ? -1 : static_cast<int>(wild - c.text), c.first_wild_offset);
    }
}

// A pattern needs four parts, none above 255. The bounds of a range may come in either order, so
// [5-2] takes 3 but not 6. A missing upper bound reads as 0, which makes [1-] the range 0 to 1. An
// empty part is skipped, so 1..2.3.4 equals 1.2.3.4. A shorter address matches as far as it goes,
// as 10.2 does, but a fifth part or a non-number fails.
TEST(AddressRange, ParsesAndMatches) {
    const struct {
        const char *pattern;
        bool valid;
        std::vector<std::pair<const char *, int>> addresses;
    } cases[] = {
        {"10.[1-3,7].0.[0-255]", true, {{"10.2.0.9", 1}, {"10.4.0.9", 0}, {"10.7.0.255", 1}, {"10.2", 1}}},
        {"10.256.0.1", false, {}},
        {"1.2.3", false, {}},
        {"1.2 .3.4", false, {}},
        {"1.2.3.x", false, {}},
        {"9.[5-2].0.0", true, {{"9.3.0.0", 1}, {"9.6.0.0", 0}}},
        {"1..2.3.4", true, {{"1.2.3.4", 1}, {"1.2.3.4.5", 0}, {"1.2.3.x", 0}}},
        {"[1-].0.0.0", true, {{"0.0.0.0", 1}, {"1.0.0.0", 1}, {"2.0.0.0", 0}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pattern);
        HTRanNumPat *range = HTRanNumPat_new(c.pattern);
        EXPECT_EQ(range != nullptr, c.valid);
        for (const auto &[address, want] : c.addresses) EXPECT_EQ(HTRanNumPat_match(range, address), want) << address;
        // range is null for the invalid patterns, so HTRanNumPat_free must accept null.
        HTRanNumPat_free(range);
    }
    EXPECT_EQ(HTRanNumPat_match(nullptr, "1.2.3.4"), 0);
}

// The rules live in rules_, and the tree is built from pointers into that vector, so rules_ must
// stay unchanged while tree_ is in use. Call Build once per test: a second call would replace the
// rules under the old tree and lose the pointer to that tree.
class RuleTree : public ::testing::Test {
protected:
    void Build(std::vector<HTRule> rules) {
        rules_ = std::move(rules);
        pointers_.clear();
        // Addresses are taken once the vector has its final contents, because growing it could
        // move the rules.
        for (HTRule &rule : rules_) pointers_.push_back(&rule);
        tree_ = HTCreateRuleTree(nullptr, pointers_.data(), static_cast<int>(pointers_.size()), 0, nullptr, nullptr);
    }
    void TearDown() override { HTDestroyRuleTree(tree_, nullptr); }
    // The number of the rule found (-1: none) and the result text.
    std::pair<int, std::string> Match(const char *text, const char *address = nullptr, int port = 0,
                                      HTRule *start = nullptr) {
        // rule works both ways: going in, it names the first rule that may match, with null for no
        // limit; coming out, it is the rule found, or null.
        HTRule *rule = start;
        const char *result = HTPatternGroup_match(tree_, &rule, text, address, port, 1, thread_.get());
        return {rule != nullptr ? rule->number : -1, text_or_null(result)};
    }
    ThreadRecord thread_;
    std::vector<HTRule> rules_;
    std::vector<HTRule *> pointers_;
    HTRuleNode *tree_ = nullptr;
};

TEST_F(RuleTree, LowerNumberWinsOverExactPath) {
    // The values are rule number, template, replacement, address template and port. A null address
    // or a port of 0 sets no condition.
    Build({{1, const_cast<char *>("/cgi-bin/*"), nullptr, nullptr, 0},
           {2, const_cast<char *>("/cgi-bin/special"), nullptr, nullptr, 0}});
    EXPECT_EQ(Match("/cgi-bin/special").first, 1);
    EXPECT_EQ(Match("/cgi-bin/other").first, 1);
    EXPECT_EQ(Match("/cgi-bin/special", nullptr, 0, &rules_[1]).first, 2) << "only rule 2 and later may match";
    EXPECT_EQ(Match("/cgi-bin/other", nullptr, 0, &rules_[1]).first, -1);
    EXPECT_EQ(Match("/other").first, -1);
}

// Rule 1 asks for an address, rule 2 for a port, and rule 3 takes the rest. A null address does
// not satisfy rule 1, so it falls to rule 3 on port 80 and to rule 2 on 8080.
TEST_F(RuleTree, AddressAndPortDecideAmongSameTemplate) {
    Build({{1, const_cast<char *>("/app/*"), nullptr, const_cast<char *>("10.0.0.1"), 0},
           {2, const_cast<char *>("/app/*"), nullptr, nullptr, 8080},
           {3, const_cast<char *>("/app/*"), nullptr, nullptr, 0}});
    const struct {
        const char *address;
        int port;
        int want;
    } cases[] = {{"10.0.0.1", 80, 1}, {"10.0.0.2", 8080, 2}, {"10.0.0.2", 80, 3}, {nullptr, 80, 3}, {nullptr, 8080, 2}};
    for (const auto &c : cases) {
        SCOPED_TRACE(text_or_null(c.address) + ":" + std::to_string(c.port));
        EXPECT_EQ(Match("/app/x", c.address, c.port).first, c.want);
    }
}

TEST_F(RuleTree, ReplacementsTakeTheCaptures) {
    HTPattern *replacement = HTPattern_new("/new/*");
    Build({{1, const_cast<char *>("/old/*"), replacement, nullptr, 0},
           {2, const_cast<char *>("/keep/*/x"), nullptr, nullptr, 0},
           {3, const_cast<char *>("/same"), nullptr, nullptr, 0}});
    EXPECT_EQ(Match("/old/a/b"), (std::pair<int, std::string>{1, "/new/a/b"}));
    EXPECT_EQ(Match("/keep/q/x"), (std::pair<int, std::string>{2, "/keep/q/x"}));
    EXPECT_EQ(Match("/keep/q/y").first, -1);
    EXPECT_EQ(Match("/same"), (std::pair<int, std::string>{3, "/same"}));
    EXPECT_EQ(Match("/sam").first, -1);
    // The rule only borrows the replacement, so the test frees it, after the last match. TearDown
    // destroys the tree later still, so HTDestroyRuleTree must not touch the replacement.
    HTPattern_free(replacement);
}

// Only the first * is a wildcard and a later one is literal: a*b*c matches aXb*c but not aXbYc.
// The wildcard may be empty, as *.gif on .gif shows. The last two columns are the answers with and
// without regard to case.
TEST(TemplateMatch, OneWildcard) {
    const struct {
        const char *pattern;
        const char *name;
        int exact;
        int caseless;
    } cases[] = {
        {"/doc/*.gif", "/doc/a/b.gif", 1, 1}, {"*.gif", ".gif", 1, 1},       {"abc", "abcd", 0, 0},
        {"abc", "abc", 1, 1},                 {"*.GIF", "x.gif", 0, 1},       {"a*b*c", "a*b*c", 1, 1},
        {"a*b*c", "aXb*c", 1, 1},             {"a*b*c", "aXbYc", 0, 0},       {"x*", "", 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.name);
        EXPECT_EQ(HTAA_templateMatch(c.pattern, c.name), c.exact);
        EXPECT_EQ(HTAA_templateCaseMatch(c.pattern, c.name), c.caseless);
    }
    EXPECT_EQ(HTAA_templateMatch(nullptr, "x"), 0);
    EXPECT_EQ(HTAA_templateCaseMatch("x", nullptr), 0);
}

// The tree's own object comes first, and the sign decides the side. With 2 at the root, adding 3
// gives -1 and goes left, while adding 1 gives 1 and goes right, so a walk runs from high to low.
int difference(const void *in_tree, const void *other) {
    return *static_cast<const int *>(in_tree) - *static_cast<const int *>(other);
}

// Passing null to HTBTree_next starts the walk; passing an element gives the one after it.
std::vector<int> walk(HTBTree *tree) {
    std::vector<int> out;
    for (HTBTElement *e = HTBTree_next(tree, nullptr); e != nullptr; e = HTBTree_next(tree, e))
        out.push_back(*static_cast<int *>(HTBTree_object(e)));
    return out;
}

TEST(BinaryTree, OrderRemovalAndEqualObjects) {
    ThreadRecord thread;
    // The first and last values are both 2, so the test can tell by address which of two equal
    // objects was found.
    int values[] = {2, 1, 3, 5, 4, 0, 2};
    for (int locked = 0; locked <= 1; ++locked) {
        // A null owner puts the tree on the heap, and a thread record puts it in that thread's
        // pool; both must behave alike, with and without locking.
        for (HTThdGlobals *owner : {static_cast<HTThdGlobals *>(nullptr), thread.get()}) {
            SCOPED_TRACE(std::string(owner ? "pool" : "heap") + (locked ? " locked" : ""));
            HTBTree *tree = HTBTree_new(difference, locked, owner);
            for (int i = 0; i < 3; ++i) HTBTree_add(tree, &values[i]);
            EXPECT_EQ(walk(tree), (std::vector<int>{3, 2, 1})) << "a negative comparison goes left";
            for (int i = 3; i < 7; ++i) HTBTree_add(tree, &values[i]);
            EXPECT_EQ(walk(tree), (std::vector<int>{5, 4, 3, 2, 2, 1, 0}));
            HTBTElement *found = HTBTree_find(tree, &values[6]);
            ASSERT_NE(found, nullptr);
            EXPECT_EQ(HTBTree_object(found), &values[0]) << "the equal object nearer the root";
            HTBTree_remove(tree, found);
            EXPECT_EQ(walk(tree), (std::vector<int>{5, 4, 3, 2, 1, 0}));
            int missing = 9;
            EXPECT_EQ(HTBTree_find(tree, &missing), nullptr);
            while (HTBTElement *first = HTBTree_next(tree, nullptr)) HTBTree_remove(tree, first);
            // The loop above asks for the first element anew each time, so no removed element is
            // passed back to HTBTree_next.
            EXPECT_TRUE(walk(tree).empty());
            // The objects are elements of a local array, so this must be the call that leaves them
            // alone and not HTBTreeAndObject_free.
            HTBTree_free(tree);
        }
    }
}

TEST(BinaryTree, ObjectsFreedWithTheHeapTree) {
    HTBTree *tree = HTBTree_new(difference, 0, nullptr);
    for (int value : {3, 1, 2}) {
        // The objects come from malloc because the tree releases them itself at the end; after
        // that call neither the tree nor an object may be used.
        int *object = static_cast<int *>(std::malloc(sizeof(int)));
        *object = value;
        HTBTree_add(tree, object);
    }
    EXPECT_EQ(walk(tree), (std::vector<int>{3, 2, 1}));
    HTBTreeAndObject_free(tree);  // the leak check proves the objects and elements went
}

}  // namespace
