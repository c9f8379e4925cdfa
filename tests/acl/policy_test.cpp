#include "acl/policy.h"

#include <gtest/gtest.h>

#include "log_capture.h"

using namespace acl;

namespace {

// Gives the same groups for whatever user and DN is asked, and counts the calls so that a test can
// tell one lookup from several.
class FixedGroups : public GroupSource {
public:
    explicit FixedGroups(std::vector<std::string> groups) : groups_(std::move(groups)) {}
    std::optional<std::vector<std::string>> groups_of(const std::string&, const std::string&, bool& from_cache) override {
        // An out parameter: false reports the list as freshly fetched, not as a cache hit.
        from_cache = false;
        ++lookups;
        return groups_;
    }
    int lookups = 0;

private:
    std::vector<std::string> groups_;
};

// Starts from the default configuration, so settings the text does not name keep their defaults. A
// parse failure is recorded but does not stop the test, which goes on with whatever was read.
DaemonConfig policies(const std::string& text) {
    DaemonConfig config = make_default_daemon_config();
    EXPECT_EQ(pac_process_stanzas(text, config), 0);
    return config;
}

const char* const kProxy = "127.0.0.1";

}  // namespace

TEST(PacPolicy, MatchTypes) {
    const struct {
        int type;
        const char* value;
        const char* pattern;
        int want;
    } cases[] = {
        {1, "cn=joe, ou=sales, o=acme", "o=acme", 1},
        {1, "o=acme", "O=Acme", 0},
        {1, "cn=joe,co=acme", "o=acme", -1},  // not a component of the DN
        {1, "cn=joe,co=acme", "*o=acme", 1},
        {1, "o=acme", "cn=x,o=acme", -1},
        {0, "cn=staff,ou=groups,dc=x", "ou=groups,dc=x", 1},
        {3, "www.example.com", "*.example.com", 1},
        {3, "www.example.com", "example.com", 1},
        {3, "badexample.com", "example.com", -1},
        {3, "example.com", "example.com", 0},
        {3, "anything", "*", 1},
        {3, "example.com.example.com", "example.com", 1},
        {2, "10.1.2.3", "10.1.*", 1},
        {2, "10.1.2.3", "10.1.2.3", 0},
        {2, "10.1.2.3", "10.1.2.3*", 1},
        {2, "10.1.2.3", "10.2.*", -1},
        {4, "http://a/b/c", "http://a/*", 1},
        {4, "http://a/", "http://a/b", -1},
        {4, "whatever", "*", 1},
    };
    for (const auto& c : cases) {
        // Names the failing row, since the expectation itself is the same line for all of them.
        SCOPED_TRACE(std::string(c.value) + " ~ " + c.pattern);
        EXPECT_EQ(pac_match_type(c.type, c.value, c.pattern), c.want);
    }
}

// A grant by one list is not final: later lists that name the proxy are still asked. In the row
// with POLICY04, the first list grants o=acme, then the second has no rule and refuses by default,
// so the result is 0 with index 4.
TEST(PacPolicy, DecisionTable) {
    // Both headers name the proxy and differ only in what happens when no rule settles the matter.
    // The rule stanzas appended to them repeat the name [POLICY01] and so join the same list.
    const std::string header_grant = "[POLICY01]\npac_client_hostname:127.0.0.1\ndefault_policy:grant\n";
    const std::string header_refuse = "[POLICY01]\npac_client_hostname:127.0.0.1\ndefault_policy:refuse\n";
    const struct {
        const char* name;
        std::string policy;
        std::string dn;
        std::string ip;
        std::string host;
        std::string url;
        int decision;
        // The position of the refusing rule plus one, so the first rule gives 2 and the second 3.
        // When a stop entry or an exception reversed a grant, its constant is added: 2 +
        // kStatusStopEntry. Without a refusing rule it is kStatusNoRule, for grants and default
        // refusals alike.
        int status;
        // The number in the name of the list that refused, or 0 when the request is granted.
        int index;
    } cases[] = {
        {"no list names the proxy", "[POLICY03]\npac_client_hostname:10.9.9.9\ndefault_policy:refuse\n",
         "uid=a,o=acme", "1.2.3.4", "", "http://x/", 1, kStatusNoRule, 0},
        {"default grant without a matching rule goes on", header_grant +
             "[POLICY01]\nid:o=other\ntype:1\ngrant:FALSE\npropagate:TRUE\n",
         "uid=a,o=acme", "1.2.3.4", "", "http://x/", 1, kStatusNoRule, 0},
        {"default refuse without a matching rule", header_refuse +
             "[POLICY01]\nid:o=other\ntype:1\ngrant:FALSE\npropagate:TRUE\n",
         "uid=a,o=acme", "1.2.3.4", "", "http://x/", 0, kStatusNoRule, 1},
        {"later list refuses after an earlier grant", header_grant +
             "[POLICY01]\nid:o=acme\ntype:1\ngrant:TRUE\npropagate:TRUE\n"
             "[POLICY04]\npac_client_hostname:127.0.0.1\ndefault_policy:refuse\n",
         "cn=joe,o=acme", "", "", "", 0, kStatusNoRule, 4},
        {"subtree grant", header_refuse + "[POLICY01]\nid:o=acme\ntype:1\ngrant:TRUE\npropagate:TRUE\n",
         "cn=joe, ou=sales, o=acme", "", "", "", 1, kStatusNoRule, 0},
        {"stop entry reverses the subtree grant", header_refuse +
             "[POLICY01]\nid:o=acme\ntype:1\ngrant:TRUE\npropagate:TRUE\nstop_entry:ou=sales,o=acme\n",
         "cn=joe, ou=sales, o=acme", "", "", "", 0, 2 + kStatusStopEntry, 1},
        {"subtree refusal", header_grant + "[POLICY01]\nid:o=acme\ntype:1\ngrant:FALSE\npropagate:TRUE\n",
         "cn=joe,o=acme", "", "", "", 0, 2, 1},
        {"similar suffix that is not the subtree", header_grant +
             "[POLICY01]\nid:o=acme\ntype:1\ngrant:FALSE\npropagate:TRUE\n",
         "cn=joe,co=acme", "", "", "", 1, kStatusNoRule, 0},
        {"url prefix refusal", header_grant + "[POLICY01]\nid:http://a/*\ntype:4\ngrant:FALSE\n", "cn=j,o=x", "",
         "", "http://a/secret", 0, 2, 1},
        {"url exception reverses", header_refuse +
             "[POLICY01]\nid:http://a/*\ntype:4\ngrant:TRUE\nexception_entry:http://a/private/x\n",
         "cn=j,o=x", "", "", "http://a/private/x", 0, 2 + kStatusException, 1},
        {"url under the prefix passes", header_refuse +
             "[POLICY01]\nid:http://a/*\ntype:4\ngrant:TRUE\nexception_entry:http://a/private/x\n",
         "cn=j,o=x", "", "", "http://a/public", 1, kStatusNoRule, 0},
        {"address rule without propagation compares the DN", header_refuse +
             "[POLICY01]\nid:127.0.0.*\ntype:2\ngrant:FALSE\npropagate:FALSE\n",
         "cn=j,o=x", "127.0.0.5", "", "", 0, kStatusNoRule, 1},
        {"address rule * without propagation applies", header_grant +
             "[POLICY01]\nid:*\ntype:2\ngrant:FALSE\npropagate:FALSE\n",
         "cn=j,o=x", "127.0.0.5", "", "", 0, 2, 1},
        {"address rule with propagation", header_grant +
             "[POLICY01]\nid:10.1.*\ntype:2\ngrant:FALSE\npropagate:TRUE\n",
         "cn=j,o=x", "10.1.7.7", "", "", 0, 2, 1},
        {"host wildcard", header_grant + "[POLICY01]\nid:*.example.com\ntype:3\ngrant:FALSE\npropagate:TRUE\n",
         "cn=j,o=x", "", "www.example.com", "", 0, 2, 1},
        {"group rule refuses a member", header_grant +
             "[POLICY01]\nid:cn=staff,ou=groups,dc=x\ntype:0\ngrant:FALSE\n",
         "uid=a,dc=x", "", "", "", 0, 2, 1},
        {"group rule ignores non-members", header_grant +
             "[POLICY01]\nid:cn=admins,ou=groups,dc=x\ntype:0\ngrant:FALSE\n",
         "uid=a,dc=x", "", "", "", 1, kStatusNoRule, 0},
        {"group exception in the entry's subtree", header_refuse +
             "[POLICY01]\nid:dc=x\ntype:1\ngrant:TRUE\npropagate:TRUE\nexception_type:0\n"
             "exception_entry:ou=groups,dc=x\n",
         "uid=a,dc=x", "", "", "", 0, 2 + kStatusException, 1},
        {"second rule decides", header_refuse + "[POLICY01]\nid:o=other\ntype:1\ngrant:FALSE\npropagate:TRUE\n"
             "[POLICY01]\nid:http://x/*\ntype:4\ngrant:FALSE\n",
         "cn=j,o=x", "", "", "http://x/1", 0, 3, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const DaemonConfig config = policies(c.policy);
        // The fields are positional and all strings, so a swapped pair would still compile: user,
        // DN, proxy, client address, host, URL.
        PolicyRequest request{"user", c.dn, kProxy, c.ip, c.host, c.url};
        // Membership in staff and web makes the rule for cn=staff refuse and the one for cn=admins
        // pass over. Both groups lie below ou=groups,dc=x, so an exception for that subtree
        // catches them too.
        FixedGroups groups({"cn=staff,ou=groups,dc=x", "cn=web,ou=groups,dc=x"});
        const PolicyDecision decision = pac_policy_check(config, request, groups);
        EXPECT_EQ(decision.decision, c.decision);
        EXPECT_EQ(decision.status, c.status) << std::hex << decision.status;
        EXPECT_EQ(decision.index, c.index);
    }
}

// Returns no value, which means the lookup failed. An empty list would instead say that the user
// is in no group.
class FailingGroups : public GroupSource {
public:
    std::optional<std::vector<std::string>> groups_of(const std::string&, const std::string&, bool& from_cache) override {
        from_cache = false;
        return std::nullopt;
    }
};

// Each rule needs the groups for a different reason: the first to refuse members, the second to
// find an exception to a grant. Skipping the unanswered check would let the request through in
// both cases, by the default grant or by the rule's own.
TEST(PacPolicy, FailedGroupLookupRefusesInsteadOfSkippingTheRule) {
    const std::string header = "[POLICY01]\npac_client_hostname:127.0.0.1\ndefault_policy:grant\n";
    for (const std::string& rule : {std::string("[POLICY01]\nid:cn=blocked,dc=x\ntype:0\ngrant:FALSE\n"),
                                    std::string("[POLICY01]\nid:dc=x\ntype:1\ngrant:TRUE\npropagate:TRUE\n"
                                                "exception_type:0\nexception_entry:cn=blocked,dc=x\n")}) {
        SCOPED_TRACE(rule);
        const DaemonConfig config = policies(header + rule);
        FailingGroups groups;
        PolicyRequest request{"user", "uid=a,dc=x", kProxy, "", "", ""};
        const PolicyDecision decision = pac_policy_check(config, request, groups);
        EXPECT_EQ(decision.decision, 0);
        EXPECT_TRUE(decision.lookup_failed);
        // The first rule's plain number, without kStatusException even where the failed lookup was
        // for the exception.
        EXPECT_EQ(decision.status, 2);
    }
}

// Neither group rule matches, so both are evaluated and both need the groups. A count of 1 shows
// that the second rule reuses the list fetched for the first.
TEST(PacPolicy, GroupsAreLookedUpOncePerRequest) {
    const DaemonConfig config = policies(
        "[POLICY01]\npac_client_hostname:127.0.0.1\ndefault_policy:grant\n"
        "[POLICY01]\nid:cn=nobody,dc=x\ntype:0\ngrant:FALSE\n"
        "[POLICY01]\nid:cn=none,dc=x\ntype:0\ngrant:FALSE\n");
    FixedGroups groups({"cn=staff,dc=x"});
    PolicyRequest request{"user", "uid=a,dc=x", kProxy, "", "", ""};
    EXPECT_EQ(pac_policy_check(config, request, groups).decision, 1);
    EXPECT_EQ(groups.lookups, 1);
}

TEST(PacPolicy, InverseAndPasswordHelpers) {
    EXPECT_EQ(pac_inverse_policy_check(1), 0);
    EXPECT_EQ(pac_inverse_policy_check(0), 1);
    // The inverse is not a plain negation: 3 gives 1, the same as 0 does.
    EXPECT_EQ(pac_inverse_policy_check(3), 1);
    // 0 means the passwords are equal, as with strcmp, so the result must not be read as a
    // boolean. A null first argument counts as a mismatch.
    EXPECT_EQ(pac_is_password_valid("a", "a"), 0);
    EXPECT_EQ(pac_is_password_valid("a", "b"), 1);
    EXPECT_EQ(pac_is_password_valid(nullptr, "a"), 1);
}
