/*
 * Checks how configuration text becomes the daemon's DaemonConfig and the client's PacConf. On the
 * daemon side parsing and verification are separate steps: pac_process_stanzas fills a record that
 * starts from the defaults, then pac_config_verification judges the values, logs a message for a
 * bad one and may correct the two sequence settings in place. A bad value can therefore parse with
 * 0 and still fail afterwards. The file tests also depend on the environment and the working
 * directory, which belong to the whole process. The last test uses a parsed record to decide which
 * client addresses are served.
 */
#include "acl/config.h"
#include "acl/daemon.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

#include "log_capture.h"
#include "process/temp_dir.h"
#include "process/whole_file.h"

using namespace acl;
using acl_test::LogCapture;

namespace {

// Mixes the accepted spellings on purpose: a capital in "Port", blanks after the colon, a tab in
// place of the colon, and NULL for an empty value. Keep these variants, since the first test
// relies on them.
const char* const kGoodPacConf =
    "# comment\n"
    "[PAC_MAN_SERVER]\n"
    "hostname:127.0.0.1\n"
    "Port:  7000\n"
    "[LDAP_SERVER]\n"
    "hostname:localhost\n"
    "port\t389\n"
    "admin_dn: cn=admin, dc=example\n"
    "search_base:NULL\n"
    "search_key:uid\n"
    "[CACHE]\n"
    "cred_cache_enabled:TRUE\n"
    "cred_cache_min_size:100\n"
    "cred_cache_max_size:100\n"
    "cred_cache_expiration:86400\n";

// Covers parsing alone. Verification is left to the caller, so texts with bad values can go
// through here as well.
DaemonConfig parse(const std::string& text) {
    DaemonConfig config = make_default_daemon_config();
    EXPECT_EQ(pac_process_stanzas(text, config), 0);
    return config;
}

}  // namespace

TEST(PacConfig, ReadsKeysValuesAndStanzas) {
    const DaemonConfig c = parse(kGoodPacConf);
    EXPECT_EQ(c.own_hostname, "127.0.0.1");
    EXPECT_EQ(c.port(), 7000);
    EXPECT_EQ(c.ldap_port(), 389);
    EXPECT_EQ(c.admin_dn, "cn=admin, dc=example");  // inner blanks stay
    // NULL in the file reads as an empty string, not as the four letters.
    EXPECT_EQ(c.search_base, "");
    EXPECT_EQ(c.cred_cache.enabled, 1);
    EXPECT_EQ(c.cred_cache.max_size, 100);
    // The text sets neither sequence, so these two are the defaults: authentication first,
    // authorization second.
    EXPECT_EQ(c.authentication_sequence, kSequencePrimary);
    EXPECT_EQ(c.authorization_sequence, kSequenceSecondary);
}

TEST(PacConfig, BlankLineEndsStanzaAndUnknownHeaderFailsTheFile) {
    // The line " other" begins with a blank and ends the stanza, so the hostname after it belongs
    // to nothing and is dropped without failing the file.
    DaemonConfig c = parse("[PAC_MAN_SERVER]\nport:1\n other\nhostname:ignored\n[CACHE]\n");
    EXPECT_EQ(c.port(), 1);
    EXPECT_FALSE(c.own_hostname.has_value());
    DaemonConfig other = make_default_daemon_config();
    EXPECT_EQ(pac_process_stanzas("[PAC_MAN_SERVER]\nport:1\n[WHATEVER]\n", other), 1);
    EXPECT_EQ(pac_map_stanza("[POLICY07]"), kStanzaPolicy);
    EXPECT_EQ(pac_map_stanza("[PACZAL_PLUGIN]"), kStanzaPaczalPlugin);
    // The list number is the number in the header plus one, so POLICY01 gives 2 and POLICY5 gives
    // 6, with or without the leading zero. Anything that is not a number gives -1.
    EXPECT_EQ(pac_policy_list_hash("[POLICY01]"), 2);
    EXPECT_EQ(pac_policy_list_hash("[POLICY5]"), 6);
    EXPECT_EQ(pac_policy_list_hash("[POLICYxy]"), -1);
}

// The first stanza with a given number is the list's header, with its client hosts and default
// policy. Each later stanza with the same number adds one rule.
TEST(PacConfig, PolicyStanzasMakeListHeadersAndRules) {
    const DaemonConfig c = parse(
        "[POLICY01]\npac_client_hostname:127.0.0.1\ndefault_policy:grant\n"
        "[POLICY01]\nid:O=Acme\ntype:1\ngrant:TRUE\npropagate:TRUE\nstop_entry:ou=Sales, o=acme\n"
        "[POLICY01]\nid:http://a/*\ntype:4\ngrant:FALSE\nexception_entry:http://a/open\nexception_type:0\n"
        "exception_entry:cn=staff\n"
        "[POLICY02]\npac_client_hostname:10.0.0.1\n");
    // POLICY01 sits at index 1 but carries number 2, so index and number differ by one.
    const PolicyList& list = c.policy_lists[1];
    EXPECT_EQ(list.number, 2);
    EXPECT_TRUE(list.default_grant);
    ASSERT_EQ(list.rules.size(), 2u);
    // Stanzas are counted with the header as 1, so the first rule is 2 and the next is 3.
    EXPECT_EQ(list.rules[0].stanza, 2);
    EXPECT_EQ(list.rules[0].id, "o=acme");
    // Ids and entries are stored in lower case, and the blank after the comma is gone. Comparisons
    // against them need the same form.
    EXPECT_EQ(list.rules[0].stop_entries, std::vector<std::string>{"ou=sales,o=acme"});
    EXPECT_EQ(list.rules[1].stanza, 3);
    EXPECT_TRUE(list.rules[1].wildcard);
    EXPECT_EQ(list.rules[1].grant, 0);
    ASSERT_EQ(list.rules[1].exceptions.size(), 2u);
    // An exception_type applies to the entries that follow it. The first entry comes before that
    // line and takes the rule's own type, 4; the second comes after it and gets 0.
    EXPECT_EQ(list.rules[1].exceptions[0].type, 4);
    EXPECT_EQ(list.rules[1].exceptions[1].type, 0);
    EXPECT_EQ(c.policy_lists[2].client_hosts, std::vector<std::string>{"10.0.0.1"});
    // A number that appears only once has a header and no rules.
    EXPECT_TRUE(c.policy_lists[2].rules.empty());
}

TEST(PacConfig, VerificationMessages) {
    // Valid fragments that the cases combine, so each text has just the one fault it is named for.
    // NULL counts as a value here, so admin_dn passes.
    const std::string ldap = "[LDAP_SERVER]\nhostname:localhost\nport:389\nadmin_dn:NULL\nsearch_key:uid\n";
    const std::string server = "[PAC_MAN_SERVER]\nhostname:127.0.0.1\nport:7000\n";
    // Rule cases start with an empty [POLICY01] because the first stanza is taken as the header,
    // and only the second is checked as a rule. Limits are tried at their edges: a cache minimum
    // of 99 and an expiration of 299 are refused, while 100 and 86400 pass. The name under
    // .invalid is reserved, so it never resolves.
    const struct {
        const char* name;
        std::string text;
        const char* message;  // empty: passes
    } cases[] = {
        {"good", server + ldap, ""},
        {"no port", "[PAC_MAN_SERVER]\nhostname:h\n" + ldap,
         "The config file stanza: [PAC_MAN_SERVER]  field: port does not have a value"},
        {"port out of range", "[PAC_MAN_SERVER]\nhostname:h\nport:70000\n" + ldap,
         "The config file field: port  of stanza: [PAC_MAN_SERVER]  is out of range\nValue: 70000  is not in the "
         "acceptable range of:  1  to  65535"},
        {"ldap port zero", server + "[LDAP_SERVER]\nhostname:h\nport:0\nadmin_dn:x\nsearch_key:uid\n",
         "field: port  of stanza: [LDAP_SERVER]  is out of range"},
        {"no search key", server + "[LDAP_SERVER]\nhostname:h\nport:389\nadmin_dn:x\n",
         "stanza: [LDAP_SERVER]  field: search_key does not have a value"},
        {"bad sequence", server + "authentication_sequence:sometimes\n" + ldap,
         "A config file value is invalid  ( stanza: [PAC_MAN_SERVER]  field: authentication_sequence )"},
        {"both primary", server + "authentication_sequence:primary\nauthorization_sequence:primary\n" + ldap,
         "Both attributes authentication_sequence and authorization_sequence cannot be set to value: PRIMARY"},
        {"cache flag yes", server + ldap + "[CACHE]\ncred_cache_enabled:yes\n",
         "A config file value is invalid  ( stanza: [CACHE]  field: cred_cache_enabled )"},
        {"cache minimum 99", server + ldap +
                                 "[CACHE]\ncred_cache_enabled:true\ncred_cache_min_size:99\ncred_cache_max_size:100\n"
                                 "cred_cache_expiration:300\n",
         "The config file value: 99 is invalid  ( stanza: [CACHE]  field: cred_cache_min_size )"},
        {"expiration 299", server + ldap +
                               "[CACHE]\npolicy_cache_enabled:true\npolicy_cache_min_size:100\n"
                               "policy_cache_max_size:100\npolicy_cache_expiration:299\n",
         "The config file value: 299 is invalid  ( stanza: [CACHE]  field: policy_cache_expiration )"},
        {"expiration 86400", server + ldap +
                                 "[CACHE]\npolicy_cache_enabled:true\npolicy_cache_min_size:100\n"
                                 "policy_cache_max_size:100\npolicy_cache_expiration:86400\n",
         ""},
        {"ip wildcard last", server + ldap + "[POLICY01]\n[POLICY01]\nid:10.1.*\ntype:2\ngrant:TRUE\n", ""},
        {"ip wildcard inside", server + ldap + "[POLICY01]\n[POLICY01]\nid:10.*.1\ntype:2\n",
         "The wildcard '*' is in the wrong position of the ip address or hostname: 10.*.1 in the policy"},
        {"ip exception wildcard", server + ldap + "[POLICY01]\n[POLICY01]\nid:10.1.*\ntype:2\nexception_entry:10.1.2.*\n",
         "The wildcard '*' is not supported in execption entry for ip address or hostname: 10.1.2.* in the policy"},
        {"url wildcard first", server + ldap + "[POLICY01]\n[POLICY01]\nid:*/x\ntype:4\n",
         "The wildcard '*' is in the wrong position of the URL: */x in the policy"},
        {"rule without id", server + ldap + "[POLICY01]\n[POLICY01]\ntype:1\n",
         "The config file stanza: [POLICY]  field: id does not have a value"},
        {"rule type 7", server + ldap + "[POLICY01]\n[POLICY01]\nid:x\ntype:7\n",
         "Value: 7  is not in the acceptable range of:  0  to  4"},
        {"propagate maybe", server + ldap + "[POLICY01]\n[POLICY01]\nid:x\ntype:1\npropagate:maybe\n",
         "( stanza: [POLICY]  field: propagate )"},
        {"unresolvable proxy", server + ldap + "[POLICY01]\npac_client_hostname:no-such-host.invalid\n",
         "Cannot resolve hostname: no-such-host.invalid"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new capture for each case keeps a message from an earlier case from satisfying the
        // search below.
        LogCapture logs(1);
        DaemonConfig config = parse(c.text);
        const int result = pac_config_verification(config);
        if (*c.message == '\0') {
            EXPECT_EQ(result, 0) << logs.errors();
        } else {
            EXPECT_EQ(result, 1);
            // Looks for a part of the log, since some expected texts are only the piece that names
            // the stanza and field.
            EXPECT_NE(logs.errors().find(c.message), std::string::npos) << logs.errors();
        }
    }
}

// When one step is "none", the other is the only one left and must be primary. Verification
// changes it in the record and still returns 0, whereas two primaries are an error.
TEST(PacConfig, SequenceRepairs) {
    const std::string base = "[PAC_MAN_SERVER]\nhostname:127.0.0.1\nport:7000\n";
    const std::string ldap = "[LDAP_SERVER]\nhostname:localhost\nport:389\nadmin_dn:NULL\nsearch_key:uid\n";
    LogCapture logs(1);
    DaemonConfig a = parse(base + "authentication_sequence:none\nauthorization_sequence:secondary\n" + ldap);
    EXPECT_EQ(pac_config_verification(a), 0);
    EXPECT_EQ(a.authorization_sequence, kSequencePrimary);
    DaemonConfig b = parse(base + "authentication_sequence:secondary\nauthorization_sequence:none\n" + ldap);
    EXPECT_EQ(pac_config_verification(b), 0);
    EXPECT_EQ(b.authentication_sequence, kSequencePrimary);
}

TEST(PacConfig, LongLinesAreReadInPieces) {
    // A 600-character admin DN: the first 511 characters form the line, the rest is read as a line of its own.
    const std::string dn(600, 'x');
    const DaemonConfig c = parse("[LDAP_SERVER]\nadmin_dn:" + dn + "\nsearch_key:uid\n");
    // The line has 9 + 600 = 609 characters. The first 511 are the line, which leaves 511 - 9 =
    // 502 for the value.
    EXPECT_EQ(c.admin_dn->size(), 511u - std::string("admin_dn:").size());
    // The other 98 characters form a line with no known key. It must neither fail the file nor end
    // the stanza, or search_key would be lost.
    EXPECT_EQ(c.search_key, "uid");
}

TEST(PacConfig, FilesThatCannotBeOpened) {
    LogCapture logs(1);
    // Something is there, so it is the file to read; a folder cannot be read as one.
    rez_test::TempDir dir;
    DaemonConfig config = make_default_daemon_config();
    EXPECT_EQ(pac_process_conf_files(config, dir.path(), dir.path()), 39);
    EXPECT_NE(logs.errors().find("Could not open file " + dir.path()), std::string::npos);
}

// Each place holds its own port and search key, so the record shows which files were read.
TEST(PacConfig, FilesAreFoundAtThePathThenInPacConfigThenInTheWorkingDirectory) {
    rez_test::TempDir given, named, working;
    // Puts the port in one file and the search key in the other, so a case passes only if both
    // files came from the expected place.
    const auto place = [](const rez_test::TempDir &dir, const std::string &port) {
        rez_test::WriteWholeFile(dir.File("pac.conf"), "[PAC_MAN_SERVER]\nport:" + port + "\n");
        rez_test::WriteWholeFile(dir.File("pacpolicy.conf"), "[LDAP_SERVER]\nsearch_key:key" + port + "\n");
    };
    place(given, "1");
    place(named, "2");
    place(working, "3");
    rez_test::TempDir empty;
    // The places are tried in order: the given path, PAC_CONFIG, then the working directory. Each
    // case takes away the earlier ones, and the fifth shows that a PAC_CONFIG folder without the
    // files does not stop the search.
    const struct {
        const char *name;
        std::string directory;           // where the given paths point
        std::optional<std::string> pac_config;  // none: unset
        bool in_working;                 // the working directory holds the files
        int status, port;
        std::string search_key, error;
    } cases[] = {
        {"the given paths exist", given.path(), named.path(), true, 0, 1, "key1", ""},
        {"missing, found in PAC_CONFIG", empty.path(), named.path(), true, 0, 2, "key2", ""},
        {"PAC_CONFIG with a slash", empty.path(), named.path() + "/", true, 0, 2, "key2", ""},
        {"missing, PAC_CONFIG unset", empty.path(), std::nullopt, true, 0, 3, "key3", ""},
        {"missing, PAC_CONFIG empty of them", empty.path(), empty.path(), true, 0, 3, "key3", ""},
        {"found nowhere", empty.path(), std::nullopt, false, 39, 0, "", "Could not find file pac.conf"},
    };
    // The working directory is shared by all tests in the process, so it is saved here and
    // restored before the temporary folders are removed.
    char previous[4096];
    ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture logs(2);
        // Set or cleared for each case, so no value carries over from the one before or from the
        // user's shell.
        if (c.pac_config) ::setenv("PAC_CONFIG", c.pac_config->c_str(), 1);
        else ::unsetenv("PAC_CONFIG");
        // A case that should find nothing runs in the empty folder; otherwise files in the current
        // directory could be picked up.
        ASSERT_EQ(::chdir(c.in_working ? working.path().c_str() : empty.path().c_str()), 0);
        DaemonConfig config = make_default_daemon_config();
        EXPECT_EQ(pac_process_conf_files(config, c.directory + "/pac.conf", c.directory + "/pacpolicy.conf"), c.status);
        if (c.status == 0) {
            EXPECT_EQ(config.port(), c.port);
            EXPECT_EQ(config.search_key.value_or(""), c.search_key);
        } else {
            EXPECT_NE(logs.errors().find(c.error), std::string::npos) << logs.errors();
        }
    }
    ASSERT_EQ(::chdir(previous), 0);
    ::unsetenv("PAC_CONFIG");
}

TEST(PacConfig, ClientServerListPutsTheLastStanzaFirst) {
    LogCapture logs(1);
    rez_test::TempDir dir;
    // The invalid cache flag is there on purpose: the client reads the same stanza names as the
    // daemon but does not judge this field.
    rez_test::WriteWholeFile(dir.File("paccp.conf"),
                         "[PAC_MAN_SERVER]\nhostname:first\nport:7001\n[PAC_MAN_SERVER]\nhostname:second\nport:7002\n"
                         "[PACZAL_PLUGIN]\nhostname_check:TRUE\n[CACHE]\ncred_cache_enabled:nonsense\n");
    PacConf conf;
    ASSERT_EQ(paczal_read_conf_file(conf, dir.File("paccp.conf")), 0);
    ASSERT_EQ(conf.servers.size(), 2u);
    // Later stanzas go to the front, so the server written last is at index 0. The connection pool
    // keeps this order.
    EXPECT_EQ(conf.servers[0].hostname, "second");
    EXPECT_EQ(conf.servers[1].hostname, "first");
    EXPECT_EQ(conf.hostname_check, 1);
    PacConf missing_port;
    rez_test::WriteWholeFile(dir.File("bad.conf"), "[PAC_MAN_SERVER]\nhostname:x\n");
    // Unlike the daemon's parser, this call also checks the servers, so a missing port already
    // fails the read.
    EXPECT_EQ(paczal_read_conf_file(missing_port, dir.File("bad.conf")), 1);
}

TEST(PacConfig, DaemonServesLoopbackAndListedClientsOnly) {
    DaemonConfig config = parse("[PAC_MAN_SERVER]\nallowed_clients:10.0.0.5, 10.0.0.6\n");
    // Parsing the text does not supply the daemon's own address, so the test sets it by hand.
    config.own_address = "192.168.7.7";
    for (const char* address : {"127.0.0.1", "127.5.6.7", "10.0.0.5", "10.0.0.6", "192.168.7.7"})
        EXPECT_TRUE(pac_client_is_served(config, address)) << address;
    // Text that is no address at all is refused in the same way as an address that is not listed.
    for (const char* address : {"10.0.0.7", "8.8.8.8", "", "junk"})
        EXPECT_FALSE(pac_client_is_served(config, address)) << address;
    // With no allowed_clients line, remote addresses are refused; an empty list does not mean
    // everyone.
    EXPECT_FALSE(pac_client_is_served(make_default_daemon_config(), "10.0.0.5"));
}
