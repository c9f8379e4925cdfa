// The SSL plug-in's tables: client-certificate expressions (parse and
// evaluate), the CRL server table, expiry days and the expiry mail's text.

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <string>
#include <vector>

#include "library/http/ssl_tables.h"
#include "library_support.h"

namespace {

// These are the kinds that getSSLClientCertAttribute gives for CN and O in the keyword table
// below, so elements built with them match the leaves of a parsed expression.
constexpr int kCommonName = 3;
constexpr int kOrganisation = 7;

// A null argument leaves its element out altogether, which is not the same as an empty value. The
// organisation therefore stands at index 0 or 1, depending on whether there is a common name.
std::vector<HTCertElement> certificate(const char *common_name, const char *organisation) {
    std::vector<HTCertElement> elements;
    if (common_name != nullptr) elements.push_back({kCommonName, common_name, static_cast<unsigned>(std::strlen(common_name))});
    if (organisation != nullptr)
        elements.push_back({kOrganisation, organisation, static_cast<unsigned>(std::strlen(organisation))});
    return elements;
}

TEST(ClientCertExpression, ParsesAndEvaluates) {
    const char *const joe = "CN=\"Joe*\" && !(O=\"Acme\")";
    SSLLogicNode *tree = generateSSLClientCertLogicExpression(joe);
    ASSERT_NE(tree, nullptr);
    // The top node joins the two halves of the text: a comparison on the left, and on the right
    // the negation of what the brackets enclose.
    EXPECT_EQ(tree->op, HT_SSL_NODE_AND);
    EXPECT_EQ(tree->left->op, HT_SSL_NODE_LEAF);
    EXPECT_EQ(tree->right->op, HT_SSL_NODE_NOT);
    // Values compare without regard to case, and a final star matches any ending, so "Joe*" takes
    // "joe smith". With "acme" the left side is 1, but the negated right side is 0, so the whole
    // gives 0. An absent element makes an equality false. Without brackets, a || b && c with a
    // true gives 1; grouping the first two, as the next row does, gives 1 && 0 = 0.
    const struct {
        const char *expression;
        const char *common_name;
        const char *organisation;
        int want;
    } cases[] = {
        {joe, "joe smith", "Other", 1},
        {joe, "joe smith", "acme", 0},
        {joe, "Jim", "Other", 0},
        {joe, nullptr, nullptr, 0},
        {"O != \"Acme\"", "x", nullptr, 1},  // a differs leaf on an absent element is true
        {"O != \"Acme\"", "x", "ACME", 0},
        {"CN=\"a\" || CN=\"b\" && O=\"c\"", "a", "z", 1},  // right grouping: a || (b && c)
        {"(CN=\"a\" || CN=\"b\") && O=\"c\"", "a", "z", 0},
        {"\tcn = \"A\"\n", "a", nullptr, 1},
        {"OU=\"x\" || o=\"Oth*\"", "a", "Other", 1},  // "O" is not read as the start of "OU"
        {"IO=\"Other\"", "a", "Other", 0},              // the issuer's organisation, not the subject's
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.expression) + " on " + (c.common_name ? c.common_name : "-") + "/" +
                     (c.organisation ? c.organisation : "-"));
        // Each row gets a tree of its own, so positions remembered in the leaves don't come from
        // another row's certificate.
        SSLLogicNode *node = generateSSLClientCertLogicExpression(c.expression);
        ASSERT_NE(node, nullptr);
        const std::vector<HTCertElement> elements = certificate(c.common_name, c.organisation);
        EXPECT_EQ(caculateSSLClientCertExpression(node, elements.data(), static_cast<int>(elements.size())), c.want);
        // Evaluated again with the leaves' remembered positions.
        EXPECT_EQ(caculateSSLClientCertExpression(node, elements.data(), static_cast<int>(elements.size())), c.want);
        SSLLogicNode_free(node);
    }
    SSLLogicNode_free(tree);
    const struct {
        const char *keyword;
        int kind;
    } keywords[] = {{"CN", 3}, {"l", 4},   {"ST", 5},  {"C", 6},   {"O", 7},   {"OU", 8},   {"P", 11},  {"E", 12},
                    {"ICN", 13}, {"IL", 14}, {"ist", 15}, {"IC", 16}, {"IO", 17}, {"IOU", 18}, {"IP", 21}, {"IE", 22}};
    // The length covers the keyword alone, without the equals sign. "O" and "OU", or "IO" and
    // "IOU", share a beginning, so both kind and length show that the full word was read. Case
    // doesn't matter, as "l" and "ist" show.
    for (const auto &k : keywords) {
        int length = 0;
        EXPECT_EQ(getSSLClientCertAttribute((std::string(k.keyword) + "=\"x\"").c_str(), &length), k.kind) << k.keyword;
        EXPECT_EQ(length, static_cast<int>(std::strlen(k.keyword)));
    }
    // Refused are missing or unclosed quotes, an unclosed bracket, an operator with nothing after
    // it, two comparisons with no operator between them, and keywords that are unknown or only
    // begin like a known one. Each gives null and no partial tree.
    for (const char *bad : {"", "CN", "CN=Joe", "CN=\"Joe", "X=\"y\"", "(CN=\"a\"", "CN=\"a\" &&", "CN=\"a\" CN=\"b\"",
                            "CNX=\"a\"", "ISSUER_CN=\"a\""}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(generateSSLClientCertLogicExpression(bad), nullptr);
    }
}

TEST(CertTable, RecordsByAddress) {
    SSLCertTableInit();
    EXPECT_EQ(SSLCertTableAdd(nullptr, "127.0.0.9", "site nine", 1, "CN=\"x*\""), 0);
    // An empty expression is accepted and stored as null, checked below, so a record without
    // conditions can be told from one whose expression was parsed.
    EXPECT_EQ(SSLCertTableAdd(nullptr, "127.0.0.10", "site ten", 2, ""), 0);
    // The address is the key: a second record for it is refused although the label differs, and
    // the lookup below still finds the first one.
    EXPECT_EQ(SSLCertTableAdd(nullptr, "127.0.0.9", "again", 0, ""), 1003);
    EXPECT_EQ(SSLCertTableAdd(nullptr, "0.0.0.0", "any", 0, ""), 1002);
    struct in_addr address = {};
    address.s_addr = htonl(0x7f000009);
    const SSLCertRecord *nine = SSLCertTableLookup(address);
    ASSERT_NE(nine, nullptr);
    EXPECT_STREQ(nine->label, "site nine");
    EXPECT_EQ(nine->mode, 1);
    EXPECT_NE(nine->expression, nullptr);
    address.s_addr = htonl(0x7f00000a);
    const SSLCertRecord *ten = SSLCertTableLookup(address);
    ASSERT_NE(ten, nullptr);
    EXPECT_EQ(ten->expression, nullptr);
    address.s_addr = htonl(0x7f00000b);
    EXPECT_EQ(SSLCertTableLookup(address), nullptr);
}

TEST(CrlTable, TakesTenServersAndRefusesFaultyLines) {
    SSLCRLTableInit();
    // An empty server, port 0 and a null user are each refused with 3. They take up no place, as
    // ten servers still fit afterwards.
    EXPECT_EQ(SSLCRLTableAdd(nullptr, "", 389, "u", "p"), 3);
    EXPECT_EQ(SSLCRLTableAdd(nullptr, "ldap", 0, "u", "p"), 3);
    EXPECT_EQ(SSLCRLTableAdd(nullptr, "ldap", 389, nullptr, "p"), 3);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(SSLCRLTableAdd(nullptr, ("ldap" + std::to_string(i)).c_str(), 389, "u", "p"), 0);
    // The ten servers fill places 0 to 9, so this one is refused with 1, and the last place still
    // belongs to "ldap9".
    EXPECT_EQ(SSLCRLTableAdd(nullptr, "eleventh", 389, "u", "p"), 1);
    EXPECT_STREQ(HTSSL_crlTable[9].server, "ldap9");
}

TEST(ExpiryMail, DaysAndTexts) {
    // A fixed time makes the day counts repeatable. Part days are dropped towards zero: 29 days
    // and 5 seconds count as 29, and -86500 seconds, divided by 86400, as -1 and not -2.
    const long now = 1700000000;
    const struct {
        long seconds_left;
        int days;
        const char *line;
    } cases[] = {
        {30L * 86400 + 5, 30, nullptr},
        {29L * 86400 + 5, 29, "Your SSL Certificate will be expired in 29 days. Please renew it.\n"},
        {86400 + 100, 1, "Your SSL Certificate will be expired in 1 day. Please renew it.\n"},
        {-86400 - 100, -1, "Your SSL Certificate has expired. Please renew it.\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.days);
        // The expiry time is handed over as decimal text in seconds, the current time as a number.
        const int days = HTSSL_daysLeft(std::to_string(now + c.seconds_left).c_str(), now);
        EXPECT_EQ(days, c.days);
        // The 30-day row has no mail text; 29 days is the first count for which the table expects
        // one.
        if (c.line == nullptr) {
            EXPECT_GT(days, 29) << "no mail";
            continue;
        }
        char mail[512];
        HTSSL_formatExpiryMail("webmaster@example.test", days, mail, sizeof mail);
        // The message must begin with the recipient and the subject as header lines, so only a
        // match at position 0 counts.
        EXPECT_EQ(std::string(mail).rfind("To: webmaster@example.test\nSubject: ", 0), 0u);
        EXPECT_NE(std::string(mail).find(c.line), std::string::npos) << mail;
    }
    // An ordinary address passes. Refused are a leading dash, which a mail command could take for
    // an option, a line break, which would start a further header line, and an empty address.
    EXPECT_TRUE(HTSSL_safeMailAddress("webmaster@example.test"));
    EXPECT_FALSE(HTSSL_safeMailAddress("-oQ/tmp/x@example.test"));
    EXPECT_FALSE(HTSSL_safeMailAddress("a@b\nBcc: c@d"));
    EXPECT_FALSE(HTSSL_safeMailAddress(""));
}

}  // namespace
