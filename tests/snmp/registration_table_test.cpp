/*
 * Checks the subtree table that maps OID prefixes to descriptors, and the helpers that derive the
 * program name and read the command line. Lookups depend on the order insert keeps, because the
 * first entry that covers an OID, or follows it for GetNext, is the answer. The table tests
 * therefore insert out of order and then check listings, lookups and removal.
 */
#include <gtest/gtest.h>

#include "snmp/dorrik/multiplexer.h"
#include "snmp/dorrik/registration_table.h"

namespace snmp {
namespace {

std::vector<std::pair<std::string, int>> listing(const RegistrationTable& table) {
    std::vector<std::pair<std::string, int>> entries;
    for (const Registration& entry : table.entries()) entries.emplace_back(oid_to_string(entry.subtree), entry.fd);
    return entries;
}

TEST(RegistrationTable, KeepsOidOrderWithPrefixesFirstAndNewestEqualFirst) {
    RegistrationTable table;
    table.insert({1, 3, 6, 1, 4, 1, 10}, 5);
    table.insert({1, 3, 6, 1, 4, 1, 9}, 6);
    table.insert({1, 3, 6, 1, 4, 1}, 7);
    table.insert({1, 3, 6, 1, 4, 1, 10, 1}, 8);
    table.insert({1, 3, 6, 1, 4, 1, 10}, 9);
    // The largest sub-identifier has to sort last; compared as a signed number it would be -1 and
    // land before 9.
    table.insert({1, 3, 6, 1, 4, 1, 0xffffffffu}, 4);
    const std::vector<std::pair<std::string, int>> want = {
        {"1.3.6.1.4.1", 7},    {"1.3.6.1.4.1.9", 6},    {"1.3.6.1.4.1.10", 9},
        {"1.3.6.1.4.1.10", 5}, {"1.3.6.1.4.1.10.1", 8}, {"1.3.6.1.4.1.4294967295", 4},
    };
    EXPECT_EQ(listing(table), want);
    // Only entries with exactly this OID count: descriptors 5 and 9 give 2, while the longer
    // 1.3.6.1.4.1.10.1 is left out.
    EXPECT_EQ(table.count_subtree({1, 3, 6, 1, 4, 1, 10}), 2);
}

TEST(RegistrationTable, FindsTheResponsibleEntry) {
    RegistrationTable table;
    table.insert({1, 3, 6, 1, 4, 1, 10}, 5);
    table.insert({1, 3, 6, 1, 4, 1, 10, 2}, 6);
    table.insert({1, 3, 6, 1, 4, 1, 20}, 7);
    EXPECT_EQ(table.find_for({1, 3, 6, 1, 4, 1, 10, 2, 1}, false)->fd, 5) << "outer subtree comes first";
    // 15 lies between the subtrees 10 and 20, so an exact lookup finds nothing, while the same OID
    // with the flag set moves on to 20.
    EXPECT_EQ(table.find_for({1, 3, 6, 1, 4, 1, 15}, false), table.entries().end());
    EXPECT_EQ(table.find_for({1, 3, 6, 1, 4, 1, 15}, true)->fd, 7) << "GetNext takes the next subtree";
    EXPECT_EQ(table.find_for({1, 3, 6, 1, 4, 1, 21}, true), table.entries().end());
    EXPECT_EQ(table.find_for({1, 3}, true)->fd, 5);
}

TEST(RegistrationTable, RemovingADescriptorLeavesTheOthers) {
    RegistrationTable table;
    table.insert({1, 3, 6, 1, 4, 1, 10}, 5);
    table.insert({1, 3, 6, 1, 4, 1, 10}, 6);
    table.insert({1, 3, 6, 1, 4, 1, 11}, 6);
    // The result holds the entries taken out, here both of descriptor 6, although one shares its
    // OID with descriptor 5.
    EXPECT_EQ(table.remove_fd(6).size(), 2u);
    EXPECT_EQ(listing(table), (std::vector<std::pair<std::string, int>>{{"1.3.6.1.4.1.10", 5}}));
}

TEST(ProgramName, StripsPathAndSmuxPrefix) {
    // Stripping never leaves an empty name: a bare prefix or a path ending in a slash comes back
    // unchanged.
    const struct { const char* path; const char* want; } cases[] = {
        {"/usr/sbin/dorrik2", "dorrik2"}, {"dorrik2", "dorrik2"},       {"/opt/bin/smux.dorrik2", "dorrik2"},
        {"smux.", "smux."},              {"/usr/sbin/", "/usr/sbin/"}, {"./smux.x", "x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(program_name(c.path), c.want);
    }
}

TEST(CommandLine, ReadsTraceMaskAndListenAddress) {
    std::FILE* out = std::tmpfile();
    const struct { std::vector<std::string> args; int status; std::uint32_t tracing; const char* address; } cases[] = {
        {{"dorrik2"}, 0, 0, "127.0.0.1"},
        {{"dorrik2", "-d"}, 0, 31, "127.0.0.1"},
        {{"dorrik2", "-d", "96"}, 0, 96, "127.0.0.1"},
        {{"dorrik2", "-d", "-d"}, 0, 0, "127.0.0.1"},
        {{"dorrik2", "-l", "0.0.0.0"}, 0, 0, "0.0.0.0"},
        {{"dorrik2", "-l", "not-an-address"}, 1, 0, "127.0.0.1"},
        {{"dorrik2", "-l"}, 1, 0, "127.0.0.1"},
        {{"dorrik2", "-x"}, 1, 0, "127.0.0.1"},
    };
    // Failing command lines are also checked for their settings, so a rejected address must leave
    // the default in place.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        std::vector<char*> argv;
        // The pointers refer to strings in the case table, which outlives the call. No null
        // pointer closes the array, so the reader has to stop at argc.
        for (const std::string& arg : c.args) argv.push_back(const_cast<char*>(arg.c_str()));
        MuxSettings settings;
        settings.out = out;
        EXPECT_EQ(read_command_line(static_cast<int>(argv.size()), argv.data(), settings), c.status);
        EXPECT_EQ(settings.tracing, c.tracing);
        EXPECT_EQ(settings.dpi_address, c.address);
    }
    std::fclose(out);
}

}  // namespace
}  // namespace snmp
