// The two-way indexed rule tables with the router's own node functions.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "rule_engine.h"
#include "twit.h"

namespace {

// Each test gets a set of two tables with both slots taken, and table_ is the first of them. Rules
// are added through AddRule, which puts a node on a primary chain chosen by application number and
// on a secondary chain chosen by the length of the rule text.
class RuleTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        // initTWIT refuses with 6 while a set exists, so whatever an earlier test left must go
        // first.
        termTWIT(&CtxNodeFunc);
        ASSERT_EQ(initTWIT(2), 0);
        int rc = -1;
        table_ = createTWIT(&rc);
        ASSERT_EQ(rc, 0);
        // Takes the last slot, so that a createTWIT inside a test meets a full set.
        ASSERT_EQ(createTWIT(&rc), 1);
    }
    void TearDown() override { termTWIT(&CtxNodeFunc); }

    // A rule node of application name with its rule text, on both chains.
    TWILL *AddRule(const char *name, const char *rule, int application) {
        int rc = -1;
        TWILL *node = allocTWILL(&CtxNodeFunc, &rc);
        EXPECT_EQ(rc, 0);
        auto *data = static_cast<RuleNode *>(node->node);
        data->primaryKey = strdup(name);
        data->secondaryKey = strdup(rule);
        EXPECT_EQ(insertTWITonPri(table_, node, application), 0);
        // The length of the text picks the secondary chain: "/app/bank" has 9 characters and goes
        // on chain 9, which is the index the searches below must use.
        EXPECT_EQ(insertTWITonSec(table_, node, static_cast<int>(strlen(rule))), 0);
        return node;
    }

    int table_ = -1;
};

// The key borrows the caller's text, so url must outlive it. Its name stays null, because URL
// searches compare the rule text alone.
RuleNode UrlKey(const char *url) { return RuleNode{nullptr, const_cast<char *>(url)}; }

TEST_F(RuleTableTest, ChainLimitsAndTableSet) {
    int rc = -1;
    EXPECT_EQ(getAllocTWITSize(), 2);
    EXPECT_EQ(getCurTWITSize(), 2);
    EXPECT_EQ(createTWIT(&rc), -1);
    EXPECT_EQ(rc, 2);
    // A second set is refused with 6 while one exists.
    EXPECT_EQ(initTWIT(3), 6);
    TWILL *node = allocTWILL(&CtxNodeFunc, &rc);
    ASSERT_NE(node, nullptr);
    struct Case {
        int chain;
        int primary_rc;
        int secondary_rc;
    } cases[] = {{0, 0, 0}, {49, 0, 0}, {50, 8, 0}, {127, 8, 0}, {128, 8, 8}, {-1, 8, 8}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.chain);
        EXPECT_EQ(insertTWITonPri(table_, node, c.chain), c.primary_rc);
        EXPECT_EQ(insertTWITonSec(table_, node, c.chain), c.secondary_rc);
    }
    // Code 7 stands for a table index outside the set, 8 for a chain out of range and 1 for a null
    // node.
    EXPECT_EQ(insertTWITonPri(7, node, 0), 7);
    EXPECT_EQ(insertTWITonPri(table_, nullptr, 0), 1);
    EXPECT_EQ(disablePrimaryChain(table_, 50), 8);
    EXPECT_EQ(getPrimaryHeadAt(table_, 50, &rc), nullptr);
    EXPECT_EQ(rc, 8);
    EXPECT_EQ(getSecondaryHeadAt(9, 1, &rc), nullptr);
    EXPECT_EQ(rc, 7);
    // The size is checked before the existing set is, so this gives 1 and not 6.
    EXPECT_EQ(initTWIT(0), 1);
}

TEST_F(RuleTableTest, DisableAndEnableChangeTheSearchCode) {
    AddRule("bank", "/app/bank", 3);
    RuleNode key = UrlKey("/app/bank/account");
    int rc = -1;
    EXPECT_EQ(searchSecondaryChain(table_, 9, &CtxNodeFunc, &key, &rc), 1);
    EXPECT_EQ(rc, 0);
    ASSERT_EQ(disablePrimaryChain(table_, 3), 0);
    // The rule is still found while its application is disabled. Only the code 9 tells the two
    // cases apart, so a caller has to look at rc as well as the result.
    EXPECT_EQ(searchSecondaryChain(table_, 9, &CtxNodeFunc, &key, &rc), 1);
    EXPECT_EQ(rc, 9);
    ASSERT_EQ(enablePrimaryChain(table_, 3), 0);
    EXPECT_EQ(searchSecondaryChain(table_, 9, &CtxNodeFunc, &key, &rc), 1);
    EXPECT_EQ(rc, 0);
    // Nine characters like the rule, but the last one differs, so the prefix comparison fails.
    RuleNode other = UrlKey("/app/bans");
    EXPECT_EQ(searchSecondaryChain(table_, 9, &CtxNodeFunc, &other, &rc), 0);
    // A chain out of range also returns 0, and only rc 8 separates it from a search that found
    // nothing.
    EXPECT_EQ(searchSecondaryChain(table_, 128, &CtxNodeFunc, &key, &rc), 0);
    EXPECT_EQ(rc, 8);
}

TEST_F(RuleTableTest, LaterInsertIsFoundFirst) {
    TWILL *first = AddRule("one", "/app/aa", 0);
    TWILL *second = AddRule("two", "/app/bb", 1);
    int rc = -1;
    // Both texts are seven characters long and share chain 7, where each insert becomes the new
    // head.
    EXPECT_EQ(getSecondaryHeadAt(table_, 7, &rc), second);
    EXPECT_EQ(second->secondaryNext, first);
    // Both rules match a key under a shared prefix only when their texts agree.
    AddRule("three", "/app/aa", 2);
    RuleNode key = UrlKey("/app/aa/x");
    // "three" has the same text as "one" but sits nearer the head, so its application 2 is
    // returned and not 0.
    EXPECT_EQ(findPrimaryIndex(table_, 7, &CtxNodeFunc, &key, &rc), 2);
    EXPECT_EQ(rc, 0);
}

TEST_F(RuleTableTest, FindPrimaryIndexComparesNamesExactly) {
    AddRule("shopping", "/app/shopping", 0);
    AddRule("shop", "/app/shop", 1);
    AddRule("shoppingcart", "/app/shoppingcart", 2);
    int rc = -1;
    RuleNode key = UrlKey("/app/shop/x");
    EXPECT_EQ(findPrimaryIndex(table_, 9, &CtxNodeFunc, &key, &rc), 1);
    key = UrlKey("/app/shoppingcart/x");
    EXPECT_EQ(findPrimaryIndex(table_, 17, &CtxNodeFunc, &key, &rc), 2);
    // The texts are 13, 9 and 17 characters long, so chain 16 is empty and gives -3. A chain out
    // of range gives -1 with rc 8 instead.
    EXPECT_EQ(findPrimaryIndex(table_, 16, &CtxNodeFunc, &key, &rc), -3);
    EXPECT_EQ(findPrimaryIndex(table_, 200, &CtxNodeFunc, &key, &rc), -1);
    EXPECT_EQ(rc, 8);
}

TEST_F(RuleTableTest, MatchForms) {
    int rc = -1;
    TWILL *node = AddRule("bank", "/app/bank", 0);
    RuleNode by_name{const_cast<char *>("bank"), nullptr};
    // matchTWILL returns 0 for a match. A last selector of 0 compares names and needs no node
    // functions, while 1 goes through the match function.
    EXPECT_EQ(matchTWILL(node, nullptr, &by_name, 0, &rc), 0);
    // The sense is the reverse of matchTWILL here: 1 means found.
    EXPECT_EQ(searchPrimaryChain(table_, 0, &by_name, &rc), 1);
    RuleNode empty{nullptr, nullptr};
    EXPECT_EQ(matchTWILL(node, nullptr, &empty, 0, &rc), 1);
    EXPECT_EQ(matchTWILL(nullptr, nullptr, &empty, 0, &rc), -1);
    EXPECT_EQ(rc, 1);
    // By rule text, missing node functions give -5, and a set of functions without a match entry
    // gives -6.
    EXPECT_EQ(matchTWILL(node, nullptr, &empty, 1, &rc), -5);
    NodeFunc no_match{allocContextRule, freeContextRule, nullptr, nullptr};
    EXPECT_EQ(matchTWILL(node, &no_match, &empty, 1, &rc), -6);
    EXPECT_EQ(rc, 4);
    // The rule's own error (a key without text) surfaces as -7 with rc 5.
    EXPECT_EQ(matchTWILL(node, &CtxNodeFunc, &empty, 1, &rc), -7);
    EXPECT_EQ(rc, 5);
    // A plain prefix matches, also when the key goes on with letters.
    RuleNode longer = UrlKey("/app/bankrupt");
    EXPECT_EQ(matchTWILL(node, &CtxNodeFunc, &longer, 1, &rc), 0);
}

TEST_F(RuleTableTest, FreeOnlyUnlinkedReleasedNodes) {
    int rc = -1;
    TWILL *linked = AddRule("bank", "/app/bank", 0);
    // Being released is not enough, since the node is still on both chains.
    linked->state = TWILL_RELEASED;
    EXPECT_EQ(freeTWILL(linked, &CtxNodeFunc), 6);
    TWILL *loose = allocTWILL(&CtxNodeFunc, &rc);
    ASSERT_NE(loose, nullptr);
    EXPECT_EQ(freeTWILL(loose, &CtxNodeFunc), 6);  // still active
    loose->state = TWILL_RELEASED | TWILL_BUSY;
    EXPECT_EQ(freeTWILL(loose, &CtxNodeFunc), 6);
    NodeFunc no_free{allocContextRule, nullptr, matchContextRule, nullptr};
    // The node is also busy here, so 4 in place of 6 shows that a missing free function is noticed
    // before the state.
    EXPECT_EQ(freeTWILL(loose, &no_free), 4);
    EXPECT_EQ(freeTWILL(nullptr, &CtxNodeFunc), 1);
    loose->state = TWILL_RELEASED;
    EXPECT_EQ(freeTWILL(loose, &CtxNodeFunc), 0);
    // After freeTWILL succeeds the TWILL itself still belongs to the caller, who has to free it.
    free(loose);
    EXPECT_EQ(allocTWILL(nullptr, &rc), nullptr);
    EXPECT_EQ(rc, 1);
    // Allocation already insists on a free function, so that no node is made that could not be
    // released later.
    EXPECT_EQ(allocTWILL(&no_free, &rc), nullptr);
    EXPECT_EQ(rc, 4);
    // A lambda without captures converts to the plain function pointer, which stands in for an
    // allocator that fails.
    NodeFunc failing{[]() -> void * { return nullptr; }, freeContextRule, nullptr, nullptr};
    EXPECT_EQ(allocTWILL(&failing, &rc), nullptr);
    EXPECT_EQ(rc, 5);
}

TEST_F(RuleTableTest, PrintShowsLinksAndKeys) {
    TWILL *node = AddRule("bank", "/app/bank", 0);
    testing::internal::CaptureStdout();
    printTWILL(node, &CtxNodeFunc);
    // A null node is printed as a line of its own, so both calls can share one capture.
    printTWILL(nullptr, &CtxNodeFunc);
    std::string text = testing::internal::GetCapturedStdout();
    EXPECT_NE(text.find("TWILL....... primaryNext: NULL\n"), std::string::npos);
    EXPECT_NE(text.find("TWILL....... node->primaryKey: bank\n"), std::string::npos);
    EXPECT_NE(text.find("TWILL....... node->secondaryKey: /app/bank\n"), std::string::npos);
    EXPECT_NE(text.find("TWILL....... printNode returned NULL.\n"), std::string::npos);
    EXPECT_NE(text.find("TWILL... A Null node\n"), std::string::npos);
}

}  // namespace
