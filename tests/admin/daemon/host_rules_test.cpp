/*
 * Checks the host rules from text to decision. ValidAddrFormat turns one word into a HostEntry or
 * an error message, ParseHostFile applies the entry rules to the lines of a file, and AddrsMatch
 * compares an entry with a peer's address and optional name. Lookups go through a HostResolver
 * filled from maps, so results do not depend on the machine's DNS.
 */
#include "admin/daemon/net/host_rules.h"

#include <gtest/gtest.h>

#include <map>

namespace {

TEST(DrunamdHostRules, EachEntryFormLoadsOrFailsWithItsMessage) {
    // One character over the limit of 63; the next string is exactly at it, so the pair pins the
    // boundary.
    const std::string long_label(64, 'a');
    const std::string longest_label(63, 'a');
    const struct {
        const char* word;
        bool valid;
        std::string message;
    } cases[] = {
        {"*", true, "Loaded '*' (will match any address)"},
        {"10.1.*.*", true, "Loaded dotted decimal notation address 10.1.*.*"},
        {"10.1*.0.1", true, "Loaded dotted decimal notation address 10.1*.0.1"},
        {"999.0.0.1", true, "Loaded dotted decimal notation address 999.0.0.1"},
        {"10.0.0.1#comment", true, "Loaded dotted decimal notation address 10.0.0.1"},
        {"1.2.3", false, "Dotted decimal notation address does not have 4 parts: 1.2.3"},
        {"1.2.3.4.5", false, "Dotted decimal notation address does not have 4 parts: 1.2.3.4.5"},
        {"a..b", false, "a..b is not a valid hostname or IP address"},
        {".a", false, ".a is not a valid hostname or IP address"},
        {"a.", false, "a. is not a valid hostname or IP address"},
        {"Admin.Example.com", true, "Loaded hostname Admin.Example.com"},
        {"*.example.com", true, "Loaded hostname *.example.com"},
        {"x.y-z.a1", true, "Loaded hostname x.y-z.a1"},
        {"-a", false, "Hostname label does not start with an alphabetic character: -a"},
        {"1a.example", false, "Hostname label does not start with an alphabetic character: 1a"},
        {"a_b", false, "Hostname label contains a non-alphanumeric, non-hyphen character: a_b"},
        {"a-", false, "Hostname label does not end with an alphanumeric character: a-"},
        {"x*y.com", false, "Hostname label contains a non-alphanumeric, non-hyphen character: x*y"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        HostEntry entry;
        std::string message;
        // The message is checked for good and bad words alike, since success also fills it, with a
        // "Loaded" text.
        EXPECT_EQ(ValidAddrFormat(c.word, entry, message), c.valid);
        EXPECT_EQ(message, c.message);
    }
    HostEntry entry;
    std::string message;
    EXPECT_FALSE(ValidAddrFormat(long_label + ".com", entry, message));
    EXPECT_EQ(message, "Hostname label exceeds 63 characters in length: " + long_label);
    EXPECT_TRUE(ValidAddrFormat(longest_label + ".com", entry, message)) << message;
}

TEST(DrunamdHostRules, FileLinesTakeOnlyTheirFirstWord) {
    const std::vector<HostFileLine> lines =
        ParseHostFile("10.0.0.1    a comment after blanks\n\n   \n# a comment line\n#\n\tname.example # x\r\n1.2.3\nlast.line");
    // Eight lines give four entries: the empty line, the blank one and the two comment lines leave
    // nothing. The bad word 1.2.3 still takes a place, with valid set to false, so its message is
    // not lost.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].entry.text, "10.0.0.1");
    EXPECT_TRUE(lines[0].valid);
    // The leading tab, the trailing comment and the carriage return are all dropped from the word.
    EXPECT_EQ(lines[1].entry.text, "name.example");
    EXPECT_FALSE(lines[2].valid);
    EXPECT_EQ(lines[3].message, "Loaded hostname last.line") << "a last line without a line end";
}

// Names and addresses of a small made-up network.
HostResolver TableResolver(std::map<std::string, std::string> names, std::map<std::string, std::string> addresses) {
    HostResolver resolver;
    // The maps are captured by value because the parameters end with this call, while the returned
    // resolver goes on using them.
    resolver.confirmed_name = [names](const std::string& address) -> std::optional<std::string> {
        const auto found = names.find(address);
        return found == names.end() ? std::nullopt : std::optional<std::string>(found->second);
    };
    resolver.first_address = [addresses](const std::string& name) -> std::optional<std::string> {
        const auto found = addresses.find(name);
        return found == addresses.end() ? std::nullopt : std::optional<std::string>(found->second);
    };
    return resolver;
}

TEST(DrunamdHostRules, MatchesAddressesNamesAndRefusesWhatItCannotDecide) {
    // Address lookups know a single name, and the table of confirmed names is empty because each
    // case passes the peer's name directly.
    const HostResolver resolver = TableResolver({}, {{"db.example.com", "10.2.0.7"}});
    const struct {
        const char* name;
        std::string peer;
        std::optional<std::string> peer_name;
        std::string entry;
        bool match;
        bool undecidable;
    } cases[] = {
        {"star matches all", "192.168.0.5", std::nullopt, "*", true, false},
        {"address parts", "10.1.4.5", std::nullopt, "10.1.*.*", true, false},
        {"address mismatch", "10.2.4.5", std::nullopt, "10.1.*.*", false, false},
        {"parts compared as text", "10.1.0.1", std::nullopt, "10.1*.0.1", false, false},
        {"leading zero is another text", "10.0.0.1", std::nullopt, "010.0.0.1", false, false},
        {"name in any case", "10.9.9.9", "ADMIN.Example.Com", "admin.example.com", true, false},
        {"five labels", "10.9.9.9", "a.b.c.d.e", "A.B.*.D.E", true, false},
        {"label count differs", "10.9.9.9", "x.admin.example.com", "admin.example.com", false, false},
        {"no name: the entry's address", "10.2.0.7", std::nullopt, "db.example.com", true, false},
        {"no name: another address", "10.2.0.8", std::nullopt, "db.example.com", false, false},
        {"no name, wildcard entry", "10.2.0.7", std::nullopt, "*.example.com", false, true},
        {"no name, unknown entry", "10.2.0.7", std::nullopt, "gone.example.com", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HostEntry entry;
        std::string message;
        ASSERT_TRUE(ValidAddrFormat(c.entry, entry, message)) << message;
        // Starts as true, so the rows that expect false show that AddrsMatch clears it rather than
        // leaving the caller's value.
        bool undecidable = true;
        EXPECT_EQ(AddrsMatch(c.peer, c.peer_name, entry, undecidable, resolver), c.match);
        EXPECT_EQ(undecidable, c.undecidable);
    }
}

}  // namespace
